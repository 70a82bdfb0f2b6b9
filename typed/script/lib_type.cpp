// The conversions between script values and typed values (reading and
// writing at a position, text forms, typed-value externals and buffers, the
// interpreter's hooks). The natives of library 29 are in lib_type_natives.cpp.
#include "typed/script/lib_type.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "vm/type_convert.h"
#include "typed/typed_internal.h"
#include "typed/script/lib_type_internal.h"
#include "typed/script/ws_list.h"
#include "typed/script/ws_struct.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "core/qx_text.h"

using namespace typed_lib;
using namespace type_lib_detail;
using typed_detail::kMaxCrypt;
using typed_detail::kMaxLongString;
using typed_detail::listCount;

// Optional hooks for compressed values. get unpacks a compressed value into a variant, and set
// packs a variant into a compressed value. With a hook unset, the matching reads or writes of
// compressed values fail.
WmlsCompressedHooks gWmlsCompressedHooks{};

namespace {

// Longer blobs are shown by their first 1006 bytes followed by "..".
constexpr uint32_t kBlobTextBytes = 1006;  // bytes of a blob shown by its text form
// Struct fields nested deeper than this are shown as "invalid" instead of descending further.
constexpr int kMaxTextDepth = 32;          // nested structs a text form descends into


// Items of the long-line kinds are TLongString records; those of the other memo and string-list
// kinds are TString records.
bool isLongLineKind(uint32_t kind) { return kind == QX_TYPE_LONGMEMO || kind == QX_TYPE_LONGSTRINGLIST; }

// Text of a string-like record up to its first NUL.
template <typename Rec>
std::string_view textOfRecord(const Rec* s) {
    // A null record or null data gives an empty view. Otherwise the text stops at the first NUL
    // within len, so len 5 over "ab\0cd" gives "ab". The view points into the record and lives
    // only as long as it does.
    if (!s || !s->data) return {};
    const char* p = reinterpret_cast<const char*>(s->data);
    return {p, strnlen(p, s->len)};
}

// Replaces what a variant holds by (kind, value), value taken over.
void variantTake(TVariant* v, uint32_t kind, void* value) {
    // The old value is destroyed before the new one is stored. A null value leaves the variant as
    // NONE, whatever kind was asked for.
    TypeDestroy(v->kind, &v->value);
    v->kind = value ? kind : QX_TYPE_NONE;
    v->value = value;
}

// Makes the variant hold a copy of (kind, value); false when it can't be made.
bool variantCopyFrom(TVariant* v, uint32_t kind, const void* value) {
    // The copy is made before anything in v is destroyed, so a source that lives inside v stays
    // readable while it is duplicated. A NONE kind or null value empties v.
    void* copy = nullptr;
    if (kind != QX_TYPE_NONE && value) {
        copy = TypeDup(kind, value);
        if (!copy) {
            wiSetError(WI_E_MEMORY);
            return false;
        }
    }
    variantTake(v, kind, copy);
    return true;
}

// Unwraps variants as deep as they go.
void unwrap(uint32_t* kind, const void** value) {
    // Each step replaces kind and value with those of the inner variant. A null variant pointer
    // stops the loop with the kind still QX_TYPE_VARIANT.
    while (*kind == QX_TYPE_VARIANT && *value) {
        auto* v = static_cast<const TVariant*>(*value);
        *kind = v->kind;
        *value = v->value;
    }
}

// ---- reading -------------------------------------------------------------------

bool newStructure(const char* definition, WS_Struct** structure, WmlsValue* out) {
    *structure = WS_CreateStruct(definition, nullptr);
    // Creates a structure from the definition text and wraps it as the external in out. On success
    // *structure points at that structure, whose fields the callers then fill. If wrapping fails,
    // *structure is cleared and the call returns false.
    if (!*structure) return false;
    WS_Struct* s = *structure;
    if (!WS_StructToExternal(s, out)) {
        *structure = nullptr;
        return false;
    }
    return true;
}

// Stores value into the named simple field only when that field exists and has storage; otherwise
// nothing happens. T must have the field kind's width: uint16_t for word, date and time.
template <typename T>
void setFieldNumber(WS_Struct* s, const char* name, T value) {
    if (TVariant* f = WS_FieldTyped(WS_GetSimpleFieldByName(s, name)); f && f->value) *static_cast<T*>(f->value) = value;
}

// The date and time words are copied as raw numbers into a new {date, time} structure in out.
bool readDateTime(const TDateTime* dt, WmlsValue* out) {
    WS_Struct* s = nullptr;
    if (!newStructure("{date:date;time:time}", &s, out)) return false;
    setFieldNumber<uint16_t>(s, "date", dt->date);
    setFieldNumber<uint16_t>(s, "time", dt->time);
    return true;
}

// The pixels are copied into the structure's blob, capped at kMaxLongString bytes. If the blob
// cannot grow, out is made invalid, so the structure external just created is no longer held
// there.
bool readBitmap(const TBitmap* bm, WmlsValue* out) {
    WS_Struct* s = nullptr;
    if (!newStructure("{width:word;height:word;type:word;data:blob}", &s, out)) return false;
    setFieldNumber<uint16_t>(s, "width", bm->width);
    setFieldNumber<uint16_t>(s, "height", bm->height);
    setFieldNumber<uint16_t>(s, "type", static_cast<uint16_t>(bm->type));
    TVariant* data = WS_FieldTyped(WS_GetSimpleFieldByName(s, "data"));
    if (data && data->value && bm->data && bm->data->data && bm->data->len) {
        auto* blob = static_cast<TBlob*>(data->value);
        uint32_t n = std::min<uint32_t>(bm->data->len, kMaxLongString);
        if (!BlobResize(blob, n)) {
            wiSetError(WI_E_MEMORY);
            wiSetInvalid(out);
            return false;
        }
        std::memcpy(blob->data, bm->data->data, n);
    }
    return true;
}

// The compressed value is unpacked by the get hook into a temporary variant, whose contents then
// become a new typed external. That external goes through WmlsLibTypeGetScript, so lists, bits and
// blobs come back as list views or buffers. An unset hook or an empty result gives false.
bool readCompressed(const TCompressed* c, WmlsValue* out) {
    if (!gWmlsCompressedHooks.get) return false;
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!variant) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    if (!gWmlsCompressedHooks.get(const_cast<TCompressed*>(c), variant) || variant->kind == QX_TYPE_NONE) {
        TypeDestroy(QX_TYPE_VARIANT, &variant);
        return false;
    }
    // The unpacked value becomes the typed value of a new external.
    uint32_t kind = variant->kind;
    void* value = variant->value;
    // The variant is emptied before it is destroyed, so the unpacked value survives and is handed
    // to the new external.
    variant->kind = QX_TYPE_NONE;
    variant->value = nullptr;
    TypeDestroy(QX_TYPE_VARIANT, &variant);
    WmlsValue typed{};
    typed.type = WMLS_INVALID;
    if (!WmlsLibTypeNewExternal(kind, value, &typed)) return false;
    bool ok = WmlsLibTypeGetScript(&typed, out);
    // For most kinds the result is the new external itself, which out names too.
    wiValueRelease(&typed, false);
    return ok;
}

