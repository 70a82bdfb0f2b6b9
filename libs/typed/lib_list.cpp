// The List library (library 17).
#include "libs/typed/lib_type.h"
#include "vm/type_convert.h"
#include "libs/typed/ws_list.h"
#include "vm/library_table.h"

using namespace typed_lib;

namespace {

// Maps a list operation's status to the script result: WS_LIST_INVALID gives invalid, any other
// status gives a boolean that is true only for WS_LIST_TRUE.
void setResult(WmlsValue* result, int r) {
    if (r == WS_LIST_INVALID) wiSetInvalid(result);
    else wiSetBoolean(result, r == WS_LIST_TRUE);
}

}  // namespace

// The library table declares no argument: a script gets a plain list (typed
// lists come from Type.get on a typed value of a list kind). A caller that
// passes one argument (args distinct from result) gets a typed list bound to
// it when it is a typed value.
int WmlsLibListCreate(WmlsValue* args, WmlsValue* result) {
    const WmlsValue* tmpl = args && args != result ? &args[0] : nullptr;
    WmlsValue list{};
    list.type = WMLS_INVALID;
    // The list is built in a local value and copied into result afterwards, because result may
    // alias args and so hold the template that WS_NewList is still reading.
    WS_NewList(tmpl, &list);
    wiSetInvalid(result);
    *result = list;
    return 0;
}

int WmlsLibListAdd(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    // A first argument that is not a list leaves the result invalid, as in every native below
    // except WmlsLibListIs.
    if (WS_List* list = WS_ListOf(&args[0])) setResult(result, WS_ListAdd(list, &args[1]));
    return 0;
}

int WmlsLibListAddTo(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_List* list = WS_ListOf(&args[0]);
    int32_t index;
    // The index must convert to an integer through IntArg; if it does not, the element is not
    // added and the result stays invalid.
    if (list && IntArg(&args[2], &index)) setResult(result, WS_ListAddTo(list, &args[1], index));
    return 0;
}

int WmlsLibListRemove(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_List* list = WS_ListOf(&args[0]);
    int32_t index;
    if (!list || !IntArg(&args[1], &index)) return 0;
    WmlsValue removed{};
    removed.type = WMLS_INVALID;
    int r = WS_ListRemove(list, index, &removed);
    // On success the script receives the removed element itself rather than true; any other status
    // goes through setResult.
    if (r == WS_LIST_TRUE) *result = removed;
    else setResult(result, r);
    return 0;
}

int WmlsLibListGet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_List* list = WS_ListOf(&args[0]);
    int32_t index;
    // WS_ListGet writes directly into result, so the result stays invalid unless it stores an
    // element there.
    if (list && IntArg(&args[1], &index)) WS_ListGet(list, index, result);
    return 0;
}

int WmlsLibListSet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_List* list = WS_ListOf(&args[0]);
    int32_t index;
    if (list && IntArg(&args[1], &index)) setResult(result, WS_ListSet(list, index, &args[2]));
    return 0;
}

int WmlsLibListClear(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (WS_List* list = WS_ListOf(&args[0])) setResult(result, WS_ListClear(list));
    return 0;
}

int WmlsLibListCount(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (WS_List* list = WS_ListOf(&args[0])) wiSetInteger(result, static_cast<int32_t>(WS_ListCount(list)));
    return 0;
}

int WmlsLibListEmpty(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (WS_List* list = WS_ListOf(&args[0])) wiSetBoolean(result, WS_ListCount(list) == 0);
    return 0;
}

int WmlsLibListContains(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    // An element is contained when WS_ListIndexOf finds it; that function returns -1 when the
    // element is absent.
    if (WS_List* list = WS_ListOf(&args[0])) wiSetBoolean(result, WS_ListIndexOf(list, &args[1]) != -1);
    return 0;
}

int WmlsLibListIndexOf(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (WS_List* list = WS_ListOf(&args[0])) wiSetInteger(result, WS_ListIndexOf(list, &args[1]));
    return 0;
}

int WmlsLibListIs(WmlsValue* args, WmlsValue* result) {
    // The result is set unconditionally, so an invalid or non-list argument gives false rather
    // than invalid.
    wiSetBoolean(result, WS_ListOf(&args[0]) != nullptr);
    return 0;
}
