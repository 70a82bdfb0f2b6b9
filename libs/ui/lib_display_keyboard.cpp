// Script side of the terminal display and keyboard: the Display and Keyboard
// libraries. Each checks and converts its argument cells, then calls the
// terminal function, which knows nothing of cells. The graphic functions
// (pictures, formatted text, areas) draw on a graphic display and have no
// effect on a text display; loaded fonts and backgrounds have none on either.
#include <cstring>
#include <string>

#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_terminal.h"
#include "core/qx_text.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "libs/typed/lib_type.h"
#include "libs/typed/ws_list.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/library_table.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;

namespace {

// A style cell: 0, 1, 2 or "normal", "underline", "reverse"; anything else
// is style 0 and not valid.
uint8_t styleArg(WmlsValue* v, bool* valid) {
    *valid = true;
    // Names are matched exactly, so "Underline" or "reverse " matches none of the three and falls
    // through to style 0 with *valid false.
    if (v->type == WMLS_STRING) {
        std::string_view s = wiStrView(v);
        if (s == "normal") return 0;
        if (s == "underline") return 1;
        if (s == "reverse") return 2;
    } else if (v->type == WMLS_INTEGER && v->i >= 0 && v->i <= 2) {
        // Only the integers 0 to 2 pass as they are; 3 or -1 falls through to style 0 and is
        // reported invalid.
        return static_cast<uint8_t>(v->i);
    }
    *valid = false;
    return 0;
}

// A native of one argument that must be a boolean (switches) or an integer
// (levels): true when it is and `apply` was called with it, else false.
template <class Apply>
int switchArg(WmlsValue* args, WmlsValue* result, Apply apply) {
    // Only a true boolean cell counts: the integer 1 is refused, `apply` is not called and the
    // script gets false.
    const bool ok = args[0].type == WMLS_BOOLEAN;
    if (ok) apply(args[0].i != 0);
    wiSetBoolean(result, ok);
    return 0;
}

// The integer is cut to its low byte with no range check, so 300 reaches the terminal as 44 and
// the script still gets true.
template <class Apply>
int levelArg(WmlsValue* args, WmlsValue* result, Apply apply) {
    const bool ok = args[0].type == WMLS_INTEGER;
    if (ok) apply(static_cast<uint8_t>(args[0].i));
    wiSetBoolean(result, ok);
    return 0;
}

}  // namespace

// Clearing has no failing case here, so the answer is always true.
int WmlsLibDisplayClear(WmlsValue*, WmlsValue* result) {
    QX_DispClear();
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibDisplayPutString(WmlsValue* args, WmlsValue* result) {
    // False is set first so that each early return below answers false.
    wiSetBoolean(result, false);
    int32_t line = 0, column = 0;
    bool styleValid = false;
    // The style is read before anything else and its validity is not consulted, so an unknown
    // style draws in style 0.
    uint8_t style = styleArg(&args[2], &styleValid);
    if (!IntArg(&args[0], &line) || !IntArg(&args[1], &column) || !wiToString(&args[3], true)) return 0;
    // Both bounds are inclusive: on a terminal of 16 columns, column 16 passes. Empty text answers
    // false without drawing.
    if (line < 0 || line > QX_TerminalDef(QX_TERMDEF_USABLE_LINES) || column < 0 || column > QX_TerminalDef(QX_TERMDEF_COLUMNS) || wiStrLen(&args[3]) == 0)
        return 0;
    char* text = nullptr;
    // The text is copied, terminator included (length plus one bytes), so strNormalize works on a
    // private buffer and not on the cell's string; the buffer is freed right after drawing.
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
    // A cell that is not an integer, or a negative line, answers false.
    if (!IntArg(&args[0], &line) || line < 0) return 0;
    if (line <= 0xFF) QX_LineClear(static_cast<uint8_t>(line), style);  // no line lies beyond 255
    wiSetBoolean(result, styleValid);
    return 0;
}

int WmlsLibKeyGet(WmlsValue* args, WmlsValue* result) {
    uint8_t key = 0;
    // Connection detection advances the TLS handshakes before the read.
    if (QX_Services().tls.keyReadNudge) QX_Services().tls.keyReadNudge();
    // A boolean chooses between keybWait(0) for true and keybGetWait(100, false) for false.
    if (args[0].type == WMLS_BOOLEAN) {
        key = args[0].i ? keybWait(0) : keybGetWait(100, false);
    } else {
        int32_t limit = 0;
        // A cell that is neither boolean nor integer answers invalid instead of a key.
        if (!IntArg(&args[0], &limit)) {
            wiSetInvalid(result);
            return 0;
        }
        // A negative limit is clamped to 0, so -5 becomes keybGetWait(0, false).
        key = keybGetWait(limit < 0 ? 0 : static_cast<uint32_t>(limit), false);
    }
    // The key byte is handed back as an integer from 0 to 255.
    wiSetInteger(result, key);
    return 0;
}

int WmlsLibKeybClear(WmlsValue*, WmlsValue* result) {
    QX_KeybClear();
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibKeybEnable(WmlsValue* args, WmlsValue* result) {
    // Switches and levels share the argument checks of switchArg and levelArg; only the terminal
    // call differs.
    return switchArg(args, result, [](bool on) { QX_KeybEnable(on); });
}

int WmlsLibKeybBackLight(WmlsValue* args, WmlsValue* result) {
    return levelArg(args, result, [](uint8_t v) { QX_KeybBackLight(v); });
}

int WmlsLibDisplayLight(WmlsValue* args, WmlsValue* result) {
    return switchArg(args, result, [](bool on) { QX_BLight(on); });
}

int WmlsLibDiplayLevelLight(WmlsValue* args, WmlsValue* result) {
    return levelArg(args, result, [](uint8_t v) { QX_BLevelLight(v); });
}

int WmlsLibDisplayMColumns(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, QX_TerminalDef(QX_TERMDEF_COLUMNS));
    return 0;
}

int WmlsLibDisplayMLine(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, QX_TerminalDef(QX_TERMDEF_USABLE_LINES));
    return 0;
}

