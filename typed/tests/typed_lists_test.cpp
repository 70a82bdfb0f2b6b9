// Lists, arrays, structures and variants.
#include <cstring>
#include <string>
#include <vector>

#include "typed/tests/typed_samples.h"
#include "typed/tests/typed_test_support.h"

namespace {

// Uses the shared fixture as it is.
class TypedLists : public TypedTest {};

// Reads item i as a short string, so it suits memos and string lists, whose items are TString.
std::string LineOf(const TList* list, uint32_t i) { return TextOf(static_cast<const TString*>(list->items[i])); }

TEST_F(TypedLists, GrowingAddsFreshElementsAndShrinkingDropsFromTheEnd) {
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    ASSERT_TRUE(StringListAdd(list, "a"));
    ASSERT_TRUE(StringListAdd(list, "b"));
    // Growing to 4 keeps "a" and "b" and appends fresh strings in their reset state.
    ASSERT_TRUE(StringListResize(list, 4));
    EXPECT_EQ(list->count, 4);
    EXPECT_EQ(LineOf(list, 0), "a");
    EXPECT_EQ(LineOf(list, 1), "b");
    for (uint32_t i = 2; i < 4; ++i) {
        auto* fresh = static_cast<TString*>(list->items[i]);
        EXPECT_EQ(fresh->zeroTerminated, 1);
        EXPECT_EQ(fresh->len, 0);
    }
    uint32_t live = vDinamica;
    // Shrinking to 1 destroys items 1 to 3, which shows as a drop in vDinamica.
    ASSERT_TRUE(StringListResize(list, 1));
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(LineOf(list, 0), "a");
    EXPECT_LT(vDinamica, live);  // the dropped strings are gone
    // An empty list frees its item array too. 65536 is one past the largest count and is refused,
    // as is a null list.
    ASSERT_TRUE(StringListResize(list, 0));
    EXPECT_EQ(list->items, nullptr);
    EXPECT_FALSE(StringListResize(list, 65536));
    EXPECT_FALSE(StringListResize(nullptr, 1));
    TypeDestroy(QX_TYPE_STRINGLIST, &list);
}

TEST_F(TypedLists, SetNeedsAnExistingIndex) {
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    // Set only replaces an element below count and never appends, so it fails on an empty list.
    EXPECT_FALSE(StringListSet(list, 0, "x"));
    StringListAdd(list, "x");
    EXPECT_TRUE(StringListSet(list, 0, "y"));
    EXPECT_EQ(LineOf(list, 0), "y");
    auto* bytes = static_cast<TList*>(TypeCreate(QX_TYPE_BYTELIST));
    EXPECT_FALSE(ByteListSet(bytes, 0, 1));
    ByteListAdd(bytes, 1);
    EXPECT_TRUE(ByteListSet(bytes, 0, 9));
    EXPECT_EQ(*static_cast<uint8_t*>(bytes->items[0]), 9);
    // Index 1 equals the count of 1 and is refused.
    EXPECT_FALSE(ByteListSet(bytes, 1, 9));
    TypeDestroy(QX_TYPE_STRINGLIST, &list);
    TypeDestroy(QX_TYPE_BYTELIST, &bytes);
}

TEST_F(TypedLists, ScalarListsHoldTheirValues) {
    auto* w = static_cast<TList*>(TypeCreate(QX_TYPE_WORDLIST));
    auto* d = static_cast<TList*>(TypeCreate(QX_TYPE_DWORDLIST));
    auto* b = static_cast<TList*>(TypeCreate(QX_TYPE_BOOLEANLIST));
    // Each list gets 300 elements; the largest word, 299 * 200 = 59800, still fits in 16 bits.
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(WordListAdd(w, static_cast<uint16_t>(i * 200)));
        ASSERT_TRUE(DWordListAdd(d, i * 100000u));
        ASSERT_TRUE(BooleanListAdd(b, i % 2));
    }
    EXPECT_EQ(*static_cast<uint16_t*>(w->items[299]), static_cast<uint16_t>(299 * 200));
    EXPECT_EQ(*static_cast<uint32_t*>(d->items[299]), 29900000u);
    ASSERT_TRUE(WordListSet(w, 5, 7));
    ASSERT_TRUE(DWordListSet(d, 5, 7));
    ASSERT_TRUE(BooleanListSet(b, 5, 0));
    // Each size is a 2-byte count plus the elements. That gives 2 + 300 * 2 = 602 for words and 2
    // + 300 * 4 = 1202 for dwords. Booleans take one byte each: 2 + 300 = 302.
    EXPECT_EQ(TypeSize(QX_TYPE_WORDLIST, w), 602u);
    EXPECT_EQ(TypeSize(QX_TYPE_DWORDLIST, d), 1202u);
    EXPECT_EQ(TypeSize(QX_TYPE_BOOLEANLIST, b), 302u);
    auto* w2 = static_cast<TList*>(TypeDup(QX_TYPE_WORDLIST, w));
    EXPECT_TRUE(WordListEquals(w, w2));
    WordListSet(w2, 299, 1);
    // The lists differ once the last element differs, and again once the counts differ after
    // resizing to 10.
    EXPECT_FALSE(WordListEquals(w, w2));
    WordListResize(w2, 10);
    EXPECT_FALSE(WordListEquals(w, w2));
    EXPECT_FALSE(WordListEquals(w, nullptr));
    TypeDestroy(QX_TYPE_WORDLIST, &w);
    TypeDestroy(QX_TYPE_WORDLIST, &w2);
    TypeDestroy(QX_TYPE_DWORDLIST, &d);
    TypeDestroy(QX_TYPE_BOOLEANLIST, &b);
}

