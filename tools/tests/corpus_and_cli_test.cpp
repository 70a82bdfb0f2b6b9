// The behaviour corpus compiles, and the qxc / qxdis programs behave as tools:
// exit status, error lines on stderr, no output file on error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/qx_scratch_dir.h"
#include "tools/qxdis/disassembler.h"
#include "tools/qxdis/module_reader.h"
#include "tools/tests/tools_test_util.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Appends 2>&1 so output holds both streams; status stays -1 when popen fails or the child did not
// exit normally, and is its exit code otherwise.
RunResult run(const std::string& command) {
    RunResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Gives each test its own scratch folder; dir is only meaningful between SetUp and TearDown.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("qxtools");
        ASSERT_TRUE(scratch_->ok());
        dir = scratch_->path();
    }
    // Resetting the optional destroys the QxScratchDir at the end of each test, not when the
    // fixture object itself goes away.
    void TearDown() override { scratch_.reset(); }
    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path dir;

private:
    std::optional<QxScratchDir> scratch_;
};

// Sorted so the files are visited, and named in traces, in the same order whatever order the
// directory listing gives.
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(QX_CORPUS_DIR))
        if (e.path().extension() == ".wmls") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Corpus, EveryFileCompilesIntoWellFormedTests) {
    const auto files = corpusFiles();
    // Requiring at least 8 files makes an empty or wrongly set QX_CORPUS_DIR fail instead of
    // passing with nothing checked.
    ASSERT_GE(files.size(), 8u);
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        QxModuleWriter m;
        QxDiagnostic err;
        ASSERT_TRUE(qxCompileModule(readText(f), f.string(), QxCompileOptions{}, m, &err)) << err.text();
        int tests = 0;
        for (size_t i = 0; i < m.functions.size(); ++i) {
            expectWellFormed(m.functions[i].code, f.filename().string() + " function " + std::to_string(i));
            const auto& fn = m.functions[i];
            // Every exported function without arguments is run as a test: it must be one.
            if (!fn.name.empty() && fn.argc == 0) {
                // rfind with a start position of 0 can only match at the beginning, so this checks
                // that the name starts with "test".
                EXPECT_EQ(fn.name.rfind("test", 0), 0u) << fn.name;
                ++tests;
            }
        }
        EXPECT_GE(tests, 1);
        std::vector<uint8_t> bytes;
        // The module must also serialise and go back through the disassembler, whose listing must
        // contain no "notes:" section.
        ASSERT_TRUE(m.write(bytes, nullptr));
        std::string text, why;
        EXPECT_TRUE(qxDisassemble(bytes.data(), bytes.size(), text, &why)) << why;
        EXPECT_EQ(text.find("notes:"), std::string::npos) << text;
    }
}

using Cli = TempDir;

TEST_F(Cli, CompileErrorGoesToStderrAndWritesNothing) {
    fs::path src = write("bad.wmls", "extern function f() {\n  return 1.5;\n}\n");
    fs::path out = dir / "bad.wmlsc";
    RunResult r = run(std::string(QXC_PATH) + " " + src.string());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.output, src.string() + ":2:10: error: floating-point literals are not supported (the VM has no floating point)\n");
    EXPECT_FALSE(fs::exists(out));
    // The only entry left in dir is bad.wmls itself, so qxc left neither the module nor any
    // temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);  // no temporary left
}

// A warning goes to stderr with its place; the module is written and the exit status is 0.
TEST_F(Cli, WarningsGoToStderrAndTheModuleIsWritten) {
    fs::path src = write("half.wmls", "extern function f(a) {\n  return a / 2;\n}\n");
    RunResult r = run(std::string(QXC_PATH) + " " + src.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, src.string() +
                            ":2:12: warning: '/' divides as floating point, which this terminal does not have: the "
                            "result is always invalid (use 'div' to divide integers)\n");
    EXPECT_TRUE(fs::exists(dir / "half.wmlsc"));
}

TEST_F(Cli, CompilesNextToTheSourceAndLists) {
    fs::path src = write("ok.wmls", "extern function main() { return Lang.abs(-4); }\n");
    RunResult r = run(std::string(QXC_PATH) + " " + src.string());
    ASSERT_EQ(r.status, 0) << r.output;
    // A clean compile prints nothing on either stream.
    EXPECT_EQ(r.output, "");
    fs::path out = dir / "ok.wmlsc";
    ASSERT_TRUE(fs::exists(out));
    RunResult d = run(std::string(QXDIS_PATH) + " " + out.string());
    EXPECT_EQ(d.status, 0);
    // The listing shows a library call with its two operands, followed by the library and function
    // name after ';'.
    EXPECT_NE(d.output.find("CALL_LIB_S 0 0    ; Lang.abs\n"), std::string::npos) << d.output;
}

TEST_F(Cli, OutputOptionScrambleAndIncludeDirectory) {
    fs::path src = write("s.wmls", "extern function main() { return \"secret\"; }\n");
    fs::path out = dir / "named.wmlsc";
    RunResult r = run(std::string(QXC_PATH) + " -S -I " + dir.string() + " -o " + out.string() + " " + src.string());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string bytes = readText(out);
    ASSERT_FALSE(bytes.empty());
    // With -S the first byte, the one qxdis reads as the version byte, is 2, and "secret" no
    // longer appears in the file as plain text, yet qxdis still recovers it.
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    RunResult d = run(std::string(QXDIS_PATH) + " " + out.string());
    EXPECT_NE(d.output.find("string \"secret\""), std::string::npos) << d.output;
}

TEST_F(Cli, BadUsageAndMissingFiles) {
    // Usage errors exit with 2, for no arguments or an unknown option; a missing input file exits
    // with 1 and the output says "cannot read".
    EXPECT_EQ(run(QXC_PATH).status, 2);
    EXPECT_EQ(run(std::string(QXC_PATH) + " -x a.wmls").status, 2);
    RunResult r = run(std::string(QXC_PATH) + " " + (dir / "none.wmls").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot read"), std::string::npos);
    EXPECT_EQ(run(QXDIS_PATH).status, 2);
}

TEST_F(Cli, DisassemblerRefusesGarbage) {
    fs::path junk = write("junk.wmlsc", "\x7F" "ELF and more");
    RunResult r = run(std::string(QXDIS_PATH) + " " + junk.string());
    EXPECT_EQ(r.status, 1);
    // The first byte, 0x7F, is reported as an unsupported version byte at offset 0, after the
    // tool's name and the file's path.
    EXPECT_EQ(r.output, "qxdis: " + junk.string() + ": not a module: unsupported version byte 0x7F at offset 0\n");
}

}  // namespace
