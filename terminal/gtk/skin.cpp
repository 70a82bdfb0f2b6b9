// The skin: the terminal's picture shaped into the window, its clickable key
// areas and the display placed in the display area. The picture is decoded
// from memory straight out of the image list file (its declared size checked
// first, terminal/picture.h); nothing is written to the working directory.
#include <atomic>
#include <cstring>

#include "core/qx_display_geometry.h"
#include "terminal/display_model.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/image_list.h"
#include "terminal/key_buffer.h"
#include "terminal/picture.h"
#include "terminal/ui_dispatch.h"

namespace {

// A plain press of any button on a key area pushes its key value; the second
// press event GTK adds for a double click is not a key. The event goes on
// to the window (dragging, the popup menu).
// While a button is held the area looks pressed (keyAreaExposed draws it).
constexpr const char* kPressedKey = "qx-pressed";

gboolean keyAreaPressed(GtkWidget* box, GdkEventButton* event, gpointer data) {
    if (event->type == GDK_BUTTON_PRESS) {
        eMFormKeysBufferPushKey(GPOINTER_TO_INT(data));
        g_object_set_data(G_OBJECT(box), kPressedKey, GINT_TO_POINTER(1));
        gtk_widget_queue_draw(box);
    }
    return FALSE;
}

gboolean keyAreaReleased(GtkWidget* box, GdkEventButton*, gpointer) {
    if (g_object_get_data(G_OBJECT(box), kPressedKey)) {
        g_object_set_data(G_OBJECT(box), kPressedKey, nullptr);
        gtk_widget_queue_draw(box);
    }
    return FALSE;
}

// A pressed key: its cap darkened and its top edge shaded, as if pushed into
// the body, drawn over the picture within the area's rectangle.
gboolean keyAreaExposed(GtkWidget* box, GdkEventExpose* event, gpointer) {
    if (!g_object_get_data(G_OBJECT(box), kPressedKey)) return FALSE;
    const GtkAllocation& a = box->allocation;
    cairo_t* cr = gdk_cairo_create(event->window);
    gdk_cairo_region(cr, event->region);
    cairo_clip(cr);
    const double r = 8, x = a.x, y = a.y, w = a.width, h = a.height;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    cairo_rectangle(cr, x, y, w, 3);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    cairo_fill(cr);
    cairo_destroy(cr);
    return FALSE;
}

// The named picture out of the image list file. `listProblem` says why the
// list file gave no pictures, if it did not.
GdkPixbuf* loadPicture(const std::string& name, const std::string& listProblem, std::string* error) {
    std::vector<uint8_t> data;
    if (!eImgFileReadImage(name.c_str(), &data)) {
        if (error) {
            *error = "the picture \"" + name + "\" is not in the image list file";
            if (!listProblem.empty()) *error += " (" + listProblem + ")";
        }
        return nullptr;
    }
    return pictureDecode(data.data(), data.size(), "the picture \"" + name + "\"", error);
}

// Loads the image list file named by [General] skinFile; a file that cannot
// be read is remembered for the message of a missing picture.
void loadImageList(Skin* skin) {
    skin->imageListProblem.clear();
    eImgFileLoadImages(skin->general.skinFile.c_str(), &skin->imageListProblem);
}

}  // namespace

Skin* eSkinInit(GtkWidget* window, const char* configPath, int pixelWidth, int pixelHeight, std::string* error) {
    auto* skin = new Skin;
    skin->pixelWidth = pixelWidth;
    skin->pixelHeight = pixelHeight;
    skin->window = window;
    skin->configPath = configPath;
    gtk_container_set_border_width(GTK_CONTAINER(window), 0);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (!eParserGetGeneralCfg(configPath, &skin->general, error)) {
        delete skin;
        return nullptr;
    }
    loadImageList(skin);
    if (!eSkinSet(skin, skin->general.skinName, error)) {
        eSkinFinalize(skin);
        return nullptr;
    }
    return skin;
}

