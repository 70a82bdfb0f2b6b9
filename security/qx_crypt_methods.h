// The cipher methods 1 to 5 of crypt values (typed kind 17), registered at
// start-up into the crypt registry of typed/ by QXVM_CryptRegister:
//   1 NOT   every byte inverted
//   2 XOR   every byte XORed with the key byte at (index modulo key length)
//   3 PC1   PC1 with the first 16 key bytes (a shorter key is extended with zeros)
//   4 DES   single DES, CBC, with the crypt's key and initialisation vector
//   5 3DES  triple DES (EDE), CBC, same rules
// DES and 3DES extend the plain bytes with zeros to a multiple of 8 before
// enciphering, so the stored length is the plain length rounded up to 8 and
// reading gives that many bytes back. A crypt holds at most 255 stored
// bytes, so they take at most 248 plain bytes (249 would need 256).
// A missing crypt, a missing key (XOR, PC1, DES, 3DES) or a missing vector
// of at least 8 bytes (DES, 3DES) makes writing and reading fail. The
// crypt's key blob is never changed by enciphering.
#pragma once

#include <cstdint>

inline constexpr uint32_t QX_CRYPT_NOT = 1;
inline constexpr uint32_t QX_CRYPT_XOR = 2;
inline constexpr uint32_t QX_CRYPT_PC1 = 3;
inline constexpr uint32_t QX_CRYPT_DES = 4;
inline constexpr uint32_t QX_CRYPT_3DES = 5;
// The longest plain text DES and 3DES crypts take.
inline constexpr uint32_t QX_CRYPT_DES_MAX_PLAIN = 248;

// Registers methods 1 to 5; true when all five were taken.
bool QXVM_CryptRegister();
