// Key reading, touches and waits of the application thread.
#include "terminal/keyboard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <utility>

#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "terminal/display_model.h"
#include "terminal/key_buffer.h"
#include "terminal/qx_display.h"

namespace {

// GDK key values with a key code of their own; every other value gives its
// low byte (printable keys give their character).
constexpr std::array<std::pair<int, uint8_t>, 46> kKeyTable{{
    {0xFF08, kKeyBackspace}, {0xFF0D, kKeyEnter},  {0xFF8D, kKeyEnter},  {0xFF1B, kKeyEscape},
    {0xFF50, kKeyHome},      {0xFF95, kKeyHome},   {0xFF51, kKeyLeft},   {0xFF96, kKeyLeft},
    {0xFF52, kKeyUp},        {0xFF97, kKeyUp},     {0xFF53, kKeyRight},  {0xFF98, kKeyRight},
    {0xFF54, kKeyDown},      {0xFF99, kKeyDown},   {0xFF57, kKeyEnd},    {0xFF9C, kKeyEnd},
    {0xFF63, kKeyInsert},    {0xFF9E, kKeyInsert}, {0xFFFF, kKeyDelete}, {0xFF9F, kKeyDelete},
    {0xFF9A, 0x55},          {0xFF9B, 0x56},       {0xFFAA, '*'},        {0xFFAB, '+'},
    {0xFFAC, ','},           {0xFFAD, '-'},        {0xFFAE, '.'},        {0xFFAF, '/'},
    {0xFFB0, '0'},           {0xFFB1, '1'},        {0xFFB2, '2'},        {0xFFB3, '3'},
    {0xFFB4, '4'},           {0xFFB5, '5'},        {0xFFB6, '6'},        {0xFFB7, '7'},
    {0xFFB8, '8'},           {0xFFB9, '9'},        {0xFFE1, kKeyAlpha},  {0xFFE2, kKeyAlpha},
    {0xFFE9, kKeyAlpha},     {0xFFEA, kKeyAlpha},  {0xFFBE, kKeyF1},     {0xFFBF, kKeyF2},
    {0xFFC0, kKeyF3},        {0xFFC1, kKeyF4},
}};
constexpr int kF5 = 0xFFC2, kF12 = 0xFFC9;

std::atomic<bool> gKeyboardEnabled{true};
std::atomic<bool> gTouchEnabled{true};
std::atomic<bool> gDrawingMode{false};
bool gKeptPending = false;
uint8_t gKeptKey = 0;

// Scripted keys and touches (application thread only), in the order queued:
// a key value, or a touch at (x, y) when key is 0.
struct ScriptedEvent {
    int key;
    int x, y;
};
bool gScripted = false;
std::deque<ScriptedEvent> gScriptKeys;
constexpr size_t kScriptKeysCapacity = 65536;

bool touchNext() { return !gScriptKeys.empty() && gScriptKeys.front().key == 0; }

// A scripted touch at the front of the queue becomes the touched point
// (when none is pending), as a press on the display would make it.
void feedScriptedTouch() {
    if (!gScripted || !touchNext() || displayModel().peekTouched(nullptr, nullptr)) return;
    displayModel().setTouched(gScriptKeys.front().x, gScriptKeys.front().y);
    gScriptKeys.pop_front();
}

// Multi-tap cycles: each text lists a cycle; the character after c (wrapping)
// is the next one.
constexpr std::array<const char*, 11> kCycles{
    "1QZ.qz", "2ABCabc", "3DEFdef", "4GHIghi", "5JKLjkl", "6MNOmno",
    "7PRSprs", "8TUVtuv", "9WXYwxy", "0 ",     "*,\\/!@#$%^&()+-=?<>:;",
};

uint8_t touchKey() {
    int x, y;
    if (gDrawingMode.load() || !displayModel().takeTouched(&x, &y)) return 0;
    uint16_t tag = 0;
    if (ClipscrGetTag(static_cast<uint16_t>(x), static_cast<uint16_t>(y), &tag) != kClipscrOk) return 0;
    return static_cast<uint8_t>(tag & 0xFF);
}

bool touchPending() {
    feedScriptedTouch();
    return displayModel().peekTouched(nullptr, nullptr);
}

// Events of the waits below (core/qx_wait.h). While the drawing loop runs,
// touches are its own and wake no key read.
bool keyOrTouchCame(const void*) { return eMFormKeysBufferGetLength() > 0 || (!gDrawingMode.load() && touchPending()); }
bool touchCame(const void*) { return touchPending(); }
// A key QX_GetKey(0) would take.
bool keyReadable() {
    if (!gKeyboardEnabled.load()) return false;
    if (gScripted) return !gScriptKeys.empty();
    return !gHiddenMode && eMFormKeysBufferGetLength() > 0;
}
bool touchOrKeyCame(const void*) { return touchPending() || keyReadable(); }

// Reads a key from the key buffer, or a touch on a touch area, waiting until
// the deadline or until `also` (when given) becomes true; 0 when no key came
// (or the terminal is stopping).
uint8_t readKey(const QxDeadline& deadline, const QxWaitOn& also) {
    const auto came = [&also] { return keyOrTouchCame(nullptr) || (also.event && also.event(also.context)); };
    for (;;) {
        if (int value = eMFormKeysBufferPopKey()) return QX_KeyConverter(value);
        if (uint8_t key = touchKey()) return key;
        if (also.event && also.event(also.context)) return 0;
        if (QX_Wait(deadline, qxWaitEvent(came)) != QxWaitEnd::Event) return 0;
    }
}

// The next key of keybGetWait and keybWait: the kept key first.
uint8_t takeKept() {
    gKeptPending = false;
    return gKeptKey;
}

}  // namespace

