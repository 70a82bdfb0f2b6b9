// The terminal log's file output: lines per second that LogSend writes to the
// log file "$LG$" in a loop (what a script that logs in a loop pays), and the
// bytes written. Prints "<lines> lines <ms> ms <lines per second> lines/s".
// Usage: qx_log_bench DIR [LINES]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/qx_mem.h"
#include "devices/qx_device.h"
#include "storage/qx_file.h"
#include "storage/qx_log_file.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: qx_log_bench DIR [LINES]\n");
        return argc < 2 ? 2 : 0;
    }
    if (chdir(argv[1]) != 0) {
        std::fprintf(stderr, "qx_log_bench: cannot enter %s\n", argv[1]);
        return 1;
    }
    const long lines = argc > 2 ? std::atol(argv[2]) : 200000;
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    QX_Delete("$LG$");
    DevDescriptor log{};
    log.model = LOG_OUT_FILE;
    if (!LogInit(&log, "$LG$")) return 1;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < lines; ++i) LogSend(0, "transaction %ld approved, amount %d,%02d", i, 150, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    LogTerm();
    std::printf("%ld lines %.1f ms %.0f lines/s\n", lines, ms, lines / (ms / 1000.0));
    QX_Delete("$LG$");
    return 0;
}
