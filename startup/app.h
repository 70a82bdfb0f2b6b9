// Start-up and shut-down of the terminal and the protocol with the system
// package "package://qxvm/qxvm.wmlsc" (its functions init, main and term are
// the terminal's real start-up, main loop and shut-down).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/qx_services.h"

struct TList;
struct TVersion;

// Build settings (CMake: QX_PRODUCTION, QX_SPLASH).
#ifndef QX_PRODUCTION
#define QX_PRODUCTION 1
#endif
#ifndef QX_SPLASH
#define QX_SPLASH 1
#endif
inline constexpr bool kProductionBuild = QX_PRODUCTION != 0;
inline constexpr int kSplashSetting = QX_SPLASH;

// The services table of the program (core/qx_services.h): the program's own
// slots and those of the libraries it links, the unit-test module's in
// unit-test mode. main installs it before any terminal work; the modes with
// a live display add the window's slots to it.
QxServices AppServices();

bool QX_TerminalInit();
void QX_TerminalTerm();
bool AppInit();
// Why the last AppInit failed, in words ("" when it did not); it is also the
// last line AppInit writes to the log "$LG$" before closing it.
const char* AppStartFailure();
// What a run mode says on stderr when the terminal did not start: "the
// terminal did not start (<why>; the log $LG$ tells more)".
std::string AppNotStartedMessage();
// Runs "main"; false when it failed (after the error screen: 8 s on the
// display, none in text mode, where the error goes to stderr). When the
// program stopped "main" itself (AppRequestStop) no error screen is shown.
bool AppMain();
// Asked, from any thread, by a host that ends the terminal from outside (the
// control channel's quit, Ctrl+C in the console). Until the shut-down
// begins every wait ends at once and the interpreter stops the running
// script with its abort error (core/qx_wait.h); "term" then runs normally.
// The request is kept (AppStopRequested) until QX_TerminalTerm has run.
void AppRequestStop();
bool AppStopRequested();
void AppTerm();

inline constexpr size_t kAppNameSize = 256;
// Writes the application name into dst (kAppNameSize bytes).
char* AppName(char* dst);
uint32_t AppVersion(uint16_t* id, TVersion* ver);
// The module table: a new struct typed value owned by the caller.
TList* AppGetModules();
// The same table as texts on the host heap (the about box, on the window's thread).
size_t AppModuleVersions(QxModuleVersion* rows, size_t max);
void AppPartition(uint8_t rec[8]);
void QxVM_process(int32_t ignored, int32_t step);
void QxFixFiles();
// Runs the test functions of the given module URLs; returns the JSON report
// or null when it cannot be made. The report is host machinery: it lives on
// the host heap (however large the texts the tests return), and the caller
// releases it with UnitTestFreeReport.
char* UnitTestMain(int argc, char** argv);
void UnitTestFreeReport(char* report);

// Native modules registered at start-up, in registration order. A row is
// added here when its module is written.
struct NativeModuleRow {
    const char* name;
    bool (*registerModule)();
};
std::span<const NativeModuleRow> AppNativeModules();
// Native modules registered after those in unit-test mode only.
std::span<const NativeModuleRow> AppUnitTestModules();
