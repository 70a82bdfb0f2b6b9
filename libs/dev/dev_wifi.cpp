// The Wi-Fi kind module "package://libs#dev/wifi.wmlsc": Wi-Fi devices
// (kind 18) over the simulated Wi-Fi link (comm/comm_links.h), their IP
// configuration, their feedback and the network scan. Every function but
// "create" takes a Wi-Fi device handle first; another value gives invalid.
#include "comm/comm_links.h"
#include "libs/dev/dev_kinds.h"
#include "libs/typed/lib_type.h"
#include "vm/type_convert.h"

namespace {

using namespace dev_kinds;

// The descriptor goes to every QX_WF call. The link keeps the settings read by "create" and the
// state shared by wait, error and feedback.
struct WifiContext {
    DevDescriptor descriptor;
    WifiLink link;
};

// Disconnects before closing. It always answers true when there is a context.
bool wifiOff(void* context) {
    auto* w = static_cast<WifiContext*>(context);
    if (!w) return false;
    QX_WFDisconnect(&w->descriptor);
    QX_WFClose(&w->descriptor);
    return true;
}

bool wifiOn(void* context) {
    auto* w = static_cast<WifiContext*>(context);
    // Runs open, init and connect in that order; && stops at the first step that fails.
    return w && QX_WFOpen(&w->descriptor) && QX_WFInit(&w->descriptor) && QX_WFConnect(&w->descriptor, &w->link);
}

bool wifiActive(void* context) {
    auto* w = static_cast<WifiContext*>(context);
    return w && QX_WFIsConnected(&w->descriptor);
}

bool wifiWait(void* context, bool flag) {
    auto* w = static_cast<WifiContext*>(context);
    if (!w) return false;
    // The flag given here replaces the "bk" value that create stored.
    w->link.waitFlag = flag ? 1 : 0;
    const bool ok = QX_WFWaitDataLink(&w->descriptor, &w->link);
    // Feedback code 200 is sent after every wait, whether the wait succeeded or not, but only when
    // create hooked a feedback.
    if (w->link.feedback) w->link.feedback(w->link.device, 200, 0, 0);
    return ok;
}

int32_t wifiError(void* context) {
    auto* w = static_cast<WifiContext*>(context);
    if (!w) return 0;
    // The native error is refreshed before errorCode is mapped through QX_WifiDeviceError. A null
    // context gives 0.
    QX_WFUpdateNativeError(&w->link);
    return QX_WifiDeviceError(w->link.errorCode);
}

int32_t wifiNativeError(void* context) {
    auto* w = static_cast<WifiContext*>(context);
    if (!w) return 0;
    QX_WFUpdateNativeError(&w->link);
    return w->link.nativeError;
}

bool wifiInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    auto* w = static_cast<WifiContext*>(context);
    if (!w) return false;
    // Tags up to 50 go to the common information first; tag 2 reaches the IP lookup only when that
    // answer is false.
    if (tag <= 50 && VM_DevCommonInfo(&w->descriptor, tag, kind, value)) return true;
    if (tag == 2) {
        QxIpConfig ip{};
        // A mode of 0 counts as no configuration, so no address is reported.
        return QX_WFGetIPConfig(&w->descriptor, &ip) && ip.mode != 0 && infoDWord(ip.address, kind, value);
    }
    // The SSID is reported only when it is set and not empty.
    if (tag == 900) return w->link.ssid && w->link.ssid[0] && infoString(w->link.ssid, kind, value);
    return false;
}

// Used by wifiDestroy and by WifiCreate when VM_DevCreate fails. The password is freed as a crypt
// type, and the context itself goes last.
void freeContext(WifiContext* w) {
    if (w->link.ssid) QX_MemFree(&w->link.ssid);
    if (w->link.password) TypeDestroy(QX_TYPE_CRYPT, &w->link.password);
    QX_MemFree(&w);
}

void wifiDestroy(void* context) {
    auto* w = static_cast<WifiContext*>(context);
    // With "knw" set, the link is left connected when the handle goes away; the link is released
    // and the memory freed either way.
    if (!w->link.keep) wifiOff(context);
    DataLinkRelease(&w->link);
    freeContext(w);
}

// The device of a Wi-Fi handle, or null.
VmDevice* wifiOf(const WmlsValue* cell) {
    VmDevice* d = VM_DeviceOf(cell);
    // A handle counts as Wi-Fi only if its destroy slot is wifiDestroy. This is how the other
    // functions give invalid for handles of other kinds.
    return d && d->destroy == wifiDestroy ? d : nullptr;
}

int WifiCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* config = VM_ConfigOf(&args[0]);
    if (!config) return 0;
    auto* w = static_cast<WifiContext*>(VM_DevNewContext(QX_DEV_WIFI, sizeof(WifiContext)));
    if (!w) return 0;
    WifiLink& link = w->link;
    link.ssid = VM_ConfigGetAsStr(config, "ssid", nullptr);
    link.networkType = VM_ConfigGetAsDWord(config, "type", 0);
    link.authentication = VM_ConfigGetAsDWord(config, "auth", 0);
    link.security = VM_ConfigGetAsDWord(config, "sec", 0);
    link.password = VM_ConfigDupCrypt(config, "pwd");
    // Default values: "bk" true, "knw" false and a "timeout" of 30000.
    link.waitFlag = VM_ConfigGetAsBoolean(config, "bk", true) ? 1 : 0;
    link.keep = VM_ConfigGetAsBoolean(config, "knw", false) ? 1 : 0;
    link.timeout = VM_ConfigGetAsDWord(config, "timeout", 30000);
    VmDevice* d = VM_DevCreate(result, w, wifiDestroy);
    if (!d) {
        freeContext(w);
        return 0;
    }
    char* feedback = VM_ConfigGetAsStr(config, "fb", nullptr);
    // Feedback is hooked only when "fb" names something VM_DevSetFeedback accepts; the string is
    // freed in both cases.
    if (feedback && VM_DevSetFeedback(d, feedback)) {
        link.feedback = linkFeedback;
        link.device = d;
    }
    QX_MemFree(&feedback);
    d->turnOn = wifiOn;
    d->turnOff = wifiOff;
    d->active = wifiActive;
    d->error = wifiError;
    d->getInfo = wifiInfo;
    d->nativeError = wifiNativeError;
    d->waitDataLink = wifiWait;
    return 0;
}

