// The monitors and the about box on a virtual X server, opened through the
// window's popup menu as a developer opens them: what each window shows and
// how its rows follow the terminal at every tick, the rules between the
// single monitors and the all-monitors window, timers that go with their
// window, and the about box's logo, text and module list. Run under xvfb-run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/tests/qx_scratch_dir.h"
#include "storage/qx_file.h"
#include "terminal/gtk/monitors.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/monitor_data.h"

namespace {

// Runs the GTK main loop until no events are pending, so a menu activation, a destroy or a queued
// redraw has taken effect before the test looks at its result.
void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
}

// The menu item whose label (without its mnemonic) is the text, in the menu or its submenus.
GtkWidget* findItem(GtkWidget* menu, const std::string& text) {
    // Depth first: each submenu is searched in place, and the loop stops at the first match, so an
    // earlier item wins over a later one with the same text.
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c && !found; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        if (!GTK_IS_MENU_ITEM(item)) continue;
        // An item with no child, or with a child that is not a label, is not compared, but its
        // submenu is still searched.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
        if (child && GTK_IS_LABEL(child) && text == gtk_label_get_text(GTK_LABEL(child))) found = item;
        else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) found = findItem(sub, text);
    }
    // Only the list is freed; its entries are the menu's own widgets.
    g_list_free(children);
    return found;
}

// Every widget below w (w included), depth first.
void walk(GtkWidget* w, const std::function<void(GtkWidget*)>& visit) {
    // The widget is visited before its children, so the window itself comes first.
    visit(w);
    if (!GTK_IS_CONTAINER(w)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) walk(GTK_WIDGET(c->data), visit);
    g_list_free(children);
}

std::vector<std::string> labelTexts(GtkWidget* window) {
    std::vector<std::string> texts;
    walk(window, [&](GtkWidget* w) {
        // Collects every label, the ones nested in boxes and frames too, in walk's depth-first
        // order.
        if (GTK_IS_LABEL(w)) texts.push_back(gtk_label_get_text(GTK_LABEL(w)));
    });
    return texts;
}

bool hasLabelStarting(GtkWidget* window, const std::string& prefix) {
    for (const std::string& t : labelTexts(window))
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

// The rows of a store, columns joined by '|'.
std::vector<std::string> rows(GtkListStore* store) {
    std::vector<std::string> out;
    GtkTreeModel* model = GTK_TREE_MODEL(store);
    // The column count comes from the model, so the same helper reads both the package store and
    // the file store.
    const int columns = gtk_tree_model_get_n_columns(model);
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
        std::string row;
        for (int c = 0; c < columns; ++c) {
            GValue value = G_VALUE_INIT;
            gtk_tree_model_get_value(model, &it, c, &value);
            if (c) row += "|";
            // String columns are copied as they are and every other column is read as an int, so a
            // package row comes out as "demo|sale.wmlsc|3|2".
            row += G_VALUE_HOLDS_STRING(&value) ? g_value_get_string(&value) : std::to_string(g_value_get_int(&value));
            // Releases what gtk_tree_model_get_value copied into the GValue before it is used for
            // the next column.
            g_value_unset(&value);
        }
        out.push_back(row);
    }
    return out;
}

