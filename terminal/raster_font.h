// Bitmap fonts of the raster engine: the font file format, text measuring
// and text drawing on raster images (terminal/raster_image.h).
//
// Font file (a terminal file such as "FG00", read through the terminal file
// system; all integers little-endian):
//   bytes 0-3   N, the length of the glyph data that follows
//   N bytes     glyphs, each: character code (1 byte, not 0), width (1
//               byte), height (1 byte), bitmap; the sequence ends with a
//               code 0. When the last of the N bytes is not 0 it is the
//               font's flags (bit 0: glyph rows run the other vertical way;
//               bit 1: one byte per pixel); otherwise the flags are 0.
// Glyph bitmap: with flag bit 1, width × height bytes, one per pixel, row by
// row from the top, each a background weight (0 = the full text colour, 255
// = the pixel is not drawn, values between blend); without it, width ×
// height bits, row by row from the top, most significant bit first, packed
// across rows, in ((width × height − 1) / 8) + 1 bytes. A glyph of width or
// height 0 has no bitmap bytes at all.
//
// What the reader guarantees: a length N beyond the file is refused; the
// glyph walk never reads past the N bytes (a glyph that does not fit ends
// the walk, the glyphs before it stay); the byte counts are worked out in
// 64 bits. A font holds a copy of its data, so it never points into the
// caller's buffer.
#pragma once

#include <cstdint>

#include "terminal/raster_image.h"

inline constexpr uint32_t kFontFlagRowsReversed = 0x1;
inline constexpr uint32_t kFontFlagBytePerPixel = 0x2;
// The largest glyph data a font file may hold (a 255 × 255 glyph of one
// byte per pixel is 65 KiB; 256 of them stay well below this).
inline constexpr uint32_t kFontMaxData = 1u << 24;

struct EzdFont {
    uint32_t flags;
    uint32_t size;                // bytes of data
    const uint8_t* glyphs[256];   // per character code: [code, width, height, bitmap...] in data, or null
    uint8_t* data;                // the copy of the glyph data (follows the record)
};

// The flags of glyph data: its last byte when that is not 0.
uint32_t ezd_font_flags(const uint8_t* data, uint32_t size);
// Builds a font record (an arena block holding a copy of the data) from
// glyph data with the given flags. With defaultGlyph, every code without a
// glyph of its own uses the first glyph of the data. Null for no data, a
// size above kFontMaxData, or no room.
EzdFont* ezd_load_font(const uint8_t* data, uint32_t size, uint32_t flags, bool defaultGlyph);
// Reads a whole font file image (length word and glyph data, as in the
// file): null when the length is 0 or reaches beyond the bytes given.
EzdFont* ezdFontFromFileBytes(const uint8_t* bytes, uint32_t size, bool defaultGlyph);
void ezd_destroy_font(EzdFont* font);
// The glyph of a character code ([code, width, height, bitmap...]), or null.
const uint8_t* ezd_find_glyph(const EzdFont* font, uint8_t code);

// Measures a text (length -1: up to its NUL): a line's width is the sum of
// its glyph widths and its height the tallest of its glyphs; "\n" starts a
// new line (the heights add up), "\r" goes back to the start of the line
// (widths do not add up); the width is that of the widest line. Characters
// without a glyph add nothing. Returns the number of characters measured.
int ezd_text_size(const EzdFont* font, const char* text, int length, int* width, int* height);

// Draws a text (length -1: up to its NUL) with its first glyph row at image
// row `row` and its left edge at column x, at most maxWidth pixels wide.
// 1-bit glyphs: the glyph rows step down the image (-1 row each) for a
// bottom-up image and a font without flag bit 0, and up in the other cases;
// a glyph is drawn when it starts at x ≥ 0 and ends at or before the right
// edge (a glyph that ends on the last column is drawn) and the row is ≥ 0;
// pixels beyond the image are cut. A set glyph bit writes the colour (24
// and 32 bits) or, on a 1-bit image, clears the image bit for a bright
// colour and sets it otherwise; a clear bit leaves the pixel. One byte per
// pixel: a weight of 255 leaves the pixel, 0 writes the colour, a weight v
// between writes each channel as (old × v + colour × (255 − v)) / 255 (on a
// 1-bit image a weight below 128 counts as a set bit). "\r" returns to x;
// "\n" returns to x and moves the row by the tallest glyph of the line so
// far plus one. Drawing ends (with success) when the next glyph would end
// beyond maxWidth. False only for a bad image or no font.
bool ezd_text(EzdImage* image, const EzdFont* font, const char* text, int length, int32_t x, int32_t row,
              uint32_t colour, int32_t maxWidth);