// A number, boolean or text read at a position without allocating.
struct Scalar {
    // Int and Bool results are in i. Text is a view into the typed value's own storage, so it is
    // valid only while that value lives. Bcd points at the record so callers can expand its
    // digits.
    enum { Int, Bool, Text, Bcd } type;
    int32_t i;
    std::string_view text;
    const TBcdString* bcd;
};

template <typename T>
bool scalarInt(const void* p, Scalar* r) {
    r->type = Scalar::Int;
    r->i = static_cast<int32_t>(*static_cast<const T*>(p));
    return true;
}

// Reads without allocating. pos matters only for lists, blobs and bits, where an out-of-range
// position returns false; single values ignore it. Signed kinds are sign-extended. DWORD and
// VARINT are cast to int32_t, so 0xFFFFFFFF reads as -1.
bool readScalar(uint32_t kind, const void* value, uint32_t pos, Scalar* r) {
    if (!value) return false;
    switch (kind) {
        case QX_TYPE_BYTE:
            return scalarInt<uint8_t>(value, r);
        case QX_TYPE_WORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
            return scalarInt<uint16_t>(value, r);
        case QX_TYPE_DWORD:
        case QX_TYPE_VARINT:
            return scalarInt<uint32_t>(value, r);
        case QX_TYPE_MONEY:
        case QX_TYPE_SDWORD:
            return scalarInt<int32_t>(value, r);
        case QX_TYPE_SBYTE:
            return scalarInt<int8_t>(value, r);
        case QX_TYPE_SWORD:
            return scalarInt<int16_t>(value, r);
        case QX_TYPE_BOOLEAN:
            r->type = Scalar::Bool;
            r->i = *static_cast<const uint8_t*>(value) != 0;
            return true;
        case QX_TYPE_STRING:
            r->type = Scalar::Text;
            r->text = textOfRecord(static_cast<const TString*>(value));
            return true;
        case QX_TYPE_LONGSTRING:
            r->type = Scalar::Text;
            r->text = textOfRecord(static_cast<const TLongString*>(value));
            return true;
        case QX_TYPE_BCDSTRING:
            r->type = Scalar::Bcd;
            r->bcd = static_cast<const TBcdString*>(value);
            return true;
        case QX_TYPE_MEMO:
        case QX_TYPE_STRINGLIST:
        case QX_TYPE_LONGMEMO:
        case QX_TYPE_LONGSTRINGLIST: {
            auto* list = static_cast<const TList*>(value);
            if (pos >= listCount(list)) return false;
            r->type = Scalar::Text;
            if (isLongLineKind(kind)) r->text = textOfRecord(static_cast<const TLongString*>(list->items[pos]));
            else r->text = textOfRecord(static_cast<const TString*>(list->items[pos]));
            return true;
        }
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY: {
            auto* blob = static_cast<const TBlob*>(value);
            if (!blob->data || pos >= blob->len) return false;
            return scalarInt<uint8_t>(blob->data + pos, r);
        }
        case QX_TYPE_LONGBLOB: {
            auto* blob = static_cast<const TLongBlob*>(value);
            if (!blob->data || pos >= blob->len) return false;
            return scalarInt<uint8_t>(blob->data + pos, r);
        }
        case QX_TYPE_BITS: {
            auto* bits = static_cast<const TBits*>(value);
            if (!bits->data || pos >= bits->count) return false;
            r->type = Scalar::Bool;
            r->i = BitsGet(bits, pos);
            return true;
        }
        case QX_TYPE_BYTELIST:
        case QX_TYPE_WORDLIST:
        case QX_TYPE_DWORDLIST:
        case QX_TYPE_BOOLEANLIST: {
            auto* list = static_cast<const TList*>(value);
            if (pos >= listCount(list)) return false;
            const void* e = list->items[pos];
            if (kind == QX_TYPE_WORDLIST) return scalarInt<uint16_t>(e, r);
            if (kind == QX_TYPE_DWORDLIST) return scalarInt<uint32_t>(e, r);
            // Byte and boolean lists both read one byte. Boolean elements are then turned into 0
            // or 1.
            scalarInt<uint8_t>(e, r);
            if (kind == QX_TYPE_BOOLEANLIST) {
                r->type = Scalar::Bool;
                r->i = r->i != 0;
            }
            return true;
        }
        case QX_TYPE_VERSION: {
            auto* v = static_cast<const TVersion*>(value);
            r->type = Scalar::Int;
            // A version is returned as the single integer that VersionModule builds from its four
            // parts.
            r->i = static_cast<int32_t>(VersionModule(nullptr, v->major, v->minor, v->release, v->build));
            return true;
        }
        default:
            return false;
    }
}

// The digits of a bcdString, one character per digit (text: 256 bytes).
uint32_t bcdDigits(const TBcdString* bcd, char* text) {
    // Null data counts as zero digits. The text is written one character per digit into the
    // caller's 256-byte buffer, and the digit count is the text's length.
    uint32_t digits = bcd->data ? bcd->digits : 0;
    strB2A(digits, bcd->data, text);
    return digits;
}

