// The memory, package, file and all-monitors windows (see monitors.h).
//
// Each monitor keeps its window, its open flag and its timer here. The
// window's "destroy" handler clears the flag and removes the timer, so a
// monitor closed by its close button stops refreshing at once and a tick
// never finds a store that went with its window. Names shown come from the
// terminal as ISO 8859-1 bytes and are converted to UTF-8 for the widgets.
#include "terminal/gtk/monitors.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "storage/qx_file.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/monitor_data.h"

namespace {

// Refresh period shared by all four monitor timers; each tick rebuilds the shown figures from
// scratch.
constexpr guint kRefreshMs = 500;
constexpr const char* kBackground = "#f6f6f6";

// State of one monitor window; the timer callbacks and the destroy handler read and reset it, so
// the four globals below must outlive their windows.
struct Monitor {
    GtkWidget* window = nullptr;
    // Set to 1 only after a window is built, and cleared by closeMonitor or the destroy handler;
    // each timer tick checks it and stops its timer once it is 0.
    int visible = 0;   // the open flag
    guint timer = 0;
    GtkListStore* packages = nullptr;
    GtkListStore* files = nullptr;
    GtkWidget* arenaLabel = nullptr;
    GtkWidget* hostLabel = nullptr;
};

// One record per window kind; the all-monitors window owns both a package and a file store as well
// as its own pair of memory labels.
Monitor gMemMonitor, gPackMonitor, gFileMonitor, gAllMonitor;

// The labels the memory updater writes (the last pair handed to GetDataMeminfo).
GtkWidget* gLabel1 = nullptr;
GtkWidget* gLabel2 = nullptr;

// MonitorKind::All, and any value not listed in the switch, fall through to gAllMonitor.
Monitor& monitorOf(MonitorKind kind) {
    switch (kind) {
        case MonitorKind::Memory: return gMemMonitor;
        case MonitorKind::Package: return gPackMonitor;
        case MonitorKind::File: return gFileMonitor;
        case MonitorKind::All: break;
    }
    return gAllMonitor;
}

// Calls are reported while a window that shows them is open.
void listen() { MonitorsSetListening(gPackMonitor.visible || gAllMonitor.visible); }

// Converts with g_convert; if conversion fails it returns null and the result is an empty string,
// so a bad name shows as a blank cell rather than breaking the row.
std::string utf8(const std::string& latin1) {
    gchar* text = g_convert(latin1.data(), static_cast<gssize>(latin1.size()), "UTF-8", "ISO-8859-1", nullptr,
                            nullptr, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// A relaxed atomic load reads each counter whole even if it is written concurrently, but it orders
// nothing, so the three figures in one text may come from slightly different moments.
uint32_t arenaCounter(const uint32_t& counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }

// Runs once per window from its "destroy" signal. It removes the timer, drops the store references
// taken by gtk_list_store_new and resets every field, so a later Show starts from an empty record.
void destroyed(GtkWidget*, gpointer data) {
    auto* m = static_cast<Monitor*>(data);
    if (m->timer) g_source_remove(m->timer);
    m->timer = 0;
    m->visible = 0;
    m->window = nullptr;
    if (m->packages) g_object_unref(m->packages);
    if (m->files) g_object_unref(m->files);
    m->packages = m->files = nullptr;
    // The global labels are cleared only if they point at this monitor's labels, so closing one
    // window never blanks the targets of another that is still updating.
    if (gLabel1 == m->arenaLabel) gLabel1 = gLabel2 = nullptr;
    m->arenaLabel = m->hostLabel = nullptr;
    listen();
}

// The flag is cleared before the destroy, so a tick that runs in between already sees the monitor
// as closed; with no window, only the flag and listening change.
void closeMonitor(Monitor& m) {
    m.visible = 0;
    if (m.window) gtk_widget_destroy(m.window);  // the handler does the rest
    listen();
}

// Describes one monitor window; a zero width in either size pair skips that size call, and border
// is passed to GTK as the container border width.
struct WindowLook {
    const char* title;
    bool transient;
    bool resizable;
    int defaultWidth, defaultHeight;  // 0: none
    int requestWidth, requestHeight;  // 0: none
    int border;
};

// Records the new window in m and binds the destroy handler to &m, so the caller must add content
// and show it; the window is made transient for the main form only when that form exists.
GtkWidget* monitorWindow(const WindowLook& look, Monitor& m) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), look.title);
    if (look.transient) {
        if (GtkWidget* main = eMFormGetWindow()) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(main));
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
    }
    gtk_window_set_decorated(GTK_WINDOW(w), TRUE);
    gtk_window_set_modal(GTK_WINDOW(w), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(w), look.resizable);
    if (look.defaultWidth) gtk_window_set_default_size(GTK_WINDOW(w), look.defaultWidth, look.defaultHeight);
    if (look.requestWidth) gtk_widget_set_size_request(w, look.requestWidth, look.requestHeight);
    gtk_container_set_border_width(GTK_CONTAINER(w), static_cast<guint>(look.border));
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    GdkColor colour;
    gdk_color_parse(kBackground, &colour);
    gtk_widget_modify_bg(w, GTK_STATE_NORMAL, &colour);
    m.window = w;
    g_signal_connect(w, "destroy", G_CALLBACK(destroyed), &m);
    return w;
}

