// Fuzzes the socket read path against a hostile peer: a real TCP connection
// on 127.0.0.1 whose far end, driven by the input, sends the input's bytes in
// pieces of the input's choosing and then closes or resets the connection,
// while the socket stream (with or without its read cache) reads in pieces
// of the input's choosing. Every read must give a count within what was asked
// or one of the stream's errors, the bytes read must be what the peer sent,
// in order, and the reading must end (on the virtual clock, time-outs take no
// real time).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/comm_socket.h"
#include "comm/comm_socket_stream.h"
#include "core/qx_clock.h"
#include "core/qx_mem.h"

namespace {

int listener() {
    static const int fd = [] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, 16) != 0) std::abort();
        return s;
    }();
    return fd;
}

uint16_t listenerPort() {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(listener(), reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        PCWin_ScktInit();
        return true;
    }();
    (void)ready;
    if (size < 4 || size > 1 << 16) return 0;
    const bool cached = data[0] & 1;
    const bool reset = data[0] & 2;
    const uint32_t readPiece = 1 + data[1] * 37u;  // 1 .. 9436
    const uint32_t sendPiece = 1 + data[2] * 29u;
    const uint32_t timeout = (data[3] & 3) * 700u;  // 0 (no limit), 700, 1400, 2100 ms
    const uint8_t* payload = data + 4;
    const size_t length = size - 4;

    QxVirtualClock clock;
    QxClockScope scope(clock);
    int32_t code = 0;
    QxStream* s = SocketCreateStreamFromInt(0x7F000001, listenerPort(), 6, timeout, false, nullptr, nullptr, nullptr,
                                            &code, cached);
    if (!s) std::abort();
    const int peer = accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0 || !SocketWaitConnection(s)) std::abort();

    // The hostile peer: the bytes in pieces, then a close or a reset.
    for (size_t sent = 0; sent < length;) {
        const size_t n = std::min<size_t>(sendPiece, length - sent);
        const ssize_t r = send(peer, payload + sent, n, MSG_NOSIGNAL);
        if (r <= 0) break;
        sent += static_cast<size_t>(r);
    }
    if (reset) {
        linger hard{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(peer);

    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(readPiece);
    for (int reads = 0; reads < 100000; ++reads) {
        const int32_t n = SocketStreamRead(buffer.data(), readPiece, s);
        if (n < 0) {
            if (n != -1 && n != -2 && n != -6) std::abort();
            break;
        }
        if (static_cast<uint32_t>(n) > readPiece) std::abort();
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        if (got.size() > length) std::abort();
    }
    if (!got.empty() && std::memcmp(got.data(), payload, got.size()) != 0) std::abort();
    if (!reset && timeout == 0 && got.size() != length) std::abort();  // an orderly close loses nothing
    QxStreamDestroy(s);
    return 0;
}
