// The image list file: the pictures of the skins, packed one after another.
//
// Layout (all integers little-endian):
//   file header   u16 version (any value), u16 record count
//   each record   u16 H   number of header bytes after this field (6 + L or more)
//                 u8  L   name length
//                 L bytes name (no terminator)
//                 u8  image type (kept, not interpreted)
//                 u32 S   image size
//                 H - 6 - L further header bytes (skipped)
//                 S bytes image data: a whole image file GdkPixbuf can load
//
// Records go into one process-wide list, newest first; a lookup by name takes
// the first match, so of two records with the same name the later one wins,
// and loading a file again puts its records in front of the old ones. A
// record whose header is too short for its fields or whose data runs past the
// end of the file stops the reading; the records before it stay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Returns 1 when the file could be opened (its good records are added) and 0
// otherwise, with the reason in `error` when given. Only a regular file is
// read: a named pipe or a device is refused at once.
int eImgFileLoadImages(const char* path, std::string* error = nullptr);
// Reads the named image's data out of its file; false when there is no such
// record or the file cannot be read.
bool eImgFileReadImage(const char* name, std::vector<uint8_t>* data);
void eImgFileGetEntriesNames(std::vector<std::string>* names);
int eImgFileGetEntriesNum();
// Forgets every record (tests).
void eImgFileClear();

struct ImageListEntry {
    std::string name;
    uint8_t type = 0;
    std::vector<uint8_t> data;
};
// The bytes of an image list file holding the given entries, in order.
std::vector<uint8_t> imageListEncode(const std::vector<ImageListEntry>& entries, uint16_t version = 1);
