// Terminal-level system services: reset, shut-down, starting host programs,
// the window services (beep, folder chooser, theme reload, hiding the window)
// and the fixed answers of services that only a real device has.
//
// The window and the program supply their half through gQxTerminalHooks,
// installed at start-up. A hook left null means "no window": the service then
// behaves as in text mode (no sound, dialogs return at once, nothing reloads).
#pragma once

#include <cstddef>
#include <cstdint>

struct TList;

struct QxTerminalHooks {
    void (*beep)(uint32_t ms);                        // 440 Hz tone (window)
    // Folder chooser opened on text; true after OK with text replaced by the
    // chosen folder (at most size - 1 bytes). Waits until the dialog closes.
    bool (*chooseLocation)(char* text, size_t size);
    bool (*reloadTheme)(const char* skin);            // null skin: the configured one
    void (*goToBackground)(bool hide);                // queue hiding or showing the window
    // GTK versions the program was built with and runs with (major, minor, micro).
    bool (*gtkVersions)(unsigned compiled[3], unsigned running[3]);
    void (*statusBarSet)(bool on);                    // graphic status bar on or off
    TList* (*appModules)();                           // the program's module table (a new struct value)
    void (*shutdown)();                               // the program's shut-down sequence
    void (*closeFiles)();                             // writes back and closes the open terminal files
    void (*exitProcess)(int status);                  // ends the process (tests replace it)
};
extern QxTerminalHooks gQxTerminalHooks;

// The reserved name QX_Reset passes on as "no argument".
inline constexpr const char* kQxResetSystemName = "QXVM";
// The update hook QX_Reset starts when it is in the working directory.
inline constexpr const char* kQxResetHook = "telecarga.bat";

// Starts "telecarga.bat" of the working directory (when present and the
// argument is not null) with the argument as its only argument (none when it
// equals kQxResetSystemName), without a shell; then ends the process with
// status 0, after the open terminal files are written back.
[[noreturn]] void QX_Reset(const char* argument);
// The shut-down sequence, then the end of the process with status 0. Asked
// again while the sequence runs (by the system package's "term"), it returns
// at once and the sequence goes on.
void QX_TerminalShutdown();
// Runs a command line through /bin/sh; with wait, until it ends (true when it
// ended with status 0), else in the background (" &"; true when it started).
bool QX_CallApplication(const char* command, bool wait);
bool QX_ChooseLocation(char* text, size_t size);
bool QX_GoToBackground(bool hide);
bool QX_TerminalReloadTheme(const char* skin);

bool QX_SystemRebooted();  // true on the first call only

// Services of a real device; fixed answers on the PC.
uint16_t QX_SystemStandby();
bool QX_SystemFormat(int32_t request);
int32_t QX_SystemLoading(int32_t x);
int32_t QX_SpecialSOFuncs(int32_t a, int32_t x);
uint32_t QX_TerminalMemory();
uint32_t QX_TerminalGetStandbyDelay();
int32_t QX_TerminalShowStatus(int32_t on);
void QX_WakeUp();
void QX_TerminalMenuSO();
void QX_TerminalSetStandbyDelay(uint32_t delay);
void QX_TerminalDevInit();
void QX_KeybTouch(bool on);

// Arguments QX_Reset hands to the hook (the hook's name first), for tests:
// fills argv (at most 3 entries, null-terminated); false when nothing would run.
bool QX_ResetCommand(const char* argument, const char* argv[3]);
