// Host calls: C code calling script functions by URL and name, the
// unit-test runner's per-function calls, and starting/stopping the VM.
#include <cjson/cJSON.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "storage/qx_file.h"
#include "vm/interpreter.h"
#include "vm/module.h"
#include "vm/natives.h"

// Text of the last script result, owned here: a successful scriptCall frees the old text and
// stores the new one. VM_GetResultDWord and VM_GetResultVersion read and free it,
// VM_GetResultString hands it to the caller, and VM_Term frees it.
char* gLastResult = nullptr;

// Names VM_ScriptCall can run, chosen by position 0 to 7; entries 6 and 7 have a null name, so
// VM_ScriptCall refuses those indices.
const FuncMapEntry funcMap[8] = {
    {0, "init", 0}, {1, "main", 0}, {2, "MODULE_VERSION", 0}, {3, "MODULE_ID", 0},
    {4, "MODULE_NAME", 0}, {5, "term", 0}, {0, nullptr, 0}, {0, nullptr, 0},
};

namespace {

// How scriptCall reads args: Cells as WmlsValue pointers pushed one at a time, Texts as C strings
// handed together to wiPushFuncArgs.
enum class ArgMode { Cells = 0, Texts = 1 };

WmlsModule* findOrLoad(const char* url) { return wmlsFindOrLoadModule(url); }

// Finds the module by URL and the function by name, and requires the declared argument count to
// equal argc. It pushes the arguments, runs the function and, when it succeeds, keeps its result
// text in gLastResult. Any failure returns false and leaves the previous gLastResult in place.
bool scriptCall(const char* url, const char* name, ArgMode mode, int argc, const void* const* args) {
    WIState& S = gWIState;
    wiClearError();
    // A null stack base means the VM is not running.
    if (!url || !name || !S.base) return false;
    WmlsModule* m = findOrLoad(url);
    if (!m) {
        wiSetError(WI_E_NOMODULE);
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: function \"%s()\" not found at URL \"%s\"", name, url);
        return false;
    }
    uint32_t index;
    if (!wiGetFuncIndex(m, name, &index)) {
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: function \"%s()\" not found at URL \"%s\"", name, url);
        return false;
    }
    // A name whose index has no function record counts as declaring 255 arguments.
    uint32_t declared = index < m->functionCount ? m->functions[index].argc : 255;
    if (static_cast<int>(declared) != argc) {
        wiSetError(WI_E_ARGS);
        return false;
    }
    WmlsValue* savedTop = S.top;
    WmlsValue* savedFloor = S.floor;
    if (mode == ArgMode::Texts) {
        if (argc > 256) return false;
        wiPushFuncArgs(argc, reinterpret_cast<const char* const*>(args));
    } else {
        // Pushing stops at the first error, and the test below then skips the call.
        for (int i = 0; i < argc && S.error == 0; ++i) wiPushValue(static_cast<const WmlsValue*>(args[i]));
    }
    bool ok = false;
    if (S.error == 0) {
        // With the floor at the old top, the callee's arguments are only the cells just pushed.
        S.floor = savedTop;
        if (wiCallFunc(m, index)) {
            char* text = wiGetResult();
            // Freed only here, once there is a new result to replace it.
            QX_MemFree(&gLastResult);
            gLastResult = text;
        }
        ok = S.error == 0;
    }
    S.floor = savedFloor;
    // Whatever happened, the caller's stack is as it was.
    wiRestoreStack(savedTop);
    return ok;
}

// Bytes to KiB, rounded down: 5000 bytes gives 4.
uint32_t freeVmKiB() { return getFreeMemory() / 1024; }

