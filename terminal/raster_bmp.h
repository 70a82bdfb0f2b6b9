// BMP files of the raster engine: reading a picture from a stream into an
// image record (terminal/raster_image.h) and writing an image as a complete
// BMP file into a long blob.
//
// What is read (all integers little-endian): the 14-byte file header
// ("BM", file size at 2, data offset at 10) and the info header (its size at
// 14, at least 40; width at 18, height at 22, bits per pixel at 28,
// compression at 30, image size at 34). For 1-bit pictures with the palette
// honoured, the two palette entries that follow the info header (each
// 0x00RRGGBB as stored) become palette colours 0 and 1 when the data offset
// leaves room for them; with the palette ignored colour 0 is white and 1
// black. 1-bit pictures get threshold 128.
//
// What is refused (null, nothing allocated): fewer than 54 header bytes, no
// "BM", an info header shorter than 40 bytes, a width of 0 or below, a
// height of 0, bits per pixel other than 1, 24 or 32, any compression, a
// data offset inside the headers, a picture whose rows (row length × height,
// worked out in 64 bits) exceed kRasterMaxImageBytes, an image size (or,
// when that is 0, file size − data offset) smaller than the rows need, and a
// stream that ends before the last row. The pixels are read into an arena
// buffer attached to a header-only record (ezd_destroy_ext frees both).
#pragma once

#include <cstdint>

#include "terminal/raster_image.h"

struct QxStream;
struct TLongBlob;

inline constexpr uint32_t kBmpHeadersSize = 54;

// Reads a BMP picture from the stream's current position; sizeOut (when
// given) receives the pixel data size. Null on any refusal or shortfall.
EzdImage* LoadImageBMPFromStreamExt(QxStream* stream, uint32_t* sizeOut, bool ignorePalette);
// The same with the palette honoured.
EzdImage* LoadImageBMPFromStream(QxStream* stream);

// A new long blob value holding the image as a BMP file: "BM", the file size
// (54 + palette + image size), two reserved zero words, the data offset
// (54 + palette), the info header from the record, for 1-bit images the two
// palette colours (8 bytes), then the pixel data as stored. Null for a bad
// image or no room.
TLongBlob* BmpToLongBlob(const EzdImage* image);
