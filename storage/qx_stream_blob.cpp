// Memory streams: the long-blob stream (over a longBlob value, growing as it
// is written), the blob stream (a read blob and a write blob), and the
// receive cache used by socket streams.
#include <algorithm>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "storage/qx_stream.h"
#include "storage/qx_stream_internal.h"
#include "typed/typed_value.h"

namespace {

// kGrowStep is the minimum growth of a written blob and the minimum size a blob stream gives its
// write blob. kBlobMax caps a TBlob's length.
constexpr uint32_t kGrowStep = 512;
constexpr uint32_t kBlobMax = 0xFFFF;

// ---- long blob -----------------------------------------------------------------

QxLblobCfg* LblobCfg(QxStream* stream) { return static_cast<QxLblobCfg*>(stream ? stream->specific : nullptr); }

int32_t LblobWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    QxLblobCfg* cfg = LblobCfg(stream);
    if (!cfg || !cfg->blob) return QX_STREAM_E_WRITE;
    if (!data || length == 0) return 0;
    TLongBlob* blob = cfg->blob;
    // A cursor left past the end (the blob shrank behind the stream) is pulled back to the end, so
    // the write appends.
    if (cfg->cursor > blob->len) cfg->cursor = blob->len;
    const uint64_t end = static_cast<uint64_t>(cfg->cursor) + length;
    if (end > blob->len) {
        // Growth is at least 512 bytes. Example: len 100, cursor 100, writing 10 resizes to 612;
        // writing 1000 resizes to 1100. The extra room stays in len until a write-side flush cuts
        // it.
        const uint64_t grown = static_cast<uint64_t>(blob->len) + std::max(kGrowStep, length);
        const auto target = static_cast<uint32_t>(std::min<uint64_t>(grown, UINT32_MAX));
        LongBlobResize(blob, target);  // on failure only what fits is written
    }
    const uint32_t room = blob->len - cfg->cursor;
    const uint32_t count = std::min(room, length);
    // No room at all, for instance after a failed resize, is an error rather than a zero count.
    if (count == 0) return QX_STREAM_E_WRITE;
    std::memcpy(blob->data + cfg->cursor, data, count);
    cfg->cursor += count;
    // maxWrite records the furthest end ever written; LblobFlush never cuts below it.
    cfg->maxWrite = std::max(cfg->maxWrite, cfg->cursor);
    // What a stream wrote into a long blob of its own is all still there.
    QX_ASSERT(cfg->cursor <= blob->len && (!cfg->owned || cfg->maxWrite <= blob->len));
    return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
}

int32_t LblobRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    QxLblobCfg* cfg = LblobCfg(stream);
    if (!cfg || !cfg->blob) return QX_STREAM_E_NOBLOB;
    if (!buffer || length == 0) return 0;
    // Reads up to the blob's current length and advances the cursor through LongBlobReadAt.
    return LongBlobReadAt(cfg->blob, cfg->blob->len, &cfg->cursor, buffer, length);
}

// whence 0 counts from the start, 1 from the cursor, 2 from the length; anything else is refused.
// The target is clamped: with len 50 and cursor 10, seek(-20, 1) lands at 0 and seek(100, 0) lands
// at 50. The new position is returned.
int32_t LblobSeek(int32_t offset, int32_t whence, QxStream* stream) {
    QxLblobCfg* cfg = LblobCfg(stream);
    if (!cfg || !cfg->blob) return QX_STREAM_E_NOBLOB;
    int64_t base;
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = cfg->cursor; break;
        case 2: base = cfg->blob->len; break;
        default: return QX_STREAM_E_ARG;
    }
    const int64_t target = std::clamp<int64_t>(base + offset, 0, cfg->blob->len);
    cfg->cursor = static_cast<uint32_t>(target);
    return static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
}

int32_t LblobAvailable(QxStream* stream) {
    QxLblobCfg* cfg = LblobCfg(stream);
    if (!cfg || !cfg->blob) return QX_STREAM_E_NOBLOB;
    if (cfg->cursor >= cfg->blob->len) return 0;
    return static_cast<int32_t>(std::min<uint32_t>(cfg->blob->len - cfg->cursor, INT32_MAX));
}