int WmlsLibDisplayMPxHeight(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, QX_TerminalDef(QX_TERMDEF_PIXEL_HEIGHT));
    return 0;
}

int WmlsLibDisplayMPxWidth(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, QX_TerminalDef(QX_TERMDEF_PIXEL_WIDTH));
    return 0;
}

int WmlsLibDisplayHasGraphicsSupport(WmlsValue*, WmlsValue* result) {
    wiSetBoolean(result, QX_KeyDisplayGraphic());
    return 0;
}

int WmlsLibDisplayPutImage(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t x = 0, y = 0;
    const TVariant* typed = GetAsQxType(&args[2]);
    // x and y are limited to 0 to 65535 before the 16-bit casts, so the casts never wrap. The
    // third cell must hold a typed value of the bitmap kind.
    if (!IntArg(&args[0], &x) || !IntArg(&args[1], &y) || x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF || !typed ||
        typed->kind != QX_TYPE_BITMAP)
        return 0;
    // A graphic display draws the picture; a text display shows nothing.
    wiSetBoolean(result, QX_DispImage(static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                      static_cast<const TBitmap*>(typed->value)) != 0);
    return 0;
}

int WmlsLibDisplayPutBMP(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t x = 0, line = 0;
    // The line must fit a byte and x must fit 16 bits, matching the types QX_DispBitmap takes.
    if (!IntArg(&args[0], &x) || !IntArg(&args[1], &line) || x < 0 || x > 0xFFFF || line < 0 || line > 0xFF) return 0;
    TVariant* typed = GetAsQxType(&args[2]);
    if (!typed || typed->kind != QX_TYPE_BITMAP || !typed->value) return 0;
    const auto* bitmap = static_cast<const TBitmap*>(typed->value);
    if (bitmap->type != 0) return 0;  // a picture of another format: nothing a display shows
    // The terminal format: width columns of 8-pixel pages, one byte each.
    const TLongBlob* data = bitmap->data;
    // The length must fit the 16-bit count passed on. A missing or empty blob, or a width of 0,
    // answers false without drawing.
    if (!data || !data->data || data->len == 0 || data->len > 0xFFFF || bitmap->width == 0) return 0;
    QX_DispBitmap(static_cast<uint16_t>(x), static_cast<uint8_t>(line), bitmap->width,
                  static_cast<uint16_t>(data->len), data->data);
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibDisplaySetMode(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t mode = 0;
    // The mode number is passed through unchecked; whether the terminal accepted it is what the
    // script gets.
    if (!IntArg(&args[0], &mode)) return 0;
    wiSetBoolean(result, QX_DispSetMode(mode));
    return 0;
}

int WmlsLibDisplayGetMode(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, QX_DispGetMode());
    return 0;
}

