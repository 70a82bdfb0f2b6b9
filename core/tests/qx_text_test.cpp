// Text utilities and codecs shared by the String library, display, printer and PIN pad code.
#include "core/qx_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/qx_mem.h"

namespace {

// SetUp rebuilds the arena before each test, so every case starts with the whole heap free and
// vDinamica at zero; the leak checks below compare against that.
class TextTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        vDinamica = 0;
    }
};

// A destination buffer pre-filled with 'x' so that writes past the field show.
struct Dst {
    char b[300];
    Dst() { std::memset(b, 'x', sizeof b); }
};

// strNCopy copies at most n bytes and then adds a zero byte. For example, "abcdef" with n 3 gives
// "abc" in four bytes, so the destination needs n + 1 bytes. A null source or n 0 leaves an empty
// string.
TEST_F(TextTest, NCopyStopsAfterZeroOrAtN) {
    Dst d;
    strNCopy(d.b, "ab", 5);
    EXPECT_STREQ(d.b, "ab");
    EXPECT_EQ(d.b[3], 'x') << "nothing is written after the zero byte";
    strNCopy(d.b, "abcdef", 3);
    EXPECT_STREQ(d.b, "abc");
    strNCopy(d.b, nullptr, 3);
    EXPECT_STREQ(d.b, "");
    strNCopy(d.b, "abc", 0);
    EXPECT_STREQ(d.b, "");
}

TEST_F(TextTest, TrimAndTrimAll) {
    struct Case {
        const char* src;
        char c;
        const char* trim;
        const char* trimAll;
    };
    // strTrim drops only trailing copies of c, while strTrimAll also drops leading ones. The last
    // call shows that source and destination may be the same buffer.
    const Case cases[] = {
        {"abc  ", ' ', "abc", "abc"},
        {"  a b  ", ' ', "  a b", "a b"},
        {"   ", ' ', " ", ""},  // only c: strTrim keeps the first byte
        {"", ' ', "", ""},
        {"x00", '0', "x", "x"},
        {"--x-", '-', "--x", "x"},
    };
    for (const Case& c : cases) {
        Dst a, b;
        EXPECT_STREQ(strTrim(c.src, a.b, c.c), c.trim) << c.src;
        EXPECT_STREQ(strTrimAll(c.src, b.b, c.c), c.trimAll) << c.src;
    }
    char inPlace[] = "  both  ";
    EXPECT_STREQ(strTrimAll(inPlace, inPlace, ' '), "both");
}

