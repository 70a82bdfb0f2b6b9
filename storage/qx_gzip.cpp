// Gzip streams and the zlib functions. zlib's own allocations come from the
// terminal arena (ZLIB_MemCalloc, ZLIB_MemFree).
#include "storage/qx_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "storage/qx_stream_internal.h"
#include "typed/typed_value.h"

namespace {

// Bounds for the buffer size given to GzCreateStream: 2048 stays 2048, 10000 becomes 4096 and 16
// becomes 64.
constexpr uint32_t kMaxBuffer = 4096;
constexpr uint32_t kMinBuffer = 64;
// GzSeek moves forward by inflating into a stack buffer of this size and discarding the bytes.
constexpr uint32_t kSkipPiece = 1024;
constexpr uint32_t kFilePiece = 1024;
constexpr uint32_t kInflatePiece = 4096;
// Bits of the gzip FLG header byte (FHCRC, FEXTRA, FNAME, FCOMMENT).
constexpr uint8_t kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16;
// Appended to the output path of the gzip file functions; the finished temporary file is renamed
// onto the target.
constexpr const char* kPartSuffix = "~qxpart";

// Set by ZLibSetProgressFunc and called by ZLibInflateStream after each piece it reads.
void (*gProgress)(int32_t, int32_t) = nullptr;

voidpf ZLIB_MemCalloc(voidpf, uInt items, uInt size) {
    void* block = nullptr;
    // Returning Z_NULL makes zlib report Z_MEM_ERROR from its init or processing call.
    if (!QX_MemCAlloc(&block, items, size)) return Z_NULL;
    return block;
}

void ZLIB_MemFree(voidpf, voidpf address) {
    // QX_MemFree takes the address of a pointer, so zlib's pointer value is put in a local first.
    void* block = address;
    QX_MemFree(&block);
}

void UseArena(z_stream* zs) {
    *zs = z_stream{};
    zs->zalloc = ZLIB_MemCalloc;
    zs->zfree = ZLIB_MemFree;
}

// Reads exactly length bytes (or fails).
bool ReadExact(QxStream* stream, uint8_t* buffer, uint32_t length) {
    uint32_t got = 0;
    while (got < length) {
        const int32_t n = QxStreamRead(stream, buffer + got, length - got);
        // A read of 0 (end) or below (error) fails, and so does a count above what was asked,
        // which would otherwise carry got past length.
        if (n <= 0 || static_cast<uint32_t>(n) > length - got) return false;
        got += static_cast<uint32_t>(n);
    }
    return true;
}

// The same check over a byte reader; used for terminal file handles.
template <typename ReadByte>
bool SkipHeaderWith(ReadByte readByte) {
    // The fixed part: magic 0x1F 0x8B, method 8 (deflate), flags, then six bytes (time, extra
    // flags, OS) that are read and ignored.
    uint8_t b[10];
    for (uint8_t& x : b) {
        if (!readByte(&x)) return false;
    }
    // Flags of 32 or more have a reserved bit set and are refused.
    if (b[0] != 0x1F || b[1] != 0x8B || b[2] != 8 || b[3] >= 32) return false;
    const uint8_t flags = b[3];
    if (flags & kFlagExtra) {
        uint8_t lo = 0, hi = 0;
        if (!readByte(&lo) || !readByte(&hi)) return false;
        // The extra field length is little-endian: lo 0x10 and hi 0x01 skip 272 bytes.
        for (uint32_t n = lo | (hi << 8); n > 0; --n) {
            if (!readByte(&lo)) return false;
        }
    }
    // The name and then the comment, each zero-terminated, in the order the format stores them.
    for (uint8_t flag : {kFlagName, kFlagComment}) {
        if (!(flags & flag)) continue;
        // Starting c at 1 makes the loop read at least one byte.
        uint8_t c = 1;
        while (c != 0) {
            if (!readByte(&c)) return false;
        }
    }
    if (flags & kFlagHeaderCrc) {
        uint8_t x;
        // The header CRC is skipped, not checked.
        if (!readByte(&x) || !readByte(&x)) return false;
    }
    return true;
}

uint32_t LittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// ---- the gzip stream ---------------------------------------------------------

struct GzCfg {
    // A GzCfg is either compressing or decompressing for its whole life, and only the buffer for
    // that direction is allocated.
    z_stream zs;
    // True only once the buffer and the zlib init both succeeded; the read, write and close paths
    // check it before touching zs.
    bool zsReady;
    bool compress;
    // Set by GzCreateStreamFromFile; GzClose then destroys the parent file stream as well.
    bool ownsParent;
    bool finished;     // compress: trailer written; decompress: end of the member reached
    uint8_t* input;    // decompress: bytes read from the parent, not yet inflated
    uint8_t* output;   // compress: deflated bytes on their way to the parent
    uint32_t size;     // of each buffer
    // Where Restart seeks the parent back to for a backward seek.
    int32_t startOffset;  // decompress: parent position after the header
    // Decompressing it is the stream position in uncompressed bytes; compressing it counts bytes
    // accepted by GzWrite. Compared modulo 2^32 with the trailer length.
    int64_t processed;
    uint32_t crc;         // of the uncompressed bytes so far
};

// Declared early because Cfg recognises a gzip stream by comparing its read function with GzRead.
int32_t GzRead(uint8_t* buffer, uint32_t length, QxStream* stream);

// What zlib still has to take lies inside the stream's own input buffer
// (decompressing), and what it gave lies inside the output buffer
// (compressing). Between calls a compressing stream holds no caller bytes.
bool WindowsConsistent(const GzCfg* cfg) {
    if (!cfg->zsReady) return true;
    if (cfg->compress) {
        const uint8_t* out = cfg->zs.next_out;
        // Compressing, written bytes plus avail_out must equal the buffer size, and avail_in must
        // be 0 because GzWrite deflates all its input before returning.
        return out >= cfg->output && out <= cfg->output + cfg->size &&
               static_cast<uint32_t>(out - cfg->output) + cfg->zs.avail_out == cfg->size && cfg->zs.avail_in == 0;
    }
    const uint8_t* in = cfg->zs.next_in;
    return cfg->zs.avail_in == 0 ||
           (in >= cfg->input && cfg->zs.avail_in <= cfg->size && in + cfg->zs.avail_in <= cfg->input + cfg->size);
}

GzCfg* Cfg(const QxStream* stream) {
    // Any other stream gives null, so the public functions can be handed a stream that is not
    // gzip.
    return stream && stream->read == GzRead ? static_cast<GzCfg*>(stream->specific) : nullptr;
}

// Reads the 8-byte trailer (from what is left in the input, then the parent)
// and compares it with what was inflated.
bool CheckTrailer(QxStream* stream, GzCfg* cfg) {
    uint8_t trailer[8];
    // After Z_STREAM_END, next_in points just past the deflate data, where the CRC-32 and then the
    // length follow; with 3 bytes left here, 5 more come from the parent.
    uint32_t have = std::min<uint32_t>(cfg->zs.avail_in, 8);
    std::memcpy(trailer, cfg->zs.next_in, have);
    cfg->zs.next_in += have;
    cfg->zs.avail_in -= have;
    if (have < 8 && !ReadExact(QxStreamParentOf(stream), trailer + have, 8 - have)) return false;
    return LittleEndian32(trailer) == cfg->crc &&
           LittleEndian32(trailer + 4) == static_cast<uint32_t>(cfg->processed & 0xFFFFFFFF);
}

int32_t GzRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    GzCfg* cfg = static_cast<GzCfg*>(stream ? stream->specific : nullptr);
    if (!cfg || cfg->compress || !cfg->zsReady) return QX_STREAM_E_NOTAVAIL;
    QX_ASSERT(WindowsConsistent(cfg));
    // A finished member reads as end of data (0) on every later call.
    if (!buffer || length == 0 || cfg->finished) return 0;
    QxStream* parent = QxStreamParentOf(stream);
    cfg->zs.next_out = buffer;
    cfg->zs.avail_out = length;
    while (cfg->zs.avail_out > 0) {
        if (cfg->zs.avail_in == 0) {
            // The input is refilled only once empty, so bytes left from the previous call are
            // inflated first.
            const int32_t got = QxStreamRead(parent, cfg->input, cfg->size);
            // Only a call that produced nothing reports the cut: with length 100 and 40 bytes
            // inflated before the parent ends, 40 is returned and the next call fails.
            if (got < 0 || (got == 0 && cfg->zs.avail_out == length)) {
                // The data ends before the member does: a cut file is an error.
                stream->lastError = got < 0 ? got : QX_STREAM_E_READ;
                return stream->lastError;
            }
            if (got == 0) break;
            cfg->zs.next_in = cfg->input;
            cfg->zs.avail_in = static_cast<uInt>(got);
        }
        uint8_t* before = cfg->zs.next_out;
        const int ret = inflate(&cfg->zs, Z_SYNC_FLUSH);
        const auto produced = static_cast<uint32_t>(cfg->zs.next_out - before);
        // The CRC and count cover every byte produced, including the pass that reaches the end.
        cfg->crc = static_cast<uint32_t>(crc32(cfg->crc, before, produced));
        cfg->processed += produced;
        if (ret == Z_STREAM_END) {
            cfg->finished = true;
            if (!CheckTrailer(stream, cfg)) {
                stream->lastError = QX_STREAM_E_READ;
                return QX_STREAM_E_READ;
            }
            break;
        }
        // Z_BUF_ERROR only means no progress was possible with this input, so the loop refills;
        // other codes such as corrupt data fail the read.
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            stream->lastError = QX_STREAM_E_READ;
            return QX_STREAM_E_READ;
        }
    }
    QX_ASSERT(WindowsConsistent(cfg) && cfg->zs.avail_out <= length);
    return static_cast<int32_t>(length - cfg->zs.avail_out);
}

