// Printer fonts: the fonts of the virtual printer, files "$PF0" to "$PF9"
// of the terminal file system, loaded in order until the first one missing.
//
// A font file, numbers 16-bit little-endian:
//   W     total width in dots of the 96 characters side by side (W / 96 is
//         the character width)
//   H     height in dots
//   then ceil(H / 8) pages of W bytes: page p holds the dot rows 8p..8p+7 of
//   all 96 characters (codes 32 to 127), character c at bytes
//   (c - 32) x character width, one byte per dot column, bit 0 the top dot.
// Bytes after the last page are ignored. A file whose W is below 96 (a
// character width of 0), whose H is 0 or that is shorter than its pages is
// refused; so is one whose pages do not fit in the terminal's memory.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kPrinterFontMax = 10;
inline constexpr int kPrinterFontCharacters = 96;  // codes 32..127

struct PrinterFont {
    uint16_t totalWidth = 0;  // W
    uint16_t charWidth = 0;   // W / 96, at least 1
    uint16_t height = 0;      // H, at least 1
    uint16_t pages = 0;       // ceil(H / 8)
    uint8_t* glyphs = nullptr;  // pages x W bytes (arena)
};

// Parses a font from its file's bytes; the glyphs are copied into a new
// arena block. False (nothing allocated) for a file that is refused.
bool printerFontParse(const uint8_t* bytes, size_t length, PrinterFont* font);
// Reads and parses the terminal file `name`. False when it is missing or refused.
bool printerFontLoad(const char* name, PrinterFont* font);
void printerFontFree(PrinterFont* font);
// The glyph byte of character c (32..127), dot column `column` of page `page`;
// 0 for any other character.
uint8_t printerFontColumn(const PrinterFont& font, uint8_t c, int page, int column);
