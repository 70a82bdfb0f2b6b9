// The JSON module, "package://libs#json/json.wmlsc": scripts hold cJSON
// documents as externals of kind 43 (the external owns the root item and
// deletes it with cJSON_Delete). Values move between JSON and script values
// by fixed rules: numbers without a fraction become integers (cJSON's
// saturated integer), other numbers the text of "%f" with a decimal comma,
// arrays script lists, objects new documents, null invalid; and back:
// integers, strings, booleans, documents (deep copies) and script lists.
//
// Memory. A document a script holds is terminal data, so its items live in
// the arena. cJSON has one set of allocation hooks per process, and the
// process also uses cJSON as host machinery on the host heap (the unit-test
// report on this thread, the control channel's replies on another one). The
// hooks installed here choose by caller: while a native of this module runs
// on the thread, cJSON allocates from the arena; anywhere else from the host
// heap. A block is given back to where its address says it came from, so a
// document may be deleted anywhere. An arena allocation that fails sets the
// interpreter's error 10 when the native returns.
//
// Depth. cJSON's walks (print, duplicate, delete) recurse once per level,
// so no document may nest deeper than kJsonMaxDepth containers: cJSON's
// parser stops there, and `add` refuses a value that would nest deeper.
// Conversions of this file recurse at most that deep as well.
//
// Locale. Numbers are read and printed as in the "C" locale whatever the
// locale of the process or thread: this file converts with std::to_chars,
// and cJSON (which reads and prints through strtod and sprintf, adapting to
// the locale's decimal point only when it is one byte) runs with the
// thread's locale set to "C" while a native of this module runs.
#include "libs/data/json_module.h"

#include <cjson/cJSON.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "libs/typed/ws_list.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr const char* kJsonUrl = "package://libs#json/json.wmlsc";

// ---- allocation hooks ----------------------------------------------------------------------

// Natives of this module running on this thread, and whether an arena
// allocation failed since the outermost one began.
thread_local int tArenaCalls = 0;
thread_local bool tOutOfMemory = false;

bool inArena(const void* p) {
    const auto* byte = static_cast<const uint8_t*>(p);
    return gArenaBase && byte >= gArenaBase && byte < gArenaBase + gMemTotalSize;
}

void* jsonAllocate(size_t size) {
    if (tArenaCalls == 0) return std::malloc(size);
    void* p = nullptr;
    if (!QX_MemMAlloc(&p, size ? size : 1)) {
        tOutOfMemory = true;
        return nullptr;
    }
    return p;
}

void jsonFree(void* p) {
    if (inArena(p)) QX_MemFree(&p);
    else std::free(p);
}

// cJSON reads its hooks on every allocation, from any thread, so they are
// written once, before main starts a second thread; registration finds
// them in place.
bool installHooksOnce() {
    static const bool installed = (VM_JSON_InstallHooks(), true);
    return installed;
}
[[maybe_unused]] const bool gHooksInstalled = installHooksOnce();

// The "C" locale, made once (null if it could not be: the thread's stays).
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// One native call: traces entry and exit (with the result's tag), presets
// the result, and meanwhile lets cJSON allocate from the arena and work in
// the "C" locale.
class JsonCall {
public:
    JsonCall(const char* name, WmlsValue* result) : trace_(name, result) {
        if (tArenaCalls++ == 0) tOutOfMemory = false;
        if (locale_t c = cLocale()) previousLocale_ = uselocale(c);
    }
    ~JsonCall() {
        if (previousLocale_) uselocale(previousLocale_);
        if (--tArenaCalls == 0 && tOutOfMemory) wiSetError(WI_E_MEMORY);
    }
    JsonCall(const JsonCall&) = delete;
    JsonCall& operator=(const JsonCall&) = delete;

private:
    NativeCallTrace trace_;  // first made, last gone: the exit line follows the rest
    locale_t previousLocale_ = nullptr;
};

// ---- documents -----------------------------------------------------------------------------

void destroyDocument(void* object) { cJSON_Delete(static_cast<cJSON*>(object)); }

