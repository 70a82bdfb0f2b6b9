// The native registry: pools of native functions by package URL.
#include <cstring>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "vm/module.h"
#include "vm/natives.h"

// Head of a singly linked list of pools, newest first.
WmlsNativePool* gNativesPools = nullptr;

namespace {

// Copies the terminator too; null when the allocation fails.
char* dupCString(const char* s) {
    size_t n = std::strlen(s);
    char* out = nullptr;
    if (!QX_MemMAlloc(&out, n + 1)) return nullptr;
    std::memcpy(out, s, n + 1);
    return out;
}

}  // namespace

// Matches URLs exactly with strcmp. With create set, a missing pool is put at the head of the
// list, and an existing one is returned instead of a second being made. Null when url is null or
// an allocation fails.
WmlsNativePool* wmlsNativeGetPool(const char* url, bool create) {
    WI_LOG(WI_TRACE_GENERAL, 1, "wmlsNativeGetPool create(%u)", create ? 1u : 0u);
    if (!url) return nullptr;
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsNativeGetPool searching %s", url);
    for (WmlsNativePool* p = gNativesPools; p; p = p->next) {
        WI_LOG(WI_TRACE_GENERAL, 0, "wmlsNativeGetPool searching curr %s", p->url ? p->url : "NULL");
        if (std::strcmp(p->url, url) == 0) {
            WI_LOG(WI_TRACE_GENERAL, 2, "wmlsNativeGetPool %p", static_cast<void*>(p));
            return p;
        }
    }
    if (!create) return nullptr;
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsNativeGetPool creating ...");
    WmlsNativePool* p = QX_New<WmlsNativePool>();
    if (!p) return nullptr;
    p->url = dupCString(url);
    if (!p->url) {
        QX_MemFree(&p);
        return nullptr;
    }
    p->next = gNativesPools;
    gNativesPools = p;
    WI_LOG(WI_TRACE_GENERAL, 2, "wmlsNativeGetPool %u", 1u);
    return p;
}

// Each registration is put at the head of its pool's list and a duplicate name is not removed, so
// the newest entry of a name is the one that lookups find.
bool wmlsRegisterNative(const char* url, const char* name, uint8_t argc, WmlsNativeFn fn) {
    WI_LOG(WI_TRACE_GENERAL, 1, "wmlsRegisterNative");
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsRegisterNative \"%s#%s()\"...", url ? url : "NULL", name ? name : "NULL");
    if (!url || !name) return false;
    WmlsNativePool* pool = wmlsNativeGetPool(url, true);
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsRegisterNative func pool %p", static_cast<void*>(pool));
    if (!pool) return false;
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsRegisterNative adding ...");
    WmlsNativeEntry* e = QX_New<WmlsNativeEntry>();
    if (!e) return false;
    e->name = dupCString(name);
    if (!e->name) {
        QX_MemFree(&e);
        return false;
    }
    e->argc = argc;
    e->fn = fn;
    e->next = pool->entries;
    pool->entries = e;
    WI_LOG(WI_TRACE_GENERAL, 2, "wmlsRegisterNative %u", 1u);
    return true;
}

// A null URL gives false, because the pool lookup returns null for it.
bool wmlsHasNativeModule(const char* url) {
    WI_LOG(WI_TRACE_GENERAL, 1, "wmlsHasNativeModule");
    bool has = wmlsNativeGetPool(url, false) != nullptr;
    WI_LOG(WI_TRACE_GENERAL, 2, "wmlsHasNativeModule %u", has ? 1u : 0u);
    return has;
}

// Unlike wmlsGetNative, this also returns entries whose fn is null.
WmlsNativeEntry* wmlsFindNative(const char* url, const char* name) {
    WmlsNativePool* pool = url && name ? wmlsNativeGetPool(url, false) : nullptr;
    for (WmlsNativeEntry* e = pool ? pool->entries : nullptr; e; e = e->next)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// Looks up the module's pool once and keeps the head of its entry list in the module. Entries
// registered for that URL later go in ahead of the kept head, so this module does not see them
// until wmlsFreeNativePools clears what it kept.
WmlsNativeEntry* wmlsGetNative(WmlsModule* module, const char* name) {
    WI_LOG(WI_TRACE_GENERAL, 1, "wmlsGetNative %s", name ? name : "NULL");
    if (!module || !name) return nullptr;
    if (!module->nativesResolved) {
        WmlsNativePool* pool = wmlsNativeGetPool(module->url, false);
        module->natives = pool ? pool->entries : nullptr;
        module->nativesResolved = true;
    }
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsGetNative modulo %p", static_cast<void*>(module));
    for (WmlsNativeEntry* e = module->natives; e; e = e->next) {
        WI_LOG(WI_TRACE_GENERAL, 0, "wmlsGetNative curr %s", e->name ? e->name : "NULL");
        // An entry registered without a function never matches here.
        if (!e->fn) continue;
        if (std::strcmp(e->name, name) == 0) {
            WI_LOG(WI_TRACE_GENERAL, 2, "wmlsGetNative %p", static_cast<void*>(e));
            return e;
        }
    }
    WI_LOG(WI_TRACE_GENERAL, 2, "wmlsGetNative %p", static_cast<void*>(nullptr));
    return nullptr;
}

// Module caches are cleared before the pools are freed, so that no cached module keeps pointers to
// freed entries. Afterwards gNativesPools is null and the modules look their natives up again on
// the next call.
void wmlsFreeNativePools() {
    // Modules cache the head of their pool's list: forget those first.
    for (WmlsPackage* p = gWIModules; p; p = p->next)
        for (WmlsModule* m = p->first; m; m = m->next) {
            m->natives = nullptr;
            m->nativesResolved = false;
        }
    while (gNativesPools) {
        WmlsNativePool* p = gNativesPools;
        gNativesPools = p->next;
        while (p->entries) {
            WmlsNativeEntry* e = p->entries;
            p->entries = e->next;
            QX_MemFree(&e->name);
            QX_MemFree(&e);
        }
        QX_MemFree(&p->url);
        QX_MemFree(&p);
    }
}