TEST_F(TypedLists, ListsStopAt65535Elements) {
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_BYTELIST));
    ASSERT_TRUE(ByteListResize(list, 65535));
    // 65535 is the largest count, so one more add fails and the count stays. The size is the
    // 2-byte count plus 65535 bytes, 65537.
    EXPECT_FALSE(ByteListAdd(list, 1));
    EXPECT_EQ(list->count, 65535);
    EXPECT_EQ(TypeSize(QX_TYPE_BYTELIST, list), 65537u);
    TypeDestroy(QX_TYPE_BYTELIST, &list);
}

TEST_F(TypedLists, DupCutsLinesAtTheirFirstNulButAssignKeepsThem) {
    auto* src = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    StringListAdd(src, "");
    auto* line = static_cast<TString*>(src->items[0]);
    // The line is resized to 4 and filled with "AB\0C", which has a NUL inside its bytes.
    ASSERT_TRUE(StringResize(line, 4));
    std::memcpy(line->data, "AB\0C", 4);

    // TypeDup treats each line as C text and stops at the first NUL. The copy gets "AB", length 2,
    // flagged zero-terminated.
    auto* copy = static_cast<TList*>(TypeDup(QX_TYPE_STRINGLIST, src));
    ASSERT_NE(copy, nullptr);
    auto* copied = static_cast<TString*>(copy->items[0]);
    EXPECT_EQ(copied->len, 2);
    EXPECT_EQ(copied->zeroTerminated, 1);
    EXPECT_EQ(TextOf(copied), "AB");

    auto* dst = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    StringListAdd(dst, "old1");
    StringListAdd(dst, "old2");
    // TypeAssign copies all four bytes, NUL included, and shrinks dst from two lines to one.
    TypeAssign(QX_TYPE_STRINGLIST, dst, src);
    ASSERT_EQ(dst->count, 1);
    auto* assigned = static_cast<TString*>(dst->items[0]);
    EXPECT_EQ(assigned->len, 4);
    EXPECT_EQ(BytesOf(assigned->data, 4), std::string("AB\0C", 4));

    TypeDestroy(QX_TYPE_STRINGLIST, &src);
    TypeDestroy(QX_TYPE_STRINGLIST, &copy);
    TypeDestroy(QX_TYPE_STRINGLIST, &dst);
}

