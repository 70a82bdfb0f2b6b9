// The terminal's link API over the host and the simulations (see
// comm_links.h): Ethernet from the host's adapters, the QX_WF and QX_WL
// functions the Wi-Fi and GPRS devices call, the data link record with its
// progress feedback, the wireless registry, the translations of link errors
// into device errors, and the links slots of the services table.
//
// On this host the socket library needs no start-up, so PCWin_EthConnected
// always succeeds; QX_EthConnect records that it was asked (QX_EthClose
// forgets it), and Ethernet counts as connected while that record stands
// and an adapter is up. The configuration (QX_EthGetConfig) only needs the
// adapter: a device can read it before it is turned on.
//
// Passwords, PINs and users leave their crypt values only for the
// simulation's connect, in buffers wiped right after.
#include "comm/comm_links.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/comm_link_sim.h"
#include "comm/comm_socket.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_system_keys.h"
#include "devices/qx_device.h"
#include "terminal/keyboard.h"
#include "typed/typed_value.h"

namespace {

// ---- Ethernet ----

std::string gSysRoot = "/sys";
// Set by PCWin_EthConnected and QX_EthConnect, and cleared by QX_EthClose and QX_LinksTerm. Only
// QX_EthIsConnected reads it. QX_EthGetConfig and QX_EthGetLastError ignore it.
bool gSocketLibrary = false;

// Returns the file's first line with the trailing CR/LF cut. At most 63 characters are kept, so a
// file holding "up\n" gives "up". A file that cannot be opened or read gives an empty string,
// which matches none of the values the adapter scan looks for.
std::string readLine(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return {};
    char line[64] = "";
    if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
    std::fclose(f);
    line[std::strcspn(line, "\r\n")] = '\0';
    return line;
}

// Any stat failure, such as a missing path, counts as "not a directory".
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first Ethernet adapter that is up (name into *name); false with the
// errno of a failed query in *native, or 0 when the host simply has none.
bool ethernetAdapterUp(std::string* name, int32_t* native) {
    *native = 0;
    const std::string classDir = gSysRoot + "/class/net";
    // When the folder cannot be opened, *native carries errno, or ENOENT if errno is 0, so a
    // failed query never reports 0.
    DIR* dir = opendir(classDir.c_str());
    if (!dir) {
        *native = errno ? errno : ENOENT;
        return false;
    }
    bool found = false;
    while (struct dirent* e = readdir(dir)) {
        // Skips ".", ".." and any other name starting with a dot.
        if (e->d_name[0] == '.') continue;
        const std::string adapter = classDir + "/" + e->d_name;
        if (readLine(adapter + "/type") != "1") continue;  // ARPHRD_ETHER; "lo" is 772
        // Wi-Fi adapters also report type 1, so the "wireless" folder is what keeps them out of
        // the Ethernet answer.
        if (isDirectory(adapter + "/wireless")) continue;
        // Only the exact text "up" passes; "unknown", "dormant" or "down" skip the adapter.
        if (readLine(adapter + "/operstate") != "up") continue;
        *name = e->d_name;
        found = true;
        // The first match in readdir order wins, and that order is not sorted, so with two
        // adapters up either may be chosen.
        break;
    }
    closedir(dir);
    return found;
}

// The IPv4 address of the named adapter, else of the first interface up
// that is not the loopback, else 0.
uint32_t adapterAddress(const std::string& name) {
    // getifaddrs failing gives 0, the same answer as a host with no usable address.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t named = 0, any = 0;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Entries without an address, and any family other than IPv4, are skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        // Only the first IPv4 entry carrying the adapter's name is kept. The Wi-Fi and GPRS
        // callers pass an empty name, which no interface has, so they always fall back to `any`.
        if (!named && name == a->ifa_name) named = address;
        // The top byte 127 marks 127.x.x.x loopback addresses. Any other IPv4 entry getifaddrs
        // lists may become the fallback.
        if (!any && (address >> 24) != 127) any = address;
    }
    freeifaddrs(list);
    // The named adapter's address wins; with neither found the result is 0.
    return named ? named : any;
}

// The host's configuration as the links report it: mode 1 and its address.
bool hostConfig(QxIpConfig* config, const std::string& adapter) {
    if (!config) return false;
    *config = QxIpConfig{};
    // Value-initialisation leaves netmask, gateway and both DNS entries at 0. Mode is always 1,
    // whatever the host actually uses.
    config->mode = 1;
    config->address = adapterAddress(adapter);
    return true;
}