void presentMain() {
    if (GtkWidget* main = eMFormGetWindow()) gtk_window_present(GTK_WINDOW(main));
}

GtkWidget* etchedFrame(const char* title) {
    GtkWidget* frame = gtk_frame_new(title);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_OUT);
    return frame;
}

// The memory table: the frames "Virtual" and "Física", each with its label in the same cell.
GtkWidget* memoryTable(GtkWidget** arenaLabel, GtkWidget** hostLabel) {
    GtkWidget* table = gtk_table_new(2, 1, TRUE);
    *arenaLabel = gtk_label_new("Virtual");
    *hostLabel = gtk_label_new("Física");
    gtk_misc_set_alignment(GTK_MISC(*arenaLabel), 0, 0.5f);
    gtk_misc_set_alignment(GTK_MISC(*hostLabel), 0, 0.5f);
    gtk_label_set_justify(GTK_LABEL(*arenaLabel), GTK_JUSTIFY_LEFT);
    gtk_label_set_justify(GTK_LABEL(*hostLabel), GTK_JUSTIFY_LEFT);
    gtk_table_attach_defaults(GTK_TABLE(table), etchedFrame("Virtual"), 0, 1, 0, 1);
    gtk_table_attach_defaults(GTK_TABLE(table), *arenaLabel, 0, 1, 0, 1);
    gtk_table_attach_defaults(GTK_TABLE(table), etchedFrame("Física"), 0, 1, 1, 2);
    gtk_table_attach_defaults(GTK_TABLE(table), *hostLabel, 0, 1, 1, 2);
    return table;
}

GtkListStore* packageStore() {
    // Column layout read by GetDataPackinfo: 0 package, 1 module, 2 local call count, 3 native
    // call count.
    GtkListStore* store = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT);
    GetDataPackinfo(store);
    return store;
}

GtkListStore* fileStore() {
    // Column layout read by GetDataFileinfo: 0 logical name, 1 path, 2 bytes last written, 3 bytes
    // last read, 4 open time.
    GtkListStore* store = gtk_list_store_new(5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT, G_TYPE_STRING);
    GetDataFileinfo(store);
    return store;
}

GtkWidget* scrolledThroughViewport(GtkWidget* child) {
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(viewport), child);
    gtk_container_add(GTK_CONTAINER(scrolled), viewport);
    return scrolled;
}

