// The record codec: one pass over one buffer, a step per number, text or
// typed value. Every step checks the buffer bounds before it copies: an
// encoding that does not fit and a length prefix that runs past the buffer
// both fail the pass, and no byte outside the buffer is ever touched.
#include "storage/qx_record_codec.h"

#include <cstring>

#include "core/qx_assert.h"
#include "typed/typed_value.h"

namespace {

// The state of the one running pass, shared by every step below. Once a step fails, position may
// stand past size, because Take still advances it.
struct CodecPass {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
    uint32_t depth = 0;         // StartStruct nesting
    uint32_t variantDepth = 0;  // variants being decoded inside each other
    bool failed = false;
};

// The pass is process-wide: a nested StartStruct keeps its buffer and position, so inner encodings
// continue where the outer one stands.
CodecPass gPass;

// Zero once the position has run past the end, so every step after a failed Take finds no room.
uint32_t Remaining() { return gPass.position <= gPass.size ? gPass.size - gPass.position : 0; }

bool Fail() {
    gPass.failed = true;
    return false;
}

// Reserves n bytes at the position: their start, or null (and the pass fails)
// when they do not fit. The position advances by n in both cases.
uint8_t* Take(uint32_t n) {
    // Until a step fails, the pass never stands past the end of its buffer.
    QX_ASSERT(gPass.failed || gPass.position <= gPass.size);
    // Take moves no byte itself; it only reserves room, so a step that forgets StartStruct shows
    // up here.
    QX_ASSERT(gPass.depth > 0);  // every step runs inside a pass
    uint8_t* at = nullptr;
    // A step only gets a pointer while the pass is still good and the n bytes fit in the buffer.
    if (!gPass.failed && n <= Remaining() && gPass.buffer) at = gPass.buffer + gPass.position;
    if (n > Remaining() || !gPass.buffer) gPass.failed = true;
    // The position advances even on failure and saturates instead of wrapping. Example: position
    // 10, size 12, n 4 gives null, failed set, position 14, and Remaining() 0 from then on.
    gPass.position = n > UINT32_MAX - gPass.position ? UINT32_MAX : gPass.position + n;
    return at;
}

// A zero-length run touches no byte and only reports whether the pass is still good. Writing with
// null data reserves the bytes and leaves them as the buffer holds them.
bool Bytes(uint8_t* data, uint32_t n, bool read) {
    if (n == 0) return !gPass.failed;
    uint8_t* at = Take(n);
    if (!at) return false;
    if (read)
        std::memcpy(data, at, n);
    else if (data)
        std::memcpy(at, data, n);
    return true;
}

// Copies width bytes (1, 2 or 4), lowest byte first. Example: 0x1234 with width 2 is written as
// 0x34, 0x12.
bool Number(uint32_t* value, uint32_t width, bool read) {
    uint8_t* at = Take(width);
    if (!at) return false;
    if (read) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i) v |= uint32_t{at[i]} << (8 * i);
        *value = v;
    } else {
        for (uint32_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(*value >> (8 * i));
    }
    return true;
}

// Widens the value to 32 bits for Number. On read, the decoded number is cut back to T.
template <typename T>
bool Fixed(void* value, bool read) {
    uint32_t v = 0;
    if (!read) v = static_cast<uint32_t>(*static_cast<T*>(value));
    if (!Number(&v, sizeof(T), read)) return false;
    if (read) *static_cast<T*>(value) = static_cast<T>(v);
    return true;
}

// Reads a length prefix of `width` bytes and checks that `length * unit`
// bytes follow in the buffer; false (pass failed) when they do not.
bool ReadLength(uint32_t width, uint32_t unit, uint32_t* length) {
    // The product is taken in 64 bits so that a large count times its unit cannot wrap. Example:
    // count 40000 with unit 2 needs 80000 bytes, and it fails when only 50000 remain.
    if (!Number(length, width, true)) return false;
    if (uint64_t{*length} * unit > Remaining()) return Fail();
    return true;
}

