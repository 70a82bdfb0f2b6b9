// PC1 (see qx_pc1.h). All arithmetic is on unsigned 16-bit values, and the
// two accumulators A and C run on across the bytes of one call:
//   for each byte: prev = inter = 0; for i = 0..7:
//     w = (K[2i] * 256 + K[2i+1]) ^ prev;  A = A + i;
//     A = w * 0x015A + A * 0x4E35 + C;  C = w * 0x015A;
//     w = w * 0x4E35 + 1;  prev = w;  inter = inter ^ w ^ A
//   out = in ^ low byte of (inter ^ (inter >> 8)); K[j] ^= plain byte for every j.
#include "security/qx_pc1.h"

#include <openssl/crypto.h>

#include <cstring>

void pc1Crypt(const uint8_t* input, uint8_t* output, uint32_t length, const uint8_t key[QX_PC1_KEY], bool encrypting) {
    if (!input || !output || !key) return;
    uint8_t k[QX_PC1_KEY];
    std::memcpy(k, key, sizeof k);
    uint16_t a = 0, c = 0;
    for (uint32_t n = 0; n < length; ++n) {
        uint16_t prev = 0, inter = 0;
        for (uint16_t i = 0; i < 8; ++i) {
            uint16_t w = static_cast<uint16_t>((k[2 * i] << 8 | k[2 * i + 1]) ^ prev);
            a = static_cast<uint16_t>(a + i);
            a = static_cast<uint16_t>(w * 0x015Au + a * 0x4E35u + c);
            c = static_cast<uint16_t>(w * 0x015Au);
            w = static_cast<uint16_t>(w * 0x4E35u + 1u);
            prev = w;
            inter = static_cast<uint16_t>(inter ^ w ^ a);
        }
        const uint8_t in = input[n];
        const uint8_t out = static_cast<uint8_t>(in ^ (inter ^ (inter >> 8)));
        output[n] = out;
        const uint8_t plain = encrypting ? in : out;
        for (uint8_t& b : k) b ^= plain;
    }
    OPENSSL_cleanse(k, sizeof k);
}
