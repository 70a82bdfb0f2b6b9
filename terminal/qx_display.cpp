// The terminal display functions of the application thread (see
// qx_display.h): application lines become display lines and the texts,
// attributes, bitmaps and backlight go into the display surface.
#include "terminal/qx_display.h"

#include <cstring>
#include <string>

#include "core/qx_mem.h"
#include "core/qx_sysconfig.h"
#include "core/qx_terminal.h"
#include "terminal/display_model.h"
#include "terminal/graphics.h"

namespace {

// Lines reserved at the top of the display for the status bar.
int reservedLines() {
    // Rows above the usable lines belong to the status bar, so 8 lines with 7 usable reserve 1. A
    // definition with more usable lines than total lines reserves none.
    int total = QX_TerminalDef(QX_TERMDEF_LINES), usable = QX_TerminalDef(QX_TERMDEF_USABLE_LINES);
    return total > usable ? total - usable : 0;
}

int displayLine(uint8_t line) { return line == kStatusBarLine ? 0 : line + reservedLines(); }

// The text lines go to the graphic display's canvas as well.
bool graphicDisplay() { return QX_KeyDisplayGraphic(); }

}  // namespace

void QX_DispClear() {
    // Without reserved rows the whole surface is cleared. With them, only the usable application
    // lines are cleared one by one, so the status bar rows stay.
    int reserved = reservedLines();
    if (reserved == 0) {
        if (graphicDisplay()) {
            displayModel().clearText();
            GDisp_Clear();
        } else {
            displayModel().clear();
        }
    } else {
        int usable = QX_TerminalDef(QX_TERMDEF_USABLE_LINES);
        for (int line = 0; line < usable; ++line) QX_LineClear(static_cast<uint8_t>(line), 0);
    }
    // Every clear also drops all registered touch areas.
    ClipscrClear();
}

void QX_LineClear(uint8_t line, uint8_t style) {
    // The canvas gets every style, but the text grid only styles up to kAttrReverse, so a higher
    // style leaves the grid's line as it was.
    if (graphicDisplay()) GDisp_LineClear(static_cast<uint8_t>(displayLine(line)), style);
    if (style > kAttrReverse) return;
    displayModel().clearLine(displayLine(line), style);
}

void QX_StrOut(uint8_t line, uint8_t column, uint8_t style, const char* text) {
    if (!text || style > kAttrReverse) return;
    if (graphicDisplay()) GDisp_StrOut(static_cast<uint8_t>(displayLine(line)), column, style, text);
    displayModel().putString(displayLine(line), column, style, text);
}

void QX_BufOut(uint8_t line, uint8_t column, uint16_t count, const uint8_t* bytes) {
    if (!bytes) return;
    uint16_t cols = QX_TerminalDef(QX_TERMDEF_COLUMNS);
    // A count of 0, or one above the column count, becomes the column count; with 20 columns,
    // count 0 copies 20 bytes.
    if (count == 0 || count > cols) count = cols;
    char* text = nullptr;
    // QX_StrOut takes a NUL-terminated string, so the bytes are copied into one. A failed
    // allocation writes nothing, and a NUL inside the bytes ends the text there.
    if (!QX_MemMAlloc(&text, static_cast<size_t>(count) + 1)) return;
    std::memcpy(text, bytes, count);
    text[count] = 0;
    QX_StrOut(line, column, 0, text);
    QX_MemFree(&text);
}

void QX_BLight(uint8_t on) { displayModel().setBacklight(on != 0); }

uint8_t QX_BLevelLight(uint8_t level) { return level; }

uint8_t QX_DispBitmap(uint16_t x, uint8_t line, uint16_t width, uint16_t size, const uint8_t* data) {
    // Without a window the display still takes the picture, so that it can be read back.
    if (graphicDisplay()) GDisp_Bitmap(x, static_cast<uint8_t>(displayLine(line)), width, size, data);
    else displayModel().putImage(x, displayLine(line), width, size, data);
    // A nonzero gHiddenMode is returned as the result, otherwise 1.
    if (gHiddenMode) return gHiddenMode;
    return 1;
}

// ---- graphic display functions of a text display ----

namespace {
int gDisplayMode = 0;
}  // namespace

bool QX_DispSetMode(int mode) {
    // Only 1 and 2 are stored, so asking for 3 while 1 is stored keeps 1 and returns false.
    if (mode == 1 || mode == 2) gDisplayMode = mode;
    return gDisplayMode == mode;
}

