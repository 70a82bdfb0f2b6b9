// qxfont: makes a terminal bitmap font file (the display font "FG00", the
// printer fonts, a user's own) from a TrueType or OpenType font, rasterised
// with FreeType.
//
//   qxfont [OPTION]... FONT OUTPUT
//
// Every character of the chosen range that the font has becomes one glyph
// cell: as high as the font's line (ascent + descent at the pixel size) and
// as wide as the character's advance (or the widest advance with --mono),
// the glyph placed on the common baseline. 1-bit fonts use FreeType's
// monochrome rasteriser; 8-bit fonts hold one weight per pixel. Whole-number
// stretches make the double-width and double-height printer fonts.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/qx_cli.h"
#include "tools/qxfont/font_file.h"

namespace {

constexpr const char* kUsage =
    "usage: qxfont [OPTION]... FONT OUTPUT\n"
    "Makes a terminal bitmap font file (such as the display font FG00) from a\n"
    "TrueType or OpenType font: every character of the range that the font has,\n"
    "rasterised at one pixel size; each glyph is one cell as high as the font's\n"
    "line (ascent + descent) and as wide as its advance, on a common baseline.\n"
    "  -s, --size PIXELS   pixel size of the em, 4 to 200 (default 16)\n"
    "  -b, --bits 1|8      1: one bit per pixel, FreeType's monochrome rasteriser\n"
    "                      (default); 8: one weight per pixel, anti-aliased\n"
    "  -m, --mono          every glyph as wide as the widest advance (fixed cells)\n"
    "  -x, --stretch WxH   scale every glyph by whole factors from 1 to 4: 2x1 is\n"
    "                      double width, 1x2 double height (default 1x1)\n"
    "  -c, --chars LIST    character codes (ISO 8859-1) as ranges FIRST-LAST or\n"
    "                      single codes, joined by commas (default 32-126,160-255)\n"
    "  -d, --default CODE  the character written first: a terminal draws it for\n"
    "                      characters without a glyph when it loads the font with\n"
    "                      its default-glyph option (default 63, '?')\n"
    "  -p, --preview TEXT  also print TEXT in the new font on stdout ('#' a pixel\n"
    "                      drawn, '+' a half-drawn one of an 8-bit font)\n"
    "  --help              show this help\n"
    "  --version           show the version\n"
    "Glyph cells are at most 255 x 255 pixels. Exit status: 0 done, 1 the font\n"
    "could not be read or the file not written, 2 misuse.\n";

// Upper bound handed to readInput for the source font file (64 MiB).
constexpr size_t kMaxFontFileBytes = size_t{64} << 20;

// Command-line settings with their defaults. main fills wanted with the default character list
// before the options are parsed.
struct Options {
    int size = 16;
    int bits = 1;
    bool mono = false;
    int stretchX = 1, stretchY = 1;
    // Indexed by character code; parseChars never sets code 0.
    std::vector<bool> wanted = std::vector<bool>(256, false);
    int defaultCode = '?';
    std::string preview;
    bool hasPreview = false;
};

// "32-126,160-255" -> the codes; false for anything else.
bool parseChars(const std::string& text, std::vector<bool>* wanted) {
    // Built aside and stored only at the end, so a bad list leaves *wanted as it was.
    std::vector<bool> out(256, false);
    size_t at = 0;
    // The <= lets a trailing comma or an empty list yield an empty part, which strtol rejects. For
    // "32-126,160-255" the parts are "32-126" (first 32, last 126) and "160-255"; after the
    // second, at is 15, past the size 14.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        char* stop = nullptr;
        const long first = std::strtol(part.c_str(), &stop, 10);
        long last = first;
        if (stop == part.c_str()) return false;
        if (*stop == '-') {
            const char* from = stop + 1;
            last = std::strtol(from, &stop, 10);
            if (stop == from) return false;
        }
        // Leftover characters fail, such as "5x" or "5-7-9"; a single code has last == first.
        if (*stop || first < 1 || last > 255 || first > last) return false;
        for (long c = first; c <= last; ++c) out[static_cast<size_t>(c)] = true;
        at = end + 1;
    }
    *wanted = std::move(out);
    return true;
}

