// String.format(f, v): the format is walked once to size the result and once
// to write it, so the work is linear in its length. Literal bytes are copied,
// "%%" gives "%", and the first conversion ("%", optional width digits,
// optional "." and precision digits, then d, x or s) formats v. Later d, x or
// s conversions are dropped; any other conversion letter (floating point
// included), or a "." without digits, makes the result invalid, and so does a
// format without any conversion.
#include <cstring>
#include <string_view>

#include "vm/lib_string_util.h"
#include "vm/library_table.h"

using namespace wmls_string;

namespace {

constexpr uint32_t kNumberMax = 0x7FFFFFFF;  // width and precision saturate here

struct Conversion {
    bool zeroFlag = false;
    bool hasWidth = false;
    bool hasPrecision = false;
    uint32_t width = 0;
    uint32_t precision = 0;
    char type = 0;
};

// A format scanned: the first conversion and the byte count of the literal
// text (which the second pass copies again).
struct Scan {
    bool valid = false;
    Conversion conv;
    uint64_t literalBytes = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t readNumber(std::string_view f, size_t& i) {
    uint64_t v = 0;
    while (i < f.size() && isDigit(f[i])) {
        v = v * 10 + static_cast<uint64_t>(f[i] - '0');
        if (v > kNumberMax) v = kNumberMax;
        ++i;
    }
    return static_cast<uint32_t>(v);
}

// Parses the conversion that starts at f[i] == '%' (not "%%"); i moves past it.
bool parseConversion(std::string_view f, size_t& i, Conversion* c) {
    ++i;
    if (i < f.size() && isDigit(f[i])) {
        c->zeroFlag = f[i] == '0';
        c->hasWidth = true;
        c->width = readNumber(f, i);
    }
    if (i < f.size() && f[i] == '.') {
        ++i;
        if (i >= f.size() || !isDigit(f[i])) return false;
        c->hasPrecision = true;
        c->precision = readNumber(f, i);
    }
    if (i >= f.size()) return false;
    c->type = f[i++];
    return c->type == 'd' || c->type == 'x' || c->type == 's';
}

// What the first conversion becomes: pad blanks, then prefix, zeros and body.
struct Field {
    uint64_t pad = 0;
    std::string_view prefix;
    uint64_t zeros = 0;
    std::string_view body;
    uint64_t size() const { return pad + prefix.size() + zeros + body.size(); }
};

void writeField(const Field& v, char*& out) {
    std::memset(out, ' ', v.pad);
    out += v.pad;
    if (!v.prefix.empty()) std::memcpy(out, v.prefix.data(), v.prefix.size());
    out += v.prefix.size();
    std::memset(out, '0', v.zeros);
    out += v.zeros;
    if (!v.body.empty()) std::memcpy(out, v.body.data(), v.body.size());
    out += v.body.size();
}

// Walks the format: finds its first conversion and counts its literal bytes.
// With out set, also writes the literal bytes, the field at the first
// conversion's place and nothing for the later ones.
Scan walk(std::string_view f, char* out = nullptr, const Field* field = nullptr) {
    Scan scan;
    bool first = true;
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            size_t j = i;
            while (j < f.size() && f[j] != '%') ++j;
            if (out) {
                std::memcpy(out, f.data() + i, j - i);
                out += j - i;
            }
            scan.literalBytes += j - i;
            i = j;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            if (out) *out++ = '%';
            ++scan.literalBytes;
            i += 2;
            continue;
        }
        Conversion c;
        if (!parseConversion(f, i, &c)) return Scan{};
        if (first) {
            scan.conv = c;
            if (out) writeField(*field, out);
        }
        first = false;
    }
    scan.valid = !first;
    return scan;
}

// The result: the format's literal text with the field at the first
// conversion's place (out of memory: invalid, error 10 set).
void compose(WmlsValue* result, std::string_view f, const Scan& scan, const Field& field) {
    if (char* out = allocResult(result, scan.literalBytes + field.size())) walk(f, out, &field);
}

// Digits of a number (decimal or lower-case hexadecimal), most significant first.
std::string_view digitsOf(uint32_t v, unsigned base, char (&buf)[16]) {
    static const char kDigits[] = "0123456789abcdef";
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = kDigits[v % base];
        v /= base;
    } while (v);
    return {p, static_cast<size_t>(end - p)};
}

// A number with the C meanings of width, precision and the 0 flag.
void formatNumber(WmlsValue* result, std::string_view f, const Scan& scan, int32_t v) {
    const Conversion& c = scan.conv;
    const bool hex = c.type == 'x';
    const bool negative = !hex && v < 0;
    const uint32_t magnitude = hex || !negative ? static_cast<uint32_t>(v) : 0u - static_cast<uint32_t>(v);
    char buf[16];
    std::string_view digits = digitsOf(magnitude, hex ? 16 : 10, buf);
    if (c.hasPrecision && c.precision == 0 && magnitude == 0) digits = {};  // "%.0d" of 0 prints nothing
    uint64_t zeros = c.hasPrecision && c.precision > digits.size() ? c.precision - digits.size() : 0;
    uint64_t body = (negative ? 1 : 0) + zeros + digits.size();
    uint64_t pad = c.width > body ? c.width - body : 0;
    if (c.zeroFlag && !c.hasPrecision) {
        zeros += pad;
        pad = 0;
    }
    compose(result, f, scan, Field{pad, negative ? "-" : "", zeros, digits});
}

// A text: precision is the maximum number of bytes, and the width is reduced
// to the precision when both are given.
void formatText(WmlsValue* result, std::string_view f, const Scan& scan, std::string_view text) {
    const Conversion& c = scan.conv;
    uint64_t width = c.width;
    if (c.hasPrecision) {
        if (text.size() > c.precision) text = text.substr(0, c.precision);
        if (c.hasWidth && width > c.precision) width = c.precision;
    }
    uint64_t pad = width > text.size() ? width - text.size() : 0;
    compose(result, f, scan, Field{pad, {}, 0, text});
}

}  // namespace

int WmlsLibStringFormat(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (args[0].type != WMLS_STRING) return 0;  // the format is not converted
    // The format stays in its own cell while v is converted in place.
    std::string_view f = wiStrView(&args[0]);
    Scan scan = walk(f);
    if (!scan.valid) return 0;
    if (scan.conv.type == 's') {
        if (strArg(&args[1])) formatText(result, f, scan, wiStrView(&args[1]));
    } else if (wiToInteger(&args[1], true)) {
        formatNumber(result, f, scan, args[1].i);
    }
    return 0;
}
