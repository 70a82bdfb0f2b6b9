// The String library (library 2), format excepted (lib_string_format.cpp).
//
// Strings are byte strings: positions and lengths count bytes, and a
// separator is the first byte of the separator argument. Arguments are the
// caller's variables and are converted in place. Every function is linear in
// the length of its input.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/lib_string_util.h"
#include "vm/library_table.h"
#include "core/qx_text.h"

// Class names of the external kinds 9 to 30, for texts that name an external's kind.
extern const char* const classToString[22];
const char* const classToString[22] = {
    "QxSystem", "QxDisplay", "QxXML",  "QxEMV",    "QxISO8583", "QxKeyBoard", "QxComm",    "QxFile",
    "QxList",   "QxMagCard", "QxDev",  "QxUtil",   "QxStruct",  "QxPrinter",  "QxAr",      "QxDB",
    "QxPinpad", "QxSmart",   "QxBuffer", "QxService", "QxType",  "QxCSTD",
};

using namespace wmls_string;

namespace {

constexpr uint16_t kFirstNamedKind = 9;
constexpr uint16_t kLastNamedKind = 30;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Position of the next separator at or after `from`, or the length.
size_t nextSep(std::string_view s, size_t from, char sep) {
    const void* q = std::memchr(s.data() + from, sep, s.size() - from);
    return q ? static_cast<size_t>(static_cast<const char*>(q) - s.data()) : s.size();
}

// Element `index` of s (index < 0 counts as 0; beyond the last, the last element).
struct Element {
    size_t begin;
    size_t end;   // the separator after it, or the length
    bool beyond;  // index was past the last element
};
Element elementAt(std::string_view s, int32_t index, char sep) {
    size_t begin = 0;
    for (int32_t k = 0; k < index; ++k) {
        size_t q = nextSep(s, begin, sep);
        if (q == s.size()) return {begin, q, true};  // no further element: stay on the last
        begin = q + 1;
    }
    return {begin, nextSep(s, begin, sep), false};
}

// A separator argument converted to a string: its first byte, false when empty.
bool sepArg(WmlsValue* v, char* sep) {
    if (!strArg(v) || wiStrLen(v) == 0) return false;
    *sep = wiStrData(v)[0];
    return true;
}

// Writes the bytes of s mapped through fn into the result.
template <typename Fn>
void mapBytes(WmlsValue* result, std::string_view s, Fn fn) {
    char* out = allocResult(result, s.size());
    if (!out) return;
    for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(fn(static_cast<uint8_t>(s[i])));
}

}  // namespace

int WmlsLibStringLength(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (strArg(&args[0])) wiSetInteger(result, static_cast<int32_t>(wiStrLen(&args[0])));
    return 0;
}

int WmlsLibStringIsEmpty(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (strArg(&args[0])) wiSetBoolean(result, wiStrLen(&args[0]) == 0);
    return 0;
}

int WmlsLibStringCharAt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t i = 0;
    if (!strArg(&args[0]) || !IntArg(&args[1], &i)) return 0;
    std::string_view s = wiStrView(&args[0]);
    if (i < 0 || static_cast<size_t>(i) >= s.size())
        wiSetEmptyString(result);
    else
        setResult(result, s.substr(static_cast<size_t>(i), 1));
    return 0;
}

// subString(s, start, len): start clamped to 0..length, len to 0..length - start.
int WmlsLibStringSubString(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t start = 0, len = 0;
    if (!strArg(&args[0]) || !IntArg(&args[1], &start) || !IntArg(&args[2], &len)) return 0;
    std::string_view s = wiStrView(&args[0]);
    int64_t size = static_cast<int64_t>(s.size());
    int64_t b = start < 0 ? 0 : (start > size ? size : start);
    int64_t n = len < 0 ? 0 : len;
    if (n > size - b) n = size - b;
    setResult(result, s.substr(static_cast<size_t>(b), static_cast<size_t>(n)));
    return 0;
}

int WmlsLibStringFind(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0]) || !strArg(&args[1])) return 0;
    std::string_view s = wiStrView(&args[0]), sub = wiStrView(&args[1]);
    if (sub.empty()) return 0;
    const void* at = memmem(s.data(), s.size(), sub.data(), sub.size());
    wiSetInteger(result, at ? static_cast<int32_t>(static_cast<const char*>(at) - s.data()) : -1);
    return 0;
}