// The whole text must be a decimal number within [low, high]; otherwise *out is left untouched.
bool parseNumber(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// Whole pixels of a 26.6 value, rounded up.
int ceilPixels(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

// Owns the FreeType library and at most one face; the destructor frees the face before the
// library. Copying is deleted so each handle has one owner.
class FontLibrary {
public:
    FontLibrary() { ok_ = FT_Init_FreeType(&library_) == 0; }
    ~FontLibrary() {
        if (face_) FT_Done_Face(face_);
        if (ok_) FT_Done_FreeType(library_);
    }
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // Opens the font held in `bytes` (kept by the caller) at a pixel size.
    bool open(const std::vector<uint8_t>& bytes, int size, std::string* error) {
        if (!ok_) {
            *error = "FreeType could not start";
            return false;
        }
        // The face reads the font in place from bytes, which must outlive it. Only face 0 of a
        // file is opened.
        if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0) {
            face_ = nullptr;
            *error = "not a font FreeType can read";
            return false;
        }
        // Bitmap-only faces are refused. If scaling fails, face_ stays set and the destructor
        // frees it.
        if (!FT_IS_SCALABLE(face_) || FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size)) != 0) {
            *error = "the font cannot be scaled to " + std::to_string(size) + " pixels";
            return false;
        }
        return true;
    }
    FT_Face face() const { return face_; }

private:
    FT_Library library_{};
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

// The coverage (0..255) of pixel (row, column) of a rendered bitmap.
uint8_t coverageAt(const FT_Bitmap& bitmap, unsigned row, unsigned column) {
    const int pitch = bitmap.pitch;
    const unsigned char* start =
        pitch >= 0 ? bitmap.buffer : bitmap.buffer + static_cast<ptrdiff_t>(-pitch) * (bitmap.rows - 1);
    const unsigned char* line = start + static_cast<ptrdiff_t>(pitch) * row;
    // A mono row packs 8 pixels per byte, leftmost in the top bit: column 10 is bit 5 of byte 1.
    // Mapping it to 0 or 255 puts both modes on one 0..255 scale.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) return (line[column >> 3] >> (7 - (column & 7))) & 1 ? 255 : 0;
    return line[column];
}

