// The call machinery of the interpreter: starting and stopping the stack,
// function calls from the host, CALL_LIB through the standard library table,
// CALL_URL with its per-module link cache, native stubs (CALL_NATIVE), and
// the host's pushes and pops of cells. Frames themselves are entered and left
// by vm/interpreter_frames.h.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "vm/interpreter.h"
#include "vm/interpreter_frames.h"
#include "vm/library_table.h"
#include "vm/module.h"
#include "vm/natives.h"

using namespace wi_internal;

namespace wi_internal {

// Pops the frame of a call: the topmost cell becomes the only cell left, in
// the place of variable 0 (fp[0]).
void framePopSlow(WmlsValue* fp, uint32_t nvars) {
    WIState& S = gWIState;
    WmlsValue* varsEnd = fp + nvars;
    if (S.top >= varsEnd) {
        WmlsValue res = *S.top;
        S.top->type = WMLS_INVALID;
        S.top->off = 0;
        bool extras = S.top > varsEnd;
        addRef(&res);  // keep the result alive while the variables are released
        for (WmlsValue* c = S.top - 1; c >= varsEnd; --c) wiValueRelease(c, false);
        for (WmlsValue* c = varsEnd - 1; c >= fp; --c) wiValueRelease(c, true);
        dropRef(&res);  // a temporary again
        *fp = res;
        S.top = fp;
        if (extras && S.error == 0) {
            wiSetError(WI_E_STACKSTATE);
            WI_LOG(WI_TRACE_ERROR, 0, "Error: stack is not in valid state");
        }
    } else {
        for (WmlsValue* c = S.top; c >= fp; --c) wiValueRelease(c, c < varsEnd);
        fp->type = WMLS_INVALID;
        fp->off = 0;
        S.top = fp;
        wiSetError(WI_E_UNDERFLOW);
    }
}

}  // namespace wi_internal

bool wiStart(uint32_t n) {
    WIState& S = gWIState;
    S = WIState{};
    if (const char* mode = std::getenv("QXVM_INTERPRETER")) gWiTranslate = std::strcmp(mode, "bytecode") != 0;
    WmlsValue* cells = nullptr;
    if (!QX_MemCAlloc(&cells, size_t{n} + 2, sizeof(WmlsValue))) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    for (uint32_t i = 0; i < n + 2; ++i) cells[i].type = WMLS_INVALID;
    S.base = cells;
    S.top = cells;
    S.floor = cells;
    S.size = n;
    wiClearError();
    return true;
}

void wiStop() {
    WIState& S = gWIState;
    if (S.base) {
        wiRestoreStack(S.base);
        wiCollectExternals();  // the stack is empty: nothing waits any longer
        QX_MemFree(&S.base);
    }
    S = WIState{};
    wmlsFreeNativePools();
}

bool wiCallFunc(WmlsModule* module, uint32_t index) {
    if (!module) {
        wiSetError(WI_E_NOFUNC);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: module == NULL");
        return false;
    }
    return callFunction(module, index);
}

namespace {

// CALL_LIB finds its native by direct index instead of scanning the library
// table: the table below holds WmlsMtFind's answer for every pair of indices
// in its range (built on first use); pairs outside it are looked up as before.
const WmlsLibFunc* libFunc(uint32_t lindex, uint32_t findex) {
    constexpr uint32_t kLibs = 48, kFuncs = 64;
    using Table = std::array<std::array<const WmlsLibFunc*, kFuncs>, kLibs>;
    static const Table table = [] {
        Table t{};
        for (uint32_t l = 0; l < kLibs; ++l)
            for (uint32_t f = 0; f < kFuncs; ++f) t[l][f] = WmlsMtFind(l, f);
        return t;
    }();
    if (lindex < kLibs && findex < kFuncs) return table[lindex][findex];
    return WmlsMtFind(lindex, findex);
}

}  // namespace

