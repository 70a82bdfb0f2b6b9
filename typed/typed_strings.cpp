// Strings, long strings, BCD strings and versions, and the buffer helpers
// every kind with bytes uses.
//
// A text longer than the length field can hold (255 bytes for a string,
// 65535 for a longString, 255 digits for a bcdString) is cut at the maximum:
// the value keeps the first bytes rather than a length wrapped around.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_internal.h"
#include "typed/typed_value.h"

using namespace typed_detail;

namespace typed_detail {

bool bufferResize(uint8_t** data, size_t oldSize, size_t newSize) {
    if (!data) return false;
    // A new size of 0 frees the buffer whatever oldSize is.
    if (newSize == 0) {
        QX_MemFree(data);
        return true;
    }
    // Same size with a buffer present: nothing to do, the contents are kept.
    if (*data && newSize == oldSize) return true;
    // With no buffer, oldSize is ignored and the new buffer comes zeroed from QX_MemCAlloc.
    if (!*data) {
        uint8_t* fresh = nullptr;
        if (!QX_MemCAlloc(&fresh, 1, newSize)) return false;
        *data = fresh;
        return true;
    }
    uint8_t* moved = nullptr;
    // The moved buffer goes to a separate pointer, so *data is untouched when reallocation fails.
    if (!QX_MemRAlloc(*data, newSize, &moved)) return false;
    // Only bytes past the old size are zeroed. For example, 3 to 8 bytes zeroes bytes 3 through 7.
    if (newSize > oldSize) std::memset(moved + oldSize, 0, newSize - oldSize);
    *data = moved;
    return true;
}

namespace {
// An empty text needs no buffer even when zero-terminated. Otherwise one extra byte is added for
// the NUL: length 5 zero-terminated needs 6 bytes, not zero-terminated 5.
size_t textBytes(uint32_t len, bool zt) { return len ? len + (zt ? 1u : 0u) : 0u; }
}  // namespace

bool pointsInto(const void* p, const uint8_t* base, size_t n) {
    if (!p || !base || n == 0) return false;
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(base);
    // The addresses are compared as integers. For base 1000 and n 6, 1005 is inside and 1006 is
    // not.
    return a >= b && a - b < n;
}

bool textResize(uint8_t** data, uint32_t oldLen, bool oldZt, uint32_t newLen, bool newZt) {
    if (!data) return false;
    // A null buffer holds nothing, whatever oldLen says.
    size_t oldSize = *data ? textBytes(oldLen, oldZt) : 0;
    uint32_t kept = oldSize ? oldLen : 0;  // text bytes really held
    if (!bufferResize(data, oldSize, textBytes(newLen, newZt))) return false;
    if (newLen == 0) return true;
    // Text bytes the old buffer never held are zeroed. For example, old length 3 zero-terminated
    // (4 bytes) to new length 6 gives a 7-byte buffer, with bytes 3 to 5 zeroed here and byte 6
    // set below.
    if (newLen > kept) std::memset(*data + kept, 0, newLen - kept);
    // The NUL is written explicitly because, when shrinking, the byte at newLen held text.
    if (newZt) (*data)[newLen] = 0;
    return true;
}

bool textStore(uint8_t** data, uint32_t oldLen, bool zt, const uint8_t* bytes, uint32_t n) {
    if (!data) return false;
    size_t oldSize = *data ? textBytes(oldLen, zt) : 0;
    // This catches a source lying in the buffer that is about to be resized or freed.
    bool aliased = pointsInto(bytes, *data, oldSize);
    // An aliased source of length 0 falls through to a plain resize to empty.
    if (aliased && n) {
        // The text comes from the buffer being replaced: build a new one.
        uint8_t* fresh = nullptr;
        if (!QX_MemMAlloc(&fresh, textBytes(n, zt))) return false;
        std::memmove(fresh, bytes, n);
        if (zt) fresh[n] = 0;
        QX_MemFree(data);
        *data = fresh;
        return true;
    }
    if (!textResize(data, oldLen, zt, n, zt)) return false;
    // A null source with n > 0 only resizes: the text keeps what textResize left in the buffer.
    if (n && bytes) std::memcpy(*data, bytes, n);
    return true;
}

}  // namespace typed_detail

namespace {

template <typename Rec>
uint32_t visibleLength(const Rec* s) {
    if (!s->data) return 0;
    // For zero-terminated records the text ends at the first NUL within len; otherwise all len
    // bytes count.
    return s->zeroTerminated ? static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(s->data), s->len)) : s->len;
}

template <typename Rec>
bool textGet(const Rec* s, char* buffer) {
    if (!s || !buffer) return false;
    uint32_t n = visibleLength(s);
    if (n) std::memcpy(buffer, s->data, n);
    buffer[n] = '\0';
    return true;
}

template <typename Rec>
bool textEquals(const Rec* a, const Rec* b) {
    // Two nulls are equal; a single null is not.
    if (!a || !b) return a == b;
    uint32_t la = a->data ? a->len : 0;
    uint32_t lb = b->data ? b->len : 0;
    if (la != lb) return false;
    if (la == 0) return true;
    // strncmp stops at the first NUL, so bytes after an embedded NUL are not compared once the
    // lengths match.
    return std::strncmp(reinterpret_cast<const char*>(a->data), reinterpret_cast<const char*>(b->data), la) == 0;
}

