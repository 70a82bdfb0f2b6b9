// The record codec: byte-exact encodings worked out by hand from the record
// layout, the length of every kind agreeing with TypeSize, and the bounds
// checks (a value that does not fit fails, a length prefix that overruns the
// buffer fails without reading past it).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/qx_mem.h"
#include "storage/qx_record_codec.h"
#include "typed/typed_value.h"

namespace {

class RecordCodecTest : public ::testing::Test {
protected:
    // The arena is set up for each test, and its block count is recorded so TearDown can report
    // leaks.
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        blocks_ = vDinamica;
    }
    void TearDown() override { EXPECT_EQ(vDinamica, blocks_) << "arena blocks leaked"; }

    // Encodes one value into a buffer of exactly `room` bytes.
    static bool Encode(uint32_t kind, void* value, std::vector<uint8_t>& out, uint32_t room) {
        // The buffer is filled with 0xEE, so bytes the encoder never wrote stay visible in
        // comparisons.
        out.assign(room, 0xEE);
        // A last argument of 0 encodes the value into the buffer; the tests pass 1 to decode from
        // it.
        return IOFuncType(kind, out.data(), room, value, 0);
    }
    static std::vector<uint8_t> Encoded(uint32_t kind, void* value) {
        std::vector<uint8_t> out;
        // The room is exactly TypeSize, so an encoding longer than TypeSize reports fails here.
        const uint32_t size = TypeSize(kind, value);
        EXPECT_TRUE(Encode(kind, value, out, size)) << "kind " << kind;
        return out;
    }

    uint32_t blocks_ = 0;
};

using Bytes = std::vector<uint8_t>;

TEST_F(RecordCodecTest, VarintEncodingsByHand) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x80, 0xC0, 0x80, 0x00}},
        {0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x20000000, {0x00}},
    };
    for (const Case& c : cases) {
        uint32_t v = c.value;
        EXPECT_EQ(Encoded(QX_TYPE_VARINT, &v), c.bytes) << c.value;
        // back is seeded with 12345, so a decode that wrote nothing would not match.
        uint32_t back = 12345;
        Bytes in = c.bytes;
        ASSERT_TRUE(IOFuncType(QX_TYPE_VARINT, in.data(), static_cast<uint32_t>(in.size()), &back, 1));
        // The last case is above 0x1FFFFFFF: it is expected to encode as one zero byte and decode
        // to 0.
        EXPECT_EQ(back, c.value > 0x1FFFFFFF ? 0u : c.value);
    }
    // A varint whose continuation bytes run past the buffer fails.
    uint8_t cut[2] = {0x81, 0x80};
    uint32_t v = 0;
    // Only the two given bytes are available to the decoder.
    EXPECT_FALSE(IOFuncType(QX_TYPE_VARINT, cut, 2, &v, 1));
}

TEST_F(RecordCodecTest, StringsAndNumbersByHand) {
    // StringSet with nullptr gives a new string, which is destroyed at the end of the test.
    TString* s = StringSet(nullptr, "AB");
    EXPECT_EQ(Encoded(QX_TYPE_STRING, s), (Bytes{0x02, 0x41, 0x42}));
    TLongString* ls = LongStringSet(nullptr, "AB");
    EXPECT_EQ(Encoded(QX_TYPE_LONGSTRING, ls), (Bytes{0x02, 0x00, 0x41, 0x42}));
    uint16_t w = 0x1234;
    EXPECT_EQ(Encoded(QX_TYPE_WORD, &w), (Bytes{0x34, 0x12}));
    uint32_t d = 0x01020304;
    EXPECT_EQ(Encoded(QX_TYPE_DWORD, &d), (Bytes{0x04, 0x03, 0x02, 0x01}));
    int32_t money = -2;
    EXPECT_EQ(Encoded(QX_TYPE_MONEY, &money), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    TDateTime dt{0x3D7E, 0x0102};
    EXPECT_EQ(Encoded(QX_TYPE_DATETIME, &dt), (Bytes{0x7E, 0x3D, 0x02, 0x01}));
    TVersion ver{1, 2, 3, 4};
    EXPECT_EQ(Encoded(QX_TYPE_VERSION, &ver), (Bytes{1, 2, 3, 4}));
    TBcdString* bcd = BCDStringSet(nullptr, "123");
    EXPECT_EQ(Encoded(QX_TYPE_BCDSTRING, bcd), (Bytes{0x03, 0x12, 0x30}));
    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_LONGSTRING, &ls);
    TypeDestroy(QX_TYPE_BCDSTRING, &bcd);
}

