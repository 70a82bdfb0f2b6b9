// Fuzzes the gzip reader: arbitrary bytes as a gzip file held in a stream,
// read whole, sought back and forth; and as zlib data unpacked into a blob.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "storage/qx_gzip.h"
#include "storage/qx_stream.h"
#include "typed/typed_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size > 1 << 20) return 0;
    TLongBlob* blob = fuzzLongBlobOf(data, size);
    if (!blob) return 0;
    QxStream* file = LBLOB_CreateStream(blob);
    QxStream* gz = file ? GzCreateStream(file, static_cast<uint32_t>(size % 4200), false) : nullptr;
    if (gz) {
        uint8_t buf[1500];
        int32_t total = 0;
        int32_t n;
        // Inflated output is bounded: a small input may expand a lot.
        while ((n = QxStreamRead(gz, buf, sizeof buf)) > 0 && total < (8 << 20)) total += n;
        QxStreamSetLastError(gz, 0);
        QxStreamSeek(gz, 10, 0);
        QxStreamSeek(gz, 3, 1);
        QxStreamAvailable(gz);
        QxStreamRead(gz, buf, 7);
        GzStreamProcessed(gz);
        QxStreamDestroy(gz);
    }
    QxStreamDestroy(file);
    auto* out = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    if (out) ZLibUncompress(blob->data, blob->len, out);
    TypeDestroy(QX_TYPE_BLOB, &out);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    return 0;
}
