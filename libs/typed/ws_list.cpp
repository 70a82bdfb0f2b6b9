// Script lists: plain linked lists of script values and typed lists bound to
// a typed value of a list kind.
#include "libs/typed/ws_list.h"

#include <vector>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "libs/typed/lib_type.h"
#include "vm/type_convert.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"

namespace {

// Deepest nesting of plain lists that converts into a typed value.
constexpr int kMaxSnapshotDepth = 32;
constexpr uint32_t kMaxStructFields = 65535;

// Lists whose release was asked for while another release was running.
WS_List* gReleaseQueue = nullptr;
bool gReleasing = false;

TVariant* templateOf(WS_List* list) { return GetAsQxType(&list->tmpl); }

// The list a stored value holds, if it is one whose object is alive (no error:
// keeping the books of stored values is no use of them).
WS_List* liveListOf(const WmlsValue* v) {
    WmlsExternal* e = wiExternalLive(v);
    return e && e->kind == WMLS_EXT_LIST ? static_cast<WS_List*>(e->object) : nullptr;
}

// Takes the holder's share of a stored value: one reference on an external,
// and for a list one more container.
void holdValue(WmlsValue* v) {
    if (WmlsExternal* e = wiExternalRecord(v)) {
        ++e->refs;
        if (WS_List* inner = liveListOf(v)) ++inner->containers;
    }
}

// Gives the holder's share back and releases the value.
void dropValue(WmlsValue* v) {
    if (WS_List* inner = liveListOf(v); inner && inner->containers) --inner->containers;
    wiValueRelease(v, true);
}

// Gives the holder's share back but keeps the value alive in v (it moves to a
// temporary cell).
void unholdValue(WmlsValue* v) {
    if (WmlsExternal* e = wiExternalRecord(v)) {
        if (WS_List* inner = liveListOf(v); inner && inner->containers) --inner->containers;
        if (e->refs) --e->refs;
    }
}

// Whether `from` holds `target`, directly or through other lists.
bool listReaches(WS_List* from, const WS_List* target) {
    std::vector<WS_List*> todo{from};
    std::vector<WS_List*> seen;
    while (!todo.empty()) {
        WS_List* l = todo.back();
        todo.pop_back();
        if (l == target) return true;
        bool visited = false;
        for (WS_List* s : seen) visited = visited || s == l;
        if (visited) continue;
        seen.push_back(l);
        for (WS_Node* n = l->head; n; n = n->next)
            if (WS_List* inner = liveListOf(&n->value)) todo.push_back(inner);
    }
    return false;
}

// Whether value may be stored into list: no references to variables (they
// die with their frame) and no list that would then hold itself.
bool storable(WS_List* list, const WmlsValue* value) {
    if (value->type == WMLS_REFERENCE) return false;
    WS_List* inner = WS_ListOf(value);
    if (!inner) return true;
    if (inner == list) return false;
    // Only a list held by other lists can be reached from another list.
    return list->containers == 0 || !listReaches(inner, list);
}

// The list changed shape: the next indexed access walks from the head.
void forgetCursor(WS_List* list) {
    list->cursorIndex = -1;
    list->cursorNode = nullptr;
}

WS_Node* newNode(const WmlsValue* value) {
    auto* node = QX_New<WS_Node>();
    if (!node) {
        wiSetError(WI_E_MEMORY);
        return nullptr;
    }
    wiValueCopy(&node->value, value);
    holdValue(&node->value);
    node->next = nullptr;
    return node;
}

void freeNodes(WS_List* list) {
    WS_Node* n = list->head;
    list->head = list->tail = nullptr;
    list->count = 0;
    forgetCursor(list);
    while (n) {
        WS_Node* next = n->next;
        dropValue(&n->value);
        QX_MemFree(&n);
        n = next;
    }
}

int32_t clampIndex(const WS_List* list, int32_t index) {
    if (index < 0) return 0;
    if (static_cast<uint32_t>(index) >= list->count) return static_cast<int32_t>(list->count - 1);
    return index;
}

// ---- plain lists ----

int plainAdd(WS_List* list, const WmlsValue* value) {
    WS_Node* node = newNode(value);
    if (!node) return WS_LIST_FALSE;
    if (list->tail) list->tail->next = node;
    else list->head = node;
    list->tail = node;
    ++list->count;
    forgetCursor(list);
    return WS_LIST_TRUE;
}

int plainInsert(WS_List* list, const WmlsValue* value, int32_t index) {
    if (index < 0) index = 0;
    if (static_cast<uint32_t>(index) >= list->count) return plainAdd(list, value);
    WS_Node* node = newNode(value);
    if (!node) return WS_LIST_FALSE;
    if (index == 0) {
        node->next = list->head;
        list->head = node;
    } else {
        WS_Node* prev = list->head;
        for (int32_t i = 1; i < index; ++i) prev = prev->next;
        node->next = prev->next;
        prev->next = node;
    }
    ++list->count;
    forgetCursor(list);
    return WS_LIST_TRUE;
}

// ---- typed lists ----

int typedAdd(WS_List* list, const WmlsValue* value) {
    TVariant* t = templateOf(list);
    uint32_t count = WmlsLibTypeCount(t);
    if (WmlsLibTypeResize(t, count + 1) != 1) return WS_LIST_FALSE;
    if (WmlsLibTypeSetValue(t, count, value)) return WS_LIST_TRUE;
    WmlsLibTypeResize(t, count);  // nothing partial stays behind
    return WS_LIST_FALSE;
}

// ---- typed form of a plain list ----

void* snapshot(WS_List* list, int depth);

// A new typed value, or error 10 when it could not be made.
template <typename T>
T* made(T* p) {
    if (!p) wiSetError(WI_E_MEMORY);
    return p;
}

// A copy of what a typed value holds: (kind, new value), kind 0 when it
// holds nothing.
bool heldCopy(const TVariant* t, uint32_t* kind, void** value) {
    if (!t || t->kind == QX_TYPE_NONE || !t->value) return true;
    *kind = t->kind;
    *value = made(TypeDup(t->kind, t->value));
    return *value != nullptr;
}

// The typed form of one element: (kind, new value); kind 0 for values that
// have none (invalid, structures, other externals).
bool elementTyped(const WmlsValue* v, int depth, uint32_t* kind, void** value) {
    *kind = QX_TYPE_NONE;
    *value = nullptr;
    switch (v->type) {
        case WMLS_INTEGER:
        case WMLS_BOOLEAN:
        case WMLS_STRING:
            *value = made(typed_lib::NewScalarTyped(v, kind));
            return *value != nullptr;
        case WMLS_EXTERNAL: {
            if (TVariant* t = GetAsQxType(v)) return heldCopy(t, kind, value);
            if (WS_List* inner = WS_ListOf(v)) {
                if (WS_ListIsTyped(inner)) return heldCopy(templateOf(inner), kind, value);
                if (depth >= kMaxSnapshotDepth) {
                    WI_LOG(WI_TRACE_NATIVE, 0, "QxList: lists nested too deep to convert");
                    return false;
                }
                *kind = QX_TYPE_STRUCT;
                *value = snapshot(inner, depth + 1);
                return *value != nullptr;
            }
            if (TLongBlob* blob = WmlsLibBufferOf(v)) {
                *kind = QX_TYPE_LONGBLOB;
                *value = made(TypeDup(QX_TYPE_LONGBLOB, blob));
                return *value != nullptr;
            }
            return true;
        }
        default:
            return true;
    }
}

void* snapshot(WS_List* list, int depth) {
    if (list->count > kMaxStructFields) return nullptr;
    auto* st = made(static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT)));
    if (!st) return nullptr;
    for (WS_Node* n = list->head; n; n = n->next) {
        uint32_t kind;
        void* value;
        bool ok = elementTyped(&n->value, depth, &kind, &value);
        if (ok && !StructAdd(st, QX_TYPE_NONE)) {
            ok = false;
            wiSetError(WI_E_MEMORY);
        }
        if (!ok) {
            TypeDestroy(kind, &value);
            TypeDestroy(QX_TYPE_STRUCT, &st);
            return nullptr;
        }
        auto* field = static_cast<TVariant*>(st->items[st->count - 1]);
        field->kind = kind;
        field->value = value;
    }
    return st;
}

