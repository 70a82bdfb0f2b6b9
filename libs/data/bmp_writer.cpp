// The piece writer and the BMP headers of bmp_writer.h: images reach their
// stream in writes of at most 65535 bytes, and a write that fails is
// reported, never taken for success.
#include "libs/data/bmp_writer.h"

#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "storage/qx_stream.h"

StreamPieceWriter::StreamPieceWriter(QxStream* stream, uint64_t total) : stream_(stream) {
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(total, kPiece));
    if (!stream_) {
        failed_ = true;
    } else if (size > 0 && QX_MemMAlloc(&buffer_, size)) {
        capacity_ = size;
    } else if (size > 0) {
        failed_ = true;  // no memory for the buffer: nothing can be written
    }
}

StreamPieceWriter::~StreamPieceWriter() { QX_MemFree(&buffer_); }

void StreamPieceWriter::drain() {
    uint32_t done = 0;
    while (!failed_ && done < used_) {
        const int32_t w = QxStreamWrite(stream_, buffer_ + done, used_ - done);
        if (w <= 0 || static_cast<uint32_t>(w) > used_ - done) {
            failed_ = true;
            break;
        }
        done += static_cast<uint32_t>(w);
    }
    used_ = 0;
}

void StreamPieceWriter::put(const uint8_t* bytes, size_t count) {
    while (count > 0 && !failed_) {
        if (used_ == capacity_) drain();
        if (failed_ || capacity_ == 0) {
            failed_ = true;
            return;
        }
        const size_t n = std::min<size_t>(count, capacity_ - used_);
        std::memcpy(buffer_ + used_, bytes, n);
        used_ += static_cast<uint32_t>(n);
        bytes += n;
        count -= n;
    }
}

bool StreamPieceWriter::finish() {
    if (used_ > 0) drain();
    return !failed_;
}

namespace {

void put16(StreamPieceWriter& out, uint32_t v) {
    out.put(static_cast<uint8_t>(v));
    out.put(static_cast<uint8_t>(v >> 8));
}

void put32(StreamPieceWriter& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

void BmpPutHeader(StreamPieceWriter& out, uint32_t width, uint32_t height) {
    const uint32_t pixels = BmpRowBytes(width) * height;
    out.put('B');
    out.put('M');
    put32(out, 54 + pixels);  // file size
    put32(out, 0);            // reserved
    put32(out, 54);           // offset of the pixels
    put32(out, 40);           // information header size
    put32(out, width);
    put32(out, height);  // positive: bottom-up
    put16(out, 1);       // planes
    put16(out, 24);      // bits per pixel
    put32(out, 0);       // no compression
    put32(out, pixels);
    put32(out, 2835);  // 72 dots per inch, horizontally
    put32(out, 2835);  // and vertically
    put32(out, 0);     // colours in the palette
    put32(out, 0);     // important colours
}
