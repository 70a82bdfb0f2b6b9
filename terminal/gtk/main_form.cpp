// The main form: the terminal window, its signals, the popup menu, the tray
// icon, the clipboard paste, the application thread and the dispatcher that
// carries the application thread's requests to the GTK main loop.
//
// Thread rules: only the GTK thread (the process's main thread) touches a
// widget; the application thread posts UiRequests, which run here as one-shot
// idle callbacks in posting order. A surface request looks its surface and
// the view showing it up when it runs, takes the surface's damage (so the
// surface may post again) and invalidates that rectangle of the view; GTK
// then exposes it and the view draws it. A request queued before a skin
// change or the quit finds either the new view or nothing. After the quit
// every request is dropped.
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>

#include "core/qx_cli.h"
#include "terminal/display_model.h"
#include "terminal/gtk/monitors.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/key_buffer.h"
#include "terminal/picture.h"
#include "terminal/printer_strip.h"
#include "terminal/surface_render.h"
#include "terminal/ui_dispatch.h"

namespace {

constexpr const char* kTrayIconFile = "icon.ico";

struct MainForm {
    GtkWidget* window = nullptr;
    Skin* skin = nullptr;
    GtkStatusIcon* trayIcon = nullptr;
    GtkWidget* menu = nullptr;
    GtkClipboard* clipboard = nullptr;
    int dragStart = 0;
    int firstMove = 1;
    int buttonPressPosX = 0, buttonPressPosY = 0;
    int windowPosX = 0, windowPosY = 0;
    int showed = 1;
    std::thread appThread;
    std::atomic<bool> appDone{false};
    std::mutex appDoneMutex;  // with appDoneCv: the main thread waits for the end of the application thread
    std::condition_variable appDoneCv;
    std::atomic<bool> closed{false};
    bool windowDestroyed = false;  // its widgets are gone with it
};

MainForm gForm;

gboolean eMFormQuit(gpointer) {
    if (gForm.closed.exchange(true)) return FALSE;
    // No skin will be built any more: a skin change the application waits
    // for (perhaps in its shut-down) ends now.
    eSkinChangeRequest.store(0);
    if (gForm.trayIcon) gtk_status_icon_set_visible(gForm.trayIcon, FALSE);
    // A destroyed window took the skin's widgets with it: only the rest of
    // the record is freed then.
    if (gForm.skin) {
        if (gForm.windowDestroyed) eSkinFinalizeDestroyed(gForm.skin);
        else eSkinFinalize(gForm.skin);
    }
    gForm.skin = nullptr;
    if (!gForm.windowDestroyed) {
        ePrinterViewDestroy();
        // Gone from the screen at once, while the terminal's shut-down runs on.
        gtk_widget_hide(gForm.window);
        gdk_flush();
    }
    gtk_main_quit();
    return FALSE;
}

void closeWindow() { g_idle_add(eMFormQuit, nullptr); }

// Control+V pastes; the key itself is not a key of the terminal.
bool isPaste(GdkEventKey* event) {
    guint keyval = 0;
    GdkModifierType mods;
    gtk_accelerator_parse("<Control>v", &keyval, &mods);
    GdkModifierType consumed = static_cast<GdkModifierType>(0);
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_default(), event->hardware_keycode,
                                        static_cast<GdkModifierType>(event->state), event->group, nullptr, nullptr,
                                        nullptr, &consumed);
    guint state = (event->state & ~consumed) & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK);
    return gdk_keyval_to_upper(event->keyval) == gdk_keyval_to_upper(keyval) && state == static_cast<guint>(mods);
}

gboolean keyPressed(GtkWidget*, GdkEventKey* event, gpointer) {
    g_debug("Tecla -> hardware_keycode: %d", event->hardware_keycode);
    g_debug("Tecla -> keyval: %d", event->keyval);
    if (!isPaste(event)) eMFormKeysBufferPushKey(static_cast<int>(event->keyval));
    return FALSE;
}

gboolean buttonPressed(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->button == 1) gForm.dragStart = 1;
    return FALSE;
}