// replace(s, old, new): every occurrence of old, left to right, without overlaps.
int WmlsLibStringReplace(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0]) || !strArg(&args[1]) || !strArg(&args[2])) return 0;
    std::string_view s = wiStrView(&args[0]), from = wiStrView(&args[1]), to = wiStrView(&args[2]);
    if (from.empty()) return 0;
    // First pass: count the occurrences (memmem is linear), then build once.
    uint64_t count = 0;
    for (size_t at = 0; at + from.size() <= s.size();) {
        const void* q = memmem(s.data() + at, s.size() - at, from.data(), from.size());
        if (!q) break;
        ++count;
        at = static_cast<size_t>(static_cast<const char*>(q) - s.data()) + from.size();
    }
    if (count == 0) {
        wiValueCopy(result, &args[0]);
        return 0;
    }
    uint64_t size = s.size() - count * from.size() + count * to.size();
    char* out = allocResult(result, size);
    if (!out) return 0;
    size_t at = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const auto* q = static_cast<const char*>(memmem(s.data() + at, s.size() - at, from.data(), from.size()));
        size_t lit = static_cast<size_t>(q - (s.data() + at));
        std::memcpy(out, s.data() + at, lit);
        out += lit;
        std::memcpy(out, to.data(), to.size());
        out += to.size();
        at += lit + from.size();
    }
    std::memcpy(out, s.data() + at, s.size() - at);
    return 0;
}

int WmlsLibStringElements(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    char sep = 0;
    if (!strArg(&args[0]) || !sepArg(&args[1], &sep)) return 0;
    std::string_view s = wiStrView(&args[0]);
    int32_t n = 1;
    for (size_t at = nextSep(s, 0, sep); at < s.size(); at = nextSep(s, at + 1, sep)) ++n;
    wiSetInteger(result, n);
    return 0;
}

int WmlsLibStringElementAt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t i = 0;
    char sep = 0;
    if (!strArg(&args[0]) || !IntArg(&args[1], &i) || !sepArg(&args[2], &sep)) return 0;
    std::string_view s = wiStrView(&args[0]);
    if (s.empty()) {
        wiSetEmptyString(result);
        return 0;
    }
    Element e = elementAt(s, i, sep);
    setResult(result, s.substr(e.begin, e.end - e.begin));
    return 0;
}

// removeAt(s, i, sep): element i and the separator after it; the last element
// goes with the separator before it.
int WmlsLibStringRemoveAt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t i = 0;
    char sep = 0;
    if (!strArg(&args[0]) || !IntArg(&args[1], &i) || !sepArg(&args[2], &sep)) return 0;
    std::string_view s = wiStrView(&args[0]);
    Element e = elementAt(s, i, sep);
    size_t cutBegin = e.begin, cutEnd = e.end;
    if (e.end < s.size())
        cutEnd = e.end + 1;  // the separator after it
    else if (e.begin > 0)
        cutBegin = e.begin - 1;  // the last element: the separator before it
    setResult(result, {s.substr(0, cutBegin), s.substr(cutEnd)});
    return 0;
}

int WmlsLibStringReplaceAt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t i = 0;
    char sep = 0;
    if (!strArg(&args[0]) || !strArg(&args[1]) || !IntArg(&args[2], &i) || !sepArg(&args[3], &sep)) return 0;
    std::string_view s = wiStrView(&args[0]), e = wiStrView(&args[1]);
    if (s.empty()) {
        wiValueCopy(result, &args[1]);
        return 0;
    }
    Element at = elementAt(s, i, sep);
    setResult(result, {s.substr(0, at.begin), e, s.substr(at.end)});
    return 0;
}

// insertAt(s, e, i, sep): e and a separator before element i; beyond the last
// element, a separator and e appended.
int WmlsLibStringInsertAt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t i = 0;
    char sep = 0;
    if (!strArg(&args[0]) || !strArg(&args[1]) || !IntArg(&args[2], &i) || !sepArg(&args[3], &sep)) return 0;
    std::string_view s = wiStrView(&args[0]), e = wiStrView(&args[1]);
    if (s.empty()) {
        wiValueCopy(result, &args[1]);
        return 0;
    }
    const std::string_view sepText(&sep, 1);
    Element at = elementAt(s, i, sep);
    if (at.beyond)
        setResult(result, {s, sepText, e});
    else
        setResult(result, {s.substr(0, at.begin), e, sepText, s.substr(at.begin)});
    return 0;
}

// squeeze(s): every run of white space reduced to its first byte.
int WmlsLibStringSqueeze(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    std::string_view s = wiStrView(&args[0]);
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(isWhite(s[i]) && i > 0 && isWhite(s[i - 1]))) ++n;
    if (n == s.size()) {
        wiValueCopy(result, &args[0]);
        return 0;
    }
    char* out = allocResult(result, n);
    if (!out) return 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(isWhite(s[i]) && i > 0 && isWhite(s[i - 1]))) *out++ = s[i];
    return 0;
}

int WmlsLibStringTrim(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    std::string_view s = wiStrView(&args[0]);
    size_t b = 0, e = s.size();
    while (b < e && isWhite(s[b])) ++b;
    while (e > b && isWhite(s[e - 1])) --e;
    if (b == 0 && e == s.size())
        wiValueCopy(result, &args[0]);
    else
        setResult(result, s.substr(b, e - b));
    return 0;
}