void wiCallLib(uint32_t findex, uint32_t lindex) {
    WIState& S = gWIState;
    const WmlsLibFunc* lf = libFunc(lindex, findex);
    if (!lf || !lf->fn) {
        wiSetError(WI_E_NOFUNC);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: func == NULL");
        return;
    }
    WI_LOG(WI_TRACE_GENERAL, 0, "wiCallLib %p()", reinterpret_cast<void*>(lf->fn));
    const uint32_t argc = lf->argc & 0xFFu;
    WmlsValue* floor = S.floor ? S.floor : S.base;
    if (S.top - floor < static_cast<ptrdiff_t>(argc)) {
        wiSetError(WI_E_UNDERFLOW);
        return;
    }
    if (S.top + 1 > S.base + S.size) {
        wiSetError(WI_E_OVERFLOW);
        return;
    }
    WmlsValue* args = S.top - argc + 1;
    for (uint32_t i = 0; i < argc; ++i) addRef(args + i);
    ++S.top;
    S.top->type = WMLS_STRING;
    S.top->off = 0;
    WmlsValue* result = S.top;
    WmlsValue* savedFloor = S.floor;
    S.floor = S.top;
    WI_LOG(WI_TRACE_GENERAL, 0, "call %p()", reinterpret_cast<void*>(lf->fn));
    ++gWiNativeDepth;
    lf->fn(args, result);
    --gWiNativeDepth;
    wiStopRaised();
    WI_LOG(WI_TRACE_GENERAL, 0, "ret< %p()", reinterpret_cast<void*>(lf->fn));
    S.floor = savedFloor;
    QX_ASSERT(S.top >= result);  // a native takes no cell below its result
    // A native that left cells above its result (it must not) loses them.
    if (S.top > result) wiRestoreStack(result);
    framePop(args, argc);
    wiSafePoint();
    WI_LOG(WI_TRACE_GENERAL, 0, "bye  %p()", reinterpret_cast<void*>(lf->fn));
}

namespace {

// The slot of a module's CALL_URL table for key: the slot holding key, or an
// empty one where it can be entered; null when the table cannot grow (the
// call is then resolved without remembering it).
WmlsUrlLink* urlLinkSlot(WmlsModule* m, uint32_t key) {
    auto find = [](WmlsUrlLink* table, uint32_t capacity, uint32_t key) {
        uint32_t i = (key * 2654435761u) & (capacity - 1);
        while (table[i].generation != 0 && table[i].key != key) i = (i + 1) & (capacity - 1);
        return &table[i];
    };
    if (m->urlLinks) {
        WmlsUrlLink* slot = find(m->urlLinks, m->urlLinkCapacity, key);
        if (slot->generation != 0 || 2u * (m->urlLinkCount + 1u) <= m->urlLinkCapacity) return slot;
    }
    // Grow (or create) the table, keeping it at most half full.
    uint32_t capacity = m->urlLinks ? 2u * m->urlLinkCapacity : 8u;
    if (capacity > 0x8000u) return nullptr;
    WmlsUrlLink* table = nullptr;
    if (!QX_MemCAlloc(&table, capacity, sizeof(WmlsUrlLink))) return nullptr;
    for (uint32_t i = 0; i < m->urlLinkCapacity; ++i)
        if (m->urlLinks[i].generation != 0) *find(table, capacity, m->urlLinks[i].key) = m->urlLinks[i];
    QX_MemFree(&m->urlLinks);
    m->urlLinks = table;
    m->urlLinkCapacity = static_cast<uint16_t>(capacity);
    return find(table, capacity, key);
}

}  // namespace