// ---- the data link and the feedback ----

DataLink gDataLink{};
bool gDataLinkMade = false;

DataLink& dataLink() {
    // The record is cleared once, on first use. gDataLinkMade lets the readers below tell "never
    // started" apart from a record whose kind is none, and they return defaults before it is set.
    if (!gDataLinkMade) {
        gDataLink = DataLink{};
        gDataLinkMade = true;
    }
    return gDataLink;
}

bool simulationFeedback(int32_t state, int32_t elapsed, int32_t timeout) {
    // Adapts CallDataLinkFeedback to the simulations' callback type, so their progress runs
    // through the device's feedback and the Escape check.
    return CallDataLinkFeedback(state, elapsed, timeout);
}

// The feedback the simulations get: progress every 100 ms while the device
// has a feedback operation, else only the cancel key.
LinkFeedback linkFeedback() {
    // Reads the feedback that DataLinkWifi or DataLinkGprs just recorded, so those must run before
    // this. A device without a feedback gets interval 0.
    return {simulationFeedback, gDataLinkMade && gDataLink.feedback ? 100u : 0u};
}

// A plain-text copy of a crypt value, wiped when it goes.
class PlainText {
public:
    // A null crypt leaves the text empty. The limit truncates: a limit of 253 puts the terminator
    // at index 253, keeping at most 253 characters. A limit of 260 or more cuts nothing.
    PlainText(TCrypt* crypt, size_t limit) {
        if (crypt) CryptGetString(crypt, text_);
        if (limit < sizeof text_) text_[limit] = '\0';
    }
    // explicit_bzero is not removed by the optimiser, so the plain text is always wiped before the
    // storage goes.
    ~PlainText() { explicit_bzero(text_, sizeof text_); }
    // Copying is deleted so that no second buffer holds the text beyond the one the destructor
    // wipes.
    PlainText(const PlainText&) = delete;
    PlainText& operator=(const PlainText&) = delete;
    const char* c_str() const { return text_; }

private:
    char text_[260] = "";
};

// ---- the wireless registry ----

struct Registry {
    // True only after wlessRegister copied every field; wlessCheck and wlessUnregister treat false
    // as "nothing stored".
    bool stored = false;
    uint32_t linkType = 0;
    // Each pointer is owned by the registry: arena texts from copyText, TypeDup copies from
    // copyCrypt. freeRegistry releases them all.
    char* apn = nullptr;  // arena texts and crypt copies
    TCrypt* user = nullptr;
    TCrypt* password = nullptr;
    TCrypt* pin = nullptr;
    uint8_t contextId = 0;
    // Only honoured for link type 0, and only while wlessUnregister is not forced.
    uint8_t keep = 0;
    // Only compared by wlessCheck for link type 1.
    char* extra = nullptr;
};

Registry gRegistry;

// Null comes back both for a null text and for a failed allocation; wlessRegister tells the two
// apart by checking the source. The n + 1 bytes include the terminator.
char* copyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = nullptr;
    if (QX_MemMAlloc(&copy, n + 1)) std::memcpy(copy, text, n + 1);
    return copy;
}

TCrypt* copyCrypt(TCrypt* crypt) { return crypt ? static_cast<TCrypt*>(TypeDup(QX_TYPE_CRYPT, crypt)) : nullptr; }

// The assignment after the frees resets every field, stored included, whatever the free calls
// leave in the pointers.
void freeRegistry() {
    QX_MemFree(&gRegistry.apn);
    QX_MemFree(&gRegistry.extra);
    TypeDestroy(QX_TYPE_CRYPT, &gRegistry.user);
    TypeDestroy(QX_TYPE_CRYPT, &gRegistry.password);
    TypeDestroy(QX_TYPE_CRYPT, &gRegistry.pin);
    gRegistry = Registry{};
}

// Null and "" count as equal, so a link with no APN matches a stored empty APN.
bool sameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

bool sameCrypt(TCrypt* a, TCrypt* b) {
    // Two nulls are equal; exactly one null is a difference. Only two present crypts reach
    // CryptEquals.
    if (!a || !b) return !a && !b;
    return CryptEquals(a, b);
}

}  // namespace

