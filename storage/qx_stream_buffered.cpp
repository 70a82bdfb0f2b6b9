// Buffered stream (type 1): a decorator that reads its parent a buffer at a
// time and collects writes until a flush. The module loader reads bytecode
// through its byte functions.
#include <algorithm>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "storage/qx_stream.h"
#include "storage/qx_stream_internal.h"
#include "typed/typed_value.h"

namespace {

constexpr uint32_t kMinBufferSize = 64;
constexpr uint32_t kMaxBufferSize = 0xFFFE;  // one parent read is at most 65535 bytes
constexpr uint32_t kFlushPiece = 4096;
constexpr uint8_t kNoByte = 0xFF;

struct BufferedCfg {
    uint32_t size;          // read buffer size
    uint32_t fill;          // bytes in the read buffer from the last parent read
    int32_t cursor;         // current byte in the read buffer, -1 when nothing is buffered
    uint8_t* buffer;        // read buffer
    uint32_t position;      // position of the current byte (bytes consumed since creation or the last seek)
    TLongBlob* writeBuffer; // collected writes, created at the first write
    uint32_t writeFill;     // bytes used in the write buffer
    bool inRead;            // set while a read call runs: no read-ahead after its last byte
};

int32_t BufferedRead(uint8_t* buffer, uint32_t length, QxStream* stream);

// The read buffer holds fill bytes of its size and the cursor stands on one
// of them (or is -1: nothing buffered); the write buffer holds writeFill bytes.
bool Consistent(const BufferedCfg* cfg) {
    const bool read = cfg->fill <= cfg->size &&
                      (cfg->cursor < 0 ? cfg->cursor == -1 : static_cast<uint32_t>(cfg->cursor) < cfg->fill);
    const bool write = cfg->writeBuffer ? cfg->writeFill <= cfg->writeBuffer->len : cfg->writeFill == 0;
    return read && write;
}

BufferedCfg* Config(QxStream* stream) {
    BufferedCfg* cfg = stream && stream->read == BufferedRead ? static_cast<BufferedCfg*>(stream->specific) : nullptr;
    QX_ASSERT(!cfg || Consistent(cfg));
    return cfg;
}

// One parent read of up to a buffer; false when nothing arrived (a negative
// result becomes the stream's lastError).
bool Refill(QxStream* stream, BufferedCfg* cfg) {
    cfg->cursor = -1;
    cfg->fill = 0;
    QxStream* parent = QxStreamParentOf(stream);
    if (!parent) {
        stream->lastError = QX_STREAM_E_NOSTREAM;
        return false;
    }
    const int32_t got = QxStreamRead(parent, cfg->buffer, cfg->size);
    if (got < 0) stream->lastError = got;
    if (got <= 0) return false;
    cfg->fill = static_cast<uint32_t>(got);
    cfg->cursor = 0;
    return true;
}

uint32_t Buffered(const BufferedCfg* cfg) { return cfg->cursor < 0 ? 0 : cfg->fill - static_cast<uint32_t>(cfg->cursor); }

// Copies up to length real bytes; the count, or the stream's error when none arrived.
int32_t ReadThrough(QxStream* stream, BufferedCfg* cfg, uint8_t* out, uint32_t length) {
    cfg->inRead = true;
    uint32_t count = 0;
    length = std::min<uint32_t>(length, INT32_MAX);
    while (count < length && QxStreamGetLastError(stream) == 0) {
        if (cfg->cursor < 0 && !Refill(stream, cfg)) break;
        const uint32_t n = std::min(Buffered(cfg), length - count);
        std::memcpy(out + count, cfg->buffer + cfg->cursor, n);
        count += n;
        cfg->cursor += static_cast<int32_t>(n);
        cfg->position += n;
        if (static_cast<uint32_t>(cfg->cursor) >= cfg->fill) cfg->cursor = -1;
    }
    cfg->inRead = false;
    QX_ASSERT(Consistent(cfg) && count <= length);
    if (count == 0) return QxStreamGetLastError(stream);
    return static_cast<int32_t>(count);
}

int32_t BufferedRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    BufferedCfg* cfg = static_cast<BufferedCfg*>(stream ? stream->specific : nullptr);
    if (!cfg) return QX_STREAM_E_READ;
    if (!buffer || length == 0) return 0;
    return ReadThrough(stream, cfg, buffer, length);
}

