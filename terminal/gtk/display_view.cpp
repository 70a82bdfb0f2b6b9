// The display widget: an event box with the backlight colour, the image layer
// and one label per text line on top, placed in the skin's display area. It
// only ever copies the display model into its widgets; it never reads text
// back from a label.
#include <glib.h>

#include <cstring>

#include "terminal/display_model.h"
#include "terminal/display_png.h"
#include "terminal/gtk/qx_window.h"

struct DisplayView {
    int width = 0, height = 0, cols = 0, lines = 0;
    int charWidth = 0, charHeight = 0;
    GtkWidget* eventBox = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* image = nullptr;
    GtkWidget* lineBox = nullptr;
    std::vector<GtkWidget*> labels;
    PangoFontDescription* font = nullptr;
};

namespace {

void setBackground(DisplayView* d) {
    GdkColor colour;
    gdk_color_parse(displayModel().backlight() ? kBacklightOnColour : kBacklightOffColour, &colour);
    gtk_widget_modify_bg(d->eventBox, GTK_STATE_NORMAL, &colour);
}

// Touch: button 1 stores the point at the terminal's graphic resolution.
// Every press is consumed so that it neither drags the window nor pops the menu.
gboolean displayTouch(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* d = static_cast<DisplayView*>(data);
    if (event->button == 1) {
        int x = 0, y = 0;
        touchToGraphic(event->x, event->y, d->width, d->height, displayModel().pixelWidth(),
                       displayModel().pixelHeight(), &x, &y);
        displayModel().setTouched(x, y);
    }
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

DisplayView* eDisplayNew(int width, int height, int cols, int lines, const char* font) {
    auto* d = new DisplayView;
    d->width = width;
    d->height = height;
    d->cols = cols;
    d->lines = lines;
    double size = displayFontSize(width / cols, height / lines,
                                  [font](double s, int* w, int* h) { eUtilsCalcCharSize(font, s, w, h); });
    eUtilsCalcCharSize(font, size, &d->charWidth, &d->charHeight);
    g_debug("Tamanho da fonte escolhida: %f", size);
    d->font = pango_font_description_from_string(font);
    pango_font_description_set_size(d->font, static_cast<gint>(size * PANGO_SCALE));

    d->eventBox = gtk_event_box_new();
    gtk_widget_set_size_request(d->eventBox, width, height);
    setBackground(d);
    gtk_widget_add_events(d->eventBox, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(d->eventBox, "button_press_event", G_CALLBACK(displayTouch), d);
    d->fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(d->eventBox), d->fixed);
    d->image = gtk_image_new();
    gtk_fixed_put(GTK_FIXED(d->fixed), d->image, 0, 0);
    d->lineBox = gtk_vbox_new(TRUE, 0);
    gtk_widget_set_size_request(d->lineBox, width, height);
    gtk_fixed_put(GTK_FIXED(d->fixed), d->lineBox, 0, 0);
    for (int i = 0; i < lines; ++i) {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_widget_modify_font(label, d->font);
        gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
        gtk_box_pack_start(GTK_BOX(d->lineBox), label, TRUE, TRUE, 0);
        d->labels.push_back(label);
    }
    eDisplayRefreshAll(d);
    return d;
}

void eDisplayDestroy(DisplayView* d) {
    if (!d) return;
    gtk_widget_destroy(d->eventBox);
    pango_font_description_free(d->font);
    delete d;
}

void eDisplayShow(DisplayView* d) {
    if (d) gtk_widget_show_all(d->eventBox);
}

GtkWidget* eDisplayGetEventbox(DisplayView* d) { return d ? d->eventBox : nullptr; }
int eDisplayGetWidth(DisplayView* d) { return d ? d->width : 0; }
int eDisplayGetHeight(DisplayView* d) { return d ? d->height : 0; }

void eDisplayRefreshLine(DisplayView* d, int line) {
    if (!d || line < 0 || line >= static_cast<int>(d->labels.size())) return;
    std::string markup = displayModel().lineMarkup(line);
    // Terminal text is ISO 8859-1; the tags are plain ASCII.
    gchar* utf8 = g_convert(markup.data(), static_cast<gssize>(markup.size()), "UTF-8", "ISO-8859-1", nullptr,
                            nullptr, nullptr);
    gtk_label_set_markup(GTK_LABEL(d->labels[static_cast<size_t>(line)]), utf8 ? utf8 : "");
    g_free(utf8);
}

void eDisplayRefreshImage(DisplayView* d) {
    if (!d) return;
    int pw = displayModel().pixelWidth(), ph = displayModel().pixelHeight();
    if (displayModel().imageIsEmpty() || pw <= 0 || ph <= 0) {
        gtk_image_clear(GTK_IMAGE(d->image));
        return;
    }
    std::vector<uint8_t> pixels = displayModel().image();
    GdkPixbuf* layer = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, pw, ph, pw * 4,
                                                nullptr, nullptr);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(layer, d->width, d->height, GDK_INTERP_BILINEAR);
    gtk_image_set_from_pixbuf(GTK_IMAGE(d->image), scaled);
    g_object_unref(scaled);
    g_object_unref(layer);
}

void eDisplayRefreshAll(DisplayView* d) {
    if (!d) return;
    for (int i = 0; i < d->lines; ++i) eDisplayRefreshLine(d, i);
    eDisplayRefreshImage(d);
    setBackground(d);
}
