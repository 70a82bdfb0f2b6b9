// The System library (library 9): clock, terminal information, system keys,
// calls by name, the module table, package unloading, memory figures and the
// global variables shared by every script.
//
// Global variables are two script lists kept in step: the key at position i
// of gGlobalList has its value at position i of gGlobalListValues. Both exist
// from the first setGlobal until the last key is removed or the interpreter
// stops, each held by one extra reference.
//
// The key "G_SECURE_AREA" belongs to the first module that touches it while a
// CALL_LIB records its calling module: that module's crc32 is kept in
// secVarFileHash, and any other module's set, get or remove of the key gives
// invalid. The owner stays until the program ends.
#include "libs/system/lib_system.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/qx_dates.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_system.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"
#include "terminal/qx_display.h"
#include "libs/typed/lib_type.h"
#include "typed/qx_terminal_info.h"
#include "vm/type_convert.h"
#include "libs/typed/ws_list.h"
#include "libs/typed/ws_struct.h"
#include "vm/interpreter.h"
#include "vm/library_table.h"
#include "vm/module.h"
#include "vm/natives.h"

using typed_lib::IntArg;
using typed_lib::ScriptText;
using typed_lib::ToBool;

// The owner of the secure key is tracked by gSecureOwned and not by a zero hash, so a module whose
// crc32 happens to be 0 can still own the key.
uint32_t secVarFileHash = 0;

