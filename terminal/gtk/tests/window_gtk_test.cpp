// The GTK side of the window on a real (virtual) X server: building a skin
// from config.ini and an image list, changing the skin, key areas and key
// presses reaching the key buffer, the display view drawing the display
// surface as the renderer draws pictures of it, and pictures the window
// refuses. Run under xvfb-run with a 24-bit screen.
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/qx_display_geometry.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "terminal/display_model.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/image_list.h"
#include "terminal/key_buffer.h"
#include "terminal/printer_strip.h"
#include "terminal/qx_display.h"
#include "terminal/surface_render.h"
#include "terminal/tests/declared_pictures.h"
#include "terminal/ui_dispatch.h"
#include "terminal/window_hooks.h"

namespace {

// A PNG of w x h: magenta around a grey body.
std::vector<uint8_t> picture(int w, int h) {
    // Fills the whole pixbuf with magenta, then fills a sub-pixbuf inset by 4 on every side with
    // grey; the sub-pixbuf shares its pixels with the parent, so the grey lands inside the parent.
    // For 256 x 220 that is a 248 x 212 grey body at (4,4) inside a 4-pixel magenta frame. w and h
    // must both exceed 8. gdk_pixbuf_fill takes 0xRRGGBBAA words.
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(p, 0xFF00FFFF);
    GdkPixbuf* body = gdk_pixbuf_new_subpixbuf(p, 4, 4, w - 8, h - 8);
    gdk_pixbuf_fill(body, 0x404040FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The PNG is written into a glib-allocated buffer, which is copied into the vector and then
    // released with g_free.
    gdk_pixbuf_save_to_buffer(p, &buffer, &size, "png", nullptr, nullptr);
    std::vector<uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(body);
    g_object_unref(p);
    return out;
}

constexpr const char* kConfig =
    "[General]\nskinName=Big\nskinFile=skins.lst\nMaxLinMemo=10\nApagaReciboImp=0\nStayOnTop=0\n"
    "[Big]\nNumColDisp=21\nNumLinDisp=8\nNumColImp=32\ntopDispArea=20\nheightDispArea=128\n"
    "leftDispArea=20\nwidthDispArea=216\n"
    "[Big.pMemo]\nPosition=right\n"
    "[Big.key5]\nWidth=40\nHeight=30\nLeft=20\nTop=170\nTag=53\nVisible=1\n"
    "[Big.keyEnter]\nWidth=40\nHeight=30\nLeft=80\nTop=170\nTag=13\nVisible=1\n"
    "[Small]\nNumColDisp=16\nNumLinDisp=4\nNumColImp=24\ntopDispArea=10\nheightDispArea=64\n"
    "leftDispArea=10\nwidthDispArea=128\n"
    "[Small.pMemo]\nPosition=left\n";

// Each test writes config.ini and skins.lst by relative name, builds the window from them and
// leaves the skin installed as the current one for the test body.
class WindowTest : public ::testing::Test {
protected:
    // Passing null argc/argv is allowed; without a display every test of the suite fails here
    // instead of crashing later inside GTK.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server"; }

    // The files must exist before eSkinInit reads them. The image list is cleared first so the
    // build reads this test's skins.lst and not a list loaded earlier.
    void SetUp() override {
        std::ofstream("config.ini") << kConfig;
        std::vector<uint8_t> list =
            imageListEncode({{"Big", 1, picture(256, 220)}, {"Small", 1, picture(150, 90)}});
        std::ofstream("skins.lst", std::ios::binary).write(reinterpret_cast<const char*>(list.data()),
                                                             static_cast<std::streamsize>(list.size()));
        eImgFileClear();
        eMFormKeysBufferClear();
        window = eMFormInit();
        std::string error;
        // The 120 comes back as displayModel().pixelWidth() in the first test.
        skin = eSkinInit(window, "config.ini", 120, 64, &error);
        ASSERT_NE(skin, nullptr) << error;
        eMFormSetSkin(skin);
        // Lets GTK finish sizing and mapping, so a test can read the window's size and key boxes
        // at once.
        settle();
    }
    // The display geometry lives outside the skin, and a test that switches to Small leaves it at
    // 16 x 4, so it is put back to Big's 21 x 8 for the next test.
    void TearDown() override {
        if (eMFormGetSkin()) eSkinFinalize(eMFormGetSkin());
        eMFormSetSkin(nullptr);
        eMFormKeysBufferClear();
        QX_SetDisplayGeometry(21, 8);
    }
    // Runs only the events already queued and does not wait for later ones; tests that depend on
    // the X server or the clipboard loop around it with short sleeps.
    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
    }
    // Event boxes of the key areas, in the fixed container.
    std::vector<GtkWidget*> keyBoxes() const {
        // The display sits in an event box of the same fixed container, so it is left out and each
        // remaining event box counts as one key area. g_list_free frees only the list, not the
        // widgets.
        std::vector<GtkWidget*> boxes;
        GList* children = gtk_container_get_children(GTK_CONTAINER(skin->fixed));
        for (GList* c = children; c; c = c->next) {
            GtkWidget* w = GTK_WIDGET(c->data);
            if (GTK_IS_EVENT_BOX(w) && w != eDisplayGetEventbox(skin->display)) boxes.push_back(w);
        }
        g_list_free(children);
        return boxes;
    }
    QxScratchDir dir{"window_gtk"};
    GtkWidget* window = nullptr;
    Skin* skin = nullptr;
};

// The window takes the picture's size (256 x 220), and the display view takes widthDispArea and
// heightDispArea (216 x 128).
TEST_F(WindowTest, SkinBuildsTheWindowFromItsSettings) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 220);
    EXPECT_EQ(displayModel().cols(), 21);
    EXPECT_EQ(displayModel().lines(), 8);
    EXPECT_EQ(displayModel().pixelWidth(), 120);
    EXPECT_EQ(QX_DisplayColumns(), 21);
    EXPECT_EQ(keyBoxes().size(), 2u);
    EXPECT_EQ(eDisplayGetWidth(skin->display), 216);
    EXPECT_EQ(eDisplayGetHeight(skin->display), 128);
    // The picture's magenta became transparent.
    const guchar* px = gdk_pixbuf_get_pixels(skin->pixbuf);
    // Byte 3 is the alpha of the top-left pixel, which lies in the magenta frame.
    EXPECT_EQ(px[3], 0);
    EXPECT_NE(skin->mask, nullptr);
}

