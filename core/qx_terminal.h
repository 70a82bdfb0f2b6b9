// Terminal services of the platform layer: clock, timing, beeps, random
// numbers, system keys ("config.ini", section "ApplicationData") and the
// display geometry. On the PC the host supplies what it can.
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
bool QX_SetTime(uint8_t h, uint8_t m, uint8_t s);
bool QX_SetDate(uint8_t weekday, uint8_t day, uint8_t month, uint16_t year);
uint32_t QX_GetTicks();  // milliseconds since the host started (wraps)
void QX_Delay(uint32_t ms);
void QX_Beep(uint32_t ms);
void QX_Sound(uint32_t tone, uint32_t ms);

// Random numbers 0..32767 from a generator of our own (the host's rand()
// has another range).
int QX_Rand();
void QX_SRand(uint32_t seed);

// ---- system keys ----
// Reads "config.ini" of the working directory again on every call.
bool QX_GetSystemKeyValue(const char* key, char* dst, size_t max, bool* cut);
uint32_t SystemGetKeyDWord(const char* key);
uint8_t SystemGetKeyByte(const char* key);
bool SystemGetKeyBoolean(const char* key, bool defaultValue);
bool Local_GetSystemKeyBoolean(const char* key, bool defaultValue);
// Name of the configuration file ("config.ini"); tests may point it elsewhere.
void QX_SetConfigFileName(const char* path);

// ---- terminal ----
uint16_t QX_TerminalDef(int item);
bool QX_IsMultiApp();

// Host memory figures used by the unit-test report and the terminal information items.
uint32_t QX_HostAvailableMemoryKiB();
uint32_t QX_HostTotalMemoryKiB();