// With $QX_MONITOR_SHOTS naming a folder, a PNG of the window as the X server shows it (to look at).
void shoot(GtkWidget* window, const char* name) {
    const char* folder = g_getenv("QX_MONITOR_SHOTS");
    // Without the variable, or before the window has an X window, no picture is taken and the test
    // goes on.
    if (!folder || !window->window) return;
    gtk_window_present(GTK_WINDOW(window));
    // Twenty rounds of settling with a 10 ms sleep, about 200 ms in all, give the X server time to
    // map and paint the presented window before it is read.
    for (int i = 0; i < 20; ++i) {
        settle();
        g_usleep(10000);
    }
    int w = 0, h = 0;
    gdk_drawable_get_size(window->window, &w, &h);
    // Reads the pixels back from the server-side window at its current size, so the picture shows
    // what X shows.
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, 0, 0, 0, 0, w, h);
    if (!shot) return;
    gdk_pixbuf_save(shot, (std::string(folder) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

// The module-version service used by the fixture: it writes up to `max` entries, at most the three
// in the table, and returns how many it wrote; with max 2 it writes QxVM and QxCore and returns 2.
size_t fakeVersions(QxModuleVersion* out, size_t max) {
    const QxModuleVersion table[] = {{"QxVM", "1.10.4.3"}, {"QxCore", "1.4.0.0"}, {"QxStream", "1.6.0.0"}};
    size_t n = 0;
    for (; n < max && n < 3; ++n) out[n] = table[n];
    return n;
}

class Monitors : public ::testing::Test {
protected:
    // Runs once for the suite; without an X server every test of the fixture fails here.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server"; }

    // The arena and the file system come up before the window, and the package records are cleared
    // so no test sees another's calls.
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(dir_.ok());
        QX_FSInit();
        PackInfoClear();
        window_ = eMFormInit();
        // false builds the developer menu, the one that holds the monitor items.
        eMenuInit(window_, false);
        menu_ = eMenuGet();
        QxServices services = QX_Services();
        // The about box's module list is read through this service, so the scope makes it show the
        // three modules of fakeVersions.
        services.moduleVersions = fakeVersions;
        scope_ = std::make_unique<QxServicesScope>(services);
    }
    void TearDown() override {
        // The all-monitors window is closed through its own toggle, because eCloseAllMonitors
        // closes only the single monitors.
        if (GetAllMonitorsStatus()) AllMonitorsStatus();
        eCloseAllMonitors();
        if (GtkWidget* about = eAboutWindow()) gtk_widget_destroy(about);
        // Destroying the window and settling runs its destroy handlers before the services, the
        // file system and the arena are torn down.
        gtk_widget_destroy(window_);
        settle();
        scope_.reset();
        QX_FSTerm();
        md_Finalize();
    }
    void choose(const std::string& label) {
        // The item is activated the way a click on it would be, then settled so its window is
        // built or gone before the test looks.
        GtkWidget* item = findItem(menu_, label);
        ASSERT_NE(item, nullptr) << label;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        settle();
    }

    QxScratchDir dir_{"monitors"};
    GtkWidget* window_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::unique_ptr<QxServicesScope> scope_;
};

TEST_F(Monitors, TheMemoryMonitorShowsTheArenaAndTheHost) {
    choose("Monitor de memória");
    ASSERT_TRUE(GetMemInfoStatus());
    GtkWidget* w = eMonitorWindow(MonitorKind::Memory);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Informações da memória");
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(w)));
    EXPECT_TRUE(hasLabelStarting(w, "Virtual"));  // until the first tick
    EXPECT_NE(eMonitorTimer(MonitorKind::Memory), 0u);
    // The tick is called directly instead of waiting 500 ms; TRUE means the window is still open
    // and the timer goes on.
    EXPECT_TRUE(eMemInfoUpdateTimerFunc(nullptr));
    EXPECT_TRUE(hasLabelStarting(w, "Memória Total (Bytes): 16777216\nMemória Livre (Bytes): "));
    EXPECT_TRUE(hasLabelStarting(w, "Memória Total (KBytes): " + std::to_string(InfoRamTotal()) + "\n"));
    choose("Monitor de memória");  // the toggle closes it
    EXPECT_FALSE(GetMemInfoStatus());
    EXPECT_EQ(eMonitorWindow(MonitorKind::Memory), nullptr);
}

TEST(MonitorTexts, PercentagesAreTruncated) {
    // 1048576 of 16777216 bytes is 6.25% free, shown as 6%.
    EXPECT_EQ(MemInfoArenaText(16777216, 1048576, 42),
              "Memória Total (Bytes): 16777216\nMemória Livre (Bytes): 1048576 (6%)\nVariáveis em uso: 42");
    EXPECT_EQ(MemInfoHostText(8000000, 2000000, 25),
              "Memória Total (KBytes): 8000000\nMemória Livre (KBytes): 2000000 (25%)");
}