// A real double click arrives as press, press, 2button-press. The buffer must end with two keys,
// so the 2button event adds none.
TEST_F(WindowTest, DoubleClickOnAKeyAreaGivesTwoKeysNotThree) {
    std::vector<GtkWidget*> boxes = keyBoxes();
    ASSERT_FALSE(boxes.empty());
    GtkWidget* box = boxes.front();
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.button = 1;
        // gdk_event_free drops a reference to the event's window, so one is taken here for it.
        event->button.window = GDK_WINDOW(g_object_ref(window->window));
        gboolean handled = FALSE;
        g_signal_emit_by_name(box, "button-press-event", event, &handled);
        gdk_event_free(event);
    }
    EXPECT_EQ(eMFormKeysBufferGetLength(), 2);
    int key = eMFormKeysBufferPopKey();
    // The front box may be either key area, so the key may be '5' or the Return keyval.
    EXPECT_TRUE(key == '5' || key == 0xFF0D) << key;
}

TEST_F(WindowTest, KeyPressesReachTheBufferButControlVDoesNot) {
    // Fills hardware_keycode from the keymap's first entry for the keyval, so the handler sees a
    // real keycode. The signal is emitted on the window directly and does not pass through the
    // main loop.
    auto press = [&](guint keyval, guint state) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(window->window));
        event->key.keyval = keyval;
        event->key.state = state;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0)
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        gboolean handled = FALSE;
        g_signal_emit_by_name(window, "key-press-event", event, &handled);
        gdk_event_free(event);
    };
    // Ctrl+V is taken as a paste; it adds nothing here because no clipboard text is set. Plain
    // keyvals such as F1 go into the buffer unchanged and in order.
    press(GDK_v, GDK_CONTROL_MASK);
    EXPECT_EQ(eMFormKeysBufferGetLength(), 0);
    press(GDK_F1, 0);
    press(GDK_v, 0);
    EXPECT_EQ(eMFormKeysBufferPopKey(), GDK_F1);
    EXPECT_EQ(eMFormKeysBufferPopKey(), GDK_v);
}

