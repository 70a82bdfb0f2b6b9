// The Dialogs screens drawn on displays of several sizes, looked at while
// they wait for a key on the test clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/qx_display_geometry.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "terminal/display_model.h"
#include "terminal/key_buffer.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "libs/ui/dialog_screens.h"
#include "terminal/tests/terminal_test_clock.h"

namespace {

constexpr int kEnter = 0xFF0D, kEscape = 0xFF1B;

// Each test starts on a fresh arena from md_Initialize with an empty key buffer, and TearDown puts
// both the display geometry and the display model back to 21 columns by 8 lines, so a test that
// changes the size does not leak it into the next one.
class DialogScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        gHiddenMode = 0;
        eMFormKeysBufferClear();
    }
    void TearDown() override {
        eMFormKeysBufferClear();
        ClipscrClear();
        QX_SetDisplayGeometry(21, 8);
        displayModel().configure(21, 8, 0, 0);
        md_Finalize();
    }
    // The geometry the screen code lays out against and the model that lookAt reads back are set
    // to the same size together; if only one were changed, the snapshots would not match what was
    // drawn.
    void useDisplay(int cols, int lines) {
        QX_SetDisplayGeometry(static_cast<uint16_t>(cols), static_cast<uint16_t>(lines));
        displayModel().configure(cols, lines, 0, 0);
    }
    // Snapshot of every line (text padded to the columns, attribute digits).
    void lookAt(uint32_t when) {
        // The snapshot runs on the test clock at tick `when`, while the screen under test is still
        // waiting for a key and before it clears itself on return; a later lookAt replaces an
        // earlier one. Attribute values are written as '0' + a without clamping.
        clock.at(when, [this] {
            screen.clear();
            attrs.clear();
            for (int i = 0; i < displayModel().lines(); ++i) {
                screen.push_back(displayModel().lineText(i));
                std::string digits;
                for (uint8_t a : displayModel().lineAttributes(i)) digits.push_back(static_cast<char>('0' + a));
                attrs.push_back(digits);
            }
        });
    }
    TestClock clock;
    std::vector<std::string> screen;
    std::vector<std::string> attrs;
};

TEST_F(DialogScreensTest, QuestionScreenWithTheUsualLabels) {
    useDisplay(21, 8);
    lookAt(50);
    // '2' answers yes here, as the answers test shows; it comes after the snapshot at 50, so the
    // screen is seen while it is still waiting.
    clock.keyAt(300, '2');
    EXPECT_TRUE(Wmls_utilQuestion("Confirm", "Ok", "Cancel", "Deseja imprimir a segunda via do comprovante?"));
    ASSERT_EQ(screen.size(), 8u);
    EXPECT_EQ(screen[0], "       Confirm       ");
    EXPECT_EQ(attrs[0], std::string(21, '1'));
    EXPECT_EQ(screen[1], "Deseja imprimir a    ");
    EXPECT_EQ(screen[2], "segunda via do       ");
    EXPECT_EQ(screen[3], "comprovante?         ");
    EXPECT_EQ(screen[4], std::string(21, ' '));
    EXPECT_EQ(screen[7], "    Ok      Cancel   ");
    // Each label gets half the width as a button whose first cell is normal and the rest reversed,
    // and an odd column left over stays normal: with 21 columns, the halves are 10 cells, with
    // cells 1–9 and 11–19 reversed.
    EXPECT_EQ(attrs[7], "022222222202222222220");
    // Cleared afterwards.
    EXPECT_EQ(displayModel().lineText(0), std::string(21, ' '));
}

TEST_F(DialogScreensTest, QuestionScreenAnswers) {
    useDisplay(21, 8);
    struct Case {
        int key;
        bool yes;
    };
    // 0xFFBE to 0xFFC1 are the four key values that follow the test module's kF1 (F1 onwards): the
    // first two answer yes like Enter, '1' and '2', and the next two answer no like Escape, '3'
    // and '4'.
    const Case cases[] = {{kEnter, true}, {0xFFBE, true}, {0xFFBF, true}, {'1', true}, {'2', true},
                          {kEscape, false}, {0xFFC0, false}, {0xFFC1, false}, {'3', false}, {'4', false}};
    uint32_t at = 100;
    for (const Case& c : cases) {
        // The clock keeps running across calls, so every case places its keys at absolute ticks
        // 1000 ms after the previous case's keys.
        clock.keyAt(at, '9');  // no answer: skipped
        clock.keyAt(at + 100, c.key);
        EXPECT_EQ(Wmls_utilQuestion("T", "S", "N", "x"), c.yes) << c.key;
        at += 1000;
    }
}

