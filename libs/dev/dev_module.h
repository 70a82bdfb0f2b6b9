// Devices: the one object through which scripts reach the terminal's
// peripherals (Ethernet, the GPRS modem, Wi-Fi, the dial modem, serial and
// USB ports, the printer, the touch screen), the generic module
// "package://libs#dev/dev.wmlsc" and the kind modules that create devices.
//
// A device handle is an external of kind 19 whose object is a VmDevice
// (arena, zeroed at creation). Its context is the kind's record, which
// begins with a DevDescriptor (devices/qx_device.h); its operations are
// those the kind installs, each optional (absent: "not supported"). The
// handle's release runs VM_DevDestroy: the kind's destroy operation on the
// context, then the feedback URL and the object are freed.
//
// Configuration structures given to the create functions are script
// structures (external kind 21) whose fields hold typed values; the
// configuration readers below give the default for a missing structure, a
// missing field or a field of another kind.
#pragma once

#include <cstdint>

#include "devices/qx_device.h"
#include "typed/typed_value.h"
#include "vm/value.h"

struct WS_Struct;
struct VmDevice;

using DevBoolFn = bool (*)(void* context);
using DevWriteFn = int32_t (*)(void* context, const uint8_t* bytes, uint32_t length);  // 0 or negative
using DevReadFn = int32_t (*)(void* context, uint8_t* buffer, uint32_t length);        // count or negative
using DevIntFn = int32_t (*)(void* context);
// A new typed value for the information item `tag` into *kind and *value;
// false when the kind has none.
using DevInfoFn = bool (*)(void* context, uint32_t tag, uint32_t* kind, void** value);
using DevWaitFn = bool (*)(void* context, bool flag);
using DevDestroyFn = void (*)(void* context);

struct VmDevice {
    void* context;           // the kind's record, headed by a DevDescriptor
    DevDestroyFn destroy;
    TString* feedbackUrl;    // package whose "feedback" gets progress reports; empty: none
    DevBoolFn turnOn;
    DevBoolFn turnOff;
    DevWriteFn write;
    DevReadFn read;
    DevBoolFn active;
    DevIntFn error;
    DevInfoFn getInfo;
    DevIntFn nativeError;
    DevWaitFn waitDataLink;
    WmlsExternal* self;      // the handle's external (for the feedback's first argument)
};

inline constexpr const char* kDevUrl = "package://libs#dev/dev.wmlsc";
inline constexpr const char* kDevEthUrl = "package://libs#dev/eth.wmlsc";
inline constexpr const char* kDevGprsUrl = "package://libs#dev/gprs.wmlsc";
inline constexpr const char* kDevWifiUrl = "package://libs#dev/wifi.wmlsc";
inline constexpr const char* kDevModemUrl = "package://libs#dev/modem.wmlsc";
inline constexpr const char* kDevPrinterUrl = "package://libs#dev/printer.wmlsc";
inline constexpr const char* kDevTouchUrl = "package://libs#dev/touch.wmlsc";
inline constexpr const char* kDevUsbUrl = "package://libs#dev/usb.wmlsc";
inline constexpr const char* kDevSerialUrl = "package://libs#dev/serial.wmlsc";

// ---- registration (start-up order of the native module table) ----
bool VM_Dev_register();
bool VM_Dev_Ethregister();
bool VM_Dev_TouchRegister();
bool VM_Dev_GPRSRegister();
void VM_Dev_GPRSUnRegister();
bool VM_Dev_PrinterRegister();
bool VM_Dev_USBRegister();
bool VM_Dev_WifiRegister();
bool VM_Dev_ModemRegister();
// Not called at start-up: "package://libs#dev/serial.wmlsc" is not available to scripts.
bool VM_Dev_SerialRegister();

// ---- devices ----
// Wraps a new VmDevice holding the context in a device handle stored in
// result. False (nothing stored, the context still the caller's) when memory
// runs out.
VmDevice* VM_DevCreate(WmlsValue* result, void* context, DevDestroyFn destroy);
// Release action of device handles.
void VM_DevDestroy(void* object);
// The device of a device handle, or null for any other cell.
VmDevice* VM_DeviceOf(const WmlsValue* cell);
// A new zeroed context of `size` bytes whose descriptor has the kind's
// defaults; null when memory runs out.
void* VM_DevNewContext(uint32_t kind, size_t size);

// ---- configuration readers ----
// The structure of a configuration argument, or null.
WS_Struct* VM_ConfigOf(const WmlsValue* cell);
TVariant* VM_ConfigGetAsVariant(WS_Struct* config, const char* name);
uint32_t VM_ConfigGetAsDWord(WS_Struct* config, const char* name, uint32_t defaultValue);  // byte, word, dword
uint8_t VM_ConfigGetAsByte(WS_Struct* config, const char* name, uint8_t defaultValue);
bool VM_ConfigGetAsBoolean(WS_Struct* config, const char* name, bool defaultValue);
// The text of a string or longString field as a new arena text (freed by the
// caller with QX_MemFree); a copy of defaultValue (null: none) otherwise.
char* VM_ConfigGetAsStr(WS_Struct* config, const char* name, const char* defaultValue);
// The crypt value of the field (the structure keeps it), or null.
TCrypt* VM_ConfigGetAsCrypt(WS_Struct* config, const char* name);
// A copy of the crypt field (freed with TypeDestroy), or null.
TCrypt* VM_ConfigDupCrypt(WS_Struct* config, const char* name);
// The plain text of a crypt field as a new arena text, or null.
char* VM_ConfigCryptText(WS_Struct* config, const char* name);

// ---- feedback and the event hook ----
// Keeps url as the device's feedback package when that package's function
// "feedback" takes exactly 4 parameters; false otherwise.
bool VM_DevSetFeedback(VmDevice* device, const char* url);
// Calls "feedback"(device handle, a, b, c) of the device's package; its
// integer result, or 1 when there is no package or the call fails.
int32_t VM_DevFeedback(VmDevice* device, int32_t a, int32_t b, int32_t c);
// The event hook the links call: "notifyEvent"(event, value) of the package
// set by "setCallback"; its integer result, 0 without one.
int32_t VM_DevCallBackNotifyEvent(int32_t event, int32_t value);
using DevEventHook = int32_t (*)(int32_t event, int32_t value);
DevEventHook VM_DevEventHook();

// ---- connection detection ----
// While the switch of "detectConnection" is on, the key reader asks this on
// every read: true (and the timer restarts) when more than 249 ms of ticks
// have passed since the timer, the moment to probe the TLS connections.
bool VM_DevDetectConnectionDue(uint32_t now);
bool VM_DevDetectConnectionOn();

// ---- common information items and errors ----
// Tags 0 (the kind as a byte) and 1 (the kind's name as a string); false for
// other tags.
bool VM_DevCommonInfo(const DevDescriptor* descriptor, uint32_t tag, uint32_t* kind, void** value);
