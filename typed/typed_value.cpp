// Typed values: the table of kinds (name, record size, element kind and the
// generic operations of each kind) and the generic operations (create,
// destroy, reset, copy, compare, size, assign) that dispatch through it.
// A new kind is one row of kKinds and the operations its record needs.
#include "typed/typed_value.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_internal.h"

using namespace typed_detail;

namespace {

bool bytesEqual(const uint8_t* a, const uint8_t* b, size_t n) {
    // Zero bytes are equal even with null pointers. Otherwise null equals only null.
    if (n == 0) return true;
    if (!a || !b) return a == b;
    return std::memcmp(a, b, n) == 0;
}

// Makes the bytes of a blob-like record (blob, itemArray, longBlob) a copy of
// another's, reusing the destination's buffer.
template <typename Rec>
bool copyBlobBytes(Rec* dst, const Rec* src) {
    // dst->len is set only after the buffer has the new size, so on failure dst keeps its old
    // bytes and length.
    if (!bufferResize(&dst->data, dst->len, src->len)) return false;
    if (src->len && src->data) std::memcpy(dst->data, src->data, src->len);
    dst->len = src->len;
    return true;
}

template <typename Rec>
bool blobEqual(const Rec* a, const Rec* b) {
    if (!a || !b) return a == b;
    return a->len == b->len && bytesEqual(a->data, b->data, a->len);
}

bool variantEqual(const TVariant* a, const TVariant* b) {
    if (a->kind != b->kind) return false;
    // Two empty variants hold the same nothing.
    if (a->kind == QX_TYPE_NONE) return true;
    // A variant whose kind has no value equals only another variant with no value.
    if (!a->value || !b->value) return a->value == b->value;
    return TypeEquals(a->kind, a->value, b->value);
}

bool bitmapEqual(const TBitmap* a, const TBitmap* b) {
    // Only height, width and pixel bytes are compared. A missing pixel record counts as an empty
    // longBlob, so a null one equals a zero-length one.
    if (a->height != b->height || a->width != b->width) return false;
    const TLongBlob empty{0, nullptr};
    return blobEqual(a->data ? a->data : &empty, b->data ? b->data : &empty);
}

uint32_t varintSize(uint32_t v) {
    // Seven value bits per byte. For example, 300 takes 2 bytes and 0x1FFFFF takes 3.
    if (v <= 0x7Fu) return 1;
    if (v <= 0x3FFFu) return 2;
    if (v <= 0x1FFFFFu) return 3;
    if (v <= 0x1FFFFFFFu) return 4;
    return 1;  // cannot be encoded: the codec writes a single 0 byte
}

// Copies the held value of a blob-like inner record, making the inner
// record when the destination has none.
template <typename Rec>
bool assignInner(uint32_t kind, Rec** dst, const Rec* src) {
    // A null source leaves the destination's inner record as it is.
    if (!src) return true;
    if (!*dst) {
        *dst = static_cast<Rec*>(TypeCreate(kind));
        if (!*dst) return false;
    }
    return copyBlobBytes(*dst, src);
}

// Copies the lines of a memo or string list (Line: TString or TLongString),
// each as a C text: it ends at its first NUL.
template <typename Line>
bool dupLines(TList* d, const TList* s, uint32_t elemKind) {
    for (uint32_t i = 0; i < listCount(s); ++i) {
        auto* line = static_cast<const Line*>(s->items[i]);
        // A null line is added as an empty line.
        const uint8_t* bytes = line ? line->data : nullptr;
        uint32_t n = bytes ? static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(bytes), line->len)) : 0;
        // The copy stops at the first line that can't be added; lines already added stay in d.
        if (!textListAdd(d, elemKind, bytes, n)) return false;
    }
    return true;
}

// ---- per-kind operations ---------------------------------------------------------
// Each takes the kind (for operations shared by several kinds) and a record
// of that kind, never null.

