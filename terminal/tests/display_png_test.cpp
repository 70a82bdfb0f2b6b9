// The display drawn without a window, and the dispatcher of the modes that
// keep the display live without one.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "terminal/display_model.h"
#include "terminal/display_png.h"
#include "terminal/headless_dispatch.h"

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
class DisplayPngTest : public ::testing::Test {
protected:
    void SetUp() override { model.configure(21, 8, 128, 64); }
    Picture render() {
        std::string png, error;
        EXPECT_TRUE(displayRenderPng(model.snapshot(), 216, 128, &png, &error)) << error;
        return decode(png);
    }
    DisplayModel model;
};

TEST_F(DisplayPngTest, BlankDisplayShowsTheBacklightColour) {
    Picture on = render();
    ASSERT_EQ(on.width, 216);
    ASSERT_EQ(on.height, 128);
    EXPECT_EQ(on.at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(on.at(215, 127), 0xFFFFFFu);
    model.setBacklight(false);
    Picture off = render();
    EXPECT_EQ(off.at(100, 60), 0xBEBE00u);  // "#BEBE00"
}

TEST_F(DisplayPngTest, TextAndAttributesAreDrawnInTheirRows) {
    model.putString(0, 0, kAttrNormal, "TOTAL");
    model.clearLine(3, kAttrReverse);  // a black bar across line 3
    model.putString(5, 0, kAttrUnderline, "    ");
    Picture p = render();
    EXPECT_TRUE(p.anyDark(0, 60, 8)) << "no ink in the middle of line 0";
    EXPECT_FALSE(p.anyDark(0, 216, 16 + 8)) << "ink on the empty line 1";
    // Reverse video: the whole row of line 3 is black across the text.
    EXPECT_TRUE(p.dark(2, 3 * 16 + 8));
    EXPECT_TRUE(p.dark(150, 3 * 16 + 8));
    // An underlined blank draws its underline (a thin, antialiased line):
    // ink in the row's lower half, none in its upper half.
    bool lower = false, upper = false;
    for (int y = 5 * 16 + 8; y < 6 * 16; ++y) lower |= p.anyDark(0, 30, y, 200);
    for (int y = 5 * 16; y < 5 * 16 + 6; ++y) upper |= p.anyDark(0, 30, y, 200);
    EXPECT_TRUE(lower);
    EXPECT_FALSE(upper);
}

TEST_F(DisplayPngTest, TheImageLayerIsScaledToTheArea) {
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

TEST_F(DisplayPngTest, ASizeThatCannotBeDrawnIsRefused) {
    std::string png, error;
    EXPECT_FALSE(displayRenderPng(model.snapshot(), 0, 128, &png, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(png.empty());
}

TEST(DisplayFontSize, LargestHalfPointWhoseWFitsTheCell) {
    // "W" measures 2 x 3 pixels a point: 4 points fill a 10 x 12 cell.
    auto measure = [](double size, int* w, int* h) {
        *w = static_cast<int>(size * 2);
        *h = static_cast<int>(size * 3);
    };
    EXPECT_DOUBLE_EQ(displayFontSize(10, 12, measure), 4.0);
    EXPECT_DOUBLE_EQ(displayFontSize(2, 2, measure), 1.0);      // not even 1.5 fits
    EXPECT_DOUBLE_EQ(displayFontSize(1000, 1000, measure), 70.0);  // the largest size
}

TEST(HeadlessDispatcher, DisplayRequestsCountAsChangesAndSkinChangesRunAtOnce) {
    HeadlessDispatcher d;
    std::string skin;
    d.setSkinHandler([&](const std::string& name) { skin = name; });
    EXPECT_EQ(d.changes(), 0u);
    EXPECT_TRUE(d.post({UiRequestKind::DisplayLine, 2, {}}));
    EXPECT_TRUE(d.post({UiRequestKind::DisplayAll, 0, {}}));
    EXPECT_EQ(d.changes(), 2u);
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
