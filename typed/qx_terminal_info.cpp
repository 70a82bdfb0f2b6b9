// Terminal information items (see qx_terminal_info.h).
#include "typed/qx_terminal_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/qx_dates.h"
#include "core/qx_hostinfo.h"
#include "core/qx_mem.h"
#include "core/qx_ports.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"

namespace {

// Reads a system key's text into dst. It returns whether the key has a value; the last argument is
// passed as null.
bool keyText(const char* key, char* dst, size_t size) { return QX_GetSystemKeyValue(key, dst, size, nullptr); }

// The built-in answers, used whenever the matching hook in the services table's links is null.
bool defaultEthernet() { return SystemGetKeyDWord("eth.support") != 0; }
bool defaultGprs() { return SystemGetKeyBoolean("wless.support", false); }
bool defaultWifi() { return SystemGetKeyBoolean("wifi.support", false); }
// SIM status is 2 when GPRS is supported and the "wless.simcard" key has a value, otherwise 0. The
// buffer only serves to test that the key is present.
uint8_t defaultSim() {
    char sim[256];
    return defaultGprs() && keyText("wless.simcard", sim, sizeof sim) ? 2 : 0;
}
// No firmware without GPRS. With GPRS it is the "wless.firmware" key, or a fixed fallback text
// when the key is absent. Either way it is reported as present.
bool defaultFirmware(char* dst, size_t size) {
    if (!defaultGprs()) return false;
    if (!keyText("wless.firmware", dst, size)) std::snprintf(dst, size, "%s", "H330S_V1H.10.30");
    return true;
}

// Build date of this program as a date word ("Dec 13 2026" from the compiler).
uint16_t buildDate() {
    // The twelve three-letter month names packed back to back, so month i starts at offset i*3. A
    // match there gives month i + 1. No match leaves the month 0.
    static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(kMonths + i * 3, date, 3) == 0) month = i + 1;
    // __DATE__ has the form "Mmm dd yyyy", so the day starts at offset 4 and the year at offset 7.
    // A one-digit day is padded with a space, which atoi skips.
    int day = std::atoi(date + 4);
    int year = std::atoi(date + 7);
    return QX_PackDate(static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day));
}

// Makes the variant hold a new value of the kind.
template <typename T>
T* make(TVariant* variant, uint32_t kind) {
    // Replaces what the variant holds with a new value of the kind and returns its storage as T.
    // On failure it returns null and the setters report false. T must match the kind's storage
    // width.
    if (!VariantCreateData(variant, kind)) return nullptr;
    return static_cast<T*>(variant->value);
}

bool setByte(TVariant* v, uint32_t kind, uint8_t value) {
    auto* p = make<uint8_t>(v, kind);
    // The comma expression stores the value and then yields true, so the result is true only when
    // the storage exists.
    return p && (*p = value, true);
}
bool setBoolean(TVariant* v, bool value) { return setByte(v, QX_TYPE_BOOLEAN, value ? 1 : 0); }
bool setWord(TVariant* v, uint16_t value) {
    auto* p = make<uint16_t>(v, QX_TYPE_WORD);
    return p && (*p = value, true);
}
bool setDWord(TVariant* v, uint32_t value) {
    auto* p = make<uint32_t>(v, QX_TYPE_DWORD);
    return p && (*p = value, true);
}
bool setString(TVariant* v, const char* text) {
    auto* s = make<TString>(v, QX_TYPE_STRING);
    return s && StringSet(s, text) != nullptr;
}
// Stops at the first failed add, leaving the partly filled list in the variant and returning
// false.
bool setStringList(TVariant* v, const char* const* texts, size_t n) {
    auto* list = make<TList>(v, QX_TYPE_STRINGLIST);
    if (!list) return false;
    for (size_t i = 0; i < n; ++i)
        if (!StringListAdd(list, texts[i])) return false;
    return true;
}

bool keyString(TVariant* v, const char* key) {
    char text[256];
    // An absent key still gives the item, as an empty string, rather than making it unavailable.
    if (!keyText(key, text, sizeof text)) text[0] = 0;
    return setString(v, text);
}

