// The Dialogs library: prompt, confirm, alerts, selection menus and the error
// screen, with the screens they draw.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/qx_arena_buffer.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "core/qx_text.h"
#include "terminal/display_model.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "libs/ui/dialog_screens.h"
#include "libs/typed/ws_list.h"
#include "vm/interpreter.h"
#include "vm/library_table.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;

namespace {

constexpr size_t kPromptMaxLength = 254;
constexpr int kMaxLineWidth = static_cast<int>(kQxTextMaxWidth);
constexpr uint32_t kMessageKeyWaitMs = 60000;
constexpr int kErrorMaxLines = 124;
constexpr int32_t kErrorPageMinMs = 1000;
constexpr uint32_t kErrorPageMaxMs = 2000;
constexpr int kMenuMaxItems = 254;      // the menu record counts its items in a byte; 255 is refused
constexpr int kMenuNoLimitSeconds = 255;
constexpr uint8_t kMenuTimedOut = 255;

int columns() { return std::clamp<int>(QX_TerminalDef(QX_TERMDEF_COLUMNS), 1, kMaxLineWidth); }
int usableLines() { return std::max<int>(QX_TerminalDef(QX_TERMDEF_USABLE_LINES), 1); }

// text centred in a field of width blanks (strCentre: cut to the width, an
// odd free width puts the extra blank on the right).
std::string centred(const char* text, int width) {
    if (width <= 0) return {};
    char field[kQxTextMaxWidth + 1];
    strCentre(text ? text : "", static_cast<size_t>(std::min(width, kMaxLineWidth)) + 1, field);
    return field;
}

// A NUL-terminated arena copy of a string cell, accent-folded when asked.
ArenaBuffer cellCopy(const WmlsValue* v, bool fold) {
    ArenaBuffer copy = ArenaBuffer::copyOf(std::string_view(wiStrData(v), wiStrLen(v)));
    if (fold && copy.chars()) strNormalize(copy.chars());
    return copy;
}

// The string elements of a script list (at most a menu's worth), held for
// the object's lifetime.
class ListStrings {
public:
    explicit ListStrings(WS_List* list) {
        const uint32_t count = WS_ListCount(list);
        for (uint32_t i = 0; i < count && static_cast<int>(texts_.size()) < kMenuMaxItems; ++i) {
            WmlsValue v{};
            v.type = WMLS_INVALID;
            if (!WS_ListGet(list, static_cast<int32_t>(i), &v)) continue;
            if (v.type == WMLS_STRING) {
                cells_.push_back(v);
                texts_.push_back(nullptr);
            } else {
                wiValueRelease(&v, false);
            }
        }
        // The cells are in place now: their texts stay where they are.
        for (size_t i = 0; i < cells_.size(); ++i) texts_[i] = wiStrData(&cells_[i]);
    }
    ~ListStrings() {
        for (WmlsValue& v : cells_) wiValueRelease(&v, false);
    }
    ListStrings(const ListStrings&) = delete;
    ListStrings& operator=(const ListStrings&) = delete;
    const std::vector<const char*>& texts() const { return texts_; }

private:
    std::vector<WmlsValue> cells_;
    std::vector<const char*> texts_;
};

bool endsMessage(uint8_t key) {
    return key == kKeyEnter || key == kKeyEscape || (key >= kKeyF1 && key <= kKeyF4) || (key >= '1' && key <= '4');
}

// The text broken into at most `rows` lines of `width`: a line ends at the
// last blank within the width and the blanks after it are skipped; a word
// longer than the line is broken at the width.
std::vector<std::string> wordWrap(std::string_view text, int width, int rows) {
    std::vector<std::string> lines;
    const size_t w = static_cast<size_t>(std::max(width, 1));
    size_t pos = 0;
    while (pos < text.size() && static_cast<int>(lines.size()) < rows) {
        std::string_view rest = text.substr(pos);
        if (rest.size() <= w) {
            lines.emplace_back(rest);
            break;
        }
        // A blank right after a full line also ends it.
        size_t blank = rest.substr(0, w + 1).find_last_of(' ');
        size_t cut = blank != std::string_view::npos && blank > 0 ? blank : w;
        lines.emplace_back(rest.substr(0, cut));
        pos += cut;
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    return lines;
}

}  // namespace

// ---- screens ----

void Wmls_utilMsgDisplay(const char* text, uint32_t seconds) {
    if (!text) return;
    const int rows = usableLines();
    const int width = columns();
    char* grid = nullptr;
    if (!QX_MemCAlloc(&grid, static_cast<size_t>(rows) * static_cast<size_t>(width + 1), 1)) return;
    strDivideLines(text, grid, rows, width, '\n', 0);
    QX_DispClear();
    for (int row = 0; row < rows; ++row) {
        const char* line = grid + static_cast<size_t>(row) * static_cast<size_t>(width + 1);
        QX_StrOut(static_cast<uint8_t>(row), 0, kAttrNormal, line);
        if (*line == 0) break;
    }
    QX_MemFree(&grid);
    if (seconds > 0) {
        // The clock counts milliseconds in 32 bits: a longer wait is cut to about 49 days.
        QX_Delay(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{seconds} * 1000u, UINT32_MAX)));
        return;
    }
    for (;;) {
        uint8_t key = QX_GetKey(kMessageKeyWaitMs);
        if (!key) key = kKeyEscape;
        if (endsMessage(key)) return;
    }
}

