// The application thread's waits in the key reader, the touch functions,
// data entry and the skin-change handshake: they end when the key, the touch
// or the flag comes (not at the next step of a polling loop), and a stop of
// the terminal ends every one of them at once without typing a key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/qx_display_geometry.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "terminal/display_model.h"
#include "terminal/key_buffer.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "terminal/tests/terminal_test_clock.h"
#include "terminal/ui_dispatch.h"

namespace {

constexpr int kEnter = 0xFF0D;

class KeyboardWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        gHiddenMode = 0;
        QX_SetDisplayGeometry(20, 8);
        displayModel().configure(20, 8, 120, 64);
        eMFormKeysBufferClear();
        displayModel().takeTouched(nullptr, nullptr);
    }
    void TearDown() override {
        QX_StopSet(false);
        eMFormKeysBufferClear();
        ClipscrClear();
        QX_SetDisplayGeometry(21, 8);
        md_Finalize();
    }
};

bool noDraw(uint16_t, uint16_t, uint16_t, uint32_t) { return true; }

TEST_F(KeyboardWaitTest, AStopEndsEveryWaitAtOnceAndTypesNoKey) {
    const char* entries[] = {"One", "Two", "Three"};
    const KeybMenu menu{"MENU", entries, 3};
    struct Case {
        const char* what;
        int (*run)(const KeybMenu& menu);
        int result;  // what the wait gives when the stop ends it
    };
    const Case cases[] = {
        {"a key read", [](const KeybMenu&) { return int{QX_GetKey(60000)}; }, 0},
        {"a wait for any key", [](const KeybMenu&) { return int{keybWait(0)}; }, 0},
        {"a menu without a time limit", [](const KeybMenu& m) { return int{keybMenu(&m, 1, -1)}; }, 0},
        {"a menu with a time limit", [](const KeybMenu& m) { return int{keybMenu(&m, 2, 60)}; }, 0},
        {"the prompt",
         [](const KeybMenu&) {
             char text[11] = "12";
             bool confirmed = keybGetString(3, 0, "VALOR", text, 10, nullptr);
             return confirmed ? -1 : std::strcmp(text, "12") == 0 ? 0 : -2;
         },
         0},
        {"the paged screen",
         [](const KeybMenu&) {
             const char* lines[] = {"A", "B"};
             return int{keybWaitAltScreen2("T", nullptr, 2, lines, nullptr, 0, 2000, 60000, 1, true)};
         },
         0},
        {"a touch read",
         [](const KeybMenu&) {
             uint16_t x, y;
             return QX_TouchGet(&x, &y, 60000) ? 1 : 0;
         },
         0},
        {"the drawing loop",
         [](const KeybMenu&) { return QX_TouchAndDrawing(120, 64, 1, 0, noDraw, nullptr, nullptr, 60000); }, 0},
        {"a delay",
         [](const KeybMenu&) {
             QX_Delay(60000);
             return 0;
         },
         0},
    };
    for (const Case& c : cases) {
        TestClock clock;
        clock.at(300, [] { QX_StopSet(true); });
        EXPECT_EQ(c.run(menu), c.result) << c.what;
        EXPECT_EQ(clock.ticks(), 300u) << c.what << " ends when the stop comes";
        EXPECT_EQ(eMFormKeysBufferGetLength(), 0) << c.what << ": no key is typed";
        QX_StopSet(false);
    }
}

TEST_F(KeyboardWaitTest, AKeyIsReadWhenItComesNotAtTheNextStep) {
    TestClock clock;
    clock.keyAt(250, '7');
    EXPECT_EQ(QX_GetKey(1000), '7');
    EXPECT_EQ(clock.ticks(), 250u);
    TouchArea area{1, 10, 10, 20, 20, 'T', 0};
    ASSERT_EQ(ClipscrRegister(&area, false), kClipscrOk);
    clock.at(410, [] { displayModel().setTouched(12, 12); });
    EXPECT_EQ(QX_GetKey(1000), 'T');
    EXPECT_EQ(clock.ticks(), 410u);
    clock.at(555, [] { displayModel().setTouched(3, 4); });
    uint16_t x = 0, y = 0;
    EXPECT_TRUE(QX_TouchGet(&x, &y, 1000));
    EXPECT_EQ(clock.ticks(), 555u);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

TEST_F(KeyboardWaitTest, AWaitForAnyKeyHasNoTimeLimit) {
    TestClock clock;
    clock.keyAt(3600000, kEnter);  // an hour later
    EXPECT_EQ(keybWait(0), 13);
    EXPECT_EQ(clock.ticks(), 3600000u);
}

// On the host clock: keys and touches pushed by another thread (the GTK
// thread or the control channel) end the application thread's wait. A lost
// wake would hold the read for its full hour.
TEST_F(KeyboardWaitTest, KeysAndTouchesFromAnotherThreadEndHostWaits) {
    for (int round = 0; round < 50; ++round) {
        std::thread typist([] { eMFormKeysBufferPushKey('5'); });
        const uint32_t start = QX_HostClock().ticks();
        ASSERT_EQ(QX_GetKey(3600000), '5') << "round " << round;
        typist.join();
        ASSERT_LT(QX_HostClock().ticks() - start, 3600000u);

        std::thread toucher([] { displayModel().setTouched(9, 8); });
        uint16_t x = 0, y = 0;
        ASSERT_TRUE(QX_TouchGet(&x, &y, 3600000)) << "round " << round;
        toucher.join();
        ASSERT_EQ(x, 9);
    }
}

// Stands in for the window: a ChangeSkin request is carried out by a thread
// of its own, which clears the handshake flag; with `answers` false the
// request is only kept, as by a window that never answers.
class WindowThread : public QueueDispatcher {
public:
    explicit WindowThread(bool answers) : answers_(answers) {}
    ~WindowThread() override {
        if (thread_.joinable()) thread_.join();
    }
    bool post(UiRequest request) override {
        const bool change = request.kind == UiRequestKind::ChangeSkin;
        QueueDispatcher::post(std::move(request));
        if (change && answers_) thread_ = std::thread([] { eSkinChangeRequest.store(0); });
        return true;
    }

private:
    bool answers_;
    std::thread thread_;
};

// The skin change waits for the window's thread to clear the flag, or for a
// stop when the window never answers.
TEST_F(KeyboardWaitTest, TheSkinChangeEndsWhenTheFlagIsClearedOrTheTerminalStops) {
    {
        WindowThread window(true);
        uiSetDispatcher(&window);
        EXPECT_TRUE(uiChangeSkin("Other"));
        EXPECT_EQ(eSkinChangeRequest.load(), 0);
        uiSetDispatcher(nullptr);
    }
    WindowThread silent(false);
    uiSetDispatcher(&silent);
    std::thread stopper([] { QX_StopSet(true); });
    EXPECT_TRUE(uiChangeSkin("Silent"));
    stopper.join();
    EXPECT_EQ(eSkinChangeRequest.load(), 1) << "the window never answered";
    EXPECT_EQ(silent.drain().size(), 1u);
    uiSetDispatcher(nullptr);
    eSkinChangeRequest.store(0);
}

}  // namespace
