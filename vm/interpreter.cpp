// The bytecode loop: runs a function's bytecode as loaded. Functions run in
// their translated form (vm/interpreter_translated.h) when they have one;
// this loop runs the others (irregular bytecode, the instruction trace, a
// stack without room for the translated form's one test) and, with
// QXVM_INTERPRETER=bytecode, all of them. Frames and calls are in
// vm/interpreter_frames.h and vm/interpreter_calls.cpp; the operations both
// loops share in vm/interpreter_ops.h.
//
// Dispatch is a computed goto over a 256-entry table (one label per opcode;
// the short forms fill their ranges). The stack pointer lives in a local while
// the loop runs and is written back before anything that may re-enter the
// interpreter (calls, natives, operator tables, conversions of externals).
#include "vm/interpreter.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "vm/library_table.h"
#include "vm/module.h"
#include "vm/interpreter_frames.h"
#include "vm/interpreter_ops.h"
#include "vm/interpreter_translated.h"
#include "vm/natives.h"
#include "vm/opcodes.h"

WIState gWIState{};
WmlsModule* moduleCalledfunc = nullptr;
uint32_t gWiFuzzBudget = 0;


using namespace wi_internal;

namespace {

constexpr bool kTraceInsn = (wiLogMask & WI_TRACE_INSN) != 0;

[[maybe_unused]] void traceInsn(const uint8_t* code, uint32_t size, uint32_t pc) {
    if constexpr (kTraceInsn) {
        QxInsn in;
        if (!qxDecodeInsn(code, size, pc, &in)) return;
        LogSend(0, in.trace, in.operands[0], in.operands[1], in.operands[2]);
    } else {
        (void)code;
        (void)size;
        (void)pc;
    }
}


}  // namespace

