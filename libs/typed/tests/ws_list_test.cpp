// Script lists at the C level: node handling, the cursor, references held by
// nodes, cycles, deep nesting and the typed form of lists.
#include "libs/typed/tests/typed_lib_support.h"

#include "vm/library_table.h"

namespace {

// Fixture helpers that make plain lists, typed lists and typed values, and render any value as
// text. Creation helpers report failure by returning false, so tests can ASSERT on them.
class WsList : public TypedLibTest {
protected:
    // A new plain list held by a variable-like cell.
    static void NewPlain(Var& holder) { ASSERT_TRUE(NewList(holder, nullptr)); }
    // A new list bound to tmpl (plain when tmpl is null or not a typed value)
    // held by a variable-like cell; false when it could not be made.
    static bool NewList(Var& holder, const WmlsValue* tmpl) {
        // WS_NewList first sets made to invalid, so made is never left half-filled when creation
        // fails.
        Cell made;
        if (!WS_NewList(tmpl, &made)) return false;
        holder.set(&made);
        return true;
    }
    // A new typed value of the kind held by a variable-like cell; false when
    // it could not be made.
    static bool NewTyped(Var& holder, uint32_t kind) {
        Cell made;
        if (!WmlsLibTypeNewValue(kind, &made)) return false;
        holder.set(&made);
        return true;
    }
    // Renders v through a private copy, so the caller's value is never converted in place. A
    // failed conversion yields the text "invalid".
    static std::string Text(WmlsValue* v) {
        Cell copy;
        wiValueCopy(&copy.v, v);
        if (WmlsExternal* e = copy.ext()) ++e->refs;  // the copy is a holder
        bool ok = wiToString(&copy.v, true);
        return ok ? std::string(wiStrView(&copy.v)) : "invalid";
    }
};

// Checks insertion positions, clamping of indexes and upkeep of the tail pointer on a plain list.
TEST_F(WsList, AddInsertGetRemoveKeepOrder) {
    Var l;
    NewPlain(l);
    WS_List* list = WS_ListOf(&l);
    ASSERT_NE(list, nullptr);
    for (int i = 1; i <= 3; ++i) {
        Cell c(i * 10);
        EXPECT_EQ(WS_ListAdd(list, &c), WS_LIST_TRUE);
    }
    Cell front("front"), mid("mid");
    // plainInsert clamps a negative index to 0, so "front" becomes the new head.
    EXPECT_EQ(WS_ListAddTo(list, &front, -2), WS_LIST_TRUE);
    // With [front,10,20,30], index 2 walks prev to the node holding 10, so "mid" lands between 10
    // and 20.
    EXPECT_EQ(WS_ListAddTo(list, &mid, 2), WS_LIST_TRUE);
    EXPECT_EQ(Text(&l), "[front,10,mid,20,30]");
    EXPECT_EQ(WS_ListCount(list), 5u);
    EXPECT_EQ(list->tail->value.i, 30);

    Cell got;
    // Index 99 clamps to count-1 = 4, which removes 30, the last node.
    EXPECT_EQ(WS_ListRemove(list, 99, &got), WS_LIST_TRUE);
    EXPECT_EQ(TextOfCell(&got.v), "int:30");
    EXPECT_EQ(list->tail->value.i, 20) << "removing the last node moves the tail";
    Cell after(40);
    // Appending after the removal links 40 after the new tail, 20. A stale tail would link it
    // after the freed node instead.
    EXPECT_EQ(WS_ListAdd(list, &after), WS_LIST_TRUE);
    EXPECT_EQ(Text(&l), "[front,10,mid,20,40]");
}

TEST_F(WsList, CursorFollowsIndexedAccessAndResetsOnChanges) {
    Var l;
    NewPlain(l);
    WS_List* list = WS_ListOf(&l);
    for (int i = 0; i < 10; ++i) {
        Cell c(i);
        WS_ListAdd(list, &c);
    }
    // A fresh list has cursorIndex -1, and plainAdd forgets the cursor on every append.
    EXPECT_EQ(list->cursorIndex, -1);
    // With no cursor, WS_get walks six steps from the head and records index 6 and its node as the
    // cursor.
    WS_Node* n = WS_get(list, 6);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value.i, 6);
    EXPECT_EQ(list->cursorIndex, 6);
    EXPECT_EQ(list->cursorNode, n);
    // 8 is at least the cursor index 6, so the walk starts at the cursor and takes 2 steps.
    EXPECT_EQ(WS_get(list, 8)->value.i, 8) << "walks on from the cursor";
    // 2 is below the cursor index 8, so the walk restarts at the head.
    EXPECT_EQ(WS_get(list, 2)->value.i, 2) << "walks again from the head";
    // clampIndex turns -3 into 0 and 1000 into count-1 = 9.
    EXPECT_EQ(WS_get(list, -3)->value.i, 0);
    EXPECT_EQ(WS_get(list, 1000)->value.i, 9);
    Cell x(99);
    // Inserting at 0 forgets the cursor. The list becomes [99,0..9], so index 9 now holds 8.
    WS_ListAddTo(list, &x, 0);
    EXPECT_EQ(list->cursorIndex, -1);
    EXPECT_EQ(list->cursorNode, nullptr);
    EXPECT_EQ(WS_get(list, 9)->value.i, 8);
    Cell out;
    // Removing index 3 (the value 2) from [99,0,1,2,...,9] forgets the cursor again and shifts 9
    // into index 9.
    WS_ListRemove(list, 3, &out);
    EXPECT_EQ(list->cursorIndex, -1);
    EXPECT_EQ(WS_get(list, 9)->value.i, 9);
}

