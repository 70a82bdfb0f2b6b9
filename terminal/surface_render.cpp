// The renderer of surfaces (see surface_render.h): background, raster and
// text lines of a snapshot drawn with cairo and Pango, and PNG encoding.
// It runs on whatever thread draws (the GTK thread, the control channel, the
// screenshot signal's thread); the font size chosen for a cell size is kept
// in a table shared by all of them under its own mutex.
#include "terminal/surface_render.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "terminal/cairo_text.h"

namespace {

using namespace cairo_text;


// The text of a display: the font size for its cells and where its lines
// start so that the widest line (cols characters) is centred.
struct TextFit {
    double size = 1.0;
    int left = 0;  // pixels from the surface's left edge to the first column
};

// Measured once per family, cell size and column count on an image surface
// (the kind every drawing goes to).
TextFit textFit(const char* family, int width, int height, int cols, int lines) {
    static std::mutex mutex;
    static std::map<std::tuple<std::string, int, int, int, int>, TextFit> fits;
    std::lock_guard lock(mutex);
    auto key = std::make_tuple(std::string(family), width, height, cols, lines);
    if (auto it = fits.find(key); it != fits.end()) return it->second;
    CairoSurface probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Cairo cr(cairo_create(probe.get()));
    Context context = textContext(cr.get());
    auto measure = [&](double size, const std::string& text, int* w, int* h) {
        Font font = fontAt(family, size);
        Layout layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        pango_layout_get_pixel_size(layout.get(), w, h);
    };
    TextFit fit;
    fit.size = surfaceFontSize(width / cols, height / lines, [&](double size, int* w, int* h) { measure(size, "W", w, h); });
    int lineWidth = 0, lineHeight = 0;
    measure(fit.size, std::string(static_cast<size_t>(cols), 'W'), &lineWidth, &lineHeight);
    fit.left = std::max(0, (width - lineWidth) / 2);
    fits.emplace(std::move(key), fit);
    return fit;
}

// A snapshot whose vectors do not match its sizes is not drawn.
bool wellFormed(const SurfaceSnapshot& s) {
    const size_t cells = static_cast<size_t>(s.lineCount) * static_cast<size_t>(s.cols);
    return s.cols > 0 && s.lines > 0 && s.width > 0 && s.height > 0 && s.firstLine >= 0 && s.lineCount >= 0 &&
           s.firstLine + s.lineCount <= s.lines && s.text.size() == cells && s.attrs.size() == cells &&
           s.raster.size() == static_cast<size_t>(std::max(s.rasterArea.width, 0)) * std::max(s.rasterArea.height, 0);
}

void drawRaster(cairo_t* cr, const SurfaceSnapshot& s) {
    const SurfaceRect& r = s.rasterArea;
    if (s.rasterEmpty || r.empty() || s.rasterWidth <= 0 || s.rasterHeight <= 0) return;
    // cairo only reads the pixels of a source surface.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(s.raster.data()));
    CairoSurface layer(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, r.width, r.height,
                                                           r.width * static_cast<int>(sizeof(uint32_t))));
    if (cairo_surface_status(layer.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr);
    cairo_scale(cr, static_cast<double>(s.width) / s.rasterWidth, static_cast<double>(s.height) / s.rasterHeight);
    cairo_set_source_surface(cr, layer.get(), r.x, r.y);
    // The held pixels reach two beyond what the area reads, so padding
    // only ever repeats the raster's own edges.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

void drawText(cairo_t* cr, const SurfaceSnapshot& s, const SurfaceRect& area) {
    if (s.lineCount == 0 || s.graphic) return;  // a graphic display draws its text into the raster
    Context context = textContext(cr);
    const TextFit fit = textFit(s.style.font, s.width, s.height, s.cols, s.lines);
    Font font = fontAt(s.style.font, fit.size);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int line = s.firstLine; line < s.firstLine + s.lineCount; ++line) {
        const SurfaceRect row = Surface::lineRow(line, s.lines, s.width, s.height);
        const SurfaceRect reach{row.x, row.y - Surface::kTextMargin, row.width, row.height + 2 * Surface::kTextMargin};
        if (reach.intersected(area).empty()) continue;
        std::string markup = surfaceLineMarkup(s.lineText(line), s.lineAttrs(line), s.cols, s.background());
        if (markup.empty()) continue;
        gchar* utf8 = g_convert(markup.data(), static_cast<gssize>(markup.size()), "UTF-8", "ISO-8859-1", nullptr,
                                nullptr, nullptr);
        if (!utf8) continue;
        Layout layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_markup(layout.get(), utf8, -1);
        g_free(utf8);
        int lw = 0, lh = 0;
        pango_layout_get_pixel_size(layout.get(), &lw, &lh);
        cairo_move_to(cr, fit.left, row.y + (row.height - lh) / 2);
        pango_cairo_show_layout(cr, layout.get());
    }
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

const char* screenshotPath() {
    const char* name = std::getenv(kScreenshotVariable);
    return name && *name ? name : kScreenshotDefault;
}

void surfaceDraw(cairo_t* cr, const SurfaceSnapshot& s, const SurfaceRect& wanted) {
    const SurfaceRect area = wanted.intersected(s.area);
    if (area.empty() || !wellFormed(s)) return;
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    setColour(cr, s.background());
    cairo_paint(cr);
    drawRaster(cr, s);
    drawText(cr, s, area);
    cairo_restore(cr);
}

bool pictureEncodePng(cairo_surface_t* image, std::string* png, std::string* error) {
    cairo_surface_flush(image);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_write_to_png_stream(image, appendPng, png) != CAIRO_STATUS_SUCCESS) {
        *error = "the picture could not be encoded as PNG";
        return false;
    }
    return true;
}

bool surfaceRenderPng(const SurfaceSnapshot& s, int width, int height, std::string* png, std::string* error) {
    if (width < 1 || height < 1 || width > kRenderMaxSide || height > kRenderMaxSide || !wellFormed(s) ||
        s.area != SurfaceRect{0, 0, s.width, s.height}) {
        *error = "the display has no size to draw";
        return false;
    }
    CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    Cairo cr(cairo_create(image.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        *error = "no memory for the picture";
        return false;
    }
    cairo_scale(cr.get(), static_cast<double>(width) / s.width, static_cast<double>(height) / s.height);
    surfaceDraw(cr.get(), s, s.area);
    return pictureEncodePng(image.get(), png, error);
}