// The root item of a document external, or null for any other cell.
cJSON* documentOf(const WmlsValue* cell) {
    WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_JSON ? static_cast<cJSON*>(e->object) : nullptr;
}

// Hands a new document to the script; false (the document deleted) when
// there is no document or no memory for its external.
bool setDocument(WmlsValue* out, cJSON* document) {
    if (!document) return false;
    WmlsExternal* e = wiCreateExternal(document, WMLS_EXT_JSON, destroyDocument);
    if (!e) {
        cJSON_Delete(document);
        return false;
    }
    wiSetExternal(out, e);
    return true;
}

bool isContainer(const cJSON* item) { return cJSON_IsArray(item) || cJSON_IsObject(item); }

// Whether the item nests at most `room` containers deep (a scalar: 0).
// Walked with a list of its own, so a deep item cannot exhaust the C stack.
bool nestsWithin(const cJSON* item, int room) {
    std::vector<std::pair<const cJSON*, int>> pending{{item, 1}};
    while (!pending.empty()) {
        auto [node, level] = pending.back();
        pending.pop_back();
        if (!isContainer(node)) continue;
        if (level > room) return false;
        for (const cJSON* child = node->child; child; child = child->next) pending.emplace_back(child, level + 1);
    }
    return true;
}

// Appends an item to an array; a name it carried from an object is dropped,
// as array elements have none.
void appendToArray(cJSON* array, cJSON* item) {
    if (item->string && !(item->type & cJSON_StringIsConst)) cJSON_free(item->string);
    item->string = nullptr;
    item->type &= ~cJSON_StringIsConst;
    cJSON_AddItemToArray(array, item);
}

// ---- JSON to script values ----------------------------------------------------------------------

enum class Converted { Value, Nothing, NoMemory };

Converted itemToScript(const cJSON* item, WmlsValue* out);

bool setText(WmlsValue* out, const char* text, size_t length) {
    if (wiSetString(out, text, length)) return true;
    wiSetInvalid(out);
    wiSetError(WI_E_MEMORY);
    return false;
}

// A number without a fraction gives cJSON's integer (saturated to the
// 32-bit range); any other the "%f" text with a comma for the point
// (1.5 gives 1,500000).
bool numberToScript(const cJSON* item, WmlsValue* out) {
    const double value = item->valuedouble;
    if (value == 0 || std::fabs(value) == std::fabs(std::trunc(value))) {
        wiSetInteger(out, item->valueint);
        return true;
    }
    char text[64];  // a number with a fraction is below 2^53: at most 16 digits, sign, point, 6 decimals
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (error != std::errc()) return false;
    std::replace(text, end, '.', ',');
    return setText(out, text, static_cast<size_t>(end - text));
}

// A JSON array as a new script list, element by element; stops at the
// first element that converts to nothing. With no memory, the list built so
// far stays in out.
Converted arrayToList(const cJSON* array, WmlsValue* out) {
    WmlsValue plain{};
    plain.type = WMLS_INVALID;
    if (!WS_NewList(&plain, out)) return Converted::NoMemory;
    WS_List* list = WS_ListOf(out);
    for (const cJSON* child = array->child; child; child = child->next) {
        WmlsValue element{};
        element.type = WMLS_INVALID;
        const Converted c = itemToScript(child, &element);
        if (c == Converted::Nothing) break;
        const bool added = c == Converted::Value && WS_ListAdd(list, &element) == WS_LIST_TRUE;
        wiValueRelease(&element, false);
        if (!added) return Converted::NoMemory;
    }
    return Converted::Value;
}

// One item as a script value into out (invalid on entry).
Converted itemToScript(const cJSON* item, WmlsValue* out) {
    switch (item->type & 0xFF) {
        case cJSON_False:
            wiSetBoolean(out, false);
            return Converted::Value;
        case cJSON_True:
            wiSetBoolean(out, true);
            return Converted::Value;
        case cJSON_NULL:
            return Converted::Value;  // invalid
        case cJSON_Number:
            return numberToScript(item, out) ? Converted::Value : Converted::NoMemory;
        case cJSON_String: {
            const char* text = item->valuestring ? item->valuestring : "";
            return setText(out, text, std::strlen(text)) ? Converted::Value : Converted::NoMemory;
        }
        case cJSON_Array:
            return arrayToList(item, out);
        case cJSON_Object:
            return setDocument(out, cJSON_Duplicate(item, true)) ? Converted::Value : Converted::NoMemory;
        default:
            return Converted::Nothing;  // raw text, or an item of no type
    }
}

