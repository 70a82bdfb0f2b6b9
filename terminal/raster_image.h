// The raster engine's image record and its pixel operations (the `ezd_`
// functions): the pictures the drawing contexts draw into (the display
// canvas, the printer canvases, the signature), the pictures read from BMP
// files, and the thick lines and quadratic curves drawn on them.
//
// An image is an arena record laid out like the pixel data of a BMP file:
//   - the first 40 bytes are exactly a BMP info header (size 40, width,
//     height, planes 1, bits per pixel 1, 24 or 32, compression 0, image
//     size, resolutions 0, colours used and important: 2 for 1-bit, else 0);
//   - the two palette colours of a 1-bit image (0x00RRGGBB; black and white
//     at creation), the colour threshold (0 at creation) and the flags;
//   - the pixel pointer: the pixels follow the record, or live in a
//     separate buffer (flags bit 0) attached with ezd_set_image_buffer.
// Rows are ⌈bits per pixel × |width| / 8⌉ bytes rounded up to a multiple of
// 4; row y is at pixels + y × row length. A positive height is a bottom-up
// image (row 0 is the bottom row, as in BMP files). A 24-bit pixel is the
// bytes blue, green, red; a 32-bit pixel is the colour integer; in a 1-bit
// row the leftmost pixel is the most significant bit of the first byte.
//
// Sizes are worked out in 64 bits, and no image is larger than the arena
// (kRasterMaxImageBytes), whatever a BMP header, a script or the
// configuration asks for. Colours are 0xAARRGGBB. For a 1-bit image a colour
// is bright when any of its red, green or blue bytes is above the image's
// threshold.
//
// Every function checks its record (non-null, header size 40, pixels
// present) and does nothing, or returns 0 or null, for one that is not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qx_mem.h"

inline constexpr uint32_t kEzdFlagSeparatePixels = 0x1;  // the pixels are in a buffer of their own
inline constexpr uint32_t kEzdFlagCreated = 0x10000;    // made by ezd_create, freed by ezd_destroy
// The largest image (pixel bytes) the engine makes or reads: the arena.
inline constexpr uint64_t kRasterMaxImageBytes = gHeapSize;

struct EzdImage {
    // The BMP info header.
    int32_t headerSize;
    int32_t width;   // its absolute value is used
    int32_t height;  // positive: bottom-up
    uint16_t planes;
    uint16_t bitsPerPixel;
    int32_t compression;
    int32_t imageSize;  // row length × |height|
    int32_t horizontalResolution;
    int32_t verticalResolution;
    int32_t coloursUsed;
    int32_t coloursImportant;
    // The rest of the record.
    uint32_t palette[2];
    int32_t threshold;
    uint32_t flags;
    uint8_t* pixels;
};
static_assert(offsetof(EzdImage, palette) == 40, "the record starts with a BMP info header");

// Row length in bytes of an image (0 for a bit count other than 1, 24 or 32).
uint64_t ezdRowLength(int bitsPerPixel, int64_t width);
// |width| or |height| as a 64-bit number (INT32_MIN has no 32-bit absolute value).
inline int64_t ezdAbs(int32_t v) { return v < 0 ? -int64_t{v} : int64_t{v}; }

// A new image of |width| × |height| pixels (zeroed), or null when width or
// height is 0, the bit count is not 1, 24 or 32, flags is 0x10000 or more,
// or the image would be larger than kRasterMaxImageBytes; also null when
// the arena has no room. With flags bit 0 the record has no pixels: a
// buffer is attached later (ezd_set_image_buffer).
EzdImage* ezd_create(int32_t width, int32_t height, int bitsPerPixel, uint32_t flags);
// Frees an image made by ezd_create (not a separate pixel buffer).
void ezd_destroy(EzdImage* image);
// Frees an image made by ezd_create and its separate pixel buffer.
void ezd_destroy_ext(EzdImage* image);
// Attaches a pixel buffer (an arena block, freed by ezd_destroy_ext);
// refused (false) when size is given (non-zero) and smaller than the image.
bool ezd_set_image_buffer(EzdImage* image, uint8_t* buffer, uint32_t size);

void ezd_set_palette_color(EzdImage* image, int index, uint32_t colour);
uint32_t ezd_get_palette_color(const EzdImage* image, int index);
void ezd_set_color_threshold(EzdImage* image, int32_t threshold);
int32_t ezd_get_width(const EzdImage* image);   // |width|
int32_t ezd_get_height(const EzdImage* image);  // |height|
int ezd_get_bpp(const EzdImage* image);
int32_t ezd_get_image_size(const EzdImage* image);
uint8_t* ezd_get_image_ptr(const EzdImage* image);
// True when the record is usable (non-null, header size 40, pixels present).
bool ezdValid(const EzdImage* image);
// True when the colour counts as bright for the 1-bit image's threshold.
bool ezdBright(const EzdImage* image, uint32_t colour);

// y is the row number (row 0 first in memory: the bottom row of a
// bottom-up image). Outside the image nothing is written and 0 is read.
// Writing: 24 bits store blue, green, red; 32 bits the colour; 1 bit sets
// the pixel's bit whatever the colour. Reading: 24 bits give 0x00RRGGBB,
// 32 bits the stored integer, 1 bit the palette colour of the bit.
void ezd_set_pixel(EzdImage* image, int32_t x, int32_t y, uint32_t colour);
uint32_t ezd_get_pixel(const EzdImage* image, int32_t x, int32_t y);
// Every pixel; a 1-bit image gets all bits set when the colour is bright,
// all clear otherwise.
void ezd_fill(EzdImage* image, uint32_t colour);
// Columns x1 to x2 - 1 of rows y1 to y2 - 1 (corners put in order, x1 and
// y1 limited to 0..size - 1, x2 and y2 to 0..size). 1-bit: bits set when
// the colour is bright, cleared otherwise.
void ezd_fill_rect(EzdImage* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
// Copies the source with its row 0 at destination row y and its column 0
// at column x; whatever falls outside the destination is cut (also left of
// it and below it). A source stored the other way up from the destination
// (one height negative, the other positive) is copied from its last row, so
// its top stays on top. Two 24-bit images copy whole row pieces; otherwise each
// source pixel's colour (read as ezd_get_pixel does) is written when it is
// not 0 or the destination has more than 1 bit per pixel, so onto a 1-bit
// destination only non-black pixels are drawn, and they set bits.
void ezd_draw_img(EzdImage* destination, const EzdImage* source, int32_t x, int32_t y);

// A thick line between two pixel positions (x, row), without anti-aliasing
// (the integer line algorithm with a width: every pixel whose distance to
// the line, measured along the minor axis, is within (width + 1) / 2 of the
// major step). The pixels get the colour's low 16 bits, as the terminal's
// line drawing does.
void ezdDrawLineWidth(EzdImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double width,
                      uint32_t colour);
// A thick quadratic Bézier curve from (x0, y0) to (x2, y2) with control
// point (x1, y1), in pixel positions: a straight thick line when the points
// are collinear; stepped through with the integer curve algorithm, a thick
// line piece per step, when the curve is monotonic in x and y; else two
// thick lines through the control point. The colour's low 16 bits.
void ezdDrawQuadBezier(EzdImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       double width, uint32_t colour);
