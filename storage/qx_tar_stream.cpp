// Archive stream (type 8): a decorator over the stream holding an archive
// that reads the data of one selected entry.
#include <algorithm>

#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "storage/qx_stream_internal.h"
#include "storage/qx_tar.h"
#include "storage/qx_tar_lib.h"

namespace {

// State of one archive stream, kept in the stream's specific pointer: the open archive, plus the
// data window of the selected entry inside the parent stream. ownsParent is set only by
// TAR_CreateStream, so that closing the archive stream also destroys the file stream it opened.
struct TarStreamCfg {
    TarArchive* archive;
    uint32_t dataOffset;  // of the selected entry in the parent
    uint32_t size;        // of the selected entry
    uint32_t position;    // read position within the entry
    // With no entry selected, reads fail with QX_STREAM_E_NOBLOB, seeks are refused and the
    // available count is 0.
    int32_t selected;     // -1: none
    bool ownsParent;
};

// ---- the archive functions over streams: the user data is the parent stream;
// a null name stands for the parent itself, other names are file streams.

QxStream* AsStream(TarHandle handle) { return reinterpret_cast<QxStream*>(handle); }

// A null name hands back the parent stream itself (the user data), so the archive is read in place
// from the stream being decorated. Any other name opens a file stream.
TarHandle StreamOpen(void* user, const char* name) {
    if (!name) return reinterpret_cast<TarHandle>(user);
    return reinterpret_cast<TarHandle>(FILE_CreateStream(name, 0));
}

// The file is deleted before it is created, so create always yields a new empty file rather than
// reusing old contents.
TarHandle StreamCreate(void* user, const char* name) {
    if (!name) return reinterpret_cast<TarHandle>(user);
    QX_Delete(name);
    return reinterpret_cast<TarHandle>(FILE_CreateStream(name, QX_O_CREATE));
}

// Each call moves at most 0xFFFF bytes, so the count returned can be smaller than length.
int32_t StreamRead(void*, TarHandle handle, void* buffer, uint32_t length) {
    return QxStreamRead(AsStream(handle), buffer, std::min<uint32_t>(length, 0xFFFF));
}

int32_t StreamWrite(void*, TarHandle handle, const void* data, uint32_t length) {
    return QxStreamWrite(AsStream(handle), data, std::min<uint32_t>(length, 0xFFFF));
}

int32_t StreamSeek(void*, TarHandle handle, int32_t offset, int32_t whence) {
    return QxStreamSeek(AsStream(handle), offset, whence) >= 0 ? 0 : -1;
}

// Measures the length by seeking to the end and then restoring the earlier position. For example,
// at position 100 in a 2048-byte stream it returns 2048 and leaves the position at 100.
int32_t StreamLength(void*, TarHandle handle) {
    QxStream* stream = AsStream(handle);
    const int32_t position = QxStreamSeek(stream, 0, 1);
    if (position < 0) return position;
    const int32_t end = QxStreamSeek(stream, 0, 2);
    QxStreamSeek(stream, position, 0);
    return end;
}

// The parent is never destroyed here, because the archive stream still decorates it. Only file
// streams opened by name are destroyed.
int32_t StreamClose(void* user, TarHandle handle) {
    QxStream* stream = AsStream(handle);
    if (stream != user) QxStreamDestroy(stream);
    return 0;
}

int32_t StreamTell(void*, TarHandle handle) { return QxStreamSeek(AsStream(handle), 0, 1); }

TarFunctions StreamFunctions() {
    TarFunctions fns{};
    fns.alloc = QxStreamMalloc;
    fns.open = StreamOpen;
    fns.create = StreamCreate;
    fns.read = StreamRead;
    fns.write = StreamWrite;
    fns.seek = StreamSeek;
    fns.length = StreamLength;
    fns.close = StreamClose;
    fns.tell = StreamTell;
    return fns;
}

// ---- the archive stream ----

int32_t TarRead(uint8_t* buffer, uint32_t length, QxStream* stream);

// The read position stays inside the selected entry, which is one of the
// archive's entries.
bool Consistent(const TarStreamCfg* cfg) {
    return cfg->selected < 0 || (cfg->position <= cfg->size && cfg->selected < Tar_Count(cfg->archive));
}

// Archive streams are recognised by their read function being TarRead; any other stream gives
// null. TAR_GetArchive relies on this.
TarStreamCfg* Cfg(const QxStream* stream) {
    TarStreamCfg* cfg = stream && stream->read == TarRead ? static_cast<TarStreamCfg*>(stream->specific) : nullptr;
    QX_ASSERT(!cfg || Consistent(cfg));
    return cfg;
}

// Every read seeks the parent to dataOffset + position first, so it does not depend on where the
// parent was left. Example: dataOffset 1024, size 10, position 4, length 100 gives a seek to 1028
// and a read of 6 bytes.
int32_t TarRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    TarStreamCfg* cfg = static_cast<TarStreamCfg*>(stream ? stream->specific : nullptr);
    if (!cfg) return QX_STREAM_E_READ;
    if (cfg->selected < 0) {
        stream->lastError = QX_STREAM_E_ARG;
        return QX_STREAM_E_NOBLOB;
    }
    QxStream* parent = QxStreamParentOf(stream);
    // Reading past the end of the entry reports no data and copies the parent's last error.
    if (cfg->position >= cfg->size) {
        stream->lastError = QxStreamGetLastError(parent);
        return QX_STREAM_E_NOBLOB;
    }
    if (!buffer || length == 0) return 0;
    const uint64_t at = static_cast<uint64_t>(cfg->dataOffset) + cfg->position;
    // Positions above INT32_MAX cannot be passed to QxStreamSeek.
    if (at > INT32_MAX) return QX_STREAM_E_READ;
    const int32_t sought = QxStreamSeek(parent, static_cast<int32_t>(at), 0);
    if (sought < 0) return sought;
    if (static_cast<uint64_t>(sought) != at) return QX_STREAM_E_READ;
    const uint32_t want = std::min(length, cfg->size - cfg->position);
    const int32_t got = QxStreamRead(parent, buffer, want);
    // The position moves by at most want, which keeps it within size.
    if (got > 0) cfg->position += static_cast<uint32_t>(std::min<int32_t>(got, static_cast<int32_t>(want)));
    QX_ASSERT(Consistent(cfg));
    return got;
}