int QX_DispGetMode() { return gDisplayMode; }
int QX_DispSetBackground(uint16_t, uint16_t, uint16_t, uint16_t, const void*) { return 1; }
void QX_ListFonts(TList*) {}
int QX_LoadFont(const char*, const void*) { return 0; }

const char* QX_DispLineText(uint8_t line) {
    // There is one buffer per thread and each call overwrites it, so the pointer lasts until the
    // next call on the same thread.
    static thread_local std::string text;
    text = displayModel().lineText(line);
    size_t end = text.find_last_not_of(' ');
    // A line of only blanks becomes an empty string.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text.c_str();
}

// ---- touch areas ----
//
// The registry is one arena block: a count of slots followed by the slots;
// removing an area empties its slot without moving the others.

namespace {

struct TouchSlot {
    TouchArea area;
    uint8_t used;
};

struct TouchRegistry {
    uint32_t count;
    TouchSlot slots[1];
};

TouchRegistry* gRegistry = nullptr;

// This is a linear search over used slots only; it returns -1 when there is no registry or no
// match.
int findSlot(uint16_t id) {
    if (!gRegistry) return -1;
    for (uint32_t i = 0; i < gRegistry->count; ++i)
        if (gRegistry->slots[i].used && gRegistry->slots[i].area.id == id) return static_cast<int>(i);
    return -1;
}

bool appendSlot(const TouchArea& area) {
    uint32_t count = gRegistry ? gRegistry->count : 0;
    // The block is a header plus count + 1 slots. Emptied slots are never reused, so each new id
    // grows the block by one slot and count never falls.
    size_t bytes = offsetof(TouchRegistry, slots) + sizeof(TouchSlot) * (count + 1);
    TouchRegistry* grown = nullptr;
    // When the reallocation fails, false is returned and gRegistry is not replaced.
    if (!QX_MemRAlloc(gRegistry, bytes, &grown)) return false;
    gRegistry = grown;
    gRegistry->count = count + 1;
    gRegistry->slots[count] = {area, 1};
    return true;
}

}  // namespace

int ClipscrRegister(const TouchArea* area, bool replace) {
    if (!area) return kClipscrNull;
    int slot = findSlot(area->id);
    if (slot < 0) return appendSlot(*area) ? kClipscrOk : kClipscrNoMemory;
    if (!replace) return kClipscrExists;
    // Replacing an existing id keeps its slot position, and that position sets its place in
    // ClipscrGetTag's search order.
    gRegistry->slots[slot].area = *area;
    return kClipscrOk;
}

int ClipscrUnRegister(const TouchArea* area) {
    if (!area) return kClipscrNull;
    int slot = findSlot(area->id);
    if (slot < 0) return kClipscrNotFound;
    gRegistry->slots[slot] = {};
    return kClipscrOk;
}

int ClipscrFind(TouchArea* area, int* index) {
    if (!area) return kClipscrNull;
    int slot = findSlot(area->id);
    if (slot < 0) return kClipscrNotFound;
    *area = gRegistry->slots[slot].area;
    if (index) *index = slot;
    return kClipscrOk;
}

int ClipscrGetTag(uint16_t x, uint16_t y, uint16_t* tag) {
    if (!gRegistry) return kClipscrNotFound;
    // Slots are scanned from the last down, so among overlapping areas the one appended last wins.
    // Edges count as inside: x 5 with width 10 matches x from 5 to 15.
    for (uint32_t i = gRegistry->count; i-- > 0;) {
        const TouchSlot& s = gRegistry->slots[i];
        if (!s.used) continue;
        const TouchArea& a = s.area;
        if (x >= a.x && x <= a.x + a.width && y >= a.y && y <= a.y + a.height) {
            if (tag) *tag = a.tag;
            if (a.beep) QX_Beep(a.beep);
            return kClipscrOk;
        }
    }
    return kClipscrNotFound;
}

int ClipscrClear() {
    if (gRegistry) QX_MemFree(&gRegistry);
    gRegistry = nullptr;
    return kClipscrOk;
}

int ClipscrClearArea(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    if (!gRegistry) return kClipscrNotFound;
    for (uint32_t i = 0; i < gRegistry->count; ++i) {
        TouchSlot& s = gRegistry->slots[i];
        // Only the area's top-left corner is tested, so an area that starts inside the rectangle
        // is cleared even when it reaches past it.
        if (s.used && s.area.x >= x1 && s.area.x <= x2 && s.area.y >= y1 && s.area.y <= y2) s = {};
    }
    return kClipscrOk;
}
