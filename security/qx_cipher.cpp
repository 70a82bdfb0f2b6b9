// DES, triple DES and AES contexts over OpenSSL's EVP ciphers (see
// qx_cipher.h).
//
// Each context holds two EVP contexts with padding off, one per direction,
// keyed once. CBC chaining is kept here rather than in EVP: before every
// call the direction's running vector is put into its EVP context, and after
// it the vector becomes the last cipher block of the call (the last block
// written when enciphering, the last block read when deciphering). So a DES
// context, whose one running vector serves both directions, chains an
// encryption into the next decryption exactly as it chains two encryptions.
#include "security/qx_cipher.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "security/qx_evp.h"

namespace {

constexpr uint32_t kMaxBlob = 65535;
// EVP counts in int: longer runs are cut into calls of this many bytes
// (a multiple of both block sizes).
constexpr uint32_t kMaxUpdate = 1u << 30;

struct BlockCipher {
    EVP_CIPHER_CTX* encrypt = nullptr;
    EVP_CIPHER_CTX* decrypt = nullptr;
    uint32_t block = 0;
    bool cbc = false;
    bool sharedVector = false;  // one running vector for both directions (DES)
    uint8_t initial[16] = {};
    uint8_t runningEncrypt[16] = {};
    uint8_t runningDecrypt[16] = {};
};

// Keys both EVP contexts; false when OpenSSL refuses.
bool keyCipher(BlockCipher& c, const EVP_CIPHER* cipher, const uint8_t* key) {
    if (!cipher) return false;
    c.encrypt = EVP_CIPHER_CTX_new();
    c.decrypt = EVP_CIPHER_CTX_new();
    if (!c.encrypt || !c.decrypt) return false;
    const uint8_t* iv = c.cbc ? c.initial : nullptr;
    if (EVP_CipherInit_ex2(c.encrypt, cipher, key, iv, 1, nullptr) != 1) return false;
    if (EVP_CipherInit_ex2(c.decrypt, cipher, key, iv, 0, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(c.encrypt, 0);
    EVP_CIPHER_CTX_set_padding(c.decrypt, 0);
    return true;
}

void releaseCipher(BlockCipher& c) {
    EVP_CIPHER_CTX_free(c.encrypt);  // wipes the key schedule
    EVP_CIPHER_CTX_free(c.decrypt);
    OPENSSL_cleanse(&c, sizeof c);
}

void resetVectors(BlockCipher& c) {
    std::memcpy(c.runningEncrypt, c.initial, sizeof c.initial);
    std::memcpy(c.runningDecrypt, c.initial, sizeof c.initial);
}

// Enciphers or deciphers length bytes (a multiple of the block size); input
// and output are the same bytes or do not overlap.
bool runCipher(BlockCipher& c, bool encrypting, const uint8_t* input, uint8_t* output, uint32_t length) {
    if (length % c.block != 0) return false;
    if (length == 0) return true;
    if (!input || !output) return false;
    EVP_CIPHER_CTX* evp = encrypting ? c.encrypt : c.decrypt;
    uint8_t* running = encrypting || c.sharedVector ? c.runningEncrypt : c.runningDecrypt;
    uint8_t lastInput[16];
    if (c.cbc) {
        if (EVP_CipherInit_ex2(evp, nullptr, nullptr, running, -1, nullptr) != 1) return false;
        std::memcpy(lastInput, input + length - c.block, c.block);  // before an in-place call overwrites it
    }
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, kMaxUpdate);
        int written = 0;
        if (EVP_CipherUpdate(evp, output + done, &written, input + done, static_cast<int>(piece)) != 1 ||
            written != static_cast<int>(piece))
            return false;
        done += piece;
    }
    if (c.cbc) std::memcpy(running, encrypting ? output + length - c.block : lastInput, c.block);
    return true;
}

uint32_t blobLength(const TBlob* blob) { return blob && blob->data ? blob->len : 0; }

uint32_t roundUp(uint32_t length, uint32_t block) { return (length + block - 1) / block * block; }

// The blob form of the calls: input extended with zeros to whole blocks;
// when enciphering the output takes that size, when deciphering it must
// have it already.
bool runOnBlobs(BlockCipher& c, bool encrypting, TBlob* input, TBlob* output) {
    if (!input || !output) return false;
    const uint32_t length = roundUp(blobLength(input), c.block);
    if (length > kMaxBlob) return false;
    if (length == 0) return !encrypting || BlobResize(output, 0);
    if (!BlobResize(input, length)) return false;
    if (encrypting) {
        if (!BlobResize(output, length)) return false;
    } else if (blobLength(output) < length) {
        return false;
    }
    return runCipher(c, encrypting, input->data, output->data, length);
}

}  // namespace

struct QxDesContext {
    BlockCipher cipher;
};

struct QxAesContext {
    BlockCipher cipher;
};

// ---- DES -------------------------------------------------------------------------------------

