// The basic stream kinds: long blob, blob, buffered, file, and the receive cache.
#include <gtest/gtest.h>

#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "storage/tests/storage_test_util.h"
#include "typed/typed_value.h"

using namespace qxtest;

namespace {

// Adds nothing to StorageFixture; the tests lean on its LiveBlocks() count, and on gFileCount for
// file streams, to show that every block and handle taken during a test is given back.
class StreamKinds : public StorageFixture {};

// ---- long blob ------------------------------------------------------------------

TEST_F(StreamKinds, LongBlobGrowsBy512AndAFlushCutsAtTheCursor) {
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    QxStream* s = LBLOB_CreateStream(blob);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(QxStreamGetType(s), QX_STREAM_BLOB);
    const std::vector<uint8_t> ten = Pattern(10);
    EXPECT_EQ(QxStreamWrite(s, ten.data(), 10), 10);
    // Room is reserved in 512-byte steps, so len counts reserved bytes rather than written ones:
    // the first 10-byte write takes the empty blob from 0 to 512.
    EXPECT_EQ(blob->len, 512u);
    EXPECT_EQ(LBLOB_GetCursor(s), 10);
    EXPECT_EQ(LBLOB_GetMaxWrite(s), 10);
    // Flag 2 settles the write side: len is cut from the reserved 512 back to the 10 bytes in use,
    // and the flush returns 0.
    EXPECT_EQ(QxStreamFlush(s, 2), 0);
    EXPECT_EQ(blob->len, 10u);
    EXPECT_EQ(std::vector<uint8_t>(blob->data, blob->data + 10), ten);
    // A write longer than 512 grows by its own length.
    const std::vector<uint8_t> big = Pattern(3000, 2);
    EXPECT_EQ(QxStreamWrite(s, big.data(), 3000), 3000);
    // After the cut, len and cursor are both 10; 3000 bytes exceed one 512 step, so the blob grows
    // by exactly 3000 and len becomes 10 + 3000 = 3010 with no reserve.
    EXPECT_EQ(blob->len, 3010u);
    EXPECT_EQ(LBLOB_GetSource(s), blob);
    QxStreamDestroy(s);
    EXPECT_NE(blob->data, nullptr);  // the caller's long blob stays
    // TypeDestroy takes the pointer's address and frees the blob with its data, after which no
    // tracked block may remain.
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamKinds, LongBlobFlushKeepsWrittenDataBehindTheCursor) {
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    QxStream* s = LBLOB_CreateStream(blob);
    const std::vector<uint8_t> data = Pattern(100);
    QxStreamWrite(s, data.data(), 100);
    // Origin 0 counts from the start, 1 from the cursor and 2 from the end, as the clamping test
    // below shows.
    QxStreamSeek(s, 0, 0);
    uint8_t b[10];
    QxStreamRead(s, b, 10);
    // The cut lands at 100, the highest offset written, not at the cursor 10 the read left, so the
    // data behind the cursor survives.
    QxStreamDestroy(s);  // flushes both pending sides
    ASSERT_EQ(blob->len, 100u);
    EXPECT_EQ(std::vector<uint8_t>(blob->data, blob->data + 100), data);
    // Over content it did not write, the cursor is where the cut goes.
    s = LBLOB_CreateStream(blob);
    QxStreamSeek(s, 40, 0);
    QxStreamWrite(s, "xy", 2);
    // Cursor and highest write are both 42 here, so the flush drops bytes 42 to 99 that the first
    // stream wrote: len goes from 100 to 42.
    QxStreamFlush(s, 2);
    EXPECT_EQ(blob->len, 42u);
    QxStreamDestroy(s);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
}

TEST_F(StreamKinds, LongBlobSeekClampsAndReadsAdvance) {
    // Default creation gives the stream a long blob of its own, which goes away with the stream.
    QxStream* s = LBLOB_CreateStreamDefault();
    ASSERT_NE(s, nullptr);
    const std::vector<uint8_t> data = Pattern(100);
    QxStreamWrite(s, data.data(), 100);
    // The flush brings len from the reserved 512 down to 100, the bound the seeks below clamp to.
    QxStreamFlush(s, 2);
    // Relative to the cursor at 100: 100 − 500 = −400, clamped to 0; each seek returns the new
    // position.
    EXPECT_EQ(QxStreamSeek(s, -500, 1), 0);
    // From the start, 500 lies past the end and is clamped to len, 100; from the end, −30 gives
    // 100 − 30 = 70.
    EXPECT_EQ(QxStreamSeek(s, 500, 0), 100);
    EXPECT_EQ(QxStreamSeek(s, -30, 2), 70);
    // Available is len minus cursor: 100 − 70 = 30, which is all the 64-byte read can get.
    EXPECT_EQ(QxStreamAvailable(s), 30);
    uint8_t out[64];
    EXPECT_EQ(QxStreamRead(s, out, 64), 30);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 30), std::vector<uint8_t>(data.begin() + 70, data.end()));
    // At the end a read returns 0 rather than an error code.
    EXPECT_EQ(QxStreamRead(s, out, 64), 0);
    QxStreamDestroy(s);
    EXPECT_EQ(LiveBlocks(), 0);  // the owned long blob went with the stream
}

