// The text utilities of qx_text.h over ISO 8859-1 byte strings: character
// classes and accent folding from 256-entry tables, trimming, padding,
// centring and aligning fields of at most 254 bytes, in place or into
// another buffer.
#include "core/qx_text.h"

#include <array>
#include <cstring>

#include "core/qx_mem.h"

namespace {

// The pad byte of fields, and the only byte that trimming, centring, justifying and line breaking
// treat as a blank; tabs count as text.
constexpr char kBlank = ' ';

// ---- character tables -------------------------------------------------------

// The 25 accented case pairs of ISO 8859-1: {lower, upper}.
constexpr uint8_t kAccentPairs[25][2] = {
    {0xE0, 0xC0}, {0xE1, 0xC1}, {0xE2, 0xC2}, {0xE3, 0xC3}, {0xE4, 0xC4},  // à á â ã ä
    {0xE7, 0xC7},                                                          // ç
    {0xE8, 0xC8}, {0xE9, 0xC9}, {0xEA, 0xCA}, {0xEB, 0xCB},                // è é ê ë
    {0xEC, 0xCC}, {0xED, 0xCD}, {0xEE, 0xCE}, {0xEF, 0xCF},                // ì í î ï
    {0xF1, 0xD1},                                                          // ñ
    {0xF2, 0xD2}, {0xF3, 0xD3}, {0xF4, 0xD4}, {0xF5, 0xD5}, {0xF6, 0xD6},  // ò ó ô õ ö
    {0xF9, 0xD9}, {0xFA, 0xDA}, {0xFB, 0xDB}, {0xFC, 0xDC},                // ù ú û ü
    {0xFD, 0xDD},                                                          // ý
};

// The 51 accented bytes the normalize mapping replaces, and their plain letters.
constexpr char kNormalFrom[] =
    "\xE0\xE1\xE2\xE3\xE4\xC0\xC1\xC2\xC3\xC4\xE7\xC7\xE8\xE9\xEA\xEB\xC8\xC9\xCA\xCB"
    "\xEC\xED\xEE\xEF\xCC\xCD\xCE\xCF\xF1\xD1\xF2\xF3\xF4\xF5\xF6\xD2\xD3\xD4\xD5\xD6"
    "\xF9\xFA\xFB\xFC\xD9\xDA\xDB\xDC\xFD\xFF\xDD";
// The i-th letter here replaces the i-th byte of kNormalFrom, so the two strings must keep the
// same order and length.
constexpr char kNormalTo[] = "aaaaaAAAAAcCeeeeEEEEiiiiIIIInNoooooOOOOOuuuuUUUUyyY";
// Both sizes include the terminating zero, hence 52 for 51 mapped bytes.
static_assert(sizeof kNormalFrom == 52 && sizeof kNormalTo == 52, "51 accented bytes");

// Lookups indexed by the unsigned byte value, so each of the 256 possible bytes has an entry and
// no range check is needed.
struct CharTables {
    std::array<uint8_t, 256> lower{}, upper{}, normal{};
    std::array<bool, 256> letter{};
};

// Each table starts as the identity, then ASCII letters get their case mapping, then the 25
// accented pairs, then the normal mapping; a byte in none of these maps to itself and is not a
// letter.
constexpr CharTables makeTables() {
    CharTables t{};
    for (int c = 0; c < 256; ++c) {
        t.lower[c] = t.upper[c] = t.normal[c] = static_cast<uint8_t>(c);
        t.letter[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        t.lower[c] = static_cast<uint8_t>(c + 32);
        t.upper[c + 32] = static_cast<uint8_t>(c);
    }
    for (const auto& p : kAccentPairs) {
        t.lower[p[1]] = p[0];
        t.upper[p[0]] = p[1];
        t.letter[p[0]] = t.letter[p[1]] = true;
    }
    // The bound stops before kNormalFrom's terminating zero.
    for (size_t i = 0; i + 1 < sizeof kNormalFrom; ++i)
        t.normal[static_cast<uint8_t>(kNormalFrom[i])] = static_cast<uint8_t>(kNormalTo[i]);
    t.normal[0xAE] = t.normal[0xA9] = static_cast<uint8_t>(kBlank);  // ® ©
    return t;
}
// Built at compile time, so no start-up code fills the tables.
constexpr CharTables kTables = makeTables();

// ISO 8859-1 to IBM code page 1047.
constexpr uint8_t kEbcdic1047[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // 0x00
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,  // 0x10
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,  // 0x20
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,  // 0x30
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,  // 0x40
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,  // 0x50
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,  // 0x60
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,  // 0x70
    0x20, 0x21, 0x22, 0x23, 0x24, 0x15, 0x06, 0x17, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x09, 0x0A, 0x1B,  // 0x80
    0x30, 0x31, 0x1A, 0x33, 0x34, 0x35, 0x36, 0x08, 0x38, 0x39, 0x3A, 0x3B, 0x04, 0x14, 0x3E, 0xFF,  // 0x90
    0x41, 0xAA, 0x4A, 0xB1, 0x9F, 0xB2, 0x6A, 0xB5, 0xBB, 0xB4, 0x9A, 0x8A, 0xB0, 0xCA, 0xAF, 0xBC,  // 0xA0
    0x90, 0x8F, 0xEA, 0xFA, 0xBE, 0xA0, 0xB6, 0xB3, 0x9D, 0xDA, 0x9B, 0x8B, 0xB7, 0xB8, 0xB9, 0xAB,  // 0xB0
    0x64, 0x65, 0x62, 0x66, 0x63, 0x67, 0x9E, 0x68, 0x74, 0x71, 0x72, 0x73, 0x78, 0x75, 0x76, 0x77,  // 0xC0
    0xAC, 0x69, 0xED, 0xEE, 0xEB, 0xEF, 0xEC, 0xBF, 0x80, 0xFD, 0xFE, 0xFB, 0xFC, 0xBA, 0xAE, 0x59,  // 0xD0
    0x44, 0x45, 0x42, 0x46, 0x43, 0x47, 0x9C, 0x48, 0x54, 0x51, 0x52, 0x53, 0x58, 0x55, 0x56, 0x57,  // 0xE0
    0x8C, 0x49, 0xCD, 0xCE, 0xCB, 0xCF, 0xCC, 0xE1, 0x70, 0xDD, 0xDE, 0xDB, 0xDC, 0x8D, 0x8E, 0xDF,  // 0xF0
};

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
// The standard Base64 alphabet, indexed by a 6-bit value.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- fields -----------------------------------------------------------------

// Width of a field of `size` bytes (zero included).
size_t fieldWidth(size_t size) {
    // size counts the terminating zero: size 11 gives width 10, size 1 gives 0, and any larger
    // size is capped at kQxTextMaxWidth.
    if (size == 0) return 0;
    return size - 1 > kQxTextMaxWidth ? kQxTextMaxWidth : size - 1;
}

// A field's source, copied so that dst may be src: at most `width` bytes.
struct FieldText {
    // One byte more than the widest field, for the terminator.
    char bytes[kQxTextMaxWidth + 1];
    size_t len;
    // Copies at most width bytes, so a longer source is cut to its first width bytes, and a null
    // source is empty. The copy is taken before dst is written, which is what lets every field
    // function work with dst equal to src.
    FieldText(const char* src, size_t width) {
        len = src ? strnlen(src, width) : 0;
        if (len) std::memcpy(bytes, src, len);
        bytes[len] = 0;
    }
    // Drops blanks at both ends.
    void trimBlanks() {
        size_t b = 0;
        while (b < len && bytes[b] == kBlank) ++b;
        size_t e = len;
        while (e > b && bytes[e - 1] == kBlank) --e;
        // Moves the kept bytes to the start; when every byte is blank, e - b is 0 and the text
        // becomes empty.
        std::memmove(bytes, bytes + b, e - b);
        len = e - b;
        bytes[len] = 0;
    }
};

// Bytes after which strBufferToLines may end a line in the middle of a run of non-blanks.
bool isBreakMark(char c) { return c == '!' || c == ',' || c == '-' || c == '.' || c == '?'; }

// ---- line breaking ------------------------------------------------------------

struct LineCut {
    // Offset in the source text where the line starts.
    size_t start;
    // Line length in bytes, never more than the width; it may be 0 when a separator comes first.
    size_t len;
};

// Takes the next line of text[pos, end) (blanks at its start already
// skipped, pos < end) for strDivideLines / strConcatLines and moves pos past it.
LineCut nextGridLine(const char* text, size_t& pos, size_t end, size_t width, char sep, bool sepAtWidthEnds) {
    size_t avail = end - pos;
    size_t take = avail < width ? avail : width;
    LineCut cut{pos, take};
    if (sep) {
        // A separator within the first take bytes ends the line there; the separator is consumed
        // and is not part of either line.
        if (const void* q = std::memchr(text + pos, sep, take)) {
            cut.len = static_cast<size_t>(static_cast<const char*>(q) - (text + pos));
            pos += cut.len + 1;
            return cut;
        }
    }
    // The rest fits in one line, so it is taken whole and pos reaches end.
    if (avail <= width) {
        pos = end;
        return cut;
    }
    char next = text[pos + width];
    // Only strConcatLines asks for this: a separator right after a full-width line is consumed,
    // otherwise the next call would find it at offset 0 and produce an empty line.
    if (sepAtWidthEnds && sep && next == sep) {
        pos += width + 1;
        return cut;
    }
    // Example: "hello world" at width 8 takes "hello wo"; 'o' and 'r' are both non-blank, so b
    // backs up to 6, the blank run is dropped, the line is "hello" and pos stops on the blank,
    // which the caller skips. Without any blank the line is cut hard at width.
    if (next != kBlank && text[pos + width - 1] != kBlank) {
        // The line would cut a word: shorten it to its last blank.
        size_t b = width;
        while (b > 0 && text[pos + b - 1] != kBlank) --b;
        if (b > 0) {
            while (b > 0 && text[pos + b - 1] == kBlank) --b;
            cut.len = b;
        }
    }
    pos += cut.len;
    return cut;
}

// Sets [begin, end) to the text without leading and trailing blanks; a null text gives an empty
// range.
void trimmedRange(const char* text, size_t& begin, size_t& end) {
    begin = 0;
    end = text ? std::strlen(text) : 0;
    while (begin < end && text[begin] == kBlank) ++begin;
    while (end > begin && text[end - 1] == kBlank) --end;
}

}  // namespace

// ---- copying and trimming -------------------------------------------------

char* strNCopy(char* dst, const char* src, size_t n) {
    // When src has no zero within n bytes, dst[n] is written, so dst must hold n + 1 bytes; a null
    // src or n of 0 leaves dst empty.
    if (!dst) return dst;
    if (!src || n == 0) {
        dst[0] = 0;
        return dst;
    }
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return dst;
    }
    dst[n] = 0;
    return dst;
}

