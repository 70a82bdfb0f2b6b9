// Fuzzes the archive reader: arbitrary bytes as an archive held in a stream,
// every entry selected, read whole and sought in; then the same bytes
// extracted whole, as the start-up expansion of an update archive does, into
// memory files (skipped entries, names without a file name, data cut short).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "storage/qx_stream.h"
#include "storage/qx_tar.h"
#include "storage/qx_tar_lib.h"
#include "typed/typed_value.h"

namespace {

QxStream* AsStream(TarHandle handle) { return reinterpret_cast<QxStream*>(handle); }

// The archive is the stream given as user data; every extracted file is a
// new memory stream, destroyed when it is closed.
TarFunctions MemoryFunctions() {
    TarFunctions fns{};
    fns.open = [](void* user, const char*) { return reinterpret_cast<TarHandle>(user); };
    fns.create = [](void*, const char*) { return reinterpret_cast<TarHandle>(LBLOB_CreateStreamDefault()); };
    fns.read = [](void*, TarHandle h, void* buffer, uint32_t length) {
        return QxStreamRead(AsStream(h), buffer, length > 0xFFFF ? 0xFFFF : length);
    };
    fns.write = [](void*, TarHandle h, const void* data, uint32_t length) {
        return QxStreamWrite(AsStream(h), data, length > 0xFFFF ? 0xFFFF : length);
    };
    fns.seek = [](void*, TarHandle h, int32_t offset, int32_t whence) {
        return QxStreamSeek(AsStream(h), offset, whence) >= 0 ? 0 : -1;
    };
    fns.length = [](void*, TarHandle h) {
        QxStream* s = AsStream(h);
        const int32_t at = QxStreamSeek(s, 0, 1);
        const int32_t end = QxStreamSeek(s, 0, 2);
        QxStreamSeek(s, at, 0);
        return end;
    };
    fns.close = [](void* user, TarHandle h) {
        if (AsStream(h) != user) QxStreamDestroy(AsStream(h));
        return 0;
    };
    fns.tell = [](void*, TarHandle h) { return QxStreamSeek(AsStream(h), 0, 1); };
    return fns;
}

void ExtractAll(const uint8_t* data, size_t size) {
    TLongBlob* blob = fuzzLongBlobOf(data, size);
    QxStream* file = blob ? LBLOB_CreateStream(blob) : nullptr;
    if (file) {
        const TarFunctions fns = MemoryFunctions();
        TarArchive* archive = Tar_Open(file, &fns, "", "_QX_");
        if (archive && Tar_GetError(archive) == TAR_OK) Tar_Extract(archive, true);
        Tar_Close(archive);
        QxStreamDestroy(file);
    }
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
}

}  // namespace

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
    ExtractAll(data, size);
    return 0;
}
