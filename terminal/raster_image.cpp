// The raster engine's images (see raster_image.h): creation with sizes
// worked out in 64 bits and capped at the arena, the pixel reads and writes
// of the three pixel formats, fills, copies that cut at every edge, and the
// thick lines and quadratic curves of the signature board and the printer.
#include "terminal/raster_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/qx_assert.h"

namespace {

// Header size that ezd_create writes and that ezdValid and ezd_set_image_buffer demand; a record
// with any other value here is ignored by every function in this file.
constexpr int32_t kInfoHeaderSize = 40;
// Palette a new image starts with: index 0 black, index 1 white, both as 0x00RRGGBB.
constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;
// Line and curve positions beyond this are refused: no canvas is that large,
// and the stepping loops stay short.
constexpr int32_t kMaxLineCoordinate = 1 << 16;

uint64_t rowLengthOf(const EzdImage* image) { return ezdRowLength(image->bitsPerPixel, image->width); }

// Rows are counted from the start of the buffer with no flipping, so for a positive height y 0 is
// the bottom row; the product is taken in size_t so that row number times row length does not wrap
// in 32 bits.
uint8_t* rowOf(const EzdImage* image, int32_t y) {
    return image->pixels + static_cast<size_t>(y) * static_cast<size_t>(rowLengthOf(image));
}

// Writes one pixel already known to be inside the image.
inline void putPixel(EzdImage* image, uint8_t* row, int32_t x, uint32_t colour) {
    // The 1-bit case only ORs the bit in, whatever the colour, so it can never turn a pixel off;
    // clearing bits is done only by ezd_fill_rect. The 24-bit case stores the low byte (blue)
    // first.
    switch (image->bitsPerPixel) {
        case 1: row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7)); break;
        case 24: {
            uint8_t* p = row + 3 * static_cast<size_t>(x);
            p[0] = static_cast<uint8_t>(colour);
            p[1] = static_cast<uint8_t>(colour >> 8);
            p[2] = static_cast<uint8_t>(colour >> 16);
            break;
        }
        // 32 bits: the colour integer is copied byte for byte in the machine's order; memcpy
        // places no alignment demand on the pixel address.
        default: std::memcpy(row + 4 * static_cast<size_t>(x), &colour, 4); break;
    }
}

// Open interval: -65535 to 65535 pass, and ±65536 or beyond is refused.
bool lineInRange(int32_t v) { return v > -kMaxLineCoordinate && v < kMaxLineCoordinate; }

}  // namespace

uint64_t ezdRowLength(int bitsPerPixel, int64_t width) {
    // Any other bit count gives 0, which ezd_create takes as a refusal.
    if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) return 0;
    // A negative width is measured by its absolute value; taking it in 64 bits keeps INT32_MIN
    // correct.
    const uint64_t w = static_cast<uint64_t>(width < 0 ? -width : width);
    // Bits rounded up to whole bytes, then up to a multiple of 4: 1 bpp × 10 pixels is 2 bytes,
    // stored as 4; 24 bpp × 5 pixels is 15 bytes, stored as 16.
    const uint64_t bytes = (static_cast<uint64_t>(bitsPerPixel) * w + 7) / 8;
    return (bytes + 3) & ~uint64_t{3};
}

// Checks only the header size, the pixel pointer and the bit count; width, height and flags are
// not looked at.
bool ezdValid(const EzdImage* image) {
    return image && image->headerSize == kInfoHeaderSize && image->pixels &&
           (image->bitsPerPixel == 1 || image->bitsPerPixel == 24 || image->bitsPerPixel == 32);
}

// Without an image the threshold is 0, so any non-zero red, green or blue counts as bright; the
// alpha byte is never read. With threshold 127, 0x00000080 is bright because blue 128 > 127.
bool ezdBright(const EzdImage* image, uint32_t colour) {
    const int32_t t = image ? image->threshold : 0;
    return static_cast<int32_t>((colour >> 16) & 0xFF) > t || static_cast<int32_t>((colour >> 8) & 0xFF) > t ||
           static_cast<int32_t>(colour & 0xFF) > t;
}

