// The hash modules (see hash_module.h).
//
// A hash handle is an external of kind 35 whose object is a HashObject: a
// context and the functions that run it (destroy, update, finish, name).
// The kinds fill in what they have: a check-digit handle ("dv") has a
// context but no update, finish or name, so the hash functions answer false
// or invalid for it, and the dv functions answer invalid for any other hash.
//
// "update" feeds a script stream in pieces of at most 1024 bytes until the
// length asked for was consumed or a read comes back short; a buffer's or a
// text's bytes are fed at once, at most the length asked for.
#include "libs/crypto/hash_module.h"

#include <algorithm>
#include <cstring>

#include "core/qx_checkdigit.h"
#include "core/qx_mem.h"
#include "libs/storage/stream_module.h"
#include "security/qx_digest.h"
#include "storage/qx_stream.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;
using typed_lib::ScriptText;

namespace {

constexpr const char* kHashUrl = "package://libs#sec#hash/hash.wmlsc";
constexpr const char* kCrcUrl = "package://libs#sec#hash/crc.wmlsc";
constexpr const char* kMd5Url = "package://libs#sec#hash/md5.wmlsc";
constexpr const char* kShaUrl = "package://libs#sec#hash/sha.wmlsc";
constexpr const char* kDvUrl = "package://libs#sec#hash/dv.wmlsc";

constexpr uint32_t kStreamPiece = 1024;

struct HashObject {
    void* context;
    void (*destroy)(void* context);
    bool (*update)(void* context, const uint8_t* bytes, uint32_t length);
    bool (*finish)(void* context, TLongBlob* digest);
    const char* name;  // null: none
};

void destroyHash(void* object) {
    auto* hash = static_cast<HashObject*>(object);
    if (hash->destroy) hash->destroy(hash->context);
    QX_Delete(hash);
}

HashObject* hashOf(const WmlsValue* cell) {
    const WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_HASH ? static_cast<HashObject*>(e->object) : nullptr;
}

// Wraps a context into a new hash handle in result; the context is destroyed
// when that fails (error 10).
void newHash(const HashObject& kind, WmlsValue* result) {
    auto* hash = QX_New<HashObject>();
    if (!hash) {
        kind.destroy(kind.context);
        wiSetError(WI_E_MEMORY);
        return;
    }
    *hash = kind;
    WmlsExternal* e = wiCreateExternal(hash, WMLS_EXT_HASH, destroyHash);
    if (!e) {
        destroyHash(hash);
        return;
    }
    wiSetExternal(result, e);
}

// ---- hash.wmlsc --------------------------------------------------------------------------

// Feeds up to length bytes of a stream; true when all were consumed.
bool feedStream(const HashObject* hash, QxStream* stream, uint32_t length) {
    uint8_t piece[kStreamPiece];
    uint32_t consumed = 0;
    bool ok = true;
    while (consumed < length) {
        const uint32_t want = std::min(length - consumed, kStreamPiece);
        const int32_t got = QxStreamRead(stream, piece, want);
        if (got <= 0) break;
        ok = hash->update(hash->context, piece, static_cast<uint32_t>(got)) && ok;
        consumed += static_cast<uint32_t>(got);
        if (static_cast<uint32_t>(got) < want) break;
    }
    return ok && consumed == length;
}

// update(hash, data, length): length must be an integer (a negative one
// counts as 0).
int hashUpdate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const HashObject* hash = hashOf(&args[0]);
    int32_t asked = 0;
    if (!hash || !IntArg(&args[2], &asked)) return 0;
    const uint32_t length = asked > 0 ? static_cast<uint32_t>(asked) : 0;
    if (!hash->update) {
        wiSetBoolean(result, false);
        return 0;
    }
    if (QxStream* stream = VM_StreamOf(&args[1])) {
        wiSetBoolean(result, feedStream(hash, stream, length));
        return 0;
    }
    if (const TLongBlob* buffer = WmlsBufferGetBlob(&args[1])) {
        const uint32_t n = std::min(WmlsBufferSize(buffer), length);
        wiSetBoolean(result, hash->update(hash->context, buffer->data, n));
        return 0;
    }
    ScriptText text(&args[1]);
    if (!text.ok()) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.view().size(), length));
    wiSetBoolean(result, hash->update(hash->context, reinterpret_cast<const uint8_t*>(text.c_str()), n));
    return 0;
}

// digest(hash): a new buffer with the digest of everything fed so far.
int hashDigest(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const HashObject* hash = hashOf(&args[0]);
    if (!hash || !hash->finish) return 0;
    auto* digest = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!digest) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    if (!hash->finish(hash->context, digest)) {
        TypeDestroy(QX_TYPE_LONGBLOB, &digest);
        return 0;
    }
    WmlsExternal* e = WmlsBufferFromBlob(digest);
    if (!e) {
        TypeDestroy(QX_TYPE_LONGBLOB, &digest);
        return 0;
    }
    wiSetExternal(result, e);
    return 0;
}

int hashDescription(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const HashObject* hash = hashOf(&args[0]);
    if (hash && hash->name && !wiSetCString(result, hash->name)) wiSetError(WI_E_MEMORY);
    return 0;
}

// ---- crc.wmlsc ---------------------------------------------------------------------------

void crcDestroy(void* context) {
    auto* crc = static_cast<uint32_t*>(context);
    QX_Delete(crc);
}

bool crcUpdate(void* context, const uint8_t* bytes, uint32_t length) {
    auto* crc = static_cast<uint32_t*>(context);
    *crc = QX_CRC32Update(*crc, bytes, length);
    return true;
}

