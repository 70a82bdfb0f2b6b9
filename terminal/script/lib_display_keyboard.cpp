// Script side of the terminal display and keyboard: the text functions of the
// Display library, the Keyboard library's key reads and the Dialogs prompt.
// Each checks and converts its argument cells, then calls the terminal
// function, which knows nothing of cells.
#include <cstring>
#include <string>

#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "vm/type_convert.h"
#include "vm/interpreter.h"
#include "vm/library_table.h"
#include "core/qx_text.h"

using typed_lib::IntArg;

namespace {

// Longest prompt text; its buffer is one byte longer.
constexpr size_t kPromptMaxLength = 254;

// A style cell: 0, 1, 2 or "normal", "underline", "reverse"; anything else
// is style 0 and not valid.
uint8_t styleArg(WmlsValue* v, bool* valid) {
    *valid = true;
    // Names are matched exactly, so "Normal" is not valid.
    if (v->type == WMLS_STRING) {
        std::string_view s = wiStrView(v);
        if (s == "normal") return 0;
        if (s == "underline") return 1;
        if (s == "reverse") return 2;
    } else if (v->type == WMLS_INTEGER && v->i >= 0 && v->i <= 2) {
        return static_cast<uint8_t>(v->i);
    }
    *valid = false;
    return 0;
}

}  // namespace

int WmlsLibDisplayClear(WmlsValue*, WmlsValue* result) {
    QX_DispClear();
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibDisplayPutString(WmlsValue* args, WmlsValue* result) {
    // Set to false first so every early return reports failure.
    wiSetBoolean(result, false);
    int32_t line = 0, column = 0;
    bool styleValid = false;
    // An invalid style is not refused here; it is used as style 0.
    uint8_t style = styleArg(&args[2], &styleValid);
    if (!IntArg(&args[0], &line) || !IntArg(&args[1], &column) || !wiToString(&args[3], true)) return 0;
    // Line and column are checked against the limits QX_TerminalDef gives for 1 and 0; empty text
    // is refused.
    if (line < 0 || line > QX_TerminalDef(1) || column < 0 || column > QX_TerminalDef(0) || wiStrLen(&args[3]) == 0)
        return 0;
    char* text = nullptr;
    // A copy is made so strNormalize changes it and not the script's cell; it takes the length
    // plus one byte.
    if (!QX_MemMAlloc(&text, wiStrLen(&args[3]) + 1)) return 0;
    std::memcpy(text, wiStrData(&args[3]), wiStrLen(&args[3]) + 1);
    strNormalize(text);
    QX_StrOut(static_cast<uint8_t>(line), static_cast<uint8_t>(column), style, text);
    QX_MemFree(&text);
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibDisplayClearLine(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t line = 0;
    bool styleValid = false;
    uint8_t style = styleArg(&args[1], &styleValid);
    if (!IntArg(&args[0], &line) || line < 0) return 0;
    QX_LineClear(static_cast<uint8_t>(line), style);
    // The line is cleared even with an invalid style (as style 0), but the call then reports
    // false.
    wiSetBoolean(result, styleValid);
    return 0;
}

int WmlsLibKeyGet(WmlsValue* args, WmlsValue* result) {
    uint8_t key = 0;
    if (args[0].type == WMLS_BOOLEAN) {
        // true waits through keybWait(0); false calls keybGetWait with 100.
        key = args[0].i ? keybWait(0) : keybGetWait(100, false);
    } else {
        int32_t limit = 0;
        if (!IntArg(&args[0], &limit)) {
            // Neither a boolean nor an integer: the result is invalid and no key is read.
            wiSetInvalid(result);
            return 0;
        }
        // A negative limit is passed as 0.
        key = keybGetWait(limit < 0 ? 0 : static_cast<uint32_t>(limit), false);
    }
    wiSetInteger(result, key);
    return 0;
}

int WmlsLibKeybClear(WmlsValue*, WmlsValue* result) {
    QX_KeybClear();
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibDialogsPrompt(WmlsValue* args, WmlsValue* result) {
    // Invalid until a prompt has run, so each early return leaves it so.
    wiSetInvalid(result);
    if (!wiToString(&args[0], true) || !wiToString(&args[1], true)) return 0;
    char* title = nullptr;
    char* text = nullptr;
    // The text buffer is always 255 bytes, whatever the initial text's length.
    if (!QX_MemCAlloc(&title, wiStrLen(&args[0]) + 1, 1) || !QX_MemCAlloc(&text, kPromptMaxLength + 1, 1)) {
        QX_MemFree(&title);
        return 0;
    }
    std::memcpy(title, wiStrData(&args[0]), wiStrLen(&args[0]));
    // The initial text is cut to 254 bytes.
    size_t initial = wiStrLen(&args[1]) < kPromptMaxLength ? wiStrLen(&args[1]) : kPromptMaxLength;
    std::memcpy(text, wiStrData(&args[1]), initial);
    QX_DispClear();
    // The prompt sits on half the value QX_TerminalDef gives for 1, with the screen cleared before
    // and after.
    bool confirmed = keybGetString(static_cast<uint8_t>(QX_TerminalDef(1) / 2), 0, title, text, kPromptMaxLength,
                                   nullptr);
    // A cancelled prompt gives an empty string, not invalid.
    wiSetCString(result, confirmed ? text : "");
    QX_DispClear();
    QX_MemFree(&title);
    QX_MemFree(&text);
    return 0;
}
