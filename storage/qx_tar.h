// Package archives: the classic tar block layout (512-byte headers, data
// padded to 512, two zero end blocks), an archive library of its own (Tar_),
// archives on terminal files and the archive stream that reads one entry of
// an archive held by another stream. The archive library itself (Tar_...) and
// the archives on terminal files (TarOpen ...) are in storage/qx_tar_lib.h.
#pragma once

#include <cstdint>

struct QxStream;
struct TarArchive;  // archive record (opaque outside the archive library)
struct TarEntry;    // entry record

// Archive error codes.
enum : int32_t {
    TAR_OK = 0,
    TAR_E_NO_OPEN = 1,
    TAR_E_NO_READ = 2,
    TAR_E_NO_WRITE = 3,
    TAR_E_NO_CREATE = 4,
    TAR_E_NO_SEEK = 5,
    TAR_E_NO_CLOSE = 6,
    TAR_E_NO_LENGTH = 7,
    TAR_E_MEMORY = 8,
    TAR_E_CHECKSUM = 9,
    TAR_E_WRITE = 10,
    TAR_E_OPEN = 11,
    TAR_E_SEEK = 12,
    TAR_E_COPY = 13,
    TAR_E_NO_ARCHIVE = 14,
    TAR_E_ENTRY = 15,
    TAR_E_ARGUMENT = 16,
};

// ---- archive streams (type 8) ----
QxStream* TAR_CreateStreamFromStream(QxStream* parent);
// Opens the terminal file path as a file stream (mode as in QX_Open), wraps it
// and selects the entry with that exact name; null when absent. The stream owns
// the file stream.
QxStream* TAR_CreateStream(const char* path, const char* entryName, uint16_t mode);
const char* TAR_StreamFirst(QxStream* stream);
const char* TAR_StreamNext(QxStream* stream);
bool TAR_StreamAdd(QxStream* stream, const char* sourcePath, const char* entryName);
// Selects the entry of that name; false when absent.
bool TAR_StreamSelect(QxStream* stream, const char* entryName);
