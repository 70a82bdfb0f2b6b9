// Start-up and shut-down of the terminal: the platform around AppInit and
// AppTerm, the fixed order of the start-up steps and of the native module
// registrations, the protocol with the system package (init, main, term and
// its name and version), the update progress text and the adoption of package
// files as resources. A start that fails says why, in the log "$LG$" and to
// the run mode that reports it (AppStartFailure).
#include "startup/app.h"

#include <dirent.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "devices/qx_device.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_ports.h"
#include "core/qx_system.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "storage/qx_file.h"
#include "storage/qx_log_file.h"
#include "storage/qx_resources.h"
#include "security/qx_crypt_methods.h"
#include "security/qx_tls.h"
#include "libs/crypto/bigint_module.h"
#include "libs/crypto/channel_module.h"
#include "libs/crypto/crypto_module.h"
#include "libs/crypto/hash_module.h"
#include "comm/comm_links.h"
#include "comm/comm_serial.h"
#include "comm/comm_socket.h"
#include "libs/comm/comm_module.h"
#include "libs/http/http_module.h"
#include "libs/tls/tls_module.h"
#include "libs/data/json_module.h"
#include "libs/data/xml_module.h"
#include "libs/data/utility_modules.h"
#include "libs/dev/dev_module.h"
#include "libs/dev/test_printer_module.h"
#include "libs/payment/payment_modules.h"
#include "libs/storage/qx_db_module.h"
#include "libs/storage/qx_resources_module.h"
#include "libs/storage/stream_module.h"
#include "terminal/graphics.h"
#include "terminal/qx_display.h"
#include "libs/ui/display_module.h"
#include "libs/ui/input_module.h"
#include "libs/ui/tbitmap_module.h"
#include "terminal/status_bar.h"
#include "libs/ui/status_bar_module.h"
#include "libs/ui/terminal_bind.h"
#include "libs/ui/test_ui_module.h"
#include "libs/typed/lib_type.h"
#include "libs/system/lib_system.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/module.h"
#include "vm/natives.h"

