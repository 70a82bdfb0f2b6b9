// SHA-1 and MD5 contexts over OpenSSL's EVP digests, and CRC-32 over zlib
// (see qx_digest.h). A context records which digest it runs, so a SHA-1
// context handed to an MD5 function is refused rather than misread.
#include "security/qx_digest.h"

#include <zlib.h>

#include <algorithm>

#include "core/qx_mem.h"
#include "security/qx_evp.h"

struct QxDigestContext {
    EVP_MD_CTX* evp;
    QxEvpDigest which;
};

namespace {

// zlib and EVP count in narrower types than the terminal's 32-bit lengths
// on some builds: longer data is fed in pieces of this size.
constexpr uint32_t kMaxPiece = 1u << 30;

QxDigestContext* createContext(QxEvpDigest which) {
    const EVP_MD* md = qxEvpDigest(which);
    if (!md) return nullptr;
    auto* context = QX_New<QxDigestContext>();
    if (!context) return nullptr;
    context->which = which;
    context->evp = EVP_MD_CTX_new();
    if (!context->evp || EVP_DigestInit_ex2(context->evp, md, nullptr) != 1) {
        EVP_MD_CTX_free(context->evp);
        QX_Delete(context);
        return nullptr;
    }
    return context;
}

bool update(QxDigestContext* context, QxEvpDigest which, const uint8_t* bytes, uint32_t length) {
    if (!context || context->which != which) return false;
    if (length == 0) return true;
    if (!bytes) return false;
    return EVP_DigestUpdate(context->evp, bytes, length) == 1;
}

// The digest of a copy, so the context goes on.
bool finish(QxDigestContext* context, QxEvpDigest which, uint32_t size, TLongBlob* digest) {
    if (!context || context->which != which || !digest) return false;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int written = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, context->evp) == 1 &&
                    EVP_DigestFinal_ex(copy, out, &written) == 1 && written == size && LongBlobResize(digest, size);
    EVP_MD_CTX_free(copy);
    if (ok) std::copy(out, out + size, digest->data);
    return ok;
}

void destroy(QxDigestContext** context) {
    if (!context || !*context) return;
    EVP_MD_CTX_free((*context)->evp);
    QX_Delete(*context);
    *context = nullptr;
}

bool oneShot(QxEvpDigest which, const uint8_t* bytes, uint32_t length, uint8_t* out) {
    const EVP_MD* md = qxEvpDigest(which);
    if (!md || !out || (length && !bytes)) return false;
    static const uint8_t kNothing = 0;
    return EVP_Digest(length ? bytes : &kNothing, length, out, nullptr, md, nullptr) == 1;
}

}  // namespace

QxDigestContext* QX_SHA1Init() { return createContext(QxEvpDigest::Sha1); }
bool QX_SHA1Update(QxDigestContext* context, const uint8_t* bytes, uint32_t length) {
    return update(context, QxEvpDigest::Sha1, bytes, length);
}
bool QX_SHA1Finish(QxDigestContext* context, TLongBlob* digest) {
    return finish(context, QxEvpDigest::Sha1, QX_SHA1_LENGTH, digest);
}
void QX_SHA1Destroy(QxDigestContext** context) { destroy(context); }

QxDigestContext* QX_MD5Init() { return createContext(QxEvpDigest::Md5); }
bool QX_MD5Update(QxDigestContext* context, const uint8_t* bytes, uint32_t length) {
    return update(context, QxEvpDigest::Md5, bytes, length);
}
bool QX_MD5Finish(QxDigestContext* context, TLongBlob* digest) {
    return finish(context, QxEvpDigest::Md5, QX_MD5_LENGTH, digest);
}
void QX_MD5Destroy(QxDigestContext** context) { destroy(context); }

bool QX_SHA1(const uint8_t* bytes, uint32_t length, uint8_t* out) {
    return oneShot(QxEvpDigest::Sha1, bytes, length, out);
}
bool QX_MD5(const uint8_t* bytes, uint32_t length, uint8_t* out) { return oneShot(QxEvpDigest::Md5, bytes, length, out); }

uint32_t QX_CRC32Update(uint32_t crc, const uint8_t* bytes, uint32_t length) {
    if (!bytes) return crc;
    uLong value = crc;
    while (length > 0) {
        const uint32_t piece = std::min(length, kMaxPiece);
        value = crc32(value, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(value);
}
