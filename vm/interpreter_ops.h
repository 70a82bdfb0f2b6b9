// The operations the instruction loops share (vm/interpreter.cpp, the loop
// over the bytecode, and vm/interpreter_translated.cpp, the loop over its
// translated form): conversions of operands, operators of externals, stores
// into variables. Both loops call these for everything but their integer fast
// paths, so a script sees the same values and errors from either. Internal to
// the VM.
#pragma once

#include <cstdint>

#include "core/qx_assert.h"
#include "vm/interpreter.h"
#include "vm/interpreter_frames.h"
#include "vm/module.h"
#include "vm/natives.h"
#include "vm/opcodes.h"

namespace wi_internal {

// Every form of CALL_LIB records the module that executes it for the length of
// the call (the System library checks the owner of the secure global with it);
// the module of an enclosing call comes back afterwards.
inline void callLibFrom(WmlsModule* m, uint32_t findex, uint32_t lindex) {
    WmlsModule* outer = moduleCalledfunc;
    moduleCalledfunc = m;
    wiCallLib(findex, lindex);
    moduleCalledfunc = outer;
}

// Stores a temporary value into a variable slot (the variable takes a copy of
// the value; the value cell itself is left untouched).
inline void storeVar(WmlsValue* var, const WmlsValue* value) {
    addRef(value);                 // new external held by the variable
    WmlsValue old = *var;
    wiValueCopy(var, value);
    // The variable and the temporary share the value: a string block counts
    // both holders, an external at least the variable's hold.
    QX_ASSERT(var->type != WMLS_STRING || var->off == 0 || wiStrBlock(var)->refs >= 2);
    QX_ASSERT(var->type != WMLS_EXTERNAL || var->off == 0 || wiExternalOf(var)->refs >= 1);
    wiValueRelease(&old, true);    // old external loses the variable's hold
}
// Binary operators (shared by the two-operand instructions and ADD_ASG/SUB_ASG).
enum class BinOp : uint8_t { Add, Sub, Mul, Div, IDiv, Rem, And, Or, Xor, Shl, Sar, Shr };

inline int opSlot(BinOp op) {
    switch (op) {
        case BinOp::Add: return WMLS_OP_ADD;
        case BinOp::Sub: return WMLS_OP_SUB;
        case BinOp::Mul: return WMLS_OP_MUL;
        case BinOp::IDiv: return WMLS_OP_IDIV;
        case BinOp::Rem: return WMLS_OP_REM;
        case BinOp::Shl: return WMLS_OP_LSHIFT;
        case BinOp::Sar:
        case BinOp::Shr: return WMLS_OP_RSHIFT;
        default: return -1;
    }
}

inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// Integer result of a binary operator on two integers; false gives invalid.
// The smallest integer divided by -1 wraps to itself (its remainder is 0),
// as 32-bit two's complement arithmetic does, instead of trapping.
inline bool intOp(BinOp op, int32_t a, int32_t b, int32_t* r) {
    switch (op) {
        case BinOp::Add: *r = wrapAdd(a, b); return true;
        case BinOp::Sub: *r = wrapSub(a, b); return true;
        case BinOp::Mul: *r = wrapMul(a, b); return true;
        case BinOp::Div: return false;
        case BinOp::IDiv:
            if (b == 0) return false;
            *r = (b == -1) ? wrapSub(0, a) : a / b;
            return true;
        case BinOp::Rem:
            if (b == 0) return false;
            *r = (b == -1) ? 0 : a % b;
            return true;
        case BinOp::And: *r = a & b; return true;
        case BinOp::Or: *r = a | b; return true;
        case BinOp::Xor: *r = a ^ b; return true;
        case BinOp::Shl: *r = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)); return true;
        case BinOp::Sar: *r = a >> (b & 31); return true;
        case BinOp::Shr: *r = static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31)); return true;
    }
    return false;
}

// Combines left and right into left (right is left as it is; the caller pops it).
// Externals with an operator table are handled by the caller.
inline void binaryValues(BinOp op, WmlsValue* left, WmlsValue* right) {
    if (left->type == WMLS_INTEGER && right->type == WMLS_INTEGER) {
        int32_t r;
        if (intOp(op, left->i, right->i, &r))
            left->i = r;
        else
            left->type = WMLS_INVALID;
        return;
    }
    if (op == BinOp::Add) {
        int kind = wiIntConvTo7(left, right);
        if (kind == 0) {
            left->i = wrapAdd(left->i, right->i);
        } else if (kind == 2) {
            if (!wiStrCat(left, right)) {
                wiValueRelease(left, false);
                wiSetError(WI_E_MEMORY);
            }
        }
        return;
    }
    if (op == BinOp::Div) {
        wiValueRelease(left, false);
        return;
    }
    if (wiIntConvTo6(left, right) != 0) return;
    int32_t r;
    if (intOp(op, left->i, right->i, &r))
        left->i = r;
    else
        left->type = WMLS_INVALID;
}

