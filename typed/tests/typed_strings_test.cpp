// Strings, long strings, BCD strings and versions.
#include <cstring>
#include <string>

#include "typed/tests/typed_test_support.h"

namespace {

class TypedStrings : public TypedTest {};

TEST_F(TypedStrings, CreateGivesLenNulBytesWithTheFlag) {
    TString* s = StringCreate(5, 0);
    ASSERT_NE(s, nullptr);
    // The second argument becomes the zeroTerminated flag.
    EXPECT_EQ(s->zeroTerminated, 0);
    EXPECT_EQ(s->len, 5);
    EXPECT_EQ(BytesOf(s->data, 5), std::string(5, '\0'));
    TString* z = StringCreate(3, 1);
    EXPECT_EQ(z->len, 3);
    // With the flag set, the buffer has one more byte at index len, and it is zero too.
    EXPECT_EQ(BytesOf(z->data, 4), std::string(4, '\0'));
    TString* e = StringCreate(0, 1);
    // A zero length allocates no buffer, even with the flag set.
    EXPECT_EQ(e->data, nullptr);
    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_STRING, &z);
    TypeDestroy(QX_TYPE_STRING, &e);
}

TEST_F(TypedStrings, ResizeKeepsTheStartZeroesTheRestAndTerminates) {
    TString* s = StringSet(nullptr, "ABCDEF");
    ASSERT_TRUE(StringResize(s, 3));
    EXPECT_EQ(s->len, 3);
    // Shrinking keeps the first bytes and puts a NUL right after them.
    EXPECT_EQ(BytesOf(s->data, 4), std::string("ABC\0", 4));
    ASSERT_TRUE(StringResize(s, 6));
    // Growing keeps ABC, zeroes the new bytes and still ends with a NUL at index len.
    EXPECT_EQ(BytesOf(s->data, 7), std::string("ABC\0\0\0\0", 7));
    ASSERT_TRUE(StringResize(s, 6));  // same size: nothing to do
    ASSERT_TRUE(StringResize(s, 0));
    // Resizing to 0 frees the buffer.
    EXPECT_EQ(s->data, nullptr);
    // 256 is refused, so the length stays within 0 to 255.
    EXPECT_FALSE(StringResize(s, 256));
    EXPECT_FALSE(StringResize(nullptr, 1));
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, SetCopiesTheTextAndMakesAValueWhenNeeded) {
    TString* s = StringSet(nullptr, "hello");
    ASSERT_NE(s, nullptr);
    // A value made by StringSet is zero-terminated.
    EXPECT_EQ(s->zeroTerminated, 1);
    EXPECT_EQ(s->len, 5);
    EXPECT_EQ(TextOf(s), "hello");
    EXPECT_EQ(StringSet(s, "hi"), s);
    EXPECT_EQ(TextOf(s), "hi");
    // A null text empties the value and still returns it.
    EXPECT_EQ(StringSet(s, nullptr), s);
    EXPECT_EQ(s->len, 0);
    EXPECT_EQ(StringLen(s), 0u);
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, SetCutsOverlongTextsAtTheFieldMaximum) {
    std::string text(300, 'q');
    TString* s = StringSet(nullptr, text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->len, 255);  // not 300 mod 256
    EXPECT_EQ(TextOf(s), text.substr(0, 255));
    std::string longText(70000, 'w');
    TLongString* ls = LongStringSet(nullptr, longText.c_str());
    ASSERT_NE(ls, nullptr);
    // Long strings are cut the same way, at 65535.
    EXPECT_EQ(ls->len, 65535);
    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_LONGSTRING, &ls);
}