bool gtkVersions(TVariant* v) {
    unsigned built[3] = {}, running[3] = {};
    // The GTK hook is optional. When it is missing or fails, item 17 is unavailable and the
    // variant is left untouched.
    if (!QX_Services().gtkVersions || !QX_Services().gtkVersions(built, running)) return false;
    char a[40], b[40];
    std::snprintf(a, sizeof a, "%u.%u.%u", built[0], built[1], built[2]);
    std::snprintf(b, sizeof b, "%u.%u.%u", running[0], running[1], running[2]);
    const char* texts[] = {"GTK COMPILED", a, "GTK RUNTIME", b};
    return setStringList(v, texts, 4);
}

bool gprsFirmware(TVariant* v) {
    char firmware[256] = {};
    bool (*get)(char*, size_t) = QX_Services().links.gprsFirmware ? QX_Services().links.gprsFirmware : defaultFirmware;
    bool has = get(firmware, sizeof firmware);
    const char* texts[] = {"GPRS Firmware", firmware};
    // Without firmware, n is 0 and the list stays empty. The size check below then reports the
    // item as unavailable even though the variant was set.
    if (!setStringList(v, texts, has ? 2 : 0)) return false;
    // Available only when the list holds something (an empty list is 2 bytes).
    return TypeSize(QX_TYPE_STRINGLIST, v->value) > 2;
}

}  // namespace

// Fills the variant according to the item number. Each case returns false when its source fails or
// memory runs out, so the variant may hold nothing new. Numbers without a case, such as 21 to 23,
// are unavailable.
bool QX_TerminalInfo(int item, TVariant* variant) {
    if (!variant) return false;
    const QxLinkServices& link = QX_Services().links;
    char text[64];
    uint32_t a = 0, b = 0;
    switch (item) {
        case 0: return QX_HostOsVersion(text, sizeof text) && setString(variant, text);
        case 1: return setString(variant, "PC");
        case 2: return setWord(variant, buildDate());
        case 3: return setByte(variant, QX_TYPE_BYTE, '7');
        case 4: return setBoolean(variant, QX_KeyDisplayTouch());
        case 5: return QX_HostDiskKiB(&a, &b) && setDWord(variant, a);
        // The assignment sits inside the test, so a memory total of 0 is treated as "unavailable"
        // rather than reported.
        case 6: return (a = QX_HostTotalMemoryKiB()) != 0 && setDWord(variant, a);
        // A link hook from the services table overrides the key-based default. Items 9, 14 and 27
        // follow the same pattern.
        case 7: return setBoolean(variant, (link.ethernetSupported ? link.ethernetSupported : defaultEthernet)());
        case 8:
        case 13: return setBoolean(variant, QX_KeyBatterySupport());
        case 9: return setBoolean(variant, (link.gprsSupported ? link.gprsSupported : defaultGprs)());
        case 10: return setWord(variant, QX_TerminalDef(QX_TERMDEF_COLUMNS));
        case 11: return QX_HostDiskKiB(&a, &b) && setDWord(variant, b);
        case 12: return (a = QX_HostAvailableMemoryKiB()) != 0 && setDWord(variant, a);
        case 14: return setByte(variant, QX_TYPE_BYTE, (link.simStatus ? link.simStatus : defaultSim)());
        case 15: return setByte(variant, QX_TYPE_BYTE, static_cast<uint8_t>(QX_SerialPortCount()));
        case 16: return setByte(variant, QX_TYPE_BYTE, static_cast<uint8_t>(QX_HostUsbHubCount()));
        case 17: return gtkVersions(variant);
        case 18: return setStringList(variant, nullptr, 0);
        case 19:
        case 32:
        case 33: return setString(variant, "");
        case 20: return setByte(variant, QX_TYPE_BYTE, QX_KeyBatteryLevel());
        case 24: return setBoolean(variant, QX_KeyDialSupport());
        case 25: return setBoolean(variant, QX_KeyBatteryCharging());
        case 26: return setBoolean(variant, QX_KeyDisplayGraphic());
        case 27: return setBoolean(variant, (link.wifiSupported ? link.wifiSupported : defaultWifi)());
        case 28: return setByte(variant, QX_TYPE_BYTE, QX_KeyBatteryPercent());
        case 29: return gprsFirmware(variant);
        case 30: return keyString(variant, "wless.imei");
        case 31: return keyString(variant, "wifi.mac");
        // The arena's total is counted in bytes, so it is divided by 1024 to give KiB, matching
        // the other memory items.
        case 34: return setDWord(variant, getTotalMemory() / 1024u);
        case 35: return setDWord(variant, getFreeMemory() / 1024u);
        case 36: return setBoolean(variant, QX_KeyPrinterSupport());
        default: return false;
    }
}

