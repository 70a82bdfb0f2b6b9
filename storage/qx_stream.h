// Streams: every byte of traffic in the system (terminal files, memory blobs,
// sockets and devices, compressed and archived data, the secure channel,
// script-implemented streams) goes through this one object. A stream is a
// record of operations plus a per-kind configuration; decorators wrap another
// stream (their parent) to add buffering, compression, archiving or a protocol.
//
// Results: counts (>= 0) or negative error codes. Errors are sticky: once the
// lastError of a stream or of any parent is negative, reads and writes return
// it until someone clears it.
#pragma once

#include <cstddef>
#include <cstdint>

struct QxStream;
struct TLongBlob;
struct TBlob;

// Error codes of the core and the basic kinds.
enum : int32_t {
    QX_STREAM_E_FEEDBACK = -1,   // the feedback callback refused to go on
    QX_STREAM_E_NOBLOB = -3,     // a blob stream has no blob (archive streams: no more data)
    QX_STREAM_E_NOSTREAM = -4,   // no stream, or a file flush failed
    QX_STREAM_E_ARG = -5,        // bad position or no entry selected (archive streams)
    QX_STREAM_E_READ = -6,
    QX_STREAM_E_NOTAVAIL = -7,   // no such operation, or bad state
    QX_STREAM_E_WRITE = -8,
};

// Stream types.
enum : uint8_t {
    QX_STREAM_SCRIPT = 0,
    QX_STREAM_BUFFERED = 1,
    QX_STREAM_BLOB = 2,
    QX_STREAM_SOCKET = 3,
    QX_STREAM_FILE = 5,
    QX_STREAM_GZIP = 6,
    QX_STREAM_ARCHIVE = 8,
    QX_STREAM_DIRECT = 11,
    QX_STREAM_SECURE = 222,
};

using QxStreamWriteFn = int32_t (*)(const uint8_t* data, uint32_t length, QxStream* stream);
using QxStreamReadFn = int32_t (*)(uint8_t* buffer, uint32_t length, QxStream* stream);
using QxStreamFlushFn = int32_t (*)(int32_t flags, QxStream* stream);  // 1 read side, 2 write side, 3 both
using QxStreamSeekFn = int32_t (*)(int32_t offset, int32_t whence, QxStream* stream);
using QxStreamAvailableFn = int32_t (*)(QxStream* stream);
using QxStreamAllocFn = bool (*)(void* pointerAddress, uint32_t size);  // size 0 frees
using QxStreamCloseFn = void (*)(QxStream* stream);
using QxStreamFeedbackFn = bool (*)(uint8_t kind, uint16_t value1, uint16_t value2, void* context);

struct QxStreamDecoration {
    void (*destroy)(QxStream* stream);
    QxStream* parent;
};

struct QxStream {
    QxStreamDecoration* decoration;
    QxStreamWriteFn write;
    QxStreamReadFn read;
    QxStreamFlushFn flush;
    QxStreamSeekFn seek;
    QxStreamAvailableFn available;
    QxStreamAllocFn alloc;
    QxStreamCloseFn close;
    QxStreamFeedbackFn feedback;
    uint32_t timeout;
    int32_t lastError;
    void* specific;
    void* feedbackContext;
    uint8_t pending;  // bit 1 (value 1) set by reads, bit 2 (value 2) by writes
    uint8_t type;
};

// Default allocator: the terminal arena (sizes taken as 16-bit).
bool QxStreamMalloc(void* pointerAddress, uint32_t size);

QxStream* QxStreamCreate(QxStreamWriteFn write, QxStreamReadFn read, QxStreamFlushFn flush, QxStreamAllocFn alloc,
                         QxStreamCloseFn close, void* specific);