EzdImage* ezd_create(int32_t width, int32_t height, int bitsPerPixel, uint32_t flags) {
    // Flags at or above the created bit are refused, so only this function can set
    // kEzdFlagCreated, the mark ezd_destroy looks for.
    if (width == 0 || height == 0 || flags >= kEzdFlagCreated) return nullptr;
    const uint64_t row = ezdRowLength(bitsPerPixel, width);
    // Worked in 64 bits: width 100, height -50, 24 bpp gives a 300-byte row and 15000 bytes.
    const uint64_t size = row * static_cast<uint64_t>(ezdAbs(height));
    // row 0 catches a bad bit count; the cap keeps every image within the arena.
    if (row == 0 || size == 0 || size > kRasterMaxImageBytes) return nullptr;
    const bool separate = (flags & kEzdFlagSeparatePixels) != 0;
    EzdImage* image = nullptr;
    // One block holds the record and, unless the pixels are separate, the pixels straight after
    // it.
    if (!QX_MemCAlloc(&image, 1, sizeof(EzdImage) + (separate ? 0 : static_cast<size_t>(size)))) return nullptr;
    image->headerSize = kInfoHeaderSize;
    image->width = width;
    image->height = height;
    image->planes = 1;
    image->bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
    // This is the size ezd_set_image_buffer later checks an attached buffer against.
    image->imageSize = static_cast<int32_t>(size);
    image->coloursUsed = image->coloursImportant = bitsPerPixel == 1 ? 2 : 0;
    image->palette[0] = kBlack;
    image->palette[1] = kWhite;
    image->flags = flags | kEzdFlagCreated;
    // With the separate flag the pointer stays null, so ezdValid rejects the image until a buffer
    // is attached.
    image->pixels = separate ? nullptr : reinterpret_cast<uint8_t*>(image + 1);
    return image;
}

void ezd_destroy(EzdImage* image) {
    // Records without the created flag are left alone.
    if (image && (image->flags & kEzdFlagCreated)) QX_MemFree(&image);
}

void ezd_destroy_ext(EzdImage* image) {
    if (!image) return;
    // The buffer is freed first, while the record that holds its pointer still exists.
    if ((image->flags & kEzdFlagSeparatePixels) && image->pixels) QX_MemFree(&image->pixels);
    ezd_destroy(image);
}

bool ezd_set_image_buffer(EzdImage* image, uint8_t* buffer, uint32_t size) {
    if (!image || image->headerSize != kInfoHeaderSize || !buffer) return false;
    // A size of 0 skips the check; with imageSize 15000 a size of 12000 is refused.
    if (size != 0 && size < static_cast<uint32_t>(image->imageSize)) return false;
    image->pixels = buffer;
    // The flag makes ezd_destroy_ext free this buffer along with the record.
    image->flags |= kEzdFlagSeparatePixels;
    return true;
}

void ezd_set_palette_color(EzdImage* image, int index, uint32_t colour) {
    // Only indexes 0 and 1 exist; the alpha byte is dropped.
    if (image && (index == 0 || index == 1)) image->palette[index] = colour & 0xFFFFFF;
}

uint32_t ezd_get_palette_color(const EzdImage* image, int index) {
    return image && (index == 0 || index == 1) ? image->palette[index] : 0;
}

void ezd_set_color_threshold(EzdImage* image, int32_t threshold) {
    if (image) image->threshold = threshold;
}

int32_t ezd_get_width(const EzdImage* image) {
    return ezdValid(image) ? static_cast<int32_t>(ezdAbs(image->width)) : 0;
}
int32_t ezd_get_height(const EzdImage* image) {
    return ezdValid(image) ? static_cast<int32_t>(ezdAbs(image->height)) : 0;
}
int ezd_get_bpp(const EzdImage* image) { return ezdValid(image) ? image->bitsPerPixel : 0; }
int32_t ezd_get_image_size(const EzdImage* image) { return ezdValid(image) ? image->imageSize : 0; }
uint8_t* ezd_get_image_ptr(const EzdImage* image) { return ezdValid(image) ? image->pixels : nullptr; }

void ezd_set_pixel(EzdImage* image, int32_t x, int32_t y, uint32_t colour) {
    // Bounds are taken against the absolute sizes; a position outside draws nothing and reports
    // nothing.
    if (!ezdValid(image) || x < 0 || y < 0 || x >= ezdAbs(image->width) || y >= ezdAbs(image->height)) return;
    putPixel(image, rowOf(image, y), x, colour);
}

