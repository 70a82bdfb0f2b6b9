// The printer device functions (see qx_printer.h): the stream of text and
// size commands, the models' escape sequences and picture encodings, the
// line senders of models 9 and 10, the serial sending with its retries and
// the receipt file. Pieces of text also go to the strip; size commands also
// set the strip's mode and the graphic printer's font.
#include "terminal/qx_printer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "devices/qx_device.h"
#include "storage/qx_file.h"
#include "terminal/printer_graphic.h"
#include "terminal/printer_strip.h"
#include "typed/typed_value.h"

namespace {

constexpr uint8_t ESC = 27, GS = 29, FS = 28, LF = 10, CR = 13, FF = 12;
// QX_PrtSend waits up to 10 times 100 ms, about one second, for the port's ready signal before it
// gives up.
constexpr int kSendTries = 10;
constexpr uint32_t kSignalWaitMs = 100;

bool gEmulated = false;
// The handle is -1 while the file is closed; QX_PrtFileOpen opens it once and QX_PrtFileClose sets
// it back.
int32_t gReceipt = -1;  // the open receipt file

// What one use of the printer remembers between calls; reset by QX_PrtInit
// and QX_PrtClose.
struct StreamState {
    bool textOutput = false;   // the data is text (QX_PrtOut), not a picture
    uint8_t pending = 0;       // a 30 or 31 waiting for its on/off byte
    bool widthTaken = false;
    // The first QX_PrtOut caches this, so the senders of models 9 and 10 use one width for the
    // whole use of the printer.
    uint16_t width = 0;        // the model's width, taken on first use
    // Model 10's line sender.
    int lineChars = 0;
    bool lastWasLineEnd = false;
};
StreamState gStream;

// The strip's columns without a window, from "config.ini" (kept until the
// next QX_PrtInit).
int gHiddenColumns = 0;

// Model 9's line feed to carriage return sender; its state lives between calls.
struct CrSender {
    // The state is Text, then AfterLineEnd after a first line end, then Feeding once each further
    // line end becomes a blank line.
    enum class State : uint8_t { Text, AfterLineEnd, Feeding } state = State::Text;
    // previous is the last input byte, lastSent the last byte put on the port, and lineFeedsInRow
    // the number of consecutive LF bytes.
    uint8_t previous = 0;
    uint8_t lastSent = 0;
    int lineFeedsInRow = 0;
};
CrSender gCrSender;

// Print mode byte of models 8, 11 and 12 (one per program).
uint8_t gPrintMode = 0;

bool isModel(const DevDescriptor* d, std::initializer_list<uint8_t> models) {
    return d && std::find(models.begin(), models.end(), d->model) != models.end();
}

bool printerDevice(const DevDescriptor* d) { return d && d->kind == kPrinterDeviceKind && d->model != 0; }

// Models 0, 1, 3 and 4 use no serial port; every other model does.
bool serialModel(uint8_t model) { return model != 0 && model != 1 && model != 3 && model != 4; }

int hiddenColumns() {
    // The first read is cached; when config.ini cannot be read, the default column count is cached
    // instead. QX_PrtInit and QX_PrtSetEmulated set it back to 0, which forces a new read.
    if (gHiddenColumns > 0) return gHiddenColumns;
    PrinterStripSettings settings;
    std::string error;
    gHiddenColumns = printerStripReadSettings("config.ini", &settings, &error) ? settings.numColImp : kPrinterDefaultColumns;
    return gHiddenColumns;
}

// Characters per line of the strip: NumColImp of the skin (config.ini without a window).
int stripColumns() {
    if (!QX_PrtHidden()) {
        // With a window, the skin's strip gives the columns; without a window or a strip,
        // config.ini gives them.
        if (auto strip = printerStripLookup()) return strip->settings().numColImp;
    }
    return hiddenColumns();
}

// ---- serial ports ----

bool portInit(DevDescriptor* d) { return QX_Services().ports.init && QX_Services().ports.init(d); }
// A missing port service counts as failure, so without services, init, open, send and signal all
// fail.
bool portOpen(DevDescriptor* d) { return QX_Services().ports.open && QX_Services().ports.open(d); }
void portClose(DevDescriptor* d) {
    if (QX_Services().ports.close) QX_Services().ports.close(d);
}
bool portSend(DevDescriptor* d, const uint8_t* bytes, size_t length) {
    // An empty send succeeds without calling the service.
    if (length == 0) return true;
    return QX_Services().ports.send && QX_Services().ports.send(d, bytes, static_cast<uint32_t>(length));
}
bool portSignal(DevDescriptor* d, int signal) {
    return QX_Services().ports.signal && QX_Services().ports.signal(d, signal) != 0;
}

bool sendBytes(DevDescriptor* d, std::initializer_list<uint8_t> bytes) {
    // This goes through QX_PrtSend, so the signal wait, the retries and the hidden mode receipt
    // file apply to escape commands too.
    std::vector<uint8_t> v(bytes);
    return QX_PrtSend(d, v.data(), static_cast<uint32_t>(v.size()));
}

// ---- model 9: line feeds to carriage returns ----

class CrWriter {
public:
    CrWriter(DevDescriptor* d, CrSender& s) : d_(d), s_(s) {}
    bool text(const uint8_t* bytes, size_t n) {
        if (n == 0) return true;
        // The last byte is remembered so that lineEnd can tell whether the line ended on a
        // printable byte.
        s_.lastSent = bytes[n - 1];
        return portSend(d_, bytes, n);
    }
    // CR alone after a printable byte, else a space and CR.
    bool lineEnd() {
        const bool printable = s_.lastSent >= 32 && s_.lastSent <= 126;
        return printable ? raw({CR}) : raw({' ', CR});
    }
    bool feed() { return raw({' ', CR}); }
    bool raw(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> v(bytes);
        s_.lastSent = v.back();
        return portSend(d_, v.data(), v.size());
    }

private:
    DevDescriptor* d_;
    CrSender& s_;
};

bool sendCrModel(DevDescriptor* d, const uint8_t* data, uint32_t count, uint16_t width) {
    CrSender& s = gCrSender;
    CrWriter out(d, s);
    bool hasText = false, hasLineFeed = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (data[i] != LF && data[i] != CR && data[i] != FF) hasText = true;
        if (data[i] == LF) hasLineFeed = true;
    }
    // ESC G 1 wraps data that does not start with ESC and holds some byte other than LF, CR and
    // FF. It is switched off again only when the data also holds an LF.
    const bool emphasis = count > 0 && data[0] != ESC && hasText;
    if (emphasis && !out.raw({ESC, 'G', 1})) return false;
    uint32_t start = 0;  // the text not sent yet
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        const uint8_t b = data[i];
        const bool lineEnd = b == LF || b == CR;
        // This counts consecutive LFs; any other byte, CR included, resets it to 0.
        s.lineFeedsInRow = b == LF ? s.lineFeedsInRow + 1 : 0;
        if (b == FF) {
            ok = out.text(data + start, i - start);
            // A form feed sends the text so far and then eight blank lines.
            for (int k = 0; k < 8 && ok; ++k) ok = out.feed();
            start = i + 1;
        } else if (s.state == CrSender::State::AfterLineEnd && lineEnd) {
            // The same line end again (LF LF) is a blank line, and a different one (the LF of CR
            // LF) is dropped. So "A\r\n" sends A and CR, while "A\n\n" sends A, CR, then space and
            // CR.
            if (b == s.previous) {
                ok = out.feed();
                s.state = CrSender::State::Feeding;
            }
            start = i + 1;  // another line end is dropped
        } else if (s.state == CrSender::State::Feeding && lineEnd) {
            // While Feeding, each further line end is one more blank line.
            ok = out.feed();
            start = i + 1;
        } else if (lineEnd) {
            // The first line end sends the text before it, then a CR or a space and CR.
            ok = out.text(data + start, i - start) && out.lineEnd();
            s.state = CrSender::State::AfterLineEnd;
            start = i + 1;
        } else {
            s.state = CrSender::State::Text;
            // A line that fills the width is sent with its line end; the
            // printer feeds from there.
            if (i + 1 - start >= width) {
                // With width 40, the 40th byte since the last send sends the line with its line
                // end. The Feeding state then makes each following line end a blank line.
                ok = out.text(data + start, i + 1 - start) && out.lineEnd();
                s.state = CrSender::State::Feeding;
                start = i + 1;
            }
        }
        // The seventh LF in a row adds one extra blank line.
        if (ok && s.lineFeedsInRow == 7) ok = out.feed();
        s.previous = b;
    }
    // The text after the last line end is sent now; the state carries into the next call.
    if (ok) ok = out.text(data + start, count - start);
    if (ok && emphasis && hasLineFeed) ok = out.raw({ESC, 'G', 0});
    return ok;
}

