// The terminal's image table "IMG": pictures stored by id in a CSTD table
// (storage/qx_cstd.h) of the terminal file system, shared by the terminal
// bitmap module's "load" and "save" and the printing of stored pictures.
//
// Each record has a simple field group of 10 bytes, encoded by the record
// codec IOS_ImageData in this order: id (32 bits), width (16), height (16),
// type (16), little-endian; and free-form bytes (its long field group): the
// picture's pixel bytes in the bitmap layout (for type 0, the terminal bitmap
// format: pages of 8 rows, one byte per column). Records are looked up by id;
// the first record with an id is the one read and replaced.
#pragma once

#include <cstdint>

struct TBitmap;

inline constexpr const char* kImageTableFile = "IMG";

// What the table holds of one image, and where its pixel bytes are in the
// file "IMG".
struct ImgFileData {
    uint32_t id = 0;
    uint16_t width = 0, height = 0, type = 0;
    uint32_t position = 0;  // file offset of the pixel bytes
    uint32_t length = 0;    // their count
};

// The record codec of the simple fields (direction 0 encodes, 1 decodes).
bool IOS_ImageData(uint8_t* buffer, uint32_t length, void* value, uint8_t direction);

// Finds the first image with that id: its fields, and the place and length
// of its pixel bytes. False when the table cannot be opened or no record has
// the id.
bool ImgGet(ImgFileData* data, uint32_t id);
// Stores an image (data's id, width, height and type with `length` pixel
// bytes), replacing the first record with its id or adding one. The table is
// closed with its changes kept. False when it cannot be written.
bool ImgSet(const ImgFileData& data, const uint8_t* bytes, uint32_t length);

// The image with that id read into a bitmap value (width, height, format and
// data). False when there is none or it cannot be read.
bool imageTableRead(uint32_t id, TBitmap* bitmap);
