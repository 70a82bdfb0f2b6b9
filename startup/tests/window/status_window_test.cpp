// The status bar in the window, following the simulated links: the project's
// skin on a virtual X server, the GPRS simulation connecting after its delay
// and dropped by "wless.todisconnet", the Wi-Fi simulation's signal, each
// step drawn by the status bar and taken as a picture of the window (the
// pictures are written to $QX_STATUS_SHOTS when it names a folder, to look at).
// Runs on the virtual clock with replayed random numbers. Run under xvfb-run.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/comm_link_sim.h"
#include "comm/comm_links.h"
#include "core/qx_clock.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/tests/qx_scratch_dir.h"
#include "terminal/display_model.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/status_bar.h"
#include "terminal/ui_dispatch.h"
#include "typed/qx_terminal_info.h"
#include "typed/typed_value.h"

namespace {

// Queue of values the link simulation draws in place of random numbers; each test fills it just
// before the draw it expects, and once it is empty every draw yields 0.
std::vector<int> gRandom;
// Pops the front value, so gRandom = {20} gives 20 on the first draw and 0 on every later one;
// SetUp installs it with QX_LinkSetRandom.
int replayed() {
    if (gRandom.empty()) return 0;
    const int v = gRandom.front();
    gRandom.erase(gRandom.begin());
    return v;
}

// Builds, for each test, a shown GTK window with the project's skin, the comm-link services and
// the links, all running on the fixture's virtual clock.
class StatusWindow : public ::testing::Test {
protected:
    // gtk_init_check fails when no display is reachable, which stops the whole suite with one
    // clear message.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server"; }

    void SetUp() override {
        // The memory manager is set up first and finalized last in TearDown, around everything
        // that may allocate from it.
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(dir_.ok());
        // With the zone at UTC, the clock's start second 1677240000 reads as 12:00 on the status
        // line.
        setenv("TZ", "UTC", 1);
        tzset();
        // Copies the project's skins and config into the scratch directory, then appends the link
        // settings the tests rely on: GPRS connects after 3000 ms and drops 5000 ms after
        // connecting.
        std::filesystem::copy_file(std::string(QX_ASSETS_DIR) + "/skins.lst", "skins.lst");
        std::ifstream in(std::string(QX_ASSETS_DIR) + "/config.ini");
        std::ofstream out("config.ini");
        out << in.rdbuf()
            << "battery.support=1\nbattery.level=4\nwless.support=1\nwless.apn=internet\nwless.simcard=8955001\n"
               "wless.toconnect=3000\nwless.dynamic_signal=1\nwless.todisconnet=5000\n"
               "wifi.support=1\nwifi.available.net=2\n";
        // Closing flushes the appended settings before the parser below reads config.ini.
        out.close();
        QX_SystemKeysForget();
        window_ = eMFormInit();
        GeneralConfig general;
        SkinConfig skinConfig;
        int pixelWidth = 0, pixelHeight = 0;
        std::string error;
        // The display's pixel size read from the config is what eSkinInit needs to build the skin.
        ASSERT_TRUE(eParserGetDisplayCfg("config.ini", &general, &skinConfig, &pixelWidth, &pixelHeight, &error)) << error;
        skin_ = eSkinInit(window_, "config.ini", pixelWidth, pixelHeight, &error);
        ASSERT_NE(skin_, nullptr) << error;
        eMFormSetSkin(skin_);
        eWindowInstallDispatcher();
        gtk_widget_show_all(window_);
        // Drains the events from showing the window so the first picture holds a fully drawn
        // window.
        settle();
        QxServices services{};
        QX_CommLinkServices(&services);
        services_ = std::make_unique<QxServicesScope>(services);
        // The previous random source is kept so TearDown can put it back.
        previousRandom_ = QX_LinkSetRandom(replayed);
        QX_LinksInit();
        StatusBarSet(true);
        // Asks for every status-bar item; commType 3 is the GPRS case, and the Wi-Fi test switches
        // it to 9.
        record_.items = ST_BAR_FULL;
        record_.commType = 3;
    }
    // Undoes SetUp in reverse: the status bar stops before the links, and the dispatcher is
    // cleared before the skin and the window go away.
    void TearDown() override {
        StatusBarSet(false);
        QX_LinksTerm();
        QX_LinkSetRandom(previousRandom_);
        services_.reset();
        uiSetDispatcher(nullptr);
        if (eMFormGetSkin()) eSkinFinalize(eMFormGetSkin());
        eMFormSetSkin(nullptr);
        gtk_widget_destroy(window_);
        settle();
        QX_SystemKeysForget();
        md_Finalize();
    }
    // Runs GTK until no event is pending, so drawing requests have reached the window.
    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
    }
    // Fills the record from the links and draws it; the window's picture.
    GdkPixbuf* Refresh(const char* shot) {
        // Each call fills the record, redraws the status bar, pictures the window as PNG,
        // optionally saves it, and decodes it; the caller owns the returned pixbuf and must unref
        // it.
        QX_TerminalStatusBarInfo(&record_);
        StatusBarRefresh(&record_);
        settle();
        std::string png, error;
        EXPECT_TRUE(eWindowPicture(&png, &error)) << error;
        if (const char* folder = getenv("QX_STATUS_SHOTS"))
            std::ofstream(std::string(folder) + "/" + shot, std::ios::binary) << png;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        // The loader owns its pixbuf, so it takes its own reference before the loader is released.
        GdkPixbuf* picture = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
        g_object_unref(loader);
        return picture;
    }
    // Whether two pictures differ inside the display area's rectangle of
    // raster pixels (x, y, w, h).
    bool Differ(GdkPixbuf* a, GdkPixbuf* b, int x, int y, int w, int h) const {
        // Scale from display-model pixels to window pixels; a 128-pixel-wide model drawn 256
        // pixels wide gives sx = 2, so x = 59 starts at displayX + 118.
        const double sx = static_cast<double>(eDisplayGetWidth(skin_->display)) / displayModel().pixelWidth();
        const double sy = static_cast<double>(eDisplayGetHeight(skin_->display)) / displayModel().pixelHeight();
        const int stride = gdk_pixbuf_get_rowstride(a), channels = gdk_pixbuf_get_n_channels(a);
        const guchar* pa = gdk_pixbuf_get_pixels(a);
        const guchar* pb = gdk_pixbuf_get_pixels(b);
        // Compares pixel bytes of both pictures with a's stride and channel count, so both must
        // come from the same window size.
        for (int py = skin_->displayY + static_cast<int>(y * sy); py < skin_->displayY + static_cast<int>((y + h) * sy); ++py)
            for (int px = skin_->displayX + static_cast<int>(x * sx); px < skin_->displayX + static_cast<int>((x + w) * sx); ++px)
                if (std::memcmp(pa + py * stride + px * channels, pb + py * stride + px * channels, channels) != 0)
                    return true;
        return false;
    }

