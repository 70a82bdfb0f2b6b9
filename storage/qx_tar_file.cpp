// Archives on terminal files: the archive library over QX_Open, QX_Create and
// the other terminal file functions. Used by the start-up expansion and by
// host tools that write package archives.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/qx_assert.h"
#include "storage/qx_file.h"
#include "storage/qx_tar_lib.h"

namespace {

// When set, FileCreate and FileCreatePart pass each name through it first; a false answer refuses
// that file.
TarConfirmNameFn gConfirmName = nullptr;

TarHandle FileOpen(void*, const char* name) {
    const int32_t handle = QX_Open(name, 0);
    // A negative terminal handle becomes 0, the failure value these functions return.
    return handle < 0 ? 0 : handle;
}

TarHandle FileCreate(void*, const char* name) {
    char trueName[QX_CONFIRM_NAME_SIZE];
    if (gConfirmName) {
        uint8_t mode = 0;
        if (!gConfirmName(name, trueName, &mode)) return 0;
        // The last byte is forced to a terminator, so a confirm function that fills the whole
        // buffer still yields a string.
        trueName[QX_CONFIRM_NAME_SIZE - 1] = '\0';
        name = trueName;
    }
    const int32_t handle = QX_Create(name, 0);
    return handle < 0 ? 0 : handle;
}

// Extracted files are written under a temporary name beside the target and
// renamed into place when complete, so a failed extraction (a full disk, a
// damaged archive) leaves the old file as it was.
constexpr const char* kPartSuffix = "~qxpart";
struct PartFile {
    int32_t handle;
    char target[QX_MAX_PATH + 1];
};
// Handle 0 marks a free slot. target keeps the final name so FileCommit can rebuild the part name
// and rename the part file into place.
PartFile gParts[QX_MAX_FILES] = {};

bool PartName(const char* target, char (&out)[QX_MAX_PATH + 1]) {
    const size_t length = std::strlen(target);
    const size_t suffix = std::strlen(kPartSuffix);
    // The name, the suffix and a terminator must fit in QX_MAX_PATH + 1 bytes; otherwise false,
    // and no part file is made.
    if (length + suffix >= sizeof out) return false;
    std::memcpy(out, target, length);
    std::memcpy(out + length, kPartSuffix, suffix + 1);
    return true;
}

TarHandle FileCreatePart(void*, const char* name) {
    char target[QX_CONFIRM_NAME_SIZE];
    if (gConfirmName) {
        uint8_t mode = 0;
        if (!gConfirmName(name, target, &mode)) return 0;
        target[QX_CONFIRM_NAME_SIZE - 1] = '\0';
        name = target;
    }
    char part[QX_MAX_PATH + 1];
    if (!PartName(name, part)) return 0;
    // The first free slot takes the new handle. When every slot is busy, 0 is returned and nothing
    // is created.
    for (PartFile& slot : gParts) {
        if (slot.handle != 0) continue;
        const int32_t handle = QX_Create(part, 0);
        if (handle < 0) return 0;
        slot.handle = handle;
        std::snprintf(slot.target, sizeof slot.target, "%s", name);
        return handle;
    }
    return 0;
}

// The slot is freed before anything else, so it can be reused even when the rename fails. The part
// file replaces the target only if the entry is complete and both the flush and the close succeed;
// otherwise it is deleted and -1 returned.
int32_t FileCommit(void*, TarHandle handle, bool complete) {
    for (PartFile& slot : gParts) {
        if (slot.handle != static_cast<int32_t>(handle)) continue;
        slot.handle = 0;
        char part[QX_MAX_PATH + 1];
        PartName(slot.target, part);
        const bool flushed = QX_Flush(static_cast<int32_t>(handle)) == 0;
        const bool closed = QX_Close(static_cast<int32_t>(handle)) == 0;
        if (complete && flushed && closed && QX_Rename(part, slot.target) == 0) return 0;
        QX_Delete(part);
        return -1;
    }
    QX_ASSERT(!"commit of a file that createPart did not make");
    return -1;
}

int32_t FileRead(void*, TarHandle handle, void* buffer, uint32_t length) {
    return QX_Read(static_cast<int32_t>(handle), buffer, length);
}

int32_t FileWrite(void*, TarHandle handle, const void* data, uint32_t length) {
    const int32_t result = QX_Write(static_cast<int32_t>(handle), data, length);
    // A 0 from QX_Write is turned into the byte count the library expects; error results pass
    // through.
    return result == 0 ? static_cast<int32_t>(length) : result;
}

int32_t FileSeek(void*, TarHandle handle, int32_t offset, int32_t whence) {
    // Only success or failure reaches the library: 0 or -1, without the new position.
    return QX_Seek(static_cast<int32_t>(handle), offset, whence) >= 0 ? 0 : -1;
}

int32_t FileLength(void*, TarHandle handle) { return utilFileLen(static_cast<int32_t>(handle)); }

int32_t FileClose(void*, TarHandle handle) { return QX_Close(static_cast<int32_t>(handle)); }

// Tell is a seek by 0 from the current position, which returns the position without moving.
int32_t FileTell(void*, TarHandle handle) { return QX_Seek(static_cast<int32_t>(handle), 0, 1); }

// The directory part of a path, up to and including its last separator.
void DirectoryOf(const char* path, char (&out)[QX_MAX_PATH + 1]) {
    out[0] = '\0';
    if (!path) return;
    // Both '/' and '\' count as separators, so "pkg/app.tar" gives the prefix "pkg/". A path with
    // no separator, or a directory longer than QX_MAX_PATH, gives an empty prefix.
    const size_t cut = std::string_view(path).find_last_of("/\\");
    if (cut == std::string_view::npos || cut + 1 > QX_MAX_PATH) return;
    std::memcpy(out, path, cut + 1);
    out[cut + 1] = '\0';
}

}  // namespace

