// The HTTP module "package://libs#ms/http.wmlsc" (see http_module.h): HTTP
// handles (external kind 44) over a script stream, each holding one
// HttpClient (http_client.h), the stream's external (one reference, so the
// stream lives as long as the handle) and the piece size of body reads
// (at most 2048).
//
// Every native writes a trace line under the natives' trace bit; the lines
// name the function and its result only: no URL user part, password, token
// or header value reaches the log.
#include "libs/http/http_module.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "libs/http/http_client.h"
#include "libs/storage/stream_module.h"
#include "storage/qx_stream.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"
#include "vm/type_convert.h"
#include "vm/value.h"

using typed_lib::IntArg;
using typed_lib::ScriptText;

namespace {

constexpr const char* kHttpUrl = "package://libs#ms/http.wmlsc";
constexpr uint32_t kMaxPiece = 2048;

struct HttpHandle {
    WmlsValue transport;  // the stream external, held
    HttpClient* client;   // host heap
    uint32_t piece;
};

void trace(const char* function, int32_t value) {
    WI_LOG(WI_TRACE_NATIVE, 0, "%s -> %d", function, static_cast<int>(value));
}

HttpHandle* handleOf(const WmlsValue* cell) {
    const WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_HTTP && e->object ? static_cast<HttpHandle*>(e->object) : nullptr;
}

// VM_HTTPDestroy: closes the request and lets go of the transport.
void destroyHandle(void* object) {
    auto* handle = static_cast<HttpHandle*>(object);
    if (!handle) return;
    delete handle->client;
    if (WmlsExternal* e = wiExternalRecord(&handle->transport); e && e->refs > 0) --e->refs;
    wiValueRelease(&handle->transport, true);
    QX_Delete(handle);
}

// "createExt"(stream, piece size)
int httpCreateExt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxStream* stream = VM_StreamOf(&args[0]);
    int32_t piece = 0;
    if (!stream || !IntArg(&args[1], &piece)) {
        trace("VM_HTTPCreateExt", -1);
        return 0;
    }
    auto* handle = QX_New<HttpHandle>();
    HttpClient* client = handle ? new (std::nothrow) HttpClient(stream) : nullptr;
    WmlsExternal* e = client ? wiCreateExternal(handle, WMLS_EXT_HTTP, destroyHandle) : nullptr;
    if (!e) {
        delete client;
        QX_Delete(handle);
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    handle->client = client;
    handle->piece = static_cast<uint32_t>(std::clamp<int32_t>(piece, 1, kMaxPiece));
    wiValueCopy(&handle->transport, &args[0]);
    if (WmlsExternal* t = wiExternalOf(&handle->transport)) ++t->refs;
    wiSetExternal(result, e);
    trace("VM_HTTPCreateExt", 0);
    return 0;
}

// "request"(handle, method, url, output, body)
int httpRequest(WmlsValue* args, WmlsValue* result) {
    wiSetInteger(result, 1);
    HttpHandle* handle = handleOf(&args[0]);
    int32_t method = 0;
    QxStream* output = VM_StreamOf(&args[3]);
    const TLongBlob* buffer = WmlsBufferGetBlob(&args[4]);
    if (!handle || !IntArg(&args[1], &method) || args[2].type != WMLS_STRING || !output ||
        (args[4].type != WMLS_STRING && !buffer)) {
        trace("VM_HTTPRequest", 1);
        return 0;
    }
    HttpClient& client = *handle->client;
    switch (method) {
        case 0: client.setVerb(HttpVerb::Get); break;
        case 1: client.setVerb(HttpVerb::Post); break;
        case 3: client.setVerb(HttpVerb::Put); break;
        case 4: client.setVerb(HttpVerb::Delete); break;
        default: break;  // HEAD (2) is not supported: the previous verb is sent
    }
    const uint8_t* body = buffer ? buffer->data : reinterpret_cast<const uint8_t*>(wiStrData(&args[4]));
    const uint32_t length = buffer ? WmlsBufferSize(buffer) : wiStrLen(&args[4]);
    QxStream* transport = VM_StreamOf(&handle->transport);
    int32_t code = kHttpNoMemory;
    try {
        code = client.send(wiStrView(&args[2]), body, length);
        if (transport) QxStreamFlush(transport, 2);
        if (code == kHttpOk) code = client.receiveHeaders();
        while (code == kHttpOk) code = client.readBody(output, handle->piece);
    } catch (const std::bad_alloc&) {
        code = kHttpNoMemory;
    }
    if (transport) {
        // The read side's flush must not hide why the exchange failed.
        const int32_t lastError = QxStreamGetLastError(transport);
        QxStreamFlush(transport, 1);
        if (lastError && !QxStreamGetLastError(transport)) QxStreamSetLastError(transport, lastError);
    }
    wiSetInteger(result, code);
    trace("VM_HTTPRequest", code);
    return 0;
}

// "getInfo"(handle, item)
int httpGetInfo(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    HttpHandle* handle = handleOf(&args[0]);
    int32_t item = 0;
    if (!handle || !IntArg(&args[1], &item)) return 0;
    const HttpClient& client = *handle->client;
    switch (item) {
        case 3: wiSetInteger(result, client.status()); break;
        case 4: wiSetInteger(result, static_cast<int32_t>(client.announcedLength())); break;
        case 5: wiSetInteger(result, 0); break;  // request bytes sent: not counted
        case 6: wiSetInteger(result, static_cast<int32_t>(client.received())); break;
        case 7: wiSetInteger(result, static_cast<int32_t>(client.flags())); break;
        default: break;
    }
    trace("VM_HTTPGetInfo", item);
    return 0;
}

// "getHeaderInfo"(handle, name)
int httpGetHeaderInfo(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    HttpHandle* handle = handleOf(&args[0]);
    ScriptText name(&args[1]);
    if (!handle || !name.ok()) return 0;
    std::string value;
    try {
        if (handle->client->headerToken(name.view(), &value) && !wiSetString(result, value))
            wiSetError(WI_E_MEMORY);
    } catch (const std::bad_alloc&) {
        wiSetError(WI_E_MEMORY);
    }
    trace("VM_HTTPGetHeaderInfo", result->type == WMLS_STRING);
    return 0;
}

std::string textOrEmpty(const WmlsValue* cell) {
    ScriptText text(cell);
    return text.ok() ? std::string(text.view()) : std::string();
}

// "setAuth"(handle, scheme, user, password, token)
int httpSetAuth(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    HttpHandle* handle = handleOf(&args[0]);
    int32_t scheme = 0;
    if (!handle || !IntArg(&args[1], &scheme)) return 0;
    HttpClient& client = *handle->client;
    switch (scheme) {
        case 8: client.setScheme(HttpAuth::None); break;
        case 9: client.setScheme(HttpAuth::Basic); break;
        case 10: client.setScheme(HttpAuth::Digest); break;
        case 11: client.setScheme(HttpAuth::Bearer); break;
        default: break;
    }
    std::string user = textOrEmpty(&args[2]), password = textOrEmpty(&args[3]), token = textOrEmpty(&args[4]);
    const bool taken = client.setCredentials(user, password, token);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(token.begin(), token.end(), '\0');
    trace("VM_HTTPSetAuth", taken);
    return 0;
}

// "addHeader"(handle, name, value)
int httpAddHeader(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    HttpHandle* handle = handleOf(&args[0]);
    ScriptText name(&args[1]);
    ScriptText value(&args[2]);
    if (!handle || !name.ok() || !value.ok()) return 0;
    bool added = false;
    try {
        added = handle->client->addHeader(name.view(), value.view());
    } catch (const std::bad_alloc&) {
        wiSetError(WI_E_MEMORY);
    }
    wiSetBoolean(result, added);
    trace("VM_HTTPAddHeader", added);
    return 0;
}

struct Row {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};
constexpr Row kRows[] = {
    {"createExt", 2, httpCreateExt},   {"request", 5, httpRequest},   {"getInfo", 2, httpGetInfo},
    {"getHeaderInfo", 2, httpGetHeaderInfo}, {"setAuth", 5, httpSetAuth}, {"addHeader", 3, httpAddHeader},
};

}  // namespace

bool VM_HTTP_Register() {
    for (const Row& row : kRows)
        if (!wmlsRegisterNative(kHttpUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
