#include "core/qx_terminal.h"

#include <glib.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/qx_clock.h"
#include "core/qx_dates.h"
#include "core/qx_display_geometry.h"
#include "core/qx_ports.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system.h"

uint8_t gHiddenMode = 0;
uint8_t gUnitTestMode = 0;

namespace {

// Seconds added to the host clock when the terminal's clock has been set.
int64_t gClockOffset = 0;
uint32_t gRandState = 1;
std::string gConfigFile = "config.ini";

struct LocalNow {
    struct tm tm;
    int hundredths;
};

LocalNow localNow() {
    QxWallTime wall = QX_Clock().now();
    time_t t = static_cast<time_t>(wall.seconds + gClockOffset);
    LocalNow n{};
    localtime_r(&t, &n.tm);
    n.hundredths = static_cast<int>(wall.nanoseconds / 10000000u);
    return n;
}

}  // namespace

void QX_GetTime(uint8_t* h, uint8_t* m, uint8_t* s, uint8_t* hundredths) {
    LocalNow n = localNow();
    if (h) *h = static_cast<uint8_t>(n.tm.tm_hour);
    if (m) *m = static_cast<uint8_t>(n.tm.tm_min);
    if (s) *s = static_cast<uint8_t>(n.tm.tm_sec);
    if (hundredths) *hundredths = static_cast<uint8_t>(n.hundredths);
}

void QX_GetDate(uint8_t* weekday, uint8_t* day, uint8_t* month, uint16_t* year) {
    LocalNow n = localNow();
    if (weekday) *weekday = static_cast<uint8_t>(n.tm.tm_wday + 1);
    if (day) *day = static_cast<uint8_t>(n.tm.tm_mday);
    if (month) *month = static_cast<uint8_t>(n.tm.tm_mon + 1);
    if (year) *year = static_cast<uint16_t>(n.tm.tm_year + 1900);
}

// Setting the clock moves the terminal's own offset; the host clock is left alone.
static bool setLocal(const struct tm& wanted) {
    struct tm w = wanted;
    w.tm_isdst = -1;
    time_t target = mktime(&w);
    if (target == static_cast<time_t>(-1)) return false;
    gClockOffset = static_cast<int64_t>(target) - QX_Clock().now().seconds;
    return true;
}

bool QX_SetTime(uint8_t h, uint8_t m, uint8_t s) {
    if (h > 23 || m > 59 || s > 59) return false;
    struct tm t = localNow().tm;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return setLocal(t);
}

bool QX_SetDate(uint8_t weekday, uint8_t day, uint8_t month, uint16_t year) {
    (void)weekday;
    // Month 0, day 0 or a day the month does not have would set another date.
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > QX_DaysInMonth(month, year)) return false;
    struct tm t = localNow().tm;
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    return setLocal(t);
}

uint32_t QX_GetTicks() { return QX_Clock().ticks(); }

void QX_Delay(uint32_t ms) { QX_Clock().delay(ms); }

void QX_Beep(uint32_t ms) {
    // A 440 Hz tone played by the window; silent in text mode.
    if (!gHiddenMode && gQxTerminalHooks.beep) gQxTerminalHooks.beep(ms);
}

void QX_Sound(uint32_t tone, uint32_t ms) {
    (void)tone;
    QX_Beep(ms);
}

int QX_Rand() {
    gRandState = gRandState * 1103515245u + 12345u;
    return static_cast<int>((gRandState / 65536u) % 32768u);
}

void QX_SRand(uint32_t seed) { gRandState = seed; }

void QX_SetConfigFileName(const char* path) { gConfigFile = path ? path : "config.ini"; }

bool QX_GetSystemKeyValue(const char* key, char* dst, size_t max, bool* cut) {
    if (cut) *cut = false;
    if (dst && max) dst[0] = 0;
    if (!key) return false;
    GKeyFile* kf = g_key_file_new();
    bool found = false;
    if (g_key_file_load_from_file(kf, gConfigFile.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* v = g_key_file_get_value(kf, "ApplicationData", key, nullptr);
        if (v) {
            // Values of 256 bytes or more are read cut to what dst holds.
            size_t n = std::strlen(v);
            if (n > 0) {
                found = true;
                if (dst && max) {
                    size_t copy = n < max - 1 ? n : max - 1;
                    std::memcpy(dst, v, copy);
                    dst[copy] = 0;
                    if (cut && copy < n) *cut = true;
                }
            }
            g_free(v);
        }
    }
    g_key_file_free(kf);
    return found;
}

uint32_t SystemGetKeyDWord(const char* key) {
    char buf[256];
    if (!QX_GetSystemKeyValue(key, buf, sizeof buf, nullptr)) return 0;
    return static_cast<uint32_t>(std::atoi(buf));
}

uint8_t SystemGetKeyByte(const char* key) { return static_cast<uint8_t>(SystemGetKeyDWord(key)); }

bool SystemGetKeyBoolean(const char* key, bool defaultValue) {
    char buf[256];
    if (!QX_GetSystemKeyValue(key, buf, sizeof buf, nullptr)) return defaultValue;
    return std::atoi(buf) != 0;
}

bool Local_GetSystemKeyBoolean(const char* key, bool defaultValue) { return SystemGetKeyBoolean(key, defaultValue); }

uint16_t QX_TerminalDef(int item) {
    switch (item) {
        case 0: return QX_DisplayColumns();  // display columns
        case 1: return QX_DisplayUsableLines();  // rows available to the application
        case 4: return QX_DisplayLines();    // display rows
        case 5: return static_cast<uint16_t>(QX_SerialPortCount());
        case 6: return static_cast<uint16_t>(QX_ParallelPortCount());
        case 8: return static_cast<uint16_t>(QX_KeyDisplayWidth());
        case 9: return static_cast<uint16_t>(QX_KeyDisplayHeight());
        default: return 0;
    }
}

bool QX_IsMultiApp() { return false; }

uint32_t QX_HostAvailableMemoryKiB() {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / 1024u);
}

uint32_t QX_HostTotalMemoryKiB() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / 1024u);
}
