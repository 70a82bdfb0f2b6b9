// A full disk during archive extraction and gzip compression: the C library's
// fwrite, write and rename are wrapped so a test can make them fail with
// ENOSPC. The target file must then be either unchanged or complete, and the
// failure reported. (A program of its own: the wrappers replace the C
// library's functions for every caller in it.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "storage/qx_gzip.h"
#include "storage/qx_tar_lib.h"
#include "storage/tests/storage_test_util.h"

namespace {

// Which call fails: none, fwrite / write after `budget` more bytes, or rename.
enum class Fail { None, Fwrite, Write, Rename };
Fail gFail = Fail::None;
size_t gBudget = 0;

// Takes bytes from the budget only when the whole request fits. A larger request fails entirely
// and leaves the budget as it was: with 9000 left, a 4096-byte call succeeds and leaves 4904, and
// a later 8192-byte call fails.
bool Spend(size_t bytes) {
    if (bytes <= gBudget) {
        gBudget -= bytes;
        return true;
    }
    return false;
}

}  // namespace

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
    using Fn = size_t (*)(const void*, size_t, size_t, FILE*);
    // RTLD_NEXT finds the next definition after this program, the C library's. The static variable
    // means the lookup runs only on the first call.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fwrite"));
    // Descriptors 0 to 2 are spared, so standard input, output and error, including the test's own
    // output, keep working.
    if (gFail == Fail::Fwrite && fileno(file) > 2 && !Spend(size * count)) {
        errno = ENOSPC;
        // Zero items written with errno set to ENOSPC is how a full disk appears to callers of
        // fwrite.
        return 0;
    }
    return real(data, size, count, file);
}

extern "C" ssize_t write(int fd, const void* data, size_t length) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "write"));
    // Uses the same budget as fwrite but for the unbuffered call, which signals failure with -1.
    if (gFail == Fail::Write && fd > 2 && !Spend(length)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, length);
}

extern "C" int rename(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    // rename fails without touching the budget, so the step that would put a finished file in
    // place is refused.
    if (gFail == Fail::Rename) {
        errno = ENOSPC;
        return -1;
    }
    return real(from, to);
}

namespace {

using namespace qxtest;

class FullDisk : public StorageFixture {
protected:
    // gFail is cleared before the base TearDown, so cleanup runs its file operations normally even
    // when a test stopped early on an assertion.
    void TearDown() override {
        gFail = Fail::None;
        StorageFixture::TearDown();
    }
    static std::string Text(const std::string& path) {
        const std::vector<uint8_t> bytes = ReadHostFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(FullDisk, ExtractionLeavesTheOldFileOrPutsTheWholeNewOne) {
    const std::vector<uint8_t> content = Pattern(20000, 3);
    WriteHostFile("source.bin", content);
    TarArchive* made = TarCreate("a.tar");
    // The archive is built before any failure is armed, so the failures hit only extraction.
    ASSERT_TRUE(Tar_Add(made, "source.bin", "target.bin"));
    TarClose(made);
    const struct {
        const char* what;
        Fail fail;
        size_t budget;
    } cases[] = {
        {"nothing written", Fail::Fwrite, 0},
        {"disk full half way", Fail::Fwrite, 9000},
        {"rename refused", Fail::Rename, 0},
    };
    for (const auto& c : cases) {
        WriteHostFile("target.bin", std::string("old content"));
        TarArchive* archive = TarOpen("a.tar", nullptr);
        ASSERT_EQ(TarGetError(archive), TAR_OK);
        // Failures are armed only around TarExtract and cleared before the checks and TarClose.
        gFail = c.fail;
        gBudget = c.budget;
        EXPECT_FALSE(TarExtract(archive, true)) << c.what;
        gFail = Fail::None;
        EXPECT_NE(TarGetError(archive), TAR_OK) << c.what;
        TarClose(archive);
        // In every case, the target keeps its old content and no part file is left behind.
        EXPECT_EQ(Text("target.bin"), "old content") << c.what;
        EXPECT_FALSE(HostExists("target.bin~qxpart")) << c.what;
        EXPECT_EQ(gFileCount, 0) << c.what;
    }
    TarArchive* archive = TarOpen("a.tar", nullptr);
    // With nothing failing, the same archive extracts whole, so the failures above came from the
    // wrappers.
    EXPECT_TRUE(TarExtract(archive, true));
    TarClose(archive);
    EXPECT_EQ(ReadHostFile("target.bin"), content);
}

TEST_F(FullDisk, GzipFilesAreWrittenWholeOrNotAtAll) {
    const std::vector<uint8_t> content = Pattern(200000, 5);
    WriteHostFile("plain.bin", content);
    const struct {
        const char* what;
        Fail fail;
        size_t budget;
    } compressCases[] = {
        {"nothing written", Fail::Write, 0},
        {"disk full half way", Fail::Write, 100000},
        {"rename refused", Fail::Rename, 0},
    };
    // The compression cases arm the write wrapper, and the inflation cases below arm the fwrite
    // wrapper.
    for (const auto& c : compressCases) {
        WriteHostFile("packed.gz", std::string("old"));
        gFail = c.fail;
        gBudget = c.budget;
        EXPECT_FALSE(ZLibDeflateGZipStream("plain.bin", "packed.gz")) << c.what;
        gFail = Fail::None;
        EXPECT_EQ(Text("packed.gz"), "old") << c.what;
        EXPECT_FALSE(HostExists("packed.gz~qxpart")) << c.what;
    }
    // A real packed.gz must exist for the inflation cases.
    ASSERT_TRUE(ZLibDeflateGZipStream("plain.bin", "packed.gz"));
    const struct {
        const char* what;
        Fail fail;
        size_t budget;
    } inflateCases[] = {
        {"nothing written", Fail::Fwrite, 0},
        {"disk full half way", Fail::Fwrite, 50000},
        {"rename refused", Fail::Rename, 0},
    };
    for (const auto& c : inflateCases) {
        WriteHostFile("back.bin", std::string("old"));
        gFail = c.fail;
        gBudget = c.budget;
        EXPECT_FALSE(ZLibInflateGZipStream("packed.gz", "back.bin")) << c.what;
        gFail = Fail::None;
        EXPECT_EQ(Text("back.bin"), "old") << c.what;
        EXPECT_FALSE(HostExists("back.bin~qxpart")) << c.what;
    }
    ASSERT_TRUE(ZLibInflateGZipStream("packed.gz", "back.bin"));
    EXPECT_EQ(ReadHostFile("back.bin"), content);
}

}  // namespace