namespace wi_internal {

// The part of CALL_URL before the call: checks the operands and finds the
// function (see wiCallURL). False with the error set when there is none.
bool resolveUrlCall(WmlsModule* module, uint32_t urlIndex, uint32_t nameIndex, uint32_t argc, WmlsModule** targetOut,
                    uint32_t* indexOut) {
    WIState& S = gWIState;
    if (!module || urlIndex >= module->constantCount || nameIndex >= module->constantCount ||
        module->constants[urlIndex].type != WMLS_STRING || module->constants[nameIndex].type != WMLS_STRING) {
        wiSetError(WI_E_BYTECODE);
        return false;
    }
    WmlsValue* floor = S.floor ? S.floor : S.base;
    if (S.top - floor < static_cast<ptrdiff_t>(argc)) {
        wiSetError(WI_E_UNDERFLOW);
        return false;
    }
    const char* url = wiStrData(&module->constants[urlIndex]);
    const char* name = wiStrData(&module->constants[nameIndex]);
    WI_LOG(WI_TRACE_LOADER, 0, "Module \"%s\" request url \"%s\" to execute \"%s\"", module->url, url, name);
    // A call resolved before, with the module cache unchanged since, reaches
    // the same function: the module and the function need not be looked up.
    const uint32_t key = nameIndex << 16 | urlIndex;
    WmlsUrlLink* link = urlLinkSlot(module, key);
    WmlsModule* target;
    uint32_t index;
    if (link && link->generation == gWmlsCacheGeneration && link->key == key) {
        target = link->target;
        index = link->index;
        g_last_l_module = target;  // as the lookup would have left it
        if (QX_Services().packageUsed) wmlsRankModulesPackage(target->package);
    } else {
        target = wmlsFindOrLoadModule(url);
        if (!target) {
            wiSetError(WI_E_NOMODULE);
            WI_LOG(WI_TRACE_ERROR, 0, "Error: loading module from url \"%s\"", url);
            return false;
        }
        wmlsRankModulesPackage(target->package);
        if (!wiGetFuncIndex(target, name, &index)) {
            wiSetError(WI_E_NOTFOUND);
            WI_LOG(WI_TRACE_ERROR, 0, "Error: function \"%s()\" not found at URL \"%s\"", name, url);
            return false;
        }
        if (link) {
            if (link->generation == 0) ++module->urlLinkCount;
            *link = WmlsUrlLink{key, gWmlsCacheGeneration, target, index};
        }
    }
    if (target->functions[index].argc != argc) {
        wiSetError(WI_E_ARGS);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: wrong number of arguments for \"%s()\" at URL \"%s\"", name, url);
        return false;
    }
    *targetOut = target;
    *indexOut = index;
    return true;
}

// Logs the failure of a CALL_URL's call (a stop from outside is not one).
void urlCallFailed(const WmlsModule* module, uint32_t urlIndex, uint32_t nameIndex) {
    if (wiStoppedFromOutside()) return;
    WI_LOG(WI_TRACE_ERROR, 0, "Error: calling the function \"%s()\" at URL \"%s\"",
           wiStrData(&module->constants[nameIndex]), wiStrData(&module->constants[urlIndex]));
    (void)module;
    (void)urlIndex;
    (void)nameIndex;
}

}  // namespace wi_internal

void wiCallURL(WmlsModule* module, uint32_t urlIndex, uint32_t nameIndex, uint32_t argc, int flag) {
    (void)flag;
    WmlsModule* target = nullptr;
    uint32_t index = 0;
    if (!resolveUrlCall(module, urlIndex, nameIndex, argc, &target, &index)) return;
    if (!wiCallFunc(target, index)) urlCallFailed(module, urlIndex, nameIndex);
}

