// The static standard library table, built at compile time from library_table.def.
#include "vm/library_table.h"

#include <array>

namespace {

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
#define QX_FN(lib, func, script, native, argc) {lib, func, argc, &native},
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

constexpr std::array<WmlsLibEntry, kLibCount + 1> kTable = build();

}  // namespace

const WmlsLibEntry* const gWmlsTableLibs = kTable.data();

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