// Frees every queued list; their values may queue more.
void drainReleases() {
    while (gReleaseQueue) {
        WS_List* l = gReleaseQueue;
        gReleaseQueue = l->pendingNext;
        freeNodes(l);
        wiValueRelease(&l->tmpl, true);
        QX_MemFree(&l);
    }
}

}  // namespace

void WS_DelList(void* object) {
    auto* list = static_cast<WS_List*>(object);
    if (!list) return;
    list->pendingNext = gReleaseQueue;
    gReleaseQueue = list;
    if (gReleasing) return;  // the outer release frees it
    gReleasing = true;
    drainReleases();
    gReleasing = false;
}

bool WS_NewList(const WmlsValue* tmpl, WmlsValue* out) {
    wiSetInvalid(out);
    auto* list = QX_New<WS_List>();
    if (!list) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    list->cursorIndex = -1;
    list->tmpl.type = WMLS_INVALID;
    if (tmpl && GetAsQxType(tmpl)) {
        wiValueCopy(&list->tmpl, tmpl);
        ++wiExternalRecord(&list->tmpl)->refs;
    }
    WmlsExternal* ext = wiCreateExternal(list, WMLS_EXT_LIST, WS_DelList);
    if (!ext) {
        wiValueRelease(&list->tmpl, true);
        QX_MemFree(&list);
        return false;
    }
    wiSetExternal(out, ext);
    return true;
}

