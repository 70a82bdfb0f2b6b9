// The Struct library (library 21).
#include "libs/typed/lib_type.h"
#include "vm/type_convert.h"
#include "libs/typed/ws_struct.h"
#include "vm/library_table.h"

using namespace typed_lib;

namespace {

// Copies the fields of src into the fields of the same name of dst.
bool copyStruct(WS_Struct* dst, WS_Struct* src) {
    // The walk follows dst's fields, so fields found only in src are ignored and dst fields with
    // no match in src stay unchanged. The walk stops at the first failure, and fields copied
    // before that point stay copied.
    for (WS_Field* f = dst->fields; f; f = f->next) {
        // A field without a name is looked up under the empty string.
        const char* name = f->name && f->name->data ? reinterpret_cast<const char*>(f->name->data) : "";
        WS_Field* from = WS_GetSimpleFieldByName(src, name);
        if (!from) continue;
        if (f->isStruct) {
            WS_Struct* inner = WS_StructOf(&f->value);
            WS_Struct* innerSrc = from->isStruct ? WS_StructOf(&from->value) : nullptr;
            // A nested structure field in dst needs a structure field of the same name in src;
            // otherwise the whole copy fails.
            if (!inner || !innerSrc || !copyStruct(inner, innerSrc)) return false;
        } else if (!WmlsLibTypeSet(WS_FieldTyped(f), &from->value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int WmlsLibStructCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText text(&args[0]);
    if (!text.ok()) return 0;
    if (WS_Struct* s = WS_CreateStruct(text.c_str(), nullptr)) WS_StructToExternal(s, result);
    return 0;
}

int WmlsLibStructGet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* s = WS_StructOf(&args[0]);
    if (!s) return 0;
    ScriptText path(&args[1]);
    WS_Field* f = path.ok() ? WS_GetFieldByName(s, path.c_str()) : nullptr;
    if (!f) return 0;
    // A nested structure field is returned as its structure value; a simple field is converted to
    // its script form.
    if (f->isStruct) wiValueCopy(result, &f->value);
    else WmlsLibTypeGetScript(&f->value, result);
    return 0;
}

int WmlsLibStructSet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    // Any invalid argument gives an invalid result, not false.
    if (args[0].type == WMLS_INVALID || args[1].type == WMLS_INVALID || args[2].type == WMLS_INVALID) return 0;
    WS_Struct* s = WS_StructOf(&args[0]);
    if (!s) return 0;
    // Once both arguments are valid and the first is a structure, a failure returns false instead
    // of invalid.
    wiSetBoolean(result, false);
    if (args[2].type == WMLS_EXTERNAL && args[2].off == args[0].off) return 0;  // the structure itself
    ScriptText path(&args[1]);
    if (path.ok() && WS_SetFieldByName(s, path.c_str(), &args[2])) wiSetBoolean(result, true);
    return 0;
}

int WmlsLibStructGetD(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* s = WS_StructOf(&args[0]);
    if (!s) return 0;
    const TLongString* d = s->definition;
    // A structure without a definition text gives the empty string.
    wiSetString(result, d && d->data ? reinterpret_cast<const char*>(d->data) : "", d && d->data ? d->len : 0);
    return 0;
}

int WmlsLibStructDefine(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText text(&args[0]);
    ScriptText name(&args[1]);
    if (!text.ok() || !name.ok()) return 0;
    // The text is checked by building a structure from it and then deleting that structure, so a
    // text that does not parse is never stored as a definition.
    WS_Struct* check = WS_CreateStruct(text.c_str(), name.c_str());
    bool ok = check != nullptr;
    WS_DelStruct(&check);
    wiSetBoolean(result, ok && WS_AddDefinition(text.c_str(), name.c_str()));
    return 0;
}

int WmlsLibStructLoad(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText name(&args[0]);
    // An unknown name leaves the result invalid.
    const char* text = name.ok() ? WS_GetDefinitionByName(name.c_str()) : nullptr;
    if (!text) return 0;
    if (WS_Struct* s = WS_CreateStruct(text, name.c_str())) WS_StructToExternal(s, result);
    return 0;
}

int WmlsLibStructUdef(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText name(&args[0]);
    if (name.ok()) wiSetBoolean(result, WS_RemoveDefinitionByname(name.c_str()));
    return 0;
}

int WmlsLibStructGetAsQxType(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* s = WS_StructOf(&args[0]);
    if (!s) return 0;
    ScriptText path(&args[1]);
    WS_Field* f = path.ok() ? WS_GetFieldByName(s, path.c_str()) : nullptr;
    // Unlike WmlsLibStructGet, this returns the field's value as stored, without converting a
    // simple field to its script form.
    if (f) wiValueCopy(result, &f->value);
    return 0;
}

int WmlsLibStructCopy(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* dst = WS_StructOf(&args[0]);
    WS_Struct* src = WS_StructOf(&args[1]);
    // The result is invalid unless both arguments are structures, and false when copyStruct fails
    // partway.
    if (dst && src) wiSetBoolean(result, copyStruct(dst, src));
    return 0;
}

int WmlsLibStructIs(WmlsValue* args, WmlsValue* result) {
    // Gives false for any argument that is not a structure, including an invalid one.
    wiSetBoolean(result, WS_StructOf(&args[0]) != nullptr);
    return 0;
}
