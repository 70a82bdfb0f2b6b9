// Message digests of the terminal: SHA-1 (QX_SHA1*) and MD5 (QX_MD5*) over
// OpenSSL's EVP digests, and CRC-32 as zlib computes it (QX_CRC32Update).
//
// A digest context takes data in any number of updates. Finish writes the
// digest of everything given so far and leaves the context as it was, so
// more data may follow and a later Finish covers all of it.
// Contexts live in the arena; OpenSSL's digest state behind them lives on
// the host heap.
#pragma once

#include <cstdint>

#include "typed/typed_value.h"

struct QxDigestContext;

inline constexpr uint32_t QX_SHA1_LENGTH = 20;
inline constexpr uint32_t QX_MD5_LENGTH = 16;

// A new context, or null when memory runs out.
QxDigestContext* QX_SHA1Init();
// True when the context exists (and OpenSSL took the bytes).
bool QX_SHA1Update(QxDigestContext* context, const uint8_t* bytes, uint32_t length);
// Resizes the long blob to 20 bytes and writes the digest; false for a
// missing argument or when memory runs out.
bool QX_SHA1Finish(QxDigestContext* context, TLongBlob* digest);
void QX_SHA1Destroy(QxDigestContext** context);

QxDigestContext* QX_MD5Init();
// Empty input is ignored (true).
bool QX_MD5Update(QxDigestContext* context, const uint8_t* bytes, uint32_t length);
// 16 bytes.
bool QX_MD5Finish(QxDigestContext* context, TLongBlob* digest);
void QX_MD5Destroy(QxDigestContext** context);

// One-shot digests into out (20 or 16 bytes); false when OpenSSL fails.
bool QX_SHA1(const uint8_t* bytes, uint32_t length, uint8_t* out);
bool QX_MD5(const uint8_t* bytes, uint32_t length, uint8_t* out);

// The standard CRC-32 (reflected polynomial 0xEDB88320, the running value
// inverted before and after), continuing from crc: QX_CRC32Update(0, ...)
// starts a new one, and feeding a text in pieces gives the value of the
// whole.
uint32_t QX_CRC32Update(uint32_t crc, const uint8_t* bytes, uint32_t length);
