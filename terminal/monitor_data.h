// What the window's monitors show of the terminal, kept where both threads
// may reach it: the package information list (every package and module that
// was called, with its counts of local and native calls) and whether a
// monitor that shows those calls is open.
//
// The application thread reports calls (AddPackInfo, while MonitorsListening
// says a monitor listens); the GTK thread copies the rows out (PackInfoRows).
// Both hold one lock, so a reader never sees the list in the middle of a
// change. The list lives on the host heap for the whole program: the GTK
// thread never touches the arena. Packages and modules keep the order in
// which they were first reported; nothing is ever removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PackInfoRow {
    std::string package;
    std::string module;
    uint32_t localCalls;
    uint32_t nativeCalls;
};

// Records one module's counts: a new package gets an entry, a new module a
// row; a known module's counts become the ones given. Null names do nothing.
void AddPackInfo(const char* package, const char* module, uint32_t localCalls, uint32_t nativeCalls);
// True: the list exists (it is made on first use).
bool LoadPackInfo();
// The rows, package by package, module by module, in reporting order.
std::vector<PackInfoRow> PackInfoRows();
// Forgets every row (tests).
void PackInfoClear();

// Set by the window while the package monitor or the all-monitors window is
// open; calls are reported only then.
void MonitorsSetListening(bool listening);
bool MonitorsListening();