WS_List* WS_ListOf(const WmlsValue* v) {
    WmlsExternal* e = wiExternalOf(v);
    return e && e->kind == WMLS_EXT_LIST ? static_cast<WS_List*>(e->object) : nullptr;
}

uint32_t WS_ListCount(WS_List* list) {
    if (!list) return 0;
    return WS_ListIsTyped(list) ? WmlsLibTypeCount(templateOf(list)) : list->count;
}

WS_Node* WS_get(WS_List* list, int32_t index) {
    if (!list || list->count == 0) return nullptr;
    index = clampIndex(list, index);
    WS_Node* n = list->head;
    int32_t i = 0;
    if (list->cursorIndex > 0 && index >= list->cursorIndex && list->cursorNode) {
        n = list->cursorNode;
        i = list->cursorIndex;
    }
    for (; i < index; ++i) n = n->next;
    list->cursorIndex = index;
    list->cursorNode = n;
    return n;
}

int WS_ListAdd(WS_List* list, const WmlsValue* value) {
    if (!list || !value) return WS_LIST_INVALID;
    if (WS_ListIsTyped(list)) return typedAdd(list, value);
    if (!storable(list, value)) return WS_LIST_INVALID;
    return plainAdd(list, value);
}

int WS_ListAddTo(WS_List* list, const WmlsValue* value, int32_t index) {
    if (!list || !value) return WS_LIST_INVALID;
    if (WS_ListIsTyped(list)) {
        if (index < 0) index = 0;
        if (static_cast<uint32_t>(index) < WS_ListCount(list))
            return WmlsLibTypeSetValue(templateOf(list), static_cast<uint32_t>(index), value) ? WS_LIST_TRUE : WS_LIST_FALSE;
        return typedAdd(list, value);
    }
    if (!storable(list, value)) return WS_LIST_INVALID;
    return plainInsert(list, value, index);
}

int WS_ListSet(WS_List* list, int32_t index, const WmlsValue* value) {
    if (!list || !value) return WS_LIST_INVALID;
    if (WS_ListIsTyped(list)) {
        if (index < 0) return WS_LIST_FALSE;
        return WmlsLibTypeSetValue(templateOf(list), static_cast<uint32_t>(index), value) ? WS_LIST_TRUE : WS_LIST_FALSE;
    }
    if (!storable(list, value)) return WS_LIST_INVALID;
    WS_Node* node = WS_get(list, index);
    if (!node) return WS_LIST_FALSE;
    WmlsValue old = node->value;
    wiValueCopy(&node->value, value);
    holdValue(&node->value);
    dropValue(&old);
    return WS_LIST_TRUE;
}

bool WS_ListGet(WS_List* list, int32_t index, WmlsValue* out) {
    wiSetInvalid(out);
    if (!list) return false;
    if (WS_ListIsTyped(list)) return index >= 0 && WmlsLibVar2Value(templateOf(list), static_cast<uint32_t>(index), out);
    WS_Node* node = WS_get(list, index);
    if (!node) return false;
    wiValueCopy(out, &node->value);
    return true;
}