// Fills the buffer to capacity before pasting. The paste still adds 255 bytes beyond it, so
// capacity does not limit a paste.
TEST_F(WindowTest, ControlVPastesAtMost255BytesIntoAFullBuffer) {
    eClipboardInit(window);
    gtk_widget_show_all(window);
    settle();
    for (int i = 0; i < kKeyBufferCapacity; ++i) eMFormKeysBufferPushKey('k');
    // 303 characters. As single ISO 8859-1 bytes, the first 255 are 'a', the c cedilla and 253
    // 'p'.
    std::string text = "a\xC3\xA7" + std::string(300, 'p');  // "aç" then 300 p, UTF-8
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window->window));
    event->key.keyval = GDK_v;
    event->key.state = GDK_CONTROL_MASK;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), GDK_v, &keys, &n) && n > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    // Delivered through GTK's normal event path. Clipboard text arrives asynchronously, so the
    // loop polls for up to about one second (200 x 5 ms) while nothing has been added.
    gtk_main_do_event(event);
    gdk_event_free(event);
    for (int i = 0; i < 200 && eMFormKeysBufferGetLength() == kKeyBufferCapacity; ++i) {
        settle();
        g_usleep(5000);
    }
    ASSERT_EQ(eMFormKeysBufferGetLength(), kKeyBufferCapacity + 255);
    for (int i = 0; i < kKeyBufferCapacity; ++i) eMFormKeysBufferPopKey();
    EXPECT_EQ(eMFormKeysBufferPopKey(), 'a');
    // Keys come back as signed bytes, so 0xE7 is compared as -25.
    EXPECT_EQ(eMFormKeysBufferPopKey(), static_cast<signed char>(0xE7));  // ISO 8859-1 c cedilla
    EXPECT_EQ(eMFormKeysBufferPopKey(), 'p');
}

// The display view's pixels on the X server, as RGB words.
std::vector<uint32_t> viewPixels(DisplayView* view) {
    // Reads back what the X server holds for the drawing area. The result is empty if the grab
    // fails, which the size assertions catch.
    GtkWidget* area = eDisplayGetDrawingArea(view);
    const int w = eDisplayGetWidth(view), h = eDisplayGetHeight(view);
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, area->window, nullptr, 0, 0, 0, 0, w, h);
    std::vector<uint32_t> out;
    if (!shot) return out;
    const guchar* px = gdk_pixbuf_get_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Steps by the row stride and the channel count, because rows may be padded and an
            // alpha channel may be present.
            const guchar* p = px + y * stride + x * n;
            // Packs each pixel as 0xRRGGBB and drops any alpha, so it compares word for word with
            // rendererPixels.
            out.push_back(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
        }
    g_object_unref(shot);
    return out;
}

// The whole display surface drawn by the renderer, as RGB words.
std::vector<uint32_t> rendererPixels(int width, int height) {
    std::string png, error;
    // The same snapshot the view draws from is rendered off-screen to PNG and decoded again with a
    // pixbuf loader.
    EXPECT_TRUE(surfaceRenderPng(displayModel().snapshot(), width, height, &png, &error)) << error;
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err);
    gdk_pixbuf_loader_close(loader, &err);
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
    std::vector<uint32_t> out;
    if (p) {
        const guchar* px = gdk_pixbuf_get_pixels(p);
        const int stride = gdk_pixbuf_get_rowstride(p), n = gdk_pixbuf_get_n_channels(p);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const guchar* q = px + y * stride + x * n;
                out.push_back(static_cast<uint32_t>(q[0]) << 16 | q[1] << 8 | q[2]);
            }
    }
    if (err) g_error_free(err);
    g_object_unref(loader);
    return out;
}