// ---- model 10: line by line ----

bool sendLineModel(DevDescriptor* d, const uint8_t* data, uint32_t count, uint16_t width) {
    StreamState& s = gStream;
    uint32_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        if (b != LF && b != CR) {
            s.lastWasLineEnd = false;
            ++s.lineChars;
            continue;
        }
        const uint32_t length = i - start;
        if (length > 0 && !portSend(d, data + start, length)) return false;
        // A line end after a line end, or after a line that filled the
        // width (the printer fed it), is dropped.
        const bool drop = s.lastWasLineEnd || s.lineChars >= width;
        // With width 42, 42 characters and then an LF sends the characters and drops the LF;
        // "\r\n" sends the CR and drops the LF.
        if (!drop && !portSend(d, &b, 1)) return false;
        s.lastWasLineEnd = true;
        s.lineChars = 0;
        start = i + 1;
    }
    // This sends the text after the last line end; its character count continues in the next call.
    return portSend(d, data + start, count - start);
}

// One try at the port of a serial model.
bool sendSerial(DevDescriptor* d, const uint8_t* data, uint32_t count) {
    // The width cached by QX_PrtOut is used, or else the model's width.
    const uint16_t width = gStream.widthTaken ? gStream.width : QX_PrtWidth(d->model);
    // Model 9 data starting with ESC * 0 is a picture page from sendPagesSerial and skips the line
    // end sender. Model 10's sender handles only text from QX_PrtOut.
    if (d->model == 9 && !(count >= 3 && data[0] == ESC && data[1] == '*' && data[2] == 0))
        return sendCrModel(d, data, count, width);
    if (d->model == 10 && gStream.textOutput) return sendLineModel(d, data, count, width);
    return portSend(d, data, count);
}

