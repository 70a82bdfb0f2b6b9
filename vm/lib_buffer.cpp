// The Buffer library (library 27) and the buffer helpers other modules use.
#include "vm/lib_buffer.h"

#include <cstring>
#include <string_view>

#include "vm/interpreter.h"
#include "vm/lib_string_util.h"
#include "vm/library_table.h"
#include "core/qx_text.h"

using typed_lib::IntArg;
using wmls_string::allocResult;

// Installed by WmlsBufferFromBlob as the destroy function of every buffer external it makes. It
// casts the opaque object back to the long blob and hands TypeDestroy the address of that pointer.
void WmlsBufferDestroy(void* object) {
    auto* blob = static_cast<TLongBlob*>(object);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
}

WmlsExternal* WmlsBufferFromBlob(TLongBlob* blob) {
    // A null blob gives null without setting an error. A failed wrap sets the memory error and
    // leaves the blob with the caller.
    if (!blob) return nullptr;
    WmlsExternal* e = wiCreateExternal(blob, WMLS_EXT_BUFFER, WmlsBufferDestroy);
    if (!e) wiSetError(WI_E_MEMORY);
    return e;
}

WmlsExternal* WmlsBufferCreate(const uint8_t* data, uint32_t len) {
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    // A failed create or resize destroys whatever was made and reports out of memory, so no
    // external ever wraps a half-made blob.
    if (!blob || !LongBlobResize(blob, len)) {
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        wiSetError(WI_E_MEMORY);
        return nullptr;
    }
    // The len test keeps memcpy away from a zero-length blob, whose data pointer may be null
    // (WmlsBufferSize counts null data as size 0).
    if (data && len) std::memcpy(blob->data, data, len);
    WmlsExternal* e = WmlsBufferFromBlob(blob);
    // FromBlob does not take the blob when it fails, so it is destroyed here; the memory error is
    // already set.
    if (!e) TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    return e;
}

bool WmlsBufferSetResult(WmlsValue* result, const uint8_t* data, uint32_t len) {
    // Marked invalid first so that the out-of-memory path leaves an invalid cell, not the old
    // value.
    wiSetInvalid(result);
    WmlsExternal* e = WmlsBufferCreate(data, len);
    if (!e) return false;
    wiSetExternal(result, e);
    return true;
}

bool WmlsBufferIs(const WmlsValue* v) {
    const WmlsExternal* e = wiExternalOf(v);
    return e && e->kind == WMLS_EXT_BUFFER && e->object;
}

TLongBlob* WmlsBufferGetBlob(const WmlsValue* v) {
    return WmlsBufferIs(v) ? static_cast<TLongBlob*>(wiExternalOf(v)->object) : nullptr;
}

namespace {

// The range rule of the getAs functions: pos >= 0, n > 0 and pos + n <= size.
bool rangeArgs(WmlsValue* args, const TLongBlob** blob, uint32_t* pos, uint32_t* n) {
    const TLongBlob* b = WmlsBufferGetBlob(&args[0]);
    int32_t p = 0, k = 0;
    if (!b || !IntArg(&args[1], &p) || !IntArg(&args[2], &k)) return false;
    // The sum is taken in 64 bits so that p = 2147483647, k = 1 cannot wrap. With size 4, pos 1
    // and n 3 pass (4 <= 4), while pos 2 and n 3 fail.
    if (p < 0 || k <= 0 || int64_t{p} + k > int64_t{WmlsBufferSize(b)}) return false;
    *blob = b;
    *pos = static_cast<uint32_t>(p);
    *n = static_cast<uint32_t>(k);
    return true;
}

// "0x" followed by an even, non-zero number of hexadecimal digits.
bool isHexLiteral(std::string_view s) {
    // At least "0x" and one digit pair: "0x" and "0x1" fail, and so does "0xABC" (three digits).
    // Such strings fall back to being copied byte for byte.
    if (s.size() < 4 || s[0] != '0' || s[1] != 'x' || (s.size() - 2) % 2 != 0) return false;
    for (size_t i = 2; i < s.size(); ++i)
        if (qxHexValue(s[i]) < 0) return false;
    return true;
}

}  // namespace

