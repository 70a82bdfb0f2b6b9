// x = x + e1 + e2 ... compiles as x += e1; x += e2 ... (ADD_ASG, which appends
// to x's string in place) when no ei can touch x; otherwise as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tests/tools_test_util.h"

namespace {

namespace op = qxop;

using Bytes = std::vector<uint8_t>;

// Body of f(p0, p1) with the local s in slot 2.
std::string fn(const std::string& body) { return "extern function f(p0, p1) { var s = p0;\n" + body + "\n}\n"; }

// The code after "var s = p0;" (LOAD_VAR_S 0, STORE_VAR_S 2).
Bytes after(const std::string& body) {
    Bytes code = codeOf(fn(body));
    expectWellFormed(code, body);
    EXPECT_GE(code.size(), 2u);
    return Bytes(code.begin() + 2, code.end());
}

TEST(AppendChain, SimpleOperandsBecomeAddAssignments) {
    // s = s + p1: LOAD_VAR_S 1, ADD_ASG 2
    EXPECT_EQ(after("s = s + p1;"), (Bytes{op::LOAD_VAR_S | 1, op::ADD_ASG, 2, op::RETURN_ES}));
    // s = s + "a" + p1 + 1: each operand appended in turn
    EXPECT_EQ(after("s = s + \"a\" + p1 + 1;"), (Bytes{op::LOAD_CONST_S | 0, op::ADD_ASG, 2, op::LOAD_VAR_S | 1, op::ADD_ASG, 2, op::CONST_1, op::ADD_ASG, 2, op::RETURN_ES}));
    // operators over other variables are fine: s = s + (p0 * 2)
    EXPECT_EQ(after("s = s + p0 * p1;"), (Bytes{op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 1, op::MUL, op::ADD_ASG, 2, op::RETURN_ES}));
    // used as a value, the assignment still gives s
    EXPECT_EQ(after("return s = s + p1;"), (Bytes{op::LOAD_VAR_S | 1, op::ADD_ASG, 2, op::LOAD_VAR_S | 2, op::RETURN, op::RETURN_ES}));
}

TEST(AppendChain, OperandsThatCouldTouchTheVariableKeepTheChain) {
    struct Case {
        const char* body;
        Bytes code;
    };
    const std::vector<Case> cases = {
        // reads s: s = s + "a" + s must see the old s twice
        {"s = s + \"a\" + s;", {op::LOAD_VAR_S | 2, op::LOAD_CONST_S | 0, op::ADD, op::LOAD_VAR_S | 2, op::ADD, op::STORE_VAR_S | 2, op::RETURN_ES}},
        // a call could change s through a reference it was given
        {"s = s + g(p1);", {op::LOAD_VAR_S | 2, op::LOAD_VAR_S | 1, op::CALL_S | 1, op::ADD, op::STORE_VAR_S | 2, op::RETURN_ES}},
        // a library call likewise
        {"s = s + String.length(p1);", {op::LOAD_VAR_S | 2, op::LOAD_VAR_S | 1, op::CALL_LIB_S | 0, 2, op::ADD, op::STORE_VAR_S | 2, op::RETURN_ES}},
        // an assignment inside the operand
        {"s = s + (p1 = 3);", {op::LOAD_VAR_S | 2, op::LOAD_CONST_S | 0, op::STORE_VAR_S | 1, op::LOAD_VAR_S | 1, op::ADD, op::STORE_VAR_S | 2, op::RETURN_ES}},
        // a subtraction in the chain
        {"s = s + p1 - 1;", {op::LOAD_VAR_S | 2, op::LOAD_VAR_S | 1, op::ADD, op::CONST_1, op::SUB, op::STORE_VAR_S | 2, op::RETURN_ES}},
        // s is not the first operand
        {"s = p1 + s;", {op::LOAD_VAR_S | 1, op::LOAD_VAR_S | 2, op::ADD, op::STORE_VAR_S | 2, op::RETURN_ES}},
    };
    for (const Case& c : cases) {
        QxModuleWriter m = compileOk(fn(c.body) + "function g(x) { return x; }\n");
        const Bytes& code = m.functions[0].code;
        EXPECT_EQ(Bytes(code.begin() + 2, code.end()), c.code) << c.body;
    }
}

}  // namespace
