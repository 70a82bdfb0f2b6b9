// Structures (external kind 21): records of named fields built from a
// definition text, and the process-wide list of named definitions.
//
// A definition is "{" field { ";" field } "}" where a field is name ":" kind
// (a kind name of the typed values, or "list" for struct) or a name followed
// directly by a nested definition in braces, e.g.
// "{id:word;name:string;amount{value:money;currency:string}}".
// A simple field holds a typed-value external (kind 29) made for its kind; a
// nested field holds a structure external. Each field holds one reference to
// its external.
#pragma once

#include <cstdint>

#include "typed/typed_value.h"
#include "vm/value.h"

struct WS_Field {
    uint8_t isStruct;     // a nested structure
    TLongString* name;
    WmlsValue value;      // typed-value external or structure external
    WS_Field* next;
};

struct WS_Struct {
    TLongString* definition;  // the definition text, or null
    WS_Field* fields;         // in definition order
};

// Deepest nesting of structures a definition may have.
inline constexpr uint32_t kWsMaxNesting = 32;

// ---- building and freeing ----------------------------------------------------

// Parses a definition text; null on a syntax error, an unknown kind name, a
// nesting deeper than kWsMaxNesting or missing memory (error 10). name is only
// used in the log line of a failure (may be null).
WS_Struct* WS_CreateStruct(const char* text, const char* name);
WS_Struct* WS_NewStruct();
void WS_DelStruct(WS_Struct** structure);
// Destroy action of structure externals.
void WS_DestroyStruct(void* object);
// Wraps a structure (taken over) in a new external into out; on failure the
// structure is freed and out is invalid (error 10).
bool WS_StructToExternal(WS_Struct* structure, WmlsValue* out);
// The structure of a structure external, or null.
WS_Struct* WS_StructOf(const WmlsValue* v);

// A new field with no value yet.
WS_Field* WS_NewField(const char* name, bool isStruct);
// Simple field: gives it a typed value of kind (made when it has none or
// holds another kind), then assigns value to it, or resets it when value is
// null. Nested field: takes over the structure given as value (a WS_Struct*)
// and wraps it as a new external (freed when that fails for want of memory);
// a structure that contains the field itself is refused and left to the caller.
bool WS_SetField(WS_Field* field, uint32_t kind, void* value);
// Appends a field at the end of the chain.
bool WS_AddField(WS_Struct* structure, WS_Field* field);
// Releases the field's value and name and frees it (it must be unlinked).
void WS_DelField(WS_Field** field);

// ---- fields ------------------------------------------------------------------------

// Field by path: names joined by "." descending through nested structures.
WS_Field* WS_GetFieldByName(WS_Struct* structure, const char* path);
// Field of this level with exactly this name.
WS_Field* WS_GetSimpleFieldByName(WS_Struct* structure, const char* name);
// Converts the value into the field's typed value (WmlsLibTypeSet); the field,
// or null when it is missing, is a nested structure or the conversion failed.
WS_Field* WS_SetFieldByName(WS_Struct* structure, const char* path, const WmlsValue* value);
// The typed value of a simple field (its external's variant), or null.
TVariant* WS_FieldTyped(const WS_Field* field);

// Length of the record encoding: the sum of the encoded sizes of every simple
// field, nested structures included (65535 when the sum does not fit).
uint16_t WS_IOSize(WS_Struct* structure);

// ---- the definition list -------------------------------------------------------

// False when the name exists (or is empty) or memory runs out.
bool WS_AddDefinition(const char* text, const char* name);
// The definition text, or null.
const char* WS_GetDefinitionByName(const char* name);
bool WS_RemoveDefinitionByname(const char* name);
// Frees every definition.
void WS_FreeDefinitions();
// Forgets the list without freeing it (the arena it lived in was started anew).
void WS_ForgetDefinitions();
