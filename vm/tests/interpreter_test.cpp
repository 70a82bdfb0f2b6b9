// Bytecode-level behaviour of the interpreter: what a compiler never emits
// (malformed code, stack misuse) and the exact results of the instruction set.
#include <climits>
#include <functional>

#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

Outcome callFn(const char* url, const char* name) { return callScript(url, name); }

class InterpreterTest : public VmTest {
protected:
    Outcome run(std::vector<uint8_t> code, uint8_t nlocals = 0, std::function<void(QxModuleWriter&)> setup = {}) {
        return runFunction(std::move(code), nlocals, setup);
    }
};

struct ExprCase {
    const char* what;
    std::vector<uint8_t> code;
    const char* result;  // text of the returned value; null for invalid
};

TEST_F(InterpreterTest, ArithmeticAndConversions) {
    // Each case's expected text comes from 32-bit integer rules. Logical shift: -8 is 0xFFFFFFF8,
    // and shifting it right by 28 leaves 0xF = 15. Shift count: 1 << 33 is expected to be 2, so
    // only 33 mod 32 = 1 counts. The "255 & ~15" bytes compute 255 & (~255 + 1) = 255 & -255 = 1.
    auto c = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
    // Constant pool used by the cases: 0 "1", 1 "a", 2 7, 3 2, 4 -8, 5 28, 6 33, 7 INT_MIN, 8 "0", 9 255
    const std::vector<ExprCase> cases = {
        {"1 + 1", c({op::CONST_1, op::CONST_1, op::ADD, op::RETURN}), "2"},
        {"'1' + 2", c({op::LOAD_CONST_S | 0, op::LOAD_CONST_S | 3, op::ADD, op::RETURN}), "12"},
        {"'a' - 1", c({op::LOAD_CONST_S | 1, op::CONST_1, op::SUB, op::RETURN}), nullptr},
        {"7 / 0 (IDIV)", c({op::LOAD_CONST_S | 2, op::CONST_0, op::IDIV, op::RETURN}), nullptr},
        {"7 % 0", c({op::LOAD_CONST_S | 2, op::CONST_0, op::REM, op::RETURN}), nullptr},
        {"7 DIV 2", c({op::LOAD_CONST_S | 2, op::LOAD_CONST_S | 3, op::DIV, op::RETURN}), nullptr},
        {"-7 IDIV 2 truncates", c({op::LOAD_CONST_S | 2, op::UMINUS, op::LOAD_CONST_S | 3, op::IDIV, op::RETURN}), "-3"},
        {"-7 REM 2 has the dividend's sign", c({op::LOAD_CONST_S | 2, op::UMINUS, op::LOAD_CONST_S | 3, op::REM, op::RETURN}), "-1"},
        {"-8 >> 1", c({op::LOAD_CONST_S | 4, op::CONST_1, op::B_RSSHIFT, op::RETURN}), "-4"},
        {"-8 >>> 28", c({op::LOAD_CONST_S | 4, op::LOAD_CONST_S | 5, op::B_RSZSHIFT, op::RETURN}), "15"},
        {"1 << 33", c({op::CONST_1, op::LOAD_CONST_S | 6, op::B_LSHIFT, op::RETURN}), "2"},
        {"INT_MIN IDIV -1 wraps", c({op::LOAD_CONST_S | 7, op::CONST_M1, op::IDIV, op::RETURN}), "-2147483648"},
        {"INT_MIN REM -1", c({op::LOAD_CONST_S | 7, op::CONST_M1, op::REM, op::RETURN}), "0"},
        {"INT_MIN - 1 wraps", c({op::LOAD_CONST_S | 7, op::CONST_1, op::SUB, op::RETURN}), "2147483647"},
        {"-INT_MIN", c({op::LOAD_CONST_S | 7, op::UMINUS, op::RETURN}), "-2147483648"},
        {"true + 1", c({op::CONST_TRUE, op::CONST_1, op::ADD, op::RETURN}), "2"},
        {"true + 'a'", c({op::CONST_TRUE, op::LOAD_CONST_S | 1, op::ADD, op::RETURN}), "truea"},
        {"false + ''", c({op::CONST_FALSE, op::CONST_ES, op::ADD, op::RETURN}), "false"},
        {"invalid + 1", c({op::CONST_INVALID, op::CONST_1, op::ADD, op::RETURN}), nullptr},
        {"255 & ~15", c({op::LOAD_CONST_S | 9, op::LOAD_CONST_S | 9, op::B_NOT, op::CONST_1, op::ADD, op::B_AND, op::RETURN}), "1"},
        {"'a' < '1' is false", c({op::LOAD_CONST_S | 1, op::LOAD_CONST_S | 0, op::LT, op::RETURN}), "false"},
        {"'' < 'a'", c({op::CONST_ES, op::LOAD_CONST_S | 1, op::LT, op::RETURN}), "true"},
        {"'1' == 1 compares as strings", c({op::LOAD_CONST_S | 0, op::CONST_1, op::EQ, op::RETURN}), "true"},
        {"invalid == invalid", c({op::CONST_INVALID, op::CONST_INVALID, op::EQ, op::RETURN}), nullptr},
        {"NOT invalid stays invalid", c({op::CONST_INVALID, op::NOT, op::RETURN}), nullptr},
        {"NOT '0' (a non-empty string is true)", c({op::LOAD_CONST_S | 8, op::NOT, op::RETURN}), "false"},
        {"TYPEOF ''", c({op::CONST_ES, op::TYPEOF, op::RETURN}), "2"},
        {"TYPEOF invalid", c({op::CONST_INVALID, op::TYPEOF, op::RETURN}), "4"},
        {"ISVALID invalid", c({op::CONST_INVALID, op::ISVALID, op::RETURN}), "false"},
        {"SWAP", c({op::CONST_1, op::CONST_0, op::SWAP, op::SUB, op::RETURN}), "-1"},
        {"DUPLICATE", c({op::LOAD_CONST_S | 2, op::DUPLICATE, op::MUL, op::RETURN}), "49"},
        {"DEBUG with a 2-byte payload is skipped", c({op::CONST_1, op::DEBUG, 0x40, 0xFF, 0xFF, op::RETURN}), "1"},
        {"the free opcodes and NOP do nothing", c({op::CONST_1, op::FREE_3D, op::FREE_3E, op::FREE_3F, op::NOP, op::RETURN}), "1"},
    };
    // Every case gets the same ten-entry constant pool, so the LOAD_CONST_S low bits in the table
    // must match the order in which the setup adds entries.
    for (const auto& tc : cases) {
        // No locals are needed: each case works only on the evaluation stack and returns its top
        // cell.
        Outcome o = run(tc.code, 0, [](QxModuleWriter& w) {
            // The order of these calls fixes the indices 0 to 9 that the cases use; inserting or
            // reordering an entry shifts every LOAD_CONST_S reference after it.
            w.addString("1");
            w.addString("a");
            w.addInteger(7);
            w.addInteger(2);
            w.addInteger(-8);
            w.addInteger(28);
            w.addInteger(33);
            w.addInteger(INT_MIN);
            w.addString("0");
            w.addInteger(255);
        });
        // Every case expects the run to succeed. Division by zero, a non-numeric string in SUB,
        // and invalid operands are expected to yield an invalid value rather than stop execution
        // with an error code.
        EXPECT_TRUE(o.ok) << tc.what << " error " << o.error;
        // A null expected text means the returned value is invalid. That shows up as no result
        // text, so hasResult is checked instead of the string.
        if (tc.result) {
            EXPECT_TRUE(o.hasResult) << tc.what;
            EXPECT_EQ(o.result, tc.result) << tc.what;
        } else {
            EXPECT_FALSE(o.hasResult) << tc.what << " gave " << o.result;
        }
    }
}

