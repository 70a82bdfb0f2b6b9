// Lists (memo, longMemo, array, struct and the ...List kinds) and variants.
//
// A list is a 16-bit count and a table of that many pointers to separately
// created elements, which the list owns. Growing creates fresh reset elements
// at the end; shrinking destroys elements from the end. A failed growth or
// append leaves the list as it was.
#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "typed/typed_internal.h"
#include "typed/typed_value.h"

using namespace typed_detail;

namespace {

// Shrinks the pointer table to count entries (the elements past it are gone
// already). A table that can't shrink just stays larger.
void shrinkTable(TList* list, uint32_t count) {
    // A count of 0 frees the table outright rather than reallocating it to zero bytes.
    if (count == 0) {
        QX_MemFree(&list->items);
    } else {
        void** table = nullptr;
        // The reallocated table goes to a separate pointer, so a failed reallocation leaves items
        // on the old table.
        if (QX_MemRAlloc(list->items, count * sizeof(void*), &table)) list->items = table;
    }
    // The count is lowered whether or not the table shrank. It fits 16 bits because callers pass
    // at most 65535.
    list->count = static_cast<uint16_t>(count);
}

// Creates a reset element of kind and copies the raw bytes of value into it, so T must match the
// kind's record size: uint8_t for byte and boolean, uint16_t for word, uint32_t for dword. When
// the append fails the element is destroyed here, so nothing leaks and the list is unchanged.
template <typename T>
bool scalarAdd(TList* list, uint32_t kind, T value) {
    if (!list) return false;
    void* element = TypeCreate(kind);
    if (!element) return false;
    std::memcpy(element, &value, sizeof value);
    if (!listAppend(list, element)) {
        TypeDestroy(kind, &element);
        return false;
    }
    return true;
}

// Overwrites an existing element in place and never grows the list. An index at or past the count
// fails.
template <typename T>
bool scalarSet(TList* list, uint32_t kind, uint32_t index, T value) {
    if (!list || index >= listCount(list)) return false;
    void*& element = list->items[index];
    // The element is created through a reference to the table slot, so the list owns it as soon as
    // it exists.
    if (!element && !(element = TypeCreate(kind))) return false;
    std::memcpy(element, &value, sizeof value);
    return true;
}

// A null text gives length 0 from cutLength, so it adds an empty line rather than failing.
bool lineAdd(TList* list, uint32_t elemKind, const char* text) {
    if (!list) return false;
    // String lines are cut at 255 bytes; longString lines at 65535.
    uint32_t max = elemKind == QX_TYPE_STRING ? kMaxString : kMaxLongString;
    return textListAdd(list, elemKind, reinterpret_cast<const uint8_t*>(text), cutLength(text, max));
}

}  // namespace

