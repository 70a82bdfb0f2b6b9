/*
 * Drives the terminal's data-entry routines (menus, the text prompt, the paged message screen, key
 * and touch waits and the drawing loop) on a 20 by 8 display under the test clock. A test first
 * schedules keys and callbacks at given ticks with clock.keyAt and clock.at and then calls the
 * routine. The routine runs them as its waiting moves the clock, so a 30 second timeout passes at
 * once. lookAt schedules a copy of every line's text and attributes, and the assertions read that
 * copy after the routine returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/qx_display_geometry.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "terminal/display_model.h"
#include "terminal/key_buffer.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "terminal/tests/terminal_test_clock.h"
#include "core/qx_text.h"

namespace {

// Key values as the routines receive them. Enter and Escape are 13 and 27 in the low byte, as in
// the Tag table of the configuration tests.
constexpr int kEnter = 0xFF0D, kEscape = 0xFF1B, kLeft = 0xFF51, kShift = 0xFFE1, kDown = 0xFF54;

class DataEntryTest : public ::testing::Test {
protected:
    // Every test starts with a fresh heap, a shown window (gHiddenMode 0), a display of 20 columns
    // by 8 lines in a 120 by 64 pixel model, and an empty key buffer.
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        gHiddenMode = 0;
        QX_SetDisplayGeometry(20, 8);
        displayModel().configure(20, 8, 120, 64);
        eMFormKeysBufferClear();
    }
    // Clears the keys and touch areas a test left behind and sets the geometry back to 21 by 8
    // before the heap is finalised.
    void TearDown() override {
        eMFormKeysBufferClear();
        ClipscrClear();
        QX_SetDisplayGeometry(21, 8);
        md_Finalize();
    }
    // Snapshot of the screen at a moment of the test clock.
    void lookAt(uint32_t when) {
        // The copy is taken at tick `when`, while the routine under test is still running. A later
        // lookAt replaces it, because both vectors are cleared first.
        clock.at(when, [this] {
            screen.clear();
            attrs.clear();
            for (int i = 0; i < 8; ++i) {
                screen.push_back(QX_DispLineText(static_cast<uint8_t>(i)));
                attrs.push_back(displayModel().lineAttributes(i));
            }
        });
    }
    TestClock clock;
    std::vector<std::string> screen;
    std::vector<std::vector<uint8_t>> attrs;
};

// Gives the entries "Item 1" to "Item n". Item numbers therefore equal the menu's return values in
// the tests below.
std::vector<std::string> items(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("Item " + std::to_string(i));
    return v;
}

// Keeps the entry strings alive for the menu. pointers hold the c_str() of names and menu holds
// pointers.data(), so a fixture must stay where it was built and must not be copied.
struct MenuFixture {
    std::vector<std::string> names;
    std::vector<const char*> pointers;
    KeybMenu menu{};
    MenuFixture(int n, const char* title) : names(items(n)) {
        for (auto& s : names) pointers.push_back(s.c_str());
        menu = {title, pointers.data(), static_cast<uint8_t>(n)};
    }
};

// Worked through: page 1 shows items 1 to 8 with Proximo as entry 9. Page 2 has Anterior, items 9
// to 15 and Proximo. Page 3 has Anterior, 16 and 17, so entry 3 of page 3 returns 17.
TEST_F(DataEntryTest, MenuOf17ItemsHasThreePagesAndEntry3OfPage3Is17) {
    MenuFixture m(17, "");
    lookAt(50);
    clock.keyAt(100, '9');
    clock.keyAt(200, kEnter);  // "Proximo"
    lookAt(350);
    clock.keyAt(400, '9');
    clock.keyAt(500, kEnter);
    lookAt(650);
    clock.keyAt(700, '3');
    clock.keyAt(800, kEnter);
    // Keep the snapshots of each page apart.
    std::vector<std::vector<std::string>> pages;
    // Runs just after each lookAt (50, 350, 650), so each copy is kept before the next page's
    // snapshot replaces it.
    clock.at(60, [&] { pages.push_back(screen); });
    clock.at(360, [&] { pages.push_back(screen); });
    clock.at(660, [&] { pages.push_back(screen); });
    EXPECT_EQ(keybMenu(&m.menu, 1, 30), 17);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0][0], "[1]Item 1");
    EXPECT_EQ(pages[0][7], " 8 Item 8");
    // Without a title a page of 9 entries starts its window at the highlighted entry.
    EXPECT_EQ(pages[1][0], "[2]Item 9");
    EXPECT_EQ(pages[1][6], " 8 Item 15");
    EXPECT_EQ(pages[1][7], " 9 Proximo");
    EXPECT_EQ(pages[2][0], " 1 Anterior");
    EXPECT_EQ(pages[2][1], "[2]Item 16");
    EXPECT_EQ(pages[2][2], " 3 Item 17");
    // After the menu returns, the display is empty again.
    EXPECT_STREQ(QX_DispLineText(0), "");  // cleared on return
}

// With 16 items, page 2 holds Anterior and items 9 to 16 as entries 1 to 9. A default of 16
// therefore opens page 2 with entry 9 highlighted, and Enter returns it.
TEST_F(DataEntryTest, MenuDefault16Of16OpensOnPage2WithEntry9Highlighted) {
    MenuFixture m(16, "");
    lookAt(50);
    clock.keyAt(100, kEnter);
    EXPECT_EQ(keybMenu(&m.menu, 16, 30), 16);
    ASSERT_EQ(screen.size(), 8u);
    EXPECT_EQ(screen[0], "[9]Item 16");  // the window starts at the highlighted entry
    EXPECT_EQ(attrs[0][0], 2);
}

// The 7 at tick 100 only highlights; the snapshot at 150 is taken while the menu waits, and only
// Enter at 300 returns 7.
TEST_F(DataEntryTest, MenuDigitHighlightsOnlyEnterChooses) {
    MenuFixture m(9, "MENU");
    lookAt(150);
    clock.keyAt(100, '7');
    clock.keyAt(300, kEnter);
    EXPECT_EQ(keybMenu(&m.menu, 1, 30), 7);
    // The title is centred: (20 - 4) / 2 = 8 spaces before "MENU", so its first letter is
    // attribute cell 8.
    EXPECT_EQ(screen[0], "        MENU");
    EXPECT_EQ(attrs[0][8], 1);  // title underlined
}

TEST_F(DataEntryTest, MenuMovesWithArrowsAndFunctionKeys) {
    struct Case {
        std::vector<int> keys;
        uint8_t expected;
    };
    const Case cases[] = {
        {{kDown, kDown, kEnter}, 3},
        {{0xFFC0, 0xFFC1}, 2},              // F3 down, F4 chooses
        {{'5', kEnter}, 5},                 // a digit highlights its entry
        {{'9', 0xFFBF, '*', 0xFF53}, 4},    // 6 entries: 9 is the last; F2 and '*' go up; Right chooses
        {{kDown, kDown, kDown, kDown, kDown, kDown, kDown, kEnter}, 6},  // no wrap at the bottom
        {{0xFF52, kEnter}, 1},              // no wrap at the top
        {{0xFFBE}, 0},                      // F1 backs out
    };
    // All cases share one fixture and one clock. Each case schedules its keys 50 ticks apart,
    // starting from the clock's current tick.
    MenuFixture m(6, "");
    for (const Case& c : cases) {
        uint32_t t = clock.ticks();
        for (int key : c.keys) clock.keyAt(t += 50, key);
        EXPECT_EQ(keybMenu(&m.menu, 1, 30), c.expected) << c.keys.size();
    }
}

// The timeout is in seconds. The '7' at tick 100 restarts the 2 s wait, so the menu gives up from
// tick 2100 on, with 255.
TEST_F(DataEntryTest, MenuTimesOutWith255) {
    MenuFixture m(9, "");
    clock.keyAt(100, '7');
    EXPECT_EQ(keybMenu(&m.menu, 1, 2), 255);
    EXPECT_GE(clock.ticks(), 2100u);
    EXPECT_LT(clock.ticks(), 2600u);
}

// Left and Escape both back out with 0. A menu without entries returns 0 at once.
TEST_F(DataEntryTest, MenuBackAndEdgeCounts) {
    MenuFixture m(3, "");
    clock.keyAt(100, kLeft);
    EXPECT_EQ(keybMenu(&m.menu, 2, 30), 0);
    clock.keyAt(200, kEscape);
    EXPECT_EQ(keybMenu(&m.menu, 2, 30), 0);
    KeybMenu empty{"", nullptr, 0};
    EXPECT_EQ(keybMenu(&empty, 1, 1), 0);
}

// 12 items: page 2 is Anterior plus items 9 to 12. Going back lands on page 1 with entry 8
// highlighted, Down reaches Proximo, and Enter on page 2 picks entry 2, item 9.
TEST_F(DataEntryTest, MenuPreviousPageHighlightsEntry8) {
    MenuFixture m(12, "");
    clock.keyAt(100, '9');
    clock.keyAt(150, kEnter);  // page 2
    clock.keyAt(300, '1');
    clock.keyAt(350, kEnter);  // "Anterior"
    lookAt(450);
    clock.keyAt(500, kDown);
    clock.keyAt(600, kEnter);  // from 8 down to "Proximo" (9): page 2 again
    clock.keyAt(800, kEnter);  // entry 2 = item 9
    EXPECT_EQ(keybMenu(&m.menu, 1, 30), 9);
    EXPECT_EQ(screen[0], "[8]Item 8");
    EXPECT_EQ(screen[1], " 9 Proximo");
}

// The Shift key moves the last typed character to the next letter of its key, here from '2' to A
// and then B.
TEST_F(DataEntryTest, PromptAlphaKeyCyclesTheLastCharacter) {
    char text[11] = "";
    clock.keyAt(100, '2');
    clock.keyAt(200, kShift);
    clock.keyAt(300, kShift);
    clock.keyAt(400, kEnter);
    EXPECT_TRUE(keybGetString(4, 0, "NOME", text, 10, nullptr));
    EXPECT_STREQ(text, "B");
}

TEST_F(DataEntryTest, PromptShowsTitleValueAndBlinkingCursor) {
    char text[11] = "AB";
    std::vector<std::string> shots;
    clock.at(10, [&] { shots.push_back(QX_DispLineText(4)); });
    clock.at(450, [&] { shots.push_back(QX_DispLineText(4)); });
    lookAt(20);
    clock.keyAt(1000, kEscape);
    EXPECT_FALSE(keybGetString(4, 2, "NOME", text, 10, nullptr));
    EXPECT_STREQ(text, "AB");  // cancelled: the caller's text is untouched
    EXPECT_EQ(screen[0], std::string(8, ' ') + "NOME");
    EXPECT_EQ(attrs[0][0], 2);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0], "  AB_");  // insert mode cursor
    EXPECT_EQ(shots[1], "  AB");   // blinked off
}

TEST_F(DataEntryTest, PromptEditingKeys) {
    struct Case {
        const char* initial;
        std::vector<int> keys;
        const char* expected;
    };
    // Each case uses a 6-byte buffer and a limit of 5 characters, so "abcde" is full. Enter comes
    // 100 ticks after the last key.
    const Case cases[] = {
        {"", {'1', '2', '3', 0xFF08}, "12"},                       // backspace
        {"abc", {0xFF50, 0xFFFF}, "bc"},                           // home, delete
        {"abc", {0xFF51, 0xFF51, 'X'}, "aXbc"},                    // insert in the middle
        {"abc", {0xFF51, 0xFF51, 0xFF63, 'X'}, "aXc"},             // overwrite mode
        {"abc", {0xFF50, 0xFF57, 'd'}, "abcd"},                    // end
        {"", {'5', kShift, kShift, kShift}, "L"},                  // 5 J K L
        {"abcde", {'f'}, "abcde"},                                 // full: a key at the end is ignored
        {"abcde", {0xFF50, 'Z'}, "Zbcde"},                         // full: inserting overwrites
        {"", {0xFFBE, 'x', 0xFFC1, 'y'}, "xy"},                    // F1 left, F4 right
    };
    for (const Case& c : cases) {
        char text[6];
        std::strcpy(text, c.initial);
        uint32_t t = clock.ticks() + 100;
        for (int key : c.keys) clock.keyAt(t += 100, key);
        clock.keyAt(t + 100, kEnter);
        EXPECT_TRUE(keybGetString(3, 0, nullptr, text, 5, nullptr)) << c.initial;
        EXPECT_STREQ(text, c.expected) << c.initial;
    }
}

// The key at tick 10000 restarts the 30 s, so the prompt gives up about 40000 ticks after it
// started, leaving the text empty.
TEST_F(DataEntryTest, PromptGivesUpAfter30SecondsWithoutAKey) {
    char text[5] = "";
    clock.keyAt(10000, '1');  // restarts the 30 s
    uint32_t start = clock.ticks();
    EXPECT_FALSE(keybGetString(3, 0, nullptr, text, 4, nullptr));
    EXPECT_GE(clock.ticks() - start, 40000u);
    EXPECT_LT(clock.ticks() - start, 40500u);
    EXPECT_STREQ(text, "");
}

TEST_F(DataEntryTest, PagedScreenCentresLinesAndEndsOnTheExitKey) {
    const char* lines[] = {"UM", "DOIS", "TRES"};
    const uint8_t styles[] = {0, 2, 0};
    lookAt(50);
    clock.keyAt(100, 'x');  // not the exit key
    clock.keyAt(700, kEnter);
    // The exit key is given as 13 and Enter ends the screen with 13. The 'x' at tick 100 does not
    // end it.
    EXPECT_EQ(keybWaitAltScreen2("TIT", "ROD", 3, lines, styles, 13, 2000, 10000, 0, false), 13);
    // 6 usable lines between title and footer, 3 text lines: from line 1 + 1.
    EXPECT_EQ(screen[0], "        TIT");
    EXPECT_EQ(screen[2], "UM");
    EXPECT_EQ(screen[3], "DOIS");
    EXPECT_EQ(attrs[3][0], 2);
    EXPECT_EQ(screen[4], "TRES");
    EXPECT_EQ(screen[7], "        ROD");
}

TEST_F(DataEntryTest, PagedScreenAlignsLinesWithTheInstalledAligner) {
    // The aligner is process-wide, so it is removed again right after the call so that other tests
    // do not use it.
    termSetTextAligner(strAlign);
    const char* lines[] = {"MEIO", "FIM"};
    lookAt(50);
    EXPECT_EQ(keybWaitAltScreen2(nullptr, nullptr, 2, lines, nullptr, 0, 1000, 0, QX_ALIGN_CENTRE, false), 0);
    termSetTextAligner(nullptr);
    // No title or footer: 8 rows, 2 lines centred vertically from line 3.
    EXPECT_EQ(screen[3], "        MEIO");
    EXPECT_EQ(screen[4], "        FIM");
}

// A default of 9 with a title: the window holds 7 entries and ends at entry 9, so it shows entries
// 3 to 9.
TEST_F(DataEntryTest, MenuWithTitleKeepsTheLastEntryOnTheLastLine) {
    MenuFixture m(9, "OPCOES");
    lookAt(50);
    clock.keyAt(100, kEscape);
    EXPECT_EQ(keybMenu(&m.menu, 9, 30), 0);
    // 7 entry lines under the title; the window ends with entry 9.
    EXPECT_EQ(screen[0], "       OPCOES");
    EXPECT_EQ(screen[1], " 3 Item 3");
    EXPECT_EQ(screen[7], "[9]Item 9");
}

TEST_F(DataEntryTest, PagedScreenTurnsPagesAndTimesOut) {
    std::vector<std::string> names = items(8);
    std::vector<const char*> lines;
    for (auto& s : names) lines.push_back(s.c_str());
    std::vector<std::string> tops;
    clock.at(100, [&] { tops.push_back(QX_DispLineText(2)); });
    clock.at(1100, [&] { tops.push_back(QX_DispLineText(2)); });
    // 6 rows: 2 pages of 4 lines, centred from line 1 + 1.
    EXPECT_EQ(keybWaitAltScreen2("T", "F", 8, lines.data(), nullptr, 0, 1000, 2000, 0, false), 0);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[0], "Item 1");
    EXPECT_EQ(tops[1], "Item 5");
    // A page changes every 1000 ticks and the screen ends after 2000 of waiting, three cycles in
    // all. With 0 lines the call returns 0.
    EXPECT_EQ(clock.ticks(), 3000u);  // three cycles of 1000 ms
    EXPECT_EQ(keybWaitAltScreen2("T", "F", 0, lines.data(), nullptr, 0, 1000, 2000, 0, false), 0);
}

// keybWait returns only the key it was asked for, here 13. Keys before it are read and dropped, so
// the buffer is empty afterwards.
TEST_F(DataEntryTest, KeybWaitIgnoresOtherKeys) {
    clock.keyAt(100, 'a');
    clock.keyAt(200, kEscape);
    clock.keyAt(300, kEnter);
    EXPECT_EQ(keybWait(13), 13);
    EXPECT_EQ(eMFormKeysBufferGetLength(), 0);
}

// Hidden mode, no window: keybWait(0) returns 0 and a menu with timeout -1 returns 255 without
// waiting for a key.
TEST_F(DataEntryTest, WithoutAWindowWaitsForAKeyEnd) {
    gHiddenMode = 1;
    EXPECT_EQ(keybWait(0), 0);
    MenuFixture m(3, "");
    EXPECT_EQ(keybMenu(&m.menu, 1, -1), 255);
    gHiddenMode = 0;
}

// true returns the key and leaves it in the buffer, false takes it out, and once the buffer is
// empty the call gives 0.
TEST_F(DataEntryTest, KeybGetWaitKeepsAKey) {
    eMFormKeysBufferPushKey('4');
    EXPECT_EQ(keybGetWait(100, true), '4');
    EXPECT_EQ(keybGetWait(100, false), '4');
    EXPECT_EQ(keybGetWait(100, false), 0);
}

// A touch inside a registered area becomes that area's key, 'T'. QX_GetKey looks at touches only
// when it may wait.
TEST_F(DataEntryTest, TouchesBecomeKeysThroughTouchAreas) {
    TouchArea area{1, 10, 10, 20, 20, 'T', 0};
    ASSERT_EQ(ClipscrRegister(&area, false), kClipscrOk);
    displayModel().setTouched(15, 15);
    EXPECT_EQ(QX_GetKey(0), 0);  // no wait: touches are not looked at
    EXPECT_EQ(QX_GetKey(500), 'T');
    int x = 0, y = 0;
    QX_TouchGetLastArea(&x, &y);
    // The touch was taken, so no last area is left (-1). A touch outside every area is taken as
    // well but gives no key.
    EXPECT_EQ(x, -1);  // taken
    displayModel().setTouched(100, 50);  // outside every area: taken, no key
    EXPECT_EQ(QX_GetKey(200), 0);
    EXPECT_FALSE(displayModel().peekTouched(nullptr, nullptr));
    displayModel().setTouched(7, 9);
    uint16_t tx = 0, ty = 0;
    // QX_TouchGet returns the raw coordinates. When no touch comes within 300 ticks it returns
    // false.
    EXPECT_TRUE(QX_TouchGet(&tx, &ty, 0));
    EXPECT_EQ(tx, 7);
    EXPECT_EQ(ty, 9);
    EXPECT_FALSE(QX_TouchGet(&tx, &ty, 300));
}

// With the keyboard disabled, or with gHiddenMode set, QX_GetKey waits the whole time and returns
// 0, yet the '1' stays in the buffer for the last call.
TEST_F(DataEntryTest, DisabledKeyboardOrHiddenModeWaitsAndGivesNothing) {
    eMFormKeysBufferPushKey('1');
    QX_KeybEnable(false);
    uint32_t start = clock.ticks();
    EXPECT_EQ(QX_GetKey(700), 0);
    EXPECT_EQ(clock.ticks() - start, 700u);
    QX_KeybEnable(true);
    gHiddenMode = 1;
    EXPECT_EQ(QX_GetKey(100), 0);
    gHiddenMode = 0;
    EXPECT_EQ(QX_GetKey(100), '1');
}

namespace drawing {
// These count and record the drawing loop's callbacks, and the test resets them before each use.
int draws = 0, renders = 0;
uint16_t lastX = 0, lastY = 0;
bool draw(uint16_t x, uint16_t y, uint16_t, uint32_t) {
    ++draws;
    lastX = x;
    lastY = y;
    return true;
}
void render() { ++renders; }
}  // namespace drawing

// Two touches give two draws and two renders, and the last point drawn is the second touch. The
// loop returns 13 at Enter, after the 500 ms quiet time that follows the touch at 200.
TEST_F(DataEntryTest, DrawingLoopDrawsTouchesAndEndsOnEnter) {
    drawing::draws = drawing::renders = 0;
    displayModel().setTouched(12, 34);
    clock.at(200, [] { displayModel().setTouched(13, 35); });
    clock.keyAt(300, '5');     // keys are read only after 500 ms without a touch
    clock.keyAt(400, kEnter);
    int result = QX_TouchAndDrawing(120, 64, 2, 0xFF000000u, drawing::draw, drawing::render, nullptr, 5000);
    EXPECT_EQ(result, 13);
    EXPECT_EQ(drawing::draws, 2);
    EXPECT_EQ(drawing::renders, 2);
    EXPECT_EQ(drawing::lastX, 13);
    EXPECT_EQ(drawing::lastY, 35);
    EXPECT_GT(clock.ticks(), 700u);  // 500 ms after the last touch at 200
    uint16_t x, y;
    displayModel().setTouched(1, 1);
    // Touches are reported by QX_TouchGet again once the loop has returned.
    EXPECT_TRUE(QX_TouchGet(&x, &y, 0));  // drawing mode is off again
}

TEST_F(DataEntryTest, DrawingLoopEndsAfterTheIdleTime) {
    uint32_t start = clock.ticks();
    // With no touch or key, the loop returns 0 when its idle time of 1000 ticks has passed.
    EXPECT_EQ(QX_TouchAndDrawing(120, 64, 2, 0, drawing::draw, drawing::render, nullptr, 1000), 0);
    EXPECT_GE(clock.ticks() - start, 1000u);
}

TEST_F(DataEntryTest, LongHighlightedMenuEntryScrolls) {
    const char* entries[] = {"A VERY LONG MENU ENTRY TEXT", "B"};
    KeybMenu menu{"", entries, 2};
    std::vector<std::string> shots;
    for (uint32_t t : {100u, 500u, 700u}) clock.at(t, [&] { shots.push_back(QX_DispLineText(0)); });
    clock.keyAt(900, kEnter);
    EXPECT_EQ(keybMenu(&menu, 1, 30), 1);
    ASSERT_EQ(shots.size(), 3u);
    // "[1]" and the entry text share the display's 20 columns, so the highlighted entry is cut. It
    // starts moving only after a 400 ms pause and then moves one character every 200 ms.
    EXPECT_EQ(shots[0], "[1]A VERY LONG MENU");   // cut to the 20 columns
    EXPECT_EQ(shots[1], "[1] VERY LONG MENU E");  // after the 400 ms pause, one step
    EXPECT_EQ(shots[2], "[1]VERY LONG MENU EN");  // 200 ms later, the next
}

}  // namespace
