// Random bytes from OpenSSL's generator (see qx_random.h).
#include "security/qx_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

bool QX_RandomBytes(uint8_t* out, size_t length) {
    if (!out) return false;
    size_t done = 0;
    while (done < length) {
        // RAND_bytes takes an int count, so longer requests are drawn in pieces of at most INT_MAX
        // bytes.
        const size_t piece = std::min<size_t>(length - done, INT_MAX);
        if (RAND_bytes(out + done, static_cast<int>(piece)) != 1) {
            // A failure zeroes the whole output, including pieces already filled.
            std::memset(out, 0, length);
            return false;
        }
        done += piece;
    }
    return true;
}

bool QX_RandomBytesInRange1To254(uint8_t* out, size_t length) {
    if (!out) return false;
    uint8_t pool[64];
    size_t filled = 0;
    // One pool of 64 may hold too few usable bytes, so pools are drawn until out is full; a length
    // of 0 draws nothing.
    while (filled < length) {
        if (!QX_RandomBytes(pool, sizeof pool)) {
            std::memset(out, 0, length);
            return false;
        }
        for (uint8_t b : pool) {
            // Skipping 0 and 255 leaves the other 254 values equally likely.
            if (b == 0 || b == 255) continue;
            out[filled++] = b;
            if (filled == length) break;
        }
    }
    OPENSSL_cleanse(pool, sizeof pool);
    return true;
}
