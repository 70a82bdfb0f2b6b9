// The dispatcher of the run modes that keep the display and keyboard live
// without a window (the control channel and the text console). Nothing is
// drawn here: the display surface already holds the screen, so a surface
// request takes the surface's damage and counts as a change that a reader
// can wait for; a skin change is carried out at once by the installed
// handler; beeps are counted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "terminal/ui_dispatch.h"

class HeadlessDispatcher : public UiDispatcher {
public:
    // Called on the application thread for a ChangeSkin request, before the
    // handshake flag is cleared; it may reconfigure the display model.
    using SkinHandler = std::function<void(const std::string& skin)>;

    bool post(UiRequest request) override;
    void setSkinHandler(SkinHandler handler);

    // Number of surface requests and skin changes so far (any thread).
    uint64_t changes() const { return changes_.load(); }
    uint64_t beeps() const { return beeps_.load(); }
    // Waits until the change count differs from `seen` or `timeoutMs` has
    // passed; returns the current count.
    uint64_t waitChange(uint64_t seen, uint32_t timeoutMs);

    // Wakes the readers of waitEvent without counting a display change (the
    // application took the last key of the key buffer). Any thread.
    void nudge();
    uint64_t nudges() const { return nudges_.load(); }
    // Waits until the change count differs from `seenChanges`, the nudge
    // count from `seenNudges`, or `timeoutMs` has passed.
    void waitEvent(uint64_t seenChanges, uint64_t seenNudges, uint32_t timeoutMs);

private:
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> nudges_{0};
    std::atomic<uint64_t> beeps_{0};
    SkinHandler skinHandler_;
    std::mutex mutex_;
    std::condition_variable changed_;
};
