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
    // A zero sleep ("give others a turn") still moves the clock by 1 ms, so
    // loops that only yield come to an end.
    void delay(uint32_t ms) override {
        virtual_.advance(ms ? ms : 1);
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

private:
    QxVirtualClock virtual_;
    std::vector<std::pair<uint32_t, std::function<void()>>> script_;
    QxClockScope scope_{*this};
};
