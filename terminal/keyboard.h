// The terminal keyboard on the application thread: key codes, touches as
// keys, waits, and the built-in data entry (option menu, one-line prompt,
// paged message screen).
//
// Keys come from the key buffer (terminal/key_buffer.h) as GDK key values and
// are turned into the terminal's one-byte key codes when they are read. All
// waiting goes through the one wait (QX_Wait, core/qx_wait.h): a read ends
// when a key or a touch comes, at its deadline, or at once when the terminal
// stops (it then gives no key, and data entry returns as cancelled).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qx_wait.h"

// Terminal key codes with a meaning in the data-entry routines.
enum : uint8_t {
    kKeyNone = 0,
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyDown = 3,
    kKeyUp = 4,
    kKeyDoubleZero = 5,
    kKeyAlpha = 6,
    kKeyInsert = 7,
    kKeyBackspace = 8,
    kKeyDelete = 9,
    kKeyHome = 10,
    kKeyEnd = 11,
    kKeyEnter = 13,
    kKeyF1 = 14,
    kKeyF2 = 15,
    kKeyF3 = 16,
    kKeyF4 = 17,
    kKeyF12 = 25,
    kKeyEscape = 27,
};

// GDK key value (or pasted byte) -> terminal key code.
uint8_t QX_KeyConverter(int keyValue);

uint8_t QX_GetKey(uint32_t timeoutMs);
// QX_GetKey with a deadline on the terminal clock, or none
// (QxDeadline::never(): only a key, a touch or a stop ends the read).
uint8_t keybGetKeyUntil(const QxDeadline& deadline);
// keybGetKeyUntil whose wait also ends, with no key, when `also` becomes
// true (its descriptor is not looked at): a read that another happening,
// such as a card in the reader, can end.
uint8_t keybGetKeyOr(const QxDeadline& deadline, const QxWaitOn& also);
void QX_KeybClear();
void QX_KeybEnable(bool enabled);
uint8_t QX_KeybBackLight(uint8_t value);
uint8_t QX_KeybTouch(uint8_t value);
uint8_t QX_KeybBeep(uint8_t value);
int QX_KeybInit();
int QX_KeybOpen();
int QX_KeybOpened();
void QX_KeybClose();
void QX_KeybUsbReceive();

// ---- scripted keys ----
// Keys a test function queues (unit-test mode). They live in a queue of their
// own, which emptying the key buffer (QX_KeybClear, a menu page, keybWait)
// does not touch: they stand for keys pressed when the terminal asks.
// Once a key has been queued, key reads take queued keys and, when the queue
// is empty, return no key at once after counting their time-out on the
// clock (QX_Delay), as a time-out would.
void QX_KeybScriptPush(int keyValue);  // a GDK key value or a byte; switches scripted reading on
// A touch at (x, y) of the graphic resolution, queued among the keys: when
// its turn comes it is the touched point, as a press on the display would
// make it (a key read turns it into the tag of its touch area, the drawing
// loop draws with it). Switches scripted reading on.
void QX_TouchScriptPush(int x, int y);
void QX_KeybScriptBegin();             // switches scripted reading on without a key
void QX_KeybScriptClear();             // empties the queue; scripted reading stays on
void QX_KeybScriptReset();             // empties the queue and switches scripted reading off
bool QX_KeybScripted();
// Every scripted key read first calls the scriptedKeyRead slot of the
// services table (so that a test can see each screen a key was read on).
int QX_KeybScriptPending();
// False when a key read cannot get a key any more: the terminal is stopping,
// or there is no window (text and unit-test modes) and no scripted key is
// queued.
bool QX_KeybKeysCanCome();
// True when QX_GetKey(0) would find a key at once: the event of the waits
// that the cancel key ends (sockets, serial ports, links).
bool QX_KeybKeyWaiting();

uint8_t keybGetWait(uint32_t timeoutMs, bool keep);
// Empties the key buffer, then waits without a time limit for the wanted key
// (any key for 0); 0 when no key can come any more (a stop; without a window,
// after one read).
uint8_t keybWait(uint8_t wanted);
// Next character of the multi-tap cycle of c (c itself outside the cycles).
char keybMapKey(char c);

// ---- touch ----
bool QX_TouchIsSupported();
bool QX_TouchGet(uint16_t* x, uint16_t* y, uint32_t timeoutMs);
bool QX_TouchEnable(bool enabled);
bool QX_TouchIsEnabled();
void QX_TouchGetLastArea(int* x, int* y);
// True while the drawing loop runs (any thread may ask: the window passes
// pen movements on as touches only then).
bool QX_TouchDrawing();
using TouchDrawFn = bool (*)(uint16_t x, uint16_t y, uint16_t penWidth, uint32_t colour);
using TouchRenderFn = void (*)();
using TouchResetFn = void (*)();
int QX_TouchAndDrawing(uint16_t width, uint16_t height, uint16_t penWidth, uint32_t colour, TouchDrawFn draw,
                       TouchRenderFn render, TouchResetFn reset, uint32_t idleTimeoutMs);

// ---- data entry ----
struct KeybMenu {
    const char* title;          // may be null or empty
    const char* const* items;
    uint8_t count;
};

// Returns the chosen item (1-based), 0 when the user backed out, 255 on
// timeout (timeout in seconds; negative: none).
uint8_t keybMenu(const KeybMenu* menu, uint8_t defaultItem, int timeoutSeconds);
// One-line prompt on `line` from `column`; `text` (maxLength + 1 bytes) holds
// the initial value and receives the typed one when confirmed (true).
bool keybGetString(uint8_t line, uint8_t column, const char* title, char* text, size_t maxLength,
                   const char* hint);
// Paged message screen; returns the key that ended it or 0.
uint8_t keybWaitAltScreen2(const char* title, const char* footer, int count, const char* const* lines,
                           const uint8_t* styles, uint8_t exitKey, uint32_t pageTimeMs, uint32_t totalTimeMs,
                           int alignment, bool beep);

// Alignment of the paged screen's lines: how 1 centre, 2 right-aligned,
// 3 left-aligned, 4 justified, other values copy (size includes the NUL).
// strAlign of the text utilities unless another is installed.
using TextAligner = char* (*)(const char* src, size_t size, char* dst, int how);
void termSetTextAligner(TextAligner aligner);