TEST_F(TextTest, Fields) {
    struct Case {
        const char* what;
        int how;  // strAlign's code
        const char* src;
        size_t size;
        const char* want;
    };
    // The field holds size - 1 characters plus the zero byte. QX_ALIGN_LEFT pads on the left and
    // QX_ALIGN_RIGHT pads on the right, whatever the labels say. With "ab" at size 7, centring has
    // 4 blanks to share, 2 each side; at size 6 it has 3, so 1 goes left and 2 go right. "
    // abcdef" at size 5 is first cut to "   a", then trimmed to "a", then centred in 4. Justifying
    // "aa bb cc dd" into 13 has 2 spare blanks for 3 gaps, and the two rightmost gaps take them.
    const Case cases[] = {
        {"right-aligned", QX_ALIGN_LEFT, "42", 6, "   42"},
        {"right-aligned, long text keeps its start", QX_ALIGN_LEFT, "abcdefgh", 4, "abc"},
        {"left-aligned", QX_ALIGN_RIGHT, "42", 6, "42   "},
        {"left-aligned, long text", QX_ALIGN_RIGHT, "abcdefgh", 4, "abc"},
        {"centred, even free width", QX_ALIGN_CENTRE, "ab", 7, "  ab  "},
        {"centred, odd free width puts the extra blank right", QX_ALIGN_CENTRE, "ab", 6, " ab  "},
        {"centred, cut then trimmed", QX_ALIGN_CENTRE, "   abcdef", 5, " a  "},
        {"justified, one pass", QX_ALIGN_JUSTIFY, "a b c", 8, "a  b  c"},
        {"justified, rightmost gap first", QX_ALIGN_JUSTIFY, "a b c", 7, "a b  c"},
        {"justified, runs collapsed first", QX_ALIGN_JUSTIFY, "a   b", 8, "a     b"},
        {"justified, partial pass", QX_ALIGN_JUSTIFY, "aa bb cc dd", 14, "aa bb  cc  dd"},
        {"justified, single word", QX_ALIGN_JUSTIFY, "word", 8, "word"},
        {"other value copies", 0, "abcdef", 4, "abc"},
    };
    for (const Case& c : cases) {
        Dst d;
        EXPECT_STREQ(strAlign(c.src, c.size, d.b, c.how), c.want) << c.what;
    }
    Dst d;
    // strLeft pads on the left with the given byte ("42" becomes "00042"), and strRight pads on
    // the right.
    EXPECT_STREQ(strLeft("42", 6, d.b, '0'), "00042");
    EXPECT_STREQ(strRight("42", 6, d.b, '.'), "42...");
    // Aligning in place, as the line functions do.
    char line[11] = "ab";
    EXPECT_STREQ(strAlign(line, sizeof line, line, QX_ALIGN_LEFT), "        ab");
    // The field is at most 254 bytes wide.
    std::string big(400, 'z');
    char wide[400];
    // A requested width of 400 is clamped, so the result length equals kQxTextMaxWidth whatever
    // size is passed.
    strRight(big.c_str(), 400, wide, ' ');
    EXPECT_EQ(std::strlen(wide), kQxTextMaxWidth);
}

// strDivideLines lays rows out width + 1 bytes apart, each row a zero-terminated string, so row r
// starts at r * (width + 1).
std::vector<std::string> gridLines(const char* grid, int rows, int width) {
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r) out.emplace_back(grid + r * (width + 1));
    return out;
}

TEST_F(TextTest, DivideLines) {
    char grid[3 * 11];
    // Leading and trailing blanks are dropped. "hello world" (11) overflows 10 and breaks at the
    // blank, and '|' forces a new row before "bar". QX_ALIGN_RIGHT pads each row to the full
    // width.
    EXPECT_EQ(strDivideLines("  hello world foo|bar  ", grid, 3, 10, '|', QX_ALIGN_RIGHT), 3);
    EXPECT_EQ(gridLines(grid, 3, 10), (std::vector<std::string>{"hello     ", "world foo ", "bar       "}));

    // With code 0 the rows are not padded: "klmno" keeps its length after the 10-byte cut.
    EXPECT_EQ(strDivideLines("abcdefghijklmno", grid, 3, 10, 0, 0), 2) << "a word longer than the line is cut";
    EXPECT_EQ(gridLines(grid, 3, 10), (std::vector<std::string>{"abcdefghij", "klmno", ""}));

    // Only two rows exist, so "cc dd ee" is dropped and the return counts the rows filled.
    EXPECT_EQ(strDivideLines("aa bb cc dd ee", grid, 2, 4, 0, QX_ALIGN_CENTRE), 2) << "stops at the last row";
    EXPECT_EQ(gridLines(grid, 2, 4), (std::vector<std::string>{" aa ", " bb "}));

    EXPECT_EQ(strDivideLines("   ", grid, 3, 10, 0, 0), 0);
    EXPECT_EQ(gridLines(grid, 3, 10), (std::vector<std::string>{"", "", ""})) << "the grid is zeroed first";
}

