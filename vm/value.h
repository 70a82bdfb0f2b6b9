// Value cells, externals and the conversions between value types.
//
// The value cell is 8 bytes: an 8-bit tag and a 32-bit payload. This is a
// 64-bit host, so the payload cannot hold a pointer. Every string, external
// and stack cell lives in the terminal arena (core/qx_mem.h), so the
// payload holds the 32-bit arena offset of the object instead; offset 0 means
// null (for strings: the empty string). Cells stay 8 bytes, which keeps the
// operand stack, frames and constant pools compact and fast.
//
// Strings are blocks {refs, len, bytes..., NUL}. A cell "owns" its string in
// the sense of the WMLScript value model: copying a cell gives an equal string
// that the copy owns, dropping a cell releases it. Copies share the block and
// count references; a string is only written through wiStrMutable (or the
// functions here), which copies a shared block first, so no script can tell
// the difference from copying on every cell copy.
//
// Externals are reference-counted records through which native objects live
// in script values. refs counts the variable slots (and other long-lived
// holders) that share the external; operand-stack temporaries do not count,
// and QX_WMLS_INC_REF / QX_WMLS_DEC_REF change it at will. refs alone cannot
// say when the object may go, so each record also counts the cells that name
// it (cells: every copy, temporaries included), and:
// - the object is destroyed when refs is 0 and no cell of the operand stack
//   (variable or temporary) names the record: at once when no cell at all
//   names it, else at the next safe point (a frame pop outside any native);
// - the record itself is freed only when no cell names it, so a cell never
//   names freed memory;
// - a record whose object was destroyed while cells outside the stack still
//   name it (a list element lowered by decref, say) is marked released:
//   wiExternalOf then stops the script with error WI_E_RELEASED instead of
//   handing out the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/qx_mem.h"

enum : uint8_t {
    WMLS_INTEGER = 0,
    WMLS_FLOAT = 1,  // never produced by this machine
    WMLS_STRING = 2,
    WMLS_BOOLEAN = 3,
    WMLS_INVALID = 4,
    WMLS_REFERENCE = 5,
    WMLS_EXTERNAL = 6,
};

struct WmlsValue {
    uint8_t type;
    uint8_t reserved[3];
    union {
        int32_t i;     // integer, boolean (0 / 1)
        uint32_t off;  // string block, external record or referenced cell: arena offset (0 = null)
    };
};
static_assert(sizeof(WmlsValue) == 8, "value cells are 8 bytes");

// Native function: (first argument cell, result cell). The return value is not read.
using WmlsNativeFn = int (*)(WmlsValue* args, WmlsValue* result);

// Operator table slots of an external.
enum : int {
    WMLS_OP_ADD = 0,
    WMLS_OP_SUB = 1,
    WMLS_OP_MUL = 2,
    WMLS_OP_IDIV = 3,
    WMLS_OP_REM = 4,
    WMLS_OP_LSHIFT = 5,
    WMLS_OP_RSHIFT = 6,  // also used for B_RSZSHIFT
    WMLS_OP_AND = 11,
    WMLS_OP_OR = 12,
    WMLS_OP_COMPARE = 13,
    WMLS_OP_COUNT = 14,
};

using WmlsDestroyFn = void (*)(void* object);

struct WmlsExternal {
    uint16_t refs;
    uint16_t kind;
    uint32_t cells;  // cells that name this record (every copy counts)
    void* object;
    WmlsDestroyFn destroy;
    WmlsNativeFn* operators;  // WMLS_OP_COUNT slots, owned (arena), may be null
    WmlsExternal* pendingNext;  // records waiting for a safe point: a list in both directions
    WmlsExternal* pendingPrev;
    uint8_t state;              // WMLS_EXT_PENDING | WMLS_EXT_RELEASED
};

// States of an external record.
enum : uint8_t {
    WMLS_EXT_PENDING = 1,   // refs reached 0 while cells still named it: decided at a safe point
    WMLS_EXT_RELEASED = 2,  // the object is destroyed; the record stays while cells name it
};