TEST_F(InterpreterTest, ConditionalJumpsAndLogic) {
    // TJUMP_FW_S over the tested value: jumps (returns 2) when it is false or invalid.
    auto jumpOver = [](std::vector<uint8_t> pushValue) {
        // TJUMP_FW_S | 2 skips the two bytes CONST_1 and RETURN, so a false or invalid value lands
        // on CONST_0 and returns "0", while a true value returns "1".
        std::vector<uint8_t> code = pushValue;
        for (uint8_t b : {uint8_t(op::TJUMP_FW_S | 2), uint8_t(op::CONST_1), uint8_t(op::RETURN), uint8_t(op::CONST_0),
                          uint8_t(op::RETURN)})
            code.push_back(b);
        return code;
    };
    // Invalid, the empty string and integer 0 all count as false here. The one-character string
    // "0" counts as true because it is non-empty, and -1 counts as true because it is non-zero.
    EXPECT_EQ(run(jumpOver({op::CONST_INVALID})).result, "0");
    EXPECT_EQ(run(jumpOver({op::CONST_ES})).result, "0");
    EXPECT_EQ(run(jumpOver({op::CONST_0})).result, "0");
    EXPECT_EQ(run(jumpOver({op::LOAD_CONST_S | 0}), 0, [](QxModuleWriter& w) { w.addString("0"); }).result, "1");
    EXPECT_EQ(run(jumpOver({op::CONST_M1})).result, "1");

    // a && b as compiled: a, SCAND, TJUMP_FW L, b, TOBOOL, L: RETURN
    auto andOf = [](uint8_t a, uint8_t b) {
        // If SCAND's pushed test fails, the two bytes b and TOBOOL are skipped and RETURN gives
        // the value SCAND left behind. An invalid left operand is expected to produce no result in
        // both the AND and the OR form.
        return std::vector<uint8_t>{a, op::SCAND, op::TJUMP_FW_S | 2, b, op::TOBOOL, op::RETURN};
    };
    auto orOf = [](uint8_t a, uint8_t b) {
        return std::vector<uint8_t>{a, op::SCOR, op::TJUMP_FW_S | 2, b, op::TOBOOL, op::RETURN};
    };
    EXPECT_EQ(run(andOf(op::CONST_TRUE, op::CONST_1)).result, "true");
    EXPECT_EQ(run(andOf(op::CONST_0, op::CONST_1)).result, "false");
    EXPECT_FALSE(run(andOf(op::CONST_INVALID, op::CONST_1)).hasResult);
    EXPECT_EQ(run(orOf(op::CONST_FALSE, op::CONST_1)).result, "true");
    EXPECT_EQ(run(orOf(op::CONST_TRUE, op::CONST_INVALID)).result, "true");
    EXPECT_FALSE(run(orOf(op::CONST_INVALID, op::CONST_1)).hasResult);

    // A backward loop: i = 0; while (i < 5) i++; return i;
    std::vector<uint8_t> loop = {op::CONST_0,    op::STORE_VAR_S | 0, op::LOAD_VAR_S | 0, op::LOAD_CONST_S | 0,
                                 op::LT,         op::TJUMP_FW_S | 2,  op::INCR_VAR_S | 0, op::JUMP_BW_S | 5,
                                 op::LOAD_VAR_S | 0, op::RETURN};
    // Trace of the jumps. TJUMP_FW_S | 2 at byte 5 lands on byte 8, counting from the byte after
    // the jump. JUMP_BW_S | 5 at byte 7 lands on byte 2, the LOAD_VAR that begins the test,
    // counting from the jump's own byte. The loop runs five increments before 5 < 5 fails.
    EXPECT_EQ(run(loop, 1, [](QxModuleWriter& w) { w.addInteger(5); }).result, "5");
}

