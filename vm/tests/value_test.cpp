// Conversions between value types and the string helpers.
#include <climits>

#include "vm/tests/vm_test_support.h"

using namespace qxtest;

namespace {

class ValueTest : public VmTest {};

// Builds a string cell; the caller must release it with wiValueRelease.
WmlsValue str(const char* s) {
    WmlsValue v{};
    v.type = WMLS_STRING;
    wiSetCString(&v, s);
    return v;
}

TEST_F(ValueTest, StringToInteger) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Leading blanks are skipped, and text after a blank is ignored ("12 apples" gives 12), but
    // other trailing bytes fail ("12;"). Out-of-range values clamp ("2147483648" gives INT_MAX),
    // blanks alone give 0, and an empty string fails.
    const Case cases[] = {
        {"  42", true, 42},         {"42x", false, 0},           {"+7", true, 7},
        {"-0", true, 0},            {"99999999999", true, INT_MAX}, {"-99999999999", true, INT_MIN},
        {"   ", true, 0},           {"0x10", false, 0},          {"12 apples", true, 12},
        {"12\tx", true, 12},        {"12\n", true, 12},          {"12;", false, 0},
        {"", false, 0},             {"-", false, 0},             {"abc", false, 0},
        {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN}, {"2147483648", true, INT_MAX},
    };
    for (const Case& c : cases) {
        WmlsValue v = str(c.text);
        // Conversion happens in place: on success the cell becomes an integer, on failure it
        // becomes invalid.
        EXPECT_EQ(wiToInteger(&v, false), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v.type, WMLS_INTEGER);
            EXPECT_EQ(v.i, c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(v.type, WMLS_INVALID);
        }
        // The cell is released in both branches, because the text's block must go even when
        // conversion fails.
        wiValueRelease(&v, false);
    }
}

TEST_F(ValueTest, BooleanAndStringForms) {
    // Only the empty string converts to false; "0", "false" and a single space are all non-empty,
    // so they give true.
    WmlsValue v = str("");
    ASSERT_TRUE(wiToBoolean(&v, false));
    EXPECT_EQ(v.i, 0);
    for (const char* t : {"0", "false", " "}) {
        WmlsValue s = str(t);
        ASSERT_TRUE(wiToBoolean(&s, false));
        EXPECT_EQ(s.i, 1) << t;
    }
    WmlsValue n{};
    // INT_MIN is the one int32 whose negation overflows, so its text is checked in full.
    wiSetInteger(&n, INT_MIN);
    ASSERT_TRUE(wiToString(&n, false));
    EXPECT_EQ(wiStrView(&n), "-2147483648");
    wiValueRelease(&n, false);
    WmlsValue b{};
    wiSetBoolean(&b, true);
    ASSERT_TRUE(wiToString(&b, false));
    EXPECT_EQ(wiStrView(&b), "true");
    wiValueRelease(&b, false);
    WmlsValue inv{};
    inv.type = WMLS_INVALID;
    EXPECT_FALSE(wiToString(&inv, false));
    EXPECT_FALSE(wiToInteger(&inv, false));
    EXPECT_FALSE(wiToBoolean(&inv, false));
    // An invalid cell has no C text, while an empty string gives an allocated "" that the caller
    // frees.
    EXPECT_EQ(wiValueToCStr(&inv), nullptr);
    WmlsValue e = str("");
    char* text = wiValueToCStr(&e);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    QX_MemFree(&text);
}

