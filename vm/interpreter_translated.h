// The translated form of a function's bytecode, internal to the VM.
//
// The first time a function is called its bytecode is translated into an
// array of slots, one per instruction, each holding the address of its
// handler in the translated loop and its operands already decoded and checked:
// variable and constant indices lie inside the frame and the constant pool,
// integer constants are immediate values, jump targets are slot numbers.
// The translator also follows the stack depth through every path of the code,
// so the translated loop needs no underflow test (each instruction finds the
// cells it takes) and tests for overflow once, when the function is entered
// (room: the deepest the function's own evaluation stack can get).
//
// Common sequences become one slot (a superinstruction): a load of a
// variable or an integer constant with the operator after it, an operation
// whose result is stored into a variable, a comparison with the conditional
// jump after it, an increment with the backward jump of a loop. A
// superinstruction takes its integer path only when every operand is an
// integer (and a variable it stores into holds nothing that must be
// released); otherwise it does what its first instruction alone does and
// goes on with the next slot, which is that instruction's successor
// translated on its own. So every value, error and stack rule is the one the
// bytecode gives: the translated loop shares every path but the integer ones
// with the bytecode loop (vm/interpreter_ops.h).
//
// A function is not translated (the bytecode loop runs it, as before) when
// its bytecode is not regular: an operand past the end, an index outside the
// frame or the pool, a jump into an instruction or outside the code, paths
// that meet with different stack depths, an instruction that would take
// cells the stack does not hold, a call to a missing library function. It is
// also not translated in builds with the instruction trace, and the fuzzing
// builds' instruction budget counts one per slot because those builds make
// no superinstructions.
//
// Calls of script functions (CALL, CALL_URL) run the callee in the same
// loop: the caller's place is kept in a frame record of a fixed host array
// (no arena block, no host recursion), the callee's frame is entered and left
// exactly as wiCallFunc does. Each CALL_URL slot keeps what its call resolved
// to while the module cache keeps its generation (an inline cache per call
// site).
//
// Memory: a translation takes 24 bytes per instruction (plus 24 per CALL_URL
// and a 48-byte head) from the arena; all translations together take at most
// kWiTranslationLimit bytes, and a function that finds no room runs as
// bytecode. A translation is freed with its module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/interpreter.h"
#include "vm/module.h"

namespace wi_internal {

struct WiXSlot {
    const void* handler;  // label of the instruction in the translated loop
    int32_t imm;          // an integer constant, or +1 / -1 of an increment
    uint16_t a, b;        // variable or constant indices (CALL_URL: URL and name constants)
    uint16_t t;           // jump target slot, or the variable a result is stored into
    uint16_t pc;          // bytecode position after the instruction
};

// What one CALL_URL resolved to; valid while gWmlsCacheGeneration is `generation`.
struct WiXLink {
    uint32_t generation;  // 0: not resolved yet
    uint32_t index;
    WmlsModule* target;
};

struct WiXFunc {
    uint32_t nvars;
    uint32_t room;       // cells the function may need above its variables
    uint32_t bytes;      // arena bytes of this record
    uint32_t slotCount;  // slots, the closing one not counted
    const uint8_t* code;
    uint32_t codeSize;
    WiXLink* links;      // one per CALL_URL, in this block
    WiXSlot slots[1];    // slotCount + 1: the last one ends the function
};

// All translations together take at most this many arena bytes.
inline constexpr size_t kWiTranslationLimit = 1024 * 1024;

// The translation of a function of module, made on its first call; null when
// it runs as bytecode.
const WiXFunc* wiTranslated(WmlsModule* module, const WmlsFunction* f);
// True when the stack has room for all the function can push.
inline bool wiXRoom(const WiXFunc* xf) {
    const WIState& S = gWIState;
    return S.top + xf->room <= S.base + S.size;
}
// Runs a function entered with enterFrame (fp: its variable 0) in its
// translated form; the caller leaves the frame (see callFunction).
void wiRunTranslated(WmlsModule* module, const WiXFunc* xf, WmlsValue* fp);
// Frees a function's translation (the module is being unloaded).
void wiFreeTranslated(WmlsFunction* f);
// Arena bytes all translations take now.
size_t wiTranslatedBytes();

// The bytecode loop (vm/interpreter.cpp).
void runBytecode(WmlsModule* m, const WmlsFunction* f, WmlsValue* fp, uint32_t nvars);

}  // namespace wi_internal
