// Scaffolding of the communications tests: a fixture with a fresh arena, a
// scratch working directory and its config.ini, the network peers of
// peer.py started as a child process (their ports read from its first line
// of output), a random source that replays given numbers, and pairs of
// pseudo-terminals made by socat.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/qx_mem.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/tests/qx_scratch_dir.h"

namespace commtest {

// Starts `python3 peer.py SERVICE...` with a pipe on its stdin (closed, the
// peers end) and reads the ports it prints.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& services) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<std::string> args{"python3", QX_COMM_PEER};
            args.insert(args.end(), services.begin(), services.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        // The line is a flat JSON object of names and ports: {"echo": 40001, ...}
        for (size_t at = 0; (at = line.find('"', at)) != std::string::npos;) {
            const size_t end = line.find('"', at + 1);
            if (end == std::string::npos) break;
            const std::string name = line.substr(at + 1, end - at - 1);
            ports_[name] = static_cast<uint16_t>(std::atoi(line.c_str() + line.find(':', end) + 1));
            at = line.find(',', end);
            if (at == std::string::npos) break;
        }
    }
    ~Peer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    uint16_t port(const std::string& name) const {
        auto it = ports_.find(name);
        return it == ports_.end() ? 0 : it->second;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::map<std::string, uint16_t> ports_;
};

// A port nobody listens on: bound once by the system, then let go.
inline uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
        port = ntohs(at.sin_port);
    close(fd);
    return port;
}

// Random numbers from a list, in order (then 0).
class ScriptedRandom {
public:
    static void set(std::vector<int> values) { queue() = std::deque<int>(values.begin(), values.end()); }
    static int next() {
        if (queue().empty()) return 0;
        int v = queue().front();
        queue().pop_front();
        return v;
    }
    static size_t left() { return queue().size(); }

private:
    static std::deque<int>& queue() {
        static std::deque<int> q;
        return q;
    }
};

// A fresh arena and scratch directory; Keys() writes config.ini.
class CommFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(dir_.ok());
        QX_SetConfigFileName(nullptr);
        QX_SystemKeysForget();
        Keys("");
    }
    void TearDown() override { QX_SystemKeysForget(); }
    // Writes config.ini with these [ApplicationData] lines.
    void Keys(const std::string& lines) {
        std::ofstream("config.ini") << "[General]\nskinName=none\n[ApplicationData]\n" << lines;
    }
    QxScratchDir dir_{"qx-comm"};
};

// Two pseudo-terminals joined by socat, reachable through the links a and b
// (paths in the scratch directory). Waits (at most 5 s) for socat to make them.
class PtyPair {
public:
    explicit PtyPair(const std::string& a, const std::string& b) : a_(a), b_(b) {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string left = "pty,raw,echo=0,link=" + a, right = "pty,raw,echo=0,link=" + b;
            execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !(exists(a) && exists(b)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PtyPair() { stop(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    bool ok() const { return exists(a_) && exists(b_); }
    // Ends socat: both pseudo-terminals hang up.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);  // at once: socat's own ending may wait on its pseudo-terminals
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    std::string a_, b_;
    pid_t pid_ = -1;
};

}  // namespace commtest
