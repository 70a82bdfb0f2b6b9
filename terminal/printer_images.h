// The image table: the record table file "IMG" of the terminal file system,
// shared by the printing layer and the terminal bitmap module. Its records
// carry 10 bytes of simple fields, encoded by IOS_ImageData in this order:
//   id      32-bit
//   width   16-bit (columns)
//   height  16-bit (dot rows)
//   type    16-bit (0: terminal bitmap)
// and, as their free-form bytes, the picture's pixels in the terminal bitmap
// layout (pages of 8 rows, one byte per column, bit 0 the top dot).
#pragma once

#include <cstdint>

#include "storage/qx_record_file.h"

inline constexpr const char* kImageTable = "IMG";
inline constexpr uint32_t kImageDataSize = 10;

struct ImageData {
    uint32_t id = 0;
    uint16_t width = 0, height = 0, type = 0;
    // Where the record's pixel bytes lie in the file.
    uint32_t offset = 0, length = 0;
};

// Record codec of the simple fields (direction 0 encodes, 1 decodes).
bool IOS_ImageData(uint8_t* buffer, uint32_t length, void* value, uint8_t direction);
// Finds the first record with the id: its fields and the position and length
// of its pixel bytes. The table is left open in fd (closed again by the
// caller with FDClose). False when the table cannot be opened or holds no
// such record (fd is then closed).
bool ImgGet(TFileDesc* fd, uint32_t id, ImageData* image);
// Stores a picture under image.id: rewrites the first record with that id
// (fields and pixel bytes) or appends a new one. length bytes of pixels.
bool ImgSet(const ImageData& image, const uint8_t* pixels, uint32_t length);