// Plain numbers (and the pairs / quads of them): zeroed, copied and compared
// byte for byte.
bool resetPlain(uint32_t kind, void* value);
bool assignPlain(uint32_t kind, void* dst, const void* src);
bool equalsPlain(uint32_t kind, const void* a, const void* b);
// Fixed-size kinds encode to kBytes whatever the value holds.
template <uint32_t kBytes>
uint64_t sizeFixed(uint32_t, const void*) {
    return kBytes;
}
// Used by kinds whose record owns no memory; TypeDestroy then only frees the record.
void destroyNothing(uint32_t, void*) {}
// A fresh record made equal to the value by assignment (the kinds whose copy
// is their assignment).
bool dupByAssign(uint32_t kind, void* copy, const void* value) { return assignValue(kind, copy, value); }

bool equalsBoolean(uint32_t, const void* a, const void* b) {
    // Any nonzero byte means true, so 1 and 255 compare equal.
    return (*static_cast<const uint8_t*>(a) != 0) == (*static_cast<const uint8_t*>(b) != 0);
}
bool resetVersion(uint32_t, void* value) {
    *static_cast<TVersion*>(value) = TVersion{1, 0, 0, 0};
    return true;
}
uint64_t sizeVarint(uint32_t, const void* value) { return varintSize(*static_cast<const uint32_t*>(value)); }

// string and longString (Rec: TString or TLongString; lenPrefix: bytes of the
// encoded length).
template <typename Rec>
bool resetText(uint32_t, void* value) {
    *static_cast<Rec*>(value) = Rec{1, 0, nullptr};
    return true;
}
template <typename Rec>
void destroyText(uint32_t, void* value) {
    // Only the text buffer is freed; TypeDestroy frees the record itself.
    QX_MemFree(&static_cast<Rec*>(value)->data);
}
template <typename Rec>
bool dupText(uint32_t, void* copy, const void* value) {
    auto* d = static_cast<Rec*>(copy);
    auto* s = static_cast<const Rec*>(value);
    d->zeroTerminated = s->zeroTerminated;
    // The copy is a fresh record with no buffer, so its old length is 0. len is copied only after
    // the store succeeds.
    if (!textStore(&d->data, 0, d->zeroTerminated, s->data, s->data ? s->len : 0)) return false;
    d->len = s->data ? s->len : 0;
    return true;
}
template <typename Rec, typename Len>
bool assignText(uint32_t, void* dst, const void* src) {
    // All len bytes, embedded NULs included.
    auto* d = static_cast<Rec*>(dst);
    auto* s = static_cast<const Rec*>(src);
    uint32_t n = s->data ? s->len : 0;
    // The buffer is sized for the source's zero-termination, and the flag is copied after it.
    // Buffer layout and flag therefore agree once the call succeeds.
    if (!textResize(&d->data, d->len, d->zeroTerminated, n, s->zeroTerminated)) return false;
    if (n) std::memcpy(d->data, s->data, n);
    d->len = static_cast<Len>(n);
    d->zeroTerminated = s->zeroTerminated;
    return true;
}
bool equalsString(uint32_t, const void* a, const void* b) {
    return StringEquals(static_cast<const TString*>(a), static_cast<const TString*>(b));
}
bool equalsLongString(uint32_t, const void* a, const void* b) {
    return LongStringEquals(static_cast<const TLongString*>(a), static_cast<const TLongString*>(b));
}
template <typename Rec, uint32_t kLenPrefix>
uint64_t sizeText(uint32_t, const void* value) {
    // The text length plus its length prefix. For example, a string of 10 bytes takes 11, a
    // longString 12 and a longBlob 14; blob and itemArray use the 2-byte prefix.
    return uint64_t{static_cast<const Rec*>(value)->len} + kLenPrefix;
}

// bcdString
bool resetBcd(uint32_t, void* value) {
    *static_cast<TBcdString*>(value) = TBcdString{0, nullptr};
    return true;
}
void destroyBcd(uint32_t, void* value) { QX_MemFree(&static_cast<TBcdString*>(value)->data); }
bool assignBcd(uint32_t, void* dst, const void* src) {
    auto* d = static_cast<TBcdString*>(dst);
    auto* s = static_cast<const TBcdString*>(src);
    uint32_t digits = s->data ? s->digits : 0;
    // The old size comes from dst's digit count only when dst has a buffer.
    if (!bufferResize(&d->data, d->data ? bcdBytes(d->digits) : 0, bcdBytes(digits))) return false;
    if (digits) std::memcpy(d->data, s->data, bcdBytes(digits));
    d->digits = static_cast<uint8_t>(digits);
    return true;
}
bool equalsBcd(uint32_t, const void* a, const void* b) {
    auto* x = static_cast<const TBcdString*>(a);
    auto* y = static_cast<const TBcdString*>(b);
    // The digit counts must match, then the packed bytes are compared; 5 digits compare 3 bytes.
    return x->digits == y->digits && bytesEqual(x->data, y->data, bcdBytes(x->digits));
}
uint64_t sizeBcd(uint32_t, const void* value) {
    // The packed bytes plus one count byte: 5 digits take 3 + 1 = 4.
    return uint64_t{bcdBytes(static_cast<const TBcdString*>(value)->digits)} + 1;
}

