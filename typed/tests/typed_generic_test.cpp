// Generic operations over every kind: names, reset states, sizes, copies,
// comparisons, assignments and destruction.
#include <cstring>

#include "typed/tests/typed_samples.h"
#include "typed/tests/typed_test_support.h"

namespace {

// Uses the shared fixture as it is.
class TypedGeneric : public TypedTest {};

// strTypeNames is indexed directly by kind code. The listed codes pin a sample of names, and the
// nested loop checks that all QX_TYPE_COUNT names differ from one another.
TEST_F(TypedGeneric, KindNamesAreIndexedByCode) {
    const struct {
        uint32_t kind;
        const char* name;
    } cases[] = {
        {QX_TYPE_NONE, "none"},         {QX_TYPE_BYTE, "byte"},
        {QX_TYPE_LONGSTRING, "longString"}, {QX_TYPE_BCDSTRING, "bcdString"},
        {QX_TYPE_LONGMEMO, "longMemo"}, {QX_TYPE_ITEMARRAY, "itemArray"},
        {QX_TYPE_BOOLEANLIST, "booleanList"}, {QX_TYPE_LONGSTRINGLIST, "longStringList"},
        {QX_TYPE_DATETIME, "datetime"}, {QX_TYPE_COMPRESSED, "compressed"},
        {QX_TYPE_LONGBLOB, "longBlob"}, {QX_TYPE_SDWORD, "sDWord"},
        {QX_TYPE_SBYTE, "sByte"},       {QX_TYPE_SWORD, "sWord"},
        {QX_TYPE_VARINT, "varint"},
    };
    for (const auto& c : cases) EXPECT_STREQ(strTypeNames[c.kind], c.name) << c.kind;
    for (uint32_t k = 0; k < QX_TYPE_COUNT; ++k)
        for (uint32_t j = k + 1; j < QX_TYPE_COUNT; ++j) EXPECT_STRNE(strTypeNames[k], strTypeNames[j]);
}

TEST_F(TypedGeneric, CreateRejectsNoneAndUnknownCodes) {
    // Code 0 means no kind, and codes from QX_TYPE_COUNT up to 0xFFFFFFFF are unknown; each gets
    // null.
    EXPECT_EQ(TypeCreate(QX_TYPE_NONE), nullptr);
    EXPECT_EQ(TypeCreate(QX_TYPE_COUNT), nullptr);
    EXPECT_EQ(TypeCreate(0xFFFFFFFFu), nullptr);
}

TEST_F(TypedGeneric, FreshValuesAreInTheirResetState) {
    // A fresh string is empty but flagged zero-terminated, with no buffer allocated.
    auto* s = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->zeroTerminated, 1);
    EXPECT_EQ(s->len, 0);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(TextOf(s), "");

    auto* ls = static_cast<TLongString*>(TypeCreate(QX_TYPE_LONGSTRING));
    ASSERT_NE(ls, nullptr);
    EXPECT_EQ(ls->zeroTerminated, 1);
    EXPECT_EQ(ls->len, 0);

    // A fresh crypt owns two distinct empty blobs for key and init vector. It uses method 0 and
    // already caches slot 0 of gCryptMethods.
    auto* crypt = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    ASSERT_NE(crypt, nullptr);
    ASSERT_NE(crypt->key, nullptr);
    ASSERT_NE(crypt->initVector, nullptr);
    EXPECT_NE(crypt->key, crypt->initVector);
    EXPECT_EQ(crypt->key->len, 0);
    EXPECT_EQ(crypt->method, 0u);
    EXPECT_EQ(crypt->len, 0);
    EXPECT_EQ(crypt->data, nullptr);
    EXPECT_EQ(crypt->methodEntry, &gCryptMethods[0]);

    // Bitmap and compressed values own an empty data blob from the start. A compressed value
    // starts with cType 1 and useData 1.
    auto* bmp = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    ASSERT_NE(bmp, nullptr);
    ASSERT_NE(bmp->data, nullptr);
    EXPECT_EQ(bmp->data->len, 0u);
    EXPECT_EQ(bmp->width, 0);
    EXPECT_EQ(bmp->height, 0);
    EXPECT_EQ(bmp->type, 0u);

