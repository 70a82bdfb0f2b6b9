// The terminal log's output: LogInit switches the log of core/qx_log.h on,
// writing each line to a terminal file (kept open, one write a line, so every
// line is in the kernel at once). Start-up calls it once the file system is up.
#pragma once

#include <cstdint>

#include "core/qx_log.h"

struct DevDescriptor;

// Switches the log on for the device's output kind (the descriptor's
// model): 3 a terminal file named fileName (at most 255 bytes); 2 a serial
// port, 4 the same in the USB class (port class 3), opened and set up
// through the port slots of the services table (core/qx_services.h) —
// without a port layer the log stays off. False when the log stays off.
bool LogInit(const DevDescriptor* config, const char* fileName);
// Writes "Log DESATIVADO", closes a serial port and switches the log off.
void LogTerm();
// A serial log opens and sets up its port again (kind 4: sets it up only);
// true when that worked. False for a file log or when the log is off.
bool LogOpen();
void LogClose();

// Where the log writes: the device descriptor's output kind (its model).
enum : uint32_t {
    LOG_OUT_SERIAL = 2,
    LOG_OUT_FILE = 3,
    LOG_OUT_SERIAL_ALT = 4,
};