TEST_F(RecordCodecTest, ListsBlobsBitsAndVariantsByHand) {
    auto* memo = static_cast<TList*>(TypeCreate(QX_TYPE_MEMO));
    ASSERT_TRUE(MemoLinesAdd(memo, "A"));
    ASSERT_TRUE(MemoLinesAdd(memo, ""));
    EXPECT_EQ(Encoded(QX_TYPE_MEMO, memo), (Bytes{0x02, 0x00, 0x01, 0x41, 0x00}));
    auto* words = static_cast<TList*>(TypeCreate(QX_TYPE_WORDLIST));
    ASSERT_TRUE(WordListAdd(words, 0x0102));
    EXPECT_EQ(Encoded(QX_TYPE_WORDLIST, words), (Bytes{0x01, 0x00, 0x02, 0x01}));
    auto* blob = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    ASSERT_TRUE(BlobResize(blob, 2));
    blob->data[0] = 0xAA;
    blob->data[1] = 0xBB;
    EXPECT_EQ(Encoded(QX_TYPE_BLOB, blob), (Bytes{0x02, 0x00, 0xAA, 0xBB}));
    auto* lblob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    ASSERT_TRUE(LongBlobResize(lblob, 1));
    lblob->data[0] = 0x5A;
    EXPECT_EQ(Encoded(QX_TYPE_LONGBLOB, lblob), (Bytes{0x01, 0x00, 0x00, 0x00, 0x5A}));
    auto* bits = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    ASSERT_TRUE(BitsResize(bits, 9));
    BitsSet(bits, 0, true);
    BitsSet(bits, 8, true);
    // Nine bits take a two-byte count and two bytes of bits.
    EXPECT_EQ(Encoded(QX_TYPE_BITS, bits), (Bytes{0x09, 0x00, 0x80, 0x80}));
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    ASSERT_TRUE(VariantCreateData(variant, QX_TYPE_WORD));
    *static_cast<uint16_t*>(variant->value) = 7;
    EXPECT_EQ(Encoded(QX_TYPE_VARIANT, variant), (Bytes{0x02, 0x07, 0x00}));
    auto* st = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    ASSERT_TRUE(StructAdd(st, QX_TYPE_BYTE));
    ASSERT_TRUE(StructAdd(st, QX_TYPE_STRING));
    *static_cast<uint8_t*>(static_cast<TVariant*>(st->items[0])->value) = 9;
    StringSet(static_cast<TString*>(static_cast<TVariant*>(st->items[1])->value), "x");
    // A struct is expected as a two-byte item count, then each item's kind byte and its encoding.
    EXPECT_EQ(Encoded(QX_TYPE_STRUCT, st), (Bytes{0x02, 0x00, 0x01, 0x09, 0x04, 0x01, 0x78}));

    // Decoding gives equal values back.
    const Bytes encoded = Encoded(QX_TYPE_STRUCT, st);
    auto* back = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    Bytes in = encoded;
    // Decoding is into a separate, empty struct, so the equality check below compares two separate
    // values.
    ASSERT_TRUE(IOFuncType(QX_TYPE_STRUCT, in.data(), static_cast<uint32_t>(in.size()), back, 1));
    EXPECT_TRUE(StructEquals(st, back));

    TypeDestroy(QX_TYPE_MEMO, &memo);
    TypeDestroy(QX_TYPE_WORDLIST, &words);
    TypeDestroy(QX_TYPE_BLOB, &blob);
    TypeDestroy(QX_TYPE_LONGBLOB, &lblob);
    TypeDestroy(QX_TYPE_BITS, &bits);
    TypeDestroy(QX_TYPE_VARIANT, &variant);
    TypeDestroy(QX_TYPE_STRUCT, &st);
    TypeDestroy(QX_TYPE_STRUCT, &back);
}

// Every kind: the encoding fills exactly TypeSize bytes, fails in one byte
// less, and decodes back to an equal value.
TEST_F(RecordCodecTest, EveryKindMatchesTypeSizeAndRoundTrips) {
    // Kinds run from 1 to QX_TYPE_COUNT - 1; kind 0 is not tried.
    for (uint32_t kind = 1; kind < QX_TYPE_COUNT; ++kind) {
        if (kind == QX_TYPE_BITMAP) continue;  // not stored through the codec
        void* value = TypeCreate(kind);
        ASSERT_NE(value, nullptr) << kind;
        // Give list and text kinds some content so lengths matter.
        switch (kind) {
            case QX_TYPE_STRING: StringSet(static_cast<TString*>(value), "hello"); break;
            case QX_TYPE_LONGSTRING: LongStringSet(static_cast<TLongString*>(value), "hello"); break;
            case QX_TYPE_BYTELIST: ByteListAdd(static_cast<TList*>(value), 3); break;
            case QX_TYPE_STRINGLIST: StringListAdd(static_cast<TList*>(value), "ab"); break;
            case QX_TYPE_DWORD: *static_cast<uint32_t*>(value) = 0xDEADBEEF; break;
            case QX_TYPE_VARINT: *static_cast<uint32_t*>(value) = 70000; break;
            default: break;
        }
        // Measured after the content is set, so the length depends on that content.
        const uint32_t size = TypeSize(kind, value);
        Bytes out;
        ASSERT_TRUE(Encode(kind, value, out, size)) << "kind " << kind;
        // CodecPosition gives the bytes the pass used, which must equal TypeSize exactly.
        EXPECT_EQ(CodecPosition(), size) << "kind " << kind;
        if (size > 0) {
            Bytes small;
            // One byte less than TypeSize must fail, so no kind writes past its room unnoticed.
            EXPECT_FALSE(Encode(kind, value, small, size - 1)) << "a cut record must fail, kind " << kind;
        }
        void* back = TypeCreate(kind);
        ASSERT_TRUE(IOFuncType(kind, out.data(), size, back, 1)) << "kind " << kind;
        // Compressed values never compare equal: compare their encodings.
        if (kind != QX_TYPE_COMPRESSED) {
            EXPECT_TRUE(TypeEquals(kind, value, back)) << "kind " << kind;
        }
        Bytes again;
        // The decoded value is encoded again and compared byte for byte. This is the only
        // round-trip check for compressed values.
        ASSERT_TRUE(Encode(kind, back, again, size)) << "kind " << kind;
        EXPECT_EQ(again, out) << "kind " << kind;
        TypeDestroy(kind, &value);
        TypeDestroy(kind, &back);
    }
}

