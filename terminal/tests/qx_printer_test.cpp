// The printer device functions and the printing layer below the script
// module: the stream's size commands and the one left pending between
// calls, model 11's bands and its on/off bytes above 2, the image table,
// bitmap values and their margins, the printer fonts' records, the memo
// tags, and the virtual printer's full line. A port kept in memory stands in
// for the serial port; the strip is one of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/qx_clock.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "devices/qx_device.h"
#include "storage/qx_file.h"
#include "terminal/printer_fonts.h"
#include "terminal/image_table.h"
#include "terminal/printer_strip.h"
#include "terminal/printing.h"
#include "terminal/qx_printer.h"
#include "typed/typed_value.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes gSent;
bool gSignal = true;
bool portYes(DevDescriptor*) { return true; }
void portClose(DevDescriptor*) {}
bool portSend(DevDescriptor*, const uint8_t* bytes, uint32_t length) {
    gSent.insert(gSent.end(), bytes, bytes + length);
    return true;
}
int portSignal(DevDescriptor*, int) { return gSignal ? 1 : 0; }

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(dir_.ok());
        QX_FSInit();
        QxServices services = QX_Services();
        services.ports.open = portYes;
        services.ports.init = portYes;
        services.ports.close = portClose;
        services.ports.send = portSend;
        services.ports.signal = portSignal;
        scope_ = std::make_unique<QxServicesScope>(services);
        strip_ = std::make_shared<PrinterStrip>();
        strip_->configure(PrinterStripSettings{32, 500, 0, 0}, 8, 16);
        printerStripInstall(strip_);
        QX_PrtSetEmulated(false);
        gSent.clear();
        gSignal = true;
    }
    void TearDown() override {
        prtClose();
        printerStripInstall(nullptr);
        QX_FSCloseAll();
        scope_.reset();
    }
    static DevDescriptor device(uint8_t model) {
        DevDescriptor d{};
        QX_DevDefault(QX_DEV_PRINTER, &d, nullptr);
        d.model = model;
        return d;
    }
    Bytes sent() {
        Bytes out;
        out.swap(gSent);
        return out;
    }

    QxScratchDir dir_{"qxvm-printer"};
    // The models' waits pass on a clock that only moves when they wait.
    QxVirtualClock clock_;
    QxClockScope clockScope_{clock_};
    std::unique_ptr<QxServicesScope> scope_;
    std::shared_ptr<PrinterStrip> strip_;
};

// A 30 or 31 as the last byte of a call waits for the first byte of the
// next call as its on/off byte.
TEST_F(PrinterTest, PendingSizeCommand) {
    DevDescriptor d = device(6);
    ASSERT_TRUE(QX_PrtInit(&d));
    sent();
    const uint8_t first[] = {'A', 31}, second[] = {1, 'B'};
    ASSERT_TRUE(QX_PrtOut(&d, first, 2));
    EXPECT_EQ(sent(), bytes("A"));
    ASSERT_TRUE(QX_PrtOut(&d, second, 2));
    EXPECT_EQ(sent(), bytes("\x1bG\x01" "B"));
    EXPECT_EQ(strip_->mode(), kStripDoubleHeight);
    // The same for 30, and an init forgets a pending command.
    const uint8_t width[] = {30};
    ASSERT_TRUE(QX_PrtOut(&d, width, 1));
    ASSERT_TRUE(QX_PrtInit(&d));
    sent();
    const uint8_t text[] = {1, 'C'};
    ASSERT_TRUE(QX_PrtOut(&d, text, 2));
    EXPECT_EQ(sent(), Bytes({1, 'C'}));
}

// Without the port's signal a send is tried 10 times, 100 ms apart, and
// fails; models 6 and 9 wait 30 ms after a send, model 7 50 ms before its text.
TEST_F(PrinterTest, SignalAndWaits) {
    DevDescriptor d = device(6);
    ASSERT_TRUE(QX_PrtInit(&d));
    uint64_t before = clock_.elapsed();
    const uint8_t text[] = {'A'};
    ASSERT_TRUE(QX_PrtOut(&d, text, 1));
    EXPECT_EQ(clock_.elapsed() - before, 30u);
    gSignal = false;
    before = clock_.elapsed();
    sent();
    EXPECT_FALSE(QX_PrtOut(&d, text, 1));
    EXPECT_EQ(clock_.elapsed() - before, 10u * 100);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(QX_PrtInit(&d));  // its normal-size command cannot be sent
    gSignal = true;
    DevDescriptor seven = device(7);
    ASSERT_TRUE(QX_PrtInit(&seven));
    before = clock_.elapsed();
    ASSERT_TRUE(QX_PrtOut(&seven, text, 1));
    EXPECT_EQ(clock_.elapsed() - before, 50u);
}

