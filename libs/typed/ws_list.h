// Script lists (external kind 17).
//
// A plain list is a singly linked chain of nodes, each holding one script
// value: a stored string is copied, a stored external gets one more reference
// (released again when the node goes). A typed list is a view on a typed value
// of a list kind (its template, a typed-value external that the list holds
// one reference to): every operation goes to the Type library on the template.
//
// Reference cycles: a list never holds itself, directly or through other
// lists. Storing a list into a list that it already contains (or into itself)
// is refused, so releasing the last outside reference always frees the whole
// graph, and printing or comparing a list always ends. Releasing nested lists
// does not recurse: lists released while another one is being released are
// queued and freed by the outermost release, so any depth of nesting is safe.
#pragma once

#include <cstdint>

#include "vm/value.h"

struct WS_Node {
    WmlsValue value;
    WS_Node* next;
};

struct WS_List {
    uint32_t count;          // elements (plain lists)
    WS_Node* head;
    WS_Node* tail;
    int32_t cursorIndex;     // index of the last indexed access, -1 none
    WS_Node* cursorNode;
    WmlsValue tmpl;          // typed lists: the template (typed-value external); else invalid
    uint32_t containers;     // nodes of plain lists that hold this list
    WS_List* pendingNext;    // queue of lists being released
};

// Results of the operations that scripts see as true, false or invalid.
enum : int {
    WS_LIST_INVALID = -1,
    WS_LIST_FALSE = 0,
    WS_LIST_TRUE = 1,
};

// Destroy action of list externals.
void WS_DelList(void* object);

// A new list external (refs 0) into out: a typed list bound to tmpl when it is
// a typed-value external, else a plain list. False (error 10) without memory.
bool WS_NewList(const WmlsValue* tmpl, WmlsValue* out);
// The list of a list external, or null.
WS_List* WS_ListOf(const WmlsValue* v);
inline bool WS_ListIsTyped(const WS_List* list) { return list && list->tmpl.type == WMLS_EXTERNAL; }

uint32_t WS_ListCount(WS_List* list);
// Appends / inserts before index (negative: 0; at or past the end: appends).
// WS_LIST_INVALID when the value may not be stored (the list itself, a list
// that contains it, a reference to a variable).
int WS_ListAdd(WS_List* list, const WmlsValue* value);
int WS_ListAddTo(WS_List* list, const WmlsValue* value, int32_t index);
// Replaces the element at the clamped index.
int WS_ListSet(WS_List* list, int32_t index, const WmlsValue* value);
// Element at the clamped index into out (strings copied, externals shared);
// false (out invalid) for an empty list.
bool WS_ListGet(WS_List* list, int32_t index, WmlsValue* out);
// Removes the element at the clamped index and moves its value into out.
// Plain lists: false for an empty list. Typed lists: always WS_LIST_FALSE.
int WS_ListRemove(WS_List* list, int32_t index, WmlsValue* out);
// Empties the list; typed lists reset their template (WS_LIST_TRUE / FALSE),
// plain lists give WS_LIST_INVALID (nothing to report).
int WS_ListClear(WS_List* list);
// First position whose element matches value, or -1.
int32_t WS_ListIndexOf(WS_List* list, const WmlsValue* value);

// Node at a clamped index, walking from the cursor when it helps; null for an
// empty list.
WS_Node* WS_get(WS_List* list, int32_t index);

// The typed value standing for a list (into out, a typed-value external): the
// template of a typed list (shared), or for a plain list a new struct value
// whose fields hold the typed forms of its elements (nested lists become
// nested structs). False when there is none.
bool WmlsLibListQxTypeList(const WmlsValue* value, WmlsValue* out);

// Whether two script values match as List.indexOf compares them.
bool WS_ListValuesMatch(const WmlsValue* a, const WmlsValue* b);
