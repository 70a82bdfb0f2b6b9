// Fuzzes the CSTD table walker: arbitrary bytes as a table file (a memory
// file), opened with validation; a table that opens is walked record by
// record with its first sub-table, and every record is rewritten and the
// last one deleted, after which the table must still validate.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "storage/qx_cstd.h"
#include "storage/qx_file.h"

namespace {

bool CopyIO(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    auto* bytes = static_cast<uint8_t*>(value);
    const uint32_t n = length < 64 ? length : 64;
    if (n == 0) return true;  // an empty SFG comes with no buffer
    if (direction == 1) std::memcpy(bytes, buffer, n);
    else std::memcpy(buffer, bytes, n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size > 1 << 16) return 0;
    uint32_t length = 0;
    cstdValidateBytes(data, static_cast<uint32_t>(size), &length);
    const int32_t handle = QX_Create("FZT", QX_O_MEMORY);
    if (handle < 0) return 0;
    QX_Write(handle, data, static_cast<uint32_t>(size));
    TFileDesc fd;
    FDInit(&fd);
    FDSetName(&fd, "FZT");
    fd.openFlags = QX_O_MEMORY;
    fd.handle = handle;
    uint8_t value[64] = {};
    TCstdTable table{};
    table.io = CopyIO;
    table.record.value = value;
    TCstdTable sub{};
    sub.io = CopyIO;
    sub.record.value = value;
    if (cstdTableInitAt(&table, &fd, 0)) {
        if (table.flags & kCstdTFG) cstdTFGAdd(&table, &sub);
        for (bool more = cstdTableFirst(&table); more; more = cstdTableNext(&table)) {
            for (bool inner = cstdTableFirst(&sub); inner; inner = cstdTableNext(&sub)) {
            }
            cstdRecordSet(&table.record);
        }
        if (cstdTableLast(&table)) cstdRecordDelete(&table.record);
        if (!cstdTableValidate(&table)) __builtin_trap();
        cstdTableClose(&table, false);
    }
    QX_Close(handle);
    return 0;
}
