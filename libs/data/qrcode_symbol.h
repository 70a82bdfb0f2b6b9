// QR code symbols for the QR module: the parameters a script may set and the
// encoder over libqrencode that honours all four of them (version, mode,
// error-correction level, mask pattern). libqrencode picks the mask pattern
// itself; a fixed one is put in afterwards by re-masking the symbol.
//
// Format information (ISO/IEC 18004, 15 bits): the level's two bits (L 01,
// M 00, Q 11, H 10) and the mask's three, a BCH(15,5) remainder of generator
// 0x537, XORed with 0x5412. Bit i of the word sits, in the first copy, at
// column 8 of rows 0-5 (bits 0-5), row 7 (bit 6) and row 8 (bit 7), then on
// row 8 at column 7 (bit 8) and columns 5 down to 0 (bits 9-14); in the
// second copy on row 8 at columns side-1 down to side-8 (bits 0-7) and in
// column 8 at rows side-7 to side-1 (bits 8-14).
#pragma once

#include <cstdint>

#include <qrencode.h>

struct QrParameters {
    int version = 0;  // 0: the smallest that holds the data, else 1 to 40
    int mode = -1;    // -1 automatic, 0 numeric, 1 alphanumeric, 2 8-bit bytes, 3 kanji
    int level = 0;    // 0 L, 1 M, 2 Q, 3 H
    int mask = -1;    // -1 automatic, 0 to 7
};

// Stores parameter number `parameter` (0 version, 1 mode, 2 level, 3 mask);
// false when the number or the value is out of range.
bool QrSetParameter(QrParameters* parameters, int parameter, int value);

// Encodes the data (length bytes with a NUL after them): a symbol to free
// with QRcode_free, or null with the encoder's errno in *error.
QRcode* QrEncode(const char* data, uint32_t length, const QrParameters& parameters, int* error);

// The 15-bit format information word of a level and a mask.
uint32_t QrFormatBits(int level, int mask);
// Reads the first copy of the format information: false when it is no valid
// word, else the level and mask it names.
bool QrReadFormat(const QRcode* code, int* level, int* mask);
// Changes the symbol's mask pattern to `mask` (0 to 7); false when its
// format information could not be read.
bool QrApplyMask(QRcode* code, int mask);
