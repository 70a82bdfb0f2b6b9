// The window's half of the terminal services of core/qx_system.h, as the
// application thread runs them: each one becomes a request to the dispatcher
// (terminal/ui_dispatch.h), so they work in the window and can be watched
// through a QueueDispatcher in tests.
#pragma once

#include <cstdint>

#include "core/qx_services.h"

// Posts a Beep request and waits `ms` on the terminal clock, as long as the
// tone lasts.
void uiBeep(uint32_t ms);
// Posts HideWindow (true) or ShowWindow (false).
void uiGoToBackground(bool hide);
// Rebuilds the window for the skin (null: "skinName" of group "General" in
// the configuration file) and waits until it is done; false when the file
// cannot be read or there is no window.
bool uiReloadTheme(const char* skin);

// Fills the beep, goToBackground and reloadTheme slots of the services table
// with the functions above; `configPath` is the window's "config.ini".
// Call before the application thread starts.
void uiWindowServices(QxServices* services, const char* configPath);
