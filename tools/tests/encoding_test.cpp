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

using Bytes = std::vector<uint8_t>;

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A function with n parameters p0..p(n-1) and the given body.
std::string withParams(int n, const std::string& body) {
    std::string s = "extern function f(";
    for (int i = 0; i < n; ++i) s += (i ? ", p" : "p") + std::to_string(i);
    return s + ") {\n" + body + "\n}\n";
}

TEST(Encoding, VariableShortAndLongForms) {
    // Loads: LOAD_VAR_S up to 31; stores: STORE_VAR_S up to 15; increments: INCR_VAR_S up to 7.
    EXPECT_EQ(codeOf(withParams(33, "return p31;")), (Bytes{0xFF, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(33, "return p32;")), (Bytes{0x0E, 32, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(17, "p15 = p0;")), (Bytes{0xE0, 0x4F, 0x3B}));
    EXPECT_EQ(codeOf(withParams(17, "p16 = p0;")), (Bytes{0xE0, 0x0F, 16, 0x3B}));
    EXPECT_EQ(codeOf(withParams(9, "p7++;")), (Bytes{0x77, 0x3B}));
    EXPECT_EQ(codeOf(withParams(9, "++p8;")), (Bytes{0x10, 8, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "p0--;")), (Bytes{0x11, 0, 0x3B}));
    EXPECT_EQ(codeOf(withParams(2, "p1 += p0; p1 -= p0;")), (Bytes{0xE0, 0x1D, 1, 0xE0, 0x1E, 1, 0x3B}));
}

TEST(Encoding, ConstantForms) {
    EXPECT_EQ(codeOf("extern function f() { return 0; }"), (Bytes{0x14, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return 1; }"), (Bytes{0x15, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return -1; }"), (Bytes{0x16, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return \"\"; }"), (Bytes{0x17, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return invalid; }"), (Bytes{0x18, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return true; }"), (Bytes{0x19, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return false; }"), (Bytes{0x1A, 0x3A, 0x3B}));

    // Constant 15 is the last short one, 16 takes LOAD_CONST, 256 LOAD_CONST_W.
    std::string body = "var x;\n";
    for (int i = 0; i < 300; ++i) body += "x = " + std::to_string(100 + i) + ";\n";
    QxModuleWriter m = compileOk(withParams(0, body));
    const Bytes& code = m.functions[0].code;
    ASSERT_EQ(m.constants.size(), 300u);
    // Each assignment is LOAD_CONST* then STORE_VAR_S 0.
    EXPECT_EQ(code[15 * 2], 0x5F);
    EXPECT_EQ(code[16 * 2], 0x12);
    EXPECT_EQ(code[16 * 2 + 1], 16);
    size_t at256 = 16 * 2 + (256 - 16) * 3;
    EXPECT_EQ(code[at256], 0x13);
    EXPECT_EQ(code[at256 + 1], 0x01);
    EXPECT_EQ(code[at256 + 2], 0x00);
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
    EXPECT_EQ(m.functions[0].code[8], 0x16);  // e = CONST_M1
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
    EXPECT_EQ(codeOf(src, 9), (Bytes{0x15, 0x67, 0x37, 0x14, 0x09, 8, 0x3A, 0x3B}));

    // Library calls: CALL_LIB_S below function index 8, CALL_LIB above.
    EXPECT_EQ(codeOf("extern function f(s) { return String.trim(s); }"), (Bytes{0xE0, 0x0A, 12, 2, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f(s) { return String.find(s, s); }"),
              (Bytes{0xE0, 0xE0, 0x6C, 2, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return Lang.maxInt(); }"), (Bytes{0x6F, 0, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf("extern function f() { return Log.trace(1); }"), (Bytes{0x15, 0x6D, 38, 0x3A, 0x3B}));
    // The secure global is checked only for the CALL_LIB (0x0A) form: its functions must use it.
    EXPECT_EQ(codeOf("extern function f(k) { return System.getGlobal(k); }"), (Bytes{0xE0, 0x0A, 24, 9, 0x3A, 0x3B}));
}

TEST(Encoding, UrlCallForms) {
    QxModuleWriter m = compileOk("use url Peer \"package://p/peer.wmlsc\";\n"
                                 "extern function f(a) { return Peer#run(a, 2); }");
    EXPECT_EQ(m.functions[0].code, (Bytes{0xE0, 0x50, 0x0C, 1, 2, 2, 0x3A, 0x3B}));
    EXPECT_EQ(m.constants[1].bytes, "package://p/peer.wmlsc");
    EXPECT_EQ(m.constants[2].bytes, "run");

    // With 300 constants before them, the URL and name need CALL_URL_W.
    std::string body = "var x;\n";
    for (int i = 0; i < 300; ++i) body += "x = " + std::to_string(1000 + i) + ";\n";
    m = compileOk("use url P \"u\";\n" + withParams(0, body + "return P#g();"));
    const Bytes& code = m.functions[0].code;
    ASSERT_GE(code.size(), 8u);
    Bytes tail(code.end() - 8, code.end());
    EXPECT_EQ(tail, (Bytes{0x0D, 0x01, 0x2C, 0x01, 0x2D, 0, 0x3A, 0x3B}));
}

// if (c) { n one-byte statements }: the conditional jump skips exactly n bytes.
struct ForwardCase {
    int n;
    Bytes jump;
};

class ForwardJumps : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardJumps, OffsetCountsFromTheNextInstruction) {
    const ForwardCase& c = GetParam();
    Bytes code = codeOf(withParams(2, "if (p1) {" + repeat("++p0;", c.n) + "}"));
    expectWellFormed(code, "n=" + std::to_string(c.n));
    Bytes head(code.begin() + 1, code.begin() + 1 + static_cast<long>(c.jump.size()));
    EXPECT_EQ(head, c.jump);
    EXPECT_EQ(code.size(), 1 + c.jump.size() + c.n + 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ForwardJumps,
                         ::testing::Values(ForwardCase{0, {0xC0}}, ForwardCase{31, {0xDF}},
                                           ForwardCase{32, {0x05, 32}}, ForwardCase{255, {0x05, 255}},
                                           ForwardCase{256, {0x06, 0x01, 0x00}},
                                           ForwardCase{1000, {0x06, 0x03, 0xE8}}));

// while (c) { n one-byte statements }: TJUMP out forwards, JUMP back to the
// condition, backwards offsets counted from the jump instruction itself.
struct LoopCase {
    int n;
    Bytes exit;
    Bytes back;
};

class LoopJumps : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopJumps, BackwardOffsetCountsFromTheJumpItself) {
    const LoopCase& c = GetParam();
    Bytes code = codeOf(withParams(2, "while (p1) {" + repeat("++p0;", c.n) + "}"));
    expectWellFormed(code, "n=" + std::to_string(c.n));
    ASSERT_EQ(code.size(), 1 + c.exit.size() + c.n + c.back.size() + 1);
    Bytes exit(code.begin() + 1, code.begin() + 1 + static_cast<long>(c.exit.size()));
    Bytes back(code.end() - 1 - static_cast<long>(c.back.size()), code.end() - 1);
    EXPECT_EQ(exit, c.exit);
    EXPECT_EQ(back, c.back);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoopJumps,
                         ::testing::Values(LoopCase{0, {0xC1}, {0xA2}},
                                           LoopCase{29, {0xDE}, {0xBF}},          // back 31: short
                                           LoopCase{30, {0x05, 32}, {0x03, 33}},  // both grow together
                                           LoopCase{252, {0x05, 254}, {0x03, 255}},
                                           LoopCase{253, {0x06, 0x01, 0x00}, {0x04, 0x01, 0x01}},
                                           LoopCase{300, {0x06, 0x01, 0x2F}, {0x04, 0x01, 0x30}}));

TEST(Encoding, BreakContinueTargets) {
    // for (init; cond; update) { if (a) continue; if (b) break; }
    Bytes code = codeOf(withParams(3, "for (p0 = 0; p0 < 10; p0++) { if (p1) continue; if (p2) break; }"));
    expectWellFormed(code, "for");
    // Decode and find: continue goes to the update (INCR_VAR_S 0), break to the RETURN_ES.
    std::vector<size_t> starts;
    for (size_t pc = 0; pc < code.size();) {
        QxInsn in;
        ASSERT_TRUE(qxDecodeInsn(code.data(), code.size(), pc, &in));
        starts.push_back(pc);
        pc += in.length;
    }
    size_t update = 0;
    for (size_t s : starts)
        if (code[s] == 0x70) update = s;
    ASSERT_NE(update, 0u);
    // The unconditional forward jumps: the first is continue, the second break.
    std::vector<size_t> targets;
    for (size_t s : starts)
        if ((code[s] & 0xE0) == 0x80) targets.push_back(s + 1 + (code[s] & 0x1F));
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], update);
    EXPECT_EQ(targets[1], code.size() - 1);  // the RETURN_ES after the loop
}

TEST(Encoding, LogicalOperatorsUseScandScor) {
    EXPECT_EQ(codeOf(withParams(2, "return p0 && p1;")), (Bytes{0xE0, 0x34, 0xC2, 0xE1, 0x36, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(2, "return p0 || p1;")), (Bytes{0xE0, 0x35, 0xC2, 0xE1, 0x36, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(3, "return p0 ? p1 : p2;")), (Bytes{0xE0, 0xC2, 0xE1, 0x81, 0xE2, 0x3A, 0x3B}));
}

TEST(Encoding, OperatorOpcodes) {
    struct Op {
        const char* text;
        uint8_t opcode;
    };
    const Op ops[] = {{"+", 0x20}, {"-", 0x21}, {"*", 0x22}, {"/", 0x23}, {"div", 0x24}, {"%", 0x25},
                      {"&", 0x26}, {"|", 0x27}, {"^", 0x28}, {"<<", 0x2A}, {">>", 0x2B}, {">>>", 0x2C},
                      {"==", 0x2D}, {"<=", 0x2E}, {"<", 0x2F}, {">=", 0x30}, {">", 0x31}, {"!=", 0x32}};
    for (const Op& o : ops)
        EXPECT_EQ(codeOf(withParams(2, std::string("return p0 ") + o.text + " p1;")),
                  (Bytes{0xE0, 0xE1, o.opcode, 0x3A, 0x3B}))
            << o.text;
    EXPECT_EQ(codeOf(withParams(1, "return -p0;")), (Bytes{0xE0, 0x1F, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return ~p0;")), (Bytes{0xE0, 0x29, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return !p0;")), (Bytes{0xE0, 0x33, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return typeof p0;")), (Bytes{0xE0, 0x38, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return isvalid p0;")), (Bytes{0xE0, 0x39, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return +p0;")), (Bytes{0xE0, 0x1F, 0x1F, 0x3A, 0x3B}));
    // Compound assignment other than += and -=: load, operate, store.
    EXPECT_EQ(codeOf(withParams(2, "p0 div= p1;")), (Bytes{0xE0, 0xE1, 0x24, 0x40, 0x3B}));
    EXPECT_EQ(codeOf(withParams(2, "p0 >>>= p1;")), (Bytes{0xE0, 0xE1, 0x2C, 0x40, 0x3B}));
    // Precedence: a + b * c, (a + b) * c, a - b - c (left to right).
    EXPECT_EQ(codeOf(withParams(3, "return p0 + p1 * p2;")), (Bytes{0xE0, 0xE1, 0xE2, 0x22, 0x20, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(3, "return (p0 + p1) * p2;")), (Bytes{0xE0, 0xE1, 0x20, 0xE2, 0x22, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(3, "return p0 - p1 - p2;")), (Bytes{0xE0, 0xE1, 0x21, 0xE2, 0x21, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(3, "return p0 = p1 = p2;")), (Bytes{0xE2, 0x41, 0xE1, 0x40, 0xE0, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(2, "return p0++, p1;")), (Bytes{0x70, 0xE1, 0x3A, 0x3B}));
    // x++ as a value: the new value stepped back; ++x: the new value.
    EXPECT_EQ(codeOf(withParams(1, "return p0++;")), (Bytes{0x70, 0xE0, 0x1C, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return --p0;")), (Bytes{0x11, 0, 0xE0, 0x3A, 0x3B}));
}

TEST(Encoding, ReferencesAndIntrinsics) {
    EXPECT_EQ(codeOf(withParams(1, "var r = &p0; return *r;")), (Bytes{0x78, 0, 0x41, 0xE1, 0x79, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(2, "*p0 = p1;")), (Bytes{0xE0, 0xE1, 0x7A, 0x37, 0x3B}));
    EXPECT_EQ(codeOf(withParams(2, "return *p0 = p1;")), (Bytes{0xE0, 0xE1, 0x7A, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(2, "*p0 += p1;")), (Bytes{0xE0, 0x7B, 0x79, 0xE1, 0x20, 0x7A, 0x37, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "++*p0;")), (Bytes{0xE0, 0x7B, 0x79, 0x1B, 0x7A, 0x37, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return (*p0)--;")), (Bytes{0xE0, 0x7B, 0x79, 0x1C, 0x7A, 0x1B, 0x3A, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "incref(p0);")), (Bytes{0xE0, 0x7E, 0x37, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "return decref(p0);")), (Bytes{0xE0, 0x7F, 0x3A, 0x3B}));
}

TEST(Encoding, NativeStubsAndNameTable) {
    QxModuleWriter m = compileOk(
        "function local(a) { return a; }\n"
        "extern native function open(name, mode);\n"
        "extern native function tick();\n"
        "extern function main() { return local(open(\"x\", 1)); }\n");
    ASSERT_EQ(m.functions.size(), 4u);
    EXPECT_EQ(m.functions[0].name, "");  // local functions are not exported
    EXPECT_EQ(m.functions[1].name, "open");
    EXPECT_EQ(m.functions[1].argc, 2);
    EXPECT_EQ(m.functions[1].nlocals, 0);
    EXPECT_EQ(m.functions[1].code, (Bytes{0x7D, 1, 0x3A, 0x3B}));
    EXPECT_EQ(m.functions[2].code, (Bytes{0x7D, 2, 0x3A, 0x3B}));
    EXPECT_EQ(m.functions[3].name, "main");

    std::vector<uint8_t> file;
    ASSERT_TRUE(m.write(file, nullptr));
    QxModuleImage img;
    std::string err;
    ASSERT_TRUE(qxReadModuleImage(file.data(), file.size(), img, &err)) << err;
    ASSERT_EQ(img.names.size(), 3u);
    EXPECT_EQ(img.names[0].function, 1);
    EXPECT_EQ(img.names[0].name, "open");
    EXPECT_EQ(img.names[2].function, 3);
}

TEST(Encoding, LocalsCountAndLoopDeclarations) {
    QxModuleWriter m = compileOk("extern function f(a) { var x; while (a) { var y; a = y; } }");
    EXPECT_EQ(m.functions[0].argc, 1);
    EXPECT_EQ(m.functions[0].nlocals, 2);
    // x needs no code; y is reset on each pass: CONST_ES, STORE_VAR_S 2.
    EXPECT_EQ(m.functions[0].code, (Bytes{0xE0, 0xC5, 0x17, 0x42, 0xE2, 0x40, 0xA6, 0x3B}));
}

TEST(Encoding, InfiniteLoopNeedsNoTest) {
    EXPECT_EQ(codeOf(withParams(1, "while (true) { if (p0) break; }")), (Bytes{0xE0, 0xC1, 0x81, 0xA3, 0x3B}));
    EXPECT_EQ(codeOf(withParams(1, "for (;;) { if (p0) break; }")), (Bytes{0xE0, 0xC1, 0x81, 0xA3, 0x3B}));
}

TEST(Encoding, ScrambledModuleDecodesBack) {
    const std::string src = "extern function hello() { return \"Ol\xC3\xA1 mundo, 0123456789 abcdefghijklmnopqrstuvwxyz\"; }";
    std::vector<uint8_t> clear, scrambled;
    QxDiagnostic err;
    QxCompileOptions opt;
    ASSERT_TRUE(qxCompile(src, "t.wmls", opt, clear, &err));
    opt.scramble = true;
    ASSERT_TRUE(qxCompile(src, "t.wmls", opt, scrambled, &err));
    ASSERT_EQ(clear.size(), scrambled.size());
    EXPECT_EQ(clear[0], 1);
    EXPECT_EQ(scrambled[0], 2);

    const std::string text = "Ol\xE1 mundo, 0123456789 abcdefghijklmnopqrstuvwxyz";
    auto find = [](const std::vector<uint8_t>& hay, const std::string& needle) {
        std::vector<uint8_t> n(needle.begin(), needle.end());
        return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
    };
    EXPECT_TRUE(find(clear, text));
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
    ASSERT_TRUE(qxReadModuleImage(scrambled.data(), scrambled.size(), img, &why)) << why;
    EXPECT_EQ(img.constants[0].bytes, text);
    EXPECT_EQ(img.names[0].name, "hello");
}

TEST(CodeBuffer, BackwardConditionalJumpHasNoShortForm) {
    CodeBuffer b;
    CodeBuffer::Label top = b.newLabel();
    b.place(top);
    b.op(0x14);
    b.tjump(top);
    b.op(0x3B);
    Bytes out;
    ASSERT_TRUE(b.finish(out, 65535, nullptr));
    EXPECT_EQ(out, (Bytes{0x14, 0x07, 1, 0x3B}));
}

TEST(CodeBuffer, WideBackwardConditionalJumpAndSizeLimit) {
    CodeBuffer b;
    CodeBuffer::Label top = b.newLabel();
    b.place(top);
    for (int i = 0; i < 300; ++i) b.op(0x14);
    b.tjump(top);
    b.op(0x3B);
    Bytes out;
    ASSERT_TRUE(b.finish(out, 65535, nullptr));
    EXPECT_EQ(Bytes(out.begin() + 300, out.end()), (Bytes{0x08, 0x01, 0x2C, 0x3B}));
    size_t size = 0;
    EXPECT_FALSE(b.finish(out, 302, &size));
    EXPECT_EQ(size, 304u);
}

}  // namespace
