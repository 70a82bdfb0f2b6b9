// The compiler on hostile input: deep nesting, long chains and random damage
// end in a result or a positioned error, never a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tools/tests/tools_test_util.h"

namespace {

TEST(CompilerRobustness, DeepNestingIsAnErrorNotACrash) {
    std::string blocks = "extern function f() {\n" + std::string(5000, '{') + std::string(5000, '}') + "\n}\n";
    EXPECT_EQ(compileError(blocks), "t.wmls:2:1001: error: statements nested too deeply (more than 1000 levels)");
    // "return " ends at column 30, so the run of '-' starts at column 31; column 429 is 398
    // columns, that is 199 "--" tokens, further on.
    std::string minus = "extern function f(a) { return " + std::string(20000, '-') + "a; }";  // "--" tokens: 2 columns per level
    EXPECT_EQ(compileError(minus), "t.wmls:1:429: error: expressions nested too deeply (more than 200 levels)");
    std::string ifs = "extern function f(a) {\n";
    for (int i = 0; i < 900; ++i) ifs += "if (a == " + std::to_string(i) + ") a = 1; else\n";
    ifs += "a = 2;\n}\n";
    EXPECT_EQ(compileError(ifs), "(compiled)");  // long else-if chains are fine
}

TEST(CompilerRobustness, LongOperatorChainsCompile) {
    std::string sum = "extern function f(a) { return a";
    for (int i = 0; i < 20000; ++i) sum += i % 2 ? " + a" : " - a";
    sum += "; }";
    QxModuleWriter m = compileOk(sum);
    ASSERT_EQ(m.functions.size(), 1u);
    // One byte for the first a, two for each of the 20000 operand-and-operator pairs, and two
    // bytes that end the function.
    EXPECT_EQ(m.functions[0].code.size(), 1 + 20000 * 2 + 2u);
    expectWellFormed(m.functions[0].code, "chain");

    std::string ands = "extern function f(a) { return a";
    for (int i = 0; i < 5000; ++i) ands += " && a";
    ands += "; }";
    expectWellFormed(compileOk(ands).functions[0].code, "and chain");
}

TEST(CompilerRobustness, RandomDamageGivesResultOrPositionedError) {
    const std::string source = readText(std::filesystem::path(QX_CORPUS_DIR) / "operators.wmls");
    ASSERT_FALSE(source.empty());
    const std::string alphabet = "{}()[];,.#=+-*/%&|^!~<>?:\"'\\ \nabcxyz019_\xC3\xA9\xFF";
    // A fixed seed makes every run damage the corpus file in the same way, so a failing round can
    // be repeated.
    std::mt19937 rng(777);
    int ok = 0, failed = 0;
    for (int round = 0; round < 600; ++round) {
        std::string s = source;
        int edits = 1 + static_cast<int>(rng() % 5);
        // Each round makes 1 to 5 edits at random positions: replace one byte, insert one, or
        // erase 1 to 8 bytes, with new bytes drawn from the alphabet above.
        for (int k = 0; k < edits; ++k) {
            size_t at = rng() % s.size();
            switch (rng() % 3) {
                case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                default: s.erase(at, 1 + rng() % 8); break;
            }
        }
        QxModuleWriter m;
        QxDiagnostic err;
        if (qxCompileModule(s, "t.wmls", QxCompileOptions{}, m, &err)) {
            ++ok;
            for (const auto& f : m.functions) expectWellFormed(f.code, "damaged source");
        } else {
            ++failed;
            EXPECT_GE(err.line, 1u);
            EXPECT_GE(err.column, 1u);
            EXPECT_FALSE(err.message.empty());
            // A damaged source must get an ordinary error about the source; any message containing
            // "internal" fails the test.
            EXPECT_EQ(err.message.find("internal"), std::string::npos) << err.text();
        }
    }
    // Both counts must be non-zero, so across the 600 rounds the damage neither always breaks the
    // source nor always leaves it compiling.
    EXPECT_GT(failed, 0);
    EXPECT_GT(ok, 0);
}

}  // namespace
