// The graphic display: drawing contexts over raster images
// (terminal/raster_image.h), the cache of pictures and fonts loaded by file
// name, the public graphic display functions (`QX_Graphics...`,
// `QX_GDisp...`), the touch areas drawings register, the conversion of a
// canvas into the terminal bitmap format, the signature board, and the text
// lines of the text display API drawn on a graphic display (`GDisp_`).
//
// Contexts. Three slots, by type: 0 the display (24 bits, the size of the
// system keys display.width × display.height, background white, registers
// touch areas), 1 the printer and 2 the printer text (1 bit: palette 0
// white and 1 black, background 0, every bit clear when made), plus the
// current-context pointer. The signature board draws into a context of its
// own (type 99, native) kept out of the slots. Contexts, canvases, fonts and
// cache entries are terminal data (arena); rendering copies the display
// canvas into the display surface (terminal/display_model.h), which the
// window and the pictures show.
//
// Coordinates. Positions are top-origin, relative to the clip area, and a
// drawing is placed by the alignment flags (below). A canvas stores its rows
// bottom first (row 0 is the bottom of the screen), so a top position y of
// an object h pixels high occupies rows H - y - h to H - y - 1: pictures and
// rectangles start at row H - y - h, and a text's first glyph row is row
// H - y - 1 (screen line y; text at y = 0 keeps its top glyph row).
//
// Colours are 0xAARRGGBB. Unless the flags hold kColourGiven, the alpha byte
// of a colour passed to a drawing function is forced to 0xFF; a rectangle is
// filled only when its colour then has a non-zero alpha (so with
// kColourGiven and alpha 0 it only registers its touch area).
//
// Fonts of the display context are loaded through the cache; removing a
// cache entry a context still uses drops the context's reference, and the
// font is loaded again by name at its next use. Fonts of the other contexts
// belong to their context.
//
// Everything here runs on the application thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/raster_font.h"
#include "terminal/raster_image.h"

struct TBitmap;
struct TLongBlob;

enum : uint8_t {
    kContextDisplay = 0,
    kContextPrinter = 1,
    kContextPrinterText = 2,
    kContextNative = 99,
};

// Alignment flags of the drawing functions, applied in this order, later
// ones overriding earlier ones. The position starts at (clip x + cursor x,
// clip y + cursor y).
inline constexpr uint32_t kAlignBottom = 0x08000000;   // y = clip y + clip height - cursor y - height
inline constexpr uint32_t kAlignRight = 0x01000000;    // x = clip x + clip width - cursor x - width
inline constexpr uint32_t kAlignCentre = 0x04000000;   // x = clip x + (clip width - width) / 2, when it fits
inline constexpr uint32_t kAlignMiddle = 0x20000000;   // y = clip y + (clip height - height) / 2, when it fits
inline constexpr uint32_t kColourGiven = 0x40000000;   // the colour's alpha byte is the caller's

inline constexpr uint16_t kPrinterDefaultWidth = 440, kPrinterDefaultHeight = 200;
inline constexpr const char* kDisplayFontName = "FG00";
inline constexpr size_t kFontNameSize = 256;

struct LuiContext {
    uint8_t type;
    EzdImage* canvas;
    uint16_t clipX, clipY, clipWidth, clipHeight;
    uint16_t cursorX, cursorY;
    int32_t background;
    uint16_t touchCounter;       // 0: drawings register no touch areas; else the next area's id
    char fontName[kFontNameSize];
    uint32_t textColour;
    EzdFont* font;               // null until loaded (or after its cache entry went)
    bool fontCached;             // the font belongs to the cache, not to the context
};

// ---- set-up ----
// Creates the display context (QX_CanvasInit) and makes it current; the
// display surface becomes graphic when the system key display.graphic says
// so. 0, or -1 when the canvas could not be made (no display.width or
// display.height, or too large).
int QX_GraphicsInit();
// Empties the touch areas, frees every context, the signature and the cache.
void QX_GraphicsTerm();
int QX_CanvasInit();
void QX_CanvasGetArea(uint16_t* width, uint16_t* height);
void QX_CanvasTerm();
// The printer context (type 1; 440 x 200 for zero arguments), reused when
// one of that size exists; true when a context is current.
bool QX_GraphicsInitPrinter(uint16_t width, uint16_t height);
// The printer text context (type 2), always made anew.
bool QX_GraphicsInitPrinterTxt(uint16_t width, uint16_t height);
// The common worker: null for a type above 2, a size of 0 or above 65535, a
// canvas beyond the arena or no room (an existing context of the type then
// stays as it was). The context becomes current.
LuiContext* LUI_InitType(uint32_t width, uint32_t height, uint8_t type, bool recreate);
// Makes the context of that type current; false when it does not exist.
bool QX_GContextSetType(uint8_t type);
LuiContext* LUI_Current();
LuiContext* LUI_Context(uint8_t type);

