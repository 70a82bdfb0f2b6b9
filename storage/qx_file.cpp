// The terminal file API: a table of 128 open files over host files, memory
// files and cached files, with the bookkeeping the file monitor shows.
#include "storage/qx_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "storage/qx_stream.h"
#include "storage/qx_stream_internal.h"
#include "typed/typed_value.h"

namespace {

// Handles are slot indexes offset by this value: slot 0 is handle 3, and slot 5 is handle 8.
// Record() rejects every handle outside [3, 3 + QX_MAX_FILES).
constexpr int32_t kFirstHandle = 3;
// Only the memory bit decides whether two opens share a record. A plain open and a cached open of
// the same path therefore share the first open's record, and the second open's cached flag is
// ignored.
constexpr uint16_t kFlagMask = QX_O_MEMORY;

// This is the last stdio operation on a host file. PrepareHost uses it to insert the positioning
// call that C needs when an update stream switches between reading and writing.
enum class LastOp : uint8_t { None, Read, Write };

}  // namespace

// One record exists for each distinct path and memory-or-host pair, and any number of slots may
// point at it. A memory record uses only `memory`. Any other record has `host`, and `cache` as
// well when it was first opened cached. Handles that share a record share one position.
struct QxOpenFile {
    uint16_t flags;                // open flags of the first open
    char path[QX_MAX_PATH + 1];    // host path (separators made "/")
    int32_t openCount;             // slots referring to this record
    FILE* host;                    // plain and cached files
    QxStream* memory;              // memory files
    TLongBlob* cache;              // cached files: the whole content
    uint32_t cachePosition;
    LastOp lastOp;                 // a C update stream needs a seek between reads and writes
};

// Slot i serves handle i + kFirstHandle, and null marks a free slot. The same record may sit in
// several slots.
QxOpenFile* gTabHnd[QX_MAX_FILES] = {};
// Counts used slots, not records: two handles on one file count twice.
int32_t gFileCount = 0;