// The package view: a filter and a sort model over the store; a click on a header sorts by it.
GtkWidget* packageView(GtkListStore* store, bool gridLines) {
    // The filter has no visible function, so every row passes; the sort model on top lets a header
    // click reorder rows without touching the store.
    GtkTreeModel* filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(store), nullptr);
    GtkTreeModel* sort = gtk_tree_model_sort_new_with_model(filter);
    GtkWidget* view = gtk_tree_view_new_with_model(sort);
    // The view now holds the only references to the two models; the store stays alive through the
    // monitor's own reference, released in destroyed.
    g_object_unref(sort);
    g_object_unref(filter);
    // One text renderer serves all columns; each column binds its "text" to model column i.
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    const char* titles[] = {"Pacotes", "Modulos", "C.Locais", "C.Nativas"};
    for (int i = 0; i < 4; ++i) {
        GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(titles[i], renderer, "text", i, nullptr);
        gtk_tree_view_column_set_sort_column_id(column, i);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    }
    if (gridLines) gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_HORIZONTAL);
    return view;
}

GtkWidget* fileView(GtkListStore* store, const char* const titles[5], bool gridLines) {
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    // Only the logical name and the two byte counts can be resized by the user.
    const bool resizable[5] = {true, false, true, true, false};
    for (int i = 0; i < 5; ++i) {
        GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(titles[i], renderer, "text", i, nullptr);
        gtk_tree_view_column_set_resizable(column, resizable[i]);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    }
    if (gridLines) gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_HORIZONTAL);
    return view;
}

// ---- the single monitors ----

void eMemInfo_Show() {
    // Pointing the global labels at this window lets eMemInfo_label_update fill it; nothing is
    // written until the first tick, about 500 ms after opening.
    GtkWidget* table = memoryTable(&gMemMonitor.arenaLabel, &gMemMonitor.hostLabel);
    gLabel1 = gMemMonitor.arenaLabel;
    gLabel2 = gMemMonitor.hostLabel;
    GtkWidget* w = monitorWindow({"Informações da memória", true, false, 0, 0, 310, 450, 15}, gMemMonitor);
    gtk_container_add(GTK_CONTAINER(w), table);
    gMemMonitor.visible = 1;
    gtk_widget_show_all(w);
    presentMain();
    gMemMonitor.timer = g_timeout_add(kRefreshMs, eMemInfoUpdateTimerFunc, nullptr);
    int x = 0, y = 0;
    if (GtkWidget* main = eMFormGetWindow()) gtk_window_get_position(GTK_WINDOW(main), &x, &y);
    // Places the window 210 px left of and 150 px below the main window's origin, for example main
    // at (600, 100) puts it at (390, 250); with no main window it goes to (-210, 150).
    gtk_window_move(GTK_WINDOW(w), x - 210, y + 150);
}

void ePackInfo_Show() {
    // The store is filled at once by packageStore, so the list is populated before the first tick.
    gPackMonitor.packages = packageStore();
    GtkWidget* scrolled = scrolledThroughViewport(packageView(gPackMonitor.packages, true));
    GtkWidget* w = monitorWindow({"Call List", true, true, 550, 350, 20, 50, 1}, gPackMonitor);
    gtk_container_add(GTK_CONTAINER(w), scrolled);
    gtk_widget_show_all(w);
    presentMain();
    // The store pointer is passed as the timer data so the callback can tell whether it still
    // belongs to the current window.
    gPackMonitor.timer = g_timeout_add(kRefreshMs, ePackInfoUpdateTimerFunc, gPackMonitor.packages);
    gPackMonitor.visible = 1;
    // The flag must already be set here so that listen turns call reporting on.
    listen();
}

void eFileInfo_Show() {
    static const char* const kTitles[5] = {"Nome logico", "Nome fisico", "Escrita(Bytes)", "Leitura(Bytes)", "Abertura"};
    gFileMonitor.files = fileStore();
    GtkWidget* scrolled = scrolledThroughViewport(fileView(gFileMonitor.files, kTitles, true));
    GtkWidget* w = monitorWindow({"Open File List", true, true, 450, 350, 30, 60, 1}, gFileMonitor);
    gtk_container_add(GTK_CONTAINER(w), scrolled);
    gtk_widget_show_all(w);
    presentMain();
    gFileMonitor.timer = g_timeout_add(kRefreshMs, eFileInfoUpdateTimerFunc, gFileMonitor.files);
    // Listening depends only on the package and all-monitors windows, so opening the file monitor
    // does not call listen.
    gFileMonitor.visible = 1;
}

