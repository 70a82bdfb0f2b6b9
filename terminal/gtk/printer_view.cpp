// The printer strip's window: an undecorated window beside the terminal
// window (transient for it, not in the task bar, a grey frame of 3 pixels)
// holding a scrolled paper that always shows its end. The paper is one
// drawing area of the strip's size, painted by the strip's renderer
// (terminal/printer_strip.h) for the exposed rectangle only.
//
// The application thread never touches it: the strip posts one request at
// a time naming SurfaceId::Printer, and ePrinterViewChanged, run on the GTK
// thread, looks the strip up, takes its damage, follows its size and shown
// flag and invalidates what changed. The window sits at the right edge of
// the skin's picture, as high as the picture, and follows the terminal
// window when it is dragged, shown or given another skin.
#include "terminal/gtk/qx_window.h"
#include "terminal/printer_strip.h"

namespace {

struct PrinterView {
    GtkWidget* window = nullptr;
    GtkWidget* scrolled = nullptr;
    GtkWidget* viewport = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* paper = nullptr;  // the drawing area
    int width = 0, height = 0;   // the paper's size now
    bool shown = false;
};

PrinterView gView;

GdkColor colour(const char* text) {
    GdkColor c{};
    gdk_color_parse(text, &c);
    return c;
}

// The paper stays scrolled to its end.
void keepAtEnd(GtkAdjustment* adjustment, gpointer) {
    gtk_adjustment_set_value(adjustment, adjustment->upper - adjustment->page_size);
}

gboolean paperExposed(GtkWidget* widget, GdkEventExpose* event, gpointer) {
    auto strip = printerStripLookup();
    if (!strip) return TRUE;
    const SurfaceRect area = SurfaceRect{event->area.x, event->area.y, event->area.width, event->area.height}
                                 .intersected({0, 0, gView.width, std::max(gView.height, 1)});
    if (area.empty()) return TRUE;
    const StripSnapshot snapshot = strip->snapshot(area);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width, area.height);
    cairo_t* cr = cairo_create(image);
    cairo_translate(cr, -area.x, -area.y);
    printerStripDraw(cr, snapshot, area);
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

void build() {
    GtkWidget* main = eMFormGetWindow();
    gView.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(gView.window), "QxVM Impressora");
    gtk_window_set_decorated(GTK_WINDOW(gView.window), FALSE);
    if (main) gtk_window_set_transient_for(GTK_WINDOW(gView.window), GTK_WINDOW(main));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gView.window), TRUE);
    gtk_container_set_border_width(GTK_CONTAINER(gView.window), 3);
    GdkColor frame = colour(kStripFrameColour), paper = colour(kStripPaperColour);
    gtk_widget_modify_bg(gView.window, GTK_STATE_NORMAL, &frame);

    gView.scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(gView.scrolled), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(gView.scrolled)), "changed",
                     G_CALLBACK(keepAtEnd), nullptr);
    gView.viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_widget_modify_bg(gView.viewport, GTK_STATE_NORMAL, &paper);
    gView.box = gtk_vbox_new(FALSE, 0);
    gView.paper = gtk_drawing_area_new();
    gtk_widget_set_double_buffered(gView.paper, FALSE);
    g_signal_connect(gView.paper, "expose-event", G_CALLBACK(paperExposed), nullptr);
    gtk_box_pack_start(GTK_BOX(gView.box), gView.paper, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(gView.viewport), gView.box);
    gtk_container_add(GTK_CONTAINER(gView.scrolled), gView.viewport);
    gtk_container_add(GTK_CONTAINER(gView.window), gView.scrolled);
}

// The paper's size follows the strip's.
void resizePaper(const PrinterStrip& strip) {
    const int width = strip.paperWidth(), height = strip.paperHeight();
    if (width == gView.width && height == gView.height) return;
    gView.width = width;
    gView.height = height;
    gtk_widget_set_size_request(gView.paper, width, std::max(height, 1));
}

}  // namespace

void ePrinterViewNew() {
    if (!gView.window) build();
    if (auto strip = printerStripLookup()) resizePaper(*strip);
}

void ePrinterViewPlace() {
    if (!gView.window || !gView.shown) return;
    Skin* skin = eMFormGetSkin();
    GtkWidget* main = eMFormGetWindow();
    if (!skin || !skin->pixbuf || !main) return;
    const int skinWidth = gdk_pixbuf_get_width(skin->pixbuf), skinHeight = gdk_pixbuf_get_height(skin->pixbuf);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(main), &x, &y);
    gtk_widget_set_size_request(gView.box, gView.width, -1);
    gtk_widget_set_size_request(gView.viewport, -1, skinHeight);
    gtk_window_move(GTK_WINDOW(gView.window), x + skinWidth, y);
    gtk_window_resize(GTK_WINDOW(gView.window), gView.width, skinHeight);
}

void ePrinterViewChanged() {
    auto strip = printerStripLookup();
    if (!strip || !gView.window) return;
    const SurfaceRect damage = strip->takeDamage();
    resizePaper(*strip);
    const bool shown = strip->shown();
    if (shown && !gView.shown) {
        gView.shown = true;
        gtk_widget_show_all(gView.window);
        if (GtkWidget* main = eMFormGetWindow()) gtk_window_present(GTK_WINDOW(main));
    } else if (!shown && gView.shown) {
        gView.shown = false;
        gtk_widget_hide(gView.window);
    }
    ePrinterViewPlace();
    if (!damage.empty() && gView.paper->window)
        gtk_widget_queue_draw_area(gView.paper, damage.x, damage.y, damage.width, std::max(damage.height, 1));
}

void ePrinterViewShowAgain(bool show) {
    if (!gView.window || !gView.shown) return;
    if (show) {
        gtk_widget_show_all(gView.window);
        ePrinterViewPlace();
    } else {
        gtk_widget_hide(gView.window);
    }
}

void ePrinterViewDestroy() {
    if (gView.window) gtk_widget_destroy(gView.window);
    gView = PrinterView{};
}

bool ePrinterViewShown() { return gView.shown; }

bool ePrinterViewGeometry(int* x, int* y, int* width, int* height) {
    if (!gView.window || !gView.shown) return false;
    gtk_window_get_position(GTK_WINDOW(gView.window), x, y);
    gtk_window_get_size(GTK_WINDOW(gView.window), width, height);
    return true;
}
