// Time as the terminal's data-entry routines see it.
//
// The menus, the prompt, the paged message screen and the key reader pace
// themselves with a tick count and a sleep. Both go through this interface so
// that tests can install a clock whose sleep only moves a counter forward and
// runs a menu for "30 seconds" in a few microseconds. The default clock is the
// terminal's own (QX_GetTicks / QX_Delay).
#pragma once

#include <cstdint>

struct TerminalClock {
    uint32_t (*ticks)();         // milliseconds, wrapping
    void (*delay)(uint32_t ms);  // sleeps (0: give other work a turn)
};

// Installs a clock (null restores the default). Set before the application
// thread starts, or from that thread; the pointer must stay valid.
void termSetClock(const TerminalClock* clock);
uint32_t termTicks();
void termDelay(uint32_t ms);
