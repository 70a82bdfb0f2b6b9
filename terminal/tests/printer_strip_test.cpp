// The printer strip: its line rules as tables of text in and lines out, the
// modes and their columns, jobs and MaxLinMemo, pictures, the one request
// it keeps waiting, and its picture drawn by the renderer.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "terminal/printer_strip.h"
#include "terminal/ui_dispatch.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kCellWidth = 8, kCellHeight = 16;

PrinterStripSettings settings(int columns, int maxLines = 500) {
    PrinterStripSettings s;
    s.numColImp = columns;
    s.maxLinMemo = maxLines;
    return s;
}

struct LineCase {
    const char* name;
    std::vector<std::string> pieces;  // printText calls of one job
    Lines lines;
};

// A strip of 4 columns.
TEST(PrinterStrip, LineRules) {
    const LineCase cases[] = {
        {"a line and its line feed", {"ABC\n"}, {"ABC"}},
        {"no line feed: the rest is one line", {"ABC"}, {"ABC"}},
        {"a full line skips the second line feed", {"ABCD\n\n"}, {"ABCD"}},
        {"a shorter line keeps it", {"ABC\n\n"}, {"ABC", ""}},
        {"only the line feed right after counts", {"ABCD\nX\n"}, {"ABCD", "X"}},
        {"the third line feed is a line", {"ABCD\n\n\n"}, {"ABCD", ""}},
        {"lines are never broken", {"ABCDEFGH\n"}, {"ABCDEFGH"}},
        {"a line goes on in the next call", {"AB", "CD\n"}, {"ABCD"}},
        {"the skip looks inside one call only", {"ABCD\n", "\nX"}, {"ABCD", "", "X"}},
        {"NUL and control bytes are dropped", {std::string("A\0B\x18\x01" "C\x7f\x9d" "D\n\n", 11)}, {"ABCD"}},
        {"dropped bytes do not count", {std::string("AB\x1f\x01\n\n", 6)}, {"AB", ""}},
        {"ISO 8859-1 letters count as one", {"\xC7\xC3O!\n\n"}, {"\xC7\xC3O!"}},
        {"an empty line", {"\n"}, {""}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterStrip strip;
        strip.configure(settings(4), kCellWidth, kCellHeight);
        strip.open();
        for (const std::string& piece : c.pieces) strip.printText(piece);
        strip.close();
        EXPECT_EQ(strip.textLines(), c.lines);
        EXPECT_EQ(strip.lines(), static_cast<int>(c.lines.size()));
    }
}

TEST(PrinterStrip, TextWithoutAJobIsDropped) {
    PrinterStrip strip;
    strip.configure(settings(32), kCellWidth, kCellHeight);
    strip.printText("LOST\n");
    strip.open();
    strip.close();
    EXPECT_TRUE(strip.textLines().empty());
    EXPECT_EQ(strip.jobCount(), 0);  // a job with nothing printed leaves nothing
}

// "AB", double width, "CD", normal, "EF": three layouts; double width halves
// the columns and double height doubles a layout's height.
TEST(PrinterStrip, ModesAndTheirColumns) {
    PrinterStrip strip;
    strip.configure(settings(32), kCellWidth, kCellHeight);
    strip.open();
    EXPECT_EQ(strip.columns(), 32);
    strip.printText("AB");
    strip.setMode(kStripDoubleWidth, true);
    EXPECT_EQ(strip.columns(), 16);
    strip.printText("CD");
    strip.setMode(kStripDoubleHeight, true);
    EXPECT_EQ(strip.mode(), kStripDoubleSize);
    EXPECT_EQ(strip.columns(), 16);
    strip.printText("XY\nZ");
    strip.setMode(0, false);
    EXPECT_EQ(strip.columns(), 32);
    strip.printText("EF");
    strip.setMode(kStripDoubleHeight, false);  // no change: nothing is laid out
    strip.close();
    const StripSnapshot s = strip.snapshot();
    ASSERT_EQ(s.blocks.size(), 4u);
    EXPECT_EQ(s.blocks[0].mode, kStripNormal);
    EXPECT_EQ(s.blocks[0].lines, Lines{"AB"});
    EXPECT_EQ(s.blocks[1].mode, kStripDoubleWidth);
    EXPECT_EQ(s.blocks[1].lines, Lines{"CD"});
    EXPECT_EQ(s.blocks[2].mode, kStripDoubleSize);
    EXPECT_EQ(s.blocks[2].lines, (Lines{"XY", "Z"}));
    EXPECT_EQ(s.blocks[3].lines, Lines{"EF"});
    // Tops and heights: 16, 16, 2 lines x 16 x 2, 16.
    EXPECT_EQ(s.blocks[1].top, 16);
    EXPECT_EQ(s.blocks[2].top, 32);
    EXPECT_EQ(s.blocks[2].height, 64);
    EXPECT_EQ(s.blocks[3].top, 96);
    EXPECT_EQ(s.height, 112);
    EXPECT_EQ(s.width, 40 * kCellWidth);
}

// With 32 columns and MaxLinMemo 100: a job that brings the lines to 100
// removes the oldest job; a single job of 100 lines removes itself.
TEST(PrinterStrip, MaxLinMemo) {
    auto job = [](PrinterStrip& strip, int lines) {
        strip.open();
        for (int i = 0; i < lines; ++i) strip.printText("L\n");
        strip.close();
    };
    PrinterStrip strip;
    strip.configure(settings(32, 100), kCellWidth, kCellHeight);
    job(strip, 60);
    job(strip, 39);
    EXPECT_EQ(strip.lines(), 99);
    EXPECT_EQ(strip.jobCount(), 2);
    job(strip, 1);
    EXPECT_EQ(strip.lines(), 40);
    EXPECT_EQ(strip.jobCount(), 2);
    EXPECT_EQ(strip.stats().jobsRemoved, 1u);

    PrinterStrip alone;
    alone.configure(settings(32, 100), kCellWidth, kCellHeight);
    job(alone, 100);
    EXPECT_EQ(alone.jobCount(), 0);
    EXPECT_EQ(alone.lines(), 0);
    EXPECT_EQ(alone.paperHeight(), 0);
}

// A picture goes after the text before it; its height covers lines for
// MaxLinMemo; one wider than the paper is shown at the paper's width.
TEST(PrinterStrip, Pictures) {
    PrinterStrip strip;
    strip.configure(settings(32, 500), kCellWidth, kCellHeight);
    const std::vector<uint8_t> page(440, 0xFF);
    EXPECT_FALSE(strip.putImage(8, 0, 440, page.data()));
    EXPECT_FALSE(strip.putImage(0, 440, 440, page.data()));
    EXPECT_FALSE(strip.putImage(8, 440, 440, nullptr));
    strip.open();
    strip.printText("TOP\n");
    EXPECT_TRUE(strip.putImage(40, 440, 440, page.data()));
    strip.printText("END\n");
    strip.close();
    const StripSnapshot s = strip.snapshot();
    ASSERT_EQ(s.blocks.size(), 3u);
    EXPECT_FALSE(s.blocks[0].picture);
    EXPECT_TRUE(s.blocks[1].picture);
    EXPECT_EQ(s.blocks[1].width, 40 * kCellWidth);
    EXPECT_EQ(s.blocks[1].height, 40);
    EXPECT_EQ(s.blocks[1].top, 16);
    EXPECT_EQ(s.blocks[2].top, 56);
    EXPECT_EQ(strip.lines(), 1 + 3 + 1);  // 40 pixels cover 3 lines of 16
    // Outside a job a picture is a job of its own, shown at once.
    EXPECT_TRUE(strip.putImage(8, 8, 8, page.data()));
    EXPECT_EQ(strip.jobCount(), 2);
    EXPECT_EQ(strip.snapshot().blocks.back().width, 8);
}

// However many jobs close, one request waits until the reader takes the
// damage; the request names the strip, and the damage covers what changed.
TEST(PrinterStrip, OneRequestAtATime) {
    QueueDispatcher queue;
    uiSetDispatcher(&queue);
    PrinterStrip strip(SurfaceId::Printer);
    strip.configure(settings(32), kCellWidth, kCellHeight);
    for (int i = 0; i < 3; ++i) {
        strip.open();
        strip.printText("LINE\n");
        strip.close();
    }
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].surface, SurfaceId::Printer);
    EXPECT_EQ(strip.takeDamage(), (SurfaceRect{0, 0, 40 * kCellWidth, 3 * kCellHeight}));
    strip.show();
    EXPECT_EQ(queue.drain().size(), 1u);
    EXPECT_TRUE(strip.shown());
    uiSetDispatcher(nullptr);
}