// Sends the deflated bytes in the output buffer to the parent.
bool Drain(QxStream* stream, GzCfg* cfg) {
    // The parent must take every deflated byte; afterwards the whole buffer is free again for
    // zlib.
    const auto have = static_cast<uint32_t>(cfg->zs.next_out - cfg->output);
    if (have > 0 && QxStreamWriteAll(QxStreamParentOf(stream), cfg->output, have) != have) {
        stream->lastError = QX_STREAM_E_WRITE;
        return false;
    }
    cfg->zs.next_out = cfg->output;
    cfg->zs.avail_out = cfg->size;
    QX_ASSERT(have <= cfg->size);
    return true;
}

// Deflates until zlib has nothing more to give for this flush mode.
bool Deflate(QxStream* stream, GzCfg* cfg, int flush) {
    for (;;) {
        // Each pass is drained at once, so the output buffer is free for the next pass.
        const int ret = deflate(&cfg->zs, flush);
        if (ret == Z_STREAM_ERROR) {
            stream->lastError = QX_STREAM_E_WRITE;
            return false;
        }
        const bool full = cfg->zs.avail_out == 0;
        if (!Drain(stream, cfg)) return false;
        if (ret == Z_STREAM_END) return true;
        // Stop once zlib had room to spare and all input is taken: it has given everything for
        // this flush. A full buffer means more may be waiting, so loop.
        if (!full && cfg->zs.avail_in == 0 && flush != Z_FINISH) return true;
    }
}

