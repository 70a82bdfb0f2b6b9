// The Wi-Fi and GPRS simulations (see comm_link_sim.h): their states, the
// connection waits, the signal draws with the forced drops, the network
// check of Wi-Fi and its scans.
//
// A connection wait: once connected, true at once. While a connection delay
// ("wifi.toconnect", "wless.toconnect") has not passed since the request, a
// blocking wait asks the feedback (false: cancelled, state 7) and looks at
// its time-out (passed: state 6), then waits in the one wait until the delay
// ends, the time-out passes, the feedback's period comes round or a key (the
// feedback's to read) or a stop ends it; a stop cancels. When the delay has
// passed, the physical connection is made. A wait that does not block makes
// one step without waiting. The simulations' state is host machinery of the
// emulator, not terminal data: it lives in this file's records.
#include "comm/comm_link_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "terminal/keyboard.h"
#include "typed/typed_value.h"

namespace {

// Every draw in this file goes through this pointer. QX_LinkSetRandom replaces it and falls back
// to QX_Rand on null, so it is never null.
QxRandomFn gRandom = QX_Rand;

uint32_t now() { return QX_GetTicks(); }
// Unsigned subtraction keeps elapsed times right across a wrap of the tick counter: a start of
// 0xFFFFFFF0 and a now of 0x10 give 0x20.
uint32_t since(uint32_t start) { return now() - start; }

// When the key lookup fails, the fallback is written instead; snprintf cuts either text to size-1
// characters and ends it with NUL.
void keyText(const char* key, char* dst, size_t size, const char* fallback = "") {
    if (!QX_GetSystemKeyValue(key, dst, size, nullptr)) std::snprintf(dst, size, "%s", fallback);
}

// A null text is stored as empty; the 256-byte fields keep at most 255 characters.
void copyText(char* dst, size_t size, const char* text) { std::snprintf(dst, size, "%s", text ? text : ""); }

// The wait's event test only asks whether a key is waiting; reading the key is left to the
// feedback.
bool keyWaiting(const void*) { return QX_KeybKeyWaiting(); }

// With no feedback or no callback the wait goes on. Elapsed and time-out are passed as signed
// 32-bit numbers.
bool askFeedback(const LinkFeedback* feedback, int32_t state, uint32_t elapsed, uint32_t timeout) {
    return !feedback || !feedback->call ||
           feedback->call(state, static_cast<int32_t>(elapsed), static_cast<int32_t>(timeout));
}

// Waits until `end` ticks from the connection request pass (and no longer
// than the wait's own time-out or the feedback's period); false on a stop.
bool pause(uint32_t requestTicks, uint32_t delay, uint32_t waitStart, uint32_t timeout,
           const LinkFeedback* feedback) {
    // Callers pause only while since(requestTicks) < delay, so this is the rest of the connection
    // delay: with a delay of 3000 and a request 1200 ms ago, 1800.
    uint32_t left = delay - since(requestTicks);
    // The wait's own time-out clips it: with a time-out of 2000 and 1500 spent, min(1800, 500) =
    // 500. With the time-out already spent it is 0, and the caller's next time-out check ends the
    // wait.
    if (timeout) {
        const uint32_t spent = since(waitStart);
        left = spent >= timeout ? 0 : std::min(left, timeout - spent);
    }
    // A key ends the wait only when a feedback callback exists; its period then caps the wait, so
    // the feedback is called at least that often.
    QxWaitOn on{};
    if (feedback && feedback->call) {
        on.event = keyWaiting;
        if (feedback->period) left = std::min(left, feedback->period);
    }
    // Only a stop counts as cancelling; the deadline, a key or any other ending returns true and
    // the caller loops again.
    return QX_Wait(QxDeadline::in(left), on) != QxWaitEnd::Stop;
}

// ---- Wi-Fi ----

struct WifiSim {
    int32_t state = kWifiReady;
    // 0 means no draw yet and forces one; signalTicks is the time of the last draw.
    uint8_t signal = 0;
    uint32_t signalTicks = 0;
    bool dynamicSignal = false;
    // "wifi.available.net": the number of simulated networks REDE-01 upward, and the highest SSID
    // number the network check accepts.
    uint32_t networks = 0;
    char ssid[256] = "";
    char password[256] = "";
    // requested and requestTicks start the connection delay; connectTicks starts the forced-drop
    // timer.
    bool requested = false;
    uint32_t requestTicks = 0;
    uint32_t connectTicks = 0;
    // After a forced drop, every network check fails for 30 s from dropTicks.
    bool dropped = false;
    uint32_t dropTicks = 0;
    // Set on a connect and cleared by a drop; Native_WifiSetOnlineMode can set it regardless of
    // the state.
    bool online = false;
    bool scanning = false;
    uint32_t scanTicks = 0;
    bool generated = false;  // authentication and security of the networks, made once per run
    // calloc'd arrays with one entry per network, owned here and released only by freeScanTables.
    uint16_t* authentication = nullptr;
    uint16_t* security = nullptr;
    // Kept across Native_WifiInit, cleared by Native_WifiTerm.
    QxLinkEventHookFn hook = nullptr;
};

WifiSim gWifi;

constexpr uint32_t kWifiNoNetworkAfterDropMs = 30000;
constexpr uint32_t kSignalDrawMs = 10000;
constexpr uint32_t kScanMs = 5000;

// free(nullptr) does nothing, so this may run before any tables exist. Clearing generated makes
// the next finished scan draw new tables.
void freeScanTables() {
    std::free(gWifi.authentication);
    std::free(gWifi.security);
    gWifi.authentication = gWifi.security = nullptr;
    gWifi.generated = false;
}

// The network check: the SSID's number part (after '-') must name a
// configured network and the password must be that part four times.
bool wifiNetworkCheck() {
    // The state is set to 23 first, so every false result leaves 23 unless a password mismatch
    // changes it to 15. A true result also leaves 23, and the caller must set the connected state
    // itself.
    gWifi.state = kWifiNoNetwork;
    if (gWifi.dropped && since(gWifi.dropTicks) < kWifiNoNetworkAfterDropMs) return false;
    // "REDE-03" gives "03", and 3 must not exceed networks. Without a dash the number is "", which
    // reads as 0 and passes; the password must then be empty.
    const char* dash = std::strchr(gWifi.ssid, '-');
    const char* number = dash ? dash + 1 : "";
    if (static_cast<uint32_t>(std::atoi(number)) > gWifi.networks) return false;
    // For "03", n is 2, so the password must be 8 characters long and each of its four 2-character
    // slices must equal "03".
    const size_t n = std::strlen(number);
    if (std::strlen(gWifi.password) != 4 * n) {
        gWifi.state = kWifiWrongPassword;
        return false;
    }
    for (size_t copy = 0; copy < 4; ++copy) {
        if (std::memcmp(gWifi.password + copy * n, number, n) != 0) {
            gWifi.state = kWifiWrongPassword;
            return false;
        }
    }
    return true;
}

void wifiPhysicalConnect() {
    // The network check runs before the PC network test, so a down PC network leaves state 23
    // rather than connecting, and a blocking wait then stops looping.
    if (gWifi.state != kWifiConnecting || !wifiNetworkCheck() || !PCWin_EthConnected()) return;
    gWifi.state = kWifiConnected;
    gWifi.connectTicks = now();
    gWifi.online = true;
}

void generateScanTables() {
    const uint32_t n = gWifi.networks;
    gWifi.authentication = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
    gWifi.security = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
    // If either allocation fails, both are released and generated stays false, so the scan result
    // is null.
    if (!gWifi.authentication || !gWifi.security) {
        freeScanTables();
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t previousAuth = i ? gWifi.authentication[i - 1] : 0;
        const uint16_t previousSec = i ? gWifi.security[i - 1] : 0;
        // A single network always gets authentication and security 4.
        if (n == 1) {
            gWifi.authentication[i] = gWifi.security[i] = 4;
            continue;
        }
        // Up to ten draws of 0..4 look for a value different from the previous entry's; the first
        // entry is compared with 0. After ten equal draws the repeat is kept.
        uint16_t auth = 0;
        for (int draw = 0; draw < 10; ++draw) {
            auth = static_cast<uint16_t>(gRandom() % 5);
            if (auth != previousAuth) break;
        }
        gWifi.authentication[i] = auth;
        // Authentication 3 takes the previous entry's security (0 for the first entry); any other
        // value is its own security. Authentications 2, 3 give securities 2, 2.
        gWifi.security[i] = auth == 3 ? previousSec : auth;
    }
    gWifi.generated = true;
}

// Appends one field of the given kind to the struct list, then writes the value into that new last
// item. Any kind other than word, byte or string gives false after the field was already added.
bool setField(TList* fields, uint32_t kind, uint32_t value, const char* text) {
    if (!StructAdd(fields, kind)) return false;
    auto* field = static_cast<TVariant*>(fields->items[fields->count - 1]);
    switch (kind) {
        case QX_TYPE_WORD: *static_cast<uint16_t*>(field->value) = static_cast<uint16_t>(value); return true;
        case QX_TYPE_BYTE: *static_cast<uint8_t*>(field->value) = static_cast<uint8_t>(value); return true;
        case QX_TYPE_STRING: return StringSet(static_cast<TString*>(field->value), text) != nullptr;
        default: return false;
    }
}

// ---- GPRS ----

struct GprsSim {
    int32_t state = kGprsOff;
    // The APN a connect must match exactly, the SIM number and the firmware text, all read from
    // keys at init.
    char apn[256] = "";
    char sim[256] = "";
    char firmware[256] = "";
    bool dynamicSignal = false;
    // 0 until the first level ask; a connect refuses any stored level below 10.
    uint8_t signal = 0;
    uint32_t signalTicks = 0;
    // The last native error code, set by the check functions and cleared by a successful APN check
    // or by reading a provider error.
    int32_t native = 0;
    bool requested = false;
    uint32_t requestTicks = 0;
    uint32_t connectTicks = 0;
    QxLinkEventHookFn hook = nullptr;
};

GprsSim gGprs;

void gprsPhysicalConnect() {
    // There is no network check here. With the PC network down the state stays 3.
    if (gGprs.state != kGprsConnecting || !PCWin_EthConnected()) return;
    gGprs.state = kGprsConnected;
    gGprs.connectTicks = now();
}

}  // namespace

