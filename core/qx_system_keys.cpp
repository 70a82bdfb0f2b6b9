// System keys: the values of section "ApplicationData" of "config.ini",
// read again from the file on every call (see qx_system_keys.h).
#include "core/qx_system_keys.h"

#include <glib.h>

#include "core/qx_cli.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Path read by every key lookup below; QX_SetConfigFileName replaces it, and a null path puts back
// "config.ini".
std::string gConfigFile = "config.ini";

}  // namespace

void QX_SetConfigFileName(const char* path) { gConfigFile = path ? path : "config.ini"; }
const char* QX_ConfigFileName() { return gConfigFile.c_str(); }

// Returns true only when the key is in section "ApplicationData" with a non-empty value. An
// unreadable or oversized file, text GKeyFile cannot parse, or a missing key all give false, with
// dst already emptied when max is above zero.
bool QX_GetSystemKeyValue(const char* key, char* dst, size_t max, bool* cut) {
    if (cut) *cut = false;
    if (dst && max) dst[0] = 0;
    if (!key) return false;
    std::string text;
    if (!qxcli::readRegularFile(gConfigFile, kConfigFileLimit, text, nullptr)) return false;
    GKeyFile* kf = g_key_file_new();
    bool found = false;
    if (g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* v = g_key_file_get_value(kf, "ApplicationData", key, nullptr);
        if (v) {
            // Values of 256 bytes or more are read cut to what dst holds.
            size_t n = std::strlen(v);
            if (n > 0) {
                found = true;
                if (dst && max) {
                    // One byte is kept for the terminator: with max 256, a 300-byte value gives
                    // 255 bytes and sets *cut.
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
    // Non-numeric text gives 0, and a negative number wraps: "-1" becomes 4294967295.
    return static_cast<uint32_t>(std::atoi(buf));
}

// Only the low 8 bits survive, so 300 reads as 44.
uint8_t SystemGetKeyByte(const char* key) { return static_cast<uint8_t>(SystemGetKeyDWord(key)); }

bool SystemGetKeyBoolean(const char* key, bool defaultValue) {
    char buf[256];
    if (!QX_GetSystemKeyValue(key, buf, sizeof buf, nullptr)) return defaultValue;
    // Any non-zero number is true; text that is present but not numeric gives atoi 0 and so false,
    // not the default.
    return std::atoi(buf) != 0;
}

bool Local_GetSystemKeyBoolean(const char* key, bool defaultValue) { return SystemGetKeyBoolean(key, defaultValue); }
