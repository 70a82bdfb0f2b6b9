// Compressed values (kind 28): a typed value packed with the record layout
// and stored as it is (cType 0) or deflated in the zlib format (cType 1).
//
// Record layout of the packed value (numbers little-endian): byte, boolean,
// sByte 1 byte; word, date, time, sWord 2; dword, money, sDWord 4; varint 1 to
// 4 bytes; string a length byte and the characters; longString a 16-bit
// length and the characters; bcdString a digit count byte and (digits + 1) / 2
// bytes; blob, itemArray a 16-bit length and the bytes; longBlob a 32-bit
// length and the bytes; bits a 16-bit bit count and (count + 7) / 8 bytes;
// variant a kind byte and the held value; every list kind a 16-bit count and
// each element; datetime date then time; version four bytes. A packed value
// is at most 65533 bytes (size, a 16-bit field, holds the stored length + 2);
// a value whose encoding would pass that is refused, never cut.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_compressed.h"
#include "typed/typed_value.h"

namespace {

// Largest stored byte count: the 16-bit size field holds stored length + 2, so 65533 + 2 = 65535
// still fits.
constexpr uint32_t kMaxStored = 0xFFFF - 2;
// Nesting limit for lists and variants. Value refuses depth above 16, so a value nested 17 levels
// deep (depths 0 to 16) still packs, and deeper data fails instead of recursing without bound.
constexpr int kMaxDepth = 16;

// zlib allocation hook that puts the stream's internal state in the arena. Returning Z_NULL on
// failure lets zlib report the error instead of using a null block.
voidpf ArenaCalloc(voidpf, uInt items, uInt size) {
    void* block = nullptr;
    return QX_MemCAlloc(&block, items, size) ? block : Z_NULL;
}

// zlib free hook; QX_MemFree takes the address of a pointer, so the block goes through a local
// copy.
void ArenaFree(voidpf, voidpf address) {
    void* block = address;
    QX_MemFree(&block);
}

// ---- the record layout ------------------------------------------------------------

// Writer into a growing long blob (arena), refusing past kMaxStored bytes.
class Packer {
public:
    // out_ is a capacity buffer whose length can run ahead of the bytes written. The caller must
    // trim it to size() afterwards.
    explicit Packer(TLongBlob* out) : out_(out) {}
    bool Value(uint32_t kind, const void* value, int depth);
    uint32_t size() const { return used_; }

private:
    // Appends bytes and fails once the total would pass kMaxStored. The uint64_t sum cannot wrap.
    // Growth doubles plus 64: with 100 used, a length of 100 and 10 more bytes, the blob grows to
    // max(110, 264) = 264.
    bool Put(const void* data, uint32_t length) {
        if (length == 0) return true;
        if (used_ + static_cast<uint64_t>(length) > kMaxStored) return false;
        if (used_ + length > out_->len && !LongBlobResize(out_, std::max(used_ + length, out_->len * 2 + 64))) return false;
        std::memcpy(out_->data + used_, data, length);
        used_ += length;
        return true;
    }
    template <typename T>
    bool Number(T value) {
        uint8_t bytes[sizeof(T)];
        // Little-endian: a uint16_t 0x1234 is written as the bytes 0x34, 0x12.
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
        return Put(bytes, sizeof(T));
    }
    // A 16-bit count, then each element one level deeper. A null item fails the whole pack.
    bool Elements(uint32_t elementKind, const TList* list, int depth) {
        if (!Number<uint16_t>(list->count)) return false;
        for (uint32_t i = 0; i < list->count; ++i)
            if (!list->items[i] || !Value(elementKind, list->items[i], depth + 1)) return false;
        return true;
    }

    TLongBlob* out_;
    uint32_t used_ = 0;
};

// Reader over the packed bytes; never reads past them.
class Unpacker {
public:
    Unpacker(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}
    bool Value(uint32_t kind, void* value, int depth);

private:
    // at_ never passes length_, so length_ - at_ is the bytes left and the test cannot wrap.
    // Returns null without moving when fewer than n remain.
    const uint8_t* Take(uint32_t n) {
        if (n > length_ - at_) return nullptr;
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }
    // A zero-length read succeeds without touching out, which may be null for an empty buffer.
    bool Get(void* out, uint32_t n) {
        const uint8_t* p = Take(n);
        if (!p) return false;
        if (n) std::memcpy(out, p, n);
        return true;
    }
    template <typename T>
    bool Number(T* value) {
        const uint8_t* p = Take(sizeof(T));
        if (!p) return false;
        uint64_t v = 0;
        // Rebuilds the little-endian bytes written by Packer::Number.
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        *value = static_cast<T>(v);
        return true;
    }
    bool Elements(uint32_t listKind, uint32_t elementKind, TList* list, int depth);

