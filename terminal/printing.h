// The printing layer: what the printer device of the device module prints
// through. It keeps one open printer, lays text and memos out to the paper
// width, understands a few in-band control codes and memo line tags, prints
// pictures from several stored forms, and renders text with printer fonts
// (the virtual printer) for printers without a suitable font of their own.
// Everything ends in the device functions of terminal/qx_printer.h.
//
// In-band control codes in text given to prtPrintN, each followed by one
// argument byte:
//   24 reverse print on (0)     25 cut the paper (0)
//   26 font mode: 0 text (the printer's own font), 1 graphics (printer fonts)
//   30 double width 1 on / 0 off   31 double height 1 on / 0 off
//   29 normal size (no argument; see qx_printer.h)
//
// Memo line tags: a memo line may start (after leading spaces) with one of
// "<DSF>" double size, "<NSF>" normal size, "<DHF>" double height on,
// "<DWF>" double width on, "<TXT>" text font mode, "<GRF>" graphics font
// mode, "<CUT>" cut, "<REV>" reverse print on. The tag is acted on and
// removed from the printed text.
//
// Stored values ("file data": a terminal file positioned after the value's
// kind byte), printed by prtFDType:
//   3  a 32-bit image id, looked up in the image table "IMG" and centred
//   7  a memo: 16-bit line count, lines of a length byte and that many characters
//   9  a blob (16-bit length), 29 a longBlob (32-bit length): a picture when
//      the length is above 4
//   27 a picture: 16-bit width, 16-bit height, the terminal bitmap
//   28 a compressed value: 16-bit size, 8-bit packing, 8-bit inner kind, then
//      the packed bytes, printed as the inner kind
// Every length read from a file is checked against the file before it is
// used; a value that runs past its file is not printed (false).
//
// Widths are never 0: a line width of 0 (a printer without columns) counts
// as 1, so memo splitting and the virtual printer's "line full: flush, then
// the byte again" always move on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/qx_device.h"

struct TBitmap;

// Paper width in dots of the virtual printer's lines and of bitmap values.
inline constexpr uint16_t kPrtPaperDots = 440;
inline constexpr const char* kPrtEchoFile = "$IMP";
inline constexpr size_t kMemoTagLength = 5;

enum : uint8_t {
    kPrtReverse = 24,
    kPrtCutPaper = 25,
    kPrtFontMode = 26,
};

// Memo line tags.
enum class MemoTag : uint8_t { None, DoubleSize, NormalSize, DoubleHeight, DoubleWidth, Text, Graphics, Cut, Reverse };

// Splits a memo line of `length` bytes: for a line longer than 4 bytes, the
// tag found after its leading spaces, and the text to print in `text` (room
// for length + 2 bytes): the line without the tag; spaces before a tag stay
// and two more follow them. Returns the text's length.
size_t memoLineSplit(const uint8_t* line, size_t length, MemoTag* tag, uint8_t* text);

// ---- the printer ----
// Opens the printer (closing an open one first); with echoToFile every text
// is also written to the file "$IMP". The device record is copied.
bool prtInit(const DevDescriptor* device, int unused, bool echoToFile);
void prtClose();
bool prtInitialized();
const DevDescriptor* prtDevice();
// The line width in characters (at least 1).
uint16_t prtLineWidth();

// Prints count bytes (0: up to the terminating NUL). False when the printer
// is not open or the device failed.
bool prtPrintN(const char* text, size_t count);
bool prtPrintNCR(const char* text, size_t count);
bool prtPrintCR(const char* text);
bool prtLF(int count);
bool prtCutPaper();
bool prtReverseModeOn();
bool prtChangeFontMode(uint8_t mode);
bool prtChangeHeight(bool on);
bool prtChangeWidth(bool on);
bool prtChangeSize(bool heightOn, bool widthOn);
// The alignment field size for a width: width + 1 (440 / font size + 1 with
// a font size set).
uint16_t prtwid(uint16_t width);

// ---- stored values ----
// handle: an open terminal file positioned at the value.
bool prtFDType(int32_t handle, uint8_t type, int alignment);
bool prtFDMemo(int32_t handle, int alignment);
bool prtFDBmp(int32_t handle, int alignment);
// A terminal bitmap of `height` rows and `width` columns at `offset` of the
// file, placed by alignment (1 centre, 3 right, others left) on the paper.
bool prtBmp(int32_t handle, uint32_t offset, uint16_t height, uint16_t width, int alignment);
bool prtTypeBitmap(const DevDescriptor* device, const TBitmap* bitmap, int alignment);

// ---- the virtual printer ----
bool V_PrtInit(DevDescriptor* device);
bool V_PrtOut(DevDescriptor* device, const uint8_t* bytes, size_t count);
uint16_t V_PrtWidth(uint8_t model);
void V_PrtClose(DevDescriptor* device);
// Whether the virtual printer draws text with the printer fonts now, and how
// many fonts it has (0 without a virtual printer).
bool V_PrtGraphics();
int V_PrtFontCount();