int32_t GzWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    GzCfg* cfg = Cfg(stream);
    if (!cfg || !cfg->compress || !cfg->zsReady || cfg->finished) return QX_STREAM_E_NOTAVAIL;
    if (!data || length == 0) return 0;
    cfg->zs.next_in = const_cast<uint8_t*>(data);
    cfg->zs.avail_in = length;
    // Each call ends with a sync flush, so the parent holds all data written so far at a byte
    // boundary, at the cost of a small marker per call.
    if (!Deflate(stream, cfg, Z_SYNC_FLUSH)) return QX_STREAM_E_WRITE;
    QX_ASSERT(WindowsConsistent(cfg));  // zlib took every byte it was given
    // processed counts uncompressed bytes accepted, not what reached the parent.
    cfg->processed += length;
    return static_cast<int32_t>(length);
}

int32_t GzFlush(int32_t flags, QxStream* stream) {
    GzCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_NOSTREAM;
    QxStream* parent = QxStreamParentOf(stream);
    // Nothing is deflated here: GzWrite has already handed its bytes to the parent, so flag bit 2
    // only passes the flush on to it.
    if ((flags & 2) && cfg->compress && parent) {
        QxStreamFlush(parent, 2);
        return QxStreamGetLastError(stream);
    }
    return QxStreamGetLastError(stream);
}

// Starts decompression again at the data after the header.
bool Restart(QxStream* stream, GzCfg* cfg) {
    // Deflate data can't be read backward, so a backward seek starts over at startOffset and
    // inflates forward again.
    if (QxStreamSeek(QxStreamParentOf(stream), cfg->startOffset, 0) != cfg->startOffset) return false;
    if (inflateReset(&cfg->zs) != Z_OK) return false;
    // Discarding buffered input makes the next GzRead refill from the parent's new position.
    cfg->zs.avail_in = 0;
    cfg->processed = 0;
    cfg->crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    cfg->finished = false;
    stream->lastError = 0;
    return true;
}

int32_t GzSeek(int32_t offset, int32_t whence, QxStream* stream) {
    GzCfg* cfg = Cfg(stream);
    if (!cfg || cfg->compress) return QX_STREAM_E_ARG;
    int64_t target;
    // Only from the start and from the current position: the uncompressed length is unknown until
    // the member ends.
    switch (whence) {
        case 0: target = offset; break;
        case 1: target = cfg->processed + offset; break;
        default: return QX_STREAM_E_ARG;
    }
    // The position is returned as int32_t, so targets above INT32_MAX are refused.
    if (target < 0 || target > INT32_MAX) return QX_STREAM_E_ARG;
    if (target < cfg->processed && !Restart(stream, cfg)) {
        stream->lastError = QX_STREAM_E_ARG;
        return QX_STREAM_E_ARG;
    }
    uint8_t scratch[kSkipPiece];
    while (cfg->processed < target) {
        // From position 5000 to 2000: restart at 0, then read 1024 and 976 bytes.
        const auto piece = static_cast<uint32_t>(std::min<int64_t>(kSkipPiece, target - cfg->processed));
        // A target past the uncompressed end fails once reads return 0, leaving the position at
        // the end.
        if (GzRead(scratch, piece, stream) <= 0) {
            stream->lastError = QX_STREAM_E_ARG;
            return QX_STREAM_E_ARG;
        }
    }
    stream->lastError = 0;
    return static_cast<int32_t>(cfg->processed);
}