// Scalar results go straight into out. The other kinds create new values: buffers, typed externals
// of a copy, or structures. Kinds without a rule return false.
bool readAt(uint32_t kind, const void* value, uint32_t pos, WmlsValue* out) {
    if (!value) return false;
    if (Scalar r; readScalar(kind, value, pos, &r)) {
        switch (r.type) {
            case Scalar::Int:
                wiSetInteger(out, r.i);
                return true;
            case Scalar::Bool:
                wiSetBoolean(out, r.i != 0);
                return true;
            case Scalar::Text:
                return setText(out, r.text);
            case Scalar::Bcd: {
                char text[256];
                return setText(out, {text, bcdDigits(r.bcd, text)});
            }
        }
    }
    switch (kind) {
        case QX_TYPE_ARRAY: {
            auto* list = static_cast<const TList*>(value);
            if (pos >= listCount(list)) return false;
            return blobBuffer(static_cast<const TItemArray*>(list->items[pos]), out);
        }
        case QX_TYPE_VARIANT: {
            auto* v = static_cast<const TVariant*>(value);
            // An empty variant still gives an external, one holding NONE.
            if (v->kind == QX_TYPE_NONE || !v->value) return WmlsLibTypeNewExternal(QX_TYPE_NONE, nullptr, out);
            // The variant's value is copied, so the new external never shares storage with the
            // value it came from.
            void* copy = TypeDup(v->kind, v->value);
            if (!copy) {
                wiSetError(WI_E_MEMORY);
                return false;
            }
            return WmlsLibTypeNewExternal(v->kind, copy, out);
        }
        case QX_TYPE_CRYPT: {
            auto* crypt = const_cast<TCrypt*>(static_cast<const TCrypt*>(value));
            // The deciphered bytes go into a zeroed stack buffer, handed to a new buffer value,
            // and the stack buffer is wiped before returning.
            uint8_t plain[256] = {};
            uint8_t n = crypt->len;
            bool ok = CryptGet(crypt, plain, &n) && WmlsLibType2QxBuffer(plain, crypt->data ? crypt->len : 0, out);
            explicit_bzero(plain, sizeof plain);
            return ok;
        }
        case QX_TYPE_STRUCT: {
            auto* list = static_cast<const TList*>(value);
            if (pos >= listCount(list)) return false;
            // A struct field is itself a variant. Its copy becomes an external of kind
            // QX_TYPE_VARIANT.
            void* copy = TypeDup(QX_TYPE_VARIANT, list->items[pos]);
            if (!copy) {
                wiSetError(WI_E_MEMORY);
                return false;
            }
            return WmlsLibTypeNewExternal(QX_TYPE_VARIANT, copy, out);
        }
        case QX_TYPE_DATETIME:
            return readDateTime(static_cast<const TDateTime*>(value), out);
        case QX_TYPE_BITMAP:
            return readBitmap(static_cast<const TBitmap*>(value), out);
        case QX_TYPE_COMPRESSED:
            return readCompressed(static_cast<const TCompressed*>(value), out);
        default:
            return false;
    }
}

// ---- writing -------------------------------------------------------------------

// The value converted to a typed value (a typed-value external of a private copy).
class TypedValueArg {
public:
    // Converts a private copy of the script value to a typed form. typed() is null when that
    // conversion failed. The pointer it gives belongs to the copy and is valid only while this
    // object lives.
    explicit TypedValueArg(const WmlsValue* v) : copy_(v) { ok_ = wiToType(copy_.cell(), true); }
    TVariant* typed() { return ok_ ? GetAsQxType(copy_.cell()) : nullptr; }
    const WmlsValue* cell() { return copy_.cell(); }

private:
    HeldCopy copy_;
    bool ok_;
};

// True for typed-value externals and typed-list externals; false for other externals and for plain
// script values.
bool isTypedForm(const WmlsValue* v) {
    WmlsExternal* e = wiExternalOf(v);
    return e && (e->kind == WMLS_EXT_TYPE || e->kind == WMLS_EXT_LIST);
}

// The field is read at position 0 as a script value and then converted to an integer. The
// temporary is released whether or not either step worked.
bool structFieldInt(WS_Struct* s, const char* name, int32_t* out) {
    TVariant* f = WS_FieldTyped(WS_GetSimpleFieldByName(s, name));
    if (!f) return false;
    WmlsValue v{};
    v.type = WMLS_INVALID;
    bool ok = WmlsLibVar2Value(f, 0, &v) && ToInt(&v, out);
    wiValueRelease(&v, false);
    return ok;
}

// Both fields must exist and convert to integers; otherwise dt is not changed. The values are cut
// to 16 bits.
bool writeDateTime(TDateTime* dt, const WmlsValue* v) {
    WS_Struct* s = WS_StructOf(v);
    int32_t date = 0, time = 0;
    if (!s || !structFieldInt(s, "date", &date) || !structFieldInt(s, "time", &time)) return false;
    dt->date = static_cast<uint16_t>(date);
    dt->time = static_cast<uint16_t>(time);
    return true;
}

// The counterpart of reading a bitmap: a structure with the fields width,
// height, type (integers) and data (a blob or longBlob with the pixels).
bool writeBitmap(TBitmap* bm, const WmlsValue* v) {
    // Width, height and type must all convert to integers, and data must be a blob or longBlob
    // with storage. Otherwise the call returns false before bm changes.
    WS_Struct* s = WS_StructOf(v);
    int32_t width = 0, height = 0, type = 0;
    if (!s || !structFieldInt(s, "width", &width) || !structFieldInt(s, "height", &height) ||
        !structFieldInt(s, "type", &type))
        return false;
    TVariant* data = WS_FieldTyped(WS_GetSimpleFieldByName(s, "data"));
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    if (data && data->kind == QX_TYPE_BLOB && data->value) {
        auto* b = static_cast<const TBlob*>(data->value);
        bytes = b->data;
        n = b->data ? b->len : 0;
    } else if (data && data->kind == QX_TYPE_LONGBLOB && data->value) {
        auto* b = static_cast<const TLongBlob*>(data->value);
        bytes = b->data;
        n = b->data ? b->len : 0;
    } else {
        return false;
    }
    // The pixel blob is created on the first write and resized on later ones.
    if (!bm->data && !(bm->data = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB)))) return false;
    if (!LongBlobResize(bm->data, n)) return false;
    if (n) std::memcpy(bm->data->data, bytes, n);
    bm->width = static_cast<uint16_t>(width);
    bm->height = static_cast<uint16_t>(height);
    bm->type = static_cast<uint32_t>(type);
    return true;
}

