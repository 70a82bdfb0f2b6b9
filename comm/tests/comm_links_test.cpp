// The network links: the GPRS and Wi-Fi simulations driven by system keys,
// on a virtual clock and a random source that replays given numbers, as
// tables of cases (keys -> states, link errors -> device errors); forced
// drops and the event hook; the Wi-Fi scan; the wireless registry; the data
// link and its feedback; Ethernet from a folder standing for /sys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/comm_link_sim.h"
#include "comm/comm_links.h"
#include "comm/tests/comm_test_support.h"
#include "core/qx_clock.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "terminal/keyboard.h"
#include "typed/typed_value.h"

using commtest::CommFixture;
using commtest::ScriptedRandom;

namespace {

// One notification recorded from the link simulations' event hook: the event number and its value.
struct Event {
    int32_t event, value;
};
// Cleared in SetUp; a GPRS forced drop leaves one entry (10, 1) here and a Wi-Fi forced drop one
// entry (18, 1).
std::vector<Event> gEvents;
// Start installs this as both the wireless and the Wi-Fi notify callback; it only records the pair
// and answers 0.
int32_t recordEvent(int32_t event, int32_t value) {
    gEvents.push_back({event, value});
    return 0;
}

// The three arguments a link feedback receives; in the GPRS progress test a is the link state, b
// the ms waited so far in steps of 100 and c the link's time-out.
struct FeedbackCall {
    int32_t a, b, c;
};
std::vector<FeedbackCall> gFeedbackCalls;
// What deviceFeedback answers: SetUp puts it back to 1, which lets a connect go on; a test sets 0
// to make the wait end as cancelled.
int32_t gFeedbackAnswer = 1;
// Ignores the device pointer and records every call, so a test can count the progress calls and
// check each one.
int32_t deviceFeedback(void*, int32_t a, int32_t b, int32_t c) {
    gFeedbackCalls.push_back({a, b, c});
    return gFeedbackAnswer;
}

// Copies into memory from QX_MemMAlloc, with one extra byte for the terminator, so FreeLinks and
// the tests can release it with QX_MemFree.
char* ArenaText(const char* text) {
    char* copy = nullptr;
    EXPECT_TRUE(QX_MemMAlloc(&copy, std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// The crypt value holds the text's bytes without the terminator; the caller releases it with
// TypeDestroy.
TCrypt* Crypt(const char* text) {
    auto* crypt = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    EXPECT_TRUE(CryptSet(crypt, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text))));
    return crypt;
}

// Each test runs on a virtual clock and a scripted random source, so connect delays, signal draws
// and scan tables come out the same on every run.
class Links : public CommFixture {
protected:
    // Puts the scripted random source in place and clears the recorded events, feedback calls,
    // scripted keys and data link, so no test sees what an earlier one left.
    void SetUp() override {
        CommFixture::SetUp();
        // The previous source is kept so TearDown can put it back.
        previousRandom_ = QX_LinkSetRandom(ScriptedRandom::next);
        ScriptedRandom::set({});
        gEvents.clear();
        gFeedbackCalls.clear();
        gFeedbackAnswer = 1;
        QX_KeybScriptReset();
        DataLinkReset();
    }
    // Stops the simulations first, then frees the fixture's link texts, then restores the random
    // source and the keyboard script.
    void TearDown() override {
        QX_LinksTerm();
        FreeLinks();
        QX_LinkSetRandom(previousRandom_);
        QX_KeybScriptReset();
        CommFixture::TearDown();
    }
    // Writes the keys and starts the simulations as the terminal does.
    void Start(const std::string& keys) {
        // The keys are written before QX_LinksInit, so the simulations start from them; the notify
        // callbacks are set after the init.
        Keys(keys);
        QX_LinksInit();
        QX_WLSetCallBackNotifyEvent(recordEvent);
        QX_WFSetCallBackNotifyEvent(recordEvent);
    }
    // Overwrites gprs_ without freeing its earlier APN text, so a test that builds a second link
    // in the same test calls FreeLinks between the two.
    GprsLink& Gprs(const char* apn, bool wait = true, uint32_t timeout = 30000) {
        gprs_ = GprsLink{};
        gprs_.apn = ArenaText(apn);
        gprs_.waitFlag = wait ? 1 : 0;
        gprs_.timeout = timeout;
        gprs_.contextId = 1;
        return gprs_;
    }
    // A null password leaves no crypt at all, which the "no password" case relies on.
    WifiLink& Wifi(const char* ssid, const char* password, bool wait = true, uint32_t timeout = 30000) {
        wifi_ = WifiLink{};
        wifi_.ssid = ArenaText(ssid);
        wifi_.password = password ? Crypt(password) : nullptr;
        wifi_.waitFlag = wait ? 1 : 0;
        wifi_.timeout = timeout;
        return wifi_;
    }
    // Frees both fixture links' owned texts; it is called after each table case and again in
    // TearDown.
    void FreeLinks() {
        QX_MemFree(&gprs_.apn);
        QX_MemFree(&wifi_.ssid);
        TypeDestroy(QX_TYPE_CRYPT, &wifi_.password);
    }

    // Declared before clockScope_ because members are built in declaration order and the scope
    // needs the clock to exist; the clock starts at 1000, so tests measure time as differences of
    // elapsed().
    QxVirtualClock clock_{1000};
    QxClockScope clockScope_{clock_};
    QxRandomFn previousRandom_ = nullptr;
    GprsLink gprs_{};
    WifiLink wifi_{};
};

// No battery.level key here: the "battery.level missing" case shows a connect is then refused as
// battery low (native battery-low error, link error 7, device error 15).
constexpr const char* kGprsKeys = "wless.support=1\nwless.apn=internet\nwless.simcard=8955001\n";

// ---- GPRS ----

TEST_F(Links, GprsConnectionsByTheKeys) {
    // One row per key set: what a connect with the wait flag does, and the errors it leaves on the
    // link and for scripts.
    struct Case {
        const char* name;
        std::string keys;
        bool askSignal;        // something asked for the signal level before the connect
        const char* apn;
        bool connected;
        int32_t state;
        int32_t native;        // the link's native error after the connect
        int32_t linkError;     // the link's error code after the connect
        int32_t deviceError;   // what getError shows scripts
        uint32_t elapsed;      // ms the connect took on the clock
    } cases[] = {
        {"no SIM card", "wless.support=1\nwless.apn=internet\nbattery.level=5\n", true, "internet", false,
         kGprsNotConfigured, 0, 2, 8, 0},
        {"battery.level missing", kGprsKeys, true, "internet", false, kGprsRefused, kGprsNativeBatteryLow, 7, 15, 0},
        {"battery low", std::string(kGprsKeys) + "battery.level=1\n", true, "internet", false, kGprsRefused,
         kGprsNativeBatteryLow, 7, 15, 0},
        {"signal not asked yet", std::string(kGprsKeys) + "battery.level=5\n", false, "internet", false,
         kGprsRefused, 0, 12, 24, 0},
        {"another APN", std::string(kGprsKeys) + "battery.level=5\n", true, "other", false, kGprsApnRefused,
         kGprsNativeApnRefused, 11, 23, 0},
        {"no APN configured", "wless.support=1\nwless.simcard=8955001\nbattery.level=5\n", true, "internet", false,
         kGprsApnRefused, kGprsNativeApnRefused, 11, 23, 0},
        {"not registered", std::string(kGprsKeys) + "battery.level=5\nwless.registered=0\n", true, "internet",
         false, kGprsReady, kGprsNativeNotRegistered, 9, 20, 0},
        {"critical error", std::string(kGprsKeys) + "battery.level=5\nwless.critical=1\n", true, "internet", false,
         kGprsRefused, kGprsNativeCritical, 13, 25, 0},
        {"connects", std::string(kGprsKeys) + "battery.level=5\n", true, "internet", true, kGprsConnected, 0, 0, 0,
         0},
        {"connects after its delay", std::string(kGprsKeys) + "battery.level=3\nwless.toconnect=3000\n", true,
         "internet", true, kGprsConnected, 0, 0, 0, 3000},
        {"wait shorter than the delay", std::string(kGprsKeys) + "battery.level=3\nwless.toconnect=5000\n", true,
         "internet", false, kGprsTimedOut, 0, 6, 2, 2000},
    };
    // Each case starts fresh simulations from its keys and ends with QX_LinksTerm and FreeLinks,
    // so states and delays do not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.keys);
        // The "signal not asked yet" row skips this query and is refused with link error 12
        // (device 24), so the other rows ask for the signal first; the level is 31 without dynamic
        // signal.
        if (c.askSignal) {
            EXPECT_EQ(QX_WLGetSignalLevel(nullptr), 31);
        }
        // Only that row waits 2000 ms: with wless.toconnect=5000 the connect times out after the
        // clock moves exactly 2000 ms (link error 6, device error 2).
        GprsLink& link = Gprs(c.apn, true, std::string(c.name) == "wait shorter than the delay" ? 2000 : 30000);
        // The virtual clock moves only while a connect waits, so the difference is the wait
        // itself: 3000 ms for wless.toconnect=3000, 0 for the immediate rows.
        const uint64_t before = clock_.elapsed();
        EXPECT_EQ(QX_WLConnect(nullptr, &link), c.connected);
        EXPECT_EQ(clock_.elapsed() - before, c.elapsed);
        EXPECT_EQ(Native_GPRSState(), c.state);
        EXPECT_EQ(link.nativeError, c.native);
        EXPECT_EQ(link.errorCode, c.linkError);
        EXPECT_EQ(QX_GprsDeviceError(link.errorCode), c.deviceError);
        EXPECT_EQ(QX_WLIsConnected(nullptr), c.connected);
        EXPECT_EQ(DataLinkConnected(), c.connected);
        QX_LinksTerm();
        FreeLinks();
    }
}

// An APN refusal first shows link error 11 (device error 23); reading the native error once clears
// it and leaves link error 8, which scripts see as 255.
TEST_F(Links, AnApnRefusalReadsAsProviderErrorOnce) {
    Start(std::string(kGprsKeys) + "battery.level=5\n");
    QX_WLGetSignalLevel(nullptr);
    GprsLink& link = Gprs("other");
    EXPECT_FALSE(QX_WLConnect(nullptr, &link));
    EXPECT_EQ(link.errorCode, 11);
    QX_WLUpdateNativeError(&link);  // reading the provider error cleared it
    EXPECT_EQ(link.nativeError, 0);
    EXPECT_EQ(link.errorCode, 8);
    EXPECT_EQ(QX_GprsDeviceError(8), 255);
}

// Without the wait flag the connect returns true at 0 ms in the connecting state with link error
// 10, which reads as device error 0; setting the flag and calling QX_WLWaitDataLink then waits the
// full 5000 ms and clears the error.
TEST_F(Links, AConnectWithoutTheWaitFlagReturnsAtOnceAndTheWaitFinishesIt) {
    Start(std::string(kGprsKeys) + "battery.level=5\nwless.toconnect=5000\n");
    QX_WLGetSignalLevel(nullptr);
    GprsLink& link = Gprs("internet", false);
    EXPECT_TRUE(QX_WLConnect(nullptr, &link));
    EXPECT_EQ(clock_.elapsed(), 0u);
    EXPECT_EQ(Native_GPRSState(), kGprsConnecting);
    EXPECT_EQ(link.errorCode, 10);
    EXPECT_EQ(QX_GprsDeviceError(10), 0);
    link.waitFlag = 1;
    EXPECT_TRUE(QX_WLWaitDataLink(nullptr, &link));
    EXPECT_EQ(clock_.elapsed(), 5000u);
    EXPECT_EQ(link.errorCode, 0);
}

// With wless.toconnect=1000 the feedback is called ten times while connecting, at 0, 100, ..., 900
// ms, each time with the 30000 ms time-out as its third argument.
TEST_F(Links, TheDeviceFeedbackHearsProgressEvery100MsAndCanCancel) {
    Start(std::string(kGprsKeys) + "battery.level=5\nwless.toconnect=1000\n");
    QX_WLGetSignalLevel(nullptr);
    GprsLink& link = Gprs("internet", true, 30000);
    link.feedback = deviceFeedback;
    EXPECT_TRUE(QX_WLConnect(nullptr, &link));
    ASSERT_EQ(gFeedbackCalls.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(gFeedbackCalls[i].a, kGprsConnecting);
        EXPECT_EQ(gFeedbackCalls[i].b, static_cast<int32_t>(100 * i));
        EXPECT_EQ(gFeedbackCalls[i].c, 30000);
    }
    // Ends the first run before the second, because Gprs overwrites the fixture's link.
    QX_LinksTerm();
    FreeLinks();

    Start(std::string(kGprsKeys) + "battery.level=5\nwless.toconnect=1000\n");
    QX_WLGetSignalLevel(nullptr);
    GprsLink& cancelled = Gprs("internet");
    cancelled.feedback = deviceFeedback;
    // A feedback answering 0 cancels the connect: state cancelled, link error 5, device error 13.
    gFeedbackAnswer = 0;
    EXPECT_FALSE(QX_WLConnect(nullptr, &cancelled));
    EXPECT_EQ(Native_GPRSState(), kGprsCancelled);
    EXPECT_EQ(cancelled.errorCode, 5);
    EXPECT_EQ(QX_GprsDeviceError(5), 13);
}

TEST_F(Links, TheCancelKeyStopsAConnectionWait) {
    Start(std::string(kGprsKeys) + "battery.level=5\nwless.toconnect=60000\n");
    QX_WLGetSignalLevel(nullptr);
    GprsLink& link = Gprs("internet");
    // The key is pushed before the connect, and the clock has not moved when the connect returns
    // false, so the key stops the wait before any time passes.
    QX_KeybScriptPush(0xFF1B);
    EXPECT_FALSE(QX_WLConnect(nullptr, &link));
    EXPECT_EQ(Native_GPRSState(), kGprsCancelled);
    EXPECT_EQ(clock_.elapsed(), 0u);
}

// Before any query the stored signal is 0. Draws keep only the low 5 bits: 2 and 3 are not above
// 4, and 64 + 20 gives 20, using all three scripted numbers.
TEST_F(Links, GprsSignalDrawsAndTheForcedDrop) {
    Start(std::string(kGprsKeys) + "battery.level=5\nwless.dynamic_signal=1\nwless.todisconnet=5000\n");
    EXPECT_EQ(Native_GPRSStoredSignal(), 0);
    // Up to three draws (low 5 bits), stopping at the first above 4.
    ScriptedRandom::set({2, 3, 64 + 20});
    EXPECT_EQ(QX_WLGetSignalLevel(nullptr), 20);
    EXPECT_EQ(ScriptedRandom::left(), 0u);
    // Asked again within 10 s, the stored level comes back without a draw.
    EXPECT_EQ(QX_WLGetSignalLevel(nullptr), 20);  // kept for 10 s
    GprsLink& link = Gprs("internet");
    ASSERT_TRUE(QX_WLConnect(nullptr, &link));
    // 10001 ms after the connect, the 5000 ms of wless.todisconnet have passed: the next query
    // draws 25, turns the link off, reports event 10 with value 1 and takes the data link down.
    clock_.advance(10001);
    ScriptedRandom::set({25});
    EXPECT_EQ(QX_WLGetSignalLevel(nullptr), 25);
    EXPECT_EQ(Native_GPRSState(), kGprsOff);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].event, 10);
    EXPECT_EQ(gEvents[0].value, 1);
    EXPECT_FALSE(DataLinkConnected());
    // Three low draws: the last one stays.
    clock_.advance(10001);
    // 1, 2 and 3 are all 4 or less, so all three draws are used and the third, 3, is the result.
    ScriptedRandom::set({1, 2, 3});
    EXPECT_EQ(QX_WLGetSignalLevel(nullptr), 3);
}

