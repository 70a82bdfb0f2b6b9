// Native modules (C functions registered under a package URL and reached by
// CALL_NATIVE) and host calls (C code calling script functions by URL and name).
//
// Registration convention: each native module has one VM_<Module>_Register
// function that registers every function of the module under the module's
// package URL with wmlsRegisterNative(url, name, argc, fn), each only if the
// previous one succeeded, and returns true only if all did. Scripts reach the
// natives through a script module published at the same URL whose functions
// are CALL_NATIVE of their own index followed by RETURN.
#pragma once

#include <cstdint>

#include "core/qx_log.h"
#include "vm/value.h"

struct WmlsModule;
struct cJSON;

struct WmlsNativeEntry {
    char* name;
    uint8_t argc;
    WmlsNativeFn fn;
    WmlsNativeEntry* next;
};

struct WmlsNativePool {
    char* url;
    WmlsNativeEntry* entries;
    WmlsNativePool* next;
};

extern WmlsNativePool* gNativesPools;

bool wmlsRegisterNative(const char* url, const char* name, uint8_t argc, WmlsNativeFn fn);
WmlsNativePool* wmlsNativeGetPool(const char* url, bool create);
bool wmlsHasNativeModule(const char* url);
// The native registered under url and name, or null (tests, benchmarks and
// fuzz targets call natives through it).
WmlsNativeEntry* wmlsFindNative(const char* url, const char* name);
WmlsNativeEntry* wmlsGetNative(WmlsModule* module, const char* name);
// One native call, traced under a trace bit (the natives' unless said
// otherwise): its entry, and its exit with the result's tag; the result is
// preset to invalid. A native makes one on its first line.
template <unsigned Flag>
class TracedNativeCall {
public:
    TracedNativeCall(const char* name, WmlsValue* result) : name_(name), result_(result) {
        WI_LOG(Flag, 1, "%s", name_);
        wiSetInvalid(result);
    }
    ~TracedNativeCall() { WI_LOG(Flag, 2, "%s %u", name_, static_cast<unsigned>(result_->type)); }
    TracedNativeCall(const TracedNativeCall&) = delete;
    TracedNativeCall& operator=(const TracedNativeCall&) = delete;

private:
    const char* name_;
    WmlsValue* result_;
};
using NativeCallTrace = TracedNativeCall<WI_TRACE_NATIVE>;

// Frees every native pool (part of stopping the interpreter).
void wmlsFreeNativePools();

// ---- host calls ----
extern char* gLastResult;  // text of the last host call's result (arena), or null

bool VM_ScriptCall(const char* url, int index);
bool VM_ScriptCallFunc(const char* url, const char* name, int argc, ...);
bool VM_ScriptCallNativeParams(const char* url, const char* name, int argc, ...);
bool VM_ScriptCallTestUnit(const char* url, cJSON* packageObject, cJSON* functionsObject);
int Wmls_utilGetArguments(const char* url, const char* name);
int utilCallBuiltInMethod(WmlsNativeFn fn, WmlsValue* result, int count, ...);

bool VM_Init();
void VM_Term();

// Start and stop actions of a script binding above the VM (the structure
// definitions, the System library's global variables): VM_Init runs every
// start action before it builds the stack, VM_Term every stop action once the
// stack is gone, in the order they were added. Adding the same pair again
// does nothing. False only when memory runs out.
bool VM_AddBinding(void (*start)(), void (*stop)());

// Before each test function VM_ScriptCallTestUnit calls the testFunction
// slot of the services table (core/qx_services.h) with true, after it with
// false. The stream a stream external holds is read through its streamOf slot.

// Result readers of the last host call.
uint32_t VM_GetResultDWord();
uint32_t VM_GetResultVersion();
char* VM_GetResultString();

// System package entry table.
struct FuncMapEntry {
    uint32_t index;
    const char* name;
    uint32_t reserved;
};
extern const FuncMapEntry funcMap[8];
inline constexpr const char* kSystemPackage = "package://qxvm/qxvm.wmlsc";

// "ERRO DE EXECUÇÃO (%d)" in ISO 8859-1.
inline constexpr const char* kRunErrorFormat = "ERRO DE EXECU\xC7\xC3O (%d)";
