// The printer device functions (QX_Prt): the byte stream meant for a printer
// device (a DevDescriptor of kind 5) goes, by the device's model, to the
// strip (terminal/printer_strip.h), to the receipt file "RECIBO.IMP", to the
// graphic printer (terminal/printer_graphic.h) or to a printer on a serial
// port with the escape sequences of that model.
//
// Models:
//   1            graphic printer: text drawn with raster fonts, shown on the strip as pictures
//   3, 4         the receipt file; model 3 also the strip
//   5, 7, 8, 10  serial printer, 42 columns
//   6            serial printer, 41 columns
//   9            serial printer, 40 columns, line feeds turned into carriage returns
//   11, 12       serial printer, the strip's columns
// Models 1, 3, 4, 11 and 12 print the strip's columns (NumColImp of the
// skin). Pictures: model 3 shows them on the strip (the receipt file holds
// text only), model 4 drops them.
//
// Stream control bytes inside QX_PrtOut's data: 29 normal size; 30 and an
// on/off byte double width; 31 and an on/off byte double height. A 30 or 31
// as the last byte of a call stays pending and takes the first byte of the
// next call.
//
// Hidden mode (text and unit-test modes: no window): every byte, control
// bytes included, is appended to the receipt file as it comes; the strip's
// columns are NumColImp of "config.ini" (40 when it cannot be read).
//
// Serial ports are the port slots of the services table (core/qx_services.h);
// without a port layer, a serial model fails to initialise.
//
// All functions run on the application thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct DevDescriptor;

inline constexpr const char* kReceiptFile = "RECIBO.IMP";
// Open flags of the receipt file: create, position at the end (264).
inline constexpr uint16_t kReceiptFileFlags = 0x0108;
// Characters per line when the skin's NumColImp cannot be read (the paper
// strip is 40 characters wide).
inline constexpr uint16_t kPrinterDefaultColumns = 40;
inline constexpr uint8_t kPrinterDeviceKind = 5;

enum : uint8_t {
    kPrtNormal = 29,        // normal size
    kPrtDoubleWidth = 30,   // double width, then an on/off byte
    kPrtDoubleHeight = 31,  // double height, then an on/off byte
    kPrtCut = 25,           // model 11: cut
};

// Characters per line of a model.
uint16_t QX_PrtWidth(uint8_t model);
// Width of the paper in dots for pictures: 384 for models 10 and 12, 608 for
// model 11, 440 for the others.
uint16_t QX_PrtPaperDots(uint8_t model);

bool QX_PrtInit(DevDescriptor* device);
bool QX_PrtOpen(DevDescriptor* device);
bool QX_PrtClose(DevDescriptor* device);
bool QX_PrtOut(DevDescriptor* device, const uint8_t* data, uint32_t count);
bool QX_PrtSend(DevDescriptor* device, const uint8_t* data, uint32_t count);
// Applies a size command to the graphic printer's font and to the strip.
bool QX_PrtCmd(uint8_t model, uint8_t command, uint8_t on);
// A terminal bitmap of `width` columns and (height + 7) / 8 pages.
bool QX_PrtBmp(DevDescriptor* device, const uint8_t* bitmap, uint16_t height, uint16_t width, uint8_t mode);
// Sends the model's bytes for a size command (29, 30, 31; 25 for model 11).
bool PrtExecCmd(DevDescriptor* device, uint8_t command, uint8_t on);

// The receipt file.
bool QX_PrtFileOpen();
bool QX_PrtFileWrite(const uint8_t* bytes, uint32_t count);
bool QX_PrtFileClose();
bool QX_PrtFileDelete();

bool QX_PrtFlush();
bool QX_PrtCheckPaper(const DevDescriptor* device);
int QX_PrtCheckBattery();
uint32_t QX_PrtGetPrintedLines();
int QX_PrtSetFont(const char* name);
int QX_PrtSetFontSize(const char* name, int width, int height);
int QX_GetFontSize();
void QX_PrtContrast(uint8_t level);

// True when the printer works without a window (hidden mode and no test
// asked for the emulation).
bool QX_PrtHidden();
// Unit-test mode: the printer works as in a window although nothing is
// shown (the strip the test installs, the serial ports of the services).
// Either way the printer starts afresh (print mode byte 0, no pending
// command, model 9's sender at the start of a line).
void QX_PrtSetEmulated(bool on);
