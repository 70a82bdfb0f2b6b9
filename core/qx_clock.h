// The terminal's clock: every tick count, wait and reading of the wall clock
// goes through one replaceable clock, so that tests and headless runs can put
// a virtual clock in its place.
//
// A clock answers ticks, reads the wall clock and blocks: `wait` is the only
// place where the terminal's waits (core/qx_wait.h) give up the thread. The
// host clock answers ticks from the monotonic clock (milliseconds as a 32-bit
// number that wraps), blocks in poll() and reads the host's wall clock. A
// virtual clock starts at a given moment and moves only when a wait asks it
// to: a wait of 8000 ms with nothing ready returns at once with the ticks and
// the wall clock 8 s further on.
#pragma once

#include <cstddef>
#include <cstdint>

struct pollfd;

// Wall-clock time: seconds since 1970-01-01 00:00 UTC and the nanoseconds of that second.
struct QxWallTime {
    int64_t seconds;
    uint32_t nanoseconds;
};

// A wait without a time limit (QxClock::wait).
inline constexpr int64_t kQxNoTimeLimit = -1;

class QxClock {
public:
    virtual ~QxClock() = default;
    virtual uint32_t ticks() = 0;  // milliseconds, 32 bits, wrapping
    virtual QxWallTime now() = 0;
    // Blocks the calling thread until `ms` milliseconds have passed on this
    // clock or one of the `count` descriptors is ready, as poll() reports it
    // (revents filled in); kQxNoTimeLimit: until a descriptor is ready. A
    // wait of 0 only looks at the descriptors and gives other work a turn.
    // Returns the number of ready descriptors: 0 when the time passed (or a
    // signal cut the wait short: the caller looks at the ticks).
    virtual int wait(int64_t ms, pollfd* fds, size_t count) = 0;
};

// The clock in use (the host clock unless another was installed).
QxClock& QX_Clock();
// Installs a clock (null: the host clock again); returns the one it replaces.
// The caller keeps ownership and must keep it alive while it is installed.
QxClock* QX_SetClock(QxClock* clock);
QxClock& QX_HostClock();

// A clock that only moves when told to. A wait with nothing ready advances it
// by the wait's length; a wait without a time limit blocks until another
// thread makes a descriptor ready (time cannot pass for it).
class QxVirtualClock final : public QxClock {
public:
    explicit QxVirtualClock(uint32_t startTicks = 0, QxWallTime start = {1677240000, 0})
        : ticks_(startTicks), wall_(start) {}
    uint32_t ticks() override { return ticks_; }
    QxWallTime now() override { return wall_; }
    int wait(int64_t ms, pollfd* fds, size_t count) override;
    void advance(uint32_t ms);
    // Total milliseconds the clock was advanced (waits included).
    uint64_t elapsed() const { return elapsed_; }

private:
    uint32_t ticks_;
    QxWallTime wall_;
    uint64_t elapsed_ = 0;
};

// Looks at the descriptors without blocking (poll() with a zero time-out);
// the number that are ready. For clocks that stand in for time.
int QX_ClockPollNow(pollfd* fds, size_t count);
// Blocks until one of the descriptors is ready, whatever the time.
int QX_ClockPollForever(pollfd* fds, size_t count);

// Installs a clock for the lifetime of the object and restores the previous one.
class QxClockScope {
public:
    explicit QxClockScope(QxClock& clock) : previous_(QX_SetClock(&clock)) {}
    ~QxClockScope() { QX_SetClock(previous_); }
    QxClockScope(const QxClockScope&) = delete;
    QxClockScope& operator=(const QxClockScope&) = delete;

private:
    QxClock* previous_;
};
