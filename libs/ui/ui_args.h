// Argument and result helpers shared by the graphic display, terminal bitmap
// and input field modules: integers, texts and booleans taken from argument
// cells (converted in place, as natives do), names of fonts and pictures
// that may be package resources, lists of results, and the native trace of
// the display module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vm/value.h"

namespace ui_args {

// The integer of an argument cell; false when it does not convert.
bool integer(WmlsValue* arg, int32_t* out);
// An integer within low..high.
bool integerIn(WmlsValue* arg, int32_t low, int32_t high, int32_t* out);
// The text of an argument cell (NUL-terminated, valid while the cell is);
// false for invalid or a value that does not convert.
bool text(WmlsValue* arg, const char** out);
// The boolean of an argument cell (WMLScript conversion).
bool boolean(WmlsValue* arg, bool* out);

// A name of the display module that may be a package resource: a name of 5
// to 255 characters is looked up in the package resources and replaced by
// the resource's file name; a shorter one is a file name already. When the
// lookup fails: false with keepWhenMissing false (fonts), the name itself
// with it true (pictures). `out` has room for kNameSize bytes.
inline constexpr size_t kNameSize = 256;
bool resourceName(const char* name, bool keepWhenMissing, char* out);

// A new plain list of the integers into result; false (result invalid) when
// memory runs out.
bool integerList(WmlsValue* result, std::initializer_list<int32_t> values);

// Logs the native's name on entry (level 1) and its name with its integer
// result on exit (level 2), when the log's trace of natives is on.
class Trace {
public:
    Trace(const char* name, const WmlsValue* result);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    const char* name_;
    const WmlsValue* result_;
};

}  // namespace ui_args
