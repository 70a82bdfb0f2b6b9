// Loaded modules, the module cache by package, and the module loader.
//
// A module (.wmlsc) is read into a module record whose constants are value
// cells and whose functions keep their bytecode. Modules are cached by
// package ("package://<package>/<file>"), newest first; a module is never
// reloaded while it is in the cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/value.h"

struct QxStream;
struct WmlsNativeEntry;
struct WmlsPackage;

struct WmlsFunction {
    uint8_t argc;
    uint8_t nlocals;
    uint32_t codeSize;
    uint8_t* code;
};

struct WmlsPragma {
    uint8_t type;  // 0 access domain, 1 access path, 2 user agent property, 3 ... and scheme
    uint16_t index[3];
};

struct WmlsFuncName {
    uint8_t index;
    char* name;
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
    WmlsModule* next;
    WmlsPackage* package;
};

struct WmlsPackage {
    char* name;
    uint16_t nameLength;
    WmlsModule* first;
    WmlsPackage* next;
};

extern WmlsPackage* gWIModules;
extern WmlsModule* g_last_l_module;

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

bool WmlsUtilGetByteCodeFile(char* dst, const char* url, int flag);
bool WmlsUtilGetFile(const char* url, char* dst);
char* WmlsUtilGetPackage(const char* url);
const char* WmlsUtilGetPackageFileName(const char* url);
QxStream* WmlsUtilCreateStreamExt(const char* file, const char* url, uint16_t mode);
void WmlsUtilDeleteStream(QxStream** stream);
uint32_t fileCrc32(QxStream* stream);

// Reports package and module usage to the package-information monitor when it is on.
void wmlsRankModulesPackage(WmlsPackage* package);
// Set by the window's monitors; null while no monitor listens.
extern void (*gWmlsRankMonitor)(WmlsPackage* from);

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