// ---- drawing on the current context ----
int QX_GDispClear();
void QX_GDispClearTouch();
// Pushes the display canvas to the display surface: 0, or -1 when the
// current context is not the display context.
int QX_GDispRender();
int QX_GDispShow();
int QX_GDispFont(uint32_t flags, const char* name, uint32_t colour);
// 0, or -2 when the font cannot be loaded (its name is then forgotten).
int QX_GDispFontExt(uint32_t flags, const char* name, uint32_t colour, bool defaultGlyph);
int QX_GDispCursor(int32_t x, int32_t y);
int QX_GDispSetClip(int32_t x, int32_t y, int32_t width, int32_t height);
void QX_DispSetActiveArea(const uint16_t area[4]);
void QX_DispGetActiveArea(uint16_t area[4]);
void QX_GDispRetArea(uint16_t* x, uint16_t* y, uint16_t* width, uint16_t* height);
// -5 for a null text, else 0.
int QX_GDispDrawStr(uint32_t flags, const char* text);
int QX_GDispDrawRect(uint32_t flags, int32_t width, int32_t height, uint16_t tag, uint32_t colour);
// 0, -4 when the picture cannot be loaded or drawn, -5 for a null name.
int QX_GDispDrawImg(uint32_t flags, const char* fileName, uint16_t tag);
bool QX_GDispBounds(const char* textOrName, bool isPicture, int* width, int* height);
bool QX_GDispIsActive();
// Frees every context and the cache and makes the display context again.
void QX_GDispCacheFree();
// The current font's name (cut to size) and text colour; false when none.
bool QX_GDispGetCurrentFont(char* name, size_t size, uint32_t* colour);
void QX_GDispRemoveFromCache(const char* name);
int QX_GDispBackground();

// ---- the drawing layer ----
// Registers the touch area of a drawn object (display context only).
void LUI_TouchClip(LuiContext* context, int32_t x, int32_t y, int32_t width, int32_t height, uint16_t tag);
void LUI_DrawText(LuiContext* context, uint32_t flags, const char* text);
bool LUI_DrawImg(LuiContext* context, uint32_t flags, const char* fileName, uint16_t tag);
void LUI_DrawRec(LuiContext* context, uint32_t flags, int32_t width, int32_t height, uint16_t tag, uint32_t colour);
void LUI_Clear(LuiContext* context);
// A thick line between canvas positions (x, row).
void DrawLineWidth(LuiContext* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double width, uint32_t colour);
// A thick quadratic curve; the positions are top-origin and relative to the
// clip area (each becomes canvas row H - 1 - (y + clip y) and column
// x + clip x). The first form draws on the current context.
void LUI_DrawBasicBezier(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double width,
                         uint32_t colour);
void LUI_DrawBasicBezierExt(LuiContext* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, double width, uint32_t colour);

// ---- pictures and fonts by file name, through the cache ----
// A BMP picture (palette ignored); with useCache the cache is asked first
// and keeps what was read. Null when it cannot be read.
EzdImage* LoadImageBMP(const char* fileName, bool useCache);
// A font file; with useCache as above. Null when the file cannot be read in
// full or its length is 0 or beyond the file.
EzdFont* ezdibLoadFont(const char* fileName, bool useCache, bool defaultGlyph);
// Bytes the cache holds (pictures' pixels, fonts' data).
uint32_t LUI_CacheSize();

// ---- canvas to terminal bitmap ----
// Fills a bitmap value with the canvas in the terminal bitmap format (pages
// of 8 rows, one byte per column, bit 0 the top row, a set bit for a black
// pixel). Not rotated: width = canvas width, height = canvas height rounded
// up to 8; rotated by a quarter turn: width = canvas height, height = canvas
// width rounded up (terminal column i is canvas row i from the bottom, its
// row j canvas column j). The data is exactly width × height / 8 bytes.
bool LUI_BMP2QxBMP(TBitmap* bitmap, const EzdImage* canvas, bool rotate);
// The same for the canvas of the context of that type.
bool LUI_CtxBMP2QxBMP(TBitmap* bitmap, uint8_t type);

// ---- the signature board ----
// Collects a signature drawn on the touch screen within the display
// context's clip area (QX_TouchAndDrawing, terminal/keyboard.h; the display
// context is current meanwhile): 13 when ended with Enter
// after drawing (the signature is kept), -1 for Enter without a drawing or
// when the copy fails, else the drawing loop's result (27, 8, or the idle
// time-out's 0 or 1) with nothing kept.
int QX_GDispSignatureBoardInput(uint16_t penWidth, uint32_t colour, uint32_t idleTimeoutMs, int bitsPerPixel);
// The kept signature as a BMP file in a new long blob (*out); unless keep
// it is then forgotten. False when there is none.
bool QX_GDispSignatureBoardImage(TLongBlob** out, bool keep);
// A copy of the boxed part (edges included) of a 1-bit context's canvas:
// a 1-bit image with palette 0 black and 1 white whose set pixels are the
// source pixels whose colour is not 0. Null for other canvases.
EzdImage* LUI_CopyImgFrom(const LuiContext* context, int32_t left, int32_t top, int32_t right, int32_t bottom);

// ---- text lines on a graphic display ----
// The character cell is the size of "S" in the font "FG00". Each saves the
// clip, works on the whole display, renders and restores the clip; nothing
// happens unless the display context is current and has a canvas.
void GDisp_StrOut(uint8_t line, uint8_t column, uint8_t style, const char* text);
void GDisp_LineClear(uint8_t line, uint8_t style);
void GDisp_Clear();
// Draws a terminal bitmap (width columns, size bytes of 8-row pages) on the
// display canvas at pixel column x, page `page`: set bits black, clear bits
// left as they are; renders. False when nothing was drawn.
bool GDisp_Bitmap(uint16_t x, uint8_t page, uint16_t width, uint16_t size, const uint8_t* data);
