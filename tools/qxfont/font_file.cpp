// Encoding of the terminal's bitmap font files (see font_file.h): glyph
// bitmaps packed across rows for 1-bit fonts, background weights (255 minus
// the coverage) for 8-bit fonts, the end code and the flags byte.
#include "tools/qxfont/font_file.h"

namespace {

constexpr uint8_t kFlagBytePerPixel = 0x2;

void appendGlyph(const FontGlyph& g, bool weighted, std::vector<uint8_t>& data) {
    data.push_back(g.code);
    data.push_back(static_cast<uint8_t>(g.width));
    data.push_back(static_cast<uint8_t>(g.height));
    if (weighted) {
        for (uint8_t coverage : g.pixels) data.push_back(static_cast<uint8_t>(255 - coverage));
        return;
    }
    // Bits packed continuously across rows, most significant bit first.
    const size_t count = g.pixels.size();
    if (count == 0) return;
    std::vector<uint8_t> bits((count - 1) / 8 + 1, 0);
    for (size_t k = 0; k < count; ++k)
        if (g.pixels[k]) bits[k >> 3] |= static_cast<uint8_t>(0x80u >> (k & 7));
    data.insert(data.end(), bits.begin(), bits.end());
}

}  // namespace

bool fontFileEncode(const std::vector<FontGlyph>& glyphs, bool weighted, std::vector<uint8_t>* out,
                    std::string* error) {
    std::vector<uint8_t> data;
    for (const FontGlyph& g : glyphs) {
        if (g.code == 0 || g.width < 0 || g.height < 0 || g.width > 255 || g.height > 255 ||
            g.pixels.size() != static_cast<size_t>(g.width) * static_cast<size_t>(g.height)) {
            *error = "the glyph of character " + std::to_string(g.code) + " does not fit the font format (" +
                     std::to_string(g.width) + " x " + std::to_string(g.height) + " pixels; at most 255 x 255)";
            return false;
        }
        appendGlyph(g, weighted, data);
    }
    data.push_back(0);
    if (weighted) data.push_back(kFlagBytePerPixel);
    out->clear();
    const auto n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(n >> (8 * i)));
    out->insert(out->end(), data.begin(), data.end());
    return true;
}
