// Fuzzes the archive reader: arbitrary bytes as an archive held in a stream,
// every entry selected, read whole and sought in.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "storage/qx_stream.h"
#include "storage/qx_tar.h"
#include "typed/typed_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size > 1 << 20) return 0;
    TLongBlob* blob = fuzzLongBlobOf(data, size);
    if (!blob) return 0;
    QxStream* file = LBLOB_CreateStream(blob);
    QxStream* tar = file ? TAR_CreateStreamFromStream(file) : nullptr;
    if (tar) {
        uint8_t buf[700];
        int entries = 0;
        for (const char* name = TAR_StreamFirst(tar); name && entries < 1000; name = TAR_StreamNext(tar), ++entries) {
            (void)name;
            while (QxStreamRead(tar, buf, sizeof buf) > 0) {
            }
            QxStreamSetLastError(tar, 0);
            QxStreamSeek(tar, 3, 0);
            QxStreamSeek(tar, -1, 2);
            QxStreamAvailable(tar);
            QxStreamRead(tar, buf, 2);
            QxStreamSetLastError(tar, 0);
        }
        QxStreamDestroy(tar);
    }
    QxStreamDestroy(file);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    return 0;
}
