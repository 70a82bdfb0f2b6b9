// Text on the graphic display (see graphics.h and qx_display.h): the text
// lines of the text display API drawn in the display font "FG00" (`GDisp_`),
// terminal bitmaps drawn on the display canvas, and the formatted-text
// functions (text at a pixel position in a named font, its measures, areas
// filled with a colour, bitmap values as pictures). On a display that is not
// graphic the formatted-text functions have no effect and measure 0.
#include <cstring>

#include "core/qx_sysconfig.h"
#include "terminal/graphics.h"
#include "terminal/qx_display.h"
#include "typed/typed_value.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;
// The flags the text lines draw with (no alignment flag among them).
constexpr uint32_t kLineFlags = 0x2000000;
constexpr uint32_t kUnderlineHeight = 1;

// What a drawing of the text API changes in the display context and puts
// back afterwards: the clip, the cursor, the font and the text colour.
class DisplayScope {
public:
    // Makes the display context current (when it exists) with the whole
    // canvas as its clip.
    DisplayScope() : previous_(LUI_Current()), display_(LUI_Context(kContextDisplay)) {
        if (!display_) return;
        QX_GContextSetType(kContextDisplay);
        saved_ = *display_;
        display_->clipX = display_->clipY = 0;
        display_->clipWidth = static_cast<uint16_t>(ezd_get_width(display_->canvas));
        display_->clipHeight = static_cast<uint16_t>(ezd_get_height(display_->canvas));
    }
    ~DisplayScope() {
        if (display_) {
            display_->clipX = saved_.clipX;
            display_->clipY = saved_.clipY;
            display_->clipWidth = saved_.clipWidth;
            display_->clipHeight = saved_.clipHeight;
            display_->cursorX = saved_.cursorX;
            display_->cursorY = saved_.cursorY;
            // The font is put back by name (a cached font costs a lookup); a
            // context that had none gets none.
            if (saved_.fontName[0]) QX_GDispFont(kColourGiven, saved_.fontName, saved_.textColour);
            else display_->fontName[0] = '\0';
            display_->textColour = saved_.textColour;
        }
        if (previous_ && previous_ != LUI_Current()) QX_GContextSetType(previous_->type);
    }
    DisplayScope(const DisplayScope&) = delete;
    DisplayScope& operator=(const DisplayScope&) = delete;
    LuiContext* display() const { return display_; }
    int32_t width() const { return display_ ? ezd_get_width(display_->canvas) : 0; }

private:
    LuiContext* previous_;
    LuiContext* display_;
    LuiContext saved_{};
};

// The character cell of the text lines: the size of "S" in the display font.
bool cellSize(int* width, int* height) {
    const EzdFont* font = ezdibLoadFont(kDisplayFontName, true, false);
    if (!font) return false;
    ezd_text_size(font, "S", 1, width, height);
    return *width > 0 && *height > 0;
}

// A terminal bitmap onto a canvas with its top-left pixel at (x, top):
// set bits black, clear bits left as they are.
bool drawTerminalBitmap(EzdImage* canvas, int32_t x, int32_t top, uint32_t width, uint32_t size, const uint8_t* data) {
    if (!canvas || !data || width == 0 || size < width) return false;
    const int32_t height = ezd_get_height(canvas);
    const uint32_t rows = size / width * 8;
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < width; ++i)
            if (data[i + width * (j / 8)] & (1u << (j % 8)))
                ezd_set_pixel(canvas, x + static_cast<int32_t>(i), height - 1 - (top + static_cast<int32_t>(j)), 0);
    return true;
}

bool graphicDisplay() { return QX_KeyDisplayGraphic() && LUI_Context(kContextDisplay); }

}  // namespace

// ---- text lines ----

