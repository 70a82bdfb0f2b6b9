// Fuzzes the record codec decoder: the first byte chooses the kind, the rest
// is decoded into a fresh value of it; a value that decodes is encoded again
// into a buffer of its TypeSize, which must succeed (TypeSize counts room
// for a bitmap that the codec does not store, so the encoding may be
// shorter) and decode once more.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/qx_record_codec.h"
#include "typed/typed_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size < 1 || size > 1 << 16) return 0;
    const uint32_t kind = data[0] % QX_TYPE_COUNT;
    if (kind == QX_TYPE_NONE || kind == QX_TYPE_BITMAP) return 0;
    // An exact-size copy, so any read past the record is caught.
    std::vector<uint8_t> record(data + 1, data + size);
    void* value = TypeCreate(kind);
    if (!value) return 0;
    if (IOFuncType(kind, record.data(), static_cast<uint32_t>(record.size()), value, 1)) {
        const uint32_t length = TypeSize(kind, value);
        std::vector<uint8_t> again(length ? length : 1);
        if (length && !IOFuncType(kind, again.data(), length, value, 0)) __builtin_trap();
        const uint32_t used = length ? CodecPosition() : 0;
        if (used > length) __builtin_trap();
        void* back = TypeCreate(kind);
        if (back && used && !IOFuncType(kind, again.data(), used, back, 1)) __builtin_trap();
        TypeDestroy(kind, &back);
    }
    TypeDestroy(kind, &value);
    return 0;
}
