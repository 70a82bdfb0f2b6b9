// The graphic printer (see printer_graphic.h): the font choice of the size
// commands and the drawing of a text through the drawing layer's renderer.
#include "terminal/printer_graphic.h"

#include <algorithm>
#include <string>

#include "terminal/graphics.h"

namespace {

bool gDoubleWidth = false;
bool gDoubleHeight = false;

}  // namespace

const char* gFont = kGprtFontNormal;

void GPRT_SetSize(bool doubleWidth, bool doubleHeight) {
    gDoubleWidth = doubleWidth;
    gDoubleHeight = doubleHeight;
    gFont = doubleWidth ? (doubleHeight ? kGprtFontDoubleSize : kGprtFontDoubleWidth)
                        : (doubleHeight ? kGprtFontDoubleHeight : kGprtFontNormal);
}

bool GPRT_DoubleWidth() { return gDoubleWidth; }
bool GPRT_DoubleHeight() { return gDoubleHeight; }

void GPRT_Init() {
    GPRT_SetSize(false, false);
    // The printer-text context is made once a drawing context exists; the
    // context that was current stays current.
    if (const LuiContext* previous = LUI_Current()) {
        const uint8_t type = previous->type;
        QX_GraphicsInitPrinterTxt(kGprtWidth, 1);
        QX_GContextSetType(type);
    }
}
void GPRT_CmdChangeFont_NSF() { GPRT_SetSize(false, false); }
void GPRT_CmdChangeFont_DHF() { GPRT_SetSize(gDoubleWidth, true); }
void GPRT_CmdChangeFont_DWF() { GPRT_SetSize(true, gDoubleHeight); }
void GPRT_CmdChangeFont_DSF() { GPRT_SetSize(true, true); }

bool GPRT_Draw(TBitmap* out, const char* text, size_t count) {
    if (!text || count < 2) return true;
    return out && gprtRenderText(gFont, text, count, out);
}

bool gprtRenderText(const char* fontName, const char* text, size_t count, TBitmap* out) {
    if (!fontName || !text || !out) return false;
    const std::string line(text, count);  // the drawing layer reads NUL-terminated texts
    const auto lineFeeds = static_cast<uint32_t>(std::count(line.begin(), line.end(), '\n'));
    bool drawn = false;
    int width = 0, height = 0;
    // The line height is the height of "S" in the font; the canvas holds
    // every line of the text.
    if (QX_GraphicsInitPrinterTxt(kGprtWidth, 1) && QX_GDispFont(0, fontName, 0) == 0 &&
        QX_GDispBounds("S", false, &width, &height) && height > 0 &&
        static_cast<uint64_t>(height) * (lineFeeds + 1) <= 0xFFFF &&
        QX_GraphicsInitPrinterTxt(kGprtWidth, static_cast<uint16_t>(height * (lineFeeds + 1))) &&
        QX_GDispFont(0, fontName, 0) == 0) {
        QX_GDispClear();
        drawn = QX_GDispCursor(0, 0) == 0 && QX_GDispDrawStr(0, line.c_str()) == 0 &&
                LUI_CtxBMP2QxBMP(out, kContextPrinterText);
    }
    QX_GContextSetType(kContextDisplay);
    return drawn;
}