    QxScratchDir dir_{"status-window"};
    // 2023-02-24 12:00 UTC.
    QxVirtualClock clock_{1000, {1677240000, 0}};
    QxClockScope clockScope_{clock_};
    std::unique_ptr<QxServicesScope> services_;
    QxRandomFn previousRandom_ = nullptr;
    GtkWidget* window_ = nullptr;
    Skin* skin_ = nullptr;
    QxStatusRecord record_{};
};

TEST_F(StatusWindow, GprsConnectsAndIsDroppedAsConfigured) {
    const int width = displayModel().pixelWidth();  // 128: the link icon at W - 24 - 45 = 59
    ASSERT_EQ(width, 128);
    gRandom = {20};  // the first signal draw (low 5 bits)
    GdkPixbuf* before = Refresh("1-gprs-off.png");
    EXPECT_EQ(StatusBarIcons(), "BATTERY_HIGH GSM_SIGNAL_HIGH LINK_OFF");
    EXPECT_EQ(displayModel().lineText(0), "        12:00 20     ");

    char apn[] = "internet";
    GprsLink link{};
    link.apn = apn;
    link.waitFlag = 1;
    link.timeout = 30000;
    // With waitFlag set the connect call blocks on the virtual clock, so the elapsed time is the
    // configured connect delay.
    const uint64_t start = clock_.elapsed();
    ASSERT_TRUE(QX_WLConnect(nullptr, &link));
    EXPECT_EQ(clock_.elapsed() - start, 3000u);  // "wless.toconnect"
    EXPECT_EQ(QX_GprsDeviceError(link.errorCode), 0);
    GdkPixbuf* connected = Refresh("2-gprs-connected.png");
    EXPECT_EQ(StatusBarIcons(), "BATTERY_HIGH GPRS_ON GSM_SIGNAL_HIGH");
    EXPECT_TRUE(Differ(before, connected, 59, 0, 12, 8));      // the link icon changed
    EXPECT_FALSE(Differ(before, connected, 0, 9, width, 55));  // below the status line nothing did

    clock_.advance(10001);  // the next signal draw comes after 10 s; the drop after 5 s connected
    gRandom = {27};
    GdkPixbuf* dropped = Refresh("3-gprs-dropped.png");
    EXPECT_EQ(Native_GPRSState(), kGprsOff);
    EXPECT_EQ(StatusBarIcons(), "BATTERY_HIGH GSM_SIGNAL_VERY_HIGH LINK_OFF");
    EXPECT_EQ(displayModel().lineText(0), "        12:00 27     ");
    EXPECT_TRUE(Differ(connected, dropped, 59, 0, 12, 8));
    g_object_unref(before);
    g_object_unref(connected);
    g_object_unref(dropped);
}

TEST_F(StatusWindow, WifiSignalShowsWhileTheCommunicationTypeIsWifi) {
    // With commType 9 the record is filled with the Wi-Fi link's state.
    record_.commType = 9;
    char ssid[] = "REDE-02";
    // The password is a typed crypt value built here and destroyed at the end of the test.
    auto* password = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    ASSERT_TRUE(CryptSet(password, reinterpret_cast<const uint8_t*>("02020202"), 8));
    WifiLink link{};
    link.ssid = ssid;
    link.password = password;
    link.waitFlag = 1;
    link.timeout = 30000;
    ASSERT_TRUE(QX_WFConnect(nullptr, &link));
    EXPECT_EQ(QX_WifiDeviceError(link.errorCode), 0);
    GdkPixbuf* wifi = Refresh("4-wifi-connected.png");
    EXPECT_TRUE(record_.wifiConnected);
    EXPECT_TRUE(record_.wifiOnline);
    EXPECT_EQ(record_.signalLevel, 31);  // 100 % on the status bar's scale
    // The icons still show the GSM signal with LINK_OFF, since only Wi-Fi connected.
    EXPECT_EQ(StatusBarIcons(), "BATTERY_HIGH GSM_SIGNAL_VERY_HIGH LINK_OFF");
    QX_WFDisconnect(nullptr);
    Refresh("5-wifi-disconnected.png");
    EXPECT_FALSE(record_.wifiConnected);
    g_object_unref(wifi);
    TypeDestroy(QX_TYPE_CRYPT, &password);
}

}  // namespace