void wiCallNative(WmlsModule* module, uint32_t index) {
    WIState& S = gWIState;
    if (!module || index >= module->functionCount) {
        wiSetError(WI_E_BYTECODE);
        return;
    }
    const char* fname = wiGetFuncName(module, index);
    if (!fname) {
        wiSetError(WI_E_NOFUNC);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: fname == NULL at %s", module->url);
        return;
    }
    const uint32_t argc = module->functions[index].argc;
    // The arguments are the calling function's own variables (the interpreter
    // checks that they belong to its frame): they only need to be on the stack.
    if (S.top - S.base < static_cast<ptrdiff_t>(argc)) {
        wiSetError(WI_E_UNDERFLOW);
        return;
    }
    if (S.top + 1 > S.base + S.size) {
        wiSetError(WI_E_OVERFLOW);
        return;
    }
    WmlsValue* args = S.top - argc + 1;
    ++S.top;
    S.top->type = WMLS_STRING;
    S.top->off = 0;
    WmlsValue* result = S.top;
    ++module->nativeCallCount;
    WI_LOG(WI_TRACE_GENERAL, 0, "wiCallNative %s/%s", module->url, fname);
    WmlsNativeEntry* e = wmlsGetNative(module, fname);
    if (!e) {
        result->type = WMLS_INVALID;
        return;
    }
    if (e->argc != argc) {
        wiSetError(WI_E_ARGS);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: wrong number of arguments for \"%s()\"", fname);
        return;
    }
    WmlsValue* savedFloor = S.floor;
    S.floor = S.top;
    ++gWiNativeDepth;
    e->fn(args, result);
    --gWiNativeDepth;
    wiStopRaised();
    S.floor = savedFloor;
    QX_ASSERT(S.top >= result);  // a native takes no cell below its result
    if (S.top > result) wiRestoreStack(result);
}

bool wiPushValue(const WmlsValue* v) {
    WIState& S = gWIState;
    if (!S.base || S.top + 1 > S.base + S.size) {
        wiSetError(WI_E_OVERFLOW);
        return false;
    }
    ++S.top;
    wiValueCopy(S.top, v);
    return true;
}

bool wiPopValue(WmlsValue* v) {
    WIState& S = gWIState;
    if (!S.base || S.top <= S.base) {
        wiSetError(WI_E_UNDERFLOW);
        return false;
    }
    *v = *S.top;
    S.top->type = WMLS_INVALID;
    S.top->off = 0;
    --S.top;
    return true;
}

bool wiPushFuncArgs(int argc, const char* const* texts) {
    if (argc > 255) return false;
    for (int i = 0; i < argc; ++i) {
        WmlsValue v{};
        v.type = WMLS_STRING;
        v.off = 0;
        if (!wiSetCString(&v, texts ? texts[i] : nullptr)) {
            wiSetError(WI_E_MEMORY);
            return false;
        }
        bool ok = wiPushValue(&v);
        wiValueRelease(&v, false);
        if (!ok) return false;
    }
    return true;
}

char* wiGetResult() {
    WmlsValue v;
    if (!wiPopValue(&v)) return nullptr;
    char* text = wiValueToCStr(&v);
    wiValueRelease(&v, false);
    wiSafePoint();
    return text;
}

void wiRestoreStack(WmlsValue* top) {
    WIState& S = gWIState;
    if (!S.base || !top) return;
    while (S.top > top) {
        wiValueRelease(S.top, false);
        --S.top;
    }
    wiSafePoint();
}

void wiFinalizeStack() {
    WIState& S = gWIState;
    if (!S.base || S.top == S.base) return;
    wiSetError(WI_E_STACKSTATE);
    WI_LOG(WI_TRACE_ERROR, 0, "Error: stack is not empty at end of execution");
    wiRestoreStack(S.base);
}

bool wiGetFuncIndex(const WmlsModule* module, const char* name, uint32_t* index) {
    if (!module || !name) return false;
    for (uint32_t i = 0; i < module->functionNameCount; ++i) {
        const WmlsFuncName& fn = module->functionNames[i];
        if (fn.name && std::strcmp(fn.name, name) == 0) {
            if (fn.index >= module->functionCount) return false;
            if (index) *index = fn.index;
            return true;
        }
    }
    return false;
}

const char* wiGetFuncName(const WmlsModule* module, uint32_t index) {
    if (!module) return nullptr;
    for (uint32_t i = 0; i < module->functionNameCount; ++i)
        if (module->functionNames[i].index == index) return module->functionNames[i].name;
    return nullptr;
}
