// The raster engine: row sizes, the 1-bit threshold rules, pixel formats,
// fills and copies, BMP reading (palette read or ignored, refusals) and
// writing, font parsing with the flags byte, measuring and drawing text,
// weighted glyph blends, thick lines. Expected values are worked out by hand
// from the formats.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "storage/qx_stream.h"
#include "terminal/raster_bmp.h"
#include "terminal/raster_font.h"
#include "terminal/raster_image.h"
#include "typed/typed_value.h"

namespace {

// Each test starts from a freshly initialised memory arena, and TearDown fails the test unless
// vDinamica is back to 0. That check is why every test below destroys each image, font, stream and
// blob it makes, including on paths where a call is expected to return nothing.
class RasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The arena must be initialised before any ezd_create or TypeCreate call in a test body.
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
    }
    void TearDown() override {
        // The counter is checked while the arena still exists, before md_Finalize tears it down.
        EXPECT_EQ(vDinamica, 0u) << "every image, font and blob is freed";
        md_Finalize();
    }
};

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, least significant first: le(b, 0x12345678, 2) appends 0x78 then
// 0x56.
void le(Bytes& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP file: headers with the given fields, `gap` bytes between the headers
// and the pixel data (a palette goes there), then `pixels`.
Bytes bmpFile(int32_t width, int32_t height, uint16_t bpp, uint32_t compression, const Bytes& gap,
              const Bytes& pixels, uint32_t imageSize, uint32_t dataOffset = 0) {
    // The layout is the 14-byte file header (magic, file size, reserved, data offset) and then the
    // 40-byte info header. Together they make the 54 used for the default offset.
    Bytes b{'B', 'M'};
    // A dataOffset of 0 means the default, right after the headers and the gap; an 8-byte palette
    // gives 62. A nonzero value overrides it, so tests can point the data inside the headers or
    // past the end of the file.
    const uint32_t offset = dataOffset ? dataOffset : 54 + static_cast<uint32_t>(gap.size());
    // The file size field always counts the bytes actually built, even when the data offset is
    // overridden.
    le(b, static_cast<uint32_t>(54 + gap.size() + pixels.size()), 4);
    le(b, 0, 4);
    le(b, offset, 4);
    // The info header size is 40; the refusal test patches this byte to 12 afterwards.
    le(b, 40, 4);
    // Width and height go through unsigned casts, so negative values are stored in two's
    // complement: -3 becomes FD FF FF FF.
    le(b, static_cast<uint32_t>(width), 4);
    le(b, static_cast<uint32_t>(height), 4);
    le(b, 1, 2);
    le(b, bpp, 2);
    le(b, compression, 4);
    // The image size field is taken as given, not from pixels.size(). This lets cases claim a size
    // below the rows, or 0.
    le(b, imageSize, 4);
    // These are the four remaining info-header fields (horizontal and vertical resolution, colours
    // used, colours important), all left 0.
    for (int i = 0; i < 4; ++i) le(b, 0, 4);
    b.insert(b.end(), gap.begin(), gap.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Reads a BMP from a long blob stream over the bytes.
EzdImage* readBmp(const Bytes& file, bool ignorePalette, uint32_t* size = nullptr) {
    // The bytes are copied into a long blob and a stream is opened over it for the loader. Both
    // are destroyed before returning, so the caller owns only the image, or nothing. When size is
    // given, the loader fills it in; the palette test reads back 64.
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    LongBlobResize(blob, static_cast<uint32_t>(file.size()));
    // The copy is skipped for an empty file, but the blob is still resized to 0, so the "nothing"
    // case reaches the loader.
    if (!file.empty()) std::memcpy(blob->data, file.data(), file.size());
    QxStream* stream = LBLOB_CreateStream(blob);
    EzdImage* image = LoadImageBMPFromStreamExt(stream, size, ignorePalette);
    // The stream reads over the blob, so it is destroyed first, the reverse of creation.
    QxStreamDestroy(stream);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    return image;
}

// A row is bpp x |width| bits, rounded up to whole bytes and then to a multiple of 4. For example,
// 24 x 10 = 240 bits = 30 bytes, padded to 32; 1 x 33 = 33 bits = 5 bytes, padded to 8. The format
// 8 has no row length and gives 0.
TEST_F(RasterTest, RowLengthsAreWholeBytesRoundedToFour) {
    struct Case {
        int bpp;
        int32_t width;
        uint64_t row;
    };
    for (const Case& c : std::initializer_list<Case>{
             {1, 10, 4}, {24, 10, 32}, {32, 10, 40}, {1, 1, 4}, {1, 32, 4}, {1, 33, 8},
             {24, 1, 4}, {24, 3, 12}, {24, 4, 12}, {32, 1, 4}, {1, -10, 4}, {8, 10, 0}}) {
        EXPECT_EQ(ezdRowLength(c.bpp, c.width), c.row) << c.bpp << " bits, width " << c.width;
    }
    // The image size is rows x row length: 3 x 32 = 96.
    EzdImage* image = ezd_create(10, 3, 24, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ezd_get_image_size(image), 96);
    EXPECT_EQ(image->headerSize, 40);
    EXPECT_EQ(image->planes, 1);
    EXPECT_EQ(image->coloursUsed, 0);
    ezd_destroy(image);
    // A negative height is accepted, and ezd_get_height reports its magnitude. Each 1-bit row is
    // 10 bits = 2 bytes, padded to 4, so 3 rows make 12 bytes. A 1-bit image also gets a two-entry
    // palette, black then white.
    image = ezd_create(10, -3, 1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ezd_get_image_size(image), 12);
    EXPECT_EQ(ezd_get_height(image), 3);
    EXPECT_EQ(image->coloursUsed, 2);
    EXPECT_EQ(ezd_get_palette_color(image, 0), 0x000000u);
    EXPECT_EQ(ezd_get_palette_color(image, 1), 0xFFFFFFu);
    ezd_destroy(image);
}

// These cases cover a zero dimension, the formats 8 and 16, an unknown flag bit, and sizes the
// arena cannot hold. For 4097 x 4097 at 24 bits, 12291 bytes pad to 12292 per row, times 4097 rows
// = 50,360,324 bytes. 0x7FFFFFFF at 4 bytes per pixel overflows 32 bits, and INT32_MIN has no
// positive magnitude in int32_t.
TEST_F(RasterTest, CreateRefusesEmptyOddAndOversizedImages) {
    struct Case {
        int32_t width, height;
        int bpp;
        uint32_t flags;
    };
    for (const Case& c : std::initializer_list<Case>{{0, 5, 24, 0},
                                                     {5, 0, 24, 0},
                                                     {5, 5, 8, 0},
                                                     {5, 5, 16, 0},
                                                     {5, 5, 24, 0x10000},
                                                     {4097, 4097, 24, 0},  // 50 MiB: beyond the arena
                                                     {0x7FFFFFFF, 0x7FFFFFFF, 32, 0},
                                                     {INT32_MIN, 2, 1, 0}}) {
        // A null return must mean nothing was allocated, or TearDown's count would catch it.
        EXPECT_EQ(ezd_create(c.width, c.height, c.bpp, c.flags), nullptr)
            << c.width << " x " << c.height << " x " << c.bpp << " flags " << c.flags;
    }
}

// 24-bit pixels are stored blue, green, red. Row 1 starts 4 x 3 = 12 bytes in (already a multiple
// of 4), and pixel 1 is 3 bytes further.
TEST_F(RasterTest, PixelsKeepTheirFormat) {
    EzdImage* rgb = ezd_create(4, 2, 24, 0);
    ezd_set_pixel(rgb, 1, 1, 0xFF123456);
    EXPECT_EQ(ezd_get_pixel(rgb, 1, 1), 0x00123456u) << "red, green, blue kept; alpha read back as 0";
    const uint8_t* p = ezd_get_image_ptr(rgb) + 12 + 3;  // row 1 (rows are 12 bytes), pixel 1
    EXPECT_EQ(p[0], 0x56);
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0x12);
    // x equal to the width, and negative x, both fall outside. Reading outside also gives 0.
    ezd_set_pixel(rgb, 4, 0, 0xFFFFFF);  // outside: nothing written
    ezd_set_pixel(rgb, -1, 0, 0xFFFFFF);
    EXPECT_EQ(ezd_get_pixel(rgb, 4, 0), 0u);
    // This shows that neither out-of-range write spilled into the last column of row 0.
    EXPECT_EQ(ezd_get_pixel(rgb, 3, 0), 0u);
    ezd_destroy(rgb);

    // At 32 bits the alpha byte is stored and read back, unlike at 24 bits.
    EzdImage* argb = ezd_create(2, 2, 32, 0);
    ezd_set_pixel(argb, 1, 0, 0x80FF0102);
    EXPECT_EQ(ezd_get_pixel(argb, 1, 0), 0x80FF0102u);
    ezd_destroy(argb);

    // Rows are 10 bits, padded to 4 bytes, so row 1 starts at byte 4. Column 0 is the top bit of
    // that byte (0x80), and column 9 is bit 6 of the next byte (0x40). Reading maps a set bit to
    // palette entry 1 and a clear bit to entry 0.
    EzdImage* mono = ezd_create(10, 2, 1, 0);
    ezd_set_pixel(mono, 0, 1, 0x000000);  // black still sets the bit
    ezd_set_pixel(mono, 9, 1, 0xFFFFFF);
    const uint8_t* row1 = ezd_get_image_ptr(mono) + 4;
    EXPECT_EQ(row1[0], 0x80);
    EXPECT_EQ(row1[1], 0x40);
    EXPECT_EQ(ezd_get_pixel(mono, 0, 1), 0xFFFFFFu) << "bit 1 reads palette colour 1";
    EXPECT_EQ(ezd_get_pixel(mono, 1, 1), 0x000000u);
    ezd_destroy(mono);
}

// At threshold 0 any non-black colour sets every bit, and black clears them. At 128, a red channel
// of 0x81 = 129 is enough to set them, while 128 in every channel is not.
TEST_F(RasterTest, OneBitFillsSetBitsForBrightColours) {
    struct Case {
        uint32_t colour;
        int32_t threshold;
        uint8_t byte;
    };
    for (const Case& c : std::initializer_list<Case>{{0x000001, 0, 0xFF},
                                                     {0x000001, 128, 0x00},
                                                     {0xFFFFFF, 128, 0xFF},
                                                     {0x000000, 0, 0x00},
                                                     {0x810000, 128, 0xFF},
                                                     {0x808080, 128, 0x00}}) {
        EzdImage* mono = ezd_create(16, 2, 1, 0);
        ezd_set_color_threshold(mono, c.threshold);
        // 0x123456 has channels 18, 52 and 86. They set bits at threshold 0 and clear them at 128,
        // so each case's second fill must overwrite the opposite state, not rely on zeroed memory.
        ezd_fill(mono, 0x123456);  // something else first
        ezd_fill(mono, c.colour);
        EXPECT_EQ(ezd_get_image_ptr(mono)[0], c.byte) << std::hex << c.colour << " at threshold " << c.threshold;
        // Rows of 16 bits pad to 4 bytes, so byte 5 lies in row 1; the fill covers every row.
        EXPECT_EQ(ezd_get_image_ptr(mono)[5], c.byte);
        ezd_destroy(mono);
    }
    // A rectangle: columns 2..5 of row 1.
    EzdImage* mono = ezd_create(8, 3, 1, 0);
    // The numbers fit two opposite corners given in either order, with the larger coordinate
    // excluded. (6, 2) and (2, 1) give columns 2..5 of row 1, which is byte 4 = 0x3C, and leave
    // rows 0 and 2 untouched.
    ezd_fill_rect(mono, 6, 2, 2, 1, 0xFFFFFF);
    EXPECT_EQ(ezd_get_image_ptr(mono)[4], 0x3C);
    EXPECT_EQ(ezd_get_image_ptr(mono)[0], 0x00);
    EXPECT_EQ(ezd_get_image_ptr(mono)[8], 0x00);
    ezd_fill_rect(mono, -5, -5, 100, 100, 0x000000);  // clamped: every bit cleared
    EXPECT_EQ(ezd_get_image_ptr(mono)[4], 0x00);
    ezd_destroy(mono);
}

TEST_F(RasterTest, FillRectCutsAtTheEdges) {
    EzdImage* rgb = ezd_create(5, 4, 24, 0);
    ezd_fill(rgb, 0x000000);
    // The corners (3, 2) and (9, 9) are cut to the 5 x 4 image: columns 3..4 of rows 2..3.
    ezd_fill_rect(rgb, 3, 2, 9, 9, 0x00FF00);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(ezd_get_pixel(rgb, x, y), x >= 3 && y >= 2 ? 0x00FF00u : 0u) << x << "," << y;
    ezd_destroy(rgb);
}

// On a 1-bit destination only non-black source pixels set bits, and black ones leave the bits as
// they were. Source (0, 0) at offset (1, 1) lands on column 1 of row 1, which is bit 6 of byte 4.
// Source (2, 1) lands on column 3 of row 2, which is bit 4 of byte 8.
TEST_F(RasterTest, DrawImgCopiesOnlyNonBlackOntoOneBitAndCutsAtEveryEdge) {
    EzdImage* picture = ezd_create(3, 2, 24, 0);
    ezd_fill(picture, 0x000000);
    ezd_set_pixel(picture, 0, 0, 0xFF0000);
    ezd_set_pixel(picture, 2, 1, 0x0000FF);
    EzdImage* mono = ezd_create(8, 4, 1, 0);
    ezd_draw_img(mono, picture, 1, 1);
    // Rows are 4 bytes: row 1 has column 1, row 2 column 3; black left out.
    EXPECT_EQ(ezd_get_image_ptr(mono)[4], 0x40);
    EXPECT_EQ(ezd_get_image_ptr(mono)[8], 0x10);
    EXPECT_EQ(ezd_get_image_ptr(mono)[0], 0x00);
    ezd_destroy(mono);

    // 24-bit onto 24-bit starting left of and below the destination.
    EzdImage* canvas = ezd_create(4, 3, 24, 0);
    ezd_fill(canvas, 0x111111);
    // With offset (-2, -1), source (0, 0) would land on (-2, -1) and is cut. No source pixel lands
    // on (1, 0) or (0, 1), so they keep the fill.
    ezd_draw_img(canvas, picture, -2, -1);
    EXPECT_EQ(ezd_get_pixel(canvas, 0, 0), 0x0000FFu) << "source (2, 1) lands on (0, 0)";
    EXPECT_EQ(ezd_get_pixel(canvas, 1, 0), 0x111111u);
    EXPECT_EQ(ezd_get_pixel(canvas, 0, 1), 0x111111u);
    ezd_draw_img(canvas, picture, 3, 2);  // only source (0, 0) fits
    EXPECT_EQ(ezd_get_pixel(canvas, 3, 2), 0xFF0000u);
    // Column 4 is the width itself. In the next call a 3-wide source at -3 ends at column -1.
    ezd_draw_img(canvas, picture, 4, 0);  // beyond the right edge: nothing
    ezd_draw_img(canvas, picture, -3, 0);  // wholly left of it: nothing
    // Column 3 of row 0 still holds the fill, so neither of the fully outside draws wrote
    // anything.
    EXPECT_EQ(ezd_get_pixel(canvas, 3, 0), 0x111111u);
    ezd_destroy(canvas);
    ezd_destroy(picture);
}

// The palette is read and the threshold set to 128. A set bit then reads as palette entry 1,
// white.
TEST_F(RasterTest, BmpPaletteIsReadOrIgnored) {
    // 16 x 16, 1 bit: rows of 4 bytes; palette (black, white) at 54, data at 62.
    Bytes palette;
    le(palette, 0x000000, 4);
    le(palette, 0xFFFFFF, 4);
    Bytes pixels(64, 0);
    // The first stored row is read back at y = 0, so get_pixel(0, 0) addresses this bit.
    pixels[0] = 0x80;  // bottom row, leftmost pixel
    const Bytes file = bmpFile(16, 16, 1, 0, palette, pixels, 64);
    ASSERT_EQ(file.size(), 62u + 64u);
    uint32_t size = 0;
    EzdImage* kept = readBmp(file, false, &size);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(ezd_get_palette_color(kept, 0), 0x000000u);
    EXPECT_EQ(ezd_get_palette_color(kept, 1), 0xFFFFFFu);
    EXPECT_EQ(kept->threshold, 128);
    EXPECT_EQ(ezd_get_pixel(kept, 0, 0), 0xFFFFFFu);
    ezd_destroy_ext(kept);

    // When the palette is ignored, the file's entries are replaced by a fixed white-for-0,
    // black-for-1 pair, so the same set bit reads black.
    EzdImage* ignored = readBmp(file, true);
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(ezd_get_palette_color(ignored, 0), 0xFFFFFFu) << "white for 0";
    EXPECT_EQ(ezd_get_palette_color(ignored, 1), 0x000000u) << "black for 1";
    EXPECT_EQ(ezd_get_pixel(ignored, 0, 0), 0x000000u);
    ezd_destroy_ext(ignored);
}

// The palette is set in every format, but only the 1-bit file carries it: two 4-byte entries, 8
// bytes.
TEST_F(RasterTest, BmpRoundTrip) {
    for (int bpp : {1, 24, 32}) {
        EzdImage* image = ezd_create(10, -3, bpp, 0);
        ASSERT_NE(image, nullptr);
        ezd_set_palette_color(image, 0, 0x102030);
        ezd_set_palette_color(image, 1, 0xA0B0C0);
        // The three pixels each use a different channel, so the bytes written differ per format.
        ezd_set_pixel(image, 0, 0, 0x00FF0000);
        ezd_set_pixel(image, 9, 2, 0x000000FF);
        ezd_set_pixel(image, 4, 1, 0x0000FF00);
        TLongBlob* blob = BmpToLongBlob(image);
        ASSERT_NE(blob, nullptr);
        const uint32_t palette = bpp == 1 ? 8 : 0;
        // The blob is the headers, the palette and the pixel rows: for 1 bit, 54 + 8 + 12 = 74
        // bytes.
        ASSERT_EQ(blob->len, 54 + palette + static_cast<uint32_t>(image->imageSize));
        EXPECT_EQ(blob->data[0], 'B');
        EXPECT_EQ(blob->data[1], 'M');
        // Byte 2 is the low byte of the file size field, 74 for the 1-bit file.
        EXPECT_EQ(blob->data[2], static_cast<uint8_t>(blob->len));
        EXPECT_EQ(blob->data[10], 54 + palette);
        // Bytes 22..25 hold the height. The low byte 0xFD shows -3 is written as is, not turned
        // into a positive height with flipped rows.
        EXPECT_EQ(blob->data[22], 0xFD) << "height -3 as stored";
        EXPECT_EQ(blob->data[28], bpp);
        if (bpp == 1) {
            // Each palette entry is a little-endian word. 0x102030 puts 0x30 at 54 and 0x10 at 56,
            // and the second entry starts at 58 with 0xC0.
            EXPECT_EQ(blob->data[54], 0x30);
            EXPECT_EQ(blob->data[56], 0x10);
            EXPECT_EQ(blob->data[58], 0xC0);
        }
        Bytes file(blob->data, blob->data + blob->len);
        EzdImage* back = readBmp(file, false);
        ASSERT_NE(back, nullptr) << bpp;
        EXPECT_EQ(back->width, 10);
        EXPECT_EQ(back->height, -3);
        EXPECT_EQ(back->bitsPerPixel, bpp);
        // The raw pixel bytes match, so reading keeps the stored row order as well as the negative
        // height.
        EXPECT_EQ(std::memcmp(back->pixels, image->pixels, static_cast<size_t>(image->imageSize)), 0);
        if (bpp == 1) {
            EXPECT_EQ(ezd_get_palette_color(back, 0), 0x102030u);
            EXPECT_EQ(ezd_get_palette_color(back, 1), 0xA0B0C0u);
        }
        ezd_destroy_ext(back);
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        ezd_destroy(image);
    }
}

TEST_F(RasterTest, BmpReaderRefusesWhatItCannotReadSafely) {
    // Each row holds 2 pixels x 3 bytes = 6 bytes, padded to 8; two rows make 16.
    const Bytes rows24(2 * 8, 0);  // 2 x 2 at 24 bits: rows of 8 bytes
    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes noMagic = bmpFile(2, 2, 24, 0, {}, rows24, 16);
    noMagic[0] = 'X';
    Bytes shortInfo = bmpFile(2, 2, 24, 0, {}, rows24, 16);
    // Byte 14 is the first byte of the info header's size field, right after the 14-byte file
    // header.
    shortInfo[14] = 12;
    // This file claims 16 bytes of image but ends right after the headers.
    Bytes headersOnly = bmpFile(2, 2, 24, 0, {}, {}, 16);
    // For the offset and truncation cases: 40 lies inside the 54 header bytes, 15 data bytes stop
    // one short of the 16 the rows need, and 5000 lies past a 70-byte file. 53 bytes are one short
    // of the headers.
    const std::vector<Case> cases{
        {"8 bits per pixel", bmpFile(2, 2, 8, 0, {}, rows24, 16)},
        {"16 bits per pixel", bmpFile(2, 2, 16, 0, {}, rows24, 16)},
        {"run-length compressed", bmpFile(2, 2, 24, 1, {}, rows24, 16)},
        {"bit fields", bmpFile(2, 2, 32, 3, {}, Bytes(16, 0), 16)},
        {"negative width", bmpFile(-2, 2, 24, 0, {}, rows24, 16)},
        {"zero width", bmpFile(0, 2, 24, 0, {}, rows24, 16)},
        {"zero height", bmpFile(2, 0, 24, 0, {}, rows24, 16)},
        {"image size below the rows", bmpFile(2, 2, 24, 0, {}, rows24, 15)},
        {"rows overflow 32 bits", bmpFile(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, {}, rows24, 16)},
        {"rows beyond the arena", bmpFile(0x10000, 0x10000, 24, 0, {}, rows24, 16)},
        {"data offset inside the headers", bmpFile(2, 2, 24, 0, {}, rows24, 16, 40)},
        {"stream ends before the last row", bmpFile(2, 2, 24, 0, {}, Bytes(15, 0), 16)},
        {"data offset beyond the file", bmpFile(2, 2, 24, 0, {}, rows24, 16, 5000)},
        {"no BM", noMagic},
        {"info header of 12 bytes", shortInfo},
        {"headers only", headersOnly},
        {"53 bytes", Bytes(53, 'B')},
        {"nothing", Bytes()},
    };
    for (const Case& c : cases) {
        EzdImage* image = readBmp(c.file, false);
        EXPECT_EQ(image, nullptr) << c.what;
        ezd_destroy_ext(image);
    }
    // The same 2 x 2 picture read whole, with an image size of 0 (the file size counts).
    EzdImage* image = readBmp(bmpFile(2, 2, 24, 0, {}, rows24, 0), false);
    EXPECT_NE(image, nullptr);
    ezd_destroy_ext(image);
}

// ---- fonts ----

// Glyph data: 'A' 3 x 2 bits 101 / 010, 'B' 2 x 3 bits 11 / 01 / 10, then the end.
Bytes bitGlyphs() {
    // Each glyph is its code, width and height, then width x height bits running on across rows
    // and padded with zeros to a whole byte. 'A' is 101|010 then 00, and 'B' is 11|01|10 then 00.
    return {'A', 3, 2, 0b10101000, 'B', 2, 3, 0b11011000, 0};
}

// A font file is a 4-byte little-endian data length followed by that many bytes of glyph data.
Bytes fontFile(const Bytes& data) {
    Bytes file;
    le(file, static_cast<uint32_t>(data.size()), 4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// The flags are the byte after the 0 that ends the glyphs. Without such a byte they read as 0.
TEST_F(RasterTest, FontFlagsComeFromTheLastByte) {
    struct Case {
        uint8_t last;
        uint32_t flags;
    };
    for (const Case& c : std::initializer_list<Case>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}) {
        Bytes data = bitGlyphs();
        // For 0 no byte is appended, so the data ends at the terminator.
        if (c.last) data.push_back(c.last);
        EXPECT_EQ(ezd_font_flags(data.data(), static_cast<uint32_t>(data.size())), c.flags);
    }
    // With the flags byte 2 the glyphs are read one byte per pixel: 'A' 2 x 1 (two bytes), 'B' 1 x 1.
    Bytes weighted{'A', 2, 1, 0, 255, 'B', 1, 1, 7, 0, 2};
    const Bytes file = fontFile(weighted);
    EzdFont* font = ezdFontFromFileBytes(file.data(), static_cast<uint32_t>(file.size()), false);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->flags, 2u);
    ASSERT_NE(ezd_find_glyph(font, 'B'), nullptr);
    // The pointer is to the start of the glyph record, so [3] is the first bitmap byte after code,
    // width and height.
    EXPECT_EQ(ezd_find_glyph(font, 'B')[3], 7);
    ezd_destroy_font(font);
}

TEST_F(RasterTest, FontReaderKeepsToTheData) {
    // Zero-sized glyphs take no bitmap bytes, so 'B' after them is found.
    Bytes zeros{'z', 0, 5, 'y', 7, 0, 'B', 2, 3, 0b11011000, 0};
    EzdFont* font = ezd_load_font(zeros.data(), static_cast<uint32_t>(zeros.size()), 0, false);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(ezd_find_glyph(font, 'z'), nullptr);
    EXPECT_NE(ezd_find_glyph(font, 'y'), nullptr);
    ASSERT_NE(ezd_find_glyph(font, 'B'), nullptr);
    // 'B' is read from its own byte, right after 'y's height, so the walk did not skip bytes for
    // the empty glyphs.
    EXPECT_EQ(ezd_find_glyph(font, 'B')[3], 0b11011000);
    ezd_destroy_font(font);

    // A glyph reaching past the data ends the walk; those before it stay.
    Bytes cut{'A', 3, 2, 0b10101000, 'C', 8, 8, 1, 2, 3};
    font = ezd_load_font(cut.data(), static_cast<uint32_t>(cut.size()), 0, false);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(ezd_find_glyph(font, 'A'), nullptr);
    EXPECT_EQ(ezd_find_glyph(font, 'C'), nullptr);
    ezd_destroy_font(font);

    // A length beyond the file, and a length of 0, are refused.
    Bytes file = fontFile(bitGlyphs());
    // The length byte is raised by one, so it claims one byte more than the file holds.
    file[0] = static_cast<uint8_t>(file[0] + 1);
    EXPECT_EQ(ezdFontFromFileBytes(file.data(), static_cast<uint32_t>(file.size()), false), nullptr);
    // A length of 0 is refused even though a byte follows.
    Bytes empty{0, 0, 0, 0, 'A'};
    EXPECT_EQ(ezdFontFromFileBytes(empty.data(), 5, false), nullptr);
    // This length alone exceeds the 5 bytes given, and 4 plus it wraps to 3 in 32-bit arithmetic.
    Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 'A'};
    EXPECT_EQ(ezdFontFromFileBytes(huge.data(), 5, false), nullptr);
}

// Width is the widest line, each line summing its glyph widths. Height sums each line's tallest
// glyph. '\n' starts a new line, '\r' goes back to the start of the same line, and a missing glyph
// adds nothing. The count is every character taken, including controls and unknown ones. For
// example, "AB\nA" gives max(3 + 2, 3) = 5 wide and 3 + 2 = 5 high.
TEST_F(RasterTest, MeasuringCountsLinesAndReturns) {
    const Bytes data = bitGlyphs();
    EzdFont* font = ezd_load_font(data.data(), static_cast<uint32_t>(data.size()), 0, false);
    struct Case {
        const char* text;
        int width, height, count;
    };
    for (const Case& c : std::initializer_list<Case>{{"A", 3, 2, 1},
                                                     {"AB", 5, 3, 2},
                                                     {"AB\nA", 5, 5, 4},
                                                     {"A\nAB\n", 5, 5, 5},
                                                     {"AB\rA", 5, 3, 4},
                                                     {"AxB", 5, 3, 3},
                                                     {"", 0, 0, 0}}) {
        int w = -1, h = -1;
        // A length of -1 measures up to the string's terminator.
        EXPECT_EQ(ezd_text_size(font, c.text, -1, &w, &h), c.count) << c.text;
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(h, c.height) << c.text;
    }
    int w = 0, h = 0;
    // Only "AB" is measured: 3 + 2 = 5 wide, 2 characters.
    EXPECT_EQ(ezd_text_size(font, "ABAB", 2, &w, &h), 2) << "a length counts";
    EXPECT_EQ(w, 5);
    ezd_destroy_font(font);
}

// The set pixels of a 1-bit image, bottom row first, as '#' and '.'.
std::vector<std::string> bitRows(const EzdImage* image) {
    std::vector<std::string> rows;
    for (int y = 0; y < ezd_get_height(image); ++y) {
        std::string row;
        // White is palette entry 1 of a created 1-bit image, so '#' marks a set bit.
        for (int x = 0; x < ezd_get_width(image); ++x) row += ezd_get_pixel(image, x, y) == 0xFFFFFF ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Text on a 1-bit image works opposite to fill: dark sets bits and bright clears them. The given y
// is the glyph's first row, and later rows go to y - 1, y - 2. Glyphs sit side by side by width,
// so 'B' starts at x = 3. Here row 3 is 'A' "#.#" then 'B' "##".
TEST_F(RasterTest, OneBitTextClearsBitsForBrightColoursAndDrawsDownward) {
    const Bytes data = bitGlyphs();
    EzdFont* font = ezd_load_font(data.data(), static_cast<uint32_t>(data.size()), 0, false);
    // On an empty 1-bit image dark text sets bits; the glyph rows go down from row 3.
    EzdImage* mono = ezd_create(6, 4, 1, 0);
    ezd_set_color_threshold(mono, 128);
    EXPECT_TRUE(ezd_text(mono, font, "AB", -1, 0, 3, 0x000000, 100));
    EXPECT_EQ(bitRows(mono), (std::vector<std::string>{"......", "...#..", ".#..#.", "#.###."}));
    // Bright text on a full image clears them.
    ezd_fill(mono, 0xFFFFFF);
    // 'A' at (1, 1) clears columns 1 and 3 of row 1 with "101", then column 2 of row 0 with "010".
    EXPECT_TRUE(ezd_text(mono, font, "A", -1, 1, 1, 0xFFFFFF, 100));
    EXPECT_EQ(bitRows(mono), (std::vector<std::string>{"##.###", "#.#.##", "######", "######"}));
    ezd_destroy(mono);
    ezd_destroy_font(font);
}

// A glyph is either drawn whole or skipped, never clipped. At x = 2 'A' ends on column 4, the last
// one; at x = 3 it would need column 5.
TEST_F(RasterTest, GlyphEndingOnTheLastColumnIsDrawn) {
    const Bytes data = bitGlyphs();
    EzdFont* font = ezd_load_font(data.data(), static_cast<uint32_t>(data.size()), 0, false);
    EzdImage* mono = ezd_create(5, 2, 1, 0);
    ezd_text(mono, font, "A", -1, 2, 1, 0x000000, 100);  // columns 2..4 of 5
    EXPECT_EQ(bitRows(mono), (std::vector<std::string>{"...#.", "..#.#"}));
    ezd_fill(mono, 0);
    ezd_text(mono, font, "A", -1, 3, 1, 0x000000, 100);  // would end past the edge: not drawn
    EXPECT_EQ(bitRows(mono), (std::vector<std::string>{".....", "....."}));
    ezd_text(mono, font, "AA", -1, 0, 1, 0x000000, 5);  // the second 'A' would end beyond 5 pixels
    EXPECT_EQ(bitRows(mono), (std::vector<std::string>{".#...", "#.#.."}));
    ezd_destroy(mono);
    ezd_destroy_font(font);
}

// With fallback on, the missing 'x' is measured and drawn as 'A' is here: 3 wide, top row 101.
// Without it, 'x' takes no width and draws nothing.
TEST_F(RasterTest, DefaultGlyphStandsForMissingCharacters) {
    const Bytes data = bitGlyphs();
    for (bool fallback : {false, true}) {
        EzdFont* font = ezd_load_font(data.data(), static_cast<uint32_t>(data.size()), 0, fallback);
        int w = 0, h = 0;
        ezd_text_size(font, "x", -1, &w, &h);
        EXPECT_EQ(w, fallback ? 3 : 0);
        EzdImage* mono = ezd_create(4, 2, 1, 0);
        ezd_text(mono, font, "x", -1, 0, 1, 0, 100);
        EXPECT_EQ(bitRows(mono)[1], fallback ? "#.#." : "....");
        ezd_destroy(mono);
        ezd_destroy_font(font);
    }
}

// Each channel becomes (colour x (255 - w) + existing x w) / 255 with integer division, so w = 0
// gives the colour and w = 255 keeps what is there.
TEST_F(RasterTest, WeightedGlyphsBlendWithWhatIsThere) {
    // One glyph of 4 x 1 weights: 0 (the colour), 255 (left alone), 128 and 64.
    Bytes data{'W', 4, 1, 0, 255, 128, 64, 0, 2};
    EzdFont* font = ezd_load_font(data.data(), static_cast<uint32_t>(data.size()), 2, false);
    EzdImage* rgb = ezd_create(4, 1, 24, 0);
    ezd_fill(rgb, 0x000000);
    ezd_text(rgb, font, "W", -1, 0, 0, 0xFFFFFF, 100);
    EXPECT_EQ(ezd_get_pixel(rgb, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(ezd_get_pixel(rgb, 1, 0), 0x000000u);
    EXPECT_EQ(ezd_get_pixel(rgb, 2, 0), 0x7F7F7Fu) << "(0 x 128 + 255 x 127) / 255 = 127";
    EXPECT_EQ(ezd_get_pixel(rgb, 3, 0), 0xBFBFBFu) << "(0 x 64 + 255 x 191) / 255 = 191";
    ezd_fill(rgb, 0xFFFFFF);
    ezd_text(rgb, font, "W", -1, 0, 0, 0x000000, 100);
    EXPECT_EQ(ezd_get_pixel(rgb, 2, 0), 0x808080u) << "(255 x 128) / 255 = 128";
    EXPECT_EQ(ezd_get_pixel(rgb, 3, 0), 0x404040u) << "(255 x 64) / 255 = 64";
    ezd_destroy(rgb);
    ezd_destroy_font(font);
}

// 0xFFABCDEF keeps only 0xCDEF. Both end columns 1 and 5 are drawn.
TEST_F(RasterTest, ThickLinesUseTheLowSixteenBitsOfTheColour) {
    EzdImage* rgb = ezd_create(7, 3, 24, 0);
    ezdDrawLineWidth(rgb, 1, 1, 5, 1, 1, 0xFFABCDEF);
    for (int x = 0; x < 7; ++x) EXPECT_EQ(ezd_get_pixel(rgb, x, 1), x >= 1 && x <= 5 ? 0x00CDEFu : 0u) << x;
    EXPECT_EQ(ezd_get_pixel(rgb, 3, 0), 0u) << "width 1: one row";
    // Width 3: (3 + 1) / 2 = 2 times the length reaches one row further, on the side of the step.
    ezdDrawLineWidth(rgb, 1, 1, 5, 1, 3, 0xFFFFFF);
    // The low sixteen bits of 0xFFFFFF are 0xFFFF.
    EXPECT_EQ(ezd_get_pixel(rgb, 3, 0), 0x00FFFFu);
    EXPECT_EQ(ezd_get_pixel(rgb, 3, 2), 0u);
    ezd_destroy(rgb);

    // A diagonal of width 1: the step pixel and, within the width measured
    // along the axis, one pixel beside it on each side of the step.
    EzdImage* mono = ezd_create(4, 4, 1, 0);
    // For a diagonal from (0, 0) to (3, 3), each row y has the step pixel x = y plus x = y - 1 and
    // x = y + 1 where they fit.
    ezdDrawLineWidth(mono, 0, 0, 3, 3, 1, 0);
    EXPECT_EQ(bitRows(mono), (std::vector<std::string>{"##..", "###.", ".###", "..##"}));
    // A quadratic curve through a collinear control point is that line.
    ezd_fill(mono, 0);
    // The control point (1, 2) lies on the line x + y = 3 between (0, 3) and (3, 0), so the result
    // is the first diagonal mirrored.
    ezdDrawQuadBezier(mono, 0, 3, 1, 2, 3, 0, 1, 0);
    EXPECT_EQ(bitRows(mono), (std::vector<std::string>{"..##", ".###", "###.", "##.."}));
    ezd_destroy(mono);
}

TEST_F(RasterTest, CurvesReachBothEnds) {
    EzdImage* mono = ezd_create(20, 20, 1, 0);
    ezdDrawQuadBezier(mono, 1, 1, 18, 2, 18, 18, 1, 0);  // monotonic: stepped through
    EXPECT_EQ(ezd_get_pixel(mono, 1, 1), 0xFFFFFFu);
    EXPECT_EQ(ezd_get_pixel(mono, 18, 18), 0xFFFFFFu);
    EXPECT_EQ(ezd_get_pixel(mono, 1, 18), 0u) << "the far corner of the hull stays empty";
    ezd_fill(mono, 0);
    // A true quadratic with these points peaks at y = 10 at t = 0.5. Expecting (10, 19) set shows
    // the curve is drawn as straight segments through the control point.
    ezdDrawQuadBezier(mono, 1, 1, 10, 19, 18, 1, 1, 0);  // not monotonic in y: two lines
    EXPECT_EQ(ezd_get_pixel(mono, 1, 1), 0xFFFFFFu);
    EXPECT_EQ(ezd_get_pixel(mono, 10, 19), 0xFFFFFFu);
    EXPECT_EQ(ezd_get_pixel(mono, 18, 1), 0xFFFFFFu);
    ezd_destroy(mono);
}

}  // namespace