bool crcFinish(void* context, TLongBlob* digest) {
    const uint32_t crc = *static_cast<uint32_t*>(context);
    if (!LongBlobResize(digest, 4)) return false;
    for (int i = 0; i < 4; ++i) digest->data[i] = static_cast<uint8_t>(crc >> (8 * i));
    return true;
}

// create(initial value): the running value starts at the integer given.
int crcCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t initial = 0;
    if (!IntArg(&args[0], &initial)) return 0;
    auto* crc = QX_New<uint32_t>();
    if (!crc) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    *crc = static_cast<uint32_t>(initial);
    newHash({crc, crcDestroy, crcUpdate, crcFinish, "CRC32"}, result);
    return 0;
}

// ---- md5.wmlsc, sha.wmlsc ----------------------------------------------------------------

void md5Destroy(void* context) {
    auto* c = static_cast<QxDigestContext*>(context);
    QX_MD5Destroy(&c);
}
bool md5Update(void* context, const uint8_t* bytes, uint32_t length) {
    return QX_MD5Update(static_cast<QxDigestContext*>(context), bytes, length);
}
bool md5Finish(void* context, TLongBlob* digest) { return QX_MD5Finish(static_cast<QxDigestContext*>(context), digest); }

void shaDestroy(void* context) {
    auto* c = static_cast<QxDigestContext*>(context);
    QX_SHA1Destroy(&c);
}
bool shaUpdate(void* context, const uint8_t* bytes, uint32_t length) {
    return QX_SHA1Update(static_cast<QxDigestContext*>(context), bytes, length);
}
bool shaFinish(void* context, TLongBlob* digest) { return QX_SHA1Finish(static_cast<QxDigestContext*>(context), digest); }

int md5Create(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    QxDigestContext* context = QX_MD5Init();
    if (!context) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    newHash({context, md5Destroy, md5Update, md5Finish, "MD5"}, result);
    return 0;
}

int shaCreate(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    QxDigestContext* context = QX_SHA1Init();
    if (!context) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    newHash({context, shaDestroy, shaUpdate, shaFinish, "SHA1"}, result);
    return 0;
}

// ---- dv.wmlsc ----------------------------------------------------------------------------

struct CheckDigits {
    char* text;  // arena, NUL-terminated
    uint32_t length;
    int method;
};

void dvDestroy(void* context) {
    auto* dv = static_cast<CheckDigits*>(context);
    QX_MemFree(&dv->text);
    QX_Delete(dv);
}

// Methods 0, 1, 6, 7 and 9 are kept; any other becomes 255 (no check).
int dvMethod(int32_t method) {
    switch (method) {
        case 0: case 1: case 6: case 7: case 9: return method;
        default: return 255;
    }
}

const CheckDigits* dvOf(const WmlsValue* cell) {
    const HashObject* hash = hashOf(cell);
    return hash && hash->destroy == dvDestroy ? static_cast<const CheckDigits*>(hash->context) : nullptr;
}

// create(text, method).
int dvCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText text(&args[0]);
    int32_t method = 0;
    if (!text.ok() || !IntArg(&args[1], &method)) return 0;
    auto* dv = QX_New<CheckDigits>();
    char* copy = nullptr;
    const size_t length = text.view().size();
    if (!dv || !QX_MemMAlloc(&copy, length + 1)) {
        QX_Delete(dv);
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    std::memcpy(copy, text.c_str(), length);
    copy[length] = '\0';
    *dv = {copy, static_cast<uint32_t>(length), dvMethod(method)};
    newHash({dv, dvDestroy, nullptr, nullptr, nullptr}, result);
    return 0;
}

// calculate(dv): the character code of the check digit over the whole text.
int dvCalculate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const CheckDigits* dv = dvOf(&args[0]);
    if (!dv || dv->length == 0) return 0;
    wiSetInteger(result, static_cast<unsigned char>(dvCalc(dv->text, static_cast<int>(dv->length), -1, dv->method)));
    return 0;
}

// check(dv): the last character (the last two for methods 6 and 7) against
// the digits computed over what comes before.
int dvCheckNative(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const CheckDigits* dv = dvOf(&args[0]);
    if (!dv) return 0;
    const int length = static_cast<int>(dv->length);
    wiSetBoolean(result, dvCheck(dv->text, length, length - 1, dv->method));
    return 0;
}

struct HashNative {
    const char* url;
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr HashNative kHashNatives[] = {
    {kHashUrl, "update", 3, hashUpdate},
    {kHashUrl, "digest", 1, hashDigest},
    {kHashUrl, "description", 1, hashDescription},
};
constexpr HashNative kCrcNatives[] = {{kCrcUrl, "create", 1, crcCreate}};
constexpr HashNative kMd5Natives[] = {{kMd5Url, "create", 0, md5Create}};
constexpr HashNative kShaNatives[] = {{kShaUrl, "create", 0, shaCreate}};
constexpr HashNative kDvNatives[] = {
    {kDvUrl, "create", 2, dvCreate},
    {kDvUrl, "calculate", 1, dvCalculate},
    {kDvUrl, "check", 1, dvCheckNative},
};

template <size_t N>
bool registerRows(const HashNative (&rows)[N]) {
    for (const HashNative& row : rows)
        if (!wmlsRegisterNative(row.url, row.name, row.argc, row.fn)) return false;
    return true;
}

}  // namespace

bool VM_Hash_register() { return registerRows(kHashNatives); }
bool VM_Hash_crc_register() { return registerRows(kCrcNatives); }
bool VM_Hash_md5_register() { return registerRows(kMd5Natives); }
bool VM_Hash_dv_register() { return registerRows(kDvNatives); }
bool VM_Hash_sha_register() { return registerRows(kShaNatives); }
