// Scoped arena blocks: each shape takes one arena block and gives it back,
// texts stop at their limit, and running out of memory is reported, never
// thrown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "core/qx_arena_buffer.h"
#include "core/qx_mem.h"

namespace {

// Tests ArenaBuffer, which owns one arena block for its lifetime: zeroed blocks, NUL-terminated
// copies, texts that grow up to a limit, moves and releases, and running out of memory. SetUp
// builds a fresh arena over gHeapArea before each test and resets vDinamica, which the tests read
// as the number of arena blocks in use. A leaked or extra block therefore shows up as a wrong
// count. md_BlockSize checks how much room a block really took.
class ArenaBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        vDinamica = 0;
    }
};

TEST_F(ArenaBufferTest, AZeroedBlockIsOneArenaBlockGivenBackAtTheEndOfItsScope) {
    // Dirty the arena first, so zeroes are the buffer's doing.
    void* dirty = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&dirty, 40));
    std::memset(dirty, 0xAB, 40);
    QX_MemFree(&dirty);
    {
        ArenaBuffer block(40);
        ASSERT_FALSE(block.failed());
        EXPECT_EQ(vDinamica, 1u);
        EXPECT_EQ(block.size(), 40u);
        for (size_t i = 0; i < 40; ++i) ASSERT_EQ(block.data()[i], 0) << i;
    }
    EXPECT_EQ(vDinamica, 0u);
    // Zero bytes is not a failure: data stays null and no block is taken.
    ArenaBuffer none(0);
    EXPECT_FALSE(none.failed());
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(vDinamica, 0u) << "nothing is taken for zero bytes";
}

TEST_F(ArenaBufferTest, ACopyEndsWithANulAndKeepsEmbeddedBytes) {
    const std::string text("ab\0cd", 5);
    ArenaBuffer copy = ArenaBuffer::copyOf(text);
    ASSERT_FALSE(copy.failed());
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_EQ(copy.view(), text);
    EXPECT_EQ(copy.chars()[5], '\0');
    EXPECT_STREQ(copy.c_str(), "ab");
    EXPECT_GE(md_BlockSize(copy.data()), 6u);
    // The 16-byte slack allows for arena rounding but rules out the spare room a growing text
    // would reserve.
    EXPECT_LT(md_BlockSize(copy.data()), 6u + 16u) << "a copy takes the text's size, not a growing text's room";
    ArenaBuffer empty = ArenaBuffer::copyOf("");
    EXPECT_FALSE(empty.failed());
    EXPECT_NE(empty.data(), nullptr) << "an empty copy is still a NUL-terminated block";
    EXPECT_STREQ(empty.c_str(), "");
}

TEST_F(ArenaBufferTest, ATextGrowsUpToItsLimitAndCutsTheRest) {
    struct Case {
        size_t limit;
        std::string pieces[3];
        std::string expected;
        bool cut;
    };
    // In the second case, "abcdef" plus "ghijkl" reaches the limit of 10 at "abcdefghij", and "mn"
    // is dropped. Every append still returns true, because cutting is reported by cut(), not as a
    // failure. A limit of 0 cuts even "a".
    const Case cases[] = {
        {10, {"abc", "def", "ghi"}, "abcdefghi", false},
        {10, {"abcdef", "ghijkl", "mn"}, "abcdefghij", true},
        {0, {"a", "", ""}, "", true},
        {200, {std::string(100, 'x'), std::string(90, 'y'), std::string(20, 'z')},
         std::string(100, 'x') + std::string(90, 'y') + std::string(10, 'z'), true},
    };
    for (const Case& c : cases) {
        ArenaBuffer t = ArenaBuffer::text(c.limit);
        for (const std::string& piece : c.pieces) EXPECT_TRUE(t.append(piece));
        EXPECT_FALSE(t.failed());
        EXPECT_EQ(t.view(), c.expected) << "limit " << c.limit;
        EXPECT_EQ(t.cut(), c.cut) << "limit " << c.limit;
        EXPECT_EQ(std::string(t.c_str()), c.expected) << "a NUL follows the text";
        if (t.data()) {
            // The limit plus one byte for the NUL, plus the same 16-byte slack.
            EXPECT_LE(md_BlockSize(t.data()), c.limit + 1 + 16) << "never much past the limit";
        }
    }
}

TEST_F(ArenaBufferTest, FormattedAppendsOfAnyLength) {
    ArenaBuffer t = ArenaBuffer::text(1000);
    EXPECT_TRUE(t.appendf("%02u/%02u/%04u", 7u, 3u, 2024u));
    EXPECT_TRUE(t.append(' '));
    EXPECT_TRUE(t.appendf("%s", std::string(300, 'q').c_str()));
    EXPECT_EQ(t.view(), "07/03/2024 " + std::string(300, 'q'));
    // A formatted result too long to write directly (300 bytes) goes through a block of its own,
    // which is freed before appendf returns.
    EXPECT_EQ(vDinamica, 1u) << "the long format's own block is gone again";
}

TEST_F(ArenaBufferTest, RunningOutOfMemoryIsReportedAndTheBufferStaysUsable) {
    // One byte more than the whole arena can never be allocated.
    ArenaBuffer huge(gHeapSize + 1u);
    EXPECT_TRUE(huge.failed());
    EXPECT_EQ(huge.data(), nullptr);
    EXPECT_EQ(vDinamica, 0u);

    // A text that can't grow keeps what it had and takes nothing more.
    ArenaBuffer t = ArenaBuffer::text(SIZE_MAX);
    ASSERT_TRUE(t.append("kept"));
    EXPECT_FALSE(t.append(std::string_view(reinterpret_cast<const char*>(gHeapArea), gHeapSize)));
    EXPECT_TRUE(t.failed());
    EXPECT_EQ(t.view(), "kept");
    // The failure sticks, so even a small append is refused afterwards.
    EXPECT_FALSE(t.append("more"));
    EXPECT_EQ(t.view(), "kept");

    ArenaBuffer copy = ArenaBuffer::copyOf(std::string_view(reinterpret_cast<const char*>(gHeapArea), gHeapSize));
    EXPECT_TRUE(copy.failed());
    // A failed copy still gives an empty C string rather than null.
    EXPECT_STREQ(copy.c_str(), "");
}

TEST_F(ArenaBufferTest, MovingAndReleasingHandTheBlockOn) {
    ArenaBuffer a = ArenaBuffer::copyOf("moved");
    ArenaBuffer b = std::move(a);
    EXPECT_EQ(a.data(), nullptr);  // NOLINT: the moved-from buffer is empty by contract
    EXPECT_EQ(b.view(), "moved");
    EXPECT_EQ(vDinamica, 1u);
    // After release the caller owns the block and must free it with QX_MemFree, so the count stays
    // at 1 until then.
    char* block = b.release();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_STREQ(block, "moved");
    EXPECT_EQ(vDinamica, 1u) << "a released block belongs to its new owner";
    QX_MemFree(&block);
    EXPECT_EQ(vDinamica, 0u);
}

}  // namespace
