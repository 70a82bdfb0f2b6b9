// The conversions between script values and typed values (reading and
// writing at a position, text forms, typed-value externals and buffers, the
// interpreter's conversions of externals). The natives of library 29 are in lib_type_natives.cpp.
// What each kind does is one row of kKindBindings, next to the typed core's
// own table of kinds: a new kind is one row in each.
#include "libs/typed/lib_type.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_text.h"
#include "libs/typed/lib_type_internal.h"
#include "libs/typed/ws_list.h"
#include "libs/typed/ws_struct.h"
#include "typed/typed_internal.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "vm/type_convert.h"

using namespace typed_lib;
using namespace type_lib_detail;
using typed_detail::kMaxCrypt;
using typed_detail::kMaxLongString;
using typed_detail::listCount;

namespace {

constexpr uint32_t kBlobTextBytes = 1006;  // bytes of a blob shown by its text form
constexpr int kMaxTextDepth = 32;          // nested structs a text form descends into

// Text of a string-like record up to its first NUL.
template <typename Rec>
std::string_view textOfRecord(const Rec* s) {
    if (!s || !s->data) return {};
    const char* p = reinterpret_cast<const char*>(s->data);
    return {p, strnlen(p, s->len)};
}

// Replaces what a variant holds by (kind, value), value taken over.
void variantTake(TVariant* v, uint32_t kind, void* value) {
    TypeDestroy(v->kind, &v->value);
    v->kind = value ? kind : QX_TYPE_NONE;
    v->value = value;
}

// Makes the variant hold a copy of (kind, value); false when it can't be made.
bool variantCopyFrom(TVariant* v, uint32_t kind, const void* value) {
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
    while (*kind == QX_TYPE_VARIANT && *value) {
        auto* v = static_cast<const TVariant*>(*value);
        *kind = v->kind;
        *value = v->value;
    }
}

// ---- reading -------------------------------------------------------------------

bool newStructure(const char* definition, WS_Struct** structure, WmlsValue* out) {
    *structure = WS_CreateStruct(definition, nullptr);
    if (!*structure) return false;
    WS_Struct* s = *structure;
    if (!WS_StructToExternal(s, out)) {
        *structure = nullptr;
        return false;
    }
    return true;
}

template <typename T>
void setFieldNumber(WS_Struct* s, const char* name, T value) {
    if (TVariant* f = WS_FieldTyped(WS_GetSimpleFieldByName(s, name)); f && f->value) *static_cast<T*>(f->value) = value;
}

bool readDateTime(const TDateTime* dt, WmlsValue* out) {
    WS_Struct* s = nullptr;
    if (!newStructure("{date:date;time:time}", &s, out)) return false;
    setFieldNumber<uint16_t>(s, "date", dt->date);
    setFieldNumber<uint16_t>(s, "time", dt->time);
    return true;
}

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

bool readCompressed(const TCompressed* c, WmlsValue* out) {
    if (!QX_Services().compressedGet) return false;
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!variant) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    if (!QX_Services().compressedGet(const_cast<TCompressed*>(c), variant) || variant->kind == QX_TYPE_NONE) {
        TypeDestroy(QX_TYPE_VARIANT, &variant);
        return false;
    }
    // The unpacked value becomes the typed value of a new external.
    uint32_t kind = variant->kind;
    void* value = variant->value;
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
    enum { Int, Bool, Text, Bcd } type;
    int32_t i;
    std::string_view text;
    const TBcdString* bcd;
};

// The per-kind operations are reached through the table of kinds below.
bool readScalar(uint32_t kind, const void* value, uint32_t pos, Scalar* r);
bool textOf(uint32_t kind, const void* value, ArenaBuffer& t, int depth);

template <typename T>
bool scalarInt(const void* p, Scalar* r) {
    r->type = Scalar::Int;
    r->i = static_cast<int32_t>(*static_cast<const T*>(p));
    return true;
}

// Scalar reads of one kind each: value is never null; false when there is
// nothing at pos.
template <typename T>
bool scalarNumber(uint32_t, const void* value, uint32_t, Scalar* r) {
    return scalarInt<T>(value, r);
}

bool scalarBoolean(uint32_t, const void* value, uint32_t, Scalar* r) {
    r->type = Scalar::Bool;
    r->i = *static_cast<const uint8_t*>(value) != 0;
    return true;
}

template <typename Rec>
bool scalarString(uint32_t, const void* value, uint32_t, Scalar* r) {
    r->type = Scalar::Text;
    r->text = textOfRecord(static_cast<const Rec*>(value));
    return true;
}

bool scalarBcd(uint32_t, const void* value, uint32_t, Scalar* r) {
    r->type = Scalar::Bcd;
    r->bcd = static_cast<const TBcdString*>(value);
    return true;
}

