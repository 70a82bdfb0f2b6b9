// The renderer of the printer strip (see printer_strip.h): the paper colour,
// each text layout in "Monospace" at 10 points scaled by its mode (double
// width 2 x 1, double height 1 x 2, double size 2 x 2) and each picture
// stretched with bilinear filtering to its shown size, centred on the paper.
// It draws on whatever thread draws (the GTK thread, the control channel)
// into image surfaces at 96 dots per inch, so the window and every picture
// of the strip are the same pixels.
#include <glib.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <memory>

#include "terminal/cairo_text.h"
#include "terminal/printer_strip.h"
#include "terminal/surface_render.h"

namespace {

using namespace cairo_text;

// Both the cell measurement and the drawing use this font, so the cell size matches what is drawn.
Font stripFont() { return fontAt(kStripFont, kStripFontPoints); }

// Joins the block's lines with line feeds and converts them from ISO-8859-1 to UTF-8, since Pango
// takes UTF-8. If the conversion fails, nothing is drawn for the block.
void drawText(cairo_t* cr, PangoContext* context, const PangoFontDescription* font, const StripBlock& block) {
    std::string text;
    for (size_t i = 0; i < block.lines.size(); ++i) {
        if (i) text += '\n';
        text += block.lines[i];
    }
    gchar* utf8 = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
    if (!utf8) return;
    Layout layout(pango_layout_new(context));
    pango_layout_set_font_description(layout.get(), font);
    pango_layout_set_text(layout.get(), utf8, -1);
    g_free(utf8);
    cairo_save(cr);
    cairo_translate(cr, 0, block.top);
    // The scale comes after the translate, so block.top stays in paper pixels while the glyphs
    // double. A double-height block already got twice the height from the strip.
    cairo_scale(cr, (block.mode & kStripDoubleWidth) ? 2.0 : 1.0, (block.mode & kStripDoubleHeight) ? 2.0 : 1.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

// The bitmap holds pages of 8 rows, with bitmapWidth bytes per page. size / width whole pages are
// used: width 100 with 250 bytes gives 2 pages, or 16 rows, and the last 50 bytes are ignored.
void drawPicture(cairo_t* cr, const StripSnapshot& s, const StripBlock& block) {
    const int width = block.bitmapWidth, size = static_cast<int>(block.bitmap.size());
    if (width <= 0 || size < width || block.width <= 0 || block.height <= 0) return;
    std::vector<uint32_t> argb = terminalBitmapToArgb(width, size, block.bitmap.data());
    const int rows = size / width * 8;
    // The surface uses argb's memory without copying it. argb is declared first, so it is
    // destroyed after the surface.
    CairoSurface layer(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()),
                                                           CAIRO_FORMAT_ARGB32, width, rows,
                                                           width * static_cast<int>(sizeof(uint32_t))));
    if (cairo_surface_status(layer.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, block.top, s.width, block.height);
    cairo_clip(cr);
    // The shown width is centred with integer division: paper 480 and picture 440 place it at x =
    // 20. The clip keeps stretched pixels inside the block's rows.
    cairo_translate(cr, (s.width - block.width) / 2, block.top);
    // Maps bitmap dots to the shown size, for example 440 dots to 440 pixels and 16 rows to a
    // block height of 32.
    cairo_scale(cr, static_cast<double>(block.width) / width, static_cast<double>(block.height) / rows);
    cairo_set_source_surface(cr, layer.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Pad repeats the edge pixels, so the bilinear filter does not blend the border with
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

// Measures "W" on a 1 x 1 surface. The result is 8 x 16 when the font gives an empty size.
void printerStripCellSize(int* width, int* height) {
    CairoSurface probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Cairo cr(cairo_create(probe.get()));
    Context context = textContext(cr.get());
    Font font = stripFont();
    Layout layout(pango_layout_new(context.get()));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), "W", 1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout.get(), &w, &h);
    if (width) *width = w > 0 ? w : 8;
    if (height) *height = h > 0 ? h : 16;
}

void printerStripDraw(cairo_t* cr, const StripSnapshot& s, const SurfaceRect& wanted) {
    // The paper is at least one row high, so an empty strip still gets its paper colour painted.
    const SurfaceRect area = wanted.intersected({0, 0, s.width, std::max(s.height, 1)});
    if (area.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    setColour(cr, kStripPaperColour);
    cairo_paint(cr);
    Context context = textContext(cr);
    Font font = stripFont();
    for (const StripBlock& block : s.blocks) {
        // Blocks wholly above or below the area are skipped; tops are absolute here because the
        // snapshot made them so.
        if (block.top >= area.bottom() || block.top + block.height <= area.y) continue;
        if (block.picture) drawPicture(cr, s, block);
        else drawText(cr, context.get(), font.get(), block);
    }
    cairo_restore(cr);
}

bool printerStripRenderPng(const StripSnapshot& s, std::string* png, std::string* error) {
    // At least one cell high, so an empty strip still gives a picture. error must not be null,
    // since it is written without a check.
    const int height = std::max(s.height, std::max(s.cellHeight, 1));
    if (s.width < 1 || s.width > kRenderMaxSide || height > 32767) {
        *error = "the printer strip has no size to draw";
        return false;
    }
    CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, height));
    Cairo cr(cairo_create(image.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        *error = "no memory for the picture";
        return false;
    }
    printerStripDraw(cr.get(), s, {0, 0, s.width, height});
    return pictureEncodePng(image.get(), png, error);
}
