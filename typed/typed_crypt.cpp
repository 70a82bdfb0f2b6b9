// Enciphered fields (kind 17) and the table of crypt methods.
//
// A crypt keeps its content enciphered at all times; plain bytes exist only
// in the caller's buffers and in short-lived local buffers here, which are
// wiped after use. Method 0 (none) is built in; methods 1 to 5 are registered
// at start-up by the cipher code.
#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_internal.h"
#include "typed/typed_value.h"

using namespace typed_detail;

bool cryptNoneWrite(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt* crypt) {
    if (!crypt) return false;
    if (len == 0) return true;
    if (!plain || !out || len > crypt->len) return false;
    std::memmove(out, plain, len);
    return true;
}

bool cryptNoneRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    if (!crypt || crypt->len == 0 || !stored || !out) return false;
    std::memmove(out, stored, crypt->len);
    if (outLen) *outLen = crypt->len;
    return true;
}

TCryptMethod gCryptMethods[QX_CRYPT_METHODS] = {{cryptNoneWrite, cryptNoneRead}};

bool CryptRegisterMethod(uint32_t index, const TCryptMethod* entry) {
    if (index >= QX_CRYPT_METHODS || !entry || (!entry->write && !entry->read)) return false;
    gCryptMethods[index] = *entry;
    return true;
}

const TCryptMethod* CryptGetRegistered(uint32_t index) {
    if (index >= QX_CRYPT_METHODS) return nullptr;
    const TCryptMethod* entry = &gCryptMethods[index];
    return entry->write || entry->read ? entry : nullptr;
}

namespace {

// A local buffer for plain bytes that is wiped when it goes out of scope.
struct PlainBuffer {
    uint8_t bytes[256] = {};
    ~PlainBuffer() { explicit_bzero(bytes, sizeof bytes); }
    char* text() { return reinterpret_cast<char*>(bytes); }
};

uint32_t storedLen(const TCrypt* crypt) { return crypt->data ? crypt->len : 0; }

bool copyKeyBlob(TBlob** slot, const TBlob* blob) {
    if (!*slot) {
        *slot = static_cast<TBlob*>(TypeDup(QX_TYPE_BLOB, blob));
        return *slot != nullptr;
    }
    return assignValue(QX_TYPE_BLOB, *slot, blob);
}

// Makes an inner blob of dst equal to src's (empty when src has none).
bool takeBlob(TBlob** slot, const TBlob* src) {
    if (src) return copyKeyBlob(slot, src);
    return !*slot || BlobResize(*slot, 0);
}

// Makes dst's stored (enciphered) bytes a copy of src's; false, dst's bytes
// as they were, when memory runs out.
bool copyStored(TCrypt* dst, const TCrypt* src) {
    uint32_t n = storedLen(src);
    if (!bufferResize(&dst->data, storedLen(dst), n)) return false;
    if (n) std::memcpy(dst->data, src->data, n);
    dst->len = static_cast<uint8_t>(n);
    return true;
}

}  // namespace

namespace typed_detail {

const TCryptMethod* cryptEntry(const TCrypt* crypt) {
    if (!crypt) return nullptr;
    if (crypt->methodEntry) return crypt->methodEntry;
    return crypt->method < QX_CRYPT_METHODS ? &gCryptMethods[crypt->method] : nullptr;
}

// Copy: method number, entry looked up again, key, init vector and the
// enciphered bytes as they are.
bool cryptDupInto(TCrypt* dst, const TCrypt* src) {
    dst->method = src->method;
    dst->methodEntry = src->method < QX_CRYPT_METHODS ? &gCryptMethods[src->method] : nullptr;
    bool ok = takeBlob(&dst->key, src->key);
    ok = takeBlob(&dst->initVector, src->initVector) && ok;
    return copyStored(dst, src) && ok;
}

// Assignment: the source's method, entry, key and init vector, then the
// content deciphered with the source and enciphered into the destination.
// When that can't be done the destination takes the stored bytes as they are
// (it now has the source's method and key, so they mean the same), rather
// than keeping bytes enciphered under its old key.
bool cryptAssign(TCrypt* dst, const TCrypt* src) {
    dst->method = src->method;
    dst->methodEntry = src->methodEntry;
    bool ok = takeBlob(&dst->key, src->key);
    ok = takeBlob(&dst->initVector, src->initVector) && ok;
    if (CryptSetFromCrypt(dst, const_cast<TCrypt*>(src))) return ok;
    if (copyStored(dst, src)) return ok;
    QX_MemFree(&dst->data);
    dst->len = 0;
    return false;
}

}  // namespace typed_detail