bool eSkinSet(Skin* skin, const std::string& name, std::string* error) {
    g_debug("###>>> %s <<<###", "eSkinSet");
    SkinConfig config;
    std::vector<KeyArea> keys;
    if (!eParserGetSkinCfg(skin->configPath.c_str(), name, &config, error) ||
        !eParserValidateSkin(name, config, error) ||
        !eParserGetKeyAreas(skin->configPath.c_str(), name, &keys, error))
        return false;
    GdkPixbuf* picture = loadPicture(name, skin->imageListProblem, error);
    if (!picture) return false;
    skin->config = config;
    skin->keys = std::move(keys);
    // A new skin starts with an empty display of its own size.
    displayModel().configure(config.numColDisp, config.numLinDisp, skin->pixelWidth, skin->pixelHeight,
                             config.widthDispArea, config.heightDispArea);
    QX_SetDisplayGeometry(static_cast<uint16_t>(config.numColDisp), static_cast<uint16_t>(config.numLinDisp));

    // The colour of the top-left pixel is transparent; only fully opaque
    // pixels belong to the window's shape.
    const guchar* px = gdk_pixbuf_get_pixels(picture);
    skin->pixbuf = gdk_pixbuf_add_alpha(picture, TRUE, px[0], px[1], px[2]);
    g_object_unref(picture);
    gdk_pixbuf_render_pixmap_and_mask(skin->pixbuf, &skin->pixmap, &skin->mask, 255);
    gtk_widget_shape_combine_mask(skin->window, skin->mask, 0, 0);

    skin->fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(skin->window), skin->fixed);
    skin->image = gtk_image_new_from_pixbuf(skin->pixbuf);
    gtk_fixed_put(GTK_FIXED(skin->fixed), skin->image, 0, 0);

    for (const KeyArea& key : skin->keys) {
        g_debug("Criando o botao: %s", key.name.c_str());
        GtkWidget* box = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
        gtk_widget_set_size_request(box, key.width, key.height);
        gtk_fixed_put(GTK_FIXED(skin->fixed), box, key.left, key.top);
        gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        g_signal_connect(box, "button_press_event", G_CALLBACK(keyAreaPressed), GINT_TO_POINTER(key.keyValue));
        g_signal_connect(box, "button_release_event", G_CALLBACK(keyAreaReleased), nullptr);
        g_signal_connect_after(box, "expose-event", G_CALLBACK(keyAreaExposed), nullptr);
    }

    skin->display = eDisplayNew(SurfaceId::Display, config.widthDispArea, config.heightDispArea);
    skin->displayX = config.leftDispArea + (config.widthDispArea - eDisplayGetWidth(skin->display)) / 2;
    skin->displayY = config.topDispArea + (config.heightDispArea - eDisplayGetHeight(skin->display)) / 2;
    gtk_fixed_put(GTK_FIXED(skin->fixed), eDisplayGetEventbox(skin->display), skin->displayX, skin->displayY);
    eDisplayShow(skin->display);
    gtk_window_resize(GTK_WINDOW(skin->window), gdk_pixbuf_get_width(skin->pixbuf),
                      gdk_pixbuf_get_height(skin->pixbuf));
    gtk_widget_show_all(skin->window);
    g_debug("###<<< %s >>>###", "eSkinSet");
    return true;
}

void eSkinDestroy(Skin* skin) {
    if (!skin) return;
    if (skin->display) {
        eDisplayDestroy(skin->display);
        skin->display = nullptr;
    }
    skin->keys.clear();
    if (skin->fixed) gtk_widget_destroy(skin->fixed);
    skin->fixed = nullptr;
    skin->image = nullptr;
    if (skin->pixbuf) g_object_unref(skin->pixbuf);
    if (skin->pixmap) g_object_unref(skin->pixmap);
    if (skin->mask) g_object_unref(skin->mask);
    skin->pixbuf = nullptr;
    skin->pixmap = nullptr;
    skin->mask = nullptr;
}

void eSkinFinalize(Skin* skin) {
    eSkinDestroy(skin);
    delete skin;
}

void eSkinFinalizeDestroyed(Skin* skin) {
    if (!skin) return;
    eDisplayForget(skin->display);
    skin->display = nullptr;
    skin->fixed = nullptr;
    skin->image = nullptr;
    eSkinFinalize(skin);
}

void eOnChangeSkin(const std::string& name) {
    while (gtk_events_pending()) gtk_main_iteration();
    if (Skin* skin = eMFormGetSkin()) {
        eSkinDestroy(skin);
        loadImageList(skin);
        std::string error;
        if (!eSkinSet(skin, name, &error)) {
            // The old skin is gone; bring back the start-up skin rather than
            // leaving an empty window.
            g_warning("skin \"%s\": %s", name.c_str(), error.c_str());
            eSkinSet(skin, skin->general.skinName, &error);
        }
        eMFormSetSkin(skin);
        ePrinterViewPlace();  // the strip follows the new window size
    }
    eSkinChangeRequest.store(0);
}
