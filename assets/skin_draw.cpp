// Drawing program of the project's own artwork: the "QxPos" handheld payment
// terminal skin and the "QxTouch" colour touch terminal skin (BMPs whose
// magenta background becomes transparent), the tray icon "icon.ico", the
// logo "logo.bmp", and the about box's logo "about_logo.inc": 167 x 187
// pixels, 8-bit RGB without alpha, rows of 504 bytes, as a GdkPixbuf inline
// stream ("GdkP") in a C array that the window compiles in.
//
//   qxskindraw OUTDIR     writes OUTDIR/qxpos.bmp, OUTDIR/qxtouch.bmp, OUTDIR/icon.ico, OUTDIR/logo.bmp,
//                         OUTDIR/about_logo.inc
//
// Everything is drawn from the shapes below; nothing is copied from elsewhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/font5x7.h"
#include "assets/skin_layout.h"
#include "assets/skin_touch_layout.h"

namespace {

struct Canvas {
    int width, height;
    std::vector<uint32_t> px;  // 0xAARRGGBB
    Canvas(int w, int h, uint32_t fill) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}

    void set(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < width && y < height) px[static_cast<size_t>(y) * width + x] = c;
    }
    // A rectangle with corners rounded to radius r.
    void roundRect(int x0, int y0, int w, int h, int r, uint32_t c) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                int dx = x < x0 + r ? x0 + r - x : x >= x0 + w - r ? x - (x0 + w - r - 1) : 0;
                int dy = y < y0 + r ? y0 + r - y : y >= y0 + h - r ? y - (y0 + h - r - 1) : 0;
                if (dx * dx + dy * dy <= r * r) set(x, y, c);
            }
        }
    }
    void text(int x, int y, const std::string& s, int scale, uint32_t c) {
        for (char ch : s) {
            if (const skin::Glyph* g = skin::glyphFor(ch)) {
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g->rows[row] & (0x10 >> col))
                            for (int sy = 0; sy < scale; ++sy)
                                for (int sx = 0; sx < scale; ++sx) set(x + col * scale + sx, y + row * scale + sy, c);
            }
            x += 6 * scale;
        }
    }
    static int textWidth(const std::string& s, int scale) { return s.empty() ? 0 : (6 * static_cast<int>(s.size()) - 1) * scale; }
    void centredText(int cx, int y, const std::string& s, int scale, uint32_t c) {
        text(cx - textWidth(s, scale) / 2, y, s, scale, c);
    }
    // A word label: the letters drawn twice, one pixel apart (bold), with a
    // pixel more between letters, centred on cx.
    void boldText(int cx, int y, const std::string& s, uint32_t c) {
        int x = cx - (7 * static_cast<int>(s.size()) - 1) / 2;
        for (char ch : s) {
            text(x, y, std::string(1, ch), 1, c);
            text(x + 1, y, std::string(1, ch), 1, c);
            x += 7;
        }
    }
};

constexpr uint32_t opaque(unsigned rgb) { return 0xFF000000u | rgb; }

