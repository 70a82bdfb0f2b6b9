// RSA public-key encryption over the terminal's big integers, as the crypto
// module's RSA cryptos and the secure channel use it.
//
// The message is the data itself or, with PKCS #1 v1.5 encryption padding,
// 0x00 0x02, k - length - 3 random bytes in 1..254 (from the system's
// generator), 0x00 and the data, where k is the modulus's length in bytes.
// It is read as a big-endian integer, raised to the exponent modulo the
// modulus, and written as exactly k big-endian bytes, leading zeros kept:
// peers refuse a shorter cipher text.
#pragma once

#include <cstdint>

#include "security/qx_bigint.h"

inline constexpr int QX_RSA_PADDING_PKCS1 = 2;  // any other mode: the data as it is
// Bytes a message must leave for the padding.
inline constexpr uint32_t QX_RSA_PADDING_ROOM = 11;

// The modulus's length in bytes (its bit length rounded up to whole bytes).
uint32_t QX_RSAModulusBytes(const BigInt* modulus);

// Enciphers length bytes of data into out, which has room for
// QX_RSAModulusBytes(modulus) bytes; *outLength receives that count. False
// when k < length + 11, for a zero modulus, a missing argument, a failing
// generator or when memory runs out. The magnitudes of modulus and
// exponent are used.
bool QX_RSAEncrypt(const BigInt* modulus, const BigInt* exponent, int padding, const uint8_t* data, uint32_t length,
                   uint8_t* out, uint32_t* outLength);
