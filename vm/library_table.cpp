// The standard library table, built at compile time from library_table.def.
// The libraries of the VM's own natives are bound here; the libraries whose
// natives live in a script binding above the VM (Type, List, Struct) start
// with a stand-in that reports a missing function, and the binding puts its
// natives in with WmlsMtBind at start-up, before any script runs.
#include "vm/library_table.h"

#include <array>

#include "vm/interpreter.h"

namespace {

// Which layer binds each library's natives: QX_VM takes the native's address
// here, QX_ABOVE leaves the stand-in for WmlsMtBind. A library index missing
// from this list does not compile, so every new library says where it lives.
#define QX_VM(native) &native
#define QX_ABOVE(native) &unboundNative
#define QX_BINDING_0 QX_VM     // Lang
#define QX_BINDING_2 QX_VM     // String
#define QX_BINDING_3 QX_VM     // URL
#define QX_BINDING_4 QX_VM     // WMLBrowser
#define QX_BINDING_5 QX_ABOVE  // Dialogs (libs/ui)
#define QX_BINDING_9 QX_ABOVE  // System (libs/system)
#define QX_BINDING_10 QX_ABOVE // Display (libs/ui)
#define QX_BINDING_14 QX_ABOVE // Keyboard (libs/ui)
#define QX_BINDING_17 QX_ABOVE // List (libs/typed)
#define QX_BINDING_21 QX_ABOVE // Struct (libs/typed)
#define QX_BINDING_27 QX_VM    // Buffer
#define QX_BINDING_29 QX_ABOVE // Type (libs/typed)
#define QX_BINDING_38 QX_VM    // Log

// The native of a row whose library has not been bound: the call fails as a
// call of a function that does not exist.
int unboundNative(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    wiSetError(WI_E_NOFUNC);
    return 0;
}

struct Row {
    uint16_t lib;
    uint32_t func;
    uint32_t argc;
    WmlsNativeFn fn;
};
struct Head {
    uint16_t tag;
    uint16_t index;
};

constexpr Row kRows[] = {
#define QX_LIB(tag, index, name)
#define QX_FN(lib, func, script, native, argc) {lib, func, argc, QX_BINDING_##lib(native)},
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
};

constexpr Head kHeads[] = {
#define QX_LIB(tag, index, name) {tag, index},
#define QX_FN(lib, func, script, native, argc)
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
};

constexpr size_t kLibCount = sizeof(kHeads) / sizeof(kHeads[0]);

constexpr std::array<WmlsLibEntry, kLibCount + 1> build() {
    std::array<WmlsLibEntry, kLibCount + 1> t{};
    for (size_t l = 0; l < kLibCount; ++l) {
        t[l].tag = kHeads[l].tag;
        t[l].index = kHeads[l].index;
        int n = 0;
        for (const Row& r : kRows) {
            if (r.lib != kHeads[l].index) continue;
            if (n >= kWmlsLibMaxFuncs) throw "too many functions in one library";
            t[l].funcs[n++] = WmlsLibFunc{r.func, r.argc, r.fn};
        }
    }
    t[kLibCount].tag = kWmlsLibEndTag;
    return t;
}

constinit std::array<WmlsLibEntry, kLibCount + 1> gTable = build();

}  // namespace

const WmlsLibEntry* const gWmlsTableLibs = gTable.data();

bool WmlsMtBind(uint32_t libIndex, uint32_t funcIndex, WmlsNativeFn fn) {
    if (!fn) return false;
    for (WmlsLibEntry& l : gTable) {
        if (l.tag == kWmlsLibEndTag) break;
        if (l.index != libIndex) continue;
        for (WmlsLibFunc* f = l.funcs; f->fn; ++f) {
            if (f->index != funcIndex) continue;
            f->fn = fn;
            return true;
        }
        return false;
    }
    return false;
}

bool WmlsMtBindRows(std::span<const WmlsBoundRow> rows) {
    bool ok = true;
    for (const WmlsBoundRow& row : rows)
        if (row.fn) ok = WmlsMtBind(row.lib, row.func, row.fn) && ok;
    return ok;
}

const WmlsLibFunc* WmlsMtFind(uint32_t libIndex, uint32_t funcIndex) {
    for (const WmlsLibEntry* l = gWmlsTableLibs; l->tag != kWmlsLibEndTag; ++l) {
        if (l->index != libIndex) continue;
        for (const WmlsLibFunc* f = l->funcs; f->fn; ++f)
            if (f->index == funcIndex) return f;
        return nullptr;
    }
    return nullptr;
}

WmlsNativeFn WmlsMtGetMethodAddressByIndex(uint32_t libIndex, uint32_t funcIndex) {
    const WmlsLibFunc* f = WmlsMtFind(libIndex, funcIndex);
    return f ? f->fn : nullptr;
}

uint32_t WmlsMtGetMethodParamsByIndex(uint32_t libIndex, uint32_t funcIndex) {
    const WmlsLibFunc* f = WmlsMtFind(libIndex, funcIndex);
    return f ? (f->argc & 0xFFu) : 0;
}
