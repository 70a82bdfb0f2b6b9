// The graphic printer (printer model 1): text is drawn with the raster font
// files of the drawing layer into a 1-bit canvas 440 dots wide and shown on
// the strip as a picture. The size commands choose the font:
//   "FNSF" normal (initial), "FDHF" double height, "FDWF" double width,
//   "FDSF" double size (both on).
#pragma once

#include <cstddef>
#include <cstdint>

struct TBitmap;

inline constexpr const char* kGprtFontNormal = "FNSF";
inline constexpr const char* kGprtFontDoubleHeight = "FDHF";
inline constexpr const char* kGprtFontDoubleWidth = "FDWF";
inline constexpr const char* kGprtFontDoubleSize = "FDSF";
inline constexpr uint16_t kGprtWidth = 440;

// The font the next text is drawn with.
extern const char* gFont;

// Goes back to the normal font and, when a drawing context is current,
// makes the printer-text context 440 dots wide and 1 high, the current
// context staying current.
void GPRT_Init();
// Draws text into `out` (a bitmap value: the picture in the terminal bitmap
// format, width x height). Texts shorter than 2 characters succeed without
// drawing (out is left as it is). False when the text cannot be drawn.
bool GPRT_Draw(TBitmap* out, const char* text, size_t count);
void GPRT_CmdChangeFont_NSF();
void GPRT_CmdChangeFont_DHF();
void GPRT_CmdChangeFont_DWF();
void GPRT_CmdChangeFont_DSF();
// Size commands as flags: the font follows double width and double height.
void GPRT_SetSize(bool doubleWidth, bool doubleHeight);
bool GPRT_DoubleWidth();
bool GPRT_DoubleHeight();

// Draws the text with the raster font file `fontName` into the printer-text
// context, made anew 440 dots wide and (height of "S") x (line feeds + 1)
// high, and converts it to a terminal bitmap in `out`. The display context
// is current afterwards. False when the font cannot be read or the canvas
// cannot be made.
bool gprtRenderText(const char* fontName, const char* text, size_t count, TBitmap* out);
