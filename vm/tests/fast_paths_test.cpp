// The interpreter's shortcuts must not be visible to scripts: appending in
// place, remembered CALL_URL targets, library calls by direct index, a
// comparison executed together with the conditional jump after it, and the
// end of the code reached without a test before every instruction.
#include <string>

#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

Outcome call(const char* url, const char* name, int argc = 0, const char* arg = nullptr) {
    return callScript(url, name, argc, arg);
}

class FastPathTest : public VmTest {
protected:
    Outcome run(std::vector<uint8_t> code, uint8_t nlocals, void (*constants)(QxModuleWriter&) = nullptr) {
        return runFunction(std::move(code), nlocals, constants);
    }
};

void abcConstants(QxModuleWriter& w) {
    w.addString("ab");  // 0
    w.addString("c");   // 1
    w.addString("|");   // 2
    w.addInteger(100);  // 3
}

// s = s + e appends in place only when the variable being stored is the sole
// other holder of the string: a copy of it elsewhere keeps its value.
TEST_F(FastPathTest, AppendingToAVariableKeepsValueSemantics) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"v0 = 'ab'; v1 = v0; v0 = v0 + 'c'; v1 + '|' + v0",
         Code()
             .op(op::LOAD_CONST_S | 0).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::STORE_VAR_S | 1)
             .op(op::LOAD_VAR_S | 0).op(op::LOAD_CONST_S | 1).op(op::ADD).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 1).op(op::LOAD_CONST_S | 2).op(op::ADD).op(op::LOAD_VAR_S | 0).op(op::ADD)
             .op(op::RETURN),
         "ab|abc"},
        {"v0 = 'ab' + 'c'; v1 = v0 + 100 (the sum goes elsewhere); v0 + '|' + v1",
         Code()
             .op(op::LOAD_CONST_S | 0).op(op::LOAD_CONST_S | 1).op(op::ADD).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::LOAD_CONST_S | 3).op(op::ADD).op(op::STORE_VAR_S | 1)
             .op(op::LOAD_VAR_S | 0).op(op::LOAD_CONST_S | 2).op(op::ADD).op(op::LOAD_VAR_S | 1).op(op::ADD)
             .op(op::RETURN),
         "abc|abc100"},
        {"v0 = 'ab' + 'c'; v0 = v0 + v0 (both operands share the string)",
         Code()
             .op(op::LOAD_CONST_S | 0).op(op::LOAD_CONST_S | 1).op(op::ADD).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::LOAD_VAR_S | 0).op(op::ADD).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::RETURN),
         "abcabc"},
        {"v0 = 'ab' + 'c'; v0 = v0 + true (long STORE_VAR form)",
         Code()
             .op(op::LOAD_CONST_S | 0).op(op::LOAD_CONST_S | 1).op(op::ADD).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::CONST_TRUE).op(op::ADD).op(op::STORE_VAR, {0})
             .op(op::LOAD_VAR_S | 0).op(op::RETURN),
         "abctrue"},
        {"the constant 'ab' itself is never written: v0 = 'ab'; v0 = v0 + 'c'; v0 + 'ab'",
         Code()
             .op(op::LOAD_CONST_S | 0).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::LOAD_CONST_S | 1).op(op::ADD).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::LOAD_CONST_S | 0).op(op::ADD).op(op::RETURN),
         "abcab"},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.code, 2, abcConstants);
        EXPECT_TRUE(o.ok) << c.what << " error " << o.error;
        EXPECT_EQ(o.result, c.result) << c.what;
    }
}

