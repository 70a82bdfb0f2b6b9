// Package resources ("$RST" and its cache) and INI sessions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/qx_file.h"
#include "storage/qx_ini.h"
#include "storage/qx_resources.h"
#include "storage/qx_stream.h"
#include "storage_test_util.h"
#include "typed/typed_value.h"

namespace {

using qxtest::HostExists;
using qxtest::ReadHostFile;
using qxtest::WriteHostFile;

// Each test starts from the base fixture's fresh arena and empty temporary directory, with the
// resource functions installed on top; an install failure aborts the test before any resource
// call.
class ResourcesTest : public qxtest::StorageFixture {
protected:
    void SetUp() override {
        qxtest::StorageFixture::SetUp();
        ASSERT_TRUE(WS_Resources_Install());
    }
    void TearDown() override {
        // Unregistering runs before the base teardown, which closes every file and removes the
        // temporary directory.
        WS_Resources_UnRegister();
        qxtest::StorageFixture::TearDown();
    }
    // Returns "(none)" rather than an empty string on a failed lookup, so a missing mapping shows
    // clearly in EXPECT_EQ output.
    static std::string Mapped(const char* name) {
        char trueName[QX_TRUE_NAME_SIZE] = {};
        return WS_FileResourceGet(name, trueName) ? std::string(trueName) : std::string("(none)");
    }
};

TEST_F(ResourcesTest, ShortAndLongNames) {
    char trueName[QX_TRUE_NAME_SIZE] = {};
    // A four-character name that does not begin with R is used unchanged as its host file name.
    ASSERT_TRUE(WS_FileResourceCreate("ABCD", trueName));
    EXPECT_STREQ(trueName, "ABCD");
    EXPECT_TRUE(HostExists("ABCD"));
    // Longer names get numbered short names, starting at R000 and counting up in creation order.
    ASSERT_TRUE(WS_FileResourceCreate("font.bin", trueName));
    EXPECT_STREQ(trueName, "R000");
    ASSERT_TRUE(WS_FileResourceCreate("RABC", trueName));  // begins with R: mapped
    EXPECT_STREQ(trueName, "R001");
    EXPECT_TRUE(HostExists("R000"));
    EXPECT_TRUE(HostExists("R001"));
    EXPECT_EQ(Mapped("font.bin"), "R000");
    EXPECT_EQ(Mapped("RABC"), "R001");
    // A name never created has no mapping.
    EXPECT_EQ(Mapped("nothing.bmp"), "(none)");
    // Creating a mapped name again keeps its short name.
    ASSERT_TRUE(WS_FileResourceCreate("font.bin", trueName));
    // No new number is taken, so the next new name would still get R002.
    EXPECT_STREQ(trueName, "R000");
    // Names longer than 255 characters are refused.
    EXPECT_FALSE(WS_FileResourceCreate(std::string(256, 'x').c_str(), trueName));
    EXPECT_TRUE(WS_FileResourceCreate(std::string(255, 'x').c_str(), trueName));
    // "$RST": two strings per record, byte for byte.
    QX_FSCloseAll();
    const auto rst = ReadHostFile("$RST");
    // Each string is one length byte followed by its characters: 8 bytes of long name, then 4
    // bytes of short name, 14 bytes in all.
    const std::vector<uint8_t> first = {8, 'f', 'o', 'n', 't', '.', 'b', 'i', 'n', 4, 'R', '0', '0', '0'};
    // The test treats the first 9 bytes as coming before the first record and needs more than 9 +
    // 14 = 23 bytes, because later records follow.
    ASSERT_GT(rst.size(), 9 + first.size());
    EXPECT_EQ(std::vector<uint8_t>(rst.begin() + 9, rst.begin() + 9 + static_cast<long>(first.size())), first);
}

TEST_F(ResourcesTest, CacheAnswersWithoutTheTable) {
    char trueName[QX_TRUE_NAME_SIZE] = {};
    ASSERT_TRUE(WS_FileResourceCreate("logo.bmp", trueName));
    // With "$RST" gone, the cached pair still answers.
    QX_FSCloseAll();
    // With the table deleted on the host, any answer can only come from the cache.
    ASSERT_EQ(QX_Delete("$RST"), 0);
    EXPECT_EQ(Mapped("logo.bmp"), "R000");
    // Once the cache is emptied, the lookup needs the table and finds nothing.
    WS_CacheClear();
    EXPECT_EQ(Mapped("logo.bmp"), "(none)");
}

TEST_F(ResourcesTest, RenameKeepsTheFileAndNeverDuplicates) {
    char trueName[QX_TRUE_NAME_SIZE] = {};
    ASSERT_TRUE(WS_FileResourceCreate("logo.bmp", trueName));
    ASSERT_TRUE(WS_FileResourceCreate("other.bmp", trueName));
    // The long name changes but the short name and host file R000 stay as they were.
    ASSERT_TRUE(WS_FileResourceRename("logo.bmp", "logo2.bmp"));
    EXPECT_EQ(Mapped("logo2.bmp"), "R000");
    EXPECT_EQ(Mapped("logo.bmp"), "(none)");
    // Renaming onto an existing long name replaces it: one record per name.
    ASSERT_TRUE(WS_FileResourceRename("logo2.bmp", "other.bmp"));
    EXPECT_EQ(Mapped("other.bmp"), "R000");
    EXPECT_FALSE(HostExists("R001"));
    int records = 0;
    // A captureless lambda works as the callback; it counts records through the context pointer.
    WS_Resources_ForEach([](const char*, const char*, void* n) { ++*static_cast<int*>(n); }, &records);
    EXPECT_EQ(records, 1);
    // Renaming a name that has no record fails.
    EXPECT_FALSE(WS_FileResourceRename("missing.bmp", "x.bmp"));
}

TEST_F(ResourcesTest, DeleteAndClear) {
    char trueName[QX_TRUE_NAME_SIZE] = {};
    ASSERT_TRUE(WS_FileResourceCreate("a.font", trueName));
    ASSERT_TRUE(WS_FileResourceCreate("b.font", trueName));
    ASSERT_TRUE(WS_FileResourceDelete("a.font"));
    // Deleting a resource also removes its host file.
    EXPECT_FALSE(HostExists("R000"));
    EXPECT_EQ(Mapped("a.font"), "(none)");
    // The remaining name keeps R001; numbers are not shifted down after a delete.
    EXPECT_EQ(Mapped("b.font"), "R001");
    // R555 is in no record, yet DeleteAll removes it along with the table.
    WriteHostFile("R555", "left over");
    ASSERT_TRUE(WS_FilesResourceDeleteAll());
    EXPECT_FALSE(HostExists("R001"));
    EXPECT_FALSE(HostExists("R555"));
    EXPECT_FALSE(HostExists("$RST"));
    EXPECT_EQ(Mapped("b.font"), "(none)");
}

// ---- INI ------------------------------------------------------------------------------------

std::vector<std::string> Session(const std::string& text, const char* section) {
    // Writes the INI text, reads one section into a long-string list and flattens it to key,
    // value, key, value and so on.
    WriteHostFile("CFG", text);
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_LONGSTRINGLIST));
    std::vector<std::string> out;
    EXPECT_TRUE(WS_ResINI_FilenameGetSession("CFG", section, list, true));
    for (uint32_t i = 0; i < list->count; ++i) {
        auto* s = static_cast<TLongString*>(list->items[i]);
        // An empty entry may have null data; pointing at "" keeps the std::string constructor off
        // a null pointer when len is 0.
        out.emplace_back(reinterpret_cast<char*>(s->data ? s->data : reinterpret_cast<uint8_t*>(const_cast<char*>(""))), s->len);
    }
    TypeDestroy(QX_TYPE_LONGSTRINGLIST, &list);
    return out;
}