    auto* comp = static_cast<TCompressed*>(TypeCreate(QX_TYPE_COMPRESSED));
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->size, 0);
    EXPECT_EQ(comp->cType, 1u);
    EXPECT_EQ(comp->type, 0u);
    EXPECT_EQ(comp->useData, 1);
    ASSERT_NE(comp->data, nullptr);
    EXPECT_EQ(comp->data->len, 0);

    auto* ver = static_cast<TVersion*>(TypeCreate(QX_TYPE_VERSION));
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(ver->major, 1);
    EXPECT_EQ(ver->minor, 0);
    EXPECT_EQ(ver->release, 0);
    EXPECT_EQ(ver->build, 0);

    auto* var = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->kind, 0u);
    EXPECT_EQ(var->value, nullptr);

    auto* memo = static_cast<TList*>(TypeCreate(QX_TYPE_MEMO));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->count, 0);
    EXPECT_EQ(memo->items, nullptr);

    // A varint is held as a plain uint32_t.
    auto* varint = static_cast<uint32_t*>(TypeCreate(QX_TYPE_VARINT));
    ASSERT_NE(varint, nullptr);
    EXPECT_EQ(*varint, 0u);

    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_LONGSTRING, &ls);
    TypeDestroy(QX_TYPE_CRYPT, &crypt);
    TypeDestroy(QX_TYPE_BITMAP, &bmp);
    TypeDestroy(QX_TYPE_COMPRESSED, &comp);
    TypeDestroy(QX_TYPE_VERSION, &ver);
    TypeDestroy(QX_TYPE_VARIANT, &var);
    TypeDestroy(QX_TYPE_MEMO, &memo);
    TypeDestroy(QX_TYPE_VARINT, &varint);
}

TEST_F(TypedGeneric, ResetOverwritesWithoutFreeing) {
    // Reset writes the reset state into a record, whatever it held before.
    TDateTime dt{0x1111, 0x2222};
    TypeReset(QX_TYPE_DATETIME, &dt);
    EXPECT_EQ(dt.date, 0);
    EXPECT_EQ(dt.time, 0);
    TVersion v{9, 9, 9, 9};
    TypeReset(QX_TYPE_VERSION, &v);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.build, 0);
    TCrypt raw;
    // raw is filled with 0xAB, so every pointer in it is garbage that the reset state must
    // replace. Since raw lives on the stack and never goes through TypeDestroy, the test destroys
    // the two blobs reset allocated itself.
    std::memset(&raw, 0xAB, sizeof raw);
    TypeReset(QX_TYPE_CRYPT, &raw);
    ASSERT_NE(raw.key, nullptr);
    EXPECT_EQ(raw.len, 0);
    EXPECT_EQ(raw.data, nullptr);
    TypeDestroy(QX_TYPE_BLOB, &raw.key);
    TypeDestroy(QX_TYPE_BLOB, &raw.initVector);
}

TEST_F(TypedGeneric, DestroyReleasesEverythingAndClearsTheHolder) {
    // For each kind from 1 to QX_TYPE_COUNT - 1, sample 1 is built and destroyed. The holder must
    // come back null and vDinamica must return to its earlier count, so every allocation the
    // sample made is released.
    for (uint32_t kind = 1; kind < QX_TYPE_COUNT; ++kind) {
        uint32_t before = vDinamica;
        void* v = MakeSample(kind, 1);
        ASSERT_NE(v, nullptr) << strTypeNames[kind];
        TypeDestroy(kind, &v);
        EXPECT_EQ(v, nullptr) << strTypeNames[kind];
        EXPECT_EQ(vDinamica, before) << strTypeNames[kind];
    }
}

TEST_F(TypedGeneric, DestroyIgnoresNullAndUnknownKinds) {
    // A null holder and a holder that already points at null are both ignored.
    TypeDestroy(QX_TYPE_STRING, nullptr);
    void* none = nullptr;
    TypeDestroy(QX_TYPE_STRING, &none);
    void* v = TypeCreate(QX_TYPE_DWORD);
    // QX_TYPE_NONE and QX_TYPE_COUNT leave the value alone and the holder set, so the final
    // destroy with the right kind is what frees it.
    TypeDestroy(QX_TYPE_NONE, &v);
    EXPECT_NE(v, nullptr);
    TypeDestroy(QX_TYPE_COUNT, &v);
    EXPECT_NE(v, nullptr);
    TypeDestroy(QX_TYPE_DWORD, &v);
    EXPECT_EQ(v, nullptr);
}