// Length prefixes that run past the buffer fail before anything is made;
// nothing is read outside the buffer (the sanitizer build checks that).
TEST_F(RecordCodecTest, OverrunningLengthsFail) {
    struct Case {
        uint32_t kind;
        Bytes bytes;
    };
    const Case cases[] = {
        {QX_TYPE_STRING, {0x05, 0x41}},
        {QX_TYPE_LONGSTRING, {0x02}},
        {QX_TYPE_LONGSTRING, {0xFF, 0xFF, 0x41}},
        {QX_TYPE_BLOB, {0x03, 0x00, 0x01, 0x02}},
        {QX_TYPE_LONGBLOB, {0xFF, 0xFF, 0xFF, 0x7F, 0x00}},
        {QX_TYPE_BCDSTRING, {0x09, 0x12}},
        {QX_TYPE_BITS, {0x11, 0x00, 0xFF, 0xFF}},
        {QX_TYPE_CRYPT, {0x04, 0x01}},
        {QX_TYPE_MEMO, {0xFF, 0xFF, 0x00}},
        {QX_TYPE_DWORDLIST, {0x02, 0x00, 1, 2, 3, 4, 5}},
        {QX_TYPE_VARIANT, {0x23}},  // unknown kind
        {QX_TYPE_VARIANT, {0x04, 0x03, 0x41}},
        {QX_TYPE_COMPRESSED, {0x08, 0x00, 0x00, 0x04, 0x01}},
        {QX_TYPE_DWORD, {0x01, 0x02}},
    };
    for (const Case& c : cases) {
        void* value = TypeCreate(c.kind);
        // An exact-size heap copy so the sanitizer catches any read past it.
        auto* bytes = new uint8_t[c.bytes.size()];
        std::memcpy(bytes, c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(IOFuncType(c.kind, bytes, static_cast<uint32_t>(c.bytes.size()), value, 1)) << "kind " << c.kind;
        delete[] bytes;
        TypeDestroy(c.kind, &value);
    }
}

TEST_F(RecordCodecTest, VariantsNestedTooDeepFail) {
    // struct { variant: struct { variant: struct ... } } deeper than the limit.
    Bytes bytes;
    // kCodecMaxDepth + 2 levels, two more than the limit. Each group is a one-item count followed
    // by the item's kind, struct.
    for (uint32_t i = 0; i < kCodecMaxDepth + 2; ++i) {
        bytes.insert(bytes.end(), {0x01, 0x00, QX_TYPE_STRUCT});
    }
    // The innermost struct has a count of zero items.
    bytes.insert(bytes.end(), {0x00, 0x00});
    auto* st = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    // Decoding must fail at the depth limit instead of recursing further.
    EXPECT_FALSE(IOFuncType(QX_TYPE_STRUCT, bytes.data(), static_cast<uint32_t>(bytes.size()), st, 1));
    TypeDestroy(QX_TYPE_STRUCT, &st);
}

TEST_F(RecordCodecTest, NestedPassesShareOneBuffer) {
    uint8_t buffer[3] = {};
    uint8_t a = 1;
    uint16_t b = 0x0302;
    StartStruct(buffer, sizeof buffer);
    IOType(QX_TYPE_BYTE, &a, false);
    // A nested pass with a null buffer continues where the outer pass stopped. Each StopStruct
    // closes one level, inner first.
    StartStruct(nullptr, 0);  // nested: continues in the same buffer
    IOType(QX_TYPE_WORD, &b, false);
    EXPECT_TRUE(StopStruct());
    EXPECT_TRUE(StopStruct());
    // The byte 1 and then the word 0x0302, lowest byte first, fill all three bytes.
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
    // A pass that processed nothing reports false.
    StartStruct(buffer, sizeof buffer);
    // A StopStruct straight after StartStruct has processed nothing and returns false.
    EXPECT_FALSE(StopStruct());
}

}  // namespace