int32_t GzAvailable(QxStream* stream) {
    GzCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_NOSTREAM;
    // Counts compressed bytes (buffered input plus what the parent reports), not uncompressed
    // bytes.
    int64_t available = cfg->compress ? 0 : cfg->zs.avail_in;
    QxStream* parent = QxStreamParentOf(stream);
    if (parent && parent->available) {
        const int32_t more = parent->available(parent);
        if (more > 0) available += more;
    }
    return static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
}

void GzClose(QxStream* stream) {
    GzCfg* cfg = static_cast<GzCfg*>(stream->specific);
    if (!cfg) return;
    QxStream* parent = QxStreamParentOf(stream);
    if (cfg->zsReady) {
        if (cfg->compress) {
            // A compressing stream dropped without finishing would leave a cut
            // file behind: finish it while the parent can still take it.
            if (!cfg->finished && parent && QxStreamGetLastError(stream) == 0) {
                cfg->zs.avail_in = 0;
                if (Deflate(stream, cfg, Z_FINISH)) QxStreamFlush(parent, 2);
            }
            deflateEnd(&cfg->zs);
        } else {
            inflateEnd(&cfg->zs);
        }
    }
    QX_MemFree(&cfg->input);
    QX_MemFree(&cfg->output);
    // Read before cfg is freed.
    const bool owns = cfg->ownsParent;
    QX_Delete(cfg);
    stream->specific = nullptr;
    if (owns && parent) {
        // The decorator is detached before its parent is destroyed.
        QxStreamRemoveDecorator(stream);
        QxStreamDestroy(parent);
    }
}

}  // namespace

bool GzSkipHeader(QxStream* stream) {
    // Reading one byte at a time consumes nothing past the header, so the parent is left at the
    // first deflate byte.
    return SkipHeaderWith([stream](uint8_t* byte) { return ReadExact(stream, byte, 1); });
}

QxStream* GzCreateStream(QxStream* parent, uint32_t bufferSize, bool compress) {
    if (!parent) return nullptr;
    auto* cfg = QX_New<GzCfg>();
    if (!cfg) return nullptr;
    // The same size serves the one buffer this direction needs.
    cfg->size = std::clamp(bufferSize, kMinBuffer, kMaxBuffer);
    cfg->compress = compress;
    cfg->crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    UseArena(&cfg->zs);
    bool ok;
    if (compress) {
        ok = QX_MemMAlloc(&cfg->output, cfg->size) &&
             deflateInit2(&cfg->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        cfg->zs.next_out = cfg->output;
        cfg->zs.avail_out = cfg->size;
    } else {
        ok = GzSkipHeader(parent) && QX_MemMAlloc(&cfg->input, cfg->size) &&
             inflateInit2(&cfg->zs, -15) == Z_OK;
        // Position right after the header, for Restart.
        if (ok) cfg->startOffset = QxStreamSeek(parent, 0, 1);
        QxStreamSetLastError(parent, 0);  // a parent that can't tell its position is fine until a seek back
    }
    cfg->zsReady = ok;
    QxStream* stream = ok ? QxStreamCreateDecorater(parent, GzWrite, GzRead, GzFlush, GzClose, cfg) : nullptr;
    if (!stream) {
        // zlib is ended only if its init succeeded, which zsReady records.
        if (cfg->zsReady) compress ? deflateEnd(&cfg->zs) : inflateEnd(&cfg->zs);
        QX_MemFree(&cfg->input);
        QX_MemFree(&cfg->output);
        QX_Delete(cfg);
        return nullptr;
    }
    // The decorator constructor takes only write, read, flush and close, so seek and available are
    // set afterwards.
    stream->seek = GzSeek;
    stream->available = GzAvailable;
    stream->type = QX_STREAM_GZIP;
    return stream;
}

QxStream* GzCreateStreamFromFile(const char* path, uint16_t mode) {
    QxStream* file = FILE_CreateStream(path, mode);
    if (!file) return nullptr;
    // Always a decompressing stream; on success it owns the file stream and destroys it on close.
    QxStream* stream = GzCreateStream(file, 2048, false);
    if (!stream) {
        QxStreamDestroy(file);
        return nullptr;
    }
    Cfg(stream)->ownsParent = true;
    return stream;
}

int32_t GzStreamFlushWrite(QxStream* stream) {
    GzCfg* cfg = Cfg(stream);
    if (!cfg || !cfg->compress || !cfg->zsReady) return QX_STREAM_E_NOTAVAIL;
    // Finishing twice is harmless: the second call returns 0.
    if (cfg->finished) return 0;
    const int32_t error = QxStreamGetLastError(stream);
    if (error != 0) return error;
    cfg->zs.avail_in = 0;
    // Z_FINISH writes the rest of the deflate data and the 8-byte trailer; after this GzWrite
    // refuses more data.
    if (!Deflate(stream, cfg, Z_FINISH)) return QxStreamGetLastError(stream);
    cfg->finished = true;
    QxStreamFlush(QxStreamParentOf(stream), 2);
    return QxStreamGetLastError(stream);
}

int32_t GzStreamProcessed(QxStream* stream) {
    if (!stream) return -255;
    GzCfg* cfg = Cfg(stream);
    if (!cfg) return -255;
    // Capped at INT32_MAX; -255 above marks a null or non-gzip stream.
    return static_cast<int32_t>(std::min<int64_t>(cfg->processed, INT32_MAX));
}

// ---- zlib functions -------------------------------------------------------------

namespace {

// One pass of a zlib engine over memory into a blob of at most 65535 bytes.
bool MemoryPass(bool compress, const uint8_t* bytes, uint32_t length, TBlob* blob) {
    if (!blob || (!bytes && length > 0)) return false;
    if (!BlobResize(blob, 0)) return false;
    z_stream zs;
    UseArena(&zs);
    const int init = compress ? deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY)
                              : inflateInit2(&zs, 15);
    if (init != Z_OK) return false;
    zs.next_in = const_cast<uint8_t*>(bytes);
    zs.avail_in = length;
    uint8_t piece[kMaxBuffer];
    bool ok = true;
    int ret = Z_OK;
    uint32_t used = 0;
    while (ok && ret != Z_STREAM_END) {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        // Once all input is taken, Z_FINISH lets deflate close the data.
        const int flush = zs.avail_in > 0 ? Z_SYNC_FLUSH : Z_FINISH;
        ret = compress ? deflate(&zs, flush) : inflate(&zs, flush);
        const auto produced = static_cast<uint32_t>(sizeof piece - zs.avail_out);
        // Z_BUF_ERROR counts as failure only when the pass produced nothing.
        if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && produced > 0)) ok = false;
        if (ok && produced > 0) {
            // The result may not exceed 65535 bytes: with 63000 used, a 4096-byte piece fails the
            // call.
            if (used + produced > 0xFFFF || !BlobResize(blob, used + produced)) {
                ok = false;
            } else {
                std::memcpy(blob->data + used, piece, produced);
                used += produced;
            }
        }
        // Inflate: input used up without the end of the data is a cut input.
        if (ok && !compress && ret != Z_STREAM_END && zs.avail_in == 0 && produced == 0) ok = false;
    }
    compress ? deflateEnd(&zs) : inflateEnd(&zs);
    QX_ASSERT(!ok || blob->len == used);  // the blob holds exactly what zlib produced
    return ok;
}

