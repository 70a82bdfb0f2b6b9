// Cached and defaulted readers of the system keys (see qx_sysconfig.h).
#include "core/qx_sysconfig.h"

#include <cstdlib>
#include <initializer_list>

#include "core/qx_display_geometry.h"
#include "core/qx_system_keys.h"

// The status bar defines its own flag when it is built in.
__attribute__((weak)) uint8_t gShowStatusBar = 0;
uint8_t gResizeVideo = 0;

namespace {

// A boolean read once: -1 until the first read.
struct CachedFlag {
    const char* key;
    bool defaultValue;
    int8_t value = -1;

    bool get() {
        if (value < 0) value = SystemGetKeyBoolean(key, defaultValue) ? 1 : 0;
        return value == 1;
    }
};

// A number kept once present.
struct CachedNumber {
    const char* key;
    bool present = false;
    int32_t value = -1;

    int32_t get() {
        if (present) return value;
        char text[256];
        if (!QX_GetSystemKeyValue(key, text, sizeof text, nullptr)) return -1;
        value = std::atoi(text);
        present = true;
        return value;
    }
};

CachedFlag gGraphic{"display.graphic", false};
CachedFlag gTouch{"display.touchscreen", false};
CachedFlag gDial{"dial.support", false};
CachedNumber gWidth{"display.width"};
CachedNumber gHeight{"display.height"};

}  // namespace

bool QX_TerminalResizeVideo(bool on) {
    if (!on) gResizeVideo = 0;
    else if (!gShowStatusBar) gResizeVideo = 1;
    QX_SetDisplayReservedLines(gResizeVideo);  // the display offsets application lines by it
    return gResizeVideo != 0;
}

int32_t QX_KeyDisplayWidth() { return gWidth.get(); }
int32_t QX_KeyDisplayHeight() { return gHeight.get(); }
bool QX_KeyDisplayGraphic() { return gGraphic.get(); }
bool QX_KeyDisplayTouch() { return gTouch.get(); }
bool QX_KeyDialSupport() { return gDial.get(); }
bool QX_KeyBatterySupport() { return SystemGetKeyBoolean("battery.support", false); }
bool QX_KeyBatteryCharging() { return SystemGetKeyBoolean("battery.charging", false); }

uint8_t QX_KeyBatteryLevel() {
    // Read as a whole number first: 260 is above 5, not 4.
    auto level = static_cast<int32_t>(SystemGetKeyDWord("battery.level"));
    return level < 0 || level > 5 ? 0 : static_cast<uint8_t>(level);
}

uint8_t QX_KeyBatteryPercent() {
    auto percent = static_cast<int32_t>(SystemGetKeyDWord("battery.percentage"));
    return percent < 0 || percent > 100 ? 0 : static_cast<uint8_t>(percent);
}

bool QX_KeyPrinterSupport() { return SystemGetKeyBoolean("printer.support", true); }

void QX_SystemKeysForget() {
    for (CachedFlag* f : {&gGraphic, &gTouch, &gDial}) f->value = -1;
    for (CachedNumber* n : {&gWidth, &gHeight}) {
        n->present = false;
        n->value = -1;
    }
}
