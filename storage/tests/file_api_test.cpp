// The terminal file API: the open-file table, shared records, memory and
// cached files, directories, listings, the information lists and the
// resource file functions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "storage/qx_file.h"
#include "storage/tests/storage_test_util.h"
#include "typed/typed_value.h"

using namespace qxtest;

namespace {

// Every test below uses StorageFixture exactly as it is, with no setup or teardown of its own.
class FileApi : public StorageFixture {};

// Builds the string from len rather than a terminator, so embedded zeros are kept. A null string
// or null data gives the empty string, which lets the listing and information tests compare names
// without null checks.
std::string Str(const TString* s) { return s && s->data ? std::string(reinterpret_cast<char*>(s->data), s->len) : ""; }

// Handles start at 3, and gFileCount tracks the open files. A second close of the same handle
// returns -1 and leaves the count at zero. A null path and a 260-character path both fail even
// with QX_O_CREATE.
TEST_F(FileApi, HandlesStartAtThreeAndOpenFailsForMissingFiles) {
    EXPECT_EQ(QX_Open("missing", 0), -1);
    const int32_t h = QX_Open("new.dat", QX_O_CREATE);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(gFileCount, 1);
    EXPECT_EQ(QX_Close(h), 0);
    EXPECT_EQ(QX_Close(h), -1);
    EXPECT_EQ(gFileCount, 0);
    // Reads on a closed handle or on handle 0 report 0 bytes, while a write to handle 131 and a
    // seek on handle 2 report -1, so the two failure styles differ by call.
    EXPECT_EQ(QX_Read(h, nullptr, 0), 0);
    uint8_t b[1];
    EXPECT_EQ(QX_Read(0, b, 1), 0);
    EXPECT_EQ(QX_Write(131, b, 1), -1);
    EXPECT_EQ(QX_Seek(2, 0, 0), -1);
    EXPECT_EQ(QX_Open(nullptr, QX_O_CREATE), -1);
    EXPECT_EQ(QX_Open(std::string(260, 'a').c_str(), QX_O_CREATE), -1);
}

TEST_F(FileApi, TwoHandlesOnOnePathShareThePosition) {
    WriteHostFile("f.bin", Pattern(100));
    const int32_t a = QX_Open("f.bin", 0);
    const int32_t b = QX_Open("f.bin", 0);
    ASSERT_GE(a, 3);
    ASSERT_GE(b, 3);
    EXPECT_NE(a, b);
    uint8_t buf[10];
    EXPECT_EQ(QX_Read(a, buf, 10), 10);
    // The position is shared by the path, not kept per handle: after a reads 10 bytes, b reports
    // position 10.
    EXPECT_EQ(QX_Seek(b, 0, 1), 10);
    // Writing through one and reading through the other share the C stream.
    EXPECT_EQ(QX_Write(b, "XYZ", 3), 0);
    // b wrote offsets 10 to 12, so a continues from 13 and buf[0] is the pattern byte at offset
    // 13.
    EXPECT_EQ(QX_Read(a, buf, 2), 2);
    EXPECT_EQ(buf[0], Pattern(100)[13]);
    EXPECT_EQ(QX_Close(a), 0);
    // Closing a leaves b open, and seeking b back to 10 reads the XYZ written before.
    EXPECT_EQ(QX_Seek(b, 10, 0), 10);
    EXPECT_EQ(QX_Read(b, buf, 3), 3);  // still open for the other handle
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "XYZ");
    QX_Close(b);
}

// A single write of 200000 bytes is more than three times 65536 and must land whole. The test
// checks both the length seen through the handle and the bytes of the host file.
TEST_F(FileApi, OneWriteOfMoreThan64KiBWritesEveryByte) {
    const int32_t h = QX_Create("big.bin", 0);
    const std::vector<uint8_t> data = Pattern(200000);
    EXPECT_EQ(QX_Write(h, data.data(), 200000), 0);
    EXPECT_EQ(utilFileLen(h), 200000);
    QX_Close(h);
    EXPECT_EQ(ReadHostFile("big.bin"), data);
}

