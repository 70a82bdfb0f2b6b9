// Bytes that matter: instruction forms, jump offsets, pools, scrambling,
// native stubs and the exported name table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/qxc/code_buffer.h"
#include "tools/qxdis/module_reader.h"
#include "tools/tests/tools_test_util.h"
#include "vm/scramble.h"

namespace {

namespace op = qxop;

using Bytes = std::vector<uint8_t>;

// Concatenates n copies of s; for n of zero or less it returns an empty string.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A function with n parameters p0..p(n-1) and the given body.
std::string withParams(int n, const std::string& body) {
    // Parameters are numbered from 0, so pi is variable index i in the generated code. The tests
    // use this to hit boundary indices exactly.
    std::string s = "extern function f(";
    for (int i = 0; i < n; ++i) s += (i ? ", p" : "p") + std::to_string(i);
    return s + ") {\n" + body + "\n}\n";
}

TEST(Encoding, VariableShortAndLongForms) {
    // Loads: LOAD_VAR_S up to 31; stores: STORE_VAR_S up to 15; increments: INCR_VAR_S up to 7.
    EXPECT_EQ(codeOf(withParams(33, "return p31;")), (Bytes{op::LOAD_VAR_S | 31, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(33, "return p32;")), (Bytes{op::LOAD_VAR, 32, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(17, "p15 = p0;")), (Bytes{op::LOAD_VAR_S | 0, op::STORE_VAR_S | 15, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(17, "p16 = p0;")), (Bytes{op::LOAD_VAR_S | 0, op::STORE_VAR, 16, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(9, "p7++;")), (Bytes{op::INCR_VAR_S | 7, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(9, "++p8;")), (Bytes{op::INCR_VAR, 8, op::RETURN_ES}));
    // Decrement has no short form here: even variable 0 takes DECR_VAR with an operand byte.
    EXPECT_EQ(codeOf(withParams(1, "p0--;")), (Bytes{op::DECR_VAR, 0, op::RETURN_ES}));
    // += and -= have their own opcodes, which take the variable index as an operand. Other
    // compound assignments instead load, operate and store, as OperatorOpcodes shows.
    EXPECT_EQ(codeOf(withParams(2, "p1 += p0; p1 -= p0;")), (Bytes{op::LOAD_VAR_S | 0, op::ADD_ASG, 1, op::LOAD_VAR_S | 0, op::SUB_ASG, 1, op::RETURN_ES}));
}

TEST(Encoding, ConstantForms) {
    // Values with a dedicated opcode need no constant-pool entry.
    EXPECT_EQ(codeOf("extern function f() { return 0; }"), (Bytes{op::CONST_0, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return 1; }"), (Bytes{op::CONST_1, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return -1; }"), (Bytes{op::CONST_M1, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return \"\"; }"), (Bytes{op::CONST_ES, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return invalid; }"), (Bytes{op::CONST_INVALID, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return true; }"), (Bytes{op::CONST_TRUE, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return false; }"), (Bytes{op::CONST_FALSE, op::RETURN, op::RETURN_ES}));

    // Constant 15 is the last short one, 16 takes LOAD_CONST, 256 LOAD_CONST_W.
    std::string body = "var x;\n";
    // Values 100..399 are distinct and have no dedicated opcode, so each adds one pool entry in
    // order: constant i holds 100+i.
    for (int i = 0; i < 300; ++i) body += "x = " + std::to_string(100 + i) + ";\n";
    QxModuleWriter m = compileOk(withParams(0, body));
    const Bytes& code = m.functions[0].code;
    ASSERT_EQ(m.constants.size(), 300u);
    // Each assignment is LOAD_CONST* then STORE_VAR_S 0.
    EXPECT_EQ(code[15 * 2], op::LOAD_CONST_S | 15);
    EXPECT_EQ(code[16 * 2], op::LOAD_CONST);
    EXPECT_EQ(code[16 * 2 + 1], 16);
    // Assignments 0..15 take 2 bytes (LOAD_CONST_S plus STORE_VAR_S) and 16..255 take 3
    // (LOAD_CONST, operand, store). Assignment 256 therefore starts at 16*2 + 240*3 = 752, and its
    // wide operand is big-endian: 0x01 0x00 = 256.
    size_t at256 = 16 * 2 + (256 - 16) * 3;
    EXPECT_EQ(code[at256], op::LOAD_CONST_W);
    EXPECT_EQ(code[at256 + 1], 0x01);
    EXPECT_EQ(code[at256 + 2], 0x00);
    // Constant 255 holds 100 + 255 = 355.
    EXPECT_EQ(m.constants[255].integer, 355);
}

TEST(Encoding, IntegerLiteralsAndPoolTypes) {
    QxModuleWriter m = compileOk(
        "extern function f() { var a = 2147483647, b = -2147483648, c = 0x7f, d = 017, e = 0xFFFFFFFF, g = -300; }");
    ASSERT_EQ(m.constants.size(), 5u);  // 0xFFFFFFFF is -1: CONST_M1
    EXPECT_EQ(m.constants[0].integer, 2147483647);
    EXPECT_EQ(m.constants[1].integer, INT32_MIN);
    EXPECT_EQ(m.constants[2].integer, 127);
    EXPECT_EQ(m.constants[3].integer, 15);
    EXPECT_EQ(m.constants[4].integer, -300);
    // a, b, c and d each take LOAD_CONST_S plus STORE_VAR_S, 2 bytes apiece, so e's load starts at
    // 4*2 = 8.
    EXPECT_EQ(m.functions[0].code[8], op::CONST_M1);  // e = -1
}

TEST(Encoding, StringEscapesAreLatin1Bytes) {
    QxModuleWriter m = compileOk(
        "extern function f() { return \"\\'\\\"\\\\\\/\\b\\f\\n\\r\\t\\x41\\101\\7\\18\\u00e9\xC3\xA9\" + 'q'; }");
    ASSERT_EQ(m.constants.size(), 2u);
    EXPECT_EQ(m.constants[0].bytes, std::string("'\"\\/\b\f\n\r\tAA\x07\x01" "8\xE9\xE9", 16));
    EXPECT_EQ(m.constants[1].bytes, "q");
    EXPECT_EQ(m.characterSet, 4);  // ISO 8859-1
}

TEST(Encoding, CallForms) {
    std::string src;
    for (int i = 0; i < 9; ++i) src += "function g" + std::to_string(i) + "(a) { return a; }\n";
    src += "extern function f() { g7(1); return g8(0); }\n";
    // Function indices follow declaration order. g7 fits the short call form, while g8 needs CALL
    // with an operand byte. The unused result of g7(1) is removed with POP.
    EXPECT_EQ(codeOf(src, 9), (Bytes{op::CONST_1, op::CALL_S | 7, op::POP, op::CONST_0, op::CALL, 8, op::RETURN, op::RETURN_ES}));

    // Library calls: CALL_LIB_S below function index 8, CALL_LIB above.
    EXPECT_EQ(codeOf("extern function f(s) { return String.trim(s); }"), (Bytes{op::LOAD_VAR_S | 0, op::CALL_LIB, 12, 2, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f(s) { return String.find(s, s); }"),
              (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 0, op::CALL_LIB_S | 4, 2, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return Lang.maxInt(); }"), (Bytes{op::CALL_LIB_S | 7, 0, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf("extern function f() { return Log.trace(1); }"), (Bytes{op::CONST_1, op::CALL_LIB_S | 5, 38, op::RETURN, op::RETURN_ES}));
    // The secure global is checked only for the CALL_LIB form: its functions must use it.
    EXPECT_EQ(codeOf("extern function f(k) { return System.getGlobal(k); }"), (Bytes{op::LOAD_VAR_S | 0, op::CALL_LIB, 24, 9, op::RETURN, op::RETURN_ES}));
}

TEST(Encoding, UrlCallForms) {
    QxModuleWriter m = compileOk("use url Peer \"package://p/peer.wmlsc\";\n"
                                 "extern function f(a) { return Peer#run(a, 2); }");
    // CALL_URL takes the URL constant, the function-name constant and the argument count. The
    // literal 2 became constant 0 first, so the URL and name are constants 1 and 2.
    EXPECT_EQ(m.functions[0].code, (Bytes{op::LOAD_VAR_S | 0, op::LOAD_CONST_S | 0, op::CALL_URL, 1, 2, 2, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(m.constants[1].bytes, "package://p/peer.wmlsc");
    EXPECT_EQ(m.constants[2].bytes, "run");

    // With 300 constants before them, the URL and name need CALL_URL_W.
    std::string body = "var x;\n";
    for (int i = 0; i < 300; ++i) body += "x = " + std::to_string(1000 + i) + ";\n";
    // The 300 integers take constants 0..299, so the URL is 300 (0x012C) and the name 301
    // (0x012D). Each is written as two big-endian bytes, followed by an argument count of 0.
    m = compileOk("use url P \"u\";\n" + withParams(0, body + "return P#g();"));
    const Bytes& code = m.functions[0].code;
    ASSERT_GE(code.size(), 8u);
    // The last 8 bytes are CALL_URL_W, its two 2-byte operands, the argument count, RETURN and
    // RETURN_ES.
    Bytes tail(code.end() - 8, code.end());
    EXPECT_EQ(tail, (Bytes{op::CALL_URL_W, 0x01, 0x2C, 0x01, 0x2D, 0, op::RETURN, op::RETURN_ES}));
}

// if (c) { n one-byte statements }: the conditional jump skips exactly n bytes.
struct ForwardCase {
    int n;
    // Holds the bytes of the conditional jump expected over n one-byte increments.
    Bytes jump;
};

class ForwardJumps : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardJumps, OffsetCountsFromTheNextInstruction) {
    const ForwardCase& c = GetParam();
    // Layout: LOAD_VAR_S p1, the jump, n INCR_VAR_S bytes, then RETURN_ES. The jump skips exactly
    // the body, so its offset is n.
    Bytes code = codeOf(withParams(2, "if (p1) {" + repeat("++p0;", c.n) + "}"));
    expectWellFormed(code, "n=" + std::to_string(c.n));
    Bytes head(code.begin() + 1, code.begin() + 1 + static_cast<long>(c.jump.size()));
    EXPECT_EQ(head, c.jump);
    EXPECT_EQ(code.size(), 1 + c.jump.size() + c.n + 1u);
}

// 31 is the largest short offset and 255 the largest one-byte operand. Wide operands are
// big-endian: 1000 = 0x03E8.
INSTANTIATE_TEST_SUITE_P(Sizes, ForwardJumps,
                         ::testing::Values(ForwardCase{0, {op::TJUMP_FW_S | 0}}, ForwardCase{31, {op::TJUMP_FW_S | 31}},
                                           ForwardCase{32, {op::TJUMP_FW, 32}}, ForwardCase{255, {op::TJUMP_FW, 255}},
                                           ForwardCase{256, {op::TJUMP_FW_W, 0x01, 0x00}},
                                           ForwardCase{1000, {op::TJUMP_FW_W, 0x03, 0xE8}}));

// while (c) { n one-byte statements }: TJUMP out forwards, JUMP back to the
// condition, backwards offsets counted from the jump instruction itself.
struct LoopCase {
    int n;
    // exit is the forward jump out of the loop; back is the jump to the condition.
    Bytes exit;
    Bytes back;
};

class LoopJumps : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopJumps, BackwardOffsetCountsFromTheJumpItself) {
    const LoopCase& c = GetParam();
    Bytes code = codeOf(withParams(2, "while (p1) {" + repeat("++p0;", c.n) + "}"));
    expectWellFormed(code, "n=" + std::to_string(c.n));
    // Layout: LOAD_VAR_S p1 at 0, the exit jump, n body bytes, the back jump, then RETURN_ES. The
    // exit offset is n plus the size of the back jump. The back offset is 1 + size(exit) + n,
    // which lands on 0; for n=0 these are 1 and 2.
    ASSERT_EQ(code.size(), 1 + c.exit.size() + c.n + c.back.size() + 1);
    Bytes exit(code.begin() + 1, code.begin() + 1 + static_cast<long>(c.exit.size()));
    Bytes back(code.end() - 1 - static_cast<long>(c.back.size()), code.end() - 1);
    EXPECT_EQ(exit, c.exit);
    EXPECT_EQ(back, c.back);
}

// Take n=253. The back jump would need 256, more than one byte holds, so it widens to 3 bytes.
// That pushes the exit offset to 253+3 = 256, which widens it too. Back is then 1+3+253 = 257 =
// 0x0101.
INSTANTIATE_TEST_SUITE_P(Sizes, LoopJumps,
                         ::testing::Values(LoopCase{0, {op::TJUMP_FW_S | 1}, {op::JUMP_BW_S | 2}},
                                           LoopCase{29, {op::TJUMP_FW_S | 30}, {op::JUMP_BW_S | 31}},          // back 31: short
                                           LoopCase{30, {op::TJUMP_FW, 32}, {op::JUMP_BW, 33}},  // both grow together
                                           LoopCase{252, {op::TJUMP_FW, 254}, {op::JUMP_BW, 255}},
                                           LoopCase{253, {op::TJUMP_FW_W, 0x01, 0x00}, {op::JUMP_BW_W, 0x01, 0x01}},
                                           LoopCase{300, {op::TJUMP_FW_W, 0x01, 0x2F}, {op::JUMP_BW_W, 0x01, 0x30}}));

TEST(Encoding, BreakContinueTargets) {
    // for (init; cond; update) { if (a) continue; if (b) break; }
    Bytes code = codeOf(withParams(3, "for (p0 = 0; p0 < 10; p0++) { if (p1) continue; if (p2) break; }"));
    expectWellFormed(code, "for");
    // Decode and find: continue goes to the update (INCR_VAR_S 0), break to the RETURN_ES.
    std::vector<size_t> starts;
    // Walking by each decoded length means starts holds only instruction starts, never operand
    // bytes.
    for (size_t pc = 0; pc < code.size();) {
        QxInsn in;
        ASSERT_TRUE(qxDecodeInsn(code.data(), code.size(), pc, &in));
        starts.push_back(pc);
        pc += in.length;
    }
    size_t update = 0;
    for (size_t s : starts)
        if (code[s] == (op::INCR_VAR_S | 0)) update = s;
    ASSERT_NE(update, 0u);
    // The unconditional forward jumps: the first is continue, the second break.
    std::vector<size_t> targets;
    for (size_t s : starts)
        if (qxop::inFamily(code[s], op::JUMP_FW_S, op::JUMP_FW_S_MASK)) targets.push_back(s + 1 + (code[s] & op::JUMP_FW_S_MASK));
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], update);
    // break lands on the last byte, the RETURN_ES that follows the loop.
    EXPECT_EQ(targets[1], code.size() - 1);  // the RETURN_ES after the loop
}

TEST(Encoding, LogicalOperatorsUseScandScor) {
    // TJUMP_FW_S 2 skips the two bytes that evaluate the right operand, LOAD_VAR_S and TOBOOL.
    EXPECT_EQ(codeOf(withParams(2, "return p0 && p1;")), (Bytes{op::LOAD_VAR_S | 0, op::SCAND, op::TJUMP_FW_S | 2, op::LOAD_VAR_S | 1, op::TOBOOL, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(2, "return p0 || p1;")), (Bytes{op::LOAD_VAR_S | 0, op::SCOR, op::TJUMP_FW_S | 2, op::LOAD_VAR_S | 1, op::TOBOOL, op::RETURN, op::RETURN_ES}));
    // TJUMP_FW_S 2 skips the then-load and its JUMP_FW_S. JUMP_FW_S 1 then skips the else-load.
    EXPECT_EQ(codeOf(withParams(3, "return p0 ? p1 : p2;")), (Bytes{op::LOAD_VAR_S | 0, op::TJUMP_FW_S | 2, op::LOAD_VAR_S | 1, op::JUMP_FW_S | 1, op::LOAD_VAR_S | 2, op::RETURN, op::RETURN_ES}));
}

TEST(Encoding, OperatorOpcodes) {
    struct Op {
        const char* text;
        uint8_t opcode;
    };
    const Op ops[] = {{"+", op::ADD},     {"-", op::SUB},        {"*", op::MUL},         {"/", op::DIV},
                      {"div", op::IDIV},  {"%", op::REM},        {"&", op::B_AND},       {"|", op::B_OR},
                      {"^", op::B_XOR},   {"<<", op::B_LSHIFT},  {">>", op::B_RSSHIFT},  {">>>", op::B_RSZSHIFT},
                      {"==", op::EQ},     {"<=", op::LE},        {"<", op::LT},          {">=", op::GE},
                      {">", op::GT},      {"!=", op::NE}};
    // Every binary operator loads both operands left to right, then emits one opcode.
    for (const Op& o : ops)
        EXPECT_EQ(codeOf(withParams(2, std::string("return p0 ") + o.text + " p1;")),
                  (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, o.opcode, op::RETURN, op::RETURN_ES}))
            << o.text;
    EXPECT_EQ(codeOf(withParams(1, "return -p0;")), (Bytes{op::LOAD_VAR_S | 0, op::UMINUS, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "return ~p0;")), (Bytes{op::LOAD_VAR_S | 0, op::B_NOT, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "return !p0;")), (Bytes{op::LOAD_VAR_S | 0, op::NOT, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "return typeof p0;")), (Bytes{op::LOAD_VAR_S | 0, op::TYPEOF, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "return isvalid p0;")), (Bytes{op::LOAD_VAR_S | 0, op::ISVALID, op::RETURN, op::RETURN_ES}));
    // Unary plus compiles as two UMINUS in a row.
    EXPECT_EQ(codeOf(withParams(1, "return +p0;")), (Bytes{op::LOAD_VAR_S | 0, op::UMINUS, op::UMINUS, op::RETURN, op::RETURN_ES}));
    // Compound assignment other than += and -=: load, operate, store.
    EXPECT_EQ(codeOf(withParams(2, "p0 div= p1;")), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::IDIV, op::STORE_VAR_S | 0, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(2, "p0 >>>= p1;")), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::B_RSZSHIFT, op::STORE_VAR_S | 0, op::RETURN_ES}));
    // Precedence: a + b * c, (a + b) * c, a - b - c (left to right).
    EXPECT_EQ(codeOf(withParams(3, "return p0 + p1 * p2;")), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::LOAD_VAR_S | 2, op::MUL, op::ADD, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(3, "return (p0 + p1) * p2;")), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::ADD, op::LOAD_VAR_S | 2, op::MUL, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(3, "return p0 - p1 - p2;")), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::SUB, op::LOAD_VAR_S | 2, op::SUB, op::RETURN, op::RETURN_ES}));
    // Assignment is right-associative: p2 is stored into p1, then p1 is reloaded as the value
    // stored into p0.
    EXPECT_EQ(codeOf(withParams(3, "return p0 = p1 = p2;")), (Bytes{op::LOAD_VAR_S | 2, op::STORE_VAR_S | 1, op::LOAD_VAR_S | 1, op::STORE_VAR_S | 0, op::LOAD_VAR_S | 0, op::RETURN, op::RETURN_ES}));
    // The comma discards its left value, so p0++ becomes a bare increment with no reload.
    EXPECT_EQ(codeOf(withParams(2, "return p0++, p1;")), (Bytes{op::INCR_VAR_S | 0, op::LOAD_VAR_S | 1, op::RETURN, op::RETURN_ES}));
    // x++ as a value: the new value stepped back; ++x: the new value.
    EXPECT_EQ(codeOf(withParams(1, "return p0++;")), (Bytes{op::INCR_VAR_S | 0, op::LOAD_VAR_S | 0, op::DECR, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "return --p0;")), (Bytes{op::DECR_VAR, 0, op::LOAD_VAR_S | 0, op::RETURN, op::RETURN_ES}));
}

TEST(Encoding, ReferencesAndIntrinsics) {
    // r is variable 1, after parameter p0. LOAD_REF takes the referenced variable's index as its
    // operand.
    EXPECT_EQ(codeOf(withParams(1, "var r = &p0; return *r;")), (Bytes{op::LOAD_REF, 0, op::STORE_VAR_S | 1, op::LOAD_VAR_S | 1, op::LOAD_VALUE, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(2, "*p0 = p1;")), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::STORE_VALUE, op::POP, op::RETURN_ES}));
    // As a statement the STORE_VALUE result is popped; here it stays on the stack as the return
    // value.
    EXPECT_EQ(codeOf(withParams(2, "return *p0 = p1;")), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::STORE_VALUE, op::RETURN, op::RETURN_ES}));
    // DUPLICATE keeps a copy of the reference for STORE_VALUE after LOAD_VALUE consumes the first
    // one.
    EXPECT_EQ(codeOf(withParams(2, "*p0 += p1;")), (Bytes{op::LOAD_VAR_S | 0, op::DUPLICATE, op::LOAD_VALUE, op::LOAD_VAR_S | 1, op::ADD, op::STORE_VALUE, op::POP, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "++*p0;")), (Bytes{op::LOAD_VAR_S | 0, op::DUPLICATE, op::LOAD_VALUE, op::INCR, op::STORE_VALUE, op::POP, op::RETURN_ES}));
    // The decremented value is stored, and INCR turns the value STORE_VALUE left behind back into
    // the old one for the postfix result.
    EXPECT_EQ(codeOf(withParams(1, "return (*p0)--;")), (Bytes{op::LOAD_VAR_S | 0, op::DUPLICATE, op::LOAD_VALUE, op::DECR, op::STORE_VALUE, op::INCR, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "incref(p0);")), (Bytes{op::LOAD_VAR_S | 0, op::QX_WMLS_INC_REF, op::POP, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "return decref(p0);")), (Bytes{op::LOAD_VAR_S | 0, op::QX_WMLS_DEC_REF, op::RETURN, op::RETURN_ES}));
}

TEST(Encoding, NativeStubsAndNameTable) {
    QxModuleWriter m = compileOk(
        "function local(a) { return a; }\n"
        "extern native function open(name, mode);\n"
        "extern native function tick();\n"
        "extern function main() { return local(open(\"x\", 1)); }\n");
    // Functions are indexed in declaration order. Each native stub is CALL_NATIVE with its own
    // function index (1 and 2), followed by RETURN.
    ASSERT_EQ(m.functions.size(), 4u);
    EXPECT_EQ(m.functions[0].name, "");  // local functions are not exported
    EXPECT_EQ(m.functions[1].name, "open");
    EXPECT_EQ(m.functions[1].argc, 2);
    EXPECT_EQ(m.functions[1].nlocals, 0);
    EXPECT_EQ(m.functions[1].code, (Bytes{op::CALL_NATIVE, 1, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(m.functions[2].code, (Bytes{op::CALL_NATIVE, 2, op::RETURN, op::RETURN_ES}));
    EXPECT_EQ(m.functions[3].name, "main");

    std::vector<uint8_t> file;
    ASSERT_TRUE(m.write(file, nullptr));
    QxModuleImage img;
    std::string err;
    ASSERT_TRUE(qxReadModuleImage(file.data(), file.size(), img, &err)) << err;
    // The name table holds only the three extern functions, so names[0] refers to function 1, and
    // the local function 0 is absent.
    ASSERT_EQ(img.names.size(), 3u);
    EXPECT_EQ(img.names[0].function, 1);
    EXPECT_EQ(img.names[0].name, "open");
    EXPECT_EQ(img.names[2].function, 3);
}

TEST(Encoding, LocalsCountAndLoopDeclarations) {
    QxModuleWriter m = compileOk("extern function f(a) { var x; while (a) { var y; a = y; } }");
    EXPECT_EQ(m.functions[0].argc, 1);
    // nlocals counts x and y but not parameter a; the indices are a=0, x=1, y=2. In the code
    // below, TJUMP_FW_S 5 at 1 lands at 7 (RETURN_ES), and JUMP_BW_S 6 at 6 returns to 0.
    EXPECT_EQ(m.functions[0].nlocals, 2);
    // x needs no code; y is reset on each pass: CONST_ES, STORE_VAR_S 2.
    EXPECT_EQ(m.functions[0].code, (Bytes{op::LOAD_VAR_S | 0, op::TJUMP_FW_S | 5, op::CONST_ES, op::STORE_VAR_S | 2, op::LOAD_VAR_S | 2, op::STORE_VAR_S | 0, op::JUMP_BW_S | 6, op::RETURN_ES}));
}

TEST(Encoding, InfiniteLoopNeedsNoTest) {
    // No test is emitted for a constant true condition. TJUMP_FW_S 1 skips break's JUMP_FW_S 1,
    // which in turn skips JUMP_BW_S 3 (from 3 back to 0) and lands on RETURN_ES at 4.
    EXPECT_EQ(codeOf(withParams(1, "while (true) { if (p0) break; }")), (Bytes{op::LOAD_VAR_S | 0, op::TJUMP_FW_S | 1, op::JUMP_FW_S | 1, op::JUMP_BW_S | 3, op::RETURN_ES}));
    EXPECT_EQ(codeOf(withParams(1, "for (;;) { if (p0) break; }")), (Bytes{op::LOAD_VAR_S | 0, op::TJUMP_FW_S | 1, op::JUMP_FW_S | 1, op::JUMP_BW_S | 3, op::RETURN_ES}));
}

TEST(Encoding, ScrambledModuleDecodesBack) {
    const std::string src = "extern function hello() { return \"Ol\xC3\xA1 mundo, 0123456789 abcdefghijklmnopqrstuvwxyz\"; }";
    std::vector<uint8_t> clear, scrambled;
    QxDiagnostic err;
    QxCompileOptions opt;
    ASSERT_TRUE(qxCompile(src, "t.wmls", opt, clear, &err));
    opt.scramble = true;
    ASSERT_TRUE(qxCompile(src, "t.wmls", opt, scrambled, &err));
    // Scrambling keeps the file size; the first byte changes from version 1 to version 2.
    ASSERT_EQ(clear.size(), scrambled.size());
    EXPECT_EQ(clear[0], 1);
    EXPECT_EQ(scrambled[0], 2);

    // The UTF-8 á in the source is stored as the single byte 0xE1.
    const std::string text = "Ol\xE1 mundo, 0123456789 abcdefghijklmnopqrstuvwxyz";
    auto find = [](const std::vector<uint8_t>& hay, const std::string& needle) {
        std::vector<uint8_t> n(needle.begin(), needle.end());
        return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
    };
    EXPECT_TRUE(find(clear, text));
    // Both the string constant and the exported name must be unreadable in the scrambled file.
    EXPECT_FALSE(find(scrambled, text));
    EXPECT_FALSE(find(scrambled, "hello"));

    // Byte i of the stored text is the clear byte XOR the complement of key byte i mod 37.
    const char* key = wmlsScrambleKey();
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i)
        expected += static_cast<char>(text[i] ^ static_cast<char>(~key[i % kScrambleKeyLength]));
    EXPECT_TRUE(find(scrambled, expected));

    QxModuleImage img;
    std::string why;
    // Reading the scrambled image returns the clear text and name, so qxReadModuleImage undoes the
    // scrambling.
    ASSERT_TRUE(qxReadModuleImage(scrambled.data(), scrambled.size(), img, &why)) << why;
    EXPECT_EQ(img.constants[0].bytes, text);
    EXPECT_EQ(img.names[0].name, "hello");
}

TEST(CodeBuffer, BackwardConditionalJumpHasNoShortForm) {
    CodeBuffer b;
    CodeBuffer::Label top = b.newLabel();
    // top is placed before the jump that targets it, so the jump goes backwards.
    b.place(top);
    b.op(op::CONST_0);
    b.tjump(top);
    b.op(op::RETURN_ES);
    Bytes out;
    // The second argument to finish is the code-size limit. TJUMP_BW 1 at offset 1 lands back at
    // 0.
    ASSERT_TRUE(b.finish(out, 65535, nullptr));
    EXPECT_EQ(out, (Bytes{op::CONST_0, op::TJUMP_BW, 1, op::RETURN_ES}));
}

TEST(CodeBuffer, WideBackwardConditionalJumpAndSizeLimit) {
    CodeBuffer b;
    CodeBuffer::Label top = b.newLabel();
    b.place(top);
    for (int i = 0; i < 300; ++i) b.op(op::CONST_0);
    b.tjump(top);
    b.op(op::RETURN_ES);
    Bytes out;
    ASSERT_TRUE(b.finish(out, 65535, nullptr));
    // A 300-byte jump needs the wide form: 0x012C = 300, the distance from offset 300 back to 0.
    EXPECT_EQ(Bytes(out.begin() + 300, out.end()), (Bytes{op::TJUMP_BW_W, 0x01, 0x2C, op::RETURN_ES}));
    size_t size = 0;
    // The code is 300+3+1 = 304 bytes, over the 302 limit. finish fails and reports the needed
    // size through its pointer.
    EXPECT_FALSE(b.finish(out, 302, &size));
    EXPECT_EQ(size, 304u);
}

}  // namespace
