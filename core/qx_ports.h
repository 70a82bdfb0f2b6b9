// Serial and parallel port lists of the host, rebuilt at start-up
// (QX_TerminalPortsDetect) and released at shut-down (QX_TerminalPortsRelease).
//
// Serial ports: when the system key "serial.ports" (config.ini,
// [ApplicationData]) is set, exactly its comma-separated device paths, in
// order ("serial.ports=/tmp/ttyA,/tmp/ttyB,/tmp/modem" puts a modem at index
// 2). Otherwise the entries of /sys/class/tty that belong to a driver (a
// legacy 8250 port only when its "type" is not 0, i.e. the hardware exists),
// named "/dev/<name>". Parallel ports: the /dev entries "parport<n>".
// The names are arena texts.
#pragma once

#include <cstddef>

void QX_TerminalPortsDetect();
void QX_TerminalPortsRelease();

size_t QX_SerialPortCount();
size_t QX_ParallelPortCount();
// Name of port i ("/dev/ttyUSB0"), or null past the end.
const char* QX_SerialPortName(size_t i);
const char* QX_ParallelPortName(size_t i);

// Roots of the scans ("/sys" and "/dev"); tests point them at a folder of their own.
void QX_PortsSetRoots(const char* sysRoot, const char* devRoot);
