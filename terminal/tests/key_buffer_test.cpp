/*
 * Tests the key buffer shared by the keyboard side and the reader, and the two key lookups. Single
 * pushes are capped at 1024 and come out oldest first. A paste ignores the cap but takes at most
 * 255 bytes, each pushed as a sign-extended char. A popped key pushed back goes to the tail. A
 * second thread may push while the reader pops without losing or reordering keys. QX_KeyConverter
 * and keybMapKey are then checked against fixed tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "terminal/key_buffer.h"
#include "terminal/keyboard.h"

namespace {

class KeyBufferTest : public ::testing::Test {
protected:
    void SetUp() override { eMFormKeysBufferClear(); }
    void TearDown() override { eMFormKeysBufferClear(); }
};

// Pushes beyond 1024 are dropped, not the oldest keys, so 1 and 2 still come out first.
TEST_F(KeyBufferTest, CapAt1024SinglePushesFirstInFirstOut) {
    for (int i = 1; i <= 1100; ++i) eMFormKeysBufferPushKey(i);
    EXPECT_EQ(eMFormKeysBufferGetLength(), 1024);
    EXPECT_EQ(eMFormKeysBufferPopKey(), 1);
    EXPECT_EQ(eMFormKeysBufferPopKey(), 2);
}

// The buffer is already full, yet the paste still adds 255 of the 300 bytes: 1024 + 255 = 1279.
TEST_F(KeyBufferTest, PasteIgnoresTheCapAndTakesAtMost255Bytes) {
    for (int i = 0; i < 1024; ++i) eMFormKeysBufferPushKey('k');
    std::string text(300, 'p');
    eMFormKeysBufferPushKeys(text.c_str(), 255);
    EXPECT_EQ(eMFormKeysBufferGetLength(), 1024 + 255);
}

// Byte 0xC7 is pushed as a signed char, -57. PopKey returns 0 once the buffer is empty, and
// QX_KeyConverter turns -57 back into 0xC7.
TEST_F(KeyBufferTest, PastedBytesAreSignExtendedAndReadAsTheirByte) {
    eMFormKeysBufferPushKeys("\xC7" "a", 10);
    EXPECT_EQ(eMFormKeysBufferPopKey(), -57);
    EXPECT_EQ(eMFormKeysBufferPopKey(), 'a');
    EXPECT_EQ(eMFormKeysBufferPopKey(), 0);  // empty
    EXPECT_EQ(QX_KeyConverter(-57), 0xC7);
}

// A popped key pushed back with PushKeys joins the tail, so the newer '2' is read before it.
TEST_F(KeyBufferTest, PushedBackKeyGoesBehindNewerKeys) {
    eMFormKeysBufferPushKey('1');
    int first = eMFormKeysBufferPopKey();
    eMFormKeysBufferPushKey('2');
    char back[2] = {static_cast<char>(first), 0};
    eMFormKeysBufferPushKeys(back, 1);
    EXPECT_EQ(eMFormKeysBufferPopKey(), '2');
    EXPECT_EQ(eMFormKeysBufferPopKey(), '1');
}

// The producer waits while the buffer is at capacity, so the cap drops no key. The reader treats 0
// as "empty" and yields, and it must see 1 to 20000 in order.
TEST_F(KeyBufferTest, TwoThreadsLoseNothingAndKeepOrder) {
    constexpr int kKeys = 20000;
    std::thread producer([] {
        for (int i = 1; i <= kKeys; ++i) {
            while (eMFormKeysBufferGetLength() >= kKeyBufferCapacity) std::this_thread::yield();
            eMFormKeysBufferPushKey(i);
        }
    });
    int expected = 1;
    while (expected <= kKeys) {
        int key = eMFormKeysBufferPopKey();
        if (key == 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(key, expected);
        ++expected;
    }
    producer.join();
    EXPECT_EQ(eMFormKeysBufferGetLength(), 0);
}

TEST(KeyConverter, Table) {
    struct Case {
        int gdk;
        uint8_t code;
    };
    const Case cases[] = {
        {0xFF08, 8},   {0xFF0D, 13},  {0xFF8D, 13},  {0xFF1B, 27},  {0xFF50, 10},  {0xFF95, 10},
        {0xFF51, 1},   {0xFF96, 1},   {0xFF52, 4},   {0xFF97, 4},   {0xFF53, 2},   {0xFF98, 2},
        {0xFF54, 3},   {0xFF99, 3},   {0xFF57, 11},  {0xFF9C, 11},  {0xFF63, 7},   {0xFF9E, 7},
        {0xFFFF, 9},   {0xFF9F, 9},   {0xFF9A, 0x55}, {0xFF9B, 0x56}, {0xFFAA, '*'}, {0xFFAB, '+'},
        {0xFFAC, ','}, {0xFFAD, '-'}, {0xFFAE, '.'}, {0xFFAF, '/'}, {0xFFB0, '0'}, {0xFFB9, '9'},
        {0xFFBE, 14},  {0xFFBF, 15},  {0xFFC0, 16},  {0xFFC1, 17},  {0xFFC9, 25},  {0xFFE1, 6},
        {0xFFE2, 6},   {0xFFE9, 6},   {0xFFEA, 6},   {0xFFE3, 0xE3}, {'a', 'a'},    {'7', '7'},
    };
    for (const Case& c : cases) EXPECT_EQ(QX_KeyConverter(c.gdk), c.code) << std::hex << c.gdk;
}

// Within each string, keybMapKey gives the next character and wraps from the last to the first:
// '1' gives 'Q' and 'z' gives '1'. A character in no string comes back unchanged.
TEST(KeyMapKey, Cycles) {
    const char* cycles[] = {"1QZ.qz", "2ABCabc", "3DEFdef", "4GHIghi", "5JKLjkl", "6MNOmno",
                            "7PRSprs", "8TUVtuv", "9WXYwxy", "0 ", "*,\\/!@#$%^&()+-=?<>:;"};
    for (const char* cycle : cycles) {
        std::string s = cycle;
        for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(keybMapKey(s[i]), s[(i + 1) % s.size()]) << cycle << i;
    }
    EXPECT_EQ(keybMapKey('"'), '"');
    EXPECT_EQ(keybMapKey('~'), '~');
}

}  // namespace
