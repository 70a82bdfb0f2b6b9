// The stream codec of typed values and compressed values: layouts byte for
// byte, refusals, depth and size limits, damaged input.
#include <gtest/gtest.h>

#include "storage/qx_stream_codec.h"
#include "storage/tests/storage_test_util.h"
#include "typed/typed_compressed.h"
#include "typed/typed_value.h"

using namespace qxtest;

namespace {

class StreamCodec : public StorageFixture {
protected:
    // The bytes a long-blob stream holds after writing the value.
    static std::vector<uint8_t> Encode(uint32_t kind, void* value, int32_t* result) {
        QxStream* s = LBLOB_CreateStreamDefault();
        *result = IOStreamType(kind, value, false, s);
        const int32_t written = LBLOB_GetMaxWrite(s);
        const TLongBlob* blob = LBLOB_GetSource(s);
        std::vector<uint8_t> out(blob->data, blob->data + std::max(written, 0));
        QxStreamDestroy(s);
        return out;
    }
    // Reads a value of the kind from the bytes; the codec's result.
    static int32_t Decode(uint32_t kind, void* value, const std::vector<uint8_t>& bytes) {
        auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
        LongBlobResize(blob, static_cast<uint32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(blob->data, bytes.data(), bytes.size());
        QxStream* s = LBLOB_CreateStream(blob);
        const int32_t r = IOStreamType(kind, value, true, s);
        QxStreamDestroy(s);
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        return r;
    }
};

TEST_F(StreamCodec, LayoutsByteForByte) {
    int32_t r = 0;
    uint32_t dword = 0x01020304;
    EXPECT_EQ(Encode(QX_TYPE_DWORD, &dword, &r), std::vector<uint8_t>({4, 3, 2, 1}));
    EXPECT_EQ(r, 4);
    TString* s = StringSet(nullptr, "hey");
    EXPECT_EQ(Encode(QX_TYPE_STRING, s, &r), std::vector<uint8_t>({3, 'h', 'e', 'y'}));
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    StringListAdd(list, "a");
    StringListAdd(list, "bc");
    EXPECT_EQ(Encode(QX_TYPE_STRINGLIST, list, &r), std::vector<uint8_t>({2, 0, 1, 'a', 2, 'b', 'c'}));
    EXPECT_EQ(r, 7);
    auto* st = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    StructAdd(st, QX_TYPE_WORD);
    *static_cast<uint16_t*>(static_cast<TVariant*>(st->items[0])->value) = 0x0506;
    EXPECT_EQ(Encode(QX_TYPE_STRUCT, st, &r), std::vector<uint8_t>({1, 0, QX_TYPE_WORD, 6, 5}));
    auto* longString = static_cast<TLongString*>(TypeCreate(QX_TYPE_LONGSTRING));
    EXPECT_TRUE(Encode(QX_TYPE_LONGSTRING, longString, &r).empty());
    EXPECT_EQ(r, -7);
    // Read back into values that held other data.
    auto* back = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    StructAdd(back, QX_TYPE_STRING);
    StructAdd(back, QX_TYPE_STRING);
    EXPECT_EQ(Decode(QX_TYPE_STRUCT, back, {1, 0, QX_TYPE_WORD, 6, 5}), 5);
    EXPECT_TRUE(TypeEquals(QX_TYPE_STRUCT, back, st));
    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_STRINGLIST, &list);
    TypeDestroy(QX_TYPE_STRUCT, &st);
    TypeDestroy(QX_TYPE_STRUCT, &back);
    TypeDestroy(QX_TYPE_LONGSTRING, &longString);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamCodec, DamagedAndHostileInputIsRefused) {
    auto* s = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    EXPECT_EQ(Decode(QX_TYPE_STRING, s, {5, 'a', 'b'}), QX_STREAM_E_READ) << "cut text";
    auto* v = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    EXPECT_EQ(Decode(QX_TYPE_VARIANT, v, {200}), -7) << "no such kind";
    // Variants nested deeper than the limit: refused, not followed.
    std::vector<uint8_t> deep(1000, QX_TYPE_VARIANT);
    EXPECT_EQ(Decode(QX_TYPE_VARIANT, v, deep), -3);
    // Structures inside structures, each with one field.
    std::vector<uint8_t> nested;
    for (int i = 0; i < 100; ++i) nested.insert(nested.end(), {1, 0, QX_TYPE_STRUCT});
    auto* st = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    EXPECT_EQ(Decode(QX_TYPE_STRUCT, st, nested), -3);
    // A count far beyond the data.
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    EXPECT_LT(Decode(QX_TYPE_STRINGLIST, list, {0xFF, 0xFF, 1, 'a'}), 0);
    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_VARIANT, &v);
    TypeDestroy(QX_TYPE_STRUCT, &st);
    TypeDestroy(QX_TYPE_STRINGLIST, &list);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamCodec, CompressedValuesPackWithinTheirSize) {
    auto* c = static_cast<TCompressed*>(TypeCreate(QX_TYPE_COMPRESSED));
    auto* v = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    ASSERT_TRUE(VariantCreateData(v, QX_TYPE_DWORD));
    *static_cast<uint32_t*>(v->value) = 0xA1B2C3D4;
    c->cType = 0;
    ASSERT_TRUE(CompressedSet(c, v));
    EXPECT_EQ(c->size, 6);
    EXPECT_EQ(c->type, QX_TYPE_DWORD);
    EXPECT_EQ(std::vector<uint8_t>(c->data->data, c->data->data + 4), std::vector<uint8_t>({0xD4, 0xC3, 0xB2, 0xA1}));
    auto* back = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    ASSERT_TRUE(CompressedGet(c, back));
    EXPECT_EQ(back->kind, QX_TYPE_DWORD);
    EXPECT_EQ(*static_cast<uint32_t*>(back->value), 0xA1B2C3D4u);
    // Deflated: the same value comes back, and the two forms compare equal.
    auto* z = static_cast<TCompressed*>(TypeCreate(QX_TYPE_COMPRESSED));
    ASSERT_TRUE(CompressedSet(z, v));
    EXPECT_EQ(z->data->data[0], 0x78);
    EXPECT_TRUE(CompressedEquals(c, z));
    // Encodings over 65533 bytes are refused whole; the value stays as it was.
    ASSERT_TRUE(VariantCreateData(v, QX_TYPE_LONGBLOB));
    LongBlobResize(static_cast<TLongBlob*>(v->value), 70000);
    EXPECT_FALSE(CompressedSet(c, v));
    EXPECT_EQ(c->size, 6);
    z->cType = 1;
    std::vector<uint8_t> noise = Pattern(70000, 3);
    std::memcpy(static_cast<TLongBlob*>(v->value)->data, noise.data(), noise.size());
    EXPECT_FALSE(CompressedSet(z, v)) << "noise does not deflate into 65533 bytes";
    // Sizes below 2 and stored bytes that do not decode are refused, never read past.
    c->size = 1;
    EXPECT_FALSE(CompressedGet(c, back));
    c->size = 0;
    EXPECT_FALSE(CompressedGet(c, back));
    c->size = 6;
    c->type = QX_TYPE_STRING;  // a length byte of 0xD4 and only three bytes behind it
    EXPECT_FALSE(CompressedGet(c, back));
    c->size = 60000;  // more than is stored
    EXPECT_FALSE(CompressedGet(c, back));
    TypeDestroy(QX_TYPE_COMPRESSED, &c);
    TypeDestroy(QX_TYPE_COMPRESSED, &z);
    TypeDestroy(QX_TYPE_VARIANT, &v);
    TypeDestroy(QX_TYPE_VARIANT, &back);
    EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