uint8_t QX_KeyConverter(int keyValue) {
    for (const auto& [value, code] : kKeyTable)
        if (value == keyValue) return code;
    if (keyValue >= kF5 && keyValue <= kF12) return static_cast<uint8_t>(kKeyF1 + (keyValue - 0xFFBE));
    return static_cast<uint8_t>(keyValue & 0xFF);
}

uint8_t QX_GetKey(uint32_t timeoutMs) {
    if (timeoutMs == 0 && !gScripted && gKeyboardEnabled.load() && !gHiddenMode) {
        int key = eMFormKeysBufferPopKey();
        return key ? QX_KeyConverter(key) : 0;
    }
    return keybGetKeyUntil(QxDeadline::in(timeoutMs));
}

uint8_t keybGetKeyUntil(const QxDeadline& deadline) { return keybGetKeyOr(deadline, {}); }

uint8_t keybGetKeyOr(const QxDeadline& deadline, const QxWaitOn& also) {
    if (gScripted && gKeyboardEnabled.load()) {
        if (QX_Services().scriptedKeyRead) QX_Services().scriptedKeyRead();
        // Touches on no touch area give no key: the next event is read.
        while (!gScriptKeys.empty()) {
            const ScriptedEvent event = gScriptKeys.front();
            if (event.key) {
                gScriptKeys.pop_front();
                return QX_KeyConverter(event.key);
            }
            feedScriptedTouch();
            if (uint8_t key = touchKey()) return key;
            if (displayModel().peekTouched(nullptr, nullptr)) break;  // a touch no read may take now
        }
        QX_Wait(deadline, QxWaitOn{also.event, also.context});
        return 0;
    }
    if (!gKeyboardEnabled.load() || gHiddenMode) {
        QX_Wait(deadline, QxWaitOn{also.event, also.context});
        return 0;
    }
    return readKey(deadline, also);
}

void QX_KeybClear() {
    if (!gHiddenMode) eMFormKeysBufferClear();
}

void QX_KeybScriptPush(int keyValue) {
    gScripted = true;
    if (keyValue && gScriptKeys.size() < kScriptKeysCapacity) gScriptKeys.push_back({keyValue, 0, 0});
}

void QX_TouchScriptPush(int x, int y) {
    gScripted = true;
    if (gScriptKeys.size() < kScriptKeysCapacity) gScriptKeys.push_back({0, x, y});
}

void QX_KeybScriptBegin() { gScripted = true; }
void QX_KeybScriptClear() { gScriptKeys.clear(); }

void QX_KeybScriptReset() {
    gScriptKeys.clear();
    gScripted = false;
    gKeptPending = false;
}

bool QX_KeybScripted() { return gScripted; }
int QX_KeybScriptPending() { return static_cast<int>(gScriptKeys.size()); }

bool QX_KeybKeyWaiting() { return keyReadable(); }

bool QX_KeybKeysCanCome() {
    if (QX_StopPending()) return false;
    if (!gHiddenMode) return true;
    if (!gScripted) return false;
    return gKeptPending || (gKeyboardEnabled.load() && !gScriptKeys.empty());
}

void QX_KeybEnable(bool enabled) { gKeyboardEnabled.store(enabled); }
uint8_t QX_KeybBackLight(uint8_t value) { return value; }
uint8_t QX_KeybTouch(uint8_t value) { return value; }
uint8_t QX_KeybBeep(uint8_t value) { return value; }
int QX_KeybInit() { return 0; }
int QX_KeybOpen() { return 0; }
int QX_KeybOpened() { return 0; }
void QX_KeybClose() {}
void QX_KeybUsbReceive() {}