// A length-prefixed byte run (blob, longBlob, itemArray, texts).
template <typename Rec, typename ResizeFn>
bool Run(Rec* rec, uint32_t width, uint32_t maxLength, ResizeFn resize, bool read) {
    // On write, the prefix carries rec->len. On read, the length is checked against the bytes
    // left, then against maxLength, and only then is the value resized.
    uint32_t length = rec->len;
    if (read) {
        if (!ReadLength(width, 1, &length)) return false;
        if (length > maxLength || !resize(rec, length)) return Fail();
        return Bytes(rec->data, length, true);
    }
    if (!Number(&length, width, false)) return false;
    return Bytes(rec->data, length, false);
}

// The fewest bytes one element of a list encodes to: an empty text, item or
// variant is its length field or kind byte alone.
uint32_t SmallestEncoding(uint32_t elementKind) {
    // Used as the unit of a list's count check, so a count that needs more bytes than remain is
    // refused before any element is made. Example: 1000 dwords need at least 4000 bytes.
    switch (elementKind) {
        case QX_TYPE_LONGSTRING:
        case QX_TYPE_ITEMARRAY:
        case QX_TYPE_WORD: return 2;
        case QX_TYPE_DWORD: return 4;
        default: return 1;  // string, variant, byte, boolean
    }
}

// The count is a 16-bit prefix. On write, a list without items counts as empty.
bool List(uint32_t kind, TList* list, bool read) {
    const uint32_t element = TypeListElementKind(kind);
    uint32_t count = list->items ? list->count : 0;
    if (read) {
        // The count is checked against the bytes left before anything is made.
        if (!ReadLength(2, SmallestEncoding(element), &count)) return false;
        if (!TypeListResize(kind, list, count)) return Fail();
    } else if (!Number(&count, 2, false)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A decoded list may have slots without a value yet; each one gets a fresh element of the
        // list's element kind before it is read.
        if (!list->items[i] && !(list->items[i] = TypeCreate(element))) return Fail();
        if (!IOType(element, list->items[i], read)) return false;
    }
    return true;
}

// On write: the kind byte, then the held value, or nothing more for none. On read: the kind is
// checked, the nesting is limited, and the held value is replaced before decoding.
bool Variant(TVariant* variant, bool read) {
    uint32_t kind = variant->kind;
    if (!read) {
        if (!Number(&kind, 1, false)) return false;
        return kind == QX_TYPE_NONE || IOType(kind, variant->value, false);
    }
    if (!Number(&kind, 1, true)) return false;
    if (kind >= QX_TYPE_COUNT) return Fail();
    // With kCodecMaxDepth at 32, the 33rd variant nested inside variants fails the pass before
    // anything is allocated.
    if (gPass.variantDepth >= kCodecMaxDepth) return Fail();
    if (!VariantCreateData(variant, kind)) return Fail();
    if (kind == QX_TYPE_NONE) return true;
    // The depth is raised only around the nested decode, so it counts nesting, not how many
    // variants a record holds.
    ++gPass.variantDepth;
    const bool ok = IOType(kind, variant->value, true);
    --gPass.variantDepth;
    return ok;
}

// The header is size (2), cType (1) and type (1). The stored bytes number size - 2. Example: size
// 10 gives 8 stored bytes, and any size up to 2 gives none.
bool Compressed(TCompressed* c, bool read) {
    uint32_t size = c->size;
    uint32_t cType = c->cType;
    uint32_t type = c->type;
    if (!Number(&size, 2, read) || !Number(&cType, 1, read) || !Number(&type, 1, read)) return false;
    const uint32_t stored = size > 2 ? size - 2 : 0;
    if (read) {
        if (stored > Remaining()) return Fail();
        c->size = static_cast<uint16_t>(size);
        c->cType = cType;
        c->type = type;
    }
    // Without useData, the stored bytes are reserved: skipped on read, and left as the buffer
    // holds them on write.
    if (!c->useData) return Take(stored) != nullptr || stored == 0;
    if (!c->data && !(c->data = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB)))) return Fail();
    if (read) {
        if (!BlobResize(c->data, stored)) return Fail();
        return Bytes(c->data->data, stored, true);
    }
    // Stored bytes the value does not hold are written as zeros.
    const uint32_t have = c->data->len < stored ? c->data->len : stored;
    uint8_t* at = Take(stored);
    if (!at && stored) return false;
    if (have) std::memcpy(at, c->data->data, have);
    return true;
}