bool Wmls_utilQuestion(const char* title, const char* okLabel, const char* cancelLabel, const char* text) {
    const int cols = columns();
    const int lines = usableLines();
    QX_DispClear();
    QX_StrOut(0, 0, kAttrUnderline, centred(title, cols).c_str());
    if (lines > 1) {
        const int field = cols / 2 - 1;
        const uint8_t last = static_cast<uint8_t>(lines - 1);
        if (field > 0) {
            QX_StrOut(last, 1, kAttrReverse, centred(okLabel, field).c_str());
            QX_StrOut(last, static_cast<uint8_t>(cols / 2 + 1), kAttrReverse,
                      centred(cancelLabel, field).c_str());
        }
        std::vector<std::string> wrapped = wordWrap(text ? text : "", cols, lines - 2);
        for (size_t i = 0; i < wrapped.size(); ++i)
            QX_StrOut(static_cast<uint8_t>(1 + i), 0, kAttrNormal, wrapped[i].c_str());
    }
    uint8_t key = 0;
    for (;;) {
        key = keybWait(0);
        if (endsMessage(key)) break;
        if (!key && !QX_KeybKeysCanCome()) break;
    }
    QX_DispClear();
    return key == kKeyEnter || key == kKeyF1 || key == kKeyF2 || key == '1' || key == '2';
}

void Wmls_utilErrorScreen(uint32_t code, const char* message, int32_t timeMs) {
    if (!message) message = "";
    if (*message == 0 && code == 0) return;
    char** lines = nullptr;
    int count = 0;
    {
        ArenaBuffer folded = ArenaBuffer::copyOf(message);
        if (folded.failed()) return;
        strNormalize(folded.chars());
        count = strBufferToLines(folded.chars(), &lines, 0, columns());
    }
    const int shown = std::min(count, kErrorMaxLines);
    char title[32];
    if (code != 0) std::snprintf(title, sizeof title, "CODIGO: %lu", static_cast<unsigned long>(code));
    // Rows of a page: the usable lines less one for the title, at least one.
    const int rows = std::max(usableLines() - (code != 0 ? 1 : 0), 1);
    const int pages = shown / rows + 1;
    int64_t total = std::max<int64_t>(timeMs, static_cast<int64_t>(kErrorPageMinMs) * pages);
    total = std::min<int64_t>(total, INT32_MAX);
    const uint32_t pageTime = static_cast<uint32_t>(std::min<int64_t>(total, kErrorPageMaxMs));
    keybWaitAltScreen2(code != 0 ? title : nullptr, nullptr, shown, lines, nullptr, 0, pageTime,
                       static_cast<uint32_t>(total), QX_ALIGN_CENTRE, true);
    strFreeLines(&lines, count);
}

// ---- the library ----