QxRandomFn QX_LinkSetRandom(QxRandomFn random) {
    QxRandomFn previous = gRandom;
    // A null argument restores QX_Rand.
    gRandom = random ? random : QX_Rand;
    return previous;
}

// ---- Wi-Fi ----

void Native_WifiInit() {
    // The tables are freed before the record is reset, since the reset drops their pointers. The
    // hook is carried over.
    QxLinkEventHookFn hook = gWifi.hook;
    freeScanTables();
    gWifi = WifiSim{};
    gWifi.hook = hook;
    gWifi.state = kWifiReady;
    // A byte key, so 0..255 networks.
    gWifi.networks = SystemGetKeyByte("wifi.available.net");
    gWifi.dynamicSignal = SystemGetKeyBoolean("wifi.dynamic_signal", false);
}

// Unlike init, this also drops the hook.
void Native_WifiTerm() {
    freeScanTables();
    gWifi = WifiSim{};
}

bool Native_WifiSupported() { return SystemGetKeyBoolean("wifi.support", false); }

bool Native_WifiConnect(const WifiConnectParams* params, const LinkFeedback* feedback) {
    // Without support or params the state is left unchanged.
    if (!Native_WifiSupported() || !params) return false;
    copyText(gWifi.ssid, sizeof gWifi.ssid, params->ssid);
    copyText(gWifi.password, sizeof gWifi.password, params->password);
    gWifi.requested = true;
    gWifi.requestTicks = now();
    gWifi.state = kWifiConnecting;
    if (params->wait) return Native_WifiWait(params->timeout, true, feedback);
    // The one non-blocking step can complete the connection when no delay is configured. Its
    // result is ignored.
    Native_WifiWait(params->timeout, false, feedback);
    return true;
}

