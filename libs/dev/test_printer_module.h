// The printer test-support module "package://libs#test/printer.wmlsc",
// registered in unit-test mode only. Without a window the printer appends
// everything to the receipt file; a test that wants to see the printer as
// the window shows it (the strip, the models' escape sequences on a serial
// port) switches the emulation on:
//
// emulate(on)  true: the printer works as in the window, with a strip of its
//              own (config.ini's settings when it can be read, else 40
//              columns and MaxLinMemo 500) and a serial port that keeps what
//              is sent; false: back to the receipt file. True.
// strip()      the strip's text lines joined with "\n"; invalid without a strip
// layout()     the strip's blocks, ";"-separated: "<mode>:<lines>" for a text
//              layout (mode 0, 1, 16 or 17), "picture <w>x<h>" for a picture
// lines()      the lines the strip holds (MaxLinMemo counts them)
// jobs()       the jobs the strip holds
// port()       what was sent to the serial port since the last call, as
//              "0x" and two lower-case hexadecimal digits per byte
// signal(on)   whether the port shows its signal (CTS/DSR); true at start
// hostPorts(on) true: while emulating, the printer sends to the host's serial
//              ports (the port slots of the program) instead of the kept
//              port; false at start. True.
//
// Everything is put back before the next test function.
#pragma once

#include "core/qx_services.h"

inline constexpr const char* kTestPrinterUrl = "package://libs#test/printer.wmlsc";

bool VM_TestPrinter_Register();
// Fills the port slots (a port that keeps what is sent while a test
// emulates the printer, the slots given before otherwise) and chains the
// reset before each test function.
void VM_TestPrinterServices(QxServices* services);
