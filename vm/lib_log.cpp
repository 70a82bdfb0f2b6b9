// The Log library (library 38): its five functions share one native that
// writes its argument to the terminal log.
#include <cstring>

#include "core/qx_log.h"
#include "core/qx_services.h"
#include "storage/qx_stream.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "vm/natives.h"

namespace {

constexpr uint32_t kDumpPiece = 0xFFFF;  // a memory dump line gives its length in 16 bits
constexpr size_t kFileNameMax = 512;

// A file stream held by a stream external, or null.
QxStream* fileStreamOf(const WmlsValue* v) {
    QxStream* stream = QX_Services().streamOf ? QX_Services().streamOf(v) : nullptr;
    return stream && FILE_GetHandle(stream) >= 0 ? stream : nullptr;
}

void dumpBuffer(const TLongBlob* blob) {
    static const uint8_t kNothing = 0;
    uint32_t size = WmlsBufferSize(blob);
    if (size == 0) {
        LogSend(3, reinterpret_cast<const char*>(&kNothing), 0);
        return;
    }
    // Buffers above 65535 bytes are dumped in pieces so that no byte is left out.
    for (uint32_t at = 0; at < size; at += kDumpPiece) {
        uint32_t n = size - at < kDumpPiece ? size - at : kDumpPiece;
        LogSend(3, reinterpret_cast<const char*>(blob->data + at), static_cast<int>(n));
    }
}

}  // namespace

int WmlsLibLogError(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    if (const TLongBlob* blob = WmlsBufferGetBlob(&args[0])) {
        dumpBuffer(blob);
        wiSetBoolean(result, true);
        return 0;
    }
    if (QxStream* stream = fileStreamOf(&args[0])) {
        char title[kFileNameMax + 8] = "File: ";
        const size_t lead = std::strlen(title);
        if (!FILE_GetName(stream, title + lead, sizeof title - lead)) title[lead] = 0;
        LogSend(5, "%s", title, FILE_GetHandle(stream));
        return 0;  // the result stays false
    }
    if (!wiToString(&args[0], true)) {
        LogSend(0, "QxLog could not convert to a valid parameter");
        return 0;
    }
    LogSend(0, "%s", wiStrData(&args[0]));
    wiSetBoolean(result, true);
    return 0;
}