// Runs the main loop until the display's request has been carried out and
// its redraw exposed.
void settleDisplay() {
    // At least 50 rounds of about 2 ms each. Forcing pending exposes and flushing the X connection
    // puts the drawing on the server before viewPixels grabs it.
    for (int i = 0; i < 50; ++i) {
        while (gtk_events_pending()) gtk_main_iteration();
        gdk_window_process_all_updates();
        gdk_flush();
        g_usleep(2000);
    }
}

TEST_F(WindowTest, TheViewShowsThePixelsOfThePictureOfTheSameScreen) {
    // Visible mode and the GTK dispatcher make display writes post requests to this window.
    gHiddenMode = 0;
    eWindowInstallDispatcher();
    gtk_widget_show_all(window);
    settleDisplay();
    // The texts of the three writes name the styles they are written with.
    QX_StrOut(0, 0, 0, "QXVM A\xC7\xC3O");  // ISO 8859-1 "AÇÃO"
    QX_StrOut(1, 0, 2, "REVERSE LINE");
    QX_StrOut(2, 3, 1, "  under  ");
    const uint8_t bits[16] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0};
    QX_DispBitmap(100, 5, 8, 16, bits);
    settleDisplay();
    std::vector<uint32_t> shown = viewPixels(skin->display), drawn = rendererPixels(216, 128);
    ASSERT_EQ(shown.size(), 216u * 128);
    ASSERT_EQ(drawn.size(), shown.size());
    int differing = 0, ink = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        // Any single differing pixel fails the test. An exact match depends on the 24-bit screen
        // required in the file's header comment.
        differing += shown[i] != drawn[i];
        // Counts pure black pixels, to show that something was drawn at all.
        ink += shown[i] == 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(ink, 300);  // the reverse bar, the text and the bitmap are there
    uiSetDispatcher(nullptr);
}

TEST_F(WindowTest, ManyWritesWaitInOneRequestAndTheViewCatchesUp) {
    gHiddenMode = 0;
    eWindowInstallDispatcher();
    gtk_widget_show_all(window);
    settleDisplay();
    // Clears the damage left from SetUp, so the count starts from a known state.
    displayModel().takeDamage();
    const uint64_t posted = displayModel().stats().requestsPosted;
    // The GTK thread does not run meanwhile: one request waits for all of them.
    for (int i = 0; i < 1000; ++i) QX_StrOut(static_cast<uint8_t>(i % 8), 0, 0, std::to_string(i).c_str());
    // Only the first write posts a request; the rest add to the damage that request will take.
    EXPECT_EQ(displayModel().stats().requestsPosted, posted + 1);
    settleDisplay();
    EXPECT_TRUE(displayModel().takeDamage().empty());  // the request took it all
    std::vector<uint32_t> shown = viewPixels(skin->display), drawn = rendererPixels(216, 128);
    ASSERT_EQ(shown.size(), drawn.size());
    EXPECT_TRUE(shown == drawn) << "the view does not show the last writes";
    // After the quit, requests draw into nothing; a surface request without a
    // view still takes the damage, so the next write asks again.
    DisplayView* view = skin->display;
    // With no view, a surface request must still take the damage. Otherwise later writes would see
    // a request already pending and post none.
    skin->display = nullptr;
    QX_StrOut(0, 0, 0, "GONE");
    settleDisplay();
    EXPECT_TRUE(displayModel().takeDamage().empty());
    skin->display = view;
    uiSetDispatcher(nullptr);
}