namespace {

// Stays WMLS_INVALID until createGlobals runs; setGlobal treats a null globalKeys() as "lists not
// created yet" and creates them then.
WmlsValue gGlobalList{WMLS_INVALID, {}, {0}};
WmlsValue gGlobalListValues{WMLS_INVALID, {}, {0}};
// Set once by secureAccessAllowed and never cleared here, not even by releaseGlobals, so the owner
// outlives the lists themselves.
bool gSecureOwned = false;

// Converts the argument cell itself to a string; callers then read wiStrData from that same cell.
bool strArg(WmlsValue* v) { return wiToString(v, true); }

// On a failed conversion out is left untouched, so callers keep their default of false and skip
// the platform call.
bool boolArg(WmlsValue* v, bool* out) {
    if (!wiToBoolean(v, true)) return false;
    *out = v->i != 0;
    return true;
}

// A failed allocation leaves the result invalid and sets the memory error instead of returning a
// partial string.
void setText(WmlsValue* result, std::string_view text) {
    if (!wiSetString(result, text)) {
        wiSetInvalid(result);
        wiSetError(WI_E_MEMORY);
    }
}

// Replaces the first occurrence of marker in text by value (same length).
void replaceFirst(char* text, const char* marker, const char* value) {
    // Copies exactly strlen(marker) bytes in place, so the text keeps its length and only that
    // many characters of value are used: "HH:MM" with HH and "09" gives "09:MM".
    if (char* at = std::strstr(text, marker)) std::memcpy(at, value, std::strlen(marker));
}

// ---- global variables ----

WS_List* globalKeys() { return WS_ListOf(&gGlobalList); }
WS_List* globalValues() { return WS_ListOf(&gGlobalListValues); }

// Runs when the last key is removed and, through WmlsLibSysClnGlobal, when the interpreter stops;
// afterwards setGlobal builds fresh lists.
void releaseGlobals() {
    wiValueRelease(&gGlobalList, true);
    wiValueRelease(&gGlobalListValues, true);
}

// Either both lists are created or neither is: if the values list fails, the keys list is dropped
// so no half-made pair is left behind.
bool createGlobals() {
    WmlsValue keys{WMLS_INVALID, {}, {0}}, values{WMLS_INVALID, {}, {0}};
    if (!WS_NewList(nullptr, &keys)) return false;
    if (!WS_NewList(nullptr, &values)) {
        wiSetInvalid(&keys);
        return false;
    }
    // The extra reference that keeps each list alive.
    ++wiExternalOf(&keys)->refs;
    ++wiExternalOf(&values)->refs;
    // The cells are copied into the globals and the locals are not released, so the list
    // references, including the extra one, now belong to the globals.
    gGlobalList = keys;
    gGlobalListValues = values;
    return true;
}

// Integers, booleans and invalid cells can never name the key, so they are rejected without
// conversion; any other cell is compared by its text, so "G_SECURE_AREA" as a string matches.
bool isSecureKey(const WmlsValue* key) {
    if (key->type == WMLS_INTEGER || key->type == WMLS_BOOLEAN || key->type == WMLS_INVALID) return false;
    ScriptText text(key);
    return text.ok() && text.view() == kSecureGlobalKey;
}

// False when the secure key is touched by a module other than its owner.
bool secureAccessAllowed(const WmlsValue* key) {
    // With no calling module recorded, every key is allowed and no owner is claimed; keys other
    // than the secure one are always allowed.
    if (!moduleCalledfunc || !isSecureKey(key)) return true;
    // The first recorded module to touch the key becomes its owner, whichever of set, get or
    // remove it calls.
    if (!gSecureOwned) {
        gSecureOwned = true;
        secVarFileHash = moduleCalledfunc->crc32;
        return true;
    }
    return moduleCalledfunc->crc32 == secVarFileHash;
}

// WS_LIST_INVALID becomes an invalid result; any other code becomes a boolean that is true only
// for WS_LIST_TRUE.
void setListResult(WmlsValue* result, int r) {
    if (r == WS_LIST_INVALID) wiSetInvalid(result);
    else wiSetBoolean(result, r == WS_LIST_TRUE);
}

// ---- calls by name ----

// Pushes a cell made for the stack (an external not counted) and forgets it.
bool pushMoved(WmlsValue* cell) {
    // When the push succeeds, an external's ownership passes to the stack cell, so the local is
    // marked invalid first; the wiSetInvalid after that then cannot release the external twice.
    bool pushed = wiPushValue(cell);
    if (pushed && cell->type == WMLS_EXTERNAL) {
        cell->type = WMLS_INVALID;  // the stack cell has it now
        cell->off = 0;
    }
    wiSetInvalid(cell);
    return pushed;
}

// ---- the module table ----

bool appendModuleRow(WS_List* list, TList* row, int* last) {
    // A row is used only when it has at least three fields: a string name, a version and a word
    // id. Any other row is skipped and returns false.
    auto field = [&](int i) { return static_cast<TVariant*>(row->items[i]); };
    if (row->count < 3 || field(0)->kind != QX_TYPE_STRING || field(1)->kind != QX_TYPE_VERSION ||
        field(2)->kind != QX_TYPE_WORD)
        return false;
    WS_Struct* s = WS_CreateStruct("{id:word;name:string;version:version}", "module");
    if (!s) return false;
    WS_Field* id = WS_GetSimpleFieldByName(s, "id");
    WS_Field* name = WS_GetSimpleFieldByName(s, "name");
    WS_Field* version = WS_GetSimpleFieldByName(s, "version");
    TVariant *idValue = WS_FieldTyped(id), *nameValue = WS_FieldTyped(name), *versionValue = WS_FieldTyped(version);
    if (!idValue || !nameValue || !versionValue) {
        WS_DelStruct(&s);
        return false;
    }
    *static_cast<uint16_t*>(idValue->value) = *static_cast<uint16_t*>(field(2)->value);
    TypeAssign(QX_TYPE_STRING, nameValue->value, field(0)->value);
    // The version as one number, first part in the most significant byte.
    const auto* v = static_cast<const TVersion*>(field(1)->value);
    VersionModule(static_cast<TVersion*>(versionValue->value), v->major, v->minor, v->release, v->build);
    WmlsValue cell{WMLS_INVALID, {}, {0}};
    if (!WS_StructToExternal(s, &cell)) return false;
    *last = WS_ListAdd(list, &cell);
    wiSetInvalid(&cell);  // freed here unless the list took it
    return *last != WS_LIST_INVALID;
}

// ---- terminal information ----

bool infoStruct(TVariant* outer) {
    // Asks for every item from 0 to kQxTerminalInfoLastItem. Items that cannot be read are left
    // out, so the struct can have fewer elements than items. A failed variant allocation stops the
    // loop, but the partial struct is still returned as success.
    auto* st = static_cast<TList*>(TypeCreate(QX_TYPE_STRUCT));
    if (!st) return false;
    for (int item = 0; item <= kQxTerminalInfoLastItem; ++item) {
        auto* one = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
        if (!one) break;
        if (QX_TerminalInfo(item, one) && StructAdd(st, QX_TYPE_NONE)) {
            auto* slot = static_cast<TVariant*>(st->items[st->count - 1]);
            *slot = *one;  // the element takes the value over
            // Clearing the temporary variant stops the TypeDestroy below from freeing the value
            // that the struct element now owns.
            one->kind = QX_TYPE_NONE;
            one->value = nullptr;
        }
        TypeDestroy(QX_TYPE_VARIANT, &one);
    }
    outer->kind = QX_TYPE_STRUCT;
    outer->value = st;
    return true;
}

}  // namespace