// Line pos of a memo or string list whose lines are Line records.
template <typename Line>
bool scalarLine(uint32_t, const void* value, uint32_t pos, Scalar* r) {
    auto* list = static_cast<const TList*>(value);
    if (pos >= listCount(list)) return false;
    r->type = Scalar::Text;
    r->text = textOfRecord(static_cast<const Line*>(list->items[pos]));
    return true;
}

// Byte pos of a blob, itemArray or longBlob.
template <typename Rec>
bool scalarByte(uint32_t, const void* value, uint32_t pos, Scalar* r) {
    auto* blob = static_cast<const Rec*>(value);
    if (!blob->data || pos >= blob->len) return false;
    return scalarInt<uint8_t>(blob->data + pos, r);
}

bool scalarBit(uint32_t, const void* value, uint32_t pos, Scalar* r) {
    auto* bits = static_cast<const TBits*>(value);
    if (!bits->data || pos >= bits->count) return false;
    r->type = Scalar::Bool;
    r->i = BitsGet(bits, pos);
    return true;
}

// Element pos of a number list whose elements are T.
template <typename T>
bool scalarElement(uint32_t, const void* value, uint32_t pos, Scalar* r) {
    auto* list = static_cast<const TList*>(value);
    if (pos >= listCount(list)) return false;
    return scalarInt<T>(list->items[pos], r);
}

bool scalarBooleanElement(uint32_t kind, const void* value, uint32_t pos, Scalar* r) {
    if (!scalarElement<uint8_t>(kind, value, pos, r)) return false;
    r->type = Scalar::Bool;
    r->i = r->i != 0;
    return true;
}

// A version reads as its packed number.
bool scalarVersion(uint32_t, const void* value, uint32_t, Scalar* r) {
    auto* v = static_cast<const TVersion*>(value);
    r->type = Scalar::Int;
    r->i = static_cast<int32_t>(VersionModule(nullptr, v->major, v->minor, v->release, v->build));
    return true;
}

// The digits of a bcdString, one character per digit (text: 256 bytes).
uint32_t bcdDigits(const TBcdString* bcd, char* text) {
    uint32_t digits = bcd->data ? bcd->digits : 0;
    strB2A(digits, bcd->data, text);
    return digits;
}

// Stores a scalar into out; false when its text could not be made.
bool setScalar(WmlsValue* out, const Scalar& r) {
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
    return false;
}

// Reads of the kinds that are not scalars: value is never null.
bool readArrayItem(uint32_t, const void* value, uint32_t pos, WmlsValue* out) {
    auto* list = static_cast<const TList*>(value);
    if (pos >= listCount(list)) return false;
    return blobBuffer(static_cast<const TItemArray*>(list->items[pos]), out);
}

// A variant reads as a new typed value holding a copy of what it holds.
bool readVariant(uint32_t, const void* value, uint32_t, WmlsValue* out) {
    auto* v = static_cast<const TVariant*>(value);
    if (v->kind == QX_TYPE_NONE || !v->value) return WmlsLibTypeNewExternal(QX_TYPE_NONE, nullptr, out);
    void* copy = TypeDup(v->kind, v->value);
    if (!copy) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    return WmlsLibTypeNewExternal(v->kind, copy, out);
}

// A crypt reads as a buffer of its deciphered bytes.
bool readCrypt(uint32_t, const void* value, uint32_t, WmlsValue* out) {
    auto* crypt = const_cast<TCrypt*>(static_cast<const TCrypt*>(value));
    uint8_t plain[256] = {};
    uint8_t n = crypt->len;
    bool ok = CryptGet(crypt, plain, &n) && WmlsLibType2QxBuffer(plain, crypt->data ? crypt->len : 0, out);
    explicit_bzero(plain, sizeof plain);
    return ok;
}

// Field pos of a struct reads as a new variant holding a copy of the field.
bool readField(uint32_t, const void* value, uint32_t pos, WmlsValue* out) {
    auto* list = static_cast<const TList*>(value);
    if (pos >= listCount(list)) return false;
    void* copy = TypeDup(QX_TYPE_VARIANT, list->items[pos]);
    if (!copy) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    return WmlsLibTypeNewExternal(QX_TYPE_VARIANT, copy, out);
}

// A kind read whole, whatever the position.
template <typename Rec, bool (*read)(const Rec*, WmlsValue*)>
bool readWhole(uint32_t, const void* value, uint32_t, WmlsValue* out) {
    return read(static_cast<const Rec*>(value), out);
}

// ---- writing -------------------------------------------------------------------

