// The network links and the modem as the device kinds use them: the link
// records the eth, gprs, wifi and modem devices keep in their contexts and
// the link functions they call (QX_Eth, QX_WL, QX_WF, QX_Mdm and the
// wireless registry).
//
// The links themselves (the Ethernet host functions, the Wi-Fi and GPRS
// simulations, the data link record, the modem on a serial port) belong to
// the communications layer. Until it fills this table every function is
// absent, and each device reports the link "not available": Ethernet gives
// no configuration (so eth.create fails), turning a link on fails, a link is
// never connected, and its error state stays as the device set it.
// Serial ports are the port slots of the services table
// (core/qx_services.h), shared with the printer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/qx_device.h"

struct TCrypt;
struct TList;
struct VmDevice;

// IP configuration (24 bytes): addresses with the first octet in the most
// significant byte.
struct DevIpConfig {
    uint32_t mode;  // 1 DHCP, 2 static
    uint32_t address, netmask, gateway, dns1, dns2;
};
static_assert(sizeof(DevIpConfig) == 24);

// Progress feedback of a link: VM_DevFeedback of the device.
using DevLinkFeedback = int32_t (*)(VmDevice* device, int32_t a, int32_t b, int32_t c);
using DevLinkEventHook = int32_t (*)(int32_t event, int32_t value);

struct DevGprsLink {
    uint32_t state;
    char* apn;           // plain text (arena), may be null
    TCrypt* user;
    TCrypt* password;
    DevLinkFeedback feedback;
    VmDevice* device;
    int32_t nativeError;
    uint32_t error;      // the link's error code
    bool wait;
    TCrypt* pin;
    uint8_t contextId;
    bool keep;
    uint32_t timeout;    // milliseconds
};

struct DevWifiLink {
    uint32_t type;
    char* ssid;          // arena text, may be null
    uint32_t authentication;
    uint32_t security;
    TCrypt* password;
    int32_t nativeError;
    bool keep;
    uint32_t error;
    DevLinkFeedback feedback;
    VmDevice* device;
    bool wait;
    uint32_t timeout;
};

// What QX_WLGetConfig tells about the GPRS modem.
struct DevGprsStatus {
    uint8_t signal;
    uint8_t quality;     // always 99
    char sim[32];        // the SIM card number ("" when none)
};

struct DevLinks {
    // Ethernet
    bool (*ethGetConfig)(DevIpConfig* config);
    bool (*ethSetConfig)(const DevIpConfig* config);
    bool (*ethConnect)();
    void (*ethClose)();
    bool (*ethIsConnected)();
    bool (*ethGetLastError)(int32_t* code, int32_t* native);
    bool (*ethRestartAfterConfig)();
    // GPRS and the wireless registry
    bool (*wlOpen)();
    bool (*wlInit)();
    bool (*wlConnect)(void* context, DevGprsLink* link);
    void (*wlDisconnect)();
    void (*wlClose)();
    bool (*wlIsConnected)();
    bool (*wlWaitDataLink)(DevGprsLink* link);
    void (*wlUpdateNativeError)(DevGprsLink* link);
    bool (*wlGetConfig)(DevGprsStatus* status);
    bool (*wlGetIPConfig)(DevIpConfig* config);
    void (*wlSetCallBackNotifyEvent)(DevLinkEventHook hook);
    int (*wlessCheck)(const DevGprsLink* link);
    void (*wlessRegister)(const DevGprsLink* link);
    void (*wlessUnregister)(bool force);
    // Wi-Fi
    bool (*wfOpen)();
    bool (*wfInit)();
    bool (*wfConnect)(void* context, DevWifiLink* link);
    void (*wfDisconnect)();
    void (*wfClose)();
    bool (*wfIsConnected)();
    bool (*wfWaitDataLink)(DevWifiLink* link);
    void (*wfUpdateNativeError)(DevWifiLink* link);
    bool (*wfGetIPConfig)(DevIpConfig* config);
    bool (*wfSetIPConfig)(const DevIpConfig* config);
    bool (*wfScanStart)();
    int (*wfScanStatus)();
    TList* (*wfScanAvailableNetworks)();  // a new struct value, or null
    bool (*wfScanFinish)();
    void (*wfSetCallBackNotifyEvent)(DevLinkEventHook hook);
    // The dial modem
    bool (*mdmInit)(DevDescriptor* device);
    bool (*mdmDial)(DevDescriptor* device, const char* number);
    void (*mdmHangUp)(DevDescriptor* device);
    void (*mdmClose)(DevDescriptor* device);
    bool (*mdmConnected)(DevDescriptor* device);
    bool (*mdmWaitDataLink)(DevDescriptor* device);
    // Refreshes the modem's native error and last result.
    void (*mdmUpdateNativeError)(DevDescriptor* device, int32_t* native, int32_t* result);
};

// The table in use (every function absent until one is installed).
const DevLinks& devLinks();
// Installs a copy of the table; the program does it before the terminal
// starts, tests around a case.
void devLinksInstall(const DevLinks& links);
