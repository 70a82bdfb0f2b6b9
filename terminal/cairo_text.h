// What the two renderers (surface_render, printer_render) share about cairo
// and Pango: owning pointers of their objects, text laid out at 96 dots per
// inch for an image surface, fonts by family and size, and "#RRGGBB" colours.
#pragma once

#include <cairo.h>
#include <glib-object.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <memory>

namespace cairo_text {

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
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using Cairo = std::unique_ptr<cairo_t, CairoFree>;
using Context = std::unique_ptr<PangoContext, GObjectFree>;
using Layout = std::unique_ptr<PangoLayout, GObjectFree>;
using Font = std::unique_ptr<PangoFontDescription, FontFree>;

inline constexpr double kDotsPerInch = 96.0;

// Sets cr's source to a colour written "#RRGGBB".
inline void setColour(cairo_t* cr, const char* hex) {
    const auto v = static_cast<unsigned>(std::strtoul(hex + 1, nullptr, 16));
    cairo_set_source_rgb(cr, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0);
}

// A Pango context laying text out for cr's target.
inline Context textContext(cairo_t* cr) {
    Context context(pango_cairo_create_context(cr));
    pango_cairo_context_set_resolution(context.get(), kDotsPerInch);
    return context;
}

// The font of `family` at `points`.
inline Font fontAt(const char* family, double points) {
    Font font(pango_font_description_from_string(family));
    pango_font_description_set_size(font.get(), static_cast<gint>(points * PANGO_SCALE));
    return font;
}

}  // namespace cairo_text
