// The GPRS kind module "package://libs#dev/gprs.wmlsc": wireless devices
// (kind 10) over the GPRS link (libs/dev/dev_links.h). Two instances exist
// (id 0 and 1), each guarded by a use counter: a second device of an id in
// use is refused until the first one is released.
#include "core/qx_log.h"
#include "libs/dev/dev_kinds.h"
#include "libs/dev/dev_links.h"

namespace {

using namespace dev_kinds;

uint32_t gUse[2] = {0, 0};

struct GprsContext {
    DevDescriptor descriptor;
    DevGprsLink link;
};

bool gprsOff(void* context) {
    if (!context) return false;
    if (devLinks().wlDisconnect) devLinks().wlDisconnect();
    if (devLinks().wlClose) devLinks().wlClose();
    return true;
}

bool gprsOn(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return false;
    const DevLinks& l = devLinks();
    if (l.wlessCheck && l.wlessCheck(&g->link) == 1) gprsOff(context);
    const bool on = l.wlOpen && l.wlOpen() && l.wlInit && l.wlInit() && l.wlConnect && l.wlConnect(context, &g->link);
    if (on && l.wlessRegister) l.wlessRegister(&g->link);
    return on;
}

bool gprsActive(void* context) { return context && devLinks().wlIsConnected && devLinks().wlIsConnected(); }

bool gprsWait(void* context, bool flag) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return false;
    g->link.wait = flag;
    const bool ok = devLinks().wlWaitDataLink && devLinks().wlWaitDataLink(&g->link);
    if (g->link.feedback) g->link.feedback(g->link.device, 200, 0, 0);
    return ok;
}

void refresh(GprsContext* g) {
    if (devLinks().wlUpdateNativeError) devLinks().wlUpdateNativeError(&g->link);
}

int32_t gprsError(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return 0;
    refresh(g);
    return translate({{1, 7}, {2, 8}, {3, 9}, {4, 10}, {5, 13}, {6, 2}, {7, 15}, {9, 20}, {10, 0}, {11, 23},
                      {12, 24}, {13, 25}},
                     static_cast<int32_t>(g->link.error), 255);
}

int32_t gprsNativeError(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return 0;
    refresh(g);
    return g->link.nativeError;
}

bool gprsInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g) return false;
    if (tag <= 50 && VM_DevCommonInfo(&g->descriptor, tag, kind, value)) return true;
    const DevLinks& l = devLinks();
    DevGprsStatus status{};
    switch (tag) {
        case 2: {
            DevIpConfig ip{};
            return l.wlGetIPConfig && l.wlGetIPConfig(&ip) && ip.mode != 0 && infoDWord(ip.address, kind, value);
        }
        case 500: return l.wlGetConfig && l.wlGetConfig(&status) && infoByte(status.signal, kind, value);
        case 501: return l.wlGetConfig && l.wlGetConfig(&status) && infoByte(status.quality, kind, value);
        case 502: case 507: case 508: return infoString("", kind, value);
        case 503: return l.wlGetConfig && l.wlGetConfig(&status) && infoString(status.sim, kind, value);
        case 506: return infoByte(static_cast<uint8_t>(g->link.state & 0xFF), kind, value);
        case 509: return g->link.apn && g->link.apn[0] && infoString(g->link.apn, kind, value);
        default: return false;
    }
}

// Frees the context and what was duplicated into it.
void freeContext(GprsContext* g) {
    if (g->link.apn) QX_MemFree(&g->link.apn);
    if (g->link.user) TypeDestroy(QX_TYPE_CRYPT, &g->link.user);
    if (g->link.password) TypeDestroy(QX_TYPE_CRYPT, &g->link.password);
    if (g->link.pin) TypeDestroy(QX_TYPE_CRYPT, &g->link.pin);
    QX_MemFree(&g);
}

void gprsDestroy(void* context) {
    auto* g = static_cast<GprsContext*>(context);
    if (!g->link.keep) gprsOff(context);
    const uint8_t id = g->descriptor.id;
    if (id < 2 && gUse[id] > 0) --gUse[id];
    if (devLinks().wlessUnregister) devLinks().wlessUnregister(false);
    freeContext(g);
}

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
    DevGprsLink& link = g->link;
    link.pin = VM_ConfigDupCrypt(config, "pin");
    link.contextId = static_cast<uint8_t>(VM_ConfigGetAsDWord(config, "cid", 1));
    link.apn = VM_ConfigCryptText(config, "apn");
    link.user = VM_ConfigDupCrypt(config, "usr");
    link.password = VM_ConfigDupCrypt(config, "pwd");
    link.keep = VM_ConfigGetAsBoolean(config, "knw", false);
    link.wait = VM_ConfigGetAsBoolean(config, "bk", true);
    link.timeout = VM_ConfigGetAsDWord(config, "timeout", 30000);
    VmDevice* d = VM_DevCreate(result, g, gprsDestroy);
    if (!d) {
        freeContext(g);
        return 0;
    }
    char* feedback = VM_ConfigGetAsStr(config, "fb", nullptr);
    if (feedback && VM_DevSetFeedback(d, feedback)) {
        link.feedback = VM_DevFeedback;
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

void VM_Dev_GPRSUnRegister() {
    if (devLinks().wlessUnregister) devLinks().wlessUnregister(true);
}
