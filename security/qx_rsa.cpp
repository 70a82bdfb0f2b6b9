// RSA public-key encryption (see qx_rsa.h). The padded message holds the
// plain data, so it is built in an arena block that is wiped before it is
// freed; the big integers wipe their own digits.
#include "security/qx_rsa.h"

#include <openssl/crypto.h>

#include <cstring>

#include "security/qx_random.h"

namespace {

// An arena block of n bytes wiped and freed when it goes.
class SecretBytes {
public:
    explicit SecretBytes(uint32_t n) : n_(n), p_(static_cast<uint8_t*>(LibMath_Malloc(n))) {}
    ~SecretBytes() {
        if (p_) OPENSSL_cleanse(p_, n_);
        LibMath_Free(p_);
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    uint8_t* data() const { return p_; }

private:
    uint32_t n_;
    uint8_t* p_;
};

// The k-byte message: PKCS #1 v1.5 block type 2, or the data alone.
bool buildMessage(int padding, const uint8_t* data, uint32_t length, uint8_t* message, uint32_t k) {
    std::memset(message, 0, k);
    if (padding != QX_RSA_PADDING_PKCS1) {
        if (length) std::memcpy(message + k - length, data, length);
        return true;
    }
    message[1] = 0x02;
    if (!QX_RandomBytesInRange1To254(message + 2, k - length - 3)) return false;
    message[k - length - 1] = 0x00;
    if (length) std::memcpy(message + k - length, data, length);
    return true;
}

}  // namespace

uint32_t QX_RSAModulusBytes(const BigInt* modulus) { return (BigInt_GetBits2Fit(modulus) + 7) / 8; }

bool QX_RSAEncrypt(const BigInt* modulus, const BigInt* exponent, int padding, const uint8_t* data, uint32_t length,
                   uint8_t* out, uint32_t* outLength) {
    if (!modulus || !exponent || !out || !outLength || (length && !data)) return false;
    const uint32_t k = QX_RSAModulusBytes(modulus);
    if (k == 0 || uint64_t{length} + QX_RSA_PADDING_ROOM > k) return false;
    SecretBytes message(k);
    if (!message.data() || !buildMessage(padding, data, length, message.data(), k)) return false;
    BigInt* m = BigInt_Create(k * 8);
    BigInt* c = BigInt_Create(k * 8);
    uint32_t count = k;
    bool ok = m && c && BigInt_RawBigEndianDecode(m, message.data(), &count) == 0 &&
              BigInt_RawExpMod(m, exponent, modulus, c);
    if (ok) {
        // c < modulus, so it fits k bytes: write it right-aligned.
        uint32_t written = k;
        std::memset(out, 0, k);
        const uint32_t size = BigInt_EncodedSize(c, BIGINT_CODEC_BIG_ENDIAN);
        ok = size <= k && BigInt_RawBigEndiaEncode(c, out + (k - size), &written) == 0;
    }
    BigInt_Destroy(&m);
    BigInt_Destroy(&c);
    if (ok) *outLength = k;
    return ok;
}
