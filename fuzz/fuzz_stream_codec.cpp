// Fuzzes the stream codec of typed values: the first byte picks a kind, the
// rest is read as that kind's encoding from a stream; what was read is
// written back. Also unpacks the bytes as a compressed value's stored bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "storage/qx_stream.h"
#include "storage/qx_stream_codec.h"
#include "typed/typed_compressed.h"
#include "typed/typed_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size < 1 || size > 1 << 18) return 0;
    const uint32_t kind = data[0] % QX_TYPE_COUNT;
    TLongBlob* blob = fuzzLongBlobOf(data + 1, size - 1);
    if (!blob) return 0;
    QxStream* in = LBLOB_CreateStream(blob);
    void* value = kind ? TypeCreate(kind) : nullptr;
    if (in && value) {
        if (IOStreamType(kind, value, true, in) >= 0) {
            QxStream* out = LBLOB_CreateStreamDefault();
            if (out) IOStreamType(kind, value, false, out);
            QxStreamDestroy(out);
        }
    }
    if (value) TypeDestroy(kind, &value);
    QxStreamDestroy(in);

    // The same bytes as a compressed value's stored bytes (both cTypes).
    auto* c = static_cast<TCompressed*>(TypeCreate(QX_TYPE_COMPRESSED));
    auto* v = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (c && v && size - 1 <= 0xFFFD && BlobResize(c->data, static_cast<uint32_t>(size - 1))) {
        if (size > 1) std::memcpy(c->data->data, data + 1, size - 1);
        c->size = static_cast<uint16_t>(size + 1);
        c->type = kind;
        for (uint32_t cType : {0u, 1u}) {
            c->cType = cType;
            CompressedGet(c, v);
        }
    }
    TypeDestroy(QX_TYPE_VARIANT, &v);
    TypeDestroy(QX_TYPE_COMPRESSED, &c);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    return 0;
}
