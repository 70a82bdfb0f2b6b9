// Serial ports: the terminal's serial devices (the serial and USB devices,
// the dial modem, the PIN pad) on the host's ports through termios, the
// table of open ports, and the line settings in the terminal's codes.
//
// A port is addressed by a DevDescriptor: portClass 1 serial ports, 2
// parallel ports, 3 USB; portIndex into the class's list (core/qx_ports.h:
// the system key "serial.ports" sets the serial list exactly); an explicit
// portName wins over the index. A descriptor of class 0 (the printer, the
// log on a serial port: kinds without a port class of their own) is on the
// serial list, and shares an open port with a class 1 user of its index. USB port i is the host's "/dev/ttyUSB<i>"
// and is named "USB<i + 1>" to scripts.
//
// Ports open with O_NOCTTY, so a port never becomes the controlling terminal
// and a peer hanging up sends no SIGHUP: a read then fails and a write
// fails. Every wait is the one wait on the port's descriptor (core/qx_wait.h):
// data or room ends it, and so does a stop or the cancel key.
//
// Line codes (QX_PortSetInfo): baudCode 0, 1, 2 -> 110; 3, 4, 5 -> 300, 600,
// 1200; 7..11 -> 4800, 9600, 19200, 38400, 57600; 12, 13 -> 115200; 14 ->
// 256000; any other (6 included) -> 2400. parityCode 1 even, 2 odd, other
// none. stopBits 2 two, 5 one and a half (two on this host, which has no
// one and a half), other one. dataBits 7 -> 7, other 8. Read back
// (QX_PortGetInfo): 110 -> 2, 300 -> 3, 600 -> 4, 1200 -> 5, 4800 -> 7,
// 9600 -> 8, 14400 and 19200 -> 9, 38400 -> 10, 56000 and 57600 -> 11,
// 115200 -> 13, 128000 and 256000 -> 14, other -> 6.
#pragma once

#include <cstdint>

struct DevDescriptor;
struct QxServices;
struct TList;
struct TString;

enum : uint32_t {
    kPortClassSerial = 1,
    kPortClassParallel = 2,
    kPortClassUsb = 3,
};

// Rebuilds the port lists and returns the serial list as a new string list
// (owned by the caller), or null when memory runs out.
TList* QX_PortList();
// The name at the descriptor's index in its class's list ("USB<i + 1>" for
// USB, "" for other classes or past the end) into name; false without both.
bool QX_PortName(const DevDescriptor* descriptor, TString* name);

bool QX_ComOpen(DevDescriptor* descriptor);
// Opens, applies the line settings and purges both directions.
bool QX_ComInit(DevDescriptor* descriptor);
bool QX_ComOpened(const DevDescriptor* descriptor);
void QX_ComClose(const DevDescriptor* descriptor);
// Writes all bytes within 5000 ms plus 1 ms per byte; true only when all went out.
bool QX_ComSend(const DevDescriptor* descriptor, const uint8_t* bytes, uint32_t length);
// Reads up to *count bytes within firstByteMs + 1 ms per byte asked for,
// each byte after the first within interByteMs of the one before; *count
// becomes the number read. True when at least one byte arrived.
bool QX_ComReceive(const DevDescriptor* descriptor, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs,
                   uint32_t interByteMs);
// QX_ComReceive that also says whether the cancel key ended it.
bool QX_ComReceiveEx(const DevDescriptor* descriptor, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs,
                     uint32_t interByteMs, bool* cancelled);
// Purges receive (0), transmit (1) or both (2); other types do nothing.
void QX_ComFlush(const DevDescriptor* descriptor, int type);
bool QX_ComInfo(DevDescriptor* descriptor);
// The host's errno of the last failed open, setting or close (0: none).
int QX_ComLastError();

bool QX_PortSetInfo(const DevDescriptor* descriptor);
bool QX_PortGetInfo(DevDescriptor* descriptor);
// Signal 0 DTR, 4 RTS; others do nothing.
void QX_PortSetSignal(const DevDescriptor* descriptor, int signal, bool on);
// 1 CTS, 2 carrier detect (always on for kind 10 with model 4 or 5), 3 DSR,
// 5 ring indicator; others (and ports without modem lines) 0.
int QX_PortGetSignal(const DevDescriptor* descriptor, int signal);

// The host descriptor of an open port (-1 when not open), for tests and the benchmark.
int QX_ComHandle(const DevDescriptor* descriptor);
// Closes every open port (termination).
void QX_ComCloseAll();

// Fills the port slots of the services table (the printer and the log on a
// serial port) with the functions above. The signal slot differs from
// QX_PortGetSignal in one point: a port without modem lines (a
// pseudo-terminal) reports CTS (1) and DSR (3) present, so that a printer on
// it, which sends only while its line is up, is not held back for ever.
void QX_CommPortServices(QxServices* services);