// Model 11: an on/off byte above 2 sends nothing (its command defines no
// third value); 25 cuts.
TEST_F(PrinterTest, Model11SizesAndCut) {
    DevDescriptor d = device(11);
    ASSERT_TRUE(QX_PrtInit(&d));
    sent();
    EXPECT_TRUE(PrtExecCmd(&d, kPrtDoubleWidth, 3));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(PrtExecCmd(&d, kPrtDoubleWidth, 2));
    EXPECT_EQ(sent(), Bytes({0x1D, '!', 0x20}));
    EXPECT_TRUE(PrtExecCmd(&d, kPrtDoubleHeight, 1));
    EXPECT_EQ(sent(), Bytes({0x1D, '!', 0x21}));
    EXPECT_TRUE(PrtExecCmd(&d, kPrtCut, 0));
    EXPECT_EQ(sent(), Bytes({0x1B, 'i'}));
}

// Without a window every byte goes to the receipt file as it comes; the
// printer's columns are NumColImp of config.ini (40 without one, at least 1).
TEST_F(PrinterTest, HiddenModeAndItsColumns) {
    const uint8_t saved = gHiddenMode;
    gHiddenMode = 1;
    DevDescriptor d = device(3);
    EXPECT_EQ(QX_PrtWidth(3), kPrinterDefaultColumns);
    ASSERT_TRUE(QX_PrtInit(&d));
    const uint8_t data[] = {'A', 30, 1, 'B', 29, 0};
    ASSERT_TRUE(QX_PrtOut(&d, data, sizeof data));
    ASSERT_TRUE(QX_PrtClose(&d));
    std::ifstream in(kReceiptFile, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(data), sizeof data));
    EXPECT_TRUE(strip_->textLines().empty());  // nothing reaches the strip
    for (auto [columns, want] : {std::pair{"24", 24}, {"0", 1}, {"-5", 1}}) {
        std::ofstream("config.ini") << "[General]\nskinName=T\nskinFile=x\nMaxLinMemo=10\nApagaReciboImp=1\n"
                                       "StayOnTop=0\n[T]\nNumColDisp=21\nNumLinDisp=8\nNumColImp="
                                    << columns << "\ntopDispArea=0\nheightDispArea=64\nleftDispArea=0\nwidthDispArea=100\n"
                                                  "[T.pMemo]\nPosition=right\n";
        ASSERT_TRUE(QX_PrtInit(&d));
        EXPECT_EQ(QX_PrtWidth(3), want) << columns;
    }
    QX_PrtClose(&d);
    gHiddenMode = saved;
}

// A 300-dot bitmap centred on 440 dots gets a margin of 70; wider than 440
// or with fewer bytes than its pages need, it is refused.
TEST_F(PrinterTest, BitmapValues) {
    DevDescriptor d = device(5);
    ASSERT_TRUE(prtInit(&d, 1, false));
    sent();
    auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    ASSERT_NE(bitmap, nullptr);
    bitmap->width = 300;
    bitmap->height = 8;
    ASSERT_TRUE(LongBlobResize(bitmap->data, 300));
    std::fill(bitmap->data->data, bitmap->data->data + 300, 0x01);
    ASSERT_TRUE(prtTypeBitmap(&d, bitmap, 1));
    const Bytes out = sent();
    ASSERT_EQ(out.size(), 5u + 370u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Bytes({0x1B, '*', 0, 370 & 0xFF, 370 >> 8}));
    EXPECT_EQ(out[5 + 69], 0x00);  // the margin: 70 empty columns
    EXPECT_EQ(out[5 + 70], 0x80);  // then the picture, bit 0 as the top dot
    bitmap->height = 16;  // two pages need 600 bytes
    EXPECT_FALSE(prtTypeBitmap(&d, bitmap, 0));
    bitmap->height = 8;
    bitmap->width = 441;
    EXPECT_FALSE(prtTypeBitmap(&d, bitmap, 0));
    EXPECT_TRUE(sent().empty());
    TypeDestroy(QX_TYPE_BITMAP, &bitmap);
}