// ---- pictures ----

// Bit `row % 8` of the page byte of column x.
bool dot(const uint8_t* bitmap, uint16_t width, int x, int row) {
    // Bitmaps are pages of 8 pixel rows with one byte per column and bit 0 on top; with width 100,
    // row 10 at x 3 reads byte 103, bit 2.
    return (bitmap[static_cast<size_t>(row / 8) * width + x] >> (row % 8)) & 1;
}

uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}

// One pixel row as bytes, the most significant bit leftmost.
std::vector<uint8_t> rowBytes(const uint8_t* bitmap, uint16_t width, int row) {
    // The width is rounded up to whole bytes: width 10 gives 2 bytes, with the last 6 bits left 0.
    std::vector<uint8_t> out((width + 7) / 8, 0);
    for (int x = 0; x < width; ++x)
        if (dot(bitmap, width, x, row)) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return out;
}

bool sendRasterModel8(DevDescriptor* d, const uint8_t* bitmap, uint16_t height, uint16_t width) {
    const int bytesPerRow = (width + 7) / 8;
    // The GS v 0 header has mode 0, then the bytes per row and the row count as little-endian
    // 16-bit values; all rows follow in one send.
    std::vector<uint8_t> data{GS, 'v', '0', 0, static_cast<uint8_t>(bytesPerRow & 0xFF), static_cast<uint8_t>(bytesPerRow >> 8),
                              static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>(height >> 8)};
    for (int row = 0; row < height; ++row) {
        std::vector<uint8_t> bytes = rowBytes(bitmap, width, row);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return QX_PrtSend(d, data.data(), static_cast<uint32_t>(data.size()));
}

bool sendRowsModel10(DevDescriptor* d, const uint8_t* bitmap, uint16_t height, uint16_t width) {
    // A picture wider than 384 dots, model 10's paper width, is refused.
    if (width > 384) return false;
    // The dot count is rounded up to whole bytes, so width 100 sends 104 dots.
    const int dots = (width + 7) / 8 * 8;
    for (int row = 0; row < height; ++row) {
        std::vector<uint8_t> data{ESC, '.', 1, 0, 0, 1, static_cast<uint8_t>(dots & 0xFF), static_cast<uint8_t>(dots >> 8)};
        std::vector<uint8_t> bytes = rowBytes(bitmap, width, row);
        data.insert(data.end(), bytes.begin(), bytes.end());
        // Each pixel row is its own command, and the first failed row stops the picture.
        if (!QX_PrtSend(d, data.data(), static_cast<uint32_t>(data.size()))) return false;
    }
    return true;
}

bool sendPagesSerial(DevDescriptor* d, const uint8_t* bitmap, uint16_t height, uint16_t width) {
    // The picture goes out in bands of 8 rows, so height 20 gives 3 pages, the last holding rows
    // 16 to 23.
    const int pages = (height + 7) / 8;
    for (int page = 0; page < pages; ++page) {
        std::vector<uint8_t> data{ESC, '*', 0, static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8)};
        // ESC * 0 carries the width little-endian, then each column byte mirrored so the top pixel
        // is the high bit.
        for (int x = 0; x < width; ++x) data.push_back(reversed(bitmap[static_cast<size_t>(page) * width + x]));
        if (!QX_PrtSend(d, data.data(), static_cast<uint32_t>(data.size()))) return false;
    }
    return true;
}

