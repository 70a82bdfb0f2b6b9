// md_FitsInPlace: a block given room to grow is written in place up to its
// chunk, never beyond it, and only live blocks qualify.
#include <gtest/gtest.h>

#include <cstring>

#include "startup/qx_mem.h"

namespace {

class ArenaInPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        vDinamica = 0;
    }
};

TEST_F(ArenaInPlaceTest, GrowsWithinTheChunkOnly) {
    char* p = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&p, 100));
    std::memset(p, 'a', 100);
    const size_t room = md_BlockSize(p);
    ASSERT_GE(room, 100u);
    const uint32_t freeBefore = getFreeMemory();

    // Up to the chunk's usable size the block stays where it is; the bytes
    // are writable (the sanitizer build checks that) and the contents stay.
    EXPECT_TRUE(md_FitsInPlace(p, room));
    std::memset(p + 100, 'b', room - 100);
    EXPECT_EQ(p[99], 'a');
    EXPECT_EQ(md_BlockSize(p), room);
    EXPECT_EQ(getFreeMemory(), freeBefore);
    EXPECT_EQ(vDinamica, 1u);

    // One byte more does not fit: the caller has to resize.
    EXPECT_FALSE(md_FitsInPlace(p, room + 1));
    char* q = nullptr;
    ASSERT_TRUE(QX_MemRAlloc(p, room + 64, &q));
    EXPECT_EQ(q[0], 'a');
    EXPECT_EQ(q[room - 1], 'b');
    EXPECT_TRUE(md_FitsInPlace(q, room + 64));
    QX_MemFree(&q);
    EXPECT_EQ(vDinamica, 0u);
}

TEST_F(ArenaInPlaceTest, RefusesWhatIsNotALiveBlock) {
    char* p = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&p, 32));
    char* freed = p;
    QX_MemFree(&p);
    EXPECT_FALSE(md_FitsInPlace(freed, 8));
    EXPECT_FALSE(md_FitsInPlace(nullptr, 0));
    static char outside[16];
    EXPECT_FALSE(md_FitsInPlace(outside, 8));
}

}  // namespace
