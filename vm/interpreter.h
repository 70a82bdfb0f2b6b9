// The interpreter: one operand stack, function frames and the instruction loop.
//
// The stack is one fixed array of cells from the arena (size n + 2: the cell
// at the base is never used, and one spare cell above the last takes the value
// of an overflowing push). A function's frame is its arguments (pushed by the
// caller) followed by its locals; the cells above are its evaluation stack.
// An instruction can only take cells of its own evaluation stack: anything
// else is an underflow (error 7), so no bytecode can reach a dead cell.
#pragma once

#include <cstdint>

#include "core/qx_assert.h"
#include "core/qx_wait.h"
#include "vm/value.h"

struct WmlsModule;

// Interpreter error codes.
enum : int32_t {
    WI_OK = 0,
    WI_E_NOFUNC = -1,        // no module or no function
    WI_E_STACKSTATE = -2,    // stack in wrong state
    WI_E_BYTECODE = 1,       // bad bytecode
    WI_E_ARGS = 3,           // wrong number of arguments
    WI_E_NOTFOUND = 4,       // function not found
    WI_E_NOMODULE = 5,       // module not found or not loadable
    WI_E_UNDERFLOW = 7,
    WI_E_ABORT = 8,          // Lang.abort
    WI_E_OVERFLOW = 9,
    WI_E_MEMORY = 10,
    WI_E_EXIT = 11,          // Lang.exit
    WI_E_RELEASED = 12,      // an external was used after its object was released
};

struct WIState {
    WmlsValue* top;   // topmost cell (== base when empty)
    WmlsValue* base;  // the allocated cell array; base[0] is never used
    uint32_t size;    // usable cells
    int32_t error;
    // Lowest cell the running code may take: the cell below the current
    // evaluation stack (or below the arguments of a call being entered).
    WmlsValue* floor;
    uint32_t depth;   // nested script activations
    char* hostStack;  // host stack position of the outermost activation
};
extern WIState gWIState;

// Nested script activations allowed before the call stops with error 9 (a
// script that recurses without using stack cells must not exhaust the host stack).
inline constexpr uint32_t kWiMaxDepth = 2000;
// Host stack the nested activations may use (the application thread has more).
inline constexpr size_t kWiMaxHostStack = 2u * 1024u * 1024u;

// Fuzzing builds (QX_FUZZ_BUDGET) stop a host call with error 9 after this
// many more instructions, so that generated endless loops end.
extern uint32_t gWiFuzzBudget;

// Whether functions run in their translated form (vm/interpreter_translated.h).
// On by default; the environment variable QXVM_INTERPRETER=bytecode, read by
// wiStart, turns it off, so that the same program can be run both ways and
// the results compared.
extern bool gWiTranslate;

// Module whose CALL_LIB (0x0A form) is executing, else null.
extern WmlsModule* moduleCalledfunc;

bool wiStart(uint32_t n);
void wiStop();
bool wiCallFunc(WmlsModule* module, uint32_t index);
void wiCallLib(uint32_t findex, uint32_t lindex);
void wiCallURL(WmlsModule* module, uint32_t urlIndex, uint32_t nameIndex, uint32_t argc, int flag);
void wiCallNative(WmlsModule* module, uint32_t index);

// Pushes a copy of a cell (errors 9 on overflow).
bool wiPushValue(const WmlsValue* v);
// Moves the top cell into *v (overwriting it) and pops it.
bool wiPopValue(WmlsValue* v);
bool wiPushFuncArgs(int argc, const char* const* texts);
// Converts the top cell to a string, returns a new arena copy and pops it.
char* wiGetResult();
void wiFinalizeStack();
// Drops every cell above the given top (used to restore the stack after a failed host call).
void wiRestoreStack(WmlsValue* top);
bool wiGetFuncIndex(const WmlsModule* module, const char* name, uint32_t* index);
const char* wiGetFuncName(const WmlsModule* module, uint32_t index);

inline int32_t wiGetError() { return gWIState.error; }
// The one way to set the VM's error code: the first error wins. A code set
// while another is pending is dropped, so the host sees the error that
// stopped the script, not a later one met while it unwound. 0 is not an
// error (use wiClearError).
inline void wiSetError(int32_t e) {
    QX_ASSERT(e != WI_OK);  // clearing is wiClearError's
    if (gWIState.error == 0) gWIState.error = e;
}
// Clears the error code: each host call and each unit-test function starts clean.
inline void wiClearError() { gWIState.error = 0; }
// A stop of the terminal (core/qx_wait.h) becomes the abort error, which
// stops every active function back to the host. Looked at where the
// interpreter already looks for errors, after every native returns, and on
// every backward jump: a script stops at its next wait, native call or turn
// of a loop.
inline bool wiStopRaised() {
    if (!QX_StopPending()) return false;
    wiSetError(WI_E_ABORT);
    return true;
}
// True while the abort error in force is a stop asked from outside (the
// control channel's quit, the console's Ctrl+C): the functions it unwinds did
// not fail, so their callers do not log them as errors.
inline bool wiStoppedFromOutside() { return gWIState.error == WI_E_ABORT && QX_StopPending(); }
