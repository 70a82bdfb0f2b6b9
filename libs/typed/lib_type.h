// The Type library: the bridge between script values and typed values.
//
// Scripts hold a typed value as a typed-value external (external kind 29)
// whose object is a variant: the variant's kind is the typed value's kind and
// its held value is the typed value (a variant may itself hold a variant).
// Buffers are externals of kind 27 whose object is a longBlob value.
//
// Two functions carry the conversions that the structures, the script lists
// and every native module use: WmlsLibVar2Value (typed value at a position to
// a script value) and WmlsLibTypeSetValue (script value into a typed value at
// a position). The script-level natives of library 29 (same names, taking
// argument and result cells) are declared in vm/library_table.h.
#pragma once

#include <cstdint>

#include "core/qx_services.h"
#include "typed/typed_value.h"
#include "vm/value.h"

// ---- typed-value externals --------------------------------------------------

// Destroy action of typed-value externals: destroys the variant and what it holds.
void WmlsLibTypeDestroy(void* object);

// The variant of a typed-value external, or null for any other cell.
TVariant* GetAsQxType(const WmlsValue* v);

// Wraps a typed value of the given kind (taken over; null only with kind 0,
// which makes an empty value) in a new typed-value external stored in out
// (refs 0). On failure the value is destroyed, out is invalid and the
// interpreter error is 10.
bool WmlsLibTypeNewExternal(uint32_t kind, void* value, WmlsValue* out);
// The same with a fresh value of the kind in its reset state.
bool WmlsLibTypeNewValue(uint32_t kind, WmlsValue* out);

// Kind code of a kind name ("byte" ... "varint", case-sensitive; "list" is
// struct); 0 for any other text.
uint32_t WmlsLibTypeGetTypeByName(const char* name);

// ---- buffers ------------------------------------------------------------------

// A new buffer external (kind 27) holding a copy of the bytes, into out.
bool WmlsLibType2QxBuffer(const uint8_t* bytes, uint32_t length, WmlsValue* out);
// The longBlob of a buffer external, or null.
TLongBlob* WmlsLibBufferOf(const WmlsValue* v);

// ---- conversions ----------------------------------------------------------------

// Reads the typed value held by the variant at a position into out (released
// first): invalid when there is nothing there.
bool WmlsLibVar2Value(const TVariant* typed, uint32_t position, WmlsValue* out);
// Writes a script value into the typed value held by the variant at a
// position; true when something was written. value is not changed.
bool WmlsLibTypeSetValue(TVariant* typed, uint32_t position, const WmlsValue* value);
// Assigns a script value to the whole typed value (same kind: copied;
// otherwise converted at position 0); true when done. value is not changed.
bool WmlsLibTypeSet(TVariant* typed, const WmlsValue* value);
// The value as scripts use it (a typed list for list kinds, a buffer for the
// blob kinds, else the typed-value external itself) from a typed-value cell.
bool WmlsLibTypeGetScript(const WmlsValue* typedCell, WmlsValue* out);
// Text form into out (a string cell); false (out invalid) when there is none.
bool WmlsLibTypeToString(const TVariant* typed, WmlsValue* out);

// Whole-value operations on the variant of a typed-value external.
bool WmlsLibTypeReset(TVariant* typed);
bool WmlsLibTypeAssign(TVariant* dst, const TVariant* src);
bool WmlsLibTypeEquals(const TVariant* a, const TVariant* b);
uint32_t WmlsLibTypeCount(const TVariant* typed);
// Resizes a kind that has a size; -1 for the kinds that have none, else 0 / 1.
int WmlsLibTypeResize(TVariant* typed, uint32_t size);

// ---- installation ------------------------------------------------------------------

// Start action of the binding, run by VM_Init: starts an empty structure
// definition list (and checks the kind table in sanitizer builds).
void WmlsLibTypeStart();

// Fills the slots of the services table the typed libraries answer: the
// interpreter's conversions of typed-value externals (makeType,
// typedToString, typedBoolean). The program calls it when it builds its
// table; so does every test that converts typed values.
void WmlsLibTypedServices(QxServices* services);

// Binds the Type, List and Struct libraries to the VM: puts their natives
// into the standard library table and adds their start and stop actions
// (WmlsLibTypeStart, WS_FreeDefinitions) to VM_Init and VM_Term.
// Called once before VM_Init by every program that runs scripts; false when
// a row or the binding could not be added.
bool WmlsLibTypedBind();

// Compressed values are packed by the compression code, through the
// compressedGet and compressedSet slots of the services table; while they
// are null compressed values cannot be read or written as script values
// (invalid / false).