TEST_F(FileApi, WriteReportsNothingWrittenAsAFailure) {
    // A write that could not place a single byte must not read as "all written" (0).
    const int32_t full = QX_Open("/dev/full", 0);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    const std::vector<uint8_t> data = Pattern(100000);
    EXPECT_EQ(QX_Write(full, data.data(), 100000), -1);
    QX_Close(full);
    const int32_t w = QX_Create("w.bin", 0);
    // A null buffer fails only when bytes are asked for; a zero length succeeds.
    EXPECT_EQ(QX_Write(w, nullptr, 5), -1);
    EXPECT_EQ(QX_Write(w, "abc", 0), 0);
    EXPECT_EQ(QX_Write(w, "abc", 3), 0);
    QX_Close(w);
}

// QX_MAX_FILES opens of one path fill the table, with handles rising from 3 in slot order, and the
// next open fails. Closing handles[40], which is handle 43, frees that slot, and the next open
// reuses it.
TEST_F(FileApi, The129thOpenFails) {
    std::vector<int32_t> handles;
    for (int i = 0; i < QX_MAX_FILES; ++i) {
        const int32_t h = QX_Open("many.bin", QX_O_CREATE);
        ASSERT_EQ(h, 3 + i);
        handles.push_back(h);
    }
    EXPECT_EQ(QX_Open("other.bin", QX_O_CREATE), -1);
    EXPECT_EQ(gFileCount, QX_MAX_FILES);
    QX_Close(handles[40]);
    EXPECT_EQ(QX_Open("other.bin", QX_O_CREATE), 43);  // the first free slot
}

// A memory file has one content shared by all handles on its name and never reaches the host. The
// read of 100 through b stops at 5 because only written bytes count. After the last close the
// content is gone, so a reopen starts at length 0, and LiveBlocks of 0 shows its buffer was
// released.
TEST_F(FileApi, MemoryFileIsEmptyAfterItsLastClose) {
    const int32_t a = QX_Open("mem", QX_O_MEMORY);
    ASSERT_GE(a, 3);
    EXPECT_EQ(QX_Write(a, "hello", 5), 0);
    const int32_t b = QX_Open("mem", QX_O_MEMORY);
    EXPECT_EQ(QX_Seek(b, 0, 0), 0);
    char buf[100] = {};
    EXPECT_EQ(QX_Read(b, buf, 100), 5);  // the growth room is not content
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(utilFileLen(a), 5);
    QX_Close(a);
    QX_Close(b);
    EXPECT_FALSE(HostExists("mem"));
    const int32_t c = QX_Open("mem", QX_O_MEMORY);
    EXPECT_EQ(utilFileLen(c), 0);
    EXPECT_EQ(QX_Read(c, buf, 10), 0);
    QX_Close(c);
    EXPECT_EQ(LiveBlocks(), 0);
}

// The end for a seek is the highest position ever written (10), not the end of the last write:
// after "ab" is written at 2, the end is still 10. Offsets past the end clamp to 10, offsets
// before the start clamp to 0, and an unknown whence of 9 gives 0.
TEST_F(FileApi, MemoryFileSeekUsesTheHighestPositionWritten) {
    const int32_t h = QX_Open("m", QX_O_MEMORY);
    QX_Write(h, "0123456789", 10);
    EXPECT_EQ(QX_Seek(h, 2, 0), 2);
    QX_Write(h, "ab", 2);
    EXPECT_EQ(QX_Seek(h, 0, 2), 10);
    EXPECT_EQ(QX_Seek(h, -3, 1), 7);
    EXPECT_EQ(QX_Seek(h, 50, 0), 10);
    EXPECT_EQ(QX_Seek(h, -50, 1), 0);
    EXPECT_EQ(QX_Seek(h, 4, 9), 0);
    QX_Close(h);
}

