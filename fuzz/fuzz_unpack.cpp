// Fuzzes CSTD unPack: arbitrary bytes as a received packet in a buffer, read
// into a CSTD with one attached DB (a table in a memory file); whatever the
// outcome, the attached table must still validate.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "libs/storage/qx_db_module.h"
#include "libs/storage/stream_module.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"

namespace {


// Looks up a registered native by its package url and name, giving null when none is registered;
// Start calls the first three results without a check, and only unPack's is checked, through ok.
WmlsNativeFn Native(const char* url, const char* name) {
    WmlsNativeEntry* e = wmlsFindNative(url, name);
    return e ? e->fn : nullptr;
}

WmlsValue Text(const char* s) {
    WmlsValue v{};
    v.type = WMLS_INVALID;
    wiSetCString(&v, s);
    return v;
}

// What every run shares: the CSTD and DB externals and the unPack native. ok holds only when
// attachDB gave 1 and unPack was found.
struct Setup {
    WmlsValue cstd{};
    WmlsValue db{};
    WmlsNativeFn unPack = nullptr;
    bool ok = false;
};

// Runs once: brings up the arena and the VM, registers the DB and CSTD natives, opens a DB over a
// memory-file stream and attaches it to a new CSTD. Each ++refs adds one reference for the copy
// kept past the call. Any failure returns s with ok false, so every run then returns at once.
Setup Start() {
    Setup s;
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    if (!VM_Init() || !VM_DB_register() || !VM_CSTD_register()) return s;
    QxStream* stream = FILE_CreateStream("FZU", QX_O_MEMORY | QX_O_CREATE);
    if (!stream) return s;
    WmlsValue streamCell{};
    if (!VM_StreamExternalSetup(stream, &streamCell, nullptr)) return s;
    ++wiExternalOf(&streamCell)->refs;
    WmlsValue args[2] = {streamCell, Text("{q:byte;t:string}")};
    Native("package://libs#db/db.wmlsc", "openFromStream")(args, &s.db);
    if (s.db.type != WMLS_EXTERNAL) return s;
    ++wiExternalOf(&s.db)->refs;
    WmlsValue create[2] = {Text("{b:word}"), Text("{a:byte;s:string}")};
    Native("package://libs#db/cstd.wmlsc", "create")(create, &s.cstd);
    if (s.cstd.type != WMLS_EXTERNAL) return s;
    ++wiExternalOf(&s.cstd)->refs;
    WmlsValue attach[2] = {s.cstd, s.db};
    WmlsValue r{};
    Native("package://libs#db/cstd.wmlsc", "attachDB")(attach, &r);
    s.unPack = Native("package://libs#db/cstd.wmlsc", "unPack");
    s.ok = r.i == 1 && s.unPack;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process, so the attached table carries over from one input to the next.
    static Setup setup = Start();
    if (!setup.ok || size > 1 << 16) return 0;
    WmlsValue buffer{};
    buffer.type = WMLS_INVALID;
    WmlsExternal* e = WmlsBufferCreate(data, static_cast<uint32_t>(size));
    if (!e) return 0;
    wiSetExternal(&buffer, e);
    // One reference for this function's cell, given back by wiValueRelease after unPack.
    ++e->refs;
    WmlsValue args[2] = {setup.cstd, buffer};
    WmlsValue result{};
    setup.unPack(args, &result);
    wiValueRelease(&buffer, true);
    // Whether unPack succeeded or failed, the attached DB's table must still validate.
    if (!cstdTableValidate(WmlsDbOf(&setup.db)->table)) __builtin_trap();
    return 0;
}
