// Network links of the terminal: Ethernet (the host's own networking), the
// simulated Wi-Fi and GPRS links (comm/comm_link_sim.h holds the
// simulations), the one data link record that says which link is current,
// and the wireless registry that remembers the last GPRS connection.
//
// The device kinds (eth, gprs, wifi, modem) keep a link record inside their
// context and call the QX_Eth, QX_WF and QX_WL functions below; the
// simulations report progress through the device's feedback operation
// (QxLinkFeedbackFn, the script's "feedback") and drops through the event
// hook (the script's "notifyEvent"): (18, 1) for Wi-Fi, (10, 1) for GPRS.
//
// Ethernet is present when the system key "eth.support" holds a non-zero
// number, and up when the host has an Ethernet adapter that is up: an entry
// of /sys/class/net of type 1 (ARPHRD_ETHER), without a "wireless" folder,
// whose operstate is "up". Its address comes from getifaddrs (the first IPv4
// address of that adapter). A host with only "lo" has no Ethernet.
#pragma once

#include <cstddef>
#include <cstdint>

struct DevDescriptor;
struct QxServices;
struct TCrypt;
struct TList;
struct TString;

// IP configuration record (24 bytes): addresses with the first octet most significant.
struct QxIpConfig {
    uint32_t mode;  // 1 DHCP, 2 static
    uint32_t address;
    uint32_t netmask;
    uint32_t gateway;
    uint32_t dns1;
    uint32_t dns2;
};
static_assert(sizeof(QxIpConfig) == 24);

// The device's feedback operation (the script's "feedback"): called with the
// device handle and three integers; its integer answer, non-zero to go on.
using QxLinkFeedbackFn = int32_t (*)(void* device, int32_t a, int32_t b, int32_t c);
// The event hook (the script's "notifyEvent"): called with (event, value).
using QxLinkEventHookFn = int32_t (*)(int32_t event, int32_t value);

// Wi-Fi link record (inside the Wi-Fi device context). Texts and crypts are
// owned by the context.
struct WifiLink {
    uint32_t networkType;
    char* ssid;                 // arena text, may be null
    uint32_t authentication;
    uint32_t security;
    TCrypt* password;           // may be null
    int32_t nativeError;
    uint8_t keep;
    int32_t errorCode;
    QxLinkFeedbackFn feedback;  // may be null
    void* device;               // handed to the feedback
    uint8_t waitFlag;
    uint32_t timeout;           // ms
};

// GPRS link record (inside the GPRS device context).
struct GprsLink {
    uint32_t linkType;          // 0 GPRS
    char* apn;                  // arena text, may be null
    TCrypt* user;
    TCrypt* password;
    int32_t nativeError;
    int32_t errorCode;
    uint8_t waitFlag;
    TCrypt* pin;
    uint8_t contextId;
    uint8_t keep;
    QxLinkFeedbackFn feedback;
    void* device;
    uint32_t timeout;           // ms
    char* extra;                // the further string of link types other than 0; may be null
};

// What QX_WLGetConfig reports: the signal level, the fixed second figure 99,
// and the SIM number into simNumber when one is given.
struct QxWirelessInfo {
    uint8_t signalLevel;
    uint8_t secondFigure;
    TString* simNumber;
};

// ---- Ethernet ----
bool PCWin_EthConnected();  // the host socket library started (always, on this host)
bool QX_EthConnect();
void QX_EthClose();
bool QX_EthIsConnected();
// code: 0 when the host has an Ethernet adapter that is up, else 1; native:
// the adapter query's result (0, or the errno of a failed query).
bool QX_EthGetLastError(int32_t* code, int32_t* native);
// Only while connected: mode 1 and the adapter's address (0 netmask and
// gateway when the host does not say). False otherwise.
bool QX_EthGetConfig(DevDescriptor* context, QxIpConfig* config);
bool QX_EthSetConfig(DevDescriptor* context, const QxIpConfig* config);  // always false on the PC
bool QX_EthRestartAfterConfig();                                         // false
// Where the adapters are looked for ("/sys"); tests point it at a folder of their own.
void QX_EthSetSysRoot(const char* sysRoot);

// ---- Wi-Fi ----
bool QX_WFOpen(DevDescriptor* context);
bool QX_WFInit(DevDescriptor* context);
bool QX_WFConnect(DevDescriptor* context, WifiLink* link);
bool QX_WFDisconnect(DevDescriptor* context);
bool QX_WFClose(DevDescriptor* context);
bool QX_WFIsConnected(DevDescriptor* context);
bool QX_WFWaitDataLink(DevDescriptor* context, WifiLink* link);
void QX_WFUpdateNativeError(WifiLink* link);
bool QX_WFGetIPConfig(DevDescriptor* context, QxIpConfig* config);
bool QX_WFSetIPConfig(DevDescriptor* context, const QxIpConfig* config);  // accepted and ignored
bool QX_WFScanStart(DevDescriptor* context);
int QX_WFScanStatus(DevDescriptor* context);  // 1 scanning, 2 done, else 0
// A new struct typed value of the networks found (owned by the caller), or null.
TList* QX_WFScanAvailableNetworks(DevDescriptor* context);
bool QX_WFScanFinish(DevDescriptor* context);
int QX_WFAddNetwork(DevDescriptor* context);  // -1
void QX_WFSetCallBackNotifyEvent(QxLinkEventHookFn hook);
// The link error code of a Wi-Fi state: 4 -> 0, 7 -> 3, 15 -> 8, 23 -> 12, other -> 1.
int32_t QX_WFSetLastError(int32_t state);