// What follows "Error: Module not found at URL \"...\"" in the report: the
// files the package was looked for as and, when one was there, why its
// module could not be read from it (ISO 8859-1).
std::string moduleNotFoundDetail(const char* url) {
    // A non-package URL yields null; otherwise the package name is copied and the allocated string
    // freed. The candidates are tried in order NAME.qxtar, NAME, NAME.qxz, and the first one
    // present decides the detail.
    char* package = WmlsUtilGetPackage(url);
    if (!package) return " (not a package URL: package://NAME/MODULE.wmlsc)";
    const std::string name = package;
    QX_MemFree(&package);
    const std::string candidates[] = {name + ".qxtar", name, name + ".qxz"};
    for (const std::string& candidate : candidates) {
        const char* kept = WS_FileResourceTrueName(candidate.c_str());
        if (!kept) continue;
        std::string detail = " (found " + candidate + " in the working directory";
        // "kept as" appears only when the stored file name differs from the candidate.
        if (candidate != kept) detail += std::string(", kept as ") + kept;
        std::string why = wmlsLastLoadFailure();
        const std::string prefix = std::string(url) + ": ";
        // Drops a leading "URL: " from the load failure, so the report does not repeat the URL.
        if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
        return detail + ": " + (why.empty() ? std::string("its module could not be read") : why) + ")";
    }
    return " (looked for " + candidates[0] + ", " + candidates[1] + " and " + candidates[2] +
           " in the working directory: none is there)";
}

}  // namespace

// Runs a funcMap entry with no arguments; a function that declares any arguments fails with
// WI_E_ARGS in scriptCall.
bool VM_ScriptCall(const char* url, int index) {
    if (!url || index < 0 || index >= 8 || !funcMap[index].name) return false;
    return scriptCall(url, funcMap[index].name, ArgMode::Texts, 0, nullptr);
}

// argc is checked before the variadic reads because texts holds at most 256 pointers.
bool VM_ScriptCallFunc(const char* url, const char* name, int argc, ...) {
    if (!url) return false;
    if (argc < 0 || argc > 256) return false;
    const void* texts[256];
    va_list ap;
    va_start(ap, argc);
    for (int i = 0; i < argc; ++i) texts[i] = va_arg(ap, const char*);
    va_end(ap);
    return scriptCall(url, name, ArgMode::Texts, argc, texts);
}

// Same as VM_ScriptCallFunc, but each variadic argument is a const WmlsValue* pushed as a copy.
bool VM_ScriptCallNativeParams(const char* url, const char* name, int argc, ...) {
    if (!url) return false;
    if (argc < 0 || argc > 256) return false;
    const void* cells[256];
    va_list ap;
    va_start(ap, argc);
    for (int i = 0; i < argc; ++i) cells[i] = va_arg(ap, const WmlsValue*);
    va_end(ap);
    return scriptCall(url, name, ArgMode::Cells, argc, cells);
}