void QxStreamDestroy(QxStream* stream);
int32_t QxStreamWrite(QxStream* stream, const void* data, uint32_t length);
int32_t QxStreamRead(QxStream* stream, void* buffer, uint32_t length);
int32_t QxStreamWriteByte(QxStream* stream, uint8_t byte);
int32_t QxStreamFlush(QxStream* stream, int32_t flags);
int32_t QxStreamSeek(QxStream* stream, int32_t offset, int32_t whence);
int32_t QxStreamAvailable(QxStream* stream);
int32_t QxStreamSetMethod(QxStream* stream, int which, void* function, void* context = nullptr);
void QxStreamSetType(QxStream* stream, uint8_t type);
int32_t QxStreamGetType(const QxStream* stream);
void* QxGetStreamSpecificCfg(const QxStream* stream);
void QxSetStreamSpecificCfg(QxStream* stream, void* specific);
QxStreamAllocFn QxStreamGetMalloc(const QxStream* stream);
uint32_t QxStreamGetTimeout(const QxStream* stream);
void QxStreamSetTimeout(QxStream* stream, uint32_t timeout);
int32_t QxStreamGetLastError(const QxStream* stream);
void QxStreamSetLastError(QxStream* stream, int32_t error);
QxStream* QxStreamGetParent(QxStream* stream);
QxStream* QxStreamDecorateWith(QxStream* parent, QxStream* stream);
// On failure null is returned and the configuration stays with the caller.
QxStream* QxStreamCreateDecorater(QxStream* parent, QxStreamWriteFn write, QxStreamReadFn read, QxStreamFlushFn flush,
                                  QxStreamCloseFn close, void* specific);
void QxStreamRemoveDecorator(QxStream* stream);
bool QxStreamFeedback(QxStream* stream, uint8_t kind, uint16_t value1, uint16_t value2);
int32_t QxStreamWriteInt(QxStream* stream, uint32_t value, int mode);
int32_t QxStreamReadInt(QxStream* stream, uint32_t* address, int mode);
int32_t QxStreamCopy(QxStream* destination, QxStream* source, int32_t total, int32_t chunk);

// ---- file streams (type 5) ----
struct QxFileStreamCfg {
    int32_t handle;
    char* name;  // arena text
};
QxStream* FILE_CreateStream(const char* path, uint16_t mode);
QxStream* FILE_CreateStreamFromHandle(QxFileStreamCfg* configuration);
int32_t FILE_GetHandle(const QxStream* stream);
bool FILE_GetName(const QxStream* stream, char* buffer, uint32_t size);
int32_t FILE_Length(const QxStream* stream);

// ---- long-blob and blob streams (type 2) ----
QxStream* LBLOB_CreateStream(TLongBlob* blob);
QxStream* LBLOB_CreateStreamDefault();
TLongBlob* LBLOB_GetSource(const QxStream* stream);
int32_t LBLOB_GetCursor(const QxStream* stream);
int32_t LBLOB_GetMaxWrite(const QxStream* stream);
QxStream* BLOB_CreateStream(TBlob* readBlob, TBlob* writeBlob);

// ---- buffered streams (type 1) ----
QxStream* BufferedCreateStream(QxStream* parent, uint32_t size);
// Byte access used by the module loader: the current byte, the next byte, the previous byte.
// 0xFF stands for "no more data" (check QxStreamGetLastError to tell an error).
uint8_t BufferedGetByteStream(QxStream* stream);
uint8_t BufferedNextByteStream(QxStream* stream);
uint8_t BufferedPrvByteStream(QxStream* stream);
TLongBlob* BufferedGetWriteBufferStream(QxStream* stream);
// Reads up to length bytes through the buffer, stopping at the end of the
// parent's data or at an error: the count of real bytes (0 at the end), or a
// negative error. It never pads with 0xFF, so callers can tell a truncated
// input (the module loader uses it). A QxStreamRead on a buffered stream
// behaves the same (at most 65535 bytes per call).
int32_t BufferedReadBytes(QxStream* stream, uint8_t* buffer, uint32_t length);

// ---- receive cache (socket streams) ----
// A long blob of a fixed size holding received bytes from readOffset to fill.
struct QxStreamCache {
    TLongBlob* data;
    uint32_t readOffset;
    uint32_t fill;
};
QxStreamCache* StreamCacheCreate(uint32_t size);
// Appends received bytes (moving the unread ones to the front when needed);
// returns the count stored (less than length when the cache is full).
int32_t StreamCacheWrite(QxStreamCache* cache, const uint8_t* data, uint32_t length);
int32_t StreamCacheAvailable(const QxStreamCache* cache);
int32_t StreamCacheRead(QxStreamCache* cache, uint8_t* buffer, uint32_t length);
void StreamCacheFlush(QxStreamCache* cache);
void StreamCacheDestroy(QxStreamCache** cache);