// nlocals sets how many variable slots the function declares; error is the code the run must stop
// with.
struct ErrorCase {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t nlocals;
    int32_t error;
};

TEST_F(InterpreterTest, BadBytecodeAndStackMisuseStopWithTheirCodes) {
    const std::vector<ErrorCase> cases = {
        {"forward jump to the end of the code", {op::JUMP_FW_S | 1, op::RETURN_ES}, 0, WI_E_BYTECODE},
        {"backward jump before the start", {op::CONST_1, op::JUMP_BW_S | 2, op::RETURN}, 0, WI_E_BYTECODE},
        {"wide jump operand past the end", {op::JUMP_FW_W, 0x00}, 0, WI_E_BYTECODE},
        {"LOAD_CONST out of range", {op::LOAD_CONST_S | 3, op::RETURN}, 0, WI_E_BYTECODE},
        {"LOAD_VAR out of range", {op::LOAD_VAR_S | 1, op::RETURN}, 1, WI_E_BYTECODE},
        {"STORE_VAR out of range", {op::CONST_1, op::STORE_VAR, 2, op::RETURN_ES}, 2, WI_E_BYTECODE},
        {"CALL of a missing function", {op::CALL_S | 5, op::RETURN}, 0, WI_E_BYTECODE},
        {"CALL_URL with an integer constant", {op::CALL_URL, 0, 0, 0, op::RETURN}, 0, WI_E_BYTECODE},
        {"POP on an empty evaluation stack", {op::POP, op::RETURN_ES}, 0, WI_E_UNDERFLOW},
        {"POP into the variables", {op::POP, op::RETURN_ES}, 2, WI_E_UNDERFLOW},
        {"ADD with one cell", {op::CONST_1, op::ADD, op::RETURN}, 0, WI_E_UNDERFLOW},
        {"RETURN with nothing to return", {op::RETURN}, 1, WI_E_UNDERFLOW},
        {"extra cells above the result", {op::CONST_1, op::CONST_1, op::RETURN}, 1, WI_E_STACKSTATE},
        {"CALL_LIB to library 1 (no floating point)", {op::CALL_LIB, 0, 1, op::RETURN}, 0, WI_E_NOFUNC},
        {"CALL_LIB of a function missing from the table", {op::CALL_LIB, 2, 9, op::RETURN}, 0, WI_E_NOFUNC},
    };
    for (const auto& tc : cases) {
        std::vector<uint8_t> code = tc.code;
        // The pool holds one integer, 7, at index 0. So LOAD_CONST_S | 3 is out of range, and
        // CALL_URL's operand 0 names an integer rather than a URL string.
        Outcome o = run(code, tc.nlocals, [](QxModuleWriter& w) { w.addInteger(7); });
        // Unlike the arithmetic cases, these must stop the run (ok false) with the exact code
        // listed.
        EXPECT_FALSE(o.ok) << tc.what;
        EXPECT_EQ(o.error, tc.error) << tc.what;
    }
}