// Registered by WmlsLibSystemBind so that the global lists are dropped when the interpreter stops.
void WmlsLibSysClnGlobal() { releaseGlobals(); }

namespace {

// One substitution: value is printed with format, and the result replaces the first place where
// text stands.
struct Marker {
    const char* text;  // replaced where it first stands in the format
    unsigned value;
    const char* format;
};

// The result is the format argument with each marker, in the given order,
// replaced by its number; the empty format stays the empty string.
void fillFormat(WmlsValue* args, WmlsValue* result, std::initializer_list<Marker> markers) {
    // A non-string argument leaves the result invalid.
    wiSetInvalid(result);
    if (!strArg(&args[0])) return;
    WmlsValue text{WMLS_INVALID, {}, {0}};
    // Works on a copy, so the caller's argument cell is never changed.
    wiValueCopy(&text, &args[0]);
    char* out = wiStrMutable(&text);
    // A null buffer is accepted only for an empty string; that empty copy becomes the result
    // unchanged.
    if (!out && wiStrLen(&text) > 0) {
        wiSetInvalid(&text);
        wiSetError(WI_E_MEMORY);
        return;
    }
    if (out) {
        for (const Marker& m : markers) {
            char part[12];
            // Twelve bytes hold any unsigned value of up to ten digits plus its terminator.
            std::snprintf(part, sizeof part, m.format, m.value);
            replaceFirst(out, m.text, part);
        }
    }
    *result = text;
}

}  // namespace

int WmlsLibSystemHour(WmlsValue* args, WmlsValue* result) {
    uint8_t h = 0, m = 0, s = 0;
    QX_GetTime(&h, &m, &s, nullptr);
    // "HH:MM:SS" at 9:05:07 gives "09:05:07"; a marker that is absent from the format is simply
    // ignored.
    fillFormat(args, result, {{"HH", h, "%02u"}, {"MM", m, "%02u"}, {"SS", s, "%02u"}});
    return 0;
}

int WmlsLibSystemDate(WmlsValue* args, WmlsValue* result) {
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    QX_GetDate(nullptr, &day, &month, &year);
    // YYYY is replaced before YY, otherwise YY would take half of it: "DD/MM/YYYY" on 5 March 2024
    // gives "05/03/2024", and "DD/MM/YY" gives "05/03/24".
    fillFormat(args, result,
               {{"YYYY", year, "%04u"}, {"DD", day, "%02u"}, {"MM", month, "%02u"}, {"YY", year % 100u, "%02u"}});
    return 0;
}

int WmlsLibSystemSerialNumber(WmlsValue*, WmlsValue* result) {
    // The result stays invalid unless the serial is read and converted to text.
    wiSetInvalid(result);
    auto* crypt = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    char text[256] = {};
    if (crypt && QX_TerminalSerial(crypt) && CryptGetString(crypt, text)) {
        char compact[256];
        size_t n = 0;
        // Spaces are dropped, so "12 34 56" becomes "123456".
        for (const char* p = text; *p; ++p)
            if (*p != ' ') compact[n++] = *p;
        setText(result, std::string_view(compact, n));
    }
    TypeDestroy(QX_TYPE_CRYPT, &crypt);
    return 0;
}

int WmlsLibSystemDelay(WmlsValue* args, WmlsValue* result) {
    int32_t ms = 0;
    // A negative time waits nothing (as a 32-bit count it would be weeks).
    if (IntArg(&args[0], &ms)) QX_Delay(ms > 0 ? static_cast<uint32_t>(ms) : 0u);
    // The result is the empty string whether or not the delay ran.
    wiSetEmptyString(result);
    return 0;
}