// ---- Ethernet ----

void QX_EthSetSysRoot(const char* sysRoot) { gSysRoot = sysRoot ? sysRoot : "/sys"; }

bool PCWin_EthConnected() {
    gSocketLibrary = true;
    return true;
}

// Only sets the flag. Whether Ethernet is up is decided later, by the adapter scan in
// QX_EthIsConnected.
bool QX_EthConnect() { return PCWin_EthConnected(); }
void QX_EthClose() { gSocketLibrary = false; }

// Always returns true. The adapters are rescanned on every call, so the code follows the host's
// current state.
bool QX_EthGetLastError(int32_t* code, int32_t* native) {
    std::string name;
    int32_t query = 0;
    const bool up = ethernetAdapterUp(&name, &query);
    if (code) *code = up ? 0 : 1;
    if (native) *native = query;
    return true;
}

bool QX_EthIsConnected() {
    int32_t code = 1;
    // Short-circuit order: while the flag is clear, no adapter scan runs. QX_EthGetLastError
    // always writes code, so the initial 1 is only a guard.
    return gSocketLibrary && QX_EthGetLastError(&code, nullptr) && code == 0;
}

bool QX_EthGetConfig(DevDescriptor*, QxIpConfig* config) {
    std::string name;
    int32_t native = 0;
    // Needs an adapter that is up, not QX_EthConnect. Passing its name makes that adapter's
    // address preferred; if it has no IPv4 address, another non-loopback interface's address or 0
    // is reported.
    if (!config || !ethernetAdapterUp(&name, &native)) return false;
    return hostConfig(config, name);
}

bool QX_EthSetConfig(DevDescriptor*, const QxIpConfig*) { return false; }
bool QX_EthRestartAfterConfig() { return false; }

// ---- Wi-Fi ----

bool QX_WFOpen(DevDescriptor*) { return Native_WifiSupported(); }
bool QX_WFInit(DevDescriptor*) { return Native_WifiSupported(); }

// A pure translation with nothing stored. Callers place the result in the link's errorCode.
int32_t QX_WFSetLastError(int32_t state) {
    switch (state) {
        case kWifiConnected: return 0;
        case kWifiCancelled: return 3;
        case kWifiWrongPassword: return 8;
        case kWifiNoNetwork: return 12;
        default: return 1;
    }
}

void QX_WFUpdateNativeError(WifiLink* link) {
    if (!link) return;
    // nativeError receives the raw simulation state, and errorCode that state's link error code.
    link->nativeError = Native_WifiState();
    link->errorCode = QX_WFSetLastError(Native_WifiState());
}

bool QX_WFConnect(DevDescriptor* context, WifiLink* link) {
    if (!link) return false;
    // A null or empty SSID, or a null password, stops the call before the data link record
    // changes. nativeError becomes 19 and errorCode comes from the current simulation state.
    if (!link->ssid || !link->ssid[0] || !link->password) {
        link->nativeError = 19;
        link->errorCode = QX_WFSetLastError(Native_WifiState());
        return false;
    }
    // The record is made current before connecting, so linkFeedback and CallDataLinkFeedback use
    // this link's device and feedback.
    DataLinkWifi(context, link);
    // An already connected simulation is not asked to connect again, but the error fields are
    // still refreshed below.
    bool ok = Native_WifiIsConnected();
    if (!ok) {
        // The password goes out as at most 253 characters. Its buffer is wiped when this block
        // ends, after Native_WifiConnect has returned.
        PlainText password(link->password, 253);
        const WifiConnectParams params{link->waitFlag != 0, link->ssid, password.c_str(), link->timeout};
        const LinkFeedback feedback = linkFeedback();
        ok = Native_WifiConnect(&params, &feedback);
    }
    QX_WFUpdateNativeError(link);
    return ok;
}

bool QX_WFDisconnect(DevDescriptor*) {
    Native_WifiDisconnect();
    // Clears the data link's kind only when Wi-Fi is the current kind. Returns true whatever the
    // simulation did.
    DataLinkOff(kDataLinkWifi);
    return true;
}

bool QX_WFClose(DevDescriptor* context) { return QX_WFDisconnect(context); }
bool QX_WFIsConnected(DevDescriptor*) { return Native_WifiIsConnected(); }

