// The Type library (library 29): natives that check and convert their
// argument cells, then use the conversions of lib_type.cpp and the typed
// value functions.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/qx_log.h"
#include "libs/typed/lib_type.h"
#include "libs/typed/lib_type_internal.h"
#include "typed/typed_internal.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "vm/type_convert.h"

using namespace typed_lib;
using namespace type_lib_detail;
using typed_detail::kMaxCrypt;
using typed_detail::kMaxLongString;

// ---- library 29 ---------------------------------------------------------------------------

int WmlsLibTypeCreate(WmlsValue* args, WmlsValue* result) {
    // Each native first marks its result invalid, so any early return gives the script an invalid
    // value. A kind given as text is looked up by name. The tests show that an unknown name maps
    // to QX_TYPE_NONE, so it still creates a value, of kind none.
    wiSetInvalid(result);
    uint32_t kind;
    if (args[0].type == WMLS_STRING) {
        kind = WmlsLibTypeGetTypeByName(wiStrData(&args[0]));
    } else {
        int32_t n;
        // A kind number must lie in [0, QX_TYPE_COUNT). For example, -1 or QX_TYPE_COUNT itself
        // returns invalid without creating anything, and so does an argument that is not an
        // integer.
        if (!IntArg(&args[0], &n) || n < 0 || n >= static_cast<int32_t>(QX_TYPE_COUNT)) return 0;
        kind = static_cast<uint32_t>(n);
    }
    WmlsLibTypeNewValue(kind, result);
    return 0;
}

int WmlsLibTypeGet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    // typedArg converts args[0] in place. A plain script value is therefore turned into a typed
    // value first and then read back in its script form.
    if (typedArg(&args[0])) WmlsLibTypeGetScript(&args[0], result);
    return 0;
}

int WmlsLibTypeSet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TVariant* typed = typedArg(&args[0]);
    // The script form is read back from args[0] only when the set succeeded; a refused set leaves
    // the result invalid.
    if (typed && WmlsLibTypeSet(typed, &args[1])) WmlsLibTypeGetScript(&args[0], result);
    return 0;
}

int WmlsLibTypeGetValue(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TVariant* typed = typedArg(&args[0]);
    int32_t pos;
    // Negative positions are rejected before the cast to unsigned. Without this check, -1 would
    // reach WmlsLibVar2Value as 4294967295.
    if (typed && IntArg(&args[1], &pos) && pos >= 0) WmlsLibVar2Value(typed, static_cast<uint32_t>(pos), result);
    return 0;
}

int WmlsLibTypeSetValue(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TVariant* typed = typedArg(&args[0]);
    int32_t pos;
    if (!typed || !IntArg(&args[1], &pos) || pos < 0) return 0;
    // The outcome of the write is not reported. The native always reads the element back at the
    // same position, so a refused write returns what is still stored there.
    WmlsLibTypeSetValue(typed, static_cast<uint32_t>(pos), &args[2]);
    WmlsLibVar2Value(typed, static_cast<uint32_t>(pos), result);
    return 0;
}

int WmlsLibTypeReset(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (TVariant* typed = typedArg(&args[0])) wiSetBoolean(result, WmlsLibTypeReset(typed));
    return 0;
}

int WmlsLibTypeSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (TVariant* typed = typedArg(&args[0]))
        wiSetInteger(result, static_cast<int32_t>(TypeSize(typed->kind, typed->value)));
    return 0;
}

int WmlsLibTypeDup(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TVariant* typed = typedArg(&args[0]);
    // A duplicate is a fresh value of the same kind, filled by TypeAssign. A none value has no
    // contents, so there is nothing to copy into it.
    if (!typed || !WmlsLibTypeNewValue(typed->kind, result)) return 0;
    if (TVariant* copy = GetAsQxType(result); copy && typed->kind != QX_TYPE_NONE)
        TypeAssign(typed->kind, copy->value, typed->value);
    return 0;
}

int WmlsLibTypeEquals(WmlsValue* args, WmlsValue* result) {
    // The arguments are not checked here. Either pointer is null when its argument cannot be
    // converted, and both are passed on as they are.
    wiSetBoolean(result, false);
    TVariant* a = typedArg(&args[0]);
    TVariant* b = typedArg(&args[1]);
    wiSetBoolean(result, WmlsLibTypeEquals(a, b));
    return 0;
}

