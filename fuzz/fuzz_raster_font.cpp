// Fuzzes the bitmap font reader (font files from packages, files and
// scripts): arbitrary bytes as a font file image (length word and glyph
// data) and as bare glyph data with flags taken from the input. Every glyph
// the font finds must lie wholly inside its data; measuring and drawing a
// text of every character code on images of each pixel format stays within
// them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "terminal/raster_font.h"
#include "terminal/raster_image.h"

namespace {

// A glyph's bitmap bytes as the reader counts them.
uint64_t glyphBytes(const uint8_t* glyph, uint32_t flags) {
    const uint64_t pixels = uint64_t{glyph[1]} * glyph[2];
    if (pixels == 0) return 0;
    return (flags & kFontFlagBytePerPixel) ? pixels : (pixels - 1) / 8 + 1;
}

void exercise(const EzdFont* font) {
    if (!font) return;
    for (const uint8_t* glyph : font->glyphs) {
        if (!glyph) continue;
        if (glyph < font->data || glyph + 3 + glyphBytes(glyph, font->flags) > font->data + font->size) std::abort();
    }
    char text[300];
    int n = 0;
    for (int c = 1; c < 256; ++c) text[n++] = static_cast<char>(c);
    text[n++] = '\n';
    text[n++] = 'A';
    text[n] = '\0';
    int width = 0, height = 0;
    ezd_text_size(font, text, -1, &width, &height);
    for (int bpp : {1, 24, 32}) {
        for (int32_t h : {20, -20}) {
            EzdImage* image = ezd_create(64, h, bpp, 0);
            if (!image) continue;
            ezd_text(image, font, text, -1, 1, 10, 0xFF102030, 1000);
            ezd_text(image, font, text, -1, -5, 19, 0xFFFFFFFF, 60);
            ezd_destroy(image);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size > (1u << 20)) return 0;
    const bool defaultGlyph = size > 4 && (data[size - 1] & 0x80);
    EzdFont* font = ezdFontFromFileBytes(data, static_cast<uint32_t>(size), defaultGlyph);
    exercise(font);
    ezd_destroy_font(font);
    if (size > 1) {
        EzdFont* bare = ezd_load_font(data + 1, static_cast<uint32_t>(size - 1), data[0] & 3, data[0] & 4);
        exercise(bare);
        ezd_destroy_font(bare);
    }
    return 0;
}