TEST_F(TypedStrings, SetFromItsOwnBufferWorks) {
    TString* s = StringSet(nullptr, "abcdefgh");
    // The source starts inside the destination's own buffer, so the copy has to cope with the
    // overlap.
    StringSet(s, reinterpret_cast<const char*>(s->data) + 3);
    EXPECT_EQ(TextOf(s), "defgh");
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, SetFFormatsAndNeverOverflows) {
    TString* s = StringSet(nullptr, "");
    EXPECT_EQ(StringSetF(s, "%d-%s", 42, "x"), s);
    EXPECT_EQ(TextOf(s), "42-x");
    std::string big(1000, 'z');
    EXPECT_EQ(StringSetF(s, "%s", big.c_str()), s);
    EXPECT_EQ(s->len, 255);
    // Unlike StringSet, the formatted setter does not make a value for a null destination.
    EXPECT_EQ(StringSetF(nullptr, "%d", 1), nullptr);
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, LongSetFKeepsLongTexts) {
    TLongString* s = LongStringSet(nullptr, "");
    std::string big(1000, 'z');
    EXPECT_EQ(LongStringSetF(s, "<%s>", big.c_str()), s);
    // 1000 characters plus the two angle brackets.
    EXPECT_EQ(s->len, 1002);
    std::string out(1003, '?');
    ASSERT_TRUE(LongStringGet(s, out.data()));
    // c_str() stops at the first NUL, so this also checks that a terminator follows the text.
    EXPECT_EQ(out.c_str(), "<" + big + ">");
    EXPECT_EQ(LongStringSetF(nullptr, "x"), nullptr);
    TypeDestroy(QX_TYPE_LONGSTRING, &s);
}

TEST_F(TypedStrings, GetStopsAtNulOnlyForZeroTerminatedStrings) {
    TString* s = StringCreate(4, 1);
    std::memcpy(s->data, "AB\0C", 4);
    char buffer[8];
    ASSERT_TRUE(StringGet(s, buffer));
    // With the flag set, the copy ends at the embedded NUL.
    EXPECT_STREQ(buffer, "AB");
    s->zeroTerminated = 0;
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(StringGet(s, buffer));
    // Without the flag, all four bytes are copied and a NUL is written after them over the x
    // filling.
    EXPECT_EQ(std::string(buffer, 5), std::string("AB\0C\0", 5));
    EXPECT_FALSE(StringGet(nullptr, buffer));
    EXPECT_FALSE(StringGet(s, nullptr));
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, EqualityComparesLengthsThenText) {
    TString* a = StringSet(nullptr, "abc");
    TString* b = StringSet(nullptr, "abc");
    TString* c = StringSet(nullptr, "abd");
    TString* d = StringSet(nullptr, "ab");
    EXPECT_TRUE(StringEquals(nullptr, nullptr));
    EXPECT_FALSE(StringEquals(a, nullptr));
    EXPECT_TRUE(StringEquals(a, b));
    EXPECT_FALSE(StringEquals(a, c));
    EXPECT_FALSE(StringEquals(a, d));
    b->zeroTerminated = 0;  // the flag is not compared
    EXPECT_TRUE(StringEquals(a, b));
    TString* e1 = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    TString* e2 = StringCreate(0, 0);
    // A freshly created string and one created with length 0 compare equal.
    EXPECT_TRUE(StringEquals(e1, e2));
    for (TString** p : {&a, &b, &c, &d, &e1, &e2}) TypeDestroy(QX_TYPE_STRING, p);
}

// StringCat caps the length at 254, although StringSet allows 255: 200 + 54 = 254.
TEST_F(TypedStrings, CatCutsAt254) {
    std::string head(200, 'h'), tail(100, 't');
    TString* s = StringSet(nullptr, head.c_str());
    ASSERT_TRUE(StringCat(s, tail.c_str()));
    EXPECT_EQ(s->len, 254);
    EXPECT_EQ(TextOf(s), head + tail.substr(0, 54));
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, CatCases) {
    struct Case {
        const char* start;
        const char* text;
        const char* result;
    } cases[] = {
        {"abc", "def", "abcdef"},
        {"abc", "", "abc"},
        {"abc", nullptr, "abc"},
        {"", "xyz", "xyz"},
    };
    for (const auto& c : cases) {
        TString* s = StringSet(nullptr, c.start);
        // A null text counts as success and leaves the text as it was.
        EXPECT_TRUE(StringCat(s, c.text));
        EXPECT_EQ(TextOf(s), c.result) << c.start;
        TypeDestroy(QX_TYPE_STRING, &s);
    }
    EXPECT_FALSE(StringCat(nullptr, "x"));
}

