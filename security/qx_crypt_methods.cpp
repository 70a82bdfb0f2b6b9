// Crypt methods 1 to 5 (see qx_crypt_methods.h). Each is a pair of
// functions in the shape of the crypt registry: write(plain, out, len,
// crypt) enciphers into the crypt's stored bytes, read(stored, out, outLen,
// crypt) deciphers them into the caller's buffer. Plain bytes held here for
// a moment (padding, key copies) are wiped before the function returns.
#include "security/qx_crypt_methods.h"

#include <openssl/crypto.h>

#include <cstring>

#include "security/qx_cipher.h"
#include "security/qx_pc1.h"
#include "typed/typed_value.h"

namespace {

uint32_t storedLength(const TCrypt* crypt) { return crypt->data ? crypt->len : 0; }
uint32_t blobLength(const TBlob* blob) { return blob && blob->data ? blob->len : 0; }

// The stored bytes a read deciphers; false when there are none to read from.
bool readable(const uint8_t* stored, const uint8_t* out, const TCrypt* crypt) {
    return crypt && out && (storedLength(crypt) == 0 || stored);
}

void reportLength(uint8_t* outLen, const TCrypt* crypt) {
    if (outLen) *outLen = static_cast<uint8_t>(storedLength(crypt));
}

// ---- 1 NOT -----------------------------------------------------------------------------------

void invert(const uint8_t* in, uint8_t* out, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(~in[i]);
}

bool notWrite(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt* crypt) {
    if (!crypt || (len && (!plain || !out))) return false;
    invert(plain, out, len);
    return true;
}

bool notRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    if (!readable(stored, out, crypt)) return false;
    invert(stored, out, storedLength(crypt));
    reportLength(outLen, crypt);
    return true;
}

// ---- 2 XOR -----------------------------------------------------------------------------------

bool xorBytes(const uint8_t* in, uint8_t* out, uint32_t len, const TCrypt* crypt) {
    const uint32_t keyLength = blobLength(crypt->key);
    if (keyLength == 0) return false;
    for (uint32_t i = 0; i < len; ++i) out[i] = in[i] ^ crypt->key->data[i % keyLength];
    return true;
}

bool xorWrite(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt* crypt) {
    if (!crypt || (len && (!plain || !out))) return false;
    return xorBytes(plain, out, len, crypt);
}

bool xorRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    if (!readable(stored, out, crypt) || !xorBytes(stored, out, storedLength(crypt), crypt)) return false;
    reportLength(outLen, crypt);
    return true;
}

// ---- 3 PC1 -----------------------------------------------------------------------------------

// The first 16 key bytes, extended with zeros; false without a key.
struct Pc1Key {
    uint8_t bytes[QX_PC1_KEY] = {};
    ~Pc1Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
    bool take(const TCrypt* crypt) {
        const uint32_t length = blobLength(crypt->key);
        if (length == 0) return false;
        std::memcpy(bytes, crypt->key->data, length < QX_PC1_KEY ? length : QX_PC1_KEY);
        return true;
    }
};

bool pc1Write(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt* crypt) {
    Pc1Key key;
    if (!crypt || (len && (!plain || !out)) || !key.take(crypt)) return false;
    pc1Crypt(plain, out, len, key.bytes, true);
    return true;
}

bool pc1Read(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    Pc1Key key;
    if (!readable(stored, out, crypt) || !key.take(crypt)) return false;
    pc1Crypt(stored, out, storedLength(crypt), key.bytes, false);
    reportLength(outLen, crypt);
    return true;
}

// ---- 4 DES, 5 3DES ---------------------------------------------------------------------------

// A CBC context over a copy of the crypt's key (the context may extend the
// key it is given, and the crypt's own key must stay as the script set it).
class DesRun {
public:
    DesRun(TCrypt* crypt, int algorithm) {
        if (!crypt || !crypt->key) return;
        key_ = static_cast<TBlob*>(TypeDup(QX_TYPE_BLOB, crypt->key));
        if (key_) context_ = QX_DESCreate(algorithm, QX_CIPHER_CBC, key_, crypt->initVector);
    }
    ~DesRun() {
        QX_DESDestroy(&context_);
        if (key_ && key_->data) OPENSSL_cleanse(key_->data, key_->len);
        TypeDestroy(QX_TYPE_BLOB, &key_);
    }
    DesRun(const DesRun&) = delete;
    DesRun& operator=(const DesRun&) = delete;
    QxDesContext* context() const { return context_; }

private:
    TBlob* key_ = nullptr;
    QxDesContext* context_ = nullptr;
};

bool desWrite(int algorithm, const uint8_t* plain, uint32_t len, TCrypt* crypt) {
    if (!crypt || len > QX_CRYPT_DES_MAX_PLAIN || (len && !plain)) return false;
    DesRun run(crypt, algorithm);
    if (!run.context()) return false;
    const uint32_t rounded = (len + QX_DES_BLOCK - 1) / QX_DES_BLOCK * QX_DES_BLOCK;
    uint8_t padded[QX_CRYPT_DES_MAX_PLAIN] = {};
    if (len) std::memcpy(padded, plain, len);
    // The stored bytes take the padded length; the resize may move them.
    const bool ok = CryptResize(crypt, rounded) && QX_DESEncryptBytes(run.context(), padded, crypt->data, rounded);
    OPENSSL_cleanse(padded, sizeof padded);
    return ok;
}

bool desRead(int algorithm, const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    if (!readable(stored, out, crypt)) return false;
    DesRun run(crypt, algorithm);
    // A stored length that is not whole blocks (the method was changed
    // under the bytes) is refused by the cipher.
    if (!run.context() || !QX_DESDecryptBytes(run.context(), stored, out, storedLength(crypt))) return false;
    reportLength(outLen, crypt);
    return true;
}

bool singleDesWrite(const uint8_t* plain, uint8_t*, uint32_t len, TCrypt* crypt) {
    return desWrite(QX_DES_SINGLE, plain, len, crypt);
}
bool singleDesRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    return desRead(QX_DES_SINGLE, stored, out, outLen, crypt);
}
bool tripleDesWrite(const uint8_t* plain, uint8_t*, uint32_t len, TCrypt* crypt) {
    return desWrite(QX_DES_TRIPLE, plain, len, crypt);
}
bool tripleDesRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    return desRead(QX_DES_TRIPLE, stored, out, outLen, crypt);
}

struct MethodRow {
    uint32_t id;
    TCryptMethod entry;
};

constexpr MethodRow kMethods[] = {
    {QX_CRYPT_NOT, {notWrite, notRead}},
    {QX_CRYPT_XOR, {xorWrite, xorRead}},
    {QX_CRYPT_PC1, {pc1Write, pc1Read}},
    {QX_CRYPT_DES, {singleDesWrite, singleDesRead}},
    {QX_CRYPT_3DES, {tripleDesWrite, tripleDesRead}},
};

}  // namespace

bool QXVM_CryptRegister() {
    bool ok = true;
    for (const MethodRow& row : kMethods) ok = CryptRegisterMethod(row.id, &row.entry) && ok;
    return ok;
}