// Offsets are relative to the selected entry. whence 2 accepts only offsets that are zero or
// negative: with size 10, (-3, 2) gives 7 and (1, 2) is refused. A target outside 0..size fails
// with QX_STREAM_E_ARG and leaves the position unchanged.
int32_t TarSeek(int32_t offset, int32_t whence, QxStream* stream) {
    TarStreamCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_ARG;
    const int64_t size = cfg->size;
    int64_t target = -1;
    if (cfg->selected >= 0) {
        switch (whence) {
            case 0: target = offset; break;
            case 1: target = static_cast<int64_t>(cfg->position) + offset; break;
            case 2: target = offset <= 0 ? size + offset : -1; break;
            default: break;
        }
    }
    if (target < 0 || target > size) {
        stream->lastError = QX_STREAM_E_ARG;
        return QX_STREAM_E_ARG;
    }
    cfg->position = static_cast<uint32_t>(target);
    stream->lastError = 0;
    return static_cast<int32_t>(target);
}

int32_t TarAvailable(QxStream* stream) {
    TarStreamCfg* cfg = Cfg(stream);
    if (!cfg) return QX_STREAM_E_ARG;
    if (cfg->selected < 0) {
        stream->lastError = QX_STREAM_E_ARG;
        return 0;
    }
    return static_cast<int32_t>(cfg->size - std::min(cfg->position, cfg->size));
}

// The archive is closed first (its close function leaves the parent alone). The parent is then
// destroyed only when owned. Clearing specific makes a repeated call return early.
void ArchiveStreamClose(QxStream* stream) {
    TarStreamCfg* cfg = static_cast<TarStreamCfg*>(stream->specific);
    if (!cfg) return;
    Tar_Close(cfg->archive);
    if (cfg->ownsParent) {
        QxStream* parent = QxStreamParentOf(stream);
        QxStreamDestroy(parent);
    }
    QX_Delete(cfg);
    stream->specific = nullptr;
}