int32_t LblobFlush(int32_t flags, QxStream* stream) {
    QxLblobCfg* cfg = LblobCfg(stream);
    if (!cfg || !cfg->blob) return QX_STREAM_E_NOBLOB;
    // Only the write side does anything; a read-side flush is a no-op here.
    if (flags & 2) {
        // Cuts the growth room: at the cursor, but never below what this stream
        // wrote (a cursor moved back to read must not lose the data).
        const uint32_t cut = std::max(cfg->cursor, cfg->maxWrite);
        if (cut < cfg->blob->len && !LongBlobResize(cfg->blob, cut)) return QX_STREAM_E_WRITE;
    }
    return 0;
}

void LblobClose(QxStream* stream) {
    QxLblobCfg* cfg = LblobCfg(stream);
    if (!cfg) return;
    // Only a blob the stream owns is destroyed; a borrowed blob stays with the caller.
    if (cfg->owned) TypeDestroy(QX_TYPE_LONGBLOB, &cfg->blob);
    QX_Delete(cfg);
    // Since close is set, QxStreamDestroy does not free the configuration a second time. Clearing
    // specific also makes LBLOB_IsLongBlobStream reject the stream.
    stream->specific = nullptr;
}

QxStream* LblobCreate(TLongBlob* blob, bool owned) {
    auto* cfg = QX_New<QxLblobCfg>();
    if (!cfg) return nullptr;
    cfg->blob = blob;
    cfg->owned = owned;
    QxStream* stream = QxStreamCreate(LblobWrite, LblobRead, LblobFlush, QxStreamMalloc, LblobClose, cfg);
    if (!stream) {
        // On failure only the configuration is freed; the blob stays with the caller.
        QX_Delete(cfg);
        return nullptr;
    }
    // Long-blob streams set seek and available directly rather than through QxStreamSetMethod.
    stream->seek = LblobSeek;
    stream->available = LblobAvailable;
    stream->type = QX_STREAM_BLOB;
    return stream;
}

// ---- blob ------------------------------------------------------------------------

struct BlobCfg {
    // Source of reads. Its content is only consumed; a read-side flush empties it.
    TBlob* readBlob;
    // Target of writes. It grows in kGrowStep steps but never past kBlobMax.
    TBlob* writeBlob;
    // The two positions are independent: reading does not move the write position, and writing
    // does not move the read position.
    uint32_t readPosition;
    uint32_t writePosition;
};

BlobCfg* BlobConfig(QxStream* stream) { return static_cast<BlobCfg*>(stream ? stream->specific : nullptr); }

int32_t BlobWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    BlobCfg* cfg = BlobConfig(stream);
    if (!cfg || !cfg->writeBlob) return QX_STREAM_E_NOBLOB;
    if (!data || length == 0) return 0;
    TBlob* blob = cfg->writeBlob;
    if (cfg->writePosition > blob->len) cfg->writePosition = blob->len;
    if (cfg->writePosition + static_cast<uint64_t>(length) > blob->len) {
        const uint64_t grown = static_cast<uint64_t>(blob->len) + std::max(kGrowStep, length);
        // Growth stops at 65535 bytes. Example: len and writePosition at 65000, writing 1000 asks
        // for 66000, is capped at 65535 and stores 535 bytes.
        BlobResize(blob, static_cast<uint32_t>(std::min<uint64_t>(grown, kBlobMax)));
    }
    const uint32_t count = std::min<uint32_t>(blob->len - cfg->writePosition, length);
    if (count == 0) return QX_STREAM_E_WRITE;
    std::memcpy(blob->data + cfg->writePosition, data, count);
    cfg->writePosition += count;
    return static_cast<int32_t>(count);
}

int32_t BlobRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    BlobCfg* cfg = BlobConfig(stream);
    if (!cfg || !cfg->readBlob) return QX_STREAM_E_NOBLOB;
    if (!buffer || length == 0) return 0;
    const TBlob* blob = cfg->readBlob;
    if (cfg->readPosition >= blob->len) return 0;
    const uint32_t count = std::min<uint32_t>(blob->len - cfg->readPosition, length);
    std::memcpy(buffer, blob->data + cfg->readPosition, count);
    cfg->readPosition += count;
    return static_cast<int32_t>(count);
}

