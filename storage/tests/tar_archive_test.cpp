// The archive library and archives on terminal files: the header layout,
// adding, removing and extracting entries, GNU tar interchange, and damaged
// or hostile archives.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/qx_log.h"
#include "storage/qx_tar_lib.h"
#include "storage/tests/storage_test_util.h"
#include "typed/typed_value.h"

using namespace qxtest;

namespace {

using Entries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Builds archives with the library itself and runs shell commands for the GNU tar interchange
// tests.
class Archive : public StorageFixture {
protected:
    // Writes each entry's bytes to a source file and adds it to a new archive.
    void MakeArchive(const std::string& path, const Entries& entries) {
        // TarCreate starts a new archive at the path; its error must be TAR_OK before entries go
        // in.
        TarArchive* archive = TarCreate(path.c_str());
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(TarGetError(archive), TAR_OK);
        int i = 0;
        for (const auto& [name, bytes] : entries) {
            // Tar_Add copies from a host file, so each entry's bytes go to their own source file
            // src0, src1 and so on, apart from the name stored in the archive.
            const std::string source = "src" + std::to_string(i++);
            WriteHostFile(source, bytes);
            ASSERT_TRUE(Tar_Add(archive, source.c_str(), name.c_str())) << name << " error " << Tar_GetError(archive);
        }
        // The archive file is read back only after this close.
        TarClose(archive);
    }
    static int Run(const std::string& command) {
        const int status = std::system(command.c_str());
        // The shell's exit code, or −1 when the command did not exit normally, as when a signal
        // ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The log lines written while it lives (the log is on for that time).
class LogCapture {
public:
    // Every capture shares one static line list, so a new capture clears what an earlier one
    // gathered; the destructor removes the sink again.
    LogCapture() {
        Lines().clear();
        LogSetSink(&kSink);
    }
    ~LogCapture() { LogSetSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Has and Count match text anywhere inside a line, not whole lines.
    bool Has(const std::string& text) const { return Count(text) > 0; }
    size_t Count(const std::string& text) const {
        return static_cast<size_t>(std::count_if(Lines().begin(), Lines().end(),
                                                 [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    // Only the first callback does anything, appending each log line; the other three return 0.
    static inline const QxLogSink kSink{[](const char* line) { Lines().emplace_back(line); },
                                        [](int32_t) { return int32_t{0}; }, [](int32_t, int32_t, int) { return int32_t{0}; },
                                        [](int32_t, void*, uint32_t) { return int32_t{0}; }};
};

// A header block as GNU tar lays it out (checksum "%06o\0 ").
std::vector<uint8_t> RawHeader(const std::string& name, uint64_t size, char type = '0') {
    std::vector<uint8_t> block(TAR_BLOCK, 0);
    // Names over 100 bytes are cut to the field; a 100-byte name fills it with no NUL.
    std::memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(block.data() + 100, "0000644", 7);
    std::memcpy(block.data() + 108, "0000000", 7);
    std::memcpy(block.data() + 116, "0000000", 7);
    char text[16];
    // The size goes in as 11 zero-padded octal digits: 40 bytes become "00000000050".
    std::snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(size));
    std::memcpy(block.data() + 124, text, 11);
    std::memcpy(block.data() + 136, "14000000000", 11);
    block[156] = static_cast<uint8_t>(type);
    return block;
}

void Seal(std::vector<uint8_t>& block) {
    // The checksum is the byte sum of the whole block with its own eight-byte field counted as
    // spaces, the rule readers use when checking it.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : block) sum += b;
    char text[16];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(block.data() + 148, text, 7);  // six digits and a NUL, then the space
}

std::vector<uint8_t> RawEntry(const std::string& name, const std::vector<uint8_t>& data, char type = '0') {
    std::vector<uint8_t> out = RawHeader(name, data.size(), type);
    Seal(out);
    out.insert(out.end(), data.begin(), data.end());
    // Data is padded with zeros to whole blocks: 20 data bytes make 512 + 20 = 532, rounded up to
    // 1024.
    out.resize((out.size() + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK, 0);
    return out;
}

// Two zero blocks end an archive.
std::vector<uint8_t> EndBlocks() { return std::vector<uint8_t>(2 * TAR_BLOCK, 0); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Field(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    // Keeps NUL bytes, so fields compare with their padding included.
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, length);
}

TEST_F(Archive, HeaderIsWrittenByteForByte) {
    MakeArchive("one.tar", {{"a.txt", Pattern(10)}});
    const std::vector<uint8_t> raw = ReadHostFile("one.tar");
    ASSERT_EQ(raw.size(), 2048u);  // header, one data block, two end blocks
    EXPECT_EQ(Field(raw, 0, 6), std::string("a.txt\0", 6));
    // Mode, uid and gid are written as space-padded octal followed by a space and a NUL, not in
    // RawHeader's zero-padded form.
    EXPECT_EQ(Field(raw, 100, 8), std::string("   777 \0", 8));
    EXPECT_EQ(Field(raw, 108, 8), std::string("     0 \0", 8));
    EXPECT_EQ(Field(raw, 116, 8), std::string("     0 \0", 8));
    // Size and modification time fill 11 places and end in a space with no NUL; 10 bytes are octal
    // 12 (1 × 8 + 2).
    EXPECT_EQ(Field(raw, 124, 12), "         12 ");
    EXPECT_EQ(Field(raw, 136, 12), "10443265246 ");
    EXPECT_EQ(raw[156], '0');
    // Every byte after the type flag is zero, so the header carries no ustar magic.
    for (size_t i = 157; i < 512; ++i) ASSERT_EQ(raw[i], 0) << i;
    std::vector<uint8_t> header(raw.begin(), raw.begin() + 512);
    // Recomputes the checksum with its own field taken as eight spaces.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : header) sum += b;
    char expected[16];
    // The library writes the checksum as seven space-padded octal digits and a space, unlike
    // Seal's six digits, NUL and space.
    std::snprintf(expected, sizeof expected, "%7o ", sum);
    EXPECT_EQ(Field(raw, 148, 8), std::string(expected, 8));
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 512, raw.begin() + 522), Pattern(10));
    // The rest of the data block and both end blocks are zero.
    for (size_t i = 522; i < raw.size(); ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST_F(Archive, AnEntryOf513BytesTakesTwoDataBlocks) {
    MakeArchive("p.tar", {{"odd.bin", Pattern(513)}});
    const std::vector<uint8_t> raw = ReadHostFile("p.tar");
    // 513 bytes need two data blocks: 512 for the header, 1024 for the data, 1024 for the end
    // blocks.
    ASSERT_EQ(raw.size(), 512u + 1024u + 1024u);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 512, raw.begin() + 1025), Pattern(513));
    for (size_t i = 1025; i < raw.size(); ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST_F(Archive, OctalFieldsAreReadFromTheRight) {
    struct Case {
        std::string field;
        bool valid;
        int64_t value;
    };
    // Parsing starts at the right past trailing spaces, NULs, tab, CR and LF, and a sign may lead:
    // "12" is 10, "+777" is 7 × 64 + 7 × 8 + 7 = 511, and "junk 17" is 15 because the digits end
    // at the space and "junk" is never read. An all-NUL field reads as 0; '8', '9' or 'x' among
    // the digits make it invalid.
    const Case cases[] = {
        {"         12 ", true, 10},  {"00000000012\0", true, 10}, {std::string(12, '\0'), true, 0},
        {"   -12 \t\r\n", true, -10}, {"  +777", true, 511},      {"0000000001x ", false, 0},
        {"000000000089", false, 0},  {"junk 17", true, 15},
    };
    for (const Case& c : cases) {
        // −99 is only a marker; for invalid fields the value is not checked.
        int64_t value = -99;
        EXPECT_EQ(Tar_ParseOctal(c.field.data(), static_cast<uint32_t>(c.field.size()), &value), c.valid) << c.field;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.field;
        }
    }
}

TEST_F(Archive, EmptyFileIsAnEmptyArchiveButAZeroFirstBlockIsNot) {
    WriteHostFile("empty.tar", std::vector<uint8_t>{});
    // An empty file opens as an archive with no entries, and extracting it succeeds with nothing
    // to do.
    TarArchive* archive = TarOpen("empty.tar", nullptr);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_EQ(Tar_Count(archive), 0);
    EXPECT_TRUE(TarExtract(archive, true));
    TarClose(archive);

    // Zero blocks only: the empty archive as GNU tar writes it (20 blocks).
    WriteHostFile("zero.tar", std::vector<uint8_t>(20 * TAR_BLOCK, 0));
    archive = TarOpen("zero.tar", nullptr);
    EXPECT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_EQ(Tar_Count(archive), 0);
    // A clean open leaves the reason empty.
    EXPECT_STREQ(Tar_GetReason(archive), "");
    TarClose(archive);

    // A zero first block with an entry behind it is no archive.
    WriteHostFile("zero.tar", Join({std::vector<uint8_t>(TAR_BLOCK, 0), RawEntry("a", Pattern(10)), EndBlocks()}));
    archive = TarOpen("zero.tar", nullptr);
    EXPECT_EQ(TarGetError(archive), TAR_E_CHECKSUM);
    // After a zero first block only zero blocks may follow; an entry behind it makes the whole
    // archive refused under TAR_E_CHECKSUM.
    EXPECT_STREQ(Tar_GetReason(archive), "data after the end blocks of an empty archive");
    TarClose(archive);

    // A missing file still yields an archive object carrying TAR_E_OPEN, which must still be
    // closed.
    archive = TarOpen("absent.tar", nullptr);
    EXPECT_EQ(TarGetError(archive), TAR_E_OPEN);
    TarClose(archive);
    // With no archive at all the error getter answers TAR_E_NO_ARCHIVE.
    EXPECT_EQ(Tar_GetError(nullptr), TAR_E_NO_ARCHIVE);
    // Failed opens leave no file open and no memory held.
    EXPECT_EQ(gFileCount, 0);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(Archive, EntriesAreFoundByNameAndIndex) {
    MakeArchive("k.tar", {{"first.wmlsc", Pattern(700, 1)}, {"dir/second", Pattern(3, 2)}, {"third", {}}});
    TarArchive* archive = TarOpen("k.tar", nullptr);
    ASSERT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_EQ(Tar_Count(archive), 3);
    EXPECT_STREQ(Tar_Getname(archive, 0), "first.wmlsc");
    EXPECT_STREQ(Tar_Getname(archive, 2), "third");
    // Indexes outside 0 to 2 give nullptr on both sides.
    EXPECT_EQ(Tar_Getname(archive, 3), nullptr);
    EXPECT_EQ(Tar_Getname(archive, -1), nullptr);
    EXPECT_EQ(Tar_Getindex(archive, "dir/second"), 1);
    // Lookup is by the whole stored name; its last part alone finds nothing.
    EXPECT_EQ(Tar_Getindex(archive, "second"), -1);
    uint32_t offset = 0;
    uint32_t size = 0;
    // GetInfo gives the data offset, past the entry's own header.
    ASSERT_TRUE(Tar_GetInfo(archive, "dir/second", &offset, &size));
    EXPECT_EQ(offset, 512u + 1024u + 512u);  // 700 bytes take two data blocks
    EXPECT_EQ(size, 3u);
    ASSERT_TRUE(Tar_GetInfo(archive, "third", &offset, &size));
    EXPECT_EQ(size, 0u);
    TarEntry* head = Tar_GetHead(archive, "first.wmlsc");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->headerOffset, 0u);
    EXPECT_EQ(head->dataSize, 700u);
    EXPECT_EQ(Tar_GetHead(archive, "nope"), nullptr);
    // A failed lookup leaves TAR_E_ENTRY on the archive; it is set back before the close.
    EXPECT_EQ(Tar_GetError(archive), TAR_E_ENTRY);
    Tar_SetError(archive, TAR_OK);
    TarClose(archive);
}

TEST_F(Archive, AddRefusesDuplicatesBadNamesAndMissingSources) {
    TarArchive* archive = TarCreate("a.tar");
    WriteHostFile("s", std::string("data"));
    ASSERT_TRUE(Tar_Add(archive, "s", "s"));
    // Names must be unique: a second "s" is refused with TAR_E_ENTRY.
    EXPECT_FALSE(Tar_Add(archive, "s", "s"));
    EXPECT_EQ(Tar_GetError(archive), TAR_E_ENTRY);
    EXPECT_FALSE(Tar_Add(archive, "s", ""));
    EXPECT_EQ(Tar_GetError(archive), TAR_E_ARGUMENT);
    // A 100-character name leaves no room for the NUL in the 100-byte name field; 99 is the
    // longest taken.
    EXPECT_FALSE(Tar_Add(archive, "s", std::string(100, 'n').c_str()));
    EXPECT_EQ(Tar_GetError(archive), TAR_E_ARGUMENT);
    EXPECT_TRUE(Tar_Add(archive, "s", std::string(99, 'n').c_str()));
    EXPECT_FALSE(Tar_Add(archive, "missing", "m"));
    EXPECT_EQ(Tar_GetError(archive), TAR_E_OPEN);
    // Only "s" and the 99-character name went in; the reopened archive shows the failed adds left
    // nothing in the file.
    EXPECT_EQ(Tar_Count(archive), 2);
    TarClose(archive);
    archive = TarOpen("a.tar", nullptr);
    EXPECT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_EQ(Tar_Count(archive), 2);
    TarClose(archive);
    EXPECT_EQ(gFileCount, 0);
}

TEST_F(Archive, RemovingTheFirstOfTwoMovesTheSecondToItsOffset) {
    MakeArchive("r.tar", {{"a.bin", Pattern(600, 1)}, {"b.bin", Pattern(10, 2)}});
    const size_t sizeBefore = ReadHostFile("r.tar").size();
    TarArchive* archive = TarOpen("r.tar", nullptr);
    ASSERT_TRUE(Tar_Remove(archive, "a.bin"));
    EXPECT_EQ(Tar_Count(archive), 1);
    TarEntry* b = Tar_GetHead(archive, "b.bin");
    ASSERT_NE(b, nullptr);
    // b's header moves from 1536 (a's 512-byte header plus 1024 for its 600 bytes) to 0, and its
    // data from 2048 to 512.
    EXPECT_EQ(b->headerOffset, 0u);
    EXPECT_EQ(b->dataOffset, 512u);
    // A removed name is gone: removing it again fails with TAR_E_ENTRY.
    EXPECT_FALSE(Tar_Remove(archive, "a.bin"));
    EXPECT_EQ(Tar_GetError(archive), TAR_E_ENTRY);
    TarClose(archive);
    EXPECT_EQ(ReadHostFile("r.tar").size(), sizeBefore);  // the file keeps its length
    archive = TarOpen("r.tar", nullptr);
    ASSERT_EQ(TarGetError(archive), TAR_OK);
    // Reopened, the archive holds only b; the space a freed at the end does not read as entries.
    ASSERT_EQ(Tar_Count(archive), 1);
    QxStream* out = LBLOB_CreateStreamDefault();
    ASSERT_TRUE(Tar_ExtractFileTo(archive, "b.bin", out));
    const TLongBlob* blob = LBLOB_GetSource(out);
    // The long blob's len counts reserved room, so the extracted bytes are measured by the highest
    // write, 10.
    EXPECT_EQ(std::vector<uint8_t>(blob->data, blob->data + LBLOB_GetMaxWrite(out)), Pattern(10, 2));
    QxStreamDestroy(out);
    // An entry added after the removal lands after b and the archive stays readable.
    WriteHostFile("c.src", Pattern(5, 3));
    EXPECT_TRUE(Tar_Add(archive, "c.src", "c.bin"));
    TarClose(archive);
    archive = TarOpen("r.tar", nullptr);
    EXPECT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_EQ(Tar_Count(archive), 2);
    TarClose(archive);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(Archive, OverwriteReplacesAnEntry) {
    MakeArchive("o.tar", {{"x", Pattern(100, 1)}, {"y", Pattern(20, 2)}});
    TarArchive* archive = TarOpen("o.tar", nullptr);
    WriteHostFile("new", Pattern(30, 9));
    ASSERT_TRUE(Tar_Overwrite(archive, "new", "x"));
    // The replaced entry is removed and added again, so it moves behind y: index 0 becomes 1.
    EXPECT_EQ(Tar_Getindex(archive, "x"), 1);
    // Tar_ExtractFile writes the entry under its name into the archive's folder, here the current
    // one.
    ASSERT_TRUE(Tar_ExtractFile(archive, "x"));
    EXPECT_EQ(ReadHostFile("x"), Pattern(30, 9));
    TarClose(archive);
}

TEST_F(Archive, ExtractionPutsThePrefixBeforeTheLastNamePart) {
    ASSERT_TRUE(QX_CreateDir("out/"));
    MakeArchive("out/pkg.tar", {{"dir/x.bin", Pattern(1000)}, {"win\\sub\\y.bin", Pattern(7, 4)}});
    std::vector<std::pair<int, int>> progress;
    // A captureless lambda is needed for the callback's function pointer; the static pointer lets
    // it reach the local vector.
    static std::vector<std::pair<int, int>>* seen;
    seen = &progress;
    // The callback gets the entry count and the index of each entry as it is extracted.
    TarArchive* archive = TarOpen("out/pkg.tar", [](int32_t total, int32_t index) { seen->emplace_back(total, index); });
    ASSERT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_TRUE(TarExtract(archive, true));
    TarClose(archive);
    // Files land in the archive's own folder, out/, under their last name part; both '/' and '\'
    // end a folder part.
    EXPECT_EQ(ReadHostFile("out/x.bin"), Pattern(1000));
    EXPECT_EQ(ReadHostFile("out/y.bin"), Pattern(7, 4));
    // The folder parts of the names are created neither there nor in the current folder.
    EXPECT_FALSE(HostExists("out/dir"));
    EXPECT_FALSE(HostExists("x.bin"));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}}));
}

TEST_F(Archive, HostileNamesStayInsideTheTargetFolder) {
    ASSERT_TRUE(QX_CreateDir("jail/"));
    const std::vector<uint8_t> data = Pattern(20);
    WriteHostFile("jail/a.tar", Join({RawEntry("../escape.txt", data), RawEntry("/abs/path.txt", data),
                                      RawEntry("..\\..\\win.txt", data), EndBlocks()}));
    TarArchive* archive = TarOpen("jail/a.tar", nullptr);
    ASSERT_EQ(TarGetError(archive), TAR_OK);
    // Only the last name part is kept, so "../", a leading "/" and "..\..\" all fall away and the
    // files land in jail/.
    EXPECT_TRUE(TarExtract(archive, true));
    TarClose(archive);
    EXPECT_EQ(ReadHostFile("jail/escape.txt"), data);
    EXPECT_EQ(ReadHostFile("jail/path.txt"), data);
    EXPECT_EQ(ReadHostFile("jail/win.txt"), data);
    EXPECT_FALSE(HostExists("escape.txt"));

    // Names that end without a file name are skipped, each with a log line;
    // asked for by name they are refused.
    for (const char* bad : {"..", "sub/..", "sub/.", "dir/", "x\\"}) {
        // A fresh capture per name, so each check sees only that name's lines.
        LogCapture log;
        WriteHostFile("jail/b.tar", Join({RawEntry(bad, data), EndBlocks()}));
        archive = TarOpen("jail/b.tar", nullptr);
        ASSERT_EQ(TarGetError(archive), TAR_OK) << bad;
        // A skipped entry neither fails the extraction nor sets an error.
        EXPECT_TRUE(TarExtract(archive, true)) << bad;
        EXPECT_EQ(TarGetError(archive), TAR_OK) << bad;
        EXPECT_TRUE(log.Has(std::string("Archive jail/b.tar: entry \"") + bad +
                            "\" skipped: its name ends without a file name"))
            << bad;
        // Asked for by name, the same entry is refused with TAR_E_ARGUMENT.
        EXPECT_FALSE(Tar_ExtractFile(archive, bad)) << bad;
        EXPECT_EQ(TarGetError(archive), TAR_E_ARGUMENT) << bad;
        TarClose(archive);
    }
    // Five entries: a.tar, b.tar and the three extracted files; no bad name made anything.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("jail"), std::filesystem::directory_iterator()), 5);
}

TEST_F(Archive, EntriesThatAreNoRegularFilesAreSkippedWithALogLine) {
    const std::vector<uint8_t> data = Pattern(20);
    // Type flags '5', '2', '1' and '6' mark a directory, a symbolic link, a hard link and a FIFO,
    // as in tar.
    WriteHostFile("k.tar", Join({RawEntry("d/", {}, '5'), RawEntry("soft", {}, '2'), RawEntry("hard", {}, '1'),
                                 RawEntry("fifo", {}, '6'), RawEntry("a\nb/", data), RawEntry("kept", data),
                                 EndBlocks()}));
    LogCapture log;
    TarArchive* archive = TarOpen("k.tar", nullptr);
    ASSERT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_TRUE(TarExtract(archive, true));
    TarClose(archive);
    EXPECT_EQ(ReadHostFile("kept"), data);
    // The log prints control characters as '?', so "a\nb/" shows as "a?b/".
    for (const char* line : {"entry \"d/\" skipped: a directory", "entry \"soft\" skipped: a link",
                             "entry \"hard\" skipped: a link", "entry \"fifo\" skipped: not a regular file",
                             "entry \"a?b/\" skipped: its name ends without a file name"})
        EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_EQ(log.Count("skipped"), 5u) << "the regular file is extracted without a word";
    // "b" is the last part of "a\nb/", which is not created either.
    for (const char* name : {"d", "soft", "hard", "fifo", "b"}) EXPECT_FALSE(HostExists(name)) << name;
}

TEST_F(Archive, ExtractWithoutAllStopsAtTheFirstFailure) {
    const std::vector<uint8_t> data = Pattern(20);
    // A folder named "two" is in the way of the entry "two": its file can't be put in place.
    ASSERT_TRUE(std::filesystem::create_directory("two"));
    // ".." is skipped, "one" extracts, "two" fails on the folder, and "three" comes after the
    // failure.
    WriteHostFile("f.tar", Join({RawEntry("..", data), RawEntry("one", data), RawEntry("two", data),
                                 RawEntry("three", data), EndBlocks()}));
    LogCapture log;
    TarArchive* archive = TarOpen("f.tar", nullptr);
    // With false the extraction stops at the first failure and returns false.
    EXPECT_FALSE(TarExtract(archive, false));
    EXPECT_EQ(TarGetError(archive), TAR_E_WRITE);
    EXPECT_STREQ(Tar_GetReason(archive), "writing its file failed");
    TarClose(archive);
    EXPECT_TRUE(HostExists("one")) << "a skipped entry does not stop the extraction";
    EXPECT_FALSE(HostExists("three"));
    EXPECT_TRUE(log.Has("Archive f.tar: entry \"two\" not extracted: writing its file failed"));
    // With true it carries on past the failure and extracts "three", yet still reports false.
    archive = TarOpen("f.tar", nullptr);
    EXPECT_FALSE(TarExtract(archive, true));  // one entry failed: not a success
    TarClose(archive);
    EXPECT_TRUE(HostExists("three"));
    // The folder in the way is left untouched.
    EXPECT_TRUE(std::filesystem::is_directory("two"));
    EXPECT_FALSE(HostExists("two~qxpart")) << "the unfinished file is gone";
}

struct Damage {
    // Label printed with each failed check.
    const char* what;
    // The whole archive file.
    std::vector<uint8_t> bytes;
};

TEST_F(Archive, DamagedArchivesGiveAnErrorAndExtractNothing) {
    const std::vector<uint8_t> data = Pattern(40);
    std::vector<Damage> cases;
    {
        std::vector<uint8_t> e = RawEntry("a", data);
        e[140] ^= 1;  // inside the modification time: the checksum no longer matches
        cases.push_back({"bad checksum", Join({e, EndBlocks()})});
    }
    {
        std::vector<uint8_t> h = RawHeader("a", 0);
        std::memcpy(h.data() + 124, "00000000x40", 11);
        Seal(h);
        cases.push_back({"non-octal size", Join({h, data, EndBlocks()})});
    }
    {
        // The largest value 11 octal digits hold, far past the 40 bytes that follow.
        std::vector<uint8_t> h = RawHeader("a", 077777777777ull);
        Seal(h);
        cases.push_back({"huge size", Join({h, data, EndBlocks()})});
    }
    {
        // 5000 bytes announced, but the file holds only 40 data bytes and the end blocks.
        std::vector<uint8_t> h = RawHeader("a", 5000);
        Seal(h);
        cases.push_back({"size past the end", Join({h, data, EndBlocks()})});
    }
    {
        // A 100-byte name fills the field with no NUL.
        std::vector<uint8_t> h = RawHeader(std::string(100, 'n'), data.size());
        Seal(h);
        cases.push_back({"name without NUL", Join({h, data, EndBlocks()})});
    }
    {
        std::vector<uint8_t> h = RawHeader("", data.size());
        Seal(h);
        cases.push_back({"empty name", Join({h, data, EndBlocks()})});
    }
    {
        std::vector<uint8_t> h = RawHeader("a", data.size());
        // The field is overwritten without resealing, so it holds a non-octal character.
        std::memcpy(h.data() + 148, "00x0000", 7);
        cases.push_back({"non-octal checksum", Join({h, data, EndBlocks()})});
    }
    {
        std::vector<uint8_t> e = RawEntry("a", data);
        // A header cut to 300 bytes.
        e.resize(300);
        cases.push_back({"truncated header", e});
    }
    // 100 bytes: not even one whole block.
    cases.push_back({"a lone partial block", Pattern(100)});
    {
        // A checksum field of 0 ends the list only when the whole block is zero.
        std::vector<uint8_t> h = RawHeader("a", data.size());
        std::memcpy(h.data() + 148, "0000000", 8);
        cases.push_back({"zero checksum in a used block", Join({h, data, EndBlocks()})});
    }
    {
        std::vector<uint8_t> h = RawHeader("-", 0);
        // Size −1, which the octal parser reads as valid but the archive must refuse.
        std::memcpy(h.data() + 124, "-0000000001", 11);
        Seal(h);
        cases.push_back({"negative size", Join({h, EndBlocks()})});
    }
    // A GNU 'L' long-name entry ahead of the real one.
    cases.push_back({"GNU long name", Join({RawEntry("././@LongLink", Pattern(120), 'L'), RawEntry("a", data), EndBlocks()})});
    {
        // A pax record carries its own length: "30 " (3) + "path=" (5) + 19 + "/a" (2) + "\n" (1)
        // = 30.
        const std::string record = "30 path=" + std::string(19, 'p') + "/a\n";
        cases.push_back({"pax path", Join({RawEntry("PaxHeaders/a", {record.begin(), record.end()}, 'x'),
                                           RawEntry("a", data), EndBlocks()})});
    }
    {
        std::vector<uint8_t> good = RawEntry("good", data);
        // 1 << 30 bytes announced with nothing behind, after a good entry; no end blocks follow.
        std::vector<uint8_t> h = RawHeader("bad", 1u << 30);
        Seal(h);
        cases.push_back({"good entry then a bad one", Join({good, h})});
    }
    // Each case overwrites d.tar.
    for (const Damage& c : cases) {
        WriteHostFile("d.tar", c.bytes);
        TarArchive* archive = TarOpen("d.tar", nullptr);
        ASSERT_NE(archive, nullptr) << c.what;
        // Every kind of damage is reported as TAR_E_CHECKSUM with a non-empty reason.
        EXPECT_EQ(TarGetError(archive), TAR_E_CHECKSUM) << c.what;
        EXPECT_STRNE(Tar_GetReason(archive), "") << c.what;
        // The whole archive is refused, so even the good entry ahead of a bad one is not
        // extracted.
        EXPECT_FALSE(TarExtract(archive, true)) << c.what;
        // A damaged archive also takes no new entries.
        EXPECT_FALSE(Tar_Add(archive, "d.tar", "more")) << c.what;
        TarClose(archive);
        EXPECT_FALSE(HostExists("a")) << c.what;
        EXPECT_FALSE(HostExists("good")) << c.what;
        EXPECT_EQ(gFileCount, 0) << c.what;
    }
    EXPECT_EQ(LiveBlocks(), 0);
}

// ---- GNU tar interchange ------------------------------------------------------------------

TEST_F(Archive, GnuTarListsAndExtractsOurArchives) {
    // These tests are skipped where no tar command runs.
    if (Run("tar --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no tar here";
    MakeArchive("ours.tar", {{"alpha.wmlsc", Pattern(1234, 1)}, {"dir/beta.bin", Pattern(512, 2)}, {"gamma", {}}});
    // Any message from tar fails the test, not only a nonzero exit.
    ASSERT_EQ(Run("tar -tvf ours.tar > list.txt 2> errors.txt"), 0);
    const std::vector<uint8_t> errors = ReadHostFile("errors.txt");
    EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
    const std::vector<uint8_t> listing = ReadHostFile("list.txt");
    const std::string text(listing.begin(), listing.end());
    // The verbose listing shows sizes as their own field, so " 1234 " finds the first entry's
    // size.
    EXPECT_NE(text.find(" 1234 "), std::string::npos) << text;
    EXPECT_NE(text.find("alpha.wmlsc"), std::string::npos) << text;
    EXPECT_NE(text.find("dir/beta.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("gamma"), std::string::npos) << text;
    ASSERT_TRUE(QX_CreateDir("x/"));
    // GNU tar keeps folder parts, so beta.bin lands in x/dir/.
    ASSERT_EQ(Run("tar -xf ours.tar -C x 2> errors.txt"), 0);
    EXPECT_EQ(ReadHostFile("x/alpha.wmlsc"), Pattern(1234, 1));
    EXPECT_EQ(ReadHostFile("x/dir/beta.bin"), Pattern(512, 2));
    // The empty entry still extracts as an empty file.
    EXPECT_TRUE(HostExists("x/gamma"));
    EXPECT_TRUE(ReadHostFile("x/gamma").empty());
}

TEST_F(Archive, WeReadArchivesMadeByGnuTar) {
    if (Run("tar --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no tar here";
    ASSERT_TRUE(QX_CreateDir("in/"));
    WriteHostFile("in/one.wmlsc", Pattern(3000, 5));
    WriteHostFile("in/two.txt", Pattern(1, 6));
    // Each format holds the same two short names; all five must load with two entries and the same
    // bytes.
    for (const char* format : {"ustar", "v7", "gnu", "oldgnu", "pax"}) {
        const std::string archiveName = std::string(format) + ".tar";
        ASSERT_EQ(Run("tar --format=" + std::string(format) + " -cf " + archiveName +
                      " -C in one.wmlsc two.txt 2>/dev/null"),
                  0);
        TarArchive* archive = TarOpen(archiveName.c_str(), nullptr);
        ASSERT_EQ(TarGetError(archive), TAR_OK) << format;
        ASSERT_EQ(Tar_Count(archive), 2) << format;
        // Entries serves here as a list of names with their expected bytes.
        for (const auto& [name, bytes] : Entries{{"one.wmlsc", Pattern(3000, 5)}, {"two.txt", Pattern(1, 6)}}) {
            QxStream* out = LBLOB_CreateStreamDefault();
            ASSERT_TRUE(Tar_ExtractFileTo(archive, name.c_str(), out)) << format << " " << name;
            const TLongBlob* blob = LBLOB_GetSource(out);
            EXPECT_EQ(std::vector<uint8_t>(blob->data, blob->data + LBLOB_GetMaxWrite(out)), bytes) << format;
            QxStreamDestroy(out);
        }
        TarClose(archive);
    }
    // A directory entry loads and is skipped at extraction.
    ASSERT_EQ(Run("tar --format=ustar -cf dirs.tar in 2>/dev/null"), 0);
    ASSERT_TRUE(QX_CreateDir("dest/"));
    TarArchive* archive = TarOpen("dirs.tar", nullptr);
    ASSERT_EQ(TarGetError(archive), TAR_OK);
    // Three entries: the folder "in/" and its two files.
    EXPECT_EQ(Tar_Count(archive), 3);
    // The target prefix is set directly so extraction goes to dest/ instead of the archive's own
    // folder; snprintf keeps it within the field.
    std::snprintf(archive->prefix, sizeof archive->prefix, "dest/");
    EXPECT_TRUE(TarExtract(archive, true));
    TarClose(archive);
    // Only the last name part is kept, so in/one.wmlsc lands as dest/one.wmlsc.
    EXPECT_EQ(ReadHostFile("dest/one.wmlsc"), Pattern(3000, 5));
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(Archive, GnuTarEmptyAndLongNameArchivesAreReadOrRefusedCleanly) {
    if (Run("tar --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no tar here";
    // -T /dev/null gives tar an empty list of members.
    ASSERT_EQ(Run("tar -cf empty.tar -T /dev/null"), 0);
    TarArchive* archive = TarOpen("empty.tar", nullptr);
    EXPECT_EQ(TarGetError(archive), TAR_OK);
    EXPECT_EQ(Tar_Count(archive), 0);
    TarClose(archive);

    // A ustar prefix is joined to the name when the whole fits 99 characters.
    const std::string folder = std::string(60, 'd') + "/" + std::string(20, 'e');
    // The stored path takes 60 + 1 + 20 + 6 = 87 characters, within 99.
    ASSERT_TRUE(QX_CreateDir((folder + "/").c_str()));
    WriteHostFile(folder + "/f.bin", Pattern(77, 3));
    ASSERT_EQ(Run("tar --format=ustar -cf prefix.tar " + folder + "/f.bin"), 0);
    archive = TarOpen("prefix.tar", nullptr);
    // The reason is printed if the open fails.
    ASSERT_EQ(TarGetError(archive), TAR_OK) << Tar_GetReason(archive);
    EXPECT_STREQ(Tar_Getname(archive, 0), (folder + "/f.bin").c_str());
    TarClose(archive);

    // Names over 99 characters: refused in every format, never cut.
    const std::string longName = std::string(120, 'n');
    // 120 characters exceed 99, so gnu and pax store the name in an extra entry ahead of the file,
    // which the library refuses.
    WriteHostFile(longName, Pattern(10, 4));
    const struct {
        const char* format;
        const char* reason;
    } cases[] = {
        {"gnu", "GNU long-name entries are not supported"},
        {"pax", "pax header changes the name or size of an entry"},
    };
    // Each format's extra entry gets its own reason.
    for (const auto& c : cases) {
        ASSERT_EQ(Run(std::string("tar --format=") + c.format + " -cf long.tar " + longName), 0) << c.format;
        archive = TarOpen("long.tar", nullptr);
        EXPECT_EQ(TarGetError(archive), TAR_E_CHECKSUM) << c.format;
        EXPECT_STREQ(Tar_GetReason(archive), c.reason) << c.format;
        TarClose(archive);
    }
    EXPECT_EQ(gFileCount, 0);
}

TEST_F(Archive, AFailedExtractionLeavesTheOldFileAsItWas) {
    MakeArchive("a.tar", {{"one", Pattern(3000, 1)}});
    // The target is held open, so it can't be replaced: the new content is
    // dropped, the old stays whole and the failure is reported.
    WriteHostFile("one", std::string("old content"));
    // The test holds the target open while extraction runs.
    const int32_t held = QX_Open("one", 0);
    ASSERT_GE(held, 3);
    TarArchive* archive = TarOpen("a.tar", nullptr);
    ASSERT_EQ(TarGetError(archive), TAR_OK);
    // With replacement impossible, extraction reports false and TAR_E_WRITE.
    EXPECT_FALSE(TarExtract(archive, true));
    EXPECT_EQ(TarGetError(archive), TAR_E_WRITE);
    TarClose(archive);
    // The handle is closed before the old content is read back.
    QX_Close(held);
    const std::vector<uint8_t> kept = ReadHostFile("one");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old content");
    // The side file written during extraction is removed after the failure.
    EXPECT_FALSE(HostExists("one~qxpart"));
    // A complete extraction replaces it.
    MakeArchive("b.tar", {{"one", Pattern(3000, 1)}});
    archive = TarOpen("b.tar", nullptr);
    // With nothing holding it, the same content now replaces the old file.
    EXPECT_TRUE(TarExtract(archive, true));
    TarClose(archive);
    EXPECT_EQ(ReadHostFile("one"), Pattern(3000, 1));
    EXPECT_EQ(gFileCount, 0);
}

// ---- start-up expansion ---------------------------------------------------------------------

TEST_F(Archive, UpdateArchiveIsExpandedAndDeleted) {
    // "_QX_" is the name WI_FileExpand takes as the pending update.
    MakeArchive("_QX_", {{"pkg/app.qxtar", Pattern(900, 1)}, {"FG00", Pattern(64, 2)}});
    // A static counter lets the captureless callback count; it is reset because statics outlive
    // each run.
    static int calls;
    calls = 0;
    EXPECT_TRUE(WI_FileExpand([](int32_t, int32_t) { ++calls; }));
    // One callback per entry.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(HostExists("_QX_"));
    // The stored name pkg/app.qxtar lands as app.qxtar, its last part only.
    EXPECT_EQ(ReadHostFile("app.qxtar"), Pattern(900, 1));
    EXPECT_EQ(ReadHostFile("FG00"), Pattern(64, 2));
    // After a success the failure text is empty.
    EXPECT_STREQ(WI_FileExpandFailure(), "");
    // Nothing pending: nothing to do.
    EXPECT_TRUE(WI_FileExpand(nullptr));
    // A damaged update is dropped, and the log says why.
    WriteHostFile("_QX_", Pattern(1024));
    {
        LogCapture log;
        EXPECT_FALSE(WI_FileExpand(nullptr));
        // rfind with position 0 checks that the text starts with the prefix.
        EXPECT_EQ(std::string(WI_FileExpandFailure()).rfind("the update archive \"_QX_\" was not expanded: ", 0), 0u)
            << WI_FileExpandFailure();
        EXPECT_TRUE(log.Has(WI_FileExpandFailure()));
    }
    // The damaged update is deleted too, so the next call finds nothing pending and succeeds.
    EXPECT_FALSE(HostExists("_QX_"));
    EXPECT_EQ(gFileCount, 0);
    EXPECT_TRUE(WI_FileExpand(nullptr));
    EXPECT_STREQ(WI_FileExpandFailure(), "") << "each expansion starts without a failure";
}

TEST_F(Archive, UpdateArchiveGoesThroughTheResourceLayer) {
    // Static so the captureless layer callbacks can record the names asked for; cleared because it
    // outlives each run.
    static std::vector<std::string> created;
    created.clear();
    WsFileResourceFns layer{};
    // create gets the entry's name and writes the host name into out; "%03zu" on the count so far
    // gives R000, then R001.
    layer.create = [](const char* name, char* out, uint8_t) {
        created.emplace_back(name);
        std::snprintf(out, QX_TRUE_NAME_SIZE, "R%03zu", created.size() - 1);
        return WI_FileCreate(out, nullptr, 0);
    };
    // get answers only for the update archive, so WI_FileExpand finds "_QX_" through the layer;
    // any other name is reported absent.
    layer.get = [](const char* name, char* out, uint8_t) {
        if (std::strcmp(name, "_QX_") == 0) return WI_FileGet(name, out, 0);
        return false;
    };
    layer.deleteAll = [] { return true; };
    MakeArchive("_QX_", {{"logo.bmp", Pattern(10, 1)}, {"font.bin", Pattern(20, 2)}});
    // Installs the layer for the expansion below.
    ASSERT_TRUE(WS_FilesResourceOverWrite(&layer));
    EXPECT_TRUE(WI_FileExpand(nullptr));
    // The layer is asked once per entry, in archive order.
    EXPECT_EQ(created, (std::vector<std::string>{"logo.bmp", "font.bin"}));
    EXPECT_EQ(ReadHostFile("R000"), Pattern(10, 1));
    EXPECT_EQ(ReadHostFile("R001"), Pattern(20, 2));
    // Nothing is written under a stored name; the files exist only under the names the layer gave.
    EXPECT_FALSE(HostExists("logo.bmp"));
}

}  // namespace
