// The UI test-support module: what a test function needs to drive the
// terminal's screens without a window.
//
// keys(text)   queues each character of text as a key press; true (line
//              feed and carriage return press Return, backspace BackSpace
//              and ESC Escape, as those keys give them on a PC keyboard)
// key(name)    queues one named key ("Return", "Escape", "F1", "Shift_L", a
//              single character...); false, and nothing queued, for an
//              unknown name
// touch(x, y)  queues a touch on the display at graphic pixel (x, y), among
//              the keys: a key read turns it into the tag of the touch area
//              under it (a touch on none gives no key), the signature board
//              draws with it; false for a point off the 16-bit range
// line(n)      display line n padded to the columns; invalid out of range
// attrs(n)     one digit per cell of line n (0 normal, 1 underline, 2 reverse)
// find(text)   the first display line holding text, -1 when none
// log()        the log lines written since the previous call (or since the
//              test function began), joined with "\n"
// clear()      empties the queued keys and forgets the screens seen; true
// seen(text)   the first display line holding text on any screen a scripted
//              key read was made on since the test function began (or since
//              clear()), oldest first, or on the display now; -1 when none.
//              Menus, prompts and questions clear the display when they
//              return: this is how a test looks at them.
//
// The first call of keys or key in a test function switches its key reads
// to the queue (terminal/keyboard.h): a read that finds the queue empty
// returns no key at once, and the function runs on a virtual clock from
// then on, so every time-out and timed wait passes without real waiting.
// Everything is put back before the next test function.
#include "libs/ui/test_ui_module.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/qx_clock.h"
#include "storage/qx_file.h"
#include "terminal/display_model.h"
#include "terminal/keyboard.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

namespace {

constexpr const char* kLogFile = "$LG$";

// GDK key values of the named keys.
constexpr std::array<std::pair<std::string_view, int>, 12> kNamedKeys{{
    {"Return", 0xFF0D},
    {"Escape", 0xFF1B},
    {"BackSpace", 0xFF08},
    {"Delete", 0xFFFF},
    {"Up", 0xFF52},
    {"Down", 0xFF54},
    {"Left", 0xFF51},
    {"Right", 0xFF53},
    {"Home", 0xFF50},
    {"End", 0xFF57},
    {"Insert", 0xFF63},
    {"Shift_L", 0xFFE1},
}};
constexpr int kF1 = 0xFFBE;

// GDK key value of a key name, 0 when unknown.
int namedKey(std::string_view name) {
    if (name.size() == 1) return static_cast<uint8_t>(name[0]);
    for (const auto& [n, value] : kNamedKeys)
        if (n == name) return value;
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        int number = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return 0;
            number = number * 10 + (c - '0');
        }
        if (name[1] != '0' && number >= 1 && number <= 12) return kF1 + number - 1;
    }
    return 0;
}

// The virtual clock of a scripted test function, started where the clock
// in use stood. A zero wait ("give others a turn") still moves it by 1 ms,
// so that loops that only yield while they wait for time to pass end.
class ScriptClock final : public QxClock {
public:
    void start(QxClock& from) { clock_ = QxVirtualClock(from.ticks(), from.now()); }
    uint32_t ticks() override { return clock_.ticks(); }
    int wait(int64_t ms, pollfd* fds, size_t count) override { return clock_.wait(ms ? ms : 1, fds, count); }
    QxWallTime now() override { return clock_.now(); }

private:
    QxVirtualClock clock_;
};

ScriptClock gScriptClock;
QxClock* gSavedClock = nullptr;
bool gClockInstalled = false;

// Size of the log file when the test function began or log() last read it.
int32_t gLogMark = 0;

// The screens scripted key reads were made on, oldest first; a screen the
// same as the one before it is kept once.
constexpr size_t kMaxScreens = 1024;
std::vector<std::vector<std::string>> gScreens;

std::vector<std::string> currentScreen() {
    std::vector<std::string> lines;
    for (int n = 0, count = displayModel().lines(); n < count; ++n) lines.push_back(displayModel().lineText(n));
    return lines;
}

void recordScreen() {
    std::vector<std::string> screen = currentScreen();
    if (!gScreens.empty() && gScreens.back() == screen) return;
    if (gScreens.size() >= kMaxScreens) gScreens.erase(gScreens.begin());
    gScreens.push_back(std::move(screen));
}

// The first line of the screen holding text, -1 when none.
int findIn(const std::vector<std::string>& screen, std::string_view text) {
    for (size_t n = 0; n < screen.size(); ++n)
        if (screen[n].find(text) != std::string::npos) return static_cast<int>(n);
    return -1;
}

int32_t logLength() {
    int32_t h = QX_Open(kLogFile, 0);
    if (h < 0) return 0;
    int32_t length = utilFileLen(h);
    QX_Close(h);
    return length < 0 ? 0 : length;
}

void startScripting() {
    QX_KeybScriptBegin();
    if (gClockInstalled) return;
    gScriptClock.start(QX_Clock());
    gSavedClock = QX_SetClock(&gScriptClock);
    gClockInstalled = true;
}

