// The secure channel against its Python host (scripts/bench_channel.sh
// starts the host's "echo" service): handshakes, each a new connection, a
// fresh handshake carrying one byte and that byte read back; then one
// megabyte of Data packets written in pieces and read back as the host
// echoes them. Wall clock and the CPU time of this process (the terminal's
// side: packets, triple DES, RSA), so the host's share shows.
//   qx_channel_bench PORT [HANDSHAKES [PIECE]]
// prints "handshake=<ms>;handshake_cpu=<ms>;megabyte=<ms>;megabyte_cpu=<ms>"
// (one handshake: the mean of HANDSHAKES; the megabyte in PIECE-byte writes,
// 8192 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "comm/comm_socket.h"
#include "comm/comm_socket_stream.h"
#include "core/qx_mem.h"
#include "security/secure_channel.h"

namespace {

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Channel {
    QxStream* socket = nullptr;
    QxStream* channel = nullptr;
    explicit Channel(uint16_t port) {
        int32_t code = 0;
        socket = SocketCreateStream("127.0.0.1", port, 6, 20000, false, "", "", "", &code, false);
        if (!socket || !SocketWaitConnection(socket)) return;
        SecMachine* machine = SecCreateMachine(1);
        channel = SecCreateMachineStream(machine, socket);
        if (channel) SecStreamOwnMachine(channel);
        else SecDestroyMachine(&machine);
    }
    ~Channel() {
        QxStreamDestroy(channel);
        QxStreamDestroy(socket);
    }
};

bool readAll(QxStream* s, uint8_t* buffer, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        const int32_t r = QxStreamRead(s, buffer + got, n - got);
        if (r <= 0) return false;
        got += static_cast<uint32_t>(r);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qx_channel_bench PORT [HANDSHAKES [PIECE]]\n");
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const int handshakes = argc > 2 ? std::atoi(argv[2]) : 20;
    const uint32_t piece = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 8192;
    if (handshakes < 1 || piece < 1 || piece > 65535) {
        std::fprintf(stderr, "qx_channel_bench: HANDSHAKES must be 1 or more and PIECE 1 to 65535\n");
        return 2;
    }
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    PCWin_ScktInit();

    double wall = wallMs(), cpu = cpuMs();
    for (int i = 0; i < handshakes; ++i) {
        Channel c(port);
        uint8_t one = 42, back = 0;
        if (!c.channel || QxStreamWrite(c.channel, &one, 1) != 1 || !readAll(c.channel, &back, 1) || back != one) {
            std::fprintf(stderr, "qx_channel_bench: handshake %d failed\n", i);
            return 1;
        }
    }
    const double handshake = (wallMs() - wall) / handshakes, handshakeCpu = (cpuMs() - cpu) / handshakes;

    constexpr uint32_t kMegabyte = 1 << 20;
    std::vector<uint8_t> data(kMegabyte), back(piece);
    for (uint32_t i = 0; i < kMegabyte; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    Channel c(port);
    uint8_t one = 1;
    if (!c.channel || QxStreamWrite(c.channel, &one, 1) != 1 || !readAll(c.channel, &one, 1)) {
        std::fprintf(stderr, "qx_channel_bench: the megabyte's handshake failed\n");
        return 1;
    }
    wall = wallMs();
    cpu = cpuMs();
    for (uint32_t done = 0; done < kMegabyte;) {
        const uint32_t n = std::min(piece, kMegabyte - done);
        if (QxStreamWrite(c.channel, data.data() + done, n) != static_cast<int32_t>(n) ||
            !readAll(c.channel, back.data(), n) || std::memcmp(back.data(), data.data() + done, n) != 0) {
            std::fprintf(stderr, "qx_channel_bench: the megabyte failed at %u\n", done);
            return 1;
        }
        done += n;
    }
    std::printf("handshake=%.2f;handshake_cpu=%.2f;megabyte=%.1f;megabyte_cpu=%.1f\n", handshake, handshakeCpu,
                wallMs() - wall, cpuMs() - cpu);
    return 0;
}