// ---- the all-monitors window ----

GtkWidget* StatsMemInfo() {
    GtkWidget* table = memoryTable(&gAllMonitor.arenaLabel, &gAllMonitor.hostLabel);
    // Retargets the global labels to this window's pair and fills them immediately.
    GetDataMeminfo(gAllMonitor.arenaLabel, gAllMonitor.hostLabel);
    gtk_widget_set_size_request(table, 400, 200);
    return table;
}

GtkWidget* StatsPackInfo() {
    gAllMonitor.packages = packageStore();
    GtkWidget* scrolled = scrolledThroughViewport(packageView(gAllMonitor.packages, false));
    gtk_widget_set_size_request(scrolled, 570, 450);
    return scrolled;
}

GtkWidget* StatsFileInfo() {
    static const char* const kTitles[5] = {"N. logico", "N. fisico", "Escrita(Bytes)", "Leitura(Bytes)", "H. Abertura"};
    gAllMonitor.files = fileStore();
    return scrolledThroughViewport(fileView(gAllMonitor.files, kTitles, false));
}

void eAllMonitors_Show() {
    GtkWidget* memoryFrame = etchedFrame("Informações de Memória");
    GtkWidget* packageFrame = etchedFrame("Lista de Pacotes");
    GtkWidget* fileFrame = etchedFrame("Arquivos Abertos");
    gtk_container_add(GTK_CONTAINER(memoryFrame), StatsMemInfo());
    gtk_container_add(GTK_CONTAINER(packageFrame), StatsPackInfo());
    gtk_container_add(GTK_CONTAINER(fileFrame), StatsFileInfo());
    // Layout: memory above files in the left column, the package list alone in the right column.
    GtkWidget* inner = gtk_table_new(2, 1, FALSE);
    gtk_table_attach_defaults(GTK_TABLE(inner), memoryFrame, 0, 1, 0, 1);
    gtk_table_attach_defaults(GTK_TABLE(inner), fileFrame, 0, 1, 1, 2);
    GtkWidget* outer = gtk_table_new(1, 2, FALSE);
    gtk_table_attach_defaults(GTK_TABLE(outer), inner, 0, 1, 0, 1);
    gtk_table_attach_defaults(GTK_TABLE(outer), packageFrame, 1, 2, 0, 1);
    // Not transient, so unlike the single monitors this window keeps its taskbar entry.
    GtkWidget* w = monitorWindow({"Monitores", false, true, 400, 300, 0, 0, 10}, gAllMonitor);
    gtk_container_add(GTK_CONTAINER(w), outer);
    gAllMonitor.timer = g_timeout_add(kRefreshMs, eAllInfoUpdateTimerFunc, nullptr);
    gtk_widget_show_all(w);
    gAllMonitor.visible = 1;
    listen();
}

}  // namespace

// ---- texts and host figures ----

std::string MemInfoArenaText(uint32_t total, uint32_t free, uint32_t liveBlocks) {
    char text[256] = {};
    // Integer division rounds the free share down, for example total 1000 and free 255 give 25; a
    // zero total gives 0 instead of dividing.
    const uint32_t percent = total ? static_cast<uint32_t>(free * 100u / total) : 0;  // 32-bit, truncated
    // snprintf cuts the text at 255 bytes and always ends it with a null.
    std::snprintf(text, sizeof text, "Memória Total (Bytes): %lu\nMemória Livre (Bytes): %lu (%lu%%)\nVariáveis em uso: %lu",
                  static_cast<unsigned long>(total), static_cast<unsigned long>(free),
                  static_cast<unsigned long>(percent), static_cast<unsigned long>(liveBlocks));
    return text;
}

