/*
 * Tests the dispatcher slot and the skin-change handshake. With no dispatcher, or with one that
 * refuses every request, posts fail and eSkinChangeRequest is left at 0. A QueueDispatcher hands
 * back requests in posting order with all their fields. uiChangeSkin returns only after another
 * thread has drained the ChangeSkin request and cleared the flag. Each test sets the global slot
 * back to null before its local dispatcher goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "terminal/tests/terminal_test_clock.h"
#include "terminal/ui_dispatch.h"

namespace {

TEST(UiDispatch, WithoutADispatcherRequestsAreDroppedAndNoSkinChangeWaits) {
    uiSetDispatcher(nullptr);
    EXPECT_FALSE(uiPost({UiRequestKind::Beep, 100, {}}));
    EXPECT_FALSE(uiChangeSkin("Other"));
    // uiChangeSkin sets the flag to 1 before posting, so this checks that the failed post put it
    // back to 0.
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
}

TEST(UiDispatch, QueueKeepsPostingOrder) {
    QueueDispatcher queue;
    uiSetDispatcher(&queue);
    UiRequest changed{UiRequestKind::SurfaceChanged, 0, {}};
    changed.surface = SurfaceId::Printer;
    changed.rect = {1, 2, 3, 4};
    uiPost(changed);
    uiPost({UiRequestKind::Beep, 250, {}});
    uiPost({UiRequestKind::SetTooltip, 0, "QxVM Demo"});
    // The slot is cleared before draining, so no later post can reach the local queue once it is
    // destroyed.
    uiSetDispatcher(nullptr);
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, UiRequestKind::SurfaceChanged);
    EXPECT_EQ(requests[0].surface, SurfaceId::Printer);
    EXPECT_EQ(requests[0].rect, (SurfaceRect{1, 2, 3, 4}));
    EXPECT_EQ(requests[1].kind, UiRequestKind::Beep);
    EXPECT_EQ(requests[1].line, 250);
    EXPECT_EQ(requests[2].text, "QxVM Demo");
    EXPECT_EQ(queue.pending(), 0u);
}

// A dispatcher that refuses everything, like the window after the quit.
class ClosedDispatcher : public UiDispatcher {
public:
    bool post(UiRequest) override { return false; }
};

TEST(UiDispatch, SkinChangeAfterTheQuitDoesNotWait) {
    ClosedDispatcher closed;
    uiSetDispatcher(&closed);
    EXPECT_FALSE(uiChangeSkin("Other"));
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
    uiSetDispatcher(nullptr);
}

TEST(UiDispatch, SkinChangeWaitsUntilTheOtherThreadClearsTheFlag) {
    // TestClock installs itself as the current clock for this test's lifetime.
    TestClock clock;
    QueueDispatcher queue;
    uiSetDispatcher(&queue);
    std::atomic<bool> seen{false};
    // Stands in for the GTK thread: takes the request, rebuilds, clears the flag.
    std::thread gtk([&] {
        for (;;) {
            auto requests = queue.drain();
            if (!requests.empty()) {
                // The flag must still read 1 when the request is taken: uiChangeSkin sets it
                // before posting.
                seen = requests[0].kind == UiRequestKind::ChangeSkin && requests[0].text == "Other" &&
                       eSkinChangeRequest.load() == 1;
                eSkinChangeRequest.store(0);
                return;
            }
            std::this_thread::yield();
        }
    });
    // This blocks until the thread stores 0; the join and the checks after it confirm that order.
    EXPECT_TRUE(uiChangeSkin("Other"));
    gtk.join();
    EXPECT_TRUE(seen.load());
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
    uiSetDispatcher(nullptr);
}

}  // namespace
