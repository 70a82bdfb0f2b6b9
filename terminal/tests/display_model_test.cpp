#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/qx_display_geometry.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "terminal/display_model.h"
#include "terminal/qx_display.h"
#include "terminal/ui_dispatch.h"

namespace {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        gHiddenMode = 0;
        QX_SetDisplayGeometry(20, 8);
        displayModel().configure(20, 8, 120, 64);
        uiSetDispatcher(&queue);
    }
    void TearDown() override {
        uiSetDispatcher(nullptr);
        ClipscrClear();
        QX_SetDisplayReservedLines(0);
        QX_SetDisplayGeometry(21, 8);
        md_Finalize();
    }
    QueueDispatcher queue;
};

// The display of these tests is shown at the default size: 20 x 8 cells of
// 10 x 16 pixels, 200 x 128. Line n's row is y 16n..16n+16; its damage
// reaches 2 pixels beyond: y 16n-2..16n+18, the whole width.
TEST_F(DisplayTest, TextIsCutAtTheEndOfTheLineNeverWrapped) {
    QX_StrOut(2, 18, 0, "ABCDEF");
    EXPECT_EQ(displayModel().lineText(2), std::string(18, ' ') + "AB");
    EXPECT_EQ(displayModel().lineText(3), std::string(20, ' '));
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, UiRequestKind::SurfaceChanged);
    EXPECT_EQ(requests[0].surface, SurfaceId::Display);
    EXPECT_EQ(requests[0].rect, (SurfaceRect{0, 30, 200, 20}));
}

TEST_F(DisplayTest, WritesPostOneRequestUntilTheReaderTakesTheDamage) {
    for (int i = 0; i < 1000; ++i) QX_StrOut(static_cast<uint8_t>(1 + i % 2), 0, 0, "X");  // lines 1 and 2
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rect, (SurfaceRect{0, 14, 200, 20}));  // the first write: line 1
    // The reader takes everything written since: lines 1 and 2.
    EXPECT_EQ(displayModel().takeDamage(), (SurfaceRect{0, 14, 200, 36}));
    EXPECT_TRUE(displayModel().takeDamage().empty());
    // Taking the damage allows the next request.
    QX_StrOut(7, 0, 0, "Y");
    requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rect, (SurfaceRect{0, 110, 200, 18}));  // line 7, cut at the bottom edge
    SurfaceStats stats = displayModel().stats();
    EXPECT_EQ(stats.writes, 1001u);
    EXPECT_EQ(stats.requestsPosted, 2u);
    EXPECT_EQ(stats.bytesWritten, 1001u * 2);  // one text byte and one attribute byte each
}

TEST_F(DisplayTest, ADroppedRequestIsAskedForAgainByTheNextWrite) {
    uiSetDispatcher(nullptr);  // nobody takes requests
    QX_StrOut(0, 0, 0, "A");
    uiSetDispatcher(&queue);
    QX_StrOut(1, 0, 0, "B");
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(displayModel().takeDamage(), (SurfaceRect{0, 0, 200, 34}));  // both lines
}

TEST_F(DisplayTest, WritingKeepsTheRestOfTheLineAndItsAttributes) {
    QX_StrOut(1, 0, 2, "XXXXXX");
    QX_StrOut(1, 2, 0, "ab");
    EXPECT_STREQ(QX_DispLineText(1), "XXabXX");
    auto attrs = displayModel().lineAttributes(1);
    EXPECT_EQ(attrs[0], 2);
    EXPECT_EQ(attrs[2], 0);
    EXPECT_EQ(attrs[4], 2);
    EXPECT_EQ(attrs[6], 0);
}

TEST_F(DisplayTest, RequestsOutsideTheDisplayOrWithBadStylesAreDropped) {
    struct Case {
        uint8_t line, column, style;
        const char* text;
    };
    const Case cases[] = {{8, 0, 0, "x"}, {0, 20, 0, "x"}, {0, 0, 3, "x"}, {0, 0, 0, ""}, {0, 0, 0, nullptr}};
    for (const Case& c : cases) QX_StrOut(c.line, c.column, c.style, c.text);
    QX_LineClear(0, 3);
    EXPECT_EQ(queue.pending(), 0u);
    for (int line = 0; line < 8; ++line) EXPECT_STREQ(QX_DispLineText(static_cast<uint8_t>(line)), "");
}