bool Native_WifiWait(uint32_t timeout, bool blocking, const LinkFeedback* feedback) {
    // An existing connection ends the wait before any delay or key is read.
    if (gWifi.state == kWifiConnected) return true;
    const uint32_t start = now();
    do {
        // The delay is read again on every pass, so a key changed during a wait takes effect. With
        // a delay of 3000, a time-out of 1000 and no feedback, the first pass pauses 1000 ms and
        // the second ends with state 6.
        const uint32_t delay = SystemGetKeyDWord("wifi.toconnect");
        if (delay && gWifi.requested && since(gWifi.requestTicks) < delay) {
            // A non-blocking step inside the delay returns false with the state still 2.
            if (!blocking) break;
            // The order is feedback first, then the time-out, then the pause. A refusal and a stop
            // both give state 7.
            if (!askFeedback(feedback, gWifi.state, since(start), timeout)) {
                gWifi.state = kWifiCancelled;
                return false;
            }
            if (timeout && since(start) >= timeout) {
                gWifi.state = kWifiTimedOut;
                return false;
            }
            if (!pause(gWifi.requestTicks, delay, start, timeout, feedback)) {
                gWifi.state = kWifiCancelled;
                return false;
            }
            // In a do-while, continue jumps to the loop test, which holds here because the wait
            // blocks and the state is still 2.
            continue;
        }
        // With "wifi.success" false the state stays 2 and the result is false.
        if (!SystemGetKeyBoolean("wifi.success", true)) return false;
        wifiPhysicalConnect();
    } while (blocking && gWifi.state == kWifiConnecting);
    return gWifi.state == kWifiConnected;
}

