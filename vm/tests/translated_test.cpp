// The translated form of functions (vm/interpreter_translated.h) must give
// what the bytecode gives: every case runs twice, translated and as bytecode
// (gWiTranslate off), against the same hand-worked result or error. The
// cases aim at the superinstructions' other paths (operands that are not
// integers, a variable that holds a string), the stack depth rules, calls,
// the recursion limit and the stop of a loop.
#include <string>

#include "core/qx_wait.h"
#include "vm/interpreter_translated.h"
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

class TranslatedTest : public VmTest {
protected:
    void TearDown() override {
        gWiTranslate = true;
        QX_StopSet(false);
        VmTest::TearDown();
    }
    // Runs function f of a fresh package in both forms; both must agree, and
    // the outcome is returned. `translated` tells whether f had a translation.
    Outcome both(std::vector<uint8_t> code, uint8_t nlocals, void (*constants)(QxModuleWriter&) = nullptr,
                 bool* translated = nullptr) {
        gWiTranslate = false;
        const Outcome bytecode = runFunction(code, nlocals, constants);
        gWiTranslate = true;
        QxModuleWriter w;
        if (constants) constants(w);
        w.functions.push_back(fn("f", 0, nlocals, code));
        writePackage("t", {{"t.wmlsc", w}});
        const Outcome x = callScript("package://t/t.wmlsc", "f");
        if (WmlsModule* m = wmlsFindOrLoadModule("package://t/t.wmlsc"); m && translated)
            *translated = m->functions[0].translation == 1;
        wmlsUnloadPackage("package://t");
        EXPECT_EQ(x.ok, bytecode.ok);
        EXPECT_EQ(x.error, bytecode.error);
        EXPECT_EQ(x.result, bytecode.result);
        return x;
    }
};

void numbersAndText(QxModuleWriter& w) {
    w.addInteger(7);    // 0
    w.addInteger(0);    // 1
    w.addString("a");   // 2
    w.addString("10");  // 3
    w.addInteger(9);    // 4
    w.addInteger(3);    // 5
    w.addInteger(12);   // 6
}

// Superinstructions whose operands are not all integers do what the
// instructions do one by one.
TEST_F(TranslatedTest, SuperinstructionsWithOtherOperands) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint8_t nlocals;
        const char* result;
    };
    const Case cases[] = {
        // var0 = "a"; var1 = 7; var0 + var1 (two variables and ADD): "a7"
        {"string plus integer", Code().op(op::LOAD_CONST_S | 2).op(op::STORE_VAR_S | 0).op(op::LOAD_CONST_S | 0)
             .op(op::STORE_VAR_S | 1).op(op::LOAD_VAR_S | 0).op(op::LOAD_VAR_S | 1).op(op::ADD).op(op::RETURN), 2, "a7"},
        // var0 = 7; var0 idiv 0 (a variable and a constant): invalid
        {"division by zero", Code().op(op::LOAD_CONST_S | 0).op(op::STORE_VAR_S | 0).op(op::LOAD_VAR_S | 0)
             .op(op::LOAD_CONST_S | 1).op(op::IDIV).op(op::ISVALID).op(op::RETURN), 1, "false"},
        // var1 = "a"; var1 = var0(7) * 3 (the stored variable holds a string): 21
        {"store over a string", Code().op(op::LOAD_CONST_S | 0).op(op::STORE_VAR_S | 0).op(op::LOAD_CONST_S | 2)
             .op(op::STORE_VAR_S | 1).op(op::LOAD_VAR_S | 0).op(op::LOAD_CONST_S | 5).op(op::MUL)
             .op(op::STORE_VAR_S | 1).op(op::LOAD_VAR_S | 1).op(op::RETURN), 2, "21"},
        // var0 = "10"; if (var0 > 9) return 1 else return 2: the strings "10" and "9" compare, "10" is less
        {"compare a string", Code().op(op::LOAD_CONST_S | 3).op(op::STORE_VAR_S | 0).op(op::LOAD_VAR_S | 0)
             .op(op::LOAD_CONST_S | 4).op(op::GT).op(op::TJUMP_FW_S | 2).op(op::CONST_1).op(op::RETURN)
             .op(op::CONST_M1).op(op::RETURN), 1, "-1"},
        // var0 = "10"; var0 += 7 (a variable added to a variable): "107"
        {"append to a string", Code().op(op::LOAD_CONST_S | 3).op(op::STORE_VAR_S | 0).op(op::LOAD_CONST_S | 0)
             .op(op::STORE_VAR_S | 1).op(op::LOAD_VAR_S | 1).op(op::ADD_ASG, {0}).op(op::LOAD_VAR_S | 0)
             .op(op::RETURN), 2, "107"},
        // var0 = "a"; var0 -= 1 (a constant subtracted): invalid
        {"subtract from a string", Code().op(op::LOAD_CONST_S | 2).op(op::STORE_VAR_S | 0).op(op::CONST_1)
             .op(op::SUB_ASG, {0}).op(op::LOAD_VAR_S | 0).op(op::ISVALID).op(op::RETURN), 1, "false"},
        // var0 = "10"; while (var0 < 12) var0++ ("10" < 12 compares as strings; the
        // increment makes it the integer 11): 12
        {"increment a string", Code().op(op::LOAD_CONST_S | 3).op(op::STORE_VAR_S | 0).op(op::LOAD_VAR_S | 0)
             .op(op::LOAD_CONST_S | 6).op(op::LT).op(op::TJUMP_FW_S | 3).op(op::INCR_VAR_S | 0).op(op::JUMP_BW, {5})
             .op(op::LOAD_VAR_S | 0).op(op::RETURN), 1, "12"},
        // "a" < 3 (top and a constant before a jump): strings "a" and "3", "a" is greater: 2
        {"top against a constant", Code().op(op::LOAD_CONST_S | 2).op(op::LOAD_CONST_S | 5).op(op::LT)
             .op(op::TJUMP_FW_S | 2).op(op::CONST_1).op(op::RETURN).op(op::CONST_M1).op(op::RETURN), 0, "-1"},
        // true && invalid: SCAND keeps one cell or pushes a second for its jump
        {"short-circuit and", Code().op(op::CONST_TRUE).op(op::SCAND).op(op::TJUMP_FW_S | 2).op(op::CONST_INVALID)
             .op(op::TOBOOL).op(op::ISVALID).op(op::RETURN), 0, "false"},
        // false || 1: SCOR replaces false by true and the right side is evaluated
        {"short-circuit or", Code().op(op::CONST_FALSE).op(op::SCOR).op(op::TJUMP_FW_S | 2).op(op::CONST_1)
             .op(op::TOBOOL).op(op::RETURN), 0, "true"},
    };
    for (const Case& c : cases) {
        bool translated = false;
        const Outcome o = both(c.code, c.nlocals, numbersAndText, &translated);
        EXPECT_TRUE(o.ok) << c.what;
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_TRUE(translated) << c.what;
    }
}