// On write, the value is encoded into a local array and then copied through Bytes.
bool Varint(uint32_t* value, bool read) {
    if (!read) {
        uint8_t bytes[4];
        const uint32_t n = VarintEncode(*value, bytes);
        return Bytes(bytes, n, false);
    }
    uint32_t v = 0;
    // On read, the value is decoded in place. Remaining() bounds the decoder, so it never looks
    // past the buffer, and a failed pass decodes nothing.
    const uint32_t used =
        gPass.failed || !gPass.buffer ? 0 : VarintDecode(gPass.buffer + gPass.position, Remaining(), &v);
    if (used == 0) return Fail();
    QX_ASSERT(used <= Remaining());
    // The position advances here directly, without Take, by exactly the bytes the decoder used.
    gPass.position += used;
    *value = v;
    return true;
}

}  // namespace

// ---- passes ---------------------------------------------------------------------------

void StartStruct(uint8_t* buffer, uint32_t size) {
    // Only the outermost call resets the pass. Nested calls ignore their buffer and size and only
    // raise the depth.
    if (gPass.depth++ > 0) return;
    gPass.buffer = buffer;
    // A null buffer gets size 0, so any step that needs a byte fails the pass.
    gPass.size = buffer ? size : 0;
    gPass.position = 0;
    gPass.variantDepth = 0;
    gPass.failed = false;
}

bool StopStruct() {
    QX_ASSERT(gPass.depth > 0);  // every pass that ends was started
    if (gPass.depth > 0) --gPass.depth;
    // The depth drops even for a failed pass. A pass that processed no byte (only none values,
    // say) reports failure as well.
    return !gPass.failed && gPass.position > 0;
}

uint32_t CodecPosition() { return gPass.position; }

// ---- raw steps --------------------------------------------------------------------------

bool IOByte_(uint8_t* value, uint32_t count, bool read) {
    // A null array fails the pass only when there is something to copy.
    if (!value && count) return Fail();
    return Bytes(value, count, read);
}

bool IOWord_(uint16_t* value, uint32_t count, bool read) {
    if (!value && count) return Fail();
    // Stops at the first element that fails. With a count of 0, it reports whether an earlier step
    // failed.
    for (uint32_t i = 0; i < count; ++i)
        if (!Fixed<uint16_t>(&value[i], read)) return false;
    return !gPass.failed;
}

bool IODWord_(uint32_t* value, uint32_t count, bool read) {
    if (!value && count) return Fail();
    for (uint32_t i = 0; i < count; ++i)
        if (!Fixed<uint32_t>(&value[i], read)) return false;
    return !gPass.failed;
}

// A string has a one-byte length prefix (at most 255); a longString has a two-byte prefix (at most
// 65535).
bool ReadString_(TString* value) { return value ? Run(value, 1, 255, StringResize, true) : Fail(); }
bool WriteString_(const TString* value) {
    return value ? Run(const_cast<TString*>(value), 1, 255, StringResize, false) : Fail();
}
bool ReadLongString_(TLongString* value) { return value ? Run(value, 2, 65535, LongStringResize, true) : Fail(); }
bool WriteLongString_(const TLongString* value) {
    return value ? Run(const_cast<TLongString*>(value), 2, 65535, LongStringResize, false) : Fail();
}

namespace {

// A value written takes the bytes TypeSize counts for it. A bitmap is never
// stored, so a variant or structure that holds one takes fewer.
bool WrittenAsCounted(uint32_t kind, const void* value, uint32_t written) {
    // A bitmap writes nothing. A variant or struct may write fewer bytes than TypeSize counts,
    // because a bitmap inside it is skipped.
    if (kind == QX_TYPE_BITMAP) return written == 0;
    const uint32_t counted = TypeSize(kind, value);
    return kind == QX_TYPE_VARIANT || kind == QX_TYPE_STRUCT ? written <= counted : written == counted;
}

bool TypeStep(uint32_t kind, void* value, bool read);

}  // namespace

// Wraps TypeStep so that asserts can compare the bytes written with TypeSize for the same value.
bool IOType(uint32_t kind, void* value, bool read) {
    const uint32_t start = gPass.position;
    const bool ok = TypeStep(kind, value, read);
    QX_ASSERT(!ok || read || WrittenAsCounted(kind, value, gPass.position - start));
    (void)start;
    return ok;
}

