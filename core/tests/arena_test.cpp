// The memory arena: accounting to the byte, reuse, refusal of damaged blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/qx_mem.h"

namespace {

class ArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        vDinamica = 0;
    }
};

TEST_F(ArenaTest, OneByteTakesOnePageAndIsReused) {
    EXPECT_EQ(getFreeMemory(), 16777216u);
    void* p = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&p, 1));
    EXPECT_EQ(getFreeMemory(), 16773120u);
    QxMemInfo info;
    ASSERT_TRUE(QX_MemLoadInfo(&info));
    EXPECT_EQ(info.freePercent, 99);
    EXPECT_EQ(info.totalBytes, 16777216u);
    EXPECT_EQ(info.liveBlocks, 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << "blocks are 8-byte aligned";

    void* first = p;
    QX_MemFree(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(getFreeMemory(), 16773120u) << "freeing does not give memory back to the arena";
    EXPECT_EQ(vDinamica, 0u);
    ASSERT_TRUE(QX_MemMAlloc(&p, 1));
    EXPECT_EQ(p, first) << "the freed chunk is reused";
    QX_MemFree(&p);
}

TEST_F(ArenaTest, ZeroSizesAndFailures) {
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_TRUE(QX_MemMAlloc(&p, 0));
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(QX_MemCAlloc(&p, 0, 10));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(vDinamica, 0u);
    EXPECT_FALSE(QX_MemMAlloc(nullptr, 10));

    uint32_t before = getFreeMemory();
    void* big = reinterpret_cast<void*>(0x2);
    EXPECT_FALSE(QX_MemMAlloc(&big, 17u * 1024 * 1024));
    EXPECT_EQ(big, reinterpret_cast<void*>(0x2)) << "the pointer is unchanged on failure";
    EXPECT_EQ(getFreeMemory(), before);
    EXPECT_EQ(vDinamica, 0u);
    EXPECT_EQ(md_Calloc(SIZE_MAX / 2, 4), nullptr) << "count * size overflow";
}

TEST_F(ArenaTest, ReallocKeepsContentsAndGrowsInPlaceWhenItCan) {
    char* p = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&p, 10));
    std::memcpy(p, "abcdefghi", 10);
    char* q = nullptr;
    ASSERT_TRUE(QX_MemRAlloc(p, 1000, &q));
    EXPECT_EQ(q, p) << "the top chunk grows in place";
    EXPECT_STREQ(q, "abcdefghi");
    EXPECT_EQ(vDinamica, 1u);
    // A block in the way forces a move.
    void* blocker = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&blocker, 16));
    char* r = nullptr;
    ASSERT_TRUE(QX_MemRAlloc(q, 5000, &r));
    EXPECT_STREQ(r, "abcdefghi");
    // A failed resize leaves the old block valid.
    char* s = r;
    EXPECT_FALSE(QX_MemRAlloc(r, 64u * 1024 * 1024, &s));
    EXPECT_EQ(s, r);
    EXPECT_STREQ(r, "abcdefghi");
    // Size 0 frees.
    EXPECT_TRUE(QX_MemRAlloc(r, 0, &s));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(QX_MemRAlloc(nullptr, 0, &s));
    QX_MemFree(&blocker);
    EXPECT_EQ(vDinamica, 0u);
}

TEST_F(ArenaTest, FreedNeighboursAreMergedForLargerRequests) {
    // Fill one page with small blocks, free them all, then ask for one block
    // as big as all of them together: it must come from the merged chunks.
    std::vector<void*> blocks;
    uint32_t before = getFreeMemory();
    for (int i = 0; i < 100; ++i) {
        void* p = nullptr;
        ASSERT_TRUE(QX_MemMAlloc(&p, 24));
        blocks.push_back(p);
    }
    uint32_t used = before - getFreeMemory();
    for (void*& p : blocks) QX_MemFree(&p);
    void* big = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&big, 2000));
    EXPECT_EQ(before - getFreeMemory(), used) << "no new memory was taken from the arena";
    QX_MemFree(&big);
}

TEST_F(ArenaTest, DamagedBlocksAreRefused) {
    uint8_t* p = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&p, 32));
    uint8_t* keep = p;
    uint32_t refusedBefore = md_RefusedFrees();
    // A pointer into the middle of a block, and one outside the arena.
    md_Free(p + 8);
    int local = 0;
    md_Free(&local);
    EXPECT_EQ(md_RefusedFrees(), refusedBefore + 2);
    // Double free: the second one is refused.
    md_Free(p);
    md_Free(keep);
    EXPECT_EQ(md_RefusedFrees(), refusedBefore + 3);
    // The heap still works.
    void* q = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&q, 32));
    EXPECT_EQ(q, keep);
    md_Free(q);
}

TEST_F(ArenaTest, ExhaustionCallsTheCallbackAndRecoversAfterFrees) {
    static int calls = 0;
    calls = 0;
    md_RegisterCallbackOnError([](uint32_t) { ++calls; });
    std::vector<void*> blocks;
    for (;;) {
        void* p = nullptr;
        if (!QX_MemMAlloc(&p, 60000)) break;
        blocks.push_back(p);
    }
    EXPECT_GT(blocks.size(), 250u);
    EXPECT_EQ(calls, 1);
    for (void*& p : blocks) QX_MemFree(&p);
    void* p = nullptr;
    EXPECT_TRUE(QX_MemMAlloc(&p, 1000000)) << "freed memory is found again by merging";
    QX_MemFree(&p);
    md_RegisterCallbackOnError(nullptr);
    EXPECT_EQ(vDinamica, 0u);
}

TEST_F(ArenaTest, OffsetsRoundTrip) {
    void* p = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&p, 8));
    uint32_t off = QX_ArenaOff(p);
    EXPECT_NE(off, 0u);
    EXPECT_EQ(QX_ArenaPtr(off), p);
    EXPECT_EQ(QX_ArenaOff(nullptr), 0u);
    EXPECT_EQ(QX_ArenaPtr(0), nullptr);
    QX_MemFree(&p);
}

// md_FitsInPlace: a block given room to grow is written in place up to its
// chunk, never beyond it, and only live blocks qualify.
TEST_F(ArenaTest, GrowsWithinTheChunkOnly) {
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

TEST_F(ArenaTest, RefusesWhatIsNotALiveBlock) {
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