// ---- GPRS ----
bool QX_WLOpen(DevDescriptor* context);
bool QX_WLInit(DevDescriptor* context);
bool QX_WLConnect(DevDescriptor* context, GprsLink* link);
bool QX_WLDisconnect(DevDescriptor* context);
bool QX_WLClose(DevDescriptor* context);
bool QX_WLIsConnected(DevDescriptor* context);
bool QX_WLWaitDataLink(DevDescriptor* context, GprsLink* link);
void QX_WLUpdateNativeError(GprsLink* link);
bool QX_WLGetConfig(DevDescriptor* context, QxWirelessInfo* info);
bool QX_WLGetIPConfig(DevDescriptor* context, QxIpConfig* config);
uint8_t QX_WLGetSignalLevel(DevDescriptor* context);
int QX_WLCheckRing(DevDescriptor* context);                               // 0
int QX_WLSend(DevDescriptor* context, const uint8_t* bytes, uint32_t n);  // 0
int QX_WLReceive(DevDescriptor* context, uint8_t* buffer, uint32_t n);    // 0
void QX_WLSetCallBackNotifyEvent(QxLinkEventHookFn hook);
bool GPRS_DataLinkConnect(DevDescriptor* context, GprsLink* link);
bool GPRS_WaitDataLink(DevDescriptor* context, GprsLink* link);
// The link error code of the GPRS link now, checked in this order: no SIM 2,
// critical error 13, battery low 7, not registered 9, provider error 11
// (reading it clears it), signal below 10 12; then by state: 1 -> 3,
// 3 -> 10, 4 -> 0, 6 -> 6, 7 -> 5, 8 -> 2, 9 -> 8, other -> 4.
int32_t GPRS_DataLinkSetLastError();

// Device error codes scripts see (getError of the gprs and wifi kinds) for a
// link error code. A connected link (link error 0) gives 0; the other rows
// are the fixed translation tables.
int32_t QX_GprsDeviceError(int32_t linkError);
int32_t QX_WifiDeviceError(int32_t linkError);

// ---- the data link (one, process-wide) ----
enum : uint8_t {
    kDataLinkNone = 0,
    kDataLinkEthernet = 1,
    kDataLinkWifi = 2,
    kDataLinkGprs = 3,
    kDataLinkDial = 4,
};

struct DataLink {
    DevDescriptor* context;
    uint8_t kind;
    int32_t nativeError;
    void* device;               // feedback user data: the device handle
    QxLinkFeedbackFn feedback;
    uint32_t timeout;
    void* link;                 // WifiLink* or GprsLink*
};

bool StartDataLink(DevDescriptor* context, uint8_t kind);
bool DataLinkEth(DevDescriptor* context);
bool DataLinkWifi(DevDescriptor* context, WifiLink* link);
bool DataLinkGprs(DevDescriptor* context, GprsLink* link);
bool DataLinkDIAL(DevDescriptor* context, uint32_t timeout);
bool WaitDatalinkConnection();
// The device's feedback (when one is recorded) with (a, b, c); when it lets
// the work go on, a key waiting now is read and the cancel key (27) stops it.
bool CallDataLinkFeedback(int32_t a, int32_t b, int32_t c);
void DataLinkOff(uint8_t kind);
bool DataLinkConnected();
void DataLinkSetOnlineMode(int mode);
DataLink* GetDataLinkPhysical();  // null while no kind is set
// Forgets the data link and the wireless registry (termination; tests).
void DataLinkReset();
// A device whose link record (WifiLink or GprsLink) goes away: when the data
// link points at that record, it forgets the record, the device and its
// feedback, and no kind is current any more.
void DataLinkRelease(const void* link);

// ---- the wireless registry ----
bool wlessRegister(const GprsLink* link);
// 0 when nothing is stored or the link equals what is; 1 when the stored
// user, password or APN differ, or (link type 0) the PIN or context id, or
// (link type 1) the further string.
int wlessCheck(const GprsLink* link);
// Frees the stored parameters, except those of link type 0 with the keep
// flag set while force is false.
void wlessUnregister(bool force);

// ---- the terminal's view of the links ----
// Initialises the Wi-Fi and GPRS simulations (start-up) and ends them.
void QX_LinksInit();
void QX_LinksTerm();
// Fills the links slots of the services table (terminal information and the status bar).
void QX_CommLinkServices(QxServices* services);

// Reports the network online (1) or offline (0) to the Wi-Fi simulation.
void Native_WifiSetOnlineMode(int mode);
