// Helpers shared by the Type, List and Struct library sources: safe
// conversions of script values that must not change the caller's cell.
#pragma once

#include <cstdint>
#include <string_view>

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

// Builds a text in the arena; grows by doubling, stops at 65535 bytes (the
// longest script string).
class ArenaText {
public:
    ArenaText() = default;
    ~ArenaText();
    ArenaText(const ArenaText&) = delete;
    ArenaText& operator=(const ArenaText&) = delete;
    void append(std::string_view s);
    void append(char c) { append(std::string_view(&c, 1)); }
    void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool failed() const { return failed_; }
    std::string_view view() const { return {data_ ? data_ : "", len_}; }
    // Stores the text into out as a string; false when memory ran out.
    bool finish(WmlsValue* out);

private:
    char* data_ = nullptr;
    uint32_t len_ = 0;
    uint32_t cap_ = 0;
    bool failed_ = false;
};

inline constexpr uint32_t kMaxScriptString = 65535;

}  // namespace typed_lib