int32_t BlobAvailable(QxStream* stream) {
    BlobCfg* cfg = BlobConfig(stream);
    if (!cfg || !cfg->readBlob) return QX_STREAM_E_NOBLOB;
    return cfg->readPosition >= cfg->readBlob->len ? 0
                                                   : static_cast<int32_t>(cfg->readBlob->len - cfg->readPosition);
}

// The read side discards the whole read blob and rewinds. The write side cuts the pre-grown room
// off at the write position.
int32_t BlobFlush(int32_t flags, QxStream* stream) {
    BlobCfg* cfg = BlobConfig(stream);
    if (!cfg) return QX_STREAM_E_NOBLOB;
    if ((flags & 1) && cfg->readBlob) {
        cfg->readPosition = 0;
        if (!BlobResize(cfg->readBlob, 0)) return QX_STREAM_E_READ;
    }
    if ((flags & 2) && cfg->writeBlob) {
        if (cfg->writePosition < cfg->writeBlob->len && !BlobResize(cfg->writeBlob, cfg->writePosition))
            return QX_STREAM_E_WRITE;
    }
    return 0;
}

}  // namespace

// ---- long-blob streams ---------------------------------------------------------

int32_t LongBlobReadAt(const TLongBlob* blob, uint32_t end, uint32_t* position, void* buffer, uint32_t length) {
    // end is clamped to the blob's length. Bytes from *position up to end are copied, and
    // *position advances by the count. At or past end the result is 0.
    end = std::min(end, blob->len);
    if (*position >= end) return 0;
    const uint32_t count = std::min({end - *position, length, static_cast<uint32_t>(INT32_MAX)});
    std::memcpy(buffer, blob->data + *position, count);
    *position += count;
    return static_cast<int32_t>(count);
}

// A stream is recognized by its write function, so a decorator wrapping a long-blob stream, or a
// closed one, is not accepted.
bool LBLOB_IsLongBlobStream(const QxStream* stream) {
    return stream && stream->write == LblobWrite && stream->specific;
}

QxLblobCfg* LBLOB_Config(const QxStream* stream) {
    return LBLOB_IsLongBlobStream(stream) ? static_cast<QxLblobCfg*>(stream->specific) : nullptr;
}

// Empties the blob and rewinds both cursor and maxWrite. Owned and borrowed blobs are emptied
// alike.
bool LBLOB_Reset(QxStream* stream) {
    QxLblobCfg* cfg = LBLOB_Config(stream);
    if (!cfg || !cfg->blob) return false;
    cfg->cursor = 0;
    cfg->maxWrite = 0;
    return LongBlobResize(cfg->blob, 0);
}

// Calls the write function directly, skipping the sticky error check and the 16-bit length cut of
// QxStreamWrite.
int32_t LBLOB_WriteAll(QxStream* stream, const uint8_t* data, uint32_t length) {
    if (!LBLOB_IsLongBlobStream(stream)) return QX_STREAM_E_WRITE;
    return LblobWrite(data, length, stream);
}

QxStream* LBLOB_CreateStream(TLongBlob* blob) {
    if (!blob) return nullptr;
    // The blob is borrowed: destroying the stream leaves it alone.
    return LblobCreate(blob, false);
}

QxStream* LBLOB_CreateStreamDefault() {
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!blob) return nullptr;
    QxStream* stream = LblobCreate(blob, true);
    // The stream owns this blob, so it is destroyed here when no stream could take it.
    if (!stream) TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    return stream;
}

TLongBlob* LBLOB_GetSource(const QxStream* stream) {
    const QxLblobCfg* cfg = LBLOB_Config(stream);
    // A long-blob stream whose type was changed with QxStreamSetType gives null here, and -1 from
    // the two getters below.
    return cfg && stream->type == QX_STREAM_BLOB ? cfg->blob : nullptr;
}

int32_t LBLOB_GetCursor(const QxStream* stream) {
    const QxLblobCfg* cfg = LBLOB_Config(stream);
    if (!cfg || stream->type != QX_STREAM_BLOB) return -1;
    return static_cast<int32_t>(std::min<uint32_t>(cfg->cursor, INT32_MAX));
}

int32_t LBLOB_GetMaxWrite(const QxStream* stream) {
    const QxLblobCfg* cfg = LBLOB_Config(stream);
    if (!cfg || stream->type != QX_STREAM_BLOB) return -1;
    return static_cast<int32_t>(std::min<uint32_t>(cfg->maxWrite, INT32_MAX));
}

