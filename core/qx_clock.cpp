// The host clock and the virtual clock (see qx_clock.h).
#include "core/qx_clock.h"

#include <poll.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

class HostClock final : public QxClock {
public:
    uint32_t ticks() override {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Only the low 32 bits are kept: the count wraps about every 49.7 days.
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                     static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    }

    // poll() sleeps at least the time asked (whole milliseconds of the
    // monotonic clock), so the ticks have moved by at least `ms` when it
    // returns 0; a signal returns early and the caller waits the rest.
    int wait(int64_t ms, pollfd* fds, size_t count) override {
        if (ms == 0) {
            int ready = count ? QX_ClockPollNow(fds, count) : 0;
            if (ready == 0) sched_yield();
            return ready;
        }
        int timeout = ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(ms, INT_MAX));
        int ready = poll(fds, count, timeout);
        return ready < 0 ? 0 : ready;
    }

    QxWallTime now() override {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return {static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
    }
};

HostClock gHostClock;
QxClock* gClock = &gHostClock;

}  // namespace

QxClock& QX_HostClock() { return gHostClock; }

QxClock& QX_Clock() { return *gClock; }

QxClock* QX_SetClock(QxClock* clock) {
    QxClock* previous = gClock;
    gClock = clock ? clock : &gHostClock;
    return previous;
}

int QX_ClockPollNow(pollfd* fds, size_t count) {
    if (count == 0) return 0;
    int ready;
    do {
        ready = poll(fds, count, 0);
    } while (ready < 0 && errno == EINTR);
    return ready < 0 ? 0 : ready;
}

int QX_ClockPollForever(pollfd* fds, size_t count) {
    int ready = poll(fds, count, -1);
    return ready < 0 ? 0 : ready;
}

int QxVirtualClock::wait(int64_t ms, pollfd* fds, size_t count) {
    if (int ready = QX_ClockPollNow(fds, count)) return ready;
    if (ms < 0) return QX_ClockPollForever(fds, count);
    advance(static_cast<uint32_t>(ms));
    return 0;
}

void QxVirtualClock::advance(uint32_t ms) {
    ticks_ += ms;  // wraps as the host count does
    elapsed_ += ms;
    uint64_t nanos = static_cast<uint64_t>(wall_.nanoseconds) + static_cast<uint64_t>(ms % 1000) * 1000000u;
    wall_.seconds += ms / 1000 + static_cast<int64_t>(nanos / 1000000000u);
    wall_.nanoseconds = static_cast<uint32_t>(nanos % 1000000000u);
}