TEST_F(WsList, NodesHoldOneReferenceEach) {
    Var l;
    NewPlain(l);
    WS_List* list = WS_ListOf(&l);
    Var t;
    // The new typed value starts with one reference, the one held by t.
    ASSERT_TRUE(NewTyped(t, QX_TYPE_DWORD));
    EXPECT_EQ(t.ext()->refs, 1);
    // Each add copies the value into a node and holdValue adds one reference: 1 + 2 = 3.
    WS_ListAdd(list, &t);
    WS_ListAdd(list, &t);
    EXPECT_EQ(t.ext()->refs, 3);
    Cell other(5);
    // WS_ListSet holds the new value and drops the old one, which takes one reference off t's
    // value.
    EXPECT_EQ(WS_ListSet(list, 0, &other), WS_LIST_TRUE);
    EXPECT_EQ(t.ext()->refs, 2);
    {
        Cell removed;
        // unholdValue takes the node's reference away without adding one for removed, so the count
        // falls to 1.
        EXPECT_EQ(WS_ListRemove(list, 1, &removed), WS_LIST_TRUE);
        EXPECT_EQ(t.ext()->refs, 1) << "the removed value is a temporary now";
        EXPECT_EQ(removed.ext(), t.ext());
    }
    // The count stays at 1 once removed leaves the block.
    EXPECT_EQ(t.ext()->refs, 1);
    // Setting a node to the value it already holds keeps it alive.
    WS_ListAdd(list, &t);
    // WS_ListSet holds the incoming copy before dropping the old one, so the count goes 2, 3, 2
    // and never reaches zero in between.
    WS_ListSet(list, 1, &t);
    EXPECT_EQ(t.ext()->refs, 2);
    // Clearing drops each node's value, giving back the one reference still held by the list.
    WS_ListClear(list);
    EXPECT_EQ(t.ext()->refs, 1);
}

TEST_F(WsList, StringsAreCopiesOfTheirOwn) {
    Var l;
    NewPlain(l);
    WS_List* list = WS_ListOf(&l);
    Cell s("abc");
    WS_ListAdd(list, &s);
    // Writes through s after the add. The test expects the list's stored "abc" to be unaffected,
    // so the node's string does not share s's bytes.
    char* bytes = wiStrMutable(&s.v);
    ASSERT_NE(bytes, nullptr);
    bytes[0] = 'X';
    Cell got;
    WS_ListGet(list, 0, &got.v);
    EXPECT_EQ(TextOfCell(&got.v), "abc");
}

