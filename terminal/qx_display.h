// Terminal display functions of the application thread.
//
// Each call translates the application's line number and writes the display
// surface (terminal/display_model.h), which asks the window, if there is one,
// to redraw what changed. On a graphic display (the system key
// display.graphic) the text lines, clears and bitmaps are drawn on the
// display canvas instead (the `GDisp_` functions, terminal/graphics.h), and
// the surface's text grid keeps the lines written as a record of them. Application line n is display line
// n + offset, where the offset is the number of lines reserved at the top for
// the status bar (QX_TerminalDef 4 minus 1); line 255 addresses the top
// display line itself. In text mode nothing is posted and the surface keeps
// what a screen would show.
#pragma once

#include <cstdint>

inline constexpr uint8_t kStatusBarLine = 255;

void QX_DispClear();
// style 0 blank line, 1 underlined blanks, 2 a solid black bar.
void QX_LineClear(uint8_t line, uint8_t style);
// style 0 normal, 1 underlined, 2 reverse video; other styles do nothing.
void QX_StrOut(uint8_t line, uint8_t column, uint8_t style, const char* text);
// Writes count bytes (a whole line for 0 or more than the columns) in style 0.
void QX_BufOut(uint8_t line, uint8_t column, uint16_t count, const uint8_t* bytes);
void QX_BLight(uint8_t on);
uint8_t QX_BLevelLight(uint8_t level);
// A terminal bitmap at pixel column x of page `line` (8 pixel rows a page).
uint8_t QX_DispBitmap(uint16_t x, uint8_t line, uint16_t width, uint16_t size, const uint8_t* data);

// Graphic display functions of the display library: the mode (1 or 2 is
// stored, initially 0; true when the stored mode equals the argument);
// formatted text at a pixel position (x, y: its top-left corner) in a named
// font, its measures, areas filled with a colour and terminal bitmap values
// (type 0) as pictures at a pixel position, which a graphic display draws
// (terminal/graphics_text.cpp; style 0 plain, 1 underlined, 2 a box in the
// colour with the text in white) and a text display ignores (measures 0,
// QX_DispImage 0); backgrounds and loaded fonts, which have no effect here
// (QX_LoadFont 0, QX_DispSetBackground 1, no font names).
struct TList;
struct TBitmap;
bool QX_DispSetMode(int mode);
int QX_DispGetMode();
// 1 when the bitmap was drawn.
int QX_DispImage(uint16_t x, uint16_t y, const TBitmap* bitmap);
int QX_DispSetBackground(uint16_t x, uint16_t y, uint16_t width, uint16_t height, const void* bitmap);
void QX_StrOutFmt(uint16_t x, uint16_t y, const char* font, uint8_t style, uint32_t colour, const char* text);
void QX_ListFonts(TList* names);
int QX_LoadFont(const char* name, const void* bitmap);
int QX_GetStrFmtWidth(const char* font, uint8_t style, const char* text);
int QX_GetStrFmtHeight(const char* font, uint8_t style, const char* text);
void QX_AreaClear(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint32_t colour);

// Text of one display line as the model holds it, without trailing blanks
// (for tests and diagnostics; the pointer stays valid until the next call).
const char* QX_DispLineText(uint8_t line);

// ---- touch areas ----
// A rectangle of the display (graphic pixels, both edges included) that a
// touch turns into the key code `tag`, with an optional beep.
#pragma pack(push, 1)
struct TouchArea {
    uint16_t id, x, y, width, height, tag, beep;
};
#pragma pack(pop)
static_assert(sizeof(TouchArea) == 14);

enum : int {
    kClipscrOk = 0,
    kClipscrNull = 1,
    kClipscrExists = 2,
    kClipscrNoMemory = 3,
    kClipscrNotFound = 4,
};

int ClipscrRegister(const TouchArea* area, bool replace);
int ClipscrUnRegister(const TouchArea* area);
int ClipscrFind(TouchArea* area, int* index);
int ClipscrGetTag(uint16_t x, uint16_t y, uint16_t* tag);
int ClipscrClear();
int ClipscrClearArea(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
