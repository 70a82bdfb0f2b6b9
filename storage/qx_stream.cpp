// Stream core: creation and destruction, the sticky error model, decorators,
// feedback, integer helpers and stream-to-stream copies.
#include "storage/qx_stream.h"

#include <algorithm>

#include "core/qx_mem.h"
#include "storage/qx_stream_internal.h"
#include "typed/typed_value.h"

namespace {

// One read or write through the kind's function: a null buffer or a length of 0
// (taken as 16-bit, at most 65535 bytes per call) gives 0; sets the pending bit.
int32_t StreamTransfer(QxStream* stream, void* buffer, uint32_t length, bool isWrite) {
    // The length is cut to its low 16 bits, so 70000 (0x11170) moves 0x1170 = 4464 bytes and 65536
    // moves nothing and gives 0. Callers that need more loop in pieces, as QxStreamWriteAll does.
    const uint32_t len16 = length & 0xFFFFu;
    if (!buffer || len16 == 0) return 0;
    if (isWrite) {
        // The pending bit is set before the function is checked, so a write attempt on a stream
        // without a write function still makes QxStreamDestroy call flush for the write side.
        stream->pending |= 2;
        if (!stream->write) return QX_STREAM_E_NOTAVAIL;
        return stream->write(static_cast<const uint8_t*>(buffer), len16, stream);
    }
    stream->pending |= 1;
    if (!stream->read) return QX_STREAM_E_NOTAVAIL;
    return stream->read(static_cast<uint8_t*>(buffer), len16, stream);
}

// Frees only the decoration record, never the parent stream. It uses the stream's own allocator,
// or the parent's when the stream has none. The parent is looked up before the record is freed.
void QxDecorateStreamDestroy(QxStream* stream) {
    if (!stream || !stream->decoration) return;
    QxStreamAllocFn alloc = stream->alloc;
    const QxStream* parent = QxStreamParentOf(stream);
    if (!alloc && parent) alloc = parent->alloc;
    if (alloc) alloc(&stream->decoration, 0);
    stream->decoration = nullptr;
}

}  // namespace

// Default allocator. Size 0 frees the pointer stored at pointerAddress and reports success. A null
// address is refused.
bool QxStreamMalloc(void* pointerAddress, uint32_t size) {
    if (!pointerAddress) return false;
    if (size == 0) {
        QX_MemFree(pointerAddress);
        return true;
    }
    return QX_MemCAlloc(pointerAddress, 1, size);
}

// The allocator is required: it allocates the record here, and QxStreamDestroy later uses it to
// free the record and, when there is no close function, the configuration. The record is
// value-initialized, so decoration, seek, available, feedback, timeout, lastError and pending
// start empty.
QxStream* QxStreamCreate(QxStreamWriteFn write, QxStreamReadFn read, QxStreamFlushFn flush, QxStreamAllocFn alloc,
                         QxStreamCloseFn close, void* specific) {
    if (!alloc) return nullptr;
    QxStream* stream = nullptr;
    if (!alloc(&stream, sizeof(QxStream)) || !stream) return nullptr;
    *stream = QxStream{};
    stream->write = write;
    stream->read = read;
    stream->flush = flush;
    stream->alloc = alloc;
    stream->close = close;
    stream->specific = specific;
    return stream;
}

// The order matters. Pending reads or writes are flushed first, while the configuration still
// exists. Then close runs, or the allocator frees the configuration. Then the decoration goes, and
// last the record itself, freed through a copy of its allocator taken beforehand. The caller's
// pointer dangles afterwards.
void QxStreamDestroy(QxStream* stream) {
    if (!stream) return;
    if (stream->pending && stream->flush) stream->flush(stream->pending, stream);
    stream->pending = 0;
    if (stream->close) {
        stream->close(stream);
    } else if (stream->specific && stream->alloc) {
        stream->alloc(&stream->specific, 0);
    }
    if (stream->decoration) {
        if (stream->decoration->destroy)
            stream->decoration->destroy(stream);
        else
            QxDecorateStreamDestroy(stream);
    }
    QxStreamAllocFn alloc = stream->alloc;
    if (alloc) alloc(&stream, 0);
}