// blob and itemArray (TBlob), longBlob (TLongBlob)
template <typename Rec>
bool resetBlob(uint32_t, void* value) {
    *static_cast<Rec*>(value) = Rec{0, nullptr};
    return true;
}
template <typename Rec>
void destroyBlob(uint32_t, void* value) {
    QX_MemFree(&static_cast<Rec*>(value)->data);
}
template <typename Rec>
bool assignBlob(uint32_t, void* dst, const void* src) {
    return copyBlobBytes(static_cast<Rec*>(dst), static_cast<const Rec*>(src));
}
template <typename Rec>
bool equalsBlob(uint32_t, const void* a, const void* b) {
    return blobEqual(static_cast<const Rec*>(a), static_cast<const Rec*>(b));
}

// bits
bool resetBits(uint32_t, void* value) {
    *static_cast<TBits*>(value) = TBits{0, nullptr};
    return true;
}
void destroyBits(uint32_t, void* value) { QX_MemFree(&static_cast<TBits*>(value)->data); }
bool assignBits(uint32_t, void* dst, const void* src) {
    auto* d = static_cast<TBits*>(dst);
    auto* s = static_cast<const TBits*>(src);
    uint32_t count = s->data ? s->count : 0;
    // Buffers are sized in whole bytes, so 12 bits need 2 bytes.
    if (!bufferResize(&d->data, d->data ? bitsBytes(d->count) : 0, bitsBytes(count))) return false;
    if (count) std::memcpy(d->data, s->data, bitsBytes(count));
    d->count = static_cast<uint16_t>(count);
    return true;
}
bool equalsBits(uint32_t, const void* a, const void* b) {
    auto* x = static_cast<const TBits*>(a);
    auto* y = static_cast<const TBits*>(b);
    return x->count == y->count && bytesEqual(x->data, y->data, bitsBytes(x->count));
}
uint64_t sizeBits(uint32_t, const void* value) {
    // Bytes for the bits plus a 2-byte count: 12 bits take 2 + 2 = 4.
    return uint64_t{bitsBytes(static_cast<const TBits*>(value)->count)} + 2;
}

// variant
bool resetVariant(uint32_t, void* value) {
    *static_cast<TVariant*>(value) = TVariant{0, nullptr};
    return true;
}
void destroyVariant(uint32_t, void* value) {
    auto* v = static_cast<TVariant*>(value);
    TypeDestroy(v->kind, &v->value);
}
bool dupVariant(uint32_t, void* copy, const void* value) {
    auto* d = static_cast<TVariant*>(copy);
    auto* s = static_cast<const TVariant*>(value);
    // A source with no kind or no value leaves the fresh copy empty, which counts as complete.
    if (s->kind == QX_TYPE_NONE || !s->value) return true;
    bool complete = true;
    d->value = dupValue(s->kind, s->value, &complete);
    // If no value could be made the copy stays empty with kind none. A partial value is kept, with
    // false returned.
    d->kind = d->value ? s->kind : QX_TYPE_NONE;
    return complete;
}
bool assignVariant(uint32_t, void* dst, const void* src) {
    auto* d = static_cast<TVariant*>(dst);
    auto* s = static_cast<const TVariant*>(src);
    // d's value is made anew when the kinds differ or d lacks one. If that fails,
    // VariantCreateData leaves d empty and the assignment fails.
    if (d->kind != s->kind || (s->kind != QX_TYPE_NONE && !d->value)) {
        if (!VariantCreateData(d, s->kind)) return false;
    }
    if (s->kind == QX_TYPE_NONE || !s->value) return true;
    return assignValue(s->kind, d->value, s->value);
}
bool equalsVariant(uint32_t, const void* a, const void* b) {
    return variantEqual(static_cast<const TVariant*>(a), static_cast<const TVariant*>(b));
}
uint64_t sizeVariant(uint32_t, const void* value) {
    auto* v = static_cast<const TVariant*>(value);
    // One kind byte plus the value. An empty variant takes 1, since sizeValue gives 0 for kind
    // none.
    return 1 + sizeValue(v->kind, v->value);
}