void resetForTestFunction(bool) {
    QX_KeybScriptReset();
    gScreens.clear();
    if (gClockInstalled) {
        QX_SetClock(gSavedClock);
        gSavedClock = nullptr;
        gClockInstalled = false;
    }
    QX_KeybEnable(true);
    displayModel().takeTouched(nullptr, nullptr);  // a touch left over is not the next test's
    gLogMark = logLength();
}

// A display line number argument, -1 when out of range or not a number.
int lineArg(WmlsValue* arg) {
    int32_t n = 0;
    if (!typed_lib::IntArg(arg, &n) || n < 0 || n >= displayModel().lines()) return -1;
    return n;
}

// The GDK key value a character of keys() is pressed with.
int characterKey(char c) {
    switch (c) {
        case '\n': case '\r': return 0xFF0D;
        case '\b': return 0xFF08;
        case 27: return 0xFF1B;
        default: return static_cast<uint8_t>(c);
    }
}

int TestKeys(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    if (!wiToString(&args[0], true)) return 0;
    startScripting();
    for (char c : wiStrView(&args[0])) QX_KeybScriptPush(characterKey(c));
    wiSetBoolean(result, true);
    return 0;
}

int TestKey(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    if (!wiToString(&args[0], true)) return 0;
    int value = namedKey(wiStrView(&args[0]));
    if (value == 0) return 0;
    startScripting();
    QX_KeybScriptPush(value);
    wiSetBoolean(result, true);
    return 0;
}

int TestTouch(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t x = 0, y = 0;
    if (!typed_lib::IntArg(&args[0], &x) || !typed_lib::IntArg(&args[1], &y) || x < 0 || y < 0 || x > 0xFFFE ||
        y > 0xFFFE)
        return 0;
    startScripting();
    QX_TouchScriptPush(x, y);
    wiSetBoolean(result, true);
    return 0;
}

int TestLine(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int n = lineArg(&args[0]);
    if (n < 0) return 0;
    wiSetString(result, displayModel().lineText(n));
    return 0;
}

int TestAttrs(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int n = lineArg(&args[0]);
    if (n < 0) return 0;
    std::string digits;
    for (uint8_t a : displayModel().lineAttributes(n)) digits.push_back(static_cast<char>('0' + (a < 10 ? a : 9)));
    wiSetString(result, digits);
    return 0;
}

int TestFind(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true)) return 0;
    wiSetInteger(result, findIn(currentScreen(), wiStrView(&args[0])));
    return 0;
}

int TestSeen(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true)) return 0;
    recordScreen();
    int found = -1;
    for (const auto& screen : gScreens) {
        found = findIn(screen, wiStrView(&args[0]));
        if (found >= 0) break;
    }
    wiSetInteger(result, found);
    return 0;
}

int TestLog(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    std::string text;
    int32_t h = QX_Open(kLogFile, 0);
    if (h >= 0) {
        int32_t length = utilFileLen(h);
        // A log that shrank (deleted, rotated) is read from its start.
        if (length < gLogMark) gLogMark = 0;
        if (length > gLogMark && QX_Seek(h, gLogMark, 0) >= 0) {
            text.resize(static_cast<size_t>(length - gLogMark));
            int32_t got = QX_Read(h, text.data(), static_cast<uint32_t>(text.size()));
            text.resize(got > 0 ? static_cast<size_t>(got) : 0);
            gLogMark += got > 0 ? got : 0;
        }
        QX_Close(h);
    }
    // Lines end with CR LF in the file; they are handed back joined with LF.
    std::string joined;
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        joined.push_back(text[i]);
    }
    while (!joined.empty() && joined.back() == '\n') joined.pop_back();
    if (!wiSetString(result, joined)) wiSetInvalid(result);
    return 0;
}

int TestClear(WmlsValue*, WmlsValue* result) {
    QX_KeybScriptClear();
    gScreens.clear();
    wiSetBoolean(result, true);
    return 0;
}

}  // namespace

bool VM_TestUI_Register() {
    bool ok = wmlsRegisterNative(kTestUiUrl, "keys", 1, TestKeys) && wmlsRegisterNative(kTestUiUrl, "key", 1, TestKey) &&
              wmlsRegisterNative(kTestUiUrl, "line", 1, TestLine) &&
              wmlsRegisterNative(kTestUiUrl, "attrs", 1, TestAttrs) &&
              wmlsRegisterNative(kTestUiUrl, "find", 1, TestFind) && wmlsRegisterNative(kTestUiUrl, "log", 0, TestLog) &&
              wmlsRegisterNative(kTestUiUrl, "clear", 0, TestClear) &&
              wmlsRegisterNative(kTestUiUrl, "seen", 1, TestSeen) &&
              wmlsRegisterNative(kTestUiUrl, "touch", 2, TestTouch);
    return ok;
}

void VM_TestUIServices(QxServices* services) {
    services->testFunction = resetForTestFunction;
    services->scriptedKeyRead = recordScreen;
}