// Sticky errors: a negative lastError on this stream or any parent is returned at once and nothing
// is written.
int32_t QxStreamWrite(QxStream* stream, const void* data, uint32_t length) {
    const int32_t error = QxStreamGetLastError(stream);
    if (error != 0) return error;
    return StreamTransfer(stream, const_cast<void*>(data), length, true);
}

int32_t QxStreamRead(QxStream* stream, void* buffer, uint32_t length) {
    const int32_t error = QxStreamGetLastError(stream);
    if (error != 0) return error;
    return StreamTransfer(stream, buffer, length, false);
}

int32_t QxStreamWriteByte(QxStream* stream, uint8_t byte) { return QxStreamWrite(stream, &byte, 1); }

// The flush result becomes this stream's lastError. A failure therefore sticks, and a result of 0
// clears an earlier error of this stream only, not of its parents.
int32_t QxStreamFlush(QxStream* stream, int32_t flags) {
    if (!stream) return QX_STREAM_E_NOSTREAM;
    int32_t result = 0;
    if (stream->flush) {
        result = stream->flush(flags, stream);
        stream->lastError = result;
    }
    // Only the pending bits named in flags are cleared, even without a flush function. Example:
    // pending 3 with flags 2 gives ~2 & 3 = 1, so the read bit stays set.
    stream->pending &= static_cast<uint8_t>(~flags & 3);
    return result;
}

// The result is stored as lastError. Only negative values stick, so a returned position does not
// block later reads.
int32_t QxStreamSeek(QxStream* stream, int32_t offset, int32_t whence) {
    if (!stream) return QX_STREAM_E_NOSTREAM;
    if (!stream->seek) return QX_STREAM_E_NOTAVAIL;
    const int32_t result = stream->seek(offset, whence, stream);
    stream->lastError = result;
    return result;
}

// As with seek, a count of 0 or more stored in lastError does not count as an error.
int32_t QxStreamAvailable(QxStream* stream) {
    if (!stream) return QX_STREAM_E_NOSTREAM;
    if (!stream->available) return QX_STREAM_E_NOTAVAIL;
    const int32_t result = stream->available(stream);
    stream->lastError = result;
    return result;
}

// Only 3 (seek), 4 (available) and 5 (feedback with its context) are accepted. For 3 and 4 the
// context is ignored.
int32_t QxStreamSetMethod(QxStream* stream, int which, void* function, void* context) {
    if (!stream) return QX_STREAM_E_NOSTREAM;
    switch (which) {
        case 3:
            stream->seek = reinterpret_cast<QxStreamSeekFn>(function);
            return 0;
        case 4:
            stream->available = reinterpret_cast<QxStreamAvailableFn>(function);
            return 0;
        case 5:
            stream->feedback = reinterpret_cast<QxStreamFeedbackFn>(function);
            stream->feedbackContext = context;
            return 0;
        default:
            return QX_STREAM_E_NOTAVAIL;
    }
}

void QxStreamSetType(QxStream* stream, uint8_t type) {
    if (stream) stream->type = type;
}

int32_t QxStreamGetType(const QxStream* stream) {
    return stream ? static_cast<int32_t>(stream->type) : static_cast<int32_t>(QX_STREAM_E_NOSTREAM);
}

void* QxGetStreamSpecificCfg(const QxStream* stream) { return stream ? stream->specific : nullptr; }

void QxSetStreamSpecificCfg(QxStream* stream, void* specific) {
    if (stream) stream->specific = specific;
}

QxStreamAllocFn QxStreamGetMalloc(const QxStream* stream) { return stream ? stream->alloc : nullptr; }

