// Fuzzes the module loader with arbitrary bytes and runs every exported
// function of a module that loads (with an instruction budget, so that
// generated endless loops end).
#include <cstddef>
#include <cstdint>

#include "core/qx_mem.h"
#include "storage/qx_stream.h"
#include "libs/typed/lib_type.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/module.h"
#include "vm/natives.h"

// Loads arbitrary bytes as a compiled script module, read from a long blob stream. If the module
// loads, the target calls each named function that takes no arguments, and afterwards unloads the
// modules. The heap, services and VM are set up once per process by the static initializer. If
// that setup fails, every later input returns at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QxServices services{};
        WmlsLibTypedServices(&services);
        QX_InstallServices(services);
        return WmlsLibTypedBind() && VM_Init();
    }();
    if (!started || size > 200000) return 0;
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!blob || !LongBlobResize(blob, static_cast<uint32_t>(size))) {
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        return 0;
    }
    for (size_t i = 0; i < size; ++i) blob->data[i] = data[i];
    QxStream* s = LBLOB_CreateStream(blob);
    WmlsModule* m = s ? wmlsLoadModuleFromStream(s, "package://fuzz/m.wmlsc", nullptr) : nullptr;
    QxStreamDestroy(s);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    if (m) {
        for (uint32_t i = 0; i < m->functionNameCount; ++i) {
            const WmlsFuncName& fn = m->functionNames[i];
            // A name whose index lies outside the function table is skipped. So is a function that
            // expects arguments, since it is called with none.
            if (fn.index < m->functionCount && m->functions[fn.index].argc == 0) {
                // The budget is reset before each call, so a function that loops forever and uses
                // it up does not cut short the functions after it.
                gWiFuzzBudget = 20000;
                VM_ScriptCallFunc("package://fuzz/m.wmlsc", fn.name, 0);
            }
        }
        wmlsUnloadModules();
    }
    return 0;
}
