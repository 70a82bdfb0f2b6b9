// The status bar's drawing (see status_bar.h): the switch that reserves the
// top line, the icons, and one refresh of the line from a status record.
//
// The icons are drawn here as 8-row pictures ('#' a set pixel) and turned
// into terminal bitmap columns when the program starts. The names of the
// icons last drawn are kept under a lock for readers on other threads.
#include "terminal/status_bar.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/qx_dates.h"
#include "core/qx_sysconfig.h"
#include "core/qx_terminal.h"
#include "terminal/display_model.h"
#include "terminal/qx_display.h"
#include "typed/qx_terminal_info.h"

namespace {

constexpr int kBatteryWidth = 24;
constexpr int kIconWidth = 12;
constexpr size_t kIconCount = static_cast<size_t>(StatusIcon::Empty) + 1;

using Picture = std::array<const char*, 8>;

// Pictures of the 12-column icons, top row first.
constexpr Picture kGprs = {".###..####..", "#...#.#...#.", "#.....#...#.", "#.###.####..",
                           "#...#.#.....", "#...#.#.....", ".###..#.....", "............"};
constexpr Picture kEthernet = {"....####....", "....#..#....", "....####....", "......#.....",
                               ".#########..", ".#...#...#..", "###.###.###.", "###.###.###."};
constexpr Picture kSocket = {"..#.........", ".##.........", "##########..", ".##.........",
                             "..#.....#...", "........##..", "..##########", "........##.."};
constexpr Picture kDial = {".##......##.", "####....####", "##.######.##", "##........##",
                           "....####....", "...######...", "..########..", "..########.."};
constexpr Picture kLinkOff = {".##......##.", "..##....##..", "...##..##...", "....####....",
                              "....####....", "...##..##...", "..##....##..", ".##......##."};

std::vector<uint8_t> fromPicture(const Picture& picture) {
    const size_t width = std::strlen(picture[0]);
    std::vector<uint8_t> columns(width, 0);
    for (size_t row = 0; row < 8; ++row)
        for (size_t column = 0; column < width; ++column)
            if (picture[row][column] == '#') columns[column] |= static_cast<uint8_t>(1u << row);
    return columns;
}

// Signal: five bars of growing height, those of the level filled, the
// others shown by their foot.
std::vector<uint8_t> signalIcon(int bars) {
    std::vector<uint8_t> columns(kIconWidth, 0);
    for (int k = 0; k < 5; ++k) {
        const int height = 2 + (6 * k) / 4;  // 2, 3, 5, 6, 8 rows
        uint8_t bar = 0;
        for (int row = 8 - height; row < 8; ++row) bar |= static_cast<uint8_t>(1u << row);
        columns[static_cast<size_t>(1 + 2 * k)] = k < bars ? bar : 0x80;
    }
    return columns;
}

// Battery: a case with a tip, filled by fifths.
std::vector<uint8_t> batteryIcon(int fifths) {
    std::vector<uint8_t> columns(kBatteryWidth, 0);
    constexpr uint8_t kSide = 0x7E, kEdge = 0x42, kFill = 0x3C, kTip = 0x3C;  // rows 1-6, rows 1 and 6, rows 2-5
    columns[1] = kSide;
    for (int c = 2; c <= 20; ++c) columns[static_cast<size_t>(c)] = kEdge;
    columns[21] = kSide;
    columns[22] = kTip;
    for (int segment = 0; segment < fifths; ++segment)
        for (int c = 3 + 4 * segment; c < 6 + 4 * segment; ++c) columns[static_cast<size_t>(c)] |= kFill;
    return columns;
}

const std::array<std::vector<uint8_t>, kIconCount>& icons() {
    static const std::array<std::vector<uint8_t>, kIconCount> all = {
        batteryIcon(1), batteryIcon(2), batteryIcon(3), batteryIcon(4), batteryIcon(5),
        signalIcon(1),  signalIcon(2),  signalIcon(3),  signalIcon(4),  signalIcon(5),
        fromPicture(kGprs), fromPicture(kEthernet), fromPicture(kSocket), fromPicture(kDial),
        fromPicture(kLinkOff), std::vector<uint8_t>(kIconWidth, 0),
    };
    return all;
}

constexpr const char* kIconNames[kIconCount] = {
    "BATTERY_VERYLOW", "BATTERY_LOW", "BATTERY_HALF", "BATTERY_HIGH", "BATTERY_FULL",
    "GSM_SIGNAL_VERY_LOW", "GSM_SIGNAL_LOW", "GSM_SIGNAL_MEDIUM", "GSM_SIGNAL_HIGH", "GSM_SIGNAL_VERY_HIGH",
    "GPRS_ON", "ETHERNET_ON", "SOCKET_ON", "DIAL_ON", "LINK_OFF", "",
};

bool gEnabled = false;
int gSocketX = -1;           // where a socket icon was drawn, -1 when none is
int gLastNameLength = -1;    // the operator name's length at the last drawing

std::mutex gIconsMutex;
std::string gIcons;          // names of the icons of the last drawing

void publish(const std::string& names) {
    std::lock_guard lock(gIconsMutex);
    gIcons = names;
}

// W: the key's width when the display has it, else the display's own.
int graphicWidth() {
    const int raster = displayModel().pixelWidth();
    const int32_t key = QX_KeyDisplayWidth();
    return key > 0 && key <= raster ? key : raster;
}

void eraseIcons(int width) {
    if (width <= 0) return;
    const std::vector<uint8_t> clear(static_cast<size_t>(width), 0);
    QX_DispBitmap(0, kStatusBarLine, static_cast<uint16_t>(width), static_cast<uint16_t>(width), clear.data());
}

StatusIcon signalOf(uint8_t level) {
    if (level >= 7 && level <= 11) return StatusIcon::SignalLow;
    if (level >= 12 && level <= 15) return StatusIcon::SignalMedium;
    if (level >= 16 && level <= 20) return StatusIcon::SignalHigh;
    if (level >= 21 && level <= 31) return StatusIcon::SignalVeryHigh;
    return StatusIcon::SignalVeryLow;
}

// One drawing of the line: icons go where they fit inside the width.
struct Drawing {
    int width;
    std::string names;

