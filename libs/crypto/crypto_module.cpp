// The crypt modules (see crypto_module.h).
//
// A crypto handle is an external of kind 45 whose object is a CryptoObject:
// a context and the operations its kind has (encrypt, decrypt, reset), and a
// name. A function the kind lacks answers invalid.
//
// Block cryptos (DES, AES) run over streams in pieces: a piece is the length
// rounded up to the block size, or 2048 bytes when the length is larger.
// Each round reads up to a piece, but never past the length asked for; a
// short read shortens the piece to the bytes read rounded up to the block
// size, the rest zero; the piece is transformed and written whole. The run
// ends when the length was read, a read gives nothing, or a write comes out
// short, and it succeeds when exactly length bytes were read. CBC chaining
// runs on from piece to piece and from call to call until "reset".
//
// RSA reads exactly length bytes and writes the modulus's length in bytes,
// leading zeros kept (security/qx_rsa.h).
#include "libs/crypto/crypto_module.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "core/qx_system_keys.h"
#include "libs/crypto/bigint_module.h"
#include "libs/storage/stream_module.h"
#include "security/qx_cipher.h"
#include "security/qx_rsa.h"
#include "storage/qx_stream.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;
using typed_lib::ScriptText;

namespace {

constexpr const char* kCryptUrl = "package://libs#sec#crypt/crypt.wmlsc";
constexpr const char* kDesUrl = "package://libs#sec#crypt/des.wmlsc";
constexpr const char* kAesUrl = "package://libs#sec#crypt/aes.wmlsc";
constexpr const char* kRsaUrl = "package://libs#sec#crypt/rsa.wmlsc";

constexpr uint32_t kMaxPiece = 2048;
constexpr const char* kRsaTestExponent = "010001";  // 65537
// The built-in "test" key's modulus (1024 bits) when the system key is absent.
constexpr const char* kRsaTestModulus =
    "9942B0DB77BFADFC9C09EDB50465D081308AD8CE0522454548B40B43134C57D4"
    "62E245925A289D0D5F7CB73E8177377C182F979AAE4D5658CCECCCB5BB942537"
    "A83E3F85A2E4EA31ADD684E488878FB63145501D3CD78E190FB76673FC7751D0"
    "E74F0912382C12B38A9015C04D62018BA26F799E0950437DB92A1943510E542F";
// Room for a modulus of up to 4096 bits in the system key.
constexpr size_t kRsaModulusKeyRoom = 1024 + 2;

struct CryptoObject {
    void* context;
    void (*destroy)(void* context);
    bool (*encrypt)(void* context, QxStream* input, QxStream* output, uint32_t length);
    bool (*decrypt)(void* context, QxStream* input, QxStream* output, uint32_t length);
    bool (*reset)(void* context);
    const char* name;
};

void destroyCrypto(void* object) {
    auto* crypto = static_cast<CryptoObject*>(object);
    if (crypto->destroy) crypto->destroy(crypto->context);
    QX_Delete(crypto);
}

CryptoObject* cryptoOf(const WmlsValue* cell) {
    const WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_CIPHER ? static_cast<CryptoObject*>(e->object) : nullptr;
}

// Wraps a context into a new crypto handle in result; the context is
// destroyed when that fails (error 10).
void newCrypto(const CryptoObject& kind, WmlsValue* result) {
    auto* crypto = QX_New<CryptoObject>();
    if (!crypto) {
        kind.destroy(kind.context);
        wiSetError(WI_E_MEMORY);
        return;
    }
    *crypto = kind;
    WmlsExternal* e = wiCreateExternal(crypto, WMLS_EXT_CIPHER, destroyCrypto);
    if (!e) {
        destroyCrypto(crypto);
        return;
    }
    wiSetExternal(result, e);
}

// A copy of a buffer's bytes as a blob (at most 65535 bytes); null for any
// other cell or a longer buffer.
TBlob* blobOfBuffer(const WmlsValue* cell) {
    const TLongBlob* buffer = WmlsBufferGetBlob(cell);
    if (!buffer || WmlsBufferSize(buffer) > 65535) return nullptr;
    auto* blob = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    if (!blob || !BlobResize(blob, WmlsBufferSize(buffer))) {
        TypeDestroy(QX_TYPE_BLOB, &blob);
        wiSetError(WI_E_MEMORY);
        return nullptr;
    }
    if (blob->len) std::memcpy(blob->data, buffer->data, blob->len);
    return blob;
}

// A blob of key material: wiped before it is freed.
class KeyBlob {
public:
    explicit KeyBlob(const WmlsValue* cell) : blob_(blobOfBuffer(cell)) {}
    ~KeyBlob() {
        if (blob_ && blob_->data) OPENSSL_cleanse(blob_->data, blob_->len);
        TypeDestroy(QX_TYPE_BLOB, &blob_);
    }
    KeyBlob(const KeyBlob&) = delete;
    KeyBlob& operator=(const KeyBlob&) = delete;
    TBlob* get() const { return blob_; }

private:
    TBlob* blob_;
};

// ---- streams of the encrypt and decrypt calls -------------------------------------------------

// The stream an input or output argument stands for: a script stream as it
// is, a memory stream over a buffer, or (inputs only) a memory stream over a
// copy of the value's text. Streams made here are destroyed with the object;
// flushing an output buffer's stream cuts the buffer to what was written,
// and an input buffer is never cut.
class CallStream {
public:
    CallStream(const WmlsValue* cell, bool output) : output_(output) {
        if ((stream_ = VM_StreamOf(cell))) return;
        if (TLongBlob* buffer = WmlsBufferGetBlob(cell)) {
            stream_ = owned_ = LBLOB_CreateStream(buffer);
            memoryFailed_ = !owned_;
            return;
        }
        if (output) return;
        ScriptText text(cell);
        if (!text.ok()) return;
        owned_ = LBLOB_CreateStreamDefault();
        const auto size = static_cast<uint32_t>(text.view().size());
        // The write leaves growth room after the text: the flush cuts it.
        if (!owned_ || (size && QxStreamWrite(owned_, text.c_str(), size) != static_cast<int32_t>(size)) ||
            QxStreamFlush(owned_, 2) != 0 || QxStreamSeek(owned_, 0, 0) != 0) {
            memoryFailed_ = true;
            QxStreamDestroy(owned_);
            owned_ = nullptr;
            return;
        }
        stream_ = owned_;
    }
    ~CallStream() {
        if (owned_ && output_) QxStreamFlush(owned_, 2);  // an input buffer is left whole
        if (owned_) QxStreamDestroy(owned_);
    }
    CallStream(const CallStream&) = delete;
    CallStream& operator=(const CallStream&) = delete;
    QxStream* get() const { return stream_; }
    bool memoryFailed() const { return memoryFailed_; }

private:
    QxStream* stream_ = nullptr;
    QxStream* owned_ = nullptr;
    bool output_;
    bool memoryFailed_ = false;
};

using StreamOperation = bool (*)(void* context, QxStream* input, QxStream* output, uint32_t length);

// encrypt / decrypt (crypto, input, output, length).
int runOperation(WmlsValue* args, WmlsValue* result, bool encrypting) {
    wiSetInvalid(result);
    CryptoObject* crypto = cryptoOf(&args[0]);
    int32_t length = 0;
    if (!crypto || !IntArg(&args[3], &length)) return 0;
    const StreamOperation operation = encrypting ? crypto->encrypt : crypto->decrypt;
    if (!operation) return 0;
    CallStream input(&args[1], false);
    CallStream output(&args[2], true);
    if (input.memoryFailed() || output.memoryFailed()) wiSetError(WI_E_MEMORY);
    if (!input.get() || !output.get()) return 0;
    wiSetBoolean(result, length >= 0 && operation(crypto->context, input.get(), output.get(), static_cast<uint32_t>(length)));
    return 0;
}

int cryptoEncrypt(WmlsValue* args, WmlsValue* result) { return runOperation(args, result, true); }
int cryptoDecrypt(WmlsValue* args, WmlsValue* result) { return runOperation(args, result, false); }

int cryptoReset(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    CryptoObject* crypto = cryptoOf(&args[0]);
    if (crypto && crypto->reset) wiSetBoolean(result, crypto->reset(crypto->context));
    return 0;
}

int cryptoDescription(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const CryptoObject* crypto = cryptoOf(&args[0]);
    if (crypto && crypto->name && !wiSetCString(result, crypto->name)) wiSetError(WI_E_MEMORY);
    return 0;
}

// ---- block cryptos: des.wmlsc, aes.wmlsc --------------------------------------------------------

using BlockFn = bool (*)(void* cipher, const uint8_t* input, uint8_t* output, uint32_t length);

// Reads, transforms and writes pieces (see the head comment).
bool runBlocks(void* cipher, BlockFn transform, uint32_t block, QxStream* input, QxStream* output, uint32_t length) {
    uint8_t piece[kMaxPiece];
    uint32_t pieceSize = length > kMaxPiece ? kMaxPiece : (length + block - 1) / block * block;
    uint32_t processed = 0;
    bool ok = true;
    while (processed < length) {
        const uint32_t want = std::min(pieceSize, length - processed);
        const int32_t got = QxStreamRead(input, piece, want);
        if (got <= 0) break;
        const auto n = static_cast<uint32_t>(got);
        uint32_t size = pieceSize;
        if (n < pieceSize) {
            size = (n + block - 1) / block * block;
            std::memset(piece + n, 0, size - n);
            pieceSize = size;
        }
        if (!transform(cipher, piece, piece, size)) {
            ok = false;
            break;
        }
        if (QxStreamWrite(output, piece, size) != static_cast<int32_t>(size)) {
            processed += n;
            break;
        }
        processed += n;
    }
    OPENSSL_cleanse(piece, sizeof piece);
    return ok && processed == length;
}

bool desEncryptBytes(void* c, const uint8_t* in, uint8_t* out, uint32_t n) {
    return QX_DESEncryptBytes(static_cast<QxDesContext*>(c), in, out, n);
}
bool desDecryptBytes(void* c, const uint8_t* in, uint8_t* out, uint32_t n) {
    return QX_DESDecryptBytes(static_cast<QxDesContext*>(c), in, out, n);
}
bool aesEncryptBytes(void* c, const uint8_t* in, uint8_t* out, uint32_t n) {
    return QX_AESEncryptBytes(static_cast<QxAesContext*>(c), in, out, n);
}
bool aesDecryptBytes(void* c, const uint8_t* in, uint8_t* out, uint32_t n) {
    return QX_AESDecryptBytes(static_cast<QxAesContext*>(c), in, out, n);
}

bool desEncrypt(void* c, QxStream* in, QxStream* out, uint32_t n) {
    return runBlocks(c, desEncryptBytes, QX_DES_BLOCK, in, out, n);
}
bool desDecrypt(void* c, QxStream* in, QxStream* out, uint32_t n) {
    return runBlocks(c, desDecryptBytes, QX_DES_BLOCK, in, out, n);
}
bool desReset(void* c) { return QX_DESReset(static_cast<QxDesContext*>(c)); }
void desDestroy(void* c) {
    auto* context = static_cast<QxDesContext*>(c);
    QX_DESDestroy(&context);
}

bool aesEncrypt(void* c, QxStream* in, QxStream* out, uint32_t n) {
    return runBlocks(c, aesEncryptBytes, QX_AES_BLOCK, in, out, n);
}
bool aesDecrypt(void* c, QxStream* in, QxStream* out, uint32_t n) {
    return runBlocks(c, aesDecryptBytes, QX_AES_BLOCK, in, out, n);
}
bool aesReset(void* c) { return QX_AESReset(static_cast<QxAesContext*>(c)); }
void aesDestroy(void* c) {
    auto* context = static_cast<QxAesContext*>(c);
    QX_AESDestroy(&context);
}

// des(algorithm, mode, key buffer, iv buffer or other): algorithm 1 single,
// 2 triple DES; mode 1 ECB, 2 CBC.
int desCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t algorithm = 0, mode = 0;
    if (!IntArg(&args[0], &algorithm) || !IntArg(&args[1], &mode)) return 0;
    KeyBlob key(&args[2]);
    KeyBlob iv(&args[3]);
    if (!key.get()) return 0;
    QxDesContext* context = QX_DESCreate(algorithm - 1, mode - 1, key.get(), iv.get());
    if (context) newCrypto({context, desDestroy, desEncrypt, desDecrypt, desReset, "DES"}, result);
    return 0;
}

