/*
 * Writes the terminal's log to a file. LogInit turns the log on only for a file destination and a
 * name of at most 255 bytes, and calls LogTerm first when the log is already on. LogSend puts a
 * time and vDinamica prefix on each message and hands whole lines to LogOutput. LogOutput opens
 * the file in append mode for each line, writes the line with CRLF and closes it again. Levels 3
 * to 5 dump a byte block or an open file instead of formatting a message.
 */
#include "startup/qx_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/qx_device.h"
#include "startup/qx_mem.h"
#include "startup/qx_terminal.h"
#include "storage/qx_file.h"
#include "typed/typed_value.h"

// True only between a successful LogInit and the next LogTerm; LogSend writes nothing while it is
// false.
bool gLibLogInitialized = false;

namespace {

TString* gFileLog = nullptr;  // the log file's name
// Its model decides whether LogOutput writes; portName is cleared so no pointer into the caller's
// configuration is kept.
DevDescriptor gDevLog{};      // copy of the log device's configuration

constexpr size_t kLineSize = 2048;

// Builds "hh:mm:ss.cc - N ", where N is vDinamica, for example "09:05:03.07 - 2 "; it yields
// length 0 when snprintf fails.
size_t linePrefix(char* buf, size_t size) {
    uint8_t h = 0, m = 0, s = 0, cs = 0;
    QX_GetTime(&h, &m, &s, &cs);
    int n = std::snprintf(buf, size, "%02u:%02u:%02u.%02d - %d ", unsigned{h}, unsigned{m}, unsigned{s}, int{cs},
                          static_cast<int>(vDinamica));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Only the first piece carries the prefix. With prefixLen 20 and len 5000, the pieces are 2027,
// 2047 and 926 bytes. With len 0, the prefix is still written once.
void outputLine(const char* prefix, size_t prefixLen, const char* text, size_t len) {
    // Lines longer than the buffer are written as successive lines of at most 2047 bytes.
    char line[kLineSize];
    size_t room = kLineSize - 1 - prefixLen;
    do {
        size_t n = len < room ? len : room;
        std::memcpy(line, prefix, prefixLen);
        std::memcpy(line + prefixLen, text, n);
        line[prefixLen + n] = 0;
        LogOutput(line);
        text += n;
        len -= n;
        prefix = "";
        prefixLen = 0;
        room = kLineSize - 1;
    } while (len > 0);
}

// One row per 16 bytes: hex pairs separated by spaces, then the bytes as characters, with bytes
// below 32 or above 127 shown as '.'.
void dumpBytes(const uint8_t* data, size_t len) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < len; at += 16) {
        size_t n = len - at < 16 ? len - at : 16;
        char line[16 * 3 + 16 + 1];
        size_t p = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i) line[p++] = ' ';
            line[p++] = hex[data[at + i] >> 4];
            line[p++] = hex[data[at + i] & 15];
        }
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = data[at + i];
            line[p++] = (c < 32 || c > 127) ? '.' : static_cast<char>(c);
        }
        line[p] = 0;
        LogOutput(line);
    }
}

int32_t fileLength(int32_t handle) { return utilFileLen(handle); }

void dumpFile(const char* title, int32_t handle, bool asText) {
    // A negative length is reported as 0 bytes.
    int32_t length = fileLength(handle);
    LogSend(0, "%s - %lu bytes: ", title ? title : "", static_cast<unsigned long>(length < 0 ? 0 : length));
    // The position returned here is sought back to at the end (a negative one as 0), so the dump
    // reads from the start without moving the caller's reading point.
    int32_t pos = QX_Seek(handle, 0, 1);
    QX_Seek(handle, 0, 0);
    if (!asText) {
        uint8_t buf[256];
        // Whole 16-byte lines across pieces: carry the tail of each piece.
        uint8_t carry[16];
        size_t carried = 0;
        for (;;) {
            int32_t n = QX_Read(handle, buf, sizeof buf);
            if (n <= 0) break;
            size_t i = 0;
            while (i < static_cast<size_t>(n)) {
                carry[carried++] = buf[i++];
                if (carried == 16) {
                    dumpBytes(carry, 16);
                    carried = 0;
                }
            }
        }
        if (carried) dumpBytes(carry, carried);
    } else {
        char line[128];
        size_t used = 0;
        uint8_t buf[256];
        for (;;) {
            int32_t n = QX_Read(handle, buf, sizeof buf);
            if (n <= 0) break;
            for (int32_t i = 0; i < n; ++i) {
                line[used++] = static_cast<char>(buf[i]);
                // Text is cut every 127 bytes whatever it holds; line breaks in the file stay
                // inside the logged line.
                if (used == 127) {
                    line[used] = 0;
                    LogOutput(line);
                    used = 0;
                }
            }
        }
        if (used) {
            line[used] = 0;
            LogOutput(line);
        }
    }
    QX_Seek(handle, pos < 0 ? 0 : pos, 0);
}

}  // namespace

