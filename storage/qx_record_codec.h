// The record codec: typed values to and from the bytes of a record.
//
// A codec pass works on one byte buffer. StartStruct starts a pass at
// position 0 (a nested call only raises a depth counter and continues in the
// same buffer); StopStruct ends it and reports success. The pass state is
// process-wide, so two encodings never interleave: only the application
// thread encodes records.
//
// Every number is little-endian. The encoding of each kind (TypeSize gives
// its length):
//   byte, boolean, sByte            1 byte
//   word, date, time, sWord         2 bytes
//   dword, money, sDWord            4 bytes
//   string                          length byte, then the characters
//   longString                      16-bit length, then the characters
//   bcdString                       digit count byte, then (digits + 1) / 2 bytes
//   blob, itemArray                 16-bit length, then the bytes
//   longBlob                        32-bit length, then the bytes
//   bits                            16-bit bit count, then (count + 7) / 8 bytes
//   crypt                           stored length byte, then the stored bytes
//   variant                         kind byte, then the held value
//   every list kind                 16-bit element count, then the elements
//   datetime                        date (2), then time (2)
//   compressed                      size (2), cType (1), type (1), size - 2 bytes
//   version                         major, minor, release, build
//   varint                          1 to 4 bytes (VarintEncode)
//   none, bitmap                    nothing
//
// A pass fails, and StopStruct reports it, when a value does not fit the
// buffer (a record is never silently cut), when a length prefix read from
// the buffer runs past its end, when a kind byte is unknown, when variants
// nest deeper than kCodecMaxDepth, or when memory for a decoded value runs
// out. Decoding never reads outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Deepest nesting of variants (a struct holding a variant holding a struct ...)
// the decoder accepts.
inline constexpr uint32_t kCodecMaxDepth = 32;

// ---- passes ----------------------------------------------------------------------
void StartStruct(uint8_t* buffer, uint32_t size);
// Ends the pass (or one nesting level of it). True when no step failed and at
// least one byte was processed.
bool StopStruct();
// Position of the running pass (bytes processed so far).
uint32_t CodecPosition();

// ---- raw steps (read: buffer to value; otherwise value to buffer) ---------------------
bool IOByte_(uint8_t* value, uint32_t count, bool read);
bool IOWord_(uint16_t* value, uint32_t count, bool read);
bool IODWord_(uint32_t* value, uint32_t count, bool read);
struct TString;
struct TLongString;
bool ReadString_(TString* value);
bool WriteString_(const TString* value);
bool ReadLongString_(TLongString* value);
bool WriteLongString_(const TLongString* value);

// Encodes or decodes one typed value of the given kind in the running pass.
// Reading a value with a length first resizes it to the read length; reading
// a variant replaces its held value by a fresh one of the read kind.
bool IOType(uint32_t kind, void* value, bool read);

// ---- record codec functions of record files ------------------------------------------
// io(buffer, length, value, direction): direction 0 encodes value into the
// zeroed buffer, 1 decodes the buffer into value; true on success.
using QxRecordIOFn = bool (*)(uint8_t* buffer, uint32_t length, void* value, uint8_t direction);

// One IOType in its own pass.
bool IOFuncType(uint32_t kind, uint8_t* buffer, uint32_t size, void* value, uint8_t direction);
bool IOFuncByte(uint8_t* buffer, uint32_t size, void* value, uint8_t direction);
bool IOFuncWord(uint8_t* buffer, uint32_t size, void* value, uint8_t direction);
bool IOFuncDWord(uint8_t* buffer, uint32_t size, void* value, uint8_t direction);
bool IOFuncString(uint8_t* buffer, uint32_t size, void* value, uint8_t direction);

// ---- varint ------------------------------------------------------------------------
// Writes the encoding of v into out (room for 4 bytes) and returns its length:
//   v <= 0x7F        v
//   v <= 0x3FFF      (v >> 7) | 0x80, v & 0x7F
//   v <= 0x1FFFFF    (v >> 14) | 0x80, (v >> 7) | 0x80, v & 0x7F
//   v <= 0x1FFFFFFF  (v >> 22) | 0x80, (v >> 15) | 0x80, (v >> 8) | 0x80, v & 0xFF
//   larger           one byte 0
uint32_t VarintEncode(uint32_t v, uint8_t* out);
// Decodes from at most `size` bytes; the number of bytes used, 0 when the
// encoding runs past `size`.
uint32_t VarintDecode(const uint8_t* bytes, uint32_t size, uint32_t* v);
