// Archive streams: reading one entry of an archive held by another stream,
// walking the entries, adding to an archive in memory, and arbitrary bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "storage/qx_tar_lib.h"
#include "storage/tests/storage_test_util.h"
#include "typed/typed_value.h"

using namespace qxtest;

namespace {

// Each test starts with pkg.qxtar holding two entries in this order: main.wmlsc with 1500 bytes of
// pattern 1, then lib/util.wmlsc with 10 bytes of pattern 2. The tests below depend on that order
// and on those sizes.
class ArchiveStream : public StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        TarArchive* archive = TarCreate("pkg.qxtar");
        ASSERT_NE(archive, nullptr);
        WriteHostFile("s1", Pattern(1500, 1));
        WriteHostFile("s2", Pattern(10, 2));
        ASSERT_TRUE(Tar_Add(archive, "s1", "main.wmlsc"));
        ASSERT_TRUE(Tar_Add(archive, "s2", "lib/util.wmlsc"));
        TarClose(archive);
        blocksAtStart_ = vDinamica;
    }

    // Reads in 333-byte pieces until a read returns zero or a negative code. A 1500-byte entry
    // takes five data reads (4 × 333 = 1332, then 168), and the sixth read ends the loop.
    static std::vector<uint8_t> ReadAll(QxStream* s) {
        std::vector<uint8_t> out;
        uint8_t buffer[333];
        for (;;) {
            const int32_t n = QxStreamRead(s, buffer, sizeof buffer);
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
};

// Available counts only the bytes of the selected entry, not of the whole archive. Reading past
// its end returns QX_STREAM_E_NOBLOB. Destroying the stream also closes the file stream that
// TAR_CreateStream opened itself.
TEST_F(ArchiveStream, ReadsTheSelectedEntryAndStopsAtItsEnd) {
    QxStream* s = TAR_CreateStream("pkg.qxtar", "lib/util.wmlsc", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(QxStreamGetType(s), QX_STREAM_ARCHIVE);
    EXPECT_EQ(QxStreamAvailable(s), 10);
    uint8_t buffer[64];
    EXPECT_EQ(QxStreamRead(s, buffer, 64), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), Pattern(10, 2));
    EXPECT_EQ(QxStreamAvailable(s), 0);
    EXPECT_EQ(QxStreamRead(s, buffer, 64), QX_STREAM_E_NOBLOB);
    EXPECT_EQ(s->lastError, 0);  // the end of an entry is not a sticky error
    QxStreamDestroy(s);
    EXPECT_EQ(gFileCount, 0);  // the file stream went with it
    EXPECT_EQ(LiveBlocks(), 0);
}

// Names are matched whole: "util.wmlsc" is only the tail of "lib/util.wmlsc" and is not found.
// Both this and an absent archive give nullptr without leaving a file stream or a block behind.
TEST_F(ArchiveStream, AMissingEntryGivesNullAndLeavesNothingOpen) {
    EXPECT_EQ(TAR_CreateStream("pkg.qxtar", "util.wmlsc", 0), nullptr);
    EXPECT_EQ(TAR_CreateStream("absent.qxtar", "main.wmlsc", 0), nullptr);
    EXPECT_EQ(gFileCount, 0);
    EXPECT_EQ(LiveBlocks(), 0);
}

// One case: seek to start with whence 0, then seek by offset from whence and expect result. On
// success lastError must equal the new position; on refusal it must be -5.
struct SeekCase {
    int32_t start;
    int32_t offset;
    int32_t whence;
    int32_t result;  // -5: refused
};

// Whence 0, 1 and 2 count from the start, the current position and the end of the 1500-byte entry,
// and positions 0 to 1500 inclusive are allowed. For example {100, -101, 1} would land at -1 and
// is refused, {0, -10, 2} lands at 1490, and whence 7 is refused.
TEST_F(ArchiveStream, SeekStaysWithinTheEntry) {
    const SeekCase cases[] = {
        {0, 0, 0, 0},       {0, 1500, 0, 1500},  {0, 1501, 0, -5},   {0, -1, 0, -5},
        {100, 50, 1, 150},  {100, -100, 1, 0},   {100, -101, 1, -5}, {100, 1401, 1, -5},
        {0, -10, 2, 1490},  {0, 0, 2, 1500},     {0, 1, 2, -5},      {0, -1501, 2, -5},
        {0, 0, 7, -5},
    };
    QxStream* s = TAR_CreateStream("pkg.qxtar", "main.wmlsc", 0);
    ASSERT_NE(s, nullptr);
    for (const SeekCase& c : cases) {
        ASSERT_EQ(QxStreamSeek(s, c.start, 0), c.start);
        EXPECT_EQ(QxStreamSeek(s, c.offset, c.whence), c.result)
            << c.start << " " << c.offset << " " << c.whence;
        EXPECT_EQ(s->lastError, c.result < 0 ? -5 : c.result);
    }
    // After seeking to 1400, 100 bytes remain, and they must be the last 100 bytes of the pattern,
    // so a seek really moves the read position within the entry's data.
    ASSERT_EQ(QxStreamSeek(s, 1400, 0), 1400);
    EXPECT_EQ(QxStreamAvailable(s), 100);
    const std::vector<uint8_t> tail = ReadAll(s);
    const std::vector<uint8_t> whole = Pattern(1500, 1);
    EXPECT_EQ(tail, std::vector<uint8_t>(whole.begin() + 1400, whole.end()));
    QxStreamDestroy(s);
}

// A stream made over a parent stream starts with no entry selected, walks entries with First and
// Next, and leaves the parent open when destroyed.
TEST_F(ArchiveStream, WalksTheEntriesAndReportsTheEnd) {
    QxStream* file = FILE_CreateStream("pkg.qxtar", 0);
    QxStream* s = TAR_CreateStreamFromStream(file);
    ASSERT_NE(s, nullptr);
    uint8_t b[4];
    // Nothing selected yet.
    EXPECT_EQ(QxStreamRead(s, b, 4), QX_STREAM_E_NOBLOB);
    // A read with nothing selected returns QX_STREAM_E_NOBLOB but records QX_STREAM_E_ARG.
    // lastError is cleared here and after Available so each later check starts from zero.
    EXPECT_EQ(s->lastError, QX_STREAM_E_ARG);
    QxStreamSetLastError(s, 0);
    EXPECT_EQ(QxStreamAvailable(s), 0);
    QxStreamSetLastError(s, 0);
    EXPECT_STREQ(TAR_StreamFirst(s), "main.wmlsc");
    EXPECT_EQ(ReadAll(s), Pattern(1500, 1));
    EXPECT_STREQ(TAR_StreamNext(s), "lib/util.wmlsc");
    EXPECT_EQ(ReadAll(s), Pattern(10, 2));
    // Next past the last entry gives nullptr and records QX_STREAM_E_NOBLOB.
    EXPECT_EQ(TAR_StreamNext(s), nullptr);
    EXPECT_EQ(s->lastError, QX_STREAM_E_NOBLOB);
    EXPECT_STREQ(TAR_StreamFirst(s), "main.wmlsc");  // back to the start clears the error
    EXPECT_EQ(s->lastError, 0);
    // Select finds an entry by its full name whatever the current position is; an unknown name
    // gives false.
    EXPECT_TRUE(TAR_StreamSelect(s, "lib/util.wmlsc"));
    EXPECT_FALSE(TAR_StreamSelect(s, "nothing"));
    QxStreamDestroy(s);
    EXPECT_EQ(gFileCount, 1);  // the parent was not owned
    QxStreamDestroy(file);
    EXPECT_EQ(LiveBlocks(), 0);
}

// A stream over an empty long blob is taken as a new archive, and entries added through it are
// written into the blob.
TEST_F(ArchiveStream, BuildsANewArchiveInMemory) {
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    QxStream* memory = LBLOB_CreateStream(blob);
    QxStream* s = TAR_CreateStreamFromStream(memory);  // nothing available: a new archive
    ASSERT_NE(s, nullptr);
    WriteHostFile("receipt.txt", Pattern(700, 7));
    EXPECT_TRUE(TAR_StreamAdd(s, "receipt.txt", "receipt.txt"));
    // A second entry with the same name is refused, and so is a host file that does not exist.
    EXPECT_FALSE(TAR_StreamAdd(s, "receipt.txt", "receipt.txt"));
    EXPECT_FALSE(TAR_StreamAdd(s, "missing.txt", "m"));
    EXPECT_EQ(gFileCount, 0);  // the source file streams were closed
    EXPECT_STREQ(TAR_StreamFirst(s), "receipt.txt");
    EXPECT_EQ(ReadAll(s), Pattern(700, 7));
    QxStreamDestroy(s);
    QxStreamDestroy(memory);
    // The 700 data bytes round up to two 512-byte blocks (1024), and the end marker adds two more
    // blocks (1024).
    EXPECT_EQ(blob->len, 512u + 1024u + 1024u);  // header, data, end blocks: nothing cut

    // The bytes in the long blob are a complete archive.
    QxStream* again = LBLOB_CreateStream(blob);
    QxStream* reader = TAR_CreateStreamFromStream(again);
    ASSERT_NE(reader, nullptr);
    // The blob is read back through a fresh memory stream, so its bytes alone must form an archive
    // with exactly one entry.
    EXPECT_EQ(Tar_Count(TAR_GetArchive(reader)), 1);
    ASSERT_TRUE(TAR_StreamSelect(reader, "receipt.txt"));
    EXPECT_EQ(ReadAll(reader), Pattern(700, 7));
    QxStreamDestroy(reader);
    QxStreamDestroy(again);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    EXPECT_EQ(LiveBlocks(), 0);
}

// Rewrites the header checksum of the block at `at`. The 8-byte field at offset 148 is first
// filled with spaces, then all TAR_BLOCK bytes are summed and the sum is written as seven octal
// digits and a space. A block that runs past the end of truncated bytes is left untouched.
void ResealHeader(std::vector<uint8_t>& bytes, size_t at) {
    if (at + TAR_BLOCK > bytes.size()) return;
    std::memset(bytes.data() + at + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < TAR_BLOCK; ++i) sum += bytes[at + i];
    char text[16];
    std::snprintf(text, sizeof text, "%7o ", sum);
    std::memcpy(bytes.data() + at + 148, text, 8);
}

// Every entry of whatever archive the bytes hold, read through the stream.
// Returns whether the bytes were taken as an archive.
bool ReadEverything(const std::vector<uint8_t>& bytes) {
    // The bytes are copied into a new long blob so that the archive reader meets them through a
    // memory stream, as it would any parent.
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!LongBlobResize(blob, static_cast<uint32_t>(bytes.size()))) return false;
    if (!bytes.empty()) std::memcpy(blob->data, bytes.data(), bytes.size());
    QxStream* parent = LBLOB_CreateStream(blob);
    QxStream* s = TAR_CreateStreamFromStream(parent);
    const bool accepted = s != nullptr;
    if (s) {
        uint8_t buffer[700];
        for (const char* name = TAR_StreamFirst(s); name; name = TAR_StreamNext(s)) {
            EXPECT_LT(std::strlen(name), 100u);
            // Available, the reads and the seek are called only to exercise the reader, and their
            // results are ignored. The guard caps an entry at 100000 reads, so a reader that never
            // reports the end cannot hang the test.
            QxStreamAvailable(s);
            for (int guard = 0; guard < 100000; ++guard) {
                if (QxStreamRead(s, buffer, sizeof buffer) <= 0) break;
            }
            QxStreamSetLastError(s, 0);
            QxStreamSeek(s, -1, 2);
        }
        QxStreamDestroy(s);
    }
    QxStreamDestroy(parent);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    return accepted;
}

