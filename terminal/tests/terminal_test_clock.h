// A clock for the data-entry tests: a virtual clock installed for the test's
// lifetime, so sleeping only moves it forward, and keys scheduled for a moment
// are pushed into the key buffer when the clock reaches it, as if the user had
// pressed them then.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/qx_clock.h"
#include "terminal/key_buffer.h"

class TestClock final : public QxClock {
public:
    TestClock() = default;
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Pushes the GDK key value `key` when the clock reaches `at` ms.
    void keyAt(uint32_t at, int key) {
        script_.push_back({at, [key] { eMFormKeysBufferPushKey(key); }});
    }
    // Runs `action` when the clock reaches `at` ms (to look at the screen).
    void at(uint32_t at, std::function<void()> action) { script_.push_back({at, std::move(action)}); }

    uint32_t ticks() override { return virtual_.ticks(); }
    QxWallTime now() override { return virtual_.now(); }
    // The clock moves to the next scheduled moment within the wait (or to
    // its end), runs what is due there and returns as soon as that made a
    // descriptor ready, as a key pushed then wakes the terminal's wait. A
    // zero wait ("give others a turn") still moves the clock by 1 ms, so
    // loops that only yield come to an end.
    int wait(int64_t ms, pollfd* fds, size_t count) override {
        if (int ready = QX_ClockPollNow(fds, count)) return ready;
        int64_t left = ms == 0 ? 1 : ms;
        for (;;) {
            const uint32_t now = virtual_.ticks();
            int64_t step = left;
            for (const auto& entry : script_) {
                const int64_t due = entry.first > now ? int64_t{entry.first - now} : 0;
                if (step < 0 || due < step) step = due;
            }
            if (step < 0) return QX_ClockPollForever(fds, count);  // nothing scheduled, no time limit
            virtual_.advance(static_cast<uint32_t>(step));
            if (left > 0) left -= step;
            runDue();
            if (int ready = QX_ClockPollNow(fds, count)) return ready;
            if (left == 0) return 0;
        }
    }

private:
    void runDue() {
        const uint32_t reached = virtual_.ticks();
        for (auto it = script_.begin(); it != script_.end();) {
            if (it->first <= reached) {
                auto action = std::move(it->second);
                it = script_.erase(it);
                action();
            } else {
                ++it;
            }
        }
    }

    QxVirtualClock virtual_;
    std::vector<std::pair<uint32_t, std::function<void()>>> script_;
    QxClockScope scope_{*this};
};
