// The surface renderer (a snapshot drawn with cairo and Pango, as the window
// and every picture draw it), snapshots of rectangles, and the dispatcher of
// the modes that keep the display live without a window.
#include <cstdlib>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "terminal/display_model.h"
#include "terminal/headless_dispatch.h"
#include "terminal/surface_render.h"
#include "terminal/ui_dispatch.h"

// The font libraries keep their caches for the life of the process; the
// leak checker of the sanitizer build reports them at exit. Leaks of our own
// code are not hidden.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpango\n"; }

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
    // Every channel below `level`: black ink (100) or at least grey (200).
    bool dark(int x, int y, uint32_t level = 100) const {
        uint32_t p = at(x, y);
        return ((p >> 16) & 0xFF) < level && ((p >> 8) & 0xFF) < level && (p & 0xFF) < level;
    }
    bool anyDark(int x0, int x1, int y, uint32_t level = 100) const {
        for (int x = x0; x < x1; ++x)
            if (dark(x, y, level)) return true;
        return false;
    }
};

struct PngReader {
    const std::string* data;
    size_t at = 0;
    static cairo_status_t read(void* closure, unsigned char* out, unsigned int length) {
        auto* self = static_cast<PngReader*>(closure);
        if (self->at + length > self->data->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, self->data->data() + self->at, length);
        self->at += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

Picture decode(const std::string& png) {
    PngReader reader{&png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(PngReader::read, &reader);
    Picture p;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.pixels.push_back(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x]);
    }
    cairo_surface_destroy(s);
    return p;
}

// A 21 x 8 display of 128 x 64 graphic pixels shown at 216 x 128 pixels:
// text rows of 16 pixels.
class SurfaceRenderTest : public ::testing::Test {
protected:
    void SetUp() override { model.configure(21, 8, 128, 64, 216, 128); }
    Picture render() {
        std::string png, error;
        EXPECT_TRUE(surfaceRenderPng(model.snapshot(), 216, 128, &png, &error)) << error;
        return decode(png);
    }
    // The pixels of `area` drawn from a snapshot of that area alone, as the
    // window's view draws an exposed rectangle.
    std::vector<uint32_t> drawPart(const SurfaceRect& area) {
        SurfaceSnapshot part = model.snapshot(area);
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width, area.height);
        cairo_t* cr = cairo_create(image);
        cairo_translate(cr, -area.x, -area.y);
        surfaceDraw(cr, part, area);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        std::vector<uint32_t> pixels;
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                pixels.push_back(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                                   static_cast<size_t>(y) * stride)[x]);
        cairo_surface_destroy(image);
        return pixels;
    }
    Surface model{SurfaceId::Detached, kDisplayStyle};
};

