// What the CSTD table and packet sources share (not part of the API): the
// reader of a table's bytes, from a record file or from memory, and the
// positioned field reads and writes both files use. Every read is checked:
// bytes that are not there are a failed read, never garbage.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/qx_little_endian.h"
#include "storage/qx_record_file.h"

namespace cstd_detail {

using qx_le::Get16;
using qx_le::Get32;
using qx_le::Put16;
using qx_le::Put32;

// What a table is read from: a file, or bytes in memory (a received packet).
struct Source {
    TFileDesc* fd = nullptr;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    Source(TFileDesc* file) : fd(file) {}  // NOLINT: a file is a source
    Source(const uint8_t* b, uint32_t n) : bytes(b), length(n) {}
};

inline bool ReadBytes(const Source& from, uint64_t at, void* buffer, uint32_t n) {
    if (at > UINT32_MAX) return false;
    if (from.fd) return FDReadAt(from.fd, static_cast<uint32_t>(at), buffer, n);
    if (at + n > from.length) return false;
    std::memcpy(buffer, from.bytes + at, n);
    return true;
}
inline bool Read16(const Source& from, uint64_t at, uint32_t* v) {
    uint8_t b[2];
    if (!ReadBytes(from, at, b, 2)) return false;
    *v = Get16(b);
    return true;
}
inline bool Read32(const Source& from, uint64_t at, uint32_t* v) {
    uint8_t b[4];
    if (!ReadBytes(from, at, b, 4)) return false;
    *v = Get32(b);
    return true;
}
inline bool Write32(TFileDesc* fd, uint64_t at, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    return at <= UINT32_MAX && FDWriteAt(fd, static_cast<uint32_t>(at), b, 4);
}

// The file's length (0 when it can't be told).
inline uint32_t FileLength(TFileDesc* fd) {
    const int32_t n = FDSize(fd);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace cstd_detail