TEST_F(DisplayTest, LineClearWithStyleTwoIsABlackBar) {
    QX_LineClear(2, 2);
    auto attrs = displayModel().lineAttributes(2);
    for (uint8_t a : attrs) EXPECT_EQ(a, 2);
    std::string markup = displayModel().lineMarkup(2);  // reverse cells take the backlight colour
    EXPECT_NE(markup.find("<span foreground=\"#FFFFFF\" background=\"black\"> </span>"), std::string::npos);
}

TEST_F(DisplayTest, StatusLineOffsetAndLine255) {
    QX_StrOut(0, 0, 0, "APP");
    EXPECT_STREQ(QX_DispLineText(0), "APP");
    // A status bar reserving the top line: 7 usable lines of 8.
    QX_SetDisplayReservedLines(1);
    QX_StrOut(255, 0, 0, "BAR");
    QX_StrOut(0, 0, 0, "LINE1");
    QX_StrOut(6, 0, 0, "LAST");
    EXPECT_STREQ(QX_DispLineText(0), "BAR");
    EXPECT_STREQ(QX_DispLineText(1), "LINE1");
    EXPECT_STREQ(QX_DispLineText(7), "LAST");
    QX_DispClear();  // keeps the status bar line
    EXPECT_STREQ(QX_DispLineText(0), "BAR");
    EXPECT_STREQ(QX_DispLineText(1), "");
    QX_SetDisplayReservedLines(0);
}

TEST_F(DisplayTest, BacklightOffRendersReverseCellsInYellow) {
    QX_StrOut(3, 0, 2, "A");
    QX_StrOut(4, 0, 1, " ");
    queue.drain();
    displayModel().takeDamage();
    QX_BLight(0);
    EXPECT_FALSE(displayModel().backlight());
    EXPECT_EQ(displayModel().lineMarkup(3).rfind("<span foreground=\"#BEBE00\" background=\"black\">A</span>", 0), 0u);
    EXPECT_EQ(displayModel().lineMarkup(4).rfind(
                  "<span foreground=\"#BEBE00\" underline_color=\"black\"><u>0</u></span>", 0),
              0u);
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rect, (SurfaceRect{0, 0, 200, 128}));  // everything is drawn again
    displayModel().takeDamage();
    QX_BLight(0);  // no change, nothing to draw
    EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(DisplayTest, MarkupEscapesAndNeverCarriesControlBytes) {
    const uint8_t text[] = {'<', '&', 0x01, 0xC7, 0x85, 'u'};
    const uint8_t attrs[] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(surfaceLineMarkup(text, attrs, 6, kBacklightOnColour), "&lt;&amp; \xC7 <u>u</u>");
    const uint8_t hidden[] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(surfaceLineMarkup(text, hidden, 6, kBacklightOnColour), "");
}

TEST_F(DisplayTest, BufOutWithCountZeroWritesAWholeLine) {
    const uint8_t bytes[] = "0123456789012345678901234";
    QX_BufOut(0, 0, 0, bytes);
    EXPECT_STREQ(QX_DispLineText(0), "01234567890123456789");
    QX_BufOut(1, 0, 3, bytes);
    EXPECT_STREQ(QX_DispLineText(1), "012");
}

