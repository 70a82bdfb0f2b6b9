// Test records for CSTD tables: a row is an id and a version, stored as 8
// bytes and a pad whose length and bytes follow from them, so that a reader
// can tell a whole record from a torn or stale one.
#pragma once

#include <cstdint>
#include <cstring>

namespace cstdtest {

struct Row {
    uint32_t id = 0;
    uint32_t version = 0;
};

inline uint32_t RowLength(uint32_t version) { return 8 + (version % 5) * 3; }
inline uint8_t PadByte(const Row& r, uint32_t i) { return static_cast<uint8_t>(r.id * 13 + r.version * 3 + i); }

// Record codec of a row (direction 0 writes, 1 reads); a read fails on any
// byte that does not belong to the row it names.
inline bool RowIO(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    auto* row = static_cast<Row*>(value);
    if (length < 8) return false;
    if (direction == 0) {
        std::memcpy(buffer, &row->id, 4);
        std::memcpy(buffer + 4, &row->version, 4);
        for (uint32_t i = 8; i < length; ++i) buffer[i] = PadByte(*row, i);
        return true;
    }
    Row read;
    std::memcpy(&read.id, buffer, 4);
    std::memcpy(&read.version, buffer + 4, 4);
    if (length != RowLength(read.version)) return false;
    for (uint32_t i = 8; i < length; ++i)
        if (buffer[i] != PadByte(read, i)) return false;
    *row = read;
    return true;
}

}  // namespace cstdtest
