// The scrambling key of version 2 modules: the build's default, or the
// QXVM_SCRAMBLE_KEY environment variable when it holds exactly 37
// characters; and the transformation itself, its own inverse.
#include "vm/scramble.h"

#include <cstdlib>
#include <cstring>

#ifndef QX_SCRAMBLE_KEY
#define QX_SCRAMBLE_KEY "QxVM-terminal-bytecode-key-2026-v0001"
#endif

static_assert(sizeof(QX_SCRAMBLE_KEY) - 1 == kScrambleKeyLength, "the scrambling key has 37 characters");

const char* wmlsScrambleKey() {
    const char* env = std::getenv("QXVM_SCRAMBLE_KEY");
    if (env && std::strlen(env) == kScrambleKeyLength) return env;
    return QX_SCRAMBLE_KEY;
}

size_t undoObfuscate(const uint8_t* data, uint8_t* out, size_t length) {
    const char* key = wmlsScrambleKey();
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(data[i] ^ static_cast<uint8_t>(~static_cast<uint8_t>(key[i % kScrambleKeyLength])));
    return length;
}