// The found item (null: none) as the result of get or getAt.
void foundToResult(const cJSON* item, WmlsValue* result) {
    if (!item) return;
    if (itemToScript(item, result) == Converted::NoMemory) wiSetError(WI_E_MEMORY);
}

// ---- script values to JSON ---------------------------------------------------------------------

enum class Built { Item, Nothing, Refused };

Built scriptToItem(const WmlsValue* value, int room, cJSON** item);

// A script list as a new JSON array, element by element (invalid elements
// add nothing). An element that cannot be converted discards the array.
Built listToArray(WS_List* list, int room, cJSON** item) {
    if (room < 1) return Built::Refused;
    cJSON* array = cJSON_CreateArray();
    if (!array) return Built::Refused;
    const uint32_t count = WS_ListCount(list);
    for (uint32_t i = 0; i < count; ++i) {
        WmlsValue element{};
        element.type = WMLS_INVALID;
        Built b = WS_ListGet(list, static_cast<int32_t>(i), &element) ? Built::Nothing : Built::Refused;
        cJSON* child = nullptr;
        if (b == Built::Nothing) b = scriptToItem(&element, room - 1, &child);
        wiValueRelease(&element, false);
        if (b == Built::Refused) {
            cJSON_Delete(array);
            return Built::Refused;
        }
        if (b == Built::Item) appendToArray(array, child);
    }
    *item = array;
    return Built::Item;
}

// A script value as a new item nesting at most `room` containers deep.
Built scriptToItem(const WmlsValue* value, int room, cJSON** item) {
    switch (value->type) {
        case WMLS_INTEGER:
            *item = cJSON_CreateNumber(value->i);
            break;
        case WMLS_STRING:
            *item = cJSON_CreateString(wiStrData(value));
            break;
        case WMLS_BOOLEAN:
            *item = cJSON_CreateBool(value->i != 0);
            break;
        case WMLS_INVALID:
            return Built::Nothing;
        case WMLS_EXTERNAL:
            if (const cJSON* root = documentOf(value)) {
                if (!nestsWithin(root, room)) return Built::Refused;
                *item = cJSON_Duplicate(root, true);
                break;
            }
            if (WS_List* list = WS_ListOf(value)) return listToArray(list, room, item);
            return Built::Refused;
        default:
            return Built::Refused;
    }
    return *item ? Built::Item : Built::Refused;
}

// ---- natives -----------------------------------------------------------------------------------

// create(): a new empty object.
int VM_JSONCreate(WmlsValue*, WmlsValue* result) {
    JsonCall call("VM_JSONCreate", result);
    setDocument(result, cJSON_CreateObject());
    return 0;
}

// createArray(): a new empty array.
int VM_JSONCreateArray(WmlsValue*, WmlsValue* result) {
    JsonCall call("VM_JSONCreateArray", result);
    setDocument(result, cJSON_CreateArray());
    return 0;
}

// encode(document): cJSON's formatted text of the document.
int VM_JSONEncode(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONEncode", result);
    const cJSON* root = documentOf(&args[0]);
    if (!root) return 0;
    char* text = cJSON_Print(root);
    if (!text) return 0;
    setText(result, text, std::strlen(text));
    cJSON_free(text);
    return 0;
}

// decode(text): the parsed document; invalid when the text does not parse.
int VM_JSONDecode(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONDecode", result);
    if (!wiToString(&args[0], true)) return 0;
    setDocument(result, cJSON_Parse(wiStrData(&args[0])));
    return 0;
}

// count(document): members of the root object or array (0 for a scalar).
int VM_JSONCount(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONCount", result);
    const cJSON* root = documentOf(&args[0]);
    if (root) wiSetInteger(result, cJSON_GetArraySize(root));
    return 0;
}

