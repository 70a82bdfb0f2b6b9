// System keys the terminal layer reads itself ("config.ini", section
// "ApplicationData"), with their defaults and caching, and the display-size
// switch of the status bar.
//
// Kept once read: "display.graphic", "display.touchscreen" and "dial.support"
// (the first answer stays until the program ends), "display.width" and
// "display.height" (kept once present; read again while absent). The others
// are read again on every call.
#pragma once

#include <cstdint>

// Status line state (the status bar sets gShowStatusBar; QX_TerminalResizeVideo gResizeVideo).
extern uint8_t gShowStatusBar;
extern uint8_t gResizeVideo;

// Switching on is refused (left as it is) while the status bar is shown;
// switching off always works. Returns the flag.
bool QX_TerminalResizeVideo(bool on);

int32_t QX_KeyDisplayWidth();    // "display.width", -1 when missing
int32_t QX_KeyDisplayHeight();   // "display.height", -1 when missing
bool QX_KeyDisplayGraphic();     // "display.graphic", false
bool QX_KeyDisplayTouch();       // "display.touchscreen", false
bool QX_KeyDialSupport();        // "dial.support", false
bool QX_KeyBatterySupport();     // "battery.support", false
bool QX_KeyBatteryCharging();    // "battery.charging", false
uint8_t QX_KeyBatteryLevel();    // "battery.level" 0..5 (above 5: 0), 0
uint8_t QX_KeyBatteryPercent();  // "battery.percentage" 0..100 (above 100: 0), 0
bool QX_KeyPrinterSupport();     // "printer.support", true

// Forgets the cached keys (a test changing "config.ini" between cases).
void QX_SystemKeysForget();