// A string built by appending in a loop (s = s + 'c', and s += 100) is whole
// and every block it used is released again.
TEST_F(FastPathTest, AppendingInALoopBuildsTheWholeString) {
    const uint32_t blocks = vDinamica;
    // v0 = ''; v1 = 0; while (v1 < 100) { v0 = v0 + 'c'; v0 += 100; v1++; } return v0;
    Code code;
    code.op(op::CONST_ES).op(op::STORE_VAR_S | 0).op(op::CONST_0).op(op::STORE_VAR_S | 1);
    code.op(op::LOAD_VAR_S | 1).op(op::LOAD_CONST_S | 3).op(op::LT).op(op::TJUMP_FW_S | 9);
    code.op(op::LOAD_VAR_S | 0).op(op::LOAD_CONST_S | 1).op(op::ADD).op(op::STORE_VAR_S | 0);
    code.op(op::LOAD_CONST_S | 3).op(op::ADD_ASG, {0}).op(op::INCR_VAR_S | 1);
    code.op(op::JUMP_BW_S | 12);
    code.op(op::LOAD_VAR_S | 0).op(op::RETURN);
    Outcome o = run(code, 2, abcConstants);
    ASSERT_TRUE(o.ok) << o.error;
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "c100";
    EXPECT_EQ(o.result, expected);
    EXPECT_EQ(vDinamica, blocks);
}

// Integer comparisons followed by a forward conditional jump, in each jump
// form; a jump whose operand is missing is still bad bytecode.
TEST_F(FastPathTest, ComparisonsBeforeConditionalJumps) {
    struct Case {
        uint8_t compare;
        bool taken;  // the comparison of 1 with 0 is false: the jump is taken
    };
    const Case cases[] = {{op::EQ, true}, {op::NE, false}, {op::LT, true},
                          {op::LE, true}, {op::GT, false}, {op::GE, false}};
    for (const Case& c : cases) {
        // 1 cmp 0; TJUMP to "return 2"; return 1
        Outcome shortForm = run(Code()
                                    .op(op::CONST_1).op(op::CONST_0).op(c.compare).op(op::TJUMP_FW_S | 2)
                                    .op(op::CONST_1).op(op::RETURN)
                                    .op(op::LOAD_CONST_S | 0).op(op::RETURN),
                                0, [](QxModuleWriter& w) { w.addInteger(2); });
        EXPECT_EQ(shortForm.result, c.taken ? "2" : "1") << "compare 0x" << std::hex << int{c.compare};
        Outcome byteForm = run(Code()
                                   .op(op::CONST_1).op(op::CONST_0).op(c.compare).op(op::TJUMP_FW, {2})
                                   .op(op::CONST_1).op(op::RETURN)
                                   .op(op::LOAD_CONST_S | 0).op(op::RETURN),
                               0, [](QxModuleWriter& w) { w.addInteger(2); });
        EXPECT_EQ(byteForm.result, c.taken ? "2" : "1") << "compare 0x" << std::hex << int{c.compare};
        // The boolean is popped whether or not the jump is taken.
        EXPECT_TRUE(shortForm.ok && byteForm.ok);
    }
    Outcome truncated = run(Code().op(op::CONST_1).op(op::CONST_1).op(op::EQ).op(op::TJUMP_FW), 0);
    EXPECT_EQ(truncated.error, WI_E_BYTECODE);
    Outcome pastTheEnd = run(Code().op(op::CONST_1).op(op::CONST_0).op(op::EQ).op(op::TJUMP_FW_S | 1), 0);
    EXPECT_EQ(pastTheEnd.error, WI_E_BYTECODE);
}

// Running off the end of the code ends the function with the top as result.
TEST_F(FastPathTest, RunningOffTheEndOfTheCode) {
    Outcome plain = run(Code().op(op::CONST_1), 0);
    EXPECT_TRUE(plain.ok);
    EXPECT_EQ(plain.result, "1");
    Outcome afterDebug = run(Code().op(op::CONST_1).op(op::DEBUG, {0x05, 1}), 0);  // payload runs past the end
    EXPECT_TRUE(afterDebug.ok);
    EXPECT_EQ(afterDebug.result, "1");
    Outcome afterJump = run(Code().op(op::CONST_0).op(op::TJUMP_FW_S | 1).op(op::CONST_1).op(op::CONST_M1), 0);
    EXPECT_TRUE(afterJump.ok);
    EXPECT_EQ(afterJump.result, "-1");
}