// ---- blob streams ----------------------------------------------------------------

QxStream* BLOB_CreateStream(TBlob* readBlob, TBlob* writeBlob) {
    // A smaller write blob is grown to 512 bytes up front. That room counts in its length until a
    // write-side flush trims it.
    if (writeBlob && writeBlob->len < kGrowStep && !BlobResize(writeBlob, kGrowStep)) return nullptr;
    auto* cfg = QX_New<BlobCfg>();
    if (!cfg) return nullptr;
    cfg->readBlob = readBlob;
    cfg->writeBlob = writeBlob;
    // No close function: destroying the stream frees the configuration, never the blobs.
    QxStream* stream = QxStreamCreate(BlobWrite, BlobRead, BlobFlush, QxStreamMalloc, nullptr, cfg);
    if (!stream) {
        QX_Delete(cfg);
        return nullptr;
    }
    stream->available = BlobAvailable;
    stream->type = QX_STREAM_BLOB;
    return stream;
}

// ---- receive cache ----------------------------------------------------------------

QxStreamCache* StreamCacheCreate(uint32_t size) {
    auto* cache = QX_New<QxStreamCache>();
    if (!cache) return nullptr;
    cache->data = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    // The cache size is fixed here; StreamCacheWrite never grows it.
    if (!cache->data || !LongBlobResize(cache->data, size)) {
        TypeDestroy(QX_TYPE_LONGBLOB, &cache->data);
        QX_Delete(cache);
        return nullptr;
    }
    return cache;
}

// The bytes waiting in a receive cache lie between its read offset and its fill.
bool CacheConsistent(const QxStreamCache* cache) {
    return cache->readOffset <= cache->fill && (!cache->data || cache->fill <= cache->data->len);
}

int32_t StreamCacheAvailable(const QxStreamCache* cache) {
    QX_ASSERT(!cache || CacheConsistent(cache));
    if (!cache || cache->fill < cache->readOffset) return 0;
    return static_cast<int32_t>(cache->fill - cache->readOffset);
}

// Copies from the read offset. When everything has been read, both offsets return to 0, so the
// next write starts at the front without moving bytes.
int32_t StreamCacheRead(QxStreamCache* cache, uint8_t* buffer, uint32_t length) {
    if (!cache || !buffer) return 0;
    const auto count = std::min<uint32_t>(static_cast<uint32_t>(StreamCacheAvailable(cache)), length);
    if (count == 0) return 0;
    std::memcpy(buffer, cache->data->data + cache->readOffset, count);
    cache->readOffset += count;
    if (cache->readOffset == cache->fill) cache->readOffset = cache->fill = 0;
    return static_cast<int32_t>(count);
}

int32_t StreamCacheWrite(QxStreamCache* cache, const uint8_t* data, uint32_t length) {
    if (!cache || !data || !cache->data) return 0;
    const uint32_t size = cache->data->len;
    // Unread bytes are moved to the front only when the new data would not fit behind fill.
    // Example: size 100, read offset 30, fill 90 and 20 new bytes: 110 > 100, so the 60 waiting
    // bytes move to 0 and the write stores 20, ending at fill 80.
    if (cache->readOffset > 0 && cache->fill + length > size) {
        const uint32_t waiting = cache->fill - cache->readOffset;
        std::memmove(cache->data->data, cache->data->data + cache->readOffset, waiting);
        cache->readOffset = 0;
        cache->fill = waiting;
    }
    // A full cache stores only what fits and returns that count. The rest is the caller's to
    // retry.
    const uint32_t count = std::min(size - cache->fill, length);
    if (count == 0) return 0;
    std::memcpy(cache->data->data + cache->fill, data, count);
    cache->fill += count;
    QX_ASSERT(CacheConsistent(cache));
    return static_cast<int32_t>(count);
}

// Drops every unread byte; the cache size is unchanged.
void StreamCacheFlush(QxStreamCache* cache) {
    if (!cache) return;
    cache->readOffset = 0;
    cache->fill = 0;
}

void StreamCacheDestroy(QxStreamCache** cache) {
    if (!cache || !*cache) return;
    // Frees the data blob, then the cache record itself.
    TypeDestroy(QX_TYPE_LONGBLOB, &(*cache)->data);
    QX_Delete(*cache);
}
