// Window mode (see window_mode.h): GTK is started in the "C" locale, the
// window is built from "config.ini", the window's services are added to the
// services table, and the application thread runs while this thread runs the
// GTK main loop. Closing the window stops the application and waits for
// the terminal's shut-down, as the modes without a window do.
#include "startup/window_mode.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "startup/app.h"
#include "startup/thread_locale.h"
#include "core/qx_display_geometry.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system.h"
#include "core/qx_terminal.h"
#include "terminal/config_ini.h"
#include "terminal/display_model.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/keyboard.h"
#include "terminal/printer_strip.h"
#include "terminal/monitor_data.h"
#include "terminal/ui_dispatch.h"
#include "terminal/window_hooks.h"
#include "core/qx_text.h"
#include "vm/module.h"

namespace {

constexpr const char* kConfigFile = "config.ini";
// How long a closed window waits for the terminal's shut-down.
constexpr unsigned kStopGraceMs = 10000;

int fail(const std::string& message) {
    std::fprintf(stderr, "qxvm: %s\n", message.c_str());
    return 1;
}

// The application thread: the terminal's whole life, in the "C" locale.
void applicationThread() {
    ThreadCLocale cLocale;
    if (QX_TerminalInit()) {
        char name[kAppNameSize] = {};
        uiPost({UiRequestKind::SetTooltip, 0, AppName(name)});
        AppMain();
        QX_TerminalTerm();
    } else {
        std::fprintf(stderr, "qxvm: %s\n", AppNotStartedMessage().c_str());
    }
}

// The package monitor's reports (the packageUsed slot): every module of every
// package from the one called to the end of the package list, while a
// monitor that shows calls is open.
void reportPackageCalls(WmlsPackage* from) {
    if (!MonitorsListening()) return;
    for (const WmlsPackage* p = from; p; p = p->next) {
        const std::string package = p->name ? std::string(p->name, p->nameLength) : std::string();
        for (const WmlsModule* m = p->first; m; m = m->next)
            AddPackInfo(package.c_str(), m->fileName, m->callCount, m->nativeCallCount);
    }
}

}  // namespace

int QX_WindowMain(int argc, char** argv) {
    // gtk_init sets the process's locale from the environment, for the
    // window; the application thread keeps "C" (ThreadCLocale).
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("no display available (DISPLAY ") + (display ? "is " + std::string(display) : "is not set") +
                    "); run without a window: qxvm --console (the display in this text terminal), qxvm --control "
                    "(driven by JSON lines), qxvm -t (text mode, until the application ends) or qxvm -u URL... "
                    "(unit tests)");
    }
    std::string error;
    GeneralConfig general;
    SkinConfig skinConfig;
    int pixelWidth = 0, pixelHeight = 0;
    if (!eParserGetDisplayCfg(kConfigFile, &general, &skinConfig, &pixelWidth, &pixelHeight, &error))
        return fail(std::string(kConfigFile) + ": " + error);
    termSetTextAligner(strAlign);

    GtkWidget* window = eMFormInit();
    Skin* skin = eSkinInit(window, kConfigFile, pixelWidth, pixelHeight, &error);
    if (!skin) return fail(std::string(kConfigFile) + ": " + error);
    eMFormSetSkin(skin);
    // A graphic display shows its canvas only, from the first picture on.
    displayModel().setGraphic(QX_KeyDisplayGraphic());
    if (!ePrinterNew(kConfigFile, &error)) return fail(std::string(kConfigFile) + ": " + error);
    ePrinterViewNew();
    eMenuInit(window, kProductionBuild);
    eClipboardInit(window);
    eWindowInstallDispatcher();
    eWindowInstallScreenshotSignal();
    // The services that need the window: beep, hide and show, skin reload,
    // GTK versions.
    QxServices services = QX_Services();
    uiWindowServices(&services, kConfigFile);
    services.gtkVersions = eWindowGtkVersions;
    if (!kProductionBuild) services.packageUsed = reportPackageCalls;  // the monitors are in the menu
    QX_InstallServices(services);
    eMFormStartAppMainThread(applicationThread);

    if (eMFormGetStayOnTop()) {
        if (eWindowTrayAvailable()) {
            hideWindow(nullptr);
        } else {
            std::fprintf(stderr, "qxvm: warning: no system tray to start in (StayOnTop); the window is shown\n");
            gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        }
    }
    gtk_main();
    uiSetDispatcher(nullptr);
    // The window was closed (Ctrl+X, the menu's "_Fechar", the window
    // manager) while the application runs: the terminal shuts down as it does
    // when the control channel or the console end it: "main" is stopped,
    // "term" runs, the log is closed and the files are written back. The
    // window is already gone; what the shut-down shows is dropped.
    if (!eMFormAppMainThreadDone()) {
        AppRequestStop();
        if (!eMFormWaitAppMainThread(kStopGraceMs)) {
            std::fprintf(stderr, "qxvm: the application did not stop within %u s; the process ends without the "
                                 "terminal's shut-down\n", kStopGraceMs / 1000);
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }
    eMFormJoinAppMainThread();
    return 0;
}
