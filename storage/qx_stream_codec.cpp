// The stream codec of typed values (see qx_stream_codec.h for the layout).
#include "storage/qx_stream_codec.h"

#include <cstring>

#include "core/qx_assert.h"
#include "storage/qx_stream.h"
#include "storage/qx_stream_internal.h"
#include "typed/typed_value.h"

namespace {

// -7 is returned for any kind the switch in Value does not list, and for a variant whose held kind
// is QX_TYPE_COUNT or above.
constexpr int32_t kUnsupported = QX_STREAM_E_NOTAVAIL;  // -7
// -3 covers a null value or list, nesting deeper than kQxStreamCodecDepth, and a failed count or
// length field of a blob, bits value or list, which is reported as this code instead of the
// stream's error.
constexpr int32_t kBadCount = -3;
// -4 is returned when a resize function fails or when a list slot is still null after resizing.
constexpr int32_t kNoResize = -4;

// The direction is fixed at construction: read_ decides whether each helper fills memory from the
// stream or sends memory to it, so the one switch in Value both encodes and decodes. Each result
// is the sum of the bytes moved, and the first negative result stops the walk.
class Codec {
public:
    Codec(QxStream* stream, bool read) : stream_(stream), read_(read) {}

    int32_t Value(uint32_t kind, void* value, int depth);

private:
    // Moves exactly length bytes between memory and the stream.
    int32_t Bytes(void* data, uint32_t length) {
        // A zero length returns 0 before any copy, so an empty string or blob costs only its
        // length field and its null data pointer is never used.
        if (length == 0) return 0;
        if (!read_) {
            // QxStreamWriteAll repeats partial writes, so anything short of length is a failure:
            // the stream's negative error, or -8 when the stream reports none.
            const uint32_t done = QxStreamWriteAll(stream_, static_cast<const uint8_t*>(data), length);
            if (done == length) return static_cast<int32_t>(length);
            const int32_t error = QxStreamGetLastError(stream_);
            return error < 0 ? error : QX_STREAM_E_WRITE;
        }
        auto* out = static_cast<uint8_t*>(data);
        uint32_t got = 0;
        // A read may return fewer bytes than asked, so this loops. A result of 0 means the data
        // ended early and becomes the read error, as does a stream claiming more than it was asked
        // for.
        while (got < length) {
            const int32_t n = QxStreamRead(stream_, out + got, length - got);
            if (n < 0) return n;
            if (n == 0 || static_cast<uint32_t>(n) > length - got) return QX_STREAM_E_READ;
            got += static_cast<uint32_t>(n);
        }
        return static_cast<int32_t>(length);
    }
    // A little-endian number of width bytes held in *value.
    template <typename T>
    int32_t Number(T* value) {
        // Byte i carries bits 8*i to 8*i+7, so a uint16_t 0x1234 goes out as 0x34 then 0x12.
        // Reading puts it back together the same way, so the bytes are the same on any host.
        uint8_t bytes[sizeof(T)];
        if (!read_) {
            for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(*value) >> (8 * i));
        }
        const int32_t r = Bytes(bytes, sizeof(T));
        if (r < 0) return r;
        if (read_) {
            uint64_t v = 0;
            for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
            *value = static_cast<T>(v);
        }
        return r;
    }
    int32_t String(TString* s);
    int32_t Lines(TList* list, uint32_t kind, int depth);

    QxStream* stream_;
    bool read_;
};

int32_t Codec::String(TString* s) {
    if (!s) return kBadCount;
    // A string with no data goes out as length 0. On read, the length byte resizes the string
    // first so Bytes copies straight into its data; "abc" travels as 03 'a' 'b' 'c' and returns 1
    // + 3 = 4.
    uint8_t length = s->data ? s->len : 0;
    int32_t total = Number(&length);
    if (total < 0) return total;
    if (read_ && !StringResize(s, length)) return kNoResize;
    const int32_t r = Bytes(s->data, length);
    return r < 0 ? r : total + r;
}

