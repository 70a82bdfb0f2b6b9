// The terminal's clock as the terminal sees it (local time with its own
// offset, ticks, delays), beeps, random numbers and the terminal definition.
#include "core/qx_terminal.h"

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
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_wait.h"

uint8_t gHiddenMode = 0;
uint8_t gUnitTestMode = 0;

namespace {

// Seconds added to the host clock when the terminal's clock has been set.
int64_t gClockOffset = 0;
uint32_t gRandState = 1;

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

uint16_t RetornaDataAtualWord() {
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    QX_GetDate(nullptr, &day, &month, &year);
    return QX_PackDate(year, month, day);
}

uint16_t RetornaHoraAtualWord() {
    uint8_t h = 0, m = 0, s = 0;
    QX_GetTime(&h, &m, &s, nullptr);
    return QX_PackTime(h, m, s);
}

uint32_t QX_GetTicks() { return QX_Clock().ticks(); }

// A wait that only a stop ends early (0: only gives other work a turn).
void QX_Delay(uint32_t ms) { QX_Wait(ms); }

void QX_Beep(uint32_t ms) {
    // A 440 Hz tone played by the window; silent in text mode.
    if (!gHiddenMode && QX_Services().beep) QX_Services().beep(ms);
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

uint16_t QX_TerminalDef(int item) {
    switch (item) {
        case QX_TERMDEF_COLUMNS: return QX_DisplayColumns();
        case QX_TERMDEF_USABLE_LINES: return QX_DisplayUsableLines();
        case QX_TERMDEF_LINES: return QX_DisplayLines();
        case QX_TERMDEF_SERIAL_PORTS: return static_cast<uint16_t>(QX_SerialPortCount());
        case QX_TERMDEF_PARALLEL_PORTS: return static_cast<uint16_t>(QX_ParallelPortCount());
        case QX_TERMDEF_PIXEL_WIDTH: return static_cast<uint16_t>(QX_KeyDisplayWidth());
        case QX_TERMDEF_PIXEL_HEIGHT: return static_cast<uint16_t>(QX_KeyDisplayHeight());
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