namespace typed_detail {

// Counts above 65535 fail before anything changes.
bool listResize(TList* list, uint32_t count, uint32_t elemKind) {
    if (!list || count > kMaxListCount) return false;
    uint32_t cur = listCount(list);
    if (count == cur) return true;
    if (count < cur) {
        // i-- > count walks from cur-1 down to count. For example, cur 5 and count 2 destroy slots
        // 4, 3 and 2 in that order. The count drops after each destroy, so the list never counts a
        // destroyed slot.
        for (uint32_t i = cur; i-- > count;) {
            TypeDestroy(elemKind, &list->items[i]);
            list->count = static_cast<uint16_t>(i);
        }
        shrinkTable(list, count);
        return true;
    }
    void** table = nullptr;
    // The table is grown before any element is made. If that fails, items and count are untouched.
    if (!QX_MemRAlloc(list->items, count * sizeof(void*), &table)) return false;
    list->items = table;
    // For example, cur 2 and count 5 create slots 2, 3 and 4.
    for (uint32_t i = cur; i < count; ++i) {
        table[i] = TypeCreate(elemKind);
        if (!table[i]) {
            // Rollback destroys only the elements made in this call, from slot i-1 down to slot
            // cur. The count is still cur, so shrinkTable restores the old table size.
            for (uint32_t j = i; j-- > cur;) TypeDestroy(elemKind, &table[j]);
            shrinkTable(list, cur);
            return false;
        }
    }
    // The count is raised only once every new slot holds an element.
    list->count = static_cast<uint16_t>(count);
    return true;
}

// Ownership of element passes to the list only when the result is true; on false the caller must
// still destroy it.
bool listAppend(TList* list, void* element) {
    if (!list || !element) return false;
    uint32_t cur = listCount(list);
    // 65535 elements fill the 16-bit count.
    if (cur >= kMaxListCount) return false;
    void** table = nullptr;
    // The table grows by exactly one slot per append.
    if (!QX_MemRAlloc(list->items, (cur + 1) * sizeof(void*), &table)) return false;
    list->items = table;
    table[cur] = element;
    list->count = static_cast<uint16_t>(cur + 1);
    return true;
}

void listClear(TList* list, uint32_t elemKind) {
    if (!list) return;
    if (list->items)
        for (uint32_t i = list->count; i-- > 0;) TypeDestroy(elemKind, &list->items[i]);
    QX_MemFree(&list->items);
    list->count = 0;
}

bool listEquals(const TList* a, const TList* b, uint32_t elemKind) {
    // A null list is unequal to anything, even another null list.
    if (!a || !b) return false;
    uint32_t n = listCount(a);
    // listCount is compared rather than count, so a list with no table equals an empty one.
    if (n != listCount(b)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const void* x = a->items[i];
        const void* y = b->items[i];
        // A null element equals only a null element at the same index. Other pairs go through
        // TypeEquals for elemKind.
        if (!x || !y) {
            if (x != y) return false;
            continue;
        }
        if (!TypeEquals(elemKind, x, y)) return false;
    }
    return true;
}

bool listAssign(TList* dst, const TList* src, uint32_t elemKind) {
    if (!dst || !src) return false;
    // Returning early for self-assignment keeps the list from resizing and assigning each element
    // onto itself.
    if (dst == src) return true;
    uint32_t n = listCount(src);
    // After the resize dst has src's count, with elements destroyed or created at the end. If the
    // resize fails, dst is unchanged.
    if (!listResize(dst, n, elemKind)) return false;
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
        // A null source element leaves the destination element as it was.
        if (!src->items[i]) continue;
        void*& element = dst->items[i];
        if (!element && !(element = TypeCreate(elemKind))) {
            // A failure is noted, but the remaining elements are still assigned, so a false result
            // can leave dst partly copied.
            ok = false;
            continue;
        }
        if (!assignValue(elemKind, element, src->items[i])) ok = false;
    }
    return ok;
}

bool textListAdd(TList* list, uint32_t elemKind, const uint8_t* bytes, uint32_t n) {
    // The count is checked before creating the element, so a full list costs no allocation.
    if (!list || listCount(list) >= kMaxListCount) return false;
    void* element = TypeCreate(elemKind);
    if (!element) return false;
    bool stored = false;
    if (elemKind == QX_TYPE_STRING) {
        auto* s = static_cast<TString*>(element);
        // The length is cut again here because callers such as dupLines pass a byte count
        // directly, not a C text.
        n = std::min(n, kMaxString);
        // textStore is called with zt true, so the line's buffer holds n bytes plus a closing NUL.
        // The length is stored only on success.
        if ((stored = textStore(&s->data, 0, true, bytes, n))) s->len = static_cast<uint8_t>(n);
    } else if (elemKind == QX_TYPE_LONGSTRING) {
        auto* s = static_cast<TLongString*>(element);
        n = std::min(n, kMaxLongString);
        if ((stored = textStore(&s->data, 0, true, bytes, n))) s->len = static_cast<uint16_t>(n);
    }
    // Any element kind other than string or longString leaves stored false, so the element is
    // destroyed and the call fails.
    if (!stored || !listAppend(list, element)) {
        TypeDestroy(elemKind, &element);
        return false;
    }
    return true;
}

}  // namespace typed_detail

// ---- memo (7), longMemo (8) ------------------------------------------------------

bool MemoResize(TList* memo, uint32_t count) { return listResize(memo, count, QX_TYPE_STRING); }
// Memo lines are string records, so each added line is cut at 255 bytes.
bool MemoLinesAdd(TList* memo, const char* text) { return lineAdd(memo, QX_TYPE_STRING, text); }
bool MemoEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_STRING); }

bool LongMemoResize(TList* memo, uint32_t count) { return listResize(memo, count, QX_TYPE_LONGSTRING); }
// LongMemo lines are longString records, cut at 65535 bytes.
bool LongMemoLinesAdd(TList* memo, const char* text) { return lineAdd(memo, QX_TYPE_LONGSTRING, text); }
bool LongMemoEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_LONGSTRING); }

// ---- stringList (24), longStringList (25) ---------------------------------------------

