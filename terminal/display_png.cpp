/*
 * Renders a display snapshot into PNG bytes with cairo and Pango, without any window. The
 * backlight colour fills the picture, the image layer is scaled over it, and each text row is
 * drawn from its Pango markup, converted from Latin-1 to UTF-8 per row. writeFileReplacing and
 * screenshotPath let a caller store the result at a path taken from the environment.
 */
#include "terminal/display_png.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// These deleters tie cairo, GObject and font description lifetimes to unique_ptr, so every early
// return frees them.
struct CairoSurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct GObjectFree {
    void operator()(void* o) const { g_object_unref(o); }
};
struct FontFree {
    void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using Cairo = std::unique_ptr<cairo_t, CairoFree>;
using Layout = std::unique_ptr<PangoLayout, GObjectFree>;
using Font = std::unique_ptr<PangoFontDescription, FontFree>;

constexpr int kMaxSide = 4096;

void setColour(cairo_t* cr, const char* hex) {
    // Parses "#RRGGBB" after the '#': "#BEBE00" gives red and green 190 / 255 and blue 0.
    unsigned v = static_cast<unsigned>(std::strtoul(hex + 1, nullptr, 16));
    cairo_set_source_rgb(cr, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0);
}

// Measures one "W" at the given point size; displayFontSize uses this as its measure.
void measureW(PangoContext* context, double size, int* width, int* height) {
    Font font(pango_font_description_from_string(kDisplayFont));
    pango_font_description_set_size(font.get(), static_cast<gint>(size * PANGO_SCALE));
    Layout layout(pango_layout_new(context));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), "W", 1);
    pango_layout_get_pixel_size(layout.get(), width, height);
}

// The image layer (RGBA, straight alpha) as a cairo surface (premultiplied,
// native-endian ARGB).
Surface imageSurface(const DisplaySnapshot& d) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, d.pixelWidth, d.pixelHeight));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Cairo needs a flush before its data is touched directly and mark_dirty afterwards.
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < d.pixelHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < d.pixelWidth; ++x) {
            const uint8_t* px = &d.image[(static_cast<size_t>(y) * d.pixelWidth + x) * 4];
            uint32_t a = px[3];
            // Cairo wants colour premultiplied by alpha: (255, 0, 0, 128) becomes 0x80800000,
            // written as a native uint32 as ARGB32 requires.
            uint32_t r = px[0] * a / 255, g = px[1] * a / 255, b = px[2] * a / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// Collects each encoded chunk and never reports a failure.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// A variable that is set but empty counts as unset.
const char* screenshotPath() {
    const char* name = std::getenv(kScreenshotVariable);
    return name && *name ? name : kScreenshotDefault;
}

// Writes path.part and renames it over path, so path holds either the old file or the complete new
// one; on failure the partial file is removed.
bool writeFileReplacing(const char* path, const std::string& bytes, std::string* error) {
    std::string temporary = std::string(path) + ".part";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(temporary.c_str(), path) != 0) {
        *error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Appends the PNG to *png. The picture is width x height, at most 4096 on a side, and the
// snapshot's grids must match its cols and lines.
bool displayRenderPng(const DisplaySnapshot& d, int width, int height, std::string* png, std::string* error) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || d.cols < 1 || d.lines < 1 ||
        d.text.size() != static_cast<size_t>(d.cols) * d.lines || d.attrs.size() != d.text.size()) {
        *error = "the display has no size to draw";
        return false;
    }
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // A failed surface leaves the context in an error state, so this one check covers both.
    Cairo cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        *error = "no memory for the picture";
        return false;
    }
    // The widget's background shows the backlight colour.
    setColour(cr.get(), d.backlight ? kBacklightOnColour : kBacklightOffColour);
    cairo_paint(cr.get());

    // The image layer, scaled to the widget with bilinear filtering.
    if (!d.imageEmpty && d.pixelWidth > 0 && d.pixelHeight > 0 &&
        d.image.size() == static_cast<size_t>(d.pixelWidth) * d.pixelHeight * 4) {
        if (Surface layer = imageSurface(d)) {
            cairo_save(cr.get());
            cairo_scale(cr.get(), static_cast<double>(width) / d.pixelWidth, static_cast<double>(height) / d.pixelHeight);
            cairo_set_source_surface(cr.get(), layer.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
            cairo_paint(cr.get());
            cairo_restore(cr.get());
        }
    }

    // Text: one label per line, the lines sharing the height equally; each
    // label left-aligned and centred in its row.
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    std::unique_ptr<PangoContext, GObjectFree> context(pango_font_map_create_context(fontMap));
    pango_cairo_update_context(cr.get(), context.get());
    // The font size is fitted to one cell of width / cols by height / lines pixels.
    double size = displayFontSize(width / d.cols, height / d.lines, [&](double s, int* w, int* h) {
        measureW(context.get(), s, w, h);
    });
    Font font(pango_font_description_from_string(kDisplayFont));
    pango_font_description_set_size(font.get(), static_cast<gint>(size * PANGO_SCALE));
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    for (int line = 0; line < d.lines; ++line) {
        size_t at = static_cast<size_t>(line) * d.cols;
        std::string markup = displayLineMarkup(&d.text[at], &d.attrs[at], d.cols, d.backlight);
        gchar* utf8 = g_convert(markup.data(), static_cast<gssize>(markup.size()), "UTF-8", "ISO-8859-1", nullptr,
                                nullptr, nullptr);
        // A row that fails to convert is skipped and shows only the background.
        if (!utf8) continue;
        Layout layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_markup(layout.get(), utf8, -1);
        g_free(utf8);
        int lw = 0, lh = 0;
        pango_layout_get_pixel_size(layout.get(), &lw, &lh);
        // Row bounds are rounded per line so the rows fill the whole height: 100 pixels over 8
        // lines give rows 12 and 13 pixels tall, and each label is centred in its row.
        const int rowTop = height * line / d.lines, rowHeight = height * (line + 1) / d.lines - rowTop;
        cairo_move_to(cr.get(), 0, rowTop + (rowHeight - lh) / 2);
        pango_cairo_show_layout(cr.get(), layout.get());
    }
    cairo_surface_flush(surface.get());
    if (cairo_surface_write_to_png_stream(surface.get(), appendPng, png) != CAIRO_STATUS_SUCCESS) {
        *error = "the picture could not be encoded as PNG";
        return false;
    }
    return true;
}