// Runs every function that takes no arguments as a test and records one JSON object per function
// under its name. A test passes only when it ends without error and its result text is exactly
// "true".
bool VM_ScriptCallTestUnit(const char* url, cJSON* packageObject, cJSON* functionsObject) {
    WIState& S = gWIState;
    if (!url) return false;
    wiClearError();
    WmlsModule* m = S.base ? findOrLoad(url) : nullptr;
    if (!m) {
        wiSetError(WI_E_NOMODULE);
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: Module not found at URL \"%s\"", url);
        cJSON_AddStringToObject(packageObject, "status", "ERROR");
        const std::string msg = std::string("Error: Module not found at URL \"") + url + "\"" +
                                (S.base ? moduleNotFoundDetail(url) : std::string(" (the VM is not running)"));
        cJSON_AddStringToObject(packageObject, "message", qxLatin1ToUtf8(msg).c_str());
        return false;
    }
    cJSON_AddStringToObject(packageObject, "status", "SUCCESS");
    bool outcome = true;
    WmlsValue* savedTop = S.top;
    WmlsValue* savedFloor = S.floor;
    for (uint32_t i = 0; i < m->functionNameCount; ++i) {
        const WmlsFuncName& fn = m->functionNames[i];
        // Skipped: names whose index has no function record, and functions that take arguments.
        if (fn.index >= m->functionCount || m->functions[fn.index].argc != 0) continue;
        // Each test starts clean: no error left by the previous one, the stack as it was.
        wiClearError();
        wiRestoreStack(savedTop);
        S.floor = savedTop;

        cJSON* obj = cJSON_CreateObject();
        double ramStart = QX_HostAvailableMemoryKiB();
        double vmStart = freeVmKiB();
        double dynStart = vDinamica;
        auto t0 = std::chrono::steady_clock::now();
        // The optional testFunction hook is told true before each test and false after it.
        if (QX_Services().testFunction) QX_Services().testFunction(true);
        bool ran = wiCallFunc(m, fn.index);
        if (QX_Services().testFunction) QX_Services().testFunction(false);
        auto t1 = std::chrono::steady_clock::now();
        double ramEnd = QX_HostAvailableMemoryKiB();
        double vmEnd = freeVmKiB();
        double dynEnd = vDinamica;
        // The result is read only when the call ran, and the error is captured before the stack is
        // restored.
        char* text = ran ? wiGetResult() : nullptr;
        int32_t err = S.error;
        wiRestoreStack(savedTop);

        // Example: a result of "3" gives result false with message "3", while "false" gives result
        // false with no message.
        bool passed = err == 0 && text && std::strcmp(text, "true") == 0;
        cJSON_AddStringToObject(obj, "status", err == 0 ? "SUCCESS" : "FAILURE");
        cJSON_AddBoolToObject(obj, "result", passed);
        if (err != 0) {
            char msg[64];
            // The message buffer is 64 bytes; snprintf truncates anything longer.
            std::snprintf(msg, sizeof msg, kRunErrorFormat, err);
            cJSON_AddStringToObject(obj, "message", qxLatin1ToUtf8(msg).c_str());
        } else if (!text) {
            cJSON_AddStringToObject(obj, "message", "invalid");
        } else if (std::strcmp(text, "true") != 0 && std::strcmp(text, "false") != 0) {
            cJSON_AddStringToObject(obj, "message", qxLatin1ToUtf8(text).c_str());
        }
        QX_MemFree(&text);
        cJSON_AddNumberToObject(obj, "duration",
                                static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()));
        cJSON_AddNumberToObject(obj, "freeRamStart", ramStart);
        cJSON_AddNumberToObject(obj, "freeVMStart", vmStart);
        cJSON_AddNumberToObject(obj, "vDinamicaStart", dynStart);
        cJSON_AddNumberToObject(obj, "freeRamFinish", ramEnd);
        cJSON_AddNumberToObject(obj, "freeVMFinish", vmEnd);
        cJSON_AddNumberToObject(obj, "vDinamicaFinish", dynEnd);
        // The key is the function name converted from Latin-1 to UTF-8; functionsObject takes
        // ownership of obj.
        cJSON_AddItemToObject(functionsObject, qxLatin1ToUtf8(fn.name).c_str(), obj);
        outcome = err == 0;
    }
    S.floor = savedFloor;
    return outcome;
}

// Returns the function's declared argument count, or -1 when the URL, name or module is missing.
int Wmls_utilGetArguments(const char* url, const char* name) {
    if (!url || !name) return -1;
    WmlsModule* m = findOrLoad(url);
    uint32_t index;
    if (!m || !wiGetFuncIndex(m, name, &index)) return -1;
    return m->functions[index].argc;
}

