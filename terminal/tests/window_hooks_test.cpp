// The window's half of the terminal services, seen through a queue dispatcher
// standing in for the GTK main loop.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/qx_clock.h"
#include "core/qx_services.h"
#include "core/qx_system.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "terminal/ui_dispatch.h"
#include "terminal/window_hooks.h"

namespace {

class WindowHooksTest : public ::testing::Test {
protected:
    static QxServices windowServices() {
        QxServices services{};
        uiWindowServices(&services, "config.ini");
        return services;
    }
    void SetUp() override {
        // With gHiddenMode at 0 the hooks post to the window; TextModeHasNoWindowToBeepOrHide sets
        // it to 1 to show that nothing is posted then.
        gHiddenMode = 0;
        uiSetDispatcher(&queue);
    }
    void TearDown() override { uiSetDispatcher(nullptr); }
    // Stands in for the GTK thread during a skin change: takes the requests,
    // keeps them, and clears the handshake flag once a ChangeSkin arrives.
    std::thread gtkThread(std::vector<UiRequest>* seen) {
        return std::thread([this, seen] {
            for (;;) {
                for (UiRequest& r : queue.drain()) {
                    bool change = r.kind == UiRequestKind::ChangeSkin;
                    seen->push_back(std::move(r));
                    if (change) {
                        eSkinChangeRequest.store(0);
                        return;
                    }
                }
                std::this_thread::yield();
            }
        });
    }
    QxServicesScope services{windowServices()};
    QueueDispatcher queue;
    QxVirtualClock clock{5000};
    QxClockScope scope{clock};
    QxScratchDir dir{"window_hooks"};
};

TEST_F(WindowHooksTest, GoToBackgroundHidesThenShowsTheWindow) {
    EXPECT_TRUE(QX_GoToBackground(true));
    EXPECT_TRUE(QX_GoToBackground(false));
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, UiRequestKind::HideWindow);
    EXPECT_EQ(requests[1].kind, UiRequestKind::ShowWindow);
}

TEST_F(WindowHooksTest, BeepSoundsAndLastsItsLengthOnTheClock) {
    QX_Beep(2000);
    QX_Sound(1000, 3);
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, UiRequestKind::Beep);
    EXPECT_EQ(requests[0].line, 2000);
    EXPECT_EQ(requests[1].kind, UiRequestKind::Beep);
    EXPECT_EQ(requests[1].line, 3);
    // 5000 + 2000 + 3 = 7003: each beep waits out its length on the virtual clock, QX_Beep its
    // argument and QX_Sound its second one.
    EXPECT_EQ(clock.ticks(), 7003u);
}

TEST_F(WindowHooksTest, TextModeHasNoWindowToBeepOrHide) {
    gHiddenMode = 1;
    QX_Beep(2000);
    QX_GoToBackground(true);
    gHiddenMode = 0;
    EXPECT_EQ(queue.pending(), 0u);
    // Nothing was waited either: the clock still reads its starting 5000 ms.
    EXPECT_EQ(clock.ticks(), 5000u);
}

TEST_F(WindowHooksTest, ReloadThemeWithoutANameTakesTheConfiguredSkin) {
    // With no name given, the reload takes skinName (Blue) from the [General] section.
    std::ofstream("config.ini") << "[General]\nskinName=Blue\nskinFile=skins.lst\nMaxLinMemo=10\n"
                                   "ApagaReciboImp=0\nStayOnTop=0\n";
    std::vector<UiRequest> seen;
    // The reload waits until the flag is cleared, so this thread must already be running or the
    // call would not return.
    std::thread gtk = gtkThread(&seen);
    EXPECT_TRUE(QX_TerminalReloadTheme(nullptr));
    gtk.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, UiRequestKind::ChangeSkin);
    EXPECT_EQ(seen[0].text, "Blue");
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
}

TEST_F(WindowHooksTest, ReloadThemeWithANameTakesThatSkin) {
    std::vector<UiRequest> seen;
    std::thread gtk = gtkThread(&seen);
    EXPECT_TRUE(QX_TerminalReloadTheme("Small"));
    gtk.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Small");
}

TEST_F(WindowHooksTest, ReloadThemeFailsWithoutSettingsOrWindow) {
    // No config.ini in the scratch folder: nothing to reload, nothing posted.
    EXPECT_FALSE(QX_TerminalReloadTheme(nullptr));
    EXPECT_EQ(queue.pending(), 0u);
    // With no dispatcher the post is dropped, so even a named skin fails, and the flag that was
    // set before posting is put back to 0.
    uiSetDispatcher(nullptr);
    EXPECT_FALSE(QX_TerminalReloadTheme("Small"));
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
}

}  // namespace
