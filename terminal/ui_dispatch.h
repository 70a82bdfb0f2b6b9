// Requests from the application thread to whatever shows the terminal.
//
// The application thread never touches a widget. Every change it wants on
// screen is one UiRequest handed to the installed dispatcher: in the window
// it becomes a one-shot GTK idle callback that runs on the GTK thread in
// posting order; in tests and headless modes requests wait in a queue that
// is drained elsewhere. With no dispatcher installed requests are dropped
// (the display model still holds what the screen would show).
//
// Requests carry no pointers into terminal memory: a surface request names
// the surface by its id and the rectangle that changed, and the reader looks
// the surface up and copies the current state out of it when the request
// runs, so a request that arrives after a skin change or at quit finds
// nothing stale to draw into. A surface has at most one request waiting
// (terminal/surface.h), however many writes come.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/qx_wait.h"
#include "terminal/surface.h"

enum class UiRequestKind : uint8_t {
    SurfaceChanged,    // `surface` changed, starting with `rect`: take its damage and redraw it
    ChangeSkin,        // rebuild the window for skin `text`
    ShowWindow,        // show the window (QX_GoToBackground(false))
    HideWindow,        // hide the window in the tray
    SetTooltip,        // tray icon tooltip becomes `text`
    Beep,              // sound the 440 Hz tone for `line` milliseconds
    Quit,              // the application has ended: close the window
};

struct UiRequest {
    UiRequestKind kind;
    int line = 0;      // Beep: its length in milliseconds
    std::string text;  // ISO 8859-1
    SurfaceId surface = SurfaceId::Detached;
    SurfaceRect rect{};  // shown pixels of `surface`
};

class UiDispatcher {
public:
    virtual ~UiDispatcher() = default;
    // Called on the application thread; must not block for long. False when
    // the request was dropped (the window is gone).
    virtual bool post(UiRequest request) = 0;
};

// Installs the dispatcher (null: drop requests). The caller keeps it alive
// until it is replaced.
void uiSetDispatcher(UiDispatcher* dispatcher);
// False when no dispatcher took the request.
bool uiPost(UiRequest request);

// Skin-change handshake. The application thread sets the flag, posts the
// change and waits (core/qx_wait.h) until the GTK thread has rebuilt the
// window and cleared the flag, which wakes the wait; a stop ends the wait
// too. Returns at once, false, when there is no window to change.
extern QxWakingFlag eSkinChangeRequest;
bool uiChangeSkin(const char* name);

// A dispatcher that keeps requests in order until they are drained.
class QueueDispatcher : public UiDispatcher {
public:
    bool post(UiRequest request) override;
    std::vector<UiRequest> drain();
    size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::deque<UiRequest> queue_;
};