TEST_F(TypedLists, MemoAndLongMemo) {
    auto* memo = static_cast<TList*>(TypeCreate(QX_TYPE_MEMO));
    ASSERT_TRUE(MemoLinesAdd(memo, "first"));
    // A null line is added as an empty line.
    ASSERT_TRUE(MemoLinesAdd(memo, nullptr));
    EXPECT_EQ(memo->count, 2);
    EXPECT_EQ(LineOf(memo, 1), "");
    auto* other = static_cast<TList*>(TypeCreate(QX_TYPE_MEMO));
    MemoLinesAdd(other, "first");
    EXPECT_FALSE(MemoEquals(memo, other));
    // Resizing other to 2 appends an empty line equal to the one added from null, so the memos now
    // match; with counts 1 and 2 they differed.
    MemoResize(other, 2);
    EXPECT_TRUE(MemoEquals(memo, other));

    auto* lm = static_cast<TList*>(TypeCreate(QX_TYPE_LONGMEMO));
    std::string big(1000, 'L');
    // A long memo line keeps all 1000 bytes.
    ASSERT_TRUE(LongMemoLinesAdd(lm, big.c_str()));
    EXPECT_EQ(static_cast<TLongString*>(lm->items[0])->len, 1000);
    auto* lm2 = static_cast<TList*>(TypeDup(QX_TYPE_LONGMEMO, lm));
    EXPECT_TRUE(LongMemoEquals(lm, lm2));
    // Dropping every line makes the copy unequal to the original.
    LongMemoResize(lm2, 0);
    EXPECT_FALSE(LongMemoEquals(lm, lm2));

    TypeDestroy(QX_TYPE_MEMO, &memo);
    TypeDestroy(QX_TYPE_MEMO, &other);
    TypeDestroy(QX_TYPE_LONGMEMO, &lm);
    TypeDestroy(QX_TYPE_LONGMEMO, &lm2);
}

TEST_F(TypedLists, LongStringListSetAndEquals) {
    auto* a = static_cast<TList*>(TypeCreate(QX_TYPE_LONGSTRINGLIST));
    auto* b = static_cast<TList*>(TypeCreate(QX_TYPE_LONGSTRINGLIST));
    // Resizing to 2 gives two empty lines, which stay unequal to "x" and "y" until set.
    ASSERT_TRUE(LongStringListResize(a, 2));
    ASSERT_TRUE(LongStringListAdd(b, "x"));
    ASSERT_TRUE(LongStringListAdd(b, "y"));
    EXPECT_FALSE(LongStringListEquals(a, b));
    ASSERT_TRUE(LongStringListSet(a, 0, "x"));
    ASSERT_TRUE(LongStringListSet(a, 1, "y"));
    EXPECT_TRUE(LongStringListEquals(a, b));
    // Index 2 equals the count and is refused.
    EXPECT_FALSE(LongStringListSet(a, 2, "z"));
    TypeDestroy(QX_TYPE_LONGSTRINGLIST, &a);
    TypeDestroy(QX_TYPE_LONGSTRINGLIST, &b);
}

TEST_F(TypedLists, SplitFollowsStrtokRules) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "c"}},
        {";;x; y;;", "; ", {"x", "y"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"whole", "", {"whole"}},
    };
    // Runs of delimiters give no empty pieces, and leading and trailing ones are skipped. Empty or
    // all-delimiter text gives no lines, and an empty delimiter set keeps the whole text as one
    // line.
    for (const auto& c : cases) {
        auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
        // The text is copied into a std::string because the function takes a writable char buffer.
        std::string text = c.text;
        ASSERT_TRUE(StringListSplitCreate(list, text.data(), c.delimiters));
        ASSERT_EQ(list->count, c.pieces.size()) << c.text;
        for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(LineOf(list, static_cast<uint32_t>(i)), c.pieces[i]);
        TypeDestroy(QX_TYPE_STRINGLIST, &list);
    }
    char text[] = "a b";
    // A null list is refused.
    EXPECT_FALSE(StringListSplitCreate(nullptr, text, " "));
}