bool StringListResize(TList* list, uint32_t count) { return listResize(list, count, QX_TYPE_STRING); }
bool StringListAdd(TList* list, const char* text) { return lineAdd(list, QX_TYPE_STRING, text); }
bool StringListEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_STRING); }

// A present line is overwritten by StringSet, which leaves it as it was on failure. A null slot
// gets a new record from StringSet(nullptr, ...).
bool StringListSet(TList* list, uint32_t index, const char* text) {
    if (!list || index >= listCount(list)) return false;
    // line is a reference to the table slot, so assigning it stores the new record's pointer in
    // the list.
    auto*& line = reinterpret_cast<TString*&>(list->items[index]);
    if (line) return StringSet(line, text) != nullptr;
    line = StringSet(nullptr, text);
    return line != nullptr;
}

// Splits text in place with the strtok rules (runs of delimiters give no
// empty pieces) and appends each piece; false for a null list or when a
// piece can't be added.
bool StringListSplitCreate(TList* list, char* text, const char* delimiters) {
    if (!list) return false;
    // A null text adds nothing and still counts as success.
    if (!text) return true;
    // With no delimiters strtok_r returns the whole text as one piece.
    const char* delims = delimiters ? delimiters : "";
    char* save = nullptr;
    for (char* piece = strtok_r(text, delims, &save); piece; piece = strtok_r(nullptr, delims, &save))
        if (!StringListAdd(list, piece)) return false;
    return true;
}

bool LongStringListResize(TList* list, uint32_t count) { return listResize(list, count, QX_TYPE_LONGSTRING); }
bool LongStringListAdd(TList* list, const char* text) { return lineAdd(list, QX_TYPE_LONGSTRING, text); }
bool LongStringListEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_LONGSTRING); }

bool LongStringListSet(TList* list, uint32_t index, const char* text) {
    if (!list || index >= listCount(list)) return false;
    auto*& line = reinterpret_cast<TLongString*&>(list->items[index]);
    // Same scheme as StringListSet, with longString lines cut at 65535 bytes.
    if (line) return LongStringSet(line, text) != nullptr;
    line = LongStringSet(nullptr, text);
    return line != nullptr;
}

// ---- byteList (20), wordList (21), dwordList (22), booleanList (23) ------------------

bool ByteListResize(TList* list, uint32_t count) { return listResize(list, count, QX_TYPE_BYTE); }
bool ByteListAdd(TList* list, uint8_t value) { return scalarAdd(list, QX_TYPE_BYTE, value); }
bool ByteListSet(TList* list, uint32_t index, uint8_t value) { return scalarSet(list, QX_TYPE_BYTE, index, value); }
bool ByteListEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_BYTE); }

bool WordListResize(TList* list, uint32_t count) { return listResize(list, count, QX_TYPE_WORD); }
bool WordListAdd(TList* list, uint16_t value) { return scalarAdd(list, QX_TYPE_WORD, value); }
bool WordListSet(TList* list, uint32_t index, uint16_t value) { return scalarSet(list, QX_TYPE_WORD, index, value); }
bool WordListEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_WORD); }

bool DWordListResize(TList* list, uint32_t count) { return listResize(list, count, QX_TYPE_DWORD); }
bool DWordListAdd(TList* list, uint32_t value) { return scalarAdd(list, QX_TYPE_DWORD, value); }
bool DWordListSet(TList* list, uint32_t index, uint32_t value) { return scalarSet(list, QX_TYPE_DWORD, index, value); }
bool DWordListEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_DWORD); }

bool BooleanListResize(TList* list, uint32_t count) { return listResize(list, count, QX_TYPE_BOOLEAN); }
// Any nonzero value is stored as given. booleanList equality treats every nonzero byte as equal
// through equalsBoolean.
bool BooleanListAdd(TList* list, uint8_t value) { return scalarAdd(list, QX_TYPE_BOOLEAN, value); }
bool BooleanListSet(TList* list, uint32_t index, uint8_t value) {
    return scalarSet(list, QX_TYPE_BOOLEAN, index, value);
}
bool BooleanListEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_BOOLEAN); }

// ---- array (13) of itemArray values ---------------------------------------------------

bool ArrayResize(TList* array, uint32_t count) { return listResize(array, count, QX_TYPE_ITEMARRAY); }

