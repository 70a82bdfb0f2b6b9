// The terminal log's output: LogInit switches the log of core/qx_log.h on,
// writing each line to a terminal file (kept open, one write a line, so every
// line is in the kernel at once). Start-up calls it once the file system is up.
#pragma once

#include <cstdint>

#include "core/qx_log.h"

struct DevDescriptor;

// Switches the log on for the device's output kind: a terminal file named
// fileName (at most 255 bytes). Serial destinations need the serial port
// service; without it the log stays off. False when the log stays off.
bool LogInit(const DevDescriptor* config, const char* fileName);
// Writes "Log DESATIVADO" and switches the log off.
void LogTerm();
// True while the log writes to a device rather than a file.
bool LogOpen();
void LogClose();

// Where the log writes: the device descriptor's output kind (portClass field).
enum : uint32_t {
    LOG_OUT_SERIAL = 2,
    LOG_OUT_FILE = 3,
    LOG_OUT_SERIAL_ALT = 4,
};