// For every kind: a copy equals the original and has its size, an assignment
// into a fresh value and into a differently populated one yields an equal
// value, and different samples are unequal.
TEST_F(TypedGeneric, DupAssignAndEqualsAgreeForEveryKind) {
    for (uint32_t kind = 1; kind < QX_TYPE_COUNT; ++kind) {
        SCOPED_TRACE(strTypeNames[kind]);
        // Sample 2 differs from sample 1, and it also serves as the populated target of an
        // assignment.
        void* a = MakeSample(kind, 1);
        void* other = MakeSample(kind, 2);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(other, nullptr);
        void* copy = TypeDup(kind, a);
        void* fresh = TypeCreate(kind);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(fresh, nullptr);
        // fresh is assigned into from its reset state and other from a populated one, so both
        // starting points of assignment are covered.
        TypeAssign(kind, fresh, a);
        TypeAssign(kind, other, a);
        EXPECT_EQ(TypeSize(kind, copy), TypeSize(kind, a));
        EXPECT_EQ(TypeSize(kind, fresh), TypeSize(kind, a));
        // A null on either side is unequal for every kind, compressed included.
        EXPECT_FALSE(TypeEquals(kind, a, nullptr));
        EXPECT_FALSE(TypeEquals(kind, nullptr, a));
        // Compressed values never compare equal, not even to themselves, so the checks that expect
        // a true result skip them.
        if (kind != QX_TYPE_COMPRESSED) {
            EXPECT_TRUE(TypeEquals(kind, a, a));
            EXPECT_TRUE(TypeEquals(kind, a, copy));
            EXPECT_TRUE(TypeEquals(kind, copy, a));
            EXPECT_TRUE(TypeEquals(kind, fresh, a));
            EXPECT_TRUE(TypeEquals(kind, other, a));
            void* different = MakeSample(kind, 2);
            EXPECT_FALSE(TypeEquals(kind, a, different));
            TypeDestroy(kind, &different);
        }
        TypeDestroy(kind, &a);
        TypeDestroy(kind, &other);
        TypeDestroy(kind, &copy);
        TypeDestroy(kind, &fresh);
    }
}

TEST_F(TypedGeneric, DupIsDeep) {
    // Sample 1 of a struct has at least two fields, and field 1 is a variant holding the string
    // "field".
    auto* a = static_cast<TList*>(MakeSample(QX_TYPE_STRUCT, 1));
    ASSERT_NE(a, nullptr);
    ASSERT_GE(a->count, 2);
    auto* b = static_cast<TList*>(TypeDup(QX_TYPE_STRUCT, a));
    ASSERT_NE(b, nullptr);
    ASSERT_GE(b->count, 2);
    auto* fa = static_cast<TVariant*>(a->items[1]);
    auto* fb = static_cast<TVariant*>(b->items[1]);
    EXPECT_NE(fa, fb);
    EXPECT_NE(fa->value, fb->value);
    // Changing the original's string leaves the copy's at "field", so the copy holds its own
    // variant and its own string.
    StringSet(static_cast<TString*>(fa->value), "changed");
    EXPECT_EQ(TextOf(static_cast<TString*>(fb->value)), "field");
    EXPECT_FALSE(TypeEquals(QX_TYPE_STRUCT, a, b));
    TypeDestroy(QX_TYPE_STRUCT, &a);
    TypeDestroy(QX_TYPE_STRUCT, &b);
}

TEST_F(TypedGeneric, CompressedCopiesFieldsButNeverComparesEqual) {
    auto* a = static_cast<TCompressed*>(MakeSample(QX_TYPE_COMPRESSED, 1));
    ASSERT_NE(a, nullptr);
    auto* b = static_cast<TCompressed*>(TypeDup(QX_TYPE_COMPRESSED, a));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->data, nullptr);
    // Size 5 is a field of its own; the data blob holds only the three bytes "abc".
    EXPECT_EQ(b->size, 5);
    EXPECT_EQ(b->cType, 0u);
    EXPECT_EQ(b->type, QX_TYPE_STRING);
    EXPECT_EQ(b->useData, 1);
    EXPECT_EQ(BytesOf(b->data->data, b->data->len), "abc");
    // Equality of compressed values is false even for a value with itself, so copies can't be
    // verified through it.
    EXPECT_FALSE(TypeEquals(QX_TYPE_COMPRESSED, a, b));
    EXPECT_FALSE(TypeEquals(QX_TYPE_COMPRESSED, a, a));

    // Stored bytes kept in a file are not copied.
    a->useData = 0;
    auto* c = static_cast<TCompressed*>(TypeDup(QX_TYPE_COMPRESSED, a));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->data, nullptr);
    // With useData 0 the copy keeps the flag but gets an empty data blob.
    EXPECT_EQ(c->useData, 0);
    EXPECT_EQ(c->data->len, 0);
    TypeDestroy(QX_TYPE_COMPRESSED, &a);
    TypeDestroy(QX_TYPE_COMPRESSED, &b);
    TypeDestroy(QX_TYPE_COMPRESSED, &c);
}