TEST_F(SurfaceRenderTest, BlankDisplayShowsTheBacklightColour) {
    Picture on = render();
    ASSERT_EQ(on.width, 216);
    ASSERT_EQ(on.height, 128);
    EXPECT_EQ(on.at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(on.at(215, 127), 0xFFFFFFu);
    model.setBacklight(false);
    Picture off = render();
    EXPECT_EQ(off.at(100, 60), 0xBEBE00u);  // "#BEBE00"
}

TEST_F(SurfaceRenderTest, TextAndAttributesAreDrawnInTheirRows) {
    model.putString(0, 0, kAttrNormal, "TOTAL");
    model.clearLine(3, kAttrReverse);  // a black bar across line 3
    model.putString(5, 0, kAttrUnderline, "    ");
    Picture p = render();
    EXPECT_TRUE(p.anyDark(0, 60, 8)) << "no ink in the middle of line 0";
    EXPECT_FALSE(p.anyDark(0, 216, 16 + 8)) << "ink on the empty line 1";
    // Reverse video: the whole row of line 3 is black across the text, and
    // the text grid is centred: the bar leaves even margins left and right.
    EXPECT_TRUE(p.dark(30, 3 * 16 + 8));
    EXPECT_TRUE(p.dark(150, 3 * 16 + 8));
    int first = -1, last = -1;
    for (int x = 0; x < 216; ++x) {
        if (p.dark(x, 3 * 16 + 8)) {
            if (first < 0) first = x;
            last = x;
        }
    }
    ASSERT_GT(first, 4) << "the bar starts at the display's edge";
    EXPECT_LE(std::abs(first - (215 - last)), 2) << "margins " << first << " and " << 215 - last;
    // An underlined blank draws its underline (a thin, antialiased line):
    // ink in the row's lower half, none in its upper half.
    bool lower = false, upper = false;
    for (int y = 5 * 16 + 8; y < 6 * 16; ++y) lower |= p.anyDark(0, 30, y, 200);
    for (int y = 5 * 16; y < 5 * 16 + 6; ++y) upper |= p.anyDark(0, 30, y, 200);
    EXPECT_TRUE(lower);
    EXPECT_FALSE(upper);
}

TEST_F(SurfaceRenderTest, TheImageLayerIsScaledToTheArea) {
    // 8 columns of page 0 set: graphic pixels (0..7, 0..7), shown at
    // (0..13.5, 0..16) of the area.
    const uint8_t bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(model.putImage(0, 0, 8, 8, bits));
    Picture p = render();
    EXPECT_TRUE(p.dark(5, 5));
    EXPECT_TRUE(p.dark(12, 14));
    EXPECT_EQ(p.at(30, 5), 0xFFFFFFu);  // clear bits are transparent: the backlight shows
    EXPECT_EQ(p.at(5, 40), 0xFFFFFFu);
}

TEST_F(SurfaceRenderTest, ASizeThatCannotBeDrawnIsRefused) {
    std::string png, error;
    EXPECT_FALSE(surfaceRenderPng(model.snapshot(), 0, 128, &png, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(png.empty());
    // A snapshot of a part is not a whole picture.
    EXPECT_FALSE(surfaceRenderPng(model.snapshot({0, 0, 10, 10}), 216, 128, &png, &error));
}

TEST_F(SurfaceRenderTest, ASnapshotOfARectangleHoldsWhatDrawingItReads) {
    const uint8_t bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(model.putImage(0, 0, 8, 8, bits));
    // Line 3's row, y 48..64: lines 2 and 4 reach into it by their margin;
    // the raster rows under it are 24..32, two more each side.
    SurfaceSnapshot s = model.snapshot({0, 48, 216, 16});
    EXPECT_EQ(s.firstLine, 2);
    EXPECT_EQ(s.lineCount, 3);
    EXPECT_EQ(s.text.size(), 3u * 21);
    EXPECT_EQ(s.rasterArea, (SurfaceRect{0, 22, 128, 12}));
    EXPECT_EQ(s.raster.size(), 128u * 12);
    // A rectangle partly outside the surface is cut to it.
    EXPECT_EQ(model.snapshot({200, 120, 50, 50}).area, (SurfaceRect{200, 120, 16, 8}));
    // The whole surface: every line and the whole raster.
    SurfaceSnapshot whole = model.snapshot();
    EXPECT_EQ(whole.lineCount, 8);
    EXPECT_EQ(whole.rasterArea, (SurfaceRect{0, 0, 128, 64}));
}

// What the window draws for an exposed rectangle is what the picture of the
// whole surface has there, pixel for pixel: text across row edges, reverse
// and underlined cells, the stretched raster, odd rectangles.
TEST_F(SurfaceRenderTest, ARectangleDrawnAloneMatchesTheWholePicture) {
    model.putString(0, 0, kAttrNormal, "TOTAL \xC0 PAGAR");
    model.clearLine(3, kAttrReverse);
    model.putString(3, 2, kAttrReverse, "Cr\xE9" "dito");
    model.putString(5, 0, kAttrUnderline, "  gjy ");
    uint8_t bits[40];
    for (int i = 0; i < 40; ++i) bits[i] = static_cast<uint8_t>(0x55 << (i % 2));  // a checkerboard, 20 x 16
    ASSERT_TRUE(model.putImage(50, 2, 20, 40, bits));
    Picture whole = render();
    ASSERT_EQ(whole.width, 216);
    const SurfaceRect areas[] = {{0, 0, 216, 128}, {0, 46, 216, 20}, {3, 5, 31, 13},
                                 {80, 28, 57, 45}, {100, 60, 1, 1},  {150, 90, 66, 38}};
    for (const SurfaceRect& a : areas) {
        std::vector<uint32_t> part = drawPart(a);
        int differing = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                differing += (part[static_cast<size_t>(y) * a.width + x] & 0xFFFFFF) != whole.at(a.x + x, a.y + y);
        EXPECT_EQ(differing, 0) << "area " << a.x << "," << a.y << " " << a.width << "x" << a.height;
    }
}

TEST_F(SurfaceRenderTest, APictureMayBeDrawnAtAnotherSize) {
    model.clearLine(3, kAttrReverse);
    std::string png, error;
    ASSERT_TRUE(surfaceRenderPng(model.snapshot(), 432, 256, &png, &error)) << error;
    Picture p = decode(png);
    ASSERT_EQ(p.width, 432);
    ASSERT_EQ(p.height, 256);
    EXPECT_TRUE(p.dark(300, 3 * 32 + 16));  // line 3's bar, twice as high
    EXPECT_FALSE(p.dark(300, 2 * 32 + 16));
}

TEST(SurfaceFontSize, LargestHalfPointWhoseWFitsTheCell) {
    // "W" measures 2 x 3 pixels a point: 4 points fill a 10 x 12 cell.
    auto measure = [](double size, int* w, int* h) {
        *w = static_cast<int>(size * 2);
        *h = static_cast<int>(size * 3);
    };
    EXPECT_DOUBLE_EQ(surfaceFontSize(10, 12, measure), 4.0);
    EXPECT_DOUBLE_EQ(surfaceFontSize(2, 2, measure), 1.0);      // not even 1.5 fits
    EXPECT_DOUBLE_EQ(surfaceFontSize(1000, 1000, measure), 70.0);  // the largest size
}

TEST(HeadlessDispatcher, SurfaceRequestsTakeTheDamageAndCountAsChanges) {
    HeadlessDispatcher d;
    uiSetDispatcher(&d);
    std::string skin;
    d.setSkinHandler([&](const std::string& name) { skin = name; });
    displayModel().configure(21, 8, 0, 0);
    EXPECT_EQ(d.changes(), 0u);
    // Each write is seen at once: the damage is taken, so the next write posts too.
    EXPECT_TRUE(displayModel().putString(2, 0, kAttrNormal, "A"));
    EXPECT_TRUE(displayModel().putString(2, 1, kAttrNormal, "B"));
    EXPECT_EQ(d.changes(), 2u);
    EXPECT_TRUE(displayModel().takeDamage().empty());
    uiSetDispatcher(nullptr);
    EXPECT_EQ(d.waitChange(0, 10000), 2u);  // already changed: no wait
    EXPECT_TRUE(d.post({UiRequestKind::Beep, 100, {}}));
    EXPECT_EQ(d.beeps(), 1u);
    EXPECT_EQ(d.changes(), 2u);
    eSkinChangeRequest.store(1);
    EXPECT_TRUE(d.post({UiRequestKind::ChangeSkin, 0, "Other"}));
    EXPECT_EQ(skin, "Other");
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
    EXPECT_TRUE(d.post({UiRequestKind::Quit, 0, {}}));
}

}  // namespace
