// qxdis: listings of compiled and standard modules, and malformed files.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/qxdis/disassembler.h"
#include "tools/tests/tools_test_util.h"

namespace {

namespace op = qxop;

using Bytes = std::vector<uint8_t>;

// Runs qxDisassemble and, if it refuses, records a non-fatal failure carrying the reported error.
// The test keeps going and checks its expectations against whatever text came back.
std::string listing(const Bytes& file) {
    std::string text, err;
    EXPECT_TRUE(qxDisassemble(file.data(), file.size(), text, &err)) << err;
    return text;
}

// Returns the error message when disassembly is refused, and the sentinel "(listed)" when it
// succeeds, so a caller compares a single string either way. On refusal it also requires that no
// partial listing was left in the output text.
std::string failure(const Bytes& file) {
    std::string text, err;
    if (qxDisassemble(file.data(), file.size(), text, &err)) return "(listed)";
    EXPECT_TRUE(text.empty());
    return err;
}

// Compiles under the fixed file name "t.wmls". scramble selects the scrambled output, which the
// tests recognise by version byte 0x02. A compile failure is recorded with the diagnostic text,
// and the test still receives whatever bytes were written.
Bytes compileFile(const std::string& src, bool scramble = false) {
    Bytes out;
    QxDiagnostic err;
    QxCompileOptions opt;
    opt.scramble = scramble;
    EXPECT_TRUE(qxCompile(src, "t.wmls", opt, out, &err)) << err.text();
    return out;
}

// One module that reaches several annotation paths of the listing: a url, an access and a meta
// declaration, a non-ASCII escape, a loop, and library, URL, local and native calls.
const char* kSample =
    "use url Peer \"package://p/peer.wmlsc\";\n"
    "use access domain \"example.com\";\n"
    "use meta user agent \"k\" \"v\" \"s\";\n"
    "extern function main(n) {\n"
    "  var s = \"caf\\u00e9\";\n"
    "  while (n > 0) n--;\n"
    "  return String.length(s) + Peer#run(n) + helper() + nat(1);\n"
    "}\n"
    "function helper() { return System.getGlobal(\"x\"); }\n"
    "extern native function nat(a);\n";

// Checks substrings rather than the whole listing, so details that are not asserted can change
// freely. The function headers end at ", " so their byte counts are left unchecked.
TEST(Disassembler, ListsCompiledModule) {
    const std::string text = listing(compileFile(kSample));
    const char* expected[] = {
        "version 0x01\n",
        "constants: 8 (character set 4, ISO-8859-1)\n",
        "  #0     string \"example.com\"\n",
        "  #4     string \"caf\xC3\xA9\"\n",
        "pragmas: 2\n",
        "  #0     access domain #0 \"example.com\"\n",
        "  #1     user agent property and scheme #1 \"k\" #2 \"v\" #3 \"s\"\n",
        "functions: 3, exported names: 2\n",
        "function 0 main: 1 argument, 1 local, ",
        "  0000: 54                  LOAD_CONST_S 4    ; \"caf\xC3\xA9\"\n",
        "  0005: c3                  TJUMP_FW_S 3    ; -> 0009\n",
        "  0008: a6                  JUMP_BW_S 6    ; -> 0002\n",
        "CALL_LIB_S 0 2    ; String.length\n",
        "CALL_URL 5 6 1    ; \"package://p/peer.wmlsc\" # \"run\"\n",
        "CALL_S 1    ; function 1\n",
        "CALL_S 2    ; nat\n",
        "function 1 (local): 0 arguments, 0 locals, ",
        "CALL_LIB 24 9    ; System.getGlobal\n",
        "function 2 nat: 1 argument, 0 locals, 4 bytes\n",
        "  0000: 7d 02               CALL_NATIVE 2    ; native nat\n",
        "  0003: 3b                  RETURN_ES\n",
    };
    // Each missing fragment is reported on its own, together with the full listing.
    for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << "missing: " << e << "\n" << text;
    // A module compiled from valid source is expected to produce no "notes:" section at all.
    EXPECT_EQ(text.find("notes:"), std::string::npos) << text;
}

TEST(Disassembler, ScrambledModuleListsInClear) {
    const std::string clear = listing(compileFile(kSample));
    std::string scrambled = listing(compileFile(kSample, true));
    // rfind with position 0 only matches at the very start, so this asserts the header is the
    // first line.
    ASSERT_EQ(scrambled.rfind("version 0x02 (scrambled)\n", 0), 0u);
    scrambled.replace(0, std::string("version 0x02 (scrambled)").size(), "version 0x01");
    EXPECT_EQ(scrambled, clear);
}

// A module as a standard compiler writes it: UTF-8 strings, a float constant.
TEST(Disassembler, ReadsStandardModules) {
    // The module is built with the writer directly, to get a float constant and character set 106,
    // which the compiled sample does not produce.
    QxModuleWriter w;
    w.characterSet = 106;
    QxModuleWriter::Constant f;
    // A Raw constant carries its encoded bytes as given, which lets the test supply a kind the
    // writer has no helper for.
    f.kind = QxModuleWriter::Constant::Kind::Raw;
    f.bytes = std::string("\x03\x3F\xC0\x00\x00", 5);  // 1.5
    w.constants.push_back(f);
    w.addString("\xC3\xA9t\xC3\xA9");  // "été" in UTF-8
    w.addInteger(-2);
    QxModuleWriter::Function fn;
    fn.name = "f";
    // Constant indices follow insertion order: 0 is the float, 1 the string, 2 the integer.
    fn.code = {op::LOAD_CONST_S | 0, op::LOAD_CONST_S | 1, op::ADD, op::LOAD_CONST_S | 2, op::ADD, op::RETURN, op::RETURN_ES};
    w.functions.push_back(fn);
    Bytes file;
    ASSERT_TRUE(w.write(file, nullptr));
    const std::string text = listing(file);
    EXPECT_NE(text.find("constants: 3 (character set 106, UTF-8)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  #0     float  float 1.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  #1     string \"\xC3\xA9t\xC3\xA9\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  #2     int8   -2\n"), std::string::npos) << text;
    // The float is both listed and flagged, so qxDisassemble still succeeds while reporting it.
    EXPECT_NE(text.find("constant 0 is a float"), std::string::npos) << text;
}

// Bad instructions must be annotated in the listing rather than make qxDisassemble fail.
TEST(Disassembler, FlagsBadCodeWithoutFailing) {
    QxModuleWriter w;
    QxModuleWriter::Function fn;
    fn.name = "f";
    // Layout: JUMP_FW_S|1 at 0000, CALL_LIB_S|3 with operand 99 at 0001-0002, LOAD_CONST 7 at
    // 0003-0004, and LOAD_VAR at 0005 with no operand byte left.
    fn.code = {op::JUMP_FW_S | 1, op::CALL_LIB_S | 3, 99, op::LOAD_CONST, 7, op::LOAD_VAR};  // jump past the end, unknown library, missing constant, truncated operand
    w.functions.push_back(fn);
    Bytes file;
    ASSERT_TRUE(w.write(file, nullptr));
    const std::string text = listing(file);
    // The target is 0+1+1 = 2, the operand byte of CALL_LIB_S rather than an instruction start.
    // The listing shows it without any note.
    EXPECT_NE(text.find("JUMP_FW_S 1    ; -> 0002\n"), std::string::npos) << text;  // lands inside CALL_LIB_S
    EXPECT_NE(text.find("CALL_LIB_S 3 99    ; (not in the library table)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LOAD_CONST 7    ; (no such constant)\n"), std::string::npos) << text;
    // The truncated instruction is shown with only the one byte that exists.
    EXPECT_NE(text.find("  0005: 0e  LOAD_VAR (operands run past the end of the code)\n"), std::string::npos) << text;

    // TJUMP_FW_S 5 at 0000 aims at 0+1+5 = 6, but the code is only 2 bytes long.
    fn.code = {op::TJUMP_FW_S | 5, op::RETURN_ES};
    w.functions[0] = fn;
    ASSERT_TRUE(w.write(file, nullptr));
    EXPECT_NE(listing(file).find("TJUMP_FW_S 5    ; -> 0006 (outside the code)\n"), std::string::npos);
}

// name is what PrintTo shows for the case. error is the exact expected message, including its
// category prefix and the offset.
struct MalformedCase {
    const char* name;
    Bytes file;
    const char* error;
};

// gtest finds PrintTo by argument-dependent lookup, so failure output shows the case name instead
// of a byte dump of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

// Compares the full message, so any change to the reader's wording or reported offset must be
// mirrored here.
TEST_P(Malformed, ClearMessage) { EXPECT_EQ(failure(GetParam().file), GetParam().error); }

// Messages fall into three categories: "not a module" for an unknown version byte, "malformed
// module" for broken structure, and "unsupported module" for a valid but unhandled form. Each
// message ends with the offset where the reader noticed the problem.
INSTANTIATE_TEST_SUITE_P(
    Files, Malformed,
    ::testing::Values(
        MalformedCase{"Empty", {}, "malformed module: empty file at offset 0"},
        MalformedCase{"Version3", {0x03, 0x00}, "not a module: unsupported version byte 0x03 at offset 0"},
        MalformedCase{"Version11", {0x11, 0x00}, "not a module: unsupported version byte 0x11 at offset 0"},
        MalformedCase{"TruncatedCodeSize", {0x01, 0x80}, "malformed module: bad or truncated code size at offset 1"},
        MalformedCase{"CodeSizeTooLong", {0x01, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01},
                      "malformed module: bad or truncated code size at offset 1"},
        MalformedCase{"ConstantCountTooLong", {0x01, 0x05, 0x81, 0x81, 0x81, 0x01},
                      "malformed module: bad or truncated number of constants at offset 2"},
        MalformedCase{"UnknownConstantType", {0x01, 0x05, 0x01, 0x04, 0x09},
                      "malformed module: constant 0 has unknown type 9 at offset 4"},
        MalformedCase{"ExternalEncodingString", {0x01, 0x05, 0x01, 0x04, 0x06, 0x00},
                      "unsupported module: constant 0 is a string with an external character encoding (type 6) at offset 4"},
        MalformedCase{"StringPastEnd", {0x01, 0x05, 0x01, 0x04, 0x04, 0x10, 'a'},
                      "malformed module: string constant 0 runs past the end of the file at offset 4"},
        MalformedCase{"TruncatedInteger", {0x01, 0x05, 0x01, 0x04, 0x02, 0x00, 0x00},
                      "malformed module: truncated 32-bit integer constant at offset 4"},
        MalformedCase{"UnknownPragma", {0x01, 0x05, 0x00, 0x04, 0x01, 0x07},
                      "malformed module: pragma 0 has unknown type 7 at offset 5"},
        MalformedCase{"MissingFunctionPool", {0x01, 0x03, 0x00, 0x04, 0x00},
                      "malformed module: missing number of functions at offset 5"},
        MalformedCase{"NamePastEnd", {0x01, 0x05, 0x00, 0x04, 0x00, 0x01, 0x01, 0x00, 0x09, 'a'},
                      "malformed module: truncated function name table (name 0) at offset 7"},
        MalformedCase{"CodePastEnd", {0x01, 0x05, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, op::RETURN_ES},
                      "malformed module: code of function 0 runs past the end of the file at offset 10"}));

// Every strict prefix of a valid module, the empty one included, must be refused with a non-empty
// message. A prefix that lists would mean the reader accepted data that is missing.
TEST(Disassembler, EveryTruncationFailsCleanly) {
    const Bytes file = compileFile(kSample);
    for (size_t n = 0; n < file.size(); ++n) {
        Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
        std::string err = failure(prefix);
        EXPECT_NE(err, "(listed)") << "prefix of " << n << " bytes";
        EXPECT_FALSE(err.empty());
    }
}

// Random damage to a valid module: never a crash or overrun (the sanitizer
// build checks the memory side), always either a listing or a message.
TEST(Disassembler, SurvivesRandomDamage) {
    const Bytes good = compileFile(kSample);
    // The fixed seed makes the damage pattern the same on every run, so a failing round can be
    // reproduced.
    std::mt19937 rng(12345);
    int listed = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes f = good;
        // Each round applies between 1 and 4 edits.
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % f.size();
            // The four kinds of damage are: overwrite a byte, flip one bit, insert a random byte,
            // delete a byte. Deletion is skipped at size 1, so f never becomes empty and rng() %
            // f.size() never divides by zero.
            switch (rng() % 4) {
                case 0: f[at] = static_cast<uint8_t>(rng()); break;
                case 1: f[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 2: f.insert(f.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
                default: if (f.size() > 1) f.erase(f.begin() + static_cast<long>(at)); break;
            }
        }
        std::string text, err;
        if (qxDisassemble(f.data(), f.size(), text, &err)) {
            ++listed;
            EXPECT_FALSE(text.empty());
        } else {
            ++refused;
            EXPECT_FALSE(err.empty());
        }
    }
    // Both outcomes must occur at least once. This shows the damage neither always breaks the file
    // nor always misses the parts that are checked.
    EXPECT_GT(listed, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