// aes(mode, key buffer, iv buffer or other): mode 1 ECB, 2 CBC.
int aesCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t mode = 0;
    if (!IntArg(&args[0], &mode)) return 0;
    KeyBlob key(&args[1]);
    KeyBlob iv(&args[2]);
    if (!key.get()) return 0;
    QxAesContext* context = QX_AESCreate(mode - 1, key.get(), iv.get());
    if (context) newCrypto({context, aesDestroy, aesEncrypt, aesDecrypt, aesReset, "AES"}, result);
    return 0;
}

// ---- rsa.wmlsc ---------------------------------------------------------------------------

struct RsaKey {
    BigInt* modulus;
    BigInt* exponent;
    int padding;
};

void rsaDestroy(void* context) {
    auto* key = static_cast<RsaKey*>(context);
    BigInt_Destroy(&key->modulus);
    BigInt_Destroy(&key->exponent);
    QX_Delete(key);
}

// An arena block of n bytes (one at least) wiped and freed when it goes.
class SecretBlock {
public:
    explicit SecretBlock(uint32_t n) : n_(n ? n : 1) { QX_MemCAlloc(&p_, n_, 1); }
    ~SecretBlock() {
        if (p_) OPENSSL_cleanse(p_, n_);
        QX_MemFree(&p_);
    }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
    bool ok() const { return p_ != nullptr; }
    uint8_t* bytes() const { return p_; }

private:
    uint32_t n_;
    uint8_t* p_ = nullptr;
};