TEST_F(TypedGeneric, DupOfNullOrNoneIsNull) {
    // A null value and the codes QX_TYPE_NONE and QX_TYPE_COUNT all give null.
    EXPECT_EQ(TypeDup(QX_TYPE_STRING, nullptr), nullptr);
    uint32_t x = 5;
    EXPECT_EQ(TypeDup(QX_TYPE_NONE, &x), nullptr);
    EXPECT_EQ(TypeDup(QX_TYPE_COUNT, &x), nullptr);
}

TEST_F(TypedGeneric, AssignIgnoresNullArguments) {
    auto* s = StringSet(nullptr, "keep");
    // A null source or destination does nothing, and assigning a value to itself leaves it intact.
    TypeAssign(QX_TYPE_STRING, s, nullptr);
    TypeAssign(QX_TYPE_STRING, nullptr, s);
    TypeAssign(QX_TYPE_STRING, s, s);
    EXPECT_EQ(TextOf(s), "keep");
    TypeDestroy(QX_TYPE_STRING, &s);
}

TEST_F(TypedGeneric, VarintSizeFollowsTheEncodingBands) {
    const struct {
        uint32_t value;
        uint32_t size;
    } cases[] = {
        {0, 1}, {127, 1}, {128, 2}, {0x3FFF, 2}, {16384, 3}, {0x1FFFFF, 3},
        {0x200000, 4}, {0x1FFFFFFF, 4}, {0x20000000, 1}, {0xFFFFFFFFu, 1},
    };
    // Sizes follow bands: up to 127 takes 1 byte, up to 0x3FFF takes 2, up to 0x1FFFFF takes 3,
    // and up to 0x1FFFFFFF takes 4. Values from 0x20000000 upward are sized at 1 byte.
    for (const auto& c : cases) EXPECT_EQ(TypeSize(QX_TYPE_VARINT, &c.value), c.size) << c.value;
}

TEST_F(TypedGeneric, SizeIsTheEncodedLength) {
    struct Case {
        uint32_t kind;
        uint32_t size;
    };
    // Samples: see typed_samples.h.
    const Case cases[] = {
        {QX_TYPE_BYTE, 1},      {QX_TYPE_WORD, 2},     {QX_TYPE_DWORD, 4},     {QX_TYPE_DATE, 2},
        {QX_TYPE_TIME, 2},      {QX_TYPE_MONEY, 4},    {QX_TYPE_BOOLEAN, 1},   {QX_TYPE_SDWORD, 4},
        {QX_TYPE_SBYTE, 1},     {QX_TYPE_SWORD, 2},    {QX_TYPE_VERSION, 4},   {QX_TYPE_DATETIME, 4},
        {QX_TYPE_VARINT, 2},                               // 300
        {QX_TYPE_STRING, 7},                               // "alpha1": length byte + 6
        {QX_TYPE_LONGSTRING, 302},                         // 16-bit length + 300
        {QX_TYPE_BCDSTRING, 4},                            // "12341": digit count + 3 packed bytes
        {QX_TYPE_MEMO, 2 + 4 + 5 + 1},                     // "one", "two1", ""
        {QX_TYPE_STRINGLIST, 2 + 4 + 5 + 1},
        {QX_TYPE_LONGMEMO, 2 + 402 + 7},                   // 400 x, "line1"
        {QX_TYPE_BLOB, 6},      {QX_TYPE_ITEMARRAY, 6},
        {QX_TYPE_LONGBLOB, 70004},
        {QX_TYPE_ARRAY, 2 + 5 + 2 + 4},
        {QX_TYPE_VARIANT, 1 + 1 + 5},                      // kind byte + string "held1"
        {QX_TYPE_BITS, 2 + 2},                             // 13 bits
        {QX_TYPE_CRYPT, 1 + 7},                            // "secret1" stored as is
        {QX_TYPE_STRUCT, 2 + 2 + 7 + 1 + 5},               // byte, "field", empty, wordList of 1
        {QX_TYPE_BYTELIST, 4},  {QX_TYPE_WORDLIST, 6},  {QX_TYPE_DWORDLIST, 10}, {QX_TYPE_BOOLEANLIST, 4},
        {QX_TYPE_BITMAP, 6 + 4 + 16},
        {QX_TYPE_COMPRESSED, 7},                           // size 5: size, cType, type, 3 stored bytes
    };
    // The BCD "12341" packs five digits two per byte into 3 bytes after a digit count, giving 4.
    // The memo takes a 2-byte count, then a length byte plus text per line: 2 + 4 + 5 + 1 for
    // "one", "two1" and "". Long memo lines take a 2-byte length each: 2 + (2 + 400) + (2 + 5).
    for (const auto& c : cases) {
        void* v = MakeSample(c.kind, 1);
        ASSERT_NE(v, nullptr) << strTypeNames[c.kind];
        EXPECT_EQ(TypeSize(c.kind, v), c.size) << strTypeNames[c.kind];
        TypeDestroy(c.kind, &v);
    }
    // A null value, or a kind code with no type behind it, measures 0.
    EXPECT_EQ(TypeSize(QX_TYPE_STRING, nullptr), 0u);
    uint32_t x = 0;
    EXPECT_EQ(TypeSize(QX_TYPE_NONE, &x), 0u);
    EXPECT_EQ(TypeSize(QX_TYPE_COUNT, &x), 0u);
}