// The write buffer, created empty at the first use; null when memory runs out.
TLongBlob* WriteBuffer(BufferedCfg* cfg) {
    if (!cfg->writeBuffer) {
        cfg->writeBuffer = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
        cfg->writeFill = 0;
    }
    return cfg->writeBuffer;
}

int32_t BufferedWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg || !data || length == 0) return QX_STREAM_E_WRITE;
    TLongBlob* wb = WriteBuffer(cfg);
    if (!wb) return QX_STREAM_E_WRITE;
    if (static_cast<uint64_t>(cfg->writeFill) + length > wb->len) {
        const uint64_t grown = static_cast<uint64_t>(wb->len) + std::max(length, cfg->size);
        if (grown > INT32_MAX || !LongBlobResize(wb, static_cast<uint32_t>(grown))) return QX_STREAM_E_WRITE;
    }
    QX_ASSERT(uint64_t{cfg->writeFill} + length <= wb->len);
    std::memcpy(wb->data + cfg->writeFill, data, length);
    cfg->writeFill += length;
    return static_cast<int32_t>(length);
}

int32_t BufferedFlush(int32_t flags, QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return QX_STREAM_E_NOSTREAM;
    QxStream* parent = QxStreamParentOf(stream);
    bool parentFlushed = false;
    if (flags & 2) {
        uint32_t written = 0;
        bool complete = true;
        if (cfg->writeBuffer) {
            while (written < cfg->writeFill) {
                const uint32_t piece = std::min(kFlushPiece, cfg->writeFill - written);
                const int32_t w = QxStreamWrite(parent, cfg->writeBuffer->data + written, piece);
                if (w <= 0) {
                    complete = false;
                    break;
                }
                written += static_cast<uint32_t>(w);
            }
        }
        if (!complete) {
            // Keep what the parent did not take, so a later flush can retry it.
            std::memmove(cfg->writeBuffer->data, cfg->writeBuffer->data + written, cfg->writeFill - written);
            cfg->writeFill -= written;
            stream->lastError = QX_STREAM_E_WRITE;
        } else {
            if (parent) {
                QxStreamFlush(parent, flags);
                stream->lastError = QxStreamGetLastError(parent);
                parentFlushed = true;
            }
            cfg->writeFill = 0;
            if (cfg->writeBuffer) LongBlobResize(cfg->writeBuffer, 0);
        }
    }
    if (flags & 1) {
        cfg->position += Buffered(cfg);
        cfg->cursor = -1;
        cfg->fill = 0;
        if (parent && !parentFlushed) QxStreamFlush(parent, 1);
    }
    return QxStreamGetLastError(stream);
}

int32_t BufferedSeek(int32_t offset, int32_t whence, QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return QX_STREAM_E_NOSTREAM;
    QxStream* parent = QxStreamParentOf(stream);
    if (!parent) return QX_STREAM_E_NOSTREAM;
    // The parent stands after the buffered bytes: a relative seek counts them back.
    const int64_t ahead = Buffered(cfg);
    int32_t result;
    if (whence == 1) {
        const int64_t relative = static_cast<int64_t>(offset) - ahead;
        if (relative < INT32_MIN) return QX_STREAM_E_ARG;
        result = QxStreamSeek(parent, static_cast<int32_t>(relative), 1);
    } else {
        result = QxStreamSeek(parent, offset, whence);
    }
    if (result < 0) return result;
    cfg->position = static_cast<uint32_t>(result);
    cfg->cursor = -1;
    cfg->fill = 0;
    return result;
}

