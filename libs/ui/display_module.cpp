// The graphic display module, "package://libs#ui/display.wmlsc": scripts
// draw on the current drawing context (terminal/graphics.h) — text in a
// bitmap font, rectangles, BMP pictures with touch areas — render it on the
// display, switch to the printer contexts, and collect signatures.
//
// Each native checks and converts its arguments first (an argument that does
// not convert gives -5 for the integer results, false or invalid for the
// others), then calls the drawing layer. Font and picture names shorter than
// 5 characters are terminal file names; longer ones (up to 255) are package
// resources, replaced by the resource's file name (a font not found gives
// -5; a picture not found is tried by its own name). Every native logs its
// name on entry and its result on exit when the log traces natives.
#include "libs/ui/display_module.h"

#include <cstring>

#include "libs/typed/lib_type.h"
#include "libs/typed/ws_list.h"
#include "libs/ui/ui_args.h"
#include "terminal/graphics.h"
#include "typed/typed_value.h"
#include "vm/natives.h"

namespace {

using ui_args::Trace;

// Every integer-returning native writes this value into its result first and overwrites it only
// once all its arguments have converted, so an early return leaves -5.
constexpr int32_t kBadArgument = -5;
// This is the largest value that survives the later casts to uint16_t; integerIn refuses anything
// above it, so 65535 passes and 65536 fails.
constexpr int32_t kMaxSide = 0xFFFF;

// The first `count` arguments as integers; false when one does not convert.
bool integers(WmlsValue* args, int count, int32_t* out) {
    // Conversion stops at the first argument that fails. The entries of out before it are already
    // written; the later ones are untouched.
    for (int i = 0; i < count; ++i)
        if (!ui_args::integer(&args[i], &out[i])) return false;
    // A count of 0 converts nothing and succeeds.
    return true;
}

int DspClear(WmlsValue*, WmlsValue* result) {
    // The Trace is built before anything else so that it covers the whole native, including the
    // value finally left in result.
    Trace trace("VM_DSPClear", result);
    // The result is whatever status the drawing layer returns for the clear.
    wiSetInteger(result, QX_GDispClear());
    return 0;
}

int DspClearTouch(WmlsValue*, WmlsValue* result) {
    Trace trace("VM_DSPClearTouch", result);
    // The touch clear reports no status, so the native always answers 0.
    QX_GDispClearTouch();
    wiSetInteger(result, 0);
    return 0;
}

int DspRender(WmlsValue*, WmlsValue* result) {
    Trace trace("VM_DSPRender", result);
    wiSetInteger(result, QX_GDispRender());
    return 0;
}

int DspFontExt(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPFontExt", result);
    // This stays in place if any of the four arguments or the resource lookup fails.
    wiSetInteger(result, kBadArgument);
    int32_t flags = 0, colour = 0;
    const char* name = nullptr;
    bool defaultGlyph = false;
    char file[ui_args::kNameSize];
    if (!ui_args::integer(&args[0], &flags) || !ui_args::text(&args[1], &name) ||
        !ui_args::integer(&args[2], &colour) || !ui_args::boolean(&args[3], &defaultGlyph) ||
        !ui_args::resourceName(name, false, file))
        return 0;
    // The flags and colour are reinterpreted as unsigned 32-bit values, so -1 reaches the drawing
    // layer as 0xFFFFFFFF.
    wiSetInteger(result, QX_GDispFontExt(static_cast<uint32_t>(flags), file, static_cast<uint32_t>(colour), defaultGlyph));
    return 0;
}

int DspCursor(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPCursor", result);
    wiSetInteger(result, kBadArgument);
    int32_t v[2];
    // The cursor moves only when both coordinates convert; otherwise the result stays -5.
    if (integers(args, 2, v)) wiSetInteger(result, QX_GDispCursor(v[0], v[1]));
    return 0;
}

int DspDrawStr(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPDrawStr", result);
    wiSetInteger(result, kBadArgument);
    int32_t flags = 0;
    const char* text = nullptr;
    // The text is drawn only when the flags and the text both convert.
    if (ui_args::integer(&args[0], &flags) && ui_args::text(&args[1], &text))
        wiSetInteger(result, QX_GDispDrawStr(static_cast<uint32_t>(flags), text));
    return 0;
}

int DspDrawRect(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPDrawRect", result);
    wiSetInteger(result, kBadArgument);
    int32_t v[5];
    if (!integers(args, 5, v)) return 0;
    // The fourth value is cut to 16 bits by the cast, so 70000 arrives as 4464 (70000 - 65536).
    wiSetInteger(result, QX_GDispDrawRect(static_cast<uint32_t>(v[0]), v[1], v[2], static_cast<uint16_t>(v[3]),
                                          static_cast<uint32_t>(v[4])));
    return 0;
}

int DspDrawImg(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPDrawImg", result);
    wiSetInteger(result, kBadArgument);
    int32_t flags = 0, tag = 0;
    const char* name = nullptr;
    char file[ui_args::kNameSize];
    if (!ui_args::integer(&args[0], &flags) || !ui_args::text(&args[1], &name) ||
        !ui_args::integer(&args[2], &tag) || !ui_args::resourceName(name, true, file))
        return 0;
    wiSetInteger(result, QX_GDispDrawImg(static_cast<uint32_t>(flags), file, static_cast<uint16_t>(tag)));
    return 0;
}

int DspBackground(WmlsValue*, WmlsValue* result) {
    Trace trace("VM_DSPBackground", result);
    // The arguments are not read; the result is the drawing layer's status.
    wiSetInteger(result, QX_GDispBackground());
    return 0;
}

int DspPaintStr(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPPaintStr", result);
    wiSetInteger(result, kBadArgument);
    int32_t v[3];
    const char* text = nullptr;
    // The first three arguments are column, line and flags, and the fourth is the text.
    if (!integers(args, 3, v) || !ui_args::text(&args[3], &text)) return 0;
    int placed = QX_GDispCursor(v[0], v[1]);
    // If placing the cursor returns non-zero, that status becomes the result and nothing is drawn;
    // the text is drawn only after a status of 0.
    wiSetInteger(result, placed == 0 ? QX_GDispDrawStr(static_cast<uint32_t>(v[2]), text) : placed);
    return 0;
}

int DspStrBounds(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPStrBounds", result);
    // The result stays invalid unless both the text and its measurement succeed.
    wiSetInvalid(result);
    const char* text = nullptr;
    int width = 0, height = 0;
    // The false flag tells QX_GDispBounds to measure the string as text; the picture native passes
    // true with a file name.
    if (ui_args::text(&args[0], &text) && QX_GDispBounds(text, false, &width, &height))
        ui_args::integerList(result, {width, height});
    return 0;
}

int DspImgBounds(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPImgBounds", result);
    wiSetInvalid(result);
    const char* name = nullptr;
    char file[ui_args::kNameSize];
    int width = 0, height = 0;
    // A picture name goes through the same resource lookup as drawimg before it is measured.
    if (ui_args::text(&args[0], &name) && ui_args::resourceName(name, true, file) &&
        QX_GDispBounds(file, true, &width, &height))
        ui_args::integerList(result, {width, height});
    return 0;
}

int DspSetClip(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPSetClip", result);
    wiSetInteger(result, kBadArgument);
    int32_t v[4];
    if (!integers(args, 4, v)) return 0;
    // The clip call reports no status, so once all four values convert, the result is 0.
    QX_GDispSetClip(v[0], v[1], v[2], v[3]);
    wiSetInteger(result, 0);
    return 0;
}

int DspGetClip(WmlsValue*, WmlsValue* result) {
    Trace trace("VM_DSPGetClip", result);
    uint16_t x = 0, y = 0, width = 0, height = 0;
    // No argument is read, and the four values are whatever the drawing layer reports for the
    // current area.
    QX_GDispRetArea(&x, &y, &width, &height);
    ui_args::integerList(result, {x, y, width, height});
    return 0;
}

int DspTouchClip(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPTouchClip", result);
    wiSetInteger(result, kBadArgument);
    int32_t v[5];
    if (!integers(args, 5, v)) return 0;
    // The touch area is attached to the current drawing context, and its fifth value is cut to 16
    // bits.
    LUI_TouchClip(LUI_Current(), v[0], v[1], v[2], v[3], static_cast<uint16_t>(v[4]));
    wiSetInteger(result, 0);
    return 0;
}

int DspCacheFree(WmlsValue*, WmlsValue* result) {
    Trace trace("VM_DSPCacheFree", result);
    QX_GDispCacheFree();
    wiSetInteger(result, 0);
    return 0;
}

int DspContextSetType(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPContextSetType", result);
    wiSetBoolean(result, false);
    int32_t type = 0;
    // Any type outside 0 to 2 leaves the result false without calling the drawing layer.
    if (ui_args::integerIn(&args[0], 0, 2, &type)) wiSetBoolean(result, QX_GContextSetType(static_cast<uint8_t>(type)));
    return 0;
}

int DspInitPrinterContext(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPInitPrinterContext", result);
    wiSetBoolean(result, false);
    int32_t width = 0, height = 0;
    // Sizes beyond 16 bits are refused here; the canvas's bytes are capped by the arena below.
    if (ui_args::integerIn(&args[0], 0, kMaxSide, &width) && ui_args::integerIn(&args[1], 0, kMaxSide, &height))
        wiSetBoolean(result, QX_GraphicsInitPrinter(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
    return 0;
}

int DspGetCurrentFont(WmlsValue*, WmlsValue* result) {
    Trace trace("VM_DSPGetCurrentFont", result);
    wiSetInvalid(result);
    char name[kFontNameSize];
    uint32_t colour = 0;
    // If there is no current font, the result stays invalid.
    if (!QX_GDispGetCurrentFont(name, sizeof name, &colour)) return 0;
    WmlsValue plain{};
    plain.type = WMLS_INVALID;
    // The result becomes a new list here; if that fails, the native returns with the result still
    // invalid.
    if (!WS_NewList(&plain, result)) return 0;
    WmlsValue cell{};
    // The font name is added first; ok records whether both setting the name and adding it
    // succeeded.
    const bool ok = wiSetCString(&cell, name) && WS_ListAdd(WS_ListOf(result), &cell) == WS_LIST_TRUE;
    // The same cell is then reused to carry the colour.
    wiSetInteger(&cell, static_cast<int32_t>(colour));
    // A failure of either add turns the whole result back to invalid, so a script gets a complete
    // two-element list or nothing.
    if (!ok || WS_ListAdd(WS_ListOf(result), &cell) != WS_LIST_TRUE) wiSetInvalid(result);
    return 0;
}

int DspRemoveFromCache(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPRemoveFromCache", result);
    wiSetInteger(result, kBadArgument);
    const char* name = nullptr;
    char file[ui_args::kNameSize];
    // A name that fails to convert or resolve leaves -5 and removes nothing.
    if (!ui_args::text(&args[0], &name) || !ui_args::resourceName(name, true, file)) return 0;
    QX_GDispRemoveFromCache(file);
    wiSetInteger(result, 0);
    return 0;
}

int DspSignatureBoardInput(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPSignatureBoardInput", result);
    wiSetInteger(result, kBadArgument);
    int32_t pen = 0, colour = 0, idle = 0, bits = 0;
    // The pen width must lie in 0 to 65535 and the idle time must not be negative; the colour and
    // the bits are taken as any integer.
    if (!ui_args::integerIn(&args[0], 0, kMaxSide, &pen) || !ui_args::integer(&args[1], &colour) ||
        !ui_args::integerIn(&args[2], 0, INT32_MAX, &idle) || !ui_args::integer(&args[3], &bits))
        return 0;
    wiSetInteger(result, QX_GDispSignatureBoardInput(static_cast<uint16_t>(pen), static_cast<uint32_t>(colour),
                                                     static_cast<uint32_t>(idle), bits));
    return 0;
}

int DspSignatureBoardImage(WmlsValue* args, WmlsValue* result) {
    Trace trace("VM_DSPSignatureBoardImage", result);
    wiSetInvalid(result);
    bool keep = false;
    TLongBlob* bmp = nullptr;
    // The result stays invalid when keep does not convert or the board gives no image.
    if (!ui_args::boolean(&args[0], &keep) || !QX_GDispSignatureBoardImage(&bmp, keep)) return 0;
    WmlsLibType2QxBuffer(bmp->data, bmp->len, result);
    // The blob from the drawing layer is destroyed once its bytes have been converted into the
    // result.
    TypeDestroy(QX_TYPE_LONGBLOB, &bmp);
    return 0;
}

// Each entry pairs a script-visible function name with the number of arguments registered for it
// and the native that serves it.
struct DisplayNative {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr DisplayNative kDisplayNatives[] = {
    {"clear", 0, DspClear},
    {"clearTouch", 0, DspClearTouch},
    {"render", 0, DspRender},
    {"fontExt", 4, DspFontExt},
    {"cursor", 2, DspCursor},
    {"drawstr", 2, DspDrawStr},
    {"drawrect", 5, DspDrawRect},
    {"drawimg", 3, DspDrawImg},
    {"background", 2, DspBackground},
    {"paintstr", 4, DspPaintStr},
    {"strbounds", 1, DspStrBounds},
    {"imgbounds", 1, DspImgBounds},
    {"setclip", 4, DspSetClip},
    {"getclip", 0, DspGetClip},
    {"touchclip", 5, DspTouchClip},
    {"cacheFree", 0, DspCacheFree},
    {"contextSetType", 1, DspContextSetType},
    {"initPrinterContext", 2, DspInitPrinterContext},
    {"getCurrentFont", 0, DspGetCurrentFont},
    {"removeFromCache", 1, DspRemoveFromCache},
    {"signatureBoardInput", 4, DspSignatureBoardInput},
    {"signatureBoardImage", 1, DspSignatureBoardImage},
};

}  // namespace

bool VM_DSP_Register() {
    // Registration stops at the first entry the VM refuses, and the entries after it are not
    // attempted.
    for (const DisplayNative& n : kDisplayNatives)
        if (!wmlsRegisterNative(kDisplayModuleUrl, n.name, n.argc, n.fn)) return false;
    return true;
}
