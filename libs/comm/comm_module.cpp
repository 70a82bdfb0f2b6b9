// The comm module (see comm_module.h). Each native checks and converts its
// argument cells first, sets its result, then calls the socket streams of
// comm/comm_socket_stream.h; streams reach scripts as stream handles of the
// stream module (VM_StreamExternalSetup), which destroys them with the handle.
#include "libs/comm/comm_module.h"

#include <cstdio>

#include "comm/comm_socket_stream.h"
#include "core/qx_log.h"
#include "libs/storage/stream_module.h"
#include "storage/qx_file.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;

namespace {

constexpr const char* kCommUrl = "package://libs#comm/comm.wmlsc";

CommModemOfDevice gModemOf = nullptr;

bool boolArg(WmlsValue* cell, bool* out) {
    if (!wiToBoolean(cell, true)) return false;
    *out = cell->i != 0;
    return true;
}

// The text of a string cell as it is (no conversion), or null.
const char* textOrNull(const WmlsValue* cell) { return cell->type == WMLS_STRING ? wiStrData(cell) : nullptr; }

// Stores a new stream handle for the stream; destroys the stream when it cannot.
bool handOut(QxStream* stream, WmlsValue* result, const WmlsValue* owner = nullptr) {
    if (!stream) return false;
    if (VM_StreamExternalSetup(stream, result, owner)) return true;
    QxStreamDestroy(stream);
    wiSetError(WI_E_MEMORY);
    return false;
}

int commSocket(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommSocket", result);
    int32_t port = 0, protocol = 0, timeout = 0;
    bool secure = false, cached = false;
    if (!wiToString(&args[0], true) || !IntArg(&args[1], &port) || !IntArg(&args[2], &protocol) ||
        !IntArg(&args[3], &timeout) || !boolArg(&args[4], &secure) || !boolArg(&args[8], &cached))
        return 0;
    // The certificate names a package resource: its file is the TLS layer's
    // trusted-certificate file (a name without a resource is taken as a host path).
    int32_t code = 0;
    char certificate[QX_TRUE_NAME_SIZE] = {};
    if (const char* name = textOrNull(&args[5]); name && *name && !WS_FileResourceGet(name, certificate))
        std::snprintf(certificate, sizeof certificate, "%s", name);
    QxStream* stream = SocketCreateStream(wiStrData(&args[0]), static_cast<uint16_t>(port), protocol,
                                          static_cast<uint32_t>(timeout), secure, certificate,
                                          textOrNull(&args[6]), textOrNull(&args[7]), &code, cached);
    if (!handOut(stream, result)) wiSetInteger(result, code);
    return 0;
}

int commDirect(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommDirect", result);
    DevDescriptor* modem = nullptr;
    uint32_t timeout = 0;
    if (!gModemOf || !gModemOf(&args[0], &modem, &timeout)) return 0;
    // The stream holds the device handle: the modem's context lives as long as the stream.
    handOut(DirectCreateStream(modem, timeout, 2), result, &args[0]);
    return 0;
}

int commDisconnect(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommDisconnect", result);
    QxStream* stream = VM_StreamOf(&args[0]);
    if (DirectIsDirectStream(stream)) DirectDisconnect(stream);
    else SocketDisconnect(stream);
    return 0;
}

int commConnected(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommConnected", result);
    QxStream* stream = VM_StreamOf(&args[0]);
    // The method itself: QxStreamAvailable would keep a negative answer as the stream's last error.
    wiSetBoolean(result, stream && stream->available && stream->available(stream) >= 0);
    return 0;
}

int commIsComm(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommIsComm", result);
    const int32_t type = QxStreamGetType(VM_StreamOf(&args[0]));
    wiSetBoolean(result, type == QX_STREAM_SOCKET || type == QX_STREAM_DIRECT);
    return 0;
}

int commWaitConnection(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommWaitConnection", result);
    QxStream* stream = VM_StreamOf(&args[0]);
    wiSetBoolean(result, DirectIsDirectStream(stream) || SocketWaitConnection(stream));
    return 0;
}

int commSocketListen(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommSocketListen", result);
    int32_t protocol = 0, port = 0;
    if (!IntArg(&args[0], &protocol) || !IntArg(&args[1], &port) || port <= 0 || port > 0xFFFF) return 0;
    handOut(SocketStreamListen(protocol, static_cast<uint16_t>(port)), result);
    return 0;
}

int commDnsLookup(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommDnsLookup", result);
    if (args[0].type != WMLS_STRING || wiStrLen(&args[0]) == 0) return 0;
    wiSetInteger(result, static_cast<int32_t>(SocketStreamDNS(wiStrData(&args[0]))));
    return 0;
}

int commStatus(WmlsValue* args, WmlsValue* result) {
    NativeCallTrace call("VM_CommStatus", result);
    int32_t flags = 0;
    if (!IntArg(&args[1], &flags)) return 0;
    wiSetInteger(result, SocketStatus(VM_StreamOf(&args[0]), static_cast<uint32_t>(flags)));
    return 0;
}

struct CommNative {
    const char* name;
    int argc;
    WmlsNativeFn fn;
};

constexpr CommNative kCommNatives[] = {
    {"socket", 9, commSocket},
    {"direct", 1, commDirect},
    {"disconnect", 1, commDisconnect},
    {"connected", 1, commConnected},
    {"isComm", 1, commIsComm},
    {"waitConnection", 1, commWaitConnection},
    {"socketListen", 2, commSocketListen},
    {"dnsLookup", 1, commDnsLookup},
    {"status", 2, commStatus},
};

}  // namespace

bool VM_Comm_register() {
    for (const CommNative& n : kCommNatives)
        if (!wmlsRegisterNative(kCommUrl, n.name, n.argc, n.fn)) return false;
    return true;
}

void VM_Comm_SetModemOfDevice(CommModemOfDevice modemOf) { gModemOf = modemOf; }