int WifiSetIPConfig(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* config = VM_ConfigOf(&args[1]);
    VmDevice* d = wifiOf(&args[0]);
    if (!d || !config) return 0;
    // Fields are filled in declaration order: type, ip, netmask, gateway, dns1, dns2. A missing
    // field gives 0.
    const QxIpConfig ip{VM_ConfigGetAsDWord(config, "type", 0),    VM_ConfigGetAsDWord(config, "ip", 0),
                   VM_ConfigGetAsDWord(config, "netmask", 0), VM_ConfigGetAsDWord(config, "gateway", 0),
                   VM_ConfigGetAsDWord(config, "dns1", 0),    VM_ConfigGetAsDWord(config, "dns2", 0)};
    wiSetBoolean(result, QX_WFSetIPConfig(descriptorOf(d->context), &ip));
    return 0;
}

// Sets field i of a struct value to a number of its kind.
template <class T>
void setField(TList* s, uint32_t i, T v) {
    *static_cast<T*>(static_cast<TVariant*>(s->items[i])->value) = v;
}

int WifiGetIPConfig(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxIpConfig ip{};
    VmDevice* d = wifiOf(&args[0]);
    if (!d || !QX_WFGetIPConfig(descriptorOf(d->context), &ip) || ip.mode == 0) return 0;
    auto* s = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    // The struct is a word for the mode and three dwords for address, netmask and gateway. The DNS
    // servers are not returned.
    if (!s || !StructAdd(s, QX_TYPE_WORD) || !StructAdd(s, QX_TYPE_DWORD) || !StructAdd(s, QX_TYPE_DWORD) ||
        !StructAdd(s, QX_TYPE_DWORD)) {
        // If any StructAdd fails, the partly built struct is destroyed and the result stays
        // invalid.
        if (s) TypeDestroy(QX_TYPE_STRUCT, &s);
        return 0;
    }
    // The indexes must follow the order of the StructAdd calls above, because setField writes
    // through the field's own type.
    setField<uint16_t>(s, 0, static_cast<uint16_t>(ip.mode));
    setField<uint32_t>(s, 1, ip.address);
    setField<uint32_t>(s, 2, ip.netmask);
    setField<uint32_t>(s, 3, ip.gateway);
    WmlsLibTypeNewExternal(QX_TYPE_STRUCT, s, result);
    return 0;
}

int WifiFeedback(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmDevice* d = wifiOf(&args[0]);
    int32_t code = 0;
    if (!d || !typed_lib::IntArg(&args[1], &code)) return 0;
    wiSetBoolean(result, VM_DevFeedback(d, code, 0, 0) != 0);
    return 0;
}

int WifiScanStart(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmDevice* d = wifiOf(&args[0])) wiSetBoolean(result, QX_WFScanStart(descriptorOf(d->context)));
    return 0;
}

int WifiScanFinish(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmDevice* d = wifiOf(&args[0])) wiSetBoolean(result, QX_WFScanFinish(descriptorOf(d->context)));
    return 0;
}

int WifiScanStatus(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmDevice* d = wifiOf(&args[0])) wiSetInteger(result, QX_WFScanStatus(descriptorOf(d->context)));
    return 0;
}

int WifiScanResult(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmDevice* d = wifiOf(&args[0]);
    if (!d) return 0;
    TList* networks = QX_WFScanAvailableNetworks(descriptorOf(d->context));
    // An empty scan list gives invalid. Otherwise a TypeDup copy goes to the script, since the
    // list returned by the scan is destroyed here in every case.
    if (networks && networks->count > 0)
        if (auto* copy = static_cast<TList*>(TypeDup(QX_TYPE_STRUCT, networks)))
            WmlsLibTypeNewExternal(QX_TYPE_STRUCT, copy, result);
    if (networks) TypeDestroy(QX_TYPE_STRUCT, &networks);
    return 0;
}

constexpr NativeRow kWifiNatives[] = {
    {"create", 1, WifiCreate},         {"setIPConfig", 2, WifiSetIPConfig}, {"getIPConfig", 1, WifiGetIPConfig},
    {"feedback", 2, WifiFeedback},     {"scanStart", 1, WifiScanStart},     {"scanStatus", 1, WifiScanStatus},
    {"scanResult", 1, WifiScanResult}, {"scanFinish", 1, WifiScanFinish},
};

}  // namespace

bool VM_Dev_WifiRegister() {
    bool all = true;
    // Every row is registered even after one fails, because the call comes before && all. The
    // result is false if any row failed.
    for (const NativeRow& row : kWifiNatives) all = wmlsRegisterNative(kDevWifiUrl, row.name, row.argc, row.fn) && all;
    return all;
}
