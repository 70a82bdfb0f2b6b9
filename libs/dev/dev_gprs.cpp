// The GPRS kind module "package://libs#dev/gprs.wmlsc": wireless devices
// (kind 10) over the simulated GPRS link (comm/comm_links.h). Two instances
// exist (id 0 and 1), each guarded by a use counter: a second device of an
// id in use is refused until the first one is released. A device that
// turns on is remembered by the wireless registry, and a later device with
// other parameters first drops the link the registry remembers.
#include "comm/comm_links.h"
#include "core/qx_log.h"
#include "libs/dev/dev_kinds.h"

namespace {

using namespace dev_kinds;

// Use count per GPRS id (0 and 1): GprsCreate refuses an id whose count is not zero and adds one
// only once the device exists, gprsDestroy takes one off, and VM_Dev_GPRSRegister resets both.
uint32_t gUse[2] = {0, 0};

// Allocated by VM_DevNewContext; the descriptor comes first so that descriptorOf can read it from
// the bare context pointer.
struct GprsContext {
    DevDescriptor descriptor;
    GprsLink link;
};

// Disconnects before closing; gprsOn also calls it to drop a link the registry still holds.
bool gprsOff(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return false;
    QX_WLDisconnect(&g->descriptor);
    QX_WLClose(&g->descriptor);
    return true;
}

bool gprsOn(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return false;
    // When the wireless registry's check of this link gives 1, the remembered link is turned off
    // before this one opens.
    if (wlessCheck(&g->link) == 1) gprsOff(context);
    // Open, init and connect run in that order, and the first one that fails skips the rest; only
    // a link that connects is registered.
    const bool on = QX_WLOpen(&g->descriptor) && QX_WLInit(&g->descriptor) && QX_WLConnect(&g->descriptor, &g->link);
    if (on) wlessRegister(&g->link);
    return on;
}

bool gprsActive(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    return g && QX_WLIsConnected(&g->descriptor);
}

// The flag is stored in the link before the wait because the wait reads it from the link record;
// feedback 200 is sent whether or not the wait succeeded, but only if create set up feedback.
bool gprsWait(void* context, bool flag) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return false;
    g->link.waitFlag = flag ? 1 : 0;
    const bool ok = QX_WLWaitDataLink(&g->descriptor, &g->link);
    if (g->link.feedback) g->link.feedback(g->link.device, 200, 0, 0);
    return ok;
}

// Refreshes the native error first so that errorCode is current, then maps it to the device error
// code.
int32_t gprsError(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return 0;
    QX_WLUpdateNativeError(&g->link);
    return QX_GprsDeviceError(g->link.errorCode);
}

int32_t gprsNativeError(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return 0;
    QX_WLUpdateNativeError(&g->link);
    return g->link.nativeError;
}

// What QX_WLGetConfig reports; the SIM number into a new string value when sim is given.
bool wirelessInfo(GprsContext* g, QxWirelessInfo* info, TString** sim) {
    *info = QxWirelessInfo{};
    // When the SIM number is wanted, a new string is created and handed to QX_WLGetConfig to fill;
    // if that call fails, the string is destroyed, so the caller owns it only on true.
    if (sim) {
        *sim = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
        if (!*sim) return false;
        info->simNumber = *sim;
    }
    if (QX_WLGetConfig(&g->descriptor, info)) return true;
    if (sim) TypeDestroy(QX_TYPE_STRING, sim);
    return false;
}

bool gprsInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return false;
    // Tags up to 50 go to the common items first; a tag they don't answer falls through to the
    // switch.
    if (tag <= 50 && VM_DevCommonInfo(&g->descriptor, tag, kind, value)) return true;
    QxWirelessInfo info{};
    switch (tag) {
        case 2: {
            QxIpConfig ip{};
            // A mode of 0 gives no item, so an unconfigured link reports no address.
            return QX_WLGetIPConfig(&g->descriptor, &ip) && ip.mode != 0 && infoDWord(ip.address, kind, value);
        }
        case 500: return wirelessInfo(g, &info, nullptr) && infoByte(info.signalLevel, kind, value);
        case 501: return wirelessInfo(g, &info, nullptr) && infoByte(info.secondFigure, kind, value);
        // These tags always answer with an empty string.
        case 502: case 507: case 508: return infoString("", kind, value);
        case 503: {
            TString* sim = nullptr;
            // The new string becomes the item's value and is not destroyed here.
            if (!wirelessInfo(g, &info, &sim)) return false;
            *kind = QX_TYPE_STRING;
            *value = sim;
            return true;
        }
        case 506: return infoByte(static_cast<uint8_t>(g->link.linkType & 0xFF), kind, value);
        // A null or empty APN gives no item.
        case 509: return g->link.apn && g->link.apn[0] && infoString(g->link.apn, kind, value);
        default: return false;
    }
}

