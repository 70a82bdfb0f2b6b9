// The static standard library table: CALL_LIB finds its native function by
// library index and function index here. The rows themselves are in
// vm/library_table.def, shared with the compiler.
#pragma once

#include <cstdint>
#include <span>

#include "vm/value.h"

struct WmlsLibFunc {
    uint32_t index;
    uint32_t argc;  // low byte
    WmlsNativeFn fn;
};

inline constexpr int kWmlsLibMaxFuncs = 55;
inline constexpr uint16_t kWmlsLibEndTag = 2;

struct WmlsLibEntry {
    uint16_t tag;
    uint16_t index;
    WmlsLibFunc funcs[kWmlsLibMaxFuncs + 1];  // ends at the first entry without a function
};

// The libraries in table order, ended by an entry with the tag kWmlsLibEndTag.
extern const WmlsLibEntry* const gWmlsTableLibs;

const WmlsLibFunc* WmlsMtFind(uint32_t libIndex, uint32_t funcIndex);
WmlsNativeFn WmlsMtGetMethodAddressByIndex(uint32_t libIndex, uint32_t funcIndex);
uint32_t WmlsMtGetMethodParamsByIndex(uint32_t libIndex, uint32_t funcIndex);

// Puts the native of a row whose library lives above the VM into the table
// (the script bindings call it at start-up). False when the row does not exist.
bool WmlsMtBind(uint32_t libIndex, uint32_t funcIndex, WmlsNativeFn fn);

// A binding's view of the table: every row, with the native only in the rows
// of the libraries it owns (null elsewhere). Each binding builds its array
// from vm/library_table.def at compile time.
struct WmlsBoundRow {
    uint32_t lib;
    uint32_t func;
    WmlsNativeFn fn;
};
// Binds every row that carries a native; false when one of them fails.
bool WmlsMtBindRows(std::span<const WmlsBoundRow> rows);

// Every native of the table, declared once.
#define QX_LIB(tag, index, name)
#define QX_FN(lib, func, script, native, argc) int native(WmlsValue* args, WmlsValue* result);
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