TEST_F(TypedStrings, CatLeavesAFullStringAlone) {
    std::string full(254, 'f');
    TString* s = StringSet(nullptr, full.c_str());
    // A 254-character string accepts nothing more, yet the call still reports success.
    EXPECT_TRUE(StringCat(s, "more"));
    EXPECT_EQ(s->len, 254);
    std::string near(253, 'n');
    StringSet(s, near.c_str());
    // With 253 characters only one more fits, so only X is appended.
    EXPECT_TRUE(StringCat(s, "XY"));
    EXPECT_EQ(TextOf(s), near + "X");
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, CatGoesAfterTheCStringOrAfterLenBytes) {
    TString* z = StringCreate(6, 1);
    std::memcpy(z->data, "AB", 2);
    // On a zero-terminated string the text goes after the C string, here after AB at index 2, so
    // len drops from 6 to 4.
    ASSERT_TRUE(StringCat(z, "CD"));
    EXPECT_EQ(z->len, 4);
    EXPECT_EQ(TextOf(z), "ABCD");

    TString* raw = StringCreate(3, 0);
    std::memcpy(raw->data, "A\0B", 3);
    // Without the flag the text goes after all len bytes, embedded NUL included, giving a length
    // of 3 + 2 = 5.
    ASSERT_TRUE(StringCat(raw, "CD"));
    EXPECT_EQ(raw->len, 5);
    EXPECT_EQ(BytesOf(raw->data, 5), std::string("A\0BCD", 5));
    TypeDestroy(QX_TYPE_STRING, &z);
    TypeDestroy(QX_TYPE_STRING, &raw);
}

TEST_F(TypedStrings, CatOfItsOwnText) {
    TString* s = StringSet(nullptr, "abc");
    // The appended text is the string's own buffer.
    ASSERT_TRUE(StringCat(s, reinterpret_cast<const char*>(s->data)));
    EXPECT_EQ(TextOf(s), "abcabc");
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, DupKeepsEmbeddedNulsAndTheFlag) {
    TString* s = StringCreate(4, 0);
    std::memcpy(s->data, "AB\0C", 4);
    auto* d = static_cast<TString*>(TypeDup(QX_TYPE_STRING, s));
    ASSERT_NE(d, nullptr);
    // The copy keeps the flag and all four bytes, NUL included.
    EXPECT_EQ(d->zeroTerminated, 0);
    EXPECT_EQ(BytesOf(d->data, d->len), std::string("AB\0C", 4));
    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_STRING, &d);
}

TEST_F(TypedStrings, AssignChangesTheFlagAndKeepsTheTerminator) {
    TString* raw = StringCreate(3, 0);
    std::memcpy(raw->data, "xyz", 3);
    TString* z = StringSet(nullptr, "abc");
    // Same length, other flag: the destination must end with a NUL.
    TypeAssign(QX_TYPE_STRING, raw, z);
    EXPECT_EQ(raw->zeroTerminated, 1);
    // Four bytes are checked so that the NUL after abc is included.
    EXPECT_EQ(BytesOf(raw->data, 4), std::string("abc\0", 4));
    TypeDestroy(QX_TYPE_STRING, &raw);
    TypeDestroy(QX_TYPE_STRING, &z);
}

TEST_F(TypedStrings, LongStringBasics) {
    // Long strings take lengths above 255.
    TLongString* s = LongStringCreate(300, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LongStringLen(s), 300u);
    ASSERT_TRUE(LongStringResize(s, 2));
    std::memcpy(s->data, "ok", 2);
    char buffer[8];
    ASSERT_TRUE(LongStringGet(s, buffer));
    EXPECT_STREQ(buffer, "ok");
    // 65536 is one past the long string maximum.
    EXPECT_FALSE(LongStringResize(s, 65536));
    TLongString* t = LongStringSet(nullptr, "ok");
    // After the resize and copy, s holds ok and equals a string set from ok.
    EXPECT_TRUE(LongStringEquals(s, t));
    EXPECT_TRUE(TypeEquals(QX_TYPE_LONGSTRING, s, t));
    EXPECT_EQ(LongStringLen(nullptr), 0u);
    TypeDestroy(QX_TYPE_LONGSTRING, &s);
    TypeDestroy(QX_TYPE_LONGSTRING, &t);
}