// Renders the wanted characters the face has into glyph cells.
bool renderGlyphs(FT_Face face, const Options& o, std::vector<FontGlyph>* glyphs, std::string* error) {
    // Rounded up from 26.6 values: an ascender of 832 stays 13 pixels, 840 becomes 14. The
    // descender is negative, so it is negated first.
    const int ascent = ceilPixels(face->size->metrics.ascender);
    const int descent = ceilPixels(-face->size->metrics.descender);
    const int lineHeight = ascent + descent;
    // 1-bit fonts are rendered with the monochrome target, so the pixels come out already on or
    // off; 8-bit fonts get normal anti-aliased rendering.
    const FT_Int32 load = FT_LOAD_RENDER | (o.bits == 1 ? FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME : FT_LOAD_TARGET_NORMAL);
    // Held until the widest advance is known, which mono cells and the size check need.
    struct Rendered {
        uint8_t code;
        int advance, left, top;
        unsigned rows, width;
        std::vector<uint8_t> coverage;
    };
    std::vector<Rendered> rendered;
    int widest = 0;
    // Code 0 is skipped; the file uses it as the end code.
    for (int code = 1; code < 256; ++code) {
        // Characters the face lacks, or fails to load, are skipped without an error.
        if (!o.wanted[static_cast<size_t>(code)] || FT_Get_Char_Index(face, static_cast<FT_ULong>(code)) == 0) continue;
        if (FT_Load_Char(face, static_cast<FT_ULong>(code), load) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        // The advance is rounded to the nearest pixel. top is the cell row of the bitmap's top
        // edge: ascent 13 with bitmap_top 10 starts it at row 3.
        Rendered r{static_cast<uint8_t>(code), static_cast<int>((slot->advance.x + 32) >> 6), slot->bitmap_left,
                   ascent - slot->bitmap_top, slot->bitmap.rows, slot->bitmap.width, {}};
        for (unsigned y = 0; y < r.rows; ++y)
            for (unsigned x = 0; x < r.width; ++x) r.coverage.push_back(coverageAt(slot->bitmap, y, x));
        widest = std::max(widest, r.advance);
        rendered.push_back(std::move(r));
    }
    if (rendered.empty()) {
        *error = "the font has none of the characters asked for";
        return false;
    }
    // Every cell is at most widest wide: widest itself with mono, otherwise an advance of at most
    // widest, or 1 for a zero advance. So these two products bound every cell.
    if (std::max(widest, 1) * o.stretchX > 255 || lineHeight * o.stretchY > 255) {
        *error = "glyph cells of " + std::to_string(widest * o.stretchX) + " x " +
                 std::to_string(lineHeight * o.stretchY) + " pixels do not fit the format (at most 255 x 255)";
        return false;
    }
    // The default character first, then the others in code order.
    std::stable_partition(rendered.begin(), rendered.end(),
                          [&](const Rendered& r) { return r.code == o.defaultCode; });
    // The default character leads only if it was rendered. Otherwise the order stays as it is, and
    // the lowest code is written first.
    for (const Rendered& r : rendered) {
        const int cellWidth = o.mono ? widest : std::max(r.advance, 1);
        FontGlyph g;
        g.code = r.code;
        g.width = cellWidth * o.stretchX;
        g.height = lineHeight * o.stretchY;
        g.pixels.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0);
        // In a wider cell than its advance, a glyph is centred.
        const int shift = (cellWidth - r.advance) / 2;
        for (unsigned y = 0; y < r.rows; ++y) {
            for (unsigned x = 0; x < r.width; ++x) {
                const int cx = r.left + shift + static_cast<int>(x), cy = r.top + static_cast<int>(y);
                if (cx < 0 || cy < 0 || cx >= cellWidth || cy >= lineHeight) continue;  // cut at the cell
                const uint8_t c = r.coverage[y * r.width + x];
                // A 1-bit cell holds 0 or 1, and any nonzero coverage counts as drawn.
                const uint8_t value = o.bits == 1 ? (c ? 1 : 0) : c;
                // Each source pixel fills a stretchX by stretchY block: with 2x1, cx 3 covers
                // columns 6 and 7 of row cy.
                for (int sy = 0; sy < o.stretchY; ++sy)
                    for (int sx = 0; sx < o.stretchX; ++sx)
                        g.pixels[static_cast<size_t>(cy * o.stretchY + sy) * g.width + cx * o.stretchX + sx] = value;
            }
        }
        glyphs->push_back(std::move(g));
    }
    return true;
}

