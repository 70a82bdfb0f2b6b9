// Random bytes for key material, padding and nonces, from the system's
// cryptographic generator (OpenSSL's RAND_bytes). Never the terminal's
// QX_Rand, which is a small predictable generator for games and delays.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills length bytes; false when the generator fails (the bytes are then
// zero).
bool QX_RandomBytes(uint8_t* out, size_t length);
// Fills length bytes each in 1..254, drawn and rejected until they fall in
// that range (no modulus, so every value is equally likely).
bool QX_RandomBytesInRange1To254(uint8_t* out, size_t length);