void LogOutput(const char* line) {
    if (!line) return;
    // Only a file destination is written. Opening and closing for each line means a failed open
    // drops just that line.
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

bool LogOpen() { return gLibLogInitialized && gDevLog.model != LOG_OUT_FILE; }

void LogClose() {}

bool LogInit(const DevDescriptor* config, const char* fileName) {
    if (gLibLogInitialized) LogTerm();
    if (!config) return false;
    bool on = false;
    // The log turns on only for a file destination with a non-empty name of at most 255 bytes.
    if (config->model == LOG_OUT_FILE && fileName && *fileName) {
        gFileLog = StringSet(gFileLog, fileName);
        on = gFileLog != nullptr && std::strlen(fileName) <= 255;
    }
    // Serial destinations (2 and 4) need the serial port service; without it the log stays off.
    if (!on) {
        // On failure the name is freed and gLibLogInitialized stays false, so later LogSend calls
        // do nothing.
        TypeDestroy(QX_TYPE_STRING, &gFileLog);
        return false;
    }
    gDevLog = *config;
    gDevLog.portName = nullptr;
    gLibLogInitialized = true;
    LogSend(0, "Log ATIVADO");
    return true;
}

void LogTerm() {
    if (!gLibLogInitialized) return;
    LogSend(0, "Log DESATIVADO");
    gLibLogInitialized = false;
    TypeDestroy(QX_TYPE_STRING, &gFileLog);
    gDevLog = DevDescriptor{};
}

void LogSend(int level, const char* format, ...) {
    if (!gLibLogInitialized || !format) return;
    char prefix[64];
    size_t prefixLen = linePrefix(prefix, sizeof prefix);
    va_list ap;
    va_start(ap, format);
    // Level 3: format is the byte block and the next argument its length. Level 4: format is the
    // title, followed by a file handle (hex dump). Level 5: a title and a handle (text dump).
    // Levels 1 and 2 add an input or output lead; any other level formats plainly.
    switch (level) {
        case 3: {
            const auto* data = reinterpret_cast<const uint8_t*>(format);
            // Only the low 16 bits count: a length of 70000 dumps 4464 bytes.
            unsigned len = static_cast<unsigned>(va_arg(ap, int)) & 0xFFFFu;
            char head[96];
            int n = std::snprintf(head, sizeof head, "%s%u bytes:", prefix, len);
            if (n > 0) LogOutput(head);
            dumpBytes(data, len);
            break;
        }
        case 4: {
            int32_t handle = va_arg(ap, int32_t);
            dumpFile(format, handle, false);
            break;
        }
        case 5: {
            const char* title = va_arg(ap, const char*);
            int32_t handle = va_arg(ap, int32_t);
            dumpFile(title, handle, true);
            break;
        }
        default: {
            const char* lead = level == 1 ? "[Entrada] -> " : level == 2 ? "[Saida] ---> " : "";
            size_t leadLen = std::strlen(lead);
            char line[kLineSize];
            std::memcpy(line, prefix, prefixLen);
            std::memcpy(line + prefixLen, lead, leadLen);
            size_t head = prefixLen + leadLen;
            va_list copy;
            // The first vsnprintf consumes ap, so a copy is kept for the second formatting into
            // the larger block.
            va_copy(copy, ap);
            int n = std::vsnprintf(line + head, kLineSize - head, format, ap);
            // The message fits when prefix, lead and text together leave room for the terminating
            // zero in the 2048-byte line.
            if (n >= 0 && head + static_cast<size_t>(n) < kLineSize) {
                LogOutput(line);
            } else if (n >= 0) {
                // Too long for one line: format into a temporary block, then cut it into lines.
                char* big = nullptr;
                if (QX_MemMAlloc(&big, static_cast<size_t>(n) + 1)) {
                    std::vsnprintf(big, static_cast<size_t>(n) + 1, format, copy);
                    // Cutting the line after the lead lets outputLine repeat prefix and lead as
                    // the head of the first piece only.
                    line[head] = 0;
                    outputLine(line, head, big, static_cast<size_t>(n));
                    QX_MemFree(&big);
                } else {
                    // The error text is written over the lead, keeping the time prefix.
                    std::snprintf(line + prefixLen, kLineSize - prefixLen, "Error Log - problem copying formatted string");
                    LogOutput(line);
                }
            }
            va_end(copy);
            break;
        }
    }
    va_end(ap);
}