int32_t Codec::Lines(TList* list, uint32_t kind, int depth) {
    if (!list) return kBadCount;
    uint16_t count = list->count;
    // The count is 16 bits wide, so a list carries at most 65535 lines or fields.
    int32_t total = Number(&count);
    if (total < 0) return kBadCount;
    if (read_) {
        const bool resized = kind == QX_TYPE_STRUCT ? StructResize(list, count)
                             : kind == QX_TYPE_MEMO ? MemoResize(list, count)
                                                    : StringListResize(list, count);
        // The count is checked again after resizing, so a resizer that leaves a different number
        // of items is caught before items is indexed.
        if (!resized || list->count != count) return kNoResize;
    }
    for (uint32_t i = 0; i < count; ++i) {
        void* item = list->items[i];
        if (!item) return kNoResize;
        // Struct fields are variants one level deeper, each with its own kind byte; memo and
        // string-list lines are strings. A memo of "a" and "bc" totals 2 + 2 + 3 = 7 bytes.
        const int32_t r = kind == QX_TYPE_STRUCT ? Value(QX_TYPE_VARIANT, item, depth + 1)
                                                 : String(static_cast<TString*>(item));
        if (r < 0) return r;
        total += r;
    }
    return total;
}

int32_t Codec::Value(uint32_t kind, void* value, int depth) {
    if (!value) return kBadCount;
    // depth grows by one at each variant and struct field, so a stream of endlessly nested
    // variants is refused here instead of deepening the recursion.
    if (depth > kQxStreamCodecDepth) return kBadCount;
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_SBYTE:
            return Bytes(value, 1);
        case QX_TYPE_WORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
        case QX_TYPE_SWORD:
            return Number(static_cast<uint16_t*>(value));
        case QX_TYPE_DWORD:
        case QX_TYPE_MONEY:
        case QX_TYPE_SDWORD:
            return Number(static_cast<uint32_t*>(value));
        case QX_TYPE_STRING:
            return String(static_cast<TString*>(value));
        case QX_TYPE_BLOB: {
            auto* blob = static_cast<TBlob*>(value);
            uint16_t length = blob->data ? blob->len : 0;
            const int32_t total = Number(&length);
            if (total < 0) return kBadCount;
            if (read_ && !BlobResize(blob, length)) return kNoResize;
            const int32_t r = Bytes(blob->data, length);
            return r < 0 ? r : total + r;
        }
        case QX_TYPE_BITS: {
            auto* bits = static_cast<TBits*>(value);
            uint16_t count = bits->data ? bits->count : 0;
            const int32_t total = Number(&count);
            if (total < 0) return kBadCount;
            if (read_ && !BitsResize(bits, count)) return kNoResize;
            // Bits are packed eight to a byte, so a count of 10 is followed by (10 + 7) / 8 = 2
            // bytes.
            const int32_t r = Bytes(bits->data, (static_cast<uint32_t>(count) + 7) / 8);
            return r < 0 ? r : total + r;
        }
        case QX_TYPE_VARIANT: {
            auto* variant = static_cast<TVariant*>(value);
            uint8_t held = static_cast<uint8_t>(variant->kind);
            // On write, an out-of-range kind is refused before its byte goes out. On read, the
            // same check runs after the byte arrives, before VariantCreateData makes a value of
            // that kind.
            if (!read_ && variant->kind >= QX_TYPE_COUNT) return kUnsupported;
            const int32_t total = Bytes(&held, 1);
            if (total < 0) return total;
            if (read_) {
                if (held >= QX_TYPE_COUNT) return kUnsupported;
                if (!VariantCreateData(variant, held)) return kNoResize;
            }
            // A variant of kind none is only its kind byte.
            if (held == QX_TYPE_NONE) return total;
            const int32_t r = Value(held, variant->value, depth + 1);
            return r < 0 ? r : total + r;
        }
        case QX_TYPE_MEMO:
        case QX_TYPE_STRINGLIST:
        case QX_TYPE_STRUCT:
            return Lines(static_cast<TList*>(value), kind, depth);
        case QX_TYPE_DATETIME: {
            auto* dt = static_cast<TDateTime*>(value);
            const int32_t a = Number(&dt->date);
            if (a < 0) return a;
            const int32_t b = Number(&dt->time);
            return b < 0 ? b : a + b;
        }
        case QX_TYPE_VERSION:
            // The four version bytes are copied as they lie in memory, with no byte-order step.
            return Bytes(value, 4);
        default:
            return kUnsupported;
    }
}

}  // namespace

int32_t IOStreamType(uint32_t kind, void* value, bool read, QxStream* stream) {
    if (!stream) return QX_STREAM_E_NOSTREAM;
    // Each call starts a new Codec at depth 0; nothing carries over between calls.
    Codec codec(stream, read);
    const int32_t count = codec.Value(kind, value, 0);
    // A value written takes the bytes TypeSize counts for it.
    QX_ASSERT(read || count < 0 || static_cast<uint32_t>(count) == TypeSize(kind, value));
    return count;
}