TEST_F(Monitors, ThePackageMonitorFollowsTheCalls) {
    // Calls are recorded only while a package view is open.
    EXPECT_FALSE(MonitorsListening());
    choose("Monitor de pacotes");
    ASSERT_TRUE(GetPackInfoStatus());
    EXPECT_TRUE(MonitorsListening());
    GtkWidget* w = eMonitorWindow(MonitorKind::Package);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Call List");
    GtkListStore* store = eMonitorPackageStore(MonitorKind::Package);
    EXPECT_TRUE(rows(store).empty());  // no call yet
    AddPackInfo("demo", "sale.wmlsc", 3, 2);
    // An added call reaches the store only at the next tick.
    EXPECT_TRUE(rows(store).empty());  // until the next tick
    EXPECT_TRUE(ePackInfoUpdateTimerFunc(store));
    EXPECT_EQ(rows(store), (std::vector<std::string>{"demo|sale.wmlsc|3|2"}));
    // The same package and module again replaces the row's counts; it adds no row.
    AddPackInfo("demo", "sale.wmlsc", 7, 4);   // one row, the latest counts
    AddPackInfo("demo", "store.wmlsc", 1, 0);  // a new module of the package
    AddPackInfo("qxvm", "qxvm.wmlsc", 9, 9);
    // A call with a null package name adds nothing.
    AddPackInfo(nullptr, "x.wmlsc", 1, 1);     // ignored
    EXPECT_TRUE(ePackInfoUpdateTimerFunc(store));
    EXPECT_EQ(rows(store), (std::vector<std::string>{"demo|sale.wmlsc|7|4", "demo|store.wmlsc|1|0", "qxvm|qxvm.wmlsc|9|9"}));
    choose("Monitor de pacotes");
    EXPECT_FALSE(MonitorsListening());
}

TEST_F(Monitors, TheFileMonitorListsTheOpenFiles) {
    const int32_t file = QX_Open("one.dat", QX_O_CREATE);
    choose("Monitor de arquivos");
    ASSERT_TRUE(GetFileInfoStatus());
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(eMonitorWindow(MonitorKind::File))), "Open File List");
    GtkListStore* store = eMonitorFileStore(MonitorKind::File);
    std::vector<std::string> shown = rows(store);
    ASSERT_EQ(shown.size(), 1u);
    // The first 20 characters hold the name twice and the sizes of the last write and read; the
    // rest of the row is not compared.
    EXPECT_EQ(shown[0].substr(0, 20), "one.dat|one.dat|0|0|");
    QX_Write(file, "12345", 5);
    EXPECT_TRUE(eFileInfoUpdateTimerFunc(store));
    shown = rows(store);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].substr(0, 20), "one.dat|one.dat|5|0|");
    QX_Close(file);
    // Once the file is closed, the next tick drops its row.
    EXPECT_TRUE(eFileInfoUpdateTimerFunc(store));
    EXPECT_TRUE(rows(store).empty());
}

TEST_F(Monitors, TheAllMonitorsWindowClosesTheSingleOnes) {
    choose("Monitor de memória");
    choose("Monitor de arquivos");
    ASSERT_TRUE(GetMemInfoStatus() && GetFileInfoStatus());
    choose("Todos os Monitores");
    EXPECT_TRUE(GetAllMonitorsStatus());
    EXPECT_FALSE(GetMemInfoStatus());
    EXPECT_FALSE(GetFileInfoStatus());
    EXPECT_TRUE(MonitorsListening());
    GtkWidget* all = eMonitorWindow(MonitorKind::All);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(all)), "Monitores");
    // The all-monitors window fills its memory text when it opens, before any tick.
    EXPECT_TRUE(hasLabelStarting(all, "Memória Total (Bytes): 16777216"));  // filled at once
    choose("Monitor de memória");  // nothing while the all-monitors window is open
    EXPECT_FALSE(GetMemInfoStatus());
    AddPackInfo("demo", "format.wmlsc", 2, 1);
    // One tick of the all-monitors window refreshes its package store too.
    EXPECT_TRUE(eAllInfoUpdateTimerFunc(nullptr));
    EXPECT_EQ(rows(eMonitorPackageStore(MonitorKind::All)), (std::vector<std::string>{"demo|format.wmlsc|2|1"}));
    shoot(all, "all-monitors.png");
    choose("Todos os Monitores");
    EXPECT_FALSE(GetAllMonitorsStatus());
    EXPECT_FALSE(MonitorsListening());
}

