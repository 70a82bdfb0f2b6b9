// BMP reading and writing (see raster_bmp.h). The reader takes its bytes
// from a stream in order, header first, and checks every size it reads
// before it allocates or reads what the size announces.
#include "terminal/raster_bmp.h"

#include <cstring>

#include "core/qx_arena_buffer.h"
#include "storage/qx_stream.h"
#include "typed/typed_value.h"

namespace {

// The 14-byte file header and the 40-byte info header make up kBmpHeadersSize (54); a 1-bit
// palette is two 4-byte entries, hence 8.
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 8;
constexpr uint32_t kChunk = 32 * 1024;  // a read of a stream, at most

// Assembles a little-endian 32-bit value: the bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Writes the low `bytes` bytes of value, least significant first, and moves `out` past them, so
// consecutive calls lay fields end to end; putLe(out, 0x0102, 2) writes 02 01.
void putLe(uint8_t*& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
}

// Reads exactly n bytes (into `into`, or dropped when null); false when the
// stream ends or fails first.
bool readExactly(QxStream* stream, uint8_t* into, uint64_t n) {
    // Skipped bytes land in this scratch buffer, at most 512 at a time; reads into a caller's
    // buffer go straight there in pieces of at most kChunk, so 70000 bytes take reads of 32768,
    // 32768 and 4464 when the stream returns all it is asked for.
    uint8_t scratch[512];
    while (n > 0) {
        const uint32_t want = static_cast<uint32_t>(n < kChunk ? n : kChunk);
        uint8_t* target = into ? into : scratch;
        const uint32_t ask = into ? want : (want < sizeof scratch ? want : static_cast<uint32_t>(sizeof scratch));
        const int32_t got = QxStreamRead(stream, target, ask);
        // A read of 0 or a negative count stops the loop with failure, so a stream that ends early
        // makes the whole read fail.
        if (got <= 0) return false;
        if (into) into += got;
        n -= static_cast<uint32_t>(got);
    }
    return true;
}

}  // namespace

EzdImage* LoadImageBMPFromStreamExt(QxStream* stream, uint32_t* sizeOut, bool ignorePalette) {
    if (sizeOut) *sizeOut = 0;
    uint8_t header[kBmpHeadersSize];
    // The first 54 bytes hold both headers; every field below is taken from this array, so nothing
    // else is read before the checks.
    if (!stream || !readExactly(stream, header, sizeof header)) return nullptr;
    if (header[0] != 'B' || header[1] != 'M') return nullptr;
    const uint32_t fileSize = le32(header + 2);
    const uint32_t dataOffset = le32(header + 10);
    const uint32_t infoSize = le32(header + 14);
    const auto width = static_cast<int32_t>(le32(header + 18));
    const auto height = static_cast<int32_t>(le32(header + 22));
    const uint16_t bitsPerPixel = le16(header + 28);
    const uint32_t compression = le32(header + 30);
    const uint32_t declared = le32(header + 34);
    if (infoSize < kInfoHeaderSize || width <= 0 || height == 0 || compression != 0) return nullptr;
    if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
    // An offset below 54 would point back into the headers; capping it by kRasterMaxImageBytes
    // also caps the bytes skipped before the pixels.
    if (dataOffset < kBmpHeadersSize || dataOffset > kRasterMaxImageBytes) return nullptr;
    // The product is taken in 64 bits, so a huge width and height cannot wrap to a small
    // allocation; a negative height (top-down rows) counts by its size.
    const uint64_t needed = ezdRowLength(bitsPerPixel, width) * static_cast<uint64_t>(ezdAbs(height));
    if (needed == 0 || needed > kRasterMaxImageBytes) return nullptr;
    // The pixel data must hold every row of the picture.
    const uint64_t available = declared != 0 ? declared : fileSize > dataOffset ? fileSize - dataOffset : 0;
    if (available != 0 && available < needed) return nullptr;

    // From the end of the headers to the data: the palette, then whatever
    // else the writer put there.
    uint32_t palette[2] = {0xFFFFFF, 0x000000};
    // Without a palette to read, everything between byte 54 and the data offset is skipped.
    uint64_t skip = dataOffset - kBmpHeadersSize;
    const uint64_t paletteAt = uint64_t{kFileHeaderSize} + infoSize;
    // The palette sits right after the info header, so a longer info header is skipped first
    // (infoSize − 40 bytes); the palette is read only when it ends at or before the data offset.
    if (bitsPerPixel == 1 && !ignorePalette && paletteAt + kPaletteSize <= dataOffset) {
        uint8_t entries[kPaletteSize];
        if (!readExactly(stream, nullptr, paletteAt - kBmpHeadersSize) || !readExactly(stream, entries, kPaletteSize))
            return nullptr;
        palette[0] = le32(entries) & 0xFFFFFF;
        palette[1] = le32(entries + 4) & 0xFFFFFF;
        // The remaining skip runs from the palette's end to the data: offset 62 with a 40-byte
        // info header leaves 0.
        skip = dataOffset - paletteAt - kPaletteSize;
    } else if (bitsPerPixel == 1 && !ignorePalette) {
        palette[0] = 0x000000;  // no palette in the file: the record's own (black, white)
        palette[1] = 0xFFFFFF;
    }
    if (!readExactly(stream, nullptr, skip)) return nullptr;

    // The rows go into a separate buffer first; release() comes only after ezd_set_image_buffer
    // has attached the bytes to the record, so each failing return before it leaves the bytes with
    // the buffer object.
    ArenaBuffer pixels(static_cast<size_t>(needed));
    if (pixels.failed() || !readExactly(stream, pixels.data(), needed)) return nullptr;
    EzdImage* image = ezd_create(width, height, bitsPerPixel, kEzdFlagSeparatePixels);
    if (!image) return nullptr;
    ezd_set_image_buffer(image, pixels.data(), static_cast<uint32_t>(needed));
    pixels.release();
    if (bitsPerPixel == 1) {
        ezd_set_palette_color(image, 0, palette[0]);
        ezd_set_palette_color(image, 1, palette[1]);
        ezd_set_color_threshold(image, 128);
    }
    if (sizeOut) *sizeOut = static_cast<uint32_t>(needed);
    return image;
}