// create(v): "0x" and hexadecimal digits, any other string's bytes, or n zero bytes.
int WmlsLibBufferCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (args[0].type == WMLS_STRING) {
        std::string_view s = wiStrView(&args[0]);
        if (!isHexLiteral(s)) {
            WmlsBufferSetResult(result, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
            return 0;
        }
        // Two digits per byte: "0x0A1B" has 4 digits, so n = 2.
        uint32_t n = static_cast<uint32_t>((s.size() - 2) / 2);
        WmlsExternal* e = WmlsBufferCreate(nullptr, n);
        if (!e) return 0;
        auto* blob = static_cast<TLongBlob*>(e->object);
        // isHexLiteral has already checked every digit, so strA2H reads exactly 2n valid digits
        // into the n new bytes.
        strA2H(s.data() + 2, blob->data, n);
        wiSetExternal(result, e);
        return 0;
    }
    int32_t n = 0;
    // A non-string argument must convert to a non-negative integer. 0 gives an empty buffer, and
    // anything else gives invalid.
    if (!IntArg(&args[0], &n) || n < 0) return 0;
    WmlsBufferSetResult(result, nullptr, static_cast<uint32_t>(n));
    return 0;
}

int WmlsLibBufferGetSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (const TLongBlob* b = WmlsBufferGetBlob(&args[0])) wiSetInteger(result, static_cast<int32_t>(WmlsBufferSize(b)));
    return 0;
}

// resize(b, n): true when the buffer now has n bytes; n < 0 gives false.
int WmlsLibBufferResize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TLongBlob* b = WmlsBufferGetBlob(&args[0]);
    int32_t n = 0;
    if (!b || !IntArg(&args[1], &n)) return 0;
    // A negative size gives false and leaves the buffer untouched. A non-buffer or non-integer
    // argument gives invalid instead.
    if (n < 0) {
        wiSetBoolean(result, false);
        return 0;
    }
    bool ok = LongBlobResize(b, static_cast<uint32_t>(n));
    if (!ok) wiSetError(WI_E_MEMORY);
    wiSetBoolean(result, ok);
    return 0;
}

int WmlsLibBufferGet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TLongBlob* b = WmlsBufferGetBlob(&args[0]);
    int32_t i = 0;
    if (!b || !IntArg(&args[1], &i)) return 0;
    // The index is checked for i < 0 before the unsigned cast, so -1 cannot become a huge index.
    // An index out of range leaves invalid.
    if (i < 0 || static_cast<uint32_t>(i) >= WmlsBufferSize(b)) return 0;
    wiSetInteger(result, b->data[i]);
    return 0;
}

int WmlsLibBufferSet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TLongBlob* b = WmlsBufferGetBlob(&args[0]);
    int32_t i = 0, v = 0;
    if (!b || !IntArg(&args[1], &i) || !IntArg(&args[2], &v)) return 0;
    // The value must fit one byte. An index or value out of range leaves invalid and writes
    // nothing.
    if (i < 0 || static_cast<uint32_t>(i) >= WmlsBufferSize(b) || v < 0 || v > 255) return 0;
    b->data[i] = static_cast<uint8_t>(v);
    wiSetBoolean(result, true);
    return 0;
}

