// The one wait of the terminal: a deadline on the terminal clock
// (core/qx_clock.h) that an event, a stop request or a descriptor ends early.
//
// Every wait of the application thread goes through QX_Wait: delays
// (QX_Delay: only a stop ends them early), key and touch reads, data entry,
// the skin-change handshake, the beep, and socket and serial reads (the
// descriptor). Nothing polls: with the host clock the thread blocks in poll()
// on a wake descriptor of its own, plus the caller's descriptor, for the time
// left; whatever makes an event true from another thread (the key buffer, a
// touch, the window clearing the skin-change flag, a stop request) calls
// QX_WaitWake, and the wait looks at its event again. With a virtual clock a
// wait returns at once on a pending event, stop or ready descriptor and
// otherwise moves the clock to the deadline.
//
// The stop: a host that ends the terminal from outside (the control
// channel's quit, Ctrl+C in the console) sets one flag. Every wait then ends
// with QxWaitEnd::Stop, data entry returns as if cancelled, and the
// interpreter turns the flag into its abort error where it already checks
// for errors, after every native returns, so "main" ends at its next wait or
// native call. The program clears the flag before the shut-down runs the
// system package's "term", whose waits run normally.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/qx_clock.h"

// Why a wait ended.
enum class QxWaitEnd : uint8_t {
    Timeout,  // the deadline passed
    Event,    // the caller's event became true (a key, a touch, a flag)
    Stop,     // the terminal is stopping
    Ready,    // the caller's descriptor is ready
};

// A moment on the terminal clock: `ms` after `start`, or never. Wrapping
// ticks are handled as the clock wraps them.
struct QxDeadline {
    uint32_t start = 0;
    uint32_t ms = 0;
    bool limited = false;

    // `ms` from now on the clock in use.
    static QxDeadline in(uint32_t ms) { return {QX_Clock().ticks(), ms, true}; }
    static QxDeadline never() { return {}; }
    // Milliseconds left at tick `now` (0 once passed); kQxNoTimeLimit when never.
    int64_t left(uint32_t now) const {
        if (!limited) return kQxNoTimeLimit;
        const uint32_t elapsed = now - start;
        return elapsed >= ms ? 0 : int64_t{ms - elapsed};
    }
    bool passed(uint32_t now) const { return left(now) == 0; }
};

// What ends a wait before its deadline, besides a stop (which always does).
struct QxWaitOn {
    // Looked at before the wait blocks and again after every wake; true ends
    // the wait with QxWaitEnd::Event. Runs on the waiting thread.
    bool (*event)(const void* context) = nullptr;
    const void* context = nullptr;
    int fd = -1;      // a descriptor (-1: none) ...
    short events = 0; // ... and the poll() events it is waited for (POLLIN, POLLOUT)
};

// An event given as any callable without arguments returning bool; the
// callable must outlive the wait.
template <class Event>
QxWaitOn qxWaitEvent(const Event& event) {
    return {[](const void* context) { return static_cast<bool>((*static_cast<const Event*>(context))()); }, &event};
}

// Waits until the deadline passes or `on` or a stop ends it. A deadline that
// has already passed still looks at the event, the stop and the descriptor
// once (and gives other work a turn).
QxWaitEnd QX_Wait(const QxDeadline& deadline, const QxWaitOn& on = {});
inline QxWaitEnd QX_Wait(uint32_t ms, const QxWaitOn& on = {}) { return QX_Wait(QxDeadline::in(ms), on); }

// Makes every thread that is inside QX_Wait look at its event again. Called,
// from any thread, by whatever can make an event true.
void QX_WaitWake();

// ---- the stop ----
extern std::atomic<bool> gQxStop;
// True while a stop is pending. A relaxed read: the interpreter reads it
// after every native, and the wait that the stop woke sees it at once.
inline bool QX_StopPending() { return gQxStop.load(std::memory_order_relaxed); }
// Sets (and wakes every wait) or clears the stop flag; any thread.
void QX_StopSet(bool pending);

// A flag another thread changes while the application thread waits for it
// (the skin-change handshake): storing a value wakes the waits.
class QxWakingFlag {
public:
    int load() const { return value_.load(); }
    void store(int value) {
        value_.store(value);
        QX_WaitWake();
    }

private:
    std::atomic<int> value_{0};
};