char* strTrim(const char* src, char* dst, char c) {
    if (!dst) return dst;
    if (!src) {
        dst[0] = 0;
        return dst;
    }
    // memmove lets dst be the same buffer as src.
    size_t len = std::strlen(src);
    size_t e = len;
    while (e > 0 && src[e - 1] == c) --e;
    if (e == 0 && len > 0) e = 1;  // only c: keep the first byte
    std::memmove(dst, src, e);
    dst[e] = 0;
    return dst;
}

char* strTrimAll(const char* src, char* dst, char c) {
    if (!dst) return dst;
    if (!src) {
        dst[0] = 0;
        return dst;
    }
    size_t len = std::strlen(src);
    size_t b = 0;
    while (b < len && src[b] == c) ++b;
    size_t e = len;
    while (e > b && src[e - 1] == c) --e;
    // Example: "  ab  " with a blank gives "ab"; a text made only of c gives "".
    std::memmove(dst, src + b, e - b);
    dst[e - b] = 0;
    return dst;
}

// ---- fields ------------------------------------------------------------------

char* strLeft(const char* src, size_t size, char* dst, char fill) {
    // Fill goes before the text, so the text ends at the field's right edge: size 6, "ab", fill
    // '0' gives "000ab". A source longer than the width keeps its first width bytes.
    if (!dst || size == 0) return dst;
    size_t width = fieldWidth(size);
    FieldText t(src, width);
    size_t pad = width - t.len;
    std::memset(dst, fill, pad);
    std::memcpy(dst + pad, t.bytes, t.len);
    dst[width] = 0;
    return dst;
}

