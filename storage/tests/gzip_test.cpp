// Gzip streams and the zlib functions: round trips, every header flag, the
// trailer check, seeking, and interchange with the gzip program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "storage/qx_gzip.h"
#include "storage/tests/storage_test_util.h"
#include "typed/typed_value.h"

using namespace qxtest;

namespace {

class Gzip : public StorageFixture {
protected:
    // Runs a shell command and gives its exit status, or -1 when the shell did not exit normally
    // (for example, killed by a signal), so a crash never counts as a pass.
    static int Run(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Compresses bytes through a gzip stream over a new terminal file.
    static void CompressToFile(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t piece) {
        // Any file from an earlier piece size is removed first, so each round checks a file made
        // only from this round's writes.
        std::remove(path.c_str());
        QxStream* file = FILE_CreateStream(path.c_str(), QX_O_CREATE);
        ASSERT_NE(file, nullptr);
        // The stream is created over the file stream, so the file must outlive it.
        QxStream* gz = GzCreateStream(file, 4096, true);
        ASSERT_NE(gz, nullptr);
        // Writes slices of at most `piece` bytes. With 3000 bytes and piece 777 that is three
        // slices of 777 and a last one of 669, so a short final write is covered.
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(piece, bytes.size() - at));
            ASSERT_EQ(QxStreamWrite(gz, bytes.data() + at, n), static_cast<int32_t>(n));
        }
        // The flush ends the gzip member. The processed count must then equal every input byte
        // handed in, not the compressed size.
        EXPECT_EQ(GzStreamFlushWrite(gz), 0);
        EXPECT_EQ(GzStreamProcessed(gz), static_cast<int32_t>(bytes.size()));
        // The gzip stream is destroyed before the file it writes into, since destroying a
        // compressing stream can still write the end of the member (see the unfinished-stream test
        // below).
        QxStreamDestroy(gz);
        QxStreamDestroy(file);
    }
    // Everything a decompressing stream over the file gives, and the last result.
    static std::vector<uint8_t> ReadAll(const std::string& path, int32_t* last = nullptr) {
        std::vector<uint8_t> out;
        QxStream* gz = GzCreateStreamFromFile(path.c_str(), 0);
        if (!gz) {
            // -100 marks a stream that could not be opened at all; the tests use it to tell a
            // refused header from a later read error.
            if (last) *last = -100;
            return out;
        }
        uint8_t piece[3000];
        int32_t n;
        while ((n = QxStreamRead(gz, piece, sizeof piece)) > 0) out.insert(out.end(), piece, piece + n);
        if (last) *last = n;
        QxStreamDestroy(gz);
        return out;
    }
};