// While a connect is still under way the query returns the stored 12 even after 20 s, and the
// scripted 30 stays unread.
TEST_F(Links, GprsSignalIsNotDrawnWhileConnecting) {
    Start(std::string(kGprsKeys) + "battery.level=5\nwless.dynamic_signal=1\nwless.toconnect=60000\n");
    ScriptedRandom::set({12});
    EXPECT_EQ(QX_WLGetSignalLevel(nullptr), 12);
    GprsLink& link = Gprs("internet", false);
    EXPECT_TRUE(QX_WLConnect(nullptr, &link));
    clock_.advance(20000);
    ScriptedRandom::set({30});
    EXPECT_EQ(QX_WLGetSignalLevel(nullptr), 12);
    EXPECT_EQ(ScriptedRandom::left(), 1u);
}

TEST_F(Links, GprsInformationForTheDevice) {
    Start(std::string(kGprsKeys) + "wless.firmware=FW-2\n");
    TString* sim = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    // The third field receives the SIM text; the other two receive the signal level (31) and the
    // second figure (99).
    QxWirelessInfo info{0, 0, sim};
    EXPECT_TRUE(QX_WLGetConfig(nullptr, &info));
    EXPECT_EQ(info.signalLevel, 31);
    EXPECT_EQ(info.secondFigure, 99);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sim->data), sim->len), "8955001");
    EXPECT_STREQ(Native_GPRSFirmware(), "FW-2");
    EXPECT_EQ(Native_GPRSSimStatus(), 2);
    QxIpConfig config{};
    // The IP configuration is refused while there is no connection; the ring check answers 0.
    EXPECT_FALSE(QX_WLGetIPConfig(nullptr, &config));  // not connected
    TypeDestroy(QX_TYPE_STRING, &sim);
    EXPECT_EQ(QX_WLCheckRing(nullptr), 0);
}

