// The display view: the widget that shows a surface in the skin's display
// area. An event box takes the touches (presses, and pen movements while the
// signature board draws); inside it a drawing area is painted
// by the surface renderer (terminal/surface_render.h) on every expose, for
// the exposed rectangle only. A surface request invalidates the damaged
// rectangle; GTK then exposes it. The view draws into an image surface and
// copies that to the window, so the window shows exactly the pixels of the
// pictures made of the same screen.
#include <glib.h>

#include <memory>

#include "terminal/display_model.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/keyboard.h"
#include "terminal/surface_render.h"

struct DisplayView {
    SurfaceId surface = SurfaceId::Detached;
    int width = 0, height = 0;
    GtkWidget* eventBox = nullptr;
    GtkWidget* area = nullptr;  // the drawing area
};

namespace {

// Touch: button 1 stores the point at the terminal's graphic resolution.
// Every press is consumed so that it neither drags the window nor pops the menu.
gboolean displayTouch(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* d = static_cast<DisplayView*>(data);
    if (event->button == 1) {
        if (auto surface = surfaceLookup(d->surface)) {
            int x = 0, y = 0;
            touchToGraphic(event->x, event->y, d->width, d->height, surface->pixelWidth(), surface->pixelHeight(), &x, &y);
            surface->setTouched(x, y);
        }
    }
    return TRUE;
}

// Pen movements with button 1 held are touches too, but only while the
// drawing loop runs (the signature board): elsewhere a drag over the display
// must not press every touch area it crosses.
gboolean displayDrag(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* d = static_cast<DisplayView*>(data);
    if ((event->state & GDK_BUTTON1_MASK) && QX_TouchDrawing()) {
        if (auto surface = surfaceLookup(d->surface)) {
            int x = 0, y = 0;
            touchToGraphic(event->x, event->y, d->width, d->height, surface->pixelWidth(), surface->pixelHeight(), &x, &y);
            surface->setTouched(x, y);
        }
    }
    return TRUE;
}

// Draws the exposed rectangle: a snapshot of what it needs, rendered into an
// image of that size, copied onto the window.
gboolean displayExposed(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
    auto* d = static_cast<DisplayView*>(data);
    auto surface = surfaceLookup(d->surface);
    if (!surface) return TRUE;
    const SurfaceRect area = SurfaceRect{event->area.x, event->area.y, event->area.width, event->area.height}
                                 .intersected({0, 0, d->width, d->height});
    if (area.empty()) return TRUE;
    // The view has the size of the surface (the skin gives both); a surface
    // of another size is drawn whole, stretched to the view.
    const bool stretched = surface->width() != d->width || surface->height() != d->height;
    SurfaceSnapshot snapshot = stretched ? surface->snapshot() : surface->snapshot(area);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width, area.height);
    cairo_t* cr = cairo_create(image);
    cairo_translate(cr, -area.x, -area.y);
    if (stretched)
        cairo_scale(cr, static_cast<double>(d->width) / snapshot.width, static_cast<double>(d->height) / snapshot.height);
    surfaceDraw(cr, snapshot, snapshot.area);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    cairo_t* window = gdk_cairo_create(widget->window);
    cairo_set_source_surface(window, image, area.x, area.y);
    cairo_rectangle(window, area.x, area.y, area.width, area.height);
    cairo_fill(window);
    cairo_destroy(window);
    cairo_surface_destroy(image);
    return TRUE;
}

}  // namespace

void eUtilsCalcCharSize(const char* font, double size, int* width, int* height) {
    if (!width && !height) return;
    PangoContext* context = gdk_pango_context_get_for_screen(gdk_screen_get_default());
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_font_description_set_size(desc, static_cast<gint>(size * PANGO_SCALE));
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, "W", 1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    g_object_unref(layout);
    pango_font_description_free(desc);
    g_object_unref(context);
}

DisplayView* eDisplayNew(SurfaceId surface, int width, int height) {
    auto* d = new DisplayView;
    d->surface = surface;
    d->width = width;
    d->height = height;
    d->eventBox = gtk_event_box_new();
    gtk_widget_set_size_request(d->eventBox, width, height);
    gtk_widget_add_events(d->eventBox, GDK_BUTTON_PRESS_MASK | GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(d->eventBox, "button_press_event", G_CALLBACK(displayTouch), d);
    g_signal_connect(d->eventBox, "motion_notify_event", G_CALLBACK(displayDrag), d);
    d->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(d->area, width, height);
    // The renderer paints every pixel: GTK's own background and double
    // buffer would only be painted over.
    gtk_widget_set_double_buffered(d->area, FALSE);
    g_signal_connect(d->area, "expose-event", G_CALLBACK(displayExposed), d);
    gtk_container_add(GTK_CONTAINER(d->eventBox), d->area);
    return d;
}

void eDisplayDestroy(DisplayView* d) {
    if (!d) return;
    gtk_widget_destroy(d->eventBox);
    delete d;
}

void eDisplayForget(DisplayView* d) { delete d; }

void eDisplayShow(DisplayView* d) {
    if (d) gtk_widget_show_all(d->eventBox);
}

GtkWidget* eDisplayGetEventbox(DisplayView* d) { return d ? d->eventBox : nullptr; }
GtkWidget* eDisplayGetDrawingArea(DisplayView* d) { return d ? d->area : nullptr; }
int eDisplayGetWidth(DisplayView* d) { return d ? d->width : 0; }
int eDisplayGetHeight(DisplayView* d) { return d ? d->height : 0; }
SurfaceId eDisplayGetSurface(DisplayView* d) { return d ? d->surface : SurfaceId::Detached; }

void eDisplayInvalidate(DisplayView* d, const SurfaceRect& rect) {
    if (!d || !d->area || rect.empty()) return;
    SurfaceRect r = rect;
    auto surface = surfaceLookup(d->surface);
    if (surface && (surface->width() != d->width || surface->height() != d->height))
        r = {0, 0, d->width, d->height};  // a stretched surface is drawn whole
    r = r.intersected({0, 0, d->width, d->height});
    if (!r.empty()) gtk_widget_queue_draw_area(d->area, r.x, r.y, r.width, r.height);
}