namespace {

bool TypeStep(uint32_t kind, void* value, bool read) {
    // Once the pass has failed, every later step does nothing and returns false.
    if (gPass.failed) return false;
    if (kind == QX_TYPE_NONE || kind == QX_TYPE_BITMAP) return true;
    // None and bitmap are handled before this point, so a null value is accepted for them only.
    if (!value || kind >= QX_TYPE_COUNT) return Fail();
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_SBYTE:
            return Fixed<uint8_t>(value, read);
        case QX_TYPE_WORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
        case QX_TYPE_SWORD:
            return Fixed<uint16_t>(value, read);
        case QX_TYPE_DWORD:
        case QX_TYPE_MONEY:
        case QX_TYPE_SDWORD:
            return Fixed<uint32_t>(value, read);
        case QX_TYPE_STRING:
            return read ? ReadString_(static_cast<TString*>(value)) : WriteString_(static_cast<TString*>(value));
        case QX_TYPE_LONGSTRING:
            return read ? ReadLongString_(static_cast<TLongString*>(value))
                        : WriteLongString_(static_cast<TLongString*>(value));
        case QX_TYPE_BCDSTRING: {
            auto* bcd = static_cast<TBcdString*>(value);
            // A bcdString without data is written as 0 digits. The byte count rounds up: 5 digits
            // take 3 bytes.
            uint32_t digits = bcd->data ? bcd->digits : 0;
            if (read) {
                if (!Number(&digits, 1, true)) return false;
                // The bytes are checked before the resize, so a bad digit count allocates nothing.
                if ((digits + 1) / 2 > Remaining() || !BCDStringResize(bcd, digits)) return Fail();
            } else if (!Number(&digits, 1, false)) {
                return false;
            }
            return Bytes(bcd->data, (digits + 1) / 2, read);
        }
        case QX_TYPE_BLOB:
            return Run(static_cast<TBlob*>(value), 2, 65535, BlobResize, read);
        case QX_TYPE_ITEMARRAY:
            return Run(static_cast<TItemArray*>(value), 2, 65535, ItemArrayResize, read);
        case QX_TYPE_LONGBLOB:
            return Run(static_cast<TLongBlob*>(value), 4, UINT32_MAX, LongBlobResize, read);
        // A bit set is stored in whole bytes: 10 bits take 2.
        case QX_TYPE_BITS: {
            auto* bits = static_cast<TBits*>(value);
            uint32_t count = bits->data ? bits->count : 0;
            if (read) {
                if (!Number(&count, 2, true)) return false;
                if ((count + 7) / 8 > Remaining() || !BitsResize(bits, count)) return Fail();
            } else if (!Number(&count, 2, false)) {
                return false;
            }
            return Bytes(bits->data, (count + 7) / 8, read);
        }
        case QX_TYPE_CRYPT: {
            auto* crypt = static_cast<TCrypt*>(value);
            uint32_t length = crypt->data ? crypt->len : 0;
            if (read) {
                // The one-byte length is checked against the bytes left before the resize.
                if (!ReadLength(1, 1, &length)) return false;
                if (!CryptResize(crypt, length)) return Fail();
            } else if (!Number(&length, 1, false)) {
                return false;
            }
            return Bytes(crypt->data, length, read);
        }
        case QX_TYPE_VARIANT:
            return Variant(static_cast<TVariant*>(value), read);
        // The date is written first, then the time, each as 16 bits.
        case QX_TYPE_DATETIME: {
            auto* dt = static_cast<TDateTime*>(value);
            return Fixed<uint16_t>(&dt->date, read) && Fixed<uint16_t>(&dt->time, read);
        }
        case QX_TYPE_COMPRESSED:
            return Compressed(static_cast<TCompressed*>(value), read);
        // Four single bytes, in the order major, minor, release, build.
        case QX_TYPE_VERSION: {
            auto* v = static_cast<TVersion*>(value);
            return Bytes(&v->major, 1, read) && Bytes(&v->minor, 1, read) && Bytes(&v->release, 1, read) &&
                   Bytes(&v->build, 1, read);
        }
        case QX_TYPE_VARINT:
            return Varint(static_cast<uint32_t*>(value), read);
        default:
            // Every kind not handled above must be a list kind, known by having an element kind;
            // any other kind fails the pass.
            if (TypeListElementKind(kind) == QX_TYPE_NONE) return Fail();
            return List(kind, static_cast<TList*>(value), read);
    }
}

}  // namespace

