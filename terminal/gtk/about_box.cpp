// The about box: the project's logo (drawn at build time by the assets'
// drawing program and compiled in as a GdkPixbuf inline stream), the
// maker's text ending with the build year, and the version of every module
// of the platform from the program's module table (the moduleVersions slot
// of the services table: host texts, so this thread never touches the
// arena). Modal: it blocks the other windows until it is closed; every
// choice of "_Sobre" opens a new one.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/qx_services.h"
#include "terminal/gtk/monitors.h"
#include "terminal/gtk/qx_window.h"

namespace {

#include "about_logo.inc"

GtkWidget* gAbout = nullptr;

constexpr const char* kMakerText =
    "QxVM\n"
    "Máquina virtual e emulador de terminais\n"
    "de pagamento para aplicações WMLScript\n"
    "\n"
    "Projeto QxVM - ";

void aboutDestroyed(GtkWidget* window, gpointer) {
    if (gAbout == window) gAbout = nullptr;
}

// The module list: one row per element of the module table, name and version.
void addAppVersions(GtkWidget* window, GtkWidget* label, GtkWidget* image) {
    GtkWidget* box = gtk_vbox_new(FALSE, 5);
    gtk_container_set_border_width(GTK_CONTAINER(box), 5);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    gtk_box_pack_start(GTK_BOX(box), image, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);

    gchar* titles[2] = {const_cast<gchar*>("Módulo"), const_cast<gchar*>("Versão")};
    GtkWidget* list = gtk_clist_new_with_titles(2, titles);
    gtk_clist_set_column_width(GTK_CLIST(list), 0, 100);
    gtk_clist_set_column_justification(GTK_CLIST(list), 1, GTK_JUSTIFY_RIGHT);
    gtk_clist_set_column_resizeable(GTK_CLIST(list), 0, FALSE);
    gtk_clist_set_column_resizeable(GTK_CLIST(list), 1, FALSE);
    gtk_widget_set_size_request(list, -1, 150);
    gtk_clist_column_titles_show(GTK_CLIST(list));
    gtk_container_add(GTK_CONTAINER(scrolled), list);

    std::vector<QxModuleVersion> rows(64);
    const size_t n = QX_Services().moduleVersions ? QX_Services().moduleVersions(rows.data(), rows.size()) : 0;
    for (size_t i = 0; i < n; ++i) {
        gchar* text[2] = {rows[i].name, rows[i].version};
        gtk_clist_append(GTK_CLIST(list), text);
    }
}

}  // namespace

void eOnAbout(GtkMenuItem*, gpointer) {
    GdkPixbuf* logo = gdk_pixbuf_new_from_inline(-1, kAboutLogo, FALSE, nullptr);
    GtkWidget* image = logo ? gtk_image_new_from_pixbuf(logo) : gtk_image_new();
    if (logo) g_object_unref(logo);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (GtkWidget* main = eMFormGetWindow()) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main));
    gtk_window_set_title(GTK_WINDOW(window), "Sobre...");
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    GdkColor white;
    gdk_color_parse("white", &white);
    gtk_widget_modify_bg(window, GTK_STATE_NORMAL, &white);

    // The maker's text, then the build year: the four characters from
    // index 7 of the build date ("Feb 24 2023").
    char text[512] = {};
    std::snprintf(text, sizeof text, "%s%.4s", kMakerText, __DATE__ + 7);
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);

    g_signal_connect(window, "destroy", G_CALLBACK(aboutDestroyed), nullptr);
    addAppVersions(window, label, image);
    gtk_widget_show_all(window);
    gAbout = window;
}

GtkWidget* eAboutWindow() { return gAbout; }
