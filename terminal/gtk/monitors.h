// The window's monitors and about box: the memory monitor (the terminal's
// arena beside the host's physical memory), the package monitor (every
// package and module called, with its counts of local and native calls), the
// file monitor (the terminal files opened, with the sizes of their last
// write and read), the all-monitors window showing the three together, and
// the about box with the project's logo and the version of every module.
//
// Everything here runs on the GTK thread. Each monitor refreshes itself
// every 500 ms while it is open; its timer is removed when its window goes,
// however it goes (its toggle, its close button), so no tick ever reaches a
// window or a list store that is gone. What the monitors show comes from
// host-heap copies made under a lock (terminal/monitor_data.h for the
// packages, storage's FileInfoRows for the files, the arena's counters read
// as numbers), never from terminal data itself.
//
// A single monitor and the all-monitors window are never open together: the
// all-monitors window closes the single ones, and a single one's toggle does
// nothing while the all-monitors window is open.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

// Menu actions.
void eOnMemInfo(GtkMenuItem*, gpointer);
void eOnPackInfo(GtkMenuItem*, gpointer);
void eOnFileInfo(GtkMenuItem*, gpointer);
void eOnAllMonitors(GtkMenuItem*, gpointer);
void eOnAbout(GtkMenuItem*, gpointer);

// Toggles: open a closed monitor, close an open one.
void eMemInfoStatus();
void ePackInfoStatus();
void eFileInfoStatus();
void AllMonitorsStatus();
// Closes each single monitor that is open (memory, package, file).
void eCloseAllMonitors();

bool GetMemInfoStatus();
bool GetPackInfoStatus();
bool GetFileInfoStatus();
bool GetAllMonitorsStatus();

// Timer ticks (500 ms): false, which ends the timer, once the window's open
// flag is clear.
gboolean eMemInfoUpdateTimerFunc(gpointer);
gboolean ePackInfoUpdateTimerFunc(gpointer store);
gboolean eFileInfoUpdateTimerFunc(gpointer store);
gboolean eAllInfoUpdateTimerFunc(gpointer);

// Rewrites the memory labels last handed to GetDataMeminfo.
void eMemInfo_label_update();
void GetDataMeminfo(GtkWidget* arenaLabel, GtkWidget* hostLabel);
// Append the current rows to a store of the package or file kind.
void GetDataPackinfo(GtkListStore* store);
void GetDataFileinfo(GtkListStore* store);

// The texts of the memory labels (UTF-8).
std::string MemInfoArenaText(uint32_t total, uint32_t free, uint32_t liveBlocks);
std::string MemInfoHostText(uint32_t totalKiB, uint32_t freeKiB, uint32_t freePercent);
// Host memory: total and available physical memory in KiB, and 100 minus the
// memory load percentage.
uint32_t InfoRamTotal();
uint32_t InfoRamFree();
uint32_t InfoRamPercent();

// What a test looks at: a monitor's window (null while closed), its timer
// (0 while none runs) and its stores (null when it has none).
enum class MonitorKind { Memory, Package, File, All };
GtkWidget* eMonitorWindow(MonitorKind kind);
guint eMonitorTimer(MonitorKind kind);
GtkListStore* eMonitorPackageStore(MonitorKind kind);
GtkListStore* eMonitorFileStore(MonitorKind kind);
// The about box the last eOnAbout opened (null once it is closed).
GtkWidget* eAboutWindow();
