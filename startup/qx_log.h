// The terminal log: timestamped lines, memory dumps and file dumps written to
// the terminal file "$LG$" (opened, appended and closed per line, so every
// line is on disk at once) or to a serial port.
//
// Line prefix: "%02u:%02u:%02u.%02d - %d " (time and live arena blocks).
// Levels: 0 message, 1 "[Entrada] -> " message, 2 "[Saida] ---> " message,
// 3 memory dump (format = data address, next argument = 16-bit length),
// 4 file dump (title, open file handle), 5 file text (title, open file handle).
#pragma once

#include <cstdint>

struct DevDescriptor;

// Trace mask: which families of log lines are written. Fixed when the program
// is built (CMake setting QX_TRACE_MASK); nothing changes it at run time.
#ifndef QX_TRACE_MASK
#define QX_TRACE_MASK 0x0010
#endif
#ifdef QX_TRACE_MASK_FOR_TESTS  // a test build of the VM with other trace families
inline constexpr uint16_t wiLogMask = QX_TRACE_MASK_FOR_TESTS;
#else
inline constexpr uint16_t wiLogMask = QX_TRACE_MASK;
#endif

enum : uint16_t {
    WI_TRACE_GENERAL = 0x01,  // call layer and loader errors, loading, registration, entry/exit of VM operations
    WI_TRACE_INSN = 0x02,     // one line per executed instruction
    WI_TRACE_LOADER = 0x04,   // loader progress and CALL_URL requests
    WI_TRACE_NATIVE = 0x08,   // entry and exit of native library functions
    WI_TRACE_ERROR = 0x10,    // interpreter errors
};

// Writes a log line when the trace flag is in the build's mask; compiles to
// nothing otherwise.
#define WI_LOG(flag, level, ...)                                  \
    do {                                                          \
        if constexpr ((wiLogMask & (flag)) != 0) LogSend((level), __VA_ARGS__); \
    } while (0)

extern bool gLibLogInitialized;

bool LogInit(const DevDescriptor* config, const char* fileName);
void LogTerm();
bool LogOpen();
void LogClose();
void LogOutput(const char* line);
void LogSend(int level, const char* format, ...);

// Where the log writes: the device descriptor's output kind (portClass field).
enum : uint32_t {
    LOG_OUT_SERIAL = 2,
    LOG_OUT_FILE = 3,
    LOG_OUT_SERIAL_ALT = 4,
};
