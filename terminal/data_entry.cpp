// Built-in data entry of the terminal: the option menu, the one-line prompt
// and the paged message screen. All of them draw through the QX_ display
// functions, read keys with QX_GetKey and keep time with the terminal clock,
// and all of them leave the display cleared when they return. A stop of the
// terminal (core/qx_wait.h) ends them as a cancel would.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/qx_terminal.h"
#include "core/qx_text.h"
#include "core/qx_wait.h"
#include "terminal/key_buffer.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"

namespace {

// Column counts are capped here, and the message screen's line buffer holds kMaxCols + 1 bytes to
// match.
constexpr int kMaxCols = 255;

// The paged message screen aligns its lines with this function, which termSetTextAligner replaces;
// when it is null, each line is copied and cut to the display width instead.
TextAligner gAligner = strAlign;

int displayColumns() { return std::clamp<int>(QX_TerminalDef(QX_TERMDEF_COLUMNS), 1, kMaxCols); }
int usableLines() { return std::max<int>(QX_TerminalDef(QX_TERMDEF_USABLE_LINES), 1); }

// A null text gives an empty string, and an all-blank text also trims to empty because
// find_last_not_of returns npos.
std::string trimRight(const char* text) {
    std::string s = text ? text : "";
    size_t end = s.find_last_not_of(' ');
    s.resize(end == std::string::npos ? 0 : end + 1);
    return s;
}

// Text centred in a field of `width` blanks (cut when longer).
std::string centred(const char* text, int width) {
    std::string t = text ? text : "";
    if (static_cast<int>(t.size()) > width) t.resize(static_cast<size_t>(width));
    std::string line(static_cast<size_t>(width), ' ');
    // The text starts half the spare room in: "AB" in 5 columns starts at (5 - 2) / 2 = 1, giving
    // " AB  ".
    line.replace(static_cast<size_t>((width - static_cast<int>(t.size())) / 2), t.size(), t);
    return line;
}

std::string padded(std::string text, int width) {
    text.resize(static_cast<size_t>(width), ' ');
    return text;
}

// ---- option menu ----

constexpr const char* kNextPage = "Proximo";
// A page holds at most nine entries, one for each digit key, and kMenuTimeout is the result when
// time runs out.
constexpr const char* kPreviousPage = "Anterior";
constexpr int kMenuPageSize = 9;
constexpr uint8_t kMenuTimeout = 255;
constexpr uint32_t kMenuStepMs = 200;
constexpr uint32_t kMenuPauseMs = 400;

// Page 1 holds items 1..8 and Proximo, a middle page holds Anterior, seven items and Proximo, and
// the last page holds Anterior and up to eight items. So 9 items fit on one page, 10..16 need two,
// 17..23 need three and 24 need four.
int menuPages(int count) {
    if (count <= 9) return 1;
    if (count <= 16) return 2;
    return (count - 17) / 7 + 3;
}

// The entries of page p (1-based) of a menu of `count` items.
int menuPageEntries(const KeybMenu& menu, int page, int pages, const char* entries[kMenuPageSize]) {
    int n = 0;
    if (pages == 1) {
        for (int i = 0; i < menu.count; ++i) entries[n++] = menu.items[i];
        return n;
    }
    int first = page == 1 ? 1 : 7 * page - 5;  // first item number on the page
    int room = page == 1 ? 8 : 7;
    if (page > 1) entries[n++] = kPreviousPage;
    // The last page has no Proximo, so it takes eight items: with 17 items, page 3 starts at item
    // 7 * 3 - 5 = 16.
    if (page == pages) room = 8;
    for (int item = first; item <= menu.count && room > 0; ++item, --room) entries[n++] = menu.items[item - 1];
    if (page < pages) entries[n++] = kNextPage;
    return n;
}

struct MenuScreen {
    const char* title;
    const char* const* entries;
    int count;
    int highlighted;  // 1-based
    int first = 0;    // first visible entry, 0-based
    int top = 0;      // display line of the first entry line
    int rows = 1;     // entry lines
    int cols = 1;
    int shift = 0;    // scroll position of a long highlighted entry