void resetStream() { gStream = {}; }

}  // namespace

// Hidden mode without an emulated printer sends all output to the receipt file.
bool QX_PrtHidden() { return gHiddenMode && !gEmulated; }
void QX_PrtSetEmulated(bool on) {
    gEmulated = on;
    // The strip's columns are read again on the next use.
    gHiddenColumns = 0;
    // A fresh printer: the state of earlier use is forgotten.
    resetStream();
    gCrSender = {};
    gPrintMode = 0;
}

uint16_t QX_PrtWidth(uint8_t model) {
    switch (model) {
        case 5: case 7: case 8: case 10: return 42;
        case 6: return 41;
        case 9: return 40;
        // Other models print as many characters as the strip has columns, clamped to at least 1,
        // so 0 columns gives width 1.
        default: return static_cast<uint16_t>(std::clamp(stripColumns(), 1, 0xFFFF));
    }
}

uint16_t QX_PrtPaperDots(uint8_t model) {
    switch (model) {
        case 10: case 12: return 384;
        case 11: return 608;
        default: return 440;
    }
}

// ---- receipt file ----

bool QX_PrtFileOpen() {
    // Opening again while the file is open keeps the one handle.
    if (gReceipt >= 0) return true;
    gReceipt = QX_Open(kReceiptFile, kReceiptFileFlags);
    return gReceipt >= 0;
}

bool QX_PrtFileWrite(const uint8_t* bytes, uint32_t count) {
    if (gReceipt < 0 || (!bytes && count)) return false;
    // A write succeeds only when QX_Write returns 0; a zero count succeeds without writing.
    return count == 0 || QX_Write(gReceipt, bytes, count) == 0;
}

bool QX_PrtFileClose() {
    if (gReceipt < 0) return true;
    // The handle is dropped even when the close fails.
    const bool ok = QX_Close(gReceipt) >= 0;
    gReceipt = -1;
    return ok;
}

bool QX_PrtFileDelete() { return QX_Delete(kReceiptFile) >= 0; }

// ---- the device ----

bool QX_PrtOpen(DevDescriptor* d) {
    // Hidden mode has no device to open. Model 10 opens its port; any other model opens and shows
    // the strip and succeeds.
    if (QX_PrtHidden()) return true;
    if (!d) return false;
    if (d->model == 10) return portOpen(d);
    ePrinterOpen();
    ePrinterShow();
    return true;
}

