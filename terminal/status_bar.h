// The status bar: the display's top line showing the battery, the
// communication link (Ethernet, GPRS with the operator's name and the signal
// strength, dial), an open socket and the time. Scripts drive it through the
// module "package://libs#ui/status_bar.wmlsc" (libs/ui); the System library's
// sBar switches it on and off (StatusBarSet).
//
// Everything is drawn on display line 255 (the top line): texts on the text
// grid, icons as terminal bitmaps (one 8-row page) on the raster. W is the
// graphic display width: the system key "display.width" when it holds a
// width the display has, else the display's own pixel width. An icon is
// placed only where it fits inside W, so a narrow display leaves the icons
// out rather than drawing them outside the line.
//
// Layout (B: 24 when the battery icon is drawn, else 0):
//   battery       x = W - 25, levels 1..5 (very low .. full)
//   link icon     x = W - B - 45 (W - 38 without battery) when GPRS is
//                 supported, else W - B - 15 (W - 13)
//   GPRS          operator name at column 0; GPRS_ON at the link position
//                 when connected; the signal as "%02u" at column columns - 7
//                 (columns - 2 without battery) and its icon at W - B - 32
//                 (W - 25): 1-6 very low, 7-11 low, 12-15 medium, 16-20
//                 high, 21-31 very high, other values very low
//   otherwise     DIAL_ON, ETHERNET_ON when connected, else LINK_OFF
//   socket        SOCKET_ON 12 columns left of the link icon while a socket
//                 is connected (an empty icon there while none is)
//   time          "HH:MM" at column (columns - 5) / 2
#pragma once

#include <cstdint>
#include <string>

struct QxStatusRecord;

// The item flags of the status record.
enum : uint16_t {
    ST_BAR_ETH = 1,
    ST_BAR_WLESS = 2,
    ST_BAR_BATTERY = 4,
    ST_BAR_SOCKET = 8,
    ST_BAR_DIAL = 16,
    ST_BAR_FULL = 23,  // Ethernet, wireless, battery and dial; not the socket
};

// Reserves (on) or frees the display's top line for the status bar
// (QX_TerminalResizeVideo), remembers the result as the status line's
// enabled state and clears the line when it is enabled.
void StatusBarSet(bool on);
bool StatusBarEnabled();
// Draws the record on the status line; nothing while the line is not
// enabled or without a record.
void StatusBarRefresh(const QxStatusRecord* record);
// Forgets what earlier drawings left (the socket icon's place, the operator
// name's length): a status record starts or ends.
void StatusBarForget();
// What the last drawing put on the line, for readers on any thread (the
// control channel): the icon names in drawing order, blank-separated
// ("BATTERY_FULL GPRS_ON GSM_SIGNAL_VERY_HIGH"); "" when nothing is drawn.
std::string StatusBarIcons();

// Icons: terminal bitmaps of one 8-row page (each byte a column, bit 0 the top pixel).
enum class StatusIcon : uint8_t {
    BatteryVeryLow, BatteryLow, BatteryHalf, BatteryHigh, BatteryFull,       // 24 columns
    SignalVeryLow, SignalLow, SignalMedium, SignalHigh, SignalVeryHigh,  // 12 columns
    GprsOn, EthernetOn, SocketOn, DialOn, LinkOff, Empty,
};
const char* StatusIconName(StatusIcon icon);
int StatusIconWidth(StatusIcon icon);
// The icon's columns (StatusIconWidth bytes).
const uint8_t* StatusIconBits(StatusIcon icon);