gboolean buttonReleased(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->button == 1) {
        gForm.dragStart = 0;
        gForm.firstMove = 1;
    }
    return FALSE;
}

gboolean moveWindow(GtkWidget* widget, GdkEventMotion* event, gpointer) {
    if (event->type != GDK_MOTION_NOTIFY || !gForm.dragStart) return FALSE;
    int rootX = static_cast<int>(event->x_root), rootY = static_cast<int>(event->y_root);
    if (gForm.firstMove) {
        gForm.firstMove = 0;
        gForm.buttonPressPosX = rootX;
        gForm.buttonPressPosY = rootY;
        gtk_window_get_position(GTK_WINDOW(widget), &gForm.windowPosX, &gForm.windowPosY);
        g_debug("Clique: (%d, %d)", rootX, rootY);
        g_debug("Pos. Janela: (%d, %d)", gForm.windowPosX, gForm.windowPosY);
        g_debug("Fim do primeiro movimento...");
        return FALSE;
    }
    gtk_window_move(GTK_WINDOW(widget), gForm.windowPosX + rootX - gForm.buttonPressPosX,
                    gForm.windowPosY + rootY - gForm.buttonPressPosY);
    ePrinterViewPlace();  // the strip follows the window
    return FALSE;
}

void destroyed(GtkWidget*, gpointer) {
    gForm.windowDestroyed = true;
    closeWindow();
}

// ---- dispatcher ----

// The damage of a surface, taken and invalidated on its view (dropped when
// no view shows it: a new view draws everything when it is first exposed).
void surfaceChanged(SurfaceId id) {
    if (id == SurfaceId::Printer) {
        ePrinterViewChanged();
        return;
    }
    auto surface = surfaceLookup(id);
    if (!surface) return;
    const SurfaceRect damage = surface->takeDamage();
    eDisplayInvalidate(eMFormGetView(id), damage);
}

gboolean runRequest(gpointer data) {
    std::unique_ptr<UiRequest> request(static_cast<UiRequest*>(data));
    if (gForm.closed.load()) return FALSE;
    switch (request->kind) {
        case UiRequestKind::SurfaceChanged: surfaceChanged(request->surface); break;
        case UiRequestKind::ChangeSkin: eOnChangeSkin(request->text); break;
        case UiRequestKind::ShowWindow: showWindow(nullptr); break;
        case UiRequestKind::HideWindow: hideWindow(nullptr); break;
        case UiRequestKind::SetTooltip:
            if (gForm.trayIcon) {
                gchar* utf8 = g_convert(request->text.data(), static_cast<gssize>(request->text.size()), "UTF-8",
                                        "ISO-8859-1", nullptr, nullptr, nullptr);
                gtk_status_icon_set_tooltip(gForm.trayIcon, utf8 ? utf8 : "");
                g_free(utf8);
            }
            break;
        case UiRequestKind::Beep:
            // The PC's bell stands in for the terminal's 440 Hz tone; the
            // application thread waits out its length itself.
            gdk_beep();
            break;
        case UiRequestKind::Quit: eMFormQuit(nullptr); break;
    }
    return FALSE;
}

class GtkIdleDispatcher : public UiDispatcher {
public:
    bool post(UiRequest request) override {
        if (gForm.closed.load()) return false;
        g_idle_add(runRequest, new UiRequest(std::move(request)));
        return true;
    }
};

GtkIdleDispatcher gDispatcher;

// ---- menu and tray ----

GtkWidget* menuItem(const char* label, const char* stock, const char* accel, GtkAccelGroup* group) {
    GtkWidget* item;
    if (stock) {
        item = gtk_image_menu_item_new_with_mnemonic(label);
        gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_stock(stock, GTK_ICON_SIZE_MENU));
    } else {
        item = gtk_menu_item_new_with_mnemonic(label);
    }
    if (accel && *accel && group) {
        guint key = 0;
        GdkModifierType mods;
        gtk_accelerator_parse(accel, &key, &mods);
        gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
    }
    return item;
}

gboolean popupMenu(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
        gtk_menu_popup(GTK_MENU(gForm.menu), nullptr, nullptr, nullptr, nullptr, event->button, event->time);
        return TRUE;
    }
    return FALSE;
}