QxDesContext* QX_DESCreate(int algorithm, int mode, TBlob* key, const TBlob* iv) {
    if (algorithm != QX_DES_SINGLE && algorithm != QX_DES_TRIPLE) return nullptr;
    if (mode != QX_CIPHER_ECB && mode != QX_CIPHER_CBC) return nullptr;
    if (blobLength(key) < 8) return nullptr;
    if (mode == QX_CIPHER_CBC && blobLength(iv) < QX_DES_BLOCK) return nullptr;
    uint8_t material[24];
    const EVP_CIPHER* cipher = nullptr;
    const bool cbc = mode == QX_CIPHER_CBC;
    if (algorithm == QX_DES_SINGLE) {
        cipher = qxEvpCipher(cbc ? QxEvpCipher::DesCbc : QxEvpCipher::DesEcb);
        std::memcpy(material, key->data, 8);
        if (!cipher) {
            // Triple DES with K1 = K2 = K3 is single DES.
            cipher = qxEvpCipher(cbc ? QxEvpCipher::DesEde3Cbc : QxEvpCipher::DesEde3Ecb);
            std::memcpy(material + 8, key->data, 8);
            std::memcpy(material + 16, key->data, 8);
        }
    } else {
        uint32_t length = blobLength(key);
        if (length < 16 && !BlobResize(key, 16)) return nullptr;
        if (length > 16 && length < 24 && !BlobResize(key, 24)) return nullptr;
        length = blobLength(key);
        std::memcpy(material, key->data, 16);
        std::memcpy(material + 16, key->data + (length >= 24 ? 16 : 0), 8);  // K3, or K1 again
        cipher = qxEvpCipher(cbc ? QxEvpCipher::DesEde3Cbc : QxEvpCipher::DesEde3Ecb);
    }
    auto* context = QX_New<QxDesContext>();
    if (!context) {
        OPENSSL_cleanse(material, sizeof material);
        return nullptr;
    }
    BlockCipher& c = context->cipher;
    c = BlockCipher{};
    c.block = QX_DES_BLOCK;
    c.cbc = cbc;
    c.sharedVector = true;
    if (cbc) std::memcpy(c.initial, iv->data, QX_DES_BLOCK);
    resetVectors(c);
    const bool keyed = keyCipher(c, cipher, material);
    OPENSSL_cleanse(material, sizeof material);
    if (!keyed) QX_DESDestroy(&context);
    return context;
}

bool QX_DESEncrypt(QxDesContext* context, TBlob* input, TBlob* output) {
    return context && runOnBlobs(context->cipher, true, input, output);
}

bool QX_DESDecrypt(QxDesContext* context, TBlob* input, TBlob* output) {
    return context && runOnBlobs(context->cipher, false, input, output);
}

bool QX_DESEncryptBytes(QxDesContext* context, const uint8_t* input, uint8_t* output, uint32_t length) {
    return context && runCipher(context->cipher, true, input, output, length);
}

bool QX_DESDecryptBytes(QxDesContext* context, const uint8_t* input, uint8_t* output, uint32_t length) {
    return context && runCipher(context->cipher, false, input, output, length);
}

bool QX_DESReset(QxDesContext* context) {
    if (!context) return false;
    resetVectors(context->cipher);
    return true;
}

void QX_DESDestroy(QxDesContext** context) {
    if (!context || !*context) return;
    releaseCipher((*context)->cipher);
    QX_Delete(*context);
    *context = nullptr;
}

// ---- AES -------------------------------------------------------------------------------------

QxAesContext* QX_AESCreate(int mode, const TBlob* key, const TBlob* iv) {
    const bool cbc = mode == QX_CIPHER_CBC;
    const uint32_t keyLength = blobLength(key);
    QxEvpCipher which;
    switch (keyLength) {
        case 16: which = cbc ? QxEvpCipher::Aes128Cbc : QxEvpCipher::Aes128Ecb; break;
        case 24: which = cbc ? QxEvpCipher::Aes192Cbc : QxEvpCipher::Aes192Ecb; break;
        case 32: which = cbc ? QxEvpCipher::Aes256Cbc : QxEvpCipher::Aes256Ecb; break;
        default: return nullptr;
    }
    if (cbc && blobLength(iv) < QX_AES_BLOCK) return nullptr;
    auto* context = QX_New<QxAesContext>();
    if (!context) return nullptr;
    BlockCipher& c = context->cipher;
    c = BlockCipher{};
    c.block = QX_AES_BLOCK;
    c.cbc = cbc;
    if (blobLength(iv) >= QX_AES_BLOCK) std::memcpy(c.initial, iv->data, QX_AES_BLOCK);
    resetVectors(c);
    if (!keyCipher(c, qxEvpCipher(which), key->data)) QX_AESDestroy(&context);
    return context;
}

bool QX_AESEncrypt(QxAesContext* context, TBlob* input, TBlob* output) {
    return context && runOnBlobs(context->cipher, true, input, output);
}

bool QX_AESDecrypt(QxAesContext* context, TBlob* input, TBlob* output) {
    return context && runOnBlobs(context->cipher, false, input, output);
}

bool QX_AESEncryptBytes(QxAesContext* context, const uint8_t* input, uint8_t* output, uint32_t length) {
    return context && runCipher(context->cipher, true, input, output, length);
}

bool QX_AESDecryptBytes(QxAesContext* context, const uint8_t* input, uint8_t* output, uint32_t length) {
    return context && runCipher(context->cipher, false, input, output, length);
}

bool QX_AESReset(QxAesContext* context) {
    if (!context) return false;
    resetVectors(context->cipher);
    return true;
}

void QX_AESDestroy(QxAesContext** context) {
    if (!context || !*context) return;
    releaseCipher((*context)->cipher);
    QX_Delete(*context);
    *context = nullptr;
}