// Fills a status record. The caller must set commType first, because each connected flag is asked
// only for its own link type: 1 Ethernet, 3 GPRS, 9 Wi-Fi. Any other type leaves those flags 0.
void QX_TerminalStatusBarInfo(QxStatusRecord* r) {
    if (!r) return;
    const QxLinkServices& link = QX_Services().links;
    // A null hook counts as "no", so an unset link reports 0 instead of being called.
    auto ask = [](bool (*hook)()) { return static_cast<uint8_t>(hook && hook() ? 1 : 0); };
    r->batterySupported = QX_KeyBatterySupport() ? 1 : 0;
    r->batteryCharging = QX_KeyBatteryCharging() ? 1 : 0;
    char text[16];
    // Both reads only test whether the keys exist. The same buffer is reused, and its contents are
    // not used.
    bool hasLevel = QX_GetSystemKeyValue("battery.level", text, sizeof text, nullptr);
    bool hasPercent = QX_GetSystemKeyValue("battery.percentage", text, sizeof text, nullptr);
    // When a battery is supported but the key is absent, fixed values are reported instead of the
    // key reader's result: level 3, percent 13.
    r->batteryLevel = !hasLevel && r->batterySupported ? 3 : QX_KeyBatteryLevel();
    r->batteryPercent = !hasPercent && r->batterySupported ? 13 : QX_KeyBatteryPercent();
    r->ethSupported = (link.ethernetSupported ? link.ethernetSupported : defaultEthernet)() ? 1 : 0;
    r->ethConnected = r->ethSupported && r->commType == 1 ? ask(link.ethernetConnected) : 0;
    // The signal first: a signal draw is when a simulated link drops, and
    // the connection states below then already show the drop.
    uint8_t (*signal)() = r->commType == 9 ? link.wifiSignal : link.gprsSignal;
    r->signalLevel = signal ? signal() : 0;
    r->gprsSupported = (link.gprsSupported ? link.gprsSupported : defaultGprs)() ? 1 : 0;
    r->gprsConnected = r->commType == 3 ? ask(link.gprsConnected) : 0;
    r->simStatus = (link.simStatus ? link.simStatus : defaultSim)();
    r->wifiSupported = (link.wifiSupported ? link.wifiSupported : defaultWifi)() ? 1 : 0;
    r->wifiConnected = r->commType == 9 ? ask(link.wifiConnected) : 0;
    r->wifiOnline = ask(link.wifiOnline);
    r->socketConnected = ask(link.socketConnected);
    r->dialSupported = QX_KeyDialSupport() ? 1 : 0;
    // The name hook runs only while the caller's string is empty. Once it has filled the string,
    // later calls keep the existing name.
    if (r->operatorName && r->operatorName->len == 0 && r->operatorNameFn) r->operatorNameFn(r->operatorName);
}

namespace {

// Builds a string list from name(i) for i = 0, 1, … until name returns null. name(i) is called
// twice for each index. After a failed add the list is destroyed through &list, and the loop's
// list test ends the loop.
TList* portsList(const char* (*name)(size_t)) {
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    for (size_t i = 0; list && name(i); ++i)
        if (!StringListAdd(list, name(i))) TypeDestroy(QX_TYPE_STRINGLIST, &list);
    return list;
}

}  // namespace

TList* QX_SerialPortsList() { return portsList(QX_SerialPortName); }
TList* QX_ParallelPortsList() { return portsList(QX_ParallelPortName); }

// The 101-byte buffer limits the value to 100 characters plus the terminating NUL. It returns null
// when the key is absent, or when the string cannot be made or set.
TString* SystemGetKey(const char* key) {
    char text[101];
    if (!QX_GetSystemKeyValue(key, text, sizeof text, nullptr)) return nullptr;
    auto* s = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    if (s && !StringSet(s, text)) TypeDestroy(QX_TYPE_STRING, &s);
    return s;
}

void SystemLoadString(const char* key, TString* string) {
    char text[256];
    if (string && QX_GetSystemKeyValue(key, text, sizeof text, nullptr)) StringSet(string, text);
}

// The serial is written in decimal. Ten digits at most fit the 16-byte buffer. n is the text
// length without the NUL, and that length is what goes into the crypt value.
bool QX_TerminalSerial(TCrypt* crypt) {
    uint32_t serial = 0;
    if (!crypt || !QX_HostVolumeSerial(&serial)) return false;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u", serial);
    return CryptSet(crypt, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n));
}