int WmlsLibSystemSetDate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t year = 0, month = 0, day = 0;
    // Any argument that is not an integer leaves the result invalid.
    if (!IntArg(&args[0], &year) || !IntArg(&args[1], &month) || !IntArg(&args[2], &day)) return 0;
    bool ok = false;
    // Out-of-range numbers are refused before they are narrowed.
    if (year >= 0 && year <= 0xFFFF && month >= 0 && month <= 0xFF && day >= 0 && day <= 0xFF) {
        // Tries each weekday value from 1 to 7 until QX_SetDate reports success, so the script
        // never gives the weekday; the result is false only if all seven fail.
        for (uint8_t w = 1; w <= 7 && !ok; ++w)
            ok = QX_SetDate(w, static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint16_t>(year));
    }
    wiSetBoolean(result, ok);
    return 0;
}

int WmlsLibSystemSetHour(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t h = 0, m = 0, s = 0;
    if (!IntArg(&args[0], &h) || !IntArg(&args[1], &m) || !IntArg(&args[2], &s)) return 0;
    // This checks only that each value fits a byte; any finer check is left to QX_SetTime, and the
    // result is its answer.
    bool inRange = h >= 0 && h <= 0xFF && m >= 0 && m <= 0xFF && s >= 0 && s <= 0xFF;
    wiSetBoolean(result, inRange && QX_SetTime(static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s)));
    return 0;
}

int WmlsLibSystemGetPosType(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, 5);
    return 0;
}

int WmlsLibSystemBeep(WmlsValue* args, WmlsValue* result) {
    int32_t ms = 0;
    // Zero or negative lengths make no sound.
    if (IntArg(&args[0], &ms) && ms > 0) QX_Beep(static_cast<uint32_t>(ms));
    wiSetEmptyString(result);
    return 0;
}

int WmlsLibSystemVBoard(WmlsValue* args, WmlsValue* result) {
    bool on = false;
    if (boolArg(&args[0], &on)) QX_KeybTouch(on);
    wiSetEmptyString(result);
    return 0;
}

// Mode 1 hides the platform status bar and shows the terminal's own, mode 2 does the reverse, and
// any other integer hides both. The display is cleared between hiding one bar and showing the
// other.
int WmlsLibSystemSBar(WmlsValue* args, WmlsValue* result) {
    int32_t mode = 0;
    if (IntArg(&args[0], &mode)) {
        auto statusBar = [](bool on) {
            // The status bar service is optional; without it only the terminal status changes.
            if (QX_Services().statusBarSet) QX_Services().statusBarSet(on);
        };
        if (mode == 1) {
            statusBar(false);
            QX_DispClear();
            QX_TerminalShowStatus(1);
        } else if (mode == 2) {
            QX_TerminalShowStatus(0);
            QX_DispClear();
            statusBar(true);
        } else {
            statusBar(false);
            QX_TerminalShowStatus(0);
        }
    }
    wiSetEmptyString(result);
    return 0;
}

int WmlsLibSystemGetTickCount(WmlsValue*, WmlsValue* result) {
    // Masked to 31 bits so the integer is never negative: ticks 0x80000005 give 5, so the count
    // wraps to 0 after 2^31 ticks.
    wiSetInteger(result, static_cast<int32_t>(QX_GetTicks() & 0x7FFFFFFFu));
    return 0;
}

int WmlsLibSystemGetenv(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    char value[256];
    // An unknown key leaves the result invalid; the value read is limited to the 256-byte buffer.
    if (QX_GetSystemKeyValue(wiStrData(&args[0]), value, sizeof value, nullptr)) setText(result, value);
    return 0;
}

int WmlsLibSystemReset(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0]) || !strArg(&args[1])) return 0;
    QX_Reset(wiStrData(&args[0]));
}

