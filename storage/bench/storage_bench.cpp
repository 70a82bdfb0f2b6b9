// Streams and archives against the host tools on the same files:
//   gzip -6 of a 10 MB file through a gzip stream        vs  gzip -6 -c
//   gzip -d of that file through a gzip stream           vs  gzip -dc
//   listing an archive of 1,000 entries (Tar_Open)        vs  tar -tf
//   10 MB read and written in 4 KiB requests (buffered)  vs  cat, dd bs=4k
// Run in an empty scratch folder: storage_bench [RUNS]. Prints a Markdown table
// (times are medians of RUNS runs in ms, host tools timed as whole processes).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_gzip.h"
#include "storage/qx_stream.h"
#include "storage/qx_tar_lib.h"

namespace {

constexpr size_t kFileSize = 10 * 1000 * 1000;
constexpr uint32_t kRequest = 4096;

double timeIt(int runs, const std::function<bool()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "storage_bench: a run failed\n");
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Text-like data that compresses about as well as application logs and records.
void makeInput(const char* path) {
    FILE* f = std::fopen(path, "wb");
    uint32_t x = 12345;
    std::string line;
    for (size_t written = 0; written < kFileSize;) {
        x = x * 1103515245u + 12345u;
        line = "record " + std::to_string(x % 100000) + ";amount=" + std::to_string((x >> 8) % 99999) +
               ";terminal=QX" + std::to_string((x >> 16) % 64) + ";status=APPROVED\n";
        const size_t n = std::min(line.size(), kFileSize - written);
        std::fwrite(line.data(), 1, n, f);
        written += n;
    }
    std::fclose(f);
}

bool copyThrough(QxStream* from, QxStream* to) {
    uint8_t buffer[kRequest];
    for (;;) {
        const int32_t n = QxStreamRead(from, buffer, kRequest);
        if (n < 0) return false;
        if (n == 0) return true;
        if (QxStreamWrite(to, buffer, static_cast<uint32_t>(n)) != n) return false;
    }
}

bool ourCompress() {
    std::remove("ours.gz");
    QxStream* in = FILE_CreateStream("input.txt", 0);
    QxStream* out = FILE_CreateStream("ours.gz", QX_O_CREATE);
    QxStream* gz = out ? GzCreateStream(out, 4096, true) : nullptr;
    bool ok = in && gz && copyThrough(in, gz) && GzStreamFlushWrite(gz) == 0;
    QxStreamDestroy(gz);
    QxStreamDestroy(out);
    QxStreamDestroy(in);
    return ok;
}

bool ourDecompress() {
    std::remove("ours.out");
    QxStream* gz = GzCreateStreamFromFile("theirs.gz", 0);
    QxStream* out = FILE_CreateStream("ours.out", QX_O_CREATE);
    bool ok = gz && out && copyThrough(gz, out);
    QxStreamDestroy(out);
    QxStreamDestroy(gz);
    return ok;
}

bool ourList() {
    TarArchive* archive = TarOpen("many.tar", nullptr);
    const bool ok = archive && TarGetError(archive) == TAR_OK && Tar_Count(archive) == 1000;
    TarClose(archive);
    return ok;
}

bool ourBufferedRead() {
    QxStream* file = FILE_CreateStream("input.txt", 0);
    QxStream* buffered = file ? BufferedCreateStream(file, 4096) : nullptr;
    uint8_t buffer[kRequest];
    size_t total = 0;
    int32_t n;
    while (buffered && (n = QxStreamRead(buffered, buffer, kRequest)) > 0) total += static_cast<size_t>(n);
    QxStreamDestroy(buffered);
    QxStreamDestroy(file);
    return total == kFileSize;
}

bool ourBufferedWrite() {
    std::remove("written.bin");
    QxStream* file = FILE_CreateStream("written.bin", QX_O_CREATE);
    QxStream* buffered = file ? BufferedCreateStream(file, 4096) : nullptr;
    static uint8_t buffer[kRequest] = {1, 2, 3};
    bool ok = buffered != nullptr;
    for (size_t done = 0; ok && done < kFileSize; done += kRequest) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(kRequest, kFileSize - done));
        ok = QxStreamWrite(buffered, buffer, n) == static_cast<int32_t>(n);
        // The buffered stream collects writes until a flush: flush every request
        // as a writer of a log or record file does.
        if (ok) ok = QxStreamFlush(buffered, 2) == 0;
    }
    QxStreamDestroy(buffered);
    QxStreamDestroy(file);
    return ok;
}

void row(const char* what, double ours, const char* tool, double theirs, double target) {
    std::printf("| %s | %.1f | %s | %.1f | %.2f | %.1f |\n", what, ours, tool, theirs, ours / theirs, target);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    makeInput("input.txt");
    if (!shell("gzip -6 -c input.txt > theirs.gz")) return 1;
    if (!shell("mkdir -p many && cd many && for i in $(seq 1 1000); do echo entry $i > f$i.bin; done && "
               "tar --format=gnu -cf ../many.tar f*.bin"))
        return 1;

    std::printf("| Operation | qxvm ms | Host tool | Tool ms | Ratio | Target |\n|---|---:|---|---:|---:|---:|\n");
    row("gzip compression, 10 MB", timeIt(runs, ourCompress), "`gzip -6 -c`",
        timeIt(runs, [] { return shell("gzip -6 -c input.txt > tool.gz"); }), 1.3);
    row("gzip decompression, 10 MB", timeIt(runs, ourDecompress), "`gzip -dc`",
        timeIt(runs, [] { return shell("gzip -dc theirs.gz > tool.out"); }), 1.3);
    row("archive listing, 1,000 entries", timeIt(runs, ourList), "`tar -tf`",
        timeIt(runs, [] { return shell("tar -tf many.tar > /dev/null"); }), 0);
    row("buffered read, 10 MB in 4 KiB requests", timeIt(runs, ourBufferedRead), "`cat`",
        timeIt(runs, [] { return shell("cat input.txt > /dev/null"); }), 2.0);
    row("buffered write, 10 MB in 4 KiB requests", timeIt(runs, ourBufferedWrite), "`dd bs=4k`",
        timeIt(runs, [] { return shell("dd if=/dev/zero of=dd.bin bs=4k count=2442 status=none"); }), 2.0);
    md_Finalize();
    return 0;
}
