// The graphic printer (see printer_graphic.h): the font choice of the size
// commands and the drawing of a text through the drawing layer's renderer.
#include "terminal/printer_graphic.h"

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

void GPRT_Init() { GPRT_SetSize(false, false); }
void GPRT_CmdChangeFont_NSF() { GPRT_SetSize(false, false); }
void GPRT_CmdChangeFont_DHF() { GPRT_SetSize(gDoubleWidth, true); }
void GPRT_CmdChangeFont_DWF() { GPRT_SetSize(true, gDoubleHeight); }
void GPRT_CmdChangeFont_DSF() { GPRT_SetSize(true, true); }

bool GPRT_Draw(TBitmap* out, const char* text, size_t count) {
    if (!text || count < 2) return true;
    return out && gprtRenderText(gFont, text, count, out);
}

// The drawing layer (raster images, bitmap fonts, the printer-text canvas)
// is not part of this build yet: nothing can be drawn.
bool gprtRenderText(const char*, const char*, size_t, TBitmap*) { return false; }
