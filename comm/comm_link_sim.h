// The simulated Wi-Fi and GPRS links. The PC has no radio: each link is a
// state machine driven by system keys ("wifi.*", "wless.*",
// "battery.level"), so a tester chooses support, connection delays, signal
// behaviour, failures and forced drops, while the traffic itself goes over
// the PC's network.
//
// Time comes from the terminal clock (QX_GetTicks; tests install a virtual
// clock) and chance from a random source (QX_Rand unless a test installs
// another with QX_LinkSetRandom), so a test knows every state exactly.
//
// Wi-Fi states: 1 ready, 2 connecting, 4 connected, 5 disconnected, 6 wait
// timed out, 7 cancelled, 15 wrong password, 23 network not available.
// GPRS states: 0 off, 1 ready, 2 attached, 3 connecting, 4 connected, 5
// refused (battery, critical error or weak signal), 6 wait timed out, 7
// cancelled, 8 no APN or SIM configured, 9 APN refused. GPRS native errors:
// -1000 APN refused by the provider, -1001 battery low, -1002 not
// registered, -1003 critical error.
//
// Rules worth knowing:
// - "battery.level" missing reads 0, which is low: a GPRS connect is refused.
// - The stored GPRS signal is 0 until something first asks for the level
//   (the status bar does while it runs), and a connect before that is
//   refused as weak signal.
// - The simulated access point's password is the number part of the SSID
//   (after '-') four times: "REDE-03" has "03030303".
// - A forced drop ("wifi.todisconnet", "wless.todisconnet") happens when a
//   signal level is drawn (at the first ask and then at most every 10 s)
//   once that long has passed since connecting; the event hook hears
//   (18, 1) for Wi-Fi and (10, 1) for GPRS.
#pragma once

#include <cstdint>

#include "comm/comm_links.h"

struct TList;

enum : int32_t {
    kWifiReady = 1,
    kWifiConnecting = 2,
    kWifiConnected = 4,
    kWifiDisconnected = 5,
    kWifiTimedOut = 6,
    kWifiCancelled = 7,
    kWifiWrongPassword = 15,
    kWifiNoNetwork = 23,
};

enum : int32_t {
    kGprsOff = 0,
    kGprsReady = 1,
    kGprsAttached = 2,
    kGprsConnecting = 3,
    kGprsConnected = 4,
    kGprsRefused = 5,
    kGprsTimedOut = 6,
    kGprsCancelled = 7,
    kGprsNotConfigured = 8,
    kGprsApnRefused = 9,
};

enum : int32_t {
    kGprsNativeApnRefused = -1000,
    kGprsNativeBatteryLow = -1001,
    kGprsNativeNotRegistered = -1002,
    kGprsNativeCritical = -1003,
};

// A source of random numbers 0..32767 (QX_Rand unless replaced); returns the previous one.
using QxRandomFn = int (*)();
QxRandomFn QX_LinkSetRandom(QxRandomFn random);

// Progress while a simulation waits: call(state, elapsed ms, timeout ms)
// answers whether to go on (a key waiting now is the feedback's to read:
// the wait ends on one). With period non-zero the feedback is also called
// at least that often (progress reports); with 0 only when a key comes.
struct LinkFeedback {
    bool (*call)(int32_t state, int32_t elapsedMs, int32_t timeoutMs);
    uint32_t period;
};

struct WifiConnectParams {
    bool wait;
    const char* ssid;
    const char* password;
    uint32_t timeout;  // ms, 0: none
};

struct GprsConnectParams {
    bool wait;
    uint8_t contextId;
    const char* apn;
    const char* pin;
    const char* user;
    const char* password;
    uint32_t timeout;  // ms, 0: none
};

// ---- Wi-Fi ----
void Native_WifiInit();
void Native_WifiTerm();
bool Native_WifiSupported();  // "wifi.support"
// Starts a connection; with the wait flag the result is that of a blocking
// wait, without it one step is made and the result is true.
bool Native_WifiConnect(const WifiConnectParams* params, const LinkFeedback* feedback);
bool Native_WifiWait(uint32_t timeout, bool blocking, const LinkFeedback* feedback);
void Native_WifiDisconnect();
bool Native_WifiIsConnected();
int32_t Native_WifiState();
const char* Native_WifiSsid();  // the SSID asked for ("" when none)
// 100 without "wifi.dynamic_signal"; else drawn (20..100 mostly) at the
// first ask and at most every 10 s, which is when a forced drop happens.
uint8_t Native_WifiSignalLevel();
bool Native_WifiOnline();
void Native_WifiScanStart();
int Native_WifiScanStatus();  // 1 scanning, 2 done (5 s after the start), else 0
// The networks of a finished scan as a new struct typed value, or null
// (none configured: state 23 too).
TList* Native_WifiScanResult();
void Native_WifiScanFinish();
void Native_WifiSetHook(QxLinkEventHookFn hook);

// ---- GPRS ----
void Native_GPRSInit();
void Native_GPRSTerm();
bool Native_GPRSSupported();  // "wless.support"
bool Native_GPRSConnect(const GprsConnectParams* params, const LinkFeedback* feedback);
bool Native_GPRSWait(uint32_t timeout, bool blocking, const LinkFeedback* feedback);
void Native_GPRSDisconnect();
bool Native_GPRSIsConnected();
int32_t Native_GPRSState();
// 31 without "wless.dynamic_signal"; else drawn at the first ask and at most
// every 10 s (never while connecting). Stores the level the connect checks.
uint8_t Native_GPRSSignalLevel();
uint8_t Native_GPRSStoredSignal();  // what the last ask stored (0 before any)
uint8_t Native_GPRSSimStatus();     // 2 with a SIM number, else 0
const char* Native_GPRSSimNumber();
const char* Native_GPRSFirmware();
int32_t Native_GPRSNativeError();
bool Native_GPRSRegistered();      // "wless.registered" (false: native -1002)
bool Native_GPRSBatteryLow();      // battery level below 2 (native -1001)
bool Native_GPRSCritical();        // "wless.critical" (native -1003)
bool Native_GPRSProviderError();   // native -1000; reading it clears it
void Native_GPRSSetHook(QxLinkEventHookFn hook);