// The terminal's strip: installed, reached through the ePrinter functions,
// replaced by a reset that keeps the shown flag.
TEST(PrinterStrip, TheTerminalsStrip) {
    printerStripInstall(nullptr);
    ePrinterOpen();  // nothing happens without a strip
    EXPECT_EQ(ePrinterGetCols(), 0);
    EXPECT_FALSE(ePrinterPutImage(8, 8, 8, std::vector<uint8_t>(8, 1).data()));
    auto strip = std::make_shared<PrinterStrip>();
    PrinterStripSettings s = settings(24);
    s.apagaReciboImp = 1;
    strip->configure(s, kCellWidth, kCellHeight);
    printerStripInstall(strip);
    EXPECT_EQ(ePrinterGetCols(), 24);
    EXPECT_EQ(ePrinterGetApagaReciboImp(), 1);
    ePrinterOpen();
    ePrinterPrintText(reinterpret_cast<const uint8_t*>("HELLO\n"), 6);
    ePrinterClose();
    EXPECT_EQ(strip->textLines(), Lines{"HELLO"});
    ePrinterShow();
    EXPECT_TRUE(ePrinterIsVisible());
    ePrinterDestroy();
    EXPECT_FALSE(ePrinterIsVisible());
}

// A request names the strip by its id: one queued before a reset (the
// menu's "_Resetar") is read from the strip that replaced it.
TEST(PrinterStrip, RequestsOutliveAReset) {
    QueueDispatcher queue;
    uiSetDispatcher(&queue);
    auto old = std::make_shared<PrinterStrip>(SurfaceId::Printer);
    old->configure(settings(32), kCellWidth, kCellHeight);
    printerStripInstall(old);
    old->open();
    old->printText("OLD\n");
    old->close();
    auto fresh = std::make_shared<PrinterStrip>(SurfaceId::Printer);
    fresh->configure(settings(32), kCellWidth, kCellHeight);
    printerStripInstall(fresh);
    std::weak_ptr<PrinterStrip> gone = old;
    old.reset();
    EXPECT_TRUE(gone.expired());  // nothing but the registry held it
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    auto reader = printerStripLookup();  // what the reader does when the request runs
    EXPECT_EQ(reader, fresh);
    EXPECT_TRUE(reader->takeDamage().empty());
    EXPECT_TRUE(reader->textLines().empty());
    printerStripInstall(nullptr);
    uiSetDispatcher(nullptr);
}

