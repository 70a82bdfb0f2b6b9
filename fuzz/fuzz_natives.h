// What the fuzz targets of native modules share: finding a registered
// native by URL and name, and calling it as the interpreter does, with
// copies of the argument cells, into a cell that holds one reference (as a
// script variable does) until it is cleared.
#pragma once

#include <cstring>
#include <initializer_list>

#include "vm/natives.h"
#include "vm/value.h"

inline WmlsNativeFn fuzzNative(const char* url, const char* name) {
    WmlsNativeEntry* e = wmlsFindNative(url, name);
    return e ? e->fn : nullptr;
}

// A script variable.
struct FuzzVar {
    WmlsValue v{};
    FuzzVar() { v.type = WMLS_INVALID; }
    ~FuzzVar() { clear(); }
    FuzzVar(const FuzzVar&) = delete;
    FuzzVar& operator=(const FuzzVar&) = delete;
    void clear() { wiValueRelease(&v, true); }
    // Takes a native's result cell.
    void take(WmlsValue* result) {
        clear();
        v = *result;
        if (WmlsExternal* e = wiExternalRecord(&v)) ++e->refs;
        result->type = WMLS_INVALID;
    }
    bool isExternal() const { return v.type == WMLS_EXTERNAL; }
};

// Calls fn with copies of the arguments; the result goes into out.
inline void fuzzCall(WmlsNativeFn fn, std::initializer_list<const WmlsValue*> args, FuzzVar* out) {
    WmlsValue cells[4];
    size_t n = 0;
    for (const WmlsValue* a : args) wiValueCopy(&cells[n++], a);
    WmlsValue result{};
    wiSetEmptyString(&result);
    fn(cells, &result);
    for (size_t i = 0; i < n; ++i) wiValueRelease(&cells[i], false);
    out->take(&result);
}