// ---- record codec functions ----------------------------------------------------------------

bool IOFuncType(uint32_t kind, uint8_t* buffer, uint32_t size, void* value, uint8_t direction) {
    // Direction 1 reads, and any other value writes. The result of IOType is not needed, because a
    // failing step marks the pass failed and StopStruct reports it.
    StartStruct(buffer, size);
    IOType(kind, value, direction == 1);
    return StopStruct();
}

// Each of these wrappers runs IOFuncType with a fixed kind.
bool IOFuncByte(uint8_t* buffer, uint32_t size, void* value, uint8_t direction) {
    return IOFuncType(QX_TYPE_BYTE, buffer, size, value, direction);
}
bool IOFuncWord(uint8_t* buffer, uint32_t size, void* value, uint8_t direction) {
    return IOFuncType(QX_TYPE_WORD, buffer, size, value, direction);
}
bool IOFuncDWord(uint8_t* buffer, uint32_t size, void* value, uint8_t direction) {
    return IOFuncType(QX_TYPE_DWORD, buffer, size, value, direction);
}
bool IOFuncString(uint8_t* buffer, uint32_t size, void* value, uint8_t direction) {
    return IOFuncType(QX_TYPE_STRING, buffer, size, value, direction);
}

// ---- varint ----------------------------------------------------------------------------------

uint32_t VarintEncode(uint32_t v, uint8_t* out) {
    // Each byte before the last has its top bit set. Example: 300 is 0x82, 0x2C. The four-byte
    // form keeps 8 bits in its last byte, which caps it at 29 bits.
    if (v <= 0x7Fu) {
        out[0] = static_cast<uint8_t>(v);
        return 1;
    }
    if (v <= 0x3FFFu) {
        out[0] = static_cast<uint8_t>((v >> 7) | 0x80u);
        out[1] = static_cast<uint8_t>(v & 0x7Fu);
        return 2;
    }
    if (v <= 0x1FFFFFu) {
        out[0] = static_cast<uint8_t>((v >> 14) | 0x80u);
        out[1] = static_cast<uint8_t>((v >> 7) | 0x80u);
        out[2] = static_cast<uint8_t>(v & 0x7Fu);
        return 3;
    }
    if (v <= 0x1FFFFFFFu) {
        out[0] = static_cast<uint8_t>((v >> 22) | 0x80u);
        out[1] = static_cast<uint8_t>((v >> 15) | 0x80u);
        out[2] = static_cast<uint8_t>((v >> 8) | 0x80u);
        out[3] = static_cast<uint8_t>(v & 0xFFu);
        return 4;
    }
    // Values above 0x1FFFFFFF become the single byte 0, so they decode as 0.
    out[0] = 0;
    return 1;
}

uint32_t VarintDecode(const uint8_t* bytes, uint32_t size, uint32_t* v) {
    uint32_t n = 0;
    // Scans at most four bytes, stopping at the first byte without its top bit. Returns 0 when
    // size ends before that byte is reached.
    while (n < 4) {
        if (n >= size) return 0;
        if (!(bytes[n++] & 0x80u)) break;
    }
    const uint32_t b0 = bytes[0] & 0x7Fu;
    switch (n) {
        // A one-byte form is below 0x80, so it is taken as it is.
        case 1: *v = bytes[0]; break;
        case 2: *v = (b0 << 7) + bytes[1]; break;
        case 3: *v = (b0 << 14 | uint32_t{bytes[1] & 0x7Fu} << 7) + bytes[2]; break;
        // The fourth byte is taken whole, top bit included. It is the fourth byte whether or not
        // its top bit is set.
        default: *v = (b0 << 22 | uint32_t{bytes[1] & 0x7Fu} << 15 | uint32_t{bytes[2] & 0x7Fu} << 8) + bytes[3]; break;
    }
    return n;
}