bool QX_PrtInit(DevDescriptor* d) {
    // Every init starts a new stream and a new model 9 sender, and reads the strip's columns
    // again.
    resetStream();
    gCrSender = {};
    gHiddenColumns = 0;
    if (QX_PrtHidden()) {
        // In hidden mode the receipt file starts empty: it is closed, deleted and opened again.
        QX_PrtFileClose();
        QX_PrtFileDelete();
        return QX_PrtFileOpen();
    }
    if (!printerDevice(d) || !QX_PrtOpen(d)) return false;
    if (isModel(d, {3, 4})) {
        QX_PrtFileClose();
        // Models 3 and 4 keep the earlier receipt unless ePrinterGetApagaReciboImp returns true.
        if (ePrinterGetApagaReciboImp()) QX_PrtFileDelete();
        if (!QX_PrtFileOpen()) {
            QX_PrtClose(d);
            return false;
        }
    } else if (d->model == 1) {
        // Model 1 draws with the graphic printer and gets no normal size command.
        GPRT_Init();
        return true;
    } else if (!portInit(d)) {
        QX_PrtClose(d);
        return false;
    }
    // Any other opened printer starts in normal size; if that command fails, the printer is closed
    // again.
    if (!PrtExecCmd(d, kPrtNormal, 0)) {
        QX_PrtClose(d);
        return false;
    }
    return true;
}

bool QX_PrtClose(DevDescriptor* d) {
    if (QX_PrtHidden()) {
        QX_PrtFileClose();
        resetStream();
        return true;
    }
    if (printerDevice(d)) {
        // Close always reports success. Model 8 gets LF FF and model 10 gets ESC @ before their
        // ports close.
        ePrinterClose();
        if (isModel(d, {3, 4})) QX_PrtFileClose();
        if (serialModel(d->model)) {
            if (d->model == 8) sendBytes(d, {LF, FF});
            if (d->model == 10) sendBytes(d, {ESC, 0x40});
            portClose(d);
        }
    }
    resetStream();
    return true;
}

bool QX_PrtSend(DevDescriptor* d, const uint8_t* data, uint32_t count) {
    if (!data && count) return false;
    // Hidden mode and models 3 and 4 write the bytes to the receipt file instead of a port.
    if (QX_PrtHidden() || isModel(d, {3, 4})) return QX_PrtFileWrite(data, count);
    if (!d) return false;
    if (d->model == 1) {
        TBitmap* picture = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
        if (!picture) return false;
        // Model 1 draws the bytes as a picture with the graphic printer and hands any non-empty
        // picture to the strip; the picture is destroyed either way.
        bool ok = GPRT_Draw(picture, reinterpret_cast<const char*>(data), count);
        if (ok && picture->width > 0 && picture->height > 0 && picture->data && picture->data->len > 0)
            ok = ePrinterPutImage(picture->height, picture->width, static_cast<int>(picture->data->len), picture->data->data);
        TypeDestroy(QX_TYPE_BITMAP, &picture);
        return ok;
    }
    bool sent = false;
    // Model 8 waits for signal 3, every other model for signal 1.
    const int signal = d->model == 8 ? 3 : 1;
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (portSignal(d, signal)) {
            // Once the signal is up, the data is sent a single time, success or not; only the
            // signal wait is retried.
            sent = sendSerial(d, data, count);
            break;
        }
        QX_Delay(kSignalWaitMs);
    }
    if (sent) {
        // A successful send is followed by a pause: 30 ms for models 9 and 6, 80 ms for model 10.
        if (d->model == 9 || d->model == 6) QX_Delay(30);
        else if (d->model == 10) QX_Delay(80);
    }
    return sent;
}

bool QX_PrtCmd(uint8_t model, uint8_t command, uint8_t on) {
    (void)model;
    switch (command) {
        case kPrtNormal:
            GPRT_CmdChangeFont_NSF();
            ePrinterSetMode(kStripNormal, on != 0);
            break;
        case kPrtDoubleWidth:
            // Changing one size keeps the graphic printer's other one.
            GPRT_SetSize(on != 0, GPRT_DoubleHeight());
            ePrinterSetMode(kStripDoubleWidth, on != 0);
            break;
        case kPrtDoubleHeight:
            GPRT_SetSize(GPRT_DoubleWidth(), on != 0);
            ePrinterSetMode(kStripDoubleHeight, on != 0);
            break;
        default:
            break;
    }
    return true;
}