void trayPopup(GtkStatusIcon* icon, guint button, guint time, gpointer) {
    gtk_menu_popup(GTK_MENU(gForm.menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

gboolean trayButton(GtkStatusIcon*, GdkEventButton* event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
        if (gForm.showed) hideWindow(nullptr);
        else showWindow(nullptr);
    }
    return FALSE;
}

void quitActivated(GtkMenuItem*, gpointer) { closeWindow(); }

// The "M_emo" entries: show, hide and reset the printer strip.
void stripShowActivated(GtkMenuItem*, gpointer) { ePrinterShow(); }
void stripHideActivated(GtkMenuItem*, gpointer) { ePrinterHide(); }
void stripResetActivated(GtkMenuItem*, gpointer) {
    std::string error;
    // A new strip with the settings read again; it is shown when the old one was.
    if (gForm.skin && !ePrinterNew(gForm.skin->configPath.c_str(), &error))
        g_warning("printer strip: %s", error.c_str());
    ePrinterViewChanged();
}

// ---- clipboard ----

void pasteReceived(GtkClipboard*, const gchar* text, gpointer) {
    if (!text) return;
    // The terminal reads ISO 8859-1; characters it cannot hold become '?'.
    gchar* latin1 = g_convert_with_fallback(text, -1, "ISO-8859-1", "UTF-8", "?", nullptr, nullptr, nullptr);
    if (latin1) {
        eMFormKeysBufferPushKeys(latin1, 255);
        g_free(latin1);
    }
}

gboolean pasteActivated(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer) {
    gtk_clipboard_request_text(gForm.clipboard, pasteReceived, nullptr);
    return TRUE;
}

}  // namespace

GtkWidget* eMFormInit() {
    gForm.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(gForm.window), "QxVM");
    gtk_widget_add_events(gForm.window, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                            GDK_POINTER_MOTION_MASK);
    g_signal_connect(gForm.window, "key-press-event", G_CALLBACK(keyPressed), nullptr);
    g_signal_connect(gForm.window, "button-press-event", G_CALLBACK(buttonPressed), nullptr);
    g_signal_connect(gForm.window, "button-release-event", G_CALLBACK(buttonReleased), nullptr);
    g_signal_connect(gForm.window, "motion-notify-event", G_CALLBACK(moveWindow), nullptr);
    g_signal_connect(gForm.window, "destroy", G_CALLBACK(destroyed), nullptr);
    return gForm.window;
}

GtkWidget* eMFormGetWindow() { return gForm.window; }
void eMFormSetSkin(Skin* skin) { gForm.skin = skin; }
Skin* eMFormGetSkin() { return gForm.skin; }
bool eMFormGetStayOnTop() { return gForm.skin && gForm.skin->general.stayOnTop; }
DisplayView* eMFormGetDisplay() { return gForm.skin ? gForm.skin->display : nullptr; }
DisplayView* eMFormGetView(SurfaceId surface) {
    DisplayView* display = eMFormGetDisplay();
    return display && eDisplayGetSurface(display) == surface ? display : nullptr;
}
GtkStatusIcon* getTrayIcon() { return gForm.trayIcon; }
GtkWidget* eMenuGet() { return gForm.menu; }

void eMFormStartAppMainThread(void (*appMain)()) {
    gForm.appThread = std::thread([appMain] {
        g_debug("###>>> %s <<<###", "eMFormAppMainThread");
        appMain();
        if (eSkinChangeRequest.load() == 0) uiPost({UiRequestKind::Quit, 0, {}});
        {
            std::lock_guard lock(gForm.appDoneMutex);
            gForm.appDone.store(true);
        }
        gForm.appDoneCv.notify_all();
        g_debug("###<<< %s >>>###", "eMFormAppMainThread");
    });
}

bool eMFormAppMainThreadDone() { return gForm.appDone.load(); }

bool eMFormWaitAppMainThread(unsigned timeoutMs) {
    std::unique_lock lock(gForm.appDoneMutex);
    return gForm.appDoneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gForm.appDone.load(); });
}

