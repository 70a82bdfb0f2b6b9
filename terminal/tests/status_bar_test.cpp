// The status line as drawn on a display of 21 columns and a 128 x 64 raster:
// where each icon goes for a table of status records (positions worked out
// from the layout of status_bar.h), the texts on the line, the socket icon
// that goes when its item is deselected, a width too narrow for the icons,
// and a line that is not enabled.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/qx_clock.h"
#include "core/qx_display_geometry.h"
#include "core/qx_mem.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "terminal/display_model.h"
#include "terminal/qx_display.h"
#include "terminal/status_bar.h"
#include "terminal/ui_dispatch.h"
#include "typed/qx_terminal_info.h"
#include "typed/typed_value.h"

namespace {

constexpr int kWidth = 128;

// Page 0 of the raster as terminal bitmap columns (bit r: pixel row r is drawn).
std::vector<uint8_t> TopPage() {
    const std::vector<uint32_t> raster = displayModel().raster();
    std::vector<uint8_t> columns(kWidth, 0);
    for (int x = 0; x < kWidth; ++x)
        for (int row = 0; row < 8; ++row)
            if (raster[static_cast<size_t>(row) * kWidth + x] >> 24) columns[x] |= static_cast<uint8_t>(1u << row);
    return columns;
}

class StatusBar : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(dir_.ok());
        setenv("TZ", "UTC", 1);
        tzset();
        gHiddenMode = 0;
        QX_SetDisplayGeometry(21, 8);
        displayModel().configure(21, 8, kWidth, 64);
        uiSetDispatcher(&queue_);
        Width("128");
        StatusBarForget();
        StatusBarSet(true);
    }
    void TearDown() override {
        StatusBarSet(false);
        uiSetDispatcher(nullptr);
        QX_SetDisplayReservedLines(0);
        QX_SetDisplayGeometry(21, 8);
        QX_SystemKeysForget();
        md_Finalize();
    }
    void Width(const char* width) {
        std::ofstream("config.ini") << "[ApplicationData]\ndisplay.width=" << width << "\n";
        QX_SystemKeysForget();
    }
    // The icon's columns are at x on the top page.
    static ::testing::AssertionResult At(StatusIcon icon, int x) {
        const std::vector<uint8_t> page = TopPage();
        const uint8_t* bits = StatusIconBits(icon);
        for (int c = 0; c < StatusIconWidth(icon); ++c)
            if (page[x + c] != bits[c])
                return ::testing::AssertionFailure() << StatusIconName(icon) << " not at " << x << " (column " << c << ")";
        return ::testing::AssertionSuccess();
    }
    static int DrawnColumns() {
        int n = 0;
        for (uint8_t column : TopPage()) n += column != 0;
        return n;
    }

    QxScratchDir dir_{"qx-statusbar"};
    QueueDispatcher queue_;
    // 2023-02-24 12:00:00 UTC: the time shows 12:00.
    QxVirtualClock clock_{0, {1677240000, 0}};
    QxClockScope scope_{clock_};
    // The operator's name as a string value (set with Name).
    uint8_t nameBytes_[32] = {};
    TString nameValue_{0, 0, nameBytes_};
    TString* name_ = &nameValue_;
    void Name(const char* text) {
        nameValue_.len = static_cast<uint8_t>(std::strlen(text));
        std::memcpy(nameBytes_, text, nameValue_.len);
    }
};

QxStatusRecord Record(uint16_t items) {
    QxStatusRecord r{};
    r.items = items;
    return r;
}