TEST_F(TypedGeneric, SizeOfEmptyValues) {
    const struct {
        uint32_t kind;
        uint32_t size;
    } cases[] = {
        {QX_TYPE_STRING, 1},     {QX_TYPE_LONGSTRING, 2}, {QX_TYPE_BCDSTRING, 1}, {QX_TYPE_BLOB, 2},
        {QX_TYPE_LONGBLOB, 4},   {QX_TYPE_BITS, 2},       {QX_TYPE_CRYPT, 1},     {QX_TYPE_MEMO, 2},
        {QX_TYPE_STRUCT, 2},     {QX_TYPE_VARIANT, 1},    {QX_TYPE_BITMAP, 10},
        // Nothing stored still takes size, cType and type in the encoding.
        {QX_TYPE_COMPRESSED, 4},
    };
    // Empty values still take their length or count fields. That is 1 byte for a string, 2 for a
    // long string, blob or memo, 4 for a long blob, and 10 for a bitmap with no pixels.
    for (const auto& c : cases) {
        void* v = TypeCreate(c.kind);
        ASSERT_NE(v, nullptr) << strTypeNames[c.kind];
        EXPECT_EQ(TypeSize(c.kind, v), c.size) << strTypeNames[c.kind];
        TypeDestroy(c.kind, &v);
    }
}

TEST_F(TypedGeneric, BooleansCompareByTruth) {
    uint8_t one = 1, two = 2, zero = 0;
    // 1 and 2 are both true and so are equal as booleans, while the same bytes compared as plain
    // bytes differ.
    EXPECT_TRUE(TypeEquals(QX_TYPE_BOOLEAN, &one, &two));
    EXPECT_FALSE(TypeEquals(QX_TYPE_BOOLEAN, &one, &zero));
    EXPECT_FALSE(TypeEquals(QX_TYPE_BYTE, &one, &two));
}

TEST_F(TypedGeneric, BitmapEqualityIgnoresType) {
    auto* a = static_cast<TBitmap*>(MakeSample(QX_TYPE_BITMAP, 1));
    ASSERT_NE(a, nullptr);
    auto* b = static_cast<TBitmap*>(TypeDup(QX_TYPE_BITMAP, a));
    ASSERT_NE(b, nullptr);
    // type 7 does not count in equality, but height does.
    b->type = 7;
    EXPECT_TRUE(TypeEquals(QX_TYPE_BITMAP, a, b));
    b->height = 8;
    EXPECT_FALSE(TypeEquals(QX_TYPE_BITMAP, a, b));
    TypeDestroy(QX_TYPE_BITMAP, &a);
    TypeDestroy(QX_TYPE_BITMAP, &b);
}

}  // namespace