// Text first, fill after: size 6, "ab", fill '0' gives "ab000".
char* strRight(const char* src, size_t size, char* dst, char fill) {
    if (!dst || size == 0) return dst;
    size_t width = fieldWidth(size);
    FieldText t(src, width);
    std::memcpy(dst, t.bytes, t.len);
    std::memset(dst + t.len, fill, width - t.len);
    dst[width] = 0;
    return dst;
}

char* strCentre(const char* src, size_t size, char* dst) {
    if (!dst || size == 0) return dst;
    size_t width = fieldWidth(size);
    FieldText t(src, width);
    t.trimBlanks();
    // Example: width 10 and "abc" leave 7 free, 3 blanks before and 4 after, so an odd remainder
    // goes to the right.
    size_t free = width - t.len;
    size_t left = free / 2;
    std::memset(dst, kBlank, left);
    std::memcpy(dst + left, t.bytes, t.len);
    std::memset(dst + left + t.len, kBlank, free - left);
    dst[width] = 0;
    return dst;
}

char* strJustify(const char* src, size_t size, char* dst) {
    if (!dst || size == 0) return dst;
    size_t width = fieldWidth(size);
    FieldText t(src, width);
    // Blanks at both ends are dropped before counting, so they never become gaps.
    t.trimBlanks();
    // Words and the count of gaps after collapsing blank runs.
    size_t wordStart[kQxTextMaxWidth], wordLen[kQxTextMaxWidth];
    size_t words = 0, letters = 0;
    for (size_t i = 0; i < t.len;) {
        while (i < t.len && t.bytes[i] == kBlank) ++i;
        size_t b = i;
        while (i < t.len && t.bytes[i] != kBlank) ++i;
        if (i > b) {
            wordStart[words] = b;
            wordLen[words] = i - b;
            letters += i - b;
            ++words;
        }
    }
    size_t gaps = words > 1 ? words - 1 : 0;
    size_t collapsed = letters + gaps;
    // With a single word, or none, there is no gap to widen and the output is the bare word,
    // shorter than the field and unpadded.
    size_t extra = gaps && width > collapsed ? width - collapsed : 0;
    char out[kQxTextMaxWidth + 1];
    size_t o = 0;
    for (size_t w = 0; w < words; ++w) {
        std::memcpy(out + o, t.bytes + wordStart[w], wordLen[w]);
        o += wordLen[w];
        if (w + 1 < words) {
            // Gap w (0 = leftmost) gets one blank, one per pass, the passes
            // filling gaps from the rightmost leftwards.
            size_t fromRight = gaps - 1 - w;
            // Example: width 9 and "ab cd ef" give 6 letters, 2 gaps and 1 extra blank; gap 0 has
            // fromRight 1 and gets one blank, gap 1 has fromRight 0 and gets two, giving "ab cd
            // ef". At width 10 each gap gets two.
            size_t blanks = 1 + extra / gaps + (fromRight < extra % gaps ? 1 : 0);
            std::memset(out + o, kBlank, blanks);
            o += blanks;
        }
    }
    // The output is never longer than the width, since words plus single gaps fit inside the
    // trimmed text.
    std::memcpy(dst, out, o);
    dst[o] = 0;
    return dst;
}

