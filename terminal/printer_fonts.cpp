// Printer font files (see printer_fonts.h): every length read from the file
// is checked against the file before it is used.
#include "terminal/printer_fonts.h"

#include <cstring>

#include "core/qx_mem.h"
#include "storage/qx_file.h"

namespace {

// Reads a 16-bit little-endian value; the caller must make sure two bytes are there.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Takes W and H from the first four bytes, then pages = ceil(H / 8) and pages x W glyph bytes
// after the header. For example, W = 576 and H = 12 give 2 pages, 1152 bytes and a character width
// of 6. The font is written only after the copy, so a refused file leaves it as it was.
bool printerFontParse(const uint8_t* bytes, size_t length, PrinterFont* font) {
    if (!bytes || !font || length < 4) return false;
    const uint16_t width = le16(bytes), height = le16(bytes + 2);
    if (width < kPrinterFontCharacters || height == 0) return false;
    const uint16_t pages = static_cast<uint16_t>((height + 7) / 8);
    const size_t glyphBytes = static_cast<size_t>(pages) * width;
    // length is at least 4 here, so length - 4 cannot wrap.
    if (length - 4 < glyphBytes) return false;
    void* glyphs = nullptr;
    if (!QX_MemMAlloc(&glyphs, glyphBytes)) return false;
    std::memcpy(glyphs, bytes + 4, glyphBytes);
    font->totalWidth = width;
    font->charWidth = static_cast<uint16_t>(width / kPrinterFontCharacters);
    font->height = height;
    font->pages = pages;
    font->glyphs = static_cast<uint8_t*>(glyphs);
    return true;
}

// Computes the same size as printerFontParse from the header alone, then reads only that many
// bytes. The temporary buffer is freed whether or not the parse succeeds, because the glyphs are
// copied into their own block.
bool printerFontLoad(const char* name, PrinterFont* font) {
    const int32_t handle = QX_Open(name, 0);
    if (handle < 0) return false;
    const int32_t length = utilFileLen(handle);
    bool ok = false;
    if (length >= 4) {
        // The header first: a file is never read whole before its sizes are known.
        uint8_t header[4];
        if (QX_Read(handle, header, 4) == 4) {
            const uint16_t width = le16(header), height = le16(header + 2);
            // The sizes are 16-bit values worked out in int and size_t, so the product cannot
            // overflow.
            const size_t need = 4 + static_cast<size_t>((height + 7) / 8) * width;
            if (width >= kPrinterFontCharacters && height > 0 && static_cast<size_t>(length) >= need) {
                void* bytes = nullptr;
                if (QX_MemMAlloc(&bytes, need)) {
                    std::memcpy(bytes, header, 4);
                    const auto rest = static_cast<uint32_t>(need - 4);
                    if (QX_Read(handle, static_cast<uint8_t*>(bytes) + 4, rest) == static_cast<int32_t>(rest))
                        ok = printerFontParse(static_cast<uint8_t*>(bytes), need, font);
                    QX_MemFree(&bytes);
                }
            }
        }
    }
    QX_Close(handle);
    return ok;
}

void printerFontFree(PrinterFont* font) {
    if (!font) return;
    if (font->glyphs) QX_MemFree(&font->glyphs);
    *font = PrinterFont{};
}

uint8_t printerFontColumn(const PrinterFont& font, uint8_t c, int page, int column) {
    if (c < 32 || c > 127 || !font.glyphs || page < 0 || page >= font.pages || column < 0 || column >= font.charWidth)
        return 0;
    // Page p, then character c, then the column. For example, 'A' (65), page 1, column 2 with W =
    // 576 and width 6 gives 576 + 33 x 6 + 2 = 776.
    return font.glyphs[static_cast<size_t>(page) * font.totalWidth + static_cast<size_t>(c - 32) * font.charWidth + column];
}
