// qxpack archives against GNU tar, and the native stub packages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/qx_mem.h"
#include "core/tests/qx_scratch_dir.h"
#include "storage/qx_file.h"
#include "tools/qxpack/pack.h"
#include "tools/qxstubs/stub_writer.h"
#include "vm/interpreter.h"
#include "vm/module.h"
#include "vm/natives.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the pack tests. SetUp stops the test if the scratch folder cannot be made. Holding
// the folder in an optional lets TearDown end its lifetime explicitly by resetting it. The tests
// name archives and sources by relative paths, and test 2 returns to dir_ after changing folders.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("qxpack-test");
        ASSERT_TRUE(scratch_->ok());
        dir_ = scratch_->path();
        qxToolArenaInit();
    }
    void TearDown() override { scratch_.reset(); }
    static void write(const std::string& name, const std::string& text) {
        // A bare name such as "p.qxtar" has an empty parent path, so "." is created instead of
        // asking for an empty path. The file is opened in binary mode so the text's bytes are
        // written unchanged.
        fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string read(const std::string& name) {
        std::ifstream f(name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Runs a shell command and returns everything it printed. Standard error is merged into the
    // output so that tar's complaints show up in the returned text. The output is read in 1 KiB
    // chunks until fread returns 0.
    static std::string run(const std::string& cmd) {
        FILE* p = popen((cmd + " 2>&1").c_str(), "r");
        std::string out;
        char buf[1024];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
    std::optional<QxScratchDir> scratch_;
    std::string dir_;
};

TEST_F(PackTest, ArchivesAreReadableByGnuTar) {
    write("src/a.wmlsc", std::string(513, 'a'));
    write("src/b.txt", "hello");
    std::string err;
    ASSERT_TRUE(qxPackCreate("p.qxtar", {"src/a.wmlsc", "src/b.txt"}, &err)) << err;
    // The sum is the tar block layout. The 512-byte header of a.wmlsc comes first. Its 513 bytes
    // of data are padded to two 512-byte blocks (1024). Then come b.txt's header (512) and "hello"
    // padded to one block (512). The archive ends with two zero blocks (1024).
    EXPECT_EQ(fs::file_size("p.qxtar"), 512u + 1024 + 512 + 512 + 1024);
    std::string listing = run("tar -tvf p.qxtar");
    // In the verbose listing the size column of a.wmlsc reads 513, with spaces on both sides.
    EXPECT_NE(listing.find(" 513 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("a.wmlsc"), std::string::npos);
    EXPECT_NE(listing.find("b.txt"), std::string::npos);
    // GNU tar starts its warnings and errors with "tar:", so that text must not appear anywhere in
    // the listing.
    EXPECT_EQ(listing.find("tar:"), std::string::npos) << "GNU tar reports no problem: " << listing;
    fs::create_directories("gnu");
    EXPECT_EQ(run("tar -xf p.qxtar -C gnu"), "");
    EXPECT_EQ(read("gnu/a.wmlsc"), std::string(513, 'a'));
    EXPECT_EQ(read("gnu/b.txt"), "hello");

    std::vector<QxPackEntry> entries;
    // The archive's own listing must give the entries in the order they were added, named without
    // their "src/" folder.
    ASSERT_TRUE(qxPackList("p.qxtar", entries, &err)) << err;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.wmlsc");
    EXPECT_EQ(entries[0].size, 513u);
    EXPECT_EQ(entries[1].name, "b.txt");

    // Same base name twice, and a file that does not exist, are refused.
    write("other/b.txt", "x");
    // Both paths have the base name b.txt, which would give two entries of the same name. Neither
    // failing call may leave q.qxtar behind.
    EXPECT_FALSE(qxPackCreate("q.qxtar", {"src/b.txt", "other/b.txt"}, &err));
    EXPECT_FALSE(qxPackCreate("q.qxtar", {"missing"}, &err));
    EXPECT_FALSE(fs::exists("q.qxtar"));
}

// Builds a v7 archive with GNU tar from inside a/b, so the stored names are "../escape.txt" and
// "inner.txt". The archive is then extracted from x/y. Every entry must land in the current
// folder, whatever ".." its name holds.
TEST_F(PackTest, ExtractionStaysInTheCurrentFolder) {
    // GNU tar keeps the hostile names with -P.
    fs::create_directories("a/b");
    write("a/b/inner.txt", "in");
    write("a/escape.txt", "out");
    fs::current_path("a/b");
    ASSERT_EQ(run("tar --format=v7 -P -cf ../../evil.tar ../escape.txt inner.txt"), "");
    fs::current_path(dir_);
    // The source copy is removed so that finding escape.txt later can only come from extraction.
    fs::remove("a/escape.txt");
    fs::create_directories("x/y");
    fs::current_path("x/y");
    std::string err;
    // An empty name list extracts every entry.
    ASSERT_TRUE(qxPackExtract("../../evil.tar", {}, &err)) << err;
    EXPECT_EQ(read("escape.txt"), "out") << "../escape.txt lands in the current folder";
    EXPECT_EQ(read("inner.txt"), "in");
    // Had the ".." been honoured, the file would have appeared in x.
    EXPECT_FALSE(fs::exists("../escape.txt"));
    fs::remove("inner.txt");
    // A non-empty list extracts only the named entries. Asking for a name the archive lacks makes
    // the call fail.
    ASSERT_TRUE(qxPackExtract("../../evil.tar", {"inner.txt"}, &err)) << err;
    EXPECT_TRUE(fs::exists("inner.txt"));
    EXPECT_FALSE(qxPackExtract("../../evil.tar", {"nothere"}, &err));
    fs::current_path(dir_);
}

// Counts calls of twice, so the test can check that the loaded module's function reached this
// native exactly once.
int gCalls = 0;
// The native registered for t.wmlsc's "twice". It converts argument 0 to an integer in place and
// returns double its value, so 21 gives 42.
int twice(WmlsValue* args, WmlsValue* result) {
    ++gCalls;
    wiToInteger(&args[0], true);
    wiSetInteger(result, args[0].i * 2);
    return 0;
}
// Filler native that gives an invalid result. It registers the other names and the shadowed
// two-argument "twice".
int unused(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

TEST_F(PackTest, StubPackagesCallTheRegisteredNatives) {
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    QX_FSInit();
    ASSERT_TRUE(VM_Init());
    // Registering "twice" again with argc 1 replaces the argc 2 entry. The loaded module below has
    // one function "twice" with argc 1.
    ASSERT_TRUE(wmlsRegisterNative("package://libs#t/t.wmlsc", "twice", 2, unused));
    ASSERT_TRUE(wmlsRegisterNative("package://libs#t/t.wmlsc", "twice", 1, twice));  // shadows
    ASSERT_TRUE(wmlsRegisterNative("package://libs#t/u.wmlsc", "none", 0, unused));
    ASSERT_TRUE(wmlsRegisterNative("package://vm#x/x.wmlsc", "none", 0, unused));
    std::vector<std::string> written;
    std::string err;
    // One stub package file is written per package name. The three registered packages hold two
    // package names, hence two files. libs#t's archive holds one stub module for each of its
    // module paths.
    ASSERT_TRUE(qxWriteNativeStubs("stubs", &written, &err)) << err;
    EXPECT_EQ(written.size(), 2u);
    std::vector<QxPackEntry> entries;
    ASSERT_TRUE(qxPackList("stubs/libs#t.qxtar", entries, &err));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "t.wmlsc");
    EXPECT_EQ(entries[1].name, "u.wmlsc");

    // The package is copied into the current folder before the module is loaded by its package
    // URL.
    fs::copy_file("stubs/libs#t.qxtar", "libs#t.qxtar");
    WmlsModule* m = wmlsFindOrLoadModule("package://libs#t/t.wmlsc");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->functionNameCount, 1);
    EXPECT_STREQ(m->functionNames[0].name, "twice");
    EXPECT_EQ(m->functions[0].argc, 1);
    gCalls = 0;
    // The argument is passed as the text "21". The native converts it, so the result word is 42.
    ASSERT_TRUE(VM_ScriptCallFunc("package://libs#t/t.wmlsc", "twice", 1, "21"));
    EXPECT_EQ(VM_GetResultDWord(), 42u);
    EXPECT_EQ(gCalls, 1);
    // Shutdown runs in the reverse order of the VM and file-system initialization above.
    VM_Term();
    QX_FSTerm();
}

}  // namespace
