// Typed values: kind names and the generic operations (create, destroy,
// reset, copy, compare, size, assign) dispatched on the kind code.
#include "typed/typed_value.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_internal.h"

using namespace typed_detail;

const char* const strTypeNames[QX_TYPE_COUNT] = {
    "none",       "byte",       "word",       "dword",          "string",       // 0-4
    "longString", "bcdString",  "memo",       "longMemo",       "blob",         // 5-9
    "date",       "time",       "money",      "array",          "variant",      // 10-14
    "boolean",    "bits",       "crypt",      "itemArray",      "struct",       // 15-19
    "byteList",   "wordList",   "dwordList",  "booleanList",    "stringList",   // 20-24
    "longStringList", "datetime", "bitmap",   "compressed",     "longBlob",     // 25-29
    "sDWord",     "version",    "sByte",      "sWord",          "varint",       // 30-34
};

namespace {

// Size of the record of each kind.
constexpr std::array<uint32_t, QX_TYPE_COUNT> kRecordSize = {
    0,                    // none
    1,                    // byte
    2,                    // word
    4,                    // dword
    sizeof(TString),      // string
    sizeof(TLongString),  // longString
    sizeof(TBcdString),   // bcdString
    sizeof(TList),        // memo
    sizeof(TList),        // longMemo
    sizeof(TBlob),        // blob
    2,                    // date
    2,                    // time
    4,                    // money
    sizeof(TList),        // array
    sizeof(TVariant),     // variant
    1,                    // boolean
    sizeof(TBits),        // bits
    sizeof(TCrypt),       // crypt
    sizeof(TItemArray),   // itemArray
    sizeof(TList),        // struct
    sizeof(TList),        // byteList
    sizeof(TList),        // wordList
    sizeof(TList),        // dwordList
    sizeof(TList),        // booleanList
    sizeof(TList),        // stringList
    sizeof(TList),        // longStringList
    sizeof(TDateTime),    // datetime
    sizeof(TBitmap),      // bitmap
    sizeof(TCompressed),  // compressed
    sizeof(TLongBlob),    // longBlob
    4,                    // sDWord
    sizeof(TVersion),     // version
    1,                    // sByte
    2,                    // sWord
    4,                    // varint
};

// Kinds whose record is a plain number (or a pair / quad of them): copied,
// assigned and compared byte for byte.
bool isPlainKind(uint32_t kind) {
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_WORD:
        case QX_TYPE_DWORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
        case QX_TYPE_MONEY:
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_DATETIME:
        case QX_TYPE_SDWORD:
        case QX_TYPE_VERSION:
        case QX_TYPE_SBYTE:
        case QX_TYPE_SWORD:
        case QX_TYPE_VARINT:
            return true;
        default:
            return false;
    }
}

bool bytesEqual(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n == 0) return true;
    if (!a || !b) return a == b;
    return std::memcmp(a, b, n) == 0;
}

