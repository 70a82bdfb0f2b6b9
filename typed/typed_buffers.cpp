// Byte buffers: blob, itemArray, longBlob, bits and the bitmap's pixels.
//
// Every byte a resize adds is 0 (for bits: every added bit is 0), so no
// stale arena contents ever reach a record file or a peer.
#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_internal.h"
#include "typed/typed_value.h"

using namespace typed_detail;

namespace {

template <typename Rec>
bool blobResize(Rec* blob, uint64_t len, uint64_t max) {
    if (!blob || len > max) return false;
    uint64_t cur = blob->data ? blob->len : 0;
    if (len == cur && (len == 0 || blob->data)) return true;
    if (!bufferResize(&blob->data, cur, len)) return false;
    blob->len = static_cast<decltype(blob->len)>(len);
    return true;
}

// Clears bits [from, to) of a bits buffer.
void clearBits(uint8_t* data, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) data[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
}

}  // namespace

bool BlobResize(TBlob* blob, uint32_t len) { return blobResize(blob, len, kMaxLongString); }

bool LongBlobResize(TLongBlob* blob, uint32_t len) { return blobResize(blob, len, UINT32_MAX); }

bool ItemArrayResize(TItemArray* item, uint32_t len) { return blobResize(item, len, kMaxLongString); }

// ---- bits (kind 16): bit i in byte i / 8 at position 7 - i % 8 -----------------

bool BitsResize(TBits* bits, uint32_t count) {
    if (!bits || count > kMaxListCount) return false;
    uint32_t cur = bits->data ? bits->count : 0;
    if (count == cur && (count == 0 || bits->data)) return true;
    uint32_t oldBytes = bits->data ? bitsBytes(cur) : 0;
    uint32_t newBytes = bitsBytes(count);
    if (!bufferResize(&bits->data, oldBytes, newBytes)) return false;
    if (count > cur)
        clearBits(bits->data, cur, std::min(count, oldBytes * 8));  // rest of the old last byte
    else if (count)
        clearBits(bits->data, count, newBytes * 8);  // bits past the new end
    bits->count = static_cast<uint16_t>(count);
    return true;
}

bool BitsGet(const TBits* bits, uint32_t index) {
    if (!bits || !bits->data || index >= bits->count) return false;
    return (bits->data[index / 8] & (0x80u >> (index % 8))) != 0;
}

bool BitsSet(TBits* bits, uint32_t index, bool value) {
    if (!bits || !bits->data || index >= bits->count) return false;
    auto mask = static_cast<uint8_t>(0x80u >> (index % 8));
    if (value)
        bits->data[index / 8] |= mask;
    else
        bits->data[index / 8] &= static_cast<uint8_t>(~mask);
    return true;
}

bool BitsAdd(TBits* bits, bool value) {
    if (!bits) return false;
    uint32_t cur = bits->data ? bits->count : 0;
    if (cur >= kMaxListCount) return false;
    if (!BitsResize(bits, cur + 1)) return false;
    if (!BitsSet(bits, cur, value)) {
        BitsResize(bits, cur);
        return false;
    }
    return true;
}

// ---- bitmap (kind 27) -----------------------------------------------------------------

bool BitmapResize(TBitmap* bitmap, uint32_t len) {
    if (!bitmap) return false;
    if (!bitmap->data) {
        bitmap->data = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
        if (!bitmap->data) return false;
    }
    return LongBlobResize(bitmap->data, len);
}