TEST_F(WsList, CyclesAreRefusedAndContainersCounted) {
    Var a, b, c;
    NewPlain(a);
    NewPlain(b);
    NewPlain(c);
    WS_List* la = WS_ListOf(&a);
    WS_List* lb = WS_ListOf(&b);
    WS_List* lc = WS_ListOf(&c);
    // storable refuses a list as its own element before any node is made.
    EXPECT_EQ(WS_ListAdd(la, &a), WS_LIST_INVALID);
    EXPECT_EQ(WS_ListAdd(la, &b), WS_LIST_TRUE);
    EXPECT_EQ(WS_ListAdd(lb, &c), WS_LIST_TRUE);
    EXPECT_EQ(WS_ListAdd(la, &c), WS_LIST_TRUE);
    // containers counts the list nodes holding a list: c is held by b and by a, while a is held by
    // none.
    EXPECT_EQ(lc->containers, 2u);
    EXPECT_EQ(lb->containers, 1u);
    EXPECT_EQ(la->containers, 0u);
    // lc->containers is non-zero, so listReaches runs from a, finds c through b, and the add is
    // refused.
    EXPECT_EQ(WS_ListAdd(lc, &a), WS_LIST_INVALID);
    // AddTo runs the same check as Add; b reaches c directly, so the insert is refused.
    EXPECT_EQ(WS_ListAddTo(lc, &b, 0), WS_LIST_INVALID);
    Cell one(1);
    WS_ListAdd(lc, &one);
    // Set runs storable before touching the node, so the refused set leaves the count at 1.
    EXPECT_EQ(WS_ListSet(lc, 0, &a), WS_LIST_INVALID);
    EXPECT_EQ(WS_ListCount(lc), 1u);
    // Diamond: c reached twice is no cycle.
    EXPECT_EQ(WS_ListAdd(lb, &c), WS_LIST_TRUE);
    EXPECT_EQ(lc->containers, 3u);
    // Clearing a drops its nodes for b and c: b loses its only container, and c keeps the two held
    // through b.
    WS_ListClear(la);
    EXPECT_EQ(lb->containers, 0u);
    EXPECT_EQ(lc->containers, 2u);
    EXPECT_EQ(WS_ListAdd(lc, &a), WS_LIST_TRUE) << "a holds nothing any more";
}

TEST_F(WsList, ReferencesToVariablesAreNotStored) {
    Var l;
    NewPlain(l);
    Cell ref;
    // Builds a reference by hand. storable refuses WMLS_REFERENCE before the value is copied.
    ref.v.type = WMLS_REFERENCE;
    ref.v.off = QX_ArenaOff(gWIState.base);
    EXPECT_EQ(WS_ListAdd(WS_ListOf(&l), &ref), WS_LIST_INVALID);
    EXPECT_EQ(WS_ListCount(WS_ListOf(&l)), 0u);
    // Resets the cell to an invalid value before it leaves scope.
    ref.v.type = WMLS_INVALID;
}

TEST_F(WsList, DeepNestingReleasesWithoutRecursion) {
    // 60000 lists each holding the previous one: releasing the outermost
    // must free them all without a deep C stack.
    Var outer;
    NewPlain(outer);
    // Each new list holds the previous outer one, giving a chain 60000 lists deep with only outer
    // holding its top.
    for (int i = 0; i < 60000; ++i) {
        Var next;
        NewPlain(next);
        ASSERT_EQ(WS_ListAdd(WS_ListOf(&next), &outer), WS_LIST_TRUE);
        outer.set(&next);
    }
    // vDinamica must be more than one per list above the fixture's live_ baseline while the chain
    // is alive.
    EXPECT_GT(vDinamica, live_ + 60000);
    Cell none;
    // Releasing the top enters WS_DelList. Each inner list released while draining finds
    // gReleasing set and is only queued, so the loop in drainReleases frees the chain without
    // recursing.
    outer.set(&none.v);
    // Back at live_ means every list and node in the chain was freed.
    EXPECT_EQ(vDinamica, live_);
}

