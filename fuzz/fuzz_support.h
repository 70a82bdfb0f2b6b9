// What the fuzz targets share: the terminal arena, brought up once per
// process, and the input held in a long blob, as the readers take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_value.h"

// Brings the arena up on the first call; later calls do nothing.
inline void fuzzArenaStart() {
    static const bool started = [] {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        return true;
    }();
    (void)started;
}

// A new long blob holding a copy of the bytes (the caller destroys it, or
// hands it to a stream that does); null when the arena is full.
inline TLongBlob* fuzzLongBlobOf(const uint8_t* data, size_t size) {
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!blob || !LongBlobResize(blob, static_cast<uint32_t>(size))) {
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        return nullptr;
    }
    if (size) std::memcpy(blob->data, data, size);
    return blob;
}