// Reads exactly n bytes; false when the input ends or fails first.
bool readExactly(QxStream* input, uint8_t* bytes, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const int32_t got = QxStreamRead(input, bytes + done, n - done);
        if (got <= 0) return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

bool rsaEncrypt(void* context, QxStream* input, QxStream* output, uint32_t length) {
    const auto* key = static_cast<const RsaKey*>(context);
    const uint32_t k = QX_RSAModulusBytes(key->modulus);
    if (uint64_t{length} + QX_RSA_PADDING_ROOM > k) return false;
    SecretBlock data(length), cipher(k);
    if (!data.ok() || !cipher.ok()) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    uint32_t written = 0;
    if (!readExactly(input, data.bytes(), length) ||
        !QX_RSAEncrypt(key->modulus, key->exponent, key->padding, data.bytes(), length, cipher.bytes(), &written))
        return false;
    return QxStreamWrite(output, cipher.bytes(), written) == static_cast<int32_t>(written);
}

// A key value: a big integer (copied) or a buffer of big-endian bytes.
BigInt* keyValue(const WmlsValue* cell) {
    if (const BigInt* value = VM_BigIntOf(cell)) return BigInt_Dup(value);
    const TLongBlob* buffer = WmlsBufferGetBlob(cell);
    if (!buffer) return nullptr;
    BigInt* value = BigInt_Create(0);
    if (value && BigInt_Decode(value, BIGINT_CODEC_BIG_ENDIAN, buffer->data, WmlsBufferSize(buffer)) != 0)
        BigInt_Destroy(&value);
    return value;
}

// A new RSA crypto over the key in result; takes the values (destroyed when
// the crypto can't be made). Negative values are refused.
void newRsa(BigInt* modulus, BigInt* exponent, int32_t padding, WmlsValue* result) {
    auto* key = QX_New<RsaKey>();
    if (!key || !modulus || !exponent || modulus->sign < 0 || exponent->sign < 0) {
        BigInt_Destroy(&modulus);
        BigInt_Destroy(&exponent);
        QX_Delete(key);
        return;
    }
    *key = {modulus, exponent, padding};
    newCrypto({key, rsaDestroy, rsaEncrypt, nullptr, nullptr, "RSA"}, result);
}

// create(modulus, exponent, padding).
int rsaCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t padding = 0;
    if (!IntArg(&args[2], &padding)) return 0;
    newRsa(keyValue(&args[0]), keyValue(&args[1]), padding, result);
    return 0;
}