namespace {

void OutOfMemory(uint32_t) {}

// Native modules in registration order (streams, devices, comm, hashes, ...).
// Each module adds its row when it is written.
constexpr std::array kNativeModules{
    NativeModuleRow{"VM_StreamRegister", VM_StreamRegister},
    NativeModuleRow{"VM_Dev_register", VM_Dev_register},
    NativeModuleRow{"VM_Dev_Ethregister", VM_Dev_Ethregister},
    NativeModuleRow{"VM_Comm_register", VM_Comm_register},
    NativeModuleRow{"VM_Hash_register", VM_Hash_register},
    NativeModuleRow{"VM_Hash_crc_register", VM_Hash_crc_register},
    NativeModuleRow{"VM_Hash_md5_register", VM_Hash_md5_register},
    NativeModuleRow{"VM_DB_register", VM_DB_register},
    NativeModuleRow{"VM_CronExpressionRegister", VM_CronExpressionRegister},
    NativeModuleRow{"VM_Regex_Register", VM_Regex_Register},
    NativeModuleRow{"VM_CSTD_register", VM_CSTD_register},
    NativeModuleRow{"VM_Dev_TouchRegister", VM_Dev_TouchRegister},
    NativeModuleRow{"VM_Dev_GPRSRegister", VM_Dev_GPRSRegister},
    NativeModuleRow{"VM_Dev_PrinterRegister", VM_Dev_PrinterRegister},
    NativeModuleRow{"VM_Dev_USBRegister", VM_Dev_USBRegister},
    NativeModuleRow{"VM_EMV_Register", VM_EMV_Register},
    NativeModuleRow{"VM_PP_Register", VM_PP_Register},
    NativeModuleRow{"VM_TLV_Register", VM_TLV_Register},
    NativeModuleRow{"VM_TLS_Register", VM_TLS_Register},
    NativeModuleRow{"VM_Hash_dv_register", VM_Hash_dv_register},
    NativeModuleRow{"VM_Hash_sha_register", VM_Hash_sha_register},
    NativeModuleRow{"QXVM_CryptRegister", QXVM_CryptRegister},
    NativeModuleRow{"VM_StatusBarRegister", VM_StatusBarRegister},
    NativeModuleRow{"VM_DSP_Register", VM_DSP_Register},
    NativeModuleRow{"VM_Input_register", VM_Input_register},
    NativeModuleRow{"VM_TBitmap_register", VM_TBitmap_register},
    NativeModuleRow{"VM_BigIntRegister", VM_BigIntRegister},
    NativeModuleRow{"VM_HTTP_Register", VM_HTTP_Register},
    NativeModuleRow{"VM_Channel_register", VM_Channel_register},
    NativeModuleRow{"VM_Crypto_register", VM_Crypto_register},
    NativeModuleRow{"VM_JSON_Register", VM_JSON_Register},
    NativeModuleRow{"VM_XML_Register", VM_XML_Register},
    NativeModuleRow{"VM_BarCode_Register", VM_BarCode_Register},
    NativeModuleRow{"VM_QRCode_Register", VM_QRCode_Register},
    NativeModuleRow{"VM_Dev_WifiRegister", VM_Dev_WifiRegister},
    NativeModuleRow{"VM_Dev_ModemRegister", VM_Dev_ModemRegister},
    NativeModuleRow{"VM_Calc_Register", VM_Calc_Register},
};

// The module table (AppGetModules): the VM first, then the platform's libraries.
struct ModuleRow {
    const char* name;
    uint8_t v[4];
    uint16_t id;
};
constexpr ModuleRow kModuleRows[17] = {
    {"QxVM", {1, 10, 4, 3}, 4},
    {"QxCore", {1, 4, 0, 0}, 10},     {"QxDevices", {1, 3, 0, 0}, 11},
    {"QxGraphics", {1, 2, 0, 0}, 12}, {"QxUtil", {1, 5, 0, 0}, 13},
    {"QxArchive", {1, 1, 0, 0}, 14},  {"QxZip", {1, 2, 13, 0}, 15},
    {"QxCipher", {1, 3, 0, 0}, 16},   {"QxTLS", {3, 0, 0, 0}, 17},
    {"QxStream", {1, 6, 0, 0}, 18},   {"QxUI", {1, 4, 0, 0}, 19},
    {"QxEMV", {1, 2, 0, 0}, 20},      {"QxMath", {1, 1, 0, 0}, 21},
    {"QxSecurity", {1, 3, 0, 0}, 22}, {"QxRegex", {1, 0, 0, 0}, 23},
    {"QxScript", {1, 10, 4, 3}, 24},  {"QxJSON", {1, 0, 0, 0}, 25},
};

// Modules of the unit-test mode only, registered after the others.
constexpr std::array kUnitTestModules{
    NativeModuleRow{"VM_TestUI_Register", VM_TestUI_Register},
    NativeModuleRow{"VM_TestPrinter_Register", VM_TestPrinter_Register},
};

// The program's version as packet headers carry it (AppVersion, packed),
// asked of the system package once at start-up: a packet is built while a
// script runs, and a failing call into the system package then would stop it.
uint32_t gProgramVersion = 0x01000000u;  // 1.0.0.0
uint32_t programVersion() { return gProgramVersion; }

// Connection detection's nudge before a key read: the TLS handshakes are
// advanced at most every 250 ms while "detectConnection" is on.
void tlsKeyReadNudge() {
    if (VM_DevDetectConnectionDue(QX_GetTicks())) QX_TLSDetectConnection();
}

// Asks the system package for its version when it exports MODULE_VERSION.
void readProgramVersion() {
    WmlsModule* system = wmlsFindModule(kSystemPackage, nullptr);
    uint32_t index = 0;
    if (system && wiGetFuncIndex(system, "MODULE_VERSION", &index)) {
        gProgramVersion = AppVersion(nullptr, nullptr);
        wiClearError();  // a version that could not be read leaves 1.0.0.0, nothing else
    }
}

// Why the last start failed, "" when it did not. The first failing step
// gives the reason; later steps that fail because of it add nothing.
char gStartFailure[256] = "";

void startFailed(const char* format, ...) __attribute__((format(printf, 1, 2)));
void startFailed(const char* format, ...) {
    if (gStartFailure[0]) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(gStartFailure, sizeof gStartFailure, format, ap);
    va_end(ap);
    if (!gStartFailure[0]) std::snprintf(gStartFailure, sizeof gStartFailure, "%s", "a start-up step failed");
}

uint32_t gLastProgressTicks = 0;
uint32_t gProgressCount = 0;
bool gProgressDrawn = false;

void centred(const char* text) {
    int rows = QX_TerminalDef(QX_TERMDEF_LINES), cols = QX_TerminalDef(QX_TERMDEF_COLUMNS);
    int len = static_cast<int>(std::strlen(text));
    QX_StrOut(static_cast<uint8_t>(rows / 2), static_cast<uint8_t>(cols > len ? (cols - len) / 2 : 0), 0, text);
}

// The simulated links come up, then a pause; none in text mode.
bool QX_TerminalLoadModules() {
    QX_LinksInit();
    if (!gHiddenMode) QX_Delay(2000);
    return true;
}

// The stop from outside (core/qx_wait.h holds the flag the waits and the
// interpreter read). A request is kept until the shut-down has run; the
// flag is raised from the request until the shut-down begins, so that
// "term" runs with waits of their full length.
struct StopState {
    std::mutex mutex;
    std::atomic<bool> requested{false};
    bool shuttingDown = false;
};

StopState& stopState() {
    static StopState s;
    return s;
}

// The shut-down begins: the flag goes down, a later request no longer raises it.
void beginShutdown() {
    std::lock_guard lock(stopState().mutex);
    stopState().shuttingDown = true;
    QX_StopSet(false);
}

// The shut-down has run: the next start begins without a stop.
void endShutdown() {
    std::lock_guard lock(stopState().mutex);
    stopState().shuttingDown = false;
    stopState().requested.store(false);
}

}  // namespace