TEST_F(TextTest, ConcatLines) {
    char buf[3 * 9 + 1];
    // The lines are written back to back with one zero byte at the end. "AAAA BBBB" fills all 9
    // columns, and the '|' right after it does not add an empty line.
    EXPECT_EQ(strConcatLines("AAAA BBBB|CCC", buf, 3, 9, '|', 0), 2);
    EXPECT_STREQ(buf, "AAAA BBBBCCC") << "a separator right after a full line ends it";

    char buf2[2 * 8 + 1];
    // With code 0 every line but the last is padded to the width: "hello" takes 8 bytes, "world"
    // keeps 5.
    EXPECT_EQ(strConcatLines("hello world", buf2, 2, 8, 0, 0), 2);
    EXPECT_STREQ(buf2, "hello   world") << "each line keeps its width";

    EXPECT_EQ(strConcatLines("ab cd", buf2, 2, 8, 0, QX_ALIGN_RIGHT), 1);
    EXPECT_STREQ(buf2, "ab cd   ");
}

// strFreeLines releases each line and the array and sets the caller's pointer to null, which the
// check inside this helper confirms on every call.
std::vector<std::string> splitLines(const char* text, char sep, int width, int* count) {
    char** lines = nullptr;
    *count = strBufferToLines(text, &lines, sep, width);
    std::vector<std::string> out;
    for (int i = 0; i < *count; ++i) out.emplace_back(lines[i]);
    strFreeLines(&lines, *count);
    EXPECT_EQ(lines, nullptr);
    return out;
}

TEST_F(TextTest, BufferToLines) {
    struct Case {
        const char* what;
        const char* text;
        char sep;
        int width;
        std::vector<std::string> want;
    };
    // Breaks fall back to the last blank or to just after a punctuation mark. "Hello, wo" becomes
    // "Hello," and "world-wid" becomes "world-". A word with no such point is cut at the width. A
    // printable separator ends a line and is removed; a non-printable one stays in the text and
    // does not split.
    const Case cases[] = {
        {"word boundaries lose their blanks", "  The quick brown fox  ", 0, 10, {"The quick", "brown fox"}},
        {"back to a blank or after a mark", "Hello, world-wide web", 0, 9, {"Hello,", "world-", "wide web"}},
        {"a mark at the end is not shortened", "abc.defgh", 0, 4, {"abc.", "defg", "h"}},
        {"printable separator removed", "ab|cd|", '|', 10, {"ab", "cd"}},
        {"empty line between separators", "ab||cd", '|', 10, {"ab", "", "cd"}},
        {"separator past the width", "abcdef|g", '|', 3, {"abc", "def", "g"}},
        {"non-printable separator kept", "ab\ncd", '\n', 10, {"ab\ncd"}},
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(splitLines(c.text, c.sep, c.width, &n), c.want) << c.what;
        EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.what;
    }
    int n = -1;
    // Text made only of blanks yields zero lines.
    EXPECT_TRUE(splitLines("   ", 0, 10, &n).empty());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vDinamica, 0u) << "every line and the array are released";
}

TEST_F(TextTest, BufferToLinesOutOfMemoryReleasesEverything) {
    std::vector<void*> hold;
    // Allocating ever smaller sizes until each fails leaves the arena nearly full, so the split
    // below runs out partway through.
    for (size_t size : {1u << 20, 1u << 16, 1u << 12, 1u << 8, 1u << 4}) {
        void* p = nullptr;
        while (QX_MemMAlloc(&p, size)) hold.push_back(p);
    }
    const uint32_t live = vDinamica;
    // A non-null value is planted so that the test can show strBufferToLines resets the pointer
    // when it fails.
    char** lines = reinterpret_cast<char**>(&hold);  // must be cleared
    std::string text;
    for (int i = 0; i < 200; ++i) text += "word ";
    // Failure returns 0 and null, and the unchanged live count shows that the lines already made
    // were released.
    EXPECT_EQ(strBufferToLines(text.c_str(), &lines, 0, 8), 0);
    EXPECT_EQ(lines, nullptr);
    EXPECT_EQ(vDinamica, live);
    for (void*& p : hold) QX_MemFree(&p);
}

