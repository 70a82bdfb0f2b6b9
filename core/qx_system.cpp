// Reset, shut-down, host programs and the window-side services (see qx_system.h).
#include "core/qx_system.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/qx_log.h"
#include "core/qx_services.h"
#include "core/qx_terminal.h"

extern char** environ;

namespace {

bool gRebootAnswered = false;

[[noreturn]] void endProcess(int status) {
    // Files kept in memory until they are closed would lose what was written.
    if (QX_Services().closeFiles) QX_Services().closeFiles();
    std::fflush(nullptr);
    if (QX_Services().exitProcess) QX_Services().exitProcess(status);
    std::exit(status);
}

bool spawn(const char* path, char* const argv[], pid_t* pid) {
    return posix_spawn(pid, path, nullptr, nullptr, argv, environ) == 0;
}

}  // namespace


bool QX_ResetCommand(const char* argument, const char* argv[3]) {
    if (!argument) return false;
    struct stat st;
    if (stat(kQxResetHook, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    argv[0] = "./telecarga.bat";
    argv[1] = std::strcmp(argument, kQxResetSystemName) == 0 ? nullptr : argument;
    argv[2] = nullptr;
    return true;
}

void QX_Reset(const char* argument) {
    const char* argv[3];
    if (QX_ResetCommand(argument, argv)) {
        // The argument is one argv element: nothing in it is read by a shell.
        pid_t pid;
        if (!spawn(argv[0], const_cast<char* const*>(argv), &pid)) {
            // A script without an interpreter line runs under /bin/sh, still
            // with the argument as its own argv element.
            const char* viaShell[] = {"/bin/sh", argv[0], argv[1], nullptr};
            if (!spawn(viaShell[0], const_cast<char* const*>(viaShell), &pid))
                LogSend(0, "Error: cannot start \"%s\"", kQxResetHook);
        }
    }
    endProcess(0);
}

void QX_TerminalShutdown() {
    static bool shuttingDown = false;
    if (shuttingDown) return;
    shuttingDown = true;
    if (QX_Services().shutdown) QX_Services().shutdown();
    endProcess(0);
}

bool QX_CallApplication(const char* command, bool wait) {
    if (!command) return false;
    // Run through the host's command interpreter by design; in the background
    // the shell returns at once.
    std::string line = command;
    if (!wait) line += " &";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid;
    if (!spawn("/bin/sh", const_cast<char* const*>(argv), &pid)) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && (!wait || WEXITSTATUS(status) == 0);
}

bool QX_ChooseLocation(char* text, size_t size) {
    // Without a window (text and unit-test modes) there is no dialog to wait for.
    if (!text || size == 0 || gHiddenMode || !QX_Services().chooseLocation) return false;
    return QX_Services().chooseLocation(text, size);
}

bool QX_GoToBackground(bool hide) {
    if (!gHiddenMode && QX_Services().goToBackground) QX_Services().goToBackground(hide);
    return true;
}

bool QX_TerminalReloadTheme(const char* skin) {
    if (gHiddenMode || !QX_Services().reloadTheme) return false;
    return QX_Services().reloadTheme(skin);
}

bool QX_SystemRebooted() {
    bool first = !gRebootAnswered;
    gRebootAnswered = true;
    return first;
}

uint16_t QX_SystemStandby() { return 65535; }
bool QX_SystemFormat(int32_t) { return false; }
int32_t QX_SystemLoading(int32_t x) { return x; }
int32_t QX_SpecialSOFuncs(int32_t, int32_t x) { return x; }
uint32_t QX_TerminalMemory() { return 0; }
uint32_t QX_TerminalGetStandbyDelay() { return 0; }
int32_t QX_TerminalShowStatus(int32_t) { return 0; }
void QX_WakeUp() {}
void QX_TerminalMenuSO() {}
void QX_TerminalSetStandbyDelay(uint32_t) {}
void QX_TerminalDevInit() {}
// The keyboard code of a device with a virtual keyboard replaces this.
__attribute__((weak)) void QX_KeybTouch(bool) {}