uint8_t keybGetWait(uint32_t timeoutMs, bool keep) {
    uint8_t key = gKeptPending ? takeKept() : QX_GetKey(timeoutMs);
    if (keep && key) {
        gKeptPending = true;
        gKeptKey = key;
    }
    return key;
}

uint8_t keybWait(uint8_t wanted) {
    QX_KeybClear();
    // Without a window no key can ever come: one read's time, then no key,
    // rather than a terminal (or a unit-test run) that never returns.
    // Scripted keys are read (100 ms of the clock each) until the queue runs
    // dry. Live keys are waited for without a time limit, until one comes or
    // the terminal stops (with the keyboard off only a stop ends the wait).
    if (gHiddenMode && !gScripted) return keybGetWait(100, false);
    for (;;) {
        uint8_t key = gScripted      ? keybGetWait(100, false)
                      : gKeptPending ? takeKept()
                                     : keybGetKeyUntil(QxDeadline::never());
        if (key && (wanted == 0 || key == wanted)) return key;
        if (!key && !QX_KeybKeysCanCome()) return 0;
    }
}

char keybMapKey(char c) {
    if (c == 0) return c;
    for (const char* cycle : kCycles) {
        const char* at = std::strchr(cycle, c);
        if (!at) continue;
        return at[1] ? at[1] : cycle[0];
    }
    return c;
}

// ---- touch ----

bool QX_TouchIsSupported() { return true; }

bool QX_TouchGet(uint16_t* x, uint16_t* y, uint32_t timeoutMs) {
    if (gDrawingMode.load()) return false;
    const QxDeadline deadline = QxDeadline::in(timeoutMs);
    for (;;) {
        feedScriptedTouch();
        int px, py;
        if (displayModel().takeTouched(&px, &py)) {
            if (x) *x = static_cast<uint16_t>(px);
            if (y) *y = static_cast<uint16_t>(py);
            return true;
        }
        if (timeoutMs == 0 || QX_Wait(deadline, {touchCame}) != QxWaitEnd::Event) return false;
    }
}

bool QX_TouchEnable(bool enabled) {
    gTouchEnabled.store(enabled);
    return enabled;
}

bool QX_TouchIsEnabled() { return gTouchEnabled.load(); }

bool QX_TouchDrawing() { return gDrawingMode.load(); }

void QX_TouchGetLastArea(int* x, int* y) { displayModel().peekTouched(x, y); }

int QX_TouchAndDrawing(uint16_t width, uint16_t height, uint16_t penWidth, uint32_t colour, TouchDrawFn draw,
                       TouchRenderFn render, TouchResetFn reset, uint32_t idleTimeoutMs) {
    (void)width;
    (void)height;
    (void)reset;
    // Keys end the drawing only after this long without a touch.
    constexpr uint32_t kKeyCheckAfterMs = 500;
    uint32_t lastActivity = QX_GetTicks();
    int result = -1;
    do {
        gDrawingMode.store(true);
        feedScriptedTouch();
        int px, py;
        if (displayModel().peekTouched(&px, &py)) {
            uint16_t x = static_cast<uint16_t>(px), y = static_cast<uint16_t>(py);
            if (draw && !draw(x, y, penWidth, colour)) x = y = 0;
            displayModel().takeTouched(nullptr, nullptr);
            if (render) render();
            lastActivity = QX_GetTicks();
            result = 1;
            continue;
        }
        result = 0;
        const bool keysCount = QX_GetTicks() - lastActivity > kKeyCheckAfterMs;
        if (keysCount) {
            gDrawingMode.store(false);
            uint8_t key = QX_GetKey(0);
            if (key == kKeyEscape || key == kKeyEnter || key == kKeyBackspace) {
                result = key;
                break;
            }
        }
        // The next touch, or key once keys count, until keys start to count
        // or the idle time is over.
        const uint32_t until = keysCount ? idleTimeoutMs : std::min(kKeyCheckAfterMs + 1, idleTimeoutMs);
        const QxWaitOn on{keysCount ? touchOrKeyCame : touchCame};
        if (QX_Wait(QxDeadline{lastActivity, until, true}, on) == QxWaitEnd::Stop) break;
    } while (QX_GetTicks() - lastActivity < idleTimeoutMs);
    gDrawingMode.store(false);
    return result;
}