TEST_F(StreamKinds, LongBlobAccessorsAnswerForOtherStreams) {
    Probe probe;
    QxStream* other = MakeProbe(&probe);
    // A probe is no long-blob stream, so the accessors answer nullptr for the source and −1 for
    // cursor and highest write.
    EXPECT_EQ(LBLOB_GetSource(other), nullptr);
    EXPECT_EQ(LBLOB_GetCursor(other), -1);
    EXPECT_EQ(LBLOB_GetMaxWrite(other), -1);
    QxStreamDestroy(other);
    TBlob* r = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    QxStream* blobStream = BLOB_CreateStream(r, nullptr);  // also type 2, but not a long blob
    // Blob and long-blob streams report the same type, yet GetSource gives nullptr here, so the
    // accessors tell them apart by more than the type value.
    EXPECT_EQ(LBLOB_GetSource(blobStream), nullptr);
    QxStreamDestroy(blobStream);
    TypeDestroy(QX_TYPE_BLOB, &r);
}

// ---- blob -------------------------------------------------------------------------

TEST_F(StreamKinds, BlobStreamReadsOneBlobAndWritesTheOther) {
    auto* in = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    auto* out = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    ASSERT_TRUE(BlobResize(in, 20));
    for (int i = 0; i < 20; ++i) in->data[i] = static_cast<uint8_t>(i);
    QxStream* s = BLOB_CreateStream(in, out);
    ASSERT_NE(s, nullptr);
    // Creating the stream already reserves 512 bytes in the write blob.
    EXPECT_EQ(out->len, 512u);
    EXPECT_EQ(QxStreamAvailable(s), 20);
    uint8_t buf[8];
    EXPECT_EQ(QxStreamRead(s, buf, 8), 8);
    EXPECT_EQ(buf[7], 7);
    EXPECT_EQ(QxStreamAvailable(s), 12);
    const std::vector<uint8_t> data = Pattern(600);
    // 600 bytes don't fit the 512 reserved, and the blob grows by the whole write length rather
    // than by the shortfall: 512 + 600 = 1112.
    EXPECT_EQ(QxStreamWrite(s, data.data(), 600), 600);
    EXPECT_EQ(out->len, 1112u);  // 512 + the write length
    // Blob streams can't seek; the call returns the error code where a position would be.
    EXPECT_EQ(QxStreamSeek(s, 0, 0), QX_STREAM_E_NOTAVAIL);
    // Flag 2 flushes the write side: out is cut from 1112 to the 600 bytes written.
    EXPECT_EQ(QxStreamFlush(s, 2), 0);
    EXPECT_EQ(out->len, 600u);
    // Flag 1 flushes the read side: the read blob is emptied, its 12 unread bytes included, and
    // nothing is left to read.
    EXPECT_EQ(QxStreamFlush(s, 1), 0);
    EXPECT_EQ(in->len, 0u);
    EXPECT_EQ(QxStreamAvailable(s), 0);
    QxStreamDestroy(s);
    EXPECT_EQ(std::vector<uint8_t>(out->data, out->data + 600), data);
    TypeDestroy(QX_TYPE_BLOB, &in);
    TypeDestroy(QX_TYPE_BLOB, &out);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamKinds, BlobStreamStopsAt65535Bytes) {
    auto* out = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    QxStream* s = BLOB_CreateStream(nullptr, out);
    const std::vector<uint8_t> data = Pattern(40000);
    EXPECT_EQ(QxStreamWrite(s, data.data(), 40000), 40000);
    // Blob lengths stop at 65535, so the second 40000-byte write is cut short and returns the
    // count taken: 65535 − 40000 = 25535.
    EXPECT_EQ(QxStreamWrite(s, data.data(), 40000), 65535 - 40000);  // only what fits
    // With the blob full, a write returns QX_STREAM_E_WRITE instead of 0.
    EXPECT_EQ(QxStreamWrite(s, data.data(), 10), QX_STREAM_E_WRITE);
    uint8_t b[1];
    // Clears the error the full write left, so the read below returns its own code.
    QxStreamSetLastError(s, 0);
    EXPECT_EQ(QxStreamRead(s, b, 1), QX_STREAM_E_NOBLOB);  // no read blob
    QxStreamDestroy(s);
    TypeDestroy(QX_TYPE_BLOB, &out);
}