// crypt
bool resetCrypt(uint32_t, void* value) {
    auto* c = static_cast<TCrypt*>(value);
    *c = TCrypt{nullptr, nullptr, 0, 0, nullptr, &gCryptMethods[0]};
    c->key = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    c->initVector = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    // On false TypeCreate destroys the record, and destroyCrypt frees whichever blob was made.
    return c->key && c->initVector;
}
void destroyCrypt(uint32_t, void* value) {
    auto* c = static_cast<TCrypt*>(value);
    TypeDestroy(QX_TYPE_BLOB, &c->key);
    TypeDestroy(QX_TYPE_BLOB, &c->initVector);
    QX_MemFree(&c->data);
}
bool dupCrypt(uint32_t, void* copy, const void* value) {
    return cryptDupInto(static_cast<TCrypt*>(copy), static_cast<const TCrypt*>(value));
}
bool assignCrypt(uint32_t, void* dst, const void* src) {
    return cryptAssign(static_cast<TCrypt*>(dst), static_cast<const TCrypt*>(src));
}
bool equalsCrypt(uint32_t, const void* a, const void* b) {
    // CryptEquals takes non-const records, so constness is cast away here.
    return CryptEquals(static_cast<TCrypt*>(const_cast<void*>(a)), static_cast<TCrypt*>(const_cast<void*>(b)));
}
uint64_t sizeCrypt(uint32_t, const void* value) { return uint64_t{static_cast<const TCrypt*>(value)->len} + 1; }

// bitmap
bool resetBitmap(uint32_t, void* value) {
    auto* b = static_cast<TBitmap*>(value);
    *b = TBitmap{nullptr, 0, 0, 0};
    b->data = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    // False only when the pixel record could not be made; TypeCreate then discards the bitmap.
    return b->data != nullptr;
}
void destroyBitmap(uint32_t, void* value) { TypeDestroy(QX_TYPE_LONGBLOB, &static_cast<TBitmap*>(value)->data); }
bool assignBitmap(uint32_t, void* dst, const void* src) {
    auto* d = static_cast<TBitmap*>(dst);
    auto* s = static_cast<const TBitmap*>(src);
    // Dimensions and type are copied before the pixels, so they are already changed when the pixel
    // copy fails.
    d->height = s->height;
    d->width = s->width;
    d->type = s->type;
    return assignInner(QX_TYPE_LONGBLOB, &d->data, s->data);
}
bool equalsBitmap(uint32_t, const void* a, const void* b) {
    return bitmapEqual(static_cast<const TBitmap*>(a), static_cast<const TBitmap*>(b));
}
uint64_t sizeBitmap(uint32_t, const void* value) {
    // Width, height and type, then the pixels as a longBlob. The record codec
    // stores nothing for a bitmap: a buffer of this size is larger than its
    // encoding, never shorter.
    return 6 + sizeValue(QX_TYPE_LONGBLOB, static_cast<const TBitmap*>(value)->data);
}

