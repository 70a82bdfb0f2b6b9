// The log sinks: of terminal files, where the log file stays open between
// lines and each line goes to the kernel with one write (a killed process
// keeps every line written before it died, and a log in a loop costs one
// system call a line), and of serial ports (the port slots of the services
// table), where each line is sent as CR LF, the text and CR; file dumps read
// through the terminal file API either way.
#include "storage/qx_log_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "core/qx_services.h"
#include "devices/qx_device.h"
#include "storage/qx_file.h"
#include "typed/typed_value.h"

namespace {

TString* gFileLog = nullptr;  // the log file's name
DevDescriptor gDevLog{};      // copy of the log device's configuration
int gLogFile = -1;            // the log file, open between lines (a host descriptor)

void closeLogFile() {
    if (gLogFile >= 0) close(gLogFile);
    gLogFile = -1;
}

bool serialSend(const char* bytes, size_t length) {
    const QxPortServices& ports = QX_Services().ports;
    return ports.send && ports.send(&gDevLog, reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(length));
}

// Opens and sets up the log's port (kind 4: sets it up only).
bool serialStart() {
    const QxPortServices& ports = QX_Services().ports;
    if (gDevLog.model == LOG_OUT_SERIAL && !(ports.open && ports.open(&gDevLog))) return false;
    return ports.init && ports.init(&gDevLog);
}

void writeFileLine(const char* line) {
    if (gDevLog.model == LOG_OUT_FILE) {
        if (!gFileLog || !gFileLog->data) return;
        // A log file deleted meanwhile is made anew by the next line, as
        // opening it for every line did.
        struct stat info;
        if (gLogFile >= 0 && (fstat(gLogFile, &info) != 0 || info.st_nlink == 0)) closeLogFile();
        if (gLogFile < 0) gLogFile = QX_HostAppendOpen(reinterpret_cast<const char*>(gFileLog->data));
        if (gLogFile < 0) return;  // the line is lost
        static const char kEnd[] = "\r\n";
        iovec parts[2] = {{const_cast<char*>(line), std::strlen(line)}, {const_cast<char*>(kEnd), 2}};
        if (writev(gLogFile, parts, 2) < 0) closeLogFile();  // opened again for the next line
        return;
    }
    // A port that does not take the line end is opened again, once.
    if (!serialSend("\r\n", 2) && !(LogOpen() && serialSend("\r\n", 2))) return;
    serialSend(line, std::strlen(line));
    serialSend("\r", 1);
}

int32_t fileSeek(int32_t handle, int32_t offset, int origin) { return QX_Seek(handle, offset, origin); }
int32_t fileRead(int32_t handle, void* buffer, uint32_t size) { return QX_Read(handle, buffer, size); }

constexpr QxLogSink kFileSink{writeFileLine, utilFileLen, fileSeek, fileRead};

}  // namespace

bool LogOpen() { return gLibLogInitialized && gDevLog.model != LOG_OUT_FILE && serialStart(); }

void LogClose() {}

bool LogInit(const DevDescriptor* config, const char* fileName) {
    if (gLibLogInitialized) LogTerm();
    closeLogFile();
    if (!config) return false;
    bool on = false;
    if (config->model == LOG_OUT_FILE && fileName && *fileName) {
        gFileLog = StringSet(gFileLog, fileName);
        on = gFileLog != nullptr && std::strlen(fileName) <= 255;
        if (on) gDevLog = *config;
    } else if (config->model == LOG_OUT_SERIAL || config->model == LOG_OUT_SERIAL_ALT) {
        // A serial port (kind 4: the USB class); without a port layer the log stays off.
        gDevLog = *config;
        if (config->model == LOG_OUT_SERIAL_ALT) gDevLog.portClass = 3;
        on = serialStart();
    }
    if (!on) {
        TypeDestroy(QX_TYPE_STRING, &gFileLog);
        gDevLog = DevDescriptor{};
        return false;
    }
    gDevLog.portName = nullptr;
    LogSetSink(&kFileSink);
    LogSend(0, "Log ATIVADO");
    return true;
}

void LogTerm() {
    if (!gLibLogInitialized) return;
    LogSend(0, "Log DESATIVADO");
    LogSetSink(nullptr);
    if (gDevLog.model != LOG_OUT_FILE && QX_Services().ports.close) QX_Services().ports.close(&gDevLog);
    closeLogFile();
    TypeDestroy(QX_TYPE_STRING, &gFileLog);
    gDevLog = DevDescriptor{};
}