TEST_F(TypedStrings, BcdPacksTwoDigitsPerByte) {
    struct Case {
        const char* text;
        uint8_t digits;
        std::string bytes;
    } cases[] = {
        {"12345", 5, std::string("\x12\x34\x50", 3)},
        {"0099", 4, std::string("\x00\x99", 2)},
        {"", 0, ""},
        {"12A4", 4, std::string("\x12\x00", 2)},  // packing stops at the first non-digit
    };
    for (const auto& c : cases) {
        TBcdString* b = BCDStringSet(nullptr, c.text);
        ASSERT_NE(b, nullptr);
        // In the 12A4 case the digit count still reads 4, while the second byte stays zero.
        EXPECT_EQ(b->digits, c.digits) << c.text;
        // (digits + 1) / 2 bytes are checked, so 5 digits give 3 bytes, the last with a zero low
        // nibble.
        EXPECT_EQ(BytesOf(b->data, (b->digits + 1) / 2), c.bytes) << c.text;
        TypeDestroy(QX_TYPE_BCDSTRING, &b);
    }
}

TEST_F(TypedStrings, BcdSetReusesTheValueAndResizeClearsThePadNibble) {
    TBcdString* b = BCDStringSet(nullptr, "9876");
    // Setting into an existing value returns that same value.
    EXPECT_EQ(BCDStringSet(b, "55"), b);
    EXPECT_EQ(BytesOf(b->data, 1), "\x55");
    BCDStringSet(b, "9876");
    // Cutting 9876 to three digits gives 98 70: the dropped 6 leaves a zero pad nibble, so the
    // value equals one set from 987.
    ASSERT_TRUE(BCDStringResize(b, 3));
    EXPECT_EQ(BytesOf(b->data, 2), "\x98\x70");
    TBcdString* c = BCDStringSet(nullptr, "987");
    EXPECT_TRUE(TypeEquals(QX_TYPE_BCDSTRING, b, c));
    // 256 digits are refused.
    EXPECT_FALSE(BCDStringResize(b, 256));
    TypeDestroy(QX_TYPE_BCDSTRING, &b);
    TypeDestroy(QX_TYPE_BCDSTRING, &c);
}

TEST_F(TypedStrings, VersionStrings) {
    auto* v = static_cast<TVersion*>(TypeCreate(QX_TYPE_VERSION));
    TString* s = StringSet(nullptr, "");
    ASSERT_TRUE(VersionString(v, s, false));
    EXPECT_EQ(TextOf(s), "1.0");
    ASSERT_TRUE(VersionString(v, s, true));
    EXPECT_EQ(TextOf(s), "1.0.0.0");
    *v = TVersion{2, 10, 3, 255};
    ASSERT_TRUE(VersionString(v, s, false));
    EXPECT_EQ(TextOf(s), "2.10.3");
    ASSERT_TRUE(VersionString(v, s, true));
    EXPECT_EQ(TextOf(s), "2.10.3.255");
    EXPECT_FALSE(VersionString(v, nullptr, true));
    EXPECT_FALSE(VersionString(nullptr, s, true));
    TypeDestroy(QX_TYPE_VERSION, &v);
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedStrings, VersionModulePacksAndStores) {
    TVersion v{};
    // The fields are packed major first, one byte each, so 1,2,3,4 gives 0x01020304; the version
    // is also written.
    EXPECT_EQ(VersionModule(&v, 1, 2, 3, 4), 0x01020304u);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.build, 4);
    // With no version to fill, the packed value is still returned.
    EXPECT_EQ(VersionModule(nullptr, 0xFF, 0, 0, 1), 0xFF000001u);
}

}  // namespace