TEST_F(DialogScreensTest, QuestionScreenBreaksALongWordAtTheWidth) {
    useDisplay(21, 8);
    lookAt(50);
    clock.keyAt(300, kEnter);
    // A word longer than the 21 columns is cut at the width: A to U on one line, and VWXYZ carries
    // over to the next.
    Wmls_utilQuestion("T", "Ok", "Cancel", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    ASSERT_EQ(screen.size(), 8u);
    EXPECT_EQ(screen[1], "ABCDEFGHIJKLMNOPQRSTU");
    EXPECT_EQ(screen[2], "VWXYZ                ");
}

TEST_F(DialogScreensTest, QuestionScreenOnTwoLinesHasNoRoomForText) {
    useDisplay(16, 2);
    lookAt(50);
    clock.keyAt(300, '3');
    EXPECT_FALSE(Wmls_utilQuestion("Confirm", "Ok", "Cancel", "Texto que nao cabe"));
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_EQ(screen[0], "    Confirm     ");
    EXPECT_EQ(screen[1], "   Ok    Cancel ");
    EXPECT_EQ(attrs[1], "0222222202222222");
}

TEST_F(DialogScreensTest, QuestionScreenOnOneLineShowsOnlyTheTitle) {
    useDisplay(16, 1);
    lookAt(50);
    clock.keyAt(300, kEnter);
    EXPECT_TRUE(Wmls_utilQuestion("Confirm", "Ok", "Cancel", "Texto"));
    ASSERT_EQ(screen.size(), 1u);
    EXPECT_EQ(screen[0], "    Confirm     ");
}

TEST_F(DialogScreensTest, MessageScreenOnTwoLinesShowsWhatFits) {
    useDisplay(16, 2);
    lookAt(50);
    // The second snapshot, at 400, comes after the '7' and replaces the first, so the checks below
    // show that the message is still up after an ignored key; only the first two of the three
    // lines fit.
    clock.keyAt(300, '7');  // does not end it
    lookAt(400);
    clock.keyAt(500, kEnter);
    Wmls_utilMsgDisplay("Linha um\nLinha dois\nLinha tres", 0);
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_EQ(screen[0], "Linha um        ");
    EXPECT_EQ(screen[1], "Linha dois      ");
    // The call returned only on the Enter at 500.
    EXPECT_GE(clock.ticks(), 500u);
    // The message stays on the display.
    EXPECT_EQ(displayModel().lineText(0), "Linha um        ");
}

TEST_F(DialogScreensTest, MessageScreenWaitsItsSecondsOrAMinutePerRead) {
    useDisplay(16, 1);
    uint32_t start = clock.ticks();
    // With a number of seconds and no key queued, it waits exactly that long on the test clock.
    Wmls_utilMsgDisplay("Aguarde", 3);
    EXPECT_EQ(clock.ticks() - start, 3000u);
    EXPECT_EQ(displayModel().lineText(0), "Aguarde         ");
    // No key in 60 s counts as ESC.
    start = clock.ticks();
    Wmls_utilMsgDisplay("Sem tecla", 0);
    EXPECT_EQ(clock.ticks() - start, 60000u);
    // A null text returns at once.
    start = clock.ticks();
    Wmls_utilMsgDisplay(nullptr, 5);
    EXPECT_EQ(clock.ticks(), start);
}

TEST_F(DialogScreensTest, ErrorScreenOnTwoLinesPutsTheCodeAbove) {
    useDisplay(16, 2);
    lookAt(50);
    clock.keyAt(1000, kEnter);
    // The Enter at 1000 ends the screen well before 2000; afterwards the text line is cleared.
    Wmls_utilErrorScreen(5, "Sem papel", 500);
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_EQ(screen[0], "   CODIGO: 5    ");
    EXPECT_EQ(attrs[0], std::string(16, '2'));
    EXPECT_EQ(screen[1], "   Sem papel    ");
    EXPECT_LT(clock.ticks(), 2000u);
    EXPECT_EQ(displayModel().lineText(1), std::string(16, ' '));
}

TEST_F(DialogScreensTest, ErrorScreenOnOneLineKeepsOneRowAPage) {
    useDisplay(16, 1);
    lookAt(50);
    // Two pages of one line each: at least 1000 ms a page, pages of 2000 ms at most.
    const uint32_t start = clock.ticks();
    // No key is queued, so the call returns only after its timed pages have run on the test clock.
    Wmls_utilErrorScreen(7, "Erro grave", 0);
    ASSERT_EQ(screen.size(), 1u);
    EXPECT_EQ(screen[0], "   Erro grave   ");
    // total 2000 ms, page time 2000 ms: two cycles of about 2.2 s each.
    EXPECT_GE(clock.ticks() - start, 4000u);
    EXPECT_LT(clock.ticks() - start, 6000u);
}

TEST_F(DialogScreensTest, ErrorScreenFoldsAccentsAndShowsNothingForNothing) {
    useDisplay(21, 8);
    const uint32_t start = clock.ticks();
    // Empty text returns at once, without moving the clock, whatever the third argument is.
    Wmls_utilErrorScreen(0, "", 5000);
    EXPECT_EQ(clock.ticks(), start);
    lookAt(50);
    clock.keyAt(300, kEnter);
    // The two accented bytes come out as plain c and a, as the check below expects.
    Wmls_utilErrorScreen(0, "Opera\xE7\xE3o negada", 0);
    ASSERT_EQ(screen.size(), 8u);
    // One line, centred vertically among the 8 and horizontally in 21.
    EXPECT_EQ(screen[3], "   Operacao negada   ");
}

}  // namespace