char* strAlign(const char* src, size_t size, char* dst, int how) {
    switch (how) {
        case QX_ALIGN_CENTRE:
            return strCentre(src, size, dst);
        case QX_ALIGN_LEFT:
            return strLeft(src, size, dst, kBlank);
        case QX_ALIGN_RIGHT:
            return strRight(src, size, dst, kBlank);
        case QX_ALIGN_JUSTIFY:
            return strJustify(src, size, dst);
        // Any other alignment copies the text, cut to the width, with no padding or trimming.
        default: {
            if (!dst || size == 0) return dst;
            FieldText t(src, fieldWidth(size));
            std::memcpy(dst, t.bytes, t.len + 1);
            return dst;
        }
    }
}

// ---- breaking text into lines -------------------------------------------------

int strDivideLines(const char* text, char* grid, int rows, int width, char sep, int how) {
    if (!grid || rows <= 0 || width <= 0) return 0;
    // Lines are cut at w, capped at kQxTextMaxWidth, while rows stay width + 1 bytes apart as the
    // caller laid out the grid.
    size_t w = static_cast<size_t>(width) > kQxTextMaxWidth ? kQxTextMaxWidth : static_cast<size_t>(width);
    size_t stride = static_cast<size_t>(width) + 1;
    // Zeroing every row first leaves the rows past the returned count as empty strings.
    std::memset(grid, 0, stride * static_cast<size_t>(rows));
    size_t pos = 0, end = 0;
    trimmedRange(text, pos, end);
    int filled = 0;
    while (filled < rows) {
        while (pos < end && text[pos] == kBlank) ++pos;
        // Stops when the text is used up or all rows are full; text beyond the last row is
        // dropped.
        if (pos >= end) break;
        LineCut cut = nextGridLine(text, pos, end, w, sep, false);
        char* line = grid + stride * static_cast<size_t>(filled);
        std::memcpy(line, text + cut.start, cut.len);
        line[cut.len] = 0;
        // Aligns the row in place within w bytes; strAlign copies its source first, so the
        // aliasing holds.
        strAlign(line, w + 1, line, how);
        ++filled;
    }
    return filled;
}