// Code whose paths meet with different stack depths runs as bytecode, with
// the bytecode's outcome; so does code with an operand past its end.
TEST_F(TranslatedTest, IrregularCodeRunsAsBytecode) {
    bool translated = true;
    // A second CONST_1 is left on the stack on one path only (the one taken):
    // RETURN ends with error -2.
    Outcome uneven = both(Code().op(op::CONST_1).op(op::TJUMP_FW_S | 1).op(op::CONST_1).op(op::CONST_1)
                              .op(op::RETURN), 0, nullptr, &translated);
    EXPECT_FALSE(translated);
    EXPECT_EQ(uneven.error, WI_E_STACKSTATE);
    translated = true;
    Outcome underflow = both(Code().op(op::ADD).op(op::RETURN), 0, nullptr, &translated);
    EXPECT_FALSE(translated);
    EXPECT_EQ(underflow.error, WI_E_UNDERFLOW);
    translated = true;
    Outcome badVariable = both(Code().op(op::LOAD_VAR_S | 3).op(op::RETURN), 1, nullptr, &translated);
    EXPECT_FALSE(translated);
    EXPECT_EQ(badVariable.error, WI_E_BYTECODE);
    EXPECT_EQ(wi_internal::wiTranslatedBytes(), 0u);  // every translation went with its module
}

// Recursion without cells ends with error 9 after the same number of calls
// in both forms (the module's call count says how far it got).
TEST_F(TranslatedTest, RecursionStopsAtTheSameDepth) {
    uint32_t calls[2] = {};
    for (int translate = 0; translate < 2; ++translate) {
        gWiTranslate = translate != 0;
        QxModuleWriter w;
        w.functions.push_back(fn("f", 0, 0, Code().op(op::CALL_S | 0).op(op::RETURN)));
        writePackage("t", {{"t.wmlsc", w}});
        const Outcome o = callScript("package://t/t.wmlsc", "f");
        EXPECT_EQ(o.error, WI_E_OVERFLOW);
        WmlsModule* m = wmlsFindOrLoadModule("package://t/t.wmlsc");
        ASSERT_NE(m, nullptr);
        calls[translate] = m->callCount;
        wmlsUnloadPackage("package://t");
    }
    EXPECT_EQ(calls[0], calls[1]);
    EXPECT_EQ(calls[1], kWiMaxDepth + 1u);  // the call that finds the limit counts too
}

// A stop of the terminal ends a loop that calls no native, at its next
// backward jump, with the abort error; code without a loop runs to its end.
TEST_F(TranslatedTest, AStopEndsALoopWithoutNatives) {
    QX_StopSet(true);
    Outcome loop = both(Code().op(op::CONST_1).op(op::POP).op(op::JUMP_BW_S | 2), 0);
    EXPECT_EQ(loop.error, WI_E_ABORT);
    Outcome straight = both(Code().op(op::CONST_1).op(op::RETURN), 0);
    EXPECT_TRUE(straight.ok);
    EXPECT_EQ(straight.result, "1");
}

}  // namespace