bool QX_WFWaitDataLink(DevDescriptor* context, WifiLink* link) {
    if (!link) return false;
    // Re-recording the link picks up its current feedback and timeout before the wait starts.
    DataLinkWifi(context, link);
    const LinkFeedback feedback = linkFeedback();
    const bool ok = Native_WifiWait(link->timeout, link->waitFlag != 0, &feedback);
    QX_WFUpdateNativeError(link);
    return ok;
}

bool QX_WFGetIPConfig(DevDescriptor*, QxIpConfig* config) {
    // False, with the config untouched, while Wi-Fi is down. Otherwise the address is the host's
    // first non-loopback IPv4 address, because no adapter name is given.
    return Native_WifiIsConnected() && hostConfig(config, "");
}

bool QX_WFSetIPConfig(DevDescriptor*, const QxIpConfig*) { return true; }

bool QX_WFScanStart(DevDescriptor*) {
    // Returns true without checking whether the scan started; QX_WFScanStatus reports progress.
    Native_WifiScanStart();
    return true;
}

int QX_WFScanStatus(DevDescriptor*) { return Native_WifiScanStatus(); }
TList* QX_WFScanAvailableNetworks(DevDescriptor*) { return Native_WifiScanResult(); }

bool QX_WFScanFinish(DevDescriptor*) {
    Native_WifiScanFinish();
    return true;
}

int QX_WFAddNetwork(DevDescriptor*) { return -1; }
void QX_WFSetCallBackNotifyEvent(QxLinkEventHookFn hook) { Native_WifiSetHook(hook); }

// ---- GPRS ----

bool QX_WLOpen(DevDescriptor*) { return Native_GPRSSupported(); }
bool QX_WLInit(DevDescriptor*) { return Native_GPRSSupported(); }

// The first failing check wins. With the SIM present (status 2), the battery low and the network
// unregistered, the answer is 7, because the battery is checked before registration. A stored
// signal of 5 gives 12 even while the state is connected.
int32_t GPRS_DataLinkSetLastError() {
    if (Native_GPRSSimStatus() != 2) return 2;
    if (Native_GPRSCritical()) return 13;
    if (Native_GPRSBatteryLow()) return 7;
    if (!Native_GPRSRegistered()) return 9;
    if (Native_GPRSProviderError()) return 11;
    if (Native_GPRSStoredSignal() < 10) return 12;
    switch (Native_GPRSState()) {
        case kGprsReady: return 3;
        case kGprsConnecting: return 10;
        case kGprsConnected: return 0;
        case kGprsTimedOut: return 6;
        case kGprsCancelled: return 5;
        case kGprsNotConfigured: return 2;
        case kGprsApnRefused: return 8;
        default: return 4;
    }
}

void QX_WLUpdateNativeError(GprsLink* link) {
    if (!link) return;
    // nativeError comes from the simulation's own native error, not its state, unlike the Wi-Fi
    // update.
    link->nativeError = Native_GPRSNativeError();
    link->errorCode = GPRS_DataLinkSetLastError();
}

bool GPRS_DataLinkConnect(DevDescriptor* context, GprsLink* link) {
    if (!link) return false;
    // Unlike Wi-Fi, the link is made current before any check, so even a missing SIM leaves GPRS
    // as the recorded kind.
    DataLinkGprs(context, link);
    // Any SIM status other than 2 gives link error 2 directly, without consulting the rest of the
    // error checks.
    if (Native_GPRSSimStatus() != 2) {
        link->nativeError = Native_GPRSNativeError();
        link->errorCode = 2;
        return false;
    }
    bool ok = Native_GPRSIsConnected();
    if (!ok) {
        // PIN, user and password each go out as at most 127 characters. The three buffers are
        // wiped in reverse order when the block ends, after Native_GPRSConnect returns.
        PlainText pin(link->pin, 127), user(link->user, 127), password(link->password, 127);
        const GprsConnectParams params{link->waitFlag != 0, link->contextId, link->apn, pin.c_str(),
                                       user.c_str(), password.c_str(), link->timeout};
        const LinkFeedback feedback = linkFeedback();
        ok = Native_GPRSConnect(&params, &feedback);
    }
    QX_WLUpdateNativeError(link);
    return ok;
}

bool QX_WLConnect(DevDescriptor* context, GprsLink* link) { return GPRS_DataLinkConnect(context, link); }