// The value converted to a typed value (a typed-value external of a private copy).
class TypedValueArg {
public:
    explicit TypedValueArg(const WmlsValue* v) : copy_(v) { ok_ = wiToType(copy_.cell(), true); }
    TVariant* typed() { return ok_ ? GetAsQxType(copy_.cell()) : nullptr; }
    const WmlsValue* cell() { return copy_.cell(); }

private:
    HeldCopy copy_;
    bool ok_;
};

bool isTypedForm(const WmlsValue* v) {
    WmlsExternal* e = wiExternalOf(v);
    return e && (e->kind == WMLS_EXT_TYPE || e->kind == WMLS_EXT_LIST);
}

bool structFieldInt(WS_Struct* s, const char* name, int32_t* out) {
    TVariant* f = WS_FieldTyped(WS_GetSimpleFieldByName(s, name));
    if (!f) return false;
    WmlsValue v{};
    v.type = WMLS_INVALID;
    bool ok = WmlsLibVar2Value(f, 0, &v) && ToInt(&v, out);
    wiValueRelease(&v, false);
    return ok;
}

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
    if (!bm->data && !(bm->data = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB)))) return false;
    if (!LongBlobResize(bm->data, n)) return false;
    if (n) std::memcpy(bm->data->data, bytes, n);
    bm->width = static_cast<uint16_t>(width);
    bm->height = static_cast<uint16_t>(height);
    bm->type = static_cast<uint32_t>(type);
    return true;
}

bool writeCompressed(TCompressed* c, const WmlsValue* v) {
    if (!QX_Services().compressedSet) return false;
    if (isTypedForm(v)) {
        TypedValueArg arg(v);
        TVariant* src = arg.typed();
        if (!src) return false;
        if (src->kind == QX_TYPE_COMPRESSED) {
            if (src->value != c) TypeAssign(QX_TYPE_COMPRESSED, c, src->value);
            return true;
        }
        return QX_Services().compressedSet(c, src);
    }
    // A plain script value goes into a new value of the packed kind first.
    if (c->type == QX_TYPE_NONE || c->type >= QX_TYPE_COUNT || c->type == QX_TYPE_COMPRESSED) return false;
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!variant || !VariantCreateData(variant, c->type) || variant->kind != c->type) {
        TypeDestroy(QX_TYPE_VARIANT, &variant);
        wiSetError(WI_E_MEMORY);
        return false;
    }
    bool ok = WmlsLibTypeSetValue(variant, 0, v) && QX_Services().compressedSet(c, variant);
    TypeDestroy(QX_TYPE_VARIANT, &variant);
    return ok;
}