// 1500 rounds damage the valid archive, and 200 more feed it pure noise. The reader must never
// crash or leak, and enough damaged archives must still be accepted.
TEST_F(ArchiveStream, ArbitraryBytesNeverBreakTheReader) {
    const std::vector<uint8_t> valid = ReadHostFile("pkg.qxtar");
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> bytes = valid;
        // Between 1 and 8 bytes are replaced with random values each round.
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % bytes.size();
            // Mostly inside the first two headers, where the fields are.
            const size_t target = (round % 2 == 0) ? (at % 512) + (random() % 2) * 2048 : at;
            // On even rounds a flip lands in the first 512 bytes at offset 0 or 2048. The second
            // header sits at 2048 because main.wmlsc takes 512 bytes of header plus 1536 bytes of
            // data.
            bytes[std::min(target, bytes.size() - 1)] = static_cast<uint8_t>(random());
        }
        // Half of the rounds get correct checksums, so the other fields are what is tried.
        if (round % 4 < 2) {
            for (size_t header : {size_t{0}, size_t{2048}}) ResealHeader(bytes, header);
        }
        // Every fifth round cuts the bytes to a random shorter length, possibly zero, after any
        // resealing.
        if (round % 5 == 0) bytes.resize(random() % bytes.size());
        accepted += ReadEverything(bytes) ? 1 : 0;
    }
    // Noise of 0 to 2999 bytes, the empty case included; acceptance is not counted here.
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes(random() % 3000);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        ReadEverything(bytes);
    }
    // The mutations reach past the checksum check often enough to mean something.
    EXPECT_GT(accepted, 100);
    // No block may stay allocated after all rounds, whether or not each input was accepted.
    EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
