// Stream core: the 16-bit cut of one transfer, sticky errors, decorators,
// feedback, the integer helpers and stream-to-stream copies.
#include <gtest/gtest.h>

#include "storage/qx_stream.h"
#include "storage/tests/storage_test_util.h"

using namespace qxtest;

namespace {

// Adds nothing to the base fixture; each test gets a fresh arena, so LiveBlocks counts only its
// own allocations.
class StreamCore : public StorageFixture {};

TEST_F(StreamCore, OneWriteOf70000BytesPassesTheLengthModulo65536) {
    Probe probe;
    QxStream* s = MakeProbe(&probe);
    ASSERT_NE(s, nullptr);
    const std::vector<uint8_t> data = Pattern(70000);
    // 70000 mod 65536 is 4464; the kind is called once with that length, and its result is what
    // the write returns.
    EXPECT_EQ(QxStreamWrite(s, data.data(), 70000), 4464);
    ASSERT_EQ(probe.writeLengths.size(), 1u);
    EXPECT_EQ(probe.writeLengths[0], 4464u);
    // A length of exactly 65536 is a length of 0: the kind is not called.
    EXPECT_EQ(QxStreamWrite(s, data.data(), 65536), 0);
    // The write-length log still holds only the earlier call.
    EXPECT_EQ(probe.writeLengths.size(), 1u);
    QxStreamDestroy(s);
}

TEST_F(StreamCore, NullBufferOrZeroLengthGivesZeroWithoutCallingTheKind) {
    Probe probe;
    probe.source = {1, 2, 3};
    QxStream* s = MakeProbe(&probe);
    uint8_t b[4];
    // These calls return 0 before the kind is reached, as the empty length logs show.
    EXPECT_EQ(QxStreamRead(s, nullptr, 3), 0);
    EXPECT_EQ(QxStreamRead(s, b, 0), 0);
    EXPECT_EQ(QxStreamWrite(s, nullptr, 3), 0);
    EXPECT_TRUE(probe.readLengths.empty());
    EXPECT_TRUE(probe.writeLengths.empty());
    QxStreamDestroy(s);
}

TEST_F(StreamCore, ErrorsAreStickyUntilCleared) {
    Probe probe;
    probe.source = Pattern(16);
    QxStream* s = MakeProbe(&probe);
    uint8_t b[4];
    // A stored negative error makes every read and write return it without calling the kind.
    QxStreamSetLastError(s, -5);
    EXPECT_EQ(QxStreamRead(s, b, 4), -5);
    EXPECT_EQ(QxStreamWrite(s, b, 4), -5);
    EXPECT_TRUE(probe.readLengths.empty());
    EXPECT_TRUE(probe.writeLengths.empty());
    // Setting 0 clears the error; the next read reaches the probe and gets 4 of its 16 bytes.
    QxStreamSetLastError(s, 0);
    EXPECT_EQ(QxStreamRead(s, b, 4), 4);
    EXPECT_EQ(probe.readLengths.size(), 1u);
    QxStreamDestroy(s);
}

TEST_F(StreamCore, DecoratorReportsTheParentsErrorAndDoesNotDestroyIt) {
    Probe parentProbe;
    Probe childProbe;
    QxStream* parent = MakeProbe(&parentProbe);
    // The child has its own probe, so calls that reach the child's kind can be told apart from
    // calls to the parent.
    QxStream* child = QxStreamCreateDecorater(parent, ProbeWrite, ProbeRead, ProbeFlush, ProbeClose, &childProbe);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(QxStreamGetParent(child), parent);
    // A stream with no parent reports itself as its parent.
    EXPECT_EQ(QxStreamGetParent(parent), parent);
    parent->lastError = -6;
    // The child's own field stays 0; the getter finds the parent's -6 by walking the chain.
    EXPECT_EQ(child->lastError, 0);
    EXPECT_EQ(QxStreamGetLastError(child), -6);
    uint8_t b[2];
    // The parent's error stops the child's read before the child's kind is called.
    EXPECT_EQ(QxStreamRead(child, b, 2), -6);
    EXPECT_TRUE(childProbe.readLengths.empty());
    // Setting the error walks down the chain.
    QxStreamSetLastError(child, 0);
    EXPECT_EQ(parent->lastError, 0);
    // Destroying the child closes only the child; the parent is still open and must be destroyed
    // on its own.
    QxStreamDestroy(child);
    EXPECT_EQ(childProbe.closes, 1);
    EXPECT_EQ(parentProbe.closes, 0);
    QxStreamDestroy(parent);
    EXPECT_EQ(parentProbe.closes, 1);
    // Zero live blocks shows that the two destroys freed everything the test allocated.
    EXPECT_EQ(LiveBlocks(), 0);
}

// A stream never wraps itself, directly or through its parents: a walk down
// the chain (errors, timeouts) always ends.
TEST_F(StreamCore, DecoratingWithAStreamBelowIsRefused) {
    Probe a, b, c;
    QxStream* bottom = MakeProbe(&a);
    QxStream* middle = QxStreamCreateDecorater(bottom, ProbeWrite, ProbeRead, nullptr, ProbeClose, &b);
    QxStream* top = QxStreamCreateDecorater(middle, ProbeWrite, ProbeRead, nullptr, ProbeClose, &c);
    ASSERT_NE(top, nullptr);
    // Wrapping top with bottom would put bottom above itself, making a cycle in the chain.
    EXPECT_EQ(QxStreamDecorateWith(top, bottom), nullptr) << "bottom would sit above itself";
    EXPECT_EQ(QxStreamDecorateWith(middle, bottom), nullptr);
    EXPECT_EQ(QxStreamDecorateWith(top, top), nullptr);
    EXPECT_EQ(QxStreamGetParent(bottom), bottom) << "the refused stream keeps what it was";
    EXPECT_EQ(QxStreamGetParent(top), middle);
    // The chain is unchanged by the refusals: an error set at the top still reaches the bottom.
    QxStreamSetLastError(top, -5);
    EXPECT_EQ(QxStreamGetLastError(bottom), -5);
    QxStreamSetLastError(top, 0);
    // Wrapping the top in a stream of its own is still fine.
    Probe d;
    QxStream* more = MakeProbe(&d);
    // On success the wrapping stream is returned and becomes the new outer end of the chain.
    EXPECT_EQ(QxStreamDecorateWith(top, more), more);
    EXPECT_EQ(QxStreamGetParent(more), top);
    // Each stream is destroyed separately, outermost first.
    QxStreamDestroy(more);
    QxStreamDestroy(top);
    QxStreamDestroy(middle);
    QxStreamDestroy(bottom);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamCore, PositiveSeekResultIsNotAnError) {
    Probe probe;
    probe.source = Pattern(100);
    QxStream* s = MakeProbe(&probe);
    EXPECT_EQ(QxStreamSeek(s, 40, 0), 40);
    // The seek result is stored in the error field, but the getter reports only negative values,
    // so it returns 0.
    EXPECT_EQ(s->lastError, 40);
    EXPECT_EQ(QxStreamGetLastError(s), 0);
    // 100 source bytes minus the position 40 leaves 60.
    EXPECT_EQ(QxStreamAvailable(s), 60);
    // Seeking to -1 from the start makes the probe return QX_STREAM_E_ARG, which is stored and
    // reported.
    EXPECT_EQ(QxStreamSeek(s, -1, 0), QX_STREAM_E_ARG);
    EXPECT_EQ(QxStreamGetLastError(s), QX_STREAM_E_ARG);
    QxStreamDestroy(s);
}

TEST_F(StreamCore, MissingOperationsAndNullStreams) {
    Probe probe;
    QxStream* s = MakeProbe(&probe, false);
    EXPECT_EQ(QxStreamSeek(s, 0, 0), QX_STREAM_E_NOTAVAIL);
    EXPECT_EQ(QxStreamAvailable(s), QX_STREAM_E_NOTAVAIL);
    EXPECT_EQ(QxStreamGetLastError(s), 0);  // a missing function is not stored
    // Slot 3 takes a seek function and slot 4 an available function, giving the non-seekable probe
    // both afterwards.
    EXPECT_EQ(QxStreamSetMethod(s, 3, reinterpret_cast<void*>(ProbeSeek)), 0);
    EXPECT_EQ(QxStreamSetMethod(s, 4, reinterpret_cast<void*>(ProbeAvailable)), 0);
    // A null function for slot 6 is refused.
    EXPECT_EQ(QxStreamSetMethod(s, 6, nullptr), QX_STREAM_E_NOTAVAIL);
    // The probe's source is empty, so 0 bytes are available.
    EXPECT_EQ(QxStreamAvailable(s), 0);
    QxStreamDestroy(s);

    QxStream* none = nullptr;
    uint8_t b[1];
    // Every call on a null stream returns QX_STREAM_E_NOSTREAM.
    EXPECT_EQ(QxStreamWrite(none, b, 1), QX_STREAM_E_NOSTREAM);
    EXPECT_EQ(QxStreamRead(none, b, 1), QX_STREAM_E_NOSTREAM);
    EXPECT_EQ(QxStreamFlush(none, 3), QX_STREAM_E_NOSTREAM);
    EXPECT_EQ(QxStreamSeek(none, 0, 0), QX_STREAM_E_NOSTREAM);
    EXPECT_EQ(QxStreamGetLastError(none), QX_STREAM_E_NOSTREAM);
    EXPECT_FALSE(QxStreamFeedback(none, 1, 2, 3));
    EXPECT_EQ(QxStreamGetParent(none), nullptr);
    // Destroying a null stream is allowed and does nothing.
    QxStreamDestroy(none);
    // With flush, allocator, close and context all null, creation is refused and returns null.
    EXPECT_EQ(QxStreamCreate(ProbeWrite, ProbeRead, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(StreamCore, WriteNotesThePendingSideAndDestroyFlushesIt) {
    Probe probe;
    QxStream* s = MakeProbe(&probe);
    uint8_t b[3] = {1, 2, 3};
    QxStreamWrite(s, b, 3);
    // A write sets pending to 2, and a flush with flag 2 brings it back to 0.
    EXPECT_EQ(s->pending, 2);
    EXPECT_EQ(QxStreamFlush(s, 2), 0);
    EXPECT_EQ(s->pending, 0);
    QxStreamWrite(s, b, 3);
    // Destroy flushes the write that is still pending, so the second logged flush carries flag 2.
    QxStreamDestroy(s);
    ASSERT_EQ(probe.flushFlags.size(), 2u);
    EXPECT_EQ(probe.flushFlags[1], 2);
}

// Logs its three arguments into the vector passed as context and returns false, refusing to go on.
bool RefuseFeedback(uint8_t kind, uint16_t v1, uint16_t v2, void* context) {
    auto* seen = static_cast<std::vector<int>*>(context);
    seen->insert(seen->end(), {kind, v1, v2});
    return false;
}

TEST_F(StreamCore, RefusedFeedbackSetsErrorMinusOne) {
    Probe probe;
    QxStream* s = MakeProbe(&probe);
    // With no callback installed, feedback always lets the caller go on.
    EXPECT_TRUE(QxStreamFeedback(s, 1, 2, 3));  // no callback: go on
    std::vector<int> seen;
    // Slot 5 takes the feedback callback together with its context.
    ASSERT_EQ(QxStreamSetMethod(s, 5, reinterpret_cast<void*>(RefuseFeedback), &seen), 0);
    EXPECT_FALSE(QxStreamFeedback(s, 7, 300, 65535));
    // The values reach the callback unchanged, even the full 16-bit 65535.
    EXPECT_EQ((std::vector<int>{7, 300, 65535}), seen);
    EXPECT_EQ(QxStreamGetLastError(s), QX_STREAM_E_FEEDBACK);
    QxStreamDestroy(s);
}

TEST_F(StreamCore, TimeoutGoesDownTheChainAndIsCopiedOnDecoration) {
    Probe a;
    Probe b;
    QxStream* parent = MakeProbe(&a);
    QxStreamSetTimeout(parent, 250);
    QxStream* child = QxStreamCreateDecorater(parent, ProbeWrite, ProbeRead, nullptr, ProbeClose, &b);
    // The timeout is copied to the child when it is created.
    EXPECT_EQ(QxStreamGetTimeout(child), 250u);
    // Setting the timeout on the child also sets it on the parent below.
    QxStreamSetTimeout(child, 900);
    EXPECT_EQ(QxStreamGetTimeout(parent), 900u);
    // Removing the decoration detaches the child, which then counts as its own parent again.
    QxStreamRemoveDecorator(child);
    EXPECT_EQ(child->decoration, nullptr);
    EXPECT_EQ(QxStreamGetParent(child), child);
    QxStreamDestroy(child);
    QxStreamDestroy(parent);
    EXPECT_EQ(LiveBlocks(), 0);
}

struct IntCase {
    int mode;
    std::vector<uint8_t> bytes;
};

TEST_F(StreamCore, WriteIntModes) {
    // Bit 0 of the mode chooses little-endian order and bit 1 chooses four bytes over two; in
    // two-byte modes only the low 16 bits, 0x0304, are written.
    const IntCase cases[] = {
        {0, {0x03, 0x04}},
        {1, {0x04, 0x03}},
        {2, {0x01, 0x02, 0x03, 0x04}},
        {3, {0x04, 0x03, 0x02, 0x01}},
    };
    for (const IntCase& c : cases) {
        Probe probe;
        QxStream* s = MakeProbe(&probe);
        EXPECT_EQ(QxStreamWriteInt(s, 0x01020304u, c.mode), static_cast<int32_t>(c.bytes.size())) << c.mode;
        EXPECT_EQ(probe.written, c.bytes) << "mode " << c.mode;
        // Reading the same bytes back ORs them into the destination.
        probe.source = c.bytes;
        uint32_t value = 0xF0000000u;
        EXPECT_EQ(QxStreamReadInt(s, &value, c.mode), static_cast<int32_t>(c.bytes.size()));
        const uint32_t expected = (c.mode & 2) ? 0x01020304u : 0x0304u;
        // The high bits 0xF0000000 survive, which shows the bytes are ORed in rather than
        // assigned.
        EXPECT_EQ(value, 0xF0000000u | expected) << "mode " << c.mode;
        QxStreamDestroy(s);
    }
}

TEST_F(StreamCore, ReadIntLeavesTheDestinationAloneWhenBytesAreMissing) {
    Probe probe;
    probe.source = {0xAA, 0xBB, 0xCC};
    QxStream* s = MakeProbe(&probe);
    uint32_t value = 7;
    // Only 3 of the 4 bytes arrive; the count is returned but value keeps 7.
    EXPECT_EQ(QxStreamReadInt(s, &value, 2), 3);
    EXPECT_EQ(value, 7u);
    QxStreamDestroy(s);
}

TEST_F(StreamCore, CopyUsesPiecesOf1024AndRestoresTheSourceTimeout) {
    Probe from;
    Probe to;
    from.source = Pattern(3000);
    QxStream* src = MakeProbe(&from);
    QxStream* dst = MakeProbe(&to);
    QxStreamSetTimeout(src, 5000);
    // A piece size of -1 gives pieces of 1024; the copy returns 3000 because the source runs dry
    // before the total of 10000.
    EXPECT_EQ(QxStreamCopy(dst, src, 10000, -1), 3000);
    EXPECT_EQ(to.written, from.source);
    // 1024, 1024, 952, then a read that gives 0 ends the copy.
    EXPECT_EQ(from.readLengths, (std::vector<uint32_t>{1024, 1024, 1024, 1024}));
    EXPECT_EQ(to.writeLengths, (std::vector<uint32_t>{1024, 1024, 952}));
    // Only the first read runs with the source's own 5000; the last runs with 100, and the
    // source's timeout is 5000 again after the copy.
    EXPECT_EQ(from.timeoutsSeen.front(), 5000u);
    EXPECT_EQ(from.timeoutsSeen.back(), 100u);
    EXPECT_EQ(QxStreamGetTimeout(src), 5000u);
    QxStreamDestroy(src);
    QxStreamDestroy(dst);
    EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(StreamCore, CopyStopsAtTotalAndReportsNothingCopied) {
    Probe from;
    Probe to;
    from.source = Pattern(500);
    QxStream* src = MakeProbe(&from);
    QxStream* dst = MakeProbe(&to);
    EXPECT_EQ(QxStreamCopy(dst, src, 300, 128), 300);
    // The last read asks only for what remains of the total: 300 - 2 * 128 = 44.
    EXPECT_EQ(from.readLengths, (std::vector<uint32_t>{128, 128, 44}));
    from.readPos = from.source.size();
    // With the source at its end, no bytes move and the copy returns -1.
    EXPECT_EQ(QxStreamCopy(dst, src, 300, 128), -1);  // nothing left to copy
    // The write limit now equals what is already written, so the destination takes no more bytes.
    to.writeLimit = static_cast<int32_t>(to.written.size());
    from.readPos = 0;
    EXPECT_EQ(QxStreamCopy(dst, src, 300, 128), -1);  // the destination takes nothing
    QxStreamDestroy(src);
    QxStreamDestroy(dst);
}

}  // namespace