// A typed argument of compressed kind is assigned directly, or skipped when it is the same value.
// Any other typed argument is packed by the set hook. A plain script value is first written into a
// fresh value of c's packed kind and then packed.
bool writeCompressed(TCompressed* c, const WmlsValue* v) {
    if (!gWmlsCompressedHooks.set) return false;
    if (isTypedForm(v)) {
        TypedValueArg arg(v);
        TVariant* src = arg.typed();
        if (!src) return false;
        if (src->kind == QX_TYPE_COMPRESSED) {
            if (src->value != c) TypeAssign(QX_TYPE_COMPRESSED, c, src->value);
            return true;
        }
        return gWmlsCompressedHooks.set(c, src);
    }
    // A plain script value goes into a new value of the packed kind first.
    if (c->type == QX_TYPE_NONE || c->type >= QX_TYPE_COUNT || c->type == QX_TYPE_COMPRESSED) return false;
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!variant || !VariantCreateData(variant, c->type) || variant->kind != c->type) {
        TypeDestroy(QX_TYPE_VARIANT, &variant);
        wiSetError(WI_E_MEMORY);
        return false;
    }
    bool ok = WmlsLibTypeSetValue(variant, 0, v) && gWmlsCompressedHooks.set(c, variant);
    TypeDestroy(QX_TYPE_VARIANT, &variant);
    return ok;
}