// ---- buffered ------------------------------------------------------------------------

struct SizeCase {
    uint32_t asked;
    uint32_t used;
};

TEST_F(StreamKinds, BufferedSizeIsAtLeast64AndEven) {
    // Sizes under 64 become 64, odd sizes are rounded up to even (101 becomes 102), and the
    // largest case is brought down to 65534.
    const SizeCase cases[] = {{0, 64}, {10, 64}, {64, 64}, {101, 102}, {2048, 2048}, {200000, 65534}};
    for (const SizeCase& c : cases) {
        Probe probe;
        // 70000 source bytes exceed every buffer size here, so the first parent read is never cut
        // short by the end of the data.
        probe.source = Pattern(70000);
        QxStream* parent = MakeProbe(&probe);
        QxStream* s = BufferedCreateStream(parent, c.asked);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(QxStreamGetType(s), QX_STREAM_BUFFERED);
        // Asking for the current byte makes the first fill; the probe logs the length of each read
        // asked of it.
        BufferedGetByteStream(s);
        ASSERT_EQ(probe.readLengths.size(), 1u);
        EXPECT_EQ(probe.readLengths[0], c.used) << "asked " << c.asked;
        QxStreamDestroy(s);
        QxStreamDestroy(parent);
    }
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamKinds, BufferedReadGivesRealBytesOnlyAndNeverReadsAhead) {
    Probe probe;
    probe.source = Pattern(150);
    QxStream* parent = MakeProbe(&probe);
    QxStream* s = BufferedCreateStream(parent, 64);
    uint8_t out[200];
    // Exactly one buffer: one parent read, none after the last requested byte.
    EXPECT_EQ(QxStreamRead(s, out, 64), 64);
    EXPECT_EQ(probe.readLengths.size(), 1u);
    EXPECT_EQ(QxStreamRead(s, out + 64, 100), 86);  // the end of the data: no 0xFF padding
    EXPECT_EQ(std::vector<uint8_t>(out, out + 150), probe.source);
    // Past the end a read returns 0 and the last error stays 0: running out of data is no error.
    EXPECT_EQ(QxStreamRead(s, out, 10), 0);
    EXPECT_EQ(QxStreamGetLastError(s), 0);
    QxStreamDestroy(s);
    QxStreamDestroy(parent);
}

