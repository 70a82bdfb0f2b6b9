// Images the barcode and QR code modules write to streams: the piece writer
// that hands bytes to a stream at most 65535 at a time (one stream write
// takes a 16-bit length), and the 24-bit BMP layout both modules produce.
//
// BMP bytes: a 14-byte file header ("BM", file size, two reserved words,
// offset 54 of the pixels) and a 40-byte information header (size 40,
// width, height (positive: rows bottom-up), 1 plane, 24 bits per pixel, no
// compression, pixel bytes, 2835 pixels per metre both ways, no palette),
// then the rows from the bottom one up, each pixel blue, green, red, each
// row padded with zero bytes to a multiple of four. Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct QxStream;

// Collects bytes in an arena buffer and writes them to the stream whenever
// 65535 are waiting. A write that writes nothing (0 or an error) ends the
// writing: later bytes are dropped and finish() says false.
class StreamPieceWriter {
public:
    static constexpr uint32_t kPiece = 0xFFFF;
    // total: the bytes that will be put (the buffer is no larger).
    StreamPieceWriter(QxStream* stream, uint64_t total);
    ~StreamPieceWriter();
    StreamPieceWriter(const StreamPieceWriter&) = delete;
    StreamPieceWriter& operator=(const StreamPieceWriter&) = delete;

    void put(const uint8_t* bytes, size_t count);
    void put(uint8_t byte) {
        if (used_ < capacity_) buffer_[used_++] = byte;
        else put(&byte, 1);
    }
    // Writes what is waiting; true when every byte put reached the stream.
    bool finish();
    bool failed() const { return failed_; }

private:
    void drain();

    QxStream* stream_;
    uint8_t* buffer_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    bool failed_ = false;
};

// Largest side and pixel count of an image the modules write (a BMP of
// 36 MB at most).
inline constexpr uint32_t kBmpMaxSide = 16384;
inline constexpr uint64_t kBmpMaxPixels = 12u * 1024u * 1024u;

// Bytes of one padded row and of the whole file.
inline uint32_t BmpRowBytes(uint32_t width) { return (width * 3 + 3) & ~3u; }
inline uint64_t BmpFileBytes(uint32_t width, uint32_t height) {
    return 54 + static_cast<uint64_t>(BmpRowBytes(width)) * height;
}
// True when an image of that size may be written.
inline bool BmpSizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kBmpMaxSide && height <= kBmpMaxSide &&
           width * height <= kBmpMaxPixels;
}

// Puts the two headers of a width x height BMP.
void BmpPutHeader(StreamPieceWriter& out, uint32_t width, uint32_t height);

// Writes a whole BMP: rgb(x, y) gives 0xRRGGBB of the pixel at column x of
// row y, row 0 at the top. False when the size is not allowed or a write
// failed.
template <typename PixelFn>
bool BmpWrite(QxStream* stream, uint32_t width, uint32_t height, PixelFn rgb) {
    if (!BmpSizeAllowed(width, height)) return false;
    StreamPieceWriter out(stream, BmpFileBytes(width, height));
    BmpPutHeader(out, width, height);
    const uint32_t padding = BmpRowBytes(width) - width * 3;
    for (uint32_t row = height; row-- > 0 && !out.failed();) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = rgb(x, row);
            out.put(static_cast<uint8_t>(c));
            out.put(static_cast<uint8_t>(c >> 8));
            out.put(static_cast<uint8_t>(c >> 16));
        }
        for (uint32_t i = 0; i < padding; ++i) out.put(0);
    }
    return out.finish();
}