// "major.minor[.release[.build]]": the given parts are stored, the others kept.
bool writeVersionText(TVersion* ver, std::string_view text) {
    // Splits the text at dots into at most four parts, each stored as its low 8 bits. Empty or
    // non-numeric parts keep the old part, so "1..3" sets major 1 and release 3 and leaves minor
    // and build. Always true.
    uint8_t* parts[4] = {&ver->major, &ver->minor, &ver->release, &ver->build};
    size_t start = 0;
    // The <= lets a trailing dot, as in "1.", give one more, empty part, which is then skipped.
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        int32_t n;
        if (!part.empty() && wiParseInteger(part.data(), part.size(), &n)) *parts[i] = static_cast<uint8_t>(n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

// A text with a dot is taken part by part. Otherwise the integer or numeric text is packed with
// the major part in the top byte, so 16909060 (0x01020304) gives 1.2.3.4. Other script types are
// refused.
bool writeVersion(TVersion* ver, const WmlsValue* v) {
    int32_t packed;
    if (v->type == WMLS_STRING) {
        std::string_view text = wiStrView(v);
        if (text.find('.') != std::string_view::npos) return writeVersionText(ver, text);
        if (!wiParseInteger(text.data(), text.size(), &packed) || text.empty()) return false;
    } else if (v->type == WMLS_INTEGER) {
        packed = v->i;
    } else {
        return false;
    }
    auto u = static_cast<uint32_t>(packed);
    ver->major = static_cast<uint8_t>(u >> 24);
    ver->minor = static_cast<uint8_t>(u >> 16);
    ver->release = static_cast<uint8_t>(u >> 8);
    ver->build = static_cast<uint8_t>(u);
    return true;
}

// Replaces an existing line only. An out-of-range position fails; the list never grows.
bool writeLine(uint32_t kind, TList* list, uint32_t pos, const WmlsValue* v) {
    if (pos >= listCount(list)) return false;
    ScriptText text(v);
    if (!text.ok()) return false;
    if (isLongLineKind(kind)) return LongStringSet(static_cast<TLongString*>(list->items[pos]), text.c_str()) != nullptr;
    return StringSet(static_cast<TString*>(list->items[pos]), text.c_str()) != nullptr;
}

// The value must be an integer in 0..255. Otherwise false is returned and the byte is left
// unchanged.
bool writeByteAt(uint8_t* data, uint32_t len, uint32_t pos, const WmlsValue* v) {
    int32_t n;
    if (!data || pos >= len || !ToInt(v, &n) || n < 0 || n > 255) return false;
    data[pos] = static_cast<uint8_t>(n);
    return true;
}

// Writes a script value into the typed value. Single numbers are cut to the kind's width without
// range checks, so 300 written to BYTE stores 44. pos selects the element in lists, blobs and
// bits. Kinds without a rule return false.
bool writeAt(uint32_t kind, void* value, uint32_t pos, const WmlsValue* v) {
    if (!value) return false;
    int32_t n = 0;
    bool b = false;
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_SBYTE:
            if (!ToInt(v, &n)) return false;
            *static_cast<uint8_t*>(value) = static_cast<uint8_t>(n);
            return true;
        case QX_TYPE_WORD:
        case QX_TYPE_DATE:
        case QX_TYPE_TIME:
        case QX_TYPE_SWORD:
            if (!ToInt(v, &n)) return false;
            *static_cast<uint16_t*>(value) = static_cast<uint16_t>(n);
            return true;
        case QX_TYPE_DWORD:
        case QX_TYPE_MONEY:
        case QX_TYPE_SDWORD:
        case QX_TYPE_VARINT:
            if (!ToInt(v, &n)) return false;
            *static_cast<uint32_t*>(value) = static_cast<uint32_t>(n);
            return true;
        case QX_TYPE_BOOLEAN:
            if (!ToBool(v, &b)) return false;
            *static_cast<uint8_t*>(value) = b ? 1 : 0;
            return true;
        case QX_TYPE_STRING:
        case QX_TYPE_LONGSTRING:
        case QX_TYPE_BCDSTRING: {
            ScriptText text(v);
            if (!text.ok()) return false;
            if (kind == QX_TYPE_STRING) return StringSet(static_cast<TString*>(value), text.c_str()) != nullptr;
            if (kind == QX_TYPE_LONGSTRING) return LongStringSet(static_cast<TLongString*>(value), text.c_str()) != nullptr;
            return BCDStringSet(static_cast<TBcdString*>(value), text.c_str()) != nullptr;
        }
        case QX_TYPE_MEMO:
        case QX_TYPE_STRINGLIST:
        case QX_TYPE_LONGMEMO:
        case QX_TYPE_LONGSTRINGLIST:
            return writeLine(kind, static_cast<TList*>(value), pos, v);
        case QX_TYPE_BLOB: {
            auto* blob = static_cast<TBlob*>(value);
            // A buffer argument replaces the whole blob, capped at kMaxLongString bytes. memmove
            // is used because the buffer may share storage with the blob. Any other argument
            // writes one byte at pos.
            if (TLongBlob* src = WmlsLibBufferOf(v)) {
                uint32_t len = std::min<uint32_t>(src->data ? src->len : 0, kMaxLongString);
                if (!BlobResize(blob, len)) return false;
                if (len) std::memmove(blob->data, src->data, len);
                return true;
            }
            return writeByteAt(blob->data, blob->len, pos, v);
        }
        case QX_TYPE_ITEMARRAY: {
            auto* item = static_cast<TItemArray*>(value);
            return writeByteAt(item->data, item->len, pos, v);
        }
        case QX_TYPE_LONGBLOB: {
            auto* blob = static_cast<TLongBlob*>(value);
            if (TLongBlob* src = WmlsLibBufferOf(v)) {
                // Writing a longBlob into itself changes nothing, so the resize is skipped.
                if (src == blob) return true;
                uint32_t len = src->data ? src->len : 0;
                if (!LongBlobResize(blob, len)) return false;
                if (len) std::memcpy(blob->data, src->data, len);
                return true;
            }
            return writeByteAt(blob->data, blob->len, pos, v);
        }
        // An array element can only be set from a buffer, capped at kMaxLongString bytes.
        case QX_TYPE_ARRAY: {
            auto* list = static_cast<TList*>(value);
            TLongBlob* src = WmlsLibBufferOf(v);
            if (!src || pos >= listCount(list)) return false;
            uint32_t len = std::min<uint32_t>(src->data ? src->len : 0, kMaxLongString);
            return ArraySet(list, pos, len, src->data);
        }
        case QX_TYPE_BITS: {
            auto* bits = static_cast<TBits*>(value);
            if (pos >= bits->count || !ToBool(v, &b)) return false;
            return BitsSet(bits, pos, b);
        }
        case QX_TYPE_CRYPT: {
            ValueBytes bytes(v);
            if (!bytes.ok() || bytes.size() > kMaxCrypt) return false;
            // Empty bytes have null data, so CryptSet is given a valid one-byte address together
            // with length 0.
            static const uint8_t kNothing = 0;
            return CryptSet(static_cast<TCrypt*>(value), bytes.data() ? bytes.data() : &kNothing, bytes.size());
        }
        case QX_TYPE_VARIANT: {
            TypedValueArg arg(v);
            TVariant* src = arg.typed();
            if (!src) return false;
            auto* dst = static_cast<TVariant*>(value);
            // A variant argument gives its inner content, so the destination never holds a variant
            // that wraps another variant.
            if (src->kind == QX_TYPE_VARIANT) {
                // A variant is taken as it is (copied first: it may be this one).
                if (src->value == dst) return true;
                return src->value && variantCopyFrom(dst, static_cast<TVariant*>(src->value)->kind,
                                                     static_cast<TVariant*>(src->value)->value);
            }
            if (src == dst) return true;
            return variantCopyFrom(dst, src->kind, src->value);
        }
        case QX_TYPE_STRUCT: {
            auto* list = static_cast<TList*>(value);
            if (pos >= listCount(list)) return false;
            TypedValueArg arg(v);
            TVariant* src = arg.typed();
            if (!src) return false;
            auto* field = static_cast<TVariant*>(list->items[pos]);
            // Assigning a field to itself is a no-op; otherwise the field takes a copy.
            if (src == field) return true;
            return variantCopyFrom(field, src->kind, src->value);
        }
        case QX_TYPE_BYTELIST:
        case QX_TYPE_WORDLIST:
        case QX_TYPE_DWORDLIST: {
            auto* list = static_cast<TList*>(value);
            if (pos >= listCount(list) || !ToInt(v, &n)) return false;
            if (kind == QX_TYPE_BYTELIST) return ByteListSet(list, pos, static_cast<uint8_t>(n));
            if (kind == QX_TYPE_WORDLIST) return WordListSet(list, pos, static_cast<uint16_t>(n));
            return DWordListSet(list, pos, static_cast<uint32_t>(n));
        }
        case QX_TYPE_BOOLEANLIST: {
            auto* list = static_cast<TList*>(value);
            if (pos >= listCount(list) || !ToBool(v, &b)) return false;
            return BooleanListSet(list, pos, b ? 1 : 0);
        }
        case QX_TYPE_DATETIME:
            return writeDateTime(static_cast<TDateTime*>(value), v);
        case QX_TYPE_BITMAP:
            return writeBitmap(static_cast<TBitmap*>(value), v);
        case QX_TYPE_COMPRESSED:
            return writeCompressed(static_cast<TCompressed*>(value), v);
        case QX_TYPE_VERSION:
            return writeVersion(static_cast<TVersion*>(value), v);
        default:
            return false;
    }
}

// ---- text form -------------------------------------------------------------------

void appendHex(ArenaText& t, const uint8_t* data, uint32_t len) {
    // Writes "[len, 0x" followed by hex digits and "]", so three bytes give "[3, 0x" plus six
    // digits. At most 1006 bytes are shown, and ".." follows when more exist.
    uint32_t shown = std::min(len, kBlobTextBytes);
    t.appendf("[%u, 0x", len);
    char hex[2 * kBlobTextBytes + 1];
    t.append(std::string_view(strH2A(data, shown, hex, false), 2 * shown));
    if (len > shown) t.append("..");
    t.append(']');
}

// Date word layout: day in bits 0–4, month in bits 5–8, years since 1980 in bits 9–15, printed as
// dd/mm/yyyy.
void dateText(ArenaText& t, uint16_t date) { t.appendf("%02u/%02u/%04u", date & 0x1Fu, (date >> 5) & 0x0Fu, 1980u + (date >> 9)); }
// Time word layout: hours in bits 11–15, minutes in bits 5–10, and seconds halved in bits 0–4, so
// shown seconds are always even.
void timeText(ArenaText& t, uint16_t time) { t.appendf("%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, 2u * (time & 0x1Fu)); }

// Declared ahead because elementsText and textOf call each other for nested structs.
bool textOf(uint32_t kind, const void* value, ArenaText& t, int depth);

// A value read at a position and written as the script conversion to a
// string writes it; false when there is nothing there.
bool scalarText(uint32_t kind, const void* value, uint32_t pos, ArenaText& t) {
    // Appends nothing and returns false when nothing can be read at the position, such as an index
    // past the end.
    Scalar r;
    if (!readScalar(kind, value, pos, &r)) return false;
    switch (r.type) {
        case Scalar::Int:
            t.appendf("%d", r.i);
            break;
        case Scalar::Bool:
            t.append(r.i ? "true" : "false");
            break;
        case Scalar::Text:
            t.append(r.text);
            break;
        case Scalar::Bcd: {
            char text[256];
            t.append(std::string_view(text, bcdDigits(r.bcd, text)));
            break;
        }
    }
    return true;
}

// Writes "[a,b,…]" with no spaces. Struct fields recurse one level deeper. A field past
// kMaxTextDepth, or any element that yields no text, is written as "invalid" without failing the
// whole text.
bool elementsText(uint32_t kind, const TList* list, ArenaText& t, int depth) {
    t.append('[');
    for (uint32_t i = 0; i < listCount(list); ++i) {
        if (i) t.append(',');
        bool ok;
        if (kind == QX_TYPE_STRUCT) {
            auto* field = static_cast<const TVariant*>(list->items[i]);
            ok = depth < kMaxTextDepth && textOf(field->kind, field->value, t, depth + 1);
        } else {
            ok = scalarText(kind, list, i, t);
        }
        if (!ok) t.append("invalid");
    }
    t.append(']');
    return true;
}

// Unwraps variants first. NONE prints "null". A null value or an unknown kind fails. Memos print
// their line count first, so two lines give "[2, x, y]". Date and time use the word layouts above.
bool textOf(uint32_t kind, const void* value, ArenaText& t, int depth) {
    unwrap(&kind, &value);
    if (kind == QX_TYPE_NONE) {
        t.append("null");
        return true;
    }
    if (!value || kind >= QX_TYPE_COUNT) return false;
    switch (kind) {
        case QX_TYPE_BYTE:
        case QX_TYPE_WORD:
        case QX_TYPE_DWORD:
        case QX_TYPE_STRING:
        case QX_TYPE_LONGSTRING:
        case QX_TYPE_BCDSTRING:
        case QX_TYPE_BOOLEAN:
        case QX_TYPE_SDWORD:
        case QX_TYPE_SBYTE:
        case QX_TYPE_SWORD:
        case QX_TYPE_VARINT:
            return scalarText(kind, value, 0, t);
        case QX_TYPE_MEMO:
        case QX_TYPE_LONGMEMO: {
            auto* list = static_cast<const TList*>(value);
            t.appendf("[%u", listCount(list));
            for (uint32_t i = 0; i < listCount(list); ++i) {
                t.append(", ");
                scalarText(kind, list, i, t);
            }
            t.append(']');
            return true;
        }
        case QX_TYPE_BLOB: {
            auto* blob = static_cast<const TBlob*>(value);
            appendHex(t, blob->data, blob->data ? blob->len : 0);
            return true;
        }
        case QX_TYPE_LONGBLOB: {
            auto* blob = static_cast<const TLongBlob*>(value);
            appendHex(t, blob->data, blob->data ? blob->len : 0);
            return true;
        }
        case QX_TYPE_DATE:
            dateText(t, *static_cast<const uint16_t*>(value));
            return true;
        case QX_TYPE_TIME:
            timeText(t, *static_cast<const uint16_t*>(value));
            return true;
        case QX_TYPE_DATETIME: {
            auto* dt = static_cast<const TDateTime*>(value);
            dateText(t, dt->date);
            t.append(' ');
            timeText(t, dt->time);
            return true;
        }
        case QX_TYPE_MONEY:
            t.appendf("%d", *static_cast<const int32_t*>(value));
            return true;
        case QX_TYPE_ARRAY:
            t.appendf("Array [%u]", listCount(static_cast<const TList*>(value)));
            return true;
        case QX_TYPE_ITEMARRAY: {
            auto* item = static_cast<const TItemArray*>(value);
            t.appendf("ItemArray [%u]", item->data ? item->len : 0u);
            return true;
        }
        case QX_TYPE_BITS: {
            auto* bits = static_cast<const TBits*>(value);
            for (uint32_t i = 0; bits->data && i < bits->count; ++i) t.append(BitsGet(bits, i) ? '1' : '0');
            return true;
        }
        case QX_TYPE_CRYPT: {
            auto* crypt = const_cast<TCrypt*>(static_cast<const TCrypt*>(value));
            // An empty crypt value prints as nothing but still counts as success.
            uint32_t stored = crypt->data ? crypt->len : 0;
            if (stored == 0) return true;
            uint8_t plain[256] = {};
            uint8_t n = static_cast<uint8_t>(stored);
            if (!CryptGet(crypt, plain, &n)) return false;
            uint32_t plainLen = std::min<uint32_t>(n, stored);
            // Deciphered bytes in 0x20..0x7F are shown as text. If any byte falls outside that
            // range, all bytes are shown as hex. Both stack copies are wiped afterwards.
            bool printable = std::all_of(plain, plain + plainLen, [](uint8_t c) { return c >= 0x20 && c <= 0x7F; });
            if (printable) {
                t.append(std::string_view(reinterpret_cast<const char*>(plain), plainLen));
            } else {
                // The bytes already deciphered, as CryptGetStringZ writes them.
                char hex[2 * 255 + 1];
                t.append(std::string_view(strH2A(plain, plainLen, hex, true), 2 * plainLen));
                explicit_bzero(hex, sizeof hex);
            }
            explicit_bzero(plain, sizeof plain);
            return true;
        }
        case QX_TYPE_STRUCT:
        case QX_TYPE_BYTELIST:
        case QX_TYPE_WORDLIST:
        case QX_TYPE_DWORDLIST:
        case QX_TYPE_BOOLEANLIST:
        case QX_TYPE_STRINGLIST:
        case QX_TYPE_LONGSTRINGLIST:
            return elementsText(kind, static_cast<const TList*>(value), t, depth);
        case QX_TYPE_COMPRESSED: {
            auto* c = static_cast<const TCompressed*>(value);
            t.appendf("[size: %u, cType: %u, type: %u, useData: %u, [%u]]", c->size, c->cType, c->type, c->useData,
                      c->data && c->data->data ? c->data->len : 0u);
            return true;
        }
        case QX_TYPE_VERSION: {
            auto* v = static_cast<const TVersion*>(value);
            t.appendf("%u.%u.%u.%u", v->major, v->minor, v->release, v->build);
            return true;
        }
        // A bitmap has no text form, so its whole text conversion fails.
        default:  // bitmap
            return false;
    }
}

// ---- hooks of the interpreter ----------------------------------------------------

bool hookMakeType(const WmlsValue* v, WmlsValue* out) {
    // Externals go through the typed-list conversion, and an empty string makes no typed value.
    // NewScalarTyped picks the kind: NONE means no conversion, while a kind with a null value
    // means memory ran out.
    if (v->type == WMLS_EXTERNAL) return WmlsLibListQxTypeList(v, out);
    if (v->type == WMLS_STRING && wiStrLen(v) == 0) return false;
    uint32_t kind;
    void* value = NewScalarTyped(v, &kind);
    if (kind == QX_TYPE_NONE) return false;
    if (!value) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    return WmlsLibTypeNewExternal(kind, value, out);
}

// Only typed-value externals have this text form; anything else gives false.
bool hookTypedToString(WmlsExternal* ext, WmlsValue* out) {
    if (!ext || ext->kind != WMLS_EXT_TYPE) return false;
    return WmlsLibTypeToString(static_cast<const TVariant*>(ext->object), out);
}

// Returns 1 or 0 for a typed value that holds a boolean, possibly inside nested variants, and -1
// for anything else.
int hookTypedBoolean(WmlsExternal* ext) {
    if (!ext || ext->kind != WMLS_EXT_TYPE || !ext->object) return -1;
    uint32_t kind = QX_TYPE_VARIANT;
    const void* value = ext->object;
    unwrap(&kind, &value);
    if (kind != QX_TYPE_BOOLEAN || !value) return -1;
    return *static_cast<const uint8_t*>(value) ? 1 : 0;
}

// Whole-value assignment from a typed value of the same kind (variants and
// compressed values are converted instead); false when it does not apply.
bool assignSameKind(TVariant* typed, const TVariant* src) {
    // TypeAssign is skipped when both already hold the same value.
    if (!src || src->kind != typed->kind || typed->kind == QX_TYPE_VARIANT || typed->kind == QX_TYPE_COMPRESSED)
        return false;
    if (src->value != typed->value) TypeAssign(typed->kind, typed->value, src->value);
    return true;
}

}  // namespace

// ---- typed-value externals ----------------------------------------------------------

void WmlsLibTypeDestroy(void* object) {
    // Destroy callback of typed externals. It frees the wrapping variant, and with it the value it
    // holds, which is why readCompressed empties its variant before destroying it.
    auto* v = static_cast<TVariant*>(object);
    TypeDestroy(QX_TYPE_VARIANT, &v);
}

// Null for plain values and for externals of other kinds, such as lists or buffers.
TVariant* GetAsQxType(const WmlsValue* v) {
    WmlsExternal* e = wiExternalOf(v);
    return e && e->kind == WMLS_EXT_TYPE ? static_cast<TVariant*>(e->object) : nullptr;
}

// Takes ownership of value: every failure path destroys it, so callers must not free it
// afterwards. out is made invalid first, so it holds nothing on failure. A NONE kind with a null
// value makes an empty external.
bool WmlsLibTypeNewExternal(uint32_t kind, void* value, WmlsValue* out) {
    wiSetInvalid(out);
    if (kind >= QX_TYPE_COUNT || (kind != QX_TYPE_NONE && !value)) {
        TypeDestroy(kind, &value);
        return false;
    }
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!variant) {
        TypeDestroy(kind, &value);
        wiSetError(WI_E_MEMORY);
        return false;
    }
    variant->kind = kind;
    variant->value = value;
    WmlsExternal* ext = wiCreateExternal(variant, WMLS_EXT_TYPE, WmlsLibTypeDestroy);
    if (!ext) {
        TypeDestroy(QX_TYPE_VARIANT, &variant);
        wiSetError(WI_E_MEMORY);
        return false;
    }
    wiSetExternal(out, ext);
    return true;
}

// A NONE kind makes an empty external without allocating. Other kinds start from a freshly created
// value.
bool WmlsLibTypeNewValue(uint32_t kind, WmlsValue* out) {
    if (kind >= QX_TYPE_COUNT) {
        wiSetInvalid(out);
        return false;
    }
    void* value = nullptr;
    if (kind != QX_TYPE_NONE && !(value = TypeCreate(kind))) {
        wiSetInvalid(out);
        wiSetError(WI_E_MEMORY);
        return false;
    }
    return WmlsLibTypeNewExternal(kind, value, out);
}

// Name 0 is skipped, so no name maps to NONE except by failure. "list" is accepted as another name
// for struct.
uint32_t WmlsLibTypeGetTypeByName(const char* name) {
    if (!name) return QX_TYPE_NONE;
    for (uint32_t k = 1; k < QX_TYPE_COUNT; ++k)
        if (std::strcmp(name, strTypeNames[k]) == 0) return k;
    if (std::strcmp(name, "list") == 0) return QX_TYPE_STRUCT;
    return QX_TYPE_NONE;
}

// ---- buffers ----------------------------------------------------------------------------

bool WmlsLibType2QxBuffer(const uint8_t* bytes, uint32_t length, WmlsValue* out) {
    return WmlsBufferSetResult(out, bytes, length);
}

TLongBlob* WmlsLibBufferOf(const WmlsValue* v) { return WmlsBufferGetBlob(v); }

// ---- conversions ---------------------------------------------------------------------------

bool WmlsLibVar2Value(const TVariant* typed, uint32_t position, WmlsValue* out) {
    // out is invalid on every failure, including kinds and positions readAt cannot read.
    wiSetInvalid(out);
    if (!typed) return false;
    if (readAt(typed->kind, typed->value, position, out)) return true;
    wiSetInvalid(out);
    return false;
}

// No whole-value assignment happens here; the write goes to position pos of the value.
bool WmlsLibTypeSetValue(TVariant* typed, uint32_t position, const WmlsValue* value) {
    if (!typed || !value) return false;
    return writeAt(typed->kind, typed->value, position, value);
}

// A non-typed external is first converted to a typed copy. A same-kind whole assignment is tried,
// then a write at position 0 of the converted cell. If conversion fails, the raw value is written.
// Typed externals follow the same two steps directly.
bool WmlsLibTypeSet(TVariant* typed, const WmlsValue* value) {
    if (!typed || !value) return false;
    WmlsExternal* e = wiExternalOf(value);
    if (e && e->kind != WMLS_EXT_TYPE) {
        // A typed list stands for its template; other externals (a buffer,
        // a structure) are converted as they are.
        TypedValueArg arg(value);
        if (TVariant* src = arg.typed()) {
            if (assignSameKind(typed, src)) return true;
            return WmlsLibTypeSetValue(typed, 0, arg.cell());
        }
        return WmlsLibTypeSetValue(typed, 0, value);
    }
    if (assignSameKind(typed, GetAsQxType(value))) return true;
    return WmlsLibTypeSetValue(typed, 0, value);
}

// List kinds and bits become list views over the typed cell, and blobs become buffers. Every other
// kind makes out a copy of the typed cell, skipped when out is the cell itself.
bool WmlsLibTypeGetScript(const WmlsValue* typedCell, WmlsValue* out) {
    TVariant* typed = GetAsQxType(typedCell);
    if (!typed) {
        wiSetInvalid(out);
        return false;
    }
    uint32_t kind = typed->kind;
    if (isListKind(kind) || kind == QX_TYPE_BITS) return WS_NewList(typedCell, out);
    if (kind == QX_TYPE_BLOB || kind == QX_TYPE_ITEMARRAY) return blobBuffer(static_cast<const TBlob*>(typed->value), out);
    if (kind == QX_TYPE_LONGBLOB) return blobBuffer(static_cast<const TLongBlob*>(typed->value), out);
    if (out != typedCell) {
        wiSetInvalid(out);
        wiValueCopy(out, typedCell);
    }
    return true;
}

// Passing the variant as kind QX_TYPE_VARIANT lets textOf unwrap it, including nested variants.
bool WmlsLibTypeToString(const TVariant* typed, WmlsValue* out) {
    wiSetInvalid(out);
    if (!typed) return false;
    ArenaText t;
    if (!textOf(QX_TYPE_VARIANT, typed, t, 0)) return false;
    return t.finish(out);
}

// The fresh value is created before the old one is destroyed, so running out of memory leaves the
// old value intact.
bool WmlsLibTypeReset(TVariant* typed) {
    if (!typed) return false;
    if (typed->kind == QX_TYPE_NONE) return true;
    void* fresh = TypeCreate(typed->kind);
    if (!fresh) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    TypeDestroy(typed->kind, &typed->value);
    typed->value = fresh;
    return true;
}

// Kinds must match. Self-assignment and shared values are skipped.
bool WmlsLibTypeAssign(TVariant* dst, const TVariant* src) {
    if (!dst || !src || dst->kind != src->kind) return false;
    if (dst != src && dst->value != src->value) TypeAssign(dst->kind, dst->value, src->value);
    return true;
}

// Both must be non-null and of the same kind before TypeEquals compares their values.
bool WmlsLibTypeEquals(const TVariant* a, const TVariant* b) {
    return a && b && a->kind == b->kind && TypeEquals(a->kind, a->value, b->value);
}

// NONE counts 0, list kinds their elements, bits their bits (0 without storage), and every other
// kind 1.
uint32_t WmlsLibTypeCount(const TVariant* typed) {
    if (!typed || typed->kind == QX_TYPE_NONE) return 0;
    if (isListKind(typed->kind)) return listCount(static_cast<const TList*>(typed->value));
    if (typed->kind == QX_TYPE_BITS) {
        auto* bits = static_cast<const TBits*>(typed->value);
        return bits && bits->data ? bits->count : 0;
    }
    return 1;
}

// Returns -1 for kinds without a size, 0 when there is no value, and otherwise the kind's resize
// result.
int WmlsLibTypeResize(TVariant* typed, uint32_t size) {
    if (!typed || !kindHasSize(typed->kind)) return -1;
    if (!typed->value) return 0;
    void* v = typed->value;
    switch (typed->kind) {
        case QX_TYPE_STRING: return StringResize(static_cast<TString*>(v), size);
        case QX_TYPE_LONGSTRING: return LongStringResize(static_cast<TLongString*>(v), size);
        case QX_TYPE_BCDSTRING: return BCDStringResize(static_cast<TBcdString*>(v), size);
        case QX_TYPE_MEMO: return MemoResize(static_cast<TList*>(v), size);
        case QX_TYPE_LONGMEMO: return LongMemoResize(static_cast<TList*>(v), size);
        case QX_TYPE_BLOB: return BlobResize(static_cast<TBlob*>(v), size);
        case QX_TYPE_ARRAY: return ArrayResize(static_cast<TList*>(v), size);
        case QX_TYPE_BITS: return BitsResize(static_cast<TBits*>(v), size);
        case QX_TYPE_CRYPT: return CryptResize(static_cast<TCrypt*>(v), size);
        case QX_TYPE_ITEMARRAY: return ItemArrayResize(static_cast<TItemArray*>(v), size);
        case QX_TYPE_STRUCT: return StructResize(static_cast<TList*>(v), size);
        case QX_TYPE_BYTELIST: return ByteListResize(static_cast<TList*>(v), size);
        case QX_TYPE_WORDLIST: return WordListResize(static_cast<TList*>(v), size);
        case QX_TYPE_DWORDLIST: return DWordListResize(static_cast<TList*>(v), size);
        case QX_TYPE_BOOLEANLIST: return BooleanListResize(static_cast<TList*>(v), size);
        case QX_TYPE_STRINGLIST: return StringListResize(static_cast<TList*>(v), size);
        case QX_TYPE_LONGSTRINGLIST: return LongStringListResize(static_cast<TList*>(v), size);
        case QX_TYPE_LONGBLOB: return LongBlobResize(static_cast<TLongBlob*>(v), size);
        default: return -1;
    }
}

// Installs the three interpreter hooks and calls WS_ForgetDefinitions.
void WmlsLibTypeInstallHooks() {
    gWiTypeHooks.makeType = hookMakeType;
    gWiTypeHooks.typedToString = hookTypedToString;
    gWiTypeHooks.typedBoolean = hookTypedBoolean;
    WS_ForgetDefinitions();
}
