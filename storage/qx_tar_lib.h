// The archive library: the classic tar block layout, written and read through
// a set of functions supplied by the kind of archive (terminal files, streams,
// host tool code).
//
// Layout: each entry is a 512-byte header block followed by its data padded
// with zeros to a multiple of 512; the archive ends with two zero blocks.
// Header as written: name (100, NUL-terminated, at most 99 characters),
// mode "   777 \0", owner and group "     0 \0", size (12: octal right-aligned
// in 11 bytes, then a space), modification time "10443265246 ", checksum (8:
// octal right-aligned in 7 bytes, then a space), type "0", zeros to the end.
//
// Archives are outside input: every header is checked (checksum, octal fields,
// sizes within the file, NUL-terminated names of 1 to 99 characters) and a bad
// one stops loading with TAR_E_CHECKSUM and a reason (Tar_GetReason). The list
// ends only on an all-zero block; a file of zero blocks only is an empty
// archive (GNU tar writes one that way). Archives of GNU tar in the gnu, oldgnu
// and ustar formats load (a ustar name prefix is joined to the name when the
// whole fits 99 characters); pax global headers and pax headers that change
// neither the name nor the size are skipped; GNU long names and pax headers
// that change a name or size are refused. Extraction writes only to the prefix
// followed by the part of the entry name after its last "/" or "\\"; empty,
// "." and ".." parts name no file: Tar_Extract skips such entries (with a log
// line) and Tar_ExtractFile refuses them (TAR_E_ARGUMENT).
#pragma once

#include <cstdint>

#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "storage/qx_tar.h"

inline constexpr uint32_t TAR_BLOCK = 512;
inline constexpr uint32_t TAR_NAME_MAX = 99;  // characters in an entry name

// A handle of the archive's kind (a terminal file handle, a stream pointer);
// 0 means none.
using TarHandle = intptr_t;

// Functions of one kind of archive. Every function gets the archive's user data.
struct TarFunctions {
    QxStreamAllocFn alloc;                                             // null: the terminal arena
    void (*progress)(int32_t total, int32_t index);                    // optional, after each extracted entry
    TarHandle (*open)(void* user, const char* name);                   // 0 on failure
    TarHandle (*create)(void* user, const char* name);                 // new empty file; 0 on failure
    int32_t (*read)(void* user, TarHandle handle, void* buffer, uint32_t length);       // count, 0 at the end, < 0 error
    int32_t (*write)(void* user, TarHandle handle, const void* data, uint32_t length);  // count written, < 0 error
    int32_t (*seek)(void* user, TarHandle handle, int32_t offset, int32_t whence);      // 0 on success
    int32_t (*length)(void* user, TarHandle handle);                   // < 0 on failure
    int32_t (*close)(void* user, TarHandle handle);
    int32_t (*tell)(void* user, TarHandle handle);
    // Optional pair for extraction: createPart makes a temporary file that
    // will become name; commit ends it, moving it into place when complete is
    // true (every byte arrived) and dropping it otherwise. commit answers 0
    // when the file is in place. Without them extracted files are made with
    // create and ended with close.
    TarHandle (*createPart)(void* user, const char* name);
    int32_t (*commit)(void* user, TarHandle handle, bool complete);
};

struct TarEntry {
    char name[TAR_NAME_MAX + 1];  // NUL-terminated; empty for the trailer entry
    char size[12];
    char mtime[12];
    char checksum[8];
    char type;
    uint8_t magic[8];             // the 8 bytes at offset 257
    uint32_t dataOffset;
    uint32_t dataSize;            // 0 for entries that are not regular files
    uint32_t headerOffset;
    TarEntry* next;
};

struct TarArchive {
    void* user;
    const char* reason;            // why loading or extracting failed (a static text), or null
    uint32_t reasonOffset;         // offset of the header block it concerns
    char prefix[QX_MAX_PATH + 1];  // put before extracted file names
    char name[QX_MAX_PATH + 1];    // the archive's own name
    TarHandle handle;
    TarFunctions fns;
    TarEntry* entries;             // in archive order, always ending with the trailer entry
    int32_t count;                 // entries without the trailer
    int32_t error;
};

// Open an existing archive / create an empty one. Null only when the record
// can't be made; otherwise the record is returned and Tar_GetError tells
// whether the archive is usable (close it with Tar_Close in every case).
TarArchive* Tar_Open(void* user, const TarFunctions* fns, const char* prefix, const char* archiveName);
TarArchive* Tar_Create(void* user, const TarFunctions* fns, const char* prefix, const char* archiveName);
bool Tar_Close(TarArchive* archive);
bool Tar_Add(TarArchive* archive, const char* sourceName, const char* entryName);
bool Tar_Remove(TarArchive* archive, const char* entryName);
bool Tar_Overwrite(TarArchive* archive, const char* sourceName, const char* entryName);
// Extracts every entry in order; with all false stops at the first failure.
// Entries that are not regular files, and entries whose name ends without a
// file name ("dir/", ".."), are skipped with a log line naming them; a skip is
// no failure. True when every other entry was extracted.
bool Tar_Extract(TarArchive* archive, bool all);
bool Tar_ExtractFile(TarArchive* archive, const char* entryName);
bool Tar_ExtractFileTo(TarArchive* archive, const char* entryName, QxStream* stream);
TarEntry* Tar_GetHead(TarArchive* archive, const char* name);
// The entry at index (archive order); null when there is none.
const TarEntry* Tar_GetEntry(const TarArchive* archive, int32_t index);
const char* Tar_Getname(const TarArchive* archive, int32_t index);
int32_t Tar_Getindex(const TarArchive* archive, const char* name);
int32_t Tar_Count(const TarArchive* archive);
bool Tar_GetInfo(TarArchive* archive, const char* name, uint32_t* dataOffset, uint32_t* size);
int32_t Tar_GetError(const TarArchive* archive);
// Why loading the archive failed, or why Tar_Extract could not extract an
// entry, in words ("" when nothing failed).
const char* Tar_GetReason(const TarArchive* archive);
void Tar_SetError(TarArchive* archive, int32_t error);

// Octal field of a header, read from the right (trailing spaces, tabs, NUL, CR
// and LF skipped; digits until a space or "+"; "-" negates). False when invalid.
bool Tar_ParseOctal(const char* field, uint32_t length, int64_t* value);

// ---- archives on terminal files ----
// Turns an extracted entry's target name into the true file name (at most
// QX_CONFIRM_NAME_SIZE bytes with the NUL) and flash mode.
using TarConfirmNameFn = bool (*)(const char* name, char* out, uint8_t* mode);
// The terminal-file functions (QX_Open, QX_Create, ...) with the given progress.
// Host tools may use them too (TarCreate, then Tar_Add per file, then
// TarClose) once the arena is set up with md_Initialize.
TarFunctions TarFileFunctions(void (*progress)(int32_t total, int32_t index));
// The prefix of an archive on a file is the directory part of its path.
TarArchive* TarOpen(const char* path, void (*progress)(int32_t total, int32_t index));
TarArchive* TarCreate(const char* path);
TarConfirmNameFn TarSetEventConfirmFileName(TarConfirmNameFn function);  // returns the previous one
bool TarExtract(TarArchive* archive, bool all);
int32_t TarGetError(const TarArchive* archive);
void TarClose(TarArchive* archive);

// ---- archive streams ----
// The archive record behind an archive stream (null for other streams).
TarArchive* TAR_GetArchive(const QxStream* stream);
