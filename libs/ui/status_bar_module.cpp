// The status bar module, "package://libs#ui/status_bar.wmlsc": scripts choose
// the items of the status line, refresh it, and read the status values for a
// status bar of their own.
//
//   start(flags)   makes the status line's record (a second start keeps the
//                  first record and its flags); true
//   finish()       frees it; true
//   refresh(update) fills the record first when update is not 0, then draws
//                  the line; false before start
//   setType(flags) / getType()   the items drawn (false / invalid before start)
//   ST_BAR_ETH, ST_BAR_WLESS, ST_BAR_BATTERY, ST_BAR_SOCKET, ST_BAR_DIAL,
//   ST_BAR_FULL    the item flags 1, 2, 4, 8, 16 and 23
//   setCommType(type) / getCommType()   1 Ethernet, 3 GPRS, 9 Wi-Fi
//   updateData()   fills the graphical status data; true
//   info(index)    one value of the graphical status data as a typed value
//
// The status line's record lives in the arena from start to finish; the
// graphical status data lives for the program.
#include "libs/ui/status_bar_module.h"

#include <cstring>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "libs/typed/lib_type.h"
#include "terminal/status_bar.h"
#include "typed/qx_terminal_info.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;

namespace {

constexpr const char* kStatusBarUrl = "package://libs#ui/status_bar.wmlsc";

QxStatusRecord* gLine = nullptr;           // the drawn status line's record
QxStatusRecord gGraphicalStatusBarData{};  // the status values scripts read
bool gGraphicalStarted = false;

// A boolean terminal information item (false when it is not available).
uint8_t infoFlag(int item) {
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    uint8_t flag = 0;
    if (variant && QX_TerminalInfo(item, variant) && variant->value) flag = *static_cast<uint8_t*>(variant->value) ? 1 : 0;
    TypeDestroy(QX_TYPE_VARIANT, &variant);
    return flag;
}

void loadSupport(QxStatusRecord* r, int wirelessItem) {
    r->ethSupported = infoFlag(7);
    r->gprsSupported = infoFlag(9);
    if (wirelessItem == 13) r->batterySupported = infoFlag(13);
    else r->wifiSupported = infoFlag(27);
    r->dialSupported = infoFlag(24);
}

int statusStart(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarStart", result);
    int32_t flags = 0;
    if (!IntArg(&args[0], &flags)) return 0;
    if (!gLine) {
        auto* line = QX_New<QxStatusRecord>();
        if (!line) return 0;
        *line = QxStatusRecord{};
        line->operatorName = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
        if (!line->operatorName) {
            QX_Delete(line);
            return 0;
        }
        line->items = static_cast<uint16_t>(flags);
        loadSupport(line, 13);
        gLine = line;
        StatusBarForget();
    }
    wiSetBoolean(result, true);
    return 0;
}

int statusFinish(WmlsValue*, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarFinish", result);
    VM_StatusBarFinish();
    wiSetBoolean(result, true);
    return 0;
}

int statusRefresh(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarRefresh", result);
    int32_t update = 0;
    if (!IntArg(&args[0], &update)) return 0;
    if (gLine) {
        if (update) QX_TerminalStatusBarInfo(gLine);
        StatusBarRefresh(gLine);
    }
    wiSetBoolean(result, gLine != nullptr);
    return 0;
}

int statusSetType(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarSetType", result);
    int32_t flags = 0;
    if (!IntArg(&args[0], &flags)) return 0;
    if (gLine) gLine->items = static_cast<uint16_t>(flags);
    wiSetBoolean(result, gLine != nullptr);
    return 0;
}

int statusGetType(WmlsValue*, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarGetType", result);
    if (gLine) wiSetInteger(result, gLine->items);
    return 0;
}

template <uint16_t kFlag>
int statusFlag(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, kFlag);
    return 0;
}

int statusSetCommType(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarSetCommType", result);
    int32_t type = 0;
    if (!IntArg(&args[0], &type)) return 0;
    gGraphicalStatusBarData.commType = type;
    if (gLine) gLine->commType = type;
    wiSetBoolean(result, true);
    return 0;
}

int statusGetCommType(WmlsValue*, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarGetCommType", result);
    wiSetInteger(result, gGraphicalStatusBarData.commType);
    return 0;
}

int statusUpdateData(WmlsValue*, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarUpdateData", result);
    QxStatusRecord& data = gGraphicalStatusBarData;
    if (!gGraphicalStarted) {
        data.operatorName = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
        if (!data.operatorName) return 0;
        data.operatorNameFn = VM_GetScriptOperName;
        loadSupport(&data, 27);
        gGraphicalStarted = true;
    }
    QX_TerminalStatusBarInfo(&data);
    wiSetBoolean(result, true);
    return 0;
}

