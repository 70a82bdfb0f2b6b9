// Bitmap fonts (see raster_font.h): reading glyph data with every length
// checked against what is left, measuring texts and drawing them onto
// raster images in the three pixel formats.
#include "terminal/raster_font.h"

#include <algorithm>
#include <cstring>

namespace {

// Each glyph starts with three bytes, character code, width and height, and its bitmap follows.
constexpr uint32_t kGlyphHeader = 3;  // code, width, height

// Bitmap bytes of a glyph; 0 for a glyph of width or height 0.
uint64_t glyphBytes(uint32_t width, uint32_t height, uint32_t flags) {
    // A 5 × 7 glyph needs 35 bytes with one byte per pixel and (35 − 1) / 8 + 1 = 5 bytes packed;
    // the product is taken in 64 bits.
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels == 0) return 0;
    return (flags & kFontFlagBytePerPixel) ? pixels : (pixels - 1) / 8 + 1;
}

uint32_t readLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Writes one glyph pixel of a 1-bit glyph: the colour, or on a 1-bit image
// the bit cleared for a bright colour and set for a dark one.
void textPixel(EzdImage* image, int32_t x, int32_t y, uint32_t colour) {
    if (image->bitsPerPixel != 1) {
        ezd_set_pixel(image, x, y, colour);
        return;
    }
    // Coordinates outside the image are dropped here for 1-bit images; pixel (x, y) lies in row
    // y's byte x / 8, so x = 10 gives byte 1 with mask 0x20.
    if (x < 0 || y < 0 || x >= ezdAbs(image->width) || y >= ezdAbs(image->height)) return;
    uint8_t* byte = ezd_get_image_ptr(image) +
                    static_cast<size_t>(y) * static_cast<size_t>(ezdRowLength(1, image->width)) + (x >> 3);
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
    if (ezdBright(image, colour)) *byte &= static_cast<uint8_t>(~bit);
    else *byte |= bit;
}

// One pixel of a weighted glyph.
void weightedPixel(EzdImage* image, int32_t x, int32_t y, uint32_t colour, uint8_t weight) {
    // 255 means the background shows through fully, so the pixel is not touched at all.
    if (weight == 255) return;
    if (image->bitsPerPixel == 1) {
        // A 1-bit image has no blending: a weight below 128 counts as a set glyph bit and any
        // other weight leaves the pixel.
        if (weight < 128) textPixel(image, x, y, colour);
        return;
    }
    if (weight == 0) {
        ezd_set_pixel(image, x, y, colour);
        return;
    }
    const uint32_t old = ezd_get_pixel(image, x, y);
    uint32_t blended = 0;
    // Each of the four bytes is blended on its own: weight 64, old channel 200 and colour channel
    // 0 give (200 × 64 + 0 × 191) / 255 = 50.
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t o = (old >> shift) & 0xFF, c = (colour >> shift) & 0xFF;
        blended |= ((o * weight + c * (255u - weight)) / 255u) << shift;
    }
    ezd_set_pixel(image, x, y, blended);
}

}  // namespace

// Zero for no data; when the last byte is the closing code 0 the flags are 0 as well.
uint32_t ezd_font_flags(const uint8_t* data, uint32_t size) { return data && size ? data[size - 1] : 0; }

EzdFont* ezd_load_font(const uint8_t* data, uint32_t size, uint32_t flags, bool defaultGlyph) {
    if (!data || size == 0 || size > kFontMaxData) return nullptr;
    EzdFont* font = nullptr;
    // One block holds the record followed by the copy of the data, which is why data points just
    // past the record and one free releases both.
    if (!QX_MemCAlloc(&font, 1, sizeof(EzdFont) + size)) return nullptr;
    font->flags = flags;
    font->size = size;
    font->data = reinterpret_cast<uint8_t*>(font + 1);
    std::memcpy(font->data, data, size);
    const uint8_t* first = nullptr;
    uint64_t at = 0;
    // The walk needs three header bytes left, stops at code 0, and keeps the glyphs found before a
    // glyph whose bitmap would run past size.
    while (at + kGlyphHeader <= size) {
        const uint8_t* glyph = font->data + at;
        if (glyph[0] == 0) break;
        const uint64_t end = at + kGlyphHeader + glyphBytes(glyph[1], glyph[2], flags);
        if (end > size) break;  // a glyph that does not fit ends the walk
        // When a code appears twice, its first occurrence wins.
        if (!font->glyphs[glyph[0]]) font->glyphs[glyph[0]] = glyph;
        if (!first) first = glyph;
        at = end;
    }
    // Filling the empty slots with the first glyph makes every code drawable; when the data holds
    // no glyph the table stays as the walk left it.
    if (defaultGlyph && first)
        for (const uint8_t*& g : font->glyphs)
            if (!g) g = first;
    return font;
}

