/*
 * Sends the terminal's tick and sleep calls through an installable clock, falling back to
 * QX_GetTicks and QX_Delay.
 */
#include "terminal/terminal_clock.h"

#include "core/qx_terminal.h"

namespace {

const TerminalClock kTerminalClock{QX_GetTicks, QX_Delay};
const TerminalClock* gClock = &kTerminalClock;

}  // namespace

void termSetClock(const TerminalClock* clock) { gClock = clock ? clock : &kTerminalClock; }
uint32_t termTicks() { return gClock->ticks(); }
void termDelay(uint32_t ms) { gClock->delay(ms); }