// copy(src, srcPos, dst, dstPos, n): negative positions and counts count as 0.
int WmlsLibBufferCopy(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TLongBlob* src = WmlsBufferGetBlob(&args[0]);
    TLongBlob* dst = WmlsBufferGetBlob(&args[2]);
    int32_t sp = 0, dp = 0, n = 0;
    if (!src || !dst || !IntArg(&args[1], &sp) || !IntArg(&args[3], &dp) || !IntArg(&args[4], &n)) return 0;
    // Positions and the count are widened to 64 bits after clamping, so sums such as 2147483647 +
    // 2147483647 cannot wrap. With a 10-byte source, copy(src, -5, dst, 0, 3) copies source bytes
    // 0 to 2.
    uint64_t s = sp < 0 ? 0 : static_cast<uint64_t>(sp);
    uint64_t d = dp < 0 ? 0 : static_cast<uint64_t>(dp);
    uint64_t k = n < 0 ? 0 : static_cast<uint64_t>(n);
    if (s + k > WmlsBufferSize(src) || d + k > WmlsBufferSize(dst)) return 0;
    // A zero count skips memmove, because either blob may have null data.
    if (k) std::memmove(dst->data + d, src->data + s, k);  // src and dst may be one buffer
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibBufferGetAsBigEndian(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TLongBlob* b = nullptr;
    uint32_t pos = 0, n = 0;
    if (!rangeArgs(args, &b, &pos, &n)) return 0;
    uint32_t v = 0;
    // Bytes 12 34 give 0x1234. When n is above 4 the earlier bytes are shifted out, so only the
    // last four bytes remain. FF FF FF FF becomes -1 after the cast.
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | b->data[pos + i];
    wiSetInteger(result, static_cast<int32_t>(v));
    return 0;
}

int WmlsLibBufferGetAsLittleEndian(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TLongBlob* b = nullptr;
    uint32_t pos = 0, n = 0;
    if (!rangeArgs(args, &b, &pos, &n)) return 0;
    uint32_t v = 0;
    // Walks from the last byte back to the first, so bytes 34 12 give 0x1234.
    for (uint32_t i = n; i > 0; --i) v = v << 8 | b->data[pos + i - 1];
    wiSetInteger(result, static_cast<int32_t>(v));
    return 0;
}

int WmlsLibBufferGetAsHexString(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TLongBlob* b = nullptr;
    uint32_t pos = 0, n = 0;
    if (!rangeArgs(args, &b, &pos, &n)) return 0;
    const uint8_t* bytes = b->data + pos;  // read before the result is written
    // Two characters for the prefix plus two per byte, counted in 64 bits: n = 3 gives 8
    // characters.
    char* out = allocResult(result, 2 + uint64_t{n} * 2);
    if (!out) return 0;
    out[0] = '0';
    out[1] = 'x';
    strH2A(bytes, n, out + 2, false);
    return 0;
}

// getAsString(b, pos, n): the bytes from pos up to pos + n or the end, bytes
// below 32 shown as blanks.
int WmlsLibBufferGetAsString(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TLongBlob* b = WmlsBufferGetBlob(&args[0]);
    int32_t p = 0, k = 0;
    if (!b || !IntArg(&args[1], &p) || !IntArg(&args[2], &k)) return 0;
    // Unlike rangeArgs, only the start must lie inside the buffer, and the end is clamped. With
    // size 5, p 3 and k 10, the end becomes 5 and n = 2.
    if (p < 0 || k <= 0 || static_cast<uint32_t>(p) >= WmlsBufferSize(b)) return 0;
    uint64_t end = uint64_t{static_cast<uint32_t>(p)} + static_cast<uint32_t>(k);
    if (end > WmlsBufferSize(b)) end = WmlsBufferSize(b);
    size_t n = static_cast<size_t>(end - static_cast<uint32_t>(p));
    const uint8_t* bytes = b->data + p;
    char* out = allocResult(result, n);
    if (!out) return 0;
    // Only control bytes are blanked; bytes from 127 up are copied as they are.
    for (size_t i = 0; i < n; ++i) out[i] = bytes[i] < 32 ? ' ' : static_cast<char>(bytes[i]);
    return 0;
}

int WmlsLibBufferEquals(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TLongBlob* a = WmlsBufferGetBlob(&args[0]);
    const TLongBlob* b = WmlsBufferGetBlob(&args[1]);
    if (!a || !b) return 0;
    uint32_t n = WmlsBufferSize(a);
    // Sizes are compared first. n == 0 keeps memcmp off null data, so two empty buffers are equal.
    wiSetBoolean(result, n == WmlsBufferSize(b) && (n == 0 || std::memcmp(a->data, b->data, n) == 0));
    return 0;
}

int WmlsLibBufferIs(WmlsValue* args, WmlsValue* result) {
    // No wiSetInvalid is needed because the result is always a boolean. A non-buffer argument
    // gives false rather than invalid.
    wiSetBoolean(result, WmlsBufferIs(&args[0]));
    return 0;
}