TEST_F(TextTest, DigitsAndHex) {
    uint8_t bcd[8] = {};
    // strA2B packs two digits per byte, and an odd count leaves the low half of the last byte
    // zero. For example, "12345" gives 0x12 0x34 0x50, which is 3 bytes. "12a4" stops at 'a' and
    // keeps only "12".
    EXPECT_EQ(strA2B("12345", bcd), 3u);
    EXPECT_EQ(bcd[0], 0x12);
    EXPECT_EQ(bcd[1], 0x34);
    EXPECT_EQ(bcd[2], 0x50);
    EXPECT_EQ(strA2B("12a4", bcd), 1u) << "stops at the first non-digit";
    EXPECT_EQ(strA2B("", bcd), 0u);

    const uint8_t packed[] = {0x12, 0x34, 0x50};
    char text[16];
    // strB2A takes a digit count, so 4 reads only the first two bytes.
    EXPECT_STREQ(strB2A(5, packed, text), "12345");
    EXPECT_STREQ(strB2A(4, packed, text), "1234");

    uint8_t bytes[8] = {};
    // Hex digits are read in either case, two per byte; a digit without a partner, or an invalid
    // pair like "1g", ends the conversion.
    EXPECT_EQ(strA2H("0aFf1", bytes, 8), 2u) << "an unpaired last digit is not taken";
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(strA2H("0a1g", bytes, 8), 1u);
    EXPECT_EQ(strA2H("00112233", bytes, 2), 2u) << "at most n bytes";

    const uint8_t raw[] = {0xAB, 0x01};
    // The last argument chooses upper- or lower-case digits.
    EXPECT_STREQ(strH2A(raw, 2, text, true), "AB01");
    EXPECT_STREQ(strH2A(raw, 2, text, false), "ab01");
}

TEST_F(TextTest, CaseAndNormalizeTables) {
    // The 25 pairs as written in ISO 8859-1: lower, upper.
    const char* pairs = "\xE0\xC0\xE1\xC1\xE2\xC2\xE3\xC3\xE4\xC4\xE7\xC7\xE8\xC8\xE9\xC9\xEA\xCA\xEB\xCB\xEC\xCC\xED\xCD"
                        "\xEE\xCE\xEF\xCF\xF1\xD1\xF2\xD2\xF3\xD3\xF4\xD4\xF5\xD5\xF6\xD6\xF9\xD9\xFA\xDA\xFB\xDB"
                        "\xFC\xDC\xFD\xDD";
    ASSERT_EQ(std::strlen(pairs), 50u);
    for (size_t i = 0; i < 50; i += 2) {
        auto lo = static_cast<uint8_t>(pairs[i]), up = static_cast<uint8_t>(pairs[i + 1]);
        EXPECT_EQ(qxToUpper(lo), up) << i;
        EXPECT_EQ(qxToLower(up), lo) << i;
        EXPECT_TRUE(qxIsLetter(lo) && qxIsLetter(up)) << i;
    }
    int changedByUpper = 0, changedByLower = 0;
    // Across all 256 byte values only the 26 ASCII letters and the 25 listed pairs change, so
    // every other byte maps to itself.
    for (int c = 0; c < 256; ++c) {
        changedByUpper += qxToUpper(static_cast<uint8_t>(c)) != c;
        changedByLower += qxToLower(static_cast<uint8_t>(c)) != c;
    }
    EXPECT_EQ(changedByUpper, 26 + 25);
    EXPECT_EQ(changedByLower, 26 + 25);
    EXPECT_FALSE(qxIsLetter('1'));
    EXPECT_FALSE(qxIsLetter(0xFF)) << "y with diaeresis has no pair";

    char text[] = "A\xE7\xE3o \xA9 \xAE \xFF\xC5";
    // strNormalize rewrites the buffer in place, byte for byte, so the length stays 11.
    EXPECT_STREQ(strNormalize(text), "Acao     y\xC5");

    char rep[300];
    EXPECT_STREQ(utilReplicate(rep, '*', 3), "***");
    // utilReplicate stops at 255 bytes even when 300 are asked for.
    EXPECT_EQ(std::strlen(utilReplicate(rep, '*', 300)), 255u);
}

