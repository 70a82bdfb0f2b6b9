// Compile errors: each case names the exact position and message.
#include <gtest/gtest.h>

#include <string>

#include "tools/tests/tools_test_util.h"

namespace {

// One row of the error table: the name gtest gives the case, a whole source, and the single line
// compileError must return for it, with the file always called t.wmls.
struct ErrorCase {
    const char* name;
    std::string source;
    const char* expected;  // "t.wmls:LINE:COL: error: message"
};

std::string inFunction(const std::string& body) { return "extern function f() {\n" + body + "\n}\n"; }

std::string manyLocals(int n) {
    std::string s = "extern function f() {\n";
    for (int i = 0; i < n; ++i) s += "  var v" + std::to_string(i) + ";\n";
    return s + "}\n";
}

std::string manyFunctions(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "function g" + std::to_string(i) + "() {}\n";
    return s;
}

std::string manyConstants(int n) {
    std::string s = "extern function f() {\n  var x;\n";
    for (int i = 0; i < n; ++i) s += "  x = " + std::to_string(1000 + i) + ";\n";
    return s + "}\n";
}

// At two bytes per statement, 33000 statements give 66000 bytes, and the expected message counts
// 66001, so one more byte closes the function; 32767 statements then come to exactly 65535.
std::string longFunction(int statements) {
    std::string s = "extern function f(x, y) {\n";
    for (int i = 0; i < statements; ++i) s += "  x = y;\n";  // 2 bytes each
    return s + "}\n";
}

// "  return " fills columns 1 to 9, so the k-th '(' is at column 9 + k; the error at column 210
// falls on the 201st, the first one beyond 200 levels.
std::string deepParentheses(int n) { return inFunction("  return " + std::string(n, '(') + "1" + std::string(n, ')') + ";"); }

// Lets gtest print a failing case by its name and not as a dump of the struct, whose source runs
// to tens of thousands of lines for the limit cases.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

// compileError returns either "(compiled)" or the full diagnostic text, so the right message at a
// wrong line or column still fails.
TEST_P(CompileErrors, ReportsPositionAndMessage) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(compileError(c.source), c.expected);
}