// Copies the entry's window and rewinds to its start. For an index with no entry, the previous
// selection is kept and QX_STREAM_E_NOBLOB is set. The returned name points into the archive's
// entry list.
const char* SelectIndex(QxStream* stream, int32_t index) {
    TarStreamCfg* cfg = Cfg(stream);
    if (!cfg) return nullptr;
    const TarEntry* entry = Tar_GetEntry(cfg->archive, index);
    if (!entry) {
        stream->lastError = QX_STREAM_E_NOBLOB;
        return nullptr;
    }
    cfg->selected = index;
    cfg->dataOffset = entry->dataOffset;
    cfg->size = entry->dataSize;
    cfg->position = 0;
    stream->lastError = 0;
    return entry->name;
}

}  // namespace

// A parent with bytes available is loaded as an existing archive; otherwise an empty archive is
// created in it. On any failure the archive is closed and null is returned, and the parent stays
// with the caller.
QxStream* TAR_CreateStreamFromStream(QxStream* parent) {
    if (!parent) return nullptr;
    const TarFunctions fns = StreamFunctions();
    TarArchive* archive = QxStreamAvailable(parent) > 0 ? Tar_Open(parent, &fns, "", nullptr)
                                                         : Tar_Create(parent, &fns, "", nullptr);
    if (!archive) return nullptr;
    if (Tar_GetError(archive) != TAR_OK) {
        Tar_Close(archive);
        return nullptr;
    }
    auto* cfg = QX_New<TarStreamCfg>();
    if (!cfg) {
        Tar_Close(archive);
        return nullptr;
    }
    cfg->archive = archive;
    cfg->selected = -1;
    QxStream* stream = QxStreamCreateDecorater(parent, nullptr, TarRead, nullptr, ArchiveStreamClose, cfg);
    if (!stream) {
        Tar_Close(archive);
        QX_Delete(cfg);
        return nullptr;
    }
    stream->seek = TarSeek;
    stream->available = TarAvailable;
    stream->type = QX_STREAM_ARCHIVE;
    return stream;
}

// If wrapping fails, the file stream is destroyed here because it is not yet owned. If selection
// fails, destroying the archive stream also destroys the file, since ownsParent is already set.
QxStream* TAR_CreateStream(const char* path, const char* entryName, uint16_t mode) {
    if (!path || !entryName) return nullptr;
    QxStream* file = FILE_CreateStream(path, mode);
    if (!file) return nullptr;
    QxStream* stream = TAR_CreateStreamFromStream(file);
    if (!stream) {
        QxStreamDestroy(file);
        return nullptr;
    }
    Cfg(stream)->ownsParent = true;
    if (!TAR_StreamSelect(stream, entryName)) {
        QxStreamDestroy(stream);
        return nullptr;
    }
    return stream;
}

const char* TAR_StreamFirst(QxStream* stream) { return SelectIndex(stream, 0); }

// From no selection (-1) this selects index 0, so it also works without calling TAR_StreamFirst
// first.
const char* TAR_StreamNext(QxStream* stream) {
    TarStreamCfg* cfg = Cfg(stream);
    if (!cfg) return nullptr;
    return SelectIndex(stream, cfg->selected + 1);
}

bool TAR_StreamAdd(QxStream* stream, const char* sourcePath, const char* entryName) {
    TarStreamCfg* cfg = Cfg(stream);
    return cfg && Tar_Add(cfg->archive, sourcePath, entryName);
}

// Looks up the entry's index by name; an unknown name (negative index) returns false and keeps the
// current selection.
bool TAR_StreamSelect(QxStream* stream, const char* entryName) {
    TarStreamCfg* cfg = Cfg(stream);
    if (!cfg) return false;
    const int32_t index = Tar_Getindex(cfg->archive, entryName);
    return index >= 0 && SelectIndex(stream, index) != nullptr;
}

TarArchive* TAR_GetArchive(const QxStream* stream) {
    const TarStreamCfg* cfg = Cfg(stream);
    return cfg ? cfg->archive : nullptr;
}
