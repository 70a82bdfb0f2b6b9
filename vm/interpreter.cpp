// The instruction loop and the call instructions.
//
// Frames: the caller pushes the arguments; the callee pushes its locals
// (empty strings); variable i is fp[i]. On return the topmost cell (the
// result) replaces variable 0 and everything above it is popped, so the call
// leaves exactly one cell where the arguments were.
//
// Dispatch is a computed goto over a 256-entry table (one label per opcode;
// the short forms fill their ranges). The stack pointer lives in a local while
// the loop runs and is written back before anything that may re-enter the
// interpreter (calls, natives, operator tables, conversions of externals).
#include "vm/interpreter.h"

#include <cstring>

#include "startup/qx_log.h"
#include "startup/qx_mem.h"
#include "vm/library_table.h"
#include "vm/module.h"
#include "vm/natives.h"
#include "vm/opcodes.h"

WIState gWIState{};
WmlsModule* moduleCalledfunc = nullptr;
uint32_t gWiFuzzBudget = 0;

namespace {

inline void setError(int32_t e) {
    if (gWIState.error == 0) gWIState.error = e;
}

inline void addRef(const WmlsValue* v) {
    if (v->type == WMLS_EXTERNAL)
        if (WmlsExternal* e = wiExternalOf(v)) ++e->refs;
}

// Drops one variable's hold on an external (without destroying it).
inline void dropRef(const WmlsValue* v) {
    if (v->type == WMLS_EXTERNAL)
        if (WmlsExternal* e = wiExternalOf(v); e && e->refs > 0) --e->refs;
}

// Stores a temporary value into a variable slot (the variable takes a copy of
// the value; the value cell itself is left untouched).
inline void storeVar(WmlsValue* var, const WmlsValue* value) {
    addRef(value);                 // new external held by the variable
    WmlsValue old = *var;
    wiValueCopy(var, value);
    wiValueRelease(&old, true);    // old external loses the variable's hold
}

// Pops the frame of a call: the topmost cell becomes the only cell left, in
// the place of variable 0 (fp[0]).
void framePop(WmlsValue* fp, uint32_t nvars) {
    WIState& S = gWIState;
    WmlsValue* varsEnd = fp + nvars;
    if (S.top >= varsEnd) {
        WmlsValue res = *S.top;
        S.top->type = WMLS_INVALID;
        S.top->off = 0;
        bool extras = S.top > varsEnd;
        addRef(&res);  // keep the result alive while the variables are released
        for (WmlsValue* c = S.top - 1; c >= varsEnd; --c) wiValueRelease(c, false);
        for (WmlsValue* c = varsEnd - 1; c >= fp; --c) wiValueRelease(c, true);
        dropRef(&res);  // a temporary again
        *fp = res;
        S.top = fp;
        if (extras && S.error == 0) {
            S.error = WI_E_STACKSTATE;
            WI_LOG(WI_TRACE_ERROR, 0, "Error: stack is not in valid state");
        }
    } else {
        for (WmlsValue* c = S.top; c >= fp; --c) wiValueRelease(c, c < varsEnd);
        fp->type = WMLS_INVALID;
        fp->off = 0;
        S.top = fp;
        setError(WI_E_UNDERFLOW);
    }
}

// Binary operators (shared by the two-operand instructions and ADD_ASG/SUB_ASG).
enum class BinOp : uint8_t { Add, Sub, Mul, Div, IDiv, Rem, And, Or, Xor, Shl, Sar, Shr };

int opSlot(BinOp op) {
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
void binaryValues(BinOp op, WmlsValue* left, WmlsValue* right) {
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
                setError(WI_E_MEMORY);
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
void callOperator(WmlsNativeFn fn, WmlsValue* left) {
    WIState& S = gWIState;
    WmlsValue* result = left + 2;
    result->type = WMLS_INVALID;
    result->off = 0;
    S.top = result;
    fn(left, result);
    WmlsValue r = *result;
    result->type = WMLS_INVALID;
    // Anything a misbehaving native left above the result is dropped.
    for (WmlsValue* c = S.top; c > result; --c) wiValueRelease(c, false);
    wiValueRelease(left + 1, false);
    wiValueRelease(left, false);
    *left = r;
    S.top = left;
}

WmlsNativeFn externalSlot(const WmlsValue* v, int slot) {
    if (slot < 0 || v->type != WMLS_EXTERNAL) return nullptr;
    WmlsExternal* e = wiExternalOf(v);
    return e && e->operators ? e->operators[slot] : nullptr;
}

enum class Cmp : uint8_t { Eq, Le, Lt, Ge, Gt, Ne };

bool cmpResult(Cmp c, int r) {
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

// Compares left and right (no operator tables) into left as a boolean or invalid.
void compareValues(Cmp c, WmlsValue* left, WmlsValue* right) {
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

void traceInsn(const uint8_t* code, uint32_t size, uint32_t pc) {
    if constexpr ((wiLogMask & WI_TRACE_INSN) != 0) {
        QxInsn in;
        if (!qxDecodeInsn(code, size, pc, &in)) return;
        LogSend(0, in.trace, in.operands[0], in.operands[1], in.operands[2]);
    } else {
        (void)code;
        (void)size;
        (void)pc;
    }
}

// Runs the code of one function. fp: its variable 0; nvars: its variable count.
void run(WmlsModule* m, const WmlsFunction* f, WmlsValue* fp, uint32_t nvars) {
    WIState& S = gWIState;
    const uint8_t* const code = f->code;
    const uint32_t size = f->codeSize;
    WmlsValue* const evalBase = fp + nvars - 1;  // the cell below the evaluation stack
    WmlsValue* const limit = S.base + S.size;
    WmlsValue* sp = S.top;
    uint32_t pc = 0;
    uint32_t at = 0;  // address of the current instruction
    uint8_t op = 0;

#define SYNC() (S.top = sp)
#define RELOAD() (sp = S.top)
#define NEED(k)                                          \
    do {                                                 \
        if (sp - evalBase < (k)) {                       \
            setError(WI_E_UNDERFLOW);                    \
            goto done;                                   \
        }                                                \
    } while (0)
#define ROOM(k)                                          \
    do {                                                 \
        if (sp + (k) > limit) {                          \
            setError(WI_E_OVERFLOW);                     \
            goto done;                                   \
        }                                                \
    } while (0)
#define OPERAND(n)                                       \
    do {                                                 \
        if (pc + (n) > size) {                           \
            setError(WI_E_BYTECODE);                     \
            goto done;                                   \
        }                                                \
    } while (0)
#define BAD()                                            \
    do {                                                 \
        setError(WI_E_BYTECODE);                         \
        goto done;                                       \
    } while (0)
#define NEXT()                                           \
    do {                                                 \
        if (pc >= size || S.error != 0) goto done;       \
        FUZZ_BUDGET();                                   \
        at = pc;                                         \
        op = code[pc++];                                 \
        if constexpr ((wiLogMask & WI_TRACE_INSN) != 0) traceInsn(code, size, at); \
        goto* dispatch[op];                              \
    } while (0)

#if defined(QX_FUZZ_BUDGET)
#define FUZZ_BUDGET()                                    \
    do {                                                 \
        if (gWiFuzzBudget == 0 || --gWiFuzzBudget == 0) { \
            setError(WI_E_OVERFLOW);                     \
            goto done;                                   \
        }                                                \
    } while (0)
#else
#define FUZZ_BUDGET() ((void)0)
#endif

    static void* const dispatch[256] = {
#define L(x) &&x
        // 0x00..0x0F
        L(op_nop), L(op_jump_fw), L(op_jump_fw_w), L(op_jump_bw), L(op_jump_bw_w), L(op_tjump_fw), L(op_tjump_fw_w),
        L(op_tjump_bw), L(op_tjump_bw_w), L(op_call), L(op_call_lib), L(op_call_lib_w), L(op_call_url),
        L(op_call_url_w), L(op_load_var), L(op_store_var),
        // 0x10..0x1F
        L(op_incr_var), L(op_decr_var), L(op_load_const), L(op_load_const_w), L(op_const_0), L(op_const_1),
        L(op_const_m1), L(op_const_es), L(op_const_invalid), L(op_const_true), L(op_const_false), L(op_incr),
        L(op_decr), L(op_add_asg), L(op_sub_asg), L(op_uminus),
        // 0x20..0x2F
        L(op_add), L(op_sub), L(op_mul), L(op_div), L(op_idiv), L(op_rem), L(op_band), L(op_bor), L(op_bxor),
        L(op_bnot), L(op_blshift), L(op_brsshift), L(op_brszshift), L(op_eq), L(op_le), L(op_lt),
        // 0x30..0x3F
        L(op_ge), L(op_gt), L(op_ne), L(op_not), L(op_scand), L(op_scor), L(op_tobool), L(op_pop), L(op_typeof),
        L(op_isvalid), L(op_return), L(op_return_es), L(op_debug), L(op_nop), L(op_nop), L(op_nop),
        // 0x40..0x4F STORE_VAR_S
        L(op_store_var_s), L(op_store_var_s), L(op_store_var_s), L(op_store_var_s), L(op_store_var_s),
        L(op_store_var_s), L(op_store_var_s), L(op_store_var_s), L(op_store_var_s), L(op_store_var_s),
        L(op_store_var_s), L(op_store_var_s), L(op_store_var_s), L(op_store_var_s), L(op_store_var_s),
        L(op_store_var_s),
        // 0x50..0x5F LOAD_CONST_S
        L(op_load_const_s), L(op_load_const_s), L(op_load_const_s), L(op_load_const_s), L(op_load_const_s),
        L(op_load_const_s), L(op_load_const_s), L(op_load_const_s), L(op_load_const_s), L(op_load_const_s),
        L(op_load_const_s), L(op_load_const_s), L(op_load_const_s), L(op_load_const_s), L(op_load_const_s),
        L(op_load_const_s),
        // 0x60..0x67 CALL_S, 0x68..0x6F CALL_LIB_S
        L(op_call_s), L(op_call_s), L(op_call_s), L(op_call_s), L(op_call_s), L(op_call_s), L(op_call_s),
        L(op_call_s), L(op_call_lib_s), L(op_call_lib_s), L(op_call_lib_s), L(op_call_lib_s), L(op_call_lib_s),
        L(op_call_lib_s), L(op_call_lib_s), L(op_call_lib_s),
        // 0x70..0x77 INCR_VAR_S, 0x78..0x7F extensions
        L(op_incr_var_s), L(op_incr_var_s), L(op_incr_var_s), L(op_incr_var_s), L(op_incr_var_s),
        L(op_incr_var_s), L(op_incr_var_s), L(op_incr_var_s), L(op_load_ref), L(op_load_value),
        L(op_store_value), L(op_duplicate), L(op_swap), L(op_call_native), L(op_inc_ref), L(op_dec_ref),
#define L8(x) L(x), L(x), L(x), L(x), L(x), L(x), L(x), L(x)
        // 0x80..0x9F JUMP_FW_S, 0xA0..0xBF JUMP_BW_S, 0xC0..0xDF TJUMP_FW_S, 0xE0..0xFF LOAD_VAR_S
        L8(op_jump_fw_s), L8(op_jump_fw_s), L8(op_jump_fw_s), L8(op_jump_fw_s),
        L8(op_jump_bw_s), L8(op_jump_bw_s), L8(op_jump_bw_s), L8(op_jump_bw_s),
        L8(op_tjump_fw_s), L8(op_tjump_fw_s), L8(op_tjump_fw_s), L8(op_tjump_fw_s),
        L8(op_load_var_s), L8(op_load_var_s), L8(op_load_var_s), L8(op_load_var_s),
#undef L8
#undef L
    };

    uint32_t n = 0;    // operand scratch
    int32_t off = 0;   // jump offset scratch
    BinOp bop = BinOp::Add;
    Cmp cop = Cmp::Eq;
    bool invalid = false;

    NEXT();

// ---- jumps ----
fw_jump:
    if (static_cast<uint64_t>(pc) + static_cast<uint32_t>(off) >= size) BAD();
    pc += static_cast<uint32_t>(off);
    NEXT();
bw_jump:
    if (static_cast<uint32_t>(off) > at) BAD();
    pc = at - static_cast<uint32_t>(off);
    NEXT();
tjump_fw: {
    NEED(1);
    bool t = truthOf(sp, &invalid);
    wiValueRelease(sp, false);
    --sp;
    if (!t) goto fw_jump;
    NEXT();
}
tjump_bw: {
    NEED(1);
    bool t = truthOf(sp, &invalid);
    wiValueRelease(sp, false);
    --sp;
    if (!t) goto bw_jump;
    NEXT();
}

op_jump_fw_s:
    off = op & 0x1F;
    goto fw_jump;
op_jump_bw_s:
    off = op & 0x1F;
    goto bw_jump;
op_tjump_fw_s:
    off = op & 0x1F;
    goto tjump_fw;
op_jump_fw:
    OPERAND(1);
    off = code[pc++];
    goto fw_jump;
op_jump_fw_w:
    OPERAND(2);
    off = (code[pc] << 8) | code[pc + 1];
    pc += 2;
    goto fw_jump;
op_jump_bw:
    OPERAND(1);
    off = code[pc++];
    goto bw_jump;
op_jump_bw_w:
    OPERAND(2);
    off = (code[pc] << 8) | code[pc + 1];
    pc += 2;
    goto bw_jump;
op_tjump_fw:
    OPERAND(1);
    off = code[pc++];
    goto tjump_fw;
op_tjump_fw_w:
    OPERAND(2);
    off = (code[pc] << 8) | code[pc + 1];
    pc += 2;
    goto tjump_fw;
op_tjump_bw:
    OPERAND(1);
    off = code[pc++];
    goto tjump_bw;
op_tjump_bw_w:
    OPERAND(2);
    off = (code[pc] << 8) | code[pc + 1];
    pc += 2;
    goto tjump_bw;

// ---- calls ----
op_call_s:
    n = op & 0x07;
    goto do_call;
op_call:
    OPERAND(1);
    n = code[pc++];
do_call:
    SYNC();
    S.floor = evalBase;
    wiCallFunc(m, n);
    S.floor = evalBase;
    RELOAD();
    NEXT();

op_call_lib_s:
    OPERAND(1);
    n = op & 0x07;
    SYNC();
    wiCallLib(n, code[pc++]);
    RELOAD();
    NEXT();
op_call_lib:
    OPERAND(2);
    n = code[pc];
    SYNC();
    moduleCalledfunc = m;
    wiCallLib(n, code[pc + 1]);
    moduleCalledfunc = nullptr;
    pc += 2;
    RELOAD();
    NEXT();
op_call_lib_w:
    OPERAND(3);
    n = code[pc];
    SYNC();
    wiCallLib(n, static_cast<uint32_t>((code[pc + 1] << 8) | code[pc + 2]));
    pc += 3;
    RELOAD();
    NEXT();
op_call_url:
    OPERAND(3);
    SYNC();
    S.floor = evalBase;
    wiCallURL(m, code[pc], code[pc + 1], code[pc + 2], 0);
    S.floor = evalBase;
    pc += 3;
    RELOAD();
    NEXT();
op_call_url_w:
    OPERAND(5);
    SYNC();
    S.floor = evalBase;
    wiCallURL(m, static_cast<uint32_t>((code[pc] << 8) | code[pc + 1]),
              static_cast<uint32_t>((code[pc + 2] << 8) | code[pc + 3]), code[pc + 4], 1);
    S.floor = evalBase;
    pc += 5;
    RELOAD();
    NEXT();
op_call_native:
    OPERAND(1);
    n = code[pc++];
    // The native's arguments are variables of this frame (or its evaluation stack).
    if (n < m->functionCount && sp - (fp - 1) < static_cast<ptrdiff_t>(m->functions[n].argc)) {
        setError(WI_E_UNDERFLOW);
        goto done;
    }
    SYNC();
    S.floor = evalBase;
    wiCallNative(m, n);
    S.floor = evalBase;
    RELOAD();
    NEXT();

// ---- variables ----
op_load_var_s:
    n = op & 0x1F;
    goto load_var;
op_load_var:
    OPERAND(1);
    n = code[pc++];
load_var:
    if (n >= nvars) BAD();
    ROOM(1);
    ++sp;
    wiValueCopy(sp, fp + n);
    NEXT();

op_store_var_s:
    n = op & 0x0F;
    goto store_var;
op_store_var:
    OPERAND(1);
    n = code[pc++];
store_var:
    if (n >= nvars) BAD();
    NEED(1);
    {
        // Move the top into the variable (the external gains the variable's hold).
        WmlsValue* var = fp + n;
        addRef(sp);
        WmlsValue old = *var;
        *var = *sp;
        sp->type = WMLS_INVALID;
        --sp;
        wiValueRelease(&old, true);
    }
    NEXT();

op_incr_var_s:
    n = op & 0x07;
    off = 1;
    goto incr_var;
op_incr_var:
    OPERAND(1);
    n = code[pc++];
    off = 1;
    goto incr_var;
op_decr_var:
    OPERAND(1);
    n = code[pc++];
    off = -1;
incr_var:
    if (n >= nvars) BAD();
    {
        WmlsValue* var = fp + n;
        if (var->type == WMLS_INTEGER || wiToInteger(var, true)) var->i = wrapAdd(var->i, off);
    }
    NEXT();

op_add_asg:
    bop = BinOp::Add;
    goto asg;
op_sub_asg:
    bop = BinOp::Sub;
asg:
    OPERAND(1);
    n = code[pc++];
    if (n >= nvars) BAD();
    NEED(1);
    {
        WmlsValue* var = fp + n;
        if (var->type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {
            var->i = bop == BinOp::Add ? wrapAdd(var->i, sp->i) : wrapSub(var->i, sp->i);
        } else if (bop == BinOp::Add && var->type == WMLS_STRING && sp->type == WMLS_STRING) {
            // Appends in place to the variable's own string.
            if (!wiStrCat(var, sp)) {
                wiValueRelease(var, true);
                setError(WI_E_MEMORY);
            }
        } else {
            // [..., top] becomes [..., left = copy of the variable, right = top],
            // combined as ADD / SUB do, and the result is stored.
            ROOM(1);
            WmlsValue right = *sp;
            wiValueCopy(sp, var);
            ++sp;
            *sp = right;
            WmlsValue* left = sp - 1;
            if (WmlsNativeFn fn = externalSlot(left, opSlot(bop))) {
                ROOM(1);
                SYNC();
                callOperator(fn, left);
                RELOAD();
            } else {
                binaryValues(bop, left, sp);
                wiValueRelease(sp, false);
                --sp;
            }
            storeVar(var, sp);
        }
        wiValueRelease(sp, false);
        --sp;
    }
    NEXT();

// ---- constants ----
op_load_const_s:
    n = op & 0x0F;
    goto load_const;
op_load_const:
    OPERAND(1);
    n = code[pc++];
    goto load_const;
op_load_const_w:
    OPERAND(2);
    n = static_cast<uint32_t>((code[pc] << 8) | code[pc + 1]);
    pc += 2;
load_const:
    if (n >= m->constantCount) BAD();
    ROOM(1);
    ++sp;
    wiValueCopy(sp, &m->constants[n]);
    NEXT();
op_const_0:
    ROOM(1);
    ++sp;
    sp->type = WMLS_INTEGER;
    sp->i = 0;
    NEXT();
op_const_1:
    ROOM(1);
    ++sp;
    sp->type = WMLS_INTEGER;
    sp->i = 1;
    NEXT();
op_const_m1:
    ROOM(1);
    ++sp;
    sp->type = WMLS_INTEGER;
    sp->i = -1;
    NEXT();
op_const_es:
    ROOM(1);
    ++sp;
    sp->type = WMLS_STRING;
    sp->off = 0;
    NEXT();
op_const_invalid:
    ROOM(1);
    ++sp;
    sp->type = WMLS_INVALID;
    sp->off = 0;
    NEXT();
op_const_true:
    ROOM(1);
    ++sp;
    sp->type = WMLS_BOOLEAN;
    sp->i = 1;
    NEXT();
op_const_false:
    ROOM(1);
    ++sp;
    sp->type = WMLS_BOOLEAN;
    sp->i = 0;
    NEXT();

// ---- unary ----
op_incr:
    off = 1;
    goto incr;
op_decr:
    off = -1;
incr:
    NEED(1);
    if (sp->type == WMLS_INTEGER || wiToInteger(sp, false)) sp->i = wrapAdd(sp->i, off);
    NEXT();
op_uminus:
    NEED(1);
    if (sp->type == WMLS_INTEGER || wiToInteger(sp, false)) sp->i = wrapSub(0, sp->i);
    NEXT();
op_bnot:
    NEED(1);
    if (sp->type == WMLS_INTEGER || wiToInteger(sp, false)) sp->i = ~sp->i;
    NEXT();

// ---- binary ----
op_add:
    bop = BinOp::Add;
    goto binary;
op_sub:
    bop = BinOp::Sub;
    goto binary;
op_mul:
    bop = BinOp::Mul;
    goto binary;
op_div:
    bop = BinOp::Div;
    goto binary;
op_idiv:
    bop = BinOp::IDiv;
    goto binary;
op_rem:
    bop = BinOp::Rem;
    goto binary;
op_band:
    bop = BinOp::And;
    goto binary;
op_bor:
    bop = BinOp::Or;
    goto binary;
op_bxor:
    bop = BinOp::Xor;
    goto binary;
op_blshift:
    bop = BinOp::Shl;
    goto binary;
op_brsshift:
    bop = BinOp::Sar;
    goto binary;
op_brszshift:
    bop = BinOp::Shr;
binary:
    NEED(2);
    {
        WmlsValue* left = sp - 1;
        if (left->type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {
            int32_t r;
            if (intOp(bop, left->i, sp->i, &r))
                left->i = r;
            else
                left->type = WMLS_INVALID;
            --sp;
            NEXT();
        }
        if (WmlsNativeFn fn = externalSlot(left, opSlot(bop))) {
            ROOM(1);
            SYNC();
            callOperator(fn, left);
            RELOAD();
            NEXT();
        }
        binaryValues(bop, left, sp);
        wiValueRelease(sp, false);
        --sp;
    }
    NEXT();

// ---- comparisons ----
op_eq:
    cop = Cmp::Eq;
    goto compare;
op_le:
    cop = Cmp::Le;
    goto compare;
op_lt:
    cop = Cmp::Lt;
    goto compare;
op_ge:
    cop = Cmp::Ge;
    goto compare;
op_gt:
    cop = Cmp::Gt;
    goto compare;
op_ne:
    cop = Cmp::Ne;
compare:
    NEED(2);
    {
        WmlsValue* left = sp - 1;
        if (cop != Cmp::Ne) {
            if (WmlsNativeFn fn = externalSlot(left, WMLS_OP_COMPARE)) {
                ROOM(1);
                SYNC();
                callOperator(fn, left);
                RELOAD();
                if (sp->type == WMLS_INTEGER) {
                    sp->type = WMLS_BOOLEAN;
                    sp->i = cmpResult(cop, sp->i);
                }
                NEXT();
            }
        }
        compareValues(cop, left, sp);
        wiValueRelease(sp, false);
        --sp;
    }
    NEXT();

// ---- logical ----
op_not:
    NEED(1);
    if (sp->type == WMLS_BOOLEAN || wiToBoolean(sp, false)) sp->i = !sp->i;
    NEXT();
op_tobool:
    NEED(1);
    if (sp->type != WMLS_BOOLEAN) wiToBoolean(sp, false);
    NEXT();
op_scand:
    NEED(1);
    {
        bool t = truthOf(sp, &invalid);
        if (!t) {
            ROOM(1);
            ++sp;
            sp->type = WMLS_BOOLEAN;
            sp->i = 0;
        }
    }
    NEXT();
op_scor:
    NEED(1);
    {
        bool t = truthOf(sp, &invalid);
        if (t || invalid) {
            ROOM(1);
            ++sp;
            sp->type = WMLS_BOOLEAN;
            sp->i = 0;
        } else {
            sp->i = 1;
        }
    }
    NEXT();

// ---- stack ----
op_pop:
    NEED(1);
    wiValueRelease(sp, false);
    --sp;
    NEXT();
op_typeof:
    NEED(1);
    {
        int32_t t = sp->type;
        wiSetInteger(sp, t);
    }
    NEXT();
op_isvalid:
    NEED(1);
    {
        bool valid = sp->type != WMLS_INVALID;
        wiSetBoolean(sp, valid);
    }
    NEXT();
op_duplicate:
    NEED(1);
    ROOM(1);
    wiValueCopy(sp + 1, sp);
    ++sp;
    NEXT();
op_swap:
    NEED(2);
    {
        WmlsValue t = sp[0];
        sp[0] = sp[-1];
        sp[-1] = t;
    }
    NEXT();
op_return_es:
    ROOM(1);
    ++sp;
    sp->type = WMLS_STRING;
    sp->off = 0;
    goto done;
op_return:
    goto done;
op_debug:
    OPERAND(1);
    {
        uint8_t s = code[pc];
        uint32_t len;
        switch (s) {
            case 0x40: case 0x60: len = 2; break;
            case 0x80: len = 4; break;
            case 0x00: case 0x20: case 0xA0: case 0xC0: case 0xE0: len = 0; break;
            default: len = s & 0x1Fu; break;
        }
        pc = pc + 1 + len;  // past the end simply ends the function
    }
    NEXT();
op_nop:
    NEXT();

// ---- references ----
op_load_ref:
    OPERAND(1);
    n = code[pc++];
    if (n >= nvars) BAD();
    ROOM(1);
    ++sp;
    sp->type = WMLS_REFERENCE;
    sp->off = QX_ArenaOff(fp + n);
    NEXT();
op_load_value:
    NEED(1);
    {
        SYNC();
        WmlsValue* t = liveTarget(sp);
        if (t) {
            WmlsValue copy;
            wiValueCopy(&copy, t);
            wiValueRelease(sp, false);
            *sp = copy;
        } else {
            wiValueRelease(sp, false);
        }
    }
    NEXT();
op_store_value:
    NEED(2);
    {
        WmlsValue* ref = sp - 1;
        SYNC();
        WmlsValue* t = liveTarget(ref);
        if (t && t != ref && t != sp) {
            storeVar(t, sp);
            *ref = *sp;  // the reference cell becomes the stored value (it owns the popped copy)
            sp->type = WMLS_INVALID;
        } else {
            wiValueRelease(ref, false);
            wiValueRelease(sp, false);
        }
        --sp;
    }
    NEXT();
op_inc_ref:
    NEED(1);
    if (WmlsExternal* e = wiExternalOf(sp)) ++e->refs;
    NEXT();
op_dec_ref:
    NEED(1);
    if (WmlsExternal* e = wiExternalOf(sp); e && e->refs > 0) --e->refs;
    NEXT();

done:
    SYNC();
#undef SYNC
#undef RELOAD
#undef NEED
#undef ROOM
#undef OPERAND
#undef BAD
#undef NEXT
#undef FUZZ_BUDGET
}

}  // namespace

bool wiStart(uint32_t n) {
    WIState& S = gWIState;
    S = WIState{};
    WmlsValue* cells = nullptr;
    if (!QX_MemCAlloc(&cells, size_t{n} + 2, sizeof(WmlsValue))) {
        S.error = WI_E_MEMORY;
        return false;
    }
    for (uint32_t i = 0; i < n + 2; ++i) cells[i].type = WMLS_INVALID;
    S.base = cells;
    S.top = cells;
    S.floor = cells;
    S.size = n;
    S.error = 0;
    return true;
}

void wiStop() {
    WIState& S = gWIState;
    if (S.base) {
        wiRestoreStack(S.base);
        QX_MemFree(&S.base);
    }
    S = WIState{};
    wmlsFreeNativePools();
}

bool wiCallFunc(WmlsModule* module, uint32_t index) {
    WIState& S = gWIState;
    if (!module) {
        setError(WI_E_NOFUNC);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: module == NULL");
        return false;
    }
    ++module->callCount;
    if (index >= module->functionCount) {
        setError(WI_E_BYTECODE);
        return false;
    }
    const WmlsFunction* f = &module->functions[index];
    const uint32_t argc = f->argc, nlocals = f->nlocals, nvars = argc + nlocals;
    WmlsValue* floor = S.floor ? S.floor : S.base;
    if (S.top - floor < static_cast<ptrdiff_t>(argc)) {
        setError(WI_E_UNDERFLOW);
        return false;
    }
    char* frame = static_cast<char*>(__builtin_frame_address(0));
    if (S.depth == 0) S.hostStack = frame;
    bool hostStackFull = S.hostStack > frame && static_cast<size_t>(S.hostStack - frame) > kWiMaxHostStack;
    if (S.depth >= kWiMaxDepth || hostStackFull || S.top + nlocals + 1 > S.base + S.size) {
        // No room for the locals and a result: a stack overflow, caught before
        // anything is written.
        setError(WI_E_OVERFLOW);
        return false;
    }
    for (uint32_t i = 0; i < nlocals; ++i) {
        ++S.top;
        S.top->type = WMLS_STRING;
        S.top->off = 0;
    }
    WmlsValue* fp = S.top - nvars + 1;
    for (uint32_t i = 0; i < argc; ++i) addRef(fp + i);  // the arguments become variables

    WmlsValue* savedFloor = S.floor;
    if (f->codeSize == 0 || !f->code) {
        setError(WI_E_BYTECODE);
    } else {
        ++S.depth;
        run(module, f, fp, nvars);
        --S.depth;
    }
    framePop(fp, nvars);
    S.floor = savedFloor;
    return S.error == 0;
}

void wiCallLib(uint32_t findex, uint32_t lindex) {
    WIState& S = gWIState;
    const WmlsLibFunc* lf = WmlsMtFind(lindex, findex);
    if (!lf || !lf->fn) {
        setError(WI_E_NOFUNC);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: func == NULL");
        return;
    }
    WI_LOG(WI_TRACE_GENERAL, 0, "wiCallLib %p()", reinterpret_cast<void*>(lf->fn));
    const uint32_t argc = lf->argc & 0xFFu;
    WmlsValue* floor = S.floor ? S.floor : S.base;
    if (S.top - floor < static_cast<ptrdiff_t>(argc)) {
        setError(WI_E_UNDERFLOW);
        return;
    }
    if (S.top + 1 > S.base + S.size) {
        setError(WI_E_OVERFLOW);
        return;
    }
    WmlsValue* args = S.top - argc + 1;
    for (uint32_t i = 0; i < argc; ++i) addRef(args + i);
    ++S.top;
    S.top->type = WMLS_STRING;
    S.top->off = 0;
    WmlsValue* result = S.top;
    WmlsValue* savedFloor = S.floor;
    S.floor = S.top;
    WI_LOG(WI_TRACE_GENERAL, 0, "call %p()", reinterpret_cast<void*>(lf->fn));
    lf->fn(args, result);
    WI_LOG(WI_TRACE_GENERAL, 0, "ret< %p()", reinterpret_cast<void*>(lf->fn));
    S.floor = savedFloor;
    // A native that left cells above its result (it must not) loses them.
    if (S.top > result) wiRestoreStack(result);
    framePop(args, argc);
    WI_LOG(WI_TRACE_GENERAL, 0, "bye  %p()", reinterpret_cast<void*>(lf->fn));
}

void wiCallURL(WmlsModule* module, uint32_t urlIndex, uint32_t nameIndex, uint32_t argc, int flag) {
    (void)flag;
    WIState& S = gWIState;
    if (!module || urlIndex >= module->constantCount || nameIndex >= module->constantCount ||
        module->constants[urlIndex].type != WMLS_STRING || module->constants[nameIndex].type != WMLS_STRING) {
        setError(WI_E_BYTECODE);
        return;
    }
    const char* url = wiStrData(&module->constants[urlIndex]);
    const char* name = wiStrData(&module->constants[nameIndex]);
    WmlsValue* floor = S.floor ? S.floor : S.base;
    if (S.top - floor < static_cast<ptrdiff_t>(argc)) {
        setError(WI_E_UNDERFLOW);
        return;
    }
    WI_LOG(WI_TRACE_LOADER, 0, "Module \"%s\" request url \"%s\" to execute \"%s\"", module->url, url, name);
    WmlsModule* target = wmlsFindOrLoadModule(url);
    if (!target) {
        setError(WI_E_NOMODULE);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: loading module from url \"%s\"", url);
        return;
    }
    wmlsRankModulesPackage(target->package);
    uint32_t index;
    if (!wiGetFuncIndex(target, name, &index)) {
        setError(WI_E_NOTFOUND);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: function \"%s()\" not found at URL \"%s\"", name, url);
        return;
    }
    if (target->functions[index].argc != argc) {
        setError(WI_E_ARGS);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: wrong number of arguments for \"%s()\" at URL \"%s\"", name, url);
        return;
    }
    if (!wiCallFunc(target, index)) {
        WI_LOG(WI_TRACE_ERROR, 0, "Error: calling the function \"%s()\" at URL \"%s\"", name, url);
    }
}

void wiCallNative(WmlsModule* module, uint32_t index) {
    WIState& S = gWIState;
    if (!module || index >= module->functionCount) {
        setError(WI_E_BYTECODE);
        return;
    }
    const char* fname = wiGetFuncName(module, index);
    if (!fname) {
        setError(WI_E_NOFUNC);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: fname == NULL at %s", module->url);
        return;
    }
    const uint32_t argc = module->functions[index].argc;
    // The arguments are the calling function's own variables (the interpreter
    // checks that they belong to its frame): they only need to be on the stack.
    if (S.top - S.base < static_cast<ptrdiff_t>(argc)) {
        setError(WI_E_UNDERFLOW);
        return;
    }
    if (S.top + 1 > S.base + S.size) {
        setError(WI_E_OVERFLOW);
        return;
    }
    WmlsValue* args = S.top - argc + 1;
    ++S.top;
    S.top->type = WMLS_STRING;
    S.top->off = 0;
    WmlsValue* result = S.top;
    ++module->nativeCallCount;
    WI_LOG(WI_TRACE_GENERAL, 0, "wiCallNative %s/%s", module->url, fname);
    WmlsNativeEntry* e = wmlsGetNative(module, fname);
    if (!e) {
        result->type = WMLS_INVALID;
        return;
    }
    if (e->argc != argc) {
        setError(WI_E_ARGS);
        WI_LOG(WI_TRACE_ERROR, 0, "Error: wrong number of arguments for \"%s()\"", fname);
        return;
    }
    WmlsValue* savedFloor = S.floor;
    S.floor = S.top;
    e->fn(args, result);
    S.floor = savedFloor;
    if (S.top > result) wiRestoreStack(result);
}

bool wiPushValue(const WmlsValue* v) {
    WIState& S = gWIState;
    if (!S.base || S.top + 1 > S.base + S.size) {
        setError(WI_E_OVERFLOW);
        return false;
    }
    ++S.top;
    wiValueCopy(S.top, v);
    return true;
}

bool wiPopValue(WmlsValue* v) {
    WIState& S = gWIState;
    if (!S.base || S.top <= S.base) {
        setError(WI_E_UNDERFLOW);
        return false;
    }
    *v = *S.top;
    S.top->type = WMLS_INVALID;
    S.top->off = 0;
    --S.top;
    return true;
}

bool wiPushFuncArgs(int argc, const char* const* texts) {
    if (argc > 255) return false;
    for (int i = 0; i < argc; ++i) {
        WmlsValue v{};
        v.type = WMLS_STRING;
        v.off = 0;
        if (!wiSetCString(&v, texts ? texts[i] : nullptr)) {
            setError(WI_E_MEMORY);
            return false;
        }
        bool ok = wiPushValue(&v);
        wiValueRelease(&v, false);
        if (!ok) return false;
    }
    return true;
}

char* wiGetResult() {
    WmlsValue v;
    if (!wiPopValue(&v)) return nullptr;
    char* text = wiValueToCStr(&v);
    wiValueRelease(&v, false);
    return text;
}

void wiRestoreStack(WmlsValue* top) {
    WIState& S = gWIState;
    if (!S.base || !top) return;
    while (S.top > top) {
        wiValueRelease(S.top, false);
        --S.top;
    }
}

void wiFinalizeStack() {
    WIState& S = gWIState;
    if (!S.base || S.top == S.base) return;
    if (S.error == 0) S.error = WI_E_STACKSTATE;
    WI_LOG(WI_TRACE_ERROR, 0, "Error: stack is not empty at end of execution");
    wiRestoreStack(S.base);
}

bool wiGetFuncIndex(const WmlsModule* module, const char* name, uint32_t* index) {
    if (!module || !name) return false;
    for (uint32_t i = 0; i < module->functionNameCount; ++i) {
        const WmlsFuncName& fn = module->functionNames[i];
        if (fn.name && std::strcmp(fn.name, name) == 0) {
            if (fn.index >= module->functionCount) return false;
            if (index) *index = fn.index;
            return true;
        }
    }
    return false;
}

const char* wiGetFuncName(const WmlsModule* module, uint32_t index) {
    if (!module) return nullptr;
    for (uint32_t i = 0; i < module->functionNameCount; ++i)
        if (module->functionNames[i].index == index) return module->functionNames[i].name;
    return nullptr;
}