bool QX_WLDisconnect(DevDescriptor*) {
    Native_GPRSDisconnect();
    // Clears the data link's kind only when GPRS is the current kind.
    DataLinkOff(kDataLinkGprs);
    return true;
}

// Unlike QX_WFClose, it neither disconnects nor touches the data link.
bool QX_WLClose(DevDescriptor*) { return true; }
bool QX_WLIsConnected(DevDescriptor*) { return Native_GPRSIsConnected(); }

bool GPRS_WaitDataLink(DevDescriptor* context, GprsLink* link) {
    if (!link) return false;
    DataLinkGprs(context, link);
    const LinkFeedback feedback = linkFeedback();
    const bool ok = Native_GPRSWait(link->timeout, link->waitFlag != 0, &feedback);
    QX_WLUpdateNativeError(link);
    return ok;
}

bool QX_WLWaitDataLink(DevDescriptor* context, GprsLink* link) { return GPRS_WaitDataLink(context, link); }

bool QX_WLGetConfig(DevDescriptor*, QxWirelessInfo* info) {
    if (!info) return false;
    info->signalLevel = Native_GPRSSignalLevel();
    // The SIM number is written only when the caller supplies a string.
    info->secondFigure = 99;
    if (info->simNumber) StringSet(info->simNumber, Native_GPRSSimNumber());
    return true;
}

bool QX_WLGetIPConfig(DevDescriptor*, QxIpConfig* config) {
    return Native_GPRSIsConnected() && hostConfig(config, "");
}

uint8_t QX_WLGetSignalLevel(DevDescriptor*) { return Native_GPRSSignalLevel(); }
// The ring check, send and receive are fixed answers; no bytes move through GPRS here.
int QX_WLCheckRing(DevDescriptor*) { return 0; }
int QX_WLSend(DevDescriptor*, const uint8_t*, uint32_t) { return 0; }
int QX_WLReceive(DevDescriptor*, uint8_t*, uint32_t) { return 0; }
void QX_WLSetCallBackNotifyEvent(QxLinkEventHookFn hook) { Native_GPRSSetHook(hook); }

// ---- device errors ----

int32_t QX_GprsDeviceError(int32_t linkError) {
    // Code 10, which the state check gives while connecting, also maps to 0. Codes without a row,
    // such as 8 or a negative number, give 255.
    switch (linkError) {
        case 0: return 0;  // connected
        case 1: return 7;
        case 2: return 8;
        case 3: return 9;
        case 4: return 10;
        case 5: return 13;
        case 6: return 2;
        case 7: return 15;
        case 9: return 20;
        case 10: return 0;
        case 11: return 23;
        case 12: return 24;
        case 13: return 25;
        default: return 255;
    }
}

int32_t QX_WifiDeviceError(int32_t linkError) {
    // For the codes QX_WFSetLastError produces: 0 -> 0, 1 -> 2, 3 -> 13, 8 -> 16, 12 -> 21.
    // Anything without a row gives 255.
    switch (linkError) {
        case 0: return 0;  // connected
        case 1: return 2;
        case 2: return 1;
        case 3: return 13;
        case 4: return 14;
        case 7: return 15;
        case 8: return 16;
        case 9: return 17;
        case 10: return 18;
        case 11: return 19;
        case 12: return 21;
        case 13: return 0;
        case 14: return 22;
        default: return 255;
    }
}

// ---- the data link ----

bool StartDataLink(DevDescriptor* context, uint8_t kind) {
    // Only the context and kind are set. The kind-specific callers overwrite the other fields they
    // need, and any field they skip keeps its earlier value. Always true.
    DataLink& link = dataLink();
    link.context = context;
    link.kind = kind;
    return true;
}

bool DataLinkEth(DevDescriptor* context) {
    StartDataLink(context, kDataLinkEthernet);
    // With no feedback recorded, CallDataLinkFeedback only checks for Escape during Ethernet work.
    gDataLink.feedback = nullptr;
    gDataLink.device = nullptr;
    gDataLink.link = nullptr;
    return true;
}

bool DataLinkWifi(DevDescriptor* context, WifiLink* link) {
    StartDataLink(context, kDataLinkWifi);
    // A null link still makes Wi-Fi current, with no record and no feedback.
    // WaitDatalinkConnection then answers false.
    gDataLink.nativeError = link ? link->nativeError : 0;
    gDataLink.device = link ? link->device : nullptr;
    gDataLink.feedback = link ? link->feedback : nullptr;
    gDataLink.timeout = link ? link->timeout : 0;
    gDataLink.link = link;
    return true;
}