int WmlsLibTypeAssign(WmlsValue* args, WmlsValue* result) {
    // dst and src are passed on even when null; the script gets whatever boolean WmlsLibTypeAssign
    // returns.
    wiSetBoolean(result, false);
    TVariant* dst = typedArg(&args[0]);
    TVariant* src = typedArg(&args[1]);
    wiSetBoolean(result, WmlsLibTypeAssign(dst, src));
    return 0;
}

int WmlsLibTypeResize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TVariant* typed = typedArg(&args[0]);
    int32_t size;
    // Kinds without a resize function, or a non-integer size, give invalid. A negative size gives
    // false instead, and the && means the resize is then never called.
    if (!typed || !IntArg(&args[1], &size) || !kindHasSize(typed->kind)) return 0;
    wiSetBoolean(result, size >= 0 && WmlsLibTypeResize(typed, static_cast<uint32_t>(size)) == 1);
    return 0;
}

int WmlsLibTypeGetType(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (TVariant* typed = typedArg(&args[0])) wiSetInteger(result, static_cast<int32_t>(typed->kind));
    return 0;
}

int WmlsLibTypeToString(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (TVariant* typed = typedArg(&args[0])) WmlsLibTypeToString(typed, result);
    return 0;
}

int WmlsLibTypeCount(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (TVariant* typed = typedArg(&args[0])) wiSetInteger(result, static_cast<int32_t>(WmlsLibTypeCount(typed)));
    return 0;
}

int WmlsLibTypeGetName(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t n;
    if (!IntArg(&args[0], &n)) return 0;
    // Out-of-range numbers, negative ones included, produce the text "invalid" rather than an
    // invalid result. If the text cannot be allocated, setText leaves the result invalid and sets
    // the memory error.
    const char* name = n >= 0 && n < static_cast<int32_t>(QX_TYPE_COUNT) ? strTypeNames[n] : "invalid";
    setText(result, name);
    return 0;
}

namespace {

// Attribute numbers taken from the second argument of SetAttribute and GetAttribute.
enum : int32_t {
    kAttrKey = 0,
    kAttrMethod = 1,
    kAttrCompression = 2,
    kAttrInitVector = 3,
    kAttrStored = 4,
};

// Only methods 4 and 5 accept or report an init vector (attribute 3).
bool isDesMethod(const TCrypt* c) { return c->method == 4 || c->method == 5; }

// Copies bytes into a blob of exactly n bytes (the rest zero).
bool fillBlob(TBlob** slot, const uint8_t* bytes, uint32_t len, uint32_t n) {
    // The blob is created on first use. Shrinking it to 0 before growing it to n keeps bytes of an
    // earlier key from surviving past len. The test expects those trailing bytes to be zero.
    if (!*slot && !(*slot = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB)))) return false;
    if (!BlobResize(*slot, 0) || !BlobResize(*slot, n)) return false;
    // Both callers pass n >= len, so the whole input is copied; the min only bounds the copy to
    // the blob's size.
    if (len && bytes) std::memcpy((*slot)->data, bytes, std::min(len, n));
    return true;
}

}  // namespace