// Model 11 prints pictures in bands of 24 dots: the pages of a band one row
// width apart, missing pages empty, all in one picture.
TEST_F(PrinterTest, Model11Bands) {
    DevDescriptor d = device(11);
    ASSERT_TRUE(prtInit(&d, 1, false));
    sent();
    // Two pages of 4 columns at offset 3 of a file.
    std::ofstream("PICT", std::ios::binary) << std::string("xyz") << std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    const int32_t h = QX_Open("PICT", 0);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(prtBmp(h, 3, 16, 4, 0));
    QX_Close(h);
    // One band: three pages of 4 columns (the third empty), each page ESC * 0 4 0 and its reversed columns.
    EXPECT_EQ(sent(), Bytes({0x1B, '*', 0, 4, 0, 0x80, 0x40, 0xC0, 0x20, 0x1B, '*', 0, 4, 0, 0xA0, 0x60, 0xE0, 0x10,
                             0x1B, '*', 0, 4, 0, 0, 0, 0, 0}));
}

// The image table: a picture stored under an id is printed centred by
// kind 3; an id that is not there prints nothing.
TEST_F(PrinterTest, ImageTable) {
    ImgFileData image;
    image.id = 7;
    image.width = 8;
    image.height = 8;
    const Bytes pixels = {1, 2, 4, 8, 16, 32, 64, 128};
    ASSERT_TRUE(ImgSet(image, pixels.data(), 8));
    image.id = 9;
    ASSERT_TRUE(ImgSet(image, pixels.data(), 8));
    ImgFileData found;
    ASSERT_TRUE(ImgGet(&found, 9));
    EXPECT_EQ(found.width, 8);
    EXPECT_EQ(found.length, 8u);
    EXPECT_FALSE(ImgGet(&found, 8));

    DevDescriptor d = device(10);
    ASSERT_TRUE(prtInit(&d, 1, false));
    sent();
    const uint64_t before = clock_.elapsed();
    std::ofstream("ID", std::ios::binary) << std::string("\x07\x00\x00\x00", 4);
    int32_t h = QX_Open("ID", 0);
    ASSERT_TRUE(prtFDType(h, 3, 0));
    QX_Close(h);
    // Centred on model 10's 384 dots: a margin of 188, rows of 196 dots (25 bytes).
    const Bytes out = sent();
    ASSERT_EQ(out.size(), 8u * (8 + 25));
    EXPECT_EQ(clock_.elapsed() - before, 8u * 80);  // model 10 waits 80 ms after each send
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes({0x1B, '.', 1, 0, 0, 1, 200, 0}));
    EXPECT_EQ(out[8 + 23], 0x08);  // dot 188 + 0 of row 0 is bit 3 of byte 23
    std::ofstream("ID", std::ios::binary) << std::string("\x08\x00\x00\x00", 4);
    h = QX_Open("ID", 0);
    EXPECT_FALSE(prtFDType(h, 3, 0));
    QX_Close(h);
}

struct FontCase {
    const char* name;
    std::string bytes;
    bool accepted;
    uint16_t charWidth, height;
};

TEST_F(PrinterTest, PrinterFontRecords) {
    const std::string page96(96, '\x11');
    const FontCase cases[] = {
        {"96 wide, 8 high", std::string("\x60\x00\x08\x00", 4) + page96, true, 1, 8},
        {"bytes after the pages are ignored", std::string("\x60\x00\x08\x00", 4) + page96 + "xyz", true, 1, 8},
        {"192 wide, 9 high: two pages", std::string("\xC0\x00\x09\x00", 4) + std::string(384, 'a'), true, 2, 9},
        {"95 wide: a character width of 0", std::string("\x5F\x00\x08\x00", 4) + std::string(95, 'a'), false, 0, 0},
        {"0 high", std::string("\x60\x00\x00\x00", 4) + page96, false, 0, 0},
        {"shorter than its pages", std::string("\x60\x00\x09\x00", 4) + page96, false, 0, 0},
        {"no header", std::string("\x60\x00", 2), false, 0, 0},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterFont font;
        const uint32_t live = vDinamica;
        const bool ok = printerFontParse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &font);
        EXPECT_EQ(ok, c.accepted);
        if (ok) {
            EXPECT_EQ(font.charWidth, c.charWidth);
            EXPECT_EQ(font.height, c.height);
            EXPECT_EQ(printerFontColumn(font, 'A', 0, 0), static_cast<uint8_t>(c.bytes[4 + 33 * c.charWidth]));
            EXPECT_EQ(printerFontColumn(font, 200, 0, 0), 0);  // outside 32..127: a blank
            printerFontFree(&font);
        }
        EXPECT_EQ(vDinamica, live);
    }
}

