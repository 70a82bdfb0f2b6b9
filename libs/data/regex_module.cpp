// The regular-expression script module ("package://libs#regex/regex.wmlsc"):
// POSIX regular expressions through TRE (leftmost-longest matching). A
// compiled expression reaches scripts as an external of kind 36 whose object
// is a TRE regex_t in the terminal arena (TRE keeps its automaton on the host
// heap and frees it in tre_regfree).
//
// Texts are bytes: the application thread runs in the "C" locale, where TRE
// takes every byte as one character, so ISO 8859-1 texts match as they are.
// Patterns and texts are passed with their lengths, so a NUL byte inside a
// script string is an ordinary character.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <tre/tre.h>

#include "core/qx_mem.h"
#include "libs/data/utility_modules.h"
#include "libs/typed/lib_type.h"
#include "typed/typed_value.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr const char* kRegexUrl = "package://libs#regex/regex.wmlsc";
constexpr uint32_t kMaxSlots = 100;  // whole match and 99 groups
constexpr int32_t kOutOfMemory = -REG_ESPACE;

void regexDestroy(void* object) {
    auto* re = static_cast<regex_t*>(object);
    if (!re) return;
    tre_regfree(re);
    QX_Delete(re);
}

regex_t* compiledOf(const WmlsValue* cell) {
    WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_REGEX ? static_cast<regex_t*>(e->object) : nullptr;
}

// Compiles a pattern into a new arena regex_t: 0 and *out, or TRE's error code.
int compile(std::string_view pattern, int32_t flags, regex_t** out) {
    auto* re = QX_New<regex_t>();
    if (!re) return REG_ESPACE;
    const int rc = tre_regncomp(re, pattern.data(), pattern.size(), flags);
    if (rc != REG_OK) {
        QX_Delete(re);
        return rc;
    }
    *out = re;
    return REG_OK;
}

// The capture receiver: a typed value of kind stringList, or null.
TList* receiverOf(const WmlsValue* cell) {
    TVariant* v = GetAsQxType(cell);
    return v && v->kind == QX_TYPE_STRINGLIST ? static_cast<TList*>(v->value) : nullptr;
}

// Stores the text of every non-empty matched slot at its index of the list,
// after resizing it to the number of slots (longer texts are cut at 255
// bytes, the most a string element holds).
void storeGroups(TList* list, std::string_view text, const regmatch_t* slots, uint32_t count) {
    if (!StringListResize(list, count)) return;
    char piece[256];
    for (uint32_t i = 0; i < count; ++i) {
        const regmatch_t& m = slots[i];
        if (m.rm_so < 0 || m.rm_eo <= m.rm_so || static_cast<size_t>(m.rm_eo) > text.size()) continue;
        const size_t length = std::min<size_t>(static_cast<size_t>(m.rm_eo - m.rm_so), sizeof piece - 1);
        std::memcpy(piece, text.data() + m.rm_so, length);
        piece[length] = 0;
        StringListSet(list, i, piece);
    }
}

// Runs a compiled expression over the text: the result of regex_match.
int32_t match(const regex_t* re, std::string_view text, TList* receiver) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(re->re_nsub + 1, kMaxSlots));
    regmatch_t* slots = nullptr;
    if (QX_MemMAlloc(&slots, count * sizeof(regmatch_t))) {
        std::fill(slots, slots + count, regmatch_t{-1, -1});
    }
    const int rc = tre_regnexec(re, text.data(), text.size(), slots ? count : 0, slots, 0);
    int32_t result = -rc;
    if (rc == REG_OK) {
        // Without slots (no memory, or an expression compiled with REG_NOSUB)
        // the length of the match is not known: 0.
        result = slots && slots[0].rm_so >= 0 ? slots[0].rm_eo - slots[0].rm_so + 1 : 0;
        if (slots && receiver) storeGroups(receiver, text, slots, count);
    }
    QX_MemFree(&slots);
    return result;
}

// regex_compile(pattern, flags): a compiled expression, or -(TRE's error code).
int WmlsLibRegexCompile(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true) || !wiToInteger(&args[1], true)) return 0;
    regex_t* re = nullptr;
    const int rc = compile(wiStrView(&args[0]), args[1].i, &re);
    if (rc != REG_OK) {
        wiSetInteger(result, -rc);
        return 0;
    }
    WmlsExternal* e = wiCreateExternal(re, WMLS_EXT_REGEX, regexDestroy);
    if (!e) {
        regexDestroy(re);
        wiSetInteger(result, kOutOfMemory);
        return 0;
    }
    wiSetExternal(result, e);
    return 0;
}

// regex_match(expression or pattern, text, flags, receiver): the length of
// the whole match plus one, or -(TRE's error code) (-1: no match).
int WmlsLibRegexMatch(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const regex_t* re = compiledOf(&args[0]);
    regex_t* temporary = nullptr;
    if (!re) {
        if (!wiToString(&args[0], true) || !wiToInteger(&args[2], true)) return 0;
        const int rc = compile(wiStrView(&args[0]), args[2].i, &temporary);
        if (rc != REG_OK) {
            wiSetInteger(result, -rc);
            return 0;
        }
        re = temporary;
    }
    if (!wiToString(&args[1], true)) wiSetEmptyString(&args[1]);
    wiSetInteger(result, match(re, wiStrView(&args[1]), receiverOf(&args[3])));
    regexDestroy(temporary);
    return 0;
}

struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr NativeRow kRegexNatives[] = {
    {"regex_compile", 2, WmlsLibRegexCompile},
    {"regex_match", 4, WmlsLibRegexMatch},
};

}  // namespace

bool VM_Regex_Register() {
    for (const NativeRow& row : kRegexNatives)
        if (!wmlsRegisterNative(kRegexUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
