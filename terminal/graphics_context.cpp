// Drawing contexts of the graphic display (see graphics.h): the context
// slots and the current context, the cache of pictures and fonts loaded by
// file name, placing drawings by the alignment flags, the touch areas they
// register, rendering the display canvas into the display surface, and the
// conversion of canvases into terminal bitmaps.
#include "terminal/graphics.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/qx_arena_buffer.h"
#include "core/qx_assert.h"
#include "core/qx_sysconfig.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "terminal/display_model.h"
#include "terminal/qx_display.h"
#include "terminal/raster_bmp.h"
#include "typed/typed_value.h"

namespace {

// ORed into a colour to force its alpha byte to 0xFF (see alphaRule); every pixel pushCanvas
// produces carries it too.
constexpr uint32_t kOpaque = 0xFF000000;
constexpr uint32_t kBlackText = 0xFF000000;
// White as 0xRRGGBB; LUI_Clear fills the display canvas with it, while the 1-bit contexts use
// palette index 0 as background instead.
constexpr int32_t kDisplayBackground = 0xFFFFFF;
// side() clamps to this, so negative values become 0 and larger ones 0xFFFF.
constexpr uint32_t kMaxSide = 0xFFFF;  // clip and cursor fields are 16 bits

enum class CacheKind : uint8_t { Picture = 1, Font = 2 };

// One cache entry: an arena block holding the record and the name after it.
struct CacheEntry {
    // Entries form a singly linked list, newest first, because cacheAdd pushes at the head;
    // cacheFind therefore returns the most recent entry of a name and kind.
    CacheEntry* next;
    CacheKind kind;
    // Owned by the entry: an EzdImage for Picture, an EzdFont for Font; cacheFreeData destroys it
    // according to kind.
    void* data;
    // Added to gCacheTotal when the entry is linked and taken off when it is removed by name.
    uint32_t size;
    // One byte holds the terminating zero; cacheAdd allocates strlen(name) extra bytes after the
    // record for the rest of the name.
    char name[1];
};

// gCacheTotal is the sum of the sizes of the entries in gCache; gContexts is indexed by context
// type 0 to 2, and gCurrent points at one of them or at none.
CacheEntry* gCache = nullptr;
uint32_t gCacheTotal = 0;
LuiContext* gContexts[3] = {};
LuiContext* gCurrent = nullptr;

// Linear search; name and kind must both match, so a picture and a font may share a file name as
// separate entries.
CacheEntry* cacheFind(const char* name, CacheKind kind) {
    for (CacheEntry* e = gCache; e; e = e->next)
        if (e->kind == kind && std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

void cacheFreeData(CacheEntry* e) {
    if (e->kind == CacheKind::Picture) ezd_destroy_ext(static_cast<EzdImage*>(e->data));
    else ezd_destroy_font(static_cast<EzdFont*>(e->data));
}

// Adds an entry; false (the data stays with the caller) when there is no room.
bool cacheAdd(const char* name, CacheKind kind, void* data, uint32_t size) {
    CacheEntry* e = nullptr;
    const size_t length = std::strlen(name);
    // No room: nothing is linked and gCacheTotal is unchanged, so the caller still owns data.
    if (!QX_MemCAlloc(&e, 1, sizeof(CacheEntry) + length)) return false;
    e->kind = kind;
    e->data = data;
    e->size = size;
    std::memcpy(e->name, name, length + 1);
    e->next = gCache;
    gCache = e;
    gCacheTotal += size;
    return true;
}

// Every context that holds the font as its cached font lets it go; it is
// loaded again by name when next used.
void dropFontReferences(const EzdFont* font) {
    // Only cached fonts are compared, since a font a context loaded for itself is never a cache
    // entry's data.
    for (LuiContext* c : gContexts)
        if (c && c->fontCached && c->font == font) c->font = nullptr;
}

void cacheClear() {
    // Each entry is unlinked before its data is freed, and contexts using a cached font lose their
    // pointer first so none refers to freed data.
    while (CacheEntry* e = gCache) {
        gCache = e->next;
        if (e->kind == CacheKind::Font) dropFontReferences(static_cast<EzdFont*>(e->data));
        cacheFreeData(e);
        QX_MemFree(&e);
    }
    gCacheTotal = 0;
}

void releaseFont(LuiContext* c) {
    // A cached font is left to the cache; only a font the context loaded for itself is destroyed.
    // Both fields end cleared so ensureFont can load again.
    if (c->font && !c->fontCached) ezd_destroy_font(c->font);
    c->font = nullptr;
    c->fontCached = false;
}

void freeContext(LuiContext*& c) {
    if (!c) return;
    releaseFont(c);
    // gCurrent is reset when it pointed here, so it never refers to freed memory; the slot itself
    // is nulled through the reference parameter.
    ezd_destroy(c->canvas);
    if (gCurrent == c) gCurrent = nullptr;
    QX_MemFree(&c);
    c = nullptr;
}

void freeAllContexts() {
    for (LuiContext*& c : gContexts) freeContext(c);
    gCurrent = nullptr;
}

// Loads the context's font by its name when it has none (first use, or its
// cache entry went); a name that cannot be loaded is forgotten.
bool ensureFont(LuiContext* c) {
    if (c->font) return true;
    if (!c->fontName[0]) return false;
    // Only the display context goes through the cache; printer contexts own their font, so each
    // time they lack one the file is read again.
    const bool cached = c->type == kContextDisplay;
    c->font = ezdibLoadFont(c->fontName, cached, false);
    c->fontCached = cached;
    // Forgetting the name stops later draws from retrying a file that failed;
    // QX_GDispGetCurrentFont then reports no font.
    if (!c->font) c->fontName[0] = '\0';
    return c->font != nullptr;
}

// Without kColourGiven, 0x00123456 becomes 0xFF123456; with it, the caller's alpha stays and
// 0x00123456 is returned as is.
uint32_t alphaRule(uint32_t flags, uint32_t colour) { return (flags & kColourGiven) ? colour : colour | kOpaque; }

int32_t canvasHeight(const LuiContext* c) { return ezd_get_height(c->canvas); }

// Where an object of width x height goes: its top-left corner (top-origin)
// and `row`, the canvas row just above its top (H - y), from which its rows
// count down.
struct Placed {
    int32_t x, y, row;
};

// Example: clip (10, 20, 100, 50), cursor (5, 5), width 30 with kAlignRight gives x = 10 + 100 - 5
// - 30 = 75; adding kAlignCentre overrides it with 10 + 35 = 45.
Placed place(const LuiContext* c, uint32_t flags, int32_t width, int32_t height) {
    int32_t x = c->clipX + c->cursorX, y = c->clipY + c->cursorY;
    if (flags & kAlignBottom) y = c->clipY + c->clipHeight - c->cursorY - height;
    if (flags & kAlignRight) x = c->clipX + c->clipWidth - c->cursorX - width;
    // Centre and middle apply only when the object fits the clip; otherwise the earlier x or y
    // stands.
    if ((flags & kAlignCentre) && width <= c->clipWidth) x = c->clipX + (c->clipWidth - width) / 2;
    if ((flags & kAlignMiddle) && height <= c->clipHeight) y = c->clipY + (c->clipHeight - height) / 2;
    // row is H - y: for H = 240 and y = 30 it is 210, and an object 20 high covers rows 190 to
    // 209.
    return {x, y, canvasHeight(c) - y};
}

// Clamps into 0..65535 for the 16-bit fields: -7 gives 0, 70000 gives 65535.
uint16_t side(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, kMaxSide)); }

// The display canvas as the display surface's pixels (top row first,
// opaque), copied in; a text display loses its text lines under it.
void pushCanvas(const EzdImage* canvas) {
    // Static so repeated renders reuse its storage; it holds one 32-bit pixel per canvas pixel,
    // top row first.
    static std::vector<uint32_t> argb;  // application thread only
    const int32_t w = ezd_get_width(canvas), h = ezd_get_height(canvas);
    // Rows are stepped by the padded length of a 24-bit row, not by w * 3.
    const size_t rowLength = static_cast<size_t>(ezdRowLength(24, w));
    argb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        // A positive stored height means rows are stored bottom first, so screen row y reads
        // canvas row h - 1 - y; otherwise rows are read in order.
        const int32_t row = canvas->height > 0 ? h - 1 - y : y;
        const uint8_t* p = canvas->pixels + static_cast<size_t>(row) * rowLength;
        uint32_t* out = &argb[static_cast<size_t>(y) * static_cast<size_t>(w)];
        // Pixels are stored blue, green, red: bytes 0x10 0x20 0x30 become 0xFF302010.
        for (int32_t x = 0; x < w; ++x, p += 3) out[x] = kOpaque | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    Surface& display = displayModel();
    // On a text display the text lines are cleared before the pixels are put in.
    if (!display.graphic()) display.clearText();
    display.putPixels(0, 0, w, h, argb.data(), static_cast<size_t>(w));
}

}  // namespace