uint32_t QxStreamGetTimeout(const QxStream* stream) { return stream ? stream->timeout : 0; }

// The timeout is set on the stream and on every parent down the chain.
void QxStreamSetTimeout(QxStream* stream, uint32_t timeout) {
    for (QxStream* s = stream; s; s = QxStreamParentOf(s)) s->timeout = timeout;
}

// The first negative lastError wins, walking from the stream down through its parents. It returns
// 0 when none is negative.
int32_t QxStreamGetLastError(const QxStream* stream) {
    if (!stream) return QX_STREAM_E_NOSTREAM;
    for (const QxStream* s = stream; s; s = QxStreamParentOf(s)) {
        if (s->lastError < 0) return s->lastError;
    }
    return 0;
}

// Writes the error into every stream of the chain, so passing 0 clears the sticky error
// everywhere.
void QxStreamSetLastError(QxStream* stream, int32_t error) {
    for (QxStream* s = stream; s; s = QxStreamParentOf(s)) s->lastError = error;
}

// An undecorated stream is returned as its own parent, so a non-null stream never gives null.
QxStream* QxStreamGetParent(QxStream* stream) {
    if (!stream) return nullptr;
    QxStream* parent = QxStreamParentOf(stream);
    return parent ? parent : stream;
}

QxStream* QxStreamDecorateWith(QxStream* parent, QxStream* stream) {
    if (!parent || !stream || parent == stream) return nullptr;
    // No stream wraps itself, directly or through others: every walk down the
    // parents (errors, timeouts) ends.
    for (const QxStream* below = QxStreamParentOf(parent); below; below = QxStreamParentOf(below))
        if (below == stream) return nullptr;
    // The decorator's own allocator comes first; the parent's is the fallback.
    QxStreamAllocFn alloc = stream->alloc ? stream->alloc : parent->alloc;
    if (!alloc) return nullptr;
    // Re-decorating drops the old parent link; the old parent stream is not destroyed.
    if (stream->decoration) QxStreamRemoveDecorator(stream);
    QxStreamDecoration* decoration = nullptr;
    if (!alloc(&decoration, sizeof(QxStreamDecoration)) || !decoration) return nullptr;
    decoration->destroy = QxDecorateStreamDestroy;
    decoration->parent = parent;
    stream->decoration = decoration;
    // The decorator starts with the parent's timeout.
    stream->timeout = parent->timeout;
    return stream;
}

QxStream* QxStreamCreateDecorater(QxStream* parent, QxStreamWriteFn write, QxStreamReadFn read, QxStreamFlushFn flush,
                                  QxStreamCloseFn close, void* specific) {
    if (!parent) return nullptr;
    // The new decorator borrows the parent's allocator.
    QxStream* stream = QxStreamCreate(write, read, flush, parent->alloc, close, specific);
    if (!stream) return nullptr;
    if (!QxStreamDecorateWith(parent, stream)) {
        // The configuration stays with the caller: detach it before destroying.
        stream->close = nullptr;
        stream->specific = nullptr;
        stream->pending = 0;
        QxStreamDestroy(stream);
        return nullptr;
    }
    return stream;
}

void QxStreamRemoveDecorator(QxStream* stream) {
    if (!stream || !stream->decoration) return;
    QxDecorateStreamDestroy(stream);
}

// Without a callback the answer is "go on". A refusal sets QX_STREAM_E_FEEDBACK on this stream,
// which then blocks its reads and writes.
bool QxStreamFeedback(QxStream* stream, uint8_t kind, uint16_t value1, uint16_t value2) {
    if (!stream) return false;
    if (!stream->feedback) return true;
    if (stream->feedback(kind, value1, value2, stream->feedbackContext)) return true;
    stream->lastError = QX_STREAM_E_FEEDBACK;
    return false;
}