int WmlsLibTypeSetAttribute(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TVariant* typed = typedArg(&args[0]);
    int32_t attr;
    if (!typed || !IntArg(&args[1], &attr)) return 0;
    const WmlsValue* value = &args[2];
    // crypt is cast whatever the kind, but every case dereferences it only after isCrypt holds.
    bool isCrypt = typed->kind == QX_TYPE_CRYPT && typed->value;
    auto* crypt = static_cast<TCrypt*>(typed->value);
    switch (attr) {
        case kAttrKey: {
            ValueBytes bytes(value);
            if (!isCrypt || !bytes.ok()) break;
            // The key is capped at kMaxLongString bytes. Under method 3, a shorter key is padded
            // to 16 bytes: "abc" is stored as 3 bytes plus 13 zeros. An 18-byte key stays at 18
            // bytes.
            uint32_t len = std::min<uint32_t>(bytes.size(), kMaxLongString);
            uint32_t n = crypt->method == 3 && len < 16 ? 16 : len;
            wiSetBoolean(result, fillBlob(&crypt->key, bytes.data(), len, n));
            return 0;
        }
        case kAttrMethod: {
            int32_t method;
            if (!isCrypt) break;
            // A non-numeric or negative method returns invalid, and so does a number with no
            // registered entry. In those cases the previous method and entry stay in place.
            if (!ToInt(value, &method) || method < 0) return 0;
            const TCryptMethod* entry = CryptGetRegistered(static_cast<uint32_t>(method));
            if (!entry) return 0;
            WI_LOG(WI_TRACE_GENERAL, 1, "CRYPT_METHOD");
            // method and methodEntry are updated together, only after the lookup succeeds, so they
            // always describe the same registration.
            crypt->method = static_cast<uint32_t>(method);
            crypt->methodEntry = entry;
            wiSetBoolean(result, true);
            return 0;
        }
        case kAttrCompression: {
            int32_t cType;
            if (typed->kind != QX_TYPE_COMPRESSED || !typed->value || !ToInt(value, &cType)) break;
            // Any integer is stored as the compression type, with no check against known types.
            static_cast<TCompressed*>(typed->value)->cType = static_cast<uint32_t>(cType);
            wiSetBoolean(result, true);
            return 0;
        }
        case kAttrInitVector: {
            ValueBytes bytes(value);
            // The init vector must be at least 8 bytes, so 7 bytes returns false. Longer input is
            // kept at its full length, up to the cap: 10 bytes are stored as 10.
            if (!isCrypt || !isDesMethod(crypt) || !bytes.ok() || bytes.size() < 8) break;
            uint32_t len = std::min<uint32_t>(bytes.size(), kMaxLongString);
            wiSetBoolean(result, fillBlob(&crypt->initVector, bytes.data(), len, len));
            return 0;
        }
        case kAttrStored:
            // The stored bytes cannot be set. On a crypt value the result stays invalid, while
            // other kinds fall through to false.
            if (isCrypt) return 0;  // not settable
            break;
        default:
            break;
    }
    // Every case that breaks out of the switch, meaning a refused value or an attribute that does
    // not apply to the kind, answers false.
    wiSetBoolean(result, false);
    return 0;
}

int WmlsLibTypeGetAttribute(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TVariant* typed = typedArg(&args[0]);
    int32_t attr;
    if (!typed || !IntArg(&args[1], &attr)) return 0;
    bool isCrypt = typed->kind == QX_TYPE_CRYPT && typed->value;
    auto* crypt = static_cast<TCrypt*>(typed->value);
    switch (attr) {
        case kAttrKey:
            // Getters leave the result invalid when the attribute does not apply to the kind; only
            // an unknown attribute number answers false. The key comes back as a new buffer copy,
            // and a crypt with no key yet gives an empty buffer.
            if (isCrypt) blobBuffer(crypt->key, result);
            return 0;
        case kAttrMethod:
            if (isCrypt) wiSetInteger(result, static_cast<int32_t>(crypt->method));
            return 0;
        case kAttrCompression:
            if (typed->kind == QX_TYPE_COMPRESSED && typed->value)
                wiSetInteger(result, static_cast<int32_t>(static_cast<TCompressed*>(typed->value)->cType));
            return 0;
        case kAttrInitVector:
            if (isCrypt && isDesMethod(crypt)) blobBuffer(crypt->initVector, result);
            return 0;
        case kAttrStored:
            // The raw stored bytes are returned undecoded, as a buffer of the stored length. This
            // happens only when the method number is below QX_CRYPT_METHODS.
            if (isCrypt && crypt->method < QX_CRYPT_METHODS)
                WmlsLibType2QxBuffer(crypt->data, crypt->data ? crypt->len : 0, result);
            return 0;
        default:
            wiSetBoolean(result, false);
            return 0;
    }
}

int WmlsLibTypeIs(WmlsValue* args, WmlsValue* result) {
    // Is does not convert its argument. It only reports whether args[0] already holds a typed
    // value.
    wiSetBoolean(result, GetAsQxType(&args[0]) != nullptr);
    return 0;
}