// The renderer draws the paper colour and ink where the text is; the
// picture is as wide as the paper and as high as its jobs.
TEST(PrinterStrip, Picture) {
    int cellWidth = 0, cellHeight = 0;
    printerStripCellSize(&cellWidth, &cellHeight);
    ASSERT_GT(cellWidth, 0);
    ASSERT_GT(cellHeight, 0);
    PrinterStrip strip;
    strip.configure(settings(32), cellWidth, cellHeight);
    strip.open();
    strip.printText("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\n");
    strip.setMode(kStripDoubleHeight, true);
    strip.printText("TOTAL\n");
    strip.close();
    std::string png, error;
    ASSERT_TRUE(printerStripRenderPng(strip.snapshot(), &png, &error)) << error;
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Drawn again into an image here: paper where nothing is printed, ink in the first line.
    const StripSnapshot s = strip.snapshot();
    EXPECT_EQ(s.height, cellHeight * 3);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    cairo_t* cr = cairo_create(image);
    printerStripDraw(cr, s, {0, 0, s.width, s.height});
    cairo_destroy(cr);
    cairo_surface_flush(image);
    const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image));
    const int stride = cairo_image_surface_get_stride(image) / 4;
    auto dark = [&](int x, int y) { return (pixels[y * stride + x] & 0xFF) < 100; };
    int inkInFirstLine = 0;
    for (int y = 0; y < cellHeight; ++y)
        for (int x = 0; x < 32 * cellWidth; ++x) inkInFirstLine += dark(x, y);
    EXPECT_GT(inkInFirstLine, 32 * 4);
    EXPECT_EQ(pixels[(s.height - 1) * stride + s.width - 1], 0xFFFFFFE0u);  // the paper colour
    cairo_surface_destroy(image);
}

}  // namespace
