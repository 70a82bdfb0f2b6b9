// The dial modem kind module "package://libs#dev/modem.wmlsc": modem devices
// (kind 2) over the modem on a serial port (comm/comm_modem.h; port index 2
// of the serial list). The number dialled is the prefix's text followed by
// the phone's text (the phone's alone when there is no prefix). The PC's
// modem does not dial, so turning a modem device on fails after its port
// was opened and set up; the port stays usable for the comm module's direct
// stream, which finds the modem of a device handle through this module.
#include <cstring>

#include "comm/comm_modem.h"
#include "libs/comm/comm_module.h"
#include "libs/dev/dev_kinds.h"
#include "vm/type_convert.h"

namespace {

using namespace dev_kinds;

struct ModemContext {
    DevDescriptor descriptor;
    char* prefix;
    char* number;
    uint8_t dialMode;
    uint8_t tone;
    uint32_t timeout;
    bool flag;        // the second argument of "create"; read by nothing
    uint8_t protocol;
    TCrypt* user;
    TCrypt* password;
    bool keep;
};

bool modemOn(void* context) {
    auto* m = static_cast<ModemContext*>(context);
    return m && QX_MdmInit(&m->descriptor) && QX_MdmDial(&m->descriptor);
}

bool modemOff(void* context) {
    auto* m = static_cast<ModemContext*>(context);
    if (!m) return false;
    QX_MdmHangUp(&m->descriptor);
    return true;
}

bool modemActive(void* context) {
    auto* m = static_cast<ModemContext*>(context);
    return m && QX_MdmConnected(&m->descriptor);
}

bool modemWait(void* context, bool) {
    auto* m = static_cast<ModemContext*>(context);
    return m && QX_MdmWaitDataLink(&m->descriptor);
}

// Refreshes the modem's native error; the native number and the modem's last result.
void refresh(ModemContext* m, int32_t* native, int32_t* last) {
    *native = QX_MdmUpdateNativeError(&m->descriptor);
    if (!QX_MdmGetLastError(last)) *last = 0;
}

int32_t modemError(void* context) {
    auto* m = static_cast<ModemContext*>(context);
    if (!m) return 0;
    int32_t native = 0, last = 0;
    refresh(m, &native, &last);
    return translate({{3, 5}, {4, 2}, {6, 6}, {7, 3}, {8, 4}, {19, 1}, {255, 13}}, last, 255);
}

int32_t modemNativeError(void* context) {
    auto* m = static_cast<ModemContext*>(context);
    if (!m) return 0;
    int32_t native = 0, last = 0;
    refresh(m, &native, &last);
    return native;
}

bool modemInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    return context && VM_DevCommonInfo(descriptorOf(context), tag, kind, value);
}

void freeContext(ModemContext* m) {
    if (m->prefix) QX_MemFree(&m->prefix);
    if (m->number) QX_MemFree(&m->number);
    if (m->user) TypeDestroy(QX_TYPE_CRYPT, &m->user);
    if (m->password) TypeDestroy(QX_TYPE_CRYPT, &m->password);
    QX_MemFree(&m);
}

void modemDestroy(void* context) {
    auto* m = static_cast<ModemContext*>(context);
    modemOff(context);
    QX_MdmClose(&m->descriptor);
    freeContext(m);
}

// prefix + phone as a new arena text.
char* dialNumber(const char* prefix, const char* phone) {
    const size_t a = prefix ? std::strlen(prefix) : 0, b = phone ? std::strlen(phone) : 0;
    char* number = nullptr;
    if (!QX_MemMAlloc(&number, a + b + 1)) return nullptr;
    if (a) std::memcpy(number, prefix, a);
    if (b) std::memcpy(number + a, phone, b);
    number[a + b] = '\0';
    return number;
}

int ModemCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* config = VM_ConfigOf(&args[0]);
    bool flag = false;
    if (!config || !typed_lib::ToBool(&args[1], &flag)) return 0;
    auto* m = static_cast<ModemContext*>(VM_DevNewContext(QX_DEV_MODEM, sizeof(ModemContext)));
    if (!m) return 0;
    m->flag = flag;
    m->timeout = VM_ConfigGetAsDWord(config, "timeout", 30000);
    m->prefix = VM_ConfigCryptText(config, "prefix");
    m->dialMode = static_cast<uint8_t>(VM_ConfigGetAsDWord(config, "mode", 0));
    m->tone = VM_ConfigGetAsBoolean(config, "tone", false) ? 1 : 0;
    m->protocol = static_cast<uint8_t>(VM_ConfigGetAsDWord(config, "modemProto", 1));
    char* phone = VM_ConfigCryptText(config, "phone");
    m->number = dialNumber(m->prefix, phone);
    QX_MemFree(&phone);
    m->user = VM_ConfigDupCrypt(config, "usr");
    m->password = VM_ConfigDupCrypt(config, "pwd");
    m->keep = VM_ConfigGetAsBoolean(config, "bk", true);
    VmDevice* d = m->number ? VM_DevCreate(result, m, modemDestroy) : nullptr;
    if (!d) {
        freeContext(m);
        return 0;
    }
    d->turnOn = modemOn;
    d->turnOff = modemOff;
    d->active = modemActive;
    d->error = modemError;
    d->getInfo = modemInfo;
    d->nativeError = modemNativeError;
    d->waitDataLink = modemWait;
    return 0;
}

// The comm module's "direct": the modem context and time-out of a modem device handle.
bool modemOfDevice(const WmlsValue* handle, DevDescriptor** context, uint32_t* timeout) {
    VmDevice* d = VM_DeviceOf(handle);
    if (!d || d->destroy != modemDestroy || !d->context || !context || !timeout) return false;
    auto* m = static_cast<ModemContext*>(d->context);
    *context = &m->descriptor;
    *timeout = m->timeout;
    return true;
}

constexpr NativeRow kModemNatives[] = {{"create", 2, ModemCreate}};

}  // namespace

bool VM_Dev_ModemRegister() {
    VM_Comm_SetModemOfDevice(modemOfDevice);
    return registerRows(kDevModemUrl, kModemNatives);
}