// Makes the bytes of a blob-like record (blob, itemArray, longBlob) a copy of
// another's, reusing the destination's buffer.
template <typename Rec>
bool copyBlobBytes(Rec* dst, const Rec* src) {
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

// Frees everything a record owns (not the record itself).
void destroyContents(uint32_t kind, void* value) {
    switch (kind) {
        case QX_TYPE_STRING: {
            auto* s = static_cast<TString*>(value);
            QX_MemFree(&s->data);
            break;
        }
        case QX_TYPE_LONGSTRING: {
            auto* s = static_cast<TLongString*>(value);
            QX_MemFree(&s->data);
            break;
        }
        case QX_TYPE_BCDSTRING:
            QX_MemFree(&static_cast<TBcdString*>(value)->data);
            break;
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY:
            QX_MemFree(&static_cast<TBlob*>(value)->data);
            break;
        case QX_TYPE_LONGBLOB:
            QX_MemFree(&static_cast<TLongBlob*>(value)->data);
            break;
        case QX_TYPE_BITS:
            QX_MemFree(&static_cast<TBits*>(value)->data);
            break;
        case QX_TYPE_VARIANT: {
            auto* v = static_cast<TVariant*>(value);
            TypeDestroy(v->kind, &v->value);
            break;
        }
        case QX_TYPE_CRYPT: {
            auto* c = static_cast<TCrypt*>(value);
            TypeDestroy(QX_TYPE_BLOB, &c->key);
            TypeDestroy(QX_TYPE_BLOB, &c->initVector);
            QX_MemFree(&c->data);
            break;
        }
        case QX_TYPE_BITMAP:
            TypeDestroy(QX_TYPE_LONGBLOB, &static_cast<TBitmap*>(value)->data);
            break;
        case QX_TYPE_COMPRESSED:
            TypeDestroy(QX_TYPE_BLOB, &static_cast<TCompressed*>(value)->data);
            break;
        default:
            if (uint32_t elem = listElementKind(kind)) listClear(static_cast<TList*>(value), elem);
            break;
    }
}

bool variantEqual(const TVariant* a, const TVariant* b) {
    if (a->kind != b->kind) return false;
    // Two empty variants hold the same nothing.
    if (a->kind == QX_TYPE_NONE) return true;
    if (!a->value || !b->value) return a->value == b->value;
    return TypeEquals(a->kind, a->value, b->value);
}

bool bitmapEqual(const TBitmap* a, const TBitmap* b) {
    if (a->height != b->height || a->width != b->width) return false;
    const TLongBlob empty{0, nullptr};
    return blobEqual(a->data ? a->data : &empty, b->data ? b->data : &empty);
}

uint32_t varintSize(uint32_t v) {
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
        const uint8_t* bytes = line ? line->data : nullptr;
        uint32_t n = bytes ? static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(bytes), line->len)) : 0;
        if (!textListAdd(d, elemKind, bytes, n)) return false;
    }
    return true;
}

}  // namespace