// External kinds in use.
enum : uint16_t {
    WMLS_EXT_XML = 11,
    WMLS_EXT_EMV = 12,
    WMLS_EXT_LIST = 17,
    WMLS_EXT_DEVICE = 19,
    WMLS_EXT_STRUCT = 21,
    WMLS_EXT_DBTABLE = 24,
    WMLS_EXT_BUFFER = 27,
    WMLS_EXT_TYPE = 29,
    WMLS_EXT_CSTD = 30,
    WMLS_EXT_HASH = 35,
    WMLS_EXT_REGEX = 36,
    WMLS_EXT_TLV = 37,
    WMLS_EXT_CRON = 40,
    WMLS_EXT_BIGINT = 42,
    WMLS_EXT_JSON = 43,
    WMLS_EXT_HTTP = 44,
    WMLS_EXT_CIPHER = 45,
    WMLS_EXT_QRCODE = 46,
    WMLS_EXT_STREAM = 207,
};

// ---- string blocks ----
struct WmlsStr {
    uint32_t refs;
    uint32_t len;
    char data[1];  // len bytes and a NUL
};

// ---- cell access ----
inline WmlsStr* wiStrBlock(const WmlsValue* v) { return QX_ArenaPtr<WmlsStr>(v->off); }
// The record a cell names, whatever its state: for the bookkeeping of refs
// and cells only, never to reach the object.
inline WmlsExternal* wiExternalRecord(const WmlsValue* v) {
    return v->type == WMLS_EXTERNAL ? QX_ArenaPtr<WmlsExternal>(v->off) : nullptr;
}
// Stops the script: a cell named an external whose object was released.
WmlsExternal* wiExternalReleasedUse(const WmlsExternal* e);
// The external a cell holds, to use its object: null for any other cell, and
// null with error WI_E_RELEASED for an external whose object was released.
inline WmlsExternal* wiExternalOf(const WmlsValue* v) {
    WmlsExternal* e = wiExternalRecord(v);
    if (e && (e->state & WMLS_EXT_RELEASED)) [[unlikely]]
        return wiExternalReleasedUse(e);
    return e;
}
// The external a cell holds when its object is alive, else null (no error:
// for code that only looks, such as a container letting go of its values).
inline WmlsExternal* wiExternalLive(const WmlsValue* v) {
    WmlsExternal* e = wiExternalRecord(v);
    return e && !(e->state & WMLS_EXT_RELEASED) ? e : nullptr;
}
inline WmlsValue* wiReferenceOf(const WmlsValue* v) {
    return v->type == WMLS_REFERENCE ? QX_ArenaPtr<WmlsValue>(v->off) : nullptr;
}
// Bytes of a string cell ("" for the empty string or a cell that is not a string).
inline const char* wiStrData(const WmlsValue* v) {
    if (v->type != WMLS_STRING || v->off == 0) return "";
    return wiStrBlock(v)->data;
}
inline uint32_t wiStrLen(const WmlsValue* v) {
    if (v->type != WMLS_STRING || v->off == 0) return 0;
    return wiStrBlock(v)->len;
}
inline std::string_view wiStrView(const WmlsValue* v) { return {wiStrData(v), wiStrLen(v)}; }

// True for the tags whose cells own something (a string block or an external).
inline bool wiValueOwns(const WmlsValue* v) { return v->type == WMLS_STRING || v->type == WMLS_EXTERNAL; }

// Releases what a string or external cell owns (the out-of-line part of wiValueRelease).
void wiValueReleaseOwned(WmlsValue* v, bool releaseRef);

// Releases the content of a cell (string reference, external) and leaves it
// invalid. releaseRef: the cell is a variable slot, so an external it holds
// loses one reference first.
inline void wiValueRelease(WmlsValue* v, bool releaseRef) {
    if (wiValueOwns(v)) wiValueReleaseOwned(v, releaseRef);
    v->type = WMLS_INVALID;
    v->off = 0;
}
// Copies src into dst (dst is overwritten without being released): strings
// are shared; an external counts the new cell but not in refs (the copy is a
// temporary).
inline void wiValueCopy(WmlsValue* dst, const WmlsValue* src) {
    *dst = *src;
    if (!wiValueOwns(src)) return;
    if (src->type == WMLS_STRING) {
        if (src->off) ++QX_ArenaPtr<WmlsStr>(src->off)->refs;
    } else {
        ++QX_ArenaPtr<WmlsExternal>(src->off)->cells;
    }
}