TEST_F(InterpreterTest, StackOverflowStopsWithoutWritingPastTheStack) {
    // An endless loop of pushes: the 1025th push fails with error 9.
    Outcome pushes = run({op::CONST_1, op::JUMP_BW_S | 1});
    EXPECT_EQ(pushes.error, WI_E_OVERFLOW);
    // Recursion that uses no stack cells is stopped by the activation limit.
    Outcome recursion = run({op::CALL_S | 0, op::RETURN});
    EXPECT_EQ(recursion.error, WI_E_OVERFLOW);
    // A function whose locals do not fit.
    QxModuleWriter w;
    // f has no locals and calls the unnamed function 1. Function 1 asks for 255 locals and calls
    // itself, so each activation reserves another 255 cells.
    w.functions.push_back(fn("f", 0, 0, {op::CALL_S | 1, op::RETURN}));
    w.functions.push_back(fn("", 0, 255, {op::CALL_S | 1, op::RETURN}));
    writePackage("deep", {{"d.wmlsc", w}});
    Outcome locals = callFn("package://deep/d.wmlsc", "f");
    EXPECT_EQ(locals.error, WI_E_OVERFLOW);
    // After the overflow error the stack top is back at its base: no cells from the failed
    // activations stay behind.
    EXPECT_EQ(gWIState.top, gWIState.base);
}