template <typename Rec, typename Len>
bool textSetBytes(Rec* s, const char* text, uint32_t n) {
    // The record keeps its own zeroTerminated setting. len changes only after the store succeeds,
    // so a failure leaves the old text and length together.
    if (!textStore(&s->data, s->data ? s->len : 0, s->zeroTerminated != 0, reinterpret_cast<const uint8_t*>(text), n))
        return false;
    s->len = static_cast<Len>(n);
    return true;
}

template <typename Rec, typename Len>
Rec* textSet(uint32_t kind, Rec* s, const char* text, uint32_t max) {
    bool created = false;
    if (!s) {
        s = static_cast<Rec*>(TypeCreate(kind));
        if (!s) return nullptr;
        created = true;
    }
    // Only a record made here is destroyed on failure; a record passed in by the caller is kept.
    if (!textSetBytes<Rec, Len>(s, text, cutLength(text, max))) {
        if (created) TypeDestroy(kind, &s);
        return nullptr;
    }
    return s;
}

template <typename Rec, typename Len>
bool textResizeRecord(Rec* s, uint32_t len, uint32_t max) {
    if (!s || len > max) return false;
    uint32_t cur = s->data ? s->len : 0;
    // The early return needs the length unchanged and a buffer to match it, so a record with a
    // length but no buffer still gets one.
    if (len == cur && (len == 0 || s->data)) return true;
    if (!textResize(&s->data, cur, s->zeroTerminated != 0, len, s->zeroTerminated != 0)) return false;
    s->len = static_cast<Len>(len);
    return true;
}

template <typename Rec, typename Len>
Rec* textCreate(uint32_t kind, uint32_t len, uint8_t zeroTerminated) {
    auto* s = static_cast<Rec*>(TypeCreate(kind));
    if (!s) return nullptr;
    s->zeroTerminated = zeroTerminated;
    // zeroTerminated is set before sizing, so the buffer includes the NUL byte when one is asked
    // for.
    if (!textResizeRecord<Rec, Len>(s, len, kind == QX_TYPE_STRING ? kMaxString : kMaxLongString)) {
        TypeDestroy(kind, &s);
        return nullptr;
    }
    return s;
}

}  // namespace

// ---- string (kind 4) ------------------------------------------------------------

TString* StringCreate(uint8_t len, uint8_t zeroTerminated) {
    return textCreate<TString, uint8_t>(QX_TYPE_STRING, len, zeroTerminated);
}

bool StringResize(TString* s, uint32_t len) { return textResizeRecord<TString, uint8_t>(s, len, kMaxString); }

// Null when the value could not be made or the text not stored (an existing
// value is then left as it was).
TString* StringSet(TString* s, const char* text) {
    return textSet<TString, uint8_t>(QX_TYPE_STRING, s, text, kMaxString);
}

TString* StringSetF(TString* s, const char* format, ...) {
    // Unlike StringSet, a null record fails here. vsnprintf cuts the output at 255 characters, the
    // string maximum.
    if (!s || !format) return nullptr;
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // Only a formatting error fails; a cut output is still stored.
    if (n < 0) return nullptr;
    return StringSet(s, buffer);
}

bool StringGet(const TString* s, char* buffer) { return textGet(s, buffer); }

// The stored length counts embedded NULs, which StringGet stops at for zero-terminated strings.
uint32_t StringLen(const TString* s) { return s && s->data ? s->len : 0; }

bool StringEquals(const TString* a, const TString* b) { return textEquals(a, b); }

bool StringCat(TString* s, const char* text) {
    // Concatenation stops at 254 bytes in total. For example, base 250 and a 10-character text add
    // 4 bytes.
    constexpr uint32_t kCatMax = 254;
    if (!s) return false;
    if (!text || !*text) return true;
    uint32_t len = s->data ? s->len : 0;
    // An empty string simply takes the text, cut at 254 bytes.
    if (len == 0) return textSetBytes<TString, uint8_t>(s, text, cutLength(text, kCatMax));
    // The text is appended after the visible text, so bytes past an embedded NUL in a
    // zero-terminated string are replaced.
    uint32_t base = visibleLength(s);
    // A string already holding 254 or more visible bytes is left as it is, and the call still
    // reports success.
    if (base > kCatMax - 1) return true;
    uint32_t add = cutLength(text, kCatMax - base);
    uint32_t total = base + add;
    // A text appended from the string's own buffer must survive the resize.
    char own[256];
    // The span checked includes the closing NUL. At most 254 bytes are copied, so own always has
    // room.
    if (pointsInto(text, s->data, len + (s->zeroTerminated ? 1u : 0u))) {
        std::memcpy(own, text, add);
        text = own;
    }
    if (!textResize(&s->data, len, s->zeroTerminated != 0, total, s->zeroTerminated != 0)) return false;
    std::memcpy(s->data + base, text, add);
    s->len = static_cast<uint8_t>(total);
    return true;
}