// ---- the cache ----

EzdImage* LoadImageBMP(const char* fileName, bool useCache) {
    // Null or empty names are refused before the cache or the file system is asked.
    if (!fileName || !*fileName) return nullptr;
    if (useCache)
        if (CacheEntry* e = cacheFind(fileName, CacheKind::Picture)) return static_cast<EzdImage*>(e->data);
    QxStream* stream = FILE_CreateStream(fileName, 0);
    if (!stream) return nullptr;
    uint32_t size = 0;
    EzdImage* image = LoadImageBMPFromStreamExt(stream, &size, true);
    QxStreamDestroy(stream);
    // When the cache has no room the freshly read picture is destroyed and null is returned, so a
    // cached load never hands out an unowned picture.
    if (image && useCache && !cacheAdd(fileName, CacheKind::Picture, image, size)) {
        ezd_destroy_ext(image);
        return nullptr;
    }
    return image;
}

EzdFont* ezdibLoadFont(const char* fileName, bool useCache, bool defaultGlyph) {
    if (!fileName || !*fileName) return nullptr;
    if (useCache)
        if (CacheEntry* e = cacheFind(fileName, CacheKind::Font)) return static_cast<EzdFont*>(e->data);
    const int32_t handle = QX_Open(fileName, 0);
    if (handle < 0) return nullptr;
    EzdFont* font = nullptr;
    uint8_t head[4];
    const int32_t fileLength = utilFileLen(handle);
    // The file starts with a 4-byte little-endian data length: bytes 10 00 00 00 mean 16 bytes of
    // font data follow.
    if (fileLength >= 4 && QX_Read(handle, head, 4) == 4) {
        const uint32_t length = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 |
                                uint32_t{head[3]} << 24;
        // A length beyond the file is refused before anything is allocated.
        if (length != 0 && length <= static_cast<uint32_t>(fileLength - 4) && length <= kFontMaxData) {
            // A failed arena allocation or a short read leaves font null.
            ArenaBuffer data(length);
            if (!data.failed() && QX_Read(handle, data.data(), length) == static_cast<int32_t>(length))
                font = ezd_load_font(data.data(), length, ezd_font_flags(data.data(), length), defaultGlyph);
        }
    }
    // The handle is closed on every path once it was opened.
    QX_Close(handle);
    // font->size is the amount the cache counts for a font.
    if (font && useCache && !cacheAdd(fileName, CacheKind::Font, font, font->size)) {
        ezd_destroy_font(font);
        return nullptr;
    }
    return font;
}

