// The secure channel module (see channel_module.h): the binding of the
// channel machine of security/secure_channel.h to scripts. The channel
// stream owns its machine, so releasing the handle destroys the channel
// stream and then the machine; the transport's handle is held until then.
#include "libs/crypto/channel_module.h"

#include <openssl/crypto.h>

#include "libs/storage/stream_module.h"
#include "security/secure_channel.h"
#include "storage/qx_stream.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"

namespace {

constexpr const char* kChannelUrl = "package://libs#sec#channel/channel.wmlsc";

// create(stream, session)
int channelCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxStream* transport = VM_StreamOf(&args[0]);
    if (!transport) return 0;
    SecMachine* machine = nullptr;
    if (const TLongBlob* session = WmlsBufferGetBlob(&args[1])) {
        if (WmlsBufferSize(session) < kChannelSessionSize) return 0;
        machine = SecCreateMachineFromSession(session->data);
    } else {
        machine = SecCreateMachine(1);
    }
    if (!machine) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    QxStream* channel = SecCreateMachineStream(machine, transport);
    if (!channel) {
        SecDestroyMachine(&machine);
        return 0;
    }
    SecStreamOwnMachine(channel);
    if (!VM_StreamExternalSetup(channel, result, &args[0])) {
        QxStreamDestroy(channel);  // destroys the machine with it
        wiSetInvalid(result);
        wiSetError(WI_E_MEMORY);
    }
    return 0;
}

// session(channel)
int channelSession(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxStream* channel = VM_StreamOf(&args[0]);
    if (!channel || QxStreamGetType(channel) != QX_STREAM_SECURE) return 0;
    SecMachine* machine = SecGetMachineStream(channel);
    uint8_t session[kChannelSessionSize];
    if (!machine || !SecCreateMachineSession(machine, session)) return 0;
    WmlsBufferSetResult(result, session, sizeof session);
    OPENSSL_cleanse(session, sizeof session);
    return 0;
}

int channelIsAvailable(WmlsValue*, WmlsValue* result) {
    wiSetBoolean(result, true);
    return 0;
}

struct ChannelNative {
    const char* name;
    uint8_t argc;
    int (*fn)(WmlsValue* args, WmlsValue* result);
};

constexpr ChannelNative kChannelNatives[] = {
    {"create", 2, channelCreate},
    {"session", 1, channelSession},
    {"isAvailable", 0, channelIsAvailable},
};

}  // namespace

bool VM_Channel_register() {
    for (const ChannelNative& n : kChannelNatives)
        if (!wmlsRegisterNative(kChannelUrl, n.name, n.argc, n.fn)) return false;
    return true;
}