void eMFormJoinAppMainThread() {
    if (gForm.appThread.joinable()) {
        if (gForm.appDone.load()) gForm.appThread.join();
        else gForm.appThread.detach();
    }
}

gboolean showWindow(gpointer) {
    if (gForm.trayIcon) gtk_status_icon_set_visible(gForm.trayIcon, TRUE);
    gtk_widget_show_all(gForm.window);
    gForm.showed = 1;
    if (eMFormGetStayOnTop()) gtk_window_set_keep_above(GTK_WINDOW(gForm.window), TRUE);
    gtk_window_present(GTK_WINDOW(gForm.window));
    ePrinterViewShowAgain(true);
    return FALSE;
}

gboolean hideWindow(gpointer) {
    if (gForm.trayIcon) gtk_status_icon_set_visible(gForm.trayIcon, TRUE);
    gtk_widget_hide(gForm.window);
    ePrinterViewShowAgain(false);
    gForm.showed = 0;
    return FALSE;
}

void eMenuInit(GtkWidget* window, bool production) {
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), group);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), group);

    GtkWidget* quit = menuItem("_Fechar", GTK_STOCK_QUIT, "<control>X", group);
    g_signal_connect(quit, "activate", G_CALLBACK(quitActivated), nullptr);
    g_object_set_data(G_OBJECT(menu), "eFechar", quit);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());

    // The printer strip's entries; the strip itself belongs to the printer.
    GtkWidget* memo = menuItem("M_emo", GTK_STOCK_PRINT, nullptr, nullptr);
    GtkWidget* memoMenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(memoMenu), group);
    GtkWidget* show = menuItem("_Exibir", GTK_STOCK_GO_FORWARD, "<control>Q", group);
    GtkWidget* hide = menuItem("_Ocultar", GTK_STOCK_GO_BACK, "<control>O", group);
    GtkWidget* reset = menuItem("_Resetar", GTK_STOCK_REFRESH, "<control>R", group);
    g_signal_connect(show, "activate", G_CALLBACK(stripShowActivated), nullptr);
    g_signal_connect(hide, "activate", G_CALLBACK(stripHideActivated), nullptr);
    g_signal_connect(reset, "activate", G_CALLBACK(stripResetActivated), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(memoMenu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(memoMenu), hide);
    gtk_menu_shell_append(GTK_MENU_SHELL(memoMenu), reset);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(memo), memoMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), memo);

    if (!production) {
        GtkWidget* monitors = menuItem("Monitores", GTK_STOCK_INFO, nullptr, nullptr);
        GtkWidget* monitorMenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(monitorMenu), group);
        struct Entry {
            const char* label;
            const char* stock;
            const char* accel;
            void (*action)(GtkMenuItem*, gpointer);
        };
        const Entry entries[] = {
            {"_Monitor de mem\xC3\xB3ria", GTK_STOCK_ZOOM_IN, "<control>M", eOnMemInfo},
            {"_Monitor de pacotes", GTK_STOCK_INDEX, "<control>P", eOnPackInfo},
            {"_Monitor de arquivos", GTK_STOCK_FIND_AND_REPLACE, "<control>A", eOnFileInfo},
            {"_Todos os Monitores", GTK_STOCK_FIND_AND_REPLACE, "", eOnAllMonitors},
        };
        for (const Entry& e : entries) {
            GtkWidget* item = menuItem(e.label, e.stock, e.accel, group);
            g_signal_connect(item, "activate", G_CALLBACK(e.action), nullptr);
            gtk_menu_shell_append(GTK_MENU_SHELL(monitorMenu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(monitors), monitorMenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), monitors);
    }
    GtkWidget* about = menuItem("_Sobre", GTK_STOCK_ABOUT, nullptr, nullptr);
    g_signal_connect(about, "activate", G_CALLBACK(eOnAbout), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), about);
    gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
    gtk_widget_show_all(menu);
    gForm.menu = menu;
    g_signal_connect(window, "button-press-event", G_CALLBACK(popupMenu), nullptr);

    // The tray icon: a missing "icon.ico" leaves it without a picture; one
    // that cannot be used says why, and the icon has no picture either.
    GtkStatusIcon* icon = gtk_status_icon_new();
    if (g_file_test(kTrayIconFile, G_FILE_TEST_EXISTS)) {
        std::string error;
        if (GdkPixbuf* picture = pictureLoadFile(kTrayIconFile, &error)) {
            gtk_status_icon_set_from_pixbuf(icon, picture);
            g_object_unref(picture);
        } else {
            std::fprintf(stderr, "qxvm: warning: the tray icon has no picture: %s\n", error.c_str());
        }
    }
    gtk_status_icon_set_tooltip(icon, "QxVM");
    gtk_status_icon_set_visible(icon, FALSE);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(trayPopup), nullptr);
    g_signal_connect(icon, "button_press_event", G_CALLBACK(trayButton), nullptr);
    g_signal_connect(icon, "button_release_event", G_CALLBACK(trayButton), nullptr);
    gForm.trayIcon = icon;
}