int strConcatLines(const char* text, char* buffer, int rows, int width, char sep, int how) {
    if (!buffer || rows <= 0 || width <= 0) return 0;
    size_t w = static_cast<size_t>(width) > kQxTextMaxWidth ? kQxTextMaxWidth : static_cast<size_t>(width);
    // The buffer must hold rows * width + 1 bytes; the zeroing terminates the last line.
    std::memset(buffer, 0, static_cast<size_t>(width) * static_cast<size_t>(rows) + 1);
    size_t pos = 0, end = 0;
    trimmedRange(text, pos, end);
    int stored = 0;
    size_t lastEnd = 0;  // where the previous line's bytes end
    while (stored < rows) {
        while (pos < end && text[pos] == kBlank) ++pos;
        if (pos >= end) break;
        LineCut cut = nextGridLine(text, pos, end, w, sep, true);
        char line[kQxTextMaxWidth + 1];
        std::memcpy(line, text + cut.start, cut.len);
        line[cut.len] = 0;
        strAlign(line, w + 1, line, how);
        size_t at = static_cast<size_t>(stored) * static_cast<size_t>(width);
        // Example: width 5, lines "ab" then "cd" give "ab   cd"; the last line is never padded.
        if (stored > 0) std::memset(buffer + lastEnd, kBlank, at - lastEnd);  // the previous line fills its width
        size_t n = std::strlen(line);
        std::memcpy(buffer + at, line, n);
        lastEnd = at + n;
        ++stored;
    }
    return stored;
}