bool DataLinkGprs(DevDescriptor* context, GprsLink* link) {
    StartDataLink(context, kDataLinkGprs);
    gDataLink.nativeError = link ? link->nativeError : 0;
    gDataLink.device = link ? link->device : nullptr;
    gDataLink.feedback = link ? link->feedback : nullptr;
    gDataLink.timeout = link ? link->timeout : 0;
    gDataLink.link = link;
    return true;
}

bool DataLinkDIAL(DevDescriptor* context, uint32_t timeout) {
    StartDataLink(context, kDataLinkDial);
    gDataLink.feedback = nullptr;
    gDataLink.device = nullptr;
    // The dial record keeps only its timeout; no link record is attached.
    gDataLink.timeout = timeout;
    gDataLink.link = nullptr;
    return true;
}

bool WaitDatalinkConnection() {
    if (!gDataLinkMade) return false;
    DataLink& current = gDataLink;
    switch (current.kind) {
        // Ethernet is not waited for: this is an immediate check of the flag and the adapter.
        case kDataLinkEthernet: return QX_EthIsConnected();
        case kDataLinkWifi: {
            auto* link = static_cast<WifiLink*>(current.link);
            if (!link) return false;
            // The device's own record is changed: its waitFlag stays 1 after this call. The wait
            // function re-records the link, refreshing feedback and timeout from it.
            link->waitFlag = 1;
            return QX_WFWaitDataLink(current.context, link);
        }
        case kDataLinkGprs: {
            auto* link = static_cast<GprsLink*>(current.link);
            if (!link) return false;
            link->waitFlag = 1;
            return QX_WLWaitDataLink(current.context, link);
        }
        default: return false;  // the dial modem never connects on the PC
    }
}

bool CallDataLinkFeedback(int32_t a, int32_t b, int32_t c) {
    bool go = true;
    // A zero answer from the device's feedback stops the work, and the key check is then skipped.
    if (gDataLinkMade && gDataLink.feedback) go = gDataLink.feedback(gDataLink.device, a, b, c) != 0;
    // A waiting key is read whatever it is; only Escape turns the answer to false.
    if (go && QX_KeybKeyWaiting() && QX_GetKey(0) == kKeyEscape) go = false;
    return go;
}

void DataLinkOff(uint8_t kind) {
    // Disconnecting one kind never clears another: closing Wi-Fi while GPRS is current leaves GPRS
    // recorded.
    if (gDataLinkMade && gDataLink.kind == kind) gDataLink.kind = kDataLinkNone;
}

// Asks the live state of the current kind rather than a stored flag. Dial and none answer false.
bool DataLinkConnected() {
    if (!gDataLinkMade) return false;
    switch (gDataLink.kind) {
        case kDataLinkEthernet: return QX_EthIsConnected();
        case kDataLinkWifi: return Native_WifiIsConnected();
        case kDataLinkGprs: return Native_GPRSIsConnected();
        default: return false;
    }
}

void DataLinkSetOnlineMode(int mode) {
    // The mode reaches the Wi-Fi simulation only while Wi-Fi is the current kind; otherwise it is
    // dropped.
    if (gDataLinkMade && gDataLink.kind == kDataLinkWifi) Native_WifiSetOnlineMode(mode);
}

DataLink* GetDataLinkPhysical() { return gDataLinkMade && gDataLink.kind != kDataLinkNone ? &gDataLink : nullptr; }

void DataLinkReset() {
    // Clearing gDataLinkMade makes every reader return its default until the next StartDataLink.
    gDataLink = DataLink{};
    gDataLinkMade = false;
}

void DataLinkRelease(const void* link) {
    // Matches by pointer identity. A device should call this before freeing its record, so
    // WaitDatalinkConnection never follows a freed record. Context, nativeError and timeout are
    // kept.
    if (!gDataLinkMade || !link || gDataLink.link != link) return;
    gDataLink.kind = kDataLinkNone;
    gDataLink.link = nullptr;
    gDataLink.device = nullptr;
    gDataLink.feedback = nullptr;
}

// ---- the wireless registry ----

