// Helpers shared by the Type library's conversions (lib_type.cpp) and its
// natives (lib_type_natives.cpp); not part of the library's API.
#pragma once

#include <cstdint>
#include <string_view>

#include "libs/typed/lib_type.h"
#include "typed/typed_internal.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/type_convert.h"
#include "vm/value.h"

namespace type_lib_detail {

// Kinds that have a resize function.
bool kindHasSize(uint32_t kind);

// Stores a text into out; on a failed allocation out is invalid and the
// interpreter error is 10.
inline bool setText(WmlsValue* out, std::string_view s) {
    if (wiSetString(out, s.data(), s.size())) return true;
    wiSetError(WI_E_MEMORY);
    wiSetInvalid(out);
    return false;
}

// A new buffer copy of a blob-like record (null record: empty buffer).
template <typename Rec>
bool blobBuffer(const Rec* blob, WmlsValue* out) {
    return WmlsLibType2QxBuffer(blob ? blob->data : nullptr, blob && blob->data ? blob->len : 0, out);
}

// Typed argument of a native, converted in place.
inline TVariant* typedArg(WmlsValue* arg) { return wiToType(arg, true) ? GetAsQxType(arg) : nullptr; }

// Bytes of a buffer, or of the string form of any other value.
class ValueBytes {
public:
    explicit ValueBytes(const WmlsValue* v) : text_(v) {
        if (TLongBlob* blob = WmlsLibBufferOf(v)) {
            data_ = blob->data;
            len_ = blob->data ? blob->len : 0;
            ok_ = true;
        } else if (text_.ok()) {
            data_ = reinterpret_cast<const uint8_t*>(text_.c_str());
            len_ = static_cast<uint32_t>(text_.view().size());
            ok_ = true;
        }
    }
    bool ok() const { return ok_; }
    const uint8_t* data() const { return data_; }
    uint32_t size() const { return len_; }

private:
    typed_lib::ScriptText text_;
    const uint8_t* data_ = nullptr;
    uint32_t len_ = 0;
    bool ok_ = false;
};

}  // namespace type_lib_detail