// ---- longString (kind 5) -----------------------------------------------------------

TLongString* LongStringCreate(uint16_t len, uint8_t zeroTerminated) {
    return textCreate<TLongString, uint16_t>(QX_TYPE_LONGSTRING, len, zeroTerminated);
}

bool LongStringResize(TLongString* s, uint32_t len) {
    return textResizeRecord<TLongString, uint16_t>(s, len, kMaxLongString);
}

TLongString* LongStringSet(TLongString* s, const char* text) {
    return textSet<TLongString, uint16_t>(QX_TYPE_LONGSTRING, s, text, kMaxLongString);
}

// A formatted text of 256 characters or more is formatted again into a
// buffer of its own size (up to the longString maximum) so nothing is cut
// below what the value can hold.
TLongString* LongStringSetF(TLongString* s, const char* format, ...) {
    if (!s || !format) return nullptr;
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf consumes ap, so a second pass needs its own copy of the arguments.
    va_copy(again, ap);
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    TLongString* result = nullptr;
    // n is the full length the format wants; under 256 it fit in buffer.
    if (n >= 0 && static_cast<size_t>(n) < sizeof buffer) {
        result = LongStringSet(s, buffer);
    } else if (n >= 0) {
        // For example, n 1000 gives room 1001. n 70000 gives room 65536, and vsnprintf cuts the
        // text at 65535 characters.
        size_t room = std::min<size_t>(static_cast<size_t>(n), kMaxLongString) + 1;
        char* big = nullptr;
        if (QX_MemMAlloc(&big, room)) {
            if (std::vsnprintf(big, room, format, again) >= 0) result = LongStringSet(s, big);
            QX_MemFree(&big);
        }
    }
    va_end(again);
    return result;
}

bool LongStringGet(const TLongString* s, char* buffer) { return textGet(s, buffer); }

uint32_t LongStringLen(const TLongString* s) { return s && s->data ? s->len : 0; }

bool LongStringEquals(const TLongString* a, const TLongString* b) { return textEquals(a, b); }

// ---- bcdString (kind 6) ---------------------------------------------------------------

bool BCDStringResize(TBcdString* bcd, uint32_t digits) {
    // Digit counts over 255 fail with the value unchanged.
    if (!bcd || digits > kMaxBcdDigits) return false;
    uint32_t cur = bcd->data ? bcd->digits : 0;
    if (digits == cur && (digits == 0 || bcd->data)) return true;
    // Two digits per byte: 5 digits need 3 bytes.
    uint32_t bytes = bcdBytes(digits);
    if (!bufferResize(&bcd->data, bcd->data ? bcdBytes(cur) : 0, bytes)) return false;
    // An odd count leaves the last low nibble 0.
    if (digits % 2) bcd->data[bytes - 1] &= 0xF0;
    bcd->digits = static_cast<uint8_t>(digits);
    return true;
}

// Digits are packed high nibble first. A null record makes a new one, which is destroyed again if
// sizing fails.
TBcdString* BCDStringSet(TBcdString* bcd, const char* text) {
    bool created = false;
    if (!bcd) {
        bcd = static_cast<TBcdString*>(TypeCreate(QX_TYPE_BCDSTRING));
        if (!bcd) return nullptr;
        created = true;
    }
    // The digit count is the text length cut at 255, taken before any character is checked.
    uint32_t digits = cutLength(text, kMaxBcdDigits);
    if (!BCDStringResize(bcd, digits)) {
        if (created) TypeDestroy(QX_TYPE_BCDSTRING, &bcd);
        return nullptr;
    }
    // The buffer is cleared so digits after an early stop read as 0.
    if (digits) std::memset(bcd->data, 0, bcdBytes(digits));
    for (uint32_t i = 0; i < digits; ++i) {
        char c = text[i];
        // The first non-digit ends the scan, but the digit count stays the full length. For
        // example, "12a4" holds 4 digits: 1, 2, 0, 0.
        if (c < '0' || c > '9') break;
        auto nibble = static_cast<uint8_t>(c - '0');
        // Even positions fill the high nibble and odd positions the low one, so "123" packs to
        // 0x12, 0x30.
        bcd->data[i / 2] |= (i % 2) ? nibble : static_cast<uint8_t>(nibble << 4);
    }
    return bcd;
}

// ---- version (kind 31) ------------------------------------------------------------------

bool VersionString(const TVersion* version, TString* string, bool full) {
    if (!version || !string) return false;
    TString* done;
    // The full form always shows all four numbers. Otherwise a release of 0 drops both release and
    // build, and build is never shown.
    if (full)
        done = StringSetF(string, "%d.%d.%d.%d", version->major, version->minor, version->release, version->build);
    else if (version->release)
        done = StringSetF(string, "%d.%d.%d", version->major, version->minor, version->release);
    else
        done = StringSetF(string, "%d.%d", version->major, version->minor);
    return done != nullptr;
}

uint32_t VersionModule(TVersion* version, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if (version) *version = TVersion{a, b, c, d};
    // Packs the four numbers with a in the top byte, so 1, 2, 3, 4 gives 0x01020304. version
    // receives them too when given.
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}