void Native_WifiDisconnect() {
    // Applies from any state. Clearing requested means a later wait skips the delay. dropped and
    // online are left as they are.
    gWifi.state = kWifiDisconnected;
    gWifi.ssid[0] = gWifi.password[0] = '\0';
    gWifi.requested = false;
}

bool Native_WifiIsConnected() { return gWifi.state == kWifiConnected; }
int32_t Native_WifiState() { return gWifi.state; }
const char* Native_WifiSsid() { return gWifi.ssid; }

uint8_t Native_WifiSignalLevel() {
    // Without dynamic signal the level is always 100 and no forced drop ever happens.
    if (!gWifi.dynamicSignal) return 100;
    if (gWifi.signal != 0 && since(gWifi.signalTicks) <= kSignalDrawMs) return gWifi.signal;
    uint8_t level = 0;
    // Up to ten draws of 0..100 look for a value above 19. The tenth draw is kept even when low,
    // and a 0 is drawn again at the next ask.
    for (int draw = 0; draw < 10; ++draw) {
        level = static_cast<uint8_t>(gRandom() % 101);
        if (level > 19) break;
    }
    gWifi.signal = level;
    gWifi.signalTicks = now();
    const uint32_t dropAfter = SystemGetKeyDWord("wifi.todisconnet");
    // A drop is checked only when a level is drawn. Marking dropped starts the 30 s window in
    // which the network check fails.
    if (dropAfter && gWifi.state == kWifiConnected && since(gWifi.connectTicks) >= dropAfter) {
        Native_WifiDisconnect();
        gWifi.dropped = true;
        gWifi.dropTicks = now();
        gWifi.online = false;
        if (gWifi.hook) gWifi.hook(18, 1);
    }
    return gWifi.signal;
}

bool Native_WifiOnline() { return gWifi.online; }

void Native_WifiSetOnlineMode(int mode) { gWifi.online = mode != 0; }

void Native_WifiScanStart() {
    // Calling again restarts the 5 s timer.
    gWifi.scanning = true;
    gWifi.scanTicks = now();
}

int Native_WifiScanStatus() {
    if (!gWifi.scanning) return 0;
    return since(gWifi.scanTicks) >= kScanMs ? 2 : 1;
}

// Only clears the flag; the drawn tables stay for later scans.
void Native_WifiScanFinish() { gWifi.scanning = false; }

