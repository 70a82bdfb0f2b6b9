// The one wait: what ends it (deadline, event, stop, descriptor), on the
// virtual clock, where time only moves when a wait lets it; and, on the host
// clock, that a wake from another thread is never lost.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/qx_clock.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"

namespace {

// A pipe: the read end is ready once a byte was written.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void fill() const { ASSERT_EQ(write(fds[1], "x", 1), 1); }
};

// Clears the stop flag whatever a test left.
class WaitTest : public ::testing::Test {
protected:
    void TearDown() override { QX_StopSet(false); }
};

TEST_F(WaitTest, OnTheVirtualClockEachCauseEndsTheWaitAsItShould) {
    struct Case {
        const char* what;
        bool event, stop, ready;
        QxWaitEnd end;
        uint32_t moved;  // how far the wait moved the clock
    };
    const Case cases[] = {
        {"nothing: the deadline", false, false, false, QxWaitEnd::Timeout, 500},
        {"an event at once", true, false, false, QxWaitEnd::Event, 0},
        {"a stop at once", false, true, false, QxWaitEnd::Stop, 0},
        {"a stop before the event", true, true, false, QxWaitEnd::Stop, 0},
        {"a ready descriptor", false, false, true, QxWaitEnd::Ready, 0},
    };
    for (const Case& c : cases) {
        QxVirtualClock clock(1000);
        QxClockScope scope(clock);
        Pipe p;
        if (c.ready) p.fill();
        QX_StopSet(c.stop);
        const bool event = c.event;
        const QxWaitEnd end = QX_Wait(500, {[](const void* e) { return *static_cast<const bool*>(e); }, &event,
                                            p.fds[0], POLLIN});
        QX_StopSet(false);
        EXPECT_EQ(end, c.end) << c.what;
        EXPECT_EQ(clock.ticks() - 1000, c.moved) << c.what;
    }
}

TEST_F(WaitTest, ADescriptorThatIsNotReadyWaitsTheWholeTime) {
    QxVirtualClock clock;
    QxClockScope scope(clock);
    Pipe p;
    EXPECT_EQ(QX_Wait(250, {nullptr, nullptr, p.fds[0], POLLIN}), QxWaitEnd::Timeout);
    EXPECT_EQ(clock.ticks(), 250u);
    // A deadline already passed still looks at the descriptor once.
    p.fill();
    EXPECT_EQ(QX_Wait(0, {nullptr, nullptr, p.fds[0], POLLIN}), QxWaitEnd::Ready);
    EXPECT_EQ(clock.ticks(), 250u);
}

TEST_F(WaitTest, DeadlinesCountAcrossTheWrapOfTheTicks) {
    QxVirtualClock clock(0xFFFFFF00u);
    QxClockScope scope(clock);
    const QxDeadline d = QxDeadline::in(0x300);
    EXPECT_EQ(d.left(0xFFFFFF00u), 0x300);
    EXPECT_EQ(d.left(0x00000100u), 0x100);  // 0x200 after the start, past the wrap
    EXPECT_EQ(d.left(0x00000200u), 0);
    EXPECT_EQ(QX_Wait(d), QxWaitEnd::Timeout);
    EXPECT_EQ(clock.ticks(), 0x200u);
    EXPECT_EQ(QxDeadline::never().left(12345), kQxNoTimeLimit);
}

TEST_F(WaitTest, DelayIsAWaitOnlyAStopEndsEarly) {
    QxVirtualClock clock;
    QxClockScope scope(clock);
    QX_Delay(8000);
    EXPECT_EQ(clock.ticks(), 8000u);
    QX_StopSet(true);
    QX_Delay(8000);
    EXPECT_EQ(clock.ticks(), 8000u) << "a stop ends the delay at once";
}

TEST_F(WaitTest, WithoutADeadlineAVirtualClockWaitsForAnotherThread) {
    QxVirtualClock clock(42);
    QxClockScope scope(clock);
    QxWakingFlag flag;
    flag.store(1);
    std::thread other([&] { flag.store(0); });  // storing wakes the wait
    const QxWaitEnd end = QX_Wait(QxDeadline::never(), qxWaitEvent([&] { return flag.load() == 0; }));
    other.join();
    EXPECT_EQ(end, QxWaitEnd::Event);
    EXPECT_EQ(clock.ticks(), 42u) << "time does not pass for a wait without a deadline";
}

// On the host clock a wait blocks in poll(). Another thread makes the event
// true and wakes it, either before the wait blocks or while it blocks: in
// both orders the wait ends with the event, long before its hour is over.
TEST_F(WaitTest, OnTheHostClockAWakeFromAnotherThreadIsNeverLost) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> came{false};
        std::thread pusher([&] {
            came.store(true);
            QX_WaitWake();
        });
        const uint32_t start = QX_HostClock().ticks();
        const QxWaitEnd end = QX_Wait(3600000, qxWaitEvent([&] { return came.load(); }));
        pusher.join();
        ASSERT_EQ(end, QxWaitEnd::Event) << "round " << round;
        ASSERT_LT(QX_HostClock().ticks() - start, 3600000u);
    }
}

TEST_F(WaitTest, OnTheHostClockAStopOrADescriptorFromAnotherThreadEndsTheWait) {
    Pipe p;
    std::thread writer([&] { p.fill(); });
    EXPECT_EQ(QX_Wait(QxDeadline::never(), {nullptr, nullptr, p.fds[0], POLLIN}), QxWaitEnd::Ready);
    writer.join();

    std::thread stopper([] { QX_StopSet(true); });
    EXPECT_EQ(QX_Wait(QxDeadline::never()), QxWaitEnd::Stop);
    stopper.join();
}

}  // namespace
