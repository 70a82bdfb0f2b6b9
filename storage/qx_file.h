// The terminal file API: a small handle-based layer over host files, with
// memory files, cached files, an open-file table shared by equal paths and
// bookkeeping for the file monitor. Terminal file names are host paths,
// normally relative to the working directory.
//
// Handles are slot index + 3 in a table of 128 open files (3..130);
// -1 is the failure result of open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TList;
struct TString;

inline constexpr int QX_MAX_FILES = 128;
inline constexpr size_t QX_MAX_PATH = 259;

// Open flags.
enum : uint16_t {
    QX_O_APPEND = 0x0008,  // position at the end after opening
    QX_O_CREATE = 0x0100,  // create when the file can't be opened for update
    QX_O_MEMORY = 0x2000,  // memory file (long-blob stream, never touches the host)
    QX_O_CACHED = 0x4000,  // whole file cached in a blob, written back at flush/close
};

// Open-file table: slot i holds the record behind handle i + 3 (null when free).
struct QxOpenFile;
extern QxOpenFile* gTabHnd[QX_MAX_FILES];
extern int32_t gFileCount;  // open handles

// Paths are host paths; "\\" is taken as a separator like "/" on this host.
// With 0x0100 a missing file is created; an existing file is never emptied by
// open (not even when it can't be opened for update).
// Opening with 0x4000 loads the whole file into memory (no size cut); when it
// can't be loaded the open fails.
int32_t QX_Open(const char* path, uint16_t flags);
int32_t QX_Create(const char* path, uint16_t flags);
int32_t QX_Close(int32_t handle);
int32_t QX_Read(int32_t handle, void* buffer, uint32_t length);
// Writes every byte of any length. Returns 0 when every byte was written, else
// the count written; -1 for a bad handle, null data, or when nothing at all
// could be written.
int32_t QX_Write(int32_t handle, const void* data, uint32_t length);
// Writes every byte at offset and hands them to the host at once, bypassing
// any buffering of the handle, in as few system calls as the host takes: a
// process killed during it leaves the bytes before some page boundary of the
// file written and the rest as they were (the kernel copies a write page by
// page, in order), where a buffered write would be cut wherever its buffer
// happened to end. The position is left after the bytes. 0 on success, -1 on
// failure.
int32_t QX_WriteAt(int32_t handle, uint32_t offset, const void* data, uint32_t length);
int32_t QX_Seek(int32_t handle, int32_t offset, int32_t whence);
int32_t QX_Flush(int32_t handle);
// Rename and delete refuse (-1) a path that a handle has open: the host would
// leave those handles on a lost copy. QX_Create of an open path empties it in
// place instead, so its handles see the empty file.
int32_t QX_Rename(const char* from, const char* to);
int32_t QX_Delete(const char* path);
int32_t QX_DeleteExt(const char* path, int32_t unused);
bool QX_CreateDir(const char* path);
// Appends the names (without directory) of the entries matching the wildcard
// (a directory path followed by a wildcard; "*.*" matches every name), sorted,
// hidden entries skipped.  Returns the list.
TList* QX_ListDir(const char* pattern, bool directories, TList* stringList);
uint32_t QX_FSSize(uint32_t* total);
void QX_FSInit();
void QX_FSTerm();
void QX_FSCloseAll();
void QX_MoveResourcesHostToQuaxon();
int32_t utilFileLen(int32_t handle);
// Opens a terminal file for appending with a host descriptor of its own,
// outside the table of open files, so that deleting or replacing the file
// stays allowed while it is kept open (the log does). -1 on failure; the
// caller closes it with close().
int QX_HostAppendOpen(const char* path);
// Cuts (or zero-extends) an open file to length bytes in place, so every
// handle sharing it sees the new length; the position is left at the new end
// when it lay past it. 0 on success, -1 on failure.
int32_t QX_Truncate(int32_t handle, uint32_t length);
// Writes buffered bytes and asks the host to put them on the disk (fsync).
// 0 on success, -1 on failure.
int32_t QX_Sync(int32_t handle);

// File information list for the file monitor.
struct QxFileInfo {
    TString* name;
    TString* path;
    uint32_t lastWriteSize;
    uint32_t lastReadSize;
    char openTime[16];  // "%H:%M:%S "
    QxFileInfo* next;
};
QxFileInfo* FileInfoList();
// The same rows as host copies, newest first, for readers on other threads
// (the window's file monitor): the list itself is terminal data that only
// the application thread touches.
struct QxFileRow {
    std::string name;
    std::string path;
    uint32_t lastWriteSize;
    uint32_t lastReadSize;
    std::string openTime;
};
std::vector<QxFileRow> FileInfoRows();
const char* GetFileName(int32_t handle);

// ---- resource file functions ----
// Default (no resource layer installed): create makes the file and answers
// the name itself; get answers whether the file opens, with the name itself.
using WsResCreateFn = bool (*)(const char* name, char* trueName, uint8_t flashMode);
using WsResGetFn = bool (*)(const char* name, char* trueName, uint8_t flashMode);
using WsResRenameFn = bool (*)(const char* from, const char* to);
using WsResDeleteFn = bool (*)(const char* name);
using WsResDeleteAllFn = bool (*)();
struct WsFileResourceFns {
    WsResCreateFn create;
    WsResGetFn get;
    WsResRenameFn rename;
    WsResDeleteFn remove;
    WsResDeleteAllFn deleteAll;
};
// Installs a resource layer (create, get and deleteAll must be given); a null
// argument goes back to the defaults. Returns whether the functions were accepted.
bool WS_FilesResourceOverWrite(const WsFileResourceFns* fns);
// True while a resource layer other than the defaults is installed.
bool WS_FilesResourceInstalled();

inline constexpr size_t QX_TRUE_NAME_SIZE = 256;  // trueName buffers hold 255 characters + NUL
bool WS_FileResourceCreate(const char* name, char* trueName);
bool WS_FileResourceGet(const char* name, char* trueName);
bool WS_FileResourceRename(const char* from, const char* to);
bool WS_FileResourceDelete(const char* name);
bool WS_FilesResourceDeleteAll();
// True name of an existing file (or null), in a shared buffer.
const char* WS_FileResourceTrueName(const char* name);
bool WI_FileCreate(const char* name, char* trueName, uint8_t flashMode);
bool WI_FileGet(const char* name, char* trueName, uint8_t flashMode);
uint8_t WI_FileGetFlashMode();
// out must hold QX_CONFIRM_NAME_SIZE bytes; a true name longer than 128
// characters is refused (false) rather than cut.
inline constexpr size_t QX_CONFIRM_NAME_SIZE = 129;
bool WI_FileConfirmName(const char* name, char* out, uint8_t* modeOut);
// Expands a pending update archive "_QX_": true when there was none or every
// entry was extracted; "_QX_" is deleted in every case. Entries that name no
// regular file (directories, links, names ending in "/" or "..") are skipped,
// each with a log line; they are no failure.
bool WI_FileExpand(void (*progress)(int32_t, int32_t));
// Why the last WI_FileExpand failed, in words ("" when it did not); also
// written to the log.
const char* WI_FileExpandFailure();

// ---- memory files (content in a long-blob stream) ----
struct QxStream;
QxStream* VL_Create();
int32_t VL_Read(QxStream* stream, void* buffer, uint32_t length);
int32_t VL_Write(QxStream* stream, const void* data, uint32_t length);
int32_t VL_Seek(QxStream* stream, int32_t offset, int32_t whence);
void VL_Close(QxStream** stream);
