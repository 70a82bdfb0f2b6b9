// The terminal's clock: every tick count, delay and reading of the wall clock
// goes through one replaceable clock, so that tests and headless runs can put
// a virtual clock in its place.
//
// The host clock answers ticks from the monotonic clock (milliseconds as a
// 32-bit number that wraps), sleeps for real, and reads the host's wall clock.
// A virtual clock starts at a given moment and moves only when a delay asks it
// to: a delay of 8000 ms returns at once with the ticks and the wall clock 8 s
// further on.
#pragma once

#include <cstdint>

// Wall-clock time: seconds since 1970-01-01 00:00 UTC and the nanoseconds of that second.
struct QxWallTime {
    int64_t seconds;
    uint32_t nanoseconds;
};

class QxClock {
public:
    virtual ~QxClock() = default;
    virtual uint32_t ticks() = 0;           // milliseconds, 32 bits, wrapping
    virtual void delay(uint32_t ms) = 0;    // 0: only give other work a turn
    virtual QxWallTime now() = 0;
};

// The clock in use (the host clock unless another was installed).
QxClock& QX_Clock();
// Installs a clock (null: the host clock again); returns the one it replaces.
// The caller keeps ownership and must keep it alive while it is installed.
QxClock* QX_SetClock(QxClock* clock);
QxClock& QX_HostClock();

// A clock that only moves when told to. Delays advance it by their length.
class QxVirtualClock final : public QxClock {
public:
    explicit QxVirtualClock(uint32_t startTicks = 0, QxWallTime start = {1677240000, 0})
        : ticks_(startTicks), wall_(start) {}
    uint32_t ticks() override { return ticks_; }
    void delay(uint32_t ms) override { advance(ms); }
    QxWallTime now() override { return wall_; }
    void advance(uint32_t ms);
    // Total milliseconds the clock was advanced (delays included).
    uint64_t elapsed() const { return elapsed_; }

private:
    uint32_t ticks_;
    QxWallTime wall_;
    uint64_t elapsed_ = 0;
};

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
