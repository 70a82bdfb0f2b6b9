// The image table "IMG": images stored by id, replaced in place, read back
// with their fields and pixel bytes; the record's simple fields are 10 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/qx_mem.h"
#include "core/tests/qx_scratch_dir.h"
#include "storage/qx_file.h"
#include "terminal/image_table.h"
#include "typed/typed_value.h"

namespace {

// Each test gets a scratch directory, a fresh heap and an initialised file system; TearDown shuts
// the file system first and then requires vDinamica to be back at 0 before md_Finalize, so a test
// that leaves it raised fails there.
class ImageTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp stops the test before the heap or the file system is touched when the
        // scratch directory could not be made.
        ASSERT_TRUE(scratch.ok());
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QX_FSInit();
    }
    void TearDown() override {
        QX_FSTerm();
        EXPECT_EQ(vDinamica, 0u);
        md_Finalize();
    }
    QxScratchDir scratch{"qxvm-imagetable"};
};

// The last argument selects the direction: 0 writes the fields into the buffer and 1 reads them
// back.
TEST_F(ImageTableTest, FieldsAreTenBytesInOrder) {
    ImgFileData in;
    in.id = 0x01020304;
    in.width = 0x0506;
    in.height = 0x0708;
    in.type = 0x090A;
    uint8_t buffer[10] = {};
    ASSERT_TRUE(IOS_ImageData(buffer, sizeof buffer, &in, 0));
    // Each field goes low byte first, in the order id, width, height, type: id 0x01020304 becomes
    // 4,3,2,1 and the three 16-bit fields take two bytes each, 4+2+2+2 = 10.
    const uint8_t expected[10] = {4, 3, 2, 1, 6, 5, 8, 7, 0x0A, 9};
    EXPECT_EQ(std::memcmp(buffer, expected, 10), 0);
    ImgFileData out;
    ASSERT_TRUE(IOS_ImageData(buffer, sizeof buffer, &out, 1));
    EXPECT_EQ(out.id, in.id);
    EXPECT_EQ(out.type, in.type);
}

TEST_F(ImageTableTest, ImagesAreStoredReplacedAndReadById) {
    auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    // A read before any ImgSet must fail rather than return an empty bitmap.
    EXPECT_FALSE(imageTableRead(7, bitmap)) << "no table yet";
    ImgFileData seven;
    seven.id = 7;
    seven.width = 3;
    seven.height = 8;
    const uint8_t first[3] = {1, 2, 3};
    ASSERT_TRUE(ImgSet(seven, first, 3));
    // nine is copied from seven, so it keeps height 8 and seven's type.
    ImgFileData nine = seven;
    nine.id = 9;
    nine.width = 2;
    const uint8_t other[2] = {9, 9};
    ASSERT_TRUE(ImgSet(nine, other, 2));
    // Image 7 again, larger: replaced in place, 9 kept.
    seven.width = 5;
    seven.type = 4;
    const uint8_t second[5] = {5, 6, 7, 8, 9};
    ASSERT_TRUE(ImgSet(seven, second, 5));

    ASSERT_TRUE(imageTableRead(7, bitmap));
    EXPECT_EQ(bitmap->width, 5);
    EXPECT_EQ(bitmap->height, 8);
    EXPECT_EQ(bitmap->type, 4u);
    // The data length follows the latest write for id 7 (5 bytes), not the first one (3 bytes).
    ASSERT_EQ(bitmap->data->len, 5u);
    EXPECT_EQ(std::vector<uint8_t>(bitmap->data->data, bitmap->data->data + 5), (std::vector<uint8_t>{5, 6, 7, 8, 9}));
    ASSERT_TRUE(imageTableRead(9, bitmap));
    EXPECT_EQ(bitmap->width, 2);
    EXPECT_EQ(bitmap->data->len, 2u);
    EXPECT_EQ(bitmap->data->data[1], 9);
    EXPECT_FALSE(imageTableRead(8, bitmap));
    ImgFileData where;
    // ImgGet fills the index entry for id 9: its length is the 2 bytes stored and its position
    // lies past the start of the file.
    ASSERT_TRUE(ImgGet(&where, 9));
    EXPECT_EQ(where.length, 2u);
    EXPECT_GT(where.position, 0u);
    // TypeDestroy takes the address of the pointer, not the pointer itself.
    TypeDestroy(QX_TYPE_BITMAP, &bitmap);
}

}  // namespace
