// The terminal bitmap module, "package://libs#ui/tbitmap.wmlsc": bitmap
// values (typed values of the bitmap kind: data, width, height, format) made
// from bytes, stored in and loaded from the image table "IMG", and made from
// BMP pictures or the current drawing canvas.
#pragma once

inline constexpr const char* kTBitmapModuleUrl = "package://libs#ui/tbitmap.wmlsc";

// Registers every function of the module; true when all were registered.
bool VM_TBitmap_register();
