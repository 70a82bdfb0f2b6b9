// Helpers shared by the typed value sources (not part of the public API).
#pragma once

#include "typed/typed_value.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace typed_detail {

inline constexpr uint32_t kMaxString = 255;        // bytes in a string
inline constexpr uint32_t kMaxLongString = 65535;  // bytes in a longString, blob or itemArray
inline constexpr uint32_t kMaxListCount = 65535;   // elements in a list, bits in a bits value
inline constexpr uint32_t kMaxBcdDigits = 255;
inline constexpr uint32_t kMaxCrypt = 255;  // enciphered bytes in a crypt

inline bool validKind(uint32_t kind) { return kind > QX_TYPE_NONE && kind < QX_TYPE_COUNT; }

// Bytes of a bcdString of that many digits / of a bits value of that many bits.
inline uint32_t bcdBytes(uint32_t digits) { return (digits + 1) / 2; }
inline uint32_t bitsBytes(uint32_t count) { return (count + 7) / 8; }

// Length of a text given to a Set function, cut at the field's maximum.
inline uint32_t cutLength(const char* text, uint32_t max) {
    return text ? static_cast<uint32_t>(strnlen(text, max)) : 0;
}

// Elements of a list (0 when it has no table).
inline uint32_t listCount(const TList* list) { return list && list->items ? list->count : 0; }

// Resizes an arena buffer from oldSize to newSize bytes, keeping the first
// bytes. New bytes are zeroed. newSize 0 frees the buffer and nulls the pointer.
// On failure the buffer is left as it was and the result is false.
bool bufferResize(uint8_t** data, size_t oldSize, size_t newSize);

// True when p points inside the n bytes at base.
bool pointsInto(const void* p, const uint8_t* base, size_t n);

// Resizes the text of a string or longString: len bytes plus a NUL when
// zeroTerminated and len > 0; new bytes (and the closing NUL) are 0.
bool textResize(uint8_t** data, uint32_t oldLen, bool oldZt, uint32_t newLen, bool newZt);

// Replaces the oldLen bytes of a text with n bytes (embedded NULs kept); the
// caller stores n as the new length on success.
bool textStore(uint8_t** data, uint32_t oldLen, bool zt, const uint8_t* bytes, uint32_t n);

// ---- lists ----------------------------------------------------------------
// Grows the list with fresh reset elements of elemKind or shrinks it from the
// end; on a failed growth the list is as it was.
bool listResize(TList* list, uint32_t count, uint32_t elemKind);
// Appends an element already made; false (element not taken) when the list
// is full or the table can't grow.
bool listAppend(TList* list, void* element);
// Destroys every element (last to first) and the table.
void listClear(TList* list, uint32_t elemKind);
bool listEquals(const TList* a, const TList* b, uint32_t elemKind);
// Makes dst a copy of src element by element (dst's elements reused).
bool listAssign(TList* dst, const TList* src, uint32_t elemKind);
// Appends a new zero-terminated string (kind 4) or longString (kind 5) line
// holding n bytes.
bool textListAdd(TList* list, uint32_t elemKind, const uint8_t* bytes, uint32_t n);

// ---- generic internals --------------------------------------------------------
// Reset state of a record; false when an inner blob could not be made (the
// record is then in its reset state without that blob).
bool resetValue(uint32_t kind, void* value);
// Deep copy; *complete is cleared when part of the copy could not be made.
void* dupValue(uint32_t kind, const void* value, bool* complete);
// Assignment; false when part of it could not be done.
bool assignValue(uint32_t kind, void* dst, const void* src);
// Encoded length, wide enough not to wrap.
uint64_t sizeValue(uint32_t kind, const void* value);

// ---- crypt internals -----------------------------------------------------------
// The method entry a crypt works with (its own entry, else the table's).
const TCryptMethod* cryptEntry(const TCrypt* crypt);
bool cryptAssign(TCrypt* dst, const TCrypt* src);
bool cryptDupInto(TCrypt* dst, const TCrypt* src);

}  // namespace typed_detail