// Copies the given cells into a temporary argument list and calls the native with gWiNativeDepth
// raised. It returns the result's type, or WMLS_INVALID when the input is rejected or the list
// cannot be made. Null cell pointers are skipped in the reference counting.
int utilCallBuiltInMethod(WmlsNativeFn fn, WmlsValue* result, int count, ...) {
    if (!fn || !result || count < 0 || count > 256) return WMLS_INVALID;
    const WmlsValue* cells[256];
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) cells[i] = va_arg(ap, const WmlsValue*);
    va_end(ap);
    // The caller's cells keep what they hold: a native converting its copy of
    // an argument in place must not destroy an external the caller still has.
    for (int i = 0; i < count; ++i)
        if (WmlsExternal* e = cells[i] ? wiExternalRecord(cells[i]) : nullptr) ++e->refs;
    WmlsValue* list = wiCreateVListOfArgs(count, cells);
    const bool made = list != nullptr;
    wiSetInvalid(result);
    if (made) {
        ++gWiNativeDepth;
        fn(list, result);
        --gWiNativeDepth;
        // Without this hold, destroying the argument list could free an external the result still
        // names.
        WmlsExternal* kept = wiExternalRecord(result);
        if (kept) ++kept->refs;  // survives the release of the temporary arguments
        wiDestroyListOfArgs(&list, count);
        if (kept) --kept->refs;
    }
    for (int i = 0; i < count; ++i)
        if (WmlsExternal* e = cells[i] ? wiExternalRecord(cells[i]) : nullptr) --e->refs;
    return made ? static_cast<int>(result->type) : static_cast<int>(WMLS_INVALID);
}

namespace {

// A start and stop pair; either may be null, and VM_Init and VM_Term skip null pointers.
struct Binding {
    void (*start)();
    void (*stop)();
};
// Host heap: the bindings outlive every arena.
std::vector<Binding> gBindings;

}  // namespace

// Registering the same pair twice succeeds without adding a second entry. If allocation fails, the
// pair is not stored and false is returned.
bool VM_AddBinding(void (*start)(), void (*stop)()) {
    for (const Binding& b : gBindings)
        if (b.start == start && b.stop == stop) return true;
    try {
        gBindings.push_back(Binding{start, stop});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Start hooks run in registration order before the VM starts; only the result of wiStart is
// returned.
bool VM_Init() {
    for (const Binding& b : gBindings)
        if (b.start) b.start();
    return wiStart(1024);
}

// Order: the stored result, then the stack, then the VM itself, then the stop hooks. Modules are
// unloaded only when the host is not multi-app.
void VM_Term() {
    QX_MemFree(&gLastResult);
    wiFinalizeStack();
    wiStop();
    for (const Binding& b : gBindings)
        if (b.stop) b.stop();
    if (!QX_IsMultiApp()) wmlsUnloadModules();
}

// Consumes the stored result. "true" gives 1 and other text is parsed with atol, so "false" gives
// 0 and "-1" wraps to 4294967295.
uint32_t VM_GetResultDWord() {
    if (!gLastResult) return 0;
    uint32_t v = std::strcmp(gLastResult, "true") == 0 ? 1u : static_cast<uint32_t>(std::atol(gLastResult));
    QX_MemFree(&gLastResult);
    return v;
}

// Consumes the stored result. Up to four dot-separated numbers fill bytes from the lowest up, and
// each part is cut to 8 bits. Example: "2.5" gives {2,5,0,0}, which is 0x0502. No result or an
// empty string keeps {1,0,0,0}, which is 1.
uint32_t VM_GetResultVersion() {
    uint8_t parts[4] = {1, 0, 0, 0};
    if (gLastResult) {
        const char* p = gLastResult;
        for (int i = 0; i < 4 && *p; ++i) {
            parts[i] = static_cast<uint8_t>(std::atol(p));
            const char* dot = std::strchr(p, '.');
            if (!dot) break;
            p = dot + 1;
        }
        QX_MemFree(&gLastResult);
    }
    return uint32_t{parts[0]} | (uint32_t{parts[1]} << 8) | (uint32_t{parts[2]} << 16) | (uint32_t{parts[3]} << 24);
}

// Hands ownership of the text to the caller, who must free it; a second call returns null until
// another script call succeeds.
char* VM_GetResultString() {
    char* r = gLastResult;
    gLastResult = nullptr;
    return r;
}