using Lines = std::vector<std::string>;

TEST_F(ResourcesTest, IniSections) {
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        Lines want;
    };
    const Case cases[] = {
        {"trailing space trimmed, leading kept", "[A]\r\n# note\r\nx = 1 \r\n", "A", {"x", " 1"}},
        {"case-sensitive section", "[A]\nx=1\n", "a", {}},
        {"ends at the next section", "[A]\nx=1\n[B]\ny=2\n", "A", {"x", "1"}},
        {"second section", "[A]\nx=1\n[B]\ny=2\nz=\n", "B", {"y", "2", "z", ""}},
        {"lines without = ignored", "[A]\njunk\n  k=v\n", "A", {"k", "v"}},
        {"no final newline", "[A]\nk=v", "A", {"k", "v"}},
        {"comment inside", "[A]\n#k=v\nq=r\n", "A", {"q", "r"}},
        {"empty key", "[A]\n=v\n", "A", {"", "v"}},
    };
    // Each case's label is streamed into the failure message, so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(Session(c.text, c.section), c.want) << c.what;
}

// A line longer than the read window is cut, and reading goes on after it.
TEST_F(ResourcesTest, IniLongLinesAreCutNotReread) {
    const std::string longValue(3000, 'v');
    // The 2000-character section header is also longer than the read window; it must still end
    // section A, so z=9 is not returned.
    const std::string text = "[A]\nlong=" + longValue + "\nnext=1\n[" + std::string(2000, 'S') + "]\nz=9\n";
    const Lines got = Session(text, "A");
    // Four entries: long, its cut value, next and 1; nothing from the rest of the long line shows
    // up as a key.
    ASSERT_EQ(got.size(), 4u);
    // 3000 characters of value are cut to the first 1024.
    EXPECT_EQ(got[1], std::string(1024, 'v'));
    EXPECT_EQ(got[2], "next");
    EXPECT_EQ(got[3], "1");
}

}  // namespace