std::string MemInfoHostText(uint32_t totalKiB, uint32_t freeKiB, uint32_t freePercent) {
    char text[256] = {};
    std::snprintf(text, sizeof text, "Memória Total (KBytes): %lu\nMemória Livre (KBytes): %lu (%lu%%)",
                  static_cast<unsigned long>(totalKiB), static_cast<unsigned long>(freeKiB),
                  static_cast<unsigned long>(freePercent));
    return text;
}

uint32_t InfoRamTotal() { return QX_HostTotalMemoryKiB(); }
uint32_t InfoRamFree() { return QX_HostAvailableMemoryKiB(); }

// Returns the free share as 100 minus the used share, with the used share rounded down; for
// example total 1000 KiB and available 333 KiB give load 66 and a result of 34. A zero total, or
// available above total, gives 0.
uint32_t InfoRamPercent() {
    const uint64_t total = QX_HostTotalMemoryKiB(), available = QX_HostAvailableMemoryKiB();
    if (total == 0 || available > total) return 0;
    const uint64_t load = (total - available) * 100 / total;
    return static_cast<uint32_t>(100 - load);
}

// ---- refreshing ----

void eMemInfo_label_update() {
    // Returns without work when no open window has registered its labels.
    if (!gLabel1 || !gLabel2) return;
    const std::string arena =
        MemInfoArenaText(arenaCounter(gMemTotalSize), arenaCounter(gMemSize), arenaCounter(vDinamica));
    const std::string host = MemInfoHostText(InfoRamTotal(), InfoRamFree(), InfoRamPercent());
    gtk_label_set_text(GTK_LABEL(gLabel1), arena.c_str());
    gtk_label_set_text(GTK_LABEL(gLabel2), host.c_str());
}

// Whoever called last owns the update: the memory monitor's timer writes to whichever pair this
// stored.
void GetDataMeminfo(GtkWidget* arenaLabel, GtkWidget* hostLabel) {
    gLabel1 = arenaLabel;
    gLabel2 = hostLabel;
    eMemInfo_label_update();
}

void GetDataPackinfo(GtkListStore* store) {
    // On a null store or a failed load the store is left as it is, which after a timer's clear
    // means an empty list.
    if (!store || !LoadPackInfo()) return;
    gint position = 0;
    for (const PackInfoRow& row : PackInfoRows()) {
        const std::string package = utf8(row.package), module = utf8(row.module);
        // Positions start at 1 and count up, and GTK appends any position past the end, so rows
        // keep the order PackInfoRows gives them.
        gtk_list_store_insert_with_values(store, nullptr, ++position, 0, package.c_str(), 1, module.c_str(), 2,
                                          static_cast<gint>(row.localCalls), 3, static_cast<gint>(row.nativeCalls), -1);
    }
}

void GetDataFileinfo(GtkListStore* store) {
    if (!store) return;
    gint position = 0;
    for (const QxFileRow& row : FileInfoRows()) {
        const std::string name = utf8(row.name), path = utf8(row.path), opened = utf8(row.openTime);
        gtk_list_store_insert_with_values(store, nullptr, ++position, 0, name.c_str(), 1, path.c_str(), 2,
                                          static_cast<gint>(row.lastWriteSize), 3, static_cast<gint>(row.lastReadSize),
                                          4, opened.c_str(), -1);
    }
}

// Returning FALSE removes the source; the id is zeroed first so destroyed does not try to remove
// it a second time.
gboolean eMemInfoUpdateTimerFunc(gpointer) {
    if (!gMemMonitor.visible) {
        gMemMonitor.timer = 0;
        return FALSE;
    }
    eMemInfo_label_update();
    return TRUE;
}

