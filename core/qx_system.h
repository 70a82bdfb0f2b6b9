// Terminal-level system services: reset, shut-down, starting host programs,
// the window services (beep, folder chooser, theme reload, hiding the window)
// and the fixed answers of services that only a real device has.
//
// The window and the program supply their half through the services table
// (core/qx_services.h). A slot left null means "no window": the service then
// behaves as in text mode (no sound, dialogs return at once, nothing reloads).
#pragma once

#include <cstddef>
#include <cstdint>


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
