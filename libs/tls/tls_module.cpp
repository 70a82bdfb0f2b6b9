// The TLS module "package://libs#tls/tls.wmlsc" (see tls_module.h):
// "freeSessionCache"() empties the TLS session cache and returns invalid;
// "getVersion"() returns the protocol version of a fresh client connection
// object ("TLSv1.2"), invalid when none can be made.
#include "libs/tls/tls_module.h"

#include <cstring>

#include "security/qx_tls.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr const char* kTlsUrl = "package://libs#tls/tls.wmlsc";

int TlsFreeSessionCache(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    QX_TLSFreeSessionCache();
    return 0;
}

int TlsGetVersion(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    const char* version = QX_TLSGetVersion();
    if (version && !wiSetString(result, version, std::strlen(version)))
        wiSetError(WI_E_MEMORY);
    return 0;
}

struct Row {
    const char* name;
    int argc;
    WmlsNativeFn fn;
};
constexpr Row kRows[] = {
    {"freeSessionCache", 0, TlsFreeSessionCache},
    {"getVersion", 0, TlsGetVersion},
};

}  // namespace

bool VM_TLS_Register() {
    for (const Row& row : kRows)
        if (!wmlsRegisterNative(kTlsUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