// ---- Wi-Fi ----

constexpr const char* kWifiKeys = "wifi.support=1\nwifi.available.net=3\n";

// With wifi.available.net=3 the networks are REDE-01 to REDE-03, and each row's password that
// connects is the number repeated four times ("02020202"); a shorter text is a wrong password and
// REDE-05 is not there.
TEST_F(Links, WifiConnectionsByTheKeys) {
    struct Case {
        const char* name;
        std::string keys;
        const char* ssid;
        const char* password;  // null: none
        uint32_t timeout;
        bool connected;
        int32_t state;
        int32_t linkError;
        int32_t deviceError;
        int32_t native;
    } cases[] = {
        {"no Wi-Fi", "wifi.support=0\n", "REDE-02", "02020202", 30000, false, kWifiReady, 1, 2, kWifiReady},
        {"no password", kWifiKeys, "REDE-02", nullptr, 30000, false, kWifiReady, 1, 2, 19},
        {"the access point's password", kWifiKeys, "REDE-02", "02020202", 30000, true, kWifiConnected, 0, 0,
         kWifiConnected},
        {"a wrong password", kWifiKeys, "REDE-02", "0202", 30000, false, kWifiWrongPassword, 8, 16,
         kWifiWrongPassword},
        {"a network not there", kWifiKeys, "REDE-05", "05050505", 30000, false, kWifiNoNetwork, 12, 21,
         kWifiNoNetwork},
        {"wifi.success off", std::string(kWifiKeys) + "wifi.success=0\n", "REDE-01", "01010101", 30000, false,
         kWifiConnecting, 1, 2, kWifiConnecting},
        {"wait shorter than the delay", std::string(kWifiKeys) + "wifi.toconnect=5000\n", "REDE-01", "01010101",
         2000, false, kWifiTimedOut, 1, 2, kWifiTimedOut},
    };
    // As in the GPRS table, each row runs on fresh simulations and frees its link afterwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.keys);
        WifiLink& link = Wifi(c.ssid, c.password, true, c.timeout);
        EXPECT_EQ(QX_WFConnect(nullptr, &link), c.connected);
        EXPECT_EQ(Native_WifiState(), c.state);
        EXPECT_EQ(link.errorCode, c.linkError);
        EXPECT_EQ(link.nativeError, c.native);
        EXPECT_EQ(QX_WifiDeviceError(link.errorCode), c.deviceError);
        EXPECT_EQ(DataLinkConnected(), c.connected);
        QX_LinksTerm();
        FreeLinks();
    }
}