EzdFont* ezdFontFromFileBytes(const uint8_t* bytes, uint32_t size, bool defaultGlyph) {
    if (!bytes || size < 4) return nullptr;
    const uint32_t length = readLe32(bytes);
    // size − 4 cannot wrap since size ≥ 4 was checked; with 100 bytes, a length of 96 is accepted
    // and 97 refused.
    if (length == 0 || length > size - 4) return nullptr;
    return ezd_load_font(bytes + 4, length, ezd_font_flags(bytes + 4, length), defaultGlyph);
}

void ezd_destroy_font(EzdFont* font) {
    if (font) QX_MemFree(&font);
}

const uint8_t* ezd_find_glyph(const EzdFont* font, uint8_t code) { return font ? font->glyphs[code] : nullptr; }

int ezd_text_size(const EzdFont* font, const char* text, int length, int* width, int* height) {
    int widest = 0, total = 0, lineWidth = 0, lineHeight = 0, count = 0;
    if (font && text) {
        const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
        // count goes up for every character, line breaks and characters without a glyph included,
        // so "AB\nC" returns 4.
        for (size_t i = 0; i < n; ++i, ++count) {
            const auto c = static_cast<uint8_t>(text[i]);
            if (c == '\n') {
                widest = std::max(widest, lineWidth);
                // A line's height is added only when the line ends; with widths 5, 6, 7 and
                // heights 8, 8, 9, "AB\nC" measures width 11 and height 17.
                total += lineHeight;
                lineWidth = lineHeight = 0;
                continue;
            }
            if (c == '\r') {
                widest = std::max(widest, lineWidth);
                lineWidth = 0;
                continue;
            }
            if (const uint8_t* glyph = font->glyphs[c]) {
                lineWidth += glyph[1];
                lineHeight = std::max<int>(lineHeight, glyph[2]);
            }
        }
    }
    // The last line is closed here; with no font or no text both sizes come out 0.
    widest = std::max(widest, lineWidth);
    total += lineHeight;
    if (width) *width = widest;
    if (height) *height = total;
    return count;
}

bool ezd_text(EzdImage* image, const EzdFont* font, const char* text, int length, int32_t x, int32_t row,
              uint32_t colour, int32_t maxWidth) {
    if (!ezdValid(image) || !font) return false;
    if (!text) return true;
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    const int64_t imageWidth = ezdAbs(image->width);
    const bool weighted = (font->flags & kFontFlagBytePerPixel) != 0;
    // Glyph rows go down a bottom-up image unless the font says otherwise.
    const bool reversed = (font->flags & kFontFlagRowsReversed) != 0;
    // A bottom-up image (positive height) with an unreversed font steps −1 per glyph row; the
    // reversed flag or a top-down image alone flips it to +1, and both together give −1 again.
    const int64_t step = reversed != (image->height <= 0) ? 1 : -1;
    int64_t penX = x, penRow = row;
    int lineHeight = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c == '\r') {
            penX = x;
            continue;
        }
        if (c == '\n') {
            penX = x;
            // The next line starts lineHeight + 1 rows on, in the same direction as the glyph
            // rows.
            penRow += step * (lineHeight + 1);
            lineHeight = 0;
            continue;
        }
        const uint8_t* glyph = font->glyphs[c];
        // A code without a glyph, or a glyph of width or height 0, neither draws nor moves the
        // pen.
        if (!glyph || glyph[1] == 0 || glyph[2] == 0) continue;
        const int w = glyph[1], h = glyph[2];
        // The limit is measured from x: with x = 10, maxWidth 20 and the pen at 24, an 8-wide
        // glyph would reach 22 and so ends the drawing.
        if (penX - x + w > maxWidth) return true;
        lineHeight = std::max(lineHeight, h);
        const uint8_t* bits = glyph + kGlyphHeader;
        if (weighted) {
            for (int r = 0; r < h; ++r)
                for (int col = 0; col < w; ++col)
                    weightedPixel(image, static_cast<int32_t>(penX + col), static_cast<int32_t>(penRow + step * r),
                                  colour, bits[r * w + col]);
        } else if (penX >= 0 && penX + w <= imageWidth && penRow >= 0) {
            // Glyph bits are packed across rows, so k runs on through the whole glyph instead of
            // restarting at each row.
            for (int r = 0, k = 0; r < h; ++r)
                for (int col = 0; col < w; ++col, ++k)
                    if (bits[k >> 3] & (0x80u >> (k & 7)))
                        textPixel(image, static_cast<int32_t>(penX + col), static_cast<int32_t>(penRow + step * r),
                                  colour);
        }
        // The pen advances even past a 1-bit glyph that was skipped for lying partly outside the
        // image.
        penX += w;
    }
    return true;
}