bool HostPath(const char* path, char (&out)[QX_MAX_PATH + 1]) {
    if (!path) return false;
    const size_t length = std::strlen(path);
    if (length == 0 || length > QX_MAX_PATH) return false;
    // Backslashes become slashes, and i <= length also copies the terminating NUL.
    for (size_t i = 0; i <= length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

bool PartPath(const char (&target)[QX_MAX_PATH + 1], char (&out)[QX_MAX_PATH + 1]) {
    const size_t length = std::strlen(target);
    const size_t suffix = std::strlen(kPartSuffix);
    // A 255-character target plus the 7-character suffix gives 262, over the 259 limit, so it is
    // refused.
    if (length + suffix > QX_MAX_PATH) return false;
    std::memcpy(out, target, length);
    std::memcpy(out + length, kPartSuffix, suffix + 1);
    return true;
}

// Puts a finished temporary file in place, or drops it.
bool Commit(bool ok, const char (&part)[QX_MAX_PATH + 1], const char (&target)[QX_MAX_PATH + 1]) {
    // The target changes only when the whole temporary file was written; otherwise the temporary
    // is removed.
    if (ok && std::rename(part, target) == 0) return true;
    std::remove(part);
    return false;
}

}  // namespace

bool ZLibCompress(const uint8_t* bytes, uint32_t length, TBlob* blob) { return MemoryPass(true, bytes, length, blob); }

bool ZLibUncompress(const uint8_t* bytes, uint32_t length, TBlob* blob) {
    return MemoryPass(false, bytes, length, blob);
}

namespace {

// One zlib-format pass from a terminal file to another.
bool FilePass(bool compress, int32_t inHandle, uint32_t length, int32_t outHandle, uint32_t* outLength) {
    if (outLength) *outLength = 0;
    z_stream zs;
    UseArena(&zs);
    const int init = compress ? deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY)
                              : inflateInit2(&zs, 15);
    if (init != Z_OK) return false;
    uint8_t input[kFilePiece], output[kFilePiece];
    uint32_t left = length;
    uint32_t produced = 0;
    bool ok = true;
    int ret = Z_OK;
    while (ok && ret != Z_STREAM_END) {
        if (zs.avail_in == 0 && left > 0) {
            const int32_t got = QX_Read(inHandle, input, std::min<uint32_t>(left, sizeof input));
            if (got <= 0) {
                ok = false;  // the file ends before length bytes
                break;
            }
            left -= static_cast<uint32_t>(got);
            zs.next_in = input;
            zs.avail_in = static_cast<uInt>(got);
        }
        // Z_FINISH only once every input byte has been read and handed to zlib.
        const int flush = left == 0 && zs.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_out = output;
        zs.avail_out = sizeof output;
        ret = compress ? deflate(&zs, flush) : inflate(&zs, flush);
        const auto have = static_cast<uint32_t>(sizeof output - zs.avail_out);
        // Z_BUF_ERROR is tolerated while output came out or input remains.
        if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && (have > 0 || zs.avail_in > 0))) ok = false;
        if (ok && have > 0) {
            // QX_Write returns 0 only when every byte was written.
            if (QX_Write(outHandle, output, have) != 0) ok = false;
            produced += have;
        }
        // Inflate: input used up, nothing more produced and no end of data: a cut input.
        if (ok && !compress && ret != Z_STREAM_END && left == 0 && zs.avail_in == 0 && have == 0) ok = false;
    }
    compress ? deflateEnd(&zs) : inflateEnd(&zs);
    if (outLength) *outLength = produced;
    return ok;
}

}  // namespace

