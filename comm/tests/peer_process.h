// A peer program for the tests that talk to the network: a child process
// started with a pipe on its stdin and its stdout, whose first line of output
// is a flat JSON object of service names and ports ({"echo": 40001, ...}).
// The peer lives while its stdin is open; the destructor closes it and waits
// for the child. The communications tests start peer.py through it, the TLS
// tests tls_peers.py.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace commtest {

class PeerProcess {
public:
    // Runs argv (argv[0] found on PATH) and reads the ports it prints.
    explicit PeerProcess(std::vector<std::string> argv) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        for (size_t at = 0; (at = line.find('"', at)) != std::string::npos;) {
            const size_t end = line.find('"', at + 1);
            if (end == std::string::npos) break;
            ports_[line.substr(at + 1, end - at - 1)] =
                static_cast<uint16_t>(std::atoi(line.c_str() + line.find(':', end) + 1));
            at = line.find(',', end);
            if (at == std::string::npos) break;
        }
    }
    ~PeerProcess() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // The port the peer printed for name; 0 when it printed none.
    uint16_t port(const std::string& name) const {
        auto it = ports_.find(name);
        return it == ports_.end() ? 0 : it->second;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::map<std::string, uint16_t> ports_;
};

}  // namespace commtest
