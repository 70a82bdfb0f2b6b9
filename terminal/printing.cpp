// The printing layer (see printing.h): the open printer and its echo file,
// text with control codes, memos with line tags, pictures from files, the
// image table and bitmap values, and the virtual printer that draws text
// with the printer fonts "$PF0".."$PF9" as pictures. Terminal data (fonts,
// lines, pictures) lives in the arena.
#include "terminal/printing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/qx_arena_buffer.h"
#include "core/qx_mem.h"
#include "core/qx_text.h"
#include "storage/qx_file.h"
#include "storage/qx_gzip.h"
#include "storage/qx_record_file.h"
#include "terminal/printer_fonts.h"
#include "terminal/image_table.h"
#include "terminal/qx_printer.h"
#include "typed/typed_value.h"

namespace {

// Compressed values may hold compressed values; this deep at most.
constexpr int kMaxCompressedDepth = 4;
constexpr size_t kMemoLineMax = 255;

// State of the open printer; prtClose resets every field by assigning a fresh PrintingState, so a
// later prtInit always starts from these defaults.
struct PrintingState {
    bool initialized = false;  // gPrtInitialized
    DevDescriptor device{};
    // Characters per line, kept in 1..0xFFFF by clampWidth; memoLine steps through a line by this
    // value, so it must never be zero.
    uint16_t width = 1;        // prtWidth
    bool printToFile = false;  // gPrintToFile
    // Handle of the echo file; prtPrintN writes to it only while it is not negative.
    int32_t echo = -1;
};
PrintingState gPrt;

// gVPrinter: present only while printer fonts are loaded.
struct VirtualPrinter {
    // Set by the argument byte of kPrtFontMode: while true, text bytes are drawn with the loaded
    // fonts instead of going to the device.
    bool graphics = false;
    PrinterFont fonts[kPrinterFontMax];
    // Fonts load from "$PF0" upward and stop at the first one that fails, so fonts[0..fontCount)
    // are the loaded ones; current always indexes one of them because it is chosen modulo
    // fontCount.
    int fontCount = 0;
    int current = 0;
    uint8_t pending = 0;       // a command waiting for its argument byte
    uint8_t* line = nullptr;   // the characters of the line (arena)
    int capacity = 1;          // characters a line holds: 440 / character width
    // Characters buffered in line; kept at or below capacity.
    int used = 0;
};
// Null when no font loaded or memory ran out; V_PrtOut then passes every byte straight to the
// device.
VirtualPrinter* gVPrinter = nullptr;

// Searched by memoLineSplit; each entry is compared over kMemoTagLength bytes.
constexpr struct {
    const char* text;
    MemoTag tag;
} kMemoTags[] = {
    {"<DSF>", MemoTag::DoubleSize}, {"<NSF>", MemoTag::NormalSize}, {"<DHF>", MemoTag::DoubleHeight},
    {"<DWF>", MemoTag::DoubleWidth}, {"<TXT>", MemoTag::Text},      {"<GRF>", MemoTag::Graphics},
    {"<CUT>", MemoTag::Cut},         {"<REV>", MemoTag::Reverse},
};

// For example 0 becomes 1 and 70000 becomes 65535.
uint16_t clampWidth(int width) { return static_cast<uint16_t>(std::clamp(width, 1, 0xFFFF)); }

// The code and its argument go out through prtPrintN, so they reach the echo file and are parsed
// by V_PrtOut; the explicit count of 2 keeps a zero argument from ending the text early.
bool sendCode(uint8_t code, uint8_t argument) {
    const char bytes[2] = {static_cast<char>(code), static_cast<char>(argument)};
    return prtPrintN(bytes, 2);
}

// A zero count succeeds without reading, so an empty memo line or empty piece is not a failure.
bool readExact(int32_t handle, void* buffer, uint32_t n) {
    return n == 0 || QX_Read(handle, buffer, n) == static_cast<int32_t>(n);
}

bool read16(int32_t handle, uint16_t* v) {
    uint8_t b[2];
    if (!readExact(handle, b, 2)) return false;
    *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool read32(int32_t handle, uint32_t* v) {
    uint8_t b[4];
    if (!readExact(handle, b, 4)) return false;
    *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// Bytes of the file after the current position (0 when it cannot be told).
uint32_t bytesLeft(int32_t handle) {
    // A zero seek from the current place yields the position; an error or a length below it gives
    // 0 so callers see nothing left.
    const int32_t at = QX_Seek(handle, 0, 1), length = utilFileLen(handle);
    return at >= 0 && length >= at ? static_cast<uint32_t>(length - at) : 0;
}

// The left margin of a picture of `width` on a paper of `paper` dots.
int pictureMargin(int paper, int width, int alignment) {
    // Alignment 1 centres and 3 right-aligns; anything else is left. For a paper of 400 dots and a
    // width of 100, centre gives 150 and right gives 300.
    if (alignment == 1) return (paper - width) / 2;
    if (alignment == 3) return paper - width;
    return 0;
}

// ---- the virtual printer ----

void vprinterFree() {
    if (!gVPrinter) return;
    for (PrinterFont& font : gVPrinter->fonts) printerFontFree(&font);
    if (gVPrinter->line) QX_MemFree(&gVPrinter->line);
    QX_MemFree(&gVPrinter);
    gVPrinter = nullptr;
}

// Gives the line room for the current font's characters; false when memory ran out.
bool vprinterSizeLine() {
    // The line holds as many characters as fit across the paper in the current font's character
    // width; the reallocation keeps the buffered characters and used is cut if the line shrank.
    VirtualPrinter& v = *gVPrinter;
    const int capacity = std::max(1, kPrtPaperDots / std::max<int>(v.fonts[v.current].charWidth, 1));
    void* grown = nullptr;
    if (!QX_MemRAlloc(v.line, static_cast<size_t>(capacity), &grown)) return false;
    v.line = static_cast<uint8_t*>(grown);
    v.capacity = capacity;
    v.used = std::min(v.used, capacity);
    return true;
}

// Prints the buffered characters as one picture of the current font.
bool vprinterFlush(DevDescriptor* device) {
    // The picture is page-major: each page is one row of width bytes with the characters side by
    // side. With 3 characters 8 columns wide, width is 24 and page p, character 1, column 2 lands
    // at p*24+10.
    VirtualPrinter& v = *gVPrinter;
    if (v.used == 0) return true;
    const PrinterFont& font = v.fonts[v.current];
    const int width = v.used * font.charWidth;
    ArenaBuffer picture(static_cast<size_t>(width) * font.pages);
    if (!picture.data()) return false;
    for (int page = 0; page < font.pages; ++page)
        for (int i = 0; i < v.used; ++i)
            for (int col = 0; col < font.charWidth; ++col)
                picture.data()[static_cast<size_t>(page) * width + i * font.charWidth + col] =
                    printerFontColumn(font, v.line[i], page, col);
    // The buffer is emptied before printing, so a failed print still drops the line. Mode 192 sets
    // both the first-page (0x80) and last-page (0x40) flags prtBmp uses.
    v.used = 0;
    return QX_PrtBmp(device, picture.data(), font.height, static_cast<uint16_t>(width), 192);
}

// Takes one byte while the virtual printer is in graphics mode or waits for an argument; again
// asks the caller to feed the same byte once more.
bool vprinterGraphicsByte(DevDescriptor* device, uint8_t b, bool* again) {
    VirtualPrinter& v = *gVPrinter;
    *again = false;
    if (v.pending) {
        const uint8_t command = v.pending;
        v.pending = 0;
        if (command == kPrtFontMode) {
            v.graphics = b != 0;
        } else if (command == kPrtDoubleWidth || command == kPrtDoubleHeight) {
            // The argument selects a font modulo the count: with 3 fonts, an argument of 4 picks
            // font 1. The line is then resized for the new character width.
            v.current = b % v.fontCount;
            return vprinterSizeLine();
        }
        return true;  // 27 to 29: the byte is ignored
    }
    // A command byte only waits for its argument; the three font-changing commands first draw the
    // buffered characters so they keep the font they were typed in.
    if (b >= kPrtFontMode && b <= kPrtDoubleHeight) {
        if (b == kPrtFontMode || b == kPrtDoubleWidth || b == kPrtDoubleHeight) {
            if (!vprinterFlush(device)) return false;
        }
        v.pending = b;
        return true;
    }
    if (b == '\n') {
        if (v.used == 0) v.line[v.used++] = ' ';  // an empty line is printed as one space
        return vprinterFlush(device);
    }
    // When the line is full, it is printed and the byte is retried on the empty line, so long text
    // wraps at capacity.
    if (v.used >= v.capacity) {
        *again = true;  // the byte goes on the next line
        return vprinterFlush(device);
    }
    v.line[v.used++] = b;
    return true;
}

}  // namespace

// ---- memo lines ----

size_t memoLineSplit(const uint8_t* line, size_t length, MemoTag* tag, uint8_t* text) {
    *tag = MemoTag::None;
    size_t at = 0;
    // Tags are looked for only in lines longer than 4 bytes, after any leading spaces.
    if (length > 4) {
        while (at < length && line[at] == ' ') ++at;
        if (length - at >= kMemoTagLength) {
            for (const auto& t : kMemoTags)
                if (std::memcmp(line + at, t.text, kMemoTagLength) == 0) *tag = t.tag;
        }
    }
    // Without a tag the line is copied unchanged and keeps its full length, so text must hold at
    // least length bytes.
    if (*tag == MemoTag::None) {
        if (length) std::memcpy(text, line, length);
        return length;
    }
    size_t n = 0;
    // For example, two spaces, a tag and "AB" come out as four spaces and "AB".
    if (at > 0) {
        // Spaces before the tag stay, and two more follow them.
        std::memcpy(text, line, at);
        n = at;
        text[n++] = ' ';
        text[n++] = ' ';
    }
    const size_t rest = length - at - kMemoTagLength;
    if (rest) std::memcpy(text + n, line + at + kMemoTagLength, rest);
    // The tag bytes themselves never reach the output.
    return n + rest;
}

namespace {

// Text and Graphics re-read the width after the font-mode code, because that code has already
// passed through V_PrtOut and switched the virtual printer, and V_PrtWidth depends on that mode.
bool memoTag(MemoTag tag) {
    switch (tag) {
        case MemoTag::DoubleSize: return prtChangeSize(true, true);
        case MemoTag::NormalSize: return prtChangeSize(false, false);
        case MemoTag::DoubleHeight: return prtChangeHeight(true);
        case MemoTag::DoubleWidth: return prtChangeWidth(true);
        case MemoTag::Text:
        case MemoTag::Graphics:
            if (!prtChangeFontMode(tag == MemoTag::Graphics ? 1 : 0)) return false;
            gPrt.width = clampWidth(V_PrtWidth(gPrt.device.model));
            return true;
        case MemoTag::Cut: return prtCutPaper();
        case MemoTag::Reverse: return prtReverseModeOn();
        case MemoTag::None: return true;
    }
    return true;
}

// One piece of a memo line, aligned to the width and fed.
bool memoPiece(const uint8_t* piece, size_t length, int alignment) {
    // Capped so the fixed buffers below always hold the line and its NUL.
    const uint16_t width = std::min<uint16_t>(gPrt.width, kQxTextMaxWidth);
    char source[kQxTextMaxWidth + 1] = {};
    // Longer pieces are cut; the zeroed buffer supplies the terminating NUL.
    std::memcpy(source, piece, std::min<size_t>(length, kQxTextMaxWidth));
    char aligned[kQxTextMaxWidth + 1] = {};
    const size_t size = prtwid(width);
    switch (alignment) {
        case 1: strCentre(source, size, aligned); break;
        case 2: strLeft(source, size, aligned, ' '); break;
        case 3: strRight(source, size, aligned, ' '); break;
        // Any other alignment value is handed to strAlign with room for width characters and a
        // NUL.
        default: strAlign(source, static_cast<size_t>(width) + 1, aligned, alignment); break;
    }
    // Every piece fills the line.
    for (size_t i = std::strlen(aligned); i < width; ++i) aligned[i] = ' ';
    aligned[width] = '\0';
    // prtPrintCR adds the line feed unless model 12 wraps the full line itself.
    return prtPrintCR(aligned);
}

// An empty line prints a single line feed; the tag runs before the text, and a line holding only a
// tag also just feeds.
bool memoLine(const uint8_t* line, size_t length, int alignment) {
    if (length == 0) return prtLF(1);
    MemoTag tag = MemoTag::None;
    uint8_t text[kMemoLineMax + 3];
    const size_t n = memoLineSplit(line, length, &tag, text);
    if (!memoTag(tag)) return false;
    if (n == 0) return prtLF(1);
    // Text is cut into pieces of the current width: with width 32 and 70 characters, the pieces
    // are 32, 32 and 6. The width is re-read each step, after memoTag may have changed it.
    for (size_t at = 0; at < n; at += gPrt.width)
        if (!memoPiece(text + at, std::min<size_t>(gPrt.width, n - at), alignment)) return false;
    return true;
}

}  // namespace

// ---- the printer ----

bool prtInit(const DevDescriptor* device, int, bool echoToFile) {
    // Reinitialising closes the previous printer and its echo file first.
    if (gPrt.initialized) prtClose();
    if (!device) return false;
    gPrt.printToFile = echoToFile;
    if (echoToFile) gPrt.echo = QX_Create(kPrtEchoFile, 0);
    gPrt.device = *device;
    gPrt.device.portName = nullptr;  // the name stays the caller's
    QX_PrtContrast(0);
    // On failure prtClose undoes everything, including the echo file just created.
    if (!V_PrtInit(&gPrt.device)) {
        prtClose();
        return false;
    }
    // Taken after V_PrtInit, which leaves the virtual printer out of graphics mode, so this is the
    // device's own width.
    gPrt.width = clampWidth(V_PrtWidth(gPrt.device.model));
    gPrt.initialized = true;
    return true;
}

// Called from prtInit even before initialisation completes; V_PrtClose also frees the virtual
// printer.
void prtClose() {
    V_PrtClose(&gPrt.device);
    if (gPrt.echo >= 0) QX_Close(gPrt.echo);
    gPrt = PrintingState{};
}

bool prtInitialized() { return gPrt.initialized; }
const DevDescriptor* prtDevice() { return gPrt.initialized ? &gPrt.device : nullptr; }
uint16_t prtLineWidth() { return gPrt.width; }

// A zero count means text is NUL-terminated. The echo file receives the raw bytes, control codes
// included, before the virtual printer interprets them.
bool prtPrintN(const char* text, size_t count) {
    if (!gPrt.initialized || !text) return false;
    if (count == 0) count = std::strlen(text);
    if (gPrt.printToFile && gPrt.echo >= 0 && count) QX_Write(gPrt.echo, text, static_cast<uint32_t>(count));
    return V_PrtOut(&gPrt.device, reinterpret_cast<const uint8_t*>(text), count);
}

// An empty text still prints a line feed.
bool prtPrintNCR(const char* text, size_t count) {
    if (!text) return false;
    const size_t length = count ? count : std::strlen(text);
    if (length && !prtPrintN(text, length)) return false;
    // Model 12 wraps a full line by itself.
    if (gPrt.device.model == 12 && length >= QX_PrtWidth(12)) return true;
    return prtLF(1);
}

bool prtPrintCR(const char* text) { return prtPrintNCR(text, 0); }

// A count of zero or less prints nothing and succeeds.
bool prtLF(int count) {
    for (int i = 0; i < count; ++i)
        if (!prtPrintN("\n", 1)) return false;
    return true;
}

bool prtCutPaper() { return sendCode(kPrtCutPaper, 0); }
bool prtReverseModeOn() { return sendCode(kPrtReverse, 0); }
bool prtChangeFontMode(uint8_t mode) { return sendCode(kPrtFontMode, mode); }
bool prtChangeHeight(bool on) { return sendCode(kPrtDoubleHeight, on ? 1 : 0); }
bool prtChangeWidth(bool on) { return sendCode(kPrtDoubleWidth, on ? 1 : 0); }
// Height is sent first; when it fails, width is not sent.
bool prtChangeSize(bool heightOn, bool widthOn) { return prtChangeHeight(heightOn) && prtChangeWidth(widthOn); }

// Characters across the paper from the size QX_GetFontSize reports, plus one; with no size
// reported, width plus one.
uint16_t prtwid(uint16_t width) {
    const int size = QX_GetFontSize();
    return static_cast<uint16_t>(size != 0 ? kPrtPaperDots / size + 1 : width + 1);
}

// ---- stored values ----

bool prtFDMemo(int32_t handle, int alignment) {
    // A stored memo is a 16-bit line count, then each line as a length byte followed by that many
    // bytes; the 255-byte buffer fits any length byte.
    uint16_t count = 0;
    if (!gPrt.initialized || !read16(handle, &count)) return false;
    uint8_t line[kMemoLineMax];
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t length = 0;
        if (!readExact(handle, &length, 1) || !readExact(handle, line, length)) return false;
        if (!memoLine(line, length, alignment)) return false;
    }
    return true;
}

// Only whole pages of 8 rows print: a height of 20 gives 2 pages and the last 4 rows are dropped;
// a height under 8 prints nothing yet succeeds. The file must hold pages x width bytes from
// offset.
bool prtBmp(int32_t handle, uint32_t offset, uint16_t height, uint16_t width, int alignment) {
    if (!gPrt.initialized || width == 0 || height == 0) return false;
    const int paper = QX_PrtPaperDots(gPrt.device.model);
    if (width > paper) return false;
    const int pages = height / 8;
    const int length = utilFileLen(handle);
    if (length < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(pages) * width > static_cast<uint64_t>(length))
        return false;
    if (pages == 0) return true;
    const int margin = pictureMargin(paper, width, alignment);
    const int rowWidth = margin + width;
    if (QX_Seek(handle, static_cast<int32_t>(offset), 0) < 0) return false;
    // With 5 pages there are 2 bands, 48 rows high; the picture is read in full and sent in one
    // call.
    if (gPrt.device.model == 11) {
        // Bands of 24 dots: every page of a band one row width apart, all at once.
        const int bands = (pages + 2) / 3;
        ArenaBuffer data(static_cast<size_t>(bands) * 3 * rowWidth);
        if (!data.data()) return false;
        for (int page = 0; page < pages; ++page)
            if (!readExact(handle, data.data() + static_cast<size_t>(page) * rowWidth + margin, width)) return false;
        return QX_PrtBmp(&gPrt.device, data.data(), static_cast<uint16_t>(bands * 24), static_cast<uint16_t>(rowWidth), 0);
    }
    // Other models get one 8-row page per call, with the margin ahead of the data and flags
    // marking the first and last page.
    ArenaBuffer row(static_cast<size_t>(rowWidth));
    if (!row.data()) return false;
    for (int page = 0; page < pages; ++page) {
        if (!readExact(handle, row.data() + margin, width)) return false;
        uint8_t mode = 0;
        if (page == 0) mode |= 0x80;
        if (page == pages - 1) mode |= 0x40;
        if (!QX_PrtBmp(&gPrt.device, row.data(), 8, static_cast<uint16_t>(rowWidth), mode)) return false;
    }
    return true;
}

// The width comes before the height, and the picture data follows directly.
bool prtFDBmp(int32_t handle, int alignment) {
    uint16_t width = 0, height = 0;
    if (!gPrt.initialized || !read16(handle, &width) || !read16(handle, &height)) return false;
    const int32_t at = QX_Seek(handle, 0, 1);
    return at >= 0 && prtBmp(handle, static_cast<uint32_t>(at), height, width, alignment);
}

namespace {

// Declared ahead because compressed values recurse back into printStored.
bool printStored(int32_t handle, uint8_t type, int alignment, int depth);

bool printCompressed(int32_t handle, int alignment, int depth) {
    uint16_t size = 0;
    uint8_t packing = 0, inner = 0;
    // The 16-bit size covers the packing and type bytes just read, so size-2 data bytes must
    // remain. Nesting deeper than kMaxCompressedDepth fails.
    if (depth >= kMaxCompressedDepth || !read16(handle, &size) || !readExact(handle, &packing, 1) ||
        !readExact(handle, &inner, 1) || size < 2 || bytesLeft(handle) < static_cast<uint32_t>(size - 2))
        return false;
    TCompressed compressed{};
    compressed.size = size;
    compressed.cType = packing;
    compressed.type = inner;
    compressed.useData = 0;
    TFileDesc temporary;
    FDInit(&temporary);
    temporary.temporary = true;
    // The value is unpacked into a temporary file, rewound and printed by its inner type; the
    // temporary file is closed on both success and failure.
    bool ok = FDCreate(&temporary) && CompressedGetFromFile(&compressed, handle, temporary.handle) &&
              QX_Seek(temporary.handle, 0, 0) == 0 && printStored(temporary.handle, inner, alignment, depth + 1);
    FDClose(&temporary);
    return ok;
}

bool printStored(int32_t handle, uint8_t type, int alignment, int depth) {
    switch (type) {
        // An image id from the image table is printed from the table file, always centred whatever
        // alignment was asked for.
        case 3: {
            uint32_t id = 0;
            if (!read32(handle, &id)) return false;
            ImgFileData image;
            if (!ImgGet(&image, id)) return false;
            const int32_t table = QX_Open(kImageTableFile, 0);
            if (table < 0) return false;
            const bool ok = prtBmp(table, image.position, image.height, image.width, 1);
            QX_Close(table);
            return ok;
        }
        case 7:
            return prtFDMemo(handle, alignment);
        case 9: {
            uint16_t length = 0;
            if (!read16(handle, &length)) return false;
            // A length of 4 or less leaves no room for width and height, so nothing prints and the
            // call succeeds.
            return length <= 4 || prtFDBmp(handle, alignment);
        }
        case 29: {
            uint32_t length = 0;
            if (!read32(handle, &length)) return false;
            return length <= 4 || prtFDBmp(handle, alignment);
        }
        case 27:
            return prtFDBmp(handle, alignment);
        case 28:
            return printCompressed(handle, alignment, depth);
        default:
            return true;  // nothing of this kind is printed
    }
}

}  // namespace

// Entry point for stored values; nesting of compressed values starts at depth 0.
bool prtFDType(int32_t handle, uint8_t type, int alignment) {
    if (!gPrt.initialized || handle < 0) return false;
    return printStored(handle, type, alignment, 0);
}

bool prtTypeBitmap(const DevDescriptor* device, const TBitmap* bitmap, int alignment) {
    if (!gPrt.initialized || !bitmap || bitmap->width == 0 || bitmap->height == 0 || bitmap->width > kPrtPaperDots)
        return false;
    // Unlike prtBmp, a partial page counts: a height of 20 gives 3 pages.
    const int pages = (bitmap->height + 7) / 8;
    const size_t need = static_cast<size_t>(pages) * bitmap->width;
    if (!bitmap->data || bitmap->data->len < need) return false;
    const int margin = pictureMargin(kPrtPaperDots, bitmap->width, alignment);
    const int rowWidth = margin + bitmap->width;
    ArenaBuffer data(static_cast<size_t>(pages) * rowWidth);
    if (!data.data()) return false;
    for (int page = 0; page < pages; ++page)
        std::memcpy(data.data() + static_cast<size_t>(page) * rowWidth + margin,
                    bitmap->data->data + static_cast<size_t>(page) * bitmap->width, bitmap->width);
    // QX_PrtBmp works on a copy, so nothing it changes reaches the caller's descriptor or
    // gPrt.device.
    DevDescriptor copy = device ? *device : gPrt.device;
    return QX_PrtBmp(&copy, data.data(), bitmap->height, static_cast<uint16_t>(rowWidth), 192);
}

// ---- the virtual printer ----

bool V_PrtInit(DevDescriptor* device) {
    if (!QX_PrtInit(device)) return false;
    if (device && device->kind == kPrinterDeviceKind && !gVPrinter) {
        // Running out of memory still reports success; the printer then works without the virtual
        // printer.
        if (!QX_MemCAlloc(&gVPrinter, 1, sizeof(VirtualPrinter))) return true;
        *gVPrinter = VirtualPrinter{};
        for (int i = 0; i < kPrinterFontMax; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "$PF%d", i);
            if (!printerFontLoad(name, &gVPrinter->fonts[i])) break;
            ++gVPrinter->fontCount;
        }
        if (gVPrinter->fontCount == 0) vprinterFree();  // without fonts text goes to the printer as it is
    }
    // Every init, including one that finds fonts already loaded, returns to text mode, the first
    // font and an empty line.
    if (gVPrinter) {
        gVPrinter->pending = 0;
        gVPrinter->graphics = false;
        gVPrinter->used = 0;
        gVPrinter->current = 0;
        if (!vprinterSizeLine()) vprinterFree();
    }
    return true;
}

