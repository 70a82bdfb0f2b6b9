// Helpers shared by the String library's files: argument conversion and
// result strings that set error 10 when memory runs out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "vm/interpreter.h"
#include "vm/value.h"

namespace wmls_string {

// Argument cells are the caller's variables: converted in place, releaseRef set.
inline bool strArg(WmlsValue* v) { return wiToString(v, true); }
inline bool intArg(WmlsValue* v, int32_t* out) {
    if (!wiToInteger(v, true)) return false;
    *out = v->i;
    return true;
}

// Makes the result a string of n bytes for the caller to fill. Out of memory:
// the result is invalid, error 10 is set, null.
inline char* allocResult(WmlsValue* result, uint64_t n) {
    char* out = n <= 0xFFFFFFF0u ? wiStrAlloc(result, static_cast<size_t>(n)) : nullptr;
    if (!out) {
        wiSetInvalid(result);
        wiSetError(WI_E_MEMORY);
    }
    return out;
}

inline void setResult(WmlsValue* result, std::string_view s) {
    if (char* out = allocResult(result, s.size())) std::memcpy(out, s.data(), s.size());
}

inline void setResult2(WmlsValue* result, std::string_view a, std::string_view b) {
    char* out = allocResult(result, uint64_t{a.size()} + b.size());
    if (!out) return;
    std::memcpy(out, a.data(), a.size());
    std::memcpy(out + a.size(), b.data(), b.size());
}

inline void setResult3(WmlsValue* result, std::string_view a, std::string_view b, std::string_view c) {
    char* out = allocResult(result, uint64_t{a.size()} + b.size() + c.size());
    if (!out) return;
    std::memcpy(out, a.data(), a.size());
    std::memcpy(out + a.size(), b.data(), b.size());
    std::memcpy(out + a.size() + b.size(), c.data(), c.size());
}

}  // namespace wmls_string
