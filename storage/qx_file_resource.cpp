// Resource file functions: how files are created, found, renamed and deleted
// by name. The defaults use the names as they are; the package resources
// install a layer of their own. Also the start-up expansion of "_QX_".
#include <cstdio>
#include <cstring>

#include "core/qx_log.h"
#include "storage/qx_file.h"
#include "storage/qx_tar_lib.h"

namespace {

// While this is zero-filled and gResourceInstalled is false, the dispatchers below fall back to
// WI_FileCreate, WI_FileGet, QX_Rename and QX_Delete; the flag, not the pointers, selects the
// layer.
WsFileResourceFns gResourceFns{};  // all null: the defaults
bool gResourceInstalled = false;
// Shared result of WS_FileResourceTrueName: each call overwrites it, so a pointer returned earlier
// then reads the newer name.
char gTrueName[QX_TRUE_NAME_SIZE];

constexpr const char* kUpdateArchive = "_QX_";
// Cleared at the start of each WI_FileExpand; snprintf cuts a long reason to 159 characters plus
// NUL.
char gExpandFailure[160];  // why the last expansion failed, "" when it did not

// The default layer: opens (or creates) the file under its own name, closes
// it again and answers the name itself.
bool UseNameAsIs(const char* name, char* trueName, int32_t (*open)(const char* path, uint16_t flags)) {
    if (!name) return false;
    const size_t length = std::strlen(name);
    // Refusing 256 characters or more keeps name plus NUL inside a trueName buffer: a
    // 255-character name copies exactly 256 bytes.
    if (length >= QX_TRUE_NAME_SIZE) return false;
    // open is QX_Create or QX_Open, called with no flags; the handle only proves the file can be
    // opened or made, so it is closed at once.
    const int32_t handle = open(name, 0);
    if (handle < 0) return false;
    QX_Close(handle);
    if (trueName) std::memcpy(trueName, name, length + 1);
    return true;
}

}  // namespace

bool WS_FilesResourceOverWrite(const WsFileResourceFns* fns) {
    if (!fns) {
        gResourceFns = WsFileResourceFns{};
        gResourceInstalled = false;
        return true;
    }
    // rename and remove may stay null; the rename and delete dispatchers then use QX_Rename and
    // QX_Delete even with the layer installed.
    if (!fns->create || !fns->get || !fns->deleteAll) return false;
    gResourceFns = *fns;
    gResourceInstalled = true;
    return true;
}

bool WS_FilesResourceInstalled() { return gResourceInstalled; }

uint8_t WI_FileGetFlashMode() { return 0; }

// The flash mode is accepted for the layer signature and ignored by the default.
bool WI_FileCreate(const char* name, char* trueName, uint8_t) { return UseNameAsIs(name, trueName, QX_Create); }

bool WI_FileGet(const char* name, char* trueName, uint8_t) { return UseNameAsIs(name, trueName, QX_Open); }

bool WS_FileResourceCreate(const char* name, char* trueName) {
    if (!name) return false;
    // A local buffer stands in for a null trueName, so the layer function always gets a writable
    // buffer of QX_TRUE_NAME_SIZE bytes.
    char local[QX_TRUE_NAME_SIZE];
    char* out = trueName ? trueName : local;
    if (gResourceInstalled) return gResourceFns.create(name, out, WI_FileGetFlashMode());
    return WI_FileCreate(name, out, WI_FileGetFlashMode());
}

bool WS_FileResourceGet(const char* name, char* trueName) {
    if (!name) return false;
    char local[QX_TRUE_NAME_SIZE];
    char* out = trueName ? trueName : local;
    if (gResourceInstalled) return gResourceFns.get(name, out, WI_FileGetFlashMode());
    return WI_FileGet(name, out, WI_FileGetFlashMode());
}

bool WS_FileResourceRename(const char* from, const char* to) {
    if (!from || !to) return false;
    if (gResourceInstalled && gResourceFns.rename) return gResourceFns.rename(from, to);
    return QX_Rename(from, to) == 0;
}

bool WS_FileResourceDelete(const char* name) {
    if (!name) return false;
    if (gResourceInstalled && gResourceFns.remove) return gResourceFns.remove(name);
    return QX_Delete(name) == 0;
}

bool WS_FilesResourceDeleteAll() {
    if (gResourceInstalled) return gResourceFns.deleteAll();
    // Without an installed layer there is nothing to delete all of, so this reports failure.
    return false;
}

const char* WS_FileResourceTrueName(const char* name) {
    char found[QX_TRUE_NAME_SIZE] = {};
    if (!WS_FileResourceGet(name, found)) return nullptr;
    // Forcing the last byte to NUL keeps the copy a C string even when a layer fills all 256 bytes
    // without a terminator.
    found[QX_TRUE_NAME_SIZE - 1] = '\0';
    std::memcpy(gTrueName, found, sizeof gTrueName);
    return gTrueName;
}

bool WI_FileConfirmName(const char* name, char* out, uint8_t* modeOut) {
    if (!name || !out) return false;
    char trueName[QX_TRUE_NAME_SIZE] = {};
    // A name that can't be found is created, so confirming a name during extraction makes the file
    // exist; only when both fail is the entry refused.
    if (!WS_FileResourceGet(name, trueName) && !WS_FileResourceCreate(name, trueName)) return false;
    trueName[QX_TRUE_NAME_SIZE - 1] = '\0';
    const size_t length = std::strlen(trueName);
    // An empty true name or one of 129 or more characters is refused, since out holds at most 128
    // characters plus NUL.
    if (length == 0 || length >= QX_CONFIRM_NAME_SIZE) return false;
    std::memcpy(out, trueName, length + 1);
    if (modeOut) *modeOut = WI_FileGetFlashMode();
    return true;
}

const char* WI_FileExpandFailure() { return gExpandFailure; }

bool WI_FileExpand(void (*progress)(int32_t, int32_t)) {
    gExpandFailure[0] = '\0';
    const int32_t handle = QX_Open(kUpdateArchive, 0);
    // No archive that opens means nothing to expand, which counts as success.
    if (handle < 0) return true;
    const int32_t length = utilFileLen(handle);
    QX_Close(handle);
    // An empty archive also counts as nothing to expand and returns before the tar calls.
    if (length <= 0) return true;
    // The confirm callback is swapped in only for this expansion and the earlier one is put back
    // after TarClose.
    const TarConfirmNameFn previous = TarSetEventConfirmFileName(WI_FileConfirmName);
    TarArchive* archive = TarOpen(kUpdateArchive, progress);
    const char* failure = nullptr;
    // TarOpen returning null is reported as out of memory.
    if (!archive) failure = "out of memory";
    else if (TarGetError(archive) != TAR_OK) failure = Tar_GetReason(archive);
    else if (!TarExtract(archive, true)) failure = Tar_GetReason(archive);
    if (failure) {
        std::snprintf(gExpandFailure, sizeof gExpandFailure, "the update archive \"%s\" was not expanded: %s",
                      kUpdateArchive, failure);
        LogSend(0, "%s", gExpandFailure);
    }
    TarClose(archive);
    TarSetEventConfirmFileName(previous);
    // The archive is removed whatever the outcome, so the next call finds none and returns true.
    QX_Delete(kUpdateArchive);
    return failure == nullptr;
}