int WmlsLibSystemCall(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0]) || !strArg(&args[1])) return 0;
    const char* url = wiStrData(&args[0]);
    const char* name = wiStrData(&args[1]);
    // An empty URL or function name gives invalid without setting an error.
    if (!*url || !*name) return 0;
    WmlsModule* m = wmlsFindOrLoadModule(url);
    uint32_t index = 0;
    if (!m || !wiGetFuncIndex(m, name, &index)) {
        // The error tells a missing module apart from a function missing in a loaded module.
        wiSetError(m ? WI_E_NOTFOUND : WI_E_NOMODULE);
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: function \"%s()\" not found at URL \"%s\"", name, url);
        return 0;
    }
    WS_List* list = WS_ListOf(&args[2]);
    // args[2] must be a list with exactly the function's argument count: a two-argument function
    // given three elements fails with WI_E_ARGS.
    if (!list || WS_ListCount(list) != m->functions[index].argc) {
        wiSetError(WI_E_ARGS);
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: wrong number of arguments for \"%s()\" at URL \"%s\"", name, url);
        return 0;
    }
    WIState& S = gWIState;
    // Top and floor are saved so that the interpreter stack can be restored exactly after the
    // call, however it ends.
    WmlsValue* savedTop = S.top;
    WmlsValue* savedFloor = S.floor;
    const uint32_t argc = m->functions[index].argc;
    for (uint32_t i = 0; i < argc; ++i) {
        WmlsValue element{WMLS_INVALID, {}, {0}};
        WS_ListGet(list, static_cast<int32_t>(i), &element);
        if (!pushMoved(&element)) {
            // Drops the arguments already pushed, leaving the stack as it was before the call.
            wiRestoreStack(savedTop);
            return 0;  // error 9 is set
        }
    }
    // Raises the floor to where the arguments begin, so that during the call they sit directly
    // above it.
    S.floor = savedTop;
    if (wiCallFunc(m, index)) {
        wiPopValue(result);
    } else if (!wiStoppedFromOutside()) {
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: calling the function \"%s()\" at URL \"%s\"", name, url);
    }
    S.floor = savedFloor;
    // Anything the call left above the saved top is dropped after the floor is restored.
    if (S.top > savedTop) wiRestoreStack(savedTop);
    return 0;
}

int WmlsLibSystemHasFunc(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0]) || !strArg(&args[1])) return 0;
    // True whenever Wmls_utilGetArguments finds the function, that is, returns a count of zero or
    // more.
    wiSetBoolean(result, Wmls_utilGetArguments(wiStrData(&args[0]), wiStrData(&args[1])) >= 0);
    return 0;
}

int WmlsLibSystemGetInfo(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t item = 0;
    if (!IntArg(&args[0], &item)) return 0;
    // Item 65535 asks for every item at once, as a struct; any other number outside the item range
    // gives invalid.
    if (item != 65535 && (item < 0 || item > kQxTerminalInfoLastItem)) return 0;
    auto* variant = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!variant) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    bool read = item == 65535 ? infoStruct(variant) : QX_TerminalInfo(item, variant);
    if (!read) {
        TypeDestroy(QX_TYPE_VARIANT, &variant);
        return 0;
    }
    // The variant is handed to the new external in the result and is not destroyed here.
    WmlsLibTypeNewExternal(QX_TYPE_VARIANT, variant, result);
    return 0;
}

int WmlsLibSystemShutdown(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    // Runs the shut-down sequence and ends the process: the interpreter that
    // called this is stopped and is never returned to. (Called again from the
    // system package's "term", it returns and the sequence goes on.)
    QX_TerminalShutdown();
    return 0;
}

int WmlsLibSystemGetArguments(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0]) || !strArg(&args[1])) return 0;
    int n = Wmls_utilGetArguments(wiStrData(&args[0]), wiStrData(&args[1]));
    // A negative count from Wmls_utilGetArguments means the function was not found, and the result
    // stays invalid.
    if (n >= 0) wiSetInteger(result, n);
    return 0;
}

int WmlsLibSystemDayWeek(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    const char* text = wiStrData(&args[0]);
    // A text that is not a valid date leaves the result invalid.
    if (DataValida(text)) wiSetInteger(result, DiaDaSemana(text));
    return 0;
}

int WmlsLibSystemLoading(WmlsValue* args, WmlsValue* result) {
    bool on = false;
    if (boolArg(&args[0], &on)) QX_SystemLoading(on ? 1 : 0);
    wiSetInvalid(result);
    return 0;
}