// Frees the context and what was duplicated into it.
void freeContext(GprsContext* g) {
    // Each duplicated field is released only if it was set; this runs after a failed create as
    // well as from gprsDestroy.
    if (g->link.apn) QX_MemFree(&g->link.apn);
    if (g->link.user) TypeDestroy(QX_TYPE_CRYPT, &g->link.user);
    if (g->link.password) TypeDestroy(QX_TYPE_CRYPT, &g->link.password);
    if (g->link.pin) TypeDestroy(QX_TYPE_CRYPT, &g->link.pin);
    QX_MemFree(&g);
}

void gprsDestroy(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    // With "knw" set, the link stays up after the device goes.
    if (!g->link.keep) gprsOff(context);
    const uint8_t id = g->descriptor.id;
    if (id < 2 && gUse[id] > 0) --gUse[id];
    wlessUnregister(false);
    DataLinkRelease(&g->link);
    freeContext(g);
}

// Needs a structure argument; the result stays invalid unless the device is created, and the
// return value is always 0.
int GprsCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* config = VM_ConfigOf(&args[0]);
    if (!config) return 0;
    const uint32_t id = VM_ConfigGetAsDWord(config, "id", 0);
    if (id > 1 || gUse[id] != 0) {
        WI_LOG(WI_TRACE_GENERAL, 0, "VM_DevGPRSCreate em uso ID %u", id);
        return 0;
    }
    auto* g = static_cast<GprsContext*>(VM_DevNewContext(QX_DEV_WIRELESS, sizeof(GprsContext)));
    if (!g) return 0;
    g->descriptor.id = static_cast<uint8_t>(id);
    GprsLink& link = g->link;
    link.linkType = 0;
    link.pin = VM_ConfigDupCrypt(config, "pin");
    // Defaults: cid 1, bk true, timeout 30000 ms.
    link.contextId = static_cast<uint8_t>(VM_ConfigGetAsDWord(config, "cid", 1));
    link.apn = VM_ConfigCryptText(config, "apn");
    link.user = VM_ConfigDupCrypt(config, "usr");
    link.password = VM_ConfigDupCrypt(config, "pwd");
    link.keep = VM_ConfigGetAsBoolean(config, "knw", false) ? 1 : 0;
    link.waitFlag = VM_ConfigGetAsBoolean(config, "bk", true) ? 1 : 0;
    link.timeout = VM_ConfigGetAsDWord(config, "timeout", 30000);
    VmDevice* d = VM_DevCreate(result, g, gprsDestroy);
    // If the device can't be created, freeContext releases what was duplicated so far, and the id
    // stays free.
    if (!d) {
        freeContext(g);
        return 0;
    }
    char* feedback = VM_ConfigGetAsStr(config, "fb", nullptr);
    // Feedback is wired only when "fb" is given and accepted; the name string is freed either way.
    if (feedback && VM_DevSetFeedback(d, feedback)) {
        link.feedback = linkFeedback;
        link.device = d;
    }
    QX_MemFree(&feedback);
    gUse[id]++;
    d->turnOn = gprsOn;
    d->turnOff = gprsOff;
    d->active = gprsActive;
    d->error = gprsError;
    d->getInfo = gprsInfo;
    d->nativeError = gprsNativeError;
    d->waitDataLink = gprsWait;
    return 0;
}

constexpr NativeRow kGprsNatives[] = {{"create", 1, GprsCreate}};

}  // namespace

bool VM_Dev_GPRSRegister() {
    gUse[0] = gUse[1] = 0;
    registerRows(kDevGprsUrl, kGprsNatives);
    return true;  // always reports success
}

// Forces the wireless registry to drop what it remembers.
void VM_Dev_GPRSUnRegister() { wlessUnregister(true); }