void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 24-bit BMP, bottom row first.
std::vector<uint8_t> bmp24(const Canvas& c) {
    const int stride = (c.width * 3 + 3) & ~3;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    putLe(out, 54 + stride * c.height, 4);
    putLe(out, 0, 4);
    putLe(out, 54, 4);
    putLe(out, 40, 4);
    putLe(out, c.width, 4);
    putLe(out, c.height, 4);
    putLe(out, 1, 2);
    putLe(out, 24, 2);
    putLe(out, 0, 4);
    putLe(out, stride * c.height, 4);
    putLe(out, 2835, 4);
    putLe(out, 2835, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    for (int y = c.height - 1; y >= 0; --y) {
        for (int x = 0; x < c.width; ++x) {
            uint32_t p = c.px[static_cast<size_t>(y) * c.width + x];
            out.push_back(static_cast<uint8_t>(p));
            out.push_back(static_cast<uint8_t>(p >> 8));
            out.push_back(static_cast<uint8_t>(p >> 16));
        }
        for (int pad = c.width * 3; pad < stride; ++pad) out.push_back(0);
    }
    return out;
}

// An icon file holding one 32-bit image with its AND mask.
std::vector<uint8_t> ico32(const Canvas& c) {
    const int maskStride = ((c.width + 31) / 32) * 4;
    const uint32_t imageSize = 40 + c.width * c.height * 4 + maskStride * c.height;
    std::vector<uint8_t> out;
    putLe(out, 0, 2);
    putLe(out, 1, 2);
    putLe(out, 1, 2);
    out.push_back(static_cast<uint8_t>(c.width));
    out.push_back(static_cast<uint8_t>(c.height));
    out.push_back(0);
    out.push_back(0);
    putLe(out, 1, 2);
    putLe(out, 32, 2);
    putLe(out, imageSize, 4);
    putLe(out, 22, 4);
    putLe(out, 40, 4);
    putLe(out, c.width, 4);
    putLe(out, c.height * 2, 4);
    putLe(out, 1, 2);
    putLe(out, 32, 2);
    putLe(out, 0, 4);
    putLe(out, c.width * c.height * 4 + maskStride * c.height, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    for (int y = c.height - 1; y >= 0; --y)
        for (int x = 0; x < c.width; ++x) putLe(out, c.px[static_cast<size_t>(y) * c.width + x], 4);
    for (int y = c.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(static_cast<size_t>(maskStride), 0);
        for (int x = 0; x < c.width; ++x)
            if ((c.px[static_cast<size_t>(y) * c.width + x] >> 24) == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The keys of a skin: a shadow, the cap, the label (with the letters of a
// digit key under it). A digit or sign is drawn large; a word label is drawn
// in one size and weight on every key (the 5 x 7 letters in bold), centred
// with room to spare; the ink is dark on light keys (grey, yellow) and white
// on dark ones (blue, red, green).
template <size_t N>
void drawKeys(Canvas& c, const skin::Key (&keys)[N]) {
    using namespace skin;
    for (const Key& k : keys) {
        c.roundRect(k.left + 1, k.top + 3, k.width, k.height, 8, opaque(0x1C1F22));  // shadow
        c.roundRect(k.left, k.top, k.width, k.height, 8, opaque(k.colour));
        std::string label = k.label;
        const bool lightKey = k.colour == kGrey || k.colour == kYellow;
        uint32_t ink = opaque(lightKey ? 0x202020 : 0xFFFFFF);
        int cx = k.left + k.width / 2;
        if (label.size() == 1) {
            // A key lower than 40 pixels puts its letters just under the digit.
            const int digitTop = k.top + (k.hint[0] ? (k.height >= 40 ? 5 : 2) : (k.height - 21) / 2);
            c.centredText(cx, digitTop, label, 3, ink);
            if (k.hint[0])
                c.centredText(cx, k.height >= 40 ? k.top + k.height - 11 : digitTop + 23, k.hint, 1, opaque(0x505860));
        } else {
            c.boldText(cx, k.top + (k.height - 7) / 2, label, ink);
        }
    }
}

Canvas drawSkin() {
    using namespace skin;
    Canvas c(kWidth, kHeight, opaque(0xFF00FF));  // magenta: transparent
    c.roundRect(8, 8, kWidth - 16, kHeight - 16, 34, opaque(0x23272B));   // outline
    c.roundRect(12, 12, kWidth - 24, kHeight - 24, 30, opaque(0x3A4046)); // body
    // Paper slot with the edge of the receipt roll showing.
    c.roundRect(56, 20, 188, 12, 5, opaque(0x101214));
    c.roundRect(66, 24, 168, 5, 2, opaque(0xF4F1E6));
    // Display bezel and glass.
    c.roundRect(kDisplayLeft - 14, kDisplayTop - 14, kDisplayWidth + 28, kDisplayHeight + 28, 10, opaque(0x15181B));
    c.roundRect(kDisplayLeft - 2, kDisplayTop - 2, kDisplayWidth + 4, kDisplayHeight + 4, 2, opaque(0xA8B4A0));
    drawKeys(c, kKeys);
    c.centredText(kWidth / 2, 518, "QXPOS", 2, opaque(0x9AA4AE));
    return c;
}

// The colour touch terminal: a tall body, a glass screen edge to edge of
// its bezel (the touch screen), a function key row, the keypad and the
// action keys.
Canvas drawTouchSkin() {
    using namespace touch_skin;
    Canvas c(kWidth, kHeight, opaque(0xFF00FF));  // magenta: transparent
    c.roundRect(8, 8, kWidth - 16, kHeight - 16, 34, opaque(0x1B2026));   // outline
    c.roundRect(12, 12, kWidth - 24, kHeight - 24, 30, opaque(0x2E3640)); // body
    c.roundRect(120, 24, 60, 6, 3, opaque(0x151A20));                       // speaker slot
    c.roundRect(kDisplayLeft - 10, kDisplayTop - 10, kDisplayWidth + 20, kDisplayHeight + 20, 8, opaque(0x0B0E12));
    c.roundRect(kDisplayLeft - 2, kDisplayTop - 2, kDisplayWidth + 4, kDisplayHeight + 4, 2, opaque(0x3C4A58));
    drawKeys(c, kKeys);
    c.centredText(kWidth / 2, 644, "QXTOUCH", 2, opaque(0x8A96A4));
    return c;
}

Canvas drawIcon() {
    Canvas c(32, 32, 0x00000000);
    c.roundRect(6, 1, 20, 30, 4, opaque(0x3A4046));
    c.roundRect(9, 4, 14, 9, 1, opaque(0xA8D0A0));
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col) c.roundRect(9 + col * 5, 15 + row * 4, 4, 3, 0, opaque(row == 3 ? 0x30A040 : 0xD8DCE0));
    return c;
}

Canvas drawLogo() {
    Canvas c(200, 64, opaque(0xFFFFFF));
    c.roundRect(4, 4, 192, 56, 12, opaque(0x3A4046));
    c.centredText(100, 11, "QXVM", 6, opaque(0xFFFFFF));
    return c;
}

// The about box's logo: the terminal drawn small above the project's name.
Canvas drawAboutLogo() {
    Canvas c(167, 187, opaque(0xFFFFFF));
    c.roundRect(43, 8, 81, 128, 14, opaque(0x23272B));   // outline
    c.roundRect(45, 10, 77, 124, 12, opaque(0x3A4046));  // body
    c.roundRect(53, 18, 61, 34, 3, opaque(0xA8B4A0));    // display
    c.centredText(84, 28, "QXVM", 2, opaque(0x23272B));
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            c.roundRect(55 + col * 20, 60 + row * 17, 16, 12, 3, opaque(row == 3 ? 0x30A040 : 0xD8DCE0));
    c.centredText(83, 146, "QXVM", 4, opaque(0x3A4046));
    return c;
}

// A GdkPixbuf inline stream of the canvas (RGB, 8 bits, raw rows of `stride`
// bytes; header words big-endian) as a C array named kAboutLogo.
std::vector<uint8_t> inlineStream(const Canvas& c, int stride) {
    std::string text = "// Drawn by qxskindraw: the about box's logo as a GdkPixbuf inline stream.\n"
                       "static const unsigned char kAboutLogo[] = {\n";
    std::vector<uint8_t> stream;
    auto word = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(v >> shift));
    };
    const uint32_t data = static_cast<uint32_t>(stride) * c.height;
    word(0x47646B50);  // "GdkP"
    word(24 + data);   // the header and the pixels
    word(0x01010001);  // raw, 8-bit samples, RGB
    word(static_cast<uint32_t>(stride));
    word(static_cast<uint32_t>(c.width));
    word(static_cast<uint32_t>(c.height));
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const uint32_t px = c.px[static_cast<size_t>(y) * c.width + x];
            stream.push_back(static_cast<uint8_t>(px >> 16));
            stream.push_back(static_cast<uint8_t>(px >> 8));
            stream.push_back(static_cast<uint8_t>(px));
        }
        for (int pad = c.width * 3; pad < stride; ++pad) stream.push_back(0);
    }
    for (size_t i = 0; i < stream.size(); ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%u,%s", stream[i], (i + 1) % 24 == 0 ? "\n" : "");
        text += byte;
    }
    text += "\n};\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: qxskindraw OUTDIR\n"
                     "Draws qxpos.bmp and qxtouch.bmp (terminal skins), icon.ico, logo.bmp and about_logo.inc into OUTDIR.\n");
        return argc == 2 ? 0 : 2;
    }
    std::string dir = argv[1];
    if (!writeFile(dir + "/qxpos.bmp", bmp24(drawSkin())) || !writeFile(dir + "/qxtouch.bmp", bmp24(drawTouchSkin())) ||
        !writeFile(dir + "/icon.ico", ico32(drawIcon())) || !writeFile(dir + "/logo.bmp", bmp24(drawLogo())) ||
        !writeFile(dir + "/about_logo.inc", inlineStream(drawAboutLogo(), 504))) {
        std::fprintf(stderr, "qxskindraw: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