TEST_F(WindowTest, SkinChangeRebuildsTheWindowAndClearsTheRequest) {
    QX_StrOut(0, 0, 0, "GONE");
    // The handshake flag is raised by hand; carrying out the change must lower it.
    eSkinChangeRequest.store(1);
    eOnChangeSkin("Small");
    settle();
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
    // The same Skin object is rebuilt in place, so the pointer held by the fixture stays valid.
    EXPECT_EQ(eMFormGetSkin(), skin);
    EXPECT_EQ(displayModel().cols(), 16);
    EXPECT_EQ(displayModel().lines(), 4);
    EXPECT_EQ(QX_DisplayLines(), 4);
    EXPECT_STREQ(QX_DispLineText(0), "");  // a new skin has an empty display
    EXPECT_EQ(keyBoxes().size(), 0u);
    // Small's picture is 150 pixels wide.
    EXPECT_EQ(gdk_pixbuf_get_width(skin->pixbuf), 150);
    // A skin that does not exist brings the start-up skin back.
    eSkinChangeRequest.store(1);
    eOnChangeSkin("Missing");
    EXPECT_EQ(eSkinChangeRequest.load(), 0);
    // 256 is Big's width, so the skin from config.ini is back.
    EXPECT_EQ(gdk_pixbuf_get_width(skin->pixbuf), 256);
}

TEST_F(WindowTest, GoToBackgroundHidesAndShowsTheWindowOnTheMainLoop) {
    eWindowInstallDispatcher();
    ASSERT_TRUE(gtk_widget_get_visible(window));
    // Hiding is queued on the main loop, so the window stays visible until settle runs it.
    uiGoToBackground(true);
    EXPECT_TRUE(gtk_widget_get_visible(window));  // queued, not yet run
    settle();
    EXPECT_FALSE(gtk_widget_get_visible(window));
    uiGoToBackground(false);
    settle();
    EXPECT_TRUE(gtk_widget_get_visible(window));
    uiSetDispatcher(nullptr);
}

// The printer strip: shown by its first job at the right edge of the window,
// as high as the skin; it follows the window to another place and another
// skin, hides, and a reset keeps it shown with an empty paper.
TEST_F(WindowTest, TheStripBesideTheWindow) {
    gHiddenMode = 0;
    eWindowInstallDispatcher();
    gtk_widget_show_all(window);
    // The window is placed at a known spot, and the strip's position is checked against it.
    gtk_window_move(GTK_WINDOW(window), 40, 30);
    settle();
    std::string error;
    ASSERT_TRUE(ePrinterNew("config.ini", &error)) << error;
    ePrinterViewNew();
    EXPECT_FALSE(ePrinterViewShown());
    ePrinterOpen();
    ePrinterShow();
    // Six bytes, counting the newline. The newline ends the line and is not part of the stored
    // text.
    ePrinterPrintText(reinterpret_cast<const uint8_t*>("TOTAL\n"), 6);
    ePrinterClose();
    settle();
    ASSERT_TRUE(ePrinterViewShown());
    // Gives the strip's move and resize time to take effect on the X server before its geometry is
    // read.
    auto where = [&](int* x, int* y, int* w, int* h) {
        for (int i = 0; i < 50; ++i) {
            settle();
            g_usleep(2000);
        }
        return ePrinterViewGeometry(x, y, w, h);
    };
    int x = 0, y = 0, w = 0, h = 0, wx = 0, wy = 0;
    ASSERT_TRUE(where(&x, &y, &w, &h));
    gtk_window_get_position(GTK_WINDOW(window), &wx, &wy);
    // The strip starts at the window's right edge: window x plus the skin's width of 256.
    EXPECT_EQ(x, wx + 256);
    EXPECT_EQ(y, wy);
    EXPECT_GE(h, 220);
    EXPECT_GE(w, printerStripLookup()->paperWidth());
    EXPECT_EQ(printerStripLookup()->textLines(), std::vector<std::string>{"TOTAL"});

    // Moving the window does not move the strip by itself; ePrinterViewPlace does.
    gtk_window_move(GTK_WINDOW(window), 90, 50);
    settle();
    ePrinterViewPlace();  // what dragging the window does
    ASSERT_TRUE(where(&x, &y, &w, &h));
    gtk_window_get_position(GTK_WINDOW(window), &wx, &wy);
    EXPECT_EQ(x, wx + 256);
    EXPECT_EQ(y, wy);

    eSkinChangeRequest.store(1);
    eOnChangeSkin("Small");
    ASSERT_TRUE(where(&x, &y, &w, &h));
    // After the switch to Small the edge moves to window x + 150. The window was not moved, so wx
    // still holds its position.
    EXPECT_EQ(x, wx + 150);

    ePrinterHide();
    settle();
    EXPECT_FALSE(ePrinterViewShown());
    ePrinterShow();
    settle();
    // Creating the printer again stands for the menu's reset. ePrinterViewChanged makes the view
    // follow the new printer, so it stays shown with no text lines.
    ASSERT_TRUE(ePrinterNew("config.ini", &error)) << error;  // the menu's reset
    ePrinterViewChanged();
    EXPECT_TRUE(ePrinterViewShown());
    EXPECT_TRUE(printerStripLookup()->textLines().empty());
    uiSetDispatcher(nullptr);
    // The view is destroyed before the printer it shows.
    ePrinterViewDestroy();
    ePrinterDestroy();
}

