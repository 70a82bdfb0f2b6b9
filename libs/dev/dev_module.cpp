// The device object and the generic device module
// "package://libs#dev/dev.wmlsc" (see dev_module.h): device handles, the
// configuration readers, streams over devices, the feedback to a script
// package, the event hook, connection detection and the host's serial ports.
// Every native sets its result to invalid first and fills it only on
// success; entry and exit are traced with the result's tag.
#include "libs/dev/dev_module.h"

#include <cstring>

#include "comm/comm_links.h"
#include "comm/comm_serial.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "libs/storage/stream_module.h"
#include "libs/typed/lib_type.h"
#include "libs/typed/ws_struct.h"
#include "storage/qx_stream.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

namespace {

// Entry and exit lines of a native (trace family 0x01).
using DevTrace = TracedNativeCall<WI_TRACE_GENERAL>;

// The event hook pair of "setCallback".
TString* gHookUrl = nullptr;
// The hook given to both links by "setCallback". It is set only when the package at gHookUrl
// defines "notifyEvent" with two parameters, and VM_DevCallBackNotifyEvent does nothing while it
// is null.
DevEventHook gHook = nullptr;

// "detectConnection".
bool gDetectOn = false;
// Tick of the last probe moment, compared with now by VM_DevDetectConnectionDue.
// "detectConnection" resets it to 0, so after switching on, the first check is due once the tick
// count exceeds 249.
uint32_t gDetectTimer = 0;

// The package of a URL defines `name` with `argc` parameters.
bool defines(const char* url, const char* name, int argc) {
    // A null or empty URL never defines anything. Only an exact match of the count from
    // Wmls_utilGetArguments counts, so a function taking a different number of parameters is
    // rejected like a missing one.
    if (!url || !*url) return false;
    const int n = Wmls_utilGetArguments(url, name);
    wiClearError();  // a package that cannot be loaded is no failure of the caller
    return n == argc;
}

// A view of a TString's bytes, made without copying. A null string or null data gives an empty
// view, which the feedback and hook callers treat as having no package.
std::string_view textOf(const TString* s) {
    return s && s->data ? std::string_view(reinterpret_cast<const char*>(s->data), s->len) : std::string_view();
}

// ---- streams over devices ----

int32_t devStreamWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    // The stream's specific configuration is the VmDevice passed to QxStreamCreate by
    // DevCreateStream. A device without a write operation therefore reports the stream's write
    // error.
    auto* d = static_cast<VmDevice*>(QxGetStreamSpecificCfg(stream));
    const auto n = static_cast<uint16_t>(length);
    // Any nonzero result of the device's write counts as failure; on success the requested length
    // is returned as written.
    if (!d || !d->write || d->write(d->context, data, n) != 0) return QX_STREAM_E_WRITE;
    return static_cast<int32_t>(length);
}

int32_t devStreamRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    auto* d = static_cast<VmDevice*>(QxGetStreamSpecificCfg(stream));
    if (!d || !d->read) return QX_STREAM_E_READ;
    // A negative count from the device becomes the stream's read error; 0 and positive counts pass
    // through unchanged.
    const int32_t got = d->read(d->context, buffer, static_cast<uint16_t>(length));
    return got >= 0 ? got : QX_STREAM_E_READ;
}

// Flush and availability have nothing to do for a device: both give 0 for a live stream and -255
// only for a null one. Close leaves the device untouched.
int32_t devStreamFlush(int32_t, QxStream* stream) { return stream ? 0 : -255; }
int32_t devStreamAvailable(QxStream* stream) { return stream ? 0 : -255; }
void devStreamClose(QxStream*) {}

// ---- natives ----

VmDevice* deviceArg(WmlsValue* arg) { return VM_DeviceOf(arg); }

int DevConnect(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevConnect", result);
    VmDevice* d = deviceArg(&args[0]);
    if (!d) return 0;
    // When turning on fails and the kind has turnOff, turnOff runs at once so a half-opened link
    // is shut again. For example, the modem's port is opened by QX_MdmInit before the dial fails,
    // and modemOff hangs it up. The result is then false.
    bool on = d->turnOn && d->turnOn(d->context);
    if (!on && d->turnOn && d->turnOff) d->turnOff(d->context);
    wiSetBoolean(result, on);
    return 0;
}

