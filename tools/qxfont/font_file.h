// The terminal's bitmap font file as qxfont writes it (the reader is the
// raster engine's, terminal/raster_font.h): a 4-byte little-endian length N,
// then N bytes: the glyphs (code, width, height, bitmap), a code 0, and for
// fonts of one byte per pixel the flags byte 2 as the last byte.
//
// Host-side code: the glyphs are host vectors, never arena blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One glyph cell: width × height pixels, row by row from the top. For a
// 1-bit font a pixel is 0 (not drawn) or 1 (drawn); for an 8-bit font it is
// the coverage 0 (not drawn) to 255 (the full text colour).
struct FontGlyph {
    uint8_t code = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The font file bytes of the glyphs, in the order given (the first one is
// the one a terminal draws for characters without a glyph of their own when
// it loads the font with its default-glyph option). False with a reason when
// a glyph does not fit the format (code 0, a side above 255, pixels that do
// not match its size).
bool fontFileEncode(const std::vector<FontGlyph>& glyphs, bool weighted, std::vector<uint8_t>* out,
                    std::string* error);