    const uint8_t* data_;
    uint32_t length_;
    uint32_t at_ = 0;
};

// A nonzero element kind marks a list kind, so lists are handled before the switch. One-byte and
// version kinds are copied raw. Multi-byte numbers are written little-endian whatever the host
// order.
bool Packer::Value(uint32_t kind, const void* value, int depth) {
    if (!value || depth > kMaxDepth) return false;
    if (const uint32_t element = TypeListElementKind(kind)) return Elements(element, static_cast<const TList*>(value), depth);
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_SBYTE: return Put(value, 1);
        case QX_TYPE_WORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
        case QX_TYPE_SWORD: return Number(*static_cast<const uint16_t*>(value));
        case QX_TYPE_DWORD:
        case QX_TYPE_MONEY:
        case QX_TYPE_SDWORD:
        case QX_TYPE_VARINT: return Number(*static_cast<const uint32_t*>(value));
        case QX_TYPE_STRING: {
            auto* s = static_cast<const TString*>(value);
            // A string with no buffer packs as length 0, so nothing is read from a null pointer.
            const uint8_t n = s->data ? s->len : 0;
            return Number(n) && Put(s->data, n);
        }
        case QX_TYPE_LONGSTRING: {
            auto* s = static_cast<const TLongString*>(value);
            const uint16_t n = s->data ? s->len : 0;
            return Number(n) && Put(s->data, n);
        }
        case QX_TYPE_BCDSTRING: {
            auto* b = static_cast<const TBcdString*>(value);
            const uint8_t digits = b->data ? b->digits : 0;
            // Two digits per byte, rounded up: 5 digits take 3 bytes.
            return Number(digits) && Put(b->data, (digits + 1u) / 2);
        }
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY: {
            auto* b = static_cast<const TBlob*>(value);
            const uint16_t n = b->data ? b->len : 0;
            return Number(n) && Put(b->data, n);
        }
        case QX_TYPE_LONGBLOB: {
            auto* b = static_cast<const TLongBlob*>(value);
            const uint32_t n = b->data ? b->len : 0;
            return Number(n) && Put(b->data, n);
        }
        case QX_TYPE_BITS: {
            auto* b = static_cast<const TBits*>(value);
            const uint16_t n = b->data ? b->count : 0;
            // Bits are packed whole bytes: 10 bits take 2 bytes.
            return Number(n) && Put(b->data, (n + 7u) / 8);
        }
        case QX_TYPE_VARIANT: {
            auto* v = static_cast<const TVariant*>(value);
            // The kind is checked before its byte is written. A none variant is just that byte,
            // with no held value.
            if (v->kind >= QX_TYPE_COUNT) return false;
            if (!Number(static_cast<uint8_t>(v->kind))) return false;
            return v->kind == QX_TYPE_NONE || Value(v->kind, v->value, depth + 1);
        }
        case QX_TYPE_DATETIME: {
            auto* d = static_cast<const TDateTime*>(value);
            return Number(d->date) && Number(d->time);
        }
        case QX_TYPE_VERSION: return Put(value, 4);
        default: return false;  // crypt, bitmap, compressed: not packed
    }
}

// Resizes the list to the read count, then fills each element in place. The count check keeps the
// loop inside the resized items.
bool Unpacker::Elements(uint32_t listKind, uint32_t elementKind, TList* list, int depth) {
    uint16_t count = 0;
    if (!Number(&count) || !TypeListResize(listKind, list, count) || list->count != count) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!list->items[i] || !Value(elementKind, list->items[i], depth + 1)) return false;
    return true;
}