int DevDisconnect(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevDisconnect", result);
    VmDevice* d = deviceArg(&args[0]);
    // Without a device or a turnOff operation the result stays invalid rather than false; the same
    // holds for "connected", "getError" and "getNativeError".
    if (d && d->turnOff) wiSetBoolean(result, d->turnOff(d->context));
    return 0;
}

int DevConnected(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevConnected", result);
    VmDevice* d = deviceArg(&args[0]);
    if (d && d->active) wiSetBoolean(result, d->active(d->context));
    return 0;
}

int DevGetInfo(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevGetInfo", result);
    VmDevice* d = deviceArg(&args[0]);
    int32_t tag = 0;
    if (!d || !d->getInfo || !typed_lib::IntArg(&args[1], &tag)) return 0;
    uint32_t kind = 0;
    void* value = nullptr;
    // The kind's info operation creates a new typed value and reports its type. A false answer or
    // a null value leaves the result invalid; otherwise the value is wrapped as an external of
    // that type.
    if (!d->getInfo(d->context, static_cast<uint32_t>(tag), &kind, &value) || !value) return 0;
    WmlsLibTypeNewExternal(kind, value, result);
    return 0;
}

int DevGetError(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevGetError", result);
    VmDevice* d = deviceArg(&args[0]);
    if (d && d->error) wiSetInteger(result, d->error(d->context));
    return 0;
}

int DevGetNativeError(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevGetNativeError", result);
    VmDevice* d = deviceArg(&args[0]);
    if (d && d->nativeError) wiSetInteger(result, d->nativeError(d->context));
    return 0;
}

// The kinds whose support depends on a registered module.
const char* supportUrl(int32_t kind) {
    // Only these four kinds have a kind module to check. Every other kind gets null, so
    // "hasSupport" answers false for it.
    switch (kind) {
        case QX_DEV_MODEM: return kDevModemUrl;
        case QX_DEV_ETHERNET: return kDevEthUrl;
        case QX_DEV_WIRELESS: return kDevGprsUrl;
        case QX_DEV_WIFI: return kDevWifiUrl;
        default: return nullptr;
    }
}

int DevHasSupport(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevHasSupport", result);
    int32_t kind = 0;
    // A kind of 20 or more leaves the result invalid. Below that, support needs both the kind's
    // module registered and QX_DevDefault accepting the kind; the descriptor it fills here is
    // thrown away.
    if (!typed_lib::IntArg(&args[0], &kind) || kind >= 20) return 0;
    const char* url = supportUrl(kind);
    DevDescriptor d{};
    wiSetBoolean(result, url && wmlsHasNativeModule(url) && QX_DevDefault(static_cast<uint32_t>(kind), &d, nullptr));
    return 0;
}

int DevIsDev(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevIsDev", result);
    // True for any device handle, whatever its kind or state.
    wiSetBoolean(result, VM_DeviceOf(&args[0]) != nullptr);
    return 0;
}

int DevCreateStream(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("Dev_CreateStream", result);
    VmDevice* d = deviceArg(&args[0]);
    // A device with neither read nor write gets no stream. A device with only one of them still
    // gets one, and the missing direction reports the stream error code.
    if (!d || (!d->read && !d->write)) return 0;
    QxStream* stream = QxStreamCreate(devStreamWrite, devStreamRead, devStreamFlush, QxStreamMalloc, devStreamClose, d);
    if (!stream) return 0;
    // Method slot 4 is filled separately with the availability function, which QxStreamCreate does
    // not take.
    QxStreamSetMethod(stream, 4, reinterpret_cast<void*>(devStreamAvailable));
    QxStreamSetType(stream, QX_STREAM_SOCKET);
    // If the stream cannot be attached to the result, it is destroyed here and the result is set
    // back to invalid.
    if (!VM_StreamExternalSetup(stream, result, &args[0])) {
        QxStreamDestroy(stream);
        wiSetInvalid(result);
    }
    return 0;
}

int DevWaitDataLink(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevWaitDataLink", result);
    VmDevice* d = deviceArg(&args[0]);
    bool flag = false;
    // The flag is passed unchanged to the kind's wait; the modem's wait ignores it.
    if (!d || !d->waitDataLink || !typed_lib::ToBool(&args[1], &flag)) return 0;
    wiSetBoolean(result, d->waitDataLink(d->context, flag));
    return 0;
}