namespace typed_detail {

bool resetValue(uint32_t kind, void* value) {
    if (!value || !validKind(kind)) return false;
    switch (kind) {
        case QX_TYPE_STRING: {
            auto* s = static_cast<TString*>(value);
            *s = TString{1, 0, nullptr};
            return true;
        }
        case QX_TYPE_LONGSTRING: {
            auto* s = static_cast<TLongString*>(value);
            *s = TLongString{1, 0, nullptr};
            return true;
        }
        case QX_TYPE_BCDSTRING:
            *static_cast<TBcdString*>(value) = TBcdString{0, nullptr};
            return true;
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY:
            *static_cast<TBlob*>(value) = TBlob{0, nullptr};
            return true;
        case QX_TYPE_LONGBLOB:
            *static_cast<TLongBlob*>(value) = TLongBlob{0, nullptr};
            return true;
        case QX_TYPE_VARIANT:
            *static_cast<TVariant*>(value) = TVariant{0, nullptr};
            return true;
        case QX_TYPE_BITS:
            *static_cast<TBits*>(value) = TBits{0, nullptr};
            return true;
        case QX_TYPE_CRYPT: {
            auto* c = static_cast<TCrypt*>(value);
            *c = TCrypt{nullptr, nullptr, 0, 0, nullptr, &gCryptMethods[0]};
            c->key = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
            c->initVector = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
            return c->key && c->initVector;
        }
        case QX_TYPE_BITMAP: {
            auto* b = static_cast<TBitmap*>(value);
            *b = TBitmap{nullptr, 0, 0, 0};
            b->data = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
            return b->data != nullptr;
        }
        case QX_TYPE_COMPRESSED: {
            auto* c = static_cast<TCompressed*>(value);
            *c = TCompressed{0, 1, 0, 1, nullptr};
            c->data = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
            return c->data != nullptr;
        }
        case QX_TYPE_VERSION:
            *static_cast<TVersion*>(value) = TVersion{1, 0, 0, 0};
            return true;
        default:
            if (listElementKind(kind)) {
                *static_cast<TList*>(value) = TList{0, nullptr};
                return true;
            }
            std::memset(value, 0, kRecordSize[kind]);  // plain numbers
            return true;
    }
}

void* dupValue(uint32_t kind, const void* value, bool* complete) {
    if (!value || !validKind(kind)) return nullptr;
    void* copy = TypeCreate(kind);
    if (!copy) {
        *complete = false;
        return nullptr;
    }
    switch (kind) {
        case QX_TYPE_STRING: {
            auto* d = static_cast<TString*>(copy);
            auto* s = static_cast<const TString*>(value);
            d->zeroTerminated = s->zeroTerminated;
            if (!textStore(&d->data, 0, d->zeroTerminated, s->data, s->data ? s->len : 0)) {
                *complete = false;
                break;
            }
            d->len = s->data ? s->len : 0;
            break;
        }
        case QX_TYPE_LONGSTRING: {
            auto* d = static_cast<TLongString*>(copy);
            auto* s = static_cast<const TLongString*>(value);
            d->zeroTerminated = s->zeroTerminated;
            if (!textStore(&d->data, 0, d->zeroTerminated, s->data, s->data ? s->len : 0)) {
                *complete = false;
                break;
            }
            d->len = s->data ? s->len : 0;
            break;
        }
        case QX_TYPE_MEMO:
        case QX_TYPE_STRINGLIST:
            if (!dupLines<TString>(static_cast<TList*>(copy), static_cast<const TList*>(value), QX_TYPE_STRING))
                *complete = false;
            break;
        case QX_TYPE_LONGMEMO:
        case QX_TYPE_LONGSTRINGLIST:
            if (!dupLines<TLongString>(static_cast<TList*>(copy), static_cast<const TList*>(value),
                                       QX_TYPE_LONGSTRING))
                *complete = false;
            break;
        case QX_TYPE_BYTELIST:
        case QX_TYPE_WORDLIST:
        case QX_TYPE_DWORDLIST:
        case QX_TYPE_BOOLEANLIST: {
            auto* d = static_cast<TList*>(copy);
            auto* s = static_cast<const TList*>(value);
            uint32_t elem = listElementKind(kind);
            for (uint32_t i = 0; i < listCount(s); ++i) {
                void* e = TypeCreate(elem);
                if (e && s->items[i]) std::memcpy(e, s->items[i], kRecordSize[elem]);
                if (!e || !listAppend(d, e)) {
                    TypeDestroy(elem, &e);
                    *complete = false;
                    break;
                }
            }
            break;
        }
        case QX_TYPE_ARRAY:
        case QX_TYPE_STRUCT: {
            // The element table is made at once; any element that can't be
            // copied in full makes the whole copy fail.
            auto* d = static_cast<TList*>(copy);
            auto* s = static_cast<const TList*>(value);
            uint32_t elem = listElementKind(kind);
            if (listCount(s) && !QX_MemCAlloc(&d->items, listCount(s), sizeof(void*))) {
                *complete = false;
                break;
            }
            for (uint32_t i = 0; i < listCount(s); ++i) {
                bool elementComplete = true;
                void* e = dupValue(elem, s->items[i], &elementComplete);
                if ((s->items[i] && !e) || !elementComplete) {
                    TypeDestroy(elem, &e);
                    *complete = false;
                    break;
                }
                d->items[i] = e;
                d->count = static_cast<uint16_t>(i + 1);
            }
            break;
        }
        case QX_TYPE_VARIANT: {
            auto* d = static_cast<TVariant*>(copy);
            auto* s = static_cast<const TVariant*>(value);
            if (s->kind == QX_TYPE_NONE || !s->value) break;
            d->value = dupValue(s->kind, s->value, complete);
            d->kind = d->value ? s->kind : QX_TYPE_NONE;
            break;
        }
        case QX_TYPE_CRYPT:
            if (!cryptDupInto(static_cast<TCrypt*>(copy), static_cast<const TCrypt*>(value))) *complete = false;
            break;
        case QX_TYPE_COMPRESSED: {
            auto* d = static_cast<TCompressed*>(copy);
            auto* s = static_cast<const TCompressed*>(value);
            d->size = s->size;
            d->cType = s->cType;
            d->type = s->type;
            d->useData = s->useData;
            if (s->useData && !assignInner(QX_TYPE_BLOB, &d->data, s->data)) *complete = false;
            break;
        }
        default:
            // Plain numbers, bcdStrings, bits, the blob kinds and bitmaps:
            // assigning to the fresh record is the copy.
            if (!assignValue(kind, copy, value)) *complete = false;
            break;
    }
    return copy;
}

bool assignValue(uint32_t kind, void* dst, const void* src) {
    if (!dst || !src || !validKind(kind)) return false;
    if (dst == src) return true;
    if (isPlainKind(kind)) {
        std::memcpy(dst, src, kRecordSize[kind]);
        return true;
    }
    switch (kind) {
        case QX_TYPE_STRING: {
            // All len bytes, embedded NULs included.
            auto* d = static_cast<TString*>(dst);
            auto* s = static_cast<const TString*>(src);
            uint32_t n = s->data ? s->len : 0;
            if (!textResize(&d->data, d->len, d->zeroTerminated, n, s->zeroTerminated)) return false;
            if (n) std::memcpy(d->data, s->data, n);
            d->len = static_cast<uint8_t>(n);
            d->zeroTerminated = s->zeroTerminated;
            return true;
        }
        case QX_TYPE_LONGSTRING: {
            auto* d = static_cast<TLongString*>(dst);
            auto* s = static_cast<const TLongString*>(src);
            uint32_t n = s->data ? s->len : 0;
            if (!textResize(&d->data, d->len, d->zeroTerminated, n, s->zeroTerminated)) return false;
            if (n) std::memcpy(d->data, s->data, n);
            d->len = static_cast<uint16_t>(n);
            d->zeroTerminated = s->zeroTerminated;
            return true;
        }
        case QX_TYPE_BCDSTRING: {
            auto* d = static_cast<TBcdString*>(dst);
            auto* s = static_cast<const TBcdString*>(src);
            uint32_t digits = s->data ? s->digits : 0;
            if (!bufferResize(&d->data, d->data ? bcdBytes(d->digits) : 0, bcdBytes(digits))) return false;
            if (digits) std::memcpy(d->data, s->data, bcdBytes(digits));
            d->digits = static_cast<uint8_t>(digits);
            return true;
        }
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY:
            return copyBlobBytes(static_cast<TBlob*>(dst), static_cast<const TBlob*>(src));
        case QX_TYPE_LONGBLOB:
            return copyBlobBytes(static_cast<TLongBlob*>(dst), static_cast<const TLongBlob*>(src));
        case QX_TYPE_BITS: {
            auto* d = static_cast<TBits*>(dst);
            auto* s = static_cast<const TBits*>(src);
            uint32_t count = s->data ? s->count : 0;
            if (!bufferResize(&d->data, d->data ? bitsBytes(d->count) : 0, bitsBytes(count))) return false;
            if (count) std::memcpy(d->data, s->data, bitsBytes(count));
            d->count = static_cast<uint16_t>(count);
            return true;
        }
        case QX_TYPE_VARIANT: {
            auto* d = static_cast<TVariant*>(dst);
            auto* s = static_cast<const TVariant*>(src);
            if (d->kind != s->kind || (s->kind != QX_TYPE_NONE && !d->value)) {
                if (!VariantCreateData(d, s->kind)) return false;
            }
            if (s->kind == QX_TYPE_NONE || !s->value) return true;
            return assignValue(s->kind, d->value, s->value);
        }
        case QX_TYPE_CRYPT:
            return cryptAssign(static_cast<TCrypt*>(dst), static_cast<const TCrypt*>(src));
        case QX_TYPE_BITMAP: {
            auto* d = static_cast<TBitmap*>(dst);
            auto* s = static_cast<const TBitmap*>(src);
            d->height = s->height;
            d->width = s->width;
            d->type = s->type;
            return assignInner(QX_TYPE_LONGBLOB, &d->data, s->data);
        }
        case QX_TYPE_COMPRESSED: {
            auto* d = static_cast<TCompressed*>(dst);
            auto* s = static_cast<const TCompressed*>(src);
            d->size = s->size;
            d->cType = s->cType;
            d->type = s->type;
            d->useData = s->useData;
            return assignInner(QX_TYPE_BLOB, &d->data, s->data);
        }
        default:
            if (uint32_t elem = listElementKind(kind))
                return listAssign(static_cast<TList*>(dst), static_cast<const TList*>(src), elem);
            return false;
    }
}

uint64_t sizeValue(uint32_t kind, const void* value) {
    if (!value || !validKind(kind)) return 0;
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_SBYTE:
            return 1;
        case QX_TYPE_WORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
        case QX_TYPE_SWORD:
            return 2;
        case QX_TYPE_DWORD:
        case QX_TYPE_MONEY:
        case QX_TYPE_SDWORD:
        case QX_TYPE_DATETIME:
        case QX_TYPE_VERSION:
            return 4;
        case QX_TYPE_VARINT:
            return varintSize(*static_cast<const uint32_t*>(value));
        case QX_TYPE_STRING:
            return uint64_t{static_cast<const TString*>(value)->len} + 1;
        case QX_TYPE_LONGSTRING:
            return uint64_t{static_cast<const TLongString*>(value)->len} + 2;
        case QX_TYPE_BCDSTRING:
            return uint64_t{bcdBytes(static_cast<const TBcdString*>(value)->digits)} + 1;
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY:
            return uint64_t{static_cast<const TBlob*>(value)->len} + 2;
        case QX_TYPE_LONGBLOB:
            return uint64_t{static_cast<const TLongBlob*>(value)->len} + 4;
        case QX_TYPE_BITS:
            return uint64_t{bitsBytes(static_cast<const TBits*>(value)->count)} + 2;
        case QX_TYPE_CRYPT:
            return uint64_t{static_cast<const TCrypt*>(value)->len} + 1;
        case QX_TYPE_VARIANT: {
            auto* v = static_cast<const TVariant*>(value);
            return 1 + sizeValue(v->kind, v->value);
        }
        case QX_TYPE_BITMAP:
            // Width, height and type, then the pixels as a longBlob. The
            // record codec stores nothing for a bitmap: a buffer of this size
            // is larger than its encoding, never shorter.
            return 6 + sizeValue(QX_TYPE_LONGBLOB, static_cast<const TBitmap*>(value)->data);
        case QX_TYPE_COMPRESSED: {
            // size (2), cType (1), type (1), then size - 2 stored bytes; a
            // value with nothing stored (size 0 or 1) still takes the 4 bytes.
            uint32_t size = static_cast<const TCompressed*>(value)->size;
            return uint64_t{std::max<uint32_t>(size, 2)} + 2;
        }
        default: {
            uint32_t elem = listElementKind(kind);
            if (!elem) return 0;
            auto* l = static_cast<const TList*>(value);
            uint64_t total = 2;
            for (uint32_t i = 0; i < l->count; ++i) total += sizeValue(elem, l->items ? l->items[i] : nullptr);
            return total;
        }
    }
}