TEST_F(WsList, ClearOfDeepNestingDoesNotRecurse) {
    Var outer;
    NewPlain(outer);
    Var chain;
    NewPlain(chain);
    for (int i = 0; i < 60000; ++i) {
        Var next;
        NewPlain(next);
        WS_ListAdd(WS_ListOf(&next), &chain);
        chain.set(&next);
    }
    WS_ListAdd(WS_ListOf(&outer), &chain);
    Cell none;
    // After chain lets go, outer's single node is the only holder of the 60000-deep chain.
    chain.set(&none.v);
    // WS_ListClear sets gReleasing before freeNodes, so nested lists are queued and drained
    // iteratively, the same way a release handles them.
    EXPECT_EQ(WS_ListClear(WS_ListOf(&outer)), WS_LIST_INVALID);
    EXPECT_EQ(WS_ListCount(WS_ListOf(&outer)), 0u);
}

TEST_F(WsList, IndexOfMatchesByScriptRules) {
    Var l;
    NewPlain(l);
    WS_List* list = WS_ListOf(&l);
    // The elements are the string "5", true, and a word-kind typed value holding 7.
    Cell five("5"), t = Cell::Bool(true), d;
    ASSERT_TRUE(WmlsLibTypeNewValue(QX_TYPE_WORD, &d));
    *static_cast<uint16_t*>(GetAsQxType(&d)->value) = 7;
    WS_ListAdd(list, &five);
    WS_ListAdd(list, &t);
    WS_ListAdd(list, &d);
    Cell int5(5), int1(1), str5("5"), d2;
    ASSERT_TRUE(WmlsLibTypeNewValue(QX_TYPE_WORD, &d2));
    *static_cast<uint16_t*>(GetAsQxType(&d2)->value) = 7;
    Cell dw;
    ASSERT_TRUE(WmlsLibTypeNewValue(QX_TYPE_DWORD, &dw));
    *static_cast<uint32_t*>(GetAsQxType(&dw)->value) = 7;
    // WS_ListValuesMatch first requires equal value types, so integer 5 does not match the string
    // "5", and integer 1 does not match true.
    EXPECT_EQ(WS_ListIndexOf(list, &int5), -1);
    EXPECT_EQ(WS_ListIndexOf(list, &str5), 0);
    EXPECT_EQ(WS_ListIndexOf(list, &int1), -1);
    // d2 is a separate external (different offset), so it matches only through WmlsLibTypeEquals
    // on equal typed contents.
    EXPECT_EQ(WS_ListIndexOf(list, &d2), 2);
    EXPECT_EQ(WS_ListIndexOf(list, &dw), -1) << "a word and a dword are different kinds";
}

TEST_F(WsList, TypedListDelegatesToItsTemplate) {
    Var t;
    ASSERT_TRUE(NewTyped(t, QX_TYPE_STRINGLIST));
    Var l;
    // The list is typed because its template is a typed value. WS_NewList copies the template and
    // adds a reference for the list.
    ASSERT_TRUE(NewList(l, &t.v));
    WS_List* list = WS_ListOf(&l);
    ASSERT_TRUE(WS_ListIsTyped(list));
    EXPECT_EQ(t.ext()->refs, 2) << "the list holds its template";
    Cell a("a"), b("b"), x("x");
    EXPECT_EQ(WS_ListAdd(list, &a), WS_LIST_TRUE);
    EXPECT_EQ(WS_ListAdd(list, &b), WS_LIST_TRUE);
    // For a typed list, an index below the count overwrites that element rather than inserting, so
    // "a" is replaced by "x".
    EXPECT_EQ(WS_ListAddTo(list, &x, 0), WS_LIST_TRUE);
    EXPECT_EQ(TypedText(&t.v), "[x,b]");
    Cell out;
    // Typed lists refuse removal with WS_LIST_FALSE and keep their count.
    EXPECT_EQ(WS_ListRemove(list, 0, &out), WS_LIST_FALSE);
    EXPECT_EQ(WS_ListCount(list), 2u);
    // A typed list never makes nodes, so its own count stays 0 and WS_get returns null.
    EXPECT_EQ(WS_get(list, 0), nullptr) << "typed lists have no nodes";
    // Clearing a typed list resets the template's contents.
    EXPECT_EQ(WS_ListClear(list), WS_LIST_TRUE);
    EXPECT_EQ(TypedText(&t.v), "[]");
}