// "major.minor[.release[.build]]": the given parts are stored, the others kept.
bool writeVersionText(TVersion* ver, std::string_view text) {
    uint8_t* parts[4] = {&ver->major, &ver->minor, &ver->release, &ver->build};
    size_t start = 0;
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

bool writeByteAt(uint8_t* data, uint32_t len, uint32_t pos, const WmlsValue* v) {
    int32_t n;
    if (!data || pos >= len || !ToInt(v, &n) || n < 0 || n > 255) return false;
    data[pos] = static_cast<uint8_t>(n);
    return true;
}

// Writes of one kind each: value is never null; false when v does not
// convert or there is nothing at pos.
template <typename T>
bool writeNumber(uint32_t, void* value, uint32_t, const WmlsValue* v) {
    int32_t n = 0;
    if (!ToInt(v, &n)) return false;
    *static_cast<T*>(value) = static_cast<T>(n);
    return true;
}

bool writeBoolean(uint32_t, void* value, uint32_t, const WmlsValue* v) {
    bool b = false;
    if (!ToBool(v, &b)) return false;
    *static_cast<uint8_t*>(value) = b ? 1 : 0;
    return true;
}

// A string, longString or bcdString set from the string form of v.
template <typename Rec, Rec* (*set)(Rec*, const char*)>
bool writeString(uint32_t, void* value, uint32_t, const WmlsValue* v) {
    ScriptText text(v);
    if (!text.ok()) return false;
    return set(static_cast<Rec*>(value), text.c_str()) != nullptr;
}

// Line pos of a memo or string list whose lines are Line records.
template <typename Line, Line* (*set)(Line*, const char*)>
bool writeLine(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* list = static_cast<TList*>(value);
    if (pos >= listCount(list)) return false;
    ScriptText text(v);
    if (!text.ok()) return false;
    return set(static_cast<Line*>(list->items[pos]), text.c_str()) != nullptr;
}

// A buffer replaces the whole blob or longBlob (cut at maxLen bytes); any
// other value is the byte at pos.
template <typename Rec, bool (*resize)(Rec*, uint32_t), uint32_t maxLen>
bool writeBytes(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* blob = static_cast<Rec*>(value);
    if (TLongBlob* src = WmlsLibBufferOf(v)) {
        if (static_cast<const void*>(src) == blob) return true;
        uint32_t len = std::min<uint32_t>(src->data ? src->len : 0, maxLen);
        if (!resize(blob, len)) return false;
        if (len) std::memmove(blob->data, src->data, len);
        return true;
    }
    return writeByteAt(blob->data, blob->len, pos, v);
}

bool writeItemArray(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* item = static_cast<TItemArray*>(value);
    return writeByteAt(item->data, item->len, pos, v);
}

// Item pos of an array, from a buffer.
bool writeArrayItem(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* list = static_cast<TList*>(value);
    TLongBlob* src = WmlsLibBufferOf(v);
    if (!src || pos >= listCount(list)) return false;
    uint32_t len = std::min<uint32_t>(src->data ? src->len : 0, kMaxLongString);
    return ArraySet(list, pos, len, src->data);
}

bool writeBit(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* bits = static_cast<TBits*>(value);
    bool b = false;
    if (pos >= bits->count || !ToBool(v, &b)) return false;
    return BitsSet(bits, pos, b);
}

// A crypt enciphers the bytes of a buffer or of the string form of v.
bool writeCrypt(uint32_t, void* value, uint32_t, const WmlsValue* v) {
    ValueBytes bytes(v);
    if (!bytes.ok() || bytes.size() > kMaxCrypt) return false;
    static const uint8_t kNothing = 0;
    return CryptSet(static_cast<TCrypt*>(value), bytes.data() ? bytes.data() : &kNothing, bytes.size());
}

bool writeVariant(uint32_t, void* value, uint32_t, const WmlsValue* v) {
    TypedValueArg arg(v);
    TVariant* src = arg.typed();
    if (!src) return false;
    auto* dst = static_cast<TVariant*>(value);
    if (src->kind == QX_TYPE_VARIANT) {
        // A variant is taken as it is (copied first: it may be this one).
        if (src->value == dst) return true;
        return src->value && variantCopyFrom(dst, static_cast<TVariant*>(src->value)->kind,
                                             static_cast<TVariant*>(src->value)->value);
    }
    if (src == dst) return true;
    return variantCopyFrom(dst, src->kind, src->value);
}

// Field pos of a struct takes a copy of v converted to a typed value.
bool writeField(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* list = static_cast<TList*>(value);
    if (pos >= listCount(list)) return false;
    TypedValueArg arg(v);
    TVariant* src = arg.typed();
    if (!src) return false;
    auto* field = static_cast<TVariant*>(list->items[pos]);
    if (src == field) return true;
    return variantCopyFrom(field, src->kind, src->value);
}

// Element pos of a number list whose elements are T.
template <typename T, bool (*set)(TList*, uint32_t, T)>
bool writeElement(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* list = static_cast<TList*>(value);
    int32_t n = 0;
    if (pos >= listCount(list) || !ToInt(v, &n)) return false;
    return set(list, pos, static_cast<T>(n));
}

bool writeBooleanElement(uint32_t, void* value, uint32_t pos, const WmlsValue* v) {
    auto* list = static_cast<TList*>(value);
    bool b = false;
    if (pos >= listCount(list) || !ToBool(v, &b)) return false;
    return BooleanListSet(list, pos, b ? 1 : 0);
}

// A kind written whole, whatever the position.
template <typename Rec, bool (*write)(Rec*, const WmlsValue*)>
bool writeWhole(uint32_t, void* value, uint32_t, const WmlsValue* v) {
    return write(static_cast<Rec*>(value), v);
}

// ---- text form -------------------------------------------------------------------

void appendHex(ArenaBuffer& t, const uint8_t* data, uint32_t len) {
    uint32_t shown = std::min(len, kBlobTextBytes);
    t.appendf("[%u, 0x", len);
    char hex[2 * kBlobTextBytes + 1];
    t.append(std::string_view(strH2A(data, shown, hex, false), 2 * shown));
    if (len > shown) t.append("..");
    t.append(']');
}

void dateText(ArenaBuffer& t, uint16_t date) { t.appendf("%02u/%02u/%04u", date & 0x1Fu, (date >> 5) & 0x0Fu, 1980u + (date >> 9)); }
void timeText(ArenaBuffer& t, uint16_t time) { t.appendf("%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, 2u * (time & 0x1Fu)); }

// A value read at a position and written as the script conversion to a
// string writes it; false when there is nothing there.
bool scalarText(uint32_t kind, const void* value, uint32_t pos, ArenaBuffer& t) {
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

// Text forms of one kind each: value is never null; false when the kind has
// no text form or it could not be made.
bool textScalar(uint32_t kind, const void* value, ArenaBuffer& t, int) { return scalarText(kind, value, 0, t); }

// "[count, line, line ...]"
bool textMemo(uint32_t kind, const void* value, ArenaBuffer& t, int) {
    auto* list = static_cast<const TList*>(value);
    t.appendf("[%u", listCount(list));
    for (uint32_t i = 0; i < listCount(list); ++i) {
        t.append(", ");
        scalarText(kind, list, i, t);
    }
    t.append(']');
    return true;
}

template <typename Rec>
bool textHex(uint32_t, const void* value, ArenaBuffer& t, int) {
    auto* blob = static_cast<const Rec*>(value);
    appendHex(t, blob->data, blob->data ? blob->len : 0);
    return true;
}

bool textDate(uint32_t, const void* value, ArenaBuffer& t, int) {
    dateText(t, *static_cast<const uint16_t*>(value));
    return true;
}

bool textTime(uint32_t, const void* value, ArenaBuffer& t, int) {
    timeText(t, *static_cast<const uint16_t*>(value));
    return true;
}

bool textDateTime(uint32_t, const void* value, ArenaBuffer& t, int) {
    auto* dt = static_cast<const TDateTime*>(value);
    dateText(t, dt->date);
    t.append(' ');
    timeText(t, dt->time);
    return true;
}

bool textArray(uint32_t, const void* value, ArenaBuffer& t, int) {
    t.appendf("Array [%u]", listCount(static_cast<const TList*>(value)));
    return true;
}

bool textItemArray(uint32_t, const void* value, ArenaBuffer& t, int) {
    auto* item = static_cast<const TItemArray*>(value);
    t.appendf("ItemArray [%u]", item->data ? item->len : 0u);
    return true;
}

bool textBits(uint32_t, const void* value, ArenaBuffer& t, int) {
    auto* bits = static_cast<const TBits*>(value);
    for (uint32_t i = 0; bits->data && i < bits->count; ++i) t.append(BitsGet(bits, i) ? '1' : '0');
    return true;
}

// The deciphered text when it is printable, else its bytes in hex.
bool textCrypt(uint32_t, const void* value, ArenaBuffer& t, int) {
    auto* crypt = const_cast<TCrypt*>(static_cast<const TCrypt*>(value));
    uint32_t stored = crypt->data ? crypt->len : 0;
    if (stored == 0) return true;
    uint8_t plain[256] = {};
    uint8_t n = static_cast<uint8_t>(stored);
    if (!CryptGet(crypt, plain, &n)) return false;
    uint32_t plainLen = std::min<uint32_t>(n, stored);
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

// "[e,e,...]" with "invalid" for an element that can't be read.
bool textElements(uint32_t kind, const void* value, ArenaBuffer& t, int) {
    auto* list = static_cast<const TList*>(value);
    t.append('[');
    for (uint32_t i = 0; i < listCount(list); ++i) {
        if (i) t.append(',');
        if (!scalarText(kind, list, i, t)) t.append("invalid");
    }
    t.append(']');
    return true;
}

// The fields of a struct as textElements writes elements, each in its own
// text form down to kMaxTextDepth nested structs.
bool textFields(uint32_t, const void* value, ArenaBuffer& t, int depth) {
    auto* list = static_cast<const TList*>(value);
    t.append('[');
    for (uint32_t i = 0; i < listCount(list); ++i) {
        if (i) t.append(',');
        auto* field = static_cast<const TVariant*>(list->items[i]);
        if (!(depth < kMaxTextDepth && textOf(field->kind, field->value, t, depth + 1))) t.append("invalid");
    }
    t.append(']');
    return true;
}

bool textCompressed(uint32_t, const void* value, ArenaBuffer& t, int) {
    auto* c = static_cast<const TCompressed*>(value);
    t.appendf("[size: %u, cType: %u, type: %u, useData: %u, [%u]]", c->size, c->cType, c->type, c->useData,
              c->data && c->data->data ? c->data->len : 0u);
    return true;
}

bool textVersion(uint32_t, const void* value, ArenaBuffer& t, int) {
    auto* v = static_cast<const TVersion*>(value);
    t.appendf("%u.%u.%u.%u", v->major, v->minor, v->release, v->build);
    return true;
}

// ---- counts and whole values ------------------------------------------------------
// Unlike the operations above, these may be given a null record.

uint32_t countOfList(uint32_t, const void* value) { return listCount(static_cast<const TList*>(value)); }

uint32_t countOfBits(uint32_t, const void* value) {
    auto* bits = static_cast<const TBits*>(value);
    return bits && bits->data ? bits->count : 0;
}

// The elements as a list that reads and writes through the typed value.
bool wholeList(uint32_t, const WmlsValue* typedCell, const void*, WmlsValue* out) {
    return WS_NewList(typedCell, out);
}

// The bytes as a new buffer.
template <typename Rec>
bool wholeBuffer(uint32_t, const WmlsValue*, const void* value, WmlsValue* out) {
    return blobBuffer(static_cast<const Rec*>(value), out);
}

// ---- the table of kinds ----------------------------------------------------------

template <typename Rec, bool (*resize)(Rec*, uint32_t)>
bool resizeAs(uint32_t, void* value, uint32_t size) {
    return resize(static_cast<Rec*>(value), size);
}

// How a script reads, writes, shows, resizes, counts and gets a typed value of
// one kind. A kind is read either as a scalar (numbers, booleans, texts: read
// without allocating, and written by the text forms) or by read. A null
// operation means the kind can't do it, except count (one value) and whole
// (the typed value is its own script form). Only count and whole may be given
// a null record.
struct KindBinding {
    uint32_t kind;
    bool (*scalar)(uint32_t kind, const void* value, uint32_t pos, Scalar* r) = nullptr;
    bool (*read)(uint32_t kind, const void* value, uint32_t pos, WmlsValue* out) = nullptr;
    bool (*write)(uint32_t kind, void* value, uint32_t pos, const WmlsValue* v) = nullptr;
    bool (*text)(uint32_t kind, const void* value, ArenaBuffer& t, int depth) = nullptr;
    bool (*resize)(uint32_t kind, void* value, uint32_t size) = nullptr;  // null: the kind has no size
    uint32_t (*count)(uint32_t kind, const void* value) = nullptr;
    bool (*whole)(uint32_t kind, const WmlsValue* typedCell, const void* value, WmlsValue* out) = nullptr;
};

// Rows of the plain numbers: read as integers of T, stored as Stored, shown
// as the integer.
template <typename T, typename Stored>
constexpr KindBinding number(uint32_t kind) {
    return {.kind = kind, .scalar = scalarNumber<T>, .write = writeNumber<Stored>, .text = textScalar};
}

// Rows of the lists of numbers and of lines.
template <bool (*resize)(TList*, uint32_t)>
constexpr KindBinding list(uint32_t kind, decltype(KindBinding::scalar) scalar, decltype(KindBinding::read) read,
                           decltype(KindBinding::write) write, decltype(KindBinding::text) text) {
    return {.kind = kind, .scalar = scalar, .read = read, .write = write, .text = text,
            .resize = resizeAs<TList, resize>, .count = countOfList, .whole = wholeList};
}

// One row per kind, in kind order: a new kind is one row here and one in the
// typed core's table.
constexpr KindBinding kKindBindings[] = {
    {.kind = QX_TYPE_NONE},
    number<uint8_t, uint8_t>(QX_TYPE_BYTE),
    number<uint16_t, uint16_t>(QX_TYPE_WORD),
    number<uint32_t, uint32_t>(QX_TYPE_DWORD),
    {.kind = QX_TYPE_STRING, .scalar = scalarString<TString>, .write = writeString<TString, StringSet>,
     .text = textScalar, .resize = resizeAs<TString, StringResize>},
    {.kind = QX_TYPE_LONGSTRING, .scalar = scalarString<TLongString>,
     .write = writeString<TLongString, LongStringSet>, .text = textScalar,
     .resize = resizeAs<TLongString, LongStringResize>},
    {.kind = QX_TYPE_BCDSTRING, .scalar = scalarBcd, .write = writeString<TBcdString, BCDStringSet>,
     .text = textScalar, .resize = resizeAs<TBcdString, BCDStringResize>},
    list<MemoResize>(QX_TYPE_MEMO, scalarLine<TString>, nullptr, writeLine<TString, StringSet>, textMemo),
    list<LongMemoResize>(QX_TYPE_LONGMEMO, scalarLine<TLongString>, nullptr, writeLine<TLongString, LongStringSet>,
                         textMemo),
    {.kind = QX_TYPE_BLOB, .scalar = scalarByte<TBlob>, .write = writeBytes<TBlob, BlobResize, kMaxLongString>,
     .text = textHex<TBlob>, .resize = resizeAs<TBlob, BlobResize>, .whole = wholeBuffer<TBlob>},
    {.kind = QX_TYPE_DATE, .scalar = scalarNumber<uint16_t>, .write = writeNumber<uint16_t>, .text = textDate},
    {.kind = QX_TYPE_TIME, .scalar = scalarNumber<uint16_t>, .write = writeNumber<uint16_t>, .text = textTime},
    number<int32_t, uint32_t>(QX_TYPE_MONEY),
    list<ArrayResize>(QX_TYPE_ARRAY, nullptr, readArrayItem, writeArrayItem, textArray),
    {.kind = QX_TYPE_VARIANT, .read = readVariant, .write = writeVariant},  // its text is that of what it holds
    {.kind = QX_TYPE_BOOLEAN, .scalar = scalarBoolean, .write = writeBoolean, .text = textScalar},
    {.kind = QX_TYPE_BITS, .scalar = scalarBit, .write = writeBit, .text = textBits,
     .resize = resizeAs<TBits, BitsResize>, .count = countOfBits, .whole = wholeList},
    {.kind = QX_TYPE_CRYPT, .read = readCrypt, .write = writeCrypt, .text = textCrypt,
     .resize = resizeAs<TCrypt, CryptResize>},
    {.kind = QX_TYPE_ITEMARRAY, .scalar = scalarByte<TItemArray>, .write = writeItemArray, .text = textItemArray,
     .resize = resizeAs<TItemArray, ItemArrayResize>, .whole = wholeBuffer<TItemArray>},
    list<StructResize>(QX_TYPE_STRUCT, nullptr, readField, writeField, textFields),
    list<ByteListResize>(QX_TYPE_BYTELIST, scalarElement<uint8_t>, nullptr, writeElement<uint8_t, ByteListSet>,
                         textElements),
    list<WordListResize>(QX_TYPE_WORDLIST, scalarElement<uint16_t>, nullptr, writeElement<uint16_t, WordListSet>,
                         textElements),
    list<DWordListResize>(QX_TYPE_DWORDLIST, scalarElement<uint32_t>, nullptr, writeElement<uint32_t, DWordListSet>,
                          textElements),
    list<BooleanListResize>(QX_TYPE_BOOLEANLIST, scalarBooleanElement, nullptr, writeBooleanElement, textElements),
    list<StringListResize>(QX_TYPE_STRINGLIST, scalarLine<TString>, nullptr, writeLine<TString, StringSet>,
                           textElements),
    list<LongStringListResize>(QX_TYPE_LONGSTRINGLIST, scalarLine<TLongString>, nullptr,
                               writeLine<TLongString, LongStringSet>, textElements),
    {.kind = QX_TYPE_DATETIME, .read = readWhole<TDateTime, readDateTime>,
     .write = writeWhole<TDateTime, writeDateTime>, .text = textDateTime},
    {.kind = QX_TYPE_BITMAP, .read = readWhole<TBitmap, readBitmap>, .write = writeWhole<TBitmap, writeBitmap>},
    {.kind = QX_TYPE_COMPRESSED, .read = readWhole<TCompressed, readCompressed>,
     .write = writeWhole<TCompressed, writeCompressed>, .text = textCompressed},
    {.kind = QX_TYPE_LONGBLOB, .scalar = scalarByte<TLongBlob>,
     .write = writeBytes<TLongBlob, LongBlobResize, UINT32_MAX>, .text = textHex<TLongBlob>,
     .resize = resizeAs<TLongBlob, LongBlobResize>, .whole = wholeBuffer<TLongBlob>},
    number<int32_t, uint32_t>(QX_TYPE_SDWORD),
    {.kind = QX_TYPE_VERSION, .scalar = scalarVersion, .write = writeWhole<TVersion, writeVersion>,
     .text = textVersion},
    number<int8_t, uint8_t>(QX_TYPE_SBYTE),
    number<int16_t, uint16_t>(QX_TYPE_SWORD),
    number<uint32_t, uint32_t>(QX_TYPE_VARINT),
};

constexpr bool bindingsInKindOrder() {
    for (uint32_t k = 0; k < QX_TYPE_COUNT; ++k)
        if (kKindBindings[k].kind != k) return false;
    return true;
}
static_assert(std::size(kKindBindings) == QX_TYPE_COUNT, "kKindBindings: one row for every typed kind");
static_assert(bindingsInKindOrder(), "kKindBindings: rows in kind order");

// The row of a kind; null past the last kind.
const KindBinding* bindingOf(uint32_t kind) { return kind < QX_TYPE_COUNT ? &kKindBindings[kind] : nullptr; }

// The operations of (kind, value): false for a null value, a kind past the
// last or an operation the kind does not have.
bool readScalar(uint32_t kind, const void* value, uint32_t pos, Scalar* r) {
    const KindBinding* b = bindingOf(kind);
    return value && b && b->scalar && b->scalar(kind, value, pos, r);
}

bool readAt(uint32_t kind, const void* value, uint32_t pos, WmlsValue* out) {
    const KindBinding* b = bindingOf(kind);
    if (!value || !b) return false;
    if (b->scalar) {
        Scalar r;
        return b->scalar(kind, value, pos, &r) && setScalar(out, r);
    }
    return b->read && b->read(kind, value, pos, out);
}

bool writeAt(uint32_t kind, void* value, uint32_t pos, const WmlsValue* v) {
    const KindBinding* b = bindingOf(kind);
    return value && b && b->write && b->write(kind, value, pos, v);
}

bool textOf(uint32_t kind, const void* value, ArenaBuffer& t, int depth) {
    unwrap(&kind, &value);
    if (kind == QX_TYPE_NONE) {
        t.append("null");
        return true;
    }
    const KindBinding* b = bindingOf(kind);
    return value && b && b->text && b->text(kind, value, t, depth);
}

// ---- hooks of the interpreter ----------------------------------------------------

bool hookMakeType(const WmlsValue* v, WmlsValue* out) {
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

bool hookTypedToString(WmlsExternal* ext, WmlsValue* out) {
    if (!ext || ext->kind != WMLS_EXT_TYPE) return false;
    return WmlsLibTypeToString(static_cast<const TVariant*>(ext->object), out);
}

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
    if (!src || src->kind != typed->kind || typed->kind == QX_TYPE_VARIANT || typed->kind == QX_TYPE_COMPRESSED)
        return false;
    if (src->value != typed->value) TypeAssign(typed->kind, typed->value, src->value);
    return true;
}

}  // namespace

bool type_lib_detail::kindHasSize(uint32_t kind) {
    const KindBinding* b = bindingOf(kind);
    return b && b->resize;
}

// ---- typed-value externals ----------------------------------------------------------

void WmlsLibTypeDestroy(void* object) {
    auto* v = static_cast<TVariant*>(object);
    TypeDestroy(QX_TYPE_VARIANT, &v);
}

TVariant* GetAsQxType(const WmlsValue* v) {
    WmlsExternal* e = wiExternalOf(v);
    return e && e->kind == WMLS_EXT_TYPE ? static_cast<TVariant*>(e->object) : nullptr;
}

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
    wiSetInvalid(out);
    if (!typed) return false;
    if (readAt(typed->kind, typed->value, position, out)) return true;
    wiSetInvalid(out);
    return false;
}

bool WmlsLibTypeSetValue(TVariant* typed, uint32_t position, const WmlsValue* value) {
    if (!typed || !value) return false;
    return writeAt(typed->kind, typed->value, position, value);
}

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

bool WmlsLibTypeGetScript(const WmlsValue* typedCell, WmlsValue* out) {
    TVariant* typed = GetAsQxType(typedCell);
    if (!typed) {
        wiSetInvalid(out);
        return false;
    }
    if (const KindBinding* b = bindingOf(typed->kind); b && b->whole)
        return b->whole(typed->kind, typedCell, typed->value, out);
    if (out != typedCell) {
        wiSetInvalid(out);
        wiValueCopy(out, typedCell);
    }
    return true;
}

bool WmlsLibTypeToString(const TVariant* typed, WmlsValue* out) {
    wiSetInvalid(out);
    if (!typed) return false;
    ArenaBuffer t = NewScriptStringText();
    if (!textOf(QX_TYPE_VARIANT, typed, t, 0)) return false;
    return FinishScriptString(t, out);
}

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

bool WmlsLibTypeAssign(TVariant* dst, const TVariant* src) {
    if (!dst || !src || dst->kind != src->kind) return false;
    if (dst != src && dst->value != src->value) TypeAssign(dst->kind, dst->value, src->value);
    return true;
}

bool WmlsLibTypeEquals(const TVariant* a, const TVariant* b) {
    return a && b && a->kind == b->kind && TypeEquals(a->kind, a->value, b->value);
}

uint32_t WmlsLibTypeCount(const TVariant* typed) {
    if (!typed || typed->kind == QX_TYPE_NONE) return 0;
    const KindBinding* b = bindingOf(typed->kind);
    return b && b->count ? b->count(typed->kind, typed->value) : 1;
}

int WmlsLibTypeResize(TVariant* typed, uint32_t size) {
    if (!typed || !kindHasSize(typed->kind)) return -1;
    if (!typed->value) return 0;
    return kKindBindings[typed->kind].resize(typed->kind, typed->value, size);
}

void WmlsLibTypeStart() {
    // Each kind is read one way, and the list kinds of the typed core are the
    // kinds counted as lists here (function addresses are not constants to
    // every build, so this is checked at start-up rather than compile time).
    for (const KindBinding& b : kKindBindings) {
        QX_ASSERT(!(b.scalar && b.read));
        QX_ASSERT((b.count == countOfList) == (TypeListElementKind(b.kind) != QX_TYPE_NONE));
    }
    WS_ForgetDefinitions();
}

void WmlsLibTypedServices(QxServices* services) {
    services->makeType = hookMakeType;
    services->typedToString = hookTypedToString;
    services->typedBoolean = hookTypedBoolean;
}