int DevDetectConnection(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevDetectConnection", result);
    bool flag = false;
    // A non-boolean argument gives false, where most natives here leave the result invalid. Any
    // boolean sets the switch and restarts the timer.
    if (!typed_lib::ToBool(&args[0], &flag)) {
        wiSetBoolean(result, false);
        return 0;
    }
    gDetectOn = flag;
    gDetectTimer = 0;
    wiSetBoolean(result, true);
    return 0;
}

int DevSetCallback(WmlsValue* args, WmlsValue* result) {
    DevTrace trace("VM_DevSetCallBack", result);
    typed_lib::ScriptText url(&args[0]);
    // Every valid URL is stored, whether or not its package qualifies. gHook is set only when the
    // package defines "notifyEvent" with two parameters, so a failed check leaves any earlier hook
    // in place, now aimed at the new URL.
    if (url.ok()) {
        if (!gHookUrl) gHookUrl = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
        if (gHookUrl) StringSet(gHookUrl, url.c_str());
        if (defines(url.c_str(), "notifyEvent", 2)) gHook = VM_DevCallBackNotifyEvent;
    }
    // The hook (possibly an earlier one, or none) goes to both links.
    QX_WFSetCallBackNotifyEvent(gHook);
    QX_WLSetCallBackNotifyEvent(gHook);
    wiSetInvalid(result);  // the result is invalid even when it worked
    return 0;
}

// When QX_PortList gives no list, the result stays invalid.
int DevSerialPortList(WmlsValue*, WmlsValue* result) {
    DevTrace trace("VM_DevSerialPortList", result);
    if (TList* list = QX_PortList()) WmlsLibTypeNewExternal(QX_TYPE_STRINGLIST, list, result);  // it owns the list
    return 0;
}

// One row of a native table: the name scripts call, its parameter count and the C function.
// VM_Dev_register registers each row of kDevNatives in turn.
struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr NativeRow kDevNatives[] = {
    {"connect", 1, DevConnect},
    {"disconnect", 1, DevDisconnect},
    {"connected", 1, DevConnected},
    {"getInfo", 2, DevGetInfo},
    {"getError", 1, DevGetError},
    {"hasSupport", 1, DevHasSupport},
    {"isDev", 1, DevIsDev},
    {"createStream", 1, DevCreateStream},
    {"getNativeError", 1, DevGetNativeError},
    {"waitDataLink", 2, DevWaitDataLink},
    {"detectConnection", 1, DevDetectConnection},
    {"setCallback", 1, DevSetCallback},
    {"serialPortList", 0, DevSerialPortList},
};

}  // namespace

// ---- devices ----

VmDevice* VM_DevCreate(WmlsValue* result, void* context, DevDestroyFn destroy) {
    VmDevice* d = nullptr;
    // The VmDevice is zeroed, so every operation stays absent until the kind installs it, and the
    // feedback URL starts null.
    if (!result || !QX_MemCAlloc(&d, 1, sizeof(VmDevice))) return nullptr;
    WmlsExternal* e = wiCreateExternal(d, WMLS_EXT_DEVICE, VM_DevDestroy);
    // If the external cannot be made, only the device is freed. The context remains the caller's,
    // which is why ModemCreate frees its own context when this returns null.
    if (!e) {
        QX_MemFree(&d);
        return nullptr;
    }
    d->context = context;
    d->destroy = destroy;
    // self lets VM_DevFeedback pass the same handle back to the script as the first argument.
    d->self = e;
    wiSetExternal(result, e);
    return d;
}

void VM_DevDestroy(void* object) {
    auto* d = static_cast<VmDevice*>(object);
    if (!d) return;
    // The kind's destroy runs only when both it and the context are set. It owns the context; the
    // printer's destroy, for example, frees it.
    if (d->destroy && d->context) d->destroy(d->context);
    if (d->feedbackUrl) TypeDestroy(QX_TYPE_STRING, &d->feedbackUrl);
    QX_MemFree(&d);
}

VmDevice* VM_DeviceOf(const WmlsValue* cell) {
    WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_DEVICE ? static_cast<VmDevice*>(e->object) : nullptr;
}