TEST_F(Monitors, AMonitorClosedByItsWindowTakesItsTimerWithIt) {
    choose("Monitor de pacotes");
    const guint timer = eMonitorTimer(MonitorKind::Package);
    ASSERT_NE(timer, 0u);
    ASSERT_NE(g_main_context_find_source_by_id(nullptr, timer), nullptr);
    // The window is destroyed directly; its destroy handling has to remove the timer and clear the
    // open flag.
    gtk_widget_destroy(eMonitorWindow(MonitorKind::Package));  // as its close button does
    settle();
    EXPECT_FALSE(GetPackInfoStatus());
    EXPECT_EQ(eMonitorTimer(MonitorKind::Package), 0u);
    // The timer's source is gone from the default main context, so no later tick can reach the
    // destroyed store.
    EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
    EXPECT_FALSE(MonitorsListening());
    choose("Monitor de pacotes");  // a fresh window
    EXPECT_TRUE(GetPackInfoStatus());
    EXPECT_NE(eMonitorTimer(MonitorKind::Package), 0u);
    EXPECT_NE(eMonitorPackageStore(MonitorKind::Package), nullptr);
}

TEST_F(Monitors, TheAboutBoxShowsTheLogoTheYearAndTheModules) {
    choose("Sobre");
    GtkWidget* about = eAboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(about)), "Sobre...");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(about)));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(about)));
    GdkPixbuf* logo = nullptr;
    GtkWidget* list = nullptr;
    std::string text;
    walk(about, [&](GtkWidget* w) {
        if (GTK_IS_IMAGE(w)) logo = gtk_image_get_pixbuf(GTK_IMAGE(w));
        if (GTK_IS_CLIST(w)) list = w;
        // Only the long text label is over 20 characters; if there are several, the last one
        // visited wins.
        if (GTK_IS_LABEL(w) && std::strlen(gtk_label_get_text(GTK_LABEL(w))) > 20) text = gtk_label_get_text(GTK_LABEL(w));
    });
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(logo), 167);
    EXPECT_EQ(gdk_pixbuf_get_height(logo), 187);
    // Without alpha a pixel takes 3 bytes; 167 × 3 is 501, and each row is padded to 504 bytes.
    EXPECT_EQ(gdk_pixbuf_get_rowstride(logo), 504);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(logo));
    // __DATE__ reads "Mmm dd yyyy", so characters 7 to 10 are the build year, which the about text
    // ends with.
    const std::string year = std::string(__DATE__).substr(7, 4);
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), year);
    ASSERT_NE(list, nullptr);
    // The three rows are the three entries that fakeVersions gives, in its order.
    ASSERT_EQ(GTK_CLIST(list)->rows, 3);
    const char* expected[3][2] = {{"QxVM", "1.10.4.3"}, {"QxCore", "1.4.0.0"}, {"QxStream", "1.6.0.0"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) {
            gchar* cell = nullptr;
            ASSERT_TRUE(gtk_clist_get_text(GTK_CLIST(list), r, c, &cell));
            EXPECT_STREQ(cell, expected[r][c]);
        }
    shoot(about, "about.png");
    gtk_widget_destroy(about);
    settle();
    // The about box's record is cleared when its window is destroyed, not only when it is closed
    // through a button.
    EXPECT_EQ(eAboutWindow(), nullptr);
}

// No fixture: with the production flag the menu has no monitor items, but the about box is still
// there.
TEST(ProductionMenu, HasNoMonitors) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = eMFormInit();
    eMenuInit(window, true);
    EXPECT_EQ(findItem(eMenuGet(), "Monitores"), nullptr);
    EXPECT_EQ(findItem(eMenuGet(), "Monitor de memória"), nullptr);
    EXPECT_NE(findItem(eMenuGet(), "Sobre"), nullptr);
    gtk_widget_destroy(window);
    settle();
}

}  // namespace
