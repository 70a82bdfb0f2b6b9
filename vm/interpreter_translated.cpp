// The translator of function bytecode into slots, and the loop that runs the
// slots (the form and its rules are in vm/interpreter_translated.h).
//
// The translator decodes the function once, front to back, then follows every
// path from the first instruction with the depth of the evaluation stack,
// and gives up (the function then runs as bytecode) at anything irregular.
// Then it fuses the common sequences into superinstructions and writes the
// slots into one arena block.
//
// The loop is a computed goto over the slots' handler addresses. Every
// handler that is not an integer fast path does exactly what the bytecode
// loop's handler of the same instruction does, with the same shared
// operations (vm/interpreter_ops.h).
#include "vm/interpreter_translated.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_wait.h"
#include "vm/interpreter_frames.h"
#include "vm/interpreter_ops.h"
#include "vm/library_table.h"
#include "vm/opcodes.h"

bool gWiTranslate = true;

namespace wi_internal {

namespace {

// With the per-instruction trace compiled in, no function is translated, so every instruction
// passes through the bytecode loop that logs it.
constexpr bool kTraceInsn = (wiLogMask & WI_TRACE_INSN) != 0;
#if defined(QX_FUZZ_BUDGET)
// A build with the fuzzing budget makes every dispatch of the loop take one unit from
// gWiFuzzBudget (see FUZZ_BUDGET below).
constexpr bool kFuzzBudget = true;
#else
constexpr bool kFuzzBudget = false;
#endif
// Superinstructions are made where one slot may stand for several
// instructions: not with the fuzzing budget, which counts instructions.
constexpr bool kFuse = !kFuzzBudget;
// With the loader trace, every CALL_URL goes through the lookup that logs it.
constexpr bool kUrlTrace = (wiLogMask & WI_TRACE_LOADER) != 0;

// Sum of the block sizes of all live translations; emit refuses a block that would take it past
// kWiTranslationLimit, and wiFreeTranslated gives a block's size back.
size_t gTranslatedBytes = 0;

// ---- handlers ----
// Binary operators and comparisons as (handler suffix, BinOp / Cmp).
#define WI_XBIN(X) \
    X(add, Add) X(sub, Sub) X(mul, Mul) X(div, Div) X(idiv, IDiv) X(rem, Rem) X(band, And) X(bor, Or) X(bxor, Xor) \
    X(blshift, Shl) X(brsshift, Sar) X(brszshift, Shr)
// The first name of each pair is the suffix of a handler label (x_eq and so on); the second picks
// the Cmp value its integer path and its fallback use.
#define WI_XCMP(X) X(eq, Eq) X(le, Le) X(lt, Lt) X(ge, Ge) X(gt, Gt) X(ne, Ne)

// Superinstructions of a binary operator: VV, VK (two variables, a variable
// and an integer constant, pushed), SK (top and a constant); with S the result
// is stored into variable t.
#define WI_XBIN_FUSED(X)                                                                                    \
    X(vv_add) X(vv_sub) X(vv_mul) X(vv_div) X(vv_idiv) X(vv_rem) X(vv_band) X(vv_bor) X(vv_bxor) X(vv_blshift) \
    X(vv_brsshift) X(vv_brszshift) X(vk_add) X(vk_sub) X(vk_mul) X(vk_div) X(vk_idiv) X(vk_rem) X(vk_band)     \
    X(vk_bor) X(vk_bxor) X(vk_blshift) X(vk_brsshift) X(vk_brszshift) X(sk_add) X(sk_sub) X(sk_mul) X(sk_div)  \
    X(sk_idiv) X(sk_rem) X(sk_band) X(sk_bor) X(sk_bxor) X(sk_blshift) X(sk_brsshift) X(sk_brszshift)          \
    X(vvs_add) X(vvs_sub) X(vvs_mul) X(vvs_div) X(vvs_idiv) X(vvs_rem) X(vvs_band) X(vvs_bor) X(vvs_bxor)      \
    X(vvs_blshift) X(vvs_brsshift) X(vvs_brszshift) X(vks_add) X(vks_sub) X(vks_mul) X(vks_div) X(vks_idiv)   \
    X(vks_rem) X(vks_band) X(vks_bor) X(vks_bxor) X(vks_blshift) X(vks_brsshift) X(vks_brszshift) X(sks_add)  \
    X(sks_sub) X(sks_mul) X(sks_div) X(sks_idiv) X(sks_rem) X(sks_band) X(sks_bor) X(sks_bxor) X(sks_blshift) \
    X(sks_brsshift) X(sks_brszshift)
// Comparison and the forward conditional jump after it: operands VV, VK, SK
// as above, or SS (the two topmost cells).
#define WI_XCMP_FUSED(X)                                                                                     \
    X(cbvv_eq) X(cbvv_le) X(cbvv_lt) X(cbvv_ge) X(cbvv_gt) X(cbvv_ne) X(cbvk_eq) X(cbvk_le) X(cbvk_lt)       \
    X(cbvk_ge) X(cbvk_gt) X(cbvk_ne) X(cbsk_eq) X(cbsk_le) X(cbsk_lt) X(cbsk_ge) X(cbsk_gt) X(cbsk_ne)       \
    X(cbss_eq) X(cbss_le) X(cbss_lt) X(cbss_ge) X(cbss_gt) X(cbss_ne)

// Every handler of the loop, in the order of XOp and of the label table. fusedBin and fusedCmp
// count on add..brszshift and eq..ne lying in the same order as each block of fused handlers:
// vv_sub is vv_add plus the distance of sub from add.
#define WI_XOPS(X)                                                                                          \
    X(nop) X(jump) X(jump_bw) X(tjump) X(tjump_bw) X(call) X(call_lib) X(call_url) X(call_native) X(load_var) \
    X(store_var) X(incr_var) X(add_asg) X(sub_asg) X(load_const) X(push_int) X(const_es) X(const_invalid)   \
    X(const_true) X(const_false) X(incr) X(uminus) X(bnot) X(add) X(sub) X(mul) X(div) X(idiv) X(rem)       \
    X(band) X(bor) X(bxor) X(blshift) X(brsshift) X(brszshift) X(eq) X(le) X(lt) X(ge) X(gt) X(ne) X(lnot)  \
    X(tobool) X(scand) X(scor) X(pop) X(type_of) X(isvalid) X(duplicate) X(swap) X(ret) X(ret_es)          \
    X(load_ref) X(load_value) X(store_value) X(inc_ref) X(dec_ref) WI_XBIN_FUSED(X) WI_XCMP_FUSED(X)        \
    X(asgv_add) X(asgv_sub) X(asgk_add) X(asgk_sub) X(movev) X(movek) X(incr_jump)

// One value per handler; count both sizes the label table and stands for no operator in binXop and
// cmpXop.
enum class XOp : uint16_t {
#define WI_ENUM(name) name,
    WI_XOPS(WI_ENUM)
#undef WI_ENUM
        count
};

// The caller's place while a callee runs in the same loop.
struct XFrame {
    const WiXSlot* ret;  // the slot after the call
    // The caller's frame pointer: its first variable.
    WmlsValue* fp;
    // The caller's translation, whose slots ret points into.
    const WiXFunc* xf;
    // Restored as m, the module whose functions, constants and CALL_LIB the caller's slots use.
    WmlsModule* module;
    bool url;            // a CALL_URL: its failure is logged when the callee returns
};
// Shared by every nested run of loop: a run only pops the frames above the gFrameTop it found on
// entry.
XFrame gFrames[kWiMaxDepth + 1];
uint32_t gFrameTop = 0;

const void* const* gLabels = nullptr;  // handler address of each XOp

// Called once with a null module only to publish the handler addresses, which can be taken only
// inside the function.
void loop(WmlsModule* m, const WiXFunc* xf, WmlsValue* fp);

// ---- translation ----

// One decoded instruction and what the path analysis learned of it.
struct Ins {
    // Position of the instruction's first byte; slotAt maps it back to this entry.
    uint32_t pc;
    uint32_t next;       // pc after it
    // The family opcode, so the short, normal and wide forms of an instruction classify alike.
    uint8_t base;        // opcode of its family
    // Raw operands as decoded; classify turns them into a, b, imm and target.
    int32_t op[3];
    // Handler the slot gets; fuse may replace it with a superinstruction.
    XOp xop;
    // Integer constant, step of an increment (+1 or -1), or CALL_URL's argument count.
    int32_t imm = 0;
    // Operands of the handler (variable, constant, function or library indexes in a and b); t is a
    // CALL_URL's link index or, after fusing, the variable stored into or the slot jumped to.
    uint32_t a = 0, b = 0, t = 0;
    int32_t need = 0;    // cells it takes
    int32_t delta = 0;   // change of the depth
    bool falls = true;   // goes on with the next instruction
    int32_t target = -1; // slot it may jump to
    bool intConst = false;  // pushes an integer constant (imm)
    // Set in translate for every slot some instruction can jump to; such a slot never becomes a
    // later instruction of a superinstruction.
    bool jumpTarget = false;
    bool pairedJump = false;  // the conditional jump after SCAND / SCOR
    int32_t depth = -1;  // depth on entry, -1 not reached
};

// Holds one function while translate runs its steps in order: decode (which classifies), follow,
// fuse, emit.
struct Translator {
    WmlsModule* m;
    const WmlsFunction* f;
    const uint8_t* code;
    uint32_t size;
    uint32_t nvars;
    // One entry per instruction in code order plus a RETURN for the end position, so a slot index
    // is an index into this vector.
    std::vector<Ins> ins;
    std::vector<int32_t> slotAt;  // slot of each bytecode position, -1 inside an instruction
    // Number of CALL_URL instructions; each gets its own link in the emitted block.
    uint32_t urlCalls = 0;
    // Deepest evaluation stack any path reaches, in cells above the variables.
    int32_t maxDepth = 0;