void* VM_DevNewContext(uint32_t kind, size_t size) {
    void* context = nullptr;
    // The size must at least hold the DevDescriptor that every kind's record begins with.
    // QX_DevDefault then fills in the descriptor's defaults, and the rest stays zero.
    if (size < sizeof(DevDescriptor) || !QX_MemCAlloc(&context, 1, size)) return nullptr;
    QX_DevDefault(kind, static_cast<DevDescriptor*>(context), nullptr);
    return context;
}

// ---- configuration ----

WS_Struct* VM_ConfigOf(const WmlsValue* cell) { return cell ? WS_StructOf(cell) : nullptr; }

TVariant* VM_ConfigGetAsVariant(WS_Struct* config, const char* name) {
    if (!config || !name) return nullptr;
    WS_Field* field = WS_GetSimpleFieldByName(config, name);
    TVariant* typed = field ? WS_FieldTyped(field) : nullptr;
    // A field whose typed value has no data counts as missing, so each reader below then gives its
    // default.
    return typed && typed->value ? typed : nullptr;
}

uint32_t VM_ConfigGetAsDWord(WS_Struct* config, const char* name, uint32_t defaultValue) {
    TVariant* v = VM_ConfigGetAsVariant(config, name);
    if (!v) return defaultValue;
    // Byte, word and dword fields widen to 32 bits; any other kind, such as a boolean, gives the
    // default. For example, a byte field holding 7 read with default 30000 gives 7.
    switch (v->kind) {
        case QX_TYPE_BYTE: return *static_cast<uint8_t*>(v->value);
        case QX_TYPE_WORD: return *static_cast<uint16_t*>(v->value);
        case QX_TYPE_DWORD: return *static_cast<uint32_t*>(v->value);
        default: return defaultValue;
    }
}

uint8_t VM_ConfigGetAsByte(WS_Struct* config, const char* name, uint8_t defaultValue) {
    TVariant* v = VM_ConfigGetAsVariant(config, name);
    // Only a byte field is accepted: a word field holding 3 still yields the default.
    return v && v->kind == QX_TYPE_BYTE ? *static_cast<uint8_t*>(v->value) : defaultValue;
}

bool VM_ConfigGetAsBoolean(WS_Struct* config, const char* name, bool defaultValue) {
    TVariant* v = VM_ConfigGetAsVariant(config, name);
    // Any nonzero stored byte reads as true.
    return v && v->kind == QX_TYPE_BOOLEAN ? *static_cast<uint8_t*>(v->value) != 0 : defaultValue;
}

