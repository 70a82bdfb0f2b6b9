// The terminal log: timestamped lines, memory dumps and file dumps. This file
// formats them; where they go (the terminal file "$LG$", a serial port) is a
// sink that a higher layer installs when the log is switched on (LogInit in
// storage/qx_log_file.h), so the log sits below everything that writes it.
//
// Line prefix: "%02u:%02u:%02u.%02d - %d " (time and live arena blocks).
// Levels: 0 message, 1 "[Entrada] -> " message, 2 "[Saida] ---> " message,
// 3 memory dump (format = data address, next argument = 16-bit length),
// 4 file dump (title, open file handle), 5 file text (title, open file handle).
#pragma once

#include <cstdint>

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

// True while a sink is installed and the log is on; LogSend writes nothing otherwise.
extern bool gLibLogInitialized;

// Where finished lines go, and how file dumps (levels 4 and 5) read the
// terminal file they are given. Every function is required.
struct QxLogSink {
    void (*writeLine)(const char* line);  // one line without its end; a line that cannot be written is lost
    int32_t (*fileLength)(int32_t handle);
    int32_t (*fileSeek)(int32_t handle, int32_t offset, int origin);  // origin 0 start, 1 current
    int32_t (*fileRead)(int32_t handle, void* buffer, uint32_t size);
};

// Installs the sink and switches the log on; null switches it off. The sink
// must outlive its installation.
void LogSetSink(const QxLogSink* sink);

void LogOutput(const char* line);
// Also hands every line written while a sink is installed to `observer`
// (null: none), on the thread that logs. For a program that shows the log as
// it is written; the observer must not log.
void LogSetObserver(void (*observer)(const char* line));
void LogSend(int level, const char* format, ...);