// builtin(name, padding): "test" is the public key of the system key
// "rsa.test.modulus" (the built-in modulus when absent), exponent 65537.
int rsaBuiltin(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText name(&args[0]);
    int32_t padding = 0;
    if (!name.ok() || name.view() != "test" || !IntArg(&args[1], &padding)) return 0;
    char text[kRsaModulusKeyRoom];
    bool cut = false;
    if (!QX_GetSystemKeyValue(kRsaTestModulusKey, text, sizeof text, &cut)) std::strcpy(text, kRsaTestModulus);
    if (cut) return 0;
    BigInt* modulus = BigInt_Create(0);
    if (modulus && BigInt_Decode(modulus, BIGINT_CODEC_HEX, text, static_cast<uint32_t>(std::strlen(text))) != 0)
        BigInt_Destroy(&modulus);
    BigInt* exponent = BigInt_Create(0);
    if (exponent && BigInt_Decode(exponent, BIGINT_CODEC_HEX, kRsaTestExponent, 6) != 0) BigInt_Destroy(&exponent);
    newRsa(modulus, exponent, padding, result);
    return 0;
}

struct CryptoNative {
    const char* url;
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr CryptoNative kCryptoNatives[] = {
    {kCryptUrl, "encrypt", 4, cryptoEncrypt},
    {kCryptUrl, "decrypt", 4, cryptoDecrypt},
    {kCryptUrl, "reset", 1, cryptoReset},
    {kCryptUrl, "description", 1, cryptoDescription},
    {kDesUrl, "des", 4, desCreate},
    {kAesUrl, "aes", 3, aesCreate},
    {kRsaUrl, "create", 3, rsaCreate},
    {kRsaUrl, "builtin", 2, rsaBuiltin},
};

}  // namespace

bool VM_Crypto_register() {
    for (const CryptoNative& n : kCryptoNatives)
        if (!wmlsRegisterNative(n.url, n.name, n.argc, n.fn)) return false;
    return true;
}