uint32_t ezd_get_pixel(const EzdImage* image, int32_t x, int32_t y) {
    if (!ezdValid(image) || x < 0 || y < 0 || x >= ezdAbs(image->width) || y >= ezdAbs(image->height)) return 0;
    const uint8_t* row = rowOf(image, y);
    switch (image->bitsPerPixel) {
        // Bit 7 - (x & 7) of byte x / 8: x = 10 reads byte 1, shifted right by 5, then picks
        // palette entry 0 or 1.
        case 1: return image->palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
        case 24: {
            const uint8_t* p = row + 3 * static_cast<size_t>(x);
            // Bytes blue, green, red rebuilt as 0x00RRGGBB.
            return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        }
        default: {
            uint32_t colour;
            std::memcpy(&colour, row + 4 * static_cast<size_t>(x), 4);
            return colour;
        }
    }
}

void ezd_fill(EzdImage* image, uint32_t colour) {
    if (!ezdValid(image)) return;
    const int64_t width = ezdAbs(image->width), height = ezdAbs(image->height);
    // The far corner is the size itself, which fill_rect treats as exclusive, so every row and
    // column is covered.
    ezd_fill_rect(image, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), colour);
}

void ezd_fill_rect(EzdImage* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (!ezdValid(image)) return;
    const int64_t width = ezdAbs(image->width), height = ezdAbs(image->height);
    // Corners are put in order: x1 = 7, x2 = 2 paints columns 2 to 6.
    int64_t left = std::min(x1, x2), right = std::max(x1, x2), bottom = std::min(y1, y2), top = std::max(y1, y2);
    // Start corners are limited to the last index, end corners to the size, since the ends are
    // exclusive.
    left = std::clamp<int64_t>(left, 0, width - 1);
    bottom = std::clamp<int64_t>(bottom, 0, height - 1);
    right = std::clamp<int64_t>(right, 0, width);
    top = std::clamp<int64_t>(top, 0, height);
    // An empty rectangle after clamping paints nothing.
    if (left >= right || bottom >= top) return;
    const size_t rowLength = static_cast<size_t>(rowLengthOf(image));
    uint8_t* first = rowOf(image, static_cast<int32_t>(bottom));
    if (image->bitsPerPixel == 1) {
        // Unlike putPixel, the 1-bit path also clears bits, chosen once by the colour's
        // brightness.
        const bool set = ezdBright(image, colour);
        for (int64_t y = bottom; y < top; ++y) {
            uint8_t* row = rowOf(image, static_cast<int32_t>(y));
            for (int64_t x = left; x < right; ++x) {
                const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
                if (set) row[x >> 3] |= bit;
                else row[x >> 3] &= static_cast<uint8_t>(~bit);
            }
        }
        return;
    }
    // One row is painted pixel by pixel, the others copied from it.
    for (int64_t x = left; x < right; ++x) putPixel(image, first, static_cast<int32_t>(x), colour);
    // Only 24 or 32 bits reach here, so this is 3 or 4 whole bytes.
    const size_t bytesPerPixel = image->bitsPerPixel / 8u;
    const size_t offset = static_cast<size_t>(left) * bytesPerPixel;
    const size_t length = static_cast<size_t>(right - left) * bytesPerPixel;
    // Each further row gets the same byte range copied from the first painted row.
    for (int64_t y = bottom + 1; y < top; ++y)
        std::memcpy(first + static_cast<size_t>(y - bottom) * rowLength + offset, first + offset, length);
}

