// Helpers shared by the Type, List and Struct library sources: safe
// conversions of script values that must not change the caller's cell.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/qx_arena_buffer.h"
#include "vm/value.h"

namespace typed_lib {

// A private copy of a script value that conversions may change in place.
// The original's external is pinned for the copy's lifetime, so converting
// or releasing the copy never destroys an object the original still refers
// to, whatever the original's reference count.
class HeldCopy {
public:
    explicit HeldCopy(const WmlsValue* src);
    ~HeldCopy();
    HeldCopy(const HeldCopy&) = delete;
    HeldCopy& operator=(const HeldCopy&) = delete;
    WmlsValue* cell() { return &cell_; }

private:
    WmlsValue cell_;
    WmlsExternal* pinned_;
};

// The value as an integer / boolean (the WMLScript conversions); false when
// it does not convert.
bool ToInt(const WmlsValue* v, int32_t* out);
bool ToBool(const WmlsValue* v, bool* out);

// The value converted to a string, kept alive while the object lives.
class ScriptText {
public:
    explicit ScriptText(const WmlsValue* v);
    bool ok() const { return ok_; }
    std::string_view view() { return wiStrView(copy_.cell()); }
    // NUL-terminated bytes ("" for the empty string).
    const char* c_str() { return wiStrData(copy_.cell()); }

private:
    HeldCopy copy_;
    bool ok_;
};

// An integer argument converted in place (native argument cells).
bool IntArg(WmlsValue* arg, int32_t* out);

// A new typed value for an integer (a dword), boolean (a boolean) or string
// (a string up to 255 bytes, else a longString, either ending at its first
// NUL) cell, its kind into *kind. Null when memory runs out (*kind is then
// still set) or, with *kind 0, for any other cell.
void* NewScalarTyped(const WmlsValue* v, uint32_t* kind);

// The longest script string: texts built for scripts stop there.
inline constexpr uint32_t kMaxScriptString = 65535;

// An empty arena text for a script string (cut at kMaxScriptString bytes).
inline ArenaBuffer NewScriptStringText() { return ArenaBuffer::text(kMaxScriptString); }
// Stores the text into out as a string; false (error 10, out invalid) when
// memory ran out while it was built or now.
bool FinishScriptString(const ArenaBuffer& text, WmlsValue* out);

}  // namespace typed_lib