TEST_F(StreamKinds, BufferedReadBytesTellsATruncatedInput) {
    Probe probe;
    probe.source = Pattern(10);
    QxStream* parent = MakeProbe(&probe);
    QxStream* s = BufferedCreateStream(parent, 2048);
    std::vector<uint8_t> out(100000);
    EXPECT_EQ(BufferedReadBytes(s, out.data(), 100000), 10);
    EXPECT_EQ(BufferedReadBytes(s, out.data(), 4), 0);
    // Once the parent carries an error, BufferedReadBytes returns that code where it returned 0
    // before; the first call took all 10 bytes of the 100000 asked.
    QxStreamSetLastError(parent, -6);
    EXPECT_EQ(BufferedReadBytes(s, out.data(), 4), -6);
    EXPECT_EQ(BufferedReadBytes(parent, out.data(), 4), QX_STREAM_E_NOTAVAIL);  // not a buffered stream
    QxStreamDestroy(s);
    QxStreamDestroy(parent);
}

TEST_F(StreamKinds, BufferedByteFunctionsWalkAcrossBuffers) {
    Probe probe;
    probe.source = Pattern(200);
    const std::vector<uint8_t>& src = probe.source;
    QxStream* parent = MakeProbe(&probe);
    QxStream* s = BufferedCreateStream(parent, 64);
    EXPECT_EQ(BufferedGetByteStream(s), src[0]);
    EXPECT_EQ(BufferedGetByteStream(s), src[0]);  // the current byte does not move
    // Each Next moves one byte forward and returns the new current byte; after the loop it stands
    // on src[129], inside the third 64-byte buffer (128 to 191).
    for (size_t i = 1; i < 130; ++i) ASSERT_EQ(BufferedNextByteStream(s), src[i]) << i;
    // Back over a buffer boundary (128 is the start of the third buffer).
    EXPECT_EQ(BufferedPrvByteStream(s), src[128]);
    // Stepping from 128 to 127 crosses back into the second buffer (64 to 127), and the walk
    // forward crosses the same boundary again.
    EXPECT_EQ(BufferedPrvByteStream(s), src[127]);
    EXPECT_EQ(BufferedPrvByteStream(s), src[126]);
    EXPECT_EQ(BufferedNextByteStream(s), src[127]);
    EXPECT_EQ(BufferedNextByteStream(s), src[128]);
    for (size_t i = 129; i < 200; ++i) ASSERT_EQ(BufferedNextByteStream(s), src[i]) << i;
    EXPECT_EQ(BufferedNextByteStream(s), 0xFF);  // past the end
    // Running past the end gives 0xFF without setting an error.
    EXPECT_EQ(QxStreamGetLastError(s), 0);
    QxStreamDestroy(s);
    QxStreamDestroy(parent);
}