    // The highlighted entry is bracketed, drawn in style 2 and cut from the left by shift; rows
    // past the last entry are drawn blank so that old text is wiped.
    void draw() const {
        for (int row = 0; row < rows; ++row) {
            int index = first + row;
            std::string line;
            uint8_t style = 0;
            if (index < count) {
                bool on = index + 1 == highlighted;
                line = on ? "[" + std::to_string(index + 1) + "]" : " " + std::to_string(index + 1) + " ";
                std::string text = entries[index] ? entries[index] : "";
                if (on && shift > 0) text = text.substr(std::min<size_t>(static_cast<size_t>(shift), text.size()));
                line += text;
                style = on ? 2 : 0;
            }
            line = padded(line, cols);
            QX_StrOut(static_cast<uint8_t>(top + row), 0, style, line.c_str());
        }
    }

    void makeVisible() {
        if (highlighted - 1 < first) first = highlighted - 1;
        if (highlighted > first + rows) first = highlighted - rows;
    }

    // Characters a long highlighted entry can shift by (0: it fits).
    int maxShift() const {
        // The number prefix takes three columns, so with 16 columns a 20-character entry (trailing
        // blanks not counted) can shift by 7.
        int length = static_cast<int>(trimRight(entries[highlighted - 1]).size());
        return length > cols - 3 ? length - (cols - 3) : 0;
    }
};

// Shows one page and returns 0 on a back-out or stop, the chosen 1-based entry, kMenuTimeout, or a
// code from 252 to 254 when the page cannot be shown.
uint8_t keybMenuInterno(const char* title, const char* const* entries, int count, int highlighted,
                        int timeoutSeconds) {
    if (count <= 0 || count > kMenuPageSize) return 254;
    if (highlighted > count) return 253;
    if (highlighted < 1) highlighted = 1;
    MenuScreen s{title, entries, count, highlighted};
    s.cols = displayColumns();
    int lines = usableLines();
    // On a one-line display, or with an empty title, every line goes to the entries.
    bool titleShown = lines > 1 && title && *title;
    if (titleShown) {
        QX_StrOut(0, 0, 1, centred(title, s.cols).c_str());
        s.top = 1;
    }
    s.rows = std::max(lines - s.top, 1);
    // A short list starts at the top. Otherwise the highlighted entry goes to the top line, and
    // under a title the start is pulled back to fill the screen: with 7 rows and 9 entries, entry
    // 8 first gives first 7, then 9 - 7 = 2.
    if (count < lines - 1) {
        s.first = 0;
    } else {
        s.first = highlighted - 1;
        if (titleShown && s.first + s.rows > count) s.first = std::max(count - s.rows, 0);
    }
    if (s.highlighted - 1 < s.first) return 252;

    uint32_t lastKey = QX_GetTicks();
    for (;;) {
        s.draw();
        // A long highlighted entry scrolls: keys are read in step with it.
        // Otherwise one read waits until the menu's time is up (without a
        // window and a time limit, one step: no key can come).
        const int limit = s.maxShift();
        QxDeadline until = QxDeadline::never();
        if (limit > 0) until = QxDeadline::in(s.shift == 0 || s.shift == limit ? kMenuPauseMs : kMenuStepMs);
        else if (timeoutSeconds >= 0) until = {lastKey, static_cast<uint32_t>(timeoutSeconds) * 1000u, true};
        else if (gHiddenMode) until = QxDeadline::in(kMenuStepMs);
        uint8_t key = keybGetKeyUntil(until);
        // No key came by the deadline, which means a stop, the time limit, or only a scroll step.
        // A scroll step moves the entry on and wraps from the limit to 0, so limit 3 gives 0, 1,
        // 2, 3, 0, pausing 400 ms at both ends.
        if (!key) {
            if (QX_StopPending()) return 0;  // the terminal is stopping: as if backed out
            // Without a window no key can come: a menu without a time limit
            // would never return.
            if (gHiddenMode && timeoutSeconds < 0) return kMenuTimeout;
            if (timeoutSeconds >= 0 && QX_GetTicks() - lastKey >= static_cast<uint32_t>(timeoutSeconds) * 1000u)
                return kMenuTimeout;
            if (limit > 0) s.shift = s.shift >= limit ? 0 : s.shift + 1;
            continue;
        }
        lastKey = QX_GetTicks();
        int before = s.highlighted;
        // The digits 1..9 only move the highlight, cut to the last entry; Right, Enter or F4 then
        // confirms it.
        switch (key) {
            case kKeyLeft: case kKeyF1: case kKeyEscape:
                return 0;
            case kKeyRight: case kKeyEnter: case kKeyF4:
                return static_cast<uint8_t>(s.highlighted);
            case kKeyDown: case kKeyDoubleZero: case kKeyF3:
                if (s.highlighted < count) ++s.highlighted;
                break;
            case kKeyUp: case kKeyF2: case '*':
                if (s.highlighted > 1) --s.highlighted;
                break;
            default:
                if (key >= '1' && key <= '9') s.highlighted = std::min(key - '0', count);
                break;
        }
        if (s.highlighted != before) s.shift = 0;
        s.makeVisible();
    }
}

}  // namespace