int WmlsLibSystemSpecialSOFuncs(WmlsValue* args, WmlsValue* result) {
    bool a = false, b = false;
    if (boolArg(&args[0], &a) && boolArg(&args[1], &b)) QX_SpecialSOFuncs(a ? 1 : 0, b ? 1 : 0);
    wiSetInvalid(result);
    return 0;
}

int WmlsLibSysSetGlobal(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const WmlsValue* key = &args[0];
    const WmlsValue* value = &args[1];
    // An invalid key or value, or the secure key touched by a module that does not own it, gives
    // invalid without setting an error.
    if (key->type == WMLS_INVALID || value->type == WMLS_INVALID || !secureAccessAllowed(key)) return 0;
    // The lists are created on the first successful set.
    if (!globalKeys() && !createGlobals()) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    WS_List* keys = globalKeys();
    WS_List* values = globalValues();
    int32_t at = WS_ListIndexOf(keys, key);
    // An existing key keeps its position; only the value at that same index is replaced.
    if (at >= 0) {
        setListResult(result, WS_ListSet(values, at, value));
        return 0;
    }
    // A new pair goes to position 0 of both lists, which keeps key i and value i in step. If the
    // key cannot be added and the lists are empty, they are dropped.
    if (WS_ListAddTo(keys, key, 0) == WS_LIST_INVALID) {
        if (WS_ListCount(keys) == 0) releaseGlobals();
        return 0;
    }
    int r = WS_ListAddTo(values, value, 0);
    if (r == WS_LIST_INVALID) {
        WmlsValue removed{WMLS_INVALID, {}, {0}};
        // Takes back the key just added so the two lists stay the same length.
        WS_ListRemove(keys, 0, &removed);
        wiSetInvalid(&removed);
        if (WS_ListCount(keys) == 0) releaseGlobals();
        return 0;
    }
    setListResult(result, r);
    return 0;
}

int WmlsLibSysGetGlobal(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const WmlsValue* key = &args[0];
    if (key->type == WMLS_INVALID || !globalKeys() || !secureAccessAllowed(key)) return 0;
    int32_t at = WS_ListIndexOf(globalKeys(), key);
    // A key that is absent leaves the result invalid.
    if (at >= 0) WS_ListGet(globalValues(), at, result);
    return 0;
}

int WmlsLibSysRemGlobal(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const WmlsValue* key = &args[0];
    if (key->type == WMLS_INVALID || !globalKeys() || !secureAccessAllowed(key)) return 0;
    int32_t at = WS_ListIndexOf(globalKeys(), key);
    if (at < 0) return 0;
    WmlsValue removedKey{WMLS_INVALID, {}, {0}};
    // The key and the value at the same index are both removed, so the positions stay paired.
    WS_ListRemove(globalKeys(), at, &removedKey);
    wiSetInvalid(&removedKey);
    WmlsValue removed{WMLS_INVALID, {}, {0}};
    int r = WS_ListRemove(globalValues(), at, &removed);
    // On success the removed value becomes the result, and its ownership moves there.
    if (r == WS_LIST_TRUE) *result = removed;
    else setListResult(result, r);
    // Removing the last key drops both lists; the next setGlobal creates them again.
    if (WS_ListCount(globalKeys()) == 0) releaseGlobals();
    return 0;
}

int WmlsLibSysLoadAppModules(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WmlsExternal* ext = wiExternalOf(&args[0]);
    // Only a list external is accepted; any other argument gives invalid.
    WS_List* list = ext && ext->kind == WMLS_EXT_LIST ? WS_ListOf(&args[0]) : nullptr;
    if (!list || !QX_Services().appModules) return 0;
    TList* table = QX_Services().appModules();
    if (!table) return 0;
    int last = WS_LIST_INVALID;
    // The first row is the virtual machine's own.
    for (uint32_t i = 1; i < table->count; ++i) {
        auto* row = static_cast<TVariant*>(table->items[i]);
        // Rows that are not structs, or that have unexpected fields, are skipped without stopping
        // the loop.
        if (row && row->kind == QX_TYPE_STRUCT && row->value) appendModuleRow(list, static_cast<TList*>(row->value), &last);
    }
    // The table returned by the service is destroyed here once its rows have been copied.
    TypeDestroy(QX_TYPE_STRUCT, &table);
    setListResult(result, last);
    return 0;
}