bool ZLibCompressFile(int32_t inHandle, uint32_t length, int32_t outHandle, uint32_t* outLength) {
    return FilePass(true, inHandle, length, outHandle, outLength);
}

bool ZLibUncompressFile(int32_t inHandle, uint32_t length, int32_t outHandle, uint32_t* outLength) {
    return FilePass(false, inHandle, length, outHandle, outLength);
}

bool CompressedGetFromFile(const TCompressed* compressed, int32_t inHandle, int32_t outHandle) {
    if (!compressed || compressed->useData || compressed->size < 2) return false;
    // The file holds size minus 2 bytes: a size of 1026 copies 1024.
    const uint32_t stored = compressed->size - 2u;
    if (compressed->cType == 1) return ZLibUncompressFile(inHandle, stored, outHandle, nullptr);
    // Only types 0 (copied as they are) and 1 (zlib) are handled; any other type fails.
    if (compressed->cType != 0) return false;
    uint8_t piece[kFilePiece];
    for (uint32_t left = stored; left > 0;) {
        const int32_t got = QX_Read(inHandle, piece, std::min<uint32_t>(left, sizeof piece));
        if (got <= 0 || QX_Write(outHandle, piece, static_cast<uint32_t>(got)) != 0) return false;
        left -= static_cast<uint32_t>(got);
    }
    return true;
}

bool ZLibDeflateGZipStream(const char* inPath, const char* outPath) {
    char in[QX_MAX_PATH + 1], out[QX_MAX_PATH + 1], part[QX_MAX_PATH + 1];
    if (!HostPath(inPath, in) || !HostPath(outPath, out) || !PartPath(out, part)) return false;
    // Compared after the slash mapping, so "a\b" and "a/b" count as the same file.
    if (std::strcmp(in, out) == 0) return false;
    FILE* source = std::fopen(in, "rb");
    if (!source) return false;
    gzFile target = gzopen(part, "wb");
    if (!target) {
        std::fclose(source);
        return false;
    }
    uint8_t piece[kFilePiece];
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(piece, 1, sizeof piece, source);
        if (got > 0 && gzwrite(target, piece, static_cast<unsigned>(got)) != static_cast<int>(got)) ok = false;
        // A short read ends the loop, at end of file or on an error; ferror below tells which.
        if (!ok || got < sizeof piece) break;
    }
    if (std::ferror(source)) ok = false;
    std::fclose(source);
    if (gzclose(target) != Z_OK) ok = false;  // the last bytes and the trailer are written here
    return Commit(ok, part, out);
}

bool ZLibInflateGZipStream(const char* inPath, const char* outPath) {
    char in[QX_MAX_PATH + 1], out[QX_MAX_PATH + 1], part[QX_MAX_PATH + 1];
    if (!HostPath(inPath, in) || !HostPath(outPath, out) || !PartPath(out, part)) return false;
    if (std::strcmp(in, out) == 0) return false;
    // gzread passes a file that is not gzip through unchanged: check the header first.
    FILE* probe = std::fopen(in, "rb");
    if (!probe) return false;
    // EOF is turned into a byte too, but the false return stops the check first.
    const bool isGzip = SkipHeaderWith([probe](uint8_t* byte) {
        const int c = std::fgetc(probe);
        *byte = static_cast<uint8_t>(c);
        return c != EOF;
    });
    std::fclose(probe);
    if (!isGzip) return false;
    gzFile source = gzopen(in, "rb");
    if (!source) return false;
    FILE* target = std::fopen(part, "wb");
    if (!target) {
        gzclose(source);
        return false;
    }
    uint8_t piece[kFilePiece];
    bool ok = true;
    for (;;) {
        const int got = gzread(source, piece, sizeof piece);
        if (got < 0) ok = false;  // corrupt data, a wrong CRC-32 or length, a cut file
        if (got <= 0 || !ok) break;
        if (std::fwrite(piece, 1, static_cast<size_t>(got), target) != static_cast<size_t>(got)) ok = false;
    }
    int error = Z_OK;
    // gzerror gives the stream's last error, catching failures a plain 0 from gzread does not
    // show.
    gzerror(source, &error);
    if (error != Z_OK && error != Z_BUF_ERROR) ok = false;
    if (gzclose(source) != Z_OK) ok = false;
    if (std::fclose(target) != 0) ok = false;
    return Commit(ok, part, out);
}