// The cached file holds all 70000 bytes, more than 65536, in memory, and reads past the end return
// 0. Writing 20 bytes at 69990 extends the cache to 70010, but the host file stays at 70000 bytes
// until QX_Flush.
TEST_F(FileApi, CachedFileOfMoreThan64KiBIsHeldWhole) {
    const std::vector<uint8_t> data = Pattern(70000);
    WriteHostFile("c.bin", data);
    const int32_t h = QX_Open("c.bin", QX_O_CACHED);
    ASSERT_GE(h, 3);
    EXPECT_EQ(utilFileLen(h), 70000);
    std::vector<uint8_t> out(70000);
    EXPECT_EQ(QX_Read(h, out.data(), 70000), 70000);
    EXPECT_EQ(out, data);
    EXPECT_EQ(QX_Read(h, out.data(), 1), 0);
    // Writes go to the cache and reach the file at the flush.
    EXPECT_EQ(QX_Seek(h, 69990, 0), 69990);
    EXPECT_EQ(QX_Write(h, "ABCDEFGHIJKLMNOPQRST", 20), 0);
    EXPECT_EQ(ReadHostFile("c.bin").size(), 70000u);
    EXPECT_EQ(QX_Flush(h), 0);
    std::vector<uint8_t> expected = data;
    expected.resize(69990);
    for (char c : std::string("ABCDEFGHIJKLMNOPQRST")) expected.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(ReadHostFile("c.bin"), expected);
    EXPECT_EQ(QX_Seek(h, 1000000, 0), 70010);  // clamped to the cache
    EXPECT_EQ(QX_Seek(h, 5, 7), 5);            // an unknown whence counts from the start
    EXPECT_EQ(QX_Write(h, "zz", 2), 0);
    QX_Close(h);  // the last close writes back
    // Bytes 5 and 6 were rewritten after the flush, so only the final close carries them to the
    // host.
    expected[5] = 'z';
    expected[6] = 'z';
    EXPECT_EQ(ReadHostFile("c.bin"), expected);
    EXPECT_EQ(LiveBlocks(), 0);
}

// QX_Create on a path that is already open through another handle truncates it in place: a then
// sees length 0, and the final content is only what b wrote.
TEST_F(FileApi, CreateEmptiesAFileThatIsOpenInPlace) {
    WriteHostFile("shared.bin", Pattern(50));
    const int32_t a = QX_Open("shared.bin", 0);
    const int32_t b = QX_Create("shared.bin", 0);
    ASSERT_GE(b, 3);
    EXPECT_EQ(utilFileLen(a), 0);
    EXPECT_EQ(QX_Write(b, "new", 3), 0);
    QX_Close(b);
    QX_Close(a);
    EXPECT_EQ(ReadHostFile("shared.bin"), std::vector<uint8_t>({'n', 'e', 'w'}));
}

// With QX_O_MEMORY the created file lives only in memory, so the host file "host data" keeps its 9
// bytes.
TEST_F(FileApi, CreateOfAMemoryFileLeavesTheHostFileAlone) {
    WriteHostFile("keep", std::string("host data"));
    const int32_t h = QX_Create("keep", QX_O_MEMORY);
    ASSERT_GE(h, 3);
    QX_Write(h, "x", 1);
    QX_Close(h);
    EXPECT_EQ(ReadHostFile("keep").size(), 9u);
}

// QX_O_APPEND places the position at the end (3), so writing "def" makes the file 6 bytes long.
TEST_F(FileApi, AppendOpensAtTheEnd) {
    WriteHostFile("log.txt", std::string("abc"));
    const int32_t h = QX_Open("log.txt", QX_O_APPEND);
    EXPECT_EQ(QX_Seek(h, 0, 1), 3);
    QX_Write(h, "def", 3);
    QX_Close(h);
    EXPECT_EQ(ReadHostFile("log.txt").size(), 6u);
}

// Holds a path for QX_CreateDir, the directories that must exist afterwards and the paths that
// must not.
struct DirCase {
    const char* path;
    std::vector<const char*> exist;
    std::vector<const char*> absent;
};

