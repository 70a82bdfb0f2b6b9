// Blobs, item arrays, long blobs, bits and bitmaps.
#include <cstring>
#include <string>

#include "typed/tests/typed_test_support.h"

namespace {

// Fixture adds nothing to TypedTest, so each test gets the same setup the shared support provides.
class TypedBuffers : public TypedTest {};

// Growing zero-fills the new bytes, shrinking keeps the prefix, resizing to the current size still
// succeeds, and size 0 leaves data null.
TEST_F(TypedBuffers, BlobResizeKeepsBytesAndZeroesNewOnes) {
    TBlob* b = MakeBlob("abc");
    ASSERT_TRUE(BlobResize(b, 6));
    EXPECT_EQ(BytesOf(b->data, 6), std::string("abc\0\0\0", 6));
    ASSERT_TRUE(BlobResize(b, 2));
    EXPECT_EQ(BytesOf(b->data, 2), "ab");
    ASSERT_TRUE(BlobResize(b, 2));
    ASSERT_TRUE(BlobResize(b, 0));
    EXPECT_EQ(b->data, nullptr);
    // 65536 is rejected, so a blob's length tops out at 65535 bytes; a null blob is rejected too.
    EXPECT_FALSE(BlobResize(b, 65536));
    EXPECT_FALSE(BlobResize(nullptr, 1));
    TypeDestroy(QX_TYPE_BLOB, &b);
}

TEST_F(TypedBuffers, ItemArrayAndLongBlobResize) {
    auto* item = static_cast<TItemArray*>(TypeCreate(QX_TYPE_ITEMARRAY));
    ASSERT_TRUE(ItemArrayResize(item, 10));
    EXPECT_EQ(BytesOf(item->data, 10), std::string(10, '\0'));
    // Item arrays share the 16-bit style cap (70000 fails), while the long blob below accepts
    // 100000 bytes.
    EXPECT_FALSE(ItemArrayResize(item, 70000));
    auto* lb = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    ASSERT_TRUE(LongBlobResize(lb, 100000));
    EXPECT_EQ(lb->len, 100000u);
    EXPECT_EQ(lb->data[99999], 0);
    lb->data[5] = 5;
    // Shrinking keeps bytes below the new length, so data[5] survives a resize to 6.
    ASSERT_TRUE(LongBlobResize(lb, 6));
    EXPECT_EQ(lb->data[5], 5);
    // A failed resize must leave len as it was, which the next check confirms.
    EXPECT_FALSE(LongBlobResize(lb, 0xFFFFFFFFu));  // far beyond the arena
    EXPECT_EQ(lb->len, 6u);
    TypeDestroy(QX_TYPE_ITEMARRAY, &item);
    TypeDestroy(QX_TYPE_LONGBLOB, &lb);
}

// Bits fill each byte from bit 7 downward, so a single true bit gives 0x80.
TEST_F(TypedBuffers, FirstAddedBitIsTheMostSignificant) {
    auto* bits = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    ASSERT_TRUE(BitsAdd(bits, true));
    EXPECT_EQ(bits->count, 1);
    EXPECT_EQ(BytesOf(bits->data, 1), "\x80");
    TypeDestroy(QX_TYPE_BITS, &bits);
}

TEST_F(TypedBuffers, BitOrderAcrossBytes) {
    auto* bits = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    ASSERT_TRUE(BitsResize(bits, 12));
    for (uint32_t i : {0u, 7u, 8u, 11u}) ASSERT_TRUE(BitsSet(bits, i, true));
    // Bits 0 and 7 give 0x80|0x01 = 0x81; bits 8 and 11 are bits 7 and 4 of byte 1, giving
    // 0x80|0x10 = 0x90.
    EXPECT_EQ(BytesOf(bits->data, 2), "\x81\x90");
    EXPECT_TRUE(BitsGet(bits, 7));
    EXPECT_FALSE(BitsGet(bits, 6));
    // Index 12 equals count: reads give false and writes fail.
    EXPECT_FALSE(BitsGet(bits, 12));
    EXPECT_FALSE(BitsSet(bits, 12, true));
    ASSERT_TRUE(BitsSet(bits, 0, false));
    EXPECT_EQ(bits->data[0], 0x01);
    // 12 bits take 2 data bytes, and the reported size is 4.
    EXPECT_EQ(TypeSize(QX_TYPE_BITS, bits), 4u);
    TypeDestroy(QX_TYPE_BITS, &bits);
}

TEST_F(TypedBuffers, BitsAddedByResizeAreZero) {
    auto* bits = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    auto* nineTrue = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    for (uint32_t i = 0; i < 9; ++i) BitsAdd(nineTrue, true);
    ASSERT_TRUE(BitsResize(bits, 16));
    for (uint32_t i = 0; i < 16; ++i) BitsSet(bits, i, true);
    // Shrinking clears the bits past the end: equal bits compare equal.
    ASSERT_TRUE(BitsResize(bits, 9));
    EXPECT_TRUE(TypeEquals(QX_TYPE_BITS, bits, nineTrue));
    // Growing gives 0 bits, even over stale bits in the old last byte.
    bits->data[1] |= 0x7F;
    ASSERT_TRUE(BitsResize(bits, 16));
    for (uint32_t i = 9; i < 16; ++i) EXPECT_FALSE(BitsGet(bits, i)) << i;
    // Bit 8 was inside the shrunken range and keeps its value.
    EXPECT_TRUE(BitsGet(bits, 8));
    EXPECT_FALSE(BitsResize(bits, 65536));
    TypeDestroy(QX_TYPE_BITS, &bits);
    TypeDestroy(QX_TYPE_BITS, &nineTrue);
}

TEST_F(TypedBuffers, BitsStopAt65535) {
    auto* bits = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    ASSERT_TRUE(BitsResize(bits, 65535));
    // At 65535 bits, adding fails and count stays unchanged.
    EXPECT_FALSE(BitsAdd(bits, true));
    EXPECT_EQ(bits->count, 65535);
    EXPECT_FALSE(BitsAdd(nullptr, true));
    EXPECT_FALSE(BitsGet(nullptr, 0));
    TypeDestroy(QX_TYPE_BITS, &bits);
}

TEST_F(TypedBuffers, BitmapResizeSizesThePixels) {
    auto* bmp = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    ASSERT_TRUE(BitmapResize(bmp, 128));
    EXPECT_EQ(bmp->data->len, 128u);
    // The reported size counts the 128 pixel bytes on top of the fixed 6 and 4.
    EXPECT_EQ(TypeSize(QX_TYPE_BITMAP, bmp), 6u + 4u + 128u);
    // A bitmap that lost its pixel blob gets a new one.
    TypeDestroy(QX_TYPE_LONGBLOB, &bmp->data);
    ASSERT_TRUE(BitmapResize(bmp, 8));
    EXPECT_EQ(bmp->data->len, 8u);
    EXPECT_FALSE(BitmapResize(nullptr, 8));
    TypeDestroy(QX_TYPE_BITMAP, &bmp);
}

}  // namespace