// get(document, key): the member of the root object named key (compared
// ignoring case, as cJSON does); invalid on any other root.
int VM_JSONGet(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONGet", result);
    const cJSON* root = documentOf(&args[0]);
    if (!root || !wiToString(&args[1], true) || !cJSON_IsObject(root)) return 0;
    foundToResult(cJSON_GetObjectItem(root, wiStrData(&args[1])), result);
    return 0;
}

// The index argument as a position, or -1 when it is not one.
int32_t positionOf(WmlsValue* arg) {
    if (!wiToInteger(arg, true)) return -1;
    return arg->i < 0 ? -1 : arg->i;
}

// getAt(document, index): the item at that position of the root object or array.
int VM_JSONGetAt(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONGetAt", result);
    const cJSON* root = documentOf(&args[0]);
    if (!root) return 0;
    const int32_t index = positionOf(&args[1]);
    if (index < 0 || !isContainer(root)) return 0;
    foundToResult(cJSON_GetArrayItem(root, index), result);
    return 0;
}

// getKey(document, index): the name of the member at that position.
int VM_JSONGetKey(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONGetKey", result);
    const cJSON* root = documentOf(&args[0]);
    if (!root) return 0;
    const int32_t index = positionOf(&args[1]);
    if (index < 0 || !isContainer(root)) return 0;
    const cJSON* item = cJSON_GetArrayItem(root, index);
    if (item && item->string) setText(result, item->string, std::strlen(item->string));
    return 0;
}

// add(document, name, value): adds the value under name to a root object,
// or appends it to a root array (the name is then not needed). True when
// added, and for an invalid value (nothing to add); false otherwise.
int VM_JSONAdd(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONAdd", result);
    wiSetBoolean(result, false);
    cJSON* root = documentOf(&args[0]);
    if (!root || !isContainer(root)) return 0;
    const bool named = wiToString(&args[1], true);
    if (cJSON_IsObject(root) && !named) return 0;
    cJSON* item = nullptr;
    switch (scriptToItem(&args[2], kJsonMaxDepth - 1, &item)) {
        case Built::Nothing:
            wiSetBoolean(result, true);
            return 0;
        case Built::Refused:
            return 0;
        case Built::Item:
            break;
    }
    if (cJSON_IsArray(root)) {
        appendToArray(root, item);
    } else if (!cJSON_AddItemToObject(root, wiStrData(&args[1]), item)) {
        cJSON_Delete(item);
        return 0;
    }
    wiSetBoolean(result, true);
    return 0;
}

// isJson(any): whether the argument is a JSON document.
int VM_JSONIsJson(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONIsJson", result);
    wiSetBoolean(result, documentOf(&args[0]) != nullptr);
    return 0;
}

// getType(document): cJSON's type flag of the root item.
int VM_JSONGetType(WmlsValue* args, WmlsValue* result) {
    JsonCall call("VM_JSONGetType", result);
    if (const cJSON* root = documentOf(&args[0])) wiSetInteger(result, root->type & 0xFF);
    return 0;
}

struct JsonNative {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr JsonNative kJsonNatives[] = {
    {"create", 0, VM_JSONCreate},
    {"createArray", 0, VM_JSONCreateArray},
    {"encode", 1, VM_JSONEncode},
    {"decode", 1, VM_JSONDecode},
    {"count", 1, VM_JSONCount},
    {"get", 2, VM_JSONGet},
    {"getAt", 2, VM_JSONGetAt},
    {"getKey", 2, VM_JSONGetKey},
    {"add", 3, VM_JSONAdd},
    {"isJson", 1, VM_JSONIsJson},
    {"getType", 1, VM_JSONGetType},
};

}  // namespace

void VM_JSON_InstallHooks() {
    cJSON_Hooks hooks{jsonAllocate, jsonFree};
    cJSON_InitHooks(&hooks);
}

bool VM_JSON_Register() {
    installHooksOnce();
    for (const JsonNative& n : kJsonNatives)
        if (!wmlsRegisterNative(kJsonUrl, n.name, n.argc, n.fn)) return false;
    return true;
}