TList* Native_WifiScanResult() {
    // Scanning stays set, so repeated calls build fresh lists with new signals over the same
    // tables.
    if (Native_WifiScanStatus() != 2) return nullptr;
    if (gWifi.networks == 0) {
        gWifi.state = kWifiNoNetwork;
        return nullptr;
    }
    if (!gWifi.generated) generateScanTables();
    if (!gWifi.generated) return nullptr;
    auto* networks = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    for (uint32_t i = 0; networks && i < gWifi.networks; ++i) {
        char name[32];
        // The names count from 1, so the SSID "REDE-03" is the third entry and its number part
        // matches the network check.
        std::snprintf(name, sizeof name, "REDE-%02u", i + 1);
        uint8_t signal = static_cast<uint8_t>(gRandom() % 101);
        // The network asked for never shows a signal of 0; it shows 50 instead.
        if (signal == 0 && std::strcmp(name, gWifi.ssid) == 0) signal = 50;
        bool ok = StructAdd(networks, QX_TYPE_STRUCT);
        auto* fields = ok ? static_cast<TList*>(static_cast<TVariant*>(networks->items[networks->count - 1])->value)
                          : nullptr;
        // Each entry holds a word 0, the name, its authentication, its security and the signal
        // byte.
        ok = ok && setField(fields, QX_TYPE_WORD, 0, nullptr) && setField(fields, QX_TYPE_STRING, 0, name) &&
             setField(fields, QX_TYPE_WORD, gWifi.authentication[i], nullptr) &&
             setField(fields, QX_TYPE_WORD, gWifi.security[i], nullptr) &&
             setField(fields, QX_TYPE_BYTE, signal, nullptr);
        // A failed field destroys the whole list. The loop goes on only while networks is
        // non-null.
        if (!ok) TypeDestroy(QX_TYPE_STRUCT, &networks);
    }
    return networks;
}

void Native_WifiSetHook(QxLinkEventHookFn hook) { gWifi.hook = hook; }

// ---- GPRS ----

void Native_GPRSInit() {
    // The hook is carried over. An empty APN or SIM number turns the ready state into 8.
    QxLinkEventHookFn hook = gGprs.hook;
    gGprs = GprsSim{};
    gGprs.hook = hook;
    gGprs.state = kGprsReady;
    keyText("wless.apn", gGprs.apn, sizeof gGprs.apn);
    keyText("wless.simcard", gGprs.sim, sizeof gGprs.sim);
    // A missing firmware key gives this fallback text.
    keyText("wless.firmware", gGprs.firmware, sizeof gGprs.firmware, "H330S_V1H.10.30");
    if (!gGprs.apn[0] || !gGprs.sim[0]) gGprs.state = kGprsNotConfigured;
    gGprs.dynamicSignal = SystemGetKeyBoolean("wless.dynamic_signal", false);
}

void Native_GPRSTerm() { gGprs = GprsSim{}; }

bool Native_GPRSSupported() { return SystemGetKeyBoolean("wless.support", false); }

bool Native_GPRSRegistered() {
    // When the key is missing this reads as registered.
    if (SystemGetKeyBoolean("wless.registered", true)) return true;
    gGprs.native = kGprsNativeNotRegistered;
    return false;
}

bool Native_GPRSBatteryLow() {
    if (QX_KeyBatteryLevel() >= 2) return false;
    gGprs.native = kGprsNativeBatteryLow;
    return true;
}

bool Native_GPRSCritical() {
    if (!SystemGetKeyBoolean("wless.critical", false)) return false;
    gGprs.native = kGprsNativeCritical;
    return true;
}

bool Native_GPRSProviderError() {
    // Reading a provider error clears the native code.
    if (gGprs.native != kGprsNativeApnRefused) return false;
    gGprs.native = 0;
    return true;
}

bool Native_GPRSConnect(const GprsConnectParams* params, const LinkFeedback* feedback) {
    // A missing registration returns false with native -1002 and leaves the state unchanged.
    if (!params || !Native_GPRSRegistered()) return false;
    // Evaluation stops at the first true test, so low battery sets -1001 and skips the critical
    // check. The stored signal is 0 before any level ask, so the connect is refused.
    if (Native_GPRSBatteryLow() || Native_GPRSCritical() || gGprs.signal < 10) {
        gGprs.state = kGprsRefused;
        return false;
    }
    gGprs.state = kGprsReady;
    // A null or empty APN, or one differing from "wless.apn", gives state 9 and native -1000.
    if (!params->apn || !params->apn[0] || std::strcmp(params->apn, gGprs.apn) != 0) {
        gGprs.native = kGprsNativeApnRefused;
        gGprs.state = kGprsApnRefused;
        return false;
    }
    // Passes through attached to connecting, clears the native code and starts the connection
    // delay.
    gGprs.state = kGprsAttached;
    gGprs.native = 0;
    gGprs.requested = true;
    gGprs.requestTicks = now();
    gGprs.state = kGprsConnecting;
    if (params->wait) return Native_GPRSWait(params->timeout, true, feedback);
    Native_GPRSWait(params->timeout, false, feedback);
    return true;
}

