// Host figures from uname, statvfs, the machine id and sysfs (see qx_hostinfo.h).
#include "core/qx_hostinfo.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string gRoot = "/";

// The root is put in front of absolute paths: root "/tmp/t" turns "/etc/machine-id" into
// "/tmp/t/etc/machine-id".
std::string rooted(const char* path) { return gRoot == "/" ? std::string(path) : gRoot + path; }

bool readLine(const std::string& path, char* dst, size_t size) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    // fgets keeps at most size - 1 characters, plus the newline if it fits; only the first line is
    // read.
    bool ok = std::fgets(dst, static_cast<int>(size), f) != nullptr;
    std::fclose(f);
    return ok;
}

}  // namespace

bool QX_HostOsVersion(char* dst, size_t size) {
    if (!dst || size == 0) return false;
    struct utsname u;
    if (uname(&u) != 0) return false;
    unsigned major = 0, minor = 0;
    // Only the major number is required: release "6.1.0-x" gives "6.1" and a bare "6" gives "6.0".
    // The root does not affect uname.
    if (std::sscanf(u.release, "%u.%u", &major, &minor) < 1) return false;
    std::snprintf(dst, size, "%u.%u", major, minor);
    return true;
}

bool QX_HostDiskKiB(uint32_t* total, uint32_t* free) {
    struct statvfs st;
    if (statvfs(".", &st) != 0) return false;
    auto kib = [&](uint64_t blocks) {
        // Block counts are in f_frsize units; a result beyond 32 bits is clamped to UINT32_MAX
        // KiB.
        uint64_t v = blocks * static_cast<uint64_t>(st.f_frsize) / 1024u;
        return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v);
    };
    if (total) *total = kib(st.f_blocks);
    if (free) *free = kib(st.f_bavail);
    return true;
}

bool QX_HostVolumeSerial(uint32_t* serial) {
    if (!serial) return false;
    char line[128] = {};
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        unsigned value = 0;
        // The first eight hex digits of the id become the serial; a missing file or a line shorter
        // than 8 characters moves on to the next path.
        if (readLine(rooted(path), line, sizeof line) && std::strlen(line) >= 8 &&
            std::sscanf(line, "%8x", &value) == 1) {
            *serial = value;
            return true;
        }
    }
    struct statvfs st;
    if (statvfs(".", &st) != 0) return false;
    *serial = static_cast<uint32_t>(st.f_fsid ^ (static_cast<uint64_t>(st.f_fsid) >> 32));
    return true;
}

uint32_t QX_HostUsbHubCount() {
    std::string base = rooted("/sys/bus/usb/devices");
    DIR* dir = opendir(base.c_str());
    if (!dir) return 0;
    uint32_t hubs = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char cls[16] = {};
        // Entries without a readable bDeviceClass are skipped; only a class beginning "09" is
        // counted.
        if (readLine(base + "/" + e->d_name + "/bDeviceClass", cls, sizeof cls) && std::strncmp(cls, "09", 2) == 0)
            ++hubs;
    }
    closedir(dir);
    return hubs;
}

// A null or empty root restores "/".
void QX_HostInfoSetRoot(const char* root) { gRoot = root && *root ? root : "/"; }
