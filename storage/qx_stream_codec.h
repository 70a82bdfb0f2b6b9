// The stream codec of typed values: how scripts write typed values to a
// stream and read them back ("writeQxType", "readQxType"). Numbers are
// little-endian:
//   byte, boolean, sByte            1 byte
//   word, date, time, sWord         2 bytes
//   dword, money, sDWord            4 bytes
//   string                          length byte, then the characters
//   blob                            16-bit length, then the bytes
//   bits                            16-bit bit count, then (count + 7) / 8 bytes
//   variant                         kind byte, then the held value
//   memo, stringList                16-bit count, then each line as a string
//   struct                          16-bit count, then each field as a variant
//   datetime                        date (2 bytes), then time (2 bytes)
//   version                         major, minor, release, build
// Every other kind is not supported (-7). This is not the record codec of
// record files (it lacks the long kinds).
#pragma once

#include <cstdint>

struct QxStream;

// Variants and structures nest at most this deep in a stream; deeper data is
// refused (-3) rather than followed.
inline constexpr int kQxStreamCodecDepth = 16;

// Writes (read false) or reads (read true) one typed value of the kind. The
// count of bytes transferred, or the first negative result: -7 an unsupported
// kind, -3 a count or length that can't be transferred (or nesting too deep),
// -4 a list or buffer that can't be resized, or the stream's error (-6 when
// the data ends early, -8 when a write is not taken whole).
int32_t IOStreamType(uint32_t kind, void* value, bool read, QxStream* stream);