uint32_t LUI_CacheSize() { return gCacheTotal; }

void QX_GDispRemoveFromCache(const char* name) {
    if (!name) return;
    // Walks the links rather than the entries so the match can be unlinked in place; the first
    // entry with the name goes, whatever its kind, and only that one.
    for (CacheEntry** link = &gCache; *link; link = &(*link)->next) {
        CacheEntry* e = *link;
        if (std::strcmp(e->name, name) != 0) continue;
        *link = e->next;
        gCacheTotal -= e->size;
        if (e->kind == CacheKind::Font) dropFontReferences(static_cast<EzdFont*>(e->data));
        cacheFreeData(e);
        QX_MemFree(&e);
        return;
    }
}

// ---- set-up ----

LuiContext* LUI_InitType(uint32_t width, uint32_t height, uint8_t type, bool recreate) {
    // Example: type 3, a width of 0 or a height of 70000 returns null and leaves every slot and
    // gCurrent as they were.
    if (type > kContextPrinterText || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    LuiContext*& slot = gContexts[type];
    // Same size and no recreate: the existing context, with its drawing, clip, cursor and font,
    // becomes current unchanged.
    if (slot && !recreate && static_cast<uint32_t>(ezd_get_width(slot->canvas)) == width &&
        static_cast<uint32_t>(ezd_get_height(slot->canvas)) == height) {
        gCurrent = slot;
        return slot;
    }
    // The new context is made first: when it cannot be, the old one stays.
    EzdImage* canvas = ezd_create(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                  type == kContextDisplay ? 24 : 1, 0);
    LuiContext* c = nullptr;
    // The display canvas is 24-bit and the printer canvases 1-bit; if either the canvas or the
    // record fails, the canvas is destroyed and nothing else changes.
    if (!canvas || !QX_MemCAlloc(&c, 1, sizeof(LuiContext))) {
        ezd_destroy(canvas);
        return nullptr;
    }
    // The old context goes only now that the new one exists; for the display context the whole
    // cache is emptied too, so pictures and fonts are read from their files again.
    freeContext(slot);
    if (type == kContextDisplay) cacheClear();
    c->type = type;
    c->canvas = canvas;
    c->clipWidth = static_cast<uint16_t>(width);
    c->clipHeight = static_cast<uint16_t>(height);
    c->background = type == kContextDisplay ? kDisplayBackground : 0;
    // Only the display context registers touch areas; ids start at 1 because 0 means none.
    c->touchCounter = type == kContextDisplay ? 1 : 0;
    std::strcpy(c->fontName, kDisplayFontName);
    c->textColour = kBlackText;
    // 1-bit canvases get palette 0 white and 1 black and are filled with index 0, so every pixel
    // starts white.
    if (type != kContextDisplay) {
        ezd_set_palette_color(canvas, 0, 0xFFFFFF);
        ezd_set_palette_color(canvas, 1, 0x000000);
        ezd_fill(canvas, static_cast<uint32_t>(c->background));
    }
    slot = c;
    gCurrent = c;
    return c;
}

int QX_CanvasInit() {
    // The size comes from the system keys; a missing or non-positive key gives -1 without touching
    // the contexts.
    const int32_t width = QX_KeyDisplayWidth(), height = QX_KeyDisplayHeight();
    if (width <= 0 || height <= 0) return -1;
    return LUI_InitType(static_cast<uint32_t>(width), static_cast<uint32_t>(height), kContextDisplay, false) ? 0 : -1;
}

void QX_CanvasGetArea(uint16_t* width, uint16_t* height) {
    const LuiContext* c = gContexts[kContextDisplay];
    if (width) *width = c ? static_cast<uint16_t>(ezd_get_width(c->canvas)) : 0;
    if (height) *height = c ? static_cast<uint16_t>(ezd_get_height(c->canvas)) : 0;
}

void QX_CanvasTerm() {
    freeAllContexts();
    cacheClear();
}

int QX_GraphicsInit() {
    displayModel().setGraphic(QX_KeyDisplayGraphic());
    return QX_CanvasInit();
}

void QX_GraphicsTerm() {
    // Touch areas are emptied only when a display context exists; the kept signature is then
    // dropped (no output, keep false) before the contexts and cache go.
    if (gContexts[kContextDisplay]) ClipscrClear();
    QX_GDispSignatureBoardImage(nullptr, false);
    QX_CanvasTerm();
}

bool QX_GraphicsInitPrinter(uint16_t width, uint16_t height) {
    // Only both zero picks 440 x 200; a single zero side reaches LUI_InitType and fails there.
    if (width == 0 && height == 0) {
        width = kPrinterDefaultWidth;
        height = kPrinterDefaultHeight;
    }
    return LUI_InitType(width, height, kContextPrinter, false) != nullptr;
}

bool QX_GraphicsInitPrinterTxt(uint16_t width, uint16_t height) {
    // recreate true: always a fresh, blank canvas, even at the size of the existing one.
    return LUI_InitType(width, height, kContextPrinterText, true) != nullptr;
}

bool QX_GContextSetType(uint8_t type) {
    if (type > kContextPrinterText || !gContexts[type]) return false;
    gCurrent = gContexts[type];
    return true;
}

LuiContext* LUI_Current() { return gCurrent; }
LuiContext* LUI_Context(uint8_t type) { return type <= kContextPrinterText ? gContexts[type] : nullptr; }

void QX_GDispCacheFree() {
    // After freeing, only the display context is made again, from the system keys, and becomes
    // current; printer contexts stay absent until initialised again.
    freeAllContexts();
    cacheClear();
    QX_CanvasInit();
}

// ---- the drawing layer ----

void LUI_TouchClip(LuiContext* c, int32_t x, int32_t y, int32_t width, int32_t height, uint16_t tag) {
    // Nothing registers without a counter (printer contexts) or with tag 0.
    if (!c || c->touchCounter == 0 || tag == 0) return;
    // An object partly above or left of the display keeps the part on it.
    if (x < 0) {
        // Example: x = -5, width 20 gives x 0, width 15; an object wholly left of the edge ends
        // with width 0 or less and is skipped below.
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (width <= 0 || height <= 0) return;
    TouchArea area{c->touchCounter, side(x), side(y), side(width), side(height), tag, 0};
    // The counter advances only when registration succeeds, so ids stay consecutive among
    // registered areas.
    if (ClipscrRegister(&area, false) == kClipscrOk) ++c->touchCounter;
}

void LUI_DrawText(LuiContext* c, uint32_t flags, const char* text) {
    if (!c || !text || !ensureFont(c)) return;
    int width = 0, height = 0;
    // The whole string (length -1) is measured first; a text that measures zero in either
    // direction draws nothing.
    ezd_text_size(c->font, text, -1, &width, &height);
    if (width <= 0 || height <= 0) return;
    const Placed p = place(c, flags, width, height);
    // The first glyph row is the text's top row (H - y - 1); a font whose
    // rows run upwards starts from the bottom row (H - y - height).
    const bool upwards = (c->font->flags & kFontFlagRowsReversed) != 0;
    // Example: H = 240, y = 30, height 16: the first glyph row is 209, or 194 for a font whose
    // rows run upwards.
    ezd_text(c->canvas, c->font, text, -1, p.x, upwards ? p.row - height : p.row - 1, c->textColour, c->clipWidth);
}

bool LUI_DrawImg(LuiContext* c, uint32_t flags, const char* fileName, uint16_t tag) {
    if (!c) return false;
    // The picture comes from the cache and stays there; the context never frees it.
    const EzdImage* picture = LoadImageBMP(fileName, true);
    if (!picture) return false;
    const int32_t width = ezd_get_width(picture), height = ezd_get_height(picture);
    const Placed p = place(c, flags, width, height);
    // Drawn from its bottom row p.row - height, while the touch area uses the top-origin y.
    ezd_draw_img(c->canvas, picture, p.x, p.row - height);
    LUI_TouchClip(c, p.x, p.y, width, height, tag);
    return true;
}

void LUI_DrawRec(LuiContext* c, uint32_t flags, int32_t width, int32_t height, uint16_t tag, uint32_t colour) {
    if (!c || width <= 0 || height <= 0) return;
    const Placed p = place(c, flags, width, height);
    // Example: H = 240, y = 10, height 20: the fill rectangle's row corners are 210 and 230.
    if (colour > 0xFFFFFF) ezd_fill_rect(c->canvas, p.x, p.row - height, p.x + width, p.row, colour);
    LUI_TouchClip(c, p.x, p.y, width, height, tag);
}

void LUI_Clear(LuiContext* c) {
    if (!c) return;
    const int32_t h = canvasHeight(c);
    // The clip box converted to bottom-first rows: clip y 0 and height 240 on H = 240 gives rows 0
    // to 240.
    ezd_fill_rect(c->canvas, c->clipX, h - c->clipY - c->clipHeight, c->clipX + c->clipWidth, h - c->clipY,
                  static_cast<uint32_t>(c->background));
    // Touch areas are cleared with inclusive corners: a clip of (0, 0, 320, 240) clears (0, 0) to
    // (319, 239). Skipped for an empty clip, whose last column would fall before the first.
    if (c->touchCounter && c->clipWidth && c->clipHeight)
        ClipscrClearArea(c->clipX, c->clipY, side(int64_t{c->clipX} + c->clipWidth - 1),
                         side(int64_t{c->clipY} + c->clipHeight - 1));
}

void DrawLineWidth(LuiContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double width, uint32_t colour) {
    // Coordinates go straight to the canvas, without clip offset or row flip.
    if (c) ezdDrawLineWidth(c->canvas, x0, y0, x1, y1, width, colour);
}

void LUI_DrawBasicBezierExt(LuiContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            double width, uint32_t colour) {
    if (!c) return;
    // Example: H = 240, clip y 10: y 0 maps to row 229, y 5 to row 224.
    const int32_t top = canvasHeight(c) - 1 - c->clipY;
    ezdDrawQuadBezier(c->canvas, x0 + c->clipX, top - y0, x1 + c->clipX, top - y1, x2 + c->clipX, top - y2, width,
                      colour);
}

void LUI_DrawBasicBezier(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double width,
                         uint32_t colour) {
    LUI_DrawBasicBezierExt(gCurrent, x0, y0, x1, y1, x2, y2, width, colour);
}

// ---- drawing on the current context ----

int QX_GDispClear() {
    LuiContext* c = gCurrent;
    if (!c) return 0;
    // The clip becomes the whole canvas before clearing and stays so afterwards.
    c->clipX = c->clipY = 0;
    c->clipWidth = static_cast<uint16_t>(ezd_get_width(c->canvas));
    c->clipHeight = static_cast<uint16_t>(canvasHeight(c));
    LUI_Clear(c);
    // For the display, touch areas and text lines go too and the blank canvas is shown at once.
    if (c->type == kContextDisplay) {
        ClipscrClear();
        displayModel().clearText();
        QX_GDispRender();
    }
    return 0;
}

void QX_GDispClearTouch() {
    if (gCurrent && gCurrent->type == kContextDisplay) ClipscrClear();
}

int QX_GDispRender() {
    const LuiContext* c = gCurrent;
    // Only a 24-bit display canvas can be pushed, since pushCanvas reads three bytes per pixel.
    if (!c || c->type != kContextDisplay || ezd_get_bpp(c->canvas) != 24) return -1;
    pushCanvas(c->canvas);
    return 0;
}

int QX_GDispShow() { return QX_GDispRender(); }

int QX_GDispFont(uint32_t flags, const char* name, uint32_t colour) { return QX_GDispFontExt(flags, name, colour, false); }

int QX_GDispFontExt(uint32_t flags, const char* name, uint32_t colour, bool defaultGlyph) {
    LuiContext* c = gCurrent;
    if (!c || !name) return -2;
    // The colour is set even when the font then fails or is already loaded.
    c->textColour = alphaRule(flags, colour);
    // Same name with a font loaded returns at once, so defaultGlyph has no effect then.
    if (c->font && std::strcmp(name, c->fontName) == 0) return 0;
    releaseFont(c);
    // Names longer than 255 characters are cut to fit fontName.
    std::snprintf(c->fontName, sizeof c->fontName, "%s", name);
    const bool cached = c->type == kContextDisplay;
    c->font = ezdibLoadFont(c->fontName, cached, defaultGlyph);
    c->fontCached = cached;
    if (!c->font) {
        c->fontName[0] = '\0';
        return -2;
    }
    return 0;
}

int QX_GDispCursor(int32_t x, int32_t y) {
    if (!gCurrent) return -1;
    // Negative positions become 0 through side().
    gCurrent->cursorX = side(x);
    gCurrent->cursorY = side(y);
    return 0;
}

int QX_GDispSetClip(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!gCurrent) return -1;
    gCurrent->clipX = side(x);
    gCurrent->clipY = side(y);
    gCurrent->clipWidth = side(width);
    gCurrent->clipHeight = side(height);
    return 0;
}

void QX_DispSetActiveArea(const uint16_t area[4]) {
    // Array order is x, y, width, height, the same as QX_DispGetActiveArea fills.
    if (area) QX_GDispSetClip(area[0], area[1], area[2], area[3]);
}

void QX_DispGetActiveArea(uint16_t area[4]) {
    if (area) QX_GDispRetArea(&area[0], &area[1], &area[2], &area[3]);
}

void QX_GDispRetArea(uint16_t* x, uint16_t* y, uint16_t* width, uint16_t* height) {
    const LuiContext* c = gCurrent;
    if (x) *x = c ? c->clipX : 0;
    if (y) *y = c ? c->clipY : 0;
    if (width) *width = c ? c->clipWidth : 0;
    if (height) *height = c ? c->clipHeight : 0;
}

int QX_GDispDrawStr(uint32_t flags, const char* text) {
    if (!text) return -5;
    LUI_DrawText(gCurrent, flags, text);
    return 0;
}

int QX_GDispDrawRect(uint32_t flags, int32_t width, int32_t height, uint16_t tag, uint32_t colour) {
    // alphaRule is applied here, so LUI_DrawRec sees the final alpha.
    LUI_DrawRec(gCurrent, flags, width, height, tag, alphaRule(flags, colour));
    return 0;
}

int QX_GDispDrawImg(uint32_t flags, const char* fileName, uint16_t tag) {
    if (!fileName) return -5;
    return LUI_DrawImg(gCurrent, flags, fileName, tag) ? 0 : -4;
}

bool QX_GDispBounds(const char* textOrName, bool isPicture, int* width, int* height) {
    if (!textOrName) return false;
    int w = 0, h = 0;
    if (isPicture) {
        // Measuring a picture loads it into the cache exactly as drawing it would.
        const EzdImage* picture = LoadImageBMP(textOrName, true);
        if (!picture) return false;
        w = ezd_get_width(picture);
        h = ezd_get_height(picture);
    } else {
        // Text is measured in the current context's font, loading it by name if needed.
        if (!gCurrent || !ensureFont(gCurrent)) return false;
        ezd_text_size(gCurrent->font, textOrName, -1, &w, &h);
    }
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

bool QX_GDispIsActive() { return gCurrent && gCurrent->type == kContextDisplay && gCurrent->canvas; }

bool QX_GDispGetCurrentFont(char* name, size_t size, uint32_t* colour) {
    const LuiContext* c = gCurrent;
    // A name counts even before its font is loaded; it is cleared only when loading fails.
    if (!c || !c->fontName[0]) return false;
    if (name && size) std::snprintf(name, size, "%s", c->fontName);
    if (colour) *colour = c->textColour;
    return true;
}

int QX_GDispBackground() { return -5; }

// ---- canvas to terminal bitmap ----

bool LUI_BMP2QxBMP(TBitmap* bitmap, const EzdImage* canvas, bool rotate) {
    if (!bitmap || !ezdValid(canvas)) return false;
    const int32_t cw = ezd_get_width(canvas), ch = ezd_get_height(canvas);
    const int32_t width = rotate ? ch : cw;
    // Example: a 10 x 13 canvas gives 10 x 16 (20 bytes); rotated, 13 x 16 (26 bytes).
    const int32_t height = ((rotate ? cw : ch) + 7) / 8 * 8;
    // A side of 65535 rounds up to 65536 and is refused, as the bitmap fields are 16 bits.
    if (width > 0xFFFF || height > 0xFFFF) return false;
    const uint64_t bytes = uint64_t(width) * static_cast<uint64_t>(height) / 8;
    // Resized to 0 first, then to the full size; the loop below only sets bits and never clears
    // any.
    if (!BitmapResize(bitmap, 0) || !BitmapResize(bitmap, static_cast<uint32_t>(bytes))) return false;
    bitmap->width = static_cast<uint16_t>(width);
    bitmap->height = static_cast<uint16_t>(height);
    bitmap->type = 0;
    uint8_t* out = bitmap->data->data;
    // Terminal row j (0 at the top), column i: canvas column i on canvas row
    // ch - 1 - j (rows bottom first); rotated, canvas column j on row i. The
    // canvas is walked row by row, each pixel read in place.
    const size_t rowLength = static_cast<size_t>(ezdRowLength(canvas->bitsPerPixel, canvas->width));
    for (int32_t row = 0; row < ch; ++row) {
        const uint8_t* p = canvas->pixels + static_cast<size_t>(row) * rowLength;
        for (int32_t x = 0; x < cw; ++x) {
            bool black;
            switch (canvas->bitsPerPixel) {
                // 1-bit pixels are packed most significant bit first: x = 10 is byte 1, bit 5. A
                // pixel is black when its palette entry is 0.
                case 1: black = canvas->palette[(p[x >> 3] >> (7 - (x & 7))) & 1] == 0; break;
                // 24-bit: black only when all three bytes are 0.
                case 24: black = (p[3 * x] | p[3 * x + 1] | p[3 * x + 2]) == 0; break;
                // Any other depth is read as 32 bits per pixel, black only at value 0.
                default: {
                    uint32_t colour;
                    std::memcpy(&colour, p + 4 * static_cast<size_t>(x), 4);
                    black = colour == 0;
                    break;
                }
            }
            if (!black) continue;
            // Example, not rotated, ch = 13, width 10: canvas row 12, column 3 gives j = 0, bit 0
            // of byte 3; row 0 gives j = 12, bit 4 of byte 13 (3 + 10 × 1).
            const int32_t i = rotate ? row : x, j = rotate ? x : ch - 1 - row;
            out[static_cast<size_t>(i) + static_cast<size_t>(width) * static_cast<size_t>(j / 8)] |=
                static_cast<uint8_t>(1u << (j % 8));
        }
    }
    return true;
}

bool LUI_CtxBMP2QxBMP(TBitmap* bitmap, uint8_t type) {
    const LuiContext* c = LUI_Context(type);
    // The canvas is never rotated here; a missing context gives false.
    return c && LUI_BMP2QxBMP(bitmap, c->canvas, false);
}
