// PC1, the stream cipher with a 128-bit key of crypt method 3.
//
// The key stream depends on the key and on every plain byte before the
// current one: after each byte the 16 working key bytes are XORed with the
// plain byte. So enciphering and deciphering differ only in which byte that
// is (the input when enciphering, the output when deciphering).
#pragma once

#include <cstdint>

inline constexpr uint32_t QX_PC1_KEY = 16;

// Enciphers (encrypting true) or deciphers length bytes of input into
// output with the 16 key bytes; input and output may be the same bytes.
// The caller's key is not changed.
void pc1Crypt(const uint8_t* input, uint8_t* output, uint32_t length, const uint8_t key[QX_PC1_KEY], bool encrypting);