TEST_F(FileApi, CreateDirMakesEveryLevelBeforeASeparator) {
    const DirCase cases[] = {
        {"a/b/c", {"a", "a/b"}, {"a/b/c"}},
        {"d/e/f/", {"d", "d/e", "d/e/f"}, {}},
        {"g\\h\\", {"g", "g/h"}, {}},
    };
    for (const DirCase& c : cases) {
        EXPECT_TRUE(QX_CreateDir(c.path)) << c.path;
        for (const char* p : c.exist) EXPECT_TRUE(std::filesystem::is_directory(p)) << c.path << ": " << p;
        for (const char* p : c.absent) EXPECT_FALSE(HostExists(p)) << c.path << ": " << p;
    }
    EXPECT_FALSE(QX_CreateDir("a/b/c"));  // the last level existed
    EXPECT_FALSE(QX_CreateDir("plain"));  // nothing before a separator
    // Backslashes are separators for files too.
    const int32_t h = QX_Open("g\\h\\file.txt", QX_O_CREATE);
    ASSERT_GE(h, 3);
    QX_Close(h);
    EXPECT_TRUE(HostExists("g/h/file.txt"));
}

// Patterns match file names, or directory names only when the second argument is true. Names
// starting with a dot are left out, and results come in byte order, so "FG00" sorts before
// "a.txt". "*.*" also matches a name with no dot. A directory prefix with either separator lists
// inside that directory. A missing directory gives an empty list, and a null list is returned as
// null.
TEST_F(FileApi, ListDirSeparatesFilesAndDirectoriesAndSkipsHiddenOnes) {
    WriteHostFile("b.txt", std::string("1"));
    WriteHostFile("a.txt", std::string("1"));
    WriteHostFile("FG00", std::string("1"));
    WriteHostFile(".hidden.txt", std::string("1"));
    QX_CreateDir("sub/");
    QX_CreateDir("sub/inner/");
    WriteHostFile("sub/x.wmlsc", std::string("1"));
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    // Collects the names and then empties the list with StringListResize(list, 0), so each
    // QX_ListDir call is checked on its own.
    auto names = [&] {
        std::vector<std::string> out;
        for (uint16_t i = 0; i < list->count; ++i) out.push_back(Str(static_cast<TString*>(list->items[i])));
        StringListResize(list, 0);
        return out;
    };
    EXPECT_EQ(QX_ListDir("*.txt", false, list), list);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    QX_ListDir("*.*", false, list);
    EXPECT_EQ(names(), (std::vector<std::string>{"FG00", "a.txt", "b.txt"}));
    QX_ListDir("*", true, list);
    EXPECT_EQ(names(), (std::vector<std::string>{"sub"}));
    QX_ListDir("sub\\*.wmlsc", false, list);
    EXPECT_EQ(names(), (std::vector<std::string>{"x.wmlsc"}));
    QX_ListDir("sub/*", true, list);
    EXPECT_EQ(names(), (std::vector<std::string>{"inner"}));
    QX_ListDir("nowhere/*", false, list);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(QX_ListDir("*", false, nullptr), nullptr);
    TypeDestroy(QX_TYPE_STRINGLIST, &list);
}

// $RST and $LG$ are open, yet FileInfoList stays null, so both are kept out of the list. Entries
// run from the newest open. lastReadSize records the 64 bytes asked for, not the 5 that the file
// holds.
TEST_F(FileApi, InformationListSkipsTheSpecialFiles) {
    const int32_t rst = QX_Open("$RST", QX_O_CREATE);
    const int32_t lg = QX_Open("$LG$", QX_O_CREATE);
    EXPECT_EQ(FileInfoList(), nullptr);
    const int32_t a = QX_Open("one.dat", QX_O_CREATE);
    const int32_t b = QX_Open("two.dat", QX_O_CREATE);
    QxFileInfo* head = FileInfoList();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(Str(head->name), "two.dat");  // newest first
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(Str(head->next->path), "one.dat");
    EXPECT_EQ(head->next->next, nullptr);
    // "%H:%M:%S " with its trailing space.
    EXPECT_EQ(std::strlen(head->openTime), 9u);
    EXPECT_EQ(head->openTime[2], ':');
    EXPECT_EQ(head->openTime[8], ' ');
    QX_Write(b, "12345", 5);
    uint8_t buf[64];
    QX_Seek(b, 0, 0);
    QX_Read(b, buf, 64);
    EXPECT_EQ(head->lastWriteSize, 5u);
    EXPECT_EQ(head->lastReadSize, 64u);
    EXPECT_STREQ(GetFileName(a), "one.dat");
    QX_Close(b);
    EXPECT_EQ(Str(FileInfoList()->name), "one.dat");
    QX_Close(a);
    QX_Close(rst);
    QX_Close(lg);
    EXPECT_EQ(FileInfoList(), nullptr);
    EXPECT_EQ(LiveBlocks(), 0);
}

