// Terminal information items and the system-key readers that give typed
// values. QX_TerminalInfo fills a variant with one item in the item's kind;
// false when the item is not available.
//
//  0 string  OS version "major.minor"     18 stringList  empty
//  1 string  "PC"                         19, 32, 33 string  empty
//  2 word    build date (date word)       20 byte   battery level 0..5
//  3 byte    the character '7'            24 boolean "dial.support"
//  4 boolean "display.touchscreen"        25 boolean "battery.charging"
//  5 dword   disk KiB                     26 boolean "display.graphic"
//  6 dword   physical memory KiB          27 boolean Wi-Fi supported
//  7 boolean Ethernet supported           28 byte   battery percentage 0..100
//  8, 13 boolean "battery.support"        29 stringList "GPRS Firmware", firmware
//  9 boolean GPRS supported               30 string GPRS IMEI
// 10 word    display columns              31 string Wi-Fi MAC address
// 11 dword   free disk KiB                34 dword  arena size KiB
// 12 dword   available memory KiB         35 dword  arena free KiB
// 14 byte    SIM card status              36 boolean "printer.support"
// 15 byte    serial ports                 21, 22, 23 and others: not available
// 16 byte    USB hubs
// 17 stringList "GTK COMPILED", version, "GTK RUNTIME", version
#pragma once

#include <cstddef>
#include <cstdint>

#include "typed/typed_value.h"

inline constexpr int kQxTerminalInfoLastItem = 36;

bool QX_TerminalInfo(int item, TVariant* variant);

// The status bar's record, fields in order.
struct QxStatusRecord {
    uint16_t items;              // which items are drawn
    int32_t commType;            // 1 Ethernet, 3 GPRS, 9 Wi-Fi
    uint8_t ethSupported, ethConnected;
    uint8_t gprsSupported, gprsConnected;
    uint8_t signalLevel;         // GPRS or Wi-Fi signal, 0..31
    uint8_t batterySupported;
    uint8_t batteryLevel;        // 3 when the key is absent and a battery is supported
    uint8_t batteryPercent;      // 13 when the key is absent and a battery is supported
    uint8_t batteryCharging;
    uint8_t socketConnected;
    uint8_t simStatus;
    uint8_t wifiSupported, wifiConnected;
    uint8_t dialSupported;
    uint8_t reserved1;           // not filled
    uint8_t wifiOnline;
    uint8_t reserved2;           // not filled
    TString* operatorName;       // filled once, while empty, by operatorNameFn
    void (*operatorNameFn)(TString* out);
};

// Fills the record from the system keys and the links (the links slots of
// the services table; items and the communication type are the caller's).
void QX_TerminalStatusBarInfo(QxStatusRecord* record);

// The port lists as new string lists (owned by the caller), in the order of
// QX_SerialPortName / QX_ParallelPortName; null when memory runs out.
TList* QX_SerialPortsList();
TList* QX_ParallelPortsList();

// A new string typed value (up to 100 bytes) holding the key's value, or null.
TString* SystemGetKey(const char* key);
// Sets the string when the key has a value; leaves it as it is otherwise.
void SystemLoadString(const char* key, TString* string);
// The terminal serial number (the host's volume serial in decimal) stored into
// the crypt value; true when a crypt value was given and the serial was read.
bool QX_TerminalSerial(TCrypt* crypt);
