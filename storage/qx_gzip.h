// Compression over zlib: the gzip stream (a decorator that compresses what is
// written to it or decompresses what is read from its parent), and the ZLib
// functions that compress memory and terminal files in the zlib and gzip
// formats.
//
// Gzip member layout (RFC 1952): 1F 8B, method 8, flags, 4-byte time, extra
// flags, OS; flag 4: a 2-byte little-endian length and that many bytes;
// flag 8 and 16: NUL-terminated name and comment; flag 2: a 2-byte header
// CRC; then raw deflate data and the trailer: CRC-32 and length modulo 2^32 of
// the uncompressed data, both little-endian. Readers here check the trailer:
// a member whose CRC or length does not match is an error, never data.
#pragma once

#include <cstdint>

struct QxStream;
struct TBlob;
struct TCompressed;

// ---- gzip streams (type 6) ----
// bufferSize is capped at 4096 (and raised to 64). Decompress: the gzip header
// is checked and skipped on the parent at its current position; null when it
// is not valid. Compress: deflate with the gzip wrapper (level -1).
QxStream* GzCreateStream(QxStream* parent, uint32_t bufferSize, bool compress);
// A decompressing gzip stream (buffer 2048) over a new file stream that it owns.
QxStream* GzCreateStreamFromFile(const char* path, uint16_t mode);
// Finishes a compressing stream: the rest of the data and the trailer go to
// the parent. 0, or a negative error (-7 for a decompressing stream).
int32_t GzStreamFlushWrite(QxStream* stream);
// Bytes processed (uncompressed bytes read or taken); -255 for a null stream.
int32_t GzStreamProcessed(QxStream* stream);

// Checks and skips a gzip member header at the stream's position; false
// when it is not one.
bool GzSkipHeader(QxStream* stream);

// ---- zlib functions ----
// Memory to a blob (emptied first; at most 65535 bytes), zlib format. False
// on any zlib error or when the result does not fit the blob.
bool ZLibCompress(const uint8_t* bytes, uint32_t length, TBlob* blob);
bool ZLibUncompress(const uint8_t* bytes, uint32_t length, TBlob* blob);
// Terminal file to terminal file in the zlib format: length bytes from the in
// handle's position through 1024-byte buffers; the bytes produced go to
// *outLength. False on any zlib or file error (a cut or damaged input too).
bool ZLibCompressFile(int32_t inHandle, uint32_t length, int32_t outHandle, uint32_t* outLength);
bool ZLibUncompressFile(int32_t inHandle, uint32_t length, int32_t outHandle, uint32_t* outLength);
// For a compressed value whose stored bytes are in a file (useData 0, size
// above 1): copies (cType 0) or uncompresses (cType 1) its size - 2 stored
// bytes from the in file's position to the out file. True when all arrived.
bool CompressedGetFromFile(const TCompressed* compressed, int32_t inHandle, int32_t outHandle);
// Host file to gzip file and back. The output is written to a temporary file
// beside it and renamed into place only when every byte was written and
// every check passed (for inflate: a valid header, CRC-32 and length), so
// the target is either unchanged or complete. True on success.
bool ZLibDeflateGZipStream(const char* inPath, const char* outPath);
bool ZLibInflateGZipStream(const char* inPath, const char* outPath);
// Terminal file to terminal file (gzip): deflate with a small window
// (window bits 29, memory level 4) or inflate after checking the header.
bool ZLibDeflateStream(int32_t inHandle, int32_t outHandle);
bool ZLibInflateStream(int32_t inHandle, int32_t outHandle);
// Path forms: the output is removed when the operation fails.
bool ZLibDeflate(const char* inPath, const char* outPath);
bool ZLibInflate(const char* inPath, const char* outPath);
// Gzip data of length bytes (at most what remains of the file) from the in
// handle's position, cut into new terminal files in order: each entry names a
// file and the bytes it receives (-1: all the rest). A file is created when
// its first byte arrives and closed when full. True when every entry was
// filled, or when the open entry takes the rest and the data ended whole
// (its CRC-32 and length checked).
struct ZLibFileEntry {
    const char* name;
    int32_t size;
};
bool ZLibInflateStreamToFiles(int32_t inHandle, uint32_t length, const ZLibFileEntry* entries, int32_t count);
// Progress of ZLibInflate (bytes consumed, file size); null for none.
void ZLibSetProgressFunc(void (*progress)(int32_t done, int32_t total));