const ErrorCase kCases[] = {
    {"FloatLiteral", inFunction("  return 1.5;"),
     "t.wmls:2:10: error: floating-point literals are not supported (the VM has no floating point)"},
    {"FloatExponent", inFunction("  var x = 2e3;"),
     "t.wmls:2:11: error: floating-point literals are not supported (the VM has no floating point)"},
    {"FloatLeadingDot", inFunction("  var x = .5;"),
     "t.wmls:2:11: error: floating-point literals are not supported (the VM has no floating point)"},
    {"NonLatin1Character", inFunction("  var s = \"\xE2\x82\xAC\";"),
     "t.wmls:2:12: error: character U+20AC is outside ISO 8859-1"},
    {"NonLatin1Escape", inFunction("  var s = \"a\\u0100\";"),
     "t.wmls:2:13: error: character U+0100 is outside ISO 8859-1"},
    {"InvalidUtf8", "// \xFF\nextern function f() {}\n", "t.wmls:1:4: error: invalid UTF-8 byte 0xFF"},
    {"UndefinedVariable", inFunction("  return y;"), "t.wmls:2:10: error: undefined variable 'y'"},
    {"VariableUsedBeforeDeclaration", inFunction("  x = 1;\n  var x;"), "t.wmls:2:3: error: undefined variable 'x'"},
    {"VariableInOwnInitialiser", inFunction("  var x = x;"), "t.wmls:2:11: error: undefined variable 'x'"},
    {"RedeclaredParameter", "extern function f(a) {\n  var a;\n}\n",
     "t.wmls:2:7: error: variable 'a' already declared in this function"},
    {"WrongLibraryArgumentCount", inFunction("  return Lang.abs(1, 2);"),
     "t.wmls:2:10: error: Lang.abs expects 1 argument, 2 given"},
    {"WrongLibraryArgumentCountNone", inFunction("  return String.subString(\"a\");"),
     "t.wmls:2:10: error: String.subString expects 3 arguments, 1 given"},
    {"UnknownLibraryFunction", inFunction("  return Lang.absolute(1);"),
     "t.wmls:2:15: error: unknown function 'Lang.absolute'"},
    {"UnknownLibrary", inFunction("  return Foo.bar();"), "t.wmls:2:10: error: unknown library 'Foo'"},
    {"FloatLibraryDoesNotExist", inFunction("  return Float.ceil(1);"), "t.wmls:2:10: error: unknown library 'Float'"},
    {"BreakOutsideLoop", inFunction("  break;"), "t.wmls:2:3: error: 'break' outside a loop"},
    {"ContinueOutsideLoop", inFunction("  if (1) continue;"), "t.wmls:2:10: error: 'continue' outside a loop"},
    {"TooManyLocals", manyLocals(256),
     "t.wmls:257:7: error: too many local variables in function 'f' (at most 255 arguments and variables)"},
    {"DuplicateFunction", "function g() {}\nfunction g() {}\n", "t.wmls:2:10: error: function 'g' already declared"},
    {"TooManyFunctions", manyFunctions(256), "t.wmls:256:1: error: too many functions (at most 255)"},
    {"UnterminatedString", inFunction("  var s = \"abc;"), "t.wmls:2:11: error: unterminated string literal"},
    {"UnterminatedStringAtEnd", "extern function f() { var s = 'abc", "t.wmls:1:31: error: unterminated string literal"},
    {"UnterminatedComment", "/* no end\nextern function f() {}\n", "t.wmls:1:1: error: unterminated comment"},
    {"InvalidEscape", inFunction("  var s = \"\\q\";"), "t.wmls:2:12: error: invalid escape sequence '\\q'"},
    {"ShortHexEscape", inFunction("  var s = \"\\x4\";"),
     "t.wmls:2:12: error: invalid escape sequence: \\x needs two hexadecimal digits"},
    {"IntegerTooLarge", inFunction("  return 2147483648;"), "t.wmls:2:10: error: integer literal out of range"},
    {"HexTooLarge", inFunction("  return 0x100000000;"), "t.wmls:2:10: error: integer literal out of range"},
    {"InvalidOctal", inFunction("  return 09;"), "t.wmls:2:10: error: invalid octal literal"},
    {"LetterAfterNumber", inFunction("  return 12ab;"), "t.wmls:2:10: error: invalid number"},
    {"ReservedWord", inFunction("  var class;"), "t.wmls:2:7: error: 'class' is a reserved word"},
    {"MissingSemicolon", inFunction("  var x = 1"), "t.wmls:3:1: error: expected ';' after the variable declaration, found '}'"},
    {"AssignToNonVariable", inFunction("  1 = 2;"),
     "t.wmls:2:5: error: invalid assignment target: '=' needs a variable or '*reference' on its left"},
    {"IncrementNonVariable", inFunction("  return 1++;"), "t.wmls:2:11: error: '++' needs a variable or '*reference'"},
    {"ReferenceOfNonVariable", inFunction("  return &1;"), "t.wmls:2:10: error: '&' needs a variable"},
    {"UndefinedFunction", inFunction("  return h();"), "t.wmls:2:10: error: undefined function 'h'"},
    {"LocalCallArgumentCount", "function g(a, b) { return a; }\nextern function f() {\n  return g(1);\n}\n",
     "t.wmls:3:10: error: function 'g' expects 2 arguments, 1 given"},
    {"UndeclaredUrlName", inFunction("  return Other#run();"),
     "t.wmls:2:10: error: undeclared url name 'Other' (declare it with 'use url')"},
    {"DuplicateUrlName", "use url A \"x\";\nuse url A \"y\";\nextern function f() {}\n",
     "t.wmls:2:9: error: url name 'A' already declared"},
    {"PragmaAfterFunction", "extern function f() {}\nuse url A \"x\";\n",
     "t.wmls:2:1: error: pragmas must come before the functions"},
    {"TwoAccessPragmas", "use access domain \"a\";\nuse access path \"/b\";\nextern function f() {}\n",
     "t.wmls:2:1: error: only one access pragma is allowed"},
    {"NativeNotExtern", "native function n(a);\n", "t.wmls:1:1: error: a native function must be extern"},
    {"NativeWithBody", "extern native function n(a) { return a; }\n",
     "t.wmls:1:29: error: a native function has no body: end its declaration with ';'"},
    {"IntrinsicNameReserved", inFunction("  var incref;"), "t.wmls:2:7: error: 'incref' is reserved (reference count intrinsic)"},
    {"IntrinsicArgumentCount", inFunction("  return decref(1, 2);"), "t.wmls:2:10: error: decref expects 1 argument, 2 given"},
    {"NoFunction", "use url A \"x\";\n", "t.wmls:2:1: error: a compilation unit needs at least one function"},
    {"NestedFunction", "extern function f() {\n  function g() {}\n}\n",
     "t.wmls:2:3: error: functions cannot be nested (missing '}' before this function?)"},
    {"UnexpectedCharacter", inFunction("  return 1 @ 2;"), "t.wmls:2:12: error: unexpected character '@'"},
    {"TooDeeplyNested", deepParentheses(300), "t.wmls:2:210: error: expressions nested too deeply (more than 200 levels)"},
    {"TooManyConstants", manyConstants(16384), "t.wmls:16386:7: error: too many constants (at most 16383)"},
    {"StringTooLong", inFunction("  return \"" + std::string(65536, 'a') + "\";"),
     "t.wmls:2:10: error: string constant of 65536 bytes (at most 65535)"},
    {"ExportedNameTooLong", "extern function " + std::string(256, 'n') + "() {}\n",
     "t.wmls:1:17: error: function name longer than 255 bytes"},
    {"FunctionTooLarge", longFunction(33000), "t.wmls:1:17: error: function 'f' is too large (66001 bytes of code, at most 65535)"},
};

