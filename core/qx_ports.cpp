// Port detection from /sys/class/tty and /dev (see qx_ports.h).
#include "core/qx_ports.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/qx_mem.h"
#include "core/qx_system_keys.h"

namespace {

// A list of arena texts, sorted by name.
struct PortList {
    char** names = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    // Grows the table by doubling (0 to 8, 8 to 16), then stores a fresh arena copy of the name;
    // on either failed allocation the name is dropped and the existing entries stay valid.
    bool add(const char* name) {
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 8;
            char** table = nullptr;
            // With names still null, QX_MemRAlloc allocates a new table and counts it as a live
            // block; when it fails, names and capacity are left unchanged.
            if (!QX_MemRAlloc(names, grown * sizeof(char*), &table)) return false;
            names = table;
            capacity = grown;
        }
        size_t n = std::strlen(name);
        char* copy = nullptr;
        if (!QX_MemMAlloc(&copy, n + 1)) return false;
        std::memcpy(copy, name, n + 1);
        names[count++] = copy;
        return true;
    }

    // Must run after every add, because QX_SerialPortName and QX_ParallelPortName index the array
    // directly.
    void sort() {
        // Insertion sort: a handful of names; ttyS2 before ttyS10.
        for (size_t i = 1; i < count; ++i)
            for (size_t j = i; j > 0 && before(names[j], names[j - 1]); --j) std::swap(names[j], names[j - 1]);
    }

    // Orders by the text before the first digit, then by its number: "ttyS2" precedes "ttyS10"
    // (same 4-letter prefix, 2 < 10); with prefixes equal over the shorter length the shorter
    // prefix wins, and equal numbers ("ttyS01", "ttyS1") fall back to strcmp.
    static bool before(const char* a, const char* b) {
        size_t la = std::strcspn(a, "0123456789"), lb = std::strcspn(b, "0123456789");
        int c = std::strncmp(a, b, la < lb ? la : lb);
        if (c != 0 || la != lb) return c != 0 ? c < 0 : la < lb;
        long na = std::strtol(a + la, nullptr, 10), nb = std::strtol(b + lb, nullptr, 10);
        return na != nb ? na < nb : std::strcmp(a, b) < 0;
    }

    // QX_MemFree nulls each pointer and lowers the live-block count, so an empty list is released
    // without harm and a later add starts again at capacity 8.
    void release() {
        for (size_t i = 0; i < count; ++i) QX_MemFree(&names[i]);
        QX_MemFree(&names);
        count = capacity = 0;
    }
};

PortList gSerial;
PortList gParallel;
std::string gSysRoot = "/sys";
std::string gDevRoot = "/dev";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The "type" of a legacy serial port: 0 means no hardware behind the name.
bool portTypeKnown(const std::string& ttyDir) {
    FILE* f = std::fopen((ttyDir + "/type").c_str(), "r");
    // A missing "type" file keeps the port; an unreadable number or type 0 drops it.
    if (!f) return true;  // not a legacy port: no type to check
    int type = 0;
    bool read = std::fscanf(f, "%d", &type) == 1;
    std::fclose(f);
    return read && type != 0;
}

bool isLegacySerialDriver(const std::string& ttyDir) {
    char target[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept back for the terminator written
    // below.
    ssize_t n = readlink((ttyDir + "/device/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    const char* base = std::strrchr(target, '/');
    base = base ? base + 1 : target;
    return std::strcmp(base, "serial8250") == 0 || std::strcmp(base, "port") == 0;
}

void scanSerial() {
    std::string classDir = gSysRoot + "/class/tty";
    DIR* dir = opendir(classDir.c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string ttyDir = classDir + "/" + e->d_name;
        // Virtual terminals, pseudo terminals and consoles have no device driver.
        if (!exists(ttyDir + "/device/driver")) continue;
        // Only ports whose driver link ends in "serial8250" or "port" must also pass the type
        // check; any other driver is listed as it is.
        if (isLegacySerialDriver(ttyDir) && !portTypeKnown(ttyDir)) continue;
        gSerial.add((gDevRoot + "/" + e->d_name).c_str());
    }
    closedir(dir);
    gSerial.sort();
}

void scanParallel() {
    DIR* dir = opendir(gDevRoot.c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        // Needs "parport" followed by a digit, so "parport" alone or "parportX" is skipped.
        if (std::strncmp(n, "parport", 7) != 0 || n[7] < '0' || n[7] > '9') continue;
        gParallel.add((gDevRoot + "/" + n).c_str());
    }
    closedir(dir);
    gParallel.sort();
}

// The system key "serial.ports", when set: the list is exactly its
// comma-separated device paths, in order (blanks around a path are dropped).
bool serialPortsFromKey() {
    char text[256];
    // Absent key: false, and the caller scans instead. A set key that yields no paths still
    // returns true, leaving the serial list empty; strtok skips empty items such as ",,".
    if (!QX_GetSystemKeyValue("serial.ports", text, sizeof text, nullptr)) return false;
    for (char* item = std::strtok(text, ","); item; item = std::strtok(nullptr, ",")) {
        while (*item == ' ' || *item == '\t') ++item;
        size_t n = std::strlen(item);
        while (n > 0 && (item[n - 1] == ' ' || item[n - 1] == '\t')) item[--n] = '\0';
        if (n > 0) gSerial.add(item);
    }
    return true;
}

}  // namespace

void QX_TerminalPortsDetect() {
    // Releasing first lets detection run again without keeping or duplicating earlier entries.
    QX_TerminalPortsRelease();
    if (!serialPortsFromKey()) scanSerial();
    scanParallel();
}

void QX_TerminalPortsRelease() {
    gSerial.release();
    gParallel.release();
}

size_t QX_SerialPortCount() { return gSerial.count; }
size_t QX_ParallelPortCount() { return gParallel.count; }
// The text stays owned by the list and is freed by the next detect or release.
const char* QX_SerialPortName(size_t i) { return i < gSerial.count ? gSerial.names[i] : nullptr; }
const char* QX_ParallelPortName(size_t i) { return i < gParallel.count ? gParallel.names[i] : nullptr; }

void QX_PortsSetRoots(const char* sysRoot, const char* devRoot) {
    // A null root restores its default.
    gSysRoot = sysRoot ? sysRoot : "/sys";
    gDevRoot = devRoot ? devRoot : "/dev";
}