// Lines of strBufferToLines:
// - blanks at the start of a line are skipped;
// - a line takes up to `width` bytes, ending after the first `sep` when sep is
//   printable (the sep is removed from the line);
// - a line that ends inside a word is shortened back to the last blank (its
//   trailing blanks dropped) or to just after one of "!", ",", "-", ".", "?",
//   whichever comes last; it is not shortened when its last byte is one of
//   those marks; with no place to break it is cut at `width`;
// - a line that ends at a word boundary loses its trailing blanks.
int strBufferToLines(const char* text, char*** lines, char sep, int width) {
    // *lines is set to null before any other return, so every failure leaves it null with a count
    // of 0.
    if (!lines) return 0;
    *lines = nullptr;
    if (!text || width <= 0) return 0;
    const auto usep = static_cast<uint8_t>(sep);
    // A separator below 32, or 127, never splits a line, and neither does zero; bytes 128 and up
    // do.
    const bool sepPrintable = usep >= 32 && usep != 127;
    const size_t w = static_cast<size_t>(width);
    size_t pos = 0, end = 0;
    trimmedRange(text, pos, end);

    char** table = nullptr;
    int count = 0;
    size_t capacity = 0;
    while (true) {
        while (pos < end && text[pos] == kBlank) ++pos;
        if (pos >= end) break;
        size_t avail = end - pos;
        size_t take = avail < w ? avail : w;
        size_t len = take;
        size_t next = pos + take;
        bool boundary = true;
        const void* q = sepPrintable ? std::memchr(text + pos, sep, take) : nullptr;
        // Consecutive separators give an empty line: "a;;b" with ';' gives "a", "", "b".
        if (q) {
            len = static_cast<size_t>(static_cast<const char*>(q) - (text + pos));
            next = pos + len + 1;
        } else if (avail > w) {
            char after = text[pos + w];
            char last = text[pos + w - 1];
            if (sepPrintable && after == sep) {
                next = pos + w + 1;
            } else if (after != kBlank && last != kBlank && !isBreakMark(last)) {
                boundary = false;
                size_t b = w;
                while (b > 0 && text[pos + b - 1] != kBlank && !isBreakMark(text[pos + b - 1])) --b;
                if (b > 0) {
                    len = b;  // just after a blank or a mark
                    next = pos + b;
                    boundary = true;  // now ends at a place to break: drop trailing blanks
                }
            }
        }
        if (boundary)
            while (len > 0 && text[pos + len - 1] == kBlank) --len;
        if (len == 0 && !q) {
            // Nothing left before the break: cut at the width instead.
            len = take;
            next = pos + take;
        }
        if (static_cast<size_t>(count) == capacity) {
            // The table doubles from 8 entries; on failure the lines built so far are freed and
            // *lines stays null.
            size_t grown = capacity ? capacity * 2 : 8;
            char** t = nullptr;
            if (!QX_MemRAlloc(table, grown * sizeof(char*), &t)) {
                strFreeLines(&table, count);
                return 0;
            }
            table = t;
            capacity = grown;
        }
        char* line = nullptr;
        // Each line is its own allocation; the caller releases them all with strFreeLines, passing
        // the returned count.
        if (!QX_MemMAlloc(&line, len + 1)) {
            strFreeLines(&table, count);
            return 0;
        }
        std::memcpy(line, text + pos, len);
        line[len] = 0;
        table[count++] = line;
        pos = next;
    }
    *lines = table;
    return count;
}

// count must be the number of lines actually stored; the lines are freed before the table that
// holds them.
void strFreeLines(char*** lines, int count) {
    if (!lines || !*lines) return;
    for (int i = 0; i < count; ++i) QX_MemFree(&(*lines)[i]);
    QX_MemFree(lines);
}

// ---- digits ------------------------------------------------------------------------