TEST_F(InterpreterTest, ReferencesReadAndWriteTheCallersVariables) {
    // f: var x = 1; g(&x); return x;    g(r): *r = *r + 41
    QxModuleWriter w;
    // The index returned by addInteger goes into the low bits of LOAD_CONST_S, so it must fit
    // there; as the only constant it is 0.
    uint16_t c41 = w.addInteger(41);
    // LOAD_REF 0 pushes a reference to f's variable x and passes it as the argument of function 1.
    // POP drops that call's result before x is read back.
    w.functions.push_back(fn("f", 0, 1,
                             {op::CONST_1, op::STORE_VAR_S | 0, op::LOAD_REF, 0, op::CALL_S | 1, op::POP,
                              op::LOAD_VAR_S | 0, op::RETURN}));
    // The argument slot holds the reference. One copy is dereferenced by LOAD_VALUE and has 41
    // added, and STORE_VALUE writes the sum through the other copy into f's x.
    w.functions.push_back(fn("", 1, 0,
                             {op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 0, op::LOAD_VALUE, uint8_t(op::LOAD_CONST_S | c41),
                              op::ADD, op::STORE_VALUE, op::RETURN}));
    // typeof &x, and LOAD_VALUE of something that is not a reference
    w.functions.push_back(fn("kinds", 0, 1,
                             {op::LOAD_REF, 0, op::TYPEOF, op::CONST_1, op::LOAD_VALUE, op::TYPEOF, op::ADD,
                              op::RETURN}));
    writePackage("r", {{"r.wmlsc", w}});
    EXPECT_EQ(callFn("package://r/r.wmlsc", "f").result, "42");
    EXPECT_EQ(callFn("package://r/r.wmlsc", "kinds").result, "9");  // 5 + 4
}

// ---- natives and externals ----

int gDestroyed = 0;
// Destructor registered with each external. It counts calls in gDestroyed, which the tests compare
// against how many externals should have been released, and frees the int.
void destroyCounter(void* obj) {
    ++gDestroyed;
    int* p = static_cast<int*>(obj);
    QX_MemFree(&p);
}

// Allocates an int holding 7 and wraps it as an external, with destroyCounter run when the
// external is released.
int nativeMake(WmlsValue*, WmlsValue* result) {
    int* obj = nullptr;
    QX_MemMAlloc(&obj, sizeof(int));
    *obj = 7;
    wiSetExternal(result, wiCreateExternal(obj, 99, destroyCounter));
    return 0;
}

