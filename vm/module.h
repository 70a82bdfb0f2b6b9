// Loaded modules, the module cache by package, and the module loader.
//
// A module (.wmlsc) is read into a module record whose constants are value
// cells and whose functions keep their bytecode. Modules are cached by
// package ("package://<package>/<file>"), newest first; a module is never
// reloaded while it is in the cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/opcodes.h"
#include "vm/value.h"

struct QxStream;
struct WmlsModule;
struct WmlsNativeEntry;
struct WmlsPackage;

// Code bytes are followed by one byte kWmlsCodeEnd (RETURN, not counted in
// codeSize): the interpreter runs off the end of the code into it, which ends
// the function exactly as running off the end does, without testing the
// position before every instruction. Whoever builds a function record must
// allocate codeSize + 1 bytes and set that byte (the loader does).
inline constexpr uint8_t kWmlsCodeEnd = qxop::RETURN;
namespace wi_internal {
struct WiXFunc;
}
struct WmlsFunction {
    uint8_t argc;
    uint8_t nlocals;
    uint32_t codeSize;
    uint8_t* code;  // codeSize bytes, then kWmlsCodeEnd
    // The translated form the interpreter makes on the first call
    // (vm/interpreter_translated.h); zero in a new record.
    mutable wi_internal::WiXFunc* translated;
    mutable uint8_t translation;  // 0 not tried, 1 translated, 2 runs as bytecode
};

struct WmlsPragma {
    uint8_t type;  // 0 access domain, 1 access path, 2 user agent property, 3 ... and scheme
    uint16_t index[3];
};

struct WmlsFuncName {
    uint8_t index;
    char* name;
};

// What a CALL_URL of a module resolved to, kept so that the next execution
// of the same call need not look the module and the function up again. Keyed
// by the call's two constant indices; valid while the module cache is at the
// same generation (gWmlsCacheGeneration changes whenever a module enters or
// leaves the cache).
struct WmlsUrlLink {
    uint32_t key;         // name constant index << 16 | URL constant index
    uint32_t generation;  // 0: an empty slot
    WmlsModule* target;
    uint32_t index;       // function index in target
};

struct WmlsModule {
    char* url;
    const char* fileName;  // points into url
    uint32_t crc32;
    uint16_t fileNameLength;
    uint8_t version;
    uint32_t codeSize;
    uint16_t constantCount;
    WmlsValue* constants;
    uint16_t characterSet;
    uint16_t pragmaCount;
    WmlsPragma* pragmas;
    uint8_t functionCount;
    WmlsFunction* functions;
    uint8_t functionNameCount;
    WmlsFuncName* functionNames;
    WmlsNativeEntry* natives;  // looked up on the first CALL_NATIVE
    bool nativesResolved;
    uint32_t callCount;
    uint32_t nativeCallCount;
    uint32_t activeCalls;  // activations of its functions now running (it must not be unloaded)
    WmlsModule* next;
    WmlsPackage* package;
    WmlsUrlLink* urlLinks;  // open-addressing table of urlLinkCapacity slots (owned), or null
    uint16_t urlLinkCapacity;
    uint16_t urlLinkCount;
};

struct WmlsPackage {
    char* name;
    uint16_t nameLength;
    WmlsModule* first;
    WmlsPackage* next;
};

extern WmlsPackage* gWIModules;
extern WmlsModule* g_last_l_module;
// Changes (never to 0) whenever a module is entered in the cache or a module
// is unloaded, so that whatever was resolved against the cache is looked up again.
extern uint32_t gWmlsCacheGeneration;

inline constexpr size_t kWmlsMaxUrl = 255;
inline constexpr char kPackageScheme[] = "package://";

WmlsModule* wmlsFindModule(const char* url, WmlsPackage** package);
WmlsModule* wmlsLoadModule(const char* url, const char* fileName, WmlsPackage* package);
WmlsModule* wmlsLoadModuleFromStream(QxStream* stream, const char* url, WmlsPackage* package);
bool wmlsLoadModulesAll(const char* archiveFile, const char* packageName);
void wmlsUnloadModules();
bool wmlsUnloadPackage(const char* url);
// Finds the module of a URL in the cache or loads it from its file.
WmlsModule* wmlsFindOrLoadModule(const char* url);
// Why the last wmlsFindOrLoadModule that read a file could not load its
// module ("URL: reason", ISO 8859-1); "" when it gave no reason.
const char* wmlsLastLoadFailure();

bool WmlsUtilGetByteCodeFile(char* dst, const char* url, int flag);
bool WmlsUtilGetFile(const char* url, char* dst);
char* WmlsUtilGetPackage(const char* url);
const char* WmlsUtilGetPackageFileName(const char* url);
QxStream* WmlsUtilCreateStreamExt(const char* file, const char* url, uint16_t mode);
void WmlsUtilDeleteStream(QxStream** stream);
uint32_t fileCrc32(QxStream* stream);

// Reports package and module usage to the package-information monitor (the
// packageUsed slot of the services table) when one listens.
void wmlsRankModulesPackage(WmlsPackage* package);

// ---- tokenizer (structure definition texts) ----
enum : uint8_t {
    WMLS_TOKEN_END = 0,
    WMLS_TOKEN_NAME = 2,
    WMLS_TOKEN_PUNCT = 3,
    WMLS_TOKEN_NUMBER = 4,
};
struct WmlsToken {
    uint8_t type;
    uint32_t position;  // where the token starts in the text
    char* name;         // owned copy (names)
    uint8_t punct;
    int32_t number;
};
WmlsToken* Wmls_NewToken();
void Wmls_DelToken(WmlsToken** token);
bool Wmls_CopyToken(WmlsToken* dst, const WmlsToken* src);
bool Wmls_GetTokenFromBuffer(const char* text, WmlsToken* token);