void eClipboardInit(GtkWidget* window) {
    gForm.clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), group);
    gtk_accel_group_connect(group, GDK_v, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(pasteActivated), nullptr, nullptr));
}

void eWindowInstallDispatcher() { uiSetDispatcher(&gDispatcher); }

bool eWindowGtkVersions(unsigned compiled[3], unsigned running[3]) {
    compiled[0] = GTK_MAJOR_VERSION;
    compiled[1] = GTK_MINOR_VERSION;
    compiled[2] = GTK_MICRO_VERSION;
    running[0] = gtk_major_version;
    running[1] = gtk_minor_version;
    running[2] = gtk_micro_version;
    return true;
}

bool eWindowTrayAvailable() {
    // A tray is an X client owning the selection _NET_SYSTEM_TRAY_S<screen>.
    GdkScreen* screen = gdk_screen_get_default();
    gchar* name = g_strdup_printf("_NET_SYSTEM_TRAY_S%d", gdk_screen_get_number(screen));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
    Window owner = XGetSelectionOwner(display, XInternAtom(display, name, False));
    g_free(name);
    return owner != None;
}

bool eWindowPicture(std::string* png, std::string* error) {
    const Skin* skin = gForm.skin;
    if (!skin || !skin->pixbuf) {
        *error = "the window has no skin";
        return false;
    }
    const int width = gdk_pixbuf_get_width(skin->pixbuf), height = gdk_pixbuf_get_height(skin->pixbuf);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(image);
    // The skin's transparent pixels are not part of the window: they stay transparent.
    gdk_cairo_set_source_pixbuf(cr, skin->pixbuf, 0, 0);
    cairo_paint(cr);
    if (DisplayView* view = skin->display) {
        if (auto surface = surfaceLookup(eDisplayGetSurface(view))) {
            SurfaceSnapshot snapshot = surface->snapshot();
            cairo_translate(cr, skin->displayX, skin->displayY);
            if (snapshot.width != eDisplayGetWidth(view) || snapshot.height != eDisplayGetHeight(view))
                cairo_scale(cr, static_cast<double>(eDisplayGetWidth(view)) / snapshot.width,
                            static_cast<double>(eDisplayGetHeight(view)) / snapshot.height);
            surfaceDraw(cr, snapshot, snapshot.area);
        }
    }
    cairo_destroy(cr);
    const bool ok = pictureEncodePng(image, png, error);
    cairo_surface_destroy(image);
    return ok;
}

bool eWindowScreenshot(const char* path, std::string* error) {
    std::string png;
    return eWindowPicture(&png, error) && qxcli::writePicture(path, png, error);
}

namespace {

gboolean screenshotRequested(gpointer) {
    const char* path = screenshotPath();
    std::string error;
    if (eWindowScreenshot(path, &error)) std::fprintf(stderr, "qxvm: screenshot written to %s\n", path);
    else std::fprintf(stderr, "qxvm: screenshot not written: %s\n", error.c_str());
    return TRUE;  // every SIGUSR1 takes one
}

}  // namespace

void eWindowInstallScreenshotSignal() { g_unix_signal_add(SIGUSR1, screenshotRequested, nullptr); }
