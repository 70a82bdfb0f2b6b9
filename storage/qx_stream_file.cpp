// File stream (type 5): a stream over a terminal file handle.
#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"

namespace {

// One QX_Read asks for at most 65535 bytes, so a caller wanting more must read again.
constexpr uint32_t kMaxRead = 0xFFFF;

QxFileStreamCfg* Cfg(const QxStream* stream) {
    return static_cast<QxFileStreamCfg*>(stream ? stream->specific : nullptr);
}

int32_t FileRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    QxFileStreamCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_READ;
    if (!buffer || length == 0) return 0;
    // Any negative QX_Read result becomes the read error; 0 passes through as the end of the file.
    const int32_t got = QX_Read(cfg->handle, buffer, std::min(length, kMaxRead));
    return got < 0 ? QX_STREAM_E_READ : got;
}

int32_t FileWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    QxFileStreamCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_WRITE;
    if (!data || length == 0) return 0;
    length = std::min<uint32_t>(length, INT32_MAX);
    // QX_Write gives 0 for success, not a count, so success reports the whole clamped length and
    // anything else is the write error.
    return QX_Write(cfg->handle, data, length) == 0 ? static_cast<int32_t>(length) : QX_STREAM_E_WRITE;
}

int32_t FileSeek(int32_t offset, int32_t whence, QxStream* stream) {
    QxFileStreamCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_NOTAVAIL;
    const int32_t result = QX_Seek(cfg->handle, offset, whence);
    if (result > 0) stream->lastError = 0;
    return result;
}

int32_t FileAvailable(QxStream* stream) {
    QxFileStreamCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_NOTAVAIL;
    // A seek of 0 from the current position reads the position without moving. The result is the
    // length minus the position, or 0 at or past the end.
    const int32_t position = QX_Seek(cfg->handle, 0, 1);
    if (position < 0) return QX_STREAM_E_READ;
    const int32_t length = utilFileLen(cfg->handle);
    return length > position ? length - position : 0;
}

int32_t FileFlush(int32_t flags, QxStream* stream) {
    QxFileStreamCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_NOSTREAM;
    // With no buffer of its own, flags 0 and 1 succeed at once. Flags 2 and 3 check that the
    // handle still seeks, then commit through QX_Flush; any other value fails.
    switch (flags) {
        case 0:
        case 1:
            return 0;
        case 2:
        case 3:
            if (QX_Seek(cfg->handle, 0, 1) < 0) return QX_STREAM_E_NOSTREAM;
            return QX_Flush(cfg->handle) == 0 ? 0 : QX_STREAM_E_NOSTREAM;
        default:
            return QX_STREAM_E_NOSTREAM;
    }
}

void FileClose(QxStream* stream) {
    QxFileStreamCfg* cfg = Cfg(stream);
    if (!cfg) return;
    // This frees what FILE_CreateStream made: the handle, the copied name and the configuration.
    // Clearing specific makes a second close return early.
    QX_Close(cfg->handle);
    QX_MemFree(&cfg->name);
    QX_Delete(cfg);
    stream->specific = nullptr;
}

// Streams over a caller's configuration leave it alone.
void FileCloseNothing(QxStream*) {}

// Both constructors share this; the close function passed in decides whether the stream owns the
// configuration.
QxStream* Make(QxFileStreamCfg* cfg, QxStreamCloseFn close) {
    QxStream* stream = QxStreamCreate(FileWrite, FileRead, FileFlush, QxStreamMalloc, close, cfg);
    if (!stream) return nullptr;
    stream->seek = FileSeek;
    stream->available = FileAvailable;
    stream->type = QX_STREAM_FILE;
    return stream;
}

// specific must also be set, so a closed file stream is not recognised and the accessors below
// return -1 or false.
bool IsFileStream(const QxStream* stream) { return stream && stream->read == FileRead && stream->specific; }

}  // namespace

QxStream* FILE_CreateStream(const char* path, uint16_t mode) {
    if (!path) return nullptr;
    auto* cfg = QX_New<QxFileStreamCfg>();
    if (!cfg) return nullptr;
    // The path is copied so FILE_GetName still has it after the caller's string is gone.
    const size_t length = std::strlen(path);
    if (!QX_MemMAlloc(&cfg->name, length + 1)) {
        QX_Delete(cfg);
        return nullptr;
    }
    std::memcpy(cfg->name, path, length + 1);
    cfg->handle = QX_Open(path, mode);
    if (cfg->handle < 0) {
        QX_MemFree(&cfg->name);
        QX_Delete(cfg);
        return nullptr;
    }
    QxStream* stream = Make(cfg, FileClose);
    // Each failure undoes the earlier steps, so a failed creation leaves nothing open or
    // allocated.
    if (!stream) {
        QX_Close(cfg->handle);
        QX_MemFree(&cfg->name);
        QX_Delete(cfg);
    }
    return stream;
}

// FileCloseNothing is used, so closing this stream leaves the caller's handle open and the
// configuration in place.
QxStream* FILE_CreateStreamFromHandle(QxFileStreamCfg* configuration) {
    if (!configuration) return nullptr;
    return Make(configuration, FileCloseNothing);
}

int32_t FILE_GetHandle(const QxStream* stream) { return IsFileStream(stream) ? Cfg(stream)->handle : -1; }

bool FILE_GetName(const QxStream* stream, char* buffer, uint32_t size) {
    if (!IsFileStream(stream) || !buffer) return false;
    const char* name = Cfg(stream)->name;
    if (!name) return false;
    const size_t length = std::strlen(name);
    // The buffer must hold the name and its terminator: a 5-character name needs a size of at
    // least 6. A smaller buffer is left untouched.
    if (size <= length) return false;
    std::memcpy(buffer, name, length + 1);
    return true;
}

int32_t FILE_Length(const QxStream* stream) {
    if (!IsFileStream(stream)) return -1;
    return utilFileLen(Cfg(stream)->handle);
}
