// The log sink of terminal files: each line is appended to the log file and
// the file closed again; file dumps read through the terminal file API.
#include "storage/qx_log_file.h"

#include <cstring>

#include "devices/qx_device.h"
#include "storage/qx_file.h"
#include "typed/typed_value.h"

namespace {

TString* gFileLog = nullptr;  // the log file's name
DevDescriptor gDevLog{};      // copy of the log device's configuration

void writeFileLine(const char* line) {
    if (gDevLog.model == LOG_OUT_FILE) {
        if (!gFileLog || !gFileLog->data) return;
        int32_t h = QX_Open(reinterpret_cast<const char*>(gFileLog->data), QX_O_CREATE | QX_O_APPEND);
        if (h < 0) return;  // the line is lost
        QX_Write(h, line, static_cast<uint32_t>(std::strlen(line)));
        QX_Write(h, "\r\n", 2);
        QX_Close(h);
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
    TypeDestroy(QX_TYPE_STRING, &gFileLog);
    gDevLog = DevDescriptor{};
}