// Puts the glyphs side by side and prints one text line per pixel row. Characters without a glyph
// are left out.
void printPreview(const std::vector<FontGlyph>& glyphs, const std::string& text, int bits) {
    std::vector<const FontGlyph*> line;
    int height = 0;
    for (unsigned char c : text) {
        for (const FontGlyph& g : glyphs) {
            if (g.code != c) continue;
            line.push_back(&g);
            height = std::max(height, g.height);
        }
    }
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (const FontGlyph* g : line) {
            for (int x = 0; x < g->width; ++x) {
                const uint8_t v = y < g->height ? g->pixels[static_cast<size_t>(y) * g->width + x] : 0;
                // An 8-bit pixel of 192 or more prints '#', 64 to 191 '+', and less '.': coverage
                // 128 prints '+'.
                row += bits == 1 ? (v ? '#' : '.') : v >= 192 ? '#' : v >= 64 ? '+' : '.';
            }
        }
        std::printf("%s\n", row.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // H and V are absent from the short-option string, so only --help and --version reach those
    // cases.
    static const option kOptions[] = {{"size", required_argument, nullptr, 's'},
                                      {"bits", required_argument, nullptr, 'b'},
                                      {"mono", no_argument, nullptr, 'm'},
                                      {"stretch", required_argument, nullptr, 'x'},
                                      {"chars", required_argument, nullptr, 'c'},
                                      {"default", required_argument, nullptr, 'd'},
                                      {"preview", required_argument, nullptr, 'p'},
                                      {"help", no_argument, nullptr, 'H'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    Options o;
    // The default set comes from fixed text, so the result goes unchecked. A later --chars
    // replaces it rather than adding to it.
    parseChars("32-126,160-255", &o.wanted);
    // With opterr 0 and the leading ':', getopt stays silent and returns ':' for a missing value,
    // so every message comes from qxcli::misuse.
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":s:b:mx:c:d:p:", kOptions, nullptr)) != -1) {
        switch (opt) {
            case 's':
                if (!parseNumber(optarg, 4, 200, &o.size)) return qxcli::misuse("qxfont", "--size takes 4 to 200 pixels");
                break;
            case 'b':
                if (std::strcmp(optarg, "1") != 0 && std::strcmp(optarg, "8") != 0)
                    return qxcli::misuse("qxfont", "--bits takes 1 or 8");
                // Only "1" or "8" get here, so the first character gives the number.
                o.bits = optarg[0] - '0';
                break;
            case 'm': o.mono = true; break;
            case 'x': {
                // Width is the text before the first 'x', height the rest: "2x1" gives 2 and 1,
                // while "x2" leaves an empty width that parseNumber rejects.
                const char* by = std::strchr(optarg, 'x');
                std::string w = by ? std::string(optarg, static_cast<size_t>(by - optarg)) : "";
                if (!by || !parseNumber(w.c_str(), 1, 4, &o.stretchX) || !parseNumber(by + 1, 1, 4, &o.stretchY))
                    return qxcli::misuse("qxfont", "--stretch takes WxH with whole factors from 1 to 4, such as 2x1");
                break;
            }
            case 'c':
                if (!parseChars(optarg, &o.wanted))
                    return qxcli::misuse("qxfont", "--chars takes codes 1 to 255 as ranges FIRST-LAST joined by commas");
                break;
            case 'd':
                if (!parseNumber(optarg, 1, 255, &o.defaultCode)) return qxcli::misuse("qxfont", "--default takes a code from 1 to 255");
                break;
            case 'p':
                o.preview = optarg;
                o.hasPreview = true;
                break;
            case 'H': std::fputs(kUsage, stdout); return 0;
            case 'V': qxcli::printVersion("qxfont"); return 0;
            case ':': return qxcli::misuse("qxfont", std::string("option ") + argv[optind - 1] + " needs a value");
            default:
                // optopt holds an unknown short letter. When it is 0, for an unknown long option,
                // the word is taken from argv instead.
                return qxcli::misuse("qxfont", optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                                                      : std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (argc - optind != 2) return qxcli::misuse("qxfont", "give the font to read and the font file to write");
    const std::string input = argv[optind], output = argv[optind + 1];
    // Checked before anything is read or written, so the source font cannot be overwritten.
    if (qxcli::sameFile(output, input)) return qxcli::misuse("qxfont", "the output would replace the font it is made from");

    // Declared before fonts, so it is destroyed after the face that reads from it.
    std::vector<uint8_t> source;
    std::string error;
    FontLibrary fonts;
    std::vector<FontGlyph> glyphs;
    std::vector<uint8_t> file;
    // The chain stops at the first failing step, whose message is reported against the input path.
    if (!qxcli::readInput(input, kMaxFontFileBytes, source, &error) || !fonts.open(source, o.size, &error) ||
        !renderGlyphs(fonts.face(), o, &glyphs, &error)) {
        std::fprintf(stderr, "qxfont: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // Weighted when --bits is 8. Encoding and writing errors are reported against the output path.
    if (!fontFileEncode(glyphs, o.bits == 8, &file, &error) ||
        !qxcli::writeOutput(output, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), &error)) {
        std::fprintf(stderr, "qxfont: %s: %s\n", output.c_str(), error.c_str());
        return 1;
    }
    // Printed only once the file has been written, from the same glyph cells.
    if (o.hasPreview) printPreview(glyphs, o.preview, o.bits);
    return 0;
}