struct TagCase {
    const char* line;
    MemoTag tag;
    const char* text;
};

TEST(MemoTags, Split) {
    const TagCase cases[] = {
        {"<DSF>TOTAL", MemoTag::DoubleSize, "TOTAL"},
        {"  <DWF>TOTAL", MemoTag::DoubleWidth, "    TOTAL"},
        {"<CUT>", MemoTag::Cut, ""},
        {" <NSF>", MemoTag::NormalSize, "   "},
        {"<DHF>A", MemoTag::DoubleHeight, "A"},
        {"<TXT>A", MemoTag::Text, "A"},
        {"<GRF>A", MemoTag::Graphics, "A"},
        {"<REV>A", MemoTag::Reverse, "A"},
        {"<CUT", MemoTag::None, "<CUT"},
        {"A<CUT>", MemoTag::None, "A<CUT>"},
        {"<cut>A", MemoTag::None, "<cut>A"},
        {"     ", MemoTag::None, "     "},
        {"    <CU", MemoTag::None, "    <CU"},
        {"", MemoTag::None, ""},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.line);
        MemoTag tag = MemoTag::Reverse;
        uint8_t text[300];
        const size_t n = memoLineSplit(reinterpret_cast<const uint8_t*>(c.line), std::strlen(c.line), &tag, text);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), n), c.text);
    }
}

// The virtual printer's line holds 440 / character width characters: with
// 110-dot characters a fifth one flushes the four before it first.
TEST_F(PrinterTest, VirtualPrinterFullLine) {
    std::ofstream f("$PF0", std::ios::binary);
    const uint16_t width = 96 * 110;
    f << static_cast<char>(width & 0xFF) << static_cast<char>(width >> 8) << '\x08' << '\x00'
      << std::string(width, '\x01');
    f.close();
    DevDescriptor d = device(5);
    ASSERT_TRUE(prtInit(&d, 1, false));
    ASSERT_EQ(V_PrtFontCount(), 1);
    EXPECT_FALSE(V_PrtGraphics());
    ASSERT_TRUE(prtChangeFontMode(1));
    EXPECT_EQ(prtLineWidth(), 42);  // taken at init, in text mode: model 5
    EXPECT_EQ(V_PrtWidth(5), 4);
    sent();
    ASSERT_TRUE(prtPrintN("ABCDE\n", 0));
    const Bytes out = sent();
    // Two pictures: 4 characters (440 dots), then 1 (110 dots).
    ASSERT_EQ(out.size(), 5u + 440u + 5u + 110u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Bytes({0x1B, '*', 0, 440 & 0xFF, 440 >> 8}));
    EXPECT_EQ(Bytes(out.begin() + 445, out.begin() + 450), Bytes({0x1B, '*', 0, 110, 0}));
}

// A memo printed at a width of 1 is split into pieces of one character and
// ends.
TEST_F(PrinterTest, MemoAtWidthOne) {
    strip_->configure(PrinterStripSettings{1, 500, 0, 0}, 8, 16);
    DevDescriptor d = device(12);
    ASSERT_TRUE(prtInit(&d, 1, false));
    EXPECT_EQ(prtLineWidth(), 1);
    sent();
    std::ofstream("MEMO", std::ios::binary) << std::string("\x01\x00\x03" "ABC", 6);
    const int32_t h = QX_Open("MEMO", 0);
    ASSERT_TRUE(prtFDType(h, 7, 0));
    QX_Close(h);
    // Model 12 wraps a full line itself: no line feed after a piece of the width.
    EXPECT_EQ(sent(), bytes("ABC"));
}

}  // namespace