// compressed: the packed bytes are held as they are; packing and unpacking
// belong to the compression code.
bool resetCompressed(uint32_t, void* value) {
    auto* c = static_cast<TCompressed*>(value);
    *c = TCompressed{0, 1, 0, 1, nullptr};
    c->data = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    return c->data != nullptr;
}
void destroyCompressed(uint32_t, void* value) { TypeDestroy(QX_TYPE_BLOB, &static_cast<TCompressed*>(value)->data); }
bool copyCompressed(TCompressed* d, const TCompressed* s, bool onlyUsedData) {
    // The header fields are copied in both cases.
    d->size = s->size;
    d->cType = s->cType;
    d->type = s->type;
    d->useData = s->useData;
    // A dup skips the stored bytes when useData is 0, leaving the copy's fresh empty blob. An
    // assignment copies them whatever useData says.
    if (onlyUsedData && !s->useData) return true;
    return assignInner(QX_TYPE_BLOB, &d->data, s->data);
}
bool dupCompressed(uint32_t, void* copy, const void* value) {
    return copyCompressed(static_cast<TCompressed*>(copy), static_cast<const TCompressed*>(value), true);
}
bool assignCompressed(uint32_t, void* dst, const void* src) {
    return copyCompressed(static_cast<TCompressed*>(dst), static_cast<const TCompressed*>(src), false);
}
bool equalsNever(uint32_t, const void*, const void*) {
    return false;  // compressed values are compared by the archive code, which can unpack them
}
uint64_t sizeCompressed(uint32_t, const void* value) {
    // size (2), cType (1), type (1), then size - 2 stored bytes; a value with
    // nothing stored (size 0 or 1) still takes the 4 bytes.
    uint32_t size = static_cast<const TCompressed*>(value)->size;
    // For example, size 10 takes 12 bytes.
    return uint64_t{std::max<uint32_t>(size, 2)} + 2;
}

// Lists: a count and a table of elements of the kind's element kind.
bool resetList(uint32_t, void* value) {
    *static_cast<TList*>(value) = TList{0, nullptr};
    return true;
}
// The element kind comes from the table row, so each element is destroyed with its own kind's
// operations.
void destroyList(uint32_t kind, void* value) { listClear(static_cast<TList*>(value), TypeListElementKind(kind)); }
bool assignList(uint32_t kind, void* dst, const void* src) {
    return listAssign(static_cast<TList*>(dst), static_cast<const TList*>(src), TypeListElementKind(kind));
}
bool equalsList(uint32_t kind, const void* a, const void* b) {
    return listEquals(static_cast<const TList*>(a), static_cast<const TList*>(b), TypeListElementKind(kind));
}
uint64_t sizeList(uint32_t kind, const void* value) {
    uint32_t elem = TypeListElementKind(kind);
    auto* l = static_cast<const TList*>(value);
    // Two bytes for the count, plus each element's encoded size. A null table or element adds 0,
    // so a byteList of 3 takes 5.
    uint64_t total = 2;
    for (uint32_t i = 0; i < l->count; ++i) total += sizeValue(elem, l->items ? l->items[i] : nullptr);
    return total;
}
// memo and stringList (TString lines), longMemo and longStringList (TLongString lines).
template <typename Line>
bool dupTextLines(uint32_t kind, void* copy, const void* value) {
    return dupLines<Line>(static_cast<TList*>(copy), static_cast<const TList*>(value), TypeListElementKind(kind));
}
// byteList ... booleanList: each element a copy of its number.
bool dupNumberList(uint32_t kind, void* copy, const void* value);
// array and struct: the element table is made at once; any element that
// can't be copied in full makes the whole copy fail.
bool dupElements(uint32_t kind, void* copy, const void* value) {
    auto* d = static_cast<TList*>(copy);
    auto* s = static_cast<const TList*>(value);
    uint32_t elem = TypeListElementKind(kind);
    // QX_MemCAlloc zeroes the table, so slots past the copied count stay null.
    if (listCount(s) && !QX_MemCAlloc(&d->items, listCount(s), sizeof(void*))) return false;
    for (uint32_t i = 0; i < listCount(s); ++i) {
        bool elementComplete = true;
        void* e = dupValue(elem, s->items[i], &elementComplete);
        // A null source element is copied as null. A missing or partial element copy ends the
        // whole copy.
        if ((s->items[i] && !e) || !elementComplete) {
            TypeDestroy(elem, &e);
            return false;
        }
        d->items[i] = e;
        // The count grows with each copied element, so destroying a failed copy frees exactly
        // those elements.
        d->count = static_cast<uint16_t>(i + 1);
    }
    return true;
}

// ---- the table of kinds ---------------------------------------------------------------

struct KindOps {
    uint32_t kind;
    const char* name;
    // The bytes TypeCreate allocates for the record, and the span the plain operations zero, copy
    // and compare.
    uint32_t recordSize;
    uint32_t elementKind;  // list kinds: the kind of their elements; otherwise none
    bool wholeOrNothing;   // TypeDup gives no copy rather than part of one
    bool (*reset)(uint32_t kind, void* value);  // false when an inner record could not be made
    void (*destroy)(uint32_t kind, void* value);  // frees what the record owns, not the record
    bool (*dup)(uint32_t kind, void* copy, const void* value);  // fills a fresh record; false: incomplete
    bool (*assign)(uint32_t kind, void* dst, const void* src);
    bool (*equals)(uint32_t kind, const void* a, const void* b);
    uint64_t (*size)(uint32_t kind, const void* value);  // encoded length
};

