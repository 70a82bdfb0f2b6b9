#include "vm/type_convert.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"

namespace typed_lib {

HeldCopy::HeldCopy(const WmlsValue* src) {
    wiValueCopy(&cell_, src);
    pinned_ = wiExternalRecord(src);
    // One reference for the copy (a holder like a variable) and one pin.
    if (pinned_) pinned_->refs = static_cast<uint16_t>(pinned_->refs + 2);
}

HeldCopy::~HeldCopy() {
    wiValueRelease(&cell_, true);
    if (pinned_ && pinned_->refs > 0) --pinned_->refs;
}

bool ToInt(const WmlsValue* v, int32_t* out) {
    if (v->type == WMLS_INTEGER) {
        *out = v->i;
        return true;
    }
    HeldCopy c(v);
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
    if (!wiToBoolean(c.cell(), true)) return false;
    *out = c.cell()->i != 0;
    return true;
}

ScriptText::ScriptText(const WmlsValue* v) : copy_(v) { ok_ = wiToString(copy_.cell(), true); }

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

ArenaText::~ArenaText() { QX_MemFree(&data_); }

void ArenaText::append(std::string_view s) {
    if (failed_ || s.empty()) return;
    uint32_t room = kMaxScriptString - len_;
    size_t n = std::min<size_t>(s.size(), room);
    if (n == 0) return;
    if (len_ + n > cap_) {
        uint32_t want = std::max<uint32_t>(64, cap_);
        while (want < len_ + n) want *= 2;
        want = std::min<uint32_t>(want, kMaxScriptString);
        char* grown = nullptr;
        if (!QX_MemRAlloc(data_, want, &grown)) {
            failed_ = true;
            return;
        }
        data_ = grown;
        cap_ = want;
    }
    std::memcpy(data_ + len_, s.data(), n);
    len_ += static_cast<uint32_t>(n);
}

void ArenaText::appendf(const char* format, ...) {
    char buffer[64];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (n < 0) {
        failed_ = true;
        return;
    }
    append(std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

bool ArenaText::finish(WmlsValue* out) {
    if (failed_ || !wiSetString(out, data_ ? data_ : "", len_)) {
        wiSetError(WI_E_MEMORY);
        wiSetInvalid(out);
        return false;
    }
    return true;
}

}  // namespace typed_lib