// A gzip member built by hand: header with the given flags, raw deflate data, trailer.
std::vector<uint8_t> Member(const std::vector<uint8_t>& data, uint8_t flags) {
    // The fixed ten-byte gzip header: the two magic bytes, method 8 for deflate, the flag byte, a
    // four-byte modification time, the extra-flags byte and the operating-system byte.
    std::vector<uint8_t> out = {0x1F, 0x8B, 8, flags, 1, 2, 3, 4, 0, 3};
    // With the extra-field flag, a two-byte little-endian length of 5 comes before five bytes of
    // payload.
    if (flags & 4) {
        out.insert(out.end(), {5, 0, 'a', 'b', 'c', 'd', 'e'});
    }
    // Optional fields follow in the order gzip defines: extra, name, comment (both
    // zero-terminated), then the two header-check bytes.
    if (flags & 8) out.insert(out.end(), {'n', 'a', 'm', 'e', 0});
    if (flags & 16) out.insert(out.end(), {'c', 'o', 'm', 0});
    if (flags & 2) out.insert(out.end(), {0x12, 0x34});
    z_stream zs{};
    // A window size of -15 makes zlib write raw deflate data with no zlib wrapper, because the
    // gzip header and trailer are built here by hand.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus some slack leaves room for the whole output in one Z_FINISH call, so
    // total_out is the complete compressed length.
    std::vector<uint8_t> packed(deflateBound(&zs, data.size()) + 16);
    zs.next_in = const_cast<uint8_t*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    out.insert(out.end(), packed.begin(), packed.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    const auto size = static_cast<uint32_t>(data.size());
    // The trailer holds the CRC-32 of the uncompressed data and then its length, each as four
    // bytes with the lowest byte first.
    for (uint32_t v : {crc, size})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

TEST_F(Gzip, EveryHeaderFlagIsSkipped) {
    const std::vector<uint8_t> data = Pattern(5000, 7);
    // Flag 1 (text) adds no field, so 31 differs from 30 only in that bit. Each combination must
    // still yield the data and end with 0.
    for (uint8_t flags : {0, 1, 2, 4, 8, 16, 2 | 4 | 8 | 16, 31}) {
        WriteHostFile("m.gz", Member(data, flags));
        int32_t last = 0;
        EXPECT_EQ(ReadAll("m.gz", &last), data) << "flags " << int(flags);
        EXPECT_EQ(last, 0) << "flags " << int(flags);
    }
    // After the streams are destroyed, no file handle and no memory block may remain.
    EXPECT_EQ(gFileCount, 0);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(Gzip, BadHeadersCorruptDataAndCutFilesAreErrors) {
    const std::vector<uint8_t> data = Pattern(20000, 3);
    // The good member carries a name (flag 8), so its header is 15 bytes: ten fixed bytes and
    // "name" with its terminator.
    const std::vector<uint8_t> good = Member(data, 8);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    std::vector<Case> cases;
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    // These first four cases must be refused when the stream is opened. Offset 2 is the method
    // byte and offset 3 the flag byte, and 32 is a flag bit with no defined field.
    cases.push_back({"not gzip", Pattern(100), false});
    cases.push_back({"method 7", with(2, 7), false});
    cases.push_back({"flags 32", with(3, 32), false});
    // Twelve bytes end two bytes into the name field.
    cases.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 12), false});
    // good.size() - 8 is the first CRC byte. Flipping its low bit leaves the data intact, so only
    // the trailer check can fail.
    cases.push_back({"wrong CRC", with(good.size() - 8, good[good.size() - 8] ^ 1), true});
    // The last byte is the top byte of the little-endian length. Setting it to 1 turns the stored
    // 20000 into 16797216.
    cases.push_back({"wrong length", with(good.size() - 1, 1), true});
    cases.push_back({"data cut", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), true});
    cases.push_back({"trailer cut", std::vector<uint8_t>(good.begin(), good.end() - 3), true});
    // Offset 40 lies past the 15 header bytes; inverting every bit there damages the compressed
    // stream.
    cases.push_back({"data damaged", with(40, good[40] ^ 0xFF), true});
    for (const Case& c : cases) {
        WriteHostFile("bad.gz", c.bytes);
        int32_t last = 0;
        const std::vector<uint8_t> got = ReadAll("bad.gz", &last);
        // Cases that open must still end with a negative read result. For both kinds, no file
        // handle may stay open.
        if (!c.opens) {
            EXPECT_EQ(last, -100) << c.what;
        } else {
            EXPECT_LT(last, 0) << c.what;
        }
        EXPECT_EQ(gFileCount, 0) << c.what;
    }
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(Gzip, OurOutputPassesGzipAndGzipOutputLoads) {
    // The test is skipped when the gzip program is not installed.
    if (Run("gzip --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip here";
    const std::vector<uint8_t> data = Pattern(300000, 9);
    for (uint32_t piece : {1u, 777u, 65535u}) {
        // With piece 1 only the first 3000 bytes are written, one byte per call. The other sizes
        // write all 300000.
        const std::vector<uint8_t> part(data.begin(), data.begin() + (piece == 1 ? 3000 : data.size()));
        CompressToFile("ours.gz", part, piece);
        // gzip -t checks the whole member, trailer included, without writing anything.
        EXPECT_EQ(Run("gzip -t ours.gz"), 0) << piece;
        ASSERT_EQ(Run("gzip -dc ours.gz > back.bin"), 0);
        EXPECT_EQ(ReadHostFile("back.bin"), part) << piece;
    }
    WriteHostFile("theirs.bin", data);
    // -k keeps theirs.bin beside theirs.bin.gz, because the deflate calls below read it again.
    ASSERT_EQ(Run("gzip -9 -k theirs.bin"), 0);
    EXPECT_EQ(ReadAll("theirs.bin.gz"), data);
    // gzip's own file through the file functions too.
    EXPECT_TRUE(ZLibInflateGZipStream("theirs.bin.gz", "via_zlib.bin"));
    EXPECT_EQ(ReadHostFile("via_zlib.bin"), data);
    EXPECT_TRUE(ZLibInflate("theirs.bin.gz", "via_handles.bin"));
    EXPECT_EQ(ReadHostFile("via_handles.bin"), data);
    EXPECT_TRUE(ZLibDeflateGZipStream("theirs.bin", "ours2.gz"));
    EXPECT_EQ(Run("gzip -t ours2.gz"), 0);
    EXPECT_TRUE(ZLibDeflate("theirs.bin", "ours3.gz"));
    // cmp -s - compares gzip's output on standard input with the original and exits 0 only when
    // they are equal.
    EXPECT_EQ(Run("gzip -dc ours3.gz | cmp -s - theirs.bin"), 0);
    EXPECT_EQ(gFileCount, 0);
}

TEST_F(Gzip, FileFunctionsRefuseDamagedInputAndLeaveTheTargetAlone) {
    const std::vector<uint8_t> data = Pattern(10000, 4);
    std::vector<uint8_t> damaged = Member(data, 0);
    // The trailer's eight bytes start at size - 8, so size - 6 is the third of the four CRC bytes.
    damaged[damaged.size() - 6] ^= 0x40;  // the CRC
    WriteHostFile("bad.gz", damaged);
    WriteHostFile("target", std::string("old"));
    EXPECT_FALSE(ZLibInflateGZipStream("bad.gz", "target"));
    EXPECT_EQ(ReadHostFile("target"), std::vector<uint8_t>({'o', 'l', 'd'}));
    // The name with ~qxpart is checked as well, so a half-written file left beside the target also
    // fails the test.
    EXPECT_FALSE(HostExists("target~qxpart"));
    EXPECT_FALSE(ZLibInflate("bad.gz", "out2"));
    EXPECT_FALSE(HostExists("out2"));
    WriteHostFile("plain", data);
    EXPECT_FALSE(ZLibInflateGZipStream("plain", "target")) << "a file that is not gzip is not copied through";
    EXPECT_FALSE(ZLibInflateGZipStream("missing", "target"));
    EXPECT_FALSE(ZLibDeflateGZipStream("missing", "target"));
    // The source and the target are the same file here, and the call must refuse.
    EXPECT_FALSE(ZLibDeflateGZipStream("plain", "plain"));
    // After every refused call that named it, the target still holds its first three bytes.
    EXPECT_EQ(ReadHostFile("target"), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(gFileCount, 0);
}

TEST_F(Gzip, SeekSkipsForwardAndRestartsBackward) {
    const std::vector<uint8_t> data = Pattern(50000, 2);
    WriteHostFile("s.gz", Member(data, 8 | 4));
    QxStream* gz = GzCreateStreamFromFile("s.gz", 0);
    ASSERT_NE(gz, nullptr);
    uint8_t b[4];
    // Seeks from offset 0 and returns the new position.
    EXPECT_EQ(QxStreamSeek(gz, 30000, 0), 30000);
    ASSERT_EQ(QxStreamRead(gz, b, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(data.begin() + 30000, data.begin() + 30004));
    // Going back to 10 after reading up to 30004 must give the right bytes again.
    EXPECT_EQ(QxStreamSeek(gz, 10, 0), 10);
    ASSERT_EQ(QxStreamRead(gz, b, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(data.begin() + 10, data.begin() + 14));
    // After reading bytes 10 to 13 the position is 14, so a relative seek of -4 lands on 10.
    EXPECT_EQ(QxStreamSeek(gz, -4, 1), 10);
    // 60000 lies past the 50000 bytes of data, and origin 2 (from the end) is refused; both give
    // QX_STREAM_E_ARG.
    EXPECT_EQ(QxStreamSeek(gz, 60000, 0), QX_STREAM_E_ARG);
    EXPECT_EQ(QxStreamSeek(gz, 0, 2), QX_STREAM_E_ARG);
    // The stored error is cleared before a seek is expected to succeed again.
    QxStreamSetLastError(gz, 0);
    EXPECT_EQ(QxStreamSeek(gz, 0, 0), 0);
    QxStreamDestroy(gz);
    // A null stream gives -255 instead of a count.
    EXPECT_EQ(GzStreamProcessed(nullptr), -255);
    EXPECT_EQ(gFileCount, 0);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(Gzip, ACompressingStreamDroppedUnfinishedIsStillComplete) {
    const std::vector<uint8_t> data = Pattern(7000, 5);
    QxStream* file = FILE_CreateStream("u.gz", QX_O_CREATE);
    // No GzStreamFlushWrite follows: destroying the stream alone must end the member, so all 7000
    // bytes read back.
    QxStream* gz = GzCreateStream(file, 100, true);
    ASSERT_EQ(QxStreamWrite(gz, data.data(), 7000), 7000);
    QxStreamDestroy(gz);
    QxStreamDestroy(file);
    EXPECT_EQ(ReadAll("u.gz"), data);
}

TEST_F(Gzip, ZlibFilesRoundTripAndRefuseCutInput) {
    const std::vector<uint8_t> data = Pattern(5000, 6);
    // 30000 bytes of 'q', then the 5000 pattern bytes at offsets 30000 to 34999.
    std::vector<uint8_t> text(35000, 'q');  // compressible, then noise
    for (size_t i = 0; i < data.size(); ++i) text[30000 + i] = data[i];
    WriteHostFile("in.bin", text);
    int32_t in = QX_Open("in.bin", 0);
    int32_t out = QX_Create("z.bin", 0);
    uint32_t produced = 0;
    // The call is given the number of bytes to read from the open handle and reports the output
    // size through `produced`.
    ASSERT_TRUE(ZLibCompressFile(in, static_cast<uint32_t>(text.size()), out, &produced));
    QX_Close(in);
    QX_Close(out);
    const std::vector<uint8_t> z = ReadHostFile("z.bin");
    EXPECT_EQ(produced, z.size());
    uLongf backLength = static_cast<uLongf>(text.size());
    std::vector<uint8_t> back(text.size());
    // zlib's own uncompress accepts the file, so the output is a zlib-wrapped stream, not raw
    // deflate or gzip.
    ASSERT_EQ(uncompress(back.data(), &backLength, z.data(), static_cast<uLong>(z.size())), Z_OK);
    EXPECT_EQ(back, text);
    in = QX_Open("z.bin", 0);
    out = QX_Create("back.bin", 0);
    ASSERT_TRUE(ZLibUncompressFile(in, static_cast<uint32_t>(z.size()), out, &produced));
    EXPECT_EQ(produced, text.size());
    QX_Close(out);
    EXPECT_EQ(ReadHostFile("back.bin"), text);
    QX_Seek(in, 0, 0);
    out = QX_Create("cut.bin", 0);
    // Given only half the compressed length, the call must fail.
    EXPECT_FALSE(ZLibUncompressFile(in, static_cast<uint32_t>(z.size() / 2), out, &produced));
    QX_Close(out);
    // A compressed value whose stored bytes are in the file.
    auto* c = static_cast<TCompressed*>(TypeCreate(QX_TYPE_COMPRESSED));
    c->useData = 0;
    c->cType = 1;
    // The size counts two bytes more than the zlib stream. With cType 1 the stream must inflate to
    // the full text.
    c->size = static_cast<uint16_t>(z.size() + 2);
    QX_Seek(in, 0, 0);
    out = QX_Create("value.bin", 0);
    EXPECT_TRUE(CompressedGetFromFile(c, in, out));
    QX_Close(out);
    EXPECT_EQ(ReadHostFile("value.bin"), text);
    c->cType = 0;
    // With cType 0 the bytes are copied as stored. A size of 12 yields 10 bytes, the first ten of
    // z, so the size again covers two more bytes than are copied.
    c->size = 12;
    QX_Seek(in, 0, 0);
    out = QX_Create("raw.bin", 0);
    EXPECT_TRUE(CompressedGetFromFile(c, in, out));
    QX_Close(out);
    EXPECT_EQ(ReadHostFile("raw.bin"), std::vector<uint8_t>(z.begin(), z.begin() + 10));
    // A size of 1 is below those two bytes, and the call fails.
    c->size = 1;
    EXPECT_FALSE(CompressedGetFromFile(c, in, out));
    TypeDestroy(QX_TYPE_COMPRESSED, &c);
    QX_Close(in);
    EXPECT_EQ(gFileCount, 0);
}

TEST_F(Gzip, InflateToASeriesOfFiles) {
    const std::vector<uint8_t> data = Pattern(10000, 12);
    std::vector<uint8_t> file = {'J', 'U', 'N', 'K'};
    const std::vector<uint8_t> member = Member(data, 8);
    file.insert(file.end(), member.begin(), member.end());
    WriteHostFile("s.gz", file);
    const struct {
        const char* what;
        std::vector<ZLibFileEntry> entries;
        uint32_t length;
        bool ok;
        std::vector<size_t> sizes;
    } cases[] = {
        {"sizes then the rest", {{"a", 1000}, {"b", 3000}, {"c", -1}}, 1u << 30, true, {1000, 3000, 6000}},
        {"every entry filled", {{"a", 1000}, {"b", 2000}}, 1u << 30, true, {1000, 2000}},
        {"more wanted than there is", {{"a", 1000}, {"b", 20000}}, 1u << 30, false, {1000, 9000}},
        {"the data cut by length", {{"a", -1}}, 2000, false, {}},
    };
    for (const auto& c : cases) {
        // Files from the previous case are removed, so each case sees only its own output.
        for (const char* name : {"a", "b", "c"}) std::remove(name);
        const int32_t in = QX_Open("s.gz", 0);
        // Skips the four junk bytes so that reading starts at the member's header.
        QX_Seek(in, 4, 0);
        EXPECT_EQ(ZLibInflateStreamToFiles(in, c.length, c.entries.data(), static_cast<int32_t>(c.entries.size())), c.ok)
            << c.what;
        QX_Close(in);
        size_t at = 0;
        // Each file is compared with the next slice of data; `at` adds up the sizes of the files
        // before it.
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const std::vector<uint8_t> got = ReadHostFile(c.entries[i].name);
            EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + at, data.begin() + at + c.sizes[i])) << c.what << " " << i;
            at += c.sizes[i];
        }
        EXPECT_EQ(gFileCount, 0) << c.what;
    }
}

TEST_F(Gzip, MemoryCompressionFitsABlobOrFails) {
    TBlob* packed = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    TBlob* back = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    const std::vector<uint8_t> text(40000, 'a');
    ASSERT_TRUE(ZLibCompress(text.data(), 40000, packed));
    // 40000 equal bytes shrink below 1000, and the first byte, 0x78, is the zlib header's method
    // byte.
    EXPECT_LT(packed->len, 1000);
    EXPECT_EQ(packed->data[0], 0x78);  // zlib header
    ASSERT_TRUE(ZLibUncompress(packed->data, packed->len, back));
    EXPECT_EQ(std::vector<uint8_t>(back->data, back->data + back->len), text);
    // 70000 bytes do not fit a blob once unpacked.
    const std::vector<uint8_t> big(70000, 'b');
    z_stream zs{};
    deflateInit(&zs, 6);
    std::vector<uint8_t> z(deflateBound(&zs, big.size()));
    zs.next_in = const_cast<uint8_t*>(big.data());
    zs.avail_in = 70000;
    zs.next_out = z.data();
    zs.avail_out = static_cast<uInt>(z.size());
    deflate(&zs, Z_FINISH);
    z.resize(zs.total_out);
    deflateEnd(&zs);
    // The stream itself is valid. Only its unpacked size, past what a blob holds, makes the call
    // fail.
    EXPECT_FALSE(ZLibUncompress(z.data(), static_cast<uint32_t>(z.size()), back));
    // Random bytes do not compress into 65535 bytes.
    const std::vector<uint8_t> noise = Pattern(65530, 8);
    EXPECT_FALSE(ZLibCompress(noise.data(), 65530, packed));
    // A cut zlib stream is an error.
    ASSERT_TRUE(ZLibCompress(text.data(), 40000, packed));
    EXPECT_FALSE(ZLibUncompress(packed->data, packed->len / 2, back));
    // Fifty bytes with no zlib header must fail as well.
    EXPECT_FALSE(ZLibUncompress(Pattern(50).data(), 50, back));
    TypeDestroy(QX_TYPE_BLOB, &packed);
    TypeDestroy(QX_TYPE_BLOB, &back);
    EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
