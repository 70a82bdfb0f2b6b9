// The host clock and the virtual clock (see qx_clock.h).
#include "core/qx_clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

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

    void delay(uint32_t ms) override {
        if (ms == 0) {
            sched_yield();
            return;
        }
        struct timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // A signal cuts the sleep short: sleep the rest.
        while (nanosleep(&want, &want) != 0 && errno == EINTR) {
        }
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

void QxVirtualClock::advance(uint32_t ms) {
    ticks_ += ms;  // wraps as the host count does
    elapsed_ += ms;
    uint64_t nanos = static_cast<uint64_t>(wall_.nanoseconds) + static_cast<uint64_t>(ms % 1000) * 1000000u;
    wall_.seconds += ms / 1000 + static_cast<int64_t>(nanos / 1000000000u);
    wall_.nanoseconds = static_cast<uint32_t>(nanos % 1000000000u);
}