uint32_t listElementKind(uint32_t kind) {
    switch (kind) {
        case QX_TYPE_MEMO:
        case QX_TYPE_STRINGLIST:
            return QX_TYPE_STRING;
        case QX_TYPE_LONGMEMO:
        case QX_TYPE_LONGSTRINGLIST:
            return QX_TYPE_LONGSTRING;
        case QX_TYPE_ARRAY:
            return QX_TYPE_ITEMARRAY;
        case QX_TYPE_STRUCT:
            return QX_TYPE_VARIANT;
        case QX_TYPE_BYTELIST:
            return QX_TYPE_BYTE;
        case QX_TYPE_WORDLIST:
            return QX_TYPE_WORD;
        case QX_TYPE_DWORDLIST:
            return QX_TYPE_DWORD;
        case QX_TYPE_BOOLEANLIST:
            return QX_TYPE_BOOLEAN;
        default:
            return QX_TYPE_NONE;
    }
}

}  // namespace typed_detail

// ---- public generic operations -------------------------------------------------

void* TypeCreate(uint32_t kind) {
    if (!validKind(kind)) return nullptr;
    void* value = nullptr;
    if (!QX_MemCAlloc(&value, 1, kRecordSize[kind]) || !value) return nullptr;
    if (!resetValue(kind, value)) {
        TypeDestroy(kind, &value);
        return nullptr;
    }
    return value;
}

