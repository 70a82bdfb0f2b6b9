// Argument and result helpers of the graphic display, terminal bitmap and
// input field modules (see ui_args.h).
#include "libs/ui/ui_args.h"

#include <cstdio>
#include <cstring>

#include "core/qx_log.h"
#include "libs/typed/ws_list.h"
#include "storage/qx_resources.h"
#include "vm/type_convert.h"

namespace ui_args {

namespace {
// For example, "F1" is used as a file name as it stands, while "logo.bmp" (8 characters) is looked
// up.
constexpr size_t kFileNameLimit = 5;  // shorter names are file names
}  // namespace

bool integer(WmlsValue* arg, int32_t* out) { return typed_lib::IntArg(arg, out); }

bool integerIn(WmlsValue* arg, int32_t low, int32_t high, int32_t* out) {
    return integer(arg, out) && *out >= low && *out <= high;
}

bool text(WmlsValue* arg, const char** out) {
    // The cell is converted to a string in place, so the pointer stays valid only as long as the
    // cell does; an invalid cell is rejected before any conversion.
    if (arg->type == WMLS_INVALID || !wiToString(arg, true)) return false;
    *out = wiStrData(arg);
    return true;
}

bool boolean(WmlsValue* arg, bool* out) { return typed_lib::ToBool(arg, out); }

// There are three outcomes: a short name is copied as it is; a name below kNameSize that the
// package resources know is replaced by the resource's short name; otherwise the name is kept only
// when keepWhenMissing is set and it fits, and false is returned in every other case.
bool resourceName(const char* name, bool keepWhenMissing, char* out) {
    const size_t length = std::strlen(name);
    if (length < kFileNameLimit) {
        std::snprintf(out, kNameSize, "%s", name);
        return true;
    }
    char shortName[8] = {};
    if (length < kNameSize && WS_Resources_Find(name, shortName)) {
        std::snprintf(out, kNameSize, "%s", shortName);
        return true;
    }
    if (!keepWhenMissing || length >= kNameSize) return false;
    std::snprintf(out, kNameSize, "%s", name);
    return true;
}

// The result is set invalid first and again on any failed add, so a caller that gets false never
// sees a partly filled list.
bool integerList(WmlsValue* result, std::initializer_list<int32_t> values) {
    wiSetInvalid(result);
    WmlsValue plain{};
    plain.type = WMLS_INVALID;
    if (!WS_NewList(&plain, result)) return false;
    WS_List* list = WS_ListOf(result);
    for (int32_t v : values) {
        WmlsValue cell{};
        wiSetInteger(&cell, v);
        if (WS_ListAdd(list, &cell) != WS_LIST_TRUE) {
            wiSetInvalid(result);
            return false;
        }
    }
    return true;
}

Trace::Trace(const char* name, const WmlsValue* result) : name_(name), result_(result) {
    WI_LOG(WI_TRACE_NATIVE, 1, "%s", name_);
}

// The destructor runs when the native's scope ends, so it logs whatever the native stored in
// result last; a result that is not an integer or a boolean is logged as 0.
Trace::~Trace() {
    const bool number = result_->type == WMLS_INTEGER || result_->type == WMLS_BOOLEAN;
    WI_LOG(WI_TRACE_NATIVE, 2, "%s %d", name_, number ? result_->i : 0);
    (void)number;
}

}  // namespace ui_args