// Calls an external's operator slot on (left, right) with a result cell pushed
// above them; the result replaces left and the two cells above are popped.
// The stack top must be right (== left + 1) and one free cell must exist above it.
inline void callOperator(WmlsNativeFn fn, WmlsValue* left) {
    WIState& S = gWIState;
    WmlsValue* result = left + 2;
    result->type = WMLS_INVALID;
    result->off = 0;
    S.top = result;
    ++gWiNativeDepth;
    fn(left, result);
    --gWiNativeDepth;
    WmlsValue r = *result;
    result->type = WMLS_INVALID;
    // Anything a misbehaving native left above the result is dropped.
    for (WmlsValue* c = S.top; c > result; --c) wiValueRelease(c, false);
    wiValueRelease(left + 1, false);
    wiValueRelease(left, false);
    *left = r;
    S.top = left;
}

inline WmlsNativeFn externalSlot(const WmlsValue* v, int slot) {
    if (slot < 0 || v->type != WMLS_EXTERNAL) return nullptr;
    WmlsExternal* e = wiExternalOf(v);
    return e && e->operators ? e->operators[slot] : nullptr;
}

enum class Cmp : uint8_t { Eq, Le, Lt, Ge, Gt, Ne };

inline bool cmpResult(Cmp c, int r) {
    switch (c) {
        case Cmp::Eq: return r == 0;
        case Cmp::Le: return r <= 0;
        case Cmp::Lt: return r < 0;
        case Cmp::Ge: return r >= 0;
        case Cmp::Gt: return r > 0;
        case Cmp::Ne: return r != 0;
    }
    return false;
}

inline bool intCompare(Cmp c, int32_t a, int32_t b) {
    switch (c) {
        case Cmp::Eq: return a == b;
        case Cmp::Le: return a <= b;
        case Cmp::Lt: return a < b;
        case Cmp::Ge: return a >= b;
        case Cmp::Gt: return a > b;
        case Cmp::Ne: return a != b;
    }
    return false;
}

// s = s + e compiles to LOAD_VAR s, e, ADD, STORE_VAR s. The left operand of
// that ADD shares its string with the variable, so the concatenation would
// copy the whole string although the variable is overwritten right after.
// When the next instruction stores into the variable that holds the left
// operand's string, and nobody else holds that string, the variable lets go of
// it first (it holds the empty string until the store) so that the string is
// appended to in place. right must be a string, integer or boolean (its
// conversion runs no code that could look at the variable).
inline void releaseForAppend(WmlsValue* left, const WmlsValue* right, const uint8_t* code, uint32_t size, uint32_t pc,
                      WmlsValue* fp, uint32_t nvars) {
    if (left->type != WMLS_STRING || left->off == 0 || pc >= size) return;
    if (right->type != WMLS_STRING && right->type != WMLS_INTEGER && right->type != WMLS_BOOLEAN) return;
    const uint8_t next = code[pc];
    uint32_t target;
    if (qxop::inFamily(next, qxop::STORE_VAR_S, qxop::STORE_VAR_S_MASK))
        target = next & qxop::STORE_VAR_S_MASK;
    else if (next == qxop::STORE_VAR && pc + 1 < size)
        target = code[pc + 1];
    else
        return;
    if (target >= nvars) return;
    WmlsValue* var = fp + target;
    WmlsStr* block = wiStrBlock(left);
    if (var->type != WMLS_STRING || var->off != left->off || block->refs != 2) return;
    QX_ASSERT(var != left);  // two holders: the variable and the operand
    --block->refs;
    var->off = 0;
}

// Compares left and right (no operator tables) into left as a boolean or invalid.
inline void compareValues(Cmp c, WmlsValue* left, WmlsValue* right) {
    if (left->type == WMLS_INTEGER && right->type == WMLS_INTEGER) {
        bool b = cmpResult(c, left->i < right->i ? -1 : left->i > right->i ? 1 : 0);
        left->type = WMLS_BOOLEAN;
        left->i = b;
        return;
    }
    if (c == Cmp::Eq || c == Cmp::Ne) {
        if (left->type == WMLS_REFERENCE && right->type == WMLS_REFERENCE) {
            bool same = left->off == right->off;
            wiSetBoolean(left, c == Cmp::Eq ? same : !same);
            return;
        }
        if (left->type == WMLS_EXTERNAL && right->type == WMLS_EXTERNAL) {
            bool same = left->off == right->off;
            wiSetBoolean(left, c == Cmp::Eq ? same : !same);
            return;
        }
    }
    int kind = wiIntConvTo7(left, right);
    if (kind == 0) {
        bool b = cmpResult(c, left->i < right->i ? -1 : left->i > right->i ? 1 : 0);
        wiSetBoolean(left, b);
    } else if (kind == 2) {
        bool b = cmpResult(c, wiStrCmp(left, right));
        wiSetBoolean(left, b);
    }
}

inline bool truthOf(WmlsValue* v, bool* invalid) {
    if (v->type == WMLS_BOOLEAN) {
        *invalid = false;
        return v->i != 0;
    }
    if (!wiToBoolean(v, false)) {
        *invalid = true;
        return false;
    }
    *invalid = false;
    return v->i != 0;
}

// A reference is usable while it points at a live cell of the stack.
inline WmlsValue* liveTarget(const WmlsValue* ref) {
    WmlsValue* t = wiReferenceOf(ref);
    const WIState& S = gWIState;
    if (!t || t <= S.base || t > S.top) return nullptr;
    return t;
}

}  // namespace wi_internal