int32_t BufferedAvailable(QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return QX_STREAM_E_NOSTREAM;
    int64_t available = Buffered(cfg);
    QxStream* parent = QxStreamParentOf(stream);
    if (parent && parent->available) {
        const int32_t more = parent->available(parent);
        if (more > 0) available += more;
    }
    return static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
}

void BufferedClose(QxStream* stream) {
    auto* cfg = static_cast<BufferedCfg*>(stream->specific);
    if (!cfg) return;
    QX_MemFree(&cfg->buffer);
    TypeDestroy(QX_TYPE_LONGBLOB, &cfg->writeBuffer);
    QX_Delete(cfg);
    stream->specific = nullptr;
}

}  // namespace

QxStream* BufferedCreateStream(QxStream* parent, uint32_t size) {
    if (!parent) return nullptr;
    size = std::max(size, kMinBufferSize);
    size = std::min(size + (size & 1u), kMaxBufferSize);
    auto* cfg = QX_New<BufferedCfg>();
    if (!cfg) return nullptr;
    cfg->size = size;
    cfg->cursor = -1;
    if (!QX_MemMAlloc(&cfg->buffer, size)) {
        QX_Delete(cfg);
        return nullptr;
    }
    QxStream* stream = QxStreamCreateDecorater(parent, BufferedWrite, BufferedRead, BufferedFlush, BufferedClose, cfg);
    if (!stream) {
        QX_MemFree(&cfg->buffer);
        QX_Delete(cfg);
        return nullptr;
    }
    stream->seek = BufferedSeek;
    stream->available = BufferedAvailable;
    stream->type = QX_STREAM_BUFFERED;
    return stream;
}

uint8_t BufferedGetByteStream(QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return kNoByte;
    if (cfg->cursor < 0 && !Refill(stream, cfg)) return kNoByte;
    return cfg->buffer[cfg->cursor];
}

uint8_t BufferedNextByteStream(QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return kNoByte;
    if (cfg->cursor < 0 && !Refill(stream, cfg)) return kNoByte;
    ++cfg->cursor;
    ++cfg->position;
    if (static_cast<uint32_t>(cfg->cursor) >= cfg->fill) {
        cfg->cursor = -1;
        if (cfg->inRead || !Refill(stream, cfg)) return kNoByte;
    }
    return cfg->buffer[cfg->cursor];
}

uint8_t BufferedPrvByteStream(QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return kNoByte;
    if (cfg->cursor > 0) {
        --cfg->cursor;
        --cfg->position;
        return cfg->buffer[cfg->cursor];
    }
    if (cfg->position == 0) return kNoByte;
    QxStream* parent = QxStreamParentOf(stream);
    // The parent stands after the buffer: go back over it and one byte more.
    const int32_t back = cfg->cursor < 0 ? -1 : -static_cast<int32_t>(cfg->fill + 1);
    const int32_t result = QxStreamSeek(parent, back, 1);
    if (result < 0) {
        stream->lastError = result;
        return kNoByte;
    }
    --cfg->position;
    if (!Refill(stream, cfg)) return kNoByte;
    return cfg->buffer[cfg->cursor];
}

TLongBlob* BufferedGetWriteBufferStream(QxStream* stream) {
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return nullptr;
    TLongBlob* wb = WriteBuffer(cfg);
    // Trim the growth room so the long blob holds exactly the collected bytes.
    if (wb && wb->len != cfg->writeFill) LongBlobResize(wb, cfg->writeFill);
    return wb;
}

int32_t BufferedReadBytes(QxStream* stream, uint8_t* buffer, uint32_t length) {
    if (!stream) return QX_STREAM_E_NOSTREAM;
    BufferedCfg* cfg = Config(stream);
    if (!cfg) return QX_STREAM_E_NOTAVAIL;
    const int32_t error = QxStreamGetLastError(stream);
    if (error != 0) return error;
    if (!buffer || length == 0) return 0;
    stream->pending |= 1;
    return ReadThrough(stream, cfg, buffer, length);
}