bool wlessRegister(const GprsLink* link) {
    if (!link) return false;
    // The previous registration is freed first, so even a failed call leaves nothing stored.
    freeRegistry();
    gRegistry.linkType = link->linkType;
    gRegistry.apn = copyText(link->apn);
    gRegistry.user = copyCrypt(link->user);
    gRegistry.password = copyCrypt(link->password);
    gRegistry.pin = copyCrypt(link->pin);
    gRegistry.contextId = link->contextId;
    gRegistry.keep = link->keep;
    gRegistry.extra = copyText(link->extra);
    // A null source field needs no copy. A present source with a null copy means an allocation
    // failed, and the partial copies are then dropped.
    const bool copied = (!link->apn || gRegistry.apn) && (!link->user || gRegistry.user) &&
                        (!link->password || gRegistry.password) && (!link->pin || gRegistry.pin) &&
                        (!link->extra || gRegistry.extra);
    if (!copied) {
        freeRegistry();
        return false;
    }
    gRegistry.stored = true;
    return true;
}

int wlessCheck(const GprsLink* link) {
    // Answers 0, "no difference", when nothing is stored or no link is given. Other link types
    // compare only user, password and APN. Keep is never compared.
    if (!gRegistry.stored || !link) return 0;
    if (!sameCrypt(gRegistry.user, link->user) || !sameCrypt(gRegistry.password, link->password) ||
        !sameText(gRegistry.apn, link->apn))
        return 1;
    if (link->linkType == 0 && (!sameCrypt(gRegistry.pin, link->pin) || gRegistry.contextId != link->contextId))
        return 1;
    if (link->linkType == 1 && !sameText(gRegistry.extra, link->extra)) return 1;
    return 0;
}

void wlessUnregister(bool force) {
    if (!gRegistry.stored) return;
    // Without force, a stored type-0 registration with keep set survives. QX_LinksTerm always
    // forces.
    if (gRegistry.linkType == 0 && gRegistry.keep && !force) return;
    freeRegistry();
}

// ---- the terminal's view ----

void QX_LinksInit() {
    Native_GPRSInit();
    Native_WifiInit();
}

void QX_LinksTerm() {
    // The registry is forced free and the data link forgotten before the simulations end. Clearing
    // the flag keeps QX_EthIsConnected false until the next QX_EthConnect.
    wlessUnregister(true);
    DataLinkReset();
    Native_GPRSTerm();
    Native_WifiTerm();
    gSocketLibrary = false;
}

namespace {

// The system key is read on every call, so a change takes effect at once.
bool ethernetSupported() { return SystemGetKeyDWord("eth.support") != 0; }
// Without GPRS support the answer is 0, and the simulation's SIM status is not asked.
uint8_t simStatus() { return Native_GPRSSupported() ? Native_GPRSSimStatus() : 0; }

bool gprsFirmware(char* dst, size_t size) {
    if (!Native_GPRSSupported()) return false;
    // snprintf truncates to size - 1 characters and terminates; when GPRS is unsupported, dst is
    // left untouched.
    std::snprintf(dst, size, "%s", Native_GPRSFirmware());
    return true;
}

bool ethernetConnected() { return QX_EthIsConnected(); }
uint8_t gprsSignal() { return Native_GPRSSignalLevel(); }
// The status bar's scale is 0..31; the Wi-Fi level is a percentage.
uint8_t wifiSignal() { return static_cast<uint8_t>(Native_WifiSignalLevel() * 31u / 100u); }
bool socketConnected() { return PCWin_ScktConnected() != 0; }

}  // namespace

void QX_CommLinkServices(QxServices* services) {
    // services must not be null. Only the links slots are written, some with the wrappers above
    // and some with the simulation functions directly.
    QxLinkServices& links = services->links;
    links.ethernetSupported = ethernetSupported;
    links.gprsSupported = Native_GPRSSupported;
    links.wifiSupported = Native_WifiSupported;
    links.simStatus = simStatus;
    links.gprsFirmware = gprsFirmware;
    links.ethernetConnected = ethernetConnected;
    links.gprsConnected = Native_GPRSIsConnected;
    links.gprsSignal = gprsSignal;
    links.wifiConnected = Native_WifiIsConnected;
    links.wifiSignal = wifiSignal;
    links.wifiOnline = Native_WifiOnline;
    links.socketConnected = socketConnected;
}