// Comparison slot that reports equality for any two externals.
int alwaysEqual(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, 0);
    return 0;
}
// Addition slot: the object's number plus the right operand.
int addObject(WmlsValue* args, WmlsValue* result) {
    // args[0] is the external operand and args[1] the right one. Only an integer right operand
    // sets a result; for any other type the result cell is left as the caller set it.
    int v = *static_cast<int*>(wiExternalOf(&args[0])->object);
    WmlsValue right = args[1];
    if (right.type == WMLS_INTEGER) wiSetInteger(result, v + right.i);
    return 0;
}
int nativeMakeWithOps(WmlsValue* args, WmlsValue* result) {
    // Builds the same int-7 external as make, then attaches the operator table to it.
    nativeMake(args, result);
    // Value-initialised, so every slot except ADD and COMPARE is null.
    WmlsNativeFn table[WMLS_OP_COUNT] = {};
    table[WMLS_OP_ADD] = addObject;
    table[WMLS_OP_COMPARE] = alwaysEqual;
    wiSetExternalOperators(wiExternalOf(result), table);
    return 0;
}
int nativeTwo(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, 2);
    return 0;
}
int nativeConcat(WmlsValue* args, WmlsValue* result) {
    // Both arguments are converted to strings in the caller's cells before their texts are joined,
    // so concat(1, true) gives "1true".
    wiToString(&args[0], true);
    wiToString(&args[1], true);
    std::string s = std::string(wiStrView(&args[0])) + std::string(wiStrView(&args[1]));
    wiSetString(result, s);
    return 0;
}
// Calls back into script from inside a native.
int nativeCallback(WmlsValue*, WmlsValue* result) {
    // A nested script call from inside a native must leave the stack top where it found it; the
    // check runs inside the native, while the outer call is still active.
    WmlsValue* before = gWIState.top;
    bool ok = VM_ScriptCallFunc("package://n/cb.wmlsc", "cb", 1, "21");
    EXPECT_EQ(gWIState.top, before);
    // The result text is owned by this native once fetched and is freed here after being copied
    // into the result; a failed call leaves the result unset.
    char* r = VM_GetResultString();
    if (ok && r) wiSetCString(result, r);
    QX_MemFree(&r);
    return 0;
}

class NativeTest : public InterpreterTest {
protected:
    // Every registration and module targets package n. n.wmlsc holds a stub per native, and
    // cb.wmlsc holds the script that callback invokes.
    void SetUp() override {
        InterpreterTest::SetUp();
        gDestroyed = 0;
        const char* url = "package://n/n.wmlsc";
        ASSERT_TRUE(wmlsRegisterNative(url, "make", 0, nativeMake));
        ASSERT_TRUE(wmlsRegisterNative(url, "makeOps", 0, nativeMakeWithOps));
        ASSERT_TRUE(wmlsRegisterNative(url, "two", 0, nativeMake));
        ASSERT_TRUE(wmlsRegisterNative(url, "two", 0, nativeTwo));  // shadows the first
        ASSERT_TRUE(wmlsRegisterNative(url, "concat", 2, nativeConcat));
        // Registered with 2 arguments while its stub below declares 3, so a call through the stub
        // fails the count check.
        ASSERT_TRUE(wmlsRegisterNative(url, "wrongArgs", 2, nativeTwo));
        ASSERT_TRUE(wmlsRegisterNative(url, "callback", 0, nativeCallback));
        QxModuleWriter stubs;
        // Each stub's CALL_NATIVE operand is its own index in the function pool, taken before it
        // is added. The stub calls order therefore fixes those indices.
        auto stub = [&](const char* name, uint8_t argc) {
            uint8_t self = static_cast<uint8_t>(stubs.functions.size());
            stubs.functions.push_back(fn(name, argc, 0, {op::CALL_NATIVE, self, op::RETURN, op::RETURN_ES}));
        };
        stub("make", 0);
        stub("makeOps", 0);
        stub("two", 0);
        stub("concat", 2);
        stub("wrongArgs", 3);
        // "missing" gets a stub but is never registered, so calling it reaches CALL_NATIVE with no
        // native behind the name.
        stub("missing", 0);
        stub("callback", 0);
        QxModuleWriter cb;
        uint16_t c2 = cb.addInteger(2);
        // cb returns its argument times 2.
        cb.functions.push_back(fn("cb", 1, 0, {op::LOAD_VAR_S | 0, uint8_t(op::LOAD_CONST_S | c2), op::MUL, op::RETURN}));
        writePackage("n", {{"n.wmlsc", stubs}, {"cb.wmlsc", cb}});
    }