void ezd_draw_img(EzdImage* destination, const EzdImage* source, int32_t x, int32_t y) {
    if (!ezdValid(destination) || !ezdValid(source)) return;
    const int64_t dw = ezdAbs(destination->width), dh = ezdAbs(destination->height);
    const int64_t sw = ezdAbs(source->width), sh = ezdAbs(source->height);
    // The source columns and rows that land on the destination.
    const int64_t i0 = std::max<int64_t>(0, -int64_t{x}), i1 = std::min<int64_t>(sw, dw - x);
    const int64_t j0 = std::max<int64_t>(0, -int64_t{y}), j1 = std::min<int64_t>(sh, dh - y);
    if (i0 >= i1 || j0 >= j1) return;
    // A top-down source on a bottom-up destination (or the other way round)
    // is read from its last row, so the picture keeps its way up.
    const bool flip = (source->height < 0) != (destination->height < 0);
    // Maps a destination-relative row to the source row, reversed when the two images are stored
    // opposite ways up.
    auto sourceRow = [&](int64_t j) { return static_cast<int32_t>(flip ? sh - 1 - j : j); };
    // memmove, not memcpy, so copying an image onto itself with overlapping rows stays correct.
    if (destination->bitsPerPixel == 24 && source->bitsPerPixel == 24) {
        const size_t length = static_cast<size_t>(i1 - i0) * 3;
        for (int64_t j = j0; j < j1; ++j)
            std::memmove(rowOf(destination, static_cast<int32_t>(y + j)) + 3 * static_cast<size_t>(x + i0),
                         rowOf(source, sourceRow(j)) + 3 * static_cast<size_t>(i0), length);
        return;
    }
    // On a 1-bit destination, pixels reading 0 are skipped, so a copy only ever adds set bits
    // there.
    const bool everyPixel = destination->bitsPerPixel > 1;
    for (int64_t j = j0; j < j1; ++j) {
        uint8_t* row = rowOf(destination, static_cast<int32_t>(y + j));
        for (int64_t i = i0; i < i1; ++i) {
            const uint32_t colour = ezd_get_pixel(source, static_cast<int32_t>(i), sourceRow(j));
            if (colour != 0 || everyPixel) putPixel(destination, row, static_cast<int32_t>(x + i), colour);
        }
    }
}

// ---- thick lines and curves ----

