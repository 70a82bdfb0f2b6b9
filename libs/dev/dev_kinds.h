// Helpers shared by the kind modules of the device module: information
// items as new typed values, error translation tables and native rows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "libs/dev/dev_module.h"
#include "vm/natives.h"

namespace dev_kinds {

// A kind's own error code -> the device error code scripts see.
struct ErrorRow {
    int32_t own;
    int32_t device;
};

inline int32_t translate(std::initializer_list<ErrorRow> rows, int32_t own, int32_t other) {
    for (const ErrorRow& r : rows)
        if (r.own == own) return r.device;
    return other;
}

// New typed values for information items; false when memory runs out.
bool infoByte(uint8_t v, uint32_t* kind, void** value);
bool infoWord(uint16_t v, uint32_t* kind, void** value);
bool infoDWord(uint32_t v, uint32_t* kind, void** value);
bool infoBoolean(bool v, uint32_t* kind, void** value);
bool infoString(const char* text, uint32_t* kind, void** value);

struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

// Registers the rows under url, stopping at the first failure.
template <size_t N>
bool registerRows(const char* url, const NativeRow (&rows)[N]) {
    for (const NativeRow& row : rows)
        if (!wmlsRegisterNative(url, row.name, row.argc, row.fn)) return false;
    return true;
}

// The feedback operation the network links call with the device handle
// they were given (the link record's device): the device's VM_DevFeedback.
inline int32_t linkFeedback(void* device, int32_t a, int32_t b, int32_t c) {
    return VM_DevFeedback(static_cast<VmDevice*>(device), a, b, c);
}

// The descriptor heading a device's context.
inline DevDescriptor* descriptorOf(void* context) { return static_cast<DevDescriptor*>(context); }

}  // namespace dev_kinds
