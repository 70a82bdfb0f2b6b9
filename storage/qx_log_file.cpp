// The log sink of terminal files: the log file stays open between lines and
// each line goes to the kernel with one write, so a killed process keeps
// every line written before it died (as when the file was opened and closed
// per line) and a log in a loop costs one system call a line. File dumps read
// through the terminal file API.
#include "storage/qx_log_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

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
    }
    // Serial destinations are written through the serial port service when it is present.
}

int32_t fileSeek(int32_t handle, int32_t offset, int origin) { return QX_Seek(handle, offset, origin); }
int32_t fileRead(int32_t handle, void* buffer, uint32_t size) { return QX_Read(handle, buffer, size); }

constexpr QxLogSink kFileSink{writeFileLine, utilFileLen, fileSeek, fileRead};

}  // namespace

bool LogOpen() { return gLibLogInitialized && gDevLog.model != LOG_OUT_FILE; }

void LogClose() {}

bool LogInit(const DevDescriptor* config, const char* fileName) {
    if (gLibLogInitialized) LogTerm();
    closeLogFile();
    if (!config) return false;
    bool on = false;
    if (config->model == LOG_OUT_FILE && fileName && *fileName) {
        gFileLog = StringSet(gFileLog, fileName);
        on = gFileLog != nullptr && std::strlen(fileName) <= 255;
    }
    // Serial destinations (2 and 4) need the serial port service; without it the log stays off.
    if (!on) {
        TypeDestroy(QX_TYPE_STRING, &gFileLog);
        return false;
    }
    gDevLog = *config;
    gDevLog.portName = nullptr;
    LogSetSink(&kFileSink);
    LogSend(0, "Log ATIVADO");
    return true;
}

void LogTerm() {
    if (!gLibLogInitialized) return;
    LogSend(0, "Log DESATIVADO");
    LogSetSink(nullptr);
    closeLogFile();
    TypeDestroy(QX_TYPE_STRING, &gFileLog);
    gDevLog = DevDescriptor{};
}