QxServices AppServices() {
    QxServices services{};
    // What the terminal layer asks of the program.
    services.appModules = AppGetModules;
    services.moduleVersions = AppModuleVersions;
    services.shutdown = QX_TerminalTerm;
    services.closeFiles = QX_FSTerm;
    services.programVersion = programVersion;
    QX_CommLinkServices(&services);
    QX_CommPortServices(&services);
    QX_TLSServices(&services);
    services.tls.keyReadNudge = tlsKeyReadNudge;
    services.statusBarSet = StatusBarSet;
    // What the VM asks of the libraries above it.
    WmlsLibTypedServices(&services);
    VM_StreamServices(&services);
    if (gUnitTestMode) {
        VM_TestUIServices(&services);
        VM_TestPrinterServices(&services);
    }
    return services;
}

std::span<const NativeModuleRow> AppNativeModules() { return kNativeModules; }
std::span<const NativeModuleRow> AppUnitTestModules() { return kUnitTestModules; }

bool QX_TerminalInit() {
    md_RegisterCallbackOnError(OutOfMemory);
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    QX_FSInit();
    QX_TerminalPortsDetect();
    PCWin_ScktInit();
    if (!AppInit()) {
        QX_TerminalTerm();
        return false;
    }
    return true;
}

void QX_TerminalTerm() {
    AppTerm();
    QX_LinksTerm();
    QX_ComCloseAll();
    PCWin_ScktTerm();
    QX_FSTerm();
    QX_TerminalPortsRelease();
    md_Finalize();
    endShutdown();
}

