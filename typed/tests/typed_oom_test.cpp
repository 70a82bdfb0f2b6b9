// Behaviour when the arena runs out: nothing crashes, nothing leaks, failed
// resizes and appends leave values as they were, and copies that must be
// whole are either whole or absent.
//
// Most tests sweep the room left in a full arena from nothing upwards, so
// every allocation of an operation gets its turn to fail.
#include <cstring>
#include <string>

#include "typed/tests/typed_samples.h"
#include "typed/tests/typed_test_support.h"

namespace {

class TypedOutOfMemory : public SmallArenaTest {
protected:
    // Calls attempt(room) for growing room until it reports success.
    template <typename F>
    void Sweep(F attempt, size_t limit = 200000) {
        size_t room = 0;
        while (room <= limit) {
            Reinit();
            bool done = attempt(room);
            // A fatal failure inside attempt ends the sweep at once; if done is false, the
            // EXPECT_TRUE then names the room that was reached.
            if (::testing::Test::HasFatalFailure() || done) {
                EXPECT_TRUE(done) << "failed at room " << room;
                return;
            }
            // Room grows by 8 bytes up to 1024 and then by an eighth each step (1024, 1152, 1296,
            // 1458), so small shortages are tried densely and large ones sparsely.
            room = room < 1024 ? room + 8 : room + room / 8;
        }
        // Reached only when attempt returned false for every room up to limit.
        ADD_FAILURE() << "never succeeded up to " << limit << " bytes of room";
    }
};

TEST_F(TypedOutOfMemory, CreateGivesNullForEveryKind) {
    // With no argument the expectations below require every create to fail, so no room is left at
    // all.
    Exhaust();
    // vDinamica is read before and after the loop, so a failed create must not leave any part of a
    // half-built value allocated.
    uint32_t live = vDinamica;
    // Kind 0 is skipped; the variant test below uses kind 0 for a variant that holds nothing.
    for (uint32_t kind = 1; kind < QX_TYPE_COUNT; ++kind) EXPECT_EQ(TypeCreate(kind), nullptr) << strTypeNames[kind];
    EXPECT_EQ(vDinamica, live);
}

TEST_F(TypedOutOfMemory, CreateOfKindsWithInnerBlobsIsWholeOrNothing) {
    // These kinds own inner buffers beside the record, so a create can fail after the record
    // itself was allocated.
    for (uint32_t kind : {QX_TYPE_CRYPT, QX_TYPE_BITMAP, QX_TYPE_COMPRESSED}) {
        SCOPED_TRACE(strTypeNames[kind]);
        int failures = 0;
        Sweep([&](size_t room) {
            Exhaust(room);
            uint32_t live = vDinamica;
            void* v = TypeCreate(kind);
            if (!v) {
                // A null result must give back everything allocated on the way.
                EXPECT_EQ(vDinamica, live);
                ++failures;
                return false;
            }
            // For a crypt, success means both inner buffers exist, not just the record.
            if (kind == QX_TYPE_CRYPT) {
                EXPECT_NE(static_cast<TCrypt*>(v)->key, nullptr);
                EXPECT_NE(static_cast<TCrypt*>(v)->initVector, nullptr);
            }
            TypeDestroy(kind, &v);
            // Destroying the value must bring the count back to what it was before the create.
            EXPECT_EQ(vDinamica, live);
            return true;
        });
        // Room 0 gives one failure, so a second failure shows that a larger room also failed.
        EXPECT_GT(failures, 1);  // the record alone fitted at least once
    }
}

// TypeDup under every shortage: arrays, structs, bits and compressed values
// are copied whole or not at all; other kinds may come back partly copied.
// Whatever comes back is released completely.
TEST_F(TypedOutOfMemory, DupIsReleasedCompletelyAndWholeWhereRequired) {
    for (uint32_t kind = 1; kind < QX_TYPE_COUNT; ++kind) {
        SCOPED_TRACE(strTypeNames[kind]);
        // These four kinds must never come back partly copied; for every other kind a partial copy
        // is allowed and simply counts as not whole.
        bool wholeOrNothing =
            kind == QX_TYPE_ARRAY || kind == QX_TYPE_STRUCT || kind == QX_TYPE_BITS || kind == QX_TYPE_COMPRESSED;
        Sweep([&](size_t room) {
            uint32_t base = vDinamica;
            // The sample is made before Exhaust, while the arena still has room, so only the copy
            // meets the shortage.
            void* src = MakeSample(kind, 1);
            EXPECT_NE(src, nullptr);
            Exhaust(room);
            void* copy = TypeDup(kind, src);
            // A copy is whole when its size matches and TypeEquals also holds; compressed values
            // are compared by size only here.
            bool whole = copy && TypeSize(kind, copy) == TypeSize(kind, src) &&
                         (kind == QX_TYPE_COMPRESSED || TypeEquals(kind, copy, src));
            if (wholeOrNothing && copy) {
                EXPECT_TRUE(whole);
            }
            // Copy and source are destroyed whatever came back, and Release follows. Because base
            // was read before the sample and Exhaust, the check covers the sample, the copy and
            // the shortage.
            TypeDestroy(kind, &copy);
            TypeDestroy(kind, &src);
            Release();
            EXPECT_EQ(vDinamica, base);
            // The sweep stops at the first room where the copy is whole; partial or absent copies
            // keep it going.
            return whole;
        });
    }
}

// TypeAssign under every shortage leaves nothing behind that destroying the
// two values does not give back.
TEST_F(TypedOutOfMemory, AssignIsReleasedCompletely) {
    for (uint32_t kind = 1; kind < QX_TYPE_COUNT; ++kind) {
        SCOPED_TRACE(strTypeNames[kind]);
        Sweep([&](size_t room) {
            uint32_t base = vDinamica;
            void* src = MakeSample(kind, 1);
            // Seeds 1 and 2 give differing samples, so equality after the assign shows that the
            // copy happened.
            void* dst = MakeSample(kind, 2);
            Exhaust(room);
            TypeAssign(kind, dst, src);
            // Compressed values are compared by size only, as in the dup test.
            bool equal = kind == QX_TYPE_COMPRESSED ? TypeSize(kind, dst) == TypeSize(kind, src)
                                                    : TypeEquals(kind, dst, src);
            TypeDestroy(kind, &dst);
            TypeDestroy(kind, &src);
            Release();
            // Whatever the assign allocated, even if it stopped halfway, must be given back by
            // destroying dst and src.
            EXPECT_EQ(vDinamica, base);
            return equal;
        });
    }
}

TEST_F(TypedOutOfMemory, FailedResizesLeaveValuesAsTheyWere) {
    TString* s = StringSet(nullptr, "ABC");
    auto* blob = MakeBlob("xyz");
    auto* bits = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    BitsAdd(bits, true);
    TBcdString* bcd = BCDStringSet(nullptr, "12");
    TLongString* ls = LongStringSet(nullptr, "long");
    auto* crypt = CryptCreate(0, 0, nullptr);
    CryptSet(crypt, reinterpret_cast<const uint8_t*>("pin"), 3);
    // Every value is built first, so only the operations below meet the full arena.
    Exhaust();
    uint32_t live = vDinamica;
    // Growing past the current length needs a new allocation, which fails, and the text must stay
    // ABC.
    EXPECT_FALSE(StringResize(s, 200));
    EXPECT_EQ(TextOf(s), "ABC");
    // On an existing value, StringSet reports failure with nullptr rather than the value, yet
    // keeps the old text.
    EXPECT_EQ(StringSet(s, std::string(100, 'x').c_str()), nullptr);
    EXPECT_EQ(TextOf(s), "ABC");
    EXPECT_FALSE(StringCat(s, std::string(100, 'y').c_str()));
    EXPECT_EQ(TextOf(s), "ABC");
    EXPECT_FALSE(LongStringResize(ls, 5000));
    EXPECT_EQ(ls->len, 4);
    EXPECT_FALSE(BlobResize(blob, 1000));
    EXPECT_EQ(BytesOf(blob->data, blob->len), "xyz");
    EXPECT_FALSE(BitsResize(bits, 9000));
    EXPECT_EQ(bits->count, 1);
    // The single true bit sits in the top bit of the first byte, so 0x80 shows the data was
    // untouched.
    EXPECT_EQ(bits->data[0], 0x80);
    EXPECT_FALSE(BCDStringResize(bcd, 200));
    EXPECT_EQ(bcd->digits, 2);
    EXPECT_EQ(BCDStringSet(bcd, std::string(200, '7').c_str()), nullptr);
    // 0x12 is the packed form of the digits 1 and 2, so the old digits survive the failed set.
    EXPECT_EQ(bcd->data[0], 0x12);
    EXPECT_FALSE(CryptResize(crypt, 200));
    EXPECT_EQ(crypt->len, 3);
    // None of the failed calls may keep a partial allocation.
    EXPECT_EQ(vDinamica, live);
    // Values that could not be made are not left behind.
    EXPECT_EQ(StringSet(nullptr, "x"), nullptr);
    EXPECT_EQ(BCDStringSet(nullptr, "1"), nullptr);
    EXPECT_EQ(StringCreate(4, 1), nullptr);
    EXPECT_EQ(CryptCreate(4, 0, nullptr), nullptr);
    EXPECT_EQ(vDinamica, live);
}

TEST_F(TypedOutOfMemory, FailedListGrowthLeavesTheListAsItWas) {
    for (uint32_t kind : {QX_TYPE_STRINGLIST, QX_TYPE_LONGMEMO, QX_TYPE_ARRAY, QX_TYPE_STRUCT, QX_TYPE_DWORDLIST}) {
        SCOPED_TRACE(strTypeNames[kind]);
        Sweep([&](size_t room) {
            auto* list = static_cast<TList*>(MakeSample(kind, 1));
            // A copy taken while the arena still has room serves as the reference for the failed
            // case.
            void* before = TypeDup(kind, list);
            uint32_t count = list->count;
            Exhaust(room);
            uint32_t live = vDinamica;
            // Each list kind has its own resize function; DWordListResize is the last choice of
            // the chain.
            bool (*resize)(TList*, uint32_t) = kind == QX_TYPE_STRINGLIST ? StringListResize
                                               : kind == QX_TYPE_LONGMEMO ? LongMemoResize
                                               : kind == QX_TYPE_ARRAY    ? ArrayResize
                                               : kind == QX_TYPE_STRUCT   ? StructResize
                                                                          : DWordListResize;
            // The list grows by 5 items, and success ends the sweep without further checks.
            if (resize(list, count + 5)) return true;
            EXPECT_EQ(list->count, count);
            // A failed resize must leave the count and every item equal to the reference copy.
            EXPECT_TRUE(TypeEquals(kind, list, before));
            EXPECT_EQ(vDinamica, live);
            return false;
        });
    }
}

TEST_F(TypedOutOfMemory, FailedAddsLeaveTheListUnchanged) {
    using Adder = bool (*)(TList*);
    // Each case pairs a kind with a captureless lambda, which converts to the Adder function
    // pointer.
    const struct {
        uint32_t kind;
        Adder add;
    } cases[] = {
        {QX_TYPE_BYTELIST, [](TList* l) { return ByteListAdd(l, 7); }},
        {QX_TYPE_WORDLIST, [](TList* l) { return WordListAdd(l, 7); }},
        {QX_TYPE_BOOLEANLIST, [](TList* l) { return BooleanListAdd(l, 1); }},
        {QX_TYPE_STRINGLIST, [](TList* l) { return StringListAdd(l, "a new line"); }},
        {QX_TYPE_MEMO, [](TList* l) { return MemoLinesAdd(l, "a new line"); }},
        {QX_TYPE_LONGSTRINGLIST, [](TList* l) { return LongStringListAdd(l, std::string(600, 'L').c_str()); }},
        {QX_TYPE_ARRAY, [](TList* l) {
             const uint8_t bytes[40] = {};
             return ArrayAdd(l, 40, bytes);
         }},
        {QX_TYPE_STRUCT, [](TList* l) { return StructAdd(l, QX_TYPE_CRYPT); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strTypeNames[c.kind]);
        Sweep([&](size_t room) {
            auto* list = static_cast<TList*>(MakeSample(c.kind, 1));
            uint32_t count = list->count;
            // The item table pointer is kept to show that a failed add did not replace it.
            void** items = list->items;
            Exhaust(room);
            uint32_t live = vDinamica;
            // A successful add must grow the list by exactly one, and it ends the sweep.
            if (c.add(list)) {
                EXPECT_EQ(list->count, count + 1);
                return true;
            }
            EXPECT_EQ(list->count, count);
            EXPECT_EQ(list->items, items);
            EXPECT_EQ(vDinamica, live);
            return false;
        });
    }
}

TEST_F(TypedOutOfMemory, BitsAddFailsWithoutChange) {
    auto* bits = static_cast<TBits*>(TypeCreate(QX_TYPE_BITS));
    // 64 bits fill exactly 8 bytes.
    for (int i = 0; i < 64; ++i) BitsAdd(bits, i % 2);
    Exhaust();
    EXPECT_FALSE(BitsAdd(bits, true));  // 9 bytes do not fit where 8 were
    EXPECT_EQ(bits->count, 64);
    // Bits 56 to 63 follow i % 2, giving 0,1,0,1,0,1,0,1 from the top bit down, which is 0x55.
    EXPECT_EQ(bits->data[7], 0x55);
}

TEST_F(TypedOutOfMemory, VariantThatCannotTakeTheNewKindIsLeftEmpty) {
    auto* src = static_cast<TVariant*>(MakeSample(QX_TYPE_VARIANT, 1));
    auto* dst = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    // dst starts out holding a dword, so the assign has something to drop.
    VariantCreateData(dst, QX_TYPE_DWORD);
    Exhaust();
    uint32_t live = vDinamica;
    // With no room left, the assign drops the dword in dst and, unable to make the new value,
    // leaves dst empty.
    TypeAssign(QX_TYPE_VARIANT, dst, src);
    EXPECT_EQ(dst->kind, 0u);
    EXPECT_EQ(dst->value, nullptr);
    EXPECT_EQ(vDinamica, live - 1);  // the dword it held is gone
    // Creating a crypt in the empty variant fails as well and keeps kind 0.
    EXPECT_FALSE(VariantCreateData(dst, QX_TYPE_CRYPT));
    EXPECT_EQ(dst->kind, 0u);
}

TEST_F(TypedOutOfMemory, DupOfAStringReturnsWhatItGot) {
    TString* s = StringSet(nullptr, "text that needs its own buffer");
    Exhaust(sizeof(TString));  // room for the record only
    // TypeDup hands back the record even though the buffer could not be allocated; this is the
    // partly copied case the dup test allows for strings.
    auto* copy = static_cast<TString*>(TypeDup(QX_TYPE_STRING, s));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->len, 0);
    EXPECT_EQ(copy->data, nullptr);
}

TEST_F(TypedOutOfMemory, SplitReportsAPieceThatCouldNotBeAdded) {
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    Exhaust();
    char text[] = "a,b,c";
    // No piece can be added, so the split reports failure and the list stays empty.
    EXPECT_FALSE(StringListSplitCreate(list, text, ","));
    EXPECT_EQ(list->count, 0);
}

TEST_F(TypedOutOfMemory, LongFormattedTextThatCannotBeBufferedFails) {
    TLongString* s = LongStringSet(nullptr, "keep");
    Exhaust();
    std::string big(1000, 'b');
    // A 1000-character text needs a buffer the full arena cannot give, so LongStringSetF returns
    // nullptr and s keeps its 4-byte text.
    EXPECT_EQ(LongStringSetF(s, "%s", big.c_str()), nullptr);
    EXPECT_EQ(s->len, 4);
}

}  // namespace