// Signal draws are taken modulo 101, up to ten of them, stopping at the first above 19: 5 and 19
// are passed over and 60 is kept. Drawn at once, 1000 ms have not passed, so the link stays up.
TEST_F(Links, WifiForcedDropThenNoNetworkFor30Seconds) {
    Start(std::string(kWifiKeys) + "wifi.dynamic_signal=1\nwifi.todisconnet=1000\n");
    WifiLink& link = Wifi("REDE-01", "01010101");
    ASSERT_TRUE(QX_WFConnect(nullptr, &link));
    EXPECT_TRUE(Native_WifiOnline());
    // Up to ten draws (modulo 101), stopping at the first above 19.
    ScriptedRandom::set({5, 19, 60});
    EXPECT_EQ(Native_WifiSignalLevel(), 60);
    EXPECT_TRUE(Native_WifiIsConnected());  // drawn at once: 1000 ms have not passed
    // 10001 ms later, 101 + 30 gives 30 and the forced drop has come due: state disconnected and
    // event 18 with value 1.
    clock_.advance(10001);
    ScriptedRandom::set({101 + 30});
    EXPECT_EQ(Native_WifiSignalLevel(), 30);
    EXPECT_EQ(Native_WifiState(), kWifiDisconnected);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].event, 18);
    EXPECT_EQ(gEvents[0].value, 1);
    // For 30000 ms after the drop a connect finds no network; after that it connects again.
    EXPECT_FALSE(QX_WFConnect(nullptr, &link));
    EXPECT_EQ(Native_WifiState(), kWifiNoNetwork);
    clock_.advance(30000);
    EXPECT_TRUE(QX_WFConnect(nullptr, &link));
    // Ten low draws: the last one stays.
    clock_.advance(10001);
    // None of these ten draws is above 19, so the tenth, 10, is kept.
    ScriptedRandom::set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(Native_WifiSignalLevel(), 10);
}