bool ZLibDeflateStream(int32_t inHandle, int32_t outHandle) {
    z_stream zs;
    UseArena(&zs);
    // Window bits 29 (13 plus 16) make a gzip member with an 8 KB window, and memory level 4 keeps
    // deflate's state small.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 29, 4, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    uint8_t input[kFilePiece], output[kFilePiece];
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        const int32_t got = QX_Read(inHandle, input, sizeof input);
        if (got < 0) {
            ok = false;
            break;
        }
        // A read shorter than the piece is taken as the end: 2500 bytes read as 1024, 1024 and
        // 452, finishing on the third; exactly 2048 finishes on a third read of 0.
        flush = got < static_cast<int32_t>(sizeof input) ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = input;
        zs.avail_in = static_cast<uInt>(got);
        do {
            zs.next_out = output;
            zs.avail_out = sizeof output;
            if (deflate(&zs, flush) == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const auto have = static_cast<uint32_t>(sizeof output - zs.avail_out);
            if (have > 0 && QX_Write(outHandle, output, have) != 0) ok = false;
        } while (ok && zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return ok && QX_Flush(outHandle) == 0;
}

bool ZLibInflateStream(int32_t inHandle, int32_t outHandle) {
    // Inflates from the handle's current position; the file length is used only for the piece size
    // and progress.
    const int32_t start = QX_Seek(inHandle, 0, 1);
    const int32_t total = utilFileLen(inHandle);
    if (start < 0) return false;
    if (!SkipHeaderWith([inHandle](uint8_t* byte) { return QX_Read(inHandle, byte, 1) == 1; })) return false;
    z_stream zs;
    UseArena(&zs);
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    // Pieces are no larger than the file, and 1 byte when the length is 0 or unknown.
    const uint32_t pieceSize = total > 0 ? std::min<uint32_t>(kInflatePiece, static_cast<uint32_t>(total)) : 1;
    uint8_t input[kInflatePiece], output[kInflatePiece];
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    uint32_t length = 0;
    int32_t consumed = start;
    bool ok = true;
    int ret = Z_OK;
    while (ok && ret != Z_STREAM_END) {
        const int32_t got = QX_Read(inHandle, input, pieceSize);
        if (got <= 0) {
            ok = false;  // the data ends before the member does
            break;
        }
        consumed += got;
        zs.next_in = input;
        zs.avail_in = static_cast<uInt>(got);
        while (ok && zs.avail_in > 0 && ret != Z_STREAM_END) {
            zs.next_out = output;
            zs.avail_out = sizeof output;
            ret = inflate(&zs, Z_NO_FLUSH);
            // Corrupt data fails; Z_BUF_ERROR is allowed while this piece's input lasts.
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) ok = false;
            const auto have = static_cast<uint32_t>(sizeof output - zs.avail_out);
            crc = static_cast<uint32_t>(crc32(crc, output, have));
            length += have;
            if (ok && have > 0 && QX_Write(outHandle, output, have) != 0) ok = false;
        }
        if (gProgress) gProgress(consumed, total);
    }
    // The trailer: what is left of the input, then the file.
    uint8_t trailer[8];
    // After the end, the trailer starts at next_in; any part not yet read comes from the file.
    uint32_t have = ok ? std::min<uint32_t>(zs.avail_in, 8) : 0;
    if (ok) std::memcpy(trailer, zs.next_in, have);
    inflateEnd(&zs);
    if (!ok) return false;
    if (have < 8 && QX_Read(inHandle, trailer + have, 8 - have) != static_cast<int32_t>(8 - have)) return false;
    // length is 32-bit, so it wraps like the trailer's size field.
    if (LittleEndian32(trailer) != crc || LittleEndian32(trailer + 4) != length) return false;
    return QX_Flush(outHandle) == 0;
}

namespace {

// The files of ZLibInflateStreamToFiles, filled in order.
class FileSeries {
public:
    // Entries are filled in order; a negative size makes an entry take all remaining data.
    FileSeries(const ZLibFileEntry* entries, int32_t count) : entries_(entries), count_(count) {}
    ~FileSeries() { CloseCurrent(); }

    // Writes bytes across the entries (bytes after the last entry is full are
    // not wanted); false on a create or write failure.
    bool Put(const uint8_t* data, uint32_t length) {
        while (length > 0) {
            // Bytes beyond the last entry are dropped without error.
            if (index_ >= count_) return true;
            const ZLibFileEntry& entry = entries_[index_];
            if (handle_ < 0) {
                // Each file is created only when its first byte arrives; a null name fails.
                handle_ = entry.name ? QX_Create(entry.name, 0) : -1;
                if (handle_ < 0) return false;
                left_ = entry.size;
            }
            // With sizes {3, -1} and 10 bytes, 3 go to the first file, it is closed, and 7 go to
            // the second.
            const uint32_t n = left_ < 0 ? length : std::min<uint32_t>(length, static_cast<uint32_t>(left_));
            if (n > 0 && QX_Write(handle_, data, n) != 0) return false;
            data += n;
            length -= n;
            if (left_ >= 0) left_ -= static_cast<int32_t>(n);
            if (left_ == 0 && !Next()) return false;
        }
        return true;
    }
    bool AllFilled() const { return index_ >= count_; }
    // The open entry takes all the rest.
    bool RestOpen() const { return handle_ >= 0 && left_ < 0; }
    bool CloseCurrent() {
        if (handle_ < 0) return true;
        const bool ok = QX_Close(handle_) == 0;
        handle_ = -1;
        return ok;
    }

private:
    bool Next() {
        const bool ok = CloseCurrent();
        ++index_;
        return ok;
    }

    const ZLibFileEntry* entries_;
    int32_t count_;
    int32_t index_ = 0;
    int32_t handle_ = -1;
    int32_t left_ = 0;
};

bool OnFiles(bool deflate, const char* inPath, const char* outPath) {
    if (!inPath || !outPath || std::strcmp(inPath, outPath) == 0) return false;
    const int32_t in = QX_Open(inPath, 0);
    if (in < 0) return false;
    // QX_Create empties an existing output, which is deleted again on failure.
    const int32_t out = QX_Create(outPath, 0);
    if (out < 0) {
        QX_Close(in);
        return false;
    }
    bool ok = deflate ? ZLibDeflateStream(in, out) : ZLibInflateStream(in, out);
    QX_Close(in);
    // A failing close of the output also fails the call.
    if (QX_Close(out) != 0) ok = false;
    if (!ok) QX_Delete(outPath);
    return ok;
}

}  // namespace

bool ZLibDeflate(const char* inPath, const char* outPath) { return OnFiles(true, inPath, outPath); }

bool ZLibInflateStreamToFiles(int32_t inHandle, uint32_t length, const ZLibFileEntry* entries, int32_t count) {
    if (!entries || count <= 0) return false;
    const int32_t start = QX_Seek(inHandle, 0, 1);
    const int32_t total = utilFileLen(inHandle);
    if (start < 0 || total < start) return false;
    // length limits what is read from the input, header and trailer included, and is cut to the
    // bytes left in the file.
    uint32_t left = std::min<uint32_t>(length, static_cast<uint32_t>(total - start));
    // The header counts against length too.
    if (!SkipHeaderWith([inHandle, &left](uint8_t* byte) {
            if (left == 0 || QX_Read(inHandle, byte, 1) != 1) return false;
            --left;
            return true;
        }))
        return false;
    z_stream zs;
    UseArena(&zs);
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    FileSeries files(entries, count);
    uint8_t input[kInflatePiece], output[kInflatePiece];
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    uint32_t produced = 0;
    bool ok = true;
    int ret = Z_OK;
    while (ok && ret != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            const int32_t got = left > 0 ? QX_Read(inHandle, input, std::min<uint32_t>(left, sizeof input)) : 0;
            // Input used up before the end of the data leaves ret short of Z_STREAM_END, so the
            // result depends on the entries being filled.
            if (got <= 0) break;  // the input is used up
            left -= static_cast<uint32_t>(got);
            zs.next_in = input;
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = output;
        zs.avail_out = sizeof output;
        ret = inflate(&zs, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) ok = false;
        const auto have = static_cast<uint32_t>(sizeof output - zs.avail_out);
        crc = static_cast<uint32_t>(crc32(crc, output, have));
        produced += have;
        if (ok && have > 0) ok = files.Put(output, have);
        // Once every entry is full, reading stops; the rest of the input and the trailer are not
        // checked.
        if (files.AllFilled()) break;
    }
    if (ok && ret == Z_STREAM_END) {
        uint8_t trailer[8];
        uint32_t have = std::min<uint32_t>(zs.avail_in, 8);
        std::memcpy(trailer, zs.next_in, have);
        // The trailer bytes must also fit inside the remaining length.
        if (have < 8 && (left < 8 - have || QX_Read(inHandle, trailer + have, 8 - have) != static_cast<int32_t>(8 - have)))
            ok = false;
        if (ok && (LittleEndian32(trailer) != crc || LittleEndian32(trailer + 4) != produced)) ok = false;
    }
    inflateEnd(&zs);
    // Every entry filled, or the data ended whole in the entry that takes the rest.
    ok = ok && (files.AllFilled() || (files.RestOpen() && ret == Z_STREAM_END));
    return files.CloseCurrent() && ok;
}

bool ZLibInflate(const char* inPath, const char* outPath) { return OnFiles(false, inPath, outPath); }

// A null function turns progress reports off.
void ZLibSetProgressFunc(void (*progress)(int32_t done, int32_t total)) { gProgress = progress; }