// Rows of the plain numbers and of the families that share their operations.
constexpr KindOps plain(uint32_t kind, const char* name, uint32_t bytes, uint64_t (*size)(uint32_t, const void*)) {
    // Plain rows have no element kind and keep partial copies. They duplicate through assignPlain,
    // a memcpy of recordSize bytes.
    return {kind, name, bytes, QX_TYPE_NONE, false, resetPlain, destroyNothing, dupByAssign, assignPlain, equalsPlain,
            size};
}
constexpr KindOps list(uint32_t kind, const char* name, uint32_t element, bool wholeOrNothing,
                       bool (*dup)(uint32_t, void*, const void*)) {
    // Every list kind shares reset, destroy, assign, equals and size; only the element kind, dup
    // and wholeOrNothing differ.
    return {kind, name, sizeof(TList), element, wholeOrNothing, resetList, destroyList, dup, assignList, equalsList,
            sizeList};
}

// Rows are indexed by kind, and the static_assert below checks that row k has kind k. Row 0 has
// null operations, and validKind rejects kind 0 before any operation is looked up.
constexpr KindOps kKinds[QX_TYPE_COUNT] = {
    {QX_TYPE_NONE, "none", 0, QX_TYPE_NONE, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    plain(QX_TYPE_BYTE, "byte", 1, sizeFixed<1>),
    plain(QX_TYPE_WORD, "word", 2, sizeFixed<2>),
    plain(QX_TYPE_DWORD, "dword", 4, sizeFixed<4>),
    {QX_TYPE_STRING, "string", sizeof(TString), QX_TYPE_NONE, false, resetText<TString>, destroyText<TString>,
     dupText<TString>, assignText<TString, uint8_t>, equalsString, sizeText<TString, 1>},
    {QX_TYPE_LONGSTRING, "longString", sizeof(TLongString), QX_TYPE_NONE, false, resetText<TLongString>,
     destroyText<TLongString>, dupText<TLongString>, assignText<TLongString, uint16_t>, equalsLongString,
     sizeText<TLongString, 2>},
    {QX_TYPE_BCDSTRING, "bcdString", sizeof(TBcdString), QX_TYPE_NONE, false, resetBcd, destroyBcd, dupByAssign,
     assignBcd, equalsBcd, sizeBcd},
    list(QX_TYPE_MEMO, "memo", QX_TYPE_STRING, false, dupTextLines<TString>),
    list(QX_TYPE_LONGMEMO, "longMemo", QX_TYPE_LONGSTRING, false, dupTextLines<TLongString>),
    {QX_TYPE_BLOB, "blob", sizeof(TBlob), QX_TYPE_NONE, false, resetBlob<TBlob>, destroyBlob<TBlob>, dupByAssign,
     assignBlob<TBlob>, equalsBlob<TBlob>, sizeText<TBlob, 2>},
    plain(QX_TYPE_DATE, "date", 2, sizeFixed<2>),
    plain(QX_TYPE_TIME, "time", 2, sizeFixed<2>),
    plain(QX_TYPE_MONEY, "money", 4, sizeFixed<4>),
    list(QX_TYPE_ARRAY, "array", QX_TYPE_ITEMARRAY, true, dupElements),
    {QX_TYPE_VARIANT, "variant", sizeof(TVariant), QX_TYPE_NONE, false, resetVariant, destroyVariant, dupVariant,
     assignVariant, equalsVariant, sizeVariant},
    {QX_TYPE_BOOLEAN, "boolean", 1, QX_TYPE_NONE, false, resetPlain, destroyNothing, dupByAssign, assignPlain,
     equalsBoolean, sizeFixed<1>},
    {QX_TYPE_BITS, "bits", sizeof(TBits), QX_TYPE_NONE, true, resetBits, destroyBits, dupByAssign, assignBits,
     equalsBits, sizeBits},
    {QX_TYPE_CRYPT, "crypt", sizeof(TCrypt), QX_TYPE_NONE, false, resetCrypt, destroyCrypt, dupCrypt, assignCrypt,
     equalsCrypt, sizeCrypt},
    {QX_TYPE_ITEMARRAY, "itemArray", sizeof(TItemArray), QX_TYPE_NONE, false, resetBlob<TBlob>, destroyBlob<TBlob>,
     dupByAssign, assignBlob<TBlob>, equalsBlob<TBlob>, sizeText<TBlob, 2>},
    list(QX_TYPE_STRUCT, "struct", QX_TYPE_VARIANT, true, dupElements),
    list(QX_TYPE_BYTELIST, "byteList", QX_TYPE_BYTE, false, dupNumberList),
    list(QX_TYPE_WORDLIST, "wordList", QX_TYPE_WORD, false, dupNumberList),
    list(QX_TYPE_DWORDLIST, "dwordList", QX_TYPE_DWORD, false, dupNumberList),
    list(QX_TYPE_BOOLEANLIST, "booleanList", QX_TYPE_BOOLEAN, false, dupNumberList),
    list(QX_TYPE_STRINGLIST, "stringList", QX_TYPE_STRING, false, dupTextLines<TString>),
    list(QX_TYPE_LONGSTRINGLIST, "longStringList", QX_TYPE_LONGSTRING, false, dupTextLines<TLongString>),
    plain(QX_TYPE_DATETIME, "datetime", sizeof(TDateTime), sizeFixed<4>),
    {QX_TYPE_BITMAP, "bitmap", sizeof(TBitmap), QX_TYPE_NONE, false, resetBitmap, destroyBitmap, dupByAssign,
     assignBitmap, equalsBitmap, sizeBitmap},
    {QX_TYPE_COMPRESSED, "compressed", sizeof(TCompressed), QX_TYPE_NONE, true, resetCompressed, destroyCompressed,
     dupCompressed, assignCompressed, equalsNever, sizeCompressed},
    {QX_TYPE_LONGBLOB, "longBlob", sizeof(TLongBlob), QX_TYPE_NONE, false, resetBlob<TLongBlob>,
     destroyBlob<TLongBlob>, dupByAssign, assignBlob<TLongBlob>, equalsBlob<TLongBlob>, sizeText<TLongBlob, 4>},
    plain(QX_TYPE_SDWORD, "sDWord", 4, sizeFixed<4>),
    {QX_TYPE_VERSION, "version", sizeof(TVersion), QX_TYPE_NONE, false, resetVersion, destroyNothing, dupByAssign,
     assignPlain, equalsPlain, sizeFixed<4>},
    plain(QX_TYPE_SBYTE, "sByte", 1, sizeFixed<1>),
    plain(QX_TYPE_SWORD, "sWord", 2, sizeFixed<2>),
    plain(QX_TYPE_VARINT, "varint", 4, sizeVarint),
};

constexpr bool rowsInKindOrder() {
    for (uint32_t k = 0; k < QX_TYPE_COUNT; ++k)
        if (kKinds[k].kind != k) return false;
    return true;
}
// The check runs at compile time, so a row added out of order stops the build.
static_assert(rowsInKindOrder(), "kKinds: one row per kind, in kind order");

constexpr std::array<const char*, QX_TYPE_COUNT> kindNames() {
    std::array<const char*, QX_TYPE_COUNT> names{};
    // Built at compile time so that strTypeNames can index names by kind.
    for (uint32_t k = 0; k < QX_TYPE_COUNT; ++k) names[k] = kKinds[k].name;
    return names;
}
constexpr std::array<const char*, QX_TYPE_COUNT> kKindNames = kindNames();

bool resetPlain(uint32_t kind, void* value) {
    // recordSize sets how many bytes are zeroed: 1 for byte, 4 for dword.
    std::memset(value, 0, kKinds[kind].recordSize);
    return true;
}
bool assignPlain(uint32_t kind, void* dst, const void* src) {
    std::memcpy(dst, src, kKinds[kind].recordSize);
    return true;
}
bool equalsPlain(uint32_t kind, const void* a, const void* b) {
    return std::memcmp(a, b, kKinds[kind].recordSize) == 0;
}
bool dupNumberList(uint32_t kind, void* copy, const void* value) {
    auto* d = static_cast<TList*>(copy);
    auto* s = static_cast<const TList*>(value);
    uint32_t elem = TypeListElementKind(kind);
    for (uint32_t i = 0; i < listCount(s); ++i) {
        void* e = TypeCreate(elem);
        // A null source element is copied as a reset element, which for these kinds is 0.
        if (e && s->items[i]) std::memcpy(e, s->items[i], kKinds[elem].recordSize);
        // The element is destroyed when it was made but not taken by the list; elements appended
        // before stay in d.
        if (!e || !listAppend(d, e)) {
            TypeDestroy(elem, &e);
            return false;
        }
    }
    return true;
}

}  // namespace

