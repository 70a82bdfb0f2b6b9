// CSTD table workload for bench/cstd_vs_sqlite.py: append N records of about
// 100 bytes one by one, read them all back by index, update 1,000 in the
// middle, delete 1,000. Prints one line per step: "<step> <milliseconds>".
// Usage: qx_cstd_bench DIR [N] [sync]   (sync: put every edit on the disk)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/qx_mem.h"
#include "storage/qx_cstd.h"
#include "storage/qx_file.h"

namespace {

struct Row {
    uint32_t id;
    uint32_t version;
};

constexpr uint32_t kRecordBytes = 100;

// Codec for the SFG. Direction 1 decodes by copying the record's first 8 bytes into the Row; any
// other direction encodes the Row and fills the rest with letters. Example: id 3 at byte 8 gives
// 'a' + 11 % 26 = 'l'. Any length other than kRecordBytes is refused.
bool RowIO(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    auto* row = static_cast<Row*>(value);
    if (length != kRecordBytes) return false;
    if (direction == 1) {
        std::memcpy(row, buffer, sizeof *row);
        return true;
    }
    std::memcpy(buffer, row, sizeof *row);
    for (uint32_t i = sizeof *row; i < length; ++i) buffer[i] = static_cast<uint8_t>('a' + (row->id + i) % 26);
    return true;
}

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: qx_cstd_bench DIR [RECORDS] [sync]\n");
        return argc < 2 ? 2 : 0;
    }
    if (chdir(argv[1]) != 0) {
        std::fprintf(stderr, "qx_cstd_bench: cannot enter %s\n", argv[1]);
        return 1;
    }
    const uint32_t n = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 10000;
    FDSetSyncWrites(argc > 3 && std::strcmp(argv[3], "sync") == 0);
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    QX_Delete("BNCH");
    TFileDesc fd;
    FDInit(&fd);
    FDSetName(&fd, "BNCH");
    Row row{};
    TCstdTable table{};
    table.io = RowIO;
    // The table ends the file, so bytes left after it by an interrupted append are dropped by the
    // next append.
    table.endsFile = true;
    // The codec works on this one Row: each seek decodes into it, and each add or set encodes from
    // it.
    table.record.value = &row;
    if (!cstdTableInitAt(&table, &fd, 0)) return 1;

    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; ++i) {
        row = Row{i, 0};
        table.record.sfgLength = kRecordBytes;
        if (!cstdRecordAdd(&table.record)) return 1;
    }
    std::printf("append %.1f\n", Ms(t));

    t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; ++i)
        if (!cstdTableSeek(&table, i) || row.id != i) return 1;
    std::printf("read %.1f\n", Ms(t));

    t = std::chrono::steady_clock::now();
    // With the default 10,000 records, first is 4,500, so records 4,500 to 5,499 are updated.
    const uint32_t first = n / 2 - 500;
    for (uint32_t i = first; i < first + 1000; ++i) {
        if (!cstdTableSeek(&table, i)) return 1;
        row.version = 1;
        table.record.sfgLength = kRecordBytes;
        if (!cstdRecordSet(&table.record)) return 1;
    }
    std::printf("update %.1f\n", Ms(t));

    t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 1000; ++i) {
        // Each delete moves the later records down, so seeking the same index reaches the next
        // one. The 1,000 updated records are removed.
        if (!cstdTableSeek(&table, first) || !cstdRecordDelete(&table.record)) return 1;
    }
    std::printf("delete %.1f\n", Ms(t));
    // The count must have fallen by exactly 1,000, and every size must still match its container.
    if (table.count != n - 1000 || !cstdTableValidate(&table)) return 1;
    cstdTableClose(&table, true);
    QX_Delete("BNCH");
    return 0;
}
