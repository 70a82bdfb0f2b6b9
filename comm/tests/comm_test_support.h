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
#include <string>
#include <thread>
#include <vector>

#include "core/qx_mem.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "comm/tests/peer_process.h"
#include "core/tests/qx_scratch_dir.h"

namespace commtest {

// `python3 peer.py SERVICE...`: the peers end when it goes.
class Peer : public PeerProcess {
public:
    explicit Peer(const std::vector<std::string>& services) : PeerProcess(Arguments(services)) {}

private:
    static std::vector<std::string> Arguments(const std::vector<std::string>& services) {
        std::vector<std::string> args{"python3", QX_COMM_PEER};
        args.insert(args.end(), services.begin(), services.end());
        return args;
    }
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