TEST_F(WsList, TypedAddThatCannotSetShrinksBack) {
    Var t;
    ASSERT_TRUE(NewTyped(t, QX_TYPE_ARRAY));
    Cell made;
    ASSERT_TRUE(WS_NewList(&t.v, &made));
    Cell notBuffer(3);
    // typedAdd grows the template to count+1. When setting the integer fails, it shrinks back to
    // count, so no empty slot stays behind.
    EXPECT_EQ(WS_ListAdd(WS_ListOf(&made), &notBuffer), WS_LIST_FALSE);
    EXPECT_EQ(WmlsLibTypeCount(GetAsQxType(&t.v)), 0u);
}

TEST_F(WsList, ConvertingTheLastHolderOfATypedListIsSafe) {
    // A typed list whose template only the list holds, converted in place in
    // the one cell that holds the list: the list dies with the old content,
    // so the conversion must not hand out its template.
    Var cell;
    {
        // The block's cells end here, so cell is left as the list's only holder.
        Cell t;
        ASSERT_TRUE(WmlsLibTypeNewValue(QX_TYPE_BYTELIST, &t));
        ByteListAdd(static_cast<TList*>(GetAsQxType(&t.v)->value), 42);
        Cell l;
        ASSERT_TRUE(WS_NewList(&t.v, &l));
        cell.set(&l);
    }
    ASSERT_TRUE(wiToType(&cell.v, true));
    TVariant* typed = GetAsQxType(&cell.v);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->kind, QX_TYPE_BYTELIST);
    EXPECT_EQ(TypedText(&cell.v), "[42]");
    // The converted value must be the template's byte list with a single holder.
    EXPECT_EQ(cell.ext()->refs, 1);
}

TEST_F(WsList, ConvertingASharedTypedListGivesItsTemplate) {
    Var t;
    ASSERT_TRUE(NewTyped(t, QX_TYPE_WORDLIST));
    Var l;
    ASSERT_TRUE(NewList(l, &t.v));
    Cell converted;
    // t still holds the template as well as the list, so its reference count is at least 2, and
    // the conversion hands out the template itself.
    ASSERT_TRUE(WmlsLibListQxTypeList(&l.v, &converted.v));
    EXPECT_EQ(converted.ext(), t.ext());
}

TEST_F(WsList, PlainListConvertsToAStructSnapshot) {
    Var l;
    NewPlain(l);
    WS_List* list = WS_ListOf(&l);
    // inv is an invalid value, so elementTyped gives it kind none with no value.
    Cell i(-2), s(""), b = Cell::Bool(false), inv;
    WS_ListAdd(list, &i);
    WS_ListAdd(list, &s);
    WS_ListAdd(list, &b);
    WS_ListAdd(list, &inv);
    Var inner;
    NewPlain(inner);
    Cell x("x");
    WS_ListAdd(WS_ListOf(&inner), &x);
    // A nested plain list becomes a nested struct through snapshot at depth + 1.
    WS_ListAdd(list, &inner);
    Cell typed;
    ASSERT_TRUE(WmlsLibListQxTypeList(&l.v, &typed.v));
    TVariant* v = GetAsQxType(&typed.v);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->kind, QX_TYPE_STRUCT);
    auto* st = static_cast<TList*>(v->value);
    ASSERT_EQ(st->count, 5u);
    const uint32_t kinds[] = {QX_TYPE_DWORD, QX_TYPE_STRING, QX_TYPE_BOOLEAN, QX_TYPE_NONE, QX_TYPE_STRUCT};
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(static_cast<TVariant*>(st->items[k])->kind, kinds[k]) << k;
    // Text shows -2, the empty string as nothing between commas, false, null for the invalid
    // element, and the nested [x].
    EXPECT_EQ(TypedText(&typed.v), "[-2,,false,null,[x]]");
}