bool AppInit() {
    gStartFailure[0] = '\0';
    const bool bound = WmlsLibTypedBind() && WmlsLibSystemBind() && WmlsLibTerminalBind();
    const bool vmUp = VM_Init();
    bool ok = bound && vmUp;
    if (!bound) startFailed("the script libraries could not be bound (out of memory)");
    else if (!vmUp) startFailed("the virtual machine could not start (out of memory)");

    DevDescriptor logCfg{};
    bool logOk = QX_DevDefault(QX_DEV_LOG, &logCfg, nullptr);
    logCfg.model = LOG_OUT_FILE;
    logOk = logOk && LogInit(&logCfg, "$LG$");
    if (!logOk) startFailed("the log \"$LG$\" could not be opened");
    ok = ok && logOk;
    // The graphic display's canvas, when config.ini gives the display's size.
    QX_GraphicsInit();

    QX_MoveResourcesHostToQuaxon();
    if (kSplashSetting == 0) {
        QX_DispClear();
        int rows = QX_TerminalDef(QX_TERMDEF_LINES), cols = QX_TerminalDef(QX_TERMDEF_COLUMNS);
        QX_StrOut(static_cast<uint8_t>(rows / 2), static_cast<uint8_t>(cols > 20 ? (cols - 20) / 2 : 0), 0,
                  "      AGUARDE...    ");
    }
    QX_TerminalLoadModules();
    if (ok) {
        ok = WS_Resources_Register();
        if (!ok) startFailed("the package resources (\"$RST\") could not be set up");
    }
    if (ok) {
        ok = WI_FileExpand(QxVM_process);
        if (!ok) startFailed("%s", WI_FileExpandFailure());
    }
    QxFixFiles();
    WS_Resources_Load_All();
    if (ok) {
        for (const NativeModuleRow& row : kNativeModules) {
            if (!row.registerModule()) {
                WI_LOG(WI_TRACE_GENERAL, 0, "Error: registering %s", row.name);
                startFailed("registering the native module %s failed", row.name);
                ok = false;
                break;
            }
        }
        for (const NativeModuleRow& row : kUnitTestModules) {
            if (!ok || !gUnitTestMode) break;
            if (!row.registerModule()) {
                WI_LOG(WI_TRACE_GENERAL, 0, "Error: registering %s", row.name);
                startFailed("registering the native module %s failed", row.name);
                ok = false;
            }
        }
    }
    QX_TLSInit();
    if (ok && VM_ScriptCall(kSystemPackage, 0)) {
        char result[40];
        std::snprintf(result, sizeof result, "%s", gLastResult ? gLastResult : "");
        ok = VM_GetResultDWord() == 1;
        if (!ok) startFailed("the system package's init returned \"%s\", not 1 or true", result);
    }
    if (ok) readProgramVersion();
    if (!ok) {
        LogSend(0, "The terminal did not start: %s", gStartFailure);
        LogTerm();
    }
    return ok;
}

const char* AppStartFailure() { return gStartFailure; }

std::string AppNotStartedMessage() {
    return std::string("the terminal did not start (") + qxLatin1ToUtf8(gStartFailure) +
           "; the log $LG$ tells more)";
}

void AppRequestStop() {
    std::lock_guard lock(stopState().mutex);
    stopState().requested.store(true);
    if (!stopState().shuttingDown) QX_StopSet(true);
}

bool AppStopRequested() { return stopState().requested.load(); }

bool AppMain() {
    if (VM_ScriptCall(kSystemPackage, 1)) return true;
    // A stop from outside ends "main" through the interpreter's abort: that
    // is the shut-down the user asked for, not a run-time error.
    if (AppStopRequested()) return false;
    char text[64];
    std::snprintf(text, sizeof text, kRunErrorFormat, wiGetError());
    QX_DispClear();
    QX_StrOut(1, 0, 0, text);
    if (gHiddenMode && !gUnitTestMode) {
        // No screen in text mode: the developer sees the error on stderr at
        // once, and nothing waits for a screen nobody sees.
        std::fprintf(stderr, "%s\n", qxLatin1ToUtf8(text).c_str());
        return false;
    }
    QX_Beep(2000);
    QX_Delay(8000);
    return false;
}

void AppTerm() {
    beginShutdown();
    VM_ScriptCall(kSystemPackage, 5);
    VM_Dev_GPRSUnRegister();
    VM_StatusBarTerm();
    VM_Term();
    WS_Resources_UnRegister();
    LogTerm();
    QX_GraphicsTerm();
}

char* AppName(char* dst) {
    if (!dst) return dst;
    std::snprintf(dst, kAppNameSize, "%s", "QxVM");
    if (VM_ScriptCall(kSystemPackage, 4)) {
        char* r = VM_GetResultString();
        std::snprintf(dst, kAppNameSize, "%s", r ? r : "");
        QX_MemFree(&r);
    }
    return dst;
}