    bool decode();
    bool classify(Ins& in);
    bool follow();
    void fuse();
    WiXFunc* emit();
};

// A position past the end gives -1; the end itself gives the final RETURN slot, and a position
// inside an instruction gives -1 from slotAt. The 64-bit argument keeps a forward jump's sum from
// wrapping.
int32_t slotOf(const Translator& tr, uint64_t pc) {
    if (pc > tr.size) return -1;
    return tr.slotAt[static_cast<size_t>(pc)];
}

bool Translator::decode() {
    // One entry per position plus one for the end; only the first byte of each instruction gets a
    // slot.
    slotAt.assign(size_t{size} + 1, -1);
    for (uint32_t pc = 0; pc < size;) {
        QxInsn q;
        // An undecodable instruction makes the whole function run as bytecode.
        if (!qxDecodeInsn(code, size, pc, &q)) return false;
        Ins in;
        in.pc = pc;
        in.base = q.base;
        for (int i = 0; i < 3; ++i) in.op[i] = q.operands[i];
        // The index the entry is about to get, so slot i is the i-th instruction.
        slotAt[pc] = static_cast<int32_t>(ins.size());
        // DEBUG's payload may run past the end: that ends the function.
        const uint64_t next = uint64_t{pc} + q.length;
        in.next = next > size ? size : static_cast<uint32_t>(next);
        ins.push_back(in);
        pc = in.next;
    }
    // Falling through the last instruction reaches this slot, which classify turns into a return.
    slotAt[size] = static_cast<int32_t>(ins.size());  // running off the end
    // The extra RETURN instruction stands for running off the end of the code.
    Ins end;
    end.pc = end.next = size;
    end.base = qxop::RETURN;
    ins.push_back(end);
    // Classified only after every position is known, since a forward jump needs the slot of a
    // later position.
    for (Ins& in : ins)
        if (!classify(in)) return false;
    return true;
}

// Handler of a two-operand arithmetic or bitwise family, or XOp::count for any other opcode.
XOp binXop(uint8_t base) {
    switch (base) {
        case qxop::ADD: return XOp::add;
        case qxop::SUB: return XOp::sub;
        case qxop::MUL: return XOp::mul;
        case qxop::DIV: return XOp::div;
        case qxop::IDIV: return XOp::idiv;
        case qxop::REM: return XOp::rem;
        case qxop::B_AND: return XOp::band;
        case qxop::B_OR: return XOp::bor;
        case qxop::B_XOR: return XOp::bxor;
        case qxop::B_LSHIFT: return XOp::blshift;
        case qxop::B_RSSHIFT: return XOp::brsshift;
        case qxop::B_RSZSHIFT: return XOp::brszshift;
        default: return XOp::count;
    }
}

// Handler of a comparison family, or XOp::count for any other opcode.
XOp cmpXop(uint8_t base) {
    switch (base) {
        case qxop::EQ: return XOp::eq;
        case qxop::LE: return XOp::le;
        case qxop::LT: return XOp::lt;
        case qxop::GE: return XOp::ge;
        case qxop::GT: return XOp::gt;
        case qxop::NE: return XOp::ne;
        default: return XOp::count;
    }
}

// Fills what an instruction does to the stack and where it goes; false when
// its operands are not regular.
bool Translator::classify(Ins& in) {
    using namespace qxop;
    const uint8_t b = in.base;
    auto push = [&](XOp x) { in.xop = x; in.delta = 1; return true; };
    auto unary = [&](XOp x) { in.xop = x; in.need = 1; return true; };
    // A target must lie before the end and start an instruction; anything else rejects the
    // function. Example: an instruction at 4 whose next is 6, with offset 3, targets position 9.
    auto jumpTo = [&](uint64_t pc) {
        in.target = slotOf(*this, pc);
        return pc < size && in.target >= 0;
    };
    if (in.pc == size) {  // running off the end: the RETURN byte after the code
        in.xop = XOp::ret;
        in.falls = false;
        return true;
    }
    // Every binary operator and comparison takes two cells and leaves one.
    if (XOp x = binXop(b); x != XOp::count) {
        in.xop = x;
        in.need = 2;
        in.delta = -1;
        return true;
    }
    if (XOp x = cmpXop(b); x != XOp::count) {
        in.xop = x;
        in.need = 2;
        in.delta = -1;
        return true;
    }
    switch (b) {
        case JUMP_FW_S: case JUMP_FW: case JUMP_FW_W:
            in.xop = XOp::jump;
            in.falls = false;
            // Forward offsets count from the next instruction, widened so that a large offset
            // cannot wrap.
            return jumpTo(uint64_t{in.next} + static_cast<uint32_t>(in.op[0]));
        case JUMP_BW_S: case JUMP_BW: case JUMP_BW_W:
            in.xop = XOp::jump_bw;
            in.falls = false;
            // Backward offsets count from the instruction itself; an offset larger than its
            // position would land before the code and is rejected before the subtraction.
            return static_cast<uint32_t>(in.op[0]) <= in.pc && jumpTo(in.pc - static_cast<uint32_t>(in.op[0]));
        case TJUMP_FW_S: case TJUMP_FW: case TJUMP_FW_W:
            in.xop = XOp::tjump;
            in.need = 1;
            in.delta = -1;
            return jumpTo(uint64_t{in.next} + static_cast<uint32_t>(in.op[0]));
        case TJUMP_BW: case TJUMP_BW_W:
            in.xop = XOp::tjump_bw;
            in.need = 1;
            in.delta = -1;
            return static_cast<uint32_t>(in.op[0]) <= in.pc && jumpTo(in.pc - static_cast<uint32_t>(in.op[0]));
        case CALL_S: case CALL: {
            const auto index = static_cast<uint32_t>(in.op[0]);
            // The local function must exist; its declared argument count is the number of cells
            // the call takes.
            if (index >= m->functionCount) return false;
            in.xop = XOp::call;
            in.a = index;
            in.need = m->functions[index].argc;
            in.delta = 1 - in.need;
            return true;
        }
        case CALL_LIB_S: case CALL_LIB: case CALL_LIB_W: {
            // The library function must be in the table with a function pointer, and both indexes
            // must fit the 16-bit slot fields a and b.
            const WmlsLibFunc* lf = WmlsMtFind(static_cast<uint32_t>(in.op[1]), static_cast<uint32_t>(in.op[0]));
            if (!lf || !lf->fn || in.op[0] > 0xFFFF || in.op[1] > 0xFFFF) return false;
            in.xop = XOp::call_lib;
            in.a = static_cast<uint32_t>(in.op[0]);
            in.b = static_cast<uint32_t>(in.op[1]);
            // Only the low byte of argc is taken as the argument count.
            in.need = static_cast<int32_t>(lf->argc & 0xFFu);
            in.delta = 1 - in.need;
            return true;
        }
        case CALL_URL: case CALL_URL_W: {
            const auto url = static_cast<uint32_t>(in.op[0]), name = static_cast<uint32_t>(in.op[1]);
            // Both operands must index string constants of the module; otherwise the function runs
            // as bytecode.
            if (url >= m->constantCount || name >= m->constantCount || m->constants[url].type != WMLS_STRING ||
                m->constants[name].type != WMLS_STRING)
                return false;
            in.xop = XOp::call_url;
            in.a = url;
            in.b = name;
            in.imm = in.op[2];
            // Each CALL_URL takes the next link index, in code order.
            in.t = urlCalls++;
            // The third operand is the number of arguments the call takes.
            in.need = in.op[2];
            in.delta = 1 - in.need;
            return true;
        }
        case CALL_NATIVE: {
            const auto index = static_cast<uint32_t>(in.op[0]);
            if (index >= m->functionCount) return false;
            in.xop = XOp::call_native;
            in.a = index;
            in.delta = 1;  // the result above the arguments, which stay
            return true;
        }
        case LOAD_VAR_S: case LOAD_VAR:
            in.a = static_cast<uint32_t>(in.op[0]);
            // A variable index at or past argc + nlocals rejects the function, here and in every
            // variable instruction below.
            return in.a < nvars && push(XOp::load_var);
        case STORE_VAR_S: case STORE_VAR:
            in.a = static_cast<uint32_t>(in.op[0]);
            in.xop = XOp::store_var;
            in.need = 1;
            in.delta = -1;
            return in.a < nvars;
        case INCR_VAR_S: case INCR_VAR: case DECR_VAR:
            in.a = static_cast<uint32_t>(in.op[0]);
            // DECR_VAR shares the increment handler with a step of -1.
            in.imm = b == DECR_VAR ? -1 : 1;
            in.xop = XOp::incr_var;
            return in.a < nvars;
        case ADD_ASG: case SUB_ASG:
            in.a = static_cast<uint32_t>(in.op[0]);
            in.xop = b == ADD_ASG ? XOp::add_asg : XOp::sub_asg;
            in.need = 1;
            in.delta = -1;
            return in.a < nvars;
        case LOAD_CONST_S: case LOAD_CONST: case LOAD_CONST_W: {
            in.a = static_cast<uint32_t>(in.op[0]);
            if (in.a >= m->constantCount) return false;
            // An integer constant becomes an immediate push, which also lets it be the constant
            // operand of a superinstruction.
            if (m->constants[in.a].type == WMLS_INTEGER) {
                in.intConst = true;
                in.imm = m->constants[in.a].i;
                return push(XOp::push_int);
            }
            return push(XOp::load_const);
        }
        case CONST_0: case CONST_1: case CONST_M1:
            in.intConst = true;
            in.imm = b == CONST_0 ? 0 : b == CONST_1 ? 1 : -1;
            return push(XOp::push_int);
        case CONST_ES: return push(XOp::const_es);
        case CONST_INVALID: return push(XOp::const_invalid);
        case CONST_TRUE: return push(XOp::const_true);
        case CONST_FALSE: return push(XOp::const_false);
        case INCR: case DECR:
            in.imm = b == INCR ? 1 : -1;
            return unary(XOp::incr);
        case UMINUS: return unary(XOp::uminus);
        case B_NOT: return unary(XOp::bnot);
        case NOT: return unary(XOp::lnot);
        case TOBOOL: return unary(XOp::tobool);
        case TYPEOF: return unary(XOp::type_of);
        case ISVALID: return unary(XOp::isvalid);
        case LOAD_VALUE: return unary(XOp::load_value);
        case QX_WMLS_INC_REF: return unary(XOp::inc_ref);
        case QX_WMLS_DEC_REF: return unary(XOp::dec_ref);
        case SCAND: case SCOR:
            // Leaves one cell or two, so only its conditional jump (which
            // takes the second) may follow it: see follow().
            in.xop = b == SCAND ? XOp::scand : XOp::scor;
            // Its depth change stays 0: follow() handles both outcomes through the jump after it.
            in.need = 1;
            return true;
        case POP:
            in.xop = XOp::pop;
            in.need = 1;
            in.delta = -1;
            return true;
        case DUPLICATE:
            in.xop = XOp::duplicate;
            in.need = 1;
            in.delta = 1;
            return true;
        case SWAP:
            in.xop = XOp::swap;
            in.need = 2;
            return true;
        case STORE_VALUE:
            in.xop = XOp::store_value;
            in.need = 2;
            in.delta = -1;
            return true;
        case LOAD_REF:
            in.a = static_cast<uint32_t>(in.op[0]);
            return in.a < nvars && push(XOp::load_ref);
        case RETURN:
            in.xop = XOp::ret;
            in.falls = false;
            return true;
        case RETURN_ES:
            in.xop = XOp::ret_es;
            in.need = 0;
            // Pushes the empty string as the result, so it takes no cell and needs one free.
            in.delta = 1;
            in.falls = false;
            return true;
        case DEBUG:
            // No effect: a jump over its payload, or the end of the function
            // when the payload reaches it.
            if (in.next >= size) {
                in.xop = XOp::ret;
                in.falls = false;
                return true;
            }
            in.xop = XOp::jump;
            in.falls = false;
            // The jump lands on the instruction after the payload.
            in.target = slotOf(*this, in.next);
            return in.target >= 0;
        default:
            in.xop = XOp::nop;  // opcodes no instruction uses
            return true;
    }
}

// Follows every path from the first instruction with its stack depth; false
// when two paths meet with different depths or an instruction would take
// cells the evaluation stack does not hold.
bool Translator::follow() {
    // Slots whose entry depth is set but whose successors are not yet visited.
    std::vector<uint32_t> work;
    auto reach = [&](int32_t slot, int32_t depth) {
        Ins& in = ins[static_cast<size_t>(slot)];
        if (in.pairedJump) return false;  // only its SCAND / SCOR reaches it
        // A slot reached twice must be reached with the same depth; the first visit fixes it and
        // queues the slot.
        if (in.depth >= 0) return in.depth == depth;
        in.depth = depth;
        work.push_back(static_cast<uint32_t>(slot));
        return true;
    };
    // The function starts with an empty evaluation stack.
    if (!reach(0, 0)) return false;
    while (!work.empty()) {
        const uint32_t i = work.back();
        work.pop_back();
        Ins& in = ins[i];
        const int32_t d = in.depth;
        // An instruction that would take cells from below the evaluation stack rejects the
        // function.
        if (d < in.need) return false;
        // CALL_NATIVE's arguments may be variables of the frame as well.
        if (in.xop == XOp::call_native && m->functions[in.a].argc > static_cast<int32_t>(nvars) + d) return false;
        // Example: an ADD entered at depth 3 (need 2, delta -1) passes 2 to the slot after it.
        const int32_t after = d + in.delta;
        // Both entry and exit depth count, so a push at the deepest point is included.
        maxDepth = std::max({maxDepth, d, after});
        if (in.xop == XOp::scand || in.xop == XOp::scor) {
            // [v] stays, or [v, false] is pushed; the forward conditional
            // jump after it takes the top: it jumps with d cells, or goes on
            // with d - 1.
            Ins& j = ins[i + 1];
            // The jump must be the forward conditional jump right after it, and no other
            // instruction may jump to it or have reached it.
            if (j.xop != XOp::tjump || j.jumpTarget || j.depth >= 0) return false;
            j.pairedJump = true;
            j.depth = d + 1;
            maxDepth = std::max(maxDepth, d + 1);
            // Example: SCAND at depth 3 leaves 3 or 4 cells; the jump target gets 3 (the value
            // kept) and the slot after the jump gets 2.
            if (!reach(j.target, d) || !reach(static_cast<int32_t>(i) + 2, d - 1)) return false;
            continue;
        }
        // A conditional jump queues both its target and the next slot with the same depth.
        if (in.target >= 0 && !reach(in.target, after)) return false;
        if (in.falls && !reach(static_cast<int32_t>(i) + 1, after)) return false;
    }
    return true;
}

// The integer operation of a fused binary handler.
XOp fusedBin(const char* form, XOp op) {
    // Example: for MUL the distance from add is 2, so the vk form is vk_add + 2, which is vk_mul.
    const auto base = static_cast<int>(op) - static_cast<int>(XOp::add);
    int first = 0;
    if (std::strcmp(form, "vv") == 0) first = static_cast<int>(XOp::vv_add);
    if (std::strcmp(form, "vk") == 0) first = static_cast<int>(XOp::vk_add);
    if (std::strcmp(form, "sk") == 0) first = static_cast<int>(XOp::sk_add);
    if (std::strcmp(form, "vvs") == 0) first = static_cast<int>(XOp::vvs_add);
    if (std::strcmp(form, "vks") == 0) first = static_cast<int>(XOp::vks_add);
    if (std::strcmp(form, "sks") == 0) first = static_cast<int>(XOp::sks_add);
    return static_cast<XOp>(first + base);
}

XOp fusedCmp(const char* form, XOp op) {
    const auto base = static_cast<int>(op) - static_cast<int>(XOp::eq);
    // Any form not named, in practice "ss", picks the cbss handlers.
    int first = static_cast<int>(XOp::cbss_eq);
    if (std::strcmp(form, "vv") == 0) first = static_cast<int>(XOp::cbvv_eq);
    if (std::strcmp(form, "vk") == 0) first = static_cast<int>(XOp::cbvk_eq);
    if (std::strcmp(form, "sk") == 0) first = static_cast<int>(XOp::cbsk_eq);
    return static_cast<XOp>(first + base);
}

// Relies on the plain binary handlers lying together from add to brszshift, and the comparisons
// from eq to ne, in WI_XOPS.
bool isBin(const Ins& in) { return in.xop >= XOp::add && in.xop <= XOp::brszshift; }
bool isCmp(const Ins& in) { return in.xop >= XOp::eq && in.xop <= XOp::ne; }

// Superinstructions: each slot that starts a common sequence gets the fused
// handler; the slots of the sequence's other instructions stay as they are
// (the fused handler goes on with them when its operands are not integers).
void Translator::fuse() {
    const size_t n = ins.size();
    // Instruction k of the sequence starting at i exists, falls in from the one before and is no jump target.
    auto at = [&](size_t i, size_t k) -> const Ins* {
        if (i + k >= n) return nullptr;
        const Ins& in = ins[i + k];
        // A slot no path reaches, a jump target or a paired jump cannot be folded into the slot
        // before it, since control could arrive there without passing the first instruction.
        return in.jumpTarget || in.pairedJump || in.depth < 0 ? nullptr : &in;
    };
    auto isStore = [](const Ins* in) { return in && in->xop == XOp::store_var; };
    auto isFwJump = [](const Ins* in) { return in && in->xop == XOp::tjump; };
    // The final slot, the end RETURN, never starts a sequence.
    for (size_t i = 0; i + 1 < n; ++i) {
        Ins& in = ins[i];
        // Unreached slots keep their handler (emit turns them into returns), and a paired jump
        // must stay a plain conditional jump.
        if (in.depth < 0 || in.pairedJump) continue;
        const Ins* n1 = at(i, 1);
        const Ins* n2 = at(i, 2);
        const Ins* n3 = at(i, 3);
        if (!n1) continue;
        if (in.xop == XOp::load_var) {
            // LOAD_VAR, then a variable or integer push, then an operator: the pushed operand goes
            // into b (a variable) or imm (a constant) of the first slot.
            if ((n1->xop == XOp::load_var || n1->intConst) && n2) {
                const bool v = n1->xop == XOp::load_var;
                if (isBin(*n2)) {
                    if (isStore(n3)) {
                        // With a STORE_VAR as the fourth instruction the result goes straight into
                        // variable t, without a push.
                        in.xop = fusedBin(v ? "vvs" : "vks", n2->xop);
                        in.t = n3->a;
                    } else {
                        in.xop = fusedBin(v ? "vv" : "vk", n2->xop);
                    }
                } else if (isCmp(*n2) && isFwJump(n3)) {
                    // A comparison fuses only with the forward conditional jump after it; t is
                    // that jump's target, taken when the comparison is false, while true skips
                    // four slots (cbvv, cbvk), three (cbsk) or two (cbss).
                    in.xop = fusedCmp(v ? "vv" : "vk", n2->xop);
                    in.t = static_cast<uint32_t>(n3->target);
                } else {
                    continue;
                }
                // The load's own variable stays in a, so the fallback to x_load_var still loads
                // the right variable.
                if (v)
                    in.b = n1->a;
                else
                    in.imm = n1->imm;
                continue;
            }
            // LOAD_VAR then ADD_ASG or SUB_ASG: source in a, destination in t; LOAD_VAR then
            // STORE_VAR becomes a move.
            if (n1->xop == XOp::add_asg || n1->xop == XOp::sub_asg) {
                in.xop = n1->xop == XOp::add_asg ? XOp::asgv_add : XOp::asgv_sub;
                in.t = n1->a;
            } else if (n1->xop == XOp::store_var) {
                in.xop = XOp::movev;
                in.t = n1->a;
            }
            continue;
        }
        // An integer push is the constant of the SK forms: it fuses with the operator after it,
        // whose left operand is the cell already on top.
        if (in.intConst) {
            if (isBin(*n1)) {
                if (isStore(n2)) {
                    in.xop = fusedBin("sks", n1->xop);
                    in.t = n2->a;
                } else {
                    in.xop = fusedBin("sk", n1->xop);
                }
            } else if (isCmp(*n1) && isFwJump(n2)) {
                in.xop = fusedCmp("sk", n1->xop);
                in.t = static_cast<uint32_t>(n2->target);
            } else if (n1->xop == XOp::add_asg || n1->xop == XOp::sub_asg) {
                in.xop = n1->xop == XOp::add_asg ? XOp::asgk_add : XOp::asgk_sub;
                in.t = n1->a;
            } else if (n1->xop == XOp::store_var) {
                in.xop = XOp::movek;
                in.t = n1->a;
            }
            continue;
        }
        // A comparison of the two topmost cells directly followed by its forward conditional jump.
        if (isCmp(in) && isFwJump(n1)) {
            in.xop = fusedCmp("ss", in.xop);
            in.t = static_cast<uint32_t>(n1->target);
            continue;
        }
        // A variable increment followed by a backward jump, the step at the end of a counting
        // loop.
        if (in.xop == XOp::incr_var && n1->xop == XOp::jump_bw) {
            in.xop = XOp::incr_jump;
            in.t = static_cast<uint32_t>(n1->target);
        }
    }
}

// Lays out one block: header, a slot per instruction (the end RETURN included), then one link per
// CALL_URL.
WiXFunc* Translator::emit() {
    const size_t slots = ins.size();
    const size_t bytes = offsetof(WiXFunc, slots) + slots * sizeof(WiXSlot) + urlCalls * sizeof(WiXLink);
    // Refusing here makes translate fail, so the function is marked and runs as bytecode.
    if (gTranslatedBytes + bytes > kWiTranslationLimit) return nullptr;
    WiXFunc* xf = nullptr;
    if (!QX_MemCAlloc(&xf, bytes, 1)) return nullptr;
    // Counted only once the allocation succeeds, so a failed allocation leaves the total as it
    // was.
    gTranslatedBytes += bytes;
    xf->nvars = nvars;
    // Operators of externals and ADD_ASG / SUB_ASG use up to two cells above
    // the deepest the bytecode reaches.
    xf->room = static_cast<uint32_t>(maxDepth) + 2;
    // Kept so that wiFreeTranslated subtracts the same amount.
    xf->bytes = static_cast<uint32_t>(bytes);
    // The end RETURN slot is in the block but not in the count.
    xf->slotCount = static_cast<uint32_t>(slots - 1);
    // The bytecode itself, which the binary handler reads through releaseForAppend to look at the
    // instruction after an ADD.
    xf->code = code;
    xf->codeSize = size;
    // The links sit right after the last slot, in the same block.
    xf->links = reinterpret_cast<WiXLink*>(reinterpret_cast<char*>(xf) + offsetof(WiXFunc, slots) +
                                           slots * sizeof(WiXSlot));
    for (size_t i = 0; i < slots; ++i) {
        const Ins& in = ins[i];
        WiXSlot& s = xf->slots[i];
        // An instruction no path reaches keeps a handler that ends the function.
        s.handler = gLabels[static_cast<size_t>(in.depth < 0 ? XOp::ret : in.xop)];
        s.imm = in.imm;
        s.a = static_cast<uint16_t>(in.a);
        s.b = static_cast<uint16_t>(in.b);
        // Plain jumps carry their target slot in t; fused handlers already have theirs in t from
        // fuse.
        const bool jump = in.xop == XOp::jump || in.xop == XOp::jump_bw || in.xop == XOp::tjump ||
                          in.xop == XOp::tjump_bw;
        // Slot indexes and positions fit 16 bits because translate rejects code longer than 0xFFFF
        // bytes.
        s.t = static_cast<uint16_t>(jump ? static_cast<uint32_t>(in.target) : in.t);
        // The position after the instruction, which the binary handler passes to releaseForAppend.
        s.pc = static_cast<uint16_t>(in.next);
    }
    return xf;
}

// Returns null when any step rejects the function; wiTranslated then marks it and it runs as
// bytecode.
WiXFunc* translate(WmlsModule* m, const WmlsFunction* f) {
    // The first translation fetches the handler addresses from the loop.
    if (!gLabels) loop(nullptr, nullptr, nullptr);
    // The frame's variables are the arguments followed by the locals.
    Translator tr{m, f, f->code, f->codeSize, uint32_t{f->argc} + f->nlocals, {}, {}, 0, 0};
    if (!tr.code || tr.size == 0 || tr.size > 0xFFFF || !tr.decode()) return nullptr;
    // Marked before follow and fuse, which both need to know which slots a jump can land on.
    for (const Ins& in : tr.ins)
        if (in.target >= 0) tr.ins[static_cast<size_t>(in.target)].jumpTarget = true;
    if (!tr.follow()) return nullptr;
    if constexpr (kFuse) tr.fuse();
    return tr.emit();
}

}  // namespace

// Keeps the outcome in the function: translation 0 not yet tried, 1 translated, 2 tried and
// failed, so a failure is not retried.
const WiXFunc* wiTranslated(WmlsModule* module, const WmlsFunction* f) {
    if constexpr (kTraceInsn) return nullptr;  // the instruction trace runs the bytecode
    // When switched off, every function runs as bytecode, including callees reached from a
    // translated loop.
    if (!gWiTranslate) return nullptr;
    if (f->translation == 1) return f->translated;
    if (f->translation == 2) return nullptr;
    f->translated = translate(module, f);
    f->translation = f->translated ? 1 : 2;
    return f->translated;
}

// Returns the block's bytes to the budget; resetting translation to 0 lets a later call translate
// the function again.
void wiFreeTranslated(WmlsFunction* f) {
    if (f->translated) {
        QX_ASSERT(gTranslatedBytes >= f->translated->bytes);
        gTranslatedBytes -= f->translated->bytes;
        QX_MemFree(&f->translated);
    }
    f->translation = 0;
}

size_t wiTranslatedBytes() { return gTranslatedBytes; }

// Runs a translation whose frame is already entered at fp; it returns once that function returns,
// having run any translated callees in the same loop.
void wiRunTranslated(WmlsModule* module, const WiXFunc* xf, WmlsValue* fp) { loop(module, xf, fp); }

namespace {

// Runs slots from xf's first until the function entered here returns; a translated callee that
// fits runs in this same invocation with its caller saved in gFrames.
void loop(WmlsModule* m, const WiXFunc* xf, WmlsValue* fp) {
    // The handler addresses in XOp order.
    static const void* const labels[] = {
#define WI_LABEL(name) &&x_##name,
        WI_XOPS(WI_LABEL)
#undef WI_LABEL
    };
    static_assert(sizeof labels / sizeof labels[0] == static_cast<size_t>(XOp::count), "one label per handler");
    // The call from translate with a null module only publishes the table.
    if (!m) {
        gLabels = labels;
        return;
    }
    WIState& S = gWIState;
    const uint32_t frameBase = gFrameTop;  // frames below belong to enclosing loops
    const WiXSlot* ip = xf->slots;
    // The cell below the first evaluation cell: sp equal to it means an empty stack. Example: fp
    // at cell 100 with 3 variables gives 102, and the first push lands on 103.
    WmlsValue* evalBase = fp + xf->nvars - 1;
    // One past the last cell of the VM stack.
    WmlsValue* const limit = S.base + S.size;
    // A register copy of S.top; SYNC and RELOAD keep the two in step around anything outside the
    // loop.
    WmlsValue* sp = S.top;
    // Carried from a specialised handler to the shared binary, compare and call code it jumps to.
    BinOp bop = BinOp::Add;
    Cmp cop = Cmp::Eq;
    bool invalid = false;
    WmlsModule* target = nullptr;
    uint32_t index = 0;
    bool url = false;

// Before any call out of the loop that may read or change the stack.
#define SYNC() (S.top = sp)
// After such a call, taking back the top it left; the top must not sink into the variables.
#define RELOAD() (sp = S.top, QX_ASSERT(sp >= evalBase))
#if defined(QX_FUZZ_BUDGET)
// Ends the run with an overflow error once the budget is spent; a budget already at zero also
// stops it.
#define FUZZ_BUDGET()                                     \
    do {                                                  \
        if (gWiFuzzBudget == 0 || --gWiFuzzBudget == 0) { \
            wiSetError(WI_E_OVERFLOW);                    \
            goto done;                                    \
        }                                                 \
    } while (0)
#else
#define FUZZ_BUDGET() ((void)0)
#endif
// Every path is checked against the bytecode's stack depth by the
// translator: nothing here can take a cell that is not there, or push past
// the room tested on entry. NEXT and CHECKED_NEXT are the bytecode loop's.
#define NEXT()                \
    do {                      \
        FUZZ_BUDGET();        \
        goto* ip->handler;    \
    } while (0)
// After any handler that can set an error: an error ends the function at done.
#define CHECKED_NEXT()                   \
    do {                                 \
        if (S.error != 0) goto done;     \
        NEXT();                          \
    } while (0)
// Checked on backward jumps only, so a loop of any length can be stopped while straight code runs
// without the check.
#define STOP_CHECK()                      \
    do {                                  \
        if (QX_StopPending()) [[unlikely]] { \
            wiStopRaised();               \
            goto done;                    \
        }                                 \
    } while (0)
#define TARGET(slot) (xf->slots + (slot))

    // Starts with the first slot, unless an error is already pending.
    CHECKED_NEXT();

// ---- jumps ----
x_nop:
    // Opcodes no instruction uses do nothing.
    ++ip;
    NEXT();
x_jump:
    ip = TARGET(ip->t);
    NEXT();
x_jump_bw:
    ip = TARGET(ip->t);
    STOP_CHECK();
    NEXT();
x_tjump:
    // A boolean holds nothing to release, so it is only popped. The jump is taken on false; true
    // goes on with the next slot.
    if (sp->type == WMLS_BOOLEAN) {
        const bool t = sp->i != 0;
        --sp;
        ip = t ? ip + 1 : TARGET(ip->t);
        NEXT();
    } else {
        // Other values are converted, invalid counting as false, and the cell is released before
        // the pop.
        const bool t = truthOf(sp, &invalid);
        wiValueRelease(sp, false);
        --sp;
        // A conversion error ends the function after the cell is popped.
        if (S.error != 0) goto done;
        ip = t ? ip + 1 : TARGET(ip->t);
        NEXT();
    }
x_tjump_bw: {
    const bool t = sp->type == WMLS_BOOLEAN ? sp->i != 0 : truthOf(sp, &invalid);
    wiValueRelease(sp, false);
    --sp;
    if (S.error != 0) goto done;
    // True goes on; false jumps back, and only then does the stop check run.
    if (t) {
        ++ip;
        NEXT();
    }
    ip = TARGET(ip->t);
    STOP_CHECK();
    NEXT();
}

// ---- calls ----
x_call:
    // A local call: the callee is in this module.
    target = m;
    index = ip->a;
    url = false;
    goto call;
x_call_url:
    SYNC();
    S.floor = evalBase;
    {
        // Each CALL_URL site has its own link, filled by the first successful lookup.
        WiXLink& link = xf->links[ip->t];
        // A link is reused only while gWmlsCacheGeneration is unchanged; with the loader trace
        // every call goes through the lookup.
        if (!kUrlTrace && link.generation == gWmlsCacheGeneration) {
            // Resolved before with the module cache unchanged since: the same
            // function, whose argument count was checked then.
            target = link.target;
            index = link.index;
            g_last_l_module = target;  // as the lookup would have left it
            if (QX_Services().packageUsed) wmlsRankModulesPackage(target->package);
        } else if (resolveUrlCall(m, ip->a, ip->b, static_cast<uint32_t>(ip->imm), &target, &index)) {
            // Stores the resolution with the current generation, so a later change of the module
            // cache makes the next call look it up again.
            link = WiXLink{gWmlsCacheGeneration, index, target};
        } else {
            // A failed lookup goes on with the next slot; CHECKED_NEXT ends the function if the
            // lookup set an error.
            S.floor = evalBase;
            RELOAD();
            ++ip;
            CHECKED_NEXT();
        }
    }
    // Marks the call so that a failure of the callee is passed to urlCallFailed.
    url = true;
call:
    SYNC();
    S.floor = evalBase;
    {
        const WmlsFunction* callee = &target->functions[index];
        // The quick test skips wiTranslated for a callee already translated; otherwise
        // wiTranslated translates it on first use or returns null.
        const WiXFunc* cx = callee->translation == 1 && gWiTranslate ? callee->translated : wiTranslated(target, callee);
        // Callees without a translation, or calls once every saved frame is in use, go through
        // callFunction.
        if (cx && gFrameTop < kWiMaxDepth) {
            // The callee runs here: its frame is entered as enterFrame enters
            // it, less what the translation proved (the function exists and
            // has code, its arguments are on this evaluation stack) and the
            // host stack, which a call in this loop does not use.
            ++target->callCount;
            // Example: with nlocals 2 the locals take two cells and the result one more, so sp + 3
            // must not pass limit.
            if (S.depth >= kWiMaxDepth || sp + callee->nlocals + 1 > limit) {
                wiSetError(WI_E_OVERFLOW);  // no room for the locals and a result
            } else {
                // Locals start as the empty string.
                for (uint32_t i = 0; i < callee->nlocals; ++i) putCell(++sp, WMLS_STRING, 0);
                // Example: argc 2 and nlocals 1 give nvars 3; once the local is pushed sp is on
                // it, and the frame starts two cells lower, on the first argument.
                WmlsValue* const calleeFp = sp - cx->nvars + 1;
                for (uint32_t i = 0; i < callee->argc; ++i) addRef(calleeFp + i);  // the arguments become variables
                ++S.depth;
                ++target->activeCalls;
                SYNC();
                // The callee's deepest evaluation stack plus two cells must fit; then the caller
                // is saved and the callee's first slot runs here.
                if (sp + cx->room <= limit) {
                    // ret is the slot after the call, taken up again in done.
                    gFrames[gFrameTop++] = XFrame{ip + 1, fp, xf, m, url};
                    m = target;
                    xf = cx;
                    fp = calleeFp;
                    evalBase = fp + xf->nvars - 1;
                    ip = xf->slots;
                    RELOAD();
                    CHECKED_NEXT();
                }
                // Without that room the callee runs in the bytecode loop, and its frame is left
                // here as done leaves a frame run in this loop.
                runBytecode(target, callee, calleeFp, cx->nvars);
                --target->activeCalls;
                leaveFrame(calleeFp, cx->nvars);
                wiSafePoint();
            }
        } else {
            callFunction(target, index);
        }
        // A call finished here reports its failure now; a callee continued in this loop reports it
        // in done.
        if (url && S.error != 0) urlCallFailed(m, ip->a, ip->b);
    }
    // A call may leave S.floor elsewhere, so it is reset to this function's before going on.
    S.floor = evalBase;
    RELOAD();
    ++ip;
    CHECKED_NEXT();
x_call_lib:
    SYNC();
    S.floor = evalBase;  // the arguments must come from this function's evaluation stack
    // m is recorded as the running module for the length of the library call.
    callLibFrom(m, ip->a, ip->b);
    RELOAD();
    ++ip;
    CHECKED_NEXT();
x_call_native:
    SYNC();
    S.floor = evalBase;
    wiCallNative(m, ip->a);
    // Set again after the native, as after every other call.
    S.floor = evalBase;
    RELOAD();
    ++ip;
    CHECKED_NEXT();

// ---- variables ----
x_load_var:
    // Copies the variable onto the stack; the variable keeps its own value.
    ++sp;
    wiValueCopy(sp, fp + ip->a);
    ++ip;
    NEXT();
x_store_var: {
    WmlsValue* var = fp + ip->a;
    ++ip;
    // Neither the variable nor the value holds anything (per wiValueOwns) and the value is no
    // external, so the cell moves into the variable without counting.
    if (!wiValueOwns(var) && sp->type != WMLS_EXTERNAL) {
        *var = *sp;
        --sp;
        NEXT();
    }
    // Otherwise the external gains the variable's hold, the value moves in, and its stack cell is
    // marked invalid so that nothing is released twice; the old value is released last.
    addRef(sp);
    WmlsValue old = *var;
    *var = *sp;
    sp->type = WMLS_INVALID;
    --sp;
    wiValueRelease(&old, true);
    // A release can queue externals; they are handled at a safe point with S.top synced.
    if (gWiPendingExternals) [[unlikely]] {
        SYNC();
        wiSafePoint();
    }
    CHECKED_NEXT();
}
x_incr_var: {
    WmlsValue* var = fp + ip->a;
    // +1 for INCR_VAR, -1 for DECR_VAR; integers wrap, so 2147483647 + 1 gives -2147483648.
    const int32_t by = ip->imm;
    ++ip;
    if (var->type == WMLS_INTEGER) {
        putCell(var, WMLS_INTEGER, wrapAdd(var->i, by));
        NEXT();
    }
    // Other types are converted in the variable itself; a failed conversion adds nothing.
    if (wiToInteger(var, true)) var->i = wrapAdd(var->i, by);
    CHECKED_NEXT();
}
x_add_asg:
    bop = BinOp::Add;
    goto asg;
x_sub_asg:
    bop = BinOp::Sub;
asg: {
    WmlsValue* var = fp + ip->a;
    ++ip;
    // Integer fast path: the variable is updated in place and the right operand popped.
    if (var->type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {
        putCell(var, WMLS_INTEGER, bop == BinOp::Add ? wrapAdd(var->i, sp->i) : wrapSub(var->i, sp->i));
        --sp;
        NEXT();
    }
    // Appending to a string variable: the right operand becomes a string and is concatenated onto
    // the variable; a failed append releases the variable and sets a memory error.
    if (bop == BinOp::Add && var->type == WMLS_STRING &&
        (sp->type == WMLS_STRING || sp->type == WMLS_INTEGER || sp->type == WMLS_BOOLEAN)) {
        wiToString(sp, false);
        if (!wiStrCat(var, sp)) {
            wiValueRelease(var, true);
            wiSetError(WI_E_MEMORY);
        }
    } else {
        // General path: the variable's value and the right operand are laid out as [left, right],
        // using the cell above the depth the bytecode reaches.
        WmlsValue right = *sp;
        wiValueCopy(sp, var);
        ++sp;
        *sp = right;
        WmlsValue* left = sp - 1;
        // An external left operand with an operator for this operation runs it with its result
        // cell two above left; otherwise the shared rules combine the pair into left.
        if (WmlsNativeFn fn = externalSlot(left, opSlot(bop))) {
            SYNC();
            callOperator(fn, left);
            RELOAD();
        } else {
            binaryValues(bop, left, sp);
            wiValueRelease(sp, false);
            --sp;
        }
        // The result, now on top, is copied into the variable.
        storeVar(var, sp);
    }
    // Pops the right operand after an append, or the result of the general path.
    wiValueRelease(sp, false);
    --sp;
    CHECKED_NEXT();
}

// ---- constants ----
x_load_const:
    // Copies the constant; the module's constant keeps its own value.
    ++sp;
    wiValueCopy(sp, &m->constants[ip->a]);
    ++ip;
    NEXT();
x_push_int:
    ++sp;
    // imm is the integer constant's value, taken in by classify.
    putCell(sp, WMLS_INTEGER, ip->imm);
    ++ip;
    NEXT();
// Offset 0 is the empty string, as in the locals of a new frame.
x_const_es:
    ++sp;
    putCell(sp, WMLS_STRING, 0);
    ++ip;
    NEXT();
x_const_invalid:
    ++sp;
    putCell(sp, WMLS_INVALID, 0);
    ++ip;
    NEXT();
x_const_true:
    ++sp;
    putCell(sp, WMLS_BOOLEAN, 1);
    ++ip;
    NEXT();
x_const_false:
    ++sp;
    putCell(sp, WMLS_BOOLEAN, 0);
    ++ip;
    NEXT();

// ---- unary ----
x_incr: {
    const int32_t by = ip->imm;
    ++ip;
    // Integers wrap: INCR of 2147483647 gives -2147483648.
    if (sp->type == WMLS_INTEGER) {
        putCell(sp, WMLS_INTEGER, wrapAdd(sp->i, by));
        NEXT();
    }
    // Other types are converted in place; a conversion error ends the function.
    if (wiToInteger(sp, false)) sp->i = wrapAdd(sp->i, by);
    CHECKED_NEXT();
}
x_uminus:
    ++ip;
    if (sp->type == WMLS_INTEGER) {
        // wrapSub(0, x): negating -2147483648 gives -2147483648.
        putCell(sp, WMLS_INTEGER, wrapSub(0, sp->i));
        NEXT();
    }
    if (wiToInteger(sp, false)) sp->i = wrapSub(0, sp->i);
    CHECKED_NEXT();
x_bnot:
    ++ip;
    if (sp->type == WMLS_INTEGER) {
        putCell(sp, WMLS_INTEGER, ~sp->i);
        NEXT();
    }
    if (wiToInteger(sp, false)) sp->i = ~sp->i;
    CHECKED_NEXT();

// ---- binary ----
#define X_BINARY(name, OP)                                            \
    x_##name:                                                         \
    if (sp[-1].type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {    \
        int32_t r;                                                    \
        if (intOp(BinOp::OP, sp[-1].i, sp->i, &r))                    \
            putCell(sp - 1, WMLS_INTEGER, r);                         \
        else                                                          \
            putCell(sp - 1, WMLS_INVALID, 0);                         \
        --sp;                                                         \
        ++ip;                                                         \
        NEXT();                                                       \
    }                                                                 \
    bop = BinOp::OP;                                                  \
    goto binary;
    // Two integers are combined in place by intOp, a false result (DIV, or IDIV and REM by 0)
    // making invalid; other operands go to binary with the operator in bop. Example: 7 IDIV 2
    // leaves 3, 7 DIV 2 leaves invalid.
    WI_XBIN(X_BINARY)
#undef X_BINARY
binary: {
    WmlsValue* left = sp - 1;
    // The position after this ADD, where releaseForAppend looks for a store into the variable the
    // left string came from.
    const uint32_t after = ip->pc;
    ++ip;
    // DIV, AND, OR and XOR have no operator slot (opSlot gives -1), so only the other operators
    // reach an external's table.
    if (WmlsNativeFn fn = externalSlot(left, opSlot(bop))) {
        SYNC();
        callOperator(fn, left);
        RELOAD();
        CHECKED_NEXT();
    }
    // Only for ADD, and before the combine, so that an append whose result is stored straight back
    // can work in place.
    if (bop == BinOp::Add) releaseForAppend(left, sp, xf->code, xf->codeSize, after, fp, xf->nvars);
    binaryValues(bop, left, sp);
    // The right operand is released and popped; the result stays in left.
    wiValueRelease(sp, false);
    --sp;
    CHECKED_NEXT();
}

// ---- comparisons ----
#define X_COMPARE(name, CMP)                                          \
    x_##name:                                                         \
    if (sp[-1].type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {    \
        const bool b = intCompare(Cmp::CMP, sp[-1].i, sp->i);         \
        --sp;                                                         \
        putCell(sp, WMLS_BOOLEAN, b);                                 \
        ++ip;                                                         \
        NEXT();                                                       \
    }                                                                 \
    cop = Cmp::CMP;                                                   \
    goto compare;
    // Two integers give a boolean at once; anything else goes to compare with the Cmp in cop.
    WI_XCMP(X_COMPARE)
#undef X_COMPARE
compare: {
    WmlsValue* left = sp - 1;
    ++ip;
    // NE never consults an external's compare operator: compareValues compares two externals by
    // identity.
    if (cop != Cmp::Ne) {
        if (WmlsNativeFn fn = externalSlot(left, WMLS_OP_COMPARE)) {
            SYNC();
            callOperator(fn, left);
            RELOAD();
            // The operator's integer result is read as negative, zero or positive. Example: LT
            // with a result of -1 becomes true.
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
    CHECKED_NEXT();
}

// ---- logical ----
x_lnot:
    ++ip;
    if (sp->type == WMLS_BOOLEAN) {
        putCell(sp, WMLS_BOOLEAN, !sp->i);
        NEXT();
    }
    // Converted to boolean in place, then negated; a failed conversion is not negated.
    if (wiToBoolean(sp, false)) sp->i = !sp->i;
    CHECKED_NEXT();
x_tobool:
    ++ip;
    if (sp->type == WMLS_BOOLEAN) NEXT();
    wiToBoolean(sp, false);
    CHECKED_NEXT();
// A false or invalid value gets false pushed above it, so the paired jump jumps, keeping the value
// as the result; a true value stays alone and the jump pops it, going on to the right operand.
x_scand:
    ++ip;
    if (!truthOf(sp, &invalid)) {
        ++sp;
        sp->type = WMLS_BOOLEAN;
        sp->i = 0;
    }
    CHECKED_NEXT();
// A true or invalid value gets false pushed above it, so the paired jump skips the right operand,
// keeping the value; a false value is flipped to true so the jump pops it and goes on to evaluate
// the right operand.
x_scor:
    ++ip;
    {
        const bool t = truthOf(sp, &invalid);
        if (t || invalid) {
            ++sp;
            sp->type = WMLS_BOOLEAN;
            sp->i = 0;
        } else {
            sp->i = 1;
        }
    }
    CHECKED_NEXT();

// ---- stack ----
x_pop:
    ++ip;
    // A cell holding nothing (per wiValueOwns) is dropped without a release.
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
x_type_of:
    ++ip;
    // The cell's type tag becomes its integer value.
    wiSetInteger(sp, sp->type);
    CHECKED_NEXT();
x_isvalid:
    ++ip;
    wiSetBoolean(sp, sp->type != WMLS_INVALID);
    CHECKED_NEXT();
x_duplicate:
    ++ip;
    // The copy goes into the free cell above the top.
    wiValueCopy(sp + 1, sp);
    ++sp;
    NEXT();
x_swap: {
    ++ip;
    // A raw exchange: each cell keeps its own hold, so no count changes.
    WmlsValue t = sp[0];
    sp[0] = sp[-1];
    sp[-1] = t;
    NEXT();
}
x_ret_es:
    // The empty string is left as the result.
    ++sp;
    sp->type = WMLS_STRING;
    sp->off = 0;
    goto done;
// Both returns go to done, which resumes a saved caller or leaves the loop.
x_ret:
    goto done;

// ---- references ----
x_load_ref:
    ++sp;
    sp->type = WMLS_REFERENCE;
    // A reference is the arena offset of the variable's cell.
    sp->off = QX_ArenaOff(fp + ip->a);
    ++ip;
    NEXT();
x_load_value:
    ++ip;
    {
        SYNC();
        // liveTarget reads S.top, so sp is synced first; a reference to a cell at or below the
        // stack base or above the top is not followed.
        WmlsValue* t = liveTarget(sp);
        if (t) {
            WmlsValue copy;
            // Copied before the reference cell is released, since the copy reads the target.
            wiValueCopy(&copy, t);
            wiValueRelease(sp, false);
            *sp = copy;
        } else {
            // A reference that is not live is only released.
            wiValueRelease(sp, false);
        }
    }
    CHECKED_NEXT();
x_store_value:
    ++ip;
    {
        // The stack holds [reference, value].
        WmlsValue* ref = sp - 1;
        SYNC();
        WmlsValue* t = liveTarget(ref);
        // A target that is the reference cell or the value cell itself is not stored into.
        if (t && t != ref && t != sp) {
            // The target takes a copy; the value then moves down into the reference cell as the
            // result, and its own cell is marked invalid so that nothing is released twice.
            storeVar(t, sp);
            *ref = *sp;
            sp->type = WMLS_INVALID;
        } else {
            wiValueRelease(ref, false);
            wiValueRelease(sp, false);
        }
        --sp;
    }
    CHECKED_NEXT();
x_inc_ref:
    ++ip;
    // Only a cell that wiExternalRecord finds an external for is counted; other values are left as
    // they are.
    if (WmlsExternal* e = wiExternalRecord(sp)) ++e->refs;
    NEXT();
x_dec_ref:
    ++ip;
    // The count never goes below zero.
    if (WmlsExternal* e = wiExternalRecord(sp); e && e->refs > 0) --e->refs;
    NEXT();

// ---- superinstructions ----
// Each takes its integer path or does what its first instruction does alone
// (load a variable, push an integer, increment a variable) and goes on with
// the next slot.
#define X_FUSED_BIN(name, OP)                                                      \
    x_vv_##name: {                                                                 \
        const WmlsValue* l = fp + ip->a;                                           \
        const WmlsValue* r = fp + ip->b;                                           \
        if (l->type == WMLS_INTEGER && r->type == WMLS_INTEGER) {                  \
            int32_t v;                                                             \
            ++sp;                                                                  \
            if (intOp(BinOp::OP, l->i, r->i, &v))                                  \
                putCell(sp, WMLS_INTEGER, v);                                      \
            else                                                                   \
                putCell(sp, WMLS_INVALID, 0);                                      \
            ip += 3;                                                               \
            NEXT();                                                                \
        }                                                                          \
        goto x_load_var;                                                           \
    }                                                                              \
    x_vk_##name: {                                                                 \
        const WmlsValue* l = fp + ip->a;                                           \
        if (l->type == WMLS_INTEGER) {                                             \
            int32_t v;                                                             \
            ++sp;                                                                  \
            if (intOp(BinOp::OP, l->i, ip->imm, &v))                               \
                putCell(sp, WMLS_INTEGER, v);                                      \
            else                                                                   \
                putCell(sp, WMLS_INVALID, 0);                                      \
            ip += 3;                                                               \
            NEXT();                                                                \
        }                                                                          \
        goto x_load_var;                                                           \
    }                                                                              \
    x_sk_##name:                                                                   \
    if (sp->type == WMLS_INTEGER) {                                                \
        int32_t v;                                                                 \
        if (intOp(BinOp::OP, sp->i, ip->imm, &v))                                  \
            putCell(sp, WMLS_INTEGER, v);                                          \
        else                                                                       \
            putCell(sp, WMLS_INVALID, 0);                                          \
        ip += 2;                                                                   \
        NEXT();                                                                    \
    }                                                                              \
    goto x_push_int;                                                               \
    x_vvs_##name: {                                                                \
        const WmlsValue* l = fp + ip->a;                                           \
        const WmlsValue* r = fp + ip->b;                                           \
        WmlsValue* d = fp + ip->t;                                                 \
        if (l->type == WMLS_INTEGER && r->type == WMLS_INTEGER && !wiValueOwns(d)) { \
            int32_t v;                                                             \
            if (intOp(BinOp::OP, l->i, r->i, &v))                                  \
                putCell(d, WMLS_INTEGER, v);                                       \
            else                                                                   \
                putCell(d, WMLS_INVALID, 0);                                       \
            ip += 4;                                                               \
            NEXT();                                                                \
        }                                                                          \
        goto x_load_var;                                                           \
    }                                                                              \
    x_vks_##name: {                                                                \
        const WmlsValue* l = fp + ip->a;                                           \
        WmlsValue* d = fp + ip->t;                                                 \
        if (l->type == WMLS_INTEGER && !wiValueOwns(d)) {                          \
            int32_t v;                                                             \
            if (intOp(BinOp::OP, l->i, ip->imm, &v))                               \
                putCell(d, WMLS_INTEGER, v);                                       \
            else                                                                   \
                putCell(d, WMLS_INVALID, 0);                                       \
            ip += 4;                                                               \
            NEXT();                                                                \
        }                                                                          \
        goto x_load_var;                                                           \
    }                                                                              \
    x_sks_##name: {                                                                \
        WmlsValue* d = fp + ip->t;                                                 \
        if (sp->type == WMLS_INTEGER && !wiValueOwns(d)) {                         \
            int32_t v;                                                             \
            if (intOp(BinOp::OP, sp->i, ip->imm, &v))                              \
                putCell(d, WMLS_INTEGER, v);                                       \
            else                                                                   \
                putCell(d, WMLS_INVALID, 0);                                       \
            --sp;                                                                  \
            ip += 3;                                                               \
            NEXT();                                                                \
        }                                                                          \
        goto x_push_int;                                                           \
    }
    // Each fused binary handler works on integers only: vv and vk push the result and skip three
    // slots (load, load or push, operator); vvs and vks write variable t instead and skip four; sk
    // replaces the top and skips two; sks pops into t and skips three. The forms storing into t
    // need a variable that holds nothing, since they overwrite it without a release. Every other
    // case runs the first instruction alone and goes on with the next slot.
    WI_XBIN(X_FUSED_BIN)
#undef X_FUSED_BIN

#define X_FUSED_CMP(name, CMP)                                                     \
    x_cbvv_##name: {                                                               \
        const WmlsValue* l = fp + ip->a;                                           \
        const WmlsValue* r = fp + ip->b;                                           \
        if (l->type == WMLS_INTEGER && r->type == WMLS_INTEGER) {                  \
            ip = intCompare(Cmp::CMP, l->i, r->i) ? ip + 4 : TARGET(ip->t);        \
            NEXT();                                                                \
        }                                                                          \
        goto x_load_var;                                                           \
    }                                                                              \
    x_cbvk_##name: {                                                               \
        const WmlsValue* l = fp + ip->a;                                           \
        if (l->type == WMLS_INTEGER) {                                             \
            ip = intCompare(Cmp::CMP, l->i, ip->imm) ? ip + 4 : TARGET(ip->t);     \
            NEXT();                                                                \
        }                                                                          \
        goto x_load_var;                                                           \
    }                                                                              \
    x_cbsk_##name:                                                                 \
    if (sp->type == WMLS_INTEGER) {                                                \
        const bool b = intCompare(Cmp::CMP, sp->i, ip->imm);                       \
        --sp;                                                                      \
        ip = b ? ip + 3 : TARGET(ip->t);                                           \
        NEXT();                                                                    \
    }                                                                              \
    goto x_push_int;                                                               \
    x_cbss_##name:                                                                 \
    if (sp[-1].type == WMLS_INTEGER && sp->type == WMLS_INTEGER) {                 \
        const bool b = intCompare(Cmp::CMP, sp[-1].i, sp->i);                      \
        sp -= 2;                                                                   \
        ip = b ? ip + 2 : TARGET(ip->t);                                           \
        NEXT();                                                                    \
    }                                                                              \
    goto x_##name;
    WI_XCMP(X_FUSED_CMP)
#undef X_FUSED_CMP

x_asgv_add: {
    // LOAD_VAR s then ADD_ASG d: with two integers d grows by s and both slots are skipped;
    // otherwise the load runs alone and ADD_ASG follows.
    const WmlsValue* s = fp + ip->a;
    WmlsValue* d = fp + ip->t;
    if (s->type == WMLS_INTEGER && d->type == WMLS_INTEGER) {
        putCell(d, WMLS_INTEGER, wrapAdd(d->i, s->i));
        ip += 2;
        NEXT();
    }
    goto x_load_var;
}
x_asgv_sub: {
    const WmlsValue* s = fp + ip->a;
    WmlsValue* d = fp + ip->t;
    if (s->type == WMLS_INTEGER && d->type == WMLS_INTEGER) {
        putCell(d, WMLS_INTEGER, wrapSub(d->i, s->i));
        ip += 2;
        NEXT();
    }
    goto x_load_var;
}
// Integer push then ADD_ASG into t; imm holds the constant, and a non-integer variable takes the
// push and the plain ADD_ASG.
x_asgk_add: {
    WmlsValue* d = fp + ip->t;
    if (d->type == WMLS_INTEGER) {
        putCell(d, WMLS_INTEGER, wrapAdd(d->i, ip->imm));
        ip += 2;
        NEXT();
    }
    goto x_push_int;
}
x_asgk_sub: {
    WmlsValue* d = fp + ip->t;
    if (d->type == WMLS_INTEGER) {
        putCell(d, WMLS_INTEGER, wrapSub(d->i, ip->imm));
        ip += 2;
        NEXT();
    }
    goto x_push_int;
}
x_movev: {
    const WmlsValue* s = fp + ip->a;
    WmlsValue* d = fp + ip->t;
    // Neither cell holds anything, so a raw copy is the whole store.
    if (!wiValueOwns(s) && !wiValueOwns(d)) {
        *d = *s;
        ip += 2;
        NEXT();
    }
    goto x_load_var;
}
x_movek: {
    WmlsValue* d = fp + ip->t;
    // The old value holds nothing to release, so the constant is written over it.
    if (!wiValueOwns(d)) {
        putCell(d, WMLS_INTEGER, ip->imm);
        ip += 2;
        NEXT();
    }
    goto x_push_int;
}
// INCR_VAR or DECR_VAR then a backward jump: the variable steps and control jumps back, with the
// stop check of a backward jump.
x_incr_jump: {
    WmlsValue* var = fp + ip->a;
    if (var->type == WMLS_INTEGER) {
        putCell(var, WMLS_INTEGER, wrapAdd(var->i, ip->imm));
        ip = TARGET(ip->t);
        STOP_CHECK();
        NEXT();
    }
    // A non-integer takes the plain increment, which goes on with the jump slot.
    goto x_incr_var;
}

// Reached by returns and by errors.
done:
    SYNC();
    // Frames above frameBase were pushed by this run: the callee returns into its caller here;
    // otherwise the loop returns to whoever called it.
    if (gFrameTop > frameBase) {
        // A callee run in this loop returns: its frame is left as wiCallFunc
        // leaves it, and the caller goes on.
        --m->activeCalls;
        // The callee's frame is left before the caller's registers come back.
        leaveFrame(fp, xf->nvars);
        wiSafePoint();
        const XFrame& caller = gFrames[--gFrameTop];
        ip = caller.ret;
        fp = caller.fp;
        xf = caller.xf;
        m = caller.module;
        evalBase = fp + xf->nvars - 1;
        // ip[-1] is the CALL_URL slot, since ret is the slot after it.
        if (caller.url && S.error != 0) urlCallFailed(m, ip[-1].a, ip[-1].b);
        // The caller's evaluation stack is the floor again before its next slot runs.
        S.floor = evalBase;
        RELOAD();
        CHECKED_NEXT();
    }
#undef SYNC
#undef RELOAD
#undef FUZZ_BUDGET
#undef NEXT
#undef CHECKED_NEXT
#undef STOP_CHECK
#undef TARGET
}

}  // namespace

}  // namespace wi_internal