TEST_F(StatusBar, IconsAndTextsGoWhereTheLayoutPutsThem) {
    struct Case {
        const char* name;
        QxStatusRecord record;
        std::vector<std::pair<StatusIcon, int>> icons;
        std::string icons_named;
        std::string line;
    };
    QxStatusRecord gprs = Record(ST_BAR_FULL);
    gprs.batterySupported = 1;
    gprs.batteryLevel = 5;
    gprs.gprsSupported = 1;
    gprs.gprsConnected = 1;
    gprs.signalLevel = 11;
    Name("VIVO");
    gprs.operatorName = name_;
    QxStatusRecord noBattery = gprs;
    noBattery.batteryLevel = 0;
    noBattery.gprsConnected = 0;
    noBattery.signalLevel = 40;
    QxStatusRecord ethernet = Record(ST_BAR_FULL);
    ethernet.batterySupported = 1;
    ethernet.batteryLevel = 3;
    ethernet.ethSupported = 1;
    ethernet.ethConnected = 1;
    QxStatusRecord ethernetDown = ethernet;
    ethernetDown.batteryLevel = 0;
    ethernetDown.ethConnected = 0;
    QxStatusRecord dial = Record(ST_BAR_FULL);
    dial.dialSupported = 1;
    dial.reserved1 = 1;
    const Case cases[] = {
        // Battery at W - 25 = 103; GPRS: link at W - 24 - 45 = 59, signal icon at
        // W - 24 - 32 = 72; the signal text at column 21 - 7 = 14, the time at (21 - 5) / 2 = 8.
        {"GPRS with battery", gprs, {{StatusIcon::BatteryFull, 103}, {StatusIcon::GprsOn, 59}, {StatusIcon::SignalLow, 72}},
         "BATTERY_FULL GPRS_ON GSM_SIGNAL_LOW", "VIVO    12:00 11     "},
        // Without battery the link moves 31 columns right (90) and the signal to W - 25;
        // its text to column 19; 40 is out of range: very low.
        {"GPRS without battery", noBattery, {{StatusIcon::LinkOff, 90}, {StatusIcon::SignalVeryLow, 103}},
         "GSM_SIGNAL_VERY_LOW LINK_OFF", "VIVO    12:00      40"},
        // No GPRS: the link at W - 24 - 15 = 89.
        {"Ethernet", ethernet, {{StatusIcon::BatteryHalf, 103}, {StatusIcon::EthernetOn, 89}},
         "BATTERY_HALF ETHERNET_ON", "        12:00        "},
        // ... moving 26 columns right without battery (115).
        {"no link", ethernetDown, {{StatusIcon::LinkOff, 115}}, "LINK_OFF", "        12:00        "},
        {"dial", dial, {{StatusIcon::DialOn, 115}}, "DIAL_ON", "        12:00        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusBarSet(true);  // a clean line
        StatusBarRefresh(&c.record);
        for (auto [icon, x] : c.icons) EXPECT_TRUE(At(icon, x));
        EXPECT_EQ(StatusBarIcons(), c.icons_named);
        EXPECT_EQ(displayModel().lineText(0), c.line);
    }
}

TEST_F(StatusBar, SignalLevelsChooseTheirIcon) {
    const std::pair<int, StatusIcon> levels[] = {
        {0, StatusIcon::SignalVeryLow},   {1, StatusIcon::SignalVeryLow},  {6, StatusIcon::SignalVeryLow},
        {7, StatusIcon::SignalLow},       {11, StatusIcon::SignalLow},     {12, StatusIcon::SignalMedium},
        {15, StatusIcon::SignalMedium},   {16, StatusIcon::SignalHigh},    {20, StatusIcon::SignalHigh},
        {21, StatusIcon::SignalVeryHigh}, {31, StatusIcon::SignalVeryHigh}, {32, StatusIcon::SignalVeryLow},
    };
    QxStatusRecord r = Record(ST_BAR_WLESS);
    r.gprsSupported = 1;
    for (auto [level, icon] : levels) {
        r.signalLevel = static_cast<uint8_t>(level);
        StatusBarRefresh(&r);
        EXPECT_TRUE(At(icon, kWidth - 25)) << level;
        char text[4];
        std::snprintf(text, sizeof text, "%02d", level);
        EXPECT_EQ(displayModel().lineText(0).substr(19), text);
    }
}

TEST_F(StatusBar, TheSocketIconFollowsItsItem) {
    QxStatusRecord r = Record(ST_BAR_FULL | ST_BAR_SOCKET);
    r.ethSupported = 1;
    r.ethConnected = 1;
    r.socketConnected = 1;
    StatusBarRefresh(&r);
    // 12 columns left of the link (W - 13 = 115).
    EXPECT_TRUE(At(StatusIcon::SocketOn, 103));
    EXPECT_EQ(StatusBarIcons(), "ETHERNET_ON SOCKET_ON");
    r.socketConnected = 0;
    StatusBarRefresh(&r);
    EXPECT_TRUE(At(StatusIcon::Empty, 103));
    r.socketConnected = 1;
    StatusBarRefresh(&r);
    r.items = ST_BAR_FULL;  // deselected: the icon goes
    StatusBarRefresh(&r);
    EXPECT_TRUE(At(StatusIcon::Empty, 103));
    EXPECT_TRUE(At(StatusIcon::EthernetOn, 115));
    EXPECT_EQ(StatusBarIcons(), "ETHERNET_ON");
}

TEST_F(StatusBar, AShorterOperatorNameLeavesNothingBehind) {
    QxStatusRecord r = Record(ST_BAR_WLESS);
    r.gprsSupported = 1;
    r.signalLevel = 31;
    Name("OPERADO");
    r.operatorName = name_;
    StatusBarRefresh(&r);
    EXPECT_EQ(displayModel().lineText(0).substr(0, 9), "OPERADO 1");
    Name("TIM");
    StatusBarRefresh(&r);
    EXPECT_EQ(displayModel().lineText(0).substr(0, 9), "TIM     1");  // the time starts at column 8
}

TEST_F(StatusBar, IconsGoOnlyWhereTheWidthHasRoom) {
    QxStatusRecord r = Record(ST_BAR_FULL);
    r.batterySupported = 1;
    r.batteryLevel = 4;
    r.gprsSupported = 1;
    r.gprsConnected = 1;
    r.signalLevel = 20;
    Width("30");  // W 30: the battery fits at 5; the link (-39) and the signal (-26) do not
    StatusBarSet(true);
    StatusBarRefresh(&r);
    EXPECT_EQ(StatusBarIcons(), "BATTERY_HIGH");
    EXPECT_TRUE(At(StatusIcon::BatteryHigh, 5));
    Width("5000");  // wider than the display: the display's own width
    StatusBarSet(true);
    StatusBarRefresh(&r);
    EXPECT_EQ(StatusBarIcons(), "BATTERY_HIGH GPRS_ON GSM_SIGNAL_HIGH");
    EXPECT_TRUE(At(StatusIcon::BatteryHigh, 103));
    Width("-1");
    StatusBarSet(true);
    StatusBarRefresh(&r);
    EXPECT_TRUE(At(StatusIcon::BatteryHigh, 103));
}

TEST_F(StatusBar, NothingIsDrawnWhileTheLineIsNotEnabled) {
    StatusBarSet(false);
    EXPECT_FALSE(StatusBarEnabled());
    QxStatusRecord r = Record(ST_BAR_FULL);
    r.batterySupported = 1;
    r.batteryLevel = 5;
    StatusBarRefresh(&r);
    EXPECT_EQ(DrawnColumns(), 0);
    EXPECT_EQ(StatusBarIcons(), "");
    StatusBarSet(true);
    EXPECT_TRUE(StatusBarEnabled());
    EXPECT_EQ(QX_TerminalDef(QX_TERMDEF_USABLE_LINES), 7);  // the top line is the status bar's
    StatusBarRefresh(nullptr);
    EXPECT_EQ(DrawnColumns(), 0);
    StatusBarRefresh(&r);
    EXPECT_GT(DrawnColumns(), 0);
    StatusBarSet(false);  // the icons leave with the line
    EXPECT_EQ(DrawnColumns(), 0);
    EXPECT_EQ(QX_TerminalDef(QX_TERMDEF_USABLE_LINES), 8);
}

}  // namespace