const char* const* const strTypeNames = kKindNames.data();

namespace typed_detail {

bool resetValue(uint32_t kind, void* value) {
    if (!value || !validKind(kind)) return false;
    return kKinds[kind].reset(kind, value);
}

void* dupValue(uint32_t kind, const void* value, bool* complete) {
    // An invalid kind or null value gives null and leaves *complete untouched.
    if (!value || !validKind(kind)) return nullptr;
    void* copy = TypeCreate(kind);
    if (!copy) {
        *complete = false;
        return nullptr;
    }
    // The copy is returned even when incomplete; TypeDup decides whether to keep it.
    if (!kKinds[kind].dup(kind, copy, value)) *complete = false;
    return copy;
}

bool assignValue(uint32_t kind, void* dst, const void* src) {
    if (!dst || !src || !validKind(kind)) return false;
    // Self-assignment is a no-op that reports success.
    if (dst == src) return true;
    return kKinds[kind].assign(kind, dst, src);
}

uint64_t sizeValue(uint32_t kind, const void* value) {
    // Invalid kinds and null values encode to 0 bytes.
    if (!value || !validKind(kind)) return 0;
    return kKinds[kind].size(kind, value);
}

}  // namespace typed_detail

// ---- public generic operations -------------------------------------------------

uint32_t TypeListElementKind(uint32_t kind) { return kind < QX_TYPE_COUNT ? kKinds[kind].elementKind : QX_TYPE_NONE; }


