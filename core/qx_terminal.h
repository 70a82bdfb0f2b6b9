// Terminal services of the platform layer: clock, timing, beeps, random
// numbers and the terminal's definition (display geometry, ports). On the PC
// the host supplies what it can. The system keys of "config.ini" are in
// qx_system_keys.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Process-wide run-mode flags, set in main before any other thread starts.
extern uint8_t gHiddenMode;    // text mode: no window, no sound, no printer work
extern uint8_t gUnitTestMode;  // unit-test runner

// ---- clock and timing ----
// Local time of the terminal. Setting the clock keeps an offset inside the
// emulator; the host clock is never changed.
void QX_GetTime(uint8_t* h, uint8_t* m, uint8_t* s, uint8_t* hundredths);
void QX_GetDate(uint8_t* weekday, uint8_t* day, uint8_t* month, uint16_t* year);
uint16_t RetornaDataAtualWord();  // today's date word (core/qx_dates.h gives the layout)
uint16_t RetornaHoraAtualWord();  // the current time word
bool QX_SetTime(uint8_t h, uint8_t m, uint8_t s);
bool QX_SetDate(uint8_t weekday, uint8_t day, uint8_t month, uint16_t year);
uint32_t QX_GetTicks();  // milliseconds since the host started (wraps)
void QX_Delay(uint32_t ms);  // a wait only a stop ends early (core/qx_wait.h); 0 only yields
void QX_Beep(uint32_t ms);
void QX_Sound(uint32_t tone, uint32_t ms);

// Random numbers 0..32767 from a generator of our own (the host's rand()
// has another range).
int QX_Rand();
void QX_SRand(uint32_t seed);

// ---- terminal ----
// Items of QX_TerminalDef.
enum : int {
    QX_TERMDEF_COLUMNS = 0,         // display columns
    QX_TERMDEF_USABLE_LINES = 1,    // display rows the application may use (one less under the status bar)
    QX_TERMDEF_LINES = 4,           // display rows
    QX_TERMDEF_SERIAL_PORTS = 5,    // serial ports found
    QX_TERMDEF_PARALLEL_PORTS = 6,  // parallel ports found
    QX_TERMDEF_PIXEL_WIDTH = 8,     // "display.width"
    QX_TERMDEF_PIXEL_HEIGHT = 9,    // "display.height"
};
// The item's value as a 16-bit number; 0 for any other item.
uint16_t QX_TerminalDef(int item);
bool QX_IsMultiApp();

// Host memory figures used by the unit-test report and the terminal information items.
uint32_t QX_HostAvailableMemoryKiB();
uint32_t QX_HostTotalMemoryKiB();