// GTK 2.24 at build time and at run time, with a micro version no older than the one built
// against.
TEST(WindowServices, GtkVersionsAreThoseOfGtk2) {
    unsigned compiled[3] = {}, running[3] = {};
    ASSERT_TRUE(eWindowGtkVersions(compiled, running));
    EXPECT_EQ(compiled[0], 2u);
    EXPECT_EQ(compiled[1], 24u);
    EXPECT_EQ(running[0], 2u);
    EXPECT_EQ(running[1], 24u);
    EXPECT_GE(running[2], compiled[2]);  // the library is at least the one built against
}

TEST_F(WindowTest, BrokenSettingsBuildNoWindow) {
    // Leaves out StayOnTop, and the error must name the missing key.
    std::ofstream("broken.ini") << "[General]\nskinName=Big\nskinFile=skins.lst\nMaxLinMemo=1\nApagaReciboImp=0\n";
    std::string error;
    EXPECT_EQ(eSkinInit(gtk_window_new(GTK_WINDOW_TOPLEVEL), "broken.ini", 120, 64, &error), nullptr);
    EXPECT_NE(error.find("StayOnTop"), std::string::npos);
    // Replaces the 12 characters of "skinName=Big", so the skin asks for a picture that skins.lst
    // does not hold.
    std::ofstream("nopicture.ini") << std::string(kConfig).replace(std::string(kConfig).find("skinName=Big"), 12,
                                                                   "skinName=Nope");
    EXPECT_EQ(eSkinInit(gtk_window_new(GTK_WINDOW_TOPLEVEL), "nopicture.ini", 120, 64, &error), nullptr);
}