void* TypeCreate(uint32_t kind) {
    if (!validKind(kind)) return nullptr;
    void* value = nullptr;
    // The record comes zeroed from QX_MemCAlloc, then its kind's reset fills in defaults and inner
    // records.
    if (!QX_MemCAlloc(&value, 1, kKinds[kind].recordSize) || !value) return nullptr;
    if (!resetValue(kind, value)) {
        // Destroying a half-reset record frees any inner records already made.
        TypeDestroy(kind, &value);
        return nullptr;
    }
    return value;
}

void TypeDestroy(uint32_t kind, void* holder) {
    if (!holder || !validKind(kind)) return;
    // holder is the address of the record pointer, not the record. A null record is a no-op.
    auto** slot = static_cast<void**>(holder);
    if (!*slot) return;
    kKinds[kind].destroy(kind, *slot);
    // The owned memory is freed first, then the record, through the slot.
    QX_MemFree(slot);
}

// Any failure of the reset is dropped.
void TypeReset(uint32_t kind, void* value) { resetValue(kind, value); }

void* TypeDup(uint32_t kind, const void* value) {
    bool complete = true;
    void* copy = dupValue(kind, value, &complete);
    // Only array, bits, struct and compressed are marked wholeOrNothing, so only their partial
    // copies are discarded.
    if (!complete && validKind(kind) && kKinds[kind].wholeOrNothing) {
        TypeDestroy(kind, &copy);
        return nullptr;
    }
    return copy;  // complete, or the copy as far as it got
}

bool TypeEquals(uint32_t kind, const void* a, const void* b) {
    // A null on either side is unequal, even two nulls.
    if (!a || !b || !validKind(kind)) return false;
    return kKinds[kind].equals(kind, a, b);
}

uint32_t TypeSize(uint32_t kind, const void* value) {
    uint64_t size = sizeValue(kind, value);
    // The size is built in 64 bits and clamped, so a large struct gives UINT32_MAX rather than a
    // wrapped value.
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Any failure is dropped; dst may be partly assigned.
void TypeAssign(uint32_t kind, void* dst, const void* src) { assignValue(kind, dst, src); }