bool PrtExecCmd(DevDescriptor* d, uint8_t command, uint8_t on) {
    if (!d) return false;
    // Any nonzero on counts as 1 in the escape arguments.
    const uint8_t n = on ? 1 : 0;
    switch (d->model) {
        case 1:
            return QX_PrtCmd(d->model, command, on);
        case 5:
            if (command == kPrtNormal) return sendBytes(d, {ESC, 0x40});
            if (command == kPrtDoubleHeight) return sendBytes(d, {ESC, 'H', n});
            return true;
        case 6:
        case 9:
            if (command == kPrtNormal)
                return on ? sendBytes(d, {ESC, 0x40}) : sendBytes(d, {ESC, 0x40, ESC, 'E', 1});
            if (command == kPrtDoubleWidth) return sendBytes(d, {ESC, 'W', n});
            if (command == kPrtDoubleHeight) return sendBytes(d, {ESC, 'G', n});
            return true;
        case 7:
            if (command == kPrtNormal) return on ? sendBytes(d, {ESC, 'c'}) : sendBytes(d, {ESC, 'c', FS});
            if (command == kPrtDoubleWidth) return sendBytes(d, {static_cast<uint8_t>(on ? 0x1E : 0x1F)});
            if (command == kPrtDoubleHeight) return sendBytes(d, {ESC, 'f', static_cast<uint8_t>(on ? '1' : '0'), ';'});
            return true;
        case 8:
            if (command == kPrtNormal) {
                // The reset sets the mode byte to 1; width adds 0x20 and height 0x10, so width on
                // after normal sends ESC ! 0x21.
                gPrintMode = 1;
                return sendBytes(d, {0x10, 0x05, 0x03, ESC, 0x40, ESC, '!', 1, ESC, 'c', '0', 4, ESC, 't', 3});
            }
            if (command == kPrtDoubleWidth || command == kPrtDoubleHeight) {
                const uint8_t bit = command == kPrtDoubleWidth ? 0x20 : 0x10;
                gPrintMode = on ? (gPrintMode | bit) : (gPrintMode & ~bit);
                return sendBytes(d, {ESC, '!', gPrintMode});
            }
            return true;
        case 10:
            if (command == kPrtNormal) return sendBytes(d, {ESC, 't', 1});
            return true;
        case 11:
            if (command == kPrtNormal) return sendBytes(d, {ESC, 0x40, ESC, '!', 9, GS, '|', 4, ESC, 't', 3});
            if (command == kPrtCut) return sendBytes(d, {ESC, 'i'});
            // An on/off byte above 2 is not a size: nothing is sent.
            if ((command == kPrtDoubleWidth || command == kPrtDoubleHeight) && on <= 2) {
                // The on value itself goes to the high nibble for width and to the low nibble for
                // height; width 1 with mode 0x01 sends GS ! 0x11.
                gPrintMode = command == kPrtDoubleWidth ? static_cast<uint8_t>((on << 4) | (gPrintMode & 0x0F))
                                                        : static_cast<uint8_t>((gPrintMode & 0xF0) | on);
                return sendBytes(d, {GS, '!', gPrintMode});
            }
            return true;
        case 12:
            if (command == kPrtNormal) {
                gPrintMode = 0;
                return sendBytes(d, {ESC, 0x40});
            }
            if (command == kPrtDoubleWidth || command == kPrtDoubleHeight) {
                // Width is bit 0 and height bit 1, sent after a 0 byte.
                const uint8_t bit = command == kPrtDoubleWidth ? 0x01 : 0x02;
                gPrintMode = on ? (gPrintMode | bit) : (gPrintMode & ~bit);
                return sendBytes(d, {0x00, static_cast<uint8_t>(gPrintMode & 0x03)});
            }
            return true;
        // Other models, and commands a model does not handle, send nothing and succeed.
        default:
            return true;
    }
}