EzdImage* LoadImageBMPFromStream(QxStream* stream) { return LoadImageBMPFromStreamExt(stream, nullptr, false); }

TLongBlob* BmpToLongBlob(const EzdImage* image) {
    if (!ezdValid(image)) return nullptr;
    const uint32_t paletteSize = image->bitsPerPixel == 1 ? kPaletteSize : 0;
    const uint32_t offset = kBmpHeadersSize + paletteSize;
    // Worked out in 64 bits so that the UINT32_MAX check below sees sizes that would wrap.
    const uint64_t total = uint64_t{offset} + static_cast<uint32_t>(image->imageSize);
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!blob || total > UINT32_MAX || !LongBlobResize(blob, static_cast<uint32_t>(total))) {
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        return nullptr;
    }
    uint8_t* out = blob->data;
    *out++ = 'B';
    *out++ = 'M';
    putLe(out, static_cast<uint32_t>(total), 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    putLe(out, offset, 4);
    // The info header is the start of the record, field by field.
    putLe(out, static_cast<uint32_t>(image->headerSize), 4);
    putLe(out, static_cast<uint32_t>(image->width), 4);
    putLe(out, static_cast<uint32_t>(image->height), 4);
    putLe(out, image->planes, 2);
    putLe(out, image->bitsPerPixel, 2);
    putLe(out, static_cast<uint32_t>(image->compression), 4);
    putLe(out, static_cast<uint32_t>(image->imageSize), 4);
    putLe(out, static_cast<uint32_t>(image->horizontalResolution), 4);
    putLe(out, static_cast<uint32_t>(image->verticalResolution), 4);
    putLe(out, static_cast<uint32_t>(image->coloursUsed), 4);
    putLe(out, static_cast<uint32_t>(image->coloursImportant), 4);
    if (paletteSize) {
        putLe(out, image->palette[0], 4);
        putLe(out, image->palette[1], 4);
    }
    std::memcpy(out, image->pixels, static_cast<size_t>(image->imageSize));
    return blob;
}