TEST_F(TypedLists, ArrayItemsHoldCopies) {
    auto* array = static_cast<TList*>(TypeCreate(QX_TYPE_ARRAY));
    uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(ArrayAdd(array, 3, bytes));
    // Changing the caller's bytes afterwards leaves the item unchanged, so the item holds its own
    // copy.
    bytes[0] = 99;
    auto* item = static_cast<TItemArray*>(array->items[0]);
    EXPECT_EQ(item->data[0], 1);
    // A non-zero length with null bytes is refused, while length 0 with null adds an empty item.
    EXPECT_FALSE(ArrayAdd(array, 2, nullptr));
    EXPECT_TRUE(ArrayAdd(array, 0, nullptr));
    EXPECT_EQ(array->count, 2);

    uint8_t* before = item->data;
    const uint8_t same[] = {7, 8, 9};
    // The same length keeps the item's buffer; the longer length of 5 then grows the item.
    ASSERT_TRUE(ArraySet(array, 0, 3, same));
    EXPECT_EQ(item->data, before);  // same length: same buffer
    EXPECT_EQ(BytesOf(item->data, 3), "\x07\x08\x09");
    const uint8_t longer[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(ArraySet(array, 0, 5, longer));
    EXPECT_EQ(item->len, 5);
    // New bytes taken from the item's own buffer.
    ASSERT_TRUE(ArraySet(array, 0, 2, item->data + 3));
    // data + 3 held 4 and 5 of the five bytes just set, and they come back as the first two bytes.
    // A source inside the item's own buffer survives the shrink to 2.
    EXPECT_EQ(BytesOf(item->data, 2), "\x04\x05");
    // Index 2 equals the count and is refused.
    EXPECT_FALSE(ArraySet(array, 2, 1, same));

    auto* other = static_cast<TList*>(TypeDup(QX_TYPE_ARRAY, array));
    EXPECT_TRUE(ArrayEquals(array, other));
    // other becomes unequal once item 1 differs; resizing to 3 then appends an empty item.
    ArraySet(other, 1, 1, same);
    EXPECT_FALSE(ArrayEquals(array, other));
    ArrayResize(other, 3);
    EXPECT_EQ(static_cast<TItemArray*>(other->items[2])->len, 0);
    TypeDestroy(QX_TYPE_ARRAY, &array);
    TypeDestroy(QX_TYPE_ARRAY, &other);
}

TEST_F(TypedLists, StructFieldsAreVariants) {
    auto* st = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    // Each field is a variant created with a fresh value of the given kind. QX_TYPE_NONE gives an
    // empty variant with kind 0 and no value, and QX_TYPE_COUNT is refused.
    ASSERT_TRUE(StructAdd(st, QX_TYPE_DWORD));
    ASSERT_TRUE(StructAdd(st, QX_TYPE_NONE));
    EXPECT_FALSE(StructAdd(st, QX_TYPE_COUNT));
    EXPECT_EQ(st->count, 2);
    auto* f0 = static_cast<TVariant*>(st->items[0]);
    EXPECT_EQ(f0->kind, QX_TYPE_DWORD);
    ASSERT_NE(f0->value, nullptr);
    auto* f1 = static_cast<TVariant*>(st->items[1]);
    EXPECT_EQ(f1->kind, 0u);
    EXPECT_EQ(f1->value, nullptr);

    auto* same = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    StructAdd(same, QX_TYPE_DWORD);
    StructAdd(same, QX_TYPE_NONE);
    EXPECT_TRUE(StructEquals(st, same));  // an empty field equals an empty field
    auto* otherKind = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    StructAdd(otherKind, QX_TYPE_MONEY);
    StructAdd(otherKind, QX_TYPE_NONE);
    EXPECT_FALSE(StructEquals(st, otherKind));  // same bytes, other kind
    // A third, empty field is added, so st no longer equals same.
    ASSERT_TRUE(StructResize(st, 3));
    EXPECT_EQ(static_cast<TVariant*>(st->items[2])->kind, 0u);
    EXPECT_FALSE(StructEquals(st, same));
    TypeDestroy(QX_TYPE_STRUCT, &st);
    TypeDestroy(QX_TYPE_STRUCT, &same);
    TypeDestroy(QX_TYPE_STRUCT, &otherKind);
}

TEST_F(TypedLists, VariantCreateDataReplacesTheHeldValue) {
    auto* v = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    // The held string list gets a line, so the next call has a populated value to destroy.
    ASSERT_TRUE(VariantCreateData(v, QX_TYPE_STRINGLIST));
    StringListAdd(static_cast<TList*>(v->value), "x");
    // The old value is replaced by a fresh word holding 0.
    ASSERT_TRUE(VariantCreateData(v, QX_TYPE_WORD));
    EXPECT_EQ(v->kind, QX_TYPE_WORD);
    EXPECT_EQ(*static_cast<uint16_t*>(v->value), 0);
    // An unknown kind fails yet still leaves the variant empty, with kind 0 and no value.
    // QX_TYPE_NONE is accepted, and a null variant is refused.
    EXPECT_FALSE(VariantCreateData(v, 99));
    EXPECT_EQ(v->kind, 0u);
    EXPECT_EQ(v->value, nullptr);
    EXPECT_TRUE(VariantCreateData(v, QX_TYPE_NONE));
    EXPECT_FALSE(VariantCreateData(nullptr, QX_TYPE_WORD));
    TypeDestroy(QX_TYPE_VARIANT, &v);
}

TEST_F(TypedLists, AssignOfAVariantChangesTheHeldKind) {
    auto* src = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    VariantCreateData(src, QX_TYPE_STRING);
    StringSet(static_cast<TString*>(src->value), "text");
    auto* dst = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    VariantCreateData(dst, QX_TYPE_DWORD);
    *static_cast<uint32_t*>(dst->value) = 77;

    // dst's DWORD 77 is replaced by a copy of src's string: a separate object with equal text.
    TypeAssign(QX_TYPE_VARIANT, dst, src);
    EXPECT_EQ(dst->kind, QX_TYPE_STRING);
    EXPECT_NE(dst->value, src->value);
    EXPECT_EQ(TextOf(static_cast<TString*>(dst->value)), "text");
    EXPECT_TRUE(TypeEquals(QX_TYPE_VARIANT, dst, src));

    auto* empty = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    // Assigning an empty variant leaves dst empty.
    TypeAssign(QX_TYPE_VARIANT, dst, empty);
    EXPECT_EQ(dst->kind, 0u);
    EXPECT_EQ(dst->value, nullptr);
    TypeDestroy(QX_TYPE_VARIANT, &src);
    TypeDestroy(QX_TYPE_VARIANT, &dst);
    TypeDestroy(QX_TYPE_VARIANT, &empty);
}

TEST_F(TypedLists, AssignOfAStructReusesAndReshapesFields) {
    auto* src = static_cast<TList*>(MakeSample(QX_TYPE_STRUCT, 1));
    auto* dst = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    // dst starts with fields of other kinds. After assignment its count matches src, field 0 is
    // the same object as before, and its fields equal src's, so at least the first field is reused
    // and reshaped rather than rebuilt.
    StructAdd(dst, QX_TYPE_BYTE);
    StructAdd(dst, QX_TYPE_CRYPT);
    StructAdd(dst, QX_TYPE_BLOB);
    StructAdd(dst, QX_TYPE_WORDLIST);
    StructAdd(dst, QX_TYPE_BITS);
    void* keptField = dst->items[0];
    TypeAssign(QX_TYPE_STRUCT, dst, src);
    EXPECT_EQ(dst->count, src->count);
    EXPECT_EQ(dst->items[0], keptField);
    EXPECT_TRUE(StructEquals(dst, src));
    TypeDestroy(QX_TYPE_STRUCT, &src);
    TypeDestroy(QX_TYPE_STRUCT, &dst);
}

TEST_F(TypedLists, ListEqualsNeedsBothValues) {
    auto* a = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    // A null on either side is unequal, and a list equals itself.
    EXPECT_FALSE(StringListEquals(a, nullptr));
    EXPECT_FALSE(StringListEquals(nullptr, a));
    EXPECT_TRUE(StringListEquals(a, a));
    TypeDestroy(QX_TYPE_STRINGLIST, &a);
}

// The Equals functions of the four number lists: counts first, then the
// elements in order, each by its kind's rule (a boolean by its truth).
TEST_F(TypedLists, NumberListEqualsComparesCountsThenElementsInOrder) {
    struct Case {
        const char* what;
        uint32_t kind;
        bool (*equals)(const TList*, const TList*);
        std::vector<uint32_t> a, b;
        bool expected;
    };
    const Case cases[] = {
        {"byte same", QX_TYPE_BYTELIST, ByteListEquals, {1, 2, 3}, {1, 2, 3}, true},
        {"byte order", QX_TYPE_BYTELIST, ByteListEquals, {1, 2, 3}, {1, 3, 2}, false},
        {"word last differs", QX_TYPE_WORDLIST, WordListEquals, {500, 65535}, {500, 65534}, false},
        {"dword same", QX_TYPE_DWORDLIST, DWordListEquals, {0, 4000000000u, 7}, {0, 4000000000u, 7}, true},
        {"dword high byte differs", QX_TYPE_DWORDLIST, DWordListEquals, {0x01000000u}, {0x02000000u}, false},
        {"dword shorter", QX_TYPE_DWORDLIST, DWordListEquals, {9, 9}, {9}, false},
        {"dword both empty", QX_TYPE_DWORDLIST, DWordListEquals, {}, {}, true},
        {"boolean by truth", QX_TYPE_BOOLEANLIST, BooleanListEquals, {1, 0, 2}, {2, 0, 1}, true},
        {"boolean differs", QX_TYPE_BOOLEANLIST, BooleanListEquals, {1, 0}, {1, 1}, false},
        {"boolean longer", QX_TYPE_BOOLEANLIST, BooleanListEquals, {0}, {0, 0}, false},
    };
    for (const Case& c : cases) {
        // Both lists start empty and are filled through the Add function for the case's kind; the
        // default branch serves the boolean lists.
        TList* lists[2] = {static_cast<TList*>(TypeCreate(c.kind)), static_cast<TList*>(TypeCreate(c.kind))};
        const std::vector<uint32_t>* values[2] = {&c.a, &c.b};
        for (int side = 0; side < 2; ++side) {
            for (uint32_t v : *values[side]) {
                bool added = false;
                switch (c.kind) {
                    case QX_TYPE_BYTELIST: added = ByteListAdd(lists[side], static_cast<uint8_t>(v)); break;
                    case QX_TYPE_WORDLIST: added = WordListAdd(lists[side], static_cast<uint16_t>(v)); break;
                    case QX_TYPE_DWORDLIST: added = DWordListAdd(lists[side], v); break;
                    default: added = BooleanListAdd(lists[side], static_cast<uint8_t>(v)); break;
                }
                ASSERT_TRUE(added) << c.what;
            }
        }
        // Each comparison runs in both orders, so a result that depends on which list comes first
        // would show; a null on either side is unequal.
        EXPECT_EQ(c.equals(lists[0], lists[1]), c.expected) << c.what;
        EXPECT_EQ(c.equals(lists[1], lists[0]), c.expected) << c.what << " (swapped)";
        EXPECT_FALSE(c.equals(lists[0], nullptr)) << c.what;
        EXPECT_FALSE(c.equals(nullptr, lists[1])) << c.what;
        TypeDestroy(c.kind, &lists[0]);
        TypeDestroy(c.kind, &lists[1]);
    }
}

// Every list kind names its element kind in one place, which the codecs and
// the list functions all read.
TEST_F(TypedLists, EachListKindHasItsElementKind) {
    struct Row {
        uint32_t list, element;
    };
    const Row rows[] = {
        {QX_TYPE_MEMO, QX_TYPE_STRING},          {QX_TYPE_LONGMEMO, QX_TYPE_LONGSTRING},
        {QX_TYPE_ARRAY, QX_TYPE_ITEMARRAY},      {QX_TYPE_STRUCT, QX_TYPE_VARIANT},
        {QX_TYPE_BYTELIST, QX_TYPE_BYTE},        {QX_TYPE_WORDLIST, QX_TYPE_WORD},
        {QX_TYPE_DWORDLIST, QX_TYPE_DWORD},      {QX_TYPE_BOOLEANLIST, QX_TYPE_BOOLEAN},
        {QX_TYPE_STRINGLIST, QX_TYPE_STRING},    {QX_TYPE_LONGSTRINGLIST, QX_TYPE_LONGSTRING},
    };
    uint32_t lists = 0;
    // The loop runs up to QX_TYPE_COUNT inclusive, so the first unknown code is checked too. Every
    // kind missing from the table, and every unknown code, has no element kind, and exactly ten
    // kinds are lists.
    for (uint32_t kind = 0; kind <= QX_TYPE_COUNT; ++kind) {
        uint32_t expected = QX_TYPE_NONE;
        for (const Row& r : rows)
            if (r.list == kind) expected = r.element;
        EXPECT_EQ(TypeListElementKind(kind), expected) << "kind " << kind;
        if (expected != QX_TYPE_NONE) ++lists;
    }
    EXPECT_EQ(lists, 10u);
    EXPECT_EQ(TypeListElementKind(1000), QX_TYPE_NONE);
}

}  // namespace