    // A caller module in package u whose function "f" runs the given code; c0 = "package://n/n.wmlsc".
    Outcome caller(std::vector<uint8_t> code, uint8_t nlocals, std::initializer_list<std::string> names) {
        // Constant 0 is the URL of n.wmlsc, and the given names follow from index 1. That is why
        // CALL_URL 0, 1, k calls the first name with k arguments.
        QxModuleWriter w;
        w.addString("package://n/n.wmlsc");
        for (const auto& n : names) w.addString(n);
        w.functions.push_back(fn("f", 0, nlocals, std::move(code)));
        writePackage("u", {{"u.wmlsc", w}});
        Outcome o = callFn("package://u/u.wmlsc", "f");
        // Package u is unloaded after every call so the next caller's module is written and loaded
        // fresh.
        wmlsUnloadPackage("package://u");
        return o;
    }
};

TEST_F(NativeTest, NativesAreFoundByNameAndChecked) {
    EXPECT_EQ(caller({op::CALL_URL, 0, 1, 0, op::RETURN}, 0, {"two"}).result, "2");
    // A name that was never registered gives invalid and the script goes on.
    Outcome missing = caller({op::CALL_URL, 0, 1, 0, op::TYPEOF, op::RETURN}, 0, {"missing"});
    EXPECT_TRUE(missing.ok);
    // TYPEOF of the invalid result is 4, and the run still ends successfully.
    EXPECT_EQ(missing.result, "4");
    // Registered with 2 arguments, declared with 3.
    Outcome wrong = caller({op::CONST_1, op::CONST_1, op::CONST_1, op::CALL_URL, 0, 1, 3, op::RETURN}, 0, {"wrongArgs"});
    EXPECT_EQ(wrong.error, WI_E_ARGS);
    // Arguments are converted in place and the result replaces them.
    Outcome cat = caller({op::CONST_1, op::CONST_TRUE, op::CALL_URL, 0, 1, 2, op::RETURN}, 0, {"concat"});
    EXPECT_EQ(cat.result, "1true");
}

TEST_F(NativeTest, CallUrlFailuresHaveTheirCodes) {
    // The URL comes from constant 1 and the function name "f" from constant 2; no package exists
    // at that URL.
    EXPECT_EQ(caller({op::CALL_URL, 1, 2, 0, op::RETURN}, 0, {"package://nowhere/x.wmlsc", "f"}).error, WI_E_NOMODULE);
    // A name with no function in n.wmlsc fails the call, unlike "missing", which exists as a stub
    // and only yields invalid.
    EXPECT_EQ(caller({op::CALL_URL, 0, 1, 0, op::RETURN}, 0, {"nosuchfunction"}).error, WI_E_NOTFOUND);
    // "two" is declared with no arguments, so passing one is refused.
    EXPECT_EQ(caller({op::CONST_1, op::CALL_URL, 0, 1, 1, op::RETURN}, 0, {"two"}).error, WI_E_ARGS);
}

TEST_F(NativeTest, ExternalsLiveWhileAVariableHoldsThem) {
    // var x = make(); var y = x; return typeof x;  -> released once, at the end of f
    Outcome o = caller({op::CALL_URL, 0, 1, 0, op::STORE_VAR_S | 0, op::LOAD_VAR_S | 0, op::STORE_VAR_S | 1,
                        op::LOAD_VAR_S | 1, op::TYPEOF, op::RETURN},
                       2, {"make"});
    // TYPEOF of an external gives 6.
    EXPECT_EQ(o.result, "6");
    // Two variables held the same external, yet the destructor ran once, when f's locals were
    // released.
    EXPECT_EQ(gDestroyed, 1);
    // A temporary external is released when it is popped.
    caller({op::CALL_URL, 0, 1, 0, op::POP, op::RETURN_ES}, 0, {"make"});
    EXPECT_EQ(gDestroyed, 2);
    // Returned to the host, the external is released with the result.
    caller({op::CALL_URL, 0, 1, 0, op::RETURN}, 0, {"make"});
    EXPECT_EQ(gDestroyed, 3);
    // INC_REF keeps it alive past the variable; DEC_REF gives it back.
    caller({op::CALL_URL, 0, 1, 0, op::QX_WMLS_INC_REF, op::QX_WMLS_DEC_REF, op::POP, op::RETURN_ES}, 0, {"make"});
    EXPECT_EQ(gDestroyed, 4);
}