void GDisp_StrOut(uint8_t line, uint8_t column, uint8_t style, const char* text) {
    if (!QX_GDispIsActive() || !text) return;
    int cellWidth = 0, cellHeight = 0;
    if (!cellSize(&cellWidth, &cellHeight)) return;
    DisplayScope scope;
    const int32_t x = column * cellWidth, y = line * cellHeight;
    const auto length = static_cast<int32_t>(std::strlen(text));
    uint32_t colour = kBlack;
    if (style == 2) {
        QX_GDispCursor(x, y);
        QX_GDispDrawRect(kLineFlags, length * cellWidth, cellHeight, 0, kBlack);
        colour = kWhite;
    } else if (style == 0) {
        QX_GDispCursor(0, y);
        QX_GDispDrawRect(kLineFlags, scope.width(), cellHeight, 0, kWhite);
    }
    QX_GDispCursor(x, y);
    if (QX_GDispFont(kLineFlags, kDisplayFontName, colour) == 0) QX_GDispDrawStr(kLineFlags, text);
    QX_GDispShow();
}

void GDisp_LineClear(uint8_t line, uint8_t style) {
    if (!QX_GDispIsActive()) return;
    int cellWidth = 0, cellHeight = 0;
    if (!cellSize(&cellWidth, &cellHeight)) return;
    DisplayScope scope;
    QX_GDispCursor(0, line * cellHeight);
    QX_GDispDrawRect(kLineFlags, scope.width(), cellHeight, 0, style >= 2 ? kBlack : kWhite);
    QX_GDispShow();
}

void GDisp_Clear() {
    if (QX_GDispIsActive()) QX_GDispClear();
}

bool GDisp_Bitmap(uint16_t x, uint8_t page, uint16_t width, uint16_t size, const uint8_t* data) {
    if (!QX_GDispIsActive()) return false;
    if (!drawTerminalBitmap(LUI_Current()->canvas, x, page * 8, width, size, data)) return false;
    QX_GDispShow();
    return true;
}

// ---- formatted text ----

void QX_StrOutFmt(uint16_t x, uint16_t y, const char* font, uint8_t style, uint32_t colour, const char* text) {
    if (!graphicDisplay() || !font || !text || !*text) return;
    DisplayScope scope;
    if (QX_GDispFont(0, font, colour) != 0) return;
    int width = 0, height = 0;
    QX_GDispBounds(text, false, &width, &height);
    if (style == 2) {
        // Reverse: a box in the colour, the text in the background.
        QX_GDispCursor(x, y);
        QX_GDispDrawRect(0, width, height, 0, colour);
        QX_GDispFont(0, font, kWhite);
    }
    QX_GDispCursor(x, y);
    QX_GDispDrawStr(0, text);
    if (style == 1) {
        QX_GDispCursor(x, y + height);
        QX_GDispDrawRect(0, width, kUnderlineHeight, 0, colour);
    }
    QX_GDispShow();
}

int QX_GetStrFmtWidth(const char* font, uint8_t, const char* text) {
    const EzdFont* f = graphicDisplay() && font && text ? ezdibLoadFont(font, true, false) : nullptr;
    int width = 0;
    if (f) ezd_text_size(f, text, -1, &width, nullptr);
    return width;
}

int QX_GetStrFmtHeight(const char* font, uint8_t, const char* text) {
    const EzdFont* f = graphicDisplay() && font && text ? ezdibLoadFont(font, true, false) : nullptr;
    int height = 0;
    if (f) ezd_text_size(f, text, -1, nullptr, &height);
    return height;
}

void QX_AreaClear(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint32_t colour) {
    if (!graphicDisplay()) return;
    DisplayScope scope;
    QX_GDispCursor(x, y);
    QX_GDispDrawRect(0, width, height, 0, colour);
    QX_GDispShow();
}

int QX_DispImage(uint16_t x, uint16_t y, const TBitmap* bitmap) {
    if (!graphicDisplay() || !bitmap || bitmap->type != 0 || !bitmap->data || !bitmap->data->data) return 0;
    DisplayScope scope;
    if (!drawTerminalBitmap(scope.display()->canvas, x, y, bitmap->width, bitmap->data->len, bitmap->data->data))
        return 0;
    QX_GDispShow();
    return 1;
}