void termSetTextAligner(TextAligner aligner) { gAligner = aligner; }

// Returns the 1-based item, or 0 on a back-out, a stop or an unusable menu; kMenuTimeout and page
// errors pass through unchanged. The display is cleared after the last page.
uint8_t keybMenu(const KeybMenu* menu, uint8_t defaultItem, int timeoutSeconds) {
    if (!menu || menu->count == 0 || menu->count == 255 || !menu->items) return 0;
    const int count = menu->count;
    const int pages = menuPages(count);
    int item = defaultItem == 0 || defaultItem > count ? 1 : defaultItem;
    int page = 1, highlighted = item;
    // Finds the page of the default item. With 20 items, item 12 is on page (12 - 9) / 7 + 2 = 2,
    // at entry 12 - 14 + 7 = 5, after Anterior and items 9..11. The page is capped at the last
    // one, where entry 9 is an item.
    if (item > 8 && !(count == 9 && item == 9)) {
        page = std::min((item - 9) / 7 + 2, pages);
        highlighted = item - 7 * page + 7;
    }
    uint8_t result = 0;
    for (;;) {
        const char* entries[kMenuPageSize];
        int n = menuPageEntries(*menu, page, pages, entries);
        eMFormKeysBufferClear();
        QX_DispClear();
        int r = keybMenuInterno(menu->title, entries, n, highlighted, timeoutSeconds);
        if (r == 0 || r > n) {
            result = static_cast<uint8_t>(r);
            break;
        }
        // Entry 9 of a non-last page is Proximo, and entry 1 of a later page is Anterior; moving
        // to another page highlights the item nearest to the one just left.
        if (r == 9 && page < pages) {
            ++page;
            highlighted = 2;
        } else if (r == 1 && page >= 2) {
            --page;
            highlighted = 8;
        } else {
            // Entry r on page p is item r + 7p - 7, so entry 2 of page 3 is item 16.
            result = static_cast<uint8_t>(r + 7 * page - 7);
            break;
        }
    }
    QX_DispClear();
    return result;
}

// ---- one-line prompt ----

namespace {

constexpr uint32_t kPromptBlinkMs = 333;
constexpr uint32_t kPromptIdleMs = 30000;

// The value never grows past maxLength, and cursor runs from 0 to value.size().
struct Prompt {
    std::string value;
    size_t cursor = 0;
    size_t maxLength = 0;
    bool insert = true;
    int line = 0, column = 0, width = 1;