TEST_F(NativeTest, OperatorTablesOfExternals) {
    // make() + 1 through the ADD slot (the object holds 7)
    EXPECT_EQ(caller({op::CALL_URL, 0, 1, 0, op::CONST_1, op::ADD, op::RETURN}, 0, {"makeOps"}).result, "8");
    // EQ uses the comparison slot; NE compares identity only.
    Outcome eq = caller({op::CALL_URL, 0, 1, 0, op::CALL_URL, 0, 1, 0, op::EQ, op::RETURN}, 0, {"makeOps"});
    // The two make calls create separate objects, yet EQ reports true because the comparison slot
    // always returns 0.
    EXPECT_EQ(eq.result, "true");
    Outcome ne = caller({op::CALL_URL, 0, 1, 0, op::CALL_URL, 0, 1, 0, op::NE, op::RETURN}, 0, {"makeOps"});
    // The same two distinct objects are unequal by identity, so NE gives true.
    EXPECT_EQ(ne.result, "true");
    Outcome same = caller({op::CALL_URL, 0, 1, 0, op::STORE_VAR_S | 0, op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 0, op::NE,
                           op::RETURN},
                          1, {"makeOps"});
    // Both operands are the one object held in variable 0, so NE gives false.
    EXPECT_EQ(same.result, "false");
}

TEST_F(NativeTest, NativesMayCallBackIntoScript) {
    // The 1 pushed first must survive the nested script call made inside the native; ADD then
    // joins it with the string "42".
    Outcome o = caller({op::CONST_1, op::CALL_URL, 0, 1, 0, op::ADD, op::RETURN}, 0, {"callback"});
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.result, "142");  // 1 + the text of "21" * 2
}

TEST_F(NativeTest, HostCallChecksTheArgumentCount) {
    // Clearing the last result first makes the null check after the failing call meaningful.
    QX_MemFree(&gLastResult);
    // concat needs two arguments and gets one, so the host call fails with WI_E_ARGS and stores no
    // result.
    EXPECT_FALSE(VM_ScriptCallFunc("package://n/n.wmlsc", "concat", 1, "x"));
    EXPECT_EQ(wiGetError(), WI_E_ARGS);
    EXPECT_EQ(gLastResult, nullptr);
    EXPECT_TRUE(VM_ScriptCallFunc("package://n/cb.wmlsc", "cb", 1, "5"));
    EXPECT_EQ(VM_GetResultDWord(), 10u);
    // The argument count comes from the module's stub declaration. An unknown function or an
    // unknown package gives -1.
    EXPECT_EQ(Wmls_utilGetArguments("package://n/n.wmlsc", "concat"), 2);
    EXPECT_EQ(Wmls_utilGetArguments("package://n/n.wmlsc", "nothing"), -1);
    EXPECT_EQ(Wmls_utilGetArguments("package://zz/n.wmlsc", "concat"), -1);
}

TEST_F(NativeTest, BuiltInMethodCallsFromC) {
    WmlsValue a{}, b{}, r{};
    wiSetInteger(&a, 4);
    wiSetCString(&b, "x");
    // The result cell starts invalid; the return value is the type the native left in it.
    r.type = WMLS_INVALID;
    EXPECT_EQ(utilCallBuiltInMethod(nativeConcat, &r, 2, &a, &b), WMLS_STRING);
    EXPECT_EQ(wiStrView(&r), "4x");
    // The caller's cells are not converted: the native worked on copies.
    EXPECT_EQ(a.type, WMLS_INTEGER);
    // Only the string cells b and r need releasing; the integer a holds nothing to free.
    wiValueRelease(&b, false);
    wiValueRelease(&r, false);
}

}  // namespace