    void icon(StatusIcon which, int x) {
        const int w = StatusIconWidth(which);
        if (x < 0 || x + w > width) return;
        QX_DispBitmap(static_cast<uint16_t>(x), kStatusBarLine, static_cast<uint16_t>(w), static_cast<uint16_t>(w),
                      StatusIconBits(which));
        if (which == StatusIcon::Empty) return;
        if (!names.empty()) names += ' ';
        names += StatusIconName(which);
    }
    static void text(int column, const char* text) {
        if (column >= 0) QX_StrOut(kStatusBarLine, static_cast<uint8_t>(column), 0, text);
    }
};

}  // namespace

const char* StatusIconName(StatusIcon icon) { return kIconNames[static_cast<size_t>(icon)]; }

int StatusIconWidth(StatusIcon icon) {
    return static_cast<int>(icons()[static_cast<size_t>(icon)].size());
}

const uint8_t* StatusIconBits(StatusIcon icon) { return icons()[static_cast<size_t>(icon)].data(); }

void StatusBarSet(bool on) {
    gEnabled = QX_TerminalResizeVideo(on);
    const int width = graphicWidth();
    if (gEnabled) QX_LineClear(kStatusBarLine, 0);
    eraseIcons(width);  // on: a clean line; off: no icon stays on an application line
    publish("");
}

bool StatusBarEnabled() { return gEnabled; }

void StatusBarForget() {
    gSocketX = -1;
    gLastNameLength = -1;
    publish("");
}

std::string StatusBarIcons() {
    std::lock_guard lock(gIconsMutex);
    return gIcons;
}

void StatusBarRefresh(const QxStatusRecord* r) {
    if (!gEnabled || !r) return;
    Drawing d{graphicWidth(), {}};
    const int columns = QX_TerminalDef(QX_TERMDEF_COLUMNS);
    const int w = d.width;

    // 1. A socket icon whose item is no longer selected goes.
    if (gSocketX >= 0 && !(r->items & ST_BAR_SOCKET)) {
        QX_LineClear(kStatusBarLine, 0);
        d.icon(StatusIcon::Empty, gSocketX);
        gSocketX = -1;
    }

    // 2. Battery.
    int b = 0;
    if (r->batterySupported && (r->items & ST_BAR_BATTERY) && r->batteryLevel >= 1 && r->batteryLevel <= 5) {
        d.icon(static_cast<StatusIcon>(r->batteryLevel - 1), w - 25);
        b = kBatteryWidth;
    }

    // 3. Link.
    const int linkX = r->gprsSupported ? (b ? w - b - 45 : w - 38) : (b ? w - b - 15 : w - 13);
    bool linkDrawn = false;
    if (r->gprsSupported && (r->items & ST_BAR_WLESS)) {
        char name[256] = "";
        if (r->operatorName && r->operatorName->len) {
            std::memcpy(name, r->operatorName->data, r->operatorName->len);
            name[r->operatorName->len] = '\0';
        }
        const int length = static_cast<int>(std::strlen(name));
        if (length != gLastNameLength) {
            QX_LineClear(kStatusBarLine, 0);
            gLastNameLength = length;
        }
        Drawing::text(0, name);
        if (r->gprsConnected) {
            d.icon(StatusIcon::GprsOn, linkX);
            linkDrawn = true;
        }
        char level[8];
        std::snprintf(level, sizeof level, "%02u", static_cast<unsigned>(r->signalLevel));
        Drawing::text(b ? columns - 7 : columns - 2, level);
        d.icon(signalOf(r->signalLevel), b ? w - b - 32 : w - 25);
    } else if (r->dialSupported && (r->items & ST_BAR_DIAL) && r->reserved1) {
        d.icon(StatusIcon::DialOn, linkX);
        linkDrawn = true;
    } else if (r->ethSupported && (r->items & ST_BAR_ETH) && r->ethConnected) {
        d.icon(StatusIcon::EthernetOn, linkX);
        linkDrawn = true;
    }
    if (!linkDrawn) d.icon(StatusIcon::LinkOff, linkX);

    // 4. Socket.
    if (r->items & ST_BAR_SOCKET) {
        gSocketX = linkX - kIconWidth;
        d.icon(r->socketConnected ? StatusIcon::SocketOn : StatusIcon::Empty, gSocketX);
    }

    // 5. Time.
    char time[16];
    ConvHoraWordAsc(RetornaHoraAtualWord(), time);
    Drawing::text((columns - 5) / 2, time);
    publish(d.names);
}