    void draw(bool cursorShown) const {
        // Once the cursor passes the width, the window scrolls to keep it in the last column:
        // width 10 and cursor 12 give from 3 and cursor cell 9.
        size_t from = cursor + 1 > static_cast<size_t>(width) ? cursor + 1 - static_cast<size_t>(width) : 0;
        std::string field = padded(value.substr(std::min(from, value.size())), width);
        // While the blink is on, the cursor cell shows '_' in insert mode and a blank in overwrite
        // mode.
        if (cursorShown) field[cursor - from] = insert ? '_' : ' ';
        QX_StrOut(static_cast<uint8_t>(line), static_cast<uint8_t>(column), 0, field.c_str());
    }

    // At full length, a character at the end is dropped and one inside overwrites the existing
    // character, with a beep in insert mode.
    void enter(char c) {
        bool atEnd = cursor >= value.size();
        if (value.size() >= maxLength) {
            if (atEnd) return;
            if (insert) QX_Beep(3);
            value[cursor++] = c;  // a full value is overwritten, never grown
            return;
        }
        if (insert || atEnd) value.insert(cursor, 1, c);
        else value[cursor] = c;
        ++cursor;
    }

    void alpha() {
        if (value.empty()) return;
        // When the cursor is past the end, the last character is mapped instead.
        size_t at = cursor >= value.size() ? value.size() - 1 : cursor;
        value[at] = keybMapKey(value[at]);
    }

    // Handles one key; returns 1 confirmed, -1 cancelled, 0 go on.
    int handle(uint8_t key) {
        // F2, F3 and F4 act as Up, Down and Right, and every other function key acts as Left.
        if (key >= kKeyF1 && key <= kKeyF12) {
            key = key == kKeyF2 ? kKeyUp : key == kKeyF3 ? kKeyDown : key == kKeyF4 ? kKeyRight : kKeyLeft;
        }
        switch (key) {
            case kKeyEnter: return 1;
            case kKeyEscape: return -1;
            case kKeyLeft: if (cursor > 0) --cursor; break;
            case kKeyRight: if (cursor < value.size()) ++cursor; break;
            case kKeyUp: case kKeyDown: break;
            case kKeyHome: cursor = 0; break;
            case kKeyEnd: cursor = value.size(); break;
            case kKeyBackspace:
                if (cursor > 0) value.erase(--cursor, 1);
                break;
            case kKeyDelete:
                if (cursor < value.size()) value.erase(cursor, 1);
                break;
            case kKeyInsert: insert = !insert; break;
            case kKeyAlpha: alpha(); break;
            // If the first zero fills the value, the second zero is dropped at the end.
            case kKeyDoubleZero: enter('0'); enter('0'); break;
            default: enter(static_cast<char>(key)); break;
        }
        return 0;
    }
};

}  // namespace

// text must hold maxLength + 1 bytes, because a confirmed value of up to maxLength characters is
// copied back with its terminator.
bool keybGetString(uint8_t line, uint8_t column, const char* title, char* text, size_t maxLength,
                   const char* hint) {
    (void)hint;
    if (!text) return false;
    int cols = displayColumns();
    Prompt p;
    p.maxLength = maxLength;
    p.value.assign(text, strnlen(text, maxLength));
    p.cursor = p.value.size();
    p.line = line;
    p.column = std::min<int>(column, cols - 1);
    p.width = std::max(cols - p.column, 1);
    if (title && *title) QX_StrOut(0, 0, 2, centred(title, cols).c_str());

    bool confirmed = false;
    bool cursorShown = true;
    uint32_t lastKey = QX_GetTicks();
    for (;;) {
        p.draw(cursorShown);
        // The 333 ms waits make the cursor blink; a stop, or 30 s without a key, ends the edit as
        // a cancel.
        uint8_t key = QX_GetKey(kPromptBlinkMs);
        if (!key) {
            if (QX_StopPending() || QX_GetTicks() - lastKey >= kPromptIdleMs) break;
            cursorShown = !cursorShown;
            continue;
        }
        lastKey = QX_GetTicks();
        cursorShown = true;
        int outcome = p.handle(key);
        if (outcome != 0) {
            confirmed = outcome > 0;
            break;
        }
    }
    // A cancel, a stop or an idle timeout leaves text untouched.
    if (confirmed) std::memcpy(text, p.value.c_str(), p.value.size() + 1);
    QX_DispClear();
    return confirmed;
}