uint32_t AppVersion(uint16_t* id, TVersion* ver) {
    if (id) *id = 5;
    uint32_t v = 0x00000001u;  // 1.0.0.0, first part in the low byte
    if (VM_ScriptCall(kSystemPackage, 2)) v = VM_GetResultVersion();
    return VersionModule(ver, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 24));
}

TList* AppGetModules() {
    auto* table = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    if (!table) return nullptr;
    for (const ModuleRow& r : kModuleRows) {
        if (!StructAdd(table, QX_TYPE_STRUCT)) {
            TypeDestroy(QX_TYPE_STRUCT, &table);
            return nullptr;
        }
        auto* elem = static_cast<TVariant*>(table->items[table->count - 1]);
        auto* fields = static_cast<TList*>(elem->value);
        if (!StructAdd(fields, QX_TYPE_STRING) || !StructAdd(fields, QX_TYPE_VERSION) ||
            !StructAdd(fields, QX_TYPE_WORD)) {
            TypeDestroy(QX_TYPE_STRUCT, &table);
            return nullptr;
        }
        StringSet(static_cast<TString*>(static_cast<TVariant*>(fields->items[0])->value), r.name);
        VersionModule(static_cast<TVersion*>(static_cast<TVariant*>(fields->items[1])->value), r.v[0], r.v[1], r.v[2],
                      r.v[3]);
        *static_cast<uint16_t*>(static_cast<TVariant*>(fields->items[2])->value) = r.id;
    }
    return table;
}

size_t AppModuleVersions(QxModuleVersion* rows, size_t max) {
    size_t n = 0;
    for (const ModuleRow& r : kModuleRows) {
        if (!rows || n >= max) break;
        std::snprintf(rows[n].name, sizeof rows[n].name, "%s", r.name);
        std::snprintf(rows[n].version, sizeof rows[n].version, "%d.%d.%d.%d", r.v[0], r.v[1], r.v[2], r.v[3]);
        ++n;
    }
    return n;
}

void AppPartition(uint8_t rec[8]) {
    if (!rec) return;
    std::memcpy(rec, "QxVM", 4);
    std::memset(rec + 4, 0, 4);
}

void QxVM_process(int32_t ignored, int32_t step) {
    (void)ignored;
    uint32_t now = QX_GetTicks();
    if (gProgressDrawn && now - gLastProgressTicks < 1000) return;
    if (kSplashSetting == 0) {
        static constexpr const char* kDots[3] = {".  ", ".. ", "..."};
        if (step == 0) QX_DispClear();
        char text[32];
        std::snprintf(text, sizeof text, "     ATUALIZANDO %s ", kDots[gProgressCount++ % 3]);
        centred(text);
    }
    gProgressDrawn = true;
    gLastProgressTicks = QX_GetTicks();
    QX_Delay(0);
}

void QxFixFiles() {
    // With the default resource functions a file's true name is its own name:
    // there is nothing to move, and the file must be left alone.
    if (!WS_FilesResourceInstalled()) return;
    DIR* dir = opendir(".");
    if (!dir) return;
    // Collect the names first: renaming while reading the directory could
    // show an entry twice.
    struct Name {
        char text[256];
    };
    Name* names = nullptr;
    size_t count = 0, cap = 0;
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (!std::strstr(n, ".wmlsc") && !std::strstr(n, ".qxtar") && !std::strstr(n, ".qxz")) continue;
        if (std::strlen(n) >= sizeof(Name::text)) continue;
        if (count == cap) {
            size_t ncap = cap ? cap * 2 : 16;
            Name* grown = nullptr;
            if (!QX_MemRAlloc(names, ncap * sizeof(Name), &grown)) break;
            names = grown;
            cap = ncap;
        }
        std::snprintf(names[count++].text, sizeof(Name::text), "%s", n);
    }
    closedir(dir);
    for (size_t i = 0; i < count; ++i) {
        char trueName[QX_TRUE_NAME_SIZE];
        if (!WS_FileResourceCreate(names[i].text, trueName)) continue;
        if (std::strcmp(trueName, names[i].text) == 0) continue;
        QX_Rename(names[i].text, trueName);  // one atomic replacement of the resource file
    }
    QX_MemFree(&names);
}