TEST_F(TextTest, Base64Vectors) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        size_t n = std::strlen(c.in);
        // The output is pre-filled with '?', so any byte the encoder skips shows; the encoder
        // returns the count written, which must equal qxBase64Size(n).
        std::string out(qxBase64Size(n), '?');
        EXPECT_EQ(qxBase64Encode(reinterpret_cast<const uint8_t*>(c.in), n, out.data()), out.size());
        EXPECT_EQ(out, c.out) << c.in;
    }
    const uint8_t high[] = {0xFB, 0xFF, 0xBF};
    std::string out(4, '?');
    // These bytes drive every 6-bit group to the two non-alphanumeric symbols of the alphabet.
    qxBase64Encode(high, 3, out.data());
    EXPECT_EQ(out, "+/+/");
}

TEST_F(TextTest, Ebcdic1047) {
    struct Case {
        uint8_t latin1;
        uint8_t ebcdic;
    };
    const Case cases[] = {{'A', 0xC1}, {'Z', 0xE9}, {'a', 0x81}, {'0', 0xF0}, {' ', 0x40}, {'[', 0xAD},
                          {']', 0xBD}, {'^', 0x5F}, {'\n', 0x25}, {0x85, 0x15}, {0xE9, 0x51}, {0xFF, 0xDF}};
    for (const Case& c : cases) EXPECT_EQ(qxLatin1ToEbcdic(c.latin1), c.ebcdic) << int{c.latin1};
    bool seen[256] = {};
    // If 256 inputs reach all 256 outputs, no two inputs share an output.
    for (int c = 0; c < 256; ++c) seen[qxLatin1ToEbcdic(static_cast<uint8_t>(c))] = true;
    for (int c = 0; c < 256; ++c) EXPECT_TRUE(seen[c]) << "code page 1047 is a permutation; missing " << c;
}

TEST_F(TextTest, Utf8ToLatin1NeverReadsPastTheEnd) {
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // Bad or cut-short sequences, and a run of stray continuation bytes, each give one 0xBF byte.
    // A valid sequence whose value is above 0xFF also gives 0xBF.
    const Case cases[] = {
        {"two-byte, odd lead", {0xC3, 0xA9}, {0xE9}},
        {"two-byte, even lead", {0xC2, 0xA9}, {0xA9}},
        {"three-byte", {'a', 0xE2, 0x82, 0xAC, 'b'}, {'a', 0xBF, 'b'}},
        {"lead byte last", {'a', 0xC3}, {'a', 0xBF}},
        {"lead byte alone", {0xC3}, {0xBF}},
        {"lead byte before ASCII", {0xC3, 'x'}, {0xBF, 'x'}},
        {"stray continuations", {0x80, 0x80, 'z'}, {0xBF, 'z'}},
        {"four-byte cut short", {0xF0, 0x9F}, {0xBF}},
        {"ASCII", {'o', 'k'}, {'o', 'k'}},
    };
    for (const Case& c : cases) {
        // Exact-size host vectors: a read past the end shows under AddressSanitizer.
        std::vector<uint8_t> in(c.in);
        // A null output asks only for the length the conversion would produce.
        EXPECT_EQ(qxUtf8ToLatin1(in.data(), in.size(), nullptr), c.out.size()) << c.what;
        // The output is never longer than the input, so an input-sized buffer is enough before
        // trimming to the returned count.
        std::vector<uint8_t> out(in.size());
        out.resize(qxUtf8ToLatin1(in.data(), in.size(), out.data()));
        EXPECT_EQ(out, c.out) << c.what;
    }
}

}  // namespace