// Mirrors Packer::Value kind by kind. Each sized kind resizes its target to the read length before
// Get, so the copy always fits.
bool Unpacker::Value(uint32_t kind, void* value, int depth) {
    if (!value || depth > kMaxDepth) return false;
    if (const uint32_t element = TypeListElementKind(kind)) return Elements(kind, element, static_cast<TList*>(value), depth);
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_SBYTE: return Get(value, 1);
        case QX_TYPE_WORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
        case QX_TYPE_SWORD: return Number(static_cast<uint16_t*>(value));
        case QX_TYPE_DWORD:
        case QX_TYPE_MONEY:
        case QX_TYPE_SDWORD:
        case QX_TYPE_VARINT: return Number(static_cast<uint32_t*>(value));
        case QX_TYPE_STRING: {
            auto* s = static_cast<TString*>(value);
            uint8_t n = 0;
            return Number(&n) && StringResize(s, n) && Get(s->data, n);
        }
        case QX_TYPE_LONGSTRING: {
            auto* s = static_cast<TLongString*>(value);
            uint16_t n = 0;
            return Number(&n) && LongStringResize(s, n) && Get(s->data, n);
        }
        case QX_TYPE_BCDSTRING: {
            auto* b = static_cast<TBcdString*>(value);
            uint8_t digits = 0;
            return Number(&digits) && BCDStringResize(b, digits) && Get(b->data, (digits + 1u) / 2);
        }
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY: {
            auto* b = static_cast<TBlob*>(value);
            uint16_t n = 0;
            return Number(&n) && BlobResize(b, n) && Get(b->data, n);
        }
        case QX_TYPE_LONGBLOB: {
            auto* b = static_cast<TLongBlob*>(value);
            uint32_t n = 0;
            // A 32-bit length larger than the whole input is refused before the resize, so damaged
            // data cannot force a huge allocation.
            return Number(&n) && n <= length_ && LongBlobResize(b, n) && Get(b->data, n);
        }
        case QX_TYPE_BITS: {
            auto* b = static_cast<TBits*>(value);
            uint16_t n = 0;
            return Number(&n) && BitsResize(b, n) && Get(b->data, (n + 7u) / 8);
        }
        case QX_TYPE_VARIANT: {
            auto* v = static_cast<TVariant*>(value);
            uint8_t held = 0;
            // The held kind is checked against QX_TYPE_COUNT before the variant is rebuilt with
            // it.
            if (!Number(&held) || held >= QX_TYPE_COUNT || !VariantCreateData(v, held)) return false;
            return held == QX_TYPE_NONE || Value(held, v->value, depth + 1);
        }
        case QX_TYPE_DATETIME: {
            auto* d = static_cast<TDateTime*>(value);
            return Number(&d->date) && Number(&d->time);
        }
        case QX_TYPE_VERSION: return Get(value, 4);
        default: return false;
    }
}

// ---- zlib in memory ------------------------------------------------------------------

// Deflates (zlib format) or inflates length bytes into out (a long blob),
// refusing results over limit bytes. False on any zlib error.
bool ZlibPass(bool compress, const uint8_t* bytes, uint32_t length, TLongBlob* out, uint32_t limit) {
    // Window bits 15 selects the zlib format, with its header and checksum, rather than raw
    // deflate or gzip.
    z_stream zs{};
    zs.zalloc = ArenaCalloc;
    zs.zfree = ArenaFree;
    const int init = compress ? deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY)
                              : inflateInit2(&zs, 15);
    if (init != Z_OK) return false;
    zs.next_in = const_cast<uint8_t*>(bytes);
    zs.avail_in = length;
    // Output is made in 4096-byte pieces, each appended to out at used.
    uint8_t piece[4096];
    uint32_t used = 0;
    bool ok = true;
    int ret = Z_OK;
    while (ok && ret != Z_STREAM_END) {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        // Z_FINISH on every call, since all input is supplied at once.
        ret = compress ? deflate(&zs, Z_FINISH) : inflate(&zs, Z_FINISH);
        const auto produced = static_cast<uint32_t>(sizeof piece - zs.avail_out);
        // Z_BUF_ERROR is tolerated only when this pass produced output; any other code besides
        // Z_OK and Z_STREAM_END fails.
        if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && produced > 0)) ok = false;
        if (ok && produced > 0) {
            // The limit is checked before growing out, which is resized to exactly used +
            // produced.
            if (used + static_cast<uint64_t>(produced) > limit || !LongBlobResize(out, used + produced)) {
                ok = false;
            } else {
                std::memcpy(out->data + used, piece, produced);
                used += produced;
            }
        }
        // No output and no stream end means inflate cannot progress. Stopping here keeps the loop
        // from spinning.
        if (ok && produced == 0 && ret != Z_STREAM_END) ok = false;  // a cut input
    }
    // The stream is ended on success and failure alike, returning zlib's state to the arena.
    compress ? deflateEnd(&zs) : inflateEnd(&zs);
    // Sets out's length to exactly the bytes produced, which is 0 when the stream yielded nothing.
    if (ok) LongBlobResize(out, used);
    return ok;
}

TLongBlob* NewLongBlob() { return static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB)); }

