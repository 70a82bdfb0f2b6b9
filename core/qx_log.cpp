// Formatting of the terminal log (see qx_log.h): the time and arena prefix,
// the entry/exit markers, memory and file dumps, and the trace mask. Lines go
// to the installed sink and, when one listens, to the observer; with no sink
// installed the log is off and formats nothing.
#include "core/qx_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/qx_mem.h"
#include "core/qx_terminal.h"

// Set only by LogSetSink; LogSend checks it before formatting anything, so with no sink nothing is
// formatted.
bool gLibLogInitialized = false;

namespace {

const QxLogSink* gSink = nullptr;
std::atomic<void (*)(const char*)> gObserver{nullptr};

// Every emitted line, prefix included, fits this buffer with its terminator, so at most 2047
// characters.
constexpr size_t kLineSize = 2048;

size_t linePrefix(char* buf, size_t size) {
    uint8_t h = 0, m = 0, s = 0, cs = 0;
    QX_GetTime(&h, &m, &s, &cs);
    // The prefix is "HH:MM:SS.cc - " followed by vDinamica and a space; a formatting error gives
    // an empty prefix.
    int n = std::snprintf(buf, size, "%02u:%02u:%02u.%02d - %d ", unsigned{h}, unsigned{m}, unsigned{s}, int{cs},
                          static_cast<int>(vDinamica));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void outputLine(const char* prefix, size_t prefixLen, const char* text, size_t len) {
    // Lines longer than the buffer are written as successive lines of at most 2047 bytes.
    char line[kLineSize];
    // Only the first piece carries the prefix. With a 20-byte prefix and 5000 bytes of text, the
    // pieces hold 2027, 2047 and 926 bytes. An empty text still yields one line holding just the
    // prefix.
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

void dumpBytes(const uint8_t* data, size_t len) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < len; at += 16) {
        size_t n = len - at < 16 ? len - at : 16;
        // Sixteen hex pairs with 15 separators take 47 bytes and the 16 characters after them 16
        // more; with the terminator, 64 of the 65 bytes are used.
        char line[16 * 3 + 16 + 1];
        size_t p = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i) line[p++] = ' ';
            line[p++] = hex[data[at + i] >> 4];
            line[p++] = hex[data[at + i] & 15];
        }
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = data[at + i];
            // Bytes below 32 or above 127 show as '.'. The hex and text columns have no separator
            // between them.
            line[p++] = (c < 32 || c > 127) ? '.' : static_cast<char>(c);
        }
        line[p] = 0;
        LogOutput(line);
    }
}

int32_t fileLength(int32_t handle) { return gSink->fileLength(handle); }

void dumpFile(const char* title, int32_t handle, bool asText) {
    int32_t length = fileLength(handle);
    LogSend(0, "%s - %lu bytes: ", title ? title : "", static_cast<unsigned long>(length < 0 ? 0 : length));
    // The result of this seek is restored at the end (a negative result as 0), so the caller's
    // position survives the dump; reading starts from offset 0.
    int32_t pos = gSink->fileSeek(handle, 0, 1);
    gSink->fileSeek(handle, 0, 0);
    if (!asText) {
        uint8_t buf[256];
        // Whole 16-byte lines across pieces: carry the tail of each piece.
        uint8_t carry[16];
        // The carry keeps lines at 16 bytes whatever the read sizes: a 600-byte file gives 37 full
        // lines and one line of 8 bytes.
        size_t carried = 0;
        for (;;) {
            int32_t n = gSink->fileRead(handle, buf, sizeof buf);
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
            int32_t n = gSink->fileRead(handle, buf, sizeof buf);
            if (n <= 0) break;
            for (int32_t i = 0; i < n; ++i) {
                line[used++] = static_cast<char>(buf[i]);
                // Text lines are cut every 127 bytes. Newline bytes from the file are copied into
                // the line, not used as breaks.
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
    gSink->fileSeek(handle, pos < 0 ? 0 : pos, 0);
}

}  // namespace

void LogSetSink(const QxLogSink* sink) {
    gSink = sink;
    // The flag follows the sink, so a null sink switches the log off.
    gLibLogInitialized = sink != nullptr;
}

void LogOutput(const char* line) {
    // With no sink, the observer is not called either.
    if (!line || !gSink) return;
    gSink->writeLine(line);
    if (auto observer = gObserver.load()) observer(line);
}

void LogSetObserver(void (*observer)(const char* line)) { gObserver.store(observer); }

void LogSend(int level, const char* format, ...) {
    if (!gLibLogInitialized || !format) return;
    char prefix[64];
    size_t prefixLen = linePrefix(prefix, sizeof prefix);
    va_list ap;
    va_start(ap, format);
    switch (level) {
        case 3: {
            // Level 3 reads format as the data to dump and the next argument as its length, kept
            // to 16 bits: a length of 70000 dumps 4464 bytes.
            const auto* data = reinterpret_cast<const uint8_t*>(format);
            unsigned len = static_cast<unsigned>(va_arg(ap, int)) & 0xFFFFu;
            char head[96];
            int n = std::snprintf(head, sizeof head, "%s%u bytes:", prefix, len);
            if (n > 0) LogOutput(head);
            dumpBytes(data, len);
            break;
        }
        case 4: {
            // Level 4 uses format as the title. Level 5 takes both the title and the handle from
            // the arguments, and format only has to be non-null.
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
            // The copy is needed because the first vsnprintf consumes ap; the second formatting
            // pass uses the copy.
            va_copy(copy, ap);
            int n = std::vsnprintf(line + head, kLineSize - head, format, ap);
            // n is the full length the text needed, so a truncated first pass is caught here and
            // not written. A negative n writes nothing.
            if (n >= 0 && head + static_cast<size_t>(n) < kLineSize) {
                LogOutput(line);
            } else if (n >= 0) {
                // Too long for one line: format into a temporary block, then cut it into lines.
                char* big = nullptr;
                if (QX_MemMAlloc(&big, static_cast<size_t>(n) + 1)) {
                    std::vsnprintf(big, static_cast<size_t>(n) + 1, format, copy);
                    line[head] = 0;
                    outputLine(line, head, big, static_cast<size_t>(n));
                    QX_MemFree(&big);
                } else {
                    // If the allocation fails, the marker and the message are replaced after the
                    // prefix by a fixed error text.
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