TEST_F(DisplayTest, TerminalBitmapPlacementAndRefusal) {
    // Two pages, 2 columns: column 0 has the top pixel set on page 0.
    const uint8_t bitmap[] = {0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(QX_DispBitmap(10, 1, 2, 4, bitmap), 1);
    auto raster = displayModel().raster();
    auto px = [&](int x, int y) { return raster[static_cast<size_t>(y) * 120 + x]; };
    EXPECT_EQ(px(10, 8), 0xFF000000u);   // page 1, row 0: black, opaque
    EXPECT_EQ(px(11, 8), 0u);            // clear bit: transparent
    EXPECT_EQ(px(11, 23), 0xFF000000u);  // page 2, bit 7
    EXPECT_EQ(px(10, 9), 0u);
    EXPECT_FALSE(displayModel().imageIsEmpty());
    // Raster pixels 10..11 x 8..23 are shown at 200 / 120 and 128 / 64 times
    // their size: x 16.7..20, y 16..48, one pixel more on every side.
    auto requests = queue.drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rect, (SurfaceRect{15, 15, 6, 34}));
    // Page 7 with two pages of data does not fit 64 rows.
    EXPECT_FALSE(displayModel().putImage(0, 7, 2, 4, bitmap));
    EXPECT_FALSE(displayModel().putImage(119, 0, 2, 4, bitmap));
    EXPECT_FALSE(displayModel().putImage(0, 8, 2, 2, bitmap));
    EXPECT_FALSE(displayModel().putImage(0, 0, 0, 2, bitmap));
    QX_DispClear();
    EXPECT_TRUE(displayModel().imageIsEmpty());
}

TEST_F(DisplayTest, HiddenModePostsNothing) {
    gHiddenMode = 1;
    QX_StrOut(0, 0, 0, "T");
    QX_DispClear();
    gHiddenMode = 0;
    EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(DisplayTest, TouchAreasOverlapLaterWins) {
    TouchArea a{1, 10, 10, 20, 20, 'A', 0};
    TouchArea b{2, 20, 20, 20, 20, 'B', 0};
    EXPECT_EQ(ClipscrRegister(&a, false), kClipscrOk);
    EXPECT_EQ(ClipscrRegister(&b, false), kClipscrOk);
    EXPECT_EQ(ClipscrRegister(&a, false), kClipscrExists);
    EXPECT_EQ(ClipscrRegister(nullptr, false), kClipscrNull);
    uint16_t tag = 0;
    EXPECT_EQ(ClipscrGetTag(25, 25, &tag), kClipscrOk);
    EXPECT_EQ(tag, 'B');
    EXPECT_EQ(ClipscrGetTag(10, 30, &tag), kClipscrOk);  // both edges belong to the area
    EXPECT_EQ(tag, 'A');
    EXPECT_EQ(ClipscrGetTag(5, 5, &tag), kClipscrNotFound);
    EXPECT_EQ(ClipscrUnRegister(&b), kClipscrOk);
    EXPECT_EQ(ClipscrGetTag(25, 25, &tag), kClipscrOk);
    EXPECT_EQ(tag, 'A');
    TouchArea found{1, 0, 0, 0, 0, 0, 0};
    int index = -1;
    EXPECT_EQ(ClipscrFind(&found, &index), kClipscrOk);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(found.tag, 'A');
    TouchArea moved{1, 50, 50, 5, 5, 'C', 0};
    EXPECT_EQ(ClipscrRegister(&moved, true), kClipscrOk);
    EXPECT_EQ(ClipscrClearArea(40, 40, 60, 60), kClipscrOk);
    EXPECT_EQ(ClipscrFind(&found, &index), kClipscrNotFound);
    QX_DispClear();  // clearing the display drops the registry
    EXPECT_EQ(ClipscrGetTag(25, 25, &tag), kClipscrNotFound);
}

}  // namespace

namespace {

TEST(TouchToGraphic, ScalesTheWholePixelToTheGraphicResolution) {
    int x = 0, y = 0;
    touchToGraphic(100.0, 40.0, 240, 120, 120, 60, &x, &y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 20);
    touchToGraphic(100.9, 40.7, 240, 120, 120, 60, &x, &y);  // the fraction is dropped first
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 20);
    touchToGraphic(3.0, 1.0, 216, 128, 128, 64, &x, &y);  // 128 * 3 / 216 = 1, 64 * 1 / 128 = 0
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
}

}  // namespace