void ezdDrawLineWidth(EzdImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double width,
                      uint32_t colour) {
    // If any end point is out of range the whole line is dropped.
    if (!ezdValid(image) || !lineInRange(x0) || !lineInRange(y0) || !lineInRange(x1) || !lineInRange(y1)) return;
    colour &= 0xFFFF;
    const int64_t dx = std::abs(int64_t{x1} - x0), dy = std::abs(int64_t{y1} - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // ed is the line's Euclidean length; a single point takes 1 so reach is not 0.
    const double ed = dx + dy == 0 ? 1.0 : std::sqrt(static_cast<double>(dx * dx + dy * dy));
    // For (0,0) to (3,4): dx 3, dy 4, ed 5; width 3 gives reach 5 × 4 / 2 = 10.
    const double reach = ed * (width + 1) / 2;
    // Integer error term of the line stepping; its sign decides which axis steps.
    int64_t err = dx - dy;
    for (;;) {
        ezd_set_pixel(image, x0, y0, colour);
        int64_t e2 = err;
        // Remembers the column before an x step, so the horizontal run of the y step starts from
        // the same place.
        const int32_t x2 = x0;
        // An x step is due: first the vertical run of pixels at this column, then the move.
        if (2 * e2 >= -dx) {
            // The pixels above and below the step, while they are within the width.
            int32_t y2 = y0;
            for (e2 += dy; e2 < reach && (y1 != y2 || dx > dy); e2 += dx) {
                y2 += sy;
                ezd_set_pixel(image, x0, y2, colour);
            }
            // Stops once the last column has been drawn, its vertical run included.
            if (x0 == x1) break;
            // e2 gets err back before err changes, so the y-step test below uses the error from
            // the start of this pass.
            e2 = err;
            err -= dy;
            x0 += sx;
        }
        // A y step is due: a horizontal run from the remembered column, then the move.
        if (2 * e2 <= dy) {
            int32_t x3 = x2;
            for (e2 = dx - e2; e2 < reach && (x1 != x3 || dx < dy); e2 += dy) {
                x3 += sx;
                ezd_set_pixel(image, x3, y0, colour);
            }
            if (y0 == y1) break;
            err += dx;
            y0 += sy;
        }
    }
}

void ezdDrawQuadBezier(EzdImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       double width, uint32_t colour) {
    if (!ezdValid(image)) return;
    // All six coordinates must be in range, or nothing is drawn.
    for (int32_t v : {x0, y0, x1, y1, x2, y2})
        if (!lineInRange(v)) return;
    int64_t sx = int64_t{x2} - x1, sy = int64_t{y2} - y1;
    int64_t xx = int64_t{x0} - x1, yy = int64_t{y0} - y1;
    // Vectors from the control point to each end; their cross product is zero exactly when the
    // three points lie on one line.
    double cur = static_cast<double>(xx * sy - yy * sx);  // the curvature
    if (cur == 0) {
        ezdDrawLineWidth(image, x0, y0, x2, y2, width, colour);
        return;
    }
    // Same-sign products mean both ends lie on the same side of the control point in x or in y, so
    // the curve turns back and is drawn as two straight pieces.
    if (xx * sx > 0 || yy * sy > 0) {
        // The gradient changes sign inside the segment: two lines through the control point.
        ezdDrawLineWidth(image, x0, y0, x1, y1, width, colour);
        ezdDrawLineWidth(image, x1, y1, x2, y2, width, colour);
        return;
    }
    // The integer stepping of a quadratic segment (second-order error
    // terms), from the end of the longer part; every step a thick piece.
    int64_t px0 = x0, py0 = y0, px2 = x2, py2 = y2;
    // Starts from the end of the longer half: px0 = sx + x1 is x2, px2 is x0, and cur changes sign
    // for the reversed direction.
    if (sx * sx + sy * sy > xx * xx + yy * yy) {
        px2 = x0;
        px0 = sx + x1;
        py2 = y0;
        py0 = sy + y1;
        cur = -cur;
    }
    // xx and yy become x0 + x2 - 2·x1 and y0 + y2 - 2·y1, then are multiplied by the step
    // direction.
    xx += sx;
    sx = px0 < px2 ? 1 : -1;
    xx *= sx;
    yy += sy;
    sy = py0 < py2 ? 1 : -1;
    yy *= sy;
    double xy = 2.0 * static_cast<double>(xx) * static_cast<double>(yy);
    double dxx = static_cast<double>(xx) * static_cast<double>(xx);
    double dyy = static_cast<double>(yy) * static_cast<double>(yy);
    // Signs are normalised so the error terms below grow the same way whatever the step
    // directions.
    if (cur * static_cast<double>(sx * sy) < 0) {
        dxx = -dxx;
        dyy = -dyy;
        xy = -xy;
        cur = -cur;
    }
    double dx = 4.0 * static_cast<double>(sy) * cur * static_cast<double>(x1 - px0) + dxx - xy;
    double dy = 4.0 * static_cast<double>(sx) * cur * static_cast<double>(py0 - y1) + dyy - xy;
    dxx += dxx;
    dyy += dyy;
    double err = dx + dy + xy;
    int64_t lastX = px0, lastY = py0;
    // Each step moves one pixel towards the end: the segment's own length bounds the loop.
    int64_t steps = std::abs(px2 - px0) + std::abs(py2 - py0) + 2;
    // The loop runs while dy < dx, that is, until the gradient turns.
    while (dy < dx && steps-- > 0) {
        // A thick piece joins the last drawn point to the current one, only after a move.
        if (px0 != lastX || py0 != lastY) {
            ezdDrawLineWidth(image, static_cast<int32_t>(lastX), static_cast<int32_t>(lastY),
                             static_cast<int32_t>(px0), static_cast<int32_t>(py0), width, colour);
            lastX = px0;
            lastY = py0;
        }
        if (px0 == px2 && py0 == py2) return;
        // The y decision is taken from err before the x step changes it, so both tests see the
        // same error.
        const bool stepY = 2 * err < dx;
        if (2 * err > dy) {
            px0 += sx;
            dx -= xy;
            dy += dyy;
            err += dy;
        }
        if (stepY) {
            py0 += sy;
            dy -= xy;
            dx += dxx;
            err += dx;
        }
    }
    // What the stepping left (it stops where the gradient turns): a straight piece to the end.
    ezdDrawLineWidth(image, static_cast<int32_t>(lastX), static_cast<int32_t>(lastY), static_cast<int32_t>(px0),
                     static_cast<int32_t>(py0), width, colour);
    // Straight piece from where the stepping stopped to the far end.
    ezdDrawLineWidth(image, static_cast<int32_t>(px0), static_cast<int32_t>(py0), static_cast<int32_t>(px2),
                     static_cast<int32_t>(py2), width, colour);
}
