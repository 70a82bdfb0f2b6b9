// Binding of the Dialogs, Display and Keyboard libraries to the VM: their rows
// of the standard library table (natives in lib_dialogs.cpp and
// lib_display_keyboard.cpp).
#include "libs/ui/terminal_bind.h"

#include "vm/library_table.h"

namespace {

constexpr uint32_t kDialogsLibrary = 5, kDisplayLibrary = 10, kKeyboardLibrary = 14;
constexpr bool ownedLibrary(uint32_t lib) {
    return lib == kDialogsLibrary || lib == kDisplayLibrary || lib == kKeyboardLibrary;
}

constexpr WmlsBoundRow kRows[] = {
#define QX_LIB(tag, index, name)
#define QX_FN(lib, func, script, native, argc) {lib, func, ownedLibrary(lib) ? static_cast<WmlsNativeFn>(&native) : nullptr},
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
};

}  // namespace

bool WmlsLibTerminalBind() { return WmlsMtBindRows(kRows); }