TEST_F(StreamKinds, BufferedWritesWaitForAFlushAndGoOutIn4096BytePieces) {
    Probe probe;
    QxStream* parent = MakeProbe(&probe);
    // Writes don't reach the parent when the 100-byte buffer fills; they collect in a long blob
    // until a flush.
    QxStream* s = BufferedCreateStream(parent, 100);
    const std::vector<uint8_t> data = Pattern(10000);
    for (size_t at = 0; at < data.size(); at += 1000) EXPECT_EQ(QxStreamWrite(s, data.data() + at, 1000), 1000);
    EXPECT_TRUE(probe.writeLengths.empty());
    TLongBlob* collected = BufferedGetWriteBufferStream(s);
    ASSERT_NE(collected, nullptr);
    // Each 1000-byte write exceeds a 512 step, so the collecting blob grows by exactly 1000 each
    // time: 10 × 1000 = 10000, no reserve.
    EXPECT_EQ(collected->len, 10000u);
    EXPECT_EQ(QxStreamFlush(s, 2), 0);
    // The 10000 bytes go out as 4096 + 4096 + 1808, and the parent then gets one flush call
    // carrying the same flag.
    EXPECT_EQ(probe.writeLengths, (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(probe.written, data);
    EXPECT_EQ(probe.flushFlags, (std::vector<int32_t>{2}));
    EXPECT_EQ(BufferedGetWriteBufferStream(s)->len, 0u);
    QxStreamDestroy(s);
    QxStreamDestroy(parent);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamKinds, BufferedFlushKeepsWhatTheParentRefused) {
    Probe probe;
    probe.writeLimit = 5000;
    QxStream* parent = MakeProbe(&probe);
    QxStream* s = BufferedCreateStream(parent, 64);
    const std::vector<uint8_t> data = Pattern(9000);
    ASSERT_EQ(QxStreamWrite(s, data.data(), 9000), 9000);
    // The parent takes 5000 of the 9000 bytes; the flush reports QX_STREAM_E_WRITE and keeps the
    // other 4000.
    EXPECT_EQ(QxStreamFlush(s, 2), QX_STREAM_E_WRITE);
    EXPECT_EQ(probe.written.size(), 5000u);
    EXPECT_EQ(QxStreamWrite(s, data.data(), 1), QX_STREAM_E_WRITE);  // sticky
    // Once the parent takes data again, the rest goes out.
    probe.writeLimit = -1;
    QxStreamSetLastError(s, 0);
    // Only the 4000 kept bytes go out, so the parent ends with all 9000 in order and none twice.
    EXPECT_EQ(QxStreamFlush(s, 2), 0);
    EXPECT_EQ(probe.written, data);
    QxStreamDestroy(s);
    QxStreamDestroy(parent);
}

TEST_F(StreamKinds, BufferedSeekAndAvailable) {
    Probe probe;
    probe.source = Pattern(300);
    QxStream* parent = MakeProbe(&probe);
    QxStream* s = BufferedCreateStream(parent, 64);
    uint8_t b[10];
    ASSERT_EQ(QxStreamRead(s, b, 10), 10);
    // Available counts from the logical position: 300 − 10 = 290; from the end, −1 later gives 300
    // − 1 = 299 with 1 byte left.
    EXPECT_EQ(QxStreamAvailable(s), 290);
    EXPECT_EQ(QxStreamSeek(s, 5, 1), 15);  // relative to the logical position, not the parent's
    ASSERT_EQ(QxStreamRead(s, b, 1), 1);
    EXPECT_EQ(b[0], probe.source[15]);
    EXPECT_EQ(QxStreamSeek(s, 200, 0), 200);
    EXPECT_EQ(BufferedGetByteStream(s), probe.source[200]);
    EXPECT_EQ(QxStreamSeek(s, -1, 2), 299);
    EXPECT_EQ(QxStreamAvailable(s), 1);
    QxStreamDestroy(s);
    QxStreamDestroy(parent);
}

TEST_F(StreamKinds, BufferedParentErrorBecomesTheStreamsError) {
    Probe probe;
    QxStream* parent = QxStreamCreate(ProbeWrite, [](uint8_t*, uint32_t, QxStream*) { return int32_t{-6}; },
                                      nullptr, QxStreamMalloc, ProbeClose, &probe);
    QxStream* s = BufferedCreateStream(parent, 64);
    // A failed fill gives 0xFF, the same value as reading past the end; only lastError, −6 here
    // and 0 at the end, tells them apart.
    EXPECT_EQ(BufferedGetByteStream(s), 0xFF);
    EXPECT_EQ(s->lastError, -6);
    uint8_t b[4];
    EXPECT_EQ(QxStreamRead(s, b, 4), -6);
    QxStreamDestroy(s);
    QxStreamDestroy(parent);
}

// ---- file ------------------------------------------------------------------------------

TEST_F(StreamKinds, FileStreamReadsWritesAndSeeks) {
    QxStream* s = FILE_CreateStream("data.bin", QX_O_CREATE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(QxStreamGetType(s), QX_STREAM_FILE);
    EXPECT_GE(FILE_GetHandle(s), 3);
    const std::vector<uint8_t> data = Pattern(5000);
    EXPECT_EQ(QxStreamWrite(s, data.data(), 5000), 5000);
    EXPECT_EQ(QxStreamFlush(s, 2), 0);
    EXPECT_EQ(FILE_Length(s), 5000);
    EXPECT_EQ(QxStreamSeek(s, 1000, 0), 1000);
    EXPECT_EQ(QxStreamAvailable(s), 4000);
    std::vector<uint8_t> out(4000);
    EXPECT_EQ(QxStreamRead(s, out.data(), 4000), 4000);
    EXPECT_EQ(out, std::vector<uint8_t>(data.begin() + 1000, data.end()));
    EXPECT_EQ(QxStreamRead(s, out.data(), 10), 0);
    // Flag 5 is not one the file stream handles and is refused with QX_STREAM_E_NOSTREAM.
    EXPECT_EQ(QxStreamFlush(s, 5), QX_STREAM_E_NOSTREAM);
    char name[16];
    EXPECT_FALSE(FILE_GetName(s, name, 8));  // "data.bin" needs 9 bytes
    EXPECT_TRUE(FILE_GetName(s, name, 9));
    EXPECT_STREQ(name, "data.bin");
    QxStreamDestroy(s);
    // Destroying a stream that opened its own file closes it, so no file stays open.
    EXPECT_EQ(gFileCount, 0);
    EXPECT_EQ(ReadHostFile("data.bin"), data);
    EXPECT_EQ(FILE_CreateStream("missing.bin", 0), nullptr);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamKinds, FileStreamOverACallersHandleLeavesItOpen) {
    QxFileStreamCfg cfg{QX_Open("h.bin", QX_O_CREATE), nullptr};
    ASSERT_GE(cfg.handle, 3);
    QxStream* s = FILE_CreateStreamFromHandle(&cfg);
    EXPECT_EQ(QxStreamWrite(s, "abc", 3), 3);
    QxStreamDestroy(s);
    // The caller's handle is the one file still open: destroying the stream left it alone.
    EXPECT_EQ(gFileCount, 1);
    // Seeking to the end returns the length, 3, so "abc" reached the file through that handle.
    EXPECT_EQ(QX_Seek(cfg.handle, 0, 2), 3);
    QX_Close(cfg.handle);
    Probe probe;
    QxStream* other = MakeProbe(&probe);
    EXPECT_EQ(FILE_GetHandle(other), -1);
    QxStreamDestroy(other);
}

// ---- receive cache ------------------------------------------------------------------------

TEST_F(StreamKinds, ReceiveCacheFillsAndDrains) {
    QxStreamCache* cache = StreamCacheCreate(16);
    ASSERT_NE(cache, nullptr);
    const std::vector<uint8_t> data = Pattern(20);
    EXPECT_EQ(StreamCacheWrite(cache, data.data(), 20), 16);
    EXPECT_EQ(StreamCacheAvailable(cache), 16);
    uint8_t out[20];
    EXPECT_EQ(StreamCacheRead(cache, out, 10), 10);
    EXPECT_EQ(StreamCacheAvailable(cache), 6);
    // With the 6 unread bytes moved to the front, 16 − 6 = 10 bytes are free and all 4 fit.
    EXPECT_EQ(StreamCacheWrite(cache, data.data() + 16, 4), 4);  // unread bytes move to the front
    EXPECT_EQ(StreamCacheRead(cache, out + 10, 20), 10);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 20), data);
    StreamCacheWrite(cache, data.data(), 5);
    // Flush drops what is held rather than handing it out.
    StreamCacheFlush(cache);
    EXPECT_EQ(StreamCacheAvailable(cache), 0);
    // Destroy takes the pointer's address and sets it to nullptr.
    StreamCacheDestroy(&cache);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