bool QX_PrtOut(DevDescriptor* d, const uint8_t* data, uint32_t count) {
    // The data counts as text, so model 10's line sender applies to it and to what follows until a
    // picture.
    gStream.textOutput = true;
    if (!gStream.widthTaken && d) {
        gStream.width = QX_PrtWidth(d->model);
        gStream.widthTaken = true;
    }
    // In hidden mode the bytes go to the receipt file unchanged, and control codes are not acted
    // on.
    if (QX_PrtHidden()) return QX_PrtSend(d, data, count);
    if (!printerDevice(d) || !data) return false;
    if (d->model == 7) QX_Delay(50);
    // Text pieces also go to the strip, except on models 1 and 4.
    const bool toStrip = d->model != 1 && d->model != 4;
    auto piece = [&](uint32_t from, uint32_t to) {
        if (to <= from) return true;
        if (!QX_PrtSend(d, data + from, to - from)) return false;
        if (toStrip) ePrinterPrintText(data + from, to - from);
        return true;
    };
    // A size change goes to the device as escapes and also to the graphic printer and the strip.
    auto command = [&](uint8_t cmd, uint8_t on) { return PrtExecCmd(d, cmd, on) && QX_PrtCmd(d->model, cmd, on); };
    uint32_t i = 0;
    // A command whose on/off byte was cut off at the end of the previous call takes the first byte
    // of this call.
    if (gStream.pending && count > 0) {
        const uint8_t cmd = gStream.pending;
        gStream.pending = 0;
        if (!command(cmd, data[0])) return false;
        i = 1;
    }
    uint32_t start = i;
    while (i < count) {
        const uint8_t c = data[i];
        // Only the normal, double width and double height codes split the text, and every other
        // byte passes through; "AB", 30, 1, "C" sends AB, then width on, then C.
        if (c != kPrtNormal && c != kPrtDoubleWidth && c != kPrtDoubleHeight) {
            ++i;
            continue;
        }
        if (!piece(start, i)) return false;
        if (c == kPrtNormal) {
            if (!command(c, 0)) return false;
            i += 1;
        } else if (i + 1 < count) {
            if (!command(c, data[i + 1])) return false;
            i += 2;
        } else {
            gStream.pending = c;  // its on/off byte comes with the next call
            i += 1;
        }
        start = i;
    }
    return piece(start, count);
}

bool QX_PrtBmp(DevDescriptor* d, const uint8_t* bitmap, uint16_t height, uint16_t width, uint8_t mode) {
    (void)mode;
    if (!d || !bitmap || height == 0 || width == 0) return false;
    // Picture data must not pass through model 10's line sender.
    gStream.textOutput = false;
    // The size is the byte count of page data: height 20 and width 100 give 3 pages, 300 bytes.
    const int size = (height + 7) / 8 * width;
    // In hidden mode, models 1, 3 and 4 print nothing. Other models fall through, and their
    // picture commands reach the receipt file through QX_PrtSend.
    if (QX_PrtHidden()) {
        // Without a window the receipt file holds text; a serial model's
        // picture bytes go there as they would go to the port.
        if (isModel(d, {1, 3, 4})) return true;
    } else {
        if (d->model == 4) return true;
        // Models 1 and 3 hand the picture to the strip; model 3 succeeds even when that fails.
        if (d->model == 1 || d->model == 3) return ePrinterPutImage(height, width, size, bitmap) || d->model == 3;
    }
    if (d->model == 8) return sendRasterModel8(d, bitmap, height, width);
    if (d->model == 10) return sendRowsModel10(d, bitmap, height, width);
    return sendPagesSerial(d, bitmap, height, width);
}

// Flush, paper, battery, printed lines, fonts and contrast return fixed results; paper counts as
// present for any non-null device.
bool QX_PrtFlush() { return true; }
bool QX_PrtCheckPaper(const DevDescriptor* device) { return device != nullptr; }
int QX_PrtCheckBattery() { return 0; }
uint32_t QX_PrtGetPrintedLines() { return 0; }
int QX_PrtSetFont(const char*) { return 0; }
int QX_PrtSetFontSize(const char*, int, int) { return 0; }
int QX_GetFontSize() { return 0; }
void QX_PrtContrast(uint8_t) {}