// Rename and delete return 0 on success and -1 when the name is already gone. QX_FSSize returns
// the free space and fills in the total, with free never above total. utilFileLen of the unused
// handle 99 is 0.
TEST_F(FileApi, RenameDeleteAndSizes) {
    WriteHostFile("x", std::string("1234"));
    EXPECT_EQ(QX_Rename("x", "y"), 0);
    EXPECT_EQ(QX_Rename("x", "z"), -1);
    EXPECT_EQ(QX_Delete("y"), 0);
    EXPECT_EQ(QX_DeleteExt("y", 0), -1);
    uint32_t total = 0;
    const uint32_t free = QX_FSSize(&total);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_EQ(utilFileLen(99), 0);
}

// A path open on the host can't be deleted or renamed, or made the target of a rename, and its
// handle still reads all 7 bytes. Only host files hold a path: a memory file named "held" does not
// block the rename.
TEST_F(FileApi, OpenPathsAreNeitherDeletedNorRenamed) {
    WriteHostFile("held", std::string("content"));
    WriteHostFile("other", std::string("x"));
    const int32_t handle = QX_Open("held", 0);
    ASSERT_GE(handle, 3);
    EXPECT_EQ(QX_Delete("held"), -1);
    EXPECT_EQ(QX_Rename("held", "moved"), -1);
    EXPECT_EQ(QX_Rename("other", "held"), -1);
    EXPECT_TRUE(HostExists("other"));
    char buffer[8] = {};
    EXPECT_EQ(QX_Read(handle, buffer, 7), 7);
    EXPECT_STREQ(buffer, "content");
    QX_Close(handle);
    // A memory file of the same name is no host file.
    const int32_t memory = QX_Open("held", QX_O_MEMORY);
    EXPECT_EQ(QX_Rename("held", "moved"), 0);
    QX_Close(memory);
    EXPECT_EQ(QX_Delete("moved"), 0);
}

// Mode 0200 allows writing but not reading, so the update open fails. QX_O_CREATE must then fail
// as well without truncating, and the content is checked after read access is restored.
TEST_F(FileApi, CreateFlagNeverEmptiesAFileThatCantBeOpenedForUpdate) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    WriteHostFile("readonly", std::string("keep me"));
    ASSERT_EQ(chmod("readonly", 0200), 0);  // writable but not readable: "r+b" fails
    EXPECT_EQ(QX_Open("readonly", QX_O_CREATE), -1);
    ASSERT_EQ(chmod("readonly", 0600), 0);
    const std::vector<uint8_t> kept = ReadHostFile("readonly");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

// ---- resource file functions -------------------------------------------------------------

TEST_F(FileApi, ResourceDefaultsUseTheNameItself) {
    // With no layer installed, the resource calls act on the name itself. Get fails and TrueName
    // is null while the file is missing. Create makes a host file with the same name, and TrueName
    // then returns it. DeleteAll reports false, the flash mode is 0, and no file is left open.
    EXPECT_FALSE(WS_FilesResourceInstalled());
    char trueName[QX_TRUE_NAME_SIZE] = {};
    EXPECT_FALSE(WS_FileResourceGet("pkg.qxtar", trueName));
    EXPECT_EQ(WS_FileResourceTrueName("pkg.qxtar"), nullptr);
    EXPECT_TRUE(WS_FileResourceCreate("pkg.qxtar", trueName));
    EXPECT_STREQ(trueName, "pkg.qxtar");
    EXPECT_TRUE(HostExists("pkg.qxtar"));
    EXPECT_STREQ(WS_FileResourceTrueName("pkg.qxtar"), "pkg.qxtar");
    EXPECT_TRUE(WS_FileResourceRename("pkg.qxtar", "p2.qxtar"));
    EXPECT_TRUE(WS_FileResourceDelete("p2.qxtar"));
    EXPECT_FALSE(WS_FileResourceDelete("p2.qxtar"));
    EXPECT_FALSE(WS_FilesResourceDeleteAll());
    EXPECT_EQ(WI_FileGetFlashMode(), 0);
    EXPECT_EQ(gFileCount, 0);
}