bool Native_GPRSWait(uint32_t timeout, bool blocking, const LinkFeedback* feedback) {
    if (gGprs.state == kGprsConnected) return true;
    const uint32_t start = now();
    bool failed = false;
    do {
        const uint32_t delay = SystemGetKeyDWord("wless.toconnect");
        if (delay && gGprs.requested && since(gGprs.requestTicks) < delay) {
            if (!blocking) break;
            if (!askFeedback(feedback, gGprs.state, since(start), timeout)) {
                gGprs.state = kGprsCancelled;
                // Failures break out instead of returning, so the shared tail below can clear
                // requested.
                failed = true;
                break;
            }
            if (timeout && since(start) >= timeout) {
                gGprs.state = kGprsTimedOut;
                failed = true;
                break;
            }
            if (!pause(gGprs.requestTicks, delay, start, timeout, feedback)) {
                gGprs.state = kGprsCancelled;
                failed = true;
                break;
            }
            continue;
        }
        gprsPhysicalConnect();
    } while (blocking && gGprs.state == kGprsConnecting);
    const bool connected = gGprs.state == kGprsConnected;
    // A cancel, a time-out or an unsuccessful blocking wait clears requested. A non-blocking step
    // inside the delay keeps it, so later waits continue the same delay.
    if (!connected && (failed || blocking)) gGprs.requested = false;
    return connected;
}

void Native_GPRSDisconnect() {
    // Only these three states go back to ready; refused, not configured, off and the failed states
    // stay as they are.
    if (gGprs.state == kGprsConnected || gGprs.state == kGprsConnecting || gGprs.state == kGprsAttached)
        gGprs.state = kGprsReady;
    gGprs.requested = false;
}

bool Native_GPRSIsConnected() { return gGprs.state == kGprsConnected; }
int32_t Native_GPRSState() { return gGprs.state; }

uint8_t Native_GPRSSignalLevel() {
    // The fixed level is also stored, so the connect's check sees 31, which passes the minimum of
    // 10.
    if (!gGprs.dynamicSignal) return gGprs.signal = 31;
    // Unlike Wi-Fi, a level exactly 10 s old is still reused. While connecting the stored level is
    // returned without a draw.
    const bool due = gGprs.signal == 0 || since(gGprs.signalTicks) > kSignalDrawMs;
    if (!due || gGprs.state == kGprsConnecting) return gGprs.signal;
    uint8_t level = 0;
    // Up to three draws of 0..31 look for a value above 4; the third is kept even when low.
    for (int draw = 0; draw < 3; ++draw) {
        level = static_cast<uint8_t>(gRandom() & 31);
        if (level > 4) break;
    }
    gGprs.signal = level;
    gGprs.signalTicks = now();
    const uint32_t dropAfter = SystemGetKeyDWord("wless.todisconnet");
    if (dropAfter && gGprs.state == kGprsConnected && since(gGprs.connectTicks) >= dropAfter) {
        // A drop turns the link off rather than back to ready, and clears requested.
        gGprs.state = kGprsOff;
        gGprs.requested = false;
        if (gGprs.hook) gGprs.hook(10, 1);
    }
    return gGprs.signal;
}

uint8_t Native_GPRSStoredSignal() { return gGprs.signal; }
// 2 whenever a SIM number is configured.
uint8_t Native_GPRSSimStatus() { return gGprs.sim[0] ? 2 : 0; }
const char* Native_GPRSSimNumber() { return gGprs.sim; }
const char* Native_GPRSFirmware() { return gGprs.firmware; }
int32_t Native_GPRSNativeError() { return gGprs.native; }
void Native_GPRSSetHook(QxLinkEventHookFn hook) { gGprs.hook = hook; }
