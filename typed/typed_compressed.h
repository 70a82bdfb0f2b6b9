// Compressed values (kind 28): packing a typed value into a compressed value
// and back. The stored bytes are the value in the record layout (see
// typed_compressed.cpp), kept as they are (cType 0) or deflated in the zlib
// format (cType 1); size is the stored length + 2.
#pragma once

#include "typed/typed_value.h"

// Packs the variant's held value. Needs useData. False when the kind can't be
// packed (crypt, bitmap, compressed, none), when the stored bytes would pass
// 65533 bytes (size is 16-bit), or on a zlib failure; the value is then
// unchanged.
bool CompressedSet(TCompressed* compressed, const TVariant* variant);
// Unpacks into the variant (its value recreated with the packed kind when it
// holds another kind). Needs useData and size above 1; false for stored bytes
// that do not decode whole (damaged or cut data never reads past them).
bool CompressedGet(const TCompressed* compressed, TVariant* variant);
// Equal packed kinds and, with equal cType, equal sizes and stored bytes;
// with different cType, equal unpacked values.
bool CompressedEquals(const TCompressed* a, const TCompressed* b);