int WS_ListRemove(WS_List* list, int32_t index, WmlsValue* out) {
    wiSetInvalid(out);
    if (!list) return WS_LIST_INVALID;
    if (WS_ListIsTyped(list)) return WS_LIST_FALSE;
    if (list->count == 0) return WS_LIST_INVALID;
    index = clampIndex(list, index);
    WS_Node* prev = nullptr;
    WS_Node* node = list->head;
    for (int32_t i = 0; i < index; ++i) {
        prev = node;
        node = node->next;
    }
    if (prev) prev->next = node->next;
    else list->head = node->next;
    if (list->tail == node) list->tail = prev;
    --list->count;
    forgetCursor(list);
    // The value moves to the caller's cell, which is a temporary.
    unholdValue(&node->value);
    *out = node->value;
    QX_MemFree(&node);
    return WS_LIST_TRUE;
}

int WS_ListClear(WS_List* list) {
    if (!list) return WS_LIST_INVALID;
    if (WS_ListIsTyped(list)) return WmlsLibTypeReset(templateOf(list)) ? WS_LIST_TRUE : WS_LIST_FALSE;
    // Values may release other lists: they are queued and freed here, as a
    // release does, so that nesting never recurses.
    bool outer = !gReleasing;
    gReleasing = true;
    freeNodes(list);
    if (outer) {
        drainReleases();
        gReleasing = false;
    }
    return WS_LIST_INVALID;
}

bool WS_ListValuesMatch(const WmlsValue* a, const WmlsValue* b) {
    if (a->type != b->type) return false;
    switch (a->type) {
        case WMLS_INTEGER:
            return a->i == b->i;
        case WMLS_BOOLEAN:
            return (a->i != 0) == (b->i != 0);
        case WMLS_STRING:
            return wiStrView(a) == wiStrView(b);
        case WMLS_EXTERNAL: {
            if (a->off == b->off) return true;
            TVariant* ta = GetAsQxType(a);
            TVariant* tb = GetAsQxType(b);
            return ta && tb && WmlsLibTypeEquals(ta, tb);
        }
        default:
            return false;
    }
}

int32_t WS_ListIndexOf(WS_List* list, const WmlsValue* value) {
    if (!list || !value) return -1;
    if (WS_ListIsTyped(list)) {
        TVariant* t = templateOf(list);
        uint32_t count = WmlsLibTypeCount(t);
        for (uint32_t i = 0; i < count; ++i) {
            WmlsValue v{};
            v.type = WMLS_INVALID;
            WmlsLibVar2Value(t, i, &v);
            bool match = WS_ListValuesMatch(&v, value);
            wiValueRelease(&v, false);
            if (match) return static_cast<int32_t>(i);
        }
        return -1;
    }
    int32_t i = 0;
    for (WS_Node* n = list->head; n; n = n->next, ++i)
        if (WS_ListValuesMatch(&n->value, value)) return i;
    return -1;
}

bool WmlsLibListQxTypeList(const WmlsValue* value, WmlsValue* out) {
    wiSetInvalid(out);
    WS_List* list = WS_ListOf(value);
    if (!list) return false;
    if (WS_ListIsTyped(list)) {
        WmlsExternal* tmplExt = wiExternalOf(&list->tmpl);
        TVariant* t = templateOf(list);
        // The template is shared while someone besides this list can still
        // hold it after the conversion releases the list cell; when the list
        // and its template have no other holder, the list dies with the
        // converted cell and a copy of the template's value stands for it.
        if (wiExternalOf(value)->refs >= 2 || tmplExt->refs >= 2) {
            wiValueCopy(out, &list->tmpl);
            return true;
        }
        uint32_t kind = QX_TYPE_NONE;
        void* copy = nullptr;
        if (!heldCopy(t, &kind, &copy)) return false;
        return WmlsLibTypeNewExternal(kind, copy, out);
    }
    void* st = snapshot(list, 0);
    if (!st) return false;
    return WmlsLibTypeNewExternal(QX_TYPE_STRUCT, st, out);
}
