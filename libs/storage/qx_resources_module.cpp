// Registration of the package resources and the INI library, and the
// start-up loading of the package archives kept as resources.
#include "libs/storage/qx_resources_module.h"

#include <cstring>

#include "core/qx_log.h"
#include "storage/qx_ini.h"
#include "storage/qx_resources.h"
#include "storage/qx_stream.h"
#include "libs/storage/stream_module.h"
#include "vm/type_convert.h"
#include "typed/typed_value.h"
#include "libs/typed/ws_list.h"
#include "vm/module.h"
#include "vm/natives.h"

namespace {

constexpr const char* kIniUrl = "package://libs#res/ini.wmlsc";
constexpr const char* kArchiveSuffix = ".qxtar";

// Appends a text to a plain script list.
bool AddText(WS_List* list, const char* text, size_t length) {
    // The text goes into a local cell that is released after the add whatever happened, so the
    // list must keep its own entry; success means WS_ListAdd reported WS_LIST_TRUE.
    WmlsValue v{};
    v.type = WMLS_INVALID;
    if (!wiSetString(&v, text, length)) return false;
    const int added = WS_ListAdd(list, &v);
    wiValueRelease(&v, false);
    return added == WS_LIST_TRUE;
}

// getSession(source, section): the section as a script map (values, keys, "_m@p").
int IniGetSession(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    typed_lib::ScriptText section(&args[1]);
    if (!section.ok()) return 0;
    // The section's entries arrive in this list as alternating items: a key, then its value.
    auto* lines = static_cast<TList*>(TypeCreate(QX_TYPE_LONGSTRINGLIST));
    if (!lines) return 0;
    bool ok;
    // args[0] may be a stream external, read directly, or else a file name; an unconvertible name
    // leaves ok false and the result invalid.
    if (QxStream* stream = VM_StreamOf(&args[0])) {
        ok = WS_ResINI_StreamGetSession(stream, section.c_str(), lines, true);
    } else {
        typed_lib::ScriptText name(&args[0]);
        ok = name.ok() && WS_ResINI_FilenameGetSession(name.c_str(), section.c_str(), lines, true);
    }
    WmlsValue map{}, values{}, keys{}, plain{};
    map.type = values.type = keys.type = plain.type = WMLS_INVALID;
    ok = ok && WS_NewList(&plain, &map) && WS_NewList(&plain, &values) && WS_NewList(&plain, &keys);
    // Entries are taken in pairs, key at the even index, value after it; with an odd count the
    // last item is skipped, e.g. 5 items give 2 pairs.
    for (uint32_t i = 0; ok && i + 1 < lines->count; i += 2) {
        auto* key = static_cast<TLongString*>(lines->items[i]);
        auto* value = static_cast<TLongString*>(lines->items[i + 1]);
        // An empty key is stored as the text "NULL"; an empty value is stored as an empty text.
        ok = (key->len ? AddText(WS_ListOf(&keys), reinterpret_cast<char*>(key->data), key->len)
                       : AddText(WS_ListOf(&keys), "NULL", 4)) &&
             AddText(WS_ListOf(&values), value->len ? reinterpret_cast<char*>(value->data) : "", value->len);
    }
    // The map is a list of three items in this order: the values list, the keys list, then the
    // "_m@p" marker.
    ok = ok && WS_ListAdd(WS_ListOf(&map), &values) == WS_LIST_TRUE && WS_ListAdd(WS_ListOf(&map), &keys) == WS_LIST_TRUE &&
         AddText(WS_ListOf(&map), "_m@p", 4);
    wiValueRelease(&values, false);
    wiValueRelease(&keys, false);
    // On any failure the result stays invalid and the partly built map is released.
    if (ok) *result = map;
    else wiValueRelease(&map, false);
    TypeDestroy(QX_TYPE_LONGSTRINGLIST, &lines);
    return 0;
}

void LoadArchive(const char* longName, const char* shortName, void*) {
    const size_t length = std::strlen(longName);
    // Names without ".qxtar", or shorter than 6 characters, are skipped; the last six characters
    // are cut off as the suffix, e.g. "ui.qxtar" gives the package "ui".
    if (!std::strstr(longName, kArchiveSuffix) || length < 6) return;
    char package[256];
    std::memcpy(package, longName, length - 6);
    package[length - 6] = '\0';
    wmlsLoadModulesAll(shortName, package);
    WS_CachePut(longName, shortName);
}

}  // namespace

bool VM_Ini_register() { return wmlsRegisterNative(kIniUrl, "getSession", 2, IniGetSession); }

bool WS_Resources_Register() {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_register");
    // The INI natives are registered only when installing the resource layer succeeded.
    const bool ok = WS_Resources_Install() && VM_Ini_register();
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_register %u", ok ? 1u : 0u);
    return ok;
}

bool WS_Resources_Load_All() {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_Find");
    // LoadArchive is called for each resource with a null context.
    const bool ok = WS_Resources_ForEach(LoadArchive, nullptr);
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_List_All");
    return ok;
}