char* VM_ConfigGetAsStr(WS_Struct* config, const char* name, const char* defaultValue) {
    TVariant* v = VM_ConfigGetAsVariant(config, name);
    std::string_view text;
    // A string or longString field is copied even when empty, giving an empty text. Other kinds
    // fall back to a copy of the default, and without a default the result is null.
    if (v && v->kind == QX_TYPE_STRING) {
        text = textOf(static_cast<TString*>(v->value));
    } else if (v && v->kind == QX_TYPE_LONGSTRING) {
        auto* s = static_cast<TLongString*>(v->value);
        text = s->data ? std::string_view(reinterpret_cast<const char*>(s->data), s->len) : std::string_view();
    } else if (defaultValue) {
        text = defaultValue;
    } else {
        return nullptr;
    }
    char* copy = nullptr;
    // The extra byte holds the terminating NUL.
    if (!QX_MemMAlloc(&copy, text.size() + 1)) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

TCrypt* VM_ConfigGetAsCrypt(WS_Struct* config, const char* name) {
    TVariant* v = VM_ConfigGetAsVariant(config, name);
    return v && v->kind == QX_TYPE_CRYPT ? static_cast<TCrypt*>(v->value) : nullptr;
}

TCrypt* VM_ConfigDupCrypt(WS_Struct* config, const char* name) {
    TCrypt* c = VM_ConfigGetAsCrypt(config, name);
    // The copy made by TypeDup is the caller's own, apart from the structure. This is why
    // freeContext destroys the modem's user and password.
    return c ? static_cast<TCrypt*>(TypeDup(QX_TYPE_CRYPT, c)) : nullptr;
}

char* VM_ConfigCryptText(WS_Struct* config, const char* name) {
    TCrypt* c = VM_ConfigGetAsCrypt(config, name);
    if (!c) return nullptr;
    char* text = nullptr;
    // A crypt holds at most 255 bytes of plain text.
    if (!QX_MemCAlloc(&text, 1, 256)) return nullptr;
    // A crypt whose text cannot be read gives an empty text rather than null. Callers such as
    // ModemCreate still get an allocation they must free.
    if (!CryptGetString(c, text)) text[0] = '\0';
    return text;
}

// ---- feedback and the event hook ----

bool VM_DevSetFeedback(VmDevice* device, const char* url) {
    // The URL is kept only after defines confirms "feedback" with four parameters. The string
    // object is created once and reused by later calls.
    if (!device || !defines(url, "feedback", 4)) return false;
    if (!device->feedbackUrl) device->feedbackUrl = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    return device->feedbackUrl && StringSet(device->feedbackUrl, url);
}

int32_t VM_DevFeedback(VmDevice* device, int32_t a, int32_t b, int32_t c) {
    // 1 is also the answer when there is no handle or no URL, the same as for a failed call.
    if (!device || !device->self || textOf(device->feedbackUrl).empty()) return 1;
    char url[256];
    StringGet(device->feedbackUrl, url);
    WmlsValue handle{}, va{}, vb{}, vc{};
    wiSetExternal(&handle, device->self);
    wiSetInteger(&va, a);
    wiSetInteger(&vb, b);
    wiSetInteger(&vc, c);
    const bool called = VM_ScriptCallNativeParams(url, "feedback", 4, &handle, &va, &vb, &vc);
    wiValueRelease(&handle, false);
    // A failed call clears the interpreter's error so it does not surface in the running script,
    // and gives 1.
    if (!called) {
        wiClearError();
        return 1;
    }
    // On success the script's result is read back as a dword and returned as signed.
    return static_cast<int32_t>(VM_GetResultDWord());
}

int32_t VM_DevCallBackNotifyEvent(int32_t event, int32_t value) {
    // Without a hook or a URL the answer is 0 and nothing is called.
    if (!gHook || textOf(gHookUrl).empty()) return 0;
    char url[256];
    StringGet(gHookUrl, url);
    WmlsValue ve{}, vv{};
    wiSetInteger(&ve, event);
    wiSetInteger(&vv, value);
    // As with feedback, a failed call clears the error; the answer is then 0.
    if (!VM_ScriptCallNativeParams(url, "notifyEvent", 2, &ve, &vv)) {
        wiClearError();
        return 0;
    }
    return static_cast<int32_t>(VM_GetResultDWord());
}

DevEventHook VM_DevEventHook() { return gHook; }

bool VM_DevDetectConnectionOn() { return gDetectOn; }

bool VM_DevDetectConnectionDue(uint32_t now) {
    // More than 249 ticks must pass. With the timer at 1000, now 1249 is not due and 1250 is;
    // unsigned subtraction keeps the difference right when the tick counter wraps.
    if (!gDetectOn || now - gDetectTimer <= 249) return false;
    gDetectTimer = now;
    return true;
}

bool VM_DevCommonInfo(const DevDescriptor* descriptor, uint32_t tag, uint32_t* kind, void** value) {
    // Only tags 0 and 1 are answered here; anything above 1 gives false.
    if (!descriptor || tag > 1) return false;
    if (tag == 0) {
        // Tag 0 gives a new byte holding the descriptor's kind.
        auto* b = static_cast<uint8_t*>(TypeCreate(QX_TYPE_BYTE));
        if (!b) return false;
        *b = static_cast<uint8_t>(descriptor->kind);
        *kind = QX_TYPE_BYTE;
        *value = b;
        return true;
    }
    // Tag 1 asks QX_DevDefault only for the kind's name, passing no descriptor to fill.
    auto* name = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    if (!name) return false;
    QX_DevDefault(descriptor->kind, nullptr, name);
    *kind = QX_TYPE_STRING;
    *value = name;
    return true;
}

bool VM_Dev_register() {
    // A URL of an earlier run lived in that run's arena: it is forgotten.
    gHookUrl = nullptr;
    gHook = nullptr;
    gDetectOn = false;
    gDetectTimer = 0;
    // Registration stops at the first row that fails and reports false; rows registered before it
    // stay registered.
    for (const NativeRow& row : kDevNatives)
        if (!wmlsRegisterNative(kDevUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