// A typed-value external of the kind holding the byte (boolean or byte).
bool byteValue(uint32_t kind, uint8_t value, WmlsValue* out) {
    void* typed = TypeCreate(kind);
    if (!typed) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    *static_cast<uint8_t*>(typed) = value;
    return WmlsLibTypeNewExternal(kind, typed, out);
}

int statusInfo(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_StatusBarInfo", result);
    int32_t index = -1;
    if (!IntArg(&args[0], &index)) return 0;
    const QxStatusRecord& d = gGraphicalStatusBarData;
    auto flag = [&](uint8_t v) { byteValue(QX_TYPE_BOOLEAN, v ? 1 : 0, result); };
    auto number = [&](uint8_t v) { byteValue(QX_TYPE_BYTE, v, result); };
    switch (index) {
        case 0: number(static_cast<uint8_t>(d.commType)); break;
        case 1: flag(d.ethSupported); break;
        case 2: flag(d.ethConnected); break;
        case 3: flag(d.gprsSupported); break;
        case 4: flag(d.gprsConnected); break;
        case 5: number(d.signalLevel); break;
        case 6:
            if (d.operatorName && d.operatorName->len) {
                auto* name = static_cast<TString*>(TypeDup(QX_TYPE_STRING, d.operatorName));
                if (name) WmlsLibTypeNewExternal(QX_TYPE_STRING, name, result);
                else wiSetError(WI_E_MEMORY);
            }
            break;
        case 7: flag(d.batterySupported); break;
        case 8: number(d.batteryLevel); break;
        case 9: flag(d.batteryCharging); break;
        case 10: number(d.socketConnected); break;
        case 11: number(d.simStatus); break;
        case 12: flag(d.wifiSupported); break;
        case 13: flag(d.wifiConnected); break;
        case 14:
            if (d.batteryPercent != 255) number(d.batteryPercent);
            break;
        case 15: flag(d.dialSupported); break;
        case 16: flag(d.reserved1); break;
        case 17: flag(d.wifiOnline); break;
        case 18: number(d.reserved2); break;
        default: break;
    }
    return 0;
}

struct StatusNative {
    const char* name;
    int argc;
    WmlsNativeFn fn;
};

constexpr StatusNative kStatusNatives[] = {
    {"start", 1, statusStart},
    {"finish", 0, statusFinish},
    {"refresh", 1, statusRefresh},
    {"setType", 1, statusSetType},
    {"getType", 0, statusGetType},
    {"ST_BAR_ETH", 0, statusFlag<ST_BAR_ETH>},
    {"ST_BAR_WLESS", 0, statusFlag<ST_BAR_WLESS>},
    {"ST_BAR_BATTERY", 0, statusFlag<ST_BAR_BATTERY>},
    {"ST_BAR_SOCKET", 0, statusFlag<ST_BAR_SOCKET>},
    {"ST_BAR_DIAL", 0, statusFlag<ST_BAR_DIAL>},
    {"ST_BAR_FULL", 0, statusFlag<ST_BAR_FULL>},
    {"info", 1, statusInfo},
    {"setCommType", 1, statusSetCommType},
    {"getCommType", 0, statusGetCommType},
    {"updateData", 0, statusUpdateData},
};

}  // namespace

bool VM_StatusBarRegister() {
    for (const StatusNative& n : kStatusNatives)
        if (!wmlsRegisterNative(kStatusBarUrl, n.name, n.argc, n.fn)) return false;
    return true;
}

void VM_StatusBarFinish() {
    if (!gLine) return;
    TypeDestroy(QX_TYPE_STRING, &gLine->operatorName);
    QX_Delete(gLine);
    gLine = nullptr;
    StatusBarForget();
}

void VM_StatusBarTerm() {
    VM_StatusBarFinish();
    TypeDestroy(QX_TYPE_STRING, &gGraphicalStatusBarData.operatorName);
    gGraphicalStatusBarData = QxStatusRecord{};
    gGraphicalStarted = false;
}

void VM_GetScriptOperName(TString* name) {
    if (!name) return;
    if (!VM_ScriptCallNativeParams(kStatusBarUrl, "getOperName", 0)) {
        wiClearError();  // no name is no failure of the script that refreshed the status
        return;
    }
    char* text = VM_GetResultString();
    if (text && *text) StringSet(name, text);
    QX_MemFree(&text);
}
