// Binding of the typed script libraries (Type, List, Struct) to the VM: their
// rows of the standard library table and their start and stop actions.
#include "libs/typed/lib_type.h"
#include "libs/typed/ws_struct.h"
#include "vm/library_table.h"
#include "vm/natives.h"

namespace {

// The table's rows of the libraries this binding owns.
constexpr uint32_t kListLibrary = 17, kStructLibrary = 21, kTypeLibrary = 29;
constexpr bool ownedLibrary(uint32_t lib) { return lib == kListLibrary || lib == kStructLibrary || lib == kTypeLibrary; }

constexpr WmlsBoundRow kRows[] = {
#define QX_LIB(tag, index, name)
#define QX_FN(lib, func, script, native, argc) {lib, func, ownedLibrary(lib) ? static_cast<WmlsNativeFn>(&native) : nullptr},
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
};

}  // namespace

bool WmlsLibTypedBind() {
    const bool ok = WmlsMtBindRows(kRows);
    return VM_AddBinding(WmlsLibTypeStart, WS_FreeDefinitions) && ok;
}