size_t strA2B(const char* digits, uint8_t* bcd) {
    // Reads the leading decimal digits two per byte, high nibble first, with a 0 low nibble after
    // an odd count: "123" gives 0x12 0x30 and returns 2. No leading digit gives 0 and writes
    // nothing.
    if (!digits || !bcd) return 0;
    size_t n = 0;
    while (digits[n] >= '0' && digits[n] <= '9') ++n;
    for (size_t i = 0; i < n; i += 2) {
        uint8_t hi = static_cast<uint8_t>(digits[i] - '0');
        uint8_t lo = i + 1 < n ? static_cast<uint8_t>(digits[i + 1] - '0') : 0;
        bcd[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return (n + 1) / 2;
}

// count is a number of digits, not bytes: {0x12, 0x34} with count 3 gives "123". Nibbles above 9
// print as A to F, and text must hold count + 1 bytes.
char* strB2A(size_t count, const uint8_t* bcd, char* text) {
    if (!text) return text;
    if (!bcd) count = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bcd[i / 2];
        text[i] = kHexUpper[i % 2 == 0 ? b >> 4 : b & 15];
    }
    text[count] = 0;
    return text;
}

// Returns -1 for any byte that is not a hexadecimal digit, including the terminator.
int qxHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes up to n bytes, stopping at the first pair with a non-hex byte: "1Fz0" gives 0x1F and
// returns 1. The terminator is not hex, so a short string also stops it.
size_t strA2H(const char* hex, uint8_t* bytes, size_t n) {
    if (!hex || !bytes) return 0;
    size_t k = 0;
    while (k < n) {
        int hi = qxHexValue(hex[2 * k]);
        if (hi < 0) break;
        int lo = qxHexValue(hex[2 * k + 1]);
        if (lo < 0) break;
        bytes[k++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return k;
}

// Two digits per byte, high nibble first; text must hold 2n + 1 bytes, and null bytes give "".
char* strH2A(const uint8_t* bytes, size_t n, char* text, bool upper) {
    if (!text) return text;
    if (!bytes) n = 0;
    const char* digits = upper ? kHexUpper : kHexLower;
    for (size_t i = 0; i < n; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[2 * n] = 0;
    return text;
}

// ---- character tables ---------------------------------------------------------------

uint8_t qxToLower(uint8_t c) { return kTables.lower[c]; }
// Lowercase ASCII and the lower byte of each accented pair map up; everything else maps to itself.
uint8_t qxToUpper(uint8_t c) { return kTables.upper[c]; }
bool qxIsLetter(uint8_t c) { return kTables.letter[c]; }
uint8_t qxNormalizeByte(uint8_t c) { return kTables.normal[c]; }

// Rewrites in place through the normal table; the bytes marked ® and © become blanks.
char* strNormalize(char* text) {
    if (!text) return text;
    for (char* p = text; *p; ++p) *p = static_cast<char>(kTables.normal[static_cast<uint8_t>(*p)]);
    return text;
}

char* utilReplicate(char* buffer, char c, size_t count) {
    if (!buffer) return buffer;
    // The count is capped at 255, so the buffer never needs more than 256 bytes.
    if (count > 255) count = 255;
    std::memset(buffer, c, count);
    buffer[count] = 0;
    return buffer;
}

// ---- codecs -------------------------------------------------------------------------------

uint8_t qxLatin1ToEbcdic(uint8_t c) { return kEbcdic1047[c]; }

// Four characters per started group of three bytes: n of 4 gives 8. The terminator is not counted,
// and the encoder writes none.
size_t qxBase64Size(size_t n) { return (n + 2) / 3 * 4; }

size_t qxBase64Encode(const uint8_t* data, size_t n, char* out) {
    size_t o = 0, i = 0;
    // Each full group packs 24 bits into four 6-bit indexes.
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        out[o++] = kBase64[v >> 18];
        out[o++] = kBase64[(v >> 12) & 63];
        out[o++] = kBase64[(v >> 6) & 63];
        out[o++] = kBase64[v & 63];
    }
    // A tail of 1 byte gives 2 characters and "==", a tail of 2 gives 3 characters and "=".
    if (i < n) {
        uint32_t v = uint32_t{data[i]} << 16 | (i + 1 < n ? uint32_t{data[i + 1]} << 8 : 0u);
        out[o++] = kBase64[v >> 18];
        out[o++] = kBase64[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

// Returns the number of output bytes; a null out only counts them. A two-byte sequence with a
// continuation byte yields the continuation plus 64 when the lead's low bit is set: C3 A9 gives
// E9, C2 A9 gives A9.
size_t qxUtf8ToLatin1(const uint8_t* in, size_t n, uint8_t* out) {
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        uint8_t b = in[i];
        uint8_t c;
        if (b < 0x80) {
            c = b;
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
            c = static_cast<uint8_t>(in[i + 1] + ((b & 1) ? 64 : 0));
            i += 2;
        } else {
            // The continuation bytes that follow are skipped, so a three-byte sequence yields a
            // single output byte.
            c = 0xBF;  // inverted question mark for any other sequence
            ++i;
            while (i < n && (in[i] & 0xC0) == 0x80) ++i;
        }
        if (out) out[o] = c;
        ++o;
    }
    return o;
}
