// Scripted keys: the key queue of the unit-test mode, read by the key reader
// and everything above it without a window.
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
#include "terminal/tests/terminal_test_clock.h"

namespace {

// These are codes above one byte, pushed into the queue as they are. The reader hands F1 back as
// kKeyF1.
constexpr int kEnter = 0xFF0D, kF1 = 0xFFBE;

// Hidden mode is switched on and the queue and the form key buffer are emptied before each test.
// TearDown also turns the keyboard back on, since one test switches it off.
class ScriptedKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        gHiddenMode = 1;
        QX_KeybScriptReset();
        eMFormKeysBufferClear();
    }
    void TearDown() override {
        QX_KeybScriptReset();
        QX_KeybEnable(true);
        eMFormKeysBufferClear();
        ClipscrClear();
        gHiddenMode = 0;
        md_Finalize();
    }
    // Milliseconds the clock moved while f ran.
    template <typename F>
    uint32_t timed(F f) {
        uint32_t start = clock.ticks();
        f();
        return clock.ticks() - start;
    }
    TestClock clock;
};

TEST_F(ScriptedKeysTest, WithoutScriptedKeysReadsWaitOutTheirTimeOut) {
    EXPECT_FALSE(QX_KeybScripted());
    EXPECT_FALSE(QX_KeybKeysCanCome());
    uint8_t key = 1;
    // With no script, the read lasts its whole time-out and then gives 0.
    EXPECT_EQ(timed([&] { key = QX_GetKey(500); }), 500u);
    EXPECT_EQ(key, 0);
}

TEST_F(ScriptedKeysTest, QueuedKeysComeFirstThenTheQueueTimesOutAtOnce) {
    QX_KeybScriptPush('A');
    QX_KeybScriptPush(kF1);
    EXPECT_TRUE(QX_KeybKeysCanCome());
    uint8_t key = 0;
    // A queued key is returned without the clock moving.
    EXPECT_EQ(timed([&] { key = QX_GetKey(500); }), 0u);
    EXPECT_EQ(key, 'A');
    EXPECT_EQ(QX_GetKey(0), kKeyF1);
    // Once the queue is empty, no more keys are reported as able to come.
    EXPECT_FALSE(QX_KeybKeysCanCome());
    EXPECT_EQ(timed([&] { key = QX_GetKey(500); }), 500u);
    EXPECT_EQ(key, 0);
}

TEST_F(ScriptedKeysTest, EmptyingTheKeyBufferKeepsQueuedKeys) {
    QX_KeybScriptPush('1');
    // Clearing the key reader and the form buffer leaves the queue alone.
    QX_KeybClear();
    eMFormKeysBufferClear();
    EXPECT_EQ(QX_GetKey(100), '1');
    QX_KeybScriptPush('2');
    // Unlike a reset, this empties the queue but leaves scripted reading on, so the read gives 0.
    QX_KeybScriptClear();
    EXPECT_TRUE(QX_KeybScripted());
    EXPECT_EQ(QX_GetKey(100), 0);
}

TEST_F(ScriptedKeysTest, KeybWaitSkipsOtherKeysAndStopsWhenTheQueueIsDry) {
    for (int key : {int{'1'}, int{'2'}, kEnter, int{'3'}}) QX_KeybScriptPush(key);
    // keybWait reads '1' and '2' and discards them until Enter comes.
    EXPECT_EQ(keybWait(kKeyEnter), kKeyEnter);
    EXPECT_EQ(keybWait(kKeyEnter), 0);  // '3' read and skipped, then nothing
    EXPECT_EQ(QX_KeybScriptPending(), 0);
}

TEST_F(ScriptedKeysTest, DisabledKeyboardReadsNothingAndNothingCanCome) {
    QX_KeybScriptPush('5');
    // The disabled keyboard does not consume '5': it is still there once reading is enabled again.
    QX_KeybEnable(false);
    EXPECT_FALSE(QX_KeybKeysCanCome());
    EXPECT_EQ(keybWait(0), 0);
    QX_KeybEnable(true);
    EXPECT_EQ(QX_GetKey(100), '5');
}

TEST_F(ScriptedKeysTest, MenuAndPromptTakeQueuedKeys) {
    std::vector<std::string> names{"Um", "Dois", "Tres"};
    std::vector<const char*> items{names[0].c_str(), names[1].c_str(), names[2].c_str()};
    KeybMenu menu{"MENU", items.data(), 3};
    QX_KeybScriptPush('3');
    QX_KeybScriptPush(kEnter);
    // '3' then Enter picks the third item, and the menu returns 3.
    EXPECT_EQ(keybMenu(&menu, 1, 30), 3);
    // Only '2' and then nothing: the menu times out after its 30 s.
    QX_KeybScriptPush('2');
    uint8_t chosen = 0;
    EXPECT_GE(timed([&] { chosen = keybMenu(&menu, 1, 30); }), 30000u);
    // A menu that times out returns 255.
    EXPECT_EQ(chosen, 255);

    char text[11] = "";
    for (int key : {int{'4'}, 0xFFE1, 0xFFE1, kEnter}) QX_KeybScriptPush(key);  // 4 -> G -> H
    // At most 10 characters are taken into the 11-byte buffer, leaving room for the terminator.
    EXPECT_TRUE(keybGetString(3, 0, "NOME", text, 10, nullptr));
    EXPECT_STREQ(text, "H");
}

TEST_F(ScriptedKeysTest, ResetSwitchesScriptedReadingOff) {
    QX_KeybScriptPush('9');
    QX_KeybScriptReset();
    EXPECT_FALSE(QX_KeybScripted());
    EXPECT_EQ(QX_KeybScriptPending(), 0);
    EXPECT_EQ(QX_GetKey(100), 0);
}

}  // namespace