int WmlsLibSysFSFormat(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t request = 0;
    // An invalid argument is rejected before any integer conversion is tried.
    if (args[0].type == WMLS_INVALID || !IntArg(&args[0], &request)) return 0;
    wiSetBoolean(result, QX_SystemFormat(request));
    return 0;
}

int WmlsLibSystemSound(WmlsValue* args, WmlsValue* result) {
    int32_t tone = 0, ms = 0;
    // A length of zero or less plays nothing.
    if (IntArg(&args[0], &tone) && IntArg(&args[1], &ms) && ms > 0)
        QX_Sound(static_cast<uint32_t>(tone), static_cast<uint32_t>(ms));
    wiSetEmptyString(result);
    return 0;
}

int WmlsLibSystemWakeUp(WmlsValue*, WmlsValue* result) {
    QX_WakeUp();
    wiSetEmptyString(result);
    return 0;
}

int WmlsLibUnloadPackage(WmlsValue* args, WmlsValue* result) {
    // The loader refuses a package whose code is running.
    if (strArg(&args[0])) wmlsUnloadPackage(wiStrData(&args[0]));
    wiSetEmptyString(result);
    return 0;
}

int WmlsLibSystemMemInfo(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t kind = 0;
    QxMemInfo info{};
    if (!IntArg(&args[0], &kind) || !QX_MemLoadInfo(&info)) return 0;
    // Kinds 1 to 4 select total bytes, free bytes, free percent and live blocks; any other kind
    // gives invalid. The byte and block figures are narrowed to int32_t.
    switch (kind) {
        case 1: wiSetInteger(result, static_cast<int32_t>(info.totalBytes)); break;
        case 2: wiSetInteger(result, static_cast<int32_t>(info.freeBytes)); break;
        case 3: wiSetInteger(result, info.freePercent); break;
        case 4: wiSetInteger(result, static_cast<int32_t>(info.liveBlocks)); break;
        default: break;
    }
    return 0;
}

int WmlsLibSystemGoToBackground(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    bool hide = false;
    if (boolArg(&args[0], &hide)) wiSetBoolean(result, QX_GoToBackground(hide));
    return 0;
}

int WmlsLibSysChooseLocation(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    // Arguments longer than 4095 characters are cut off when copied into this buffer.
    constexpr size_t kSize = 4096;
    char* text = nullptr;
    if (!QX_MemMAlloc(&text, kSize)) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    std::snprintf(text, kSize, "%s", wiStrData(&args[0]));
    if (QX_ChooseLocation(text, kSize)) setText(result, text);
    else wiValueCopy(result, &args[0]);  // cancelled: the argument unchanged
    QX_MemFree(&text);
    return 0;
}

int WmlsLibSystemReloadTheme(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!strArg(&args[0])) return 0;
    const char* skin = wiStrData(&args[0]);
    // An empty skin name is passed on as null.
    wiSetBoolean(result, QX_TerminalReloadTheme(*skin ? skin : nullptr));
    return 0;
}

int WmlsLibSystemStandby(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t a = 0, b = 0;
    if (!IntArg(&args[0], &a) || !IntArg(&args[1], &b)) return 0;
    // The platform answer is narrowed to int16_t, so 0xFFFF becomes -1.
    wiSetInteger(result, static_cast<int16_t>(QX_SystemStandby()));
    return 0;
}

namespace {

// The table's rows of the System library, put in by WmlsLibSystemBind.
constexpr uint32_t kSystemLibrary = 9;
// One row for each QX_FN entry in the definition file. Rows of other libraries keep their numbers
// but get a null native; QX_LIB entries expand to nothing.
constexpr WmlsBoundRow kSystemRows[] = {
#define QX_LIB(tag, index, name)
#define QX_FN(lib, func, script, native, argc) \
    {lib, func, lib == kSystemLibrary ? static_cast<WmlsNativeFn>(&native) : nullptr},
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
};

}  // namespace

bool WmlsLibSystemBind() {
    // The rows are bound first, but the cleanup hook is registered whatever happens; the result is
    // true only when both steps succeed.
    const bool ok = WmlsMtBindRows(kSystemRows);
    return VM_AddBinding(nullptr, WmlsLibSysClnGlobal) && ok;
}