// The fourth argument names each instance after its row, so row names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CompileErrors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// qxCompile must both fail and leave out empty, and the diagnostic carries the file name given to
// this call, x.wmls, not t.wmls.
TEST(CompileErrorsOutput, NoBytesOnError) {
    // Starts non-empty so the emptiness check below proves the call cleared the vector, not just
    // that it appended nothing.
    std::vector<uint8_t> out{1, 2, 3};
    QxDiagnostic err;
    EXPECT_FALSE(qxCompile(inFunction("  return 1.5;"), "x.wmls", QxCompileOptions{}, out, &err));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(err.file, "x.wmls");
    // Only the file and line are checked here; FloatLiteral in the table covers the column and
    // text of this same error.
    EXPECT_EQ(err.line, 2u);
}

// Each case is one step below its counterpart in the error table, so the two together pin each
// limit to its exact count.
TEST(CompileErrorsOutput, LimitsThatStillFit) {
    // 255 slots, 16383 constants and 255 functions are allowed.
    EXPECT_EQ(compileError(manyLocals(255)), "(compiled)");
    EXPECT_EQ(compileError(manyConstants(16383)), "(compiled)");
    EXPECT_EQ(compileError(manyFunctions(255)), "(compiled)");
    EXPECT_EQ(compileError(longFunction(32767)), "(compiled)");  // 65535 bytes exactly
}

// ---- warnings: code that compiles but gives invalid on this terminal ----