void TypeDestroy(uint32_t kind, void* holder) {
    if (!holder || !validKind(kind)) return;
    auto** slot = static_cast<void**>(holder);
    if (!*slot) return;
    destroyContents(kind, *slot);
    QX_MemFree(slot);
}

void TypeReset(uint32_t kind, void* value) { resetValue(kind, value); }

void* TypeDup(uint32_t kind, const void* value) {
    bool complete = true;
    void* copy = dupValue(kind, value, &complete);
    if (!complete) {
        switch (kind) {
            case QX_TYPE_ARRAY:
            case QX_TYPE_STRUCT:
            case QX_TYPE_BITS:
            case QX_TYPE_COMPRESSED:
                TypeDestroy(kind, &copy);
                return nullptr;
            default:
                break;  // the copy as far as it got
        }
    }
    return copy;
}

bool TypeEquals(uint32_t kind, const void* a, const void* b) {
    if (!a || !b || !validKind(kind)) return false;
    switch (kind) {
        case QX_TYPE_BOOLEAN:
            return (*static_cast<const uint8_t*>(a) != 0) == (*static_cast<const uint8_t*>(b) != 0);
        case QX_TYPE_STRING:
            return StringEquals(static_cast<const TString*>(a), static_cast<const TString*>(b));
        case QX_TYPE_LONGSTRING:
            return LongStringEquals(static_cast<const TLongString*>(a), static_cast<const TLongString*>(b));
        case QX_TYPE_BCDSTRING: {
            auto* x = static_cast<const TBcdString*>(a);
            auto* y = static_cast<const TBcdString*>(b);
            return x->digits == y->digits && bytesEqual(x->data, y->data, bcdBytes(x->digits));
        }
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY:
            return blobEqual(static_cast<const TBlob*>(a), static_cast<const TBlob*>(b));
        case QX_TYPE_LONGBLOB:
            return blobEqual(static_cast<const TLongBlob*>(a), static_cast<const TLongBlob*>(b));
        case QX_TYPE_BITS: {
            auto* x = static_cast<const TBits*>(a);
            auto* y = static_cast<const TBits*>(b);
            return x->count == y->count && bytesEqual(x->data, y->data, bitsBytes(x->count));
        }
        case QX_TYPE_VARIANT:
            return variantEqual(static_cast<const TVariant*>(a), static_cast<const TVariant*>(b));
        case QX_TYPE_CRYPT:
            return CryptEquals(static_cast<TCrypt*>(const_cast<void*>(a)), static_cast<TCrypt*>(const_cast<void*>(b)));
        case QX_TYPE_BITMAP:
            return bitmapEqual(static_cast<const TBitmap*>(a), static_cast<const TBitmap*>(b));
        case QX_TYPE_COMPRESSED:
            return false;  // compared by the archive code, which can unpack them
        default:
            if (isPlainKind(kind)) return std::memcmp(a, b, kRecordSize[kind]) == 0;
            if (uint32_t elem = listElementKind(kind))
                return listEquals(static_cast<const TList*>(a), static_cast<const TList*>(b), elem);
            return false;
    }
}

uint32_t TypeSize(uint32_t kind, const void* value) {
    uint64_t size = sizeValue(kind, value);
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void TypeAssign(uint32_t kind, void* dst, const void* src) { assignValue(kind, dst, src); }