bool ArrayAdd(TList* array, uint32_t len, const uint8_t* bytes) {
    // Lengths over 65535, and a null source with a nonzero length, fail before anything is made.
    if (!array || len > kMaxLongString || (!bytes && len)) return false;
    auto* item = static_cast<TItemArray*>(TypeCreate(QX_TYPE_ITEMARRAY));
    if (!item) return false;
    // The item is sized and appended before its bytes are filled in. The memcpy after the append
    // cannot fail, so the list never holds an item that failed.
    if (!ItemArrayResize(item, len) || !listAppend(array, item)) {
        TypeDestroy(QX_TYPE_ITEMARRAY, &item);
        return false;
    }
    if (len) std::memcpy(item->data, bytes, len);
    return true;
}

// Replaces the bytes of one existing item. A null slot gets a fresh itemArray first.
bool ArraySet(TList* array, uint32_t index, uint32_t len, const uint8_t* bytes) {
    if (!array || index >= listCount(array) || len > kMaxLongString || (!bytes && len)) return false;
    auto*& item = reinterpret_cast<TItemArray*&>(array->items[index]);
    if (!item && !(item = static_cast<TItemArray*>(TypeCreate(QX_TYPE_ITEMARRAY)))) return false;
    // cur is the byte count actually held: a null buffer counts as 0 whatever len says.
    uint32_t cur = item->data ? item->len : 0;
    // Only a change of length can move or free the buffer. With the same length, the memmove below
    // copies an overlapping source in place.
    if (len != cur && pointsInto(bytes, item->data, cur)) {
        // New bytes taken from the item's own buffer: copy before letting it go.
        uint8_t* fresh = nullptr;
        if (!QX_MemMAlloc(&fresh, len)) return false;
        std::memmove(fresh, bytes, len);
        QX_MemFree(&item->data);
        item->data = fresh;
        item->len = static_cast<uint16_t>(len);
        return true;
    }
    // Here the source does not lie in the item's buffer, or the length is unchanged. So resizing
    // first and then copying is enough.
    if (len != cur && !ItemArrayResize(item, len)) return false;
    if (len) std::memmove(item->data, bytes, len);
    return true;
}

bool ArrayEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_ITEMARRAY); }

// ---- struct (19) of variants, variant (14) -----------------------------------------------

bool StructResize(TList* st, uint32_t count) { return listResize(st, count, QX_TYPE_VARIANT); }

bool StructAdd(TList* st, uint32_t kind) {
    // Kind none is accepted and gives an empty variant field. Kinds at or past the count are
    // rejected.
    if (!st || kind >= QX_TYPE_COUNT) return false;
    auto* field = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!field) return false;
    // On either failure the variant is destroyed here, so the struct is unchanged.
    if (!VariantCreateData(field, kind) || !listAppend(st, field)) {
        TypeDestroy(QX_TYPE_VARIANT, &field);
        return false;
    }
    return true;
}

bool StructEquals(const TList* a, const TList* b) { return listEquals(a, b, QX_TYPE_VARIANT); }

bool VariantCreateData(TVariant* variant, uint32_t kind) {
    if (!variant) return false;
    // The current value is discarded first, so a failed creation leaves the variant empty rather
    // than holding its old value.
    TypeDestroy(variant->kind, &variant->value);
    variant->value = nullptr;
    // Value null and kind none are set before creating, so a failed TypeCreate leaves a consistent
    // empty variant.
    variant->kind = QX_TYPE_NONE;
    if (kind == QX_TYPE_NONE) return true;
    variant->value = TypeCreate(kind);
    if (!variant->value) return false;
    variant->kind = kind;
    return true;
}

bool TypeListResize(uint32_t kind, TList* list, uint32_t count) {
    // Non-list kinds fall to the default and return false. Memo and stringList both resize with
    // string elements, longMemo and longStringList with longString elements.
    switch (kind) {
        case QX_TYPE_MEMO: return MemoResize(list, count);
        case QX_TYPE_STRINGLIST: return StringListResize(list, count);
        case QX_TYPE_LONGMEMO: return LongMemoResize(list, count);
        case QX_TYPE_LONGSTRINGLIST: return LongStringListResize(list, count);
        case QX_TYPE_ARRAY: return ArrayResize(list, count);
        case QX_TYPE_STRUCT: return StructResize(list, count);
        case QX_TYPE_BYTELIST: return ByteListResize(list, count);
        case QX_TYPE_WORDLIST: return WordListResize(list, count);
        case QX_TYPE_DWORDLIST: return DWordListResize(list, count);
        case QX_TYPE_BOOLEANLIST: return BooleanListResize(list, count);
        default: return false;
    }
}