struct WarningCase {
    const char* name;
    std::string source;
    std::vector<std::string> warnings;  // "LINE:COL: warning: message", in source order
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

// Shared tail of every division warning; each case puts the operator itself, '/' or '/=', in front
// of it.
const std::string kDivide =
    "divides as floating point, which this terminal does not have: the result is always invalid (use 'div' to "
    "divide integers)";
// Tail of the warnings for Dialogs.input and Dialogs.inputMoney; the other_dialogs row shows that
// Dialogs.confirm draws no warning.
const std::string kInputInstead = "always gives invalid on this terminal: use the input field module "
                                  "\"package://libs#ui/input.wmlsc\" instead";

class CompileWarnings : public ::testing::TestWithParam<WarningCase> {};

// A warning must not stop compilation: qxCompile still succeeds and fills out, and every reported
// diagnostic has its warning flag set.
TEST_P(CompileWarnings, ReportedAndTheModuleIsMade) {
    const WarningCase& c = GetParam();
    std::vector<QxDiagnostic> warnings;
    QxCompileOptions options;
    // Warnings are collected only when options.warnings points at a vector; CompileWarningsOff
    // compiles with the pointer left unset.
    options.warnings = &warnings;
    std::vector<uint8_t> out;
    QxDiagnostic err;
    ASSERT_TRUE(qxCompile(c.source, "w.wmls", options, out, &err)) << err.text();
    EXPECT_FALSE(out.empty());
    std::vector<std::string> got;
    for (const QxDiagnostic& w : warnings) {
        EXPECT_TRUE(w.warning);
        got.push_back(w.text());
    }
    std::vector<std::string> want;
    // Rows hold only "LINE:COL: ..." text; the file name passed to qxCompile is prefixed here to
    // match what QxDiagnostic::text() gives.
    for (const std::string& w : c.warnings) want.push_back("w.wmls:" + w);
    // Compared as whole vectors, so order matters: two_in_a_chain expects the '/' at column 12
    // before the one at column 16.
    EXPECT_EQ(got, want);
}

// integer_division_is_fine and a_slash_in_a_string_or_comment expect an empty list, so div, div=
// and a '/' inside a string or comment must raise no warning.
INSTANTIATE_TEST_SUITE_P(
    Table, CompileWarnings,
    ::testing::Values(
        WarningCase{"division", inFunction("  return 10 / 2;"), {"2:13: warning: '/' " + kDivide}},
        WarningCase{"divide_assign", inFunction("  var a = 10;\n  a /= 2;"), {"3:5: warning: '/=' " + kDivide}},
        WarningCase{"two_in_a_chain", inFunction("  return 8 / 2 / 2;"),
                    {"2:12: warning: '/' " + kDivide, "2:16: warning: '/' " + kDivide}},
        WarningCase{"integer_division_is_fine", inFunction("  var a = 10 div 2;\n  a div= 2;\n  return a % 3;"), {}},
        WarningCase{"a_slash_in_a_string_or_comment", inFunction("  // 1 / 2\n  return \"a/b\";"), {}},
        WarningCase{"dialogs_input", inFunction("  return Dialogs.input(\"Valor\", \"\", \"N\", 5);"),
                    {"2:10: warning: Dialogs.input " + kInputInstead}},
        WarningCase{"dialogs_input_money", inFunction("  return Dialogs.inputMoney(\"Valor\", 0, 5, 0, 1, 2, 3);"),
                    {"2:10: warning: Dialogs.inputMoney " + kInputInstead}},
        WarningCase{"other_dialogs", inFunction("  return Dialogs.confirm(\"ok?\", \"S\", \"N\");"), {}}),
    [](const ::testing::TestParamInfo<WarningCase>& i) { return std::string(i.param.name); });

// Without a place for warnings the compiler keeps them to itself.
TEST(CompileWarningsOff, NoPlaceForThem) {
    std::vector<uint8_t> out;
    QxDiagnostic err;
    // Same source as the division row; with no vector to fill, the only thing checked is that the
    // compile still succeeds.
    EXPECT_TRUE(qxCompile(inFunction("  return 10 / 2;"), "w.wmls", QxCompileOptions{}, out, &err));
}

}  // namespace