// ---- paged message screen ----

uint8_t keybWaitAltScreen2(const char* title, const char* footer, int count, const char* const* lines,
                           const uint8_t* styles, uint8_t exitKey, uint32_t pageTimeMs, uint32_t totalTimeMs,
                           int alignment, bool beep) {
    if (count <= 0 || !lines) return 0;
    const int cols = displayColumns();
    const int displayLines = usableLines();
    int usable = displayLines;
    bool titleShown = false, footerShown = false;
    if (displayLines > 1 && title) {
        titleShown = true;
        --usable;
    }
    if (footer && usable >= 2) {
        footerShown = true;
        --usable;
    }
    const int rows = std::max(usable, 1);
    // Lines are spread evenly over the pages: 4 messages on 3 rows give 2 pages of 2 lines, not 3
    // and 1.
    const int pages = (count - 1) / rows + 1;
    const int perPage = (count + pages - 1) / pages;
    const int top = titleShown ? 1 : 0;

    auto drawPage = [&](int page) {
        QX_DispClear();
        if (titleShown) QX_StrOut(0, 0, 2, centred(title, cols).c_str());
        if (footerShown) QX_StrOut(static_cast<uint8_t>(displayLines - 1), 0, 2, centred(footer, cols).c_str());
        int first = page * perPage;
        int k = std::min(perPage, count - first);
        for (int j = 0; j < k; ++j) {
            char buffer[kMaxCols + 1];
            const char* src = lines[first + j] ? lines[first + j] : "";
            if (gAligner) {
                gAligner(src, static_cast<size_t>(cols) + 1, buffer, alignment);
            } else {
                std::strncpy(buffer, src, static_cast<size_t>(cols));
                buffer[cols] = 0;
            }
            uint8_t style = styles ? styles[first + j] : 0;
            // The k lines of a page are centred vertically, starting (rows - k) / 2 lines down.
            QX_StrOut(static_cast<uint8_t>(top + j + (rows - k) / 2), 0, style, buffer);
        }
    };

    // Each cycle waits 500 ms and then, if no key came, pageTimeMs - 500 (or 100), so 10000 over
    // 3000 runs 4 cycles; a page time of 0 runs one cycle.
    const uint32_t cycles = (pageTimeMs ? totalTimeMs / pageTimeMs : 0) + 1;
    const uint32_t secondWait = pageTimeMs > 500 ? pageTimeMs - 500 : 100;
    auto ends = [&](uint8_t key) { return key && (exitKey == 0 || key == exitKey); };
    uint8_t result = 0;
    int page = 0;
    drawPage(page);
    for (uint32_t cycle = 0; cycle < cycles && !result && !QX_StopPending(); ++cycle) {
        if (beep) {
            QX_Beep(200);
            QX_Delay(100);
            QX_Beep(200);
        }
        uint8_t key = QX_GetKey(500);
        if (ends(key)) {
            result = key;
            break;
        }
        if (!key && pages == 1) {
            QX_Beep(200);
            QX_Delay(100);
            QX_Beep(200);
        }
        if (!key) key = QX_GetKey(secondWait);
        if (ends(key)) {
            result = key;
            break;
        }
        // Only a cycle with no key turns the page, so a key other than exitKey uses up the cycle.
        if (!key && pages > 1) {
            page = (page + 1) % pages;
            drawPage(page);
        }
    }
    QX_DispClear();
    return result;
}
