// The graphic display's drawing contexts: where text, rectangles and
// pictures land (top glyph row at y = 0, the last column, the alignment
// flags, pictures partly off the canvas), the alpha rule, touch areas, the
// cache (a font removed while in use), rendering into the display surface,
// the terminal bitmap conversion, the text lines of a graphic display and
// the signature board. Fonts and pictures are files of a scratch folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "terminal/display_model.h"
#include "terminal/graphics.h"
#include "terminal/key_buffer.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "terminal/raster_bmp.h"
#include "terminal/tests/terminal_test_clock.h"
#include "typed/typed_value.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Colours as at() reads them back: 0xRRGGBB with no alpha byte, so a fill of 0xFF102030 reads back
// as 0x102030. On a 1-bit canvas the palette gives these same two values.
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

// Writes by bare name into the working directory, and the tests load the file by that same name.
// Nothing is checked here: a write that fails only shows later, when the font or picture does not
// load.
void writeFile(const char* name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A font of 3 x 4 glyphs: 'T' (111 / 010 / 010 / 010), 'S' (111 / 100 /
// 001 / 111) and a blank space.
Bytes testFont() {
    // Each glyph is its character, width, height, then its pixels packed row after row, high bit
    // first, padded to whole bytes. For 'T': rows 111 010 010 010 give the bits 1110 1001 0010,
    // which are 0xE9 and then 0x20 once padded to 16 bits.
    Bytes data{'T', 3, 4, 0xE9, 0x20, 'S', 3, 4, 0xF0, 0xF0, ' ', 3, 4, 0, 0, 0};
    // A 4-byte count of the glyph bytes, low byte first. The 16 bytes fit in the low byte alone.
    Bytes file{static_cast<uint8_t>(data.size()), 0, 0, 0};
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Every test starts on a fresh heap and file system, with font FG00 on disk. The display model is
// an 8 x 4 cell display over a 12 x 8 raster.
class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QX_FSInit();
        gHiddenMode = 0;
        writeFile("FG00", testFont());
        displayModel().configure(8, 4, 12, 8);
        // Drops any touch left by an earlier test, and clears the key buffer, so the signature
        // tests see only the touches and keys they schedule.
        displayModel().takeTouched(nullptr, nullptr);
        eMFormKeysBufferClear();
    }
    void TearDown() override {
        QX_GraphicsTerm();
        ClipscrClear();
        eMFormKeysBufferClear();
        QX_FSTerm();
        // Checked after QX_GraphicsTerm and ClipscrClear have released the contexts and areas, and
        // before md_Finalize tears the heap down. Anything a test leaves allocated fails here.
        EXPECT_EQ(vDinamica, 0u) << "every context, canvas, font and picture is freed";
        md_Finalize();
    }
    // A display context of w x h, filled white, with the clip on the whole canvas.
    LuiContext* display(uint32_t w, uint32_t h) {
        LuiContext* c = LUI_InitType(w, h, kContextDisplay, true);
        // LUI_InitType gives null for a size or type it refuses, so only a context that was made
        // is cleared.
        if (c) QX_GDispClear();
        return c;
    }
    // The canvas pixel at a top-origin position.
    static uint32_t at(const LuiContext* c, int x, int y) {
        // Canvas rows count from the bottom. On a 6-row canvas, top-origin y = 0 is canvas row 5.
        return ezd_get_pixel(c->canvas, x, ezd_get_height(c->canvas) - 1 - y);
    }
    // The touch area last registered by the context.
    static TouchArea lastArea(const LuiContext* c) {
        // touchCounter holds the next area id, so the last one registered is counter − 1.
        // ClipscrFind looks the area up by that id and fills in the rest.
        TouchArea area{static_cast<uint16_t>(c->touchCounter - 1), 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(ClipscrFind(&area, nullptr), kClipscrOk);
        return area;
    }

    // Built before SetUp runs, which checks ok() before anything is written into the folder.
    QxScratchDir scratch{"qxvm-graphics"};
};

TEST_F(GraphicsTest, TextAtTheTopKeepsItsTopRowAndAGlyphOnTheLastColumnIsDrawn) {
    LuiContext* c = display(10, 6);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(QX_GDispFont(0, "FG00", 0), 0);
    QX_GDispCursor(0, 0);
    ASSERT_EQ(QX_GDispDrawStr(0, "T"), 0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(at(c, x, 0), kBlack) << "the glyph's top row on line 0, column " << x;
    EXPECT_EQ(at(c, 1, 1), kBlack);
    EXPECT_EQ(at(c, 0, 1), kWhite);
    EXPECT_EQ(at(c, 1, 4), kWhite) << "4 rows, no more";
    // The glyph takes columns 7..9 and rows 2..5. (9, 2) is the right end of the top bar and (8,
    // 5) is the stem's bottom row.
    QX_GDispCursor(7, 2);  // columns 7..9 of 10
    QX_GDispDrawStr(0, "T");
    EXPECT_EQ(at(c, 9, 2), kBlack);
    EXPECT_EQ(at(c, 8, 5), kBlack);
    EXPECT_EQ(QX_GDispDrawStr(0, nullptr), -5);
}

TEST_F(GraphicsTest, AlignmentFlagsPlaceTheObjectInTheClip) {
    LuiContext* c = display(100, 50);
    ASSERT_NE(c, nullptr);
    struct Case {
        uint32_t flags;
        int width;
        uint16_t x, y;
    };
    // Clip (10, 5) 20 x 10, cursor (1, 2), objects 4 x 2 (one 30 wide).
    for (const Case& k : std::initializer_list<Case>{{0, 4, 11, 7},
                                                     {kAlignBottom, 4, 11, 11},
                                                     {kAlignRight, 4, 25, 7},
                                                     {kAlignCentre, 4, 18, 7},
                                                     {kAlignMiddle, 4, 11, 9},
                                                     {kAlignCentre | kAlignMiddle, 4, 18, 9},
                                                     {kAlignRight | kAlignCentre, 4, 18, 7},
                                                     {kAlignBottom | kAlignMiddle, 4, 11, 9},
                                                     {kAlignCentre, 30, 11, 7}}) {
        // The cursor is relative to the clip, so with no flags the corner is (10 + 1, 5 + 2) =
        // (11, 7). Right puts the object the cursor's x from the right edge: 10 + 20 − 4 − 1 = 25.
        // Bottom works the same way: 5 + 10 − 2 − 2 = 11. Centre ignores the cursor: 10 + (20 − 4)
        // / 2 = 18. Middle gives 5 + (10 − 2) / 2 = 9. Centre wins over Right and Middle over
        // Bottom. An object wider than the clip falls back to (11, 7).
        QX_GDispSetClip(10, 5, 20, 10);
        QX_GDispCursor(1, 2);
        QX_GDispDrawRect(k.flags, k.width, 2, 9, 0x0000FF);
        const TouchArea area = lastArea(c);
        EXPECT_EQ(area.x, k.x) << std::hex << k.flags;
        EXPECT_EQ(area.y, k.y) << std::hex << k.flags;
        EXPECT_EQ(area.width, k.width);
        EXPECT_EQ(area.height, 2);
    }
    // The rectangle itself: the last one at (11, 7), 30 x 2.
    EXPECT_EQ(at(c, 11, 7), 0x0000FFu);
    // The fill runs past the clip's right edge, x 29: 11 + 30 − 1 = 40 is still blue.
    EXPECT_EQ(at(c, 40, 8), 0x0000FFu);
    EXPECT_EQ(at(c, 41, 8), kWhite);
    EXPECT_EQ(at(c, 10, 7), kWhite);
}

TEST_F(GraphicsTest, AlphaZeroRectangleOnlyRegistersItsTouchArea) {
    LuiContext* c = display(20, 10);
    QX_GDispCursor(2, 2);
    // kColourGiven takes the colour's alpha as it stands; here it is 0. Tag 5 still registers the
    // 4 x 3 area at (2, 2).
    QX_GDispDrawRect(kColourGiven, 4, 3, 5, 0x00FF0000);
    EXPECT_EQ(at(c, 3, 3), kWhite) << "alpha 0: nothing filled";
    uint16_t tag = 0;
    EXPECT_EQ(ClipscrGetTag(3, 3, &tag), kClipscrOk);
    EXPECT_EQ(tag, 5);
    QX_GDispDrawRect(0, 4, 3, 0, 0x00FF0000);
    EXPECT_EQ(at(c, 3, 3), 0xFF0000u) << "the alpha is forced without the flag";
    // The 4 x 3 fill covers x 2..5 and y 2..4, so (6, 4) and (5, 5) are just outside it.
    EXPECT_EQ(at(c, 5, 4), 0xFF0000u);
    EXPECT_EQ(at(c, 6, 4), kWhite);
    EXPECT_EQ(at(c, 5, 5), kWhite);
    // The registry holds one area: a tag of 0 registers none.
    TouchArea second{static_cast<uint16_t>(c->touchCounter), 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ClipscrFind(&second, nullptr), kClipscrNotFound);
}

TEST_F(GraphicsTest, OnlyTheDisplayRegistersTouchAreasAndClearingRemovesThem) {
    LuiContext* d = display(40, 20);
    QX_GDispCursor(0, 0);
    QX_GDispDrawRect(0, 5, 5, 11, 0xFF000000);
    QX_GDispCursor(30, 10);
    QX_GDispDrawRect(0, 5, 5, 12, 0xFF000000);
    uint16_t tag = 0;
    EXPECT_EQ(ClipscrGetTag(33, 12, &tag), kClipscrOk);
    EXPECT_EQ(tag, 12);
    // Two areas registered with ids 1 and 2; the counter is now at the next id.
    EXPECT_EQ(d->touchCounter, 3);
    // Clearing a clip takes the areas whose corner is in it.
    QX_GDispSetClip(25, 5, 15, 15);
    // The area at (30, 10) has its corner inside the clip (25..39, 5..19) and goes. The one at (0,
    // 0) stays until the whole display is cleared.
    LUI_Clear(d);
    EXPECT_EQ(ClipscrGetTag(33, 12, &tag), kClipscrNotFound);
    EXPECT_EQ(ClipscrGetTag(2, 2, &tag), kClipscrOk);
    QX_GDispClear();
    EXPECT_EQ(ClipscrGetTag(2, 2, &tag), kClipscrNotFound);

    ASSERT_TRUE(QX_GraphicsInitPrinter(40, 16));
    EXPECT_EQ(LUI_Current()->type, kContextPrinter);
    QX_GDispDrawRect(0, 5, 5, 13, 0xFF000000);
    EXPECT_EQ(ClipscrGetTag(1, 1, &tag), kClipscrNotFound) << "a printer canvas registers none";
}

TEST_F(GraphicsTest, PrinterCanvasesFollowTheOneBitRules) {
    // Width and height 0 pick the default printer size, 440 x 200.
    ASSERT_TRUE(QX_GraphicsInitPrinter(0, 0));
    LuiContext* p = LUI_Current();
    EXPECT_EQ(ezd_get_width(p->canvas), 440);
    EXPECT_EQ(ezd_get_height(p->canvas), 200);
    EXPECT_EQ(ezd_get_bpp(p->canvas), 1);
    EXPECT_EQ(at(p, 0, 0), kWhite) << "made with every bit clear, palette 0 white";
    // Text in black sets bits (black); a bright fill sets them too, a dark one clears them.
    QX_GDispFont(0, "FG00", 0xFF000000);
    QX_GDispCursor(0, 0);
    QX_GDispDrawStr(0, "T");
    EXPECT_EQ(at(p, 0, 0), kBlack);
    QX_GDispCursor(10, 0);
    QX_GDispDrawRect(0, 2, 2, 0, 0xFFFFFFFF);
    EXPECT_EQ(at(p, 10, 0), kBlack) << "a bright fill sets the bits";
    QX_GDispCursor(0, 0);
    QX_GDispDrawRect(0, 2, 2, 0, 0xFF000000);
    EXPECT_EQ(at(p, 0, 0), kWhite) << "a dark fill clears them";
    // The same size is reused; the text context is always made anew.
    EXPECT_TRUE(QX_GraphicsInitPrinter(0, 0));
    EXPECT_EQ(LUI_Current(), p);
    ASSERT_TRUE(QX_GraphicsInitPrinterTxt(440, 1));
    EXPECT_EQ(LUI_Current()->type, kContextPrinterText);
    EXPECT_TRUE(QX_GContextSetType(kContextPrinter));
    EXPECT_FALSE(QX_GContextSetType(kContextDisplay)) << "no display context was made";
    // Type 3 is neither a display nor a printer type, so it is refused.
    EXPECT_FALSE(QX_GContextSetType(3));
}

TEST_F(GraphicsTest, CanvasSizesStayWithinTheArena) {
    struct Case {
        uint32_t width, height;
        uint8_t type;
    };
    for (const Case& k : std::initializer_list<Case>{{0, 10, 0},
                                                     {10, 0, 1},
                                                     {70000, 10, 1},
                                                     {10, 70000, 0},
                                                     {4000, 4000, 0},  // 48 MB at 24 bits
                                                     {65535, 65535, 1},  // 512 MiB at 1 bit
                                                     {10, 10, 3}}) {
        EXPECT_EQ(LUI_InitType(k.width, k.height, k.type, true), nullptr) << k.width << " x " << k.height;
    }
    // Together with the 48,000,000-byte refusal above, this bounds the arena limit: 2000 × 2000 /
    // 8 = 500,000 bytes is accepted.
    EXPECT_NE(LUI_InitType(2000, 2000, 1, true), nullptr) << "half a megabyte at 1 bit";
}

TEST_F(GraphicsTest, RenderPushesOnlyTheDisplayCanvas) {
    LuiContext* c = display(12, 8);
    QX_GDispCursor(1, 1);
    QX_GDispDrawRect(0, 2, 1, 0, 0xFF102030);
    ASSERT_EQ(QX_GDispRender(), 0);
    std::vector<uint32_t> raster = displayModel().raster();
    // 12 × 8 = 96 pixels, row by row from the top. Index 1 × 12 + 1 is pixel (1, 1).
    ASSERT_EQ(raster.size(), 96u);
    EXPECT_EQ(raster[1 * 12 + 1], 0xFF102030u) << "top row first, opaque";
    EXPECT_EQ(raster[0], 0xFFFFFFFFu);
    (void)c;
    ASSERT_TRUE(QX_GraphicsInitPrinter(12, 8));
    QX_GDispDrawRect(0, 12, 8, 0, 0xFFFFFFFF);
    // Only a display context renders; with the printer current the call fails.
    EXPECT_EQ(QX_GDispRender(), -1);
    EXPECT_EQ(displayModel().raster()[0], 0xFFFFFFFFu) << "the printer canvas never reaches the display";
}

TEST_F(GraphicsTest, CanvasBecomesATerminalBitmap) {
    ASSERT_TRUE(QX_GraphicsInitPrinter(5, 12));
    LuiContext* p = LUI_Current();
    // Canvas row 11 is the top row of this 12-row canvas.
    ezd_set_pixel(p->canvas, 0, 11, 1);  // top-left: a set bit is black
    ezd_set_pixel(p->canvas, 4, 0, 1);   // bottom-right
    auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    ASSERT_TRUE(LUI_CtxBMP2QxBMP(bitmap, kContextPrinter));
    EXPECT_EQ(bitmap->width, 5);
    EXPECT_EQ(bitmap->height, 16) << "12 rows rounded up to two pages";
    ASSERT_EQ(bitmap->data->len, 10u);
    // Each column of a page is one byte whose bit n is row 8 × page + n, counted from the top. The
    // top-left pixel is page 0, column 0, bit 0, which is 0x01. The bottom-right pixel is row 11,
    // so page 1, bit 3, at index 5 + 4 = 9, which is 0x08.
    EXPECT_EQ(Bytes(bitmap->data->data, bitmap->data->data + 10), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}))
        << "rows 12 to 15 stay empty";
    // With true, canvas rows become bitmap columns and canvas columns become bits. The 12 x 5
    // canvas turns into 12 columns of one page, so the bit for canvas column c sits at 1 << c.
    ASSERT_TRUE(LUI_BMP2QxBMP(bitmap, p->canvas, true));
    EXPECT_EQ(bitmap->width, 12);
    EXPECT_EQ(bitmap->height, 8);
    ASSERT_EQ(bitmap->data->len, 12u);
    EXPECT_EQ(bitmap->data->data[0], 0x10) << "canvas row 0, column 4";
    EXPECT_EQ(bitmap->data->data[11], 0x01) << "canvas row 11, column 0";
    TypeDestroy(QX_TYPE_BITMAP, &bitmap);
}

TEST_F(GraphicsTest, RemovingTheCurrentFontFromTheCacheDropsTheContextsReference) {
    LuiContext* c = display(10, 6);
    ASSERT_EQ(QX_GDispFont(0, "FG00", 0), 0);
    EXPECT_GT(LUI_CacheSize(), 0u);
    QX_GDispRemoveFromCache("FG00");
    EXPECT_EQ(LUI_CacheSize(), 0u);
    // The context keeps the font's name and colour but drops the pointer, so it never points at a
    // freed font.
    EXPECT_EQ(c->font, nullptr);
    char name[16];
    uint32_t colour = 0;
    ASSERT_TRUE(QX_GDispGetCurrentFont(name, sizeof name, &colour)) << "the name stays";
    EXPECT_STREQ(name, "FG00");
    EXPECT_EQ(colour, 0xFF000000u);
    QX_GDispCursor(0, 0);
    // The next draw finds the pointer null and reloads FG00 by its stored name, which fills the
    // cache again.
    QX_GDispDrawStr(0, "T");  // loaded again by name
    EXPECT_EQ(at(c, 0, 0), kBlack);
    EXPECT_GT(LUI_CacheSize(), 0u);
    EXPECT_EQ(QX_GDispFont(0, "NONE", 0), -2);
    EXPECT_FALSE(QX_GDispGetCurrentFont(name, sizeof name, nullptr)) << "a font that cannot be loaded is forgotten";
}

TEST_F(GraphicsTest, PicturesLandWhereAlignedAndAreCutAtTheCanvas) {
    // A 3 x 2 picture: top row red, green, blue; bottom row black.
    EzdImage* picture = ezd_create(3, 2, 24, 0);
    // ezd rows count from the bottom, so y = 1 is the picture's top row.
    ezd_set_pixel(picture, 0, 1, 0xFF0000);
    ezd_set_pixel(picture, 1, 1, 0x00FF00);
    ezd_set_pixel(picture, 2, 1, 0x0000FF);
    TLongBlob* file = BmpToLongBlob(picture);
    writeFile("PIC1", Bytes(file->data, file->data + file->len));
    TypeDestroy(QX_TYPE_LONGBLOB, &file);
    ezd_destroy(picture);

    LuiContext* c = display(10, 6);
    QX_GDispCursor(4, 1);
    // The picture is placed at the cursor (4, 1): red at (4, 1), blue at (6, 1), and the black
    // bottom row on row 2.
    ASSERT_EQ(QX_GDispDrawImg(0, "PIC1", 21), 0);
    EXPECT_EQ(at(c, 4, 1), 0xFF0000u);
    EXPECT_EQ(at(c, 6, 1), 0x0000FFu);
    EXPECT_EQ(at(c, 5, 2), kBlack);
    // Right-aligned with the cursor past the clip: it starts two pixels left of the canvas.
    QX_GDispCursor(9, 0);
    // The clip is the whole 10-wide canvas, so x = 10 − 3 − 9 = −2. Only the blue column reaches
    // the canvas, at x 0.
    ASSERT_EQ(QX_GDispDrawImg(kAlignRight, "PIC1", 22), 0);
    EXPECT_EQ(at(c, 0, 0), 0x0000FFu);
    EXPECT_EQ(at(c, 1, 0), kWhite);
    const TouchArea area = lastArea(c);
    EXPECT_EQ(area.x, 0);
    EXPECT_EQ(area.width, 1) << "the touch area keeps the part on the display";
    // Hanging below the canvas: its top row lands on the last line.
    QX_GDispCursor(7, 5);
    // Tag 0 registers no area. Row 6 of this 6-row canvas does not exist, so the picture's bottom
    // row is dropped.
    ASSERT_EQ(QX_GDispDrawImg(0, "PIC1", 0), 0);
    EXPECT_EQ(at(c, 7, 5), 0xFF0000u);
    uint16_t tag = 0;
    ASSERT_EQ(ClipscrGetTag(5, 1, &tag), kClipscrOk);
    // (5, 1) still holds the area of the first picture, tag 21.
    EXPECT_EQ(tag, 21);
    int w = 0, h = 0;
    EXPECT_TRUE(QX_GDispBounds("PIC1", true, &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(QX_GDispDrawImg(0, "NOPE", 1), -4);
    EXPECT_EQ(QX_GDispDrawImg(0, nullptr, 1), -5);
    writeFile("BAD1", Bytes{'B', 'M', 1, 2, 3});
    // A file that is not a full picture is refused with the same code as a missing one.
    EXPECT_EQ(QX_GDispDrawImg(0, "BAD1", 1), -4);
    EXPECT_FALSE(QX_GDispBounds("BAD1", true, &w, &h));
}

TEST_F(GraphicsTest, TextLinesOfAGraphicDisplay) {
    LuiContext* c = display(12, 8);
    // Cells are the size of "S": 3 x 4. Style 2: a black box behind white text.
    GDisp_StrOut(1, 1, 2, "T ");
    EXPECT_EQ(at(c, 3, 4), kWhite) << "the T's top row, white";
    EXPECT_EQ(at(c, 3, 5), kBlack) << "beside its stem, the box";
    EXPECT_EQ(at(c, 8, 4), kBlack) << "the box covers both cells";
    EXPECT_EQ(at(c, 9, 4), kWhite);
    // Style 0 fills the whole line white first, then draws black text.
    GDisp_StrOut(1, 2, 0, "T");
    EXPECT_EQ(at(c, 3, 5), kWhite);
    EXPECT_EQ(at(c, 6, 4), kBlack);
    GDisp_LineClear(0, 2);
    EXPECT_EQ(at(c, 11, 3), kBlack);
    EXPECT_EQ(at(c, 11, 4), kWhite);
    EXPECT_EQ(displayModel().raster()[0], 0xFF000000u) << "each line is rendered";
    // The clip and the cursor of the script are put back.
    QX_GDispSetClip(1, 2, 3, 4);
    QX_GDispCursor(5, 6);
    GDisp_StrOut(0, 0, 1, "S");
    uint16_t area[4];
    QX_DispGetActiveArea(area);
    EXPECT_EQ(area[0], 1);
    EXPECT_EQ(area[3], 4);
    EXPECT_EQ(c->cursorX, 5);
}

// ---- the signature board ----

class SignatureTest : public GraphicsTest {
protected:
    // The clock sets the model's touched point at the given time. The board reads the point as the
    // clock reaches that time.
    void touchAt(uint32_t when, int x, int y) {
        clock.at(when, [x, y] { displayModel().setTouched(x, y); });
    }
    TestClock clock;
};

TEST_F(SignatureTest, EnterAfterDrawingKeepsTheBoxedSignature) {
    LuiContext* c = display(40, 30);
    touchAt(10, 5, 5);
    touchAt(20, 20, 5);
    touchAt(30, 20, 20);
    clock.keyAt(1000, 0xFF0D);
    // The result is the low byte of the key that ended input: 0xFF0D gives 13.
    EXPECT_EQ(QX_GDispSignatureBoardInput(2, 0xFF000000, 5000, 1), 13);
    EXPECT_EQ(at(c, 12, 5), kBlack) << "the stroke is on the display too";
    TLongBlob* bmp = nullptr;
    ASSERT_TRUE(QX_GDispSignatureBoardImage(&bmp, true));
    ASSERT_NE(bmp, nullptr);
    // The box: (5, 5) to (20 + 2, 20 + 2): 17 x 17 pixels, 1 bit.
    QxStream* stream = LBLOB_CreateStream(bmp);
    EzdImage* image = LoadImageBMPFromStream(stream);
    QxStreamDestroy(stream);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ezd_get_width(image), 17);
    EXPECT_EQ(ezd_get_height(image), 17);
    EXPECT_EQ(ezd_get_bpp(image), 1);
    // Palette 0 is black here, unlike the printer canvas, where palette 0 is white.
    EXPECT_EQ(ezd_get_palette_color(image, 0), kBlack);
    EXPECT_EQ(ezd_get_palette_color(image, 1), kWhite);
    // Rows count from the bottom, so y = 16 is the box's top row, canvas y 5. (15, 6) is canvas
    // (20, 15), on the vertical stroke at x 20.
    EXPECT_EQ(ezd_get_pixel(image, 7, 16), kBlack) << "the first stroke along the top";
    EXPECT_EQ(ezd_get_pixel(image, 15, 6), kBlack) << "the second down the side";
    EXPECT_EQ(ezd_get_pixel(image, 3, 12), kWhite) << "paper";
    ezd_destroy_ext(image);
    TypeDestroy(QX_TYPE_LONGBLOB, &bmp);
    // With true the image is kept for a later call; with false it is handed out and dropped.
    ASSERT_TRUE(QX_GDispSignatureBoardImage(&bmp, false)) << "kept";
    TypeDestroy(QX_TYPE_LONGBLOB, &bmp);
    EXPECT_FALSE(QX_GDispSignatureBoardImage(&bmp, false)) << "forgotten";
}

TEST_F(SignatureTest, TheBoardIsTheDisplaysWhateverContextIsCurrent) {
    LuiContext* d = display(40, 30);
    ASSERT_TRUE(QX_GraphicsInitPrinter(40, 16));
    LuiContext* printer = LUI_Current();
    touchAt(10, 5, 5);
    touchAt(20, 20, 5);
    clock.keyAt(1000, 0xFF0D);
    EXPECT_EQ(QX_GDispSignatureBoardInput(2, 0xFF000000, 5000, 1), 13);
    EXPECT_EQ(at(d, 12, 5), kBlack) << "drawn on the display";
    // The board draws on the display context even while the printer context is current, and makes
    // the printer current again when it ends.
    EXPECT_EQ(at(printer, 12, 5), kWhite) << "not on the printer's canvas";
    EXPECT_EQ(LUI_Current(), printer) << "the printer context is current again";
}

TEST_F(SignatureTest, EscapeKeepsNothingAndEnterWithoutDrawingGivesMinusOne) {
    display(40, 30);
    touchAt(10, 5, 5);
    touchAt(20, 20, 5);
    clock.keyAt(1000, 0xFF1B);
    // Escape ends the board with 27 and keeps no image.
    EXPECT_EQ(QX_GDispSignatureBoardInput(2, 0xFF000000, 5000, 1), 27);
    TLongBlob* bmp = nullptr;
    EXPECT_FALSE(QX_GDispSignatureBoardImage(&bmp, false));
    clock.keyAt(2000, 0xFF0D);
    EXPECT_EQ(QX_GDispSignatureBoardInput(2, 0xFF000000, 5000, 1), -1);
    EXPECT_FALSE(QX_GDispSignatureBoardImage(&bmp, false));
    // Points outside the clip are refused: nothing is drawn, so Enter gives -1.
    QX_GDispSetClip(10, 10, 20, 10);
    touchAt(3000, 5, 5);
    touchAt(3010, 35, 25);
    clock.keyAt(4000, 0xFF0D);
    EXPECT_EQ(QX_GDispSignatureBoardInput(2, 0xFF000000, 5000, 1), -1);
}

}  // namespace
