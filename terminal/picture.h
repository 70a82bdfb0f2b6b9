// Pictures read from outside (the skin's picture out of the image list file,
// the tray icon "icon.ico"), decoded with GdkPixbuf in any format it loads.
//
// A picture file states its size before its pixels, and the decoder would
// allocate that size before reading a single pixel: a few bytes can ask for
// gigabytes. The declared size is therefore checked first, and a picture of
// more than kPictureMaxSide pixels on a side is refused with a message before
// anything is allocated for it. Picture files are read only when they are
// regular files of at most kPictureFileLimit bytes.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The largest side of a picture, in pixels (4096 x 4096 RGBA is 64 MiB).
inline constexpr int kPictureMaxSide = 4096;
inline constexpr size_t kPictureFileLimit = 16u << 20;

// Decodes a whole picture file held in memory; `what` names it in messages.
// A new pixbuf, or null with a one-line reason in `error`.
GdkPixbuf* pictureDecode(const uint8_t* data, size_t size, const std::string& what, std::string* error);
// Reads and decodes the picture file at `path` (a regular file).
GdkPixbuf* pictureLoadFile(const std::string& path, std::string* error);