TEST_F(ValueTest, StringOrderAndConcatenation) {
    WmlsValue e = str(""), a = str("a"), b = str("b");
    EXPECT_LT(wiStrCmp(&e, &a), 0);
    EXPECT_GT(wiStrCmp(&b, &a), 0);
    EXPECT_EQ(wiStrCmp(&e, &e), 0);
    // Copies share the block; changing one leaves the other as it was.
    WmlsValue c;
    wiValueCopy(&c, &a);
    ASSERT_TRUE(wiStrCat(&c, &b));
    EXPECT_EQ(wiStrView(&c), "ab");
    EXPECT_EQ(wiStrView(&a), "a");
    // Appending a cell to itself doubles it: "ab" becomes "abab".
    ASSERT_TRUE(wiStrCat(&c, &c));
    EXPECT_EQ(wiStrView(&c), "abab");
    // Long appends stay correct as the block grows.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(wiStrCat(&c, &b));
    // The 4 bytes of "abab" plus 2000 appended bytes give 2004, so the last index is 2003.
    EXPECT_EQ(wiStrLen(&c), 2004u);
    EXPECT_EQ(wiStrData(&c)[2003], 'b');
    for (WmlsValue* v : {&e, &a, &b, &c}) wiValueRelease(v, false);
    // wiStrCopy returns null both for an empty string and for a null pointer.
    EXPECT_EQ(wiStrCopy(""), nullptr);
    EXPECT_EQ(wiStrCopy(nullptr), nullptr);
}

TEST_F(ValueTest, OperandPreparation) {
    WmlsValue l{}, r = str("x");
    wiSetBoolean(&l, true);
    // Given a boolean and a string, this returns 2 and turns the boolean into its text; given a
    // boolean and an integer, it returns 0 and the boolean becomes 1.
    EXPECT_EQ(wiIntConvTo7(&l, &r), 2);
    EXPECT_EQ(wiStrView(&l), "true");
    wiValueRelease(&l, false);
    wiValueRelease(&r, false);
    WmlsValue i{}, j{};
    wiSetBoolean(&i, true);
    wiSetInteger(&j, 1);
    EXPECT_EQ(wiIntConvTo7(&i, &j), 0);
    EXPECT_EQ(i.i, 1);
    WmlsValue s = str("z");
    // Given an integer and a string, this returns 4 and leaves the left cell invalid.
    EXPECT_EQ(wiIntConvTo6(&j, &s), 4);
    EXPECT_EQ(j.type, WMLS_INVALID);
    wiValueRelease(&s, false);
}

// A global count of destroy calls, reset at the start of each test that reads it.
int gFreed = 0;
void freeObject(void* p) {
    ++gFreed;
    QX_MemFree(&p);
}

TEST_F(ValueTest, ExternalsAndArgumentLists) {
    gFreed = 0;
    // A null object gives no external.
    EXPECT_EQ(wiCreateExternal(nullptr, 1, freeObject), nullptr);
    void* obj = nullptr;
    ASSERT_TRUE(QX_MemMAlloc(&obj, 4));
    WmlsExternal* e = wiCreateExternal(obj, 50, freeObject);
    ASSERT_NE(e, nullptr);
    WmlsValue v{};
    wiSetExternal(&v, e);
    // A temporary list of arguments holds one reference per copy.
    WmlsValue* list = wiCreateListOfArgs(2, &v, &v);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(e->refs, 2);
    wiDestroyListOfArgs(&list, 2);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(gFreed, 0) << "refs is 0, but the cell v still names it";
    wiValueRelease(&v, false);
    EXPECT_EQ(gFreed, 1) << "the last cell let go";
    // Count 0 gives one invalid cell.
    WmlsValue* none = wiCreateVListOfArgs(0, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0].type, WMLS_INVALID);
    wiDestroyListOfArgs(&none, 0);
}

// A new external of kind 50 whose object is an arena block.
WmlsExternal* newExternal() {
    void* obj = nullptr;
    if (!QX_MemMAlloc(&obj, 4)) return nullptr;
    // Returns null if the 4-byte block cannot be allocated.
    return wiCreateExternal(obj, 50, freeObject);
}