namespace {

// A singly linked list; FileInfo_put pushes at the head, so walking it gives the newest open
// first.
QxFileInfo* gfileinfo = nullptr;            // newest first
// This stays null for handles opened under the special names, which never get an entry.
QxFileInfo* gHNDinfo[QX_MAX_FILES] = {};    // handle -> its entry in gfileinfo

// ---- helpers ------------------------------------------------------------------

// Copies a terminal path into a host path ("\\" becomes "/"); false when too long.
bool HostPath(const char* path, char (&out)[QX_MAX_PATH + 1]) {
    if (!path) return false;
    const size_t length = std::strlen(path);
    if (length > QX_MAX_PATH) return false;
    // The loop runs through index `length` so the terminator is copied too. For example,
    // "a\\b.dat" becomes "a/b.dat". A path of exactly QX_MAX_PATH bytes fits because the buffer
    // has one extra byte.
    for (size_t i = 0; i <= length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

QxOpenFile* Record(int32_t handle) {
    // Handle 2 or handle 3 + QX_MAX_FILES yields null. So does a valid handle whose slot is free.
    if (handle < kFirstHandle || handle >= kFirstHandle + QX_MAX_FILES) return nullptr;
    return gTabHnd[handle - kFirstHandle];
}

// A linear scan over every slot that returns the first match. Called with flags 0, it can only
// match non-memory records.
QxOpenFile* FindRecord(const char* hostPath, uint16_t flags) {
    for (QxOpenFile* record : gTabHnd) {
        if (record && (record->flags & kFlagMask) == (flags & kFlagMask) && std::strcmp(record->path, hostPath) == 0)
            return record;
    }
    return nullptr;
}

// The table's books: gFileCount is the number of slots in use, and every
// record's open count is the number of slots that refer to it.
bool TableConsistent() {
    // This is quadratic in the table size and runs only inside assertions after each change to the
    // table.
    int32_t used = 0;
    for (const QxOpenFile* record : gTabHnd) {
        if (!record) continue;
        ++used;
        int32_t referring = 0;
        for (const QxOpenFile* other : gTabHnd) referring += other == record ? 1 : 0;
        if (record->openCount != referring) return false;
    }
    return used == gFileCount;
}

// A cached file's position stays inside its content.
bool CacheConsistent(const QxOpenFile* record) {
    return !record->cache || record->cachePosition <= record->cache->len;
}

// Files opened under these names get no file information entry. They stay out of the monitor, and
// GetFileName falls back to the record's host path for them.
bool IsSpecialName(const char* name) { return std::strcmp(name, "$RST") == 0 || std::strcmp(name, "$LG$") == 0; }

void PrepareHost(QxOpenFile* record, LastOp next) {
    // Seeking by 0 from the current position moves nothing but meets the C rule. No seek is needed
    // after None, because every path that sets None has just positioned or flushed the stream.
    if (record->lastOp != LastOp::None && record->lastOp != next) std::fseek(record->host, 0, SEEK_CUR);
    record->lastOp = next;
}

// Returns the size in bytes and leaves the stream where it was, or -1 when the position can't be
// read or the end can't be reached.
int64_t HostLength(FILE* host) {
    const long position = std::ftell(host);
    if (position < 0 || std::fseek(host, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(host);
    std::fseek(host, position, SEEK_SET);
    return end;
}

// ---- file information lists -------------------------------------------------------

// Host copies of the rows, by handle, for the file monitor on the window's
// thread; the order number puts the newest first.
struct FileRowMirror {
    std::mutex mutex;
    QxFileRow rows[QX_MAX_FILES];
    // `next` is pre-incremented, so the first row gets order 1 and 0 can mean "no row".
    uint64_t order[QX_MAX_FILES] = {};  // 0: no row
    uint64_t next = 0;
};

FileRowMirror& fileRows() {
    // A function-local static is built on first use, and C++ makes that construction thread-safe.
    static FileRowMirror mirror;
    return mirror;
}

// Name and path both take the terminal path as the caller gave it, not the converted host path.
// Read and write sizes start at 0, and the open time is local "HH:MM:SS " with a trailing space.
void FileInfo_put(int32_t handle, const char* name) {
    auto* info = QX_New<QxFileInfo>();
    if (!info) return;
    info->name = StringSet(nullptr, name);  // cut at 255 bytes
    info->path = StringSet(nullptr, name);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(info->openTime, sizeof info->openTime, "%H:%M:%S ", &local);
    info->next = gfileinfo;
    gfileinfo = info;
    gHNDinfo[handle - kFirstHandle] = info;
    FileRowMirror& mirror = fileRows();
    std::lock_guard lock(mirror.mutex);
    const int slot = handle - kFirstHandle;
    // The row holds its own std::string copies, so it stays valid after FileInfo_del frees the
    // strings.
    mirror.rows[slot] = QxFileRow{std::string(reinterpret_cast<const char*>(info->name ? info->name->data : nullptr),
                                              info->name ? info->name->len : 0),
                                  std::string(reinterpret_cast<const char*>(info->path ? info->path->data : nullptr),
                                              info->path ? info->path->len : 0),
                                  0, 0, info->openTime};
    mirror.order[slot] = ++mirror.next;
}

void FileInfo_del(int32_t handle) {
    // QX_Close calls this before it checks the handle, so out-of-range handles must be filtered
    // here.
    if (handle < kFirstHandle || handle >= kFirstHandle + QX_MAX_FILES) return;
    QxFileInfo* info = gHNDinfo[handle - kFirstHandle];
    if (!info) return;
    gHNDinfo[handle - kFirstHandle] = nullptr;
    {
        FileRowMirror& mirror = fileRows();
        std::lock_guard lock(mirror.mutex);
        mirror.order[handle - kFirstHandle] = 0;
        mirror.rows[handle - kFirstHandle] = QxFileRow{};
    }
    // Walking pointer-to-link lets the head and inner nodes be unlinked the same way.
    for (QxFileInfo** link = &gfileinfo; *link; link = &(*link)->next) {
        if (*link == info) {
            *link = info->next;
            break;
        }
    }
    TypeDestroy(QX_TYPE_STRING, &info->name);
    TypeDestroy(QX_TYPE_STRING, &info->path);
    QX_Delete(info);
}

// Callers pass a handle that Record() has accepted, so the index is in range. The size logged is
// the length requested, before any clamping, not the count actually moved.
void InfoWriteRead(int32_t handle, uint32_t length, bool isWrite) {
    QxFileInfo* info = gHNDinfo[handle - kFirstHandle];
    if (!info) return;
    (isWrite ? info->lastWriteSize : info->lastReadSize) = length;
    FileRowMirror& mirror = fileRows();
    std::lock_guard lock(mirror.mutex);
    QxFileRow& row = mirror.rows[handle - kFirstHandle];
    (isWrite ? row.lastWriteSize : row.lastReadSize) = length;
}

// ---- cached files -------------------------------------------------------------------

// Loads the whole file into the cache and rewinds; false when it can't be held.
bool FileCache_Put(QxOpenFile* record) {
    // The cap at INT32_MAX keeps the cache length and every position the API returns within
    // int32_t.
    const int64_t size = HostLength(record->host);
    if (size < 0 || size > INT32_MAX) return false;
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!blob) return false;
    // An empty file keeps the fresh blob with no resize and no read.
    if (size > 0) {
        std::fseek(record->host, 0, SEEK_SET);
        if (!LongBlobResize(blob, static_cast<uint32_t>(size)) ||
            std::fread(blob->data, 1, static_cast<size_t>(size), record->host) != static_cast<size_t>(size)) {
            TypeDestroy(QX_TYPE_LONGBLOB, &blob);
            return false;
        }
    }
    // The host is rewound and `lastOp` is cleared, so FileCache_Flush later starts from a known
    // state. On failure, `record->cache` stays null.
    std::fseek(record->host, 0, SEEK_SET);
    record->lastOp = LastOp::None;
    record->cache = blob;
    record->cachePosition = 0;
    return true;
}

int32_t FileCache_Read(QxOpenFile* record, void* buffer, uint32_t length) {
    QX_ASSERT(CacheConsistent(record));
    // The content length is the read limit, and the position advances through the pointer.
    return LongBlobReadAt(record->cache, record->cache->len, &record->cachePosition, buffer, length);
}

uint32_t FileCache_Write(QxOpenFile* record, const void* data, uint32_t length) {
    TLongBlob* blob = record->cache;
    // The sum is taken in 64 bits so a position near the limit plus a large length can't wrap. For
    // example, position 10, length 12 and a 5-byte write give end 15, so the blob grows to 15, all
    // 5 bytes are copied and the position becomes 15. If the resize fails, room is 2 and only 2
    // bytes are written.
    const uint64_t end = static_cast<uint64_t>(record->cachePosition) + length;
    // When the content can't grow, only what fits is written.
    if (end > blob->len && end <= INT32_MAX) LongBlobResize(blob, static_cast<uint32_t>(end));
    const uint32_t room = blob->len > record->cachePosition ? blob->len - record->cachePosition : 0;
    const uint32_t count = std::min(room, length);
    if (count) std::memcpy(blob->data + record->cachePosition, data, count);
    record->cachePosition += count;
    QX_ASSERT(CacheConsistent(record));
    return count;
}

// Any whence other than 1 or 2 seeks from 0, and the result is clamped to [0, len], so a cached
// file can't seek past its end. With len 100, offset -10 from the end gives 90, and then +50 from
// the current position clamps to 100.
int32_t FileCache_Seek(QxOpenFile* record, int32_t offset, int32_t whence) {
    int64_t base = 0;
    if (whence == 1) base = record->cachePosition;
    if (whence == 2) base = record->cache->len;
    record->cachePosition = static_cast<uint32_t>(std::clamp<int64_t>(base + offset, 0, record->cache->len));
    return static_cast<int32_t>(record->cachePosition);
}

// Writes the cache over the file from its start and rewinds the host file.
int32_t FileCache_Flush(QxOpenFile* record) {
    const TLongBlob* blob = record->cache;
    int32_t result = 0;
    // Only a failed rewind returns early. The steps after it still run and record any failure in
    // `result`, and the stream is rewound at the end.
    if (std::fseek(record->host, 0, SEEK_SET) != 0) return -1;
    if (blob->len && std::fwrite(blob->data, 1, blob->len, record->host) != blob->len) result = -1;
    if (std::fflush(record->host) != 0) result = -1;
    // Truncating to the cache length drops the old tail when the content has shrunk. It is skipped
    // when the write or flush failed, so a partial write never also loses the file's end. The
    // cache position is left unchanged.
    if (result == 0 && ftruncate(fileno(record->host), static_cast<off_t>(blob->len)) != 0) result = -1;
    std::fseek(record->host, 0, SEEK_SET);
    record->lastOp = LastOp::None;
    return result;
}

void FileCache_Remove(QxOpenFile* record) { TypeDestroy(QX_TYPE_LONGBLOB, &record->cache); }

// ---- records ----------------------------------------------------------------------------

QxOpenFile* NewRecord(const char* hostPath, uint16_t flags) {
    // The caller sets `openCount`. The path fits because HostPath already limited it to
    // QX_MAX_PATH.
    auto* record = QX_New<QxOpenFile>();
    if (!record) return nullptr;
    record->flags = flags;
    std::memcpy(record->path, hostPath, std::strlen(hostPath) + 1);
    // A memory record never touches the file system: its path only serves as the key in
    // FindRecord.
    if (flags & QX_O_MEMORY) {
        record->memory = VL_Create();
        if (record->memory) return record;
        QX_Delete(record);
        return nullptr;
    }
    // "r+b" opens for reading and writing without truncating, and fails when the file is missing.
    record->host = std::fopen(hostPath, "r+b");
    if (!record->host && errno == ENOENT && (flags & QX_O_CREATE)) {
        // Create only what is missing: a file that exists but can't be opened
        // for update (no permission, a directory) is never emptied.
        const int fd = ::open(hostPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            record->host = fdopen(fd, "r+b");
            if (!record->host) ::close(fd);
        }
    }
    if (!record->host) {
        QX_Delete(record);
        return nullptr;
    }
    // A cached record that can't load its content is discarded whole, host stream included.
    if ((flags & QX_O_CACHED) && !FileCache_Put(record)) {
        std::fclose(record->host);
        QX_Delete(record);
        return nullptr;
    }
    return record;
}

// Memory content is simply dropped, while cached content is written back first. The result is -1
// if the flush or the fclose failed, and the record is freed in every case.
int32_t ReallyClose(QxOpenFile* record) {
    int32_t result = 0;
    if (record->memory) VL_Close(&record->memory);
    if (record->cache) {
        result = FileCache_Flush(record);
        FileCache_Remove(record);
    }
    if (record->host && std::fclose(record->host) != 0) result = -1;
    record->host = nullptr;
    QX_Delete(record);
    return result;
}

// Empties an open record in place (its handles keep working on the empty file).
bool EmptyRecord(QxOpenFile* record) {
    if (record->memory) return LBLOB_Reset(record->memory);
    // Buffered bytes are flushed first so they can't land in the file after the truncation.
    std::fflush(record->host);
    if (ftruncate(fileno(record->host), 0) != 0) return false;
    std::fseek(record->host, 0, SEEK_SET);
    record->lastOp = LastOp::None;
    if (record->cache) {
        record->cachePosition = 0;
        return LongBlobResize(record->cache, 0);
    }
    return true;
}

}  // namespace

// ---- memory files ----------------------------------------------------------------------

QxStream* VL_Create() { return LBLOB_CreateStreamDefault(); }

int32_t VL_Read(QxStream* stream, void* buffer, uint32_t length) {
    // Returns 0 when the stream has no long-blob configuration or the buffer is null.
    QxLblobCfg* cfg = LBLOB_Config(stream);
    if (!cfg || !buffer) return 0;
    // A memory file's content is all in its own long blob, the cursor inside it.
    QX_ASSERT(cfg->owned && cfg->cursor <= cfg->maxWrite && cfg->maxWrite <= cfg->blob->len);
    // Only written bytes are content: the growth room after them is not.
    return LongBlobReadAt(cfg->blob, cfg->maxWrite, &cfg->cursor, buffer, length);
}

int32_t VL_Write(QxStream* stream, const void* data, uint32_t length) {
    return LBLOB_WriteAll(stream, static_cast<const uint8_t*>(data), length);
}

int32_t VL_Seek(QxStream* stream, int32_t offset, int32_t whence) {
    // The end of a memory file is `maxWrite`, the written bytes, and seeks are clamped to [0,
    // maxWrite]. An unknown whence returns 0 without moving the cursor.
    QxLblobCfg* cfg = LBLOB_Config(stream);
    if (!cfg) return -1;
    int64_t base;
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = cfg->cursor; break;
        case 2: base = cfg->maxWrite; break;
        default: return 0;
    }
    cfg->cursor = static_cast<uint32_t>(std::clamp<int64_t>(base + offset, 0, cfg->maxWrite));
    return static_cast<int32_t>(cfg->cursor);
}

void VL_Close(QxStream** stream) {
    if (!stream || !*stream) return;
    (*stream)->pending = 0;  // nothing to flush: the content goes with the stream
    QxStreamDestroy(*stream);
    *stream = nullptr;
}

// ---- file API ----------------------------------------------------------------------------

int32_t QX_Open(const char* path, uint16_t flags) {
    // First the path is converted, then the lowest free slot is taken. After that, the record is
    // shared or created. Only then is the slot filled, so every failure returns -1 with the table
    // unchanged.
    char hostPath[QX_MAX_PATH + 1];
    if (!HostPath(path, hostPath) || hostPath[0] == '\0') return -1;
    int slot = -1;
    for (int i = 0; i < QX_MAX_FILES; ++i) {
        if (!gTabHnd[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return -1;
    QxOpenFile* record = FindRecord(hostPath, flags);
    // An existing record is reused whatever the other flags say, so creating or caching on a
    // second open has no effect.
    if (record) {
        ++record->openCount;
    } else {
        record = NewRecord(hostPath, flags);
        if (!record) return -1;
        record->openCount = 1;
    }
    gTabHnd[slot] = record;
    ++gFileCount;
    QX_ASSERT(TableConsistent());
    const int32_t handle = slot + kFirstHandle;
    // The entry goes into gHNDinfo under this slot, and QX_Close removes it through the same
    // handle.
    if (!IsSpecialName(path)) FileInfo_put(handle, path);
    // The seek happens once, here. Because handles on one record share a position, it also moves
    // every other handle on that file.
    if (flags & QX_O_APPEND) QX_Seek(handle, 0, 2);
    return handle;
}

int32_t QX_Create(const char* path, uint16_t flags) {
    char hostPath[QX_MAX_PATH + 1];
    if (!HostPath(path, hostPath) || hostPath[0] == '\0') return -1;
    // The lookup uses the converted path and the memory bit of `flags`, exactly as QX_Open will.
    if (QxOpenFile* open = FindRecord(hostPath, flags)) {
        // Deleting a file that is open would leave its handles on a lost copy:
        // empty it in place instead.
        if (!EmptyRecord(open)) return -1;
    } else if (!(flags & QX_O_MEMORY)) {
        // Removal makes the later create start from an empty file. A failed removal, such as for a
        // missing file, is ignored. A memory file that isn't open needs nothing, because a new one
        // starts empty.
        std::remove(hostPath);
    }
    return QX_Open(path, static_cast<uint16_t>(flags | QX_O_CREATE));
}

int32_t QX_Close(int32_t handle) {
    QxOpenFile* record = Record(handle);
    // This runs before the handle check and skips out-of-range handles and handles without an
    // entry.
    FileInfo_del(handle);
    if (!record) return -1;
    QX_ASSERT(record->openCount > 0);
    gTabHnd[handle - kFirstHandle] = nullptr;
    if (gFileCount > 0) --gFileCount;
    --record->openCount;
    QX_ASSERT(TableConsistent());
    // Earlier closes of a shared record only free the slot. The last one flushes and releases the
    // file and returns that result.
    if (record->openCount > 0) return 0;
    return ReallyClose(record);
}

int32_t QX_Read(int32_t handle, void* buffer, uint32_t length) {
    QxOpenFile* record = Record(handle);
    // The return value is the byte count. 0 covers a bad handle, a null buffer, a zero length and
    // the end of file alike.
    if (!record || !buffer) return 0;
    InfoWriteRead(handle, length, false);
    if (length == 0) return 0;
    // Clamping keeps the count within the int32_t return.
    length = std::min<uint32_t>(length, INT32_MAX);
    if (record->memory) return VL_Read(record->memory, buffer, length);
    if (record->cache) return FileCache_Read(record, buffer, length);
    PrepareHost(record, LastOp::Read);
    return static_cast<int32_t>(std::fread(buffer, 1, length, record->host));
}

int32_t QX_Write(int32_t handle, const void* data, uint32_t length) {
    QxOpenFile* record = Record(handle);
    if (!record) return -1;
    // The size is logged even when the call then fails for null data.
    InfoWriteRead(handle, length, true);
    if (length == 0) return 0;
    if (!data) return -1;
    length = std::min<uint32_t>(length, INT32_MAX);
    uint32_t written;
    if (record->memory) {
        const int32_t r = VL_Write(record->memory, static_cast<const uint8_t*>(data), length);
        written = r > 0 ? static_cast<uint32_t>(r) : 0;
    } else if (record->cache) {
        written = FileCache_Write(record, data, length);
    } else {
        PrepareHost(record, LastOp::Write);
        written = static_cast<uint32_t>(std::fwrite(data, 1, length, record->host));
    }
    // A complete write returns 0. A partial write returns the bytes written, for example 4 of 10,
    // and a write of nothing returns -1.
    if (written == length) return 0;
    return written == 0 ? -1 : static_cast<int32_t>(written);
}

int32_t QX_WriteAt(int32_t handle, uint32_t offset, const void* data, uint32_t length) {
    QxOpenFile* record = Record(handle);
    // Rejects an end beyond INT32_MAX, for example offset 0x7FFFFFF0 with length 0x20.
    if (!record || (!data && length) || uint64_t{offset} + length > INT32_MAX) return -1;
    // Memory and cached files seek, write and flush through the public calls. For a cached file,
    // that flush rewrites the whole content on the host.
    if (record->memory || record->cache || !record->host) {
        if (QX_Seek(handle, static_cast<int32_t>(offset), 0) != static_cast<int32_t>(offset)) return -1;
        return QX_Write(handle, data, length) == 0 && QX_Flush(handle) == 0 ? 0 : -1;
    }
    InfoWriteRead(handle, length, true);
    // Bytes the stream holds go first; its read buffer must not outlive the write.
    if (std::fflush(record->host) != 0) return -1;
    const int fd = fileno(record->host);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < length;) {
        // pwrite writes at the offset directly, bypassing the stdio buffer. The loop retries after
        // EINTR and continues after a short write.
        const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<uint32_t>(n);
    }
    record->lastOp = LastOp::None;
    // The stream then stands just after the written bytes: offset 100 and length 8 leave it at
    // 108.
    return std::fseek(record->host, static_cast<long>(offset) + static_cast<long>(length), SEEK_SET) == 0 ? 0 : -1;
}

int32_t QX_Seek(int32_t handle, int32_t offset, int32_t whence) {
    QxOpenFile* record = Record(handle);
    if (!record) return -1;
    if (record->memory) return VL_Seek(record->memory, offset, whence);
    if (record->cache) return FileCache_Seek(record, offset, whence);
    int origin;
    switch (whence) {
        case 0: origin = SEEK_SET; break;
        case 1: origin = SEEK_CUR; break;
        case 2: origin = SEEK_END; break;
        default: return -1;
    }
    // The fseek itself satisfies the read/write switching rule, so PrepareHost has nothing to add
    // afterwards.
    record->lastOp = LastOp::None;
    if (std::fseek(record->host, offset, origin) != 0) return -1;
    const long position = std::ftell(record->host);
    // Returns the new position, or -1 when it can't be read or exceeds int32_t.
    return position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position);
}

int32_t QX_Flush(int32_t handle) {
    QxOpenFile* record = Record(handle);
    if (!record) return -1;
    // A cached file writes its whole content back. A memory file has no host and returns 0.
    if (record->cache) return FileCache_Flush(record);
    if (record->host) {
        record->lastOp = LastOp::None;
        return std::fflush(record->host) == 0 ? 0 : -1;
    }
    return 0;
}

// True when a handle of the table has the host file open. The host deletes
// and renames open files without a word, leaving the handles on a lost copy:
// such paths are refused.
static bool HostFileIsOpen(const char* hostPath) { return FindRecord(hostPath, 0) != nullptr; }

int32_t QX_Rename(const char* from, const char* to) {
    char hostFrom[QX_MAX_PATH + 1];
    char hostTo[QX_MAX_PATH + 1];
    if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
    // Paths are compared as converted strings, and memory records never block a rename.
    if (HostFileIsOpen(hostFrom) || HostFileIsOpen(hostTo)) return -1;
    return std::rename(hostFrom, hostTo) == 0 ? 0 : -1;
}

int32_t QX_Delete(const char* path) {
    char hostPath[QX_MAX_PATH + 1];
    if (!HostPath(path, hostPath)) return -1;
    if (HostFileIsOpen(hostPath)) return -1;
    // std::remove deletes a file, or an empty directory on POSIX.
    return std::remove(hostPath) == 0 ? 0 : -1;
}

// The second argument is ignored.
int32_t QX_DeleteExt(const char* path, int32_t) { return QX_Delete(path); }

bool QX_CreateDir(const char* path) {
    char hostPath[QX_MAX_PATH + 1];
    if (!HostPath(path, hostPath)) return false;
    const size_t length = std::strlen(hostPath);
    size_t start = 0;
    while (start < length && start < 2 && hostPath[start] == '/') ++start;  // keeps a leading "//" or "/"
    bool created = false;
    for (size_t i = start; i < length; ++i) {
        // mkdir runs on the prefix before each '/', and repeated slashes are skipped. "a/b/"
        // creates "a" and then "a/b".
        if (hostPath[i] != '/' || i == 0 || hostPath[i - 1] == '/') continue;
        hostPath[i] = '\0';
        created = mkdir(hostPath, 0777) == 0;
        hostPath[i] = '/';
    }
    // Only the last mkdir decides the result, so a last directory that already exists gives false.
    return created;
}

TList* QX_ListDir(const char* pattern, bool directories, TList* stringList) {
    char hostPattern[QX_MAX_PATH + 1];
    if (!stringList || !HostPath(pattern, hostPattern)) return stringList;
    std::string directory = ".";
    std::string wildcard = hostPattern;
    if (const char* slash = std::strrchr(hostPattern, '/')) {
        directory.assign(hostPattern, static_cast<size_t>(slash - hostPattern));
        if (directory.empty()) directory = "/";
        wildcard = slash + 1;
    }
    if (wildcard.empty() || wildcard == "*.*") wildcard = "*";
    DIR* dir = opendir(directory.c_str());
    if (!dir) return stringList;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        // fnmatch with flags 0 is case-sensitive. stat follows symbolic links, so a link to a
        // directory counts as a directory.
        if (entry->d_name[0] == '.') continue;  // hidden entries, "." and ".."
        if (fnmatch(wildcard.c_str(), entry->d_name, 0) != 0) continue;
        struct stat info {};
        const std::string full = directory + "/" + entry->d_name;
        if (stat(full.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode) != directories) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // Names are sorted bytewise and appended to the caller's list. On any failure the list comes
    // back unchanged.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) StringListAdd(stringList, name.c_str());
    return stringList;
}

// Both sizes are for the file system of the current directory. The returned free space uses
// f_bavail, the blocks available without privilege.
uint32_t QX_FSSize(uint32_t* total) {
    struct statvfs info {};
    if (statvfs(".", &info) != 0) {
        if (total) *total = 0;
        return 0;
    }
    // Sizes are in KiB and capped at UINT32_MAX: 1000 blocks of 4096 bytes give 4000.
    const auto kib = [](uint64_t blocks, uint64_t size) {
        return static_cast<uint32_t>(std::min<uint64_t>(blocks * size / 1024, UINT32_MAX));
    };
    if (total) *total = kib(info.f_blocks, info.f_frsize);
    return kib(info.f_bavail, info.f_frsize);
}

void QX_FSInit() {}

void QX_FSCloseAll() {
    for (int i = 0; i < QX_MAX_FILES; ++i) {
        // Shared records really close only at their last slot, so every record is released once.
        if (gTabHnd[i]) QX_Close(i + kFirstHandle);
    }
}

void QX_FSTerm() { QX_FSCloseAll(); }

void QX_MoveResourcesHostToQuaxon() {}

int QX_HostAppendOpen(const char* path) {
    char hostPath[QX_MAX_PATH + 1];
    if (!HostPath(path, hostPath) || hostPath[0] == '\0') return -1;
    // Returns a raw descriptor that stays outside the handle table, and the caller must close it.
    return open(hostPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// Saves the position, seeks to the end and restores the position. Memory files report written
// bytes and cached files report the cache length. A bad handle or a failed seek gives 0.
int32_t utilFileLen(int32_t handle) {
    if (!Record(handle)) return 0;
    const int32_t position = QX_Seek(handle, 0, 1);
    const int32_t end = QX_Seek(handle, 0, 2);
    if (position >= 0) QX_Seek(handle, position, 0);
    return end < 0 ? 0 : end;
}

int32_t QX_Truncate(int32_t handle, uint32_t length) {
    QxOpenFile* record = Record(handle);
    if (!record || length > INT32_MAX) return -1;
    if (record->memory) {
        QxLblobCfg* cfg = LBLOB_Config(record->memory);
        // A memory file can't grow this way, so a length above the written bytes fails.
        if (!cfg || length > cfg->maxWrite) return -1;  // memory files only shrink
        cfg->maxWrite = length;
        cfg->cursor = std::min(cfg->cursor, length);
        return 0;
    }
    if (record->cache) {
        // A cached file may grow or shrink here, and the host file follows at the next flush.
        if (!LongBlobResize(record->cache, length)) return -1;
        record->cachePosition = std::min(record->cachePosition, length);
        return 0;
    }
    // The position is read before flushing and then clamped to the new length. A position of 500
    // after truncating to 200 becomes 200.
    const long position = std::ftell(record->host);
    if (std::fflush(record->host) != 0) return -1;
    // ftruncate that grows a file fills the new bytes with zeros.
    if (ftruncate(fileno(record->host), static_cast<off_t>(length)) != 0) return -1;
    record->lastOp = LastOp::None;
    std::fseek(record->host, std::min<long>(position < 0 ? 0 : position, static_cast<long>(length)), SEEK_SET);
    return 0;
}

int32_t QX_Sync(int32_t handle) {
    QxOpenFile* record = Record(handle);
    if (!record) return -1;
    // The cache content is written back before fsync so the synced file holds it. Memory files
    // have nothing to sync and return 0.
    if (record->cache) return FileCache_Flush(record) == 0 && fsync(fileno(record->host)) == 0 ? 0 : -1;
    if (!record->host) return 0;
    record->lastOp = LastOp::None;
    if (std::fflush(record->host) != 0) return -1;
    return fsync(fileno(record->host)) == 0 ? 0 : -1;
}

// Returns the head of the unlocked list, newest first. The window thread uses FileInfoRows
// instead.
QxFileInfo* FileInfoList() { return gfileinfo; }

// Copies the rows under the lock and sorts them by descending order number, so the newest open
// comes first.
std::vector<QxFileRow> FileInfoRows() {
    FileRowMirror& mirror = fileRows();
    std::lock_guard lock(mirror.mutex);
    std::vector<std::pair<uint64_t, int>> slots;
    for (int slot = 0; slot < QX_MAX_FILES; ++slot)
        if (mirror.order[slot]) slots.push_back({mirror.order[slot], slot});
    std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<QxFileRow> rows;
    rows.reserve(slots.size());
    for (const auto& [order, slot] : slots) rows.push_back(mirror.rows[slot]);
    return rows;
}

const char* GetFileName(int32_t handle) {
    // The name stored at open is preferred. Special names fall back to the record's host path, and
    // a bad handle gives null.
    if (handle >= kFirstHandle && handle < kFirstHandle + QX_MAX_FILES) {
        const QxFileInfo* info = gHNDinfo[handle - kFirstHandle];
        if (info && info->name && info->name->data) return reinterpret_cast<const char*>(info->name->data);
    }
    const QxOpenFile* record = Record(handle);
    return record ? record->path : nullptr;
}