// Setters: release the old content (as a temporary) and store the new value.
void wiSetInteger(WmlsValue* v, int32_t i);
void wiSetBoolean(WmlsValue* v, bool b);
void wiSetInvalid(WmlsValue* v);
void wiSetEmptyString(WmlsValue* v);
// Stores a copy of n bytes as a string. Out of memory leaves the empty string
// and returns false (the caller decides whether that is error 10).
bool wiSetString(WmlsValue* v, const char* s, size_t n);
bool wiSetCString(WmlsValue* v, const char* s);
inline bool wiSetString(WmlsValue* v, std::string_view s) { return wiSetString(v, s.data(), s.size()); }
// Stores an external (not counted: the cell is a temporary).
void wiSetExternal(WmlsValue* v, WmlsExternal* ext);
// Makes a string cell's bytes writable (copies a shared block); returns them,
// or null when memory runs out. The empty string gives null.
char* wiStrMutable(WmlsValue* v);
// Makes a string cell of n bytes whose contents the caller fills in (the NUL
// is written); returns the bytes or null when memory runs out (the cell is then
// the empty string). n = 0 gives the empty string and a pointer to "".
char* wiStrAlloc(WmlsValue* v, size_t n);

// ---- conversions (in place) ----
bool wiToInteger(WmlsValue* v, bool releaseRef);
bool wiToBoolean(WmlsValue* v, bool releaseRef);
bool wiToString(WmlsValue* v, bool releaseRef);
bool wiToType(WmlsValue* v, bool releaseRef);
// Parses a decimal text as the string-to-integer conversion does; false when it is not one.
bool wiParseInteger(const char* s, size_t n, int32_t* out);
// Operand preparation: 0 both integers, (Conv7 only) 2 both strings, else 4 and left invalid.
int wiIntConvTo6(WmlsValue* left, WmlsValue* right);
int wiIntConvTo7(WmlsValue* left, WmlsValue* right);

// New arena text of the cell converted to a string (caller frees with
// QX_MemFree); null when it cannot be converted. The empty string gives "".
char* wiValueToCStr(const WmlsValue* v);

// ---- texts ----
char* wiStrCopy(const char* text);  // null for a null or empty text
void wiStrFree(char** text);
// Appends right's string to left's in place; false when memory runs out.
bool wiStrCat(WmlsValue* left, const WmlsValue* right);
int wiStrCmp(const WmlsValue* left, const WmlsValue* right);

// ---- externals ----
WmlsExternal* wiCreateExternal(void* object, uint16_t kind, WmlsDestroyFn destroy);
// A holder that names the external without a cell (or whose cell is already
// cleared) lets go: when refs is 0 the object is destroyed, at once if no cell
// names it, else once no stack cell does (see above). Clears *ext.
void wiDestroyExternal(WmlsExternal** ext);
// Safe point: decides the externals that wait for one (refs 0 while cells
// named them). Runs only when no native is active (a native may hold cells of
// its own off the stack); the stack top must be current.
void wiCollectExternals();
// Natives active now (calls of library, native and operator functions):
// while it is not 0, wiCollectExternals waits.
extern uint32_t gWiNativeDepth;
// Externals waiting for a safe point (null when none).
extern WmlsExternal* gWiPendingExternals;
inline void wiSafePoint() {
    if (gWiPendingExternals && gWiNativeDepth == 0) [[unlikely]]
        wiCollectExternals();
}
// Installs (a copy of) an operator table on an external; false when memory runs out.
bool wiSetExternalOperators(WmlsExternal* ext, const WmlsNativeFn* table);

// ---- temporary argument lists ----
WmlsValue* wiCreateVListOfArgs(int count, const WmlsValue* const* cells);
WmlsValue* wiCreateListOfArgs(int count, ...);
void wiDestroyListOfArgs(WmlsValue** list, int count);

// Latin-1 text to UTF-8 (host heap; for reports and widgets).
std::string qxLatin1ToUtf8(std::string_view latin1);