TEST_F(ValueTest, ExternalLivesWhileAStackCellNamesIt) {
    gFreed = 0;
    // vDinamica is sampled before the external is made; the check at the end shows that both the
    // object and its record were freed.
    const uint32_t live = vDinamica;
    WmlsExternal* e = newExternal();
    ASSERT_NE(e, nullptr);
    WmlsValue v{};
    wiSetExternal(&v, e);
    // The pushed copy is a second cell, so cells becomes 2, while refs stays 0.
    ASSERT_TRUE(wiPushValue(&v));
    EXPECT_EQ(e->cells, 2u);
    EXPECT_EQ(e->refs, 0);
    wiValueRelease(&v, false);  // refs 0, but a temporary on the stack names it
    // The collector skips the external because a stack cell still names it.
    wiCollectExternals();
    EXPECT_EQ(gFreed, 0);
    WmlsValue popped{};
    ASSERT_TRUE(wiPopValue(&popped));
    EXPECT_EQ(wiExternalOf(&popped), e);
    wiValueRelease(&popped, false);
    EXPECT_EQ(gFreed, 1) << "no cell names it any longer";
    EXPECT_EQ(vDinamica, live) << "object and record are freed";
}

TEST_F(ValueTest, UseOfAReleasedExternalStopsTheScript) {
    gFreed = 0;
    const uint32_t live = vDinamica;
    WmlsExternal* e = newExternal();
    ASSERT_NE(e, nullptr);
    // A holder outside the stack (a list element, say) and a temporary.
    WmlsValue temp{};
    wiSetExternal(&temp, e);
    WmlsValue holder{};
    wiValueCopy(&holder, &temp);
    // The increment and decrement mimic a holder taking a count that a decref then removes, so
    // refs is 0 while holder, which is off the stack, still names it.
    ++e->refs;
    --e->refs;  // decref took the holder's count away
    wiValueRelease(&temp, false);
    EXPECT_EQ(gFreed, 0) << "decided at the next safe point";
    // No stack cell names the external, so collection runs the destroy action; the record stays,
    // marked released.
    wiCollectExternals();
    EXPECT_EQ(gFreed, 1) << "no stack cell names it: the object goes";
    ASSERT_EQ(wiExternalRecord(&holder), e) << "the record stays while a cell names it";
    EXPECT_TRUE(e->state & WMLS_EXT_RELEASED);
    // wiExternalLive returns null without setting an error, while wiExternalOf also sets
    // WI_E_RELEASED.
    EXPECT_EQ(wiExternalLive(&holder), nullptr);
    EXPECT_EQ(wiGetError(), WI_OK);
    EXPECT_EQ(wiExternalOf(&holder), nullptr);
    EXPECT_EQ(wiGetError(), WI_E_RELEASED);
    wiClearError();
    // Releasing the last cell frees the record but does not run the destroy action a second time.
    wiValueRelease(&holder, true);
    EXPECT_EQ(gFreed, 1);
    EXPECT_EQ(vDinamica, live) << "the record went with the last cell";
}

// An object that holds a cell naming its own external.
struct SelfHolder {
    WmlsValue self;
};
int gSelfFreed = 0;
// Releases the cell held inside the object, which names the external being destroyed, before
// freeing the object.
void freeSelfHolder(void* p) {
    auto* h = static_cast<SelfHolder*>(p);
    ++gSelfFreed;
    wiValueRelease(&h->self, true);
    QX_MemFree(&h);
}

TEST_F(ValueTest, DestroyActionMayDropCellsOfItsOwnExternal) {
    gSelfFreed = 0;
    const uint32_t live = vDinamica;
    SelfHolder* h = nullptr;
    ASSERT_TRUE(QX_MemCAlloc(&h, 1, sizeof(SelfHolder)));
    // The zeroed cell is marked invalid before wiSetExternal stores the external in it.
    h->self.type = WMLS_INVALID;
    WmlsExternal* e = wiCreateExternal(h, 51, freeSelfHolder);
    ASSERT_NE(e, nullptr);
    wiSetExternal(&h->self, e);
    // refs now counts the object's own cell, which forms a cycle that no collection could break.
    ++e->refs;  // the object holds its own external
    WmlsValue temp{};
    wiValueCopy(&temp, &h->self);
    --e->refs;  // decref breaks the cycle
    wiValueRelease(&temp, false);
    wiCollectExternals();
    // The destroy action runs exactly once, even though it drops a cell of its own external.
    EXPECT_EQ(gSelfFreed, 1);
    EXPECT_EQ(vDinamica, live) << "object and record are freed once, after the destroy action";
}

}  // namespace