// A library call takes its arguments from the calling function's evaluation
// stack only, never from its variables; lookups outside the table still fail.
TEST_F(FastPathTest, LibraryCallsTakeOnlyTheirOwnStackAndUnknownOnesFail) {
    QxModuleWriter w;
    w.addString("abc");
    // f(a): String.length() with nothing on the evaluation stack.
    w.functions.push_back(fn("f", 1, 0, Code().op(op::CALL_LIB_S | 0, {2}).op(op::RETURN)));
    // g(): String.length("abc").
    w.functions.push_back(fn("g", 0, 0, Code().op(op::LOAD_CONST_S | 0).op(op::CALL_LIB_S | 0, {2}).op(op::RETURN)));
    // h(): library 200 does not exist; i(): String has no function 60.
    w.functions.push_back(fn("h", 0, 0, Code().op(op::CONST_1).op(op::CALL_LIB, {0, 200}).op(op::RETURN)));
    w.functions.push_back(fn("i", 0, 0, Code().op(op::CONST_1).op(op::CALL_LIB, {60, 2}).op(op::RETURN)));
    writePackage("t", {{"t.wmlsc", w}});
    EXPECT_EQ(call("package://t/t.wmlsc", "f", 1, "xyz").error, WI_E_UNDERFLOW);
    Outcome g = call("package://t/t.wmlsc", "g");
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.result, "3");
    EXPECT_EQ(call("package://t/t.wmlsc", "h").error, WI_E_NOFUNC);
    EXPECT_EQ(call("package://t/t.wmlsc", "i").error, WI_E_NOFUNC);
    EXPECT_EQ(gWIState.top, gWIState.base);
}

class UrlCallTest : public VmTest {
protected:
    // Package p with b.wmlsc: f() returns the integer constant `value`.
    void writeCallee(int32_t value) {
        QxModuleWriter b;
        b.addInteger(value);
        b.functions.push_back(fn("f", 0, 0, Code().op(op::LOAD_CONST_S | 0).op(op::RETURN)));
        writePackage("p", {{"b.wmlsc", b}});
    }
    // Package m with a.wmlsc: g() calls p/b#f() with no argument, h() with one.
    void writeCaller() {
        QxModuleWriter a;
        a.addString("package://p/b.wmlsc");
        a.addString("f");
        a.functions.push_back(fn("g", 0, 0, Code().op(op::CALL_URL, {0, 1, 0}).op(op::RETURN)));
        a.functions.push_back(fn("h", 0, 0, Code().op(op::CONST_1).op(op::CALL_URL, {0, 1, 1}).op(op::RETURN)));
        writePackage("m", {{"a.wmlsc", a}});
    }
};

// A remembered CALL_URL target is dropped when the module cache changes: after
// the callee's package is unloaded, the next call loads it again from its
// (new) file, or fails when it is gone.
TEST_F(UrlCallTest, RememberedTargetsFollowTheModuleCache) {
    writeCaller();
    writeCallee(1);
    EXPECT_EQ(call("package://m/a.wmlsc", "g").result, "1");
    EXPECT_EQ(call("package://m/a.wmlsc", "g").result, "1");

    ASSERT_TRUE(wmlsUnloadPackage("package://p"));
    writeCallee(2);
    Outcome reloaded = call("package://m/a.wmlsc", "g");
    EXPECT_TRUE(reloaded.ok);
    EXPECT_EQ(reloaded.result, "2");

    ASSERT_TRUE(wmlsUnloadPackage("package://p"));
    std::remove("p.qxtar");
    EXPECT_EQ(call("package://m/a.wmlsc", "g").error, WI_E_NOMODULE);

    writeCallee(3);
    wmlsUnloadModules();  // everything, the caller too
    EXPECT_EQ(call("package://m/a.wmlsc", "g").result, "3");
}

// The argument count is checked on every call, also when the target is remembered.
TEST_F(UrlCallTest, ArgumentCountIsCheckedOnEveryCall) {
    writeCaller();
    writeCallee(7);
    EXPECT_EQ(call("package://m/a.wmlsc", "g").result, "7");
    EXPECT_EQ(call("package://m/a.wmlsc", "h").error, WI_E_ARGS);
    EXPECT_EQ(call("package://m/a.wmlsc", "h").error, WI_E_ARGS);
    EXPECT_EQ(call("package://m/a.wmlsc", "g").result, "7");
    EXPECT_EQ(gWIState.top, gWIState.base);
}

}  // namespace