// The packed bytes of a compressed value (uncompressed when cType is 1) into out.
bool StoredToPacked(const TCompressed* c, TLongBlob* out) {
    // stored = size - 2 must lie within the blob's bytes. cType 0 copies them, cType 1 inflates
    // them, and any other cType is refused.
    if (!c || !c->useData || c->size < 2 || !c->data) return false;
    const uint32_t stored = c->size - 2u;
    if (stored > (c->data->data ? c->data->len : 0u)) return false;
    if (c->cType == 0) {
        if (!LongBlobResize(out, stored)) return false;
        if (stored) std::memcpy(out->data, c->data->data, stored);
        return true;
    }
    if (c->cType != 1) return false;
    // Inflated output is capped at 4 MiB whatever the compression ratio.
    return ZlibPass(false, c->data->data, stored, out, 4u * 1024 * 1024);
}

}  // namespace

// Packs into a temporary blob, trims it, and for cType 1 deflates into a second one capped at
// kMaxStored. The result is copied into the compressed value's blob, and type and size are set
// only on success.
bool CompressedSet(TCompressed* compressed, const TVariant* variant) {
    if (!compressed || !variant || !compressed->useData || variant->kind >= QX_TYPE_COUNT) return false;
    if (compressed->cType > 1) return false;
    TLongBlob* packed = NewLongBlob();
    if (!packed) return false;
    Packer packer(packed);
    // A none variant has nothing to pack and is refused.
    bool ok = variant->kind != QX_TYPE_NONE && packer.Value(variant->kind, variant->value, 0);
    TLongBlob* stored = nullptr;
    if (ok) {
        // Drops the slack left by Packer's doubling growth, so deflate and the copy see only
        // written bytes.
        LongBlobResize(packed, packer.size());
        if (compressed->cType == 1) {
            stored = NewLongBlob();
            ok = stored && ZlibPass(true, packed->data, packer.size(), stored, kMaxStored);
        }
    }
    const TLongBlob* bytes = stored ? stored : packed;
    const uint32_t length = ok && bytes->data ? bytes->len : 0;
    if (ok && length > kMaxStored) ok = false;
    if (ok && !compressed->data) ok = (compressed->data = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB))) != nullptr;
    if (ok && !BlobResize(compressed->data, length)) ok = false;
    if (ok) {
        if (length) std::memcpy(compressed->data->data, bytes->data, length);
        compressed->type = variant->kind;
        // Stored length plus 2: 100 stored bytes give size 102.
        compressed->size = static_cast<uint16_t>(length + 2);
    }
    // Both temporaries are released on every path, success or failure.
    TypeDestroy(QX_TYPE_LONGBLOB, &packed);
    TypeDestroy(QX_TYPE_LONGBLOB, &stored);
    return ok;
}

// Recovers the packed bytes, then unpacks them into the variant. The variant's value is recreated
// only when it holds another kind; otherwise it is overwritten in place.
bool CompressedGet(const TCompressed* compressed, TVariant* variant) {
    if (!compressed || !variant || compressed->type == QX_TYPE_NONE || compressed->type >= QX_TYPE_COUNT) return false;
    TLongBlob* packed = NewLongBlob();
    if (!packed) return false;
    bool ok = StoredToPacked(compressed, packed);
    if (ok && variant->kind != compressed->type) ok = VariantCreateData(variant, compressed->type);
    if (ok) {
        // An empty packed blob has no buffer, so it is read as length 0.
        Unpacker unpacker(packed->data, packed->data ? packed->len : 0);
        ok = unpacker.Value(compressed->type, variant->value, 0);
    }
    TypeDestroy(QX_TYPE_LONGBLOB, &packed);
    return ok;
}

// With the same cType, values compare by size and stored bytes, with no unpacking. When either
// lacks useData they are equal only if both lack it. With different cType both are unpacked, so
// the same value stored plain and deflated compares equal.
bool CompressedEquals(const TCompressed* a, const TCompressed* b) {
    if (!a || !b || a->type != b->type) return false;
    if (a->cType == b->cType) {
        if (a->size != b->size) return false;
        if (!(a->useData && b->useData)) return a->useData == b->useData;
        const uint32_t n = a->size >= 2 ? a->size - 2u : 0;
        if (n == 0) return true;
        if (!a->data || !b->data || !a->data->data || !b->data->data || a->data->len < n || b->data->len < n) return false;
        return std::memcmp(a->data->data, b->data->data, n) == 0;
    }
    // Temporary variants for the unpacked values, released whatever the result.
    auto* va = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    auto* vb = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    const bool equal = va && vb && CompressedGet(a, va) && CompressedGet(b, vb) && TypeEquals(QX_TYPE_VARIANT, va, vb);
    TypeDestroy(QX_TYPE_VARIANT, &va);
    TypeDestroy(QX_TYPE_VARIANT, &vb);
    return equal;
}
