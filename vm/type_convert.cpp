// Conversions of script values for the typed libraries (see
// type_convert.h), made on copies so that the caller's cell never changes,
// and the building of script strings in the arena.
#include "vm/type_convert.h"

#include <cstdio>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"

namespace typed_lib {

// The copy names the external as one more cell; the extra reference for the copy lets the
// destructor's releasing release drop one, and the pin keeps refs above 0 while conversions run.
HeldCopy::HeldCopy(const WmlsValue* src) {
    wiValueCopy(&cell_, src);
    pinned_ = wiExternalRecord(src);
    // One reference for the copy (a holder like a variable) and one pin.
    if (pinned_) pinned_->refs = static_cast<uint16_t>(pinned_->refs + 2);
}

HeldCopy::~HeldCopy() {
    // The cell is released as a holder first while the pin still stands, so refs cannot reach 0
    // here; only then is the pin dropped.
    wiValueRelease(&cell_, true);
    if (pinned_ && pinned_->refs > 0) --pinned_->refs;
}

bool ToInt(const WmlsValue* v, int32_t* out) {
    if (v->type == WMLS_INTEGER) {
        *out = v->i;
        return true;
    }
    HeldCopy c(v);
    // A string such as "99999999999" converts to 2147483647, because the parse clamps instead of
    // failing.
    if (!wiToInteger(c.cell(), true)) return false;
    *out = c.cell()->i;
    return true;
}

bool ToBool(const WmlsValue* v, bool* out) {
    if (v->type == WMLS_BOOLEAN) {
        *out = v->i != 0;
        return true;
    }
    HeldCopy c(v);
    // Any non-empty string gives true, so "0" converts to true.
    if (!wiToBoolean(c.cell(), true)) return false;
    *out = c.cell()->i != 0;
    return true;
}

ScriptText::ScriptText(const WmlsValue* v) : copy_(v) { ok_ = wiToString(copy_.cell(), true); }

// Unlike ToInt, this converts the argument cell itself and releases it as a holder when it does
// not convert.
bool IntArg(WmlsValue* arg, int32_t* out) {
    if (!wiToInteger(arg, true)) return false;
    *out = arg->i;
    return true;
}

void* NewScalarTyped(const WmlsValue* v, uint32_t* kind) {
    switch (v->type) {
        case WMLS_INTEGER: {
            *kind = QX_TYPE_DWORD;
            auto* d = static_cast<uint32_t*>(TypeCreate(QX_TYPE_DWORD));
            // Stored as its bit pattern: -1 becomes 0xFFFFFFFF.
            if (d) *d = static_cast<uint32_t>(v->i);
            return d;
        }
        case WMLS_BOOLEAN: {
            *kind = QX_TYPE_BOOLEAN;
            auto* b = static_cast<uint8_t*>(TypeCreate(QX_TYPE_BOOLEAN));
            if (b) *b = v->i ? 1 : 0;
            return b;
        }
        case WMLS_STRING:
            // A string of exactly 256 bytes already becomes a longString.
            if (wiStrLen(v) <= 255) {
                *kind = QX_TYPE_STRING;
                return StringSet(nullptr, wiStrData(v));
            }
            *kind = QX_TYPE_LONGSTRING;
            return LongStringSet(nullptr, wiStrData(v));
        default:
            *kind = QX_TYPE_NONE;
            return nullptr;
    }
}

bool FinishScriptString(const ArenaBuffer& text, WmlsValue* out) {
    // An empty text succeeds as the empty string; a failed store has left out empty, which is then
    // made invalid.
    if (text.failed() || !wiSetString(out, text.c_str(), static_cast<uint32_t>(text.size()))) {
        wiSetError(WI_E_MEMORY);
        wiSetInvalid(out);
        return false;
    }
    return true;
}

}  // namespace typed_lib