TCrypt* CryptCreate(uint32_t len, uint32_t method, const TBlob* key) {
    const TCryptMethod* entry = CryptGetRegistered(method);
    if (!entry || len > kMaxCrypt) return nullptr;
    auto* crypt = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    if (!crypt) return nullptr;
    crypt->method = method;
    crypt->methodEntry = entry;
    if ((key && !CryptSetKey(crypt, key)) || !CryptResize(crypt, len)) {
        TypeDestroy(QX_TYPE_CRYPT, &crypt);
        return nullptr;
    }
    return crypt;
}

bool CryptResize(TCrypt* crypt, uint32_t len) {
    if (!crypt || len > kMaxCrypt) return false;
    uint32_t cur = storedLen(crypt);
    if (len == cur && (len == 0 || crypt->data)) return true;
    if (!bufferResize(&crypt->data, cur, len)) return false;
    crypt->len = static_cast<uint8_t>(len);
    return true;
}

bool CryptSet(TCrypt* crypt, const uint8_t* plain, uint32_t len) {
    if (!crypt) return false;
    if (!plain) return CryptResize(crypt, 0);
    if (len > kMaxCrypt) return false;
    const TCryptMethod* entry = cryptEntry(crypt);
    if (!entry || !entry->write) return false;
    // The plain bytes may live in the crypt's own buffer, which the resize
    // can move: work from a copy.
    PlainBuffer copy;
    if (len) std::memcpy(copy.bytes, plain, len);
    if (!CryptResize(crypt, len)) return false;
    if (entry->write(copy.bytes, crypt->data, len, crypt)) return true;
    // Never keep a half-enciphered content.
    CryptResize(crypt, 0);
    return false;
}

bool CryptGet(TCrypt* crypt, uint8_t* out, uint8_t* outLen) {
    if (!crypt || !out) return false;
    const TCryptMethod* entry = cryptEntry(crypt);
    if (!entry || !entry->read) return false;
    return entry->read(crypt->data, out, outLen, crypt);
}

// buffer: 256 bytes. An empty crypt reads as the empty text.
bool CryptGetString(TCrypt* crypt, char* buffer) {
    if (!crypt || !buffer) return false;
    buffer[0] = '\0';
    if (storedLen(crypt) == 0) return true;
    uint8_t n = 255;
    if (!CryptGet(crypt, reinterpret_cast<uint8_t*>(buffer), &n)) {
        buffer[0] = '\0';
        return false;
    }
    buffer[n] = '\0';
    return true;
}

// buffer: 2 x len + 1 bytes. The plain bytes as upper-case hexadecimal.
bool CryptGetStringZ(TCrypt* crypt, char* buffer) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!crypt || !buffer) return false;
    buffer[0] = '\0';
    uint32_t len = storedLen(crypt);
    if (len == 0) return true;
    PlainBuffer plain;
    auto n = static_cast<uint8_t>(len);
    if (!CryptGet(crypt, plain.bytes, &n)) return false;
    uint32_t count = std::min<uint32_t>(n, len);  // the buffer holds 2 x len + 1
    for (uint32_t i = 0; i < count; ++i) {
        buffer[2 * i] = kHex[plain.bytes[i] >> 4];
        buffer[2 * i + 1] = kHex[plain.bytes[i] & 0x0F];
    }
    buffer[2 * count] = '\0';
    return true;
}

bool CryptSetKey(TCrypt* crypt, const TBlob* blob) {
    if (!crypt || !blob) return false;
    return copyKeyBlob(&crypt->key, blob);
}

bool CryptSetInitVector(TCrypt* crypt, const TBlob* blob) {
    if (!crypt || !blob) return false;
    return copyKeyBlob(&crypt->initVector, blob);
}

bool CryptSetFromCrypt(TCrypt* dst, TCrypt* src) {
    if (!dst || !src) return false;
    if (dst == src) return true;
    if (storedLen(src) == 0) return CryptResize(dst, 0);
    PlainBuffer plain;
    uint8_t n = src->len;
    if (!CryptGet(src, plain.bytes, &n)) return false;
    return CryptSet(dst, plain.bytes, n);
}

// Equal stored lengths (no deciphering needed to tell them apart), then
// equal plain texts.
bool CryptEquals(TCrypt* a, TCrypt* b) {
    if (!a || !b) return false;
    if (storedLen(a) != storedLen(b)) return false;
    if (storedLen(a) == 0) return true;
    PlainBuffer pa, pb;
    if (!CryptGetString(a, pa.text()) || !CryptGetString(b, pb.text())) return false;
    return std::strcmp(pa.text(), pb.text()) == 0;
}