// compare(a, b): -1, 0 or 1 by byte order; the empty string sorts first.
int WmlsLibStringCompare(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0]) || !strArg(&args[1])) return 0;
    std::string_view a = wiStrView(&args[0]), b = wiStrView(&args[1]);
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c == 0) c = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    wiSetInteger(result, c < 0 ? -1 : (c > 0 ? 1 : 0));
    return 0;
}

// toString(v): v as a string; an external without a text form is described
// by its class name (or kind) and its reference count.
int WmlsLibStringToString(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const WmlsExternal* ext = wiExternalOf(&args[0]);
    const uint16_t kind = ext ? ext->kind : 0;
    const unsigned refs = ext ? ext->refs : 0;
    if (strArg(&args[0])) {
        wiValueCopy(result, &args[0]);
        return 0;
    }
    if (!ext) {
        setResult(result, "invalid");
        return 0;
    }
    char text[64];
    int n;
    if (kind >= kFirstNamedKind && kind <= kLastNamedKind)
        n = std::snprintf(text, sizeof text, "[%s, refCount: %u]", classToString[kind - kFirstNamedKind], refs);
    else
        n = std::snprintf(text, sizeof text, "[signature: %.02X, refCount: %u]", unsigned{kind}, refs);
    setResult(result, std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0));
    return 0;
}

// getChar(n): the one-byte string of byte n; 0 gives the empty string.
int WmlsLibStringGetChar(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t n = 0;
    if (!IntArg(&args[0], &n) || n < 0 || n > 255) return 0;
    if (n == 0) {
        wiSetEmptyString(result);
        return 0;
    }
    const char c = static_cast<char>(n);
    setResult(result, std::string_view(&c, 1));
    return 0;
}

int WmlsLibStringGetValue(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    std::string_view s = wiStrView(&args[0]);
    wiSetInteger(result, s.empty() ? 0 : static_cast<uint8_t>(s[0]));
    return 0;
}

int WmlsLibStringToLowerCase(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (strArg(&args[0])) mapBytes(result, wiStrView(&args[0]), qxToLower);
    return 0;
}

int WmlsLibStringToUpperCase(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (strArg(&args[0])) mapBytes(result, wiStrView(&args[0]), qxToUpper);
    return 0;
}

int WmlsLibStringNormalize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (strArg(&args[0])) mapBytes(result, wiStrView(&args[0]), qxNormalizeByte);
    return 0;
}

// toProperCase(s): the first letter of every run of letters upper case, the others lower case.
int WmlsLibStringToProperCase(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    bool inWord = false;
    mapBytes(result, wiStrView(&args[0]), [&inWord](uint8_t c) {
        if (!qxIsLetter(c)) {
            inWord = false;
            return c;
        }
        uint8_t out = inWord ? qxToLower(c) : qxToUpper(c);
        inWord = true;
        return out;
    });
    return 0;
}

// utfToAnsi(s): UTF-8 to ISO 8859-1; an external is returned unchanged.
int WmlsLibStringUtfToAnsi(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (args[0].type == WMLS_EXTERNAL) {
        wiValueCopy(result, &args[0]);
        return 0;
    }
    if (!strArg(&args[0])) return 0;
    std::string_view s = wiStrView(&args[0]);
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
        wiValueCopy(result, &args[0]);
        return 0;
    }
    const auto* in = reinterpret_cast<const uint8_t*>(s.data());
    char* out = allocResult(result, qxUtf8ToLatin1(in, s.size(), nullptr));
    if (out) qxUtf8ToLatin1(in, s.size(), reinterpret_cast<uint8_t*>(out));
    return 0;
}

// toBase64(s): Base64 of the string's bytes, or of a buffer's bytes.
int WmlsLibStringToBase64(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (const TLongBlob* blob = WmlsBufferGetBlob(&args[0])) {
        data = blob->data;
        n = WmlsBufferSize(blob);
    } else {
        if (!strArg(&args[0])) return 0;
        data = reinterpret_cast<const uint8_t*>(wiStrData(&args[0]));
        n = wiStrLen(&args[0]);
    }
    char* out = allocResult(result, qxBase64Size(n));
    if (out) qxBase64Encode(data, n, out);
    return 0;
}

// toEbcdic(s): each byte to IBM code page 1047, as two lower-case hexadecimal digits.
int WmlsLibStringToEbcdic(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    std::string_view s = wiStrView(&args[0]);
    char* out = allocResult(result, uint64_t{s.size()} * 2);
    if (!out) return 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t e = qxLatin1ToEbcdic(static_cast<uint8_t>(s[i]));
        strH2A(&e, 1, out + 2 * i, false);  // the next digits overwrite its zero
    }
    return 0;
}
