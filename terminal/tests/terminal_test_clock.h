// A clock for the data-entry tests: sleeping only moves a counter forward,
// and keys scheduled for a moment are pushed into the key buffer when the
// counter reaches it, as if the user had pressed them then.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "terminal/key_buffer.h"
#include "terminal/terminal_clock.h"

class TestClock {
public:
    TestClock() {
        now_ = 0;
        script_.clear();
        termSetClock(&kClock);
    }
    ~TestClock() { termSetClock(nullptr); }

    // Pushes the GDK key value `key` when the clock reaches `at` ms.
    void keyAt(uint32_t at, int key) {
        script_.push_back({at, [key] { eMFormKeysBufferPushKey(key); }});
    }
    // Runs `action` when the clock reaches `at` ms (to look at the screen).
    void at(uint32_t at, std::function<void()> action) { script_.push_back({at, std::move(action)}); }
    static uint32_t now() { return now_; }

private:
    static uint32_t ticks() { return now_; }
    // A zero sleep ("give others a turn") still moves the clock by 1 ms, so
    // loops that only yield come to an end.
    static void delay(uint32_t ms) {
        now_ += ms ? ms : 1;
        for (auto it = script_.begin(); it != script_.end();) {
            if (it->first <= now_) {
                auto action = std::move(it->second);
                it = script_.erase(it);
                action();
            } else {
                ++it;
            }
        }
    }
    static inline uint32_t now_ = 0;
    static inline std::vector<std::pair<uint32_t, std::function<void()>>> script_;
    static constexpr TerminalClock kClock{ticks, delay};
};