// In text mode, bytes up to the next kPrtFontMode go to the device unchanged; that code is not
// sent, and its argument decides the mode. For "AB", the code, 1, "CD\n": AB goes out as text, and
// CD prints as a picture at the newline.
bool V_PrtOut(DevDescriptor* device, const uint8_t* bytes, size_t count) {
    if (!bytes) return false;
    if (!gVPrinter) return QX_PrtOut(device, bytes, static_cast<uint32_t>(count));
    size_t i = 0;
    while (i < count) {
        if (!gVPrinter->graphics && !gVPrinter->pending) {
            const uint8_t* code = static_cast<const uint8_t*>(std::memchr(bytes + i, kPrtFontMode, count - i));
            const size_t end = code ? static_cast<size_t>(code - bytes) : count;
            if (end > i && !QX_PrtOut(device, bytes + i, static_cast<uint32_t>(end - i))) return false;
            if (!code) break;
            gVPrinter->pending = kPrtFontMode;  // its argument decides the mode
            i = end + 1;
            continue;
        }
        bool again = false;
        if (!vprinterGraphicsByte(device, bytes[i], &again)) return false;
        if (!again) ++i;
    }
    return true;
}

// In graphics mode this is the same character count as the virtual printer's line capacity.
uint16_t V_PrtWidth(uint8_t model) {
    if (gVPrinter && gVPrinter->graphics)
        return clampWidth(kPrtPaperDots / std::max<int>(gVPrinter->fonts[gVPrinter->current].charWidth, 1));
    return clampWidth(QX_PrtWidth(model));
}

void V_PrtClose(DevDescriptor* device) {
    // The fonts and line buffer are freed before the device is closed.
    vprinterFree();
    QX_PrtClose(device);
}

bool V_PrtGraphics() { return gVPrinter && gVPrinter->graphics; }
int V_PrtFontCount() { return gVPrinter ? gVPrinter->fontCount : 0; }