// Without wifi.dynamic_signal the level is 100 on its own scale; the services table reports the
// same link as 31 on the status bar's scale.
TEST_F(Links, WifiSignalIsAHundredWithoutDynamicSignal) {
    Start(kWifiKeys);
    EXPECT_EQ(Native_WifiSignalLevel(), 100);
    QxServices services{};
    QX_CommLinkServices(&services);
    EXPECT_EQ(services.links.wifiSignal(), 31);  // the status bar's scale
}

// Five fields per network: word 0, "REDE-nn", word authentication, word security, byte signal.
std::string ScanText(TList* networks) {
    std::string text;
    for (uint16_t i = 0; networks && i < networks->count; ++i) {
        auto* fields = static_cast<TList*>(static_cast<TVariant*>(networks->items[i])->value);
        auto field = [&](int k) { return static_cast<TVariant*>(fields->items[k])->value; };
        auto* name = static_cast<TString*>(field(1));
        text += std::to_string(*static_cast<uint16_t*>(field(0))) + " " +
                std::string(reinterpret_cast<char*>(name->data), name->len) + " " +
                std::to_string(*static_cast<uint16_t*>(field(2))) + " " +
                std::to_string(*static_cast<uint16_t*>(field(3))) + " " +
                std::to_string(*static_cast<uint8_t*>(field(4))) + ";";
    }
    return text;
}

// Scan status 0 means idle and 1 scanning with no result yet; the result is ready (2) exactly 5000
// ms after the start, not at 4999.
TEST_F(Links, WifiScansAreReady5SecondsAfterTheyStart) {
    Start(kWifiKeys);
    EXPECT_EQ(QX_WFScanStatus(nullptr), 0);
    EXPECT_TRUE(QX_WFScanStart(nullptr));
    EXPECT_EQ(QX_WFScanStatus(nullptr), 1);
    EXPECT_EQ(QX_WFScanAvailableNetworks(nullptr), nullptr);
    clock_.advance(4999);
    EXPECT_EQ(QX_WFScanStatus(nullptr), 1);
    clock_.advance(1);
    EXPECT_EQ(QX_WFScanStatus(nullptr), 2);
    // Authentication draws (modulo 5) until unlike the previous network's:
    // 10 -> 0 (like the start, 0), 13 -> 3; 8 -> 3 (like), 6 -> 1; 4 -> 4.
    // Security follows authentication, except that 3 keeps the previous
    // network's (0 for the first). Then one signal each (modulo 101).
    ScriptedRandom::set({10, 13, 8, 6, 4, 202, 55, 150});
    // After the authentication draws, the signals are 202 -> 0, 55 -> 55 and 150 -> 49.
    TList* networks = QX_WFScanAvailableNetworks(nullptr);
    EXPECT_EQ(ScanText(networks), "0 REDE-01 3 0 0;0 REDE-02 1 1 55;0 REDE-03 4 4 49;");
    TypeDestroy(QX_TYPE_STRUCT, &networks);
    // Generated once per run: the next result draws only signals; a network
    // named as the SSID asked for that draws 0 shows 50.
    WifiLink& link = Wifi("REDE-02", "02020202");
    ASSERT_TRUE(QX_WFConnect(nullptr, &link));
    // Only three signal draws this time: 7 stays 7, the connected REDE-02 draws 0 and shows 50,
    // and 101 gives 0.
    ScriptedRandom::set({7, 0, 101});
    networks = QX_WFScanAvailableNetworks(nullptr);
    EXPECT_EQ(ScanText(networks), "0 REDE-01 3 0 7;0 REDE-02 1 1 50;0 REDE-03 4 4 0;");
    TypeDestroy(QX_TYPE_STRUCT, &networks);
    // Finishing puts the scan status back to idle (0).
    EXPECT_TRUE(QX_WFScanFinish(nullptr));
    EXPECT_EQ(QX_WFScanStatus(nullptr), 0);
}