// A skin picture that declares a huge size, and an image list file that is a
// named pipe, stop the window with a one-line reason, at once.
TEST_F(WindowTest, PicturesTheWindowCannotUseAreRefusedWithTheReason) {
    // The PNG declares 30000 x 30000 pixels yet is tiny, as the size check on the list shows. The
    // refusal must therefore come from the declared size, checked against the 4096-pixel limit.
    const std::string huge = declared_pictures::declaredPng(30000, 30000);
    std::vector<uint8_t> list = imageListEncode({{"Big", 1, std::vector<uint8_t>(huge.begin(), huge.end())}});
    ASSERT_LT(list.size(), 100u);
    std::ofstream("huge.lst", std::ios::binary).write(reinterpret_cast<const char*>(list.data()),
                                                      static_cast<std::streamsize>(list.size()));
    std::string config(kConfig);
    // Replaces exactly the 9 characters of "skins.lst".
    std::ofstream("huge.ini") << config.replace(config.find("skins.lst"), 9, "huge.lst");
    eImgFileClear();
    std::string error;
    EXPECT_EQ(eSkinInit(gtk_window_new(GTK_WINDOW_TOPLEVEL), "huge.ini", 120, 64, &error), nullptr);
    EXPECT_EQ(error, "the picture \"Big\" declares 30000 x 30000 pixels; pictures may have at most 4096 pixels "
                     "on a side");

    // Opening a FIFO for reading blocks until a writer opens it. The load runs on another thread
    // so that a hang shows up as the 5 s timeout instead of a stuck test.
    ASSERT_EQ(mkfifo("pipe.lst", 0600), 0);
    config = kConfig;
    std::ofstream("pipe.ini") << config.replace(config.find("skins.lst"), 9, "pipe.lst");
    eImgFileClear();
    auto building = std::async(std::launch::async, [&] {
        // Only the image list is read here; no widget is touched before it.
        return eImgFileLoadImages("pipe.lst", &error);
    });
    ASSERT_EQ(building.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "waits for a writer";
    // 0 from the load means no images were read; the skin build then reports the reason in its
    // error.
    EXPECT_EQ(building.get(), 0);
    EXPECT_EQ(eSkinInit(gtk_window_new(GTK_WINDOW_TOPLEVEL), "pipe.ini", 120, 64, &error), nullptr);
    EXPECT_EQ(error, "the picture \"Big\" is not in the image list file (pipe.lst: not a regular file)");
}

// The project's own artwork as the build draws it.
TEST(ProjectAssets, SkinIconAndLogoLoad) {
    // A plain TEST, so it sets up GTK itself and uses its own scratch directory.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const std::string assets = QX_ASSETS_DIR;
    QxScratchDir dir{"window_assets"};
    // Copies the shipped config.ini and image list into the scratch directory, because eSkinInit
    // is given a relative path.
    for (const char* name : {"config.ini", "skins.lst"}) {
        std::ifstream in(assets + "/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::ofstream(name, std::ios::binary) << in.rdbuf();
    }
    eImgFileClear();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string error;
    Skin* skin = eSkinInit(window, "config.ini", 128, 64, &error);
    ASSERT_NE(skin, nullptr) << error;
    EXPECT_EQ(skin->general.skinName, "QxPos");
    EXPECT_EQ(gdk_pixbuf_get_width(skin->pixbuf), 300);
    EXPECT_EQ(gdk_pixbuf_get_height(skin->pixbuf), 560);
    EXPECT_GE(skin->config.numColDisp, 21);
    EXPECT_GE(skin->config.numLinDisp, 8);
    EXPECT_EQ(skin->keys.size(), 20u);
    bool enter = false, cancel = false, clear = false, f1 = false, hash = false;
    // 0xFF0D, 0xFF1B, 0xFF08 and 0xFFBE are the GDK keyvals of Return, Escape, BackSpace and F1;
    // each must belong to at least one key area, along with '#'.
    for (const KeyArea& k : skin->keys) {
        hash |= k.keyValue == '#';
        enter |= k.keyValue == 0xFF0D;
        cancel |= k.keyValue == 0xFF1B;
        clear |= k.keyValue == 0xFF08;
        f1 |= k.keyValue == 0xFFBE;
    }
    EXPECT_TRUE(enter && cancel && clear && f1 && hash);
    eSkinFinalize(skin);
    gtk_widget_destroy(window);

    GError* err = nullptr;
    // Loads through gdk-pixbuf's own ICO and BMP loaders, as the program would.
    GdkPixbuf* icon = gdk_pixbuf_new_from_file((assets + "/icon.ico").c_str(), &err);
    ASSERT_NE(icon, nullptr) << (err ? err->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    g_object_unref(icon);
    GdkPixbuf* logo = gdk_pixbuf_new_from_file((assets + "/logo.bmp").c_str(), nullptr);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(logo), 200);
    g_object_unref(logo);
}

}  // namespace
