// The plain C loop the socket stream benchmark compares with
// (scripts/bench_comm.sh): the same work over the same kind of loopback
// connection to the same echo peer, with blocking sockets and nothing else:
// 10 MB written and read back in pieces of 2 KB, then 1,000
// request/response pairs of 32 bytes.
//   qx_comm_loop_bench PORT     prints "throughput=<ms>;latency=<ms>" (fractional)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool readAll(int fd, char* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, buffer + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const char* buffer, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        const ssize_t r = send(fd, buffer + sent, n - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_comm_loop_bench PORT\n");
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("qx_comm_loop_bench: connect");
        return 1;
    }
    char piece[2048], back[2048];
    for (int i = 0; i < 2048; ++i) piece[i] = static_cast<char>(i % 251);
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 5120; ++k)
        if (!writeAll(fd, piece, sizeof piece) || !readAll(fd, back, sizeof back)) return 1;
    const double throughput = msSince(start);
    if (std::memcmp(piece, back, sizeof piece) != 0) return 1;
    char request[32] = {}, answer[32];
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < 1000; ++k)
        if (!writeAll(fd, request, sizeof request) || !readAll(fd, answer, sizeof answer)) return 1;
    const double latency = msSince(start);
    close(fd);
    std::printf("throughput=%.2f;latency=%.2f\n", throughput, latency);
    return 0;
}