namespace wi_internal {

// Runs function index of module with the topmost argc cells as its
// arguments (see wiCallFunc).
bool callFunction(WmlsModule* module, uint32_t index) {
    WIState& S = gWIState;
    WmlsValue* savedFloor = S.floor;
    WmlsValue* fp = nullptr;
    if (const WmlsFunction* f = enterFrame(module, index, &fp)) {
        const uint32_t nvars = uint32_t{f->argc} + f->nlocals;
        ++module->activeCalls;  // its code must stay loaded while it runs
        // The translated form runs when the function has one and the stack
        // has room for all it can push; else the bytecode itself runs.
        if (const WiXFunc* xf = wiTranslated(module, f); xf && wiXRoom(xf))
            wiRunTranslated(module, xf, fp);
        else
            runBytecode(module, f, fp, nvars);
        --module->activeCalls;
        leaveFrame(fp, nvars);
        wiSafePoint();  // externals its variables let go of
    }
    S.floor = savedFloor;
    return S.error == 0;
}

// Runs the bytecode of one function. fp: its variable 0; nvars: its variable count.
void runBytecode(WmlsModule* m, const WmlsFunction* f, WmlsValue* fp, uint32_t nvars) {
    WIState& S = gWIState;
    const uint8_t* const code = f->code;
    const uint32_t size = f->codeSize;
    WmlsValue* const evalBase = fp + nvars - 1;  // the cell below the evaluation stack
    WmlsValue* const limit = S.base + S.size;
    WmlsValue* sp = S.top;
    uint32_t pc = 0;
    uint32_t at = 0;  // address of a backward jump instruction
    uint8_t op = 0;
    uint32_t urlCall = 0;  // CALL_URL: name constant << 16 | URL constant, plus 1
    const WmlsValue* const constants = m->constants;
    const uint32_t constantCount = m->constantCount;

#define SYNC() (S.top = sp)
// Calls, natives and conversions leave the evaluation stack at or above its
// base: they may only take cells they were given (stack ownership).
#define RELOAD() (sp = S.top, QX_ASSERT(sp >= evalBase))
#define NEED(k)                                          \
    do {                                                 \
        if (sp - evalBase < (k)) {                       \
            wiSetError(WI_E_UNDERFLOW);                    \
            goto done;                                   \
        }                                                \
    } while (0)
#define ROOM(k)                                          \
    do {                                                 \
        if (sp + (k) > limit) {                          \
            wiSetError(WI_E_OVERFLOW);                     \
            goto done;                                   \
        }                                                \
    } while (0)
#define OPERAND(n)                                       \
    do {                                                 \
        if (pc + (n) > size) {                           \
            wiSetError(WI_E_BYTECODE);                     \
            goto done;                                   \
        }                                                \
    } while (0)
// Variable n exists: fp + n is at most the last variable (evalBase). Tested
// on addresses, which needs no variable count in a register.
#define IS_VAR(n)                                        \
    (reinterpret_cast<uintptr_t>(fp) + uintptr_t{n} * sizeof(WmlsValue) <= reinterpret_cast<uintptr_t>(evalBase))
#define BAD()                                            \
    do {                                                 \
        wiSetError(WI_E_BYTECODE);                         \
        goto done;                                       \
    } while (0)
// NEXT dispatches the next instruction. It does not look at the error code:
// the fast paths that use it (integers, booleans, plain loads and stores,
// jumps) cannot set one. Every path that calls out of the loop (calls,
// natives, operator tables, conversions, releasing an external, allocation)
// ends with CHECKED_NEXT, which stops the function when an error was set.
// The code is followed by a RETURN byte (see WmlsFunction), so running off
// the end needs no test of its own: pc never passes the size (every operand
// and jump is checked against it) and at the size it reads that RETURN.
#define NEXT()                                           \
    do {                                                 \
        FUZZ_BUDGET();                                   \
        op = code[pc++];                                 \
        if constexpr (kTraceInsn) traceInsn(code, size, pc - 1); \
        goto* dispatch[op];                              \
    } while (0)
#define CHECKED_NEXT()                                   \
    do {                                                 \
        if (S.error != 0) goto done;                     \
        NEXT();                                          \
    } while (0)
// After a comparison of two integers whose boolean result b belongs in the
// cell at sp: when the next instruction is a forward conditional jump, it is
// executed here at once, as it would be (the boolean popped, the jump taken
// when it is false), without writing the boolean.
#define FUSED_TJUMP(b)                                   \
    do {                                                 \
        if constexpr (!kTraceInsn && !kFuzzBudget) {     \
            if (pc < size) {                             \
                const uint8_t nx = code[pc];             \
                if (qxop::inFamily(nx, qxop::TJUMP_FW_S, qxop::TJUMP_FW_S_MASK)) { \
                    ++pc;                                \
                    --sp;                                \
                    if (!(b)) {                          \
                        off = nx & qxop::TJUMP_FW_S_MASK; \
                        goto fw_jump;                    \
                    }                                    \
                    NEXT();                              \
                }                                        \
                if (nx == qxop::TJUMP_FW && pc + 1 < size) { \
                    off = code[pc + 1];                  \
                    pc += 2;                             \
                    --sp;                                \
                    if (!(b)) goto fw_jump;              \
                    NEXT();                              \
                }                                        \
            }                                            \
        }                                                \
    } while (0)

#if defined(QX_FUZZ_BUDGET)
    constexpr bool kFuzzBudget = true;
#define FUZZ_BUDGET()                                    \
    do {                                                 \
        if (gWiFuzzBudget == 0 || --gWiFuzzBudget == 0) { \
            wiSetError(WI_E_OVERFLOW);                     \
            goto done;                                   \
        }                                                \
    } while (0)
#else
    constexpr bool kFuzzBudget = false;
#define FUZZ_BUDGET() ((void)0)
#endif

    // One label per opcode, from the opcode table (a short form's whole family
    // shares its label; unused opcodes do nothing).
#define QX_TIMES_8(x) x, x, x, x, x, x, x, x
#define QX_TIMES_16(x) QX_TIMES_8(x), QX_TIMES_8(x)
#define QX_TIMES_32(x) QX_TIMES_16(x), QX_TIMES_16(x)
    static void* const dispatch[] = {
#define QX_OP(name, code, label, trace, w1, w2, w3) &&label,
#define QX_OPS(name, first, count, label, trace, extra) QX_TIMES_##count(&&label),
#define QX_OP_FREE(name, code) &&op_nop,
#include "vm/opcodes.def"
#undef QX_OP
#undef QX_OPS
#undef QX_OP_FREE
    };
#undef QX_TIMES_32
#undef QX_TIMES_16
#undef QX_TIMES_8
    static_assert(sizeof dispatch / sizeof dispatch[0] == 256, "one label per opcode");

    uint32_t n = 0;    // operand scratch
    int32_t off = 0;   // jump offset scratch
    BinOp bop = BinOp::Add;
    Cmp cop = Cmp::Eq;
    bool invalid = false;

    CHECKED_NEXT();

// ---- jumps ----
fw_jump:
    if (static_cast<uint64_t>(pc) + static_cast<uint32_t>(off) >= size) BAD();
    pc += static_cast<uint32_t>(off);
    NEXT();
bw_jump:
    if (static_cast<uint32_t>(off) > at) BAD();
    pc = at - static_cast<uint32_t>(off);
    // A loop is where a stop of the terminal is seen when no native runs.
    if (QX_StopPending()) [[unlikely]] {
        wiStopRaised();
        goto done;
    }
    NEXT();
tjump_fw:
    NEED(1);
    if (sp->type == WMLS_BOOLEAN) {
        const bool t = sp->i != 0;
        --sp;
        if (!t) goto fw_jump;
        NEXT();
    } else {
        const bool t = truthOf(sp, &invalid);
        wiValueRelease(sp, false);
        --sp;
        if (S.error != 0) goto done;
        if (!t) goto fw_jump;
        NEXT();
    }
tjump_bw:
    NEED(1);
    {
        const bool t = sp->type == WMLS_BOOLEAN ? sp->i != 0 : truthOf(sp, &invalid);
        wiValueRelease(sp, false);
        --sp;
        if (S.error != 0) goto done;
        if (!t) goto bw_jump;
        NEXT();
    }

op_jump_fw_s:
    off = op & qxop::JUMP_FW_S_MASK;
    goto fw_jump;
op_jump_bw_s:
    at = pc - 1;
    off = op & qxop::JUMP_BW_S_MASK;
    goto bw_jump;
op_tjump_fw_s:
    off = op & qxop::TJUMP_FW_S_MASK;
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
    at = pc - 1;
    off = code[pc++];
    goto bw_jump;
op_jump_bw_w:
    OPERAND(2);
    at = pc - 1;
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
    at = pc - 1;
    off = code[pc++];
    goto tjump_bw;
op_tjump_bw_w:
    OPERAND(2);
    at = pc - 1;
    off = (code[pc] << 8) | code[pc + 1];
    pc += 2;
    goto tjump_bw;

// ---- calls ----
op_call_s:
    n = op & qxop::CALL_S_MASK;
    goto do_call;
op_call:
    OPERAND(1);
    n = code[pc++];
do_call:
    SYNC();
    S.floor = evalBase;
    callFunction(m, n);
    S.floor = evalBase;
    RELOAD();
    CHECKED_NEXT();

op_call_lib_s:
    OPERAND(1);
    n = op & qxop::CALL_LIB_S_MASK;
    SYNC();
    S.floor = evalBase;  // the arguments must come from this function's evaluation stack
    callLibFrom(m, n, code[pc++]);
    RELOAD();
    CHECKED_NEXT();
op_call_lib:
    OPERAND(2);
    n = code[pc];
    SYNC();
    S.floor = evalBase;
    callLibFrom(m, n, code[pc + 1]);
    pc += 2;
    RELOAD();
    CHECKED_NEXT();
op_call_lib_w:
    OPERAND(3);
    n = code[pc];
    SYNC();
    S.floor = evalBase;
    callLibFrom(m, n, static_cast<uint32_t>((code[pc + 1] << 8) | code[pc + 2]));
    pc += 3;
    RELOAD();
    CHECKED_NEXT();
op_call_url:
    OPERAND(3);
    urlCall = (uint32_t{code[pc + 1]} << 16 | code[pc]) + 1;
    n = code[pc + 2];  // argc
    pc += 3;
    goto call_url;
op_call_url_w:
    OPERAND(5);
    urlCall = (static_cast<uint32_t>((code[pc + 2] << 8) | code[pc + 3]) << 16 |
               static_cast<uint32_t>((code[pc] << 8) | code[pc + 1])) + 1;
    n = code[pc + 4];  // argc
    pc += 5;
call_url:
    SYNC();
    S.floor = evalBase;
    {
        // (n is not handed out by address: it would have to live in memory.)
        WmlsModule* target = nullptr;
        uint32_t index = 0;
        if (resolveUrlCall(m, (urlCall - 1) & 0xFFFFu, (urlCall - 1) >> 16, n, &target, &index) &&
            !callFunction(target, index))
            urlCallFailed(m, (urlCall - 1) & 0xFFFFu, (urlCall - 1) >> 16);
    }
    S.floor = evalBase;
    RELOAD();
    CHECKED_NEXT();
op_call_native:
    OPERAND(1);
    n = code[pc++];
    // The native's arguments are variables of this frame (or its evaluation stack).
    if (n < m->functionCount && sp - (fp - 1) < static_cast<ptrdiff_t>(m->functions[n].argc)) {
        wiSetError(WI_E_UNDERFLOW);
        goto done;
    }
    SYNC();
    S.floor = evalBase;
    wiCallNative(m, n);
    S.floor = evalBase;
    RELOAD();
    CHECKED_NEXT();

// ---- variables ----
op_load_var_s:
    n = op & qxop::LOAD_VAR_S_MASK;
    goto load_var;
op_load_var:
    OPERAND(1);
    n = code[pc++];
load_var:
    if (!IS_VAR(n)) BAD();
    ROOM(1);
    ++sp;
    wiValueCopy(sp, fp + n);
    NEXT();

op_store_var_s:
    n = op & qxop::STORE_VAR_S_MASK;
    goto store_var;
op_store_var:
    OPERAND(1);
    n = code[pc++];
store_var:
    if (!IS_VAR(n)) BAD();
    NEED(1);
    {
        // Move the top into the variable (the external gains the variable's hold).
        WmlsValue* var = fp + n;
        if (!wiValueOwns(var) && sp->type != WMLS_EXTERNAL) {
            *var = *sp;
            --sp;
            NEXT();
        }
        addRef(sp);
        WmlsValue old = *var;
        *var = *sp;
        sp->type = WMLS_INVALID;
        --sp;
        wiValueRelease(&old, true);
        if (gWiPendingExternals) [[unlikely]] {
            // The old value may have been the last stack cell naming an external.
            SYNC();
            wiSafePoint();
        }
    }
    CHECKED_NEXT();

op_incr_var_s:
    n = op & qxop::INCR_VAR_S_MASK;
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
    if (!IS_VAR(n)) BAD();
    {
        WmlsValue* var = fp + n;
        if (var->type == WMLS_INTEGER) {
            putCell(var, WMLS_INTEGER, wrapAdd(var->i, off));
            NEXT();
        }
        if (wiToInteger(var, true)) var->i = wrapAdd(var->i, off);
    }
    CHECKED_NEXT();

op_add_asg:
    bop = BinOp::Add;
    goto asg;
op_sub_asg:
    bop = BinOp::Sub;
asg:
    OPERAND(1);
    n = code[pc++];
    if (!IS_VAR(n)) BAD();
    NEED(1);
    {
        WmlsValue* var = fp + n;
        if (var->type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {
            putCell(var, WMLS_INTEGER, bop == BinOp::Add ? wrapAdd(var->i, sp->i) : wrapSub(var->i, sp->i));
            --sp;
            NEXT();
        }
        if (bop == BinOp::Add && var->type == WMLS_STRING &&
            (sp->type == WMLS_STRING || sp->type == WMLS_INTEGER || sp->type == WMLS_BOOLEAN)) {
            // A string plus a string, integer or boolean: the top becomes a
            // string (as the additive conversion makes it) and is appended in
            // place to the variable's own string.
            wiToString(sp, false);
            if (!wiStrCat(var, sp)) {
                wiValueRelease(var, true);
                wiSetError(WI_E_MEMORY);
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
    CHECKED_NEXT();

// ---- constants ----
op_load_const_s:
    n = op & qxop::LOAD_CONST_S_MASK;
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
    if (n >= constantCount) BAD();
    ROOM(1);
    ++sp;
    wiValueCopy(sp, &constants[n]);
    NEXT();
op_const_0:
    ROOM(1);
    ++sp;
    putCell(sp, WMLS_INTEGER, 0);
    NEXT();
op_const_1:
    ROOM(1);
    ++sp;
    putCell(sp, WMLS_INTEGER, 1);
    NEXT();
op_const_m1:
    ROOM(1);
    ++sp;
    putCell(sp, WMLS_INTEGER, -1);
    NEXT();
op_const_es:
    ROOM(1);
    ++sp;
    putCell(sp, WMLS_STRING, 0);
    NEXT();
op_const_invalid:
    ROOM(1);
    ++sp;
    putCell(sp, WMLS_INVALID, 0);
    NEXT();
op_const_true:
    ROOM(1);
    ++sp;
    putCell(sp, WMLS_BOOLEAN, 1);
    NEXT();
op_const_false:
    ROOM(1);
    ++sp;
    putCell(sp, WMLS_BOOLEAN, 0);
    NEXT();

// ---- unary ----
op_incr:
    off = 1;
    goto incr;
op_decr:
    off = -1;
incr:
    NEED(1);
    if (sp->type == WMLS_INTEGER) {
        putCell(sp, WMLS_INTEGER, wrapAdd(sp->i, off));
        NEXT();
    }
    if (wiToInteger(sp, false)) sp->i = wrapAdd(sp->i, off);
    CHECKED_NEXT();
op_uminus:
    NEED(1);
    if (sp->type == WMLS_INTEGER) {
        putCell(sp, WMLS_INTEGER, wrapSub(0, sp->i));
        NEXT();
    }
    if (wiToInteger(sp, false)) sp->i = wrapSub(0, sp->i);
    CHECKED_NEXT();
op_bnot:
    NEED(1);
    if (sp->type == WMLS_INTEGER) {
        putCell(sp, WMLS_INTEGER, ~sp->i);
        NEXT();
    }
    if (wiToInteger(sp, false)) sp->i = ~sp->i;
    CHECKED_NEXT();

// ---- binary ----
// Each operator has its own entry with the two-integer case inline; the other
// cases share the slow path below.
#define INT_BINARY(label, OPERATOR)                                   \
    label:                                                            \
    NEED(2);                                                          \
    if (sp[-1].type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {    \
        int32_t r;                                                    \
        if (intOp(OPERATOR, sp[-1].i, sp->i, &r))                     \
            putCell(sp - 1, WMLS_INTEGER, r);                         \
        else                                                          \
            putCell(sp - 1, WMLS_INVALID, 0);                         \
        --sp;                                                         \
        NEXT();                                                       \
    }                                                                 \
    bop = OPERATOR;                                                   \
    goto binary;
    INT_BINARY(op_add, BinOp::Add)
    INT_BINARY(op_sub, BinOp::Sub)
    INT_BINARY(op_mul, BinOp::Mul)
    INT_BINARY(op_div, BinOp::Div)
    INT_BINARY(op_idiv, BinOp::IDiv)
    INT_BINARY(op_rem, BinOp::Rem)
    INT_BINARY(op_band, BinOp::And)
    INT_BINARY(op_bor, BinOp::Or)
    INT_BINARY(op_bxor, BinOp::Xor)
    INT_BINARY(op_blshift, BinOp::Shl)
    INT_BINARY(op_brsshift, BinOp::Sar)
    INT_BINARY(op_brszshift, BinOp::Shr)
#undef INT_BINARY
binary:
    {
        WmlsValue* left = sp - 1;
        if (WmlsNativeFn fn = externalSlot(left, opSlot(bop))) {
            ROOM(1);
            SYNC();
            callOperator(fn, left);
            RELOAD();
            CHECKED_NEXT();
        }
        if (bop == BinOp::Add) releaseForAppend(left, sp, code, size, pc, fp, nvars);
        binaryValues(bop, left, sp);
        wiValueRelease(sp, false);
        --sp;
    }
    CHECKED_NEXT();

// ---- comparisons ----
#define INT_COMPARE(label, CMP)                                       \
    label:                                                            \
    NEED(2);                                                          \
    if (sp[-1].type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {    \
        const bool b = intCompare(CMP, sp[-1].i, sp->i);              \
        --sp;                                                         \
        FUSED_TJUMP(b);                                               \
        putCell(sp, WMLS_BOOLEAN, b);                                \
        NEXT();                                                       \
    }                                                                 \
    cop = CMP;                                                        \
    goto compare;
    INT_COMPARE(op_eq, Cmp::Eq)
    INT_COMPARE(op_le, Cmp::Le)
    INT_COMPARE(op_lt, Cmp::Lt)
    INT_COMPARE(op_ge, Cmp::Ge)
    INT_COMPARE(op_gt, Cmp::Gt)
    INT_COMPARE(op_ne, Cmp::Ne)
#undef INT_COMPARE
compare:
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
                CHECKED_NEXT();
            }
        }
        compareValues(cop, left, sp);
        wiValueRelease(sp, false);
        --sp;
    }
    CHECKED_NEXT();

// ---- logical ----
op_not:
    NEED(1);
    if (sp->type == WMLS_BOOLEAN) {
        putCell(sp, WMLS_BOOLEAN, !sp->i);
        NEXT();
    }
    if (wiToBoolean(sp, false)) sp->i = !sp->i;
    CHECKED_NEXT();
op_tobool:
    NEED(1);
    if (sp->type == WMLS_BOOLEAN) NEXT();
    wiToBoolean(sp, false);
    CHECKED_NEXT();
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
    CHECKED_NEXT();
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
    CHECKED_NEXT();

// ---- stack ----
op_pop:
    NEED(1);
    if (!wiValueOwns(sp)) {
        --sp;
        NEXT();
    }
    wiValueRelease(sp, false);
    --sp;
    if (gWiPendingExternals) [[unlikely]] {
        SYNC();
        wiSafePoint();
    }
    CHECKED_NEXT();
op_typeof:
    NEED(1);
    {
        int32_t t = sp->type;
        wiSetInteger(sp, t);
    }
    CHECKED_NEXT();
op_isvalid:
    NEED(1);
    {
        bool valid = sp->type != WMLS_INVALID;
        wiSetBoolean(sp, valid);
    }
    CHECKED_NEXT();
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
        pc = pc + 1 + qxDebugPayload(code[pc]);
        if (pc >= size) goto done;  // past the end simply ends the function
    }
    NEXT();
op_nop:
    NEXT();

// ---- references ----
op_load_ref:
    OPERAND(1);
    n = code[pc++];
    if (!IS_VAR(n)) BAD();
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
    CHECKED_NEXT();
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
    CHECKED_NEXT();
op_inc_ref:
    NEED(1);
    if (WmlsExternal* e = wiExternalRecord(sp)) ++e->refs;
    NEXT();
op_dec_ref:
    NEED(1);
    if (WmlsExternal* e = wiExternalRecord(sp); e && e->refs > 0) --e->refs;
    NEXT();

done:
    SYNC();
#undef SYNC
#undef RELOAD
#undef NEED
#undef ROOM
#undef OPERAND
#undef BAD
#undef IS_VAR
#undef NEXT
#undef CHECKED_NEXT
#undef FUSED_TJUMP
#undef FUZZ_BUDGET
}

}  // namespace wi_internal
