// The window's services as the application thread runs them (see
// window_hooks.h): each posts a request; the beep waits as long as its tone
// and a skin change waits for the window's handshake.
#include "terminal/window_hooks.h"

#include <string>

#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "terminal/config_ini.h"
#include "terminal/ui_dispatch.h"

namespace {

std::string gConfigPath = "config.ini";

}  // namespace

void uiBeep(uint32_t ms) {
    uiPost({UiRequestKind::Beep, static_cast<int>(ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : ms), {}});
    QX_Delay(ms);
}

void uiGoToBackground(bool hide) { uiPost({hide ? UiRequestKind::HideWindow : UiRequestKind::ShowWindow, 0, {}}); }

bool uiReloadTheme(const char* skin) {
    if (skin) return uiChangeSkin(skin);
    GeneralConfig general;
    std::string error;
    if (!eParserGetGeneralCfg(gConfigPath.c_str(), &general, &error)) return false;
    return uiChangeSkin(general.skinName.c_str());
}

void uiWindowServices(QxServices* services, const char* configPath) {
    gConfigPath = configPath ? configPath : "config.ini";
    services->beep = uiBeep;
    services->goToBackground = uiGoToBackground;
    services->reloadTheme = uiReloadTheme;
}
