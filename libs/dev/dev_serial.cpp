// The USB and serial kind modules "package://libs#dev/usb.wmlsc" and
// "package://libs#dev/serial.wmlsc": byte devices on a host port (the serial
// ports of comm/comm_serial.h: a serial device on index "porta" of the
// serial list; a USB device, whose descriptor has no port class, on index 0
// of that list, where a USB serial adapter of the host is listed). The
// line settings are stored with the serial line codes of
// devices/qx_serial_codes.h.
#include "comm/comm_serial.h"
#include "devices/qx_serial_codes.h"
#include "libs/dev/dev_kinds.h"

namespace {

using namespace dev_kinds;

constexpr uint32_t kDefaultTimeoutMs = 100;

struct SerialContext {
    DevDescriptor descriptor;
    uint32_t firstByteTimeout;
    uint32_t interByteTimeout;
};

bool serialOn(void* context) { return context && QX_ComInit(descriptorOf(context)); }

bool serialOff(void* context) {
    if (!context) return false;
    QX_ComClose(descriptorOf(context));
    return true;
}

bool serialActive(void*) { return false; }
int32_t serialError(void*) { return -1; }

int32_t serialWrite(void* context, const uint8_t* bytes, uint32_t length) {
    if (!context || !bytes) return -8;
    return QX_ComSend(descriptorOf(context), bytes, length) ? 0 : -8;
}

int32_t serialRead(void* context, uint8_t* buffer, uint32_t length) {
    auto* s = static_cast<SerialContext*>(context);
    if (!s || !buffer) return -6;
    uint32_t count = length;
    if (!QX_ComReceive(&s->descriptor, buffer, &count, s->firstByteTimeout, s->interByteTimeout)) return -6;
    return static_cast<int32_t>(count);
}

bool usbInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    auto* s = static_cast<SerialContext*>(context);
    if (!s) return false;
    if (tag <= 50 && VM_DevCommonInfo(&s->descriptor, tag, kind, value)) return true;
    switch (tag) {
        case 850: return infoDWord(devBaudRate(s->descriptor.baudCode), kind, value);
        case 851: return infoByte(static_cast<uint8_t>(devParityValue(s->descriptor.parityCode)), kind, value);
        case 852: return infoByte(static_cast<uint8_t>(devDataBitsCode(s->descriptor.dataBits)), kind, value);
        case 853: return infoByte(static_cast<uint8_t>(devStopBitsCode(s->descriptor.stopBits)), kind, value);
        default: return false;
    }
}

void serialDestroy(void* context) {
    serialOff(context);
    QX_MemFree(&context);
}

// Creates a USB (kind 17) or serial (kind 1) device; the serial kind needs a
// structure and reads "porta", the USB kind takes any value.
void createPortDevice(WmlsValue* config, WmlsValue* result, bool serial) {
    wiSetInvalid(result);
    WS_Struct* s = VM_ConfigOf(config);
    if (serial && !s) return;
    auto* c = static_cast<SerialContext*>(VM_DevNewContext(serial ? QX_DEV_SERIAL : QX_DEV_USB, sizeof(SerialContext)));
    if (!c) return;
    c->firstByteTimeout = c->interByteTimeout = kDefaultTimeoutMs;
    if (s) {
        if (serial) c->descriptor.portIndex = static_cast<uint8_t>(VM_ConfigGetAsDWord(s, "porta", 0));
        c->descriptor.baudCode = devBaudCode(VM_ConfigGetAsDWord(s, "baudrate", 0));
        c->descriptor.parityCode = devParityCode(VM_ConfigGetAsDWord(s, "parity", 0));
        c->descriptor.dataBits = devDataBitsCode(VM_ConfigGetAsDWord(s, "databits", 0));
        c->descriptor.stopBits = devStopBitsCode(VM_ConfigGetAsDWord(s, "stopbit", 0));
        c->firstByteTimeout = VM_ConfigGetAsDWord(s, "start", 0);
        c->interByteTimeout = VM_ConfigGetAsDWord(s, "middle", 0);
    }
    VmDevice* d = VM_DevCreate(result, c, serialDestroy);
    if (!d) {
        QX_MemFree(&c);
        return;
    }
    d->turnOn = serialOn;
    d->turnOff = serialOff;
    d->active = serialActive;
    d->error = serialError;
    d->read = serialRead;
    d->write = serialWrite;
    d->getInfo = serial ? [](void*, uint32_t, uint32_t*, void**) { return false; } : usbInfo;
}

int UsbCreate(WmlsValue* args, WmlsValue* result) {
    createPortDevice(&args[0], result, false);
    return 0;
}

int SerialCreate(WmlsValue* args, WmlsValue* result) {
    createPortDevice(&args[0], result, true);
    return 0;
}

constexpr NativeRow kUsbNatives[] = {{"create", 1, UsbCreate}};
constexpr NativeRow kSerialNatives[] = {{"create", 1, SerialCreate}};

}  // namespace

bool VM_Dev_USBRegister() { return registerRows(kDevUsbUrl, kUsbNatives); }
bool VM_Dev_SerialRegister() { return registerRows(kDevSerialUrl, kSerialNatives); }