int WmlsLibDisplaySetBackground(WmlsValue* args, WmlsValue* result) {
    int32_t box[4] = {};
    bool given = true;
    // IntArg sits left of the &&, so all four cells are converted even after one fails. The answer
    // is true whether or not the background was set.
    for (int i = 0; i < 4; ++i) given = IntArg(&args[i], &box[i]) && given;
    if (given)
        QX_DispSetBackground(static_cast<uint16_t>(box[0]), static_cast<uint16_t>(box[1]),
                             static_cast<uint16_t>(box[2]), static_cast<uint16_t>(box[3]), GetAsQxType(&args[4]));
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibDisplayPutStringFmt(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t x = 0, y = 0, style = 0, colour = 0;
    if (!IntArg(&args[0], &x) || !IntArg(&args[1], &y) || !IntArg(&args[3], &style) || !IntArg(&args[4], &colour))
        return 0;
    // The position may equal the pixel width or height: on a display 128 pixels wide, x = 128
    // passes.
    if (x < 0 || y < 0 || x > QX_TerminalDef(QX_TERMDEF_PIXEL_WIDTH) || y > QX_TerminalDef(QX_TERMDEF_PIXEL_HEIGHT)) return 0;
    // An invalid font or text cell answers false before any string conversion is tried.
    if (args[2].type == WMLS_INVALID || args[5].type == WMLS_INVALID) return 0;
    if (!wiToString(&args[2], true) || !wiToString(&args[5], true)) return 0;
    // Style and colour are cast without range checks, so style 257 arrives as 1.
    QX_StrOutFmt(static_cast<uint16_t>(x), static_cast<uint16_t>(y), wiStrData(&args[2]), static_cast<uint8_t>(style),
                 static_cast<uint32_t>(colour), wiStrData(&args[5]));
    wiSetBoolean(result, true);
    return 0;
}

int WmlsLibDisplayListFonts(WmlsValue*, WmlsValue* result) {
    // The answer stays invalid when the list cannot be made; otherwise result holds the new list.
    wiSetInvalid(result);
    WmlsValue plain{};
    plain.type = WMLS_INVALID;
    if (!WS_NewList(&plain, result)) return 0;
    // A text display has no fonts of its own: the list stays empty.
    QX_ListFonts(nullptr);
    return 0;
}

int WmlsLibDisplayLoadFont(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    if (!wiToString(&args[0], true)) return 0;
    // The font name must convert to a string; the second cell goes through as GetAsQxType returns
    // it, and the answer is QX_LoadFont's result.
    wiSetBoolean(result, QX_LoadFont(wiStrData(&args[0]), GetAsQxType(&args[1])) != 0);
    return 0;
}

int WmlsLibDisplayGetStrFmtWidth(WmlsValue* args, WmlsValue* result) {
    int32_t style = 0;
    // The && chain stops at the first cell that fails to convert, and the width is then 0. The
    // height below follows the same rule.
    bool given = wiToString(&args[0], true) && IntArg(&args[1], &style) && wiToString(&args[2], true);
    wiSetInteger(result, given ? QX_GetStrFmtWidth(wiStrData(&args[0]), static_cast<uint8_t>(style), wiStrData(&args[2])) : 0);
    return 0;
}

int WmlsLibDisplayGetStrFmtHeight(WmlsValue* args, WmlsValue* result) {
    int32_t style = 0;
    bool given = wiToString(&args[0], true) && IntArg(&args[1], &style) && wiToString(&args[2], true);
    wiSetInteger(result, given ? QX_GetStrFmtHeight(wiStrData(&args[0]), static_cast<uint8_t>(style), wiStrData(&args[2])) : 0);
    return 0;
}

int WmlsLibDisplayClearArea(WmlsValue* args, WmlsValue* result) {
    int32_t v[5] = {};
    bool given = true;
    // All five cells are converted, as for the background. Here, though, the answer reports
    // whether all of them were integers, so a missing colour answers false and clears nothing.
    for (int i = 0; i < 5; ++i) given = IntArg(&args[i], &v[i]) && given;
    if (given)
        QX_AreaClear(static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                     static_cast<uint16_t>(v[3]), static_cast<uint32_t>(v[4]));
    wiSetBoolean(result, given);
    return 0;
}
