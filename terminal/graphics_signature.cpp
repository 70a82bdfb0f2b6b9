// The signature board (see graphics.h): strokes drawn on the display under
// the pen and into a canvas of their own the size of the clip area, the
// bounding box of what was drawn, the copy of that box kept as the
// signature, and the signature as a BMP file.
#include <algorithm>

#include "terminal/graphics.h"
#include "terminal/keyboard.h"
#include "terminal/raster_bmp.h"
#include "typed/typed_value.h"

namespace {

// The stroke width of the board's curves, in pixels.
constexpr double kStrokeWidth = 1.7;

struct Point {
    int32_t x, y;
};

struct Board {
    LuiContext* canvas = nullptr;   // the native context the strokes go into
    EzdImage* signature = nullptr;  // the kept copy
    bool havePrevious = false;
    Point previous{};
    bool haveBox = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

Board gBoard;

void freeCanvas() {
    if (!gBoard.canvas) return;
    ezd_destroy(gBoard.canvas->canvas);
    QX_MemFree(&gBoard.canvas);
    gBoard.canvas = nullptr;
}

void freeSignature() {
    ezd_destroy(gBoard.signature);
    gBoard.signature = nullptr;
}

// A native context of width x height (1 or 24 bits), all background.
LuiContext* makeNativeContext(uint16_t width, uint16_t height, int bitsPerPixel) {
    if (width == 0 || height == 0 || (bitsPerPixel != 1 && bitsPerPixel != 24)) return nullptr;
    EzdImage* canvas = ezd_create(width, height, bitsPerPixel, 0);
    LuiContext* c = nullptr;
    if (!canvas || !QX_MemCAlloc(&c, 1, sizeof(LuiContext))) {
        ezd_destroy(canvas);
        return nullptr;
    }
    c->type = kContextNative;
    c->canvas = canvas;
    c->clipWidth = width;
    c->clipHeight = height;
    c->background = bitsPerPixel == 1 ? 0 : 0xFFFFFF;
    if (bitsPerPixel == 1) {
        ezd_set_palette_color(canvas, 0, 0xFFFFFF);
        ezd_set_palette_color(canvas, 1, 0x000000);
    }
    ezd_fill(canvas, static_cast<uint32_t>(c->background));
    return c;
}

// The draw step of the drawing loop: a point on the display (graphic
// pixels). Points outside the clip area (and x = 0) are refused.
bool onDraw(uint16_t px, uint16_t py, uint16_t penWidth, uint32_t colour) {
    LuiContext* display = LUI_Context(kContextDisplay);
    if (!display || !gBoard.canvas) return false;
    const int32_t clipRight = display->clipX + display->clipWidth, clipBottom = display->clipY + display->clipHeight;
    if (px == 0 || px > clipRight || py < display->clipY || py > clipBottom) return false;
    const Point p{px - display->clipX, py - display->clipY};
    if (gBoard.havePrevious) {
        const Point from = gBoard.previous;
        const Point middle{(from.x + p.x) / 2, (from.y + p.y) / 2};
        LUI_DrawBasicBezierExt(display, from.x, from.y, middle.x, middle.y, p.x, p.y, kStrokeWidth, colour);
        LUI_DrawBasicBezierExt(gBoard.canvas, from.x, from.y, middle.x, middle.y, p.x, p.y, kStrokeWidth, colour);
        if (!gBoard.haveBox) {
            gBoard.left = gBoard.right = from.x;
            gBoard.top = gBoard.bottom = from.y;
            gBoard.haveBox = true;
        }
        // The far edges reach a pen width further, within the clip area.
        gBoard.left = std::min(gBoard.left, p.x);
        gBoard.top = std::min(gBoard.top, p.y);
        gBoard.right = std::min<int32_t>(std::max(gBoard.right, p.x + penWidth), display->clipWidth);
        gBoard.bottom = std::min<int32_t>(std::max(gBoard.bottom, p.y + penWidth), display->clipHeight);
    }
    gBoard.previous = p;
    gBoard.havePrevious = true;
    return true;
}

void onRender() { QX_GDispRender(); }

}  // namespace

EzdImage* LUI_CopyImgFrom(const LuiContext* c, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!c || ezd_get_bpp(c->canvas) != 1 || right <= left || bottom <= top) return nullptr;
    const int32_t width = right - left, height = bottom - top, sourceHeight = ezd_get_height(c->canvas);
    EzdImage* copy = ezd_create(width, height, 1, 0);
    if (!copy) return nullptr;
    ezd_set_palette_color(copy, 0, 0x000000);
    ezd_set_palette_color(copy, 1, 0xFFFFFF);
    // Top-origin box positions: source row H - 1 - y, copy row height - 1 - (y - top).
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x)
            if (ezd_get_pixel(c->canvas, x, sourceHeight - 1 - y) != 0)
                ezd_set_pixel(copy, x - left, height - 1 - (y - top), 1);
    return copy;
}

int QX_GDispSignatureBoardInput(uint16_t penWidth, uint32_t colour, uint32_t idleTimeoutMs, int bitsPerPixel) {
    // The board is the display's: its context is current while the pen draws.
    LuiContext* previous = LUI_Current();
    LuiContext* display = LUI_Context(kContextDisplay);
    gBoard.havePrevious = gBoard.haveBox = false;
    gBoard.left = gBoard.top = gBoard.right = gBoard.bottom = 0;
    freeSignature();
    freeCanvas();
    if (!display) return -1;
    gBoard.canvas = makeNativeContext(display->clipWidth, display->clipHeight, bitsPerPixel);
    if (!gBoard.canvas) return -1;
    QX_GContextSetType(kContextDisplay);
    const int result = QX_TouchAndDrawing(display->clipWidth, display->clipHeight, penWidth, colour, onDraw,
                                          onRender, nullptr, idleTimeoutMs);
    if (previous && previous != display) QX_GContextSetType(previous->type);
    int answer = result;
    if (result == kKeyEnter) {
        answer = -1;
        if (gBoard.haveBox && gBoard.left && gBoard.top && gBoard.right && gBoard.bottom) {
            gBoard.signature = LUI_CopyImgFrom(gBoard.canvas, gBoard.left, gBoard.top, gBoard.right, gBoard.bottom);
            if (gBoard.signature) answer = kKeyEnter;
        }
    }
    freeCanvas();
    return answer;
}

bool QX_GDispSignatureBoardImage(TLongBlob** out, bool keep) {
    if (!gBoard.signature) return false;
    bool ok = true;
    if (out) {
        *out = BmpToLongBlob(gBoard.signature);
        ok = *out != nullptr;
    }
    if (!keep) freeSignature();
    return ok;
}