TEST_F(WsList, TooDeepNestingDoesNotConvert) {
    Var outer;
    NewPlain(outer);
    // 40 wrappers exceed kMaxSnapshotDepth (32). elementTyped logs and returns false without
    // setting an error, and snapshot then returns null.
    for (int i = 0; i < 40; ++i) {
        Var next;
        NewPlain(next);
        WS_ListAdd(WS_ListOf(&next), &outer);
        outer.set(&next);
    }
    Cell typed;
    EXPECT_FALSE(WmlsLibListQxTypeList(&outer.v, &typed.v));
    EXPECT_EQ(typed.v.type, WMLS_INVALID);
    EXPECT_EQ(wiGetError(), 0) << "a refused conversion is no error";
}

TEST_F(WsList, ConversionRunningOutOfMemoryLeavesNothing) {
    Var l;
    NewPlain(l);
    for (int i = 0; i < 20; ++i) {
        Cell s("some text");
        WS_ListAdd(WS_ListOf(&l), &s);
    }
    // Taken after the list is built, so only the conversion's own allocations are compared.
    uint32_t before = vDinamica;
    bool converted = false;
    // Retries with 16 more bytes of room each round until the conversion succeeds or 8192 is
    // reached.
    for (size_t room = 0; room < 8192 && !converted; room += 16) {
        wiClearError();
        {
            Cell typed;
            Exhaust(room);
            converted = WmlsLibListQxTypeList(&l.v, &typed.v);
            int32_t error = wiGetError();
            Release();
            if (converted) {
                // 20 copies of "some text" (9 chars) plus 19 commas and 2 brackets make 180 + 19 +
                // 2 = 201 = 20 * 10 + 1.
                EXPECT_EQ(TypedText(&typed.v).size(), 20u * 10u + 1u) << room;
            } else {
                EXPECT_EQ(error, WI_E_MEMORY) << room;
                EXPECT_EQ(typed.v.type, WMLS_INVALID);
            }
        }
        // Whether it succeeded or not, typed has left scope here, so nothing from the round may
        // remain.
        EXPECT_EQ(vDinamica, before) << room;
    }
    EXPECT_TRUE(converted);
    wiClearError();
}

TEST_F(WsList, CreateNativeMakesPlainOrTypedLists) {
    // From the library table (no argument): the arguments are the result cell.
    Cell result;
    // The cell acts as both argument and result. An empty string is not a typed value, so the
    // expected result is a plain list.
    wiSetEmptyString(&result.v);
    WmlsLibListCreate(&result.v, &result.v);
    ASSERT_NE(WS_ListOf(&result.v), nullptr);
    EXPECT_FALSE(WS_ListIsTyped(WS_ListOf(&result.v)));

    Var t;
    ASSERT_TRUE(NewTyped(t, QX_TYPE_MEMO));
    Cell typed = CallNative(WmlsLibListCreate, &t.v);
    ASSERT_NE(WS_ListOf(&typed.v), nullptr);
    EXPECT_TRUE(WS_ListIsTyped(WS_ListOf(&typed.v)));
    Cell text(7);
    // An integer argument is not a typed value either, so the list made is plain.
    Cell plain = CallNative(WmlsLibListCreate, &text.v);
    EXPECT_FALSE(WS_ListIsTyped(WS_ListOf(&plain.v)));
}

TEST_F(WsList, RemoveNativeHandsOverTheLastReference) {
    Var l;
    NewPlain(l);
    {
        // inner's variable ends with the block, leaving the list's node as the only holder of the
        // inner list.
        Var inner;
        NewPlain(inner);
        WS_ListAdd(WS_ListOf(&l), &inner);
    }
    Cell index(0);
    Cell removed = CallNative(WmlsLibListRemove, &l.v, &index.v);
    ASSERT_NE(WS_ListOf(&removed.v), nullptr);
    // The removed list moves out as a temporary: unholdValue took the node's reference, leaving 0.
    EXPECT_EQ(removed.ext()->refs, 0);
    EXPECT_EQ(WS_ListCount(WS_ListOf(&l)), 0u);
}

}  // namespace