int WmlsLibDialogsPrompt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true) || !wiToString(&args[1], true)) return 0;
    ArenaBuffer title = cellCopy(&args[0], false);
    char* text = nullptr;
    if (title.failed() || !QX_MemCAlloc(&text, kPromptMaxLength + 1, 1)) return 0;
    // The buffer holds the longest text the prompt accepts; a longer default is cut.
    std::memcpy(text, wiStrData(&args[1]), std::min<size_t>(wiStrLen(&args[1]), kPromptMaxLength));
    QX_DispClear();
    bool confirmed = keybGetString(static_cast<uint8_t>(usableLines() / 2), 0, title.chars(), text,
                                   kPromptMaxLength, nullptr);
    wiSetCString(result, confirmed ? text : "");
    QX_DispClear();
    QX_MemFree(&text);
    return 0;
}

int WmlsLibDialogsConfirm(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true)) return 0;
    // A label that is not given (invalid, or empty) shows the usual one.
    const char* labels[2] = {"Ok", "Cancel"};
    for (int i = 0; i < 2; ++i) {
        WmlsValue* v = &args[1 + i];
        if (v->type != WMLS_INVALID && wiToString(v, true) && wiStrLen(v) > 0) labels[i] = wiStrData(v);
    }
    ArenaBuffer text = cellCopy(&args[0], false);
    if (text.failed()) return 0;
    wiSetBoolean(result, Wmls_utilQuestion("Confirm", labels[0], labels[1], text.chars()));
    return 0;
}

int WmlsLibDialogsAlert(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true)) return 0;
    ArenaBuffer text = cellCopy(&args[0], true);
    if (text.failed()) return 0;
    Wmls_utilMsgDisplay(text.chars(), 0);
    wiSetCString(result, "");
    return 0;
}

int WmlsLibDialogsAlertExt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t seconds = 0;
    if (!wiToString(&args[0], true) || !IntArg(&args[1], &seconds) || seconds < 0) return 0;
    ArenaBuffer text = cellCopy(&args[0], false);
    if (text.failed()) return 0;
    Wmls_utilMsgDisplay(text.chars(), static_cast<uint32_t>(seconds));
    wiSetCString(result, "");
    return 0;
}

int WmlsLibDialogsSelection(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t defaultItem = 0, timeout = 0;
    WS_List* list = WS_ListOf(&args[1]);
    if (!list || !wiToString(&args[0], true) || !IntArg(&args[2], &defaultItem) || !IntArg(&args[3], &timeout) ||
        timeout < 0)
        return 0;
    // The list's strings are the entries; other items are skipped. Typed
    // lists (a string list) give their elements as strings too.
    ListStrings strings(list);
    const std::vector<const char*>& items = strings.texts();
    ArenaBuffer title = cellCopy(&args[0], false);
    if (title.failed()) return 0;
    KeybMenu menu{title.chars(), items.data(), static_cast<uint8_t>(items.size())};
    const uint8_t chosenDefault = defaultItem > 0 && defaultItem <= kMenuMaxItems ? static_cast<uint8_t>(defaultItem) : 0;
    uint8_t chosen;
    if (timeout == 0) {
        // No limit: the menu is shown again each time its 255 s pass, as long
        // as a key can still come (without a window the menu gives up as soon
        // as no key is left to read).
        do {
            chosen = keybMenu(&menu, chosenDefault, gHiddenMode ? -1 : kMenuNoLimitSeconds);
        } while (chosen == kMenuTimedOut && QX_KeybKeysCanCome());
    } else {
        chosen = keybMenu(&menu, chosenDefault, timeout);
    }
    if (chosen == kMenuTimedOut) wiSetInteger(result, 0);
    else if (chosen != 0) wiSetInteger(result, chosen);
    return 0;
}

int WmlsLibDialogsError(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t code = 0, timeMs = 0;
    if (!IntArg(&args[0], &code) || !wiToString(&args[1], true) || !IntArg(&args[2], &timeMs)) return 0;
    ArenaBuffer message = cellCopy(&args[1], false);
    if (message.failed()) return 0;
    Wmls_utilErrorScreen(static_cast<uint32_t>(code), message.chars(), timeMs);
    wiSetCString(result, "");
    return 0;
}

// Data entry of these two is done with the input field module.
int WmlsLibDialogsInput(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibDialogsInputMoney(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}