// Mode bit value 2 selects 4 bytes instead of 2; bit value 1 selects little-endian. Example:
// 0x1234 with mode 0 writes 12 34, with mode 1 writes 34 12.
int32_t QxStreamWriteInt(QxStream* stream, uint32_t value, int mode) {
    const int count = (mode & 2) ? 4 : 2;
    const bool little = (mode & 1) != 0;
    uint8_t bytes[4];
    for (int i = 0; i < count; ++i) {
        const int shift = little ? 8 * i : 8 * (count - 1 - i);
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    return QxStreamWrite(stream, bytes, static_cast<uint32_t>(count));
}

// Repeats reads until count bytes arrive, a read returns 0 or an error occurs. On a short read it
// returns the bytes got and leaves *address untouched.
int32_t QxStreamReadInt(QxStream* stream, uint32_t* address, int mode) {
    const int count = (mode & 2) ? 4 : 2;
    const bool little = (mode & 1) != 0;
    uint8_t bytes[4] = {};
    int got = 0;
    while (got < count) {
        const int32_t r = QxStreamRead(stream, bytes + got, static_cast<uint32_t>(count - got));
        if (r < 0) return r;
        if (r == 0) break;
        got += r;
    }
    if (got < count) return got;
    if (address) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const int shift = little ? 8 * i : 8 * (count - 1 - i);
            value |= static_cast<uint32_t>(bytes[i]) << shift;
        }
        *address |= value;
    }
    return got;
}

// Writes in pieces of at most 65535 bytes. It stops at an error, at a zero count or at a count
// larger than asked, and returns the bytes written so far.
uint32_t QxStreamWriteAll(QxStream* stream, const uint8_t* data, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        const uint32_t piece = std::min<uint32_t>(length - done, 0xFFFF);  // one write takes at most 65535 bytes
        const int32_t w = QxStreamWrite(stream, data + done, piece);
        if (w <= 0 || static_cast<uint32_t>(w) > piece) break;
        done += static_cast<uint32_t>(w);
    }
    return done;
}

// A negative chunk means 1024, and a chunk above 65535 is cut to 65535. A chunk of 0 or a total of
// 0 or less gives -1. Example: total 3000 with the default chunk reads 1024, 1024, then 952.
int32_t QxStreamCopy(QxStream* destination, QxStream* source, int32_t total, int32_t chunk) {
    if (!destination || !source) return -1;
    if (chunk < 0) chunk = 1024;
    chunk = std::min<int32_t>(chunk, 0xFFFF);
    if (chunk == 0 || total <= 0) return -1;
    auto* buffer = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!buffer) return -1;
    if (!LongBlobResize(buffer, static_cast<uint32_t>(chunk))) {
        TypeDestroy(QX_TYPE_LONGBLOB, &buffer);
        return -1;
    }
    const uint32_t savedTimeout = QxStreamGetTimeout(source);
    bool timeoutChanged = false;
    int64_t written = 0;
    int64_t copied = 0;
    while (copied < total) {
        const auto want = static_cast<uint32_t>(std::min<int64_t>(chunk, total - copied));
        const int32_t got = QxStreamRead(source, buffer->data, want);
        // After the first read, the source chain waits at most 100 for later reads. The saved
        // timeout is restored before returning.
        if (!timeoutChanged) {
            QxStreamSetTimeout(source, 100);
            timeoutChanged = true;
        }
        if (got <= 0) break;
        copied += got;
        const uint32_t done = QxStreamWriteAll(destination, buffer->data, static_cast<uint32_t>(got));
        written += done;
        // A partial write ends the copy. The result counts bytes written, not bytes read, and is
        // -1 when nothing was written.
        if (done < static_cast<uint32_t>(got)) break;
    }
    if (timeoutChanged) QxStreamSetTimeout(source, savedTimeout);
    TypeDestroy(QX_TYPE_LONGBLOB, &buffer);
    return written > 0 ? static_cast<int32_t>(written) : -1;
}
