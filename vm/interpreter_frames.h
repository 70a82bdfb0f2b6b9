// Frames of script calls, shared by the instruction loop (interpreter.cpp)
// and the call machinery (interpreter_calls.cpp); internal to the VM.
//
// Frames: the caller pushes the arguments; the callee pushes its locals
// (empty strings); variable i is fp[i]. On return the topmost cell (the
// result) replaces variable 0 and everything above it is popped, so the call
// leaves exactly one cell where the arguments were. Entering and leaving are
// inline here because every CALL of the loop goes through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "vm/interpreter.h"
#include "vm/module.h"

namespace wi_internal {

// Writes a whole cell with one 8-byte store (tag in byte 0, payload in bytes
// 4 to 7 on this little-endian host): a following load of the whole cell then
// takes the value straight from the store, where a cell written field by
// field could only be read back once the stores have completed.
inline void putCell(WmlsValue* cell, uint8_t type, int32_t i) {
    static_assert(offsetof(WmlsValue, type) == 0 && offsetof(WmlsValue, i) == 4);
    const uint64_t bits = uint64_t{type} | uint64_t{static_cast<uint32_t>(i)} << 32;
    std::memcpy(cell, &bits, sizeof bits);
}

inline void addRef(const WmlsValue* v) {
    if (v->type == WMLS_EXTERNAL)
        if (WmlsExternal* e = wiExternalRecord(v)) ++e->refs;
}

// Drops one variable's hold on an external (without destroying it).
inline void dropRef(const WmlsValue* v) {
    if (v->type == WMLS_EXTERNAL)
        if (WmlsExternal* e = wiExternalRecord(v); e && e->refs > 0) --e->refs;
}

// Pops the frame of a call: the topmost cell becomes the only cell left, in
// the place of variable 0 (fp[0]).
void framePopSlow(WmlsValue* fp, uint32_t nvars);

// The common case inline: exactly the result above variables that own nothing.
inline void framePop(WmlsValue* fp, uint32_t nvars) {
    WIState& S = gWIState;
    WmlsValue* const varsEnd = fp + nvars;
    // Nothing took the frame's own variables off the stack.
    QX_ASSERT(fp > S.base && S.top + 1 >= varsEnd);
    if (S.top == varsEnd) {
        bool plain = true;
        for (WmlsValue* c = fp; c < varsEnd; ++c) plain = plain && !wiValueOwns(c);
        if (plain) {
            *fp = *S.top;
            S.top = fp;
            return;
        }
    }
    framePopSlow(fp, nvars);
}

// Enters function index of module with the topmost argc cells as its
// arguments: pushes its locals and counts the activation. Returns the
// function and its variable 0 in *fpOut, or null with the error set (a
// function without code has its frame popped again).
[[gnu::always_inline]] inline const WmlsFunction* enterFrame(WmlsModule* module, uint32_t index, WmlsValue** fpOut) {
    WIState& S = gWIState;
    ++module->callCount;
    if (index >= module->functionCount) {
        wiSetError(WI_E_BYTECODE);
        return nullptr;
    }
    const WmlsFunction* f = &module->functions[index];
    const uint32_t argc = f->argc, nlocals = f->nlocals, nvars = argc + nlocals;
    WmlsValue* floor = S.floor ? S.floor : S.base;
    if (S.top - floor < static_cast<ptrdiff_t>(argc)) {
        wiSetError(WI_E_UNDERFLOW);
        return nullptr;
    }
    char* frame = static_cast<char*>(__builtin_frame_address(0));
    if (S.depth == 0) S.hostStack = frame;
    bool hostStackFull = S.hostStack > frame && static_cast<size_t>(S.hostStack - frame) > kWiMaxHostStack;
    if (S.depth >= kWiMaxDepth || hostStackFull || S.top + nlocals + 1 > S.base + S.size) {
        // No room for the locals and a result: a stack overflow, caught before
        // anything is written.
        wiSetError(WI_E_OVERFLOW);
        return nullptr;
    }
    for (uint32_t i = 0; i < nlocals; ++i) {
        ++S.top;
        putCell(S.top, WMLS_STRING, 0);
    }
    WmlsValue* fp = S.top - nvars + 1;
    for (uint32_t i = 0; i < argc; ++i) addRef(fp + i);  // the arguments become variables
    if (f->codeSize == 0 || !f->code) {
        wiSetError(WI_E_BYTECODE);
        framePop(fp, nvars);
        return nullptr;
    }
    QX_ASSERT(fp > S.base && S.top == fp + nvars - 1);
    ++S.depth;
    *fpOut = fp;
    return f;
}

// Leaves a function entered with enterFrame: its result replaces its frame.
inline void leaveFrame(WmlsValue* fp, uint32_t nvars) {
    QX_ASSERT(gWIState.depth > 0);
    --gWIState.depth;
    framePop(fp, nvars);
}

// Runs function index of module with the topmost argc cells as its
// arguments (see wiCallFunc). Defined beside the instruction loop it enters.
bool callFunction(WmlsModule* module, uint32_t index);

bool resolveUrlCall(WmlsModule* module, uint32_t urlIndex, uint32_t nameIndex, uint32_t argc, WmlsModule** targetOut,
                    uint32_t* indexOut);
void urlCallFailed(const WmlsModule* module, uint32_t urlIndex, uint32_t nameIndex);

}  // namespace wi_internal