// With a single network, the one scripted number becomes its signal (7), and both authentication
// and security read 4.
TEST_F(Links, WifiScanTablesForOneNetworkTenEqualDrawsAndNone) {
    Start("wifi.support=1\nwifi.available.net=1\n");
    QX_WFScanStart(nullptr);
    clock_.advance(5000);
    ScriptedRandom::set({7});
    TList* networks = QX_WFScanAvailableNetworks(nullptr);
    EXPECT_EQ(ScanText(networks), "0 REDE-01 4 4 7;");
    TypeDestroy(QX_TYPE_STRUCT, &networks);
    QX_LinksTerm();

    Start("wifi.support=1\nwifi.available.net=2\n");
    QX_WFScanStart(nullptr);
    clock_.advance(5000);
    // Two networks: ten draws of 0 all equal the starting 0, so the tenth stays and REDE-01 keeps
    // 0. REDE-02 draws 3, keeps the previous security 0, and the signals are 1 and 2.
    ScriptedRandom::set({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2});
    networks = QX_WFScanAvailableNetworks(nullptr);
    EXPECT_EQ(ScanText(networks), "0 REDE-01 0 0 1;0 REDE-02 3 0 2;");
    TypeDestroy(QX_TYPE_STRUCT, &networks);
    QX_LinksTerm();

    // Without wifi.available.net the scan has no list and the link state becomes no network.
    Start("wifi.support=1\n");
    QX_WFScanStart(nullptr);
    clock_.advance(5000);
    EXPECT_EQ(QX_WFScanAvailableNetworks(nullptr), nullptr);
    EXPECT_EQ(Native_WifiState(), kWifiNoNetwork);
}

// Reading the IP configuration fails until connected, while setting it succeeds and adding a
// network answers -1. Once connected, the mode reads 1. A disconnect takes the data link down and
// clears its physical record.
TEST_F(Links, WifiConfigurationAnswersOnlyWhileConnected) {
    Start(kWifiKeys);
    QxIpConfig config{};
    EXPECT_FALSE(QX_WFGetIPConfig(nullptr, &config));
    EXPECT_TRUE(QX_WFSetIPConfig(nullptr, &config));
    EXPECT_EQ(QX_WFAddNetwork(nullptr), -1);
    WifiLink& link = Wifi("REDE-03", "03030303");
    ASSERT_TRUE(QX_WFConnect(nullptr, &link));
    EXPECT_TRUE(QX_WFGetIPConfig(nullptr, &config));
    EXPECT_EQ(config.mode, 1u);
    EXPECT_TRUE(QX_WFDisconnect(nullptr));
    EXPECT_EQ(Native_WifiState(), kWifiDisconnected);
    EXPECT_FALSE(DataLinkConnected());
    EXPECT_EQ(GetDataLinkPhysical(), nullptr);
}

// ---- translations ----

TEST(LinkErrors, TranslateIntoDeviceErrors) {
    // GPRS link error -> device error pairs; 8 and 14 both read as 255, 4 as 10 and 10 as 0.
    const int32_t gprs[][2] = {{0, 0},  {1, 7},   {2, 8},   {3, 9},   {4, 10},  {5, 13}, {6, 2},  {7, 15},
                               {8, 255}, {9, 20}, {10, 0},  {11, 23}, {12, 24}, {13, 25}, {14, 255}};
    for (auto [link, device] : gprs) EXPECT_EQ(QX_GprsDeviceError(link), device) << link;
    const int32_t wifi[][2] = {{0, 0},   {1, 2},   {2, 1},   {3, 13},  {4, 14},  {5, 255}, {7, 15}, {8, 16},
                               {9, 17},  {10, 18}, {11, 19}, {12, 21}, {13, 0},  {14, 22}, {15, 255}};
    for (auto [link, device] : wifi) EXPECT_EQ(QX_WifiDeviceError(link), device) << link;
    // Wi-Fi states and the last error QX_WFSetLastError gives for each; states 1, 2 and 6 all give
    // 1.
    const int32_t states[][2] = {{4, 0}, {7, 3}, {15, 8}, {23, 12}, {1, 1}, {2, 1}, {6, 1}};
    for (auto [state, error] : states) EXPECT_EQ(QX_WFSetLastError(state), error) << state;
}

// ---- the wireless registry ----

