// Scrambling of string constants and function names in modules of version 2.
// Byte i of a stored text is the clear byte XOR the complement of byte
// (i mod 37) of a 37-character key. The transformation is its own inverse.
//
// The key has one home: the build setting QX_SCRAMBLE_KEY gives the default,
// and the environment variable QXVM_SCRAMBLE_KEY (exactly 37 characters)
// overrides it at run time, for the compiler and the loader alike.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kScrambleKeyLength = 37;

// The key in force (37 bytes, not NUL-terminated in the sense of the format).
const char* wmlsScrambleKey();

// Applies the transformation to length bytes of data into out (may be the
// same buffer); returns length.
size_t undoObfuscate(const uint8_t* data, uint8_t* out, size_t length);