// Each call builds a new table, so the progress callback belongs to the archive made with it.
TarFunctions TarFileFunctions(void (*progress)(int32_t total, int32_t index)) {
    TarFunctions fns{};
    fns.alloc = QxStreamMalloc;
    fns.progress = progress;
    fns.open = FileOpen;
    fns.create = FileCreate;
    fns.read = FileRead;
    fns.write = FileWrite;
    fns.seek = FileSeek;
    fns.length = FileLength;
    fns.close = FileClose;
    fns.tell = FileTell;
    fns.createPart = FileCreatePart;
    fns.commit = FileCommit;
    return fns;
}

// The archive's own directory becomes the prefix passed to Tar_Open.
TarArchive* TarOpen(const char* path, void (*progress)(int32_t total, int32_t index)) {
    if (!path) return nullptr;
    char prefix[QX_MAX_PATH + 1];
    DirectoryOf(path, prefix);
    const TarFunctions fns = TarFileFunctions(progress);
    return Tar_Open(nullptr, &fns, prefix, path);
}

TarArchive* TarCreate(const char* path) {
    if (!path) return nullptr;
    char prefix[QX_MAX_PATH + 1];
    DirectoryOf(path, prefix);
    const TarFunctions fns = TarFileFunctions(nullptr);
    // The archive itself is never renamed by the confirm function.
    const TarConfirmNameFn confirm = gConfirmName;
    gConfirmName = nullptr;
    TarArchive* archive = Tar_Create(nullptr, &fns, prefix, path);
    // The previous confirm function is restored right after Tar_Create, so later creates still go
    // through it.
    gConfirmName = confirm;
    return archive;
}

// The previous function is returned so a caller can put it back; passing null turns confirming
// off.
TarConfirmNameFn TarSetEventConfirmFileName(TarConfirmNameFn function) {
    const TarConfirmNameFn previous = gConfirmName;
    gConfirmName = function;
    return previous;
}

bool TarExtract(TarArchive* archive, bool all) { return Tar_Extract(archive, all); }

int32_t TarGetError(const TarArchive* archive) { return Tar_GetError(archive); }

void TarClose(TarArchive* archive) { Tar_Close(archive); }