TEST_F(Links, TheRegistryRemembersTheLastGprsConnection) {
    // wlessCheck answers 0 when nothing is stored or the link matches the stored one, and 1 when a
    // compared field differs.
    Start(kGprsKeys);
    GprsLink stored{};
    stored.apn = ArenaText("internet");
    stored.user = Crypt("user");
    stored.password = Crypt("secret");
    stored.pin = Crypt("1234");
    stored.contextId = 1;
    stored.keep = 1;
    EXPECT_EQ(wlessCheck(&stored), 0);  // nothing stored
    ASSERT_TRUE(wlessRegister(&stored));
    EXPECT_EQ(wlessCheck(&stored), 0);
    // The copy shares the pointers of stored, so only the fields given new values below are freed
    // through other.
    GprsLink other = stored;
    other.contextId = 2;
    EXPECT_EQ(wlessCheck(&other), 1);
    other = stored;
    other.pin = Crypt("9999");
    EXPECT_EQ(wlessCheck(&other), 1);
    // Link type 1 makes the different PIN no longer count, until the extra string differs.
    other.linkType = 1;  // link type 1 compares its further string, not the PIN
    EXPECT_EQ(wlessCheck(&other), 0);
    other.extra = ArenaText("x");
    EXPECT_EQ(wlessCheck(&other), 1);
    // Frees only what other allocated itself; the shared texts are freed through stored at the
    // end.
    TypeDestroy(QX_TYPE_CRYPT, &other.pin);
    QX_MemFree(&other.extra);
    other = stored;
    other.apn = ArenaText("other");
    EXPECT_EQ(wlessCheck(&other), 1);
    // With link type 0 and the keep flag, unregistering without force keeps the record, so the
    // other APN still differs; forcing clears it and the check answers 0.
    wlessUnregister(false);  // kept: link type 0 with the keep flag
    EXPECT_EQ(wlessCheck(&other), 1);
    wlessUnregister(true);
    EXPECT_EQ(wlessCheck(&other), 0);
    QX_MemFree(&other.apn);
    QX_MemFree(&stored.apn);
    TypeDestroy(QX_TYPE_CRYPT, &stored.user);
    TypeDestroy(QX_TYPE_CRYPT, &stored.password);
    TypeDestroy(QX_TYPE_CRYPT, &stored.pin);
}

// ---- the data link ----

TEST_F(Links, TheDataLinkFeedbackCallsTheDeviceAndHearsTheCancelKey) {
    Start(kWifiKeys);
    // With no link record the feedback answers true, and there is neither a connection nor one to
    // wait for.
    EXPECT_TRUE(CallDataLinkFeedback(1, 2, 3));  // no record
    EXPECT_FALSE(DataLinkConnected());
    EXPECT_FALSE(WaitDatalinkConnection());
    WifiLink& link = Wifi("REDE-01", "01010101");
    int device = 0;
    link.device = &device;
    // A lambda without captures converts to the feedback's function pointer type; it answers true
    // because the device pointer is set.
    link.feedback = [](void* d, int32_t a, int32_t b, int32_t c) -> int32_t {
        gFeedbackCalls.push_back({a, b, c});
        return d != nullptr;
    };
    // Registers the Wi-Fi link as the data link's physical record, so the feedback now reaches the
    // link's own callback with the same arguments.
    DataLinkWifi(nullptr, &link);
    EXPECT_TRUE(CallDataLinkFeedback(1, 2, 3));
    ASSERT_EQ(gFeedbackCalls.size(), 1u);
    EXPECT_EQ(gFeedbackCalls[0].a, 1);
    EXPECT_EQ(gFeedbackCalls[0].c, 3);
    // A key other than the cancel key is read and dropped; the pushed cancel key then makes the
    // feedback answer false.
    QX_KeybScriptPush('5');
    EXPECT_TRUE(CallDataLinkFeedback(0, 0, 0));  // another key is read and dropped
    QX_KeybScriptPush(0xFF1B);
    EXPECT_FALSE(CallDataLinkFeedback(0, 0, 0));
    ASSERT_NE(GetDataLinkPhysical(), nullptr);
    EXPECT_EQ(GetDataLinkPhysical()->kind, kDataLinkWifi);
    // Waiting answers false until a connect has been asked for, and true after the Wi-Fi connect.
    EXPECT_FALSE(WaitDatalinkConnection());  // nothing asked to connect
    ASSERT_TRUE(QX_WFConnect(nullptr, &link));
    EXPECT_TRUE(WaitDatalinkConnection());
    EXPECT_TRUE(DataLinkConnected());
    // Turning off a kind that is not the current link leaves the connection up; turning off Wi-Fi
    // takes it down.
    DataLinkOff(kDataLinkGprs);  // not the current one
    EXPECT_TRUE(DataLinkConnected());
    DataLinkOff(kDataLinkWifi);
    EXPECT_FALSE(DataLinkConnected());
}

// ---- Ethernet ----

