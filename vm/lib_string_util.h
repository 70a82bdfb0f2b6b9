// Helpers shared by the String library's files (and the Buffer library's
// string results): argument conversion and result strings that set error 10
// when memory runs out.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "vm/type_convert.h"
#include "vm/interpreter.h"
#include "vm/value.h"

namespace wmls_string {

// Argument cells are the caller's variables: converted in place, releaseRef set.
inline bool strArg(WmlsValue* v) { return wiToString(v, true); }
using typed_lib::IntArg;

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

// The result is the parts one after the other.
inline void setResult(WmlsValue* result, std::initializer_list<std::string_view> parts) {
    uint64_t n = 0;
    for (std::string_view p : parts) n += p.size();
    char* out = allocResult(result, n);
    if (!out) return;
    for (std::string_view p : parts) {
        if (!p.empty()) std::memcpy(out, p.data(), p.size());
        out += p.size();
    }
}

}  // namespace wmls_string