gboolean ePackInfoUpdateTimerFunc(gpointer store) {
    // A store that no longer matches means this timer belongs to an earlier window, so it stops
    // itself.
    if (!gPackMonitor.visible || store != gPackMonitor.packages) {
        gPackMonitor.timer = 0;
        return FALSE;
    }
    // Clearing and refilling rebuilds every row each tick; the sort model above the store
    // reapplies the chosen header order.
    gtk_list_store_clear(gPackMonitor.packages);
    GetDataPackinfo(gPackMonitor.packages);
    return TRUE;
}

gboolean eFileInfoUpdateTimerFunc(gpointer store) {
    if (!gFileMonitor.visible || store != gFileMonitor.files) {
        gFileMonitor.timer = 0;
        return FALSE;
    }
    gtk_list_store_clear(gFileMonitor.files);
    GetDataFileinfo(gFileMonitor.files);
    return TRUE;
}

// Refreshes all three panes of the combined window on one timer; the stores were set by
// StatsPackInfo and StatsFileInfo before this timer was added.
gboolean eAllInfoUpdateTimerFunc(gpointer) {
    if (!gAllMonitor.visible) {
        gAllMonitor.timer = 0;
        return FALSE;
    }
    GetDataMeminfo(gAllMonitor.arenaLabel, gAllMonitor.hostLabel);
    gtk_list_store_clear(gAllMonitor.packages);
    gtk_list_store_clear(gAllMonitor.files);
    GetDataPackinfo(gAllMonitor.packages);
    GetDataFileinfo(gAllMonitor.files);
    return TRUE;
}

// ---- toggles ----

void eMemInfoStatus() {
    // While the all-monitors window is open, single monitors cannot be opened; a click only closes
    // one that is already open.
    if (gMemMonitor.visible) closeMonitor(gMemMonitor);
    else if (!gAllMonitor.visible) eMemInfo_Show();
}

void ePackInfoStatus() {
    if (gPackMonitor.visible) closeMonitor(gPackMonitor);
    else if (!gAllMonitor.visible) ePackInfo_Show();
}

void eFileInfoStatus() {
    if (gFileMonitor.visible) closeMonitor(gFileMonitor);
    else if (!gAllMonitor.visible) eFileInfo_Show();
}

// Each call is guarded by its flag, so every toggle here takes its closing branch and none opens a
// window.
void eCloseAllMonitors() {
    if (gMemMonitor.visible) eMemInfoStatus();
    if (gPackMonitor.visible) ePackInfoStatus();
    if (gFileMonitor.visible) eFileInfoStatus();
}

// Opening the combined window first closes any single monitor, so no two windows share the global
// memory labels.
void AllMonitorsStatus() {
    if (gAllMonitor.visible) {
        closeMonitor(gAllMonitor);
        return;
    }
    eCloseAllMonitors();
    eAllMonitors_Show();
}

bool GetMemInfoStatus() { return gMemMonitor.visible != 0; }
bool GetPackInfoStatus() { return gPackMonitor.visible != 0; }
bool GetFileInfoStatus() { return gFileMonitor.visible != 0; }
bool GetAllMonitorsStatus() { return gAllMonitor.visible != 0; }

void eOnMemInfo(GtkMenuItem*, gpointer) { eMemInfoStatus(); }
void eOnPackInfo(GtkMenuItem*, gpointer) { ePackInfoStatus(); }
void eOnFileInfo(GtkMenuItem*, gpointer) { eFileInfoStatus(); }
void eOnAllMonitors(GtkMenuItem*, gpointer) { AllMonitorsStatus(); }

// These accessors return whatever is current, so after a window closes they give null or 0 for it.
GtkWidget* eMonitorWindow(MonitorKind kind) { return monitorOf(kind).window; }
guint eMonitorTimer(MonitorKind kind) { return monitorOf(kind).timer; }
GtkListStore* eMonitorPackageStore(MonitorKind kind) { return monitorOf(kind).packages; }
GtkListStore* eMonitorFileStore(MonitorKind kind) { return monitorOf(kind).files; }