class Ethernet : public CommFixture {
protected:
    // Closes the link and sets the sys root back to null, so later tests do not read the test
    // folder.
    void TearDown() override {
        QX_EthClose();
        QX_EthSetSysRoot(nullptr);
        CommFixture::TearDown();
    }
    // Builds the adapter under a relative sys/class/net folder with the type and operstate files;
    // an empty wireless folder marks the adapter as Wi-Fi.
    void Adapter(const std::string& name, const char* type, const char* state, bool wireless = false) {
        const std::string dir = "sys/class/net/" + name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/type") << type << "\n";
        std::ofstream(dir + "/operstate") << state << "\n";
        if (wireless) std::filesystem::create_directories(dir + "/wireless");
    }
};

// Only the loopback (type 772) is present: the last error is 1 with native 0 and the configuration
// is refused; a connect returns true but the link still does not count as connected.
TEST_F(Ethernet, AHostWithOnlyLoopbackHasNone) {
    Adapter("lo", "772", "unknown");
    QX_EthSetSysRoot("sys");
    int32_t code = -1, native = -1;
    EXPECT_TRUE(QX_EthGetLastError(&code, &native));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(native, 0);
    QxIpConfig config{};
    EXPECT_FALSE(QX_EthGetConfig(nullptr, &config));  // so creating an Ethernet device fails
    EXPECT_TRUE(QX_EthConnect());
    EXPECT_FALSE(QX_EthIsConnected());
}

// Only type 1, state up and no wireless folder counts as Ethernet (code 0); down, Wi-Fi or type
// 512 all give 1.
TEST_F(Ethernet, AnAdapterThatIsUpIsEthernet) {
    struct Case {
        const char* type;
        const char* state;
        bool wireless;
        int32_t code;
    } cases[] = {
        {"1", "up", false, 0},
        {"1", "down", false, 1},
        {"1", "up", true, 1},  // Wi-Fi is not Ethernet
        {"512", "up", false, 1},
    };
    QX_EthSetSysRoot("sys");
    for (const Case& c : cases) {
        // The folder is rebuilt for each case, so adapters from earlier cases do not remain.
        std::filesystem::remove_all("sys");
        Adapter("lo", "772", "unknown");
        Adapter("net0", c.type, c.state, c.wireless);
        int32_t code = -1;
        QX_EthGetLastError(&code, nullptr);
        EXPECT_EQ(code, c.code) << c.type << " " << c.state << " " << c.wireless;
    }
    // With one Ethernet adapter and no loopback, the configuration reads mode 1; the link counts
    // as connected only between QX_EthConnect and QX_EthClose, and setting the configuration or
    // restarting after it answers false.
    std::filesystem::remove_all("sys");
    Adapter("net0", "1", "up");
    QxIpConfig config{};
    EXPECT_TRUE(QX_EthGetConfig(nullptr, &config));
    EXPECT_EQ(config.mode, 1u);
    EXPECT_FALSE(QX_EthIsConnected());  // not turned on yet
    EXPECT_TRUE(QX_EthConnect());
    EXPECT_TRUE(QX_EthIsConnected());
    EXPECT_FALSE(QX_EthSetConfig(nullptr, &config));
    EXPECT_FALSE(QX_EthRestartAfterConfig());
    QX_EthClose();
    EXPECT_FALSE(QX_EthIsConnected());
}

TEST_F(Ethernet, AMissingFolderGivesTheQueryError) {
    // A missing root gives code 1 with ENOENT as the native error.
    QX_EthSetSysRoot("no-such-folder");
    int32_t code = -1, native = 0;
    QX_EthGetLastError(&code, &native);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(native, ENOENT);
}

// ---- the services the terminal reads ----

TEST_F(Links, TheLinksAnswerTheTerminalsQuestions) {
    // eth.support=1 turns Ethernet on, while Wi-Fi stays off without wifi.support. With SIM status
    // 2 and no wless.firmware key, the firmware text is the default shown.
    Start(std::string(kGprsKeys) + "eth.support=1\nbattery.level=5\n");
    QxServices services{};
    QX_CommLinkServices(&services);
    EXPECT_TRUE(services.links.ethernetSupported());
    EXPECT_TRUE(services.links.gprsSupported());
    EXPECT_FALSE(services.links.wifiSupported());
    EXPECT_EQ(services.links.simStatus(), 2);
    char firmware[64];
    ASSERT_TRUE(services.links.gprsFirmware(firmware, sizeof firmware));
    EXPECT_STREQ(firmware, "H330S_V1H.10.30");
    // gprsConnected follows the GPRS link and becomes true only after the connect; no socket is
    // connected.
    EXPECT_FALSE(services.links.gprsConnected());
    EXPECT_EQ(services.links.gprsSignal(), 31);
    GprsLink& link = Gprs("internet");
    ASSERT_TRUE(QX_WLConnect(nullptr, &link));
    EXPECT_TRUE(services.links.gprsConnected());
    EXPECT_FALSE(services.links.socketConnected());
    // The services table taken once answers for the restarted links: with wless.support=0, SIM
    // status is 0 and there is no firmware, even with a wless.simcard key.
    QX_LinksTerm();
    Start("wless.support=0\nwless.simcard=1\n");
    EXPECT_EQ(services.links.simStatus(), 0);
    EXPECT_FALSE(services.links.gprsFirmware(firmware, sizeof firmware));
}

}  // namespace
