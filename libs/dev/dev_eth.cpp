// The Ethernet kind module "package://libs#dev/eth.wmlsc": Ethernet devices
// (kind 8) over the host's Ethernet (comm/comm_links.h). Creating one reads
// the host's IP configuration (no Ethernet adapter up: no device) and, given
// a structure, sets the address it names: "ipLocal" equal to the current
// address changes nothing, 0 switches to DHCP, any other address is set
// statically with "netmask" and "gateway" (defaults: the current values).
// The PC never changes its address (QX_EthSetConfig fails), so a create that
// asks for another address fails.
#include "comm/comm_links.h"
#include "core/qx_log.h"
#include "libs/dev/dev_kinds.h"

namespace {

using namespace dev_kinds;

struct EthContext {
    DevDescriptor descriptor;
    QxIpConfig ip;
    int32_t lastError;
};

bool ethOn(void* context) { return context && QX_EthConnect(); }

bool ethOff(void* context) {
    if (!context) return false;
    QX_EthClose();
    return true;
}

bool ethActive(void* context) { return context && QX_EthIsConnected(); }

// The Ethernet's error code and native number; false when it cannot be read.
bool lastError(EthContext* e, int32_t* code, int32_t* native) {
    if (!QX_EthGetLastError(code, native)) return false;
    e->lastError = *code;
    return true;
}

int32_t ethError(void* context) {
    auto* e = static_cast<EthContext*>(context);
    if (!e) return 0;
    int32_t code = e->lastError, native = 0;
    if (!lastError(e, &code, &native)) return translate({{0, 0}, {1, 11}, {2, 12}}, e->lastError, 0);
    return translate({{0, 0}, {1, 11}, {2, 12}}, code, native);
}

int32_t ethNativeError(void* context) {
    auto* e = static_cast<EthContext*>(context);
    int32_t code = 0, native = 0;
    return e && lastError(e, &code, &native) ? native : 0;
}

bool ethInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    auto* e = static_cast<EthContext*>(context);
    if (!e) return false;
    if (tag <= 50 && VM_DevCommonInfo(&e->descriptor, tag, kind, value)) return true;
    switch (tag) {
        case 2: return infoDWord(e->ip.address, kind, value);
        case 400: return infoDWord(e->ip.mode, kind, value);
        case 401: return infoDWord(e->ip.gateway, kind, value);
        case 402: return infoDWord(e->ip.netmask, kind, value);
        case 403:
            return infoBoolean(QX_EthRestartAfterConfig(), kind, value);
        default: return false;
    }
}

void ethDestroy(void* context) {
    ethOff(context);
    QX_MemFree(&context);
}

// Applies the configuration's address; false when a needed change failed.
bool configure(EthContext* e, WS_Struct* config) {
    if (!config) return true;
    const uint32_t address = VM_ConfigGetAsDWord(config, "ipLocal", e->ip.address);
    if (address == e->ip.address) return true;
    QxIpConfig next = e->ip;
    if (address == 0) {
        WI_LOG(WI_TRACE_GENERAL, 0, "QX_EthGetConfig DHCP mode");
        next.mode = 1;
    } else {
        WI_LOG(WI_TRACE_GENERAL, 0, "QX_EthGetConfig manual config");
        next.mode = 2;
        next.address = address;
        next.netmask = VM_ConfigGetAsDWord(config, "netmask", e->ip.netmask);
        next.gateway = VM_ConfigGetAsDWord(config, "gateway", e->ip.gateway);
    }
    if (!QX_EthSetConfig(&e->descriptor, &next)) return false;
    e->ip = next;
    return true;
}

int EthCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* config = VM_ConfigOf(&args[0]);
    if (!config && !(args[0].type == WMLS_STRING && wiStrLen(&args[0]) == 0)) return 0;
    auto* e = static_cast<EthContext*>(VM_DevNewContext(QX_DEV_ETHERNET, sizeof(EthContext)));
    if (!e) return 0;
    VmDevice* d = nullptr;
    if (QX_EthGetConfig(&e->descriptor, &e->ip) && configure(e, config))
        d = VM_DevCreate(result, e, ethDestroy);
    if (!d) {
        QX_MemFree(&e);
        return 0;
    }
    d->turnOn = ethOn;
    d->turnOff = ethOff;
    d->active = ethActive;
    d->error = ethError;
    d->getInfo = ethInfo;
    d->nativeError = ethNativeError;
    return 0;
}

constexpr NativeRow kEthNatives[] = {{"create", 1, EthCreate}};

}  // namespace

bool VM_Dev_Ethregister() {
    registerRows(kDevEthUrl, kEthNatives);
    return true;  // always reports success
}