int gCreates = 0;
// ShortCreate and ShortGet map a name to "R" followed by three digits of its length, so names of
// equal length share one true name: "font.bin" gives R008.
bool ShortCreate(const char* name, char* out, uint8_t) {
    ++gCreates;
    std::snprintf(out, QX_TRUE_NAME_SIZE, "R%03d", static_cast<int>(std::strlen(name)));
    return WI_FileCreate(out, nullptr, 0);
}
bool ShortGet(const char* name, char* out, uint8_t) {
    std::snprintf(out, QX_TRUE_NAME_SIZE, "R%03d", static_cast<int>(std::strlen(name)));
    return WI_FileGet(out, nullptr, 0);
}
bool ClearAll() { return true; }

// An install with no get function is refused and the defaults stay in place; one with create, get
// and clear-all is accepted. Rename and delete may be null, and then act on host paths. Installing
// null restores the defaults.
TEST_F(FileApi, AnInstalledResourceLayerReplacesTheDefaults) {
    WsFileResourceFns incomplete{ShortCreate, nullptr, nullptr, nullptr, ClearAll};
    EXPECT_FALSE(WS_FilesResourceOverWrite(&incomplete));
    EXPECT_FALSE(WS_FilesResourceInstalled());
    WsFileResourceFns layer{ShortCreate, ShortGet, nullptr, nullptr, ClearAll};
    ASSERT_TRUE(WS_FilesResourceOverWrite(&layer));
    EXPECT_TRUE(WS_FilesResourceInstalled());
    char trueName[QX_TRUE_NAME_SIZE] = {};
    EXPECT_TRUE(WS_FileResourceCreate("font.bin", trueName));
    EXPECT_STREQ(trueName, "R008");
    EXPECT_TRUE(HostExists("R008"));
    // "logo.bin" also has 8 characters, so ShortGet maps it to R008, the file that create made.
    EXPECT_STREQ(WS_FileResourceTrueName("logo.bin"), "R008");
    EXPECT_TRUE(WS_FilesResourceDeleteAll());
    // Rename and delete fall back to the host functions when not given.
    EXPECT_TRUE(WS_FileResourceRename("R008", "R009"));
    EXPECT_TRUE(HostExists("R009"));
    ASSERT_TRUE(WS_FilesResourceOverWrite(nullptr));
    EXPECT_FALSE(WS_FilesResourceInstalled());
    EXPECT_EQ(WS_FileResourceTrueName("logo.bin"), nullptr);
}

// WI_FileConfirmName copies the name to out, sets mode to 0 and creates the file if it is missing.
// A name of 129 characters is refused, while one of 128 is accepted.
TEST_F(FileApi, ConfirmNameCreatesMissingFilesAndRefusesLongNames) {
    char out[QX_CONFIRM_NAME_SIZE];
    uint8_t mode = 7;
    EXPECT_TRUE(WI_FileConfirmName("conf.dat", out, &mode));
    EXPECT_STREQ(out, "conf.dat");
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(HostExists("conf.dat"));
    const std::string longName(129, 'n');
    EXPECT_FALSE(WI_FileConfirmName(longName.c_str(), out, &mode));
    const std::string fits(128, 'm');
    EXPECT_TRUE(WI_FileConfirmName(fits.c_str(), out, &mode));
    EXPECT_EQ(std::string(out), fits);
}

}  // namespace
