// The terminal window (GTK+ 2). Everything here runs on the GTK thread, the
// process's main thread; the application thread reaches the window only
// through the dispatcher installed by eWindowInstallDispatcher and through the
// key buffer.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "terminal/config_ini.h"
#include "terminal/surface.h"

struct DisplayView;

// The skin: the picture that fills the window, its key areas and the display
// placed in its display area.
struct Skin {
    GtkWidget* window = nullptr;  // not owned
    GtkWidget* fixed = nullptr;
    GtkWidget* image = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    GdkPixmap* pixmap = nullptr;
    GdkBitmap* mask = nullptr;
    std::vector<KeyArea> keys;
    DisplayView* display = nullptr;
    int displayX = 0, displayY = 0;  // where the display sits on the picture
    std::string configPath;
    GeneralConfig general;
    SkinConfig config;
    int pixelWidth = 0, pixelHeight = 0;  // graphic resolution of the display
    std::string imageListProblem;         // why the image list file gave nothing ("" when it was read)
};

// ---- display view (the widget that shows a surface) ----
// A view of width x height pixels (the surface's shown size) of the surface
// `surface`, drawn by the surface renderer.
DisplayView* eDisplayNew(SurfaceId surface, int width, int height);
void eDisplayDestroy(DisplayView* display);
// Frees the view's record when its widgets are already gone (the window was destroyed).
void eDisplayForget(DisplayView* display);
void eDisplayShow(DisplayView* display);
GtkWidget* eDisplayGetEventbox(DisplayView* display);
GtkWidget* eDisplayGetDrawingArea(DisplayView* display);
int eDisplayGetWidth(DisplayView* display);
int eDisplayGetHeight(DisplayView* display);
SurfaceId eDisplayGetSurface(DisplayView* display);
// Asks GTK to redraw `rect` (the surface's shown pixels) of the view.
void eDisplayInvalidate(DisplayView* display, const SurfaceRect& rect);
// Pixel size of "W" in the font at the size (points).
void eUtilsCalcCharSize(const char* font, double size, int* width, int* height);

// ---- skin ----
// Builds the window's content from config.ini; null (with `error` set) when
// the settings or the picture are missing.
// pixelWidth x pixelHeight is the display's graphic resolution (the image layer).
Skin* eSkinInit(GtkWidget* window, const char* configPath, int pixelWidth, int pixelHeight, std::string* error);
bool eSkinSet(Skin* skin, const std::string& name, std::string* error);
void eSkinDestroy(Skin* skin);
void eSkinFinalize(Skin* skin);
// The window was destroyed with every widget in it: forgets the widgets
// (destroyed already), then frees the rest as eSkinFinalize does.
void eSkinFinalizeDestroyed(Skin* skin);
// Rebuilds the window for skin `name` and clears eSkinChangeRequest.
void eOnChangeSkin(const std::string& name);

// ---- the printer strip's window (terminal/printer_strip.h is its surface) ----
// Builds the window (hidden) for the installed strip.
void ePrinterViewNew();
// The strip changed (its request runs): damage, size, shown flag.
void ePrinterViewChanged();
// Puts a shown strip window beside the terminal window, as high as the skin.
void ePrinterViewPlace();
// The terminal window was shown (true) or hidden: a strip marked shown follows.
void ePrinterViewShowAgain(bool show);
void ePrinterViewDestroy();
bool ePrinterViewShown();
// Where the shown strip window is on the screen; false when it is not shown.
bool ePrinterViewGeometry(int* x, int* y, int* width, int* height);

// ---- main form ----
GtkWidget* eMFormInit();
GtkWidget* eMFormGetWindow();
void eMFormSetSkin(Skin* skin);
Skin* eMFormGetSkin();
bool eMFormGetStayOnTop();
DisplayView* eMFormGetDisplay();
// The view that shows a surface, or null (no skin, or no view of it).
DisplayView* eMFormGetView(SurfaceId surface);
// Starts the application thread running `appMain`; when it returns the window
// closes, unless a skin change is pending.
void eMFormStartAppMainThread(void (*appMain)());
// True when the application thread has returned.
bool eMFormAppMainThreadDone();
// Waits up to timeoutMs for the application thread to return; true when it has.
bool eMFormWaitAppMainThread(unsigned timeoutMs);
void eMFormJoinAppMainThread();
void eMenuInit(GtkWidget* window, bool production);
// The popup menu eMenuInit made (null before).
GtkWidget* eMenuGet();
void eClipboardInit(GtkWidget* window);
GtkStatusIcon* getTrayIcon();
// Shows or hides the window in the tray.
gboolean showWindow(gpointer);
gboolean hideWindow(gpointer);
// Hands application-thread requests to the GTK main loop as idle callbacks.
void eWindowInstallDispatcher();
// The GTK version the program was built with and the one it runs with
// (major, minor, micro); the versions are constants, so any thread may ask.
bool eWindowGtkVersions(unsigned compiled[3], unsigned running[3]);
// A PNG picture of the window: the skin's picture (its cut-out corners
// transparent) with the display drawn in its area by the surface renderer,
// as the window shows them. False with a one-line reason.
bool eWindowPicture(std::string* png, std::string* error);
// Writes eWindowPicture to `path` by the rules of pictures (core/qx_cli.h:
// a regular file is replaced through a temporary file of its folder, a
// symbolic link keeps pointing at its target, a named pipe is refused).
bool eWindowScreenshot(const char* path, std::string* error);
// SIGUSR1 writes eWindowScreenshot to the file named by the environment
// variable QXVM_SCREENSHOT (default "qxvm-screenshot.png" in the working
// directory) from the GTK main loop, and says so on stderr.
void eWindowInstallScreenshotSignal();
// Pictures of the window (skins, the tray icon) are decoded from their bytes
// by terminal/picture.h, which refuses declared sizes above its limit.
// True when a system tray is there to take the icon.
bool eWindowTrayAvailable();
