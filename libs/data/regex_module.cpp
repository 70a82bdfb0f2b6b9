// The regular-expression script module ("package://libs#regex/regex.wmlsc"):
// POSIX regular expressions through TRE (leftmost-longest matching). A
// compiled expression reaches scripts as an external of kind 36 whose object
// is an arena block holding TRE's regex_t (TRE keeps its automaton on the host
// heap and frees it in tre_regfree).
//
// Texts are bytes: the application thread runs in the "C" locale, where TRE
// takes every byte as one character, so ISO 8859-1 texts match as they are.
// Patterns and texts are passed with their lengths, so a NUL byte inside a
// script string is an ordinary character. Patterns TRE mishandles are
// refused before it reads them (regex_module.h): braces holding anything but
// a POSIX bound with -10 (REG_BADBR), a ')' of the extended syntax that
// closes no group with -8 (REG_EPAREN), a bracket expression left open with
// -7 (REG_EBRACK), and a pattern whose bounded
// repetitions would expand past 10000 atoms with -12 (REG_ESPACE).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tre/tre.h>

#include "core/qx_mem.h"
#include "libs/data/regex_module.h"
#include "libs/data/utility_modules.h"
#include "libs/typed/lib_type.h"
#include "typed/typed_value.h"
#include "vm/natives.h"
#include "vm/value.h"

static_assert(kRegexExtended == REG_EXTENDED && kRegexIgnoreCase == REG_ICASE && kRegexNewline == REG_NEWLINE &&
              kRegexNoSub == REG_NOSUB && kRegexLiteral == REG_LITERAL);
static_assert(kRegexOk == REG_OK && kRegexNoMatch == REG_NOMATCH && kRegexOpenBracket == REG_EBRACK &&
              kRegexUnbalanced == REG_EPAREN && kRegexBadBound == REG_BADBR &&
              kRegexOutOfMemory == REG_ESPACE);

struct CompiledRegex {
    regex_t re;
};

namespace {

constexpr const char* kRegexUrl = "package://libs#regex/regex.wmlsc";
constexpr uint32_t kMaxSlots = 100;  // whole match and 99 groups
constexpr int32_t kOutOfMemory = -REG_ESPACE;

CompiledRegex* compiledOf(const WmlsValue* cell) {
    WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_REGEX ? static_cast<CompiledRegex*>(e->object) : nullptr;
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

// ---- patterns checked before TRE reads them (regex_module.h) ------------------------------------

enum class Bound { kPosix, kUnclosed, kForeign };

// Reads the bound whose '{' (ERE) or "\{" (BRE) ends before *at: "m", "m,",
// "m,n" or ",n" and the closing brace. kPosix with the largest count it
// allows (m + 1 for "m,", at least 1) and *at past the brace; kUnclosed when
// the pattern ends first (TRE reports it); kForeign for anything else inside
// (TRE reads approximate-matching settings there, and some crash it).
Bound readBound(std::string_view p, size_t* at, bool extended, uint64_t* count) {
    size_t i = *at;
    auto number = [&](uint64_t* value) {
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
            if (*value < 100000) *value = *value * 10 + static_cast<uint64_t>(p[i] - '0');
            ++i;
        }
    };
    uint64_t low = 0, high = 0;
    const size_t lowStart = i;
    number(&low);
    const bool lowDigits = i > lowStart;
    bool comma = false, highDigits = false;
    if (i < p.size() && p[i] == ',') {
        comma = true;
        const size_t highStart = ++i;
        number(&high);
        highDigits = i > highStart;
    }
    if (i == p.size() || (!extended && i + 1 == p.size() && p[i] == '\\')) return Bound::kUnclosed;
    if (!extended) {
        if (p[i] != '\\') return Bound::kForeign;
        ++i;
    }
    if (p[i] != '}' || (!lowDigits && !highDigits)) return Bound::kForeign;
    *at = i + 1;
    *count = !comma ? low : highDigits ? std::max(low, high) : low + 1;
    *count = std::max<uint64_t>(*count, 1);
    return Bound::kPosix;
}

// Skips a bracket expression from its '[': the index after its ']', or npos
// when the pattern ends first (a class, collating element or equivalence
// class such as "[:digit:" left open included).
size_t skipBracket(std::string_view p, size_t at) {
    size_t i = at + 1;
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size() && p[i] != ']') {
        if (p[i] == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
            const char closing[] = {p[i + 1], ']'};
            const size_t end = p.find(std::string_view(closing, 2), i + 2);
            if (end == std::string_view::npos) return std::string_view::npos;
            i = end + 2;
        } else {
            ++i;
        }
    }
    return i < p.size() ? i + 1 : std::string_view::npos;
}

struct Group {
    uint64_t total;  // atoms of the group so far
    uint64_t last;   // atoms of its last piece (what a bound repeats)
};

uint64_t saturated(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / 4 / b ? UINT64_MAX / 4 : a * b; }

struct PatternScan {
    uint64_t atoms;     // an upper bound of what TRE expands the pattern to
    bool foreignBound;  // braces holding more than a POSIX bound
    bool strayClose;    // a ')' of the extended syntax that closes no group
    bool openBracket;   // a bracket expression the pattern ends in
};

PatternScan scanPattern(std::string_view p, int32_t flags) {
    if (flags & REG_LITERAL) return {p.size(), false, false, false};
    const bool extended = (flags & REG_EXTENDED) != 0;
    std::vector<Group> groups{{0, 0}};
    bool foreign = false, stray = false, open = false;
    auto piece = [&](uint64_t atoms) {
        groups.back().total += atoms;
        groups.back().last = atoms;
    };
    for (size_t i = 0; i < p.size();) {
        const char c = p[i];
        const bool escaped = c == '\\' && i + 1 < p.size();
        const char next = escaped ? p[i + 1] : 0;
        const bool opening = extended ? c == '(' : escaped && next == '(';
        const bool close = extended ? c == ')' : escaped && next == ')';
        const bool brace = extended ? c == '{' : escaped && next == '{';
        const size_t width = extended || !escaped ? 1 : 2;
        if (opening) {
            groups.push_back({0, 0});
            i += width;
        } else if (close && groups.size() > 1) {
            const uint64_t atoms = std::max<uint64_t>(groups.back().total, 1);
            groups.pop_back();
            piece(atoms);
            i += width;
        } else if (close && extended) {
            stray = true;
            piece(1);
            i += width;
        } else if (brace) {
            size_t at = i + width;
            uint64_t count = 1;
            const Bound bound = readBound(p, &at, extended, &count);
            if (bound != Bound::kPosix) {
                foreign = foreign || bound == Bound::kForeign;
                piece(1);
                i += width;
                continue;
            }
            Group& g = groups.back();
            // TRE makes a copy of what a bound repeats even when it matches
            // nothing ("(){N}"): such a piece counts as one atom.
            const uint64_t repeated = std::max<uint64_t>(g.last, 1);
            g.total = g.total - g.last + saturated(repeated, count);
            g.last = saturated(repeated, count);
            i = at;
        } else if (c == '[') {
            piece(1);
            i = skipBracket(p, i);
            if (i == std::string_view::npos) {
                open = true;
                break;
            }
        } else {
            piece(1);
            i += escaped ? 2 : 1;
        }
    }
    uint64_t total = 0;
    for (const Group& g : groups) total += g.total;
    return {total, foreign, stray, open};
}

}  // namespace

uint64_t RegexExpandedSize(std::string_view pattern, int32_t flags) { return scanPattern(pattern, flags).atoms; }

int RegexCheckPattern(std::string_view pattern, int32_t flags) {
    const PatternScan scan = scanPattern(pattern, flags);
    if (scan.openBracket) return REG_EBRACK;
    if (scan.strayClose) return REG_EPAREN;
    if (scan.foreignBound) return REG_BADBR;
    if (scan.atoms > kRegexMaxExpansion) return REG_ESPACE;
    return REG_OK;
}

int RegexCompile(std::string_view pattern, int32_t flags, CompiledRegex** out) {
    if (const int refused = RegexCheckPattern(pattern, flags); refused != REG_OK) return refused;
    auto* compiled = QX_New<CompiledRegex>();
    if (!compiled) return REG_ESPACE;
    const int rc = tre_regncomp(&compiled->re, pattern.data(), pattern.size(), flags);
    if (rc != REG_OK) {
        QX_Delete(compiled);
        return rc;
    }
    *out = compiled;
    return REG_OK;
}

void RegexFree(void* object) {
    auto* compiled = static_cast<CompiledRegex*>(object);
    if (!compiled) return;
    tre_regfree(&compiled->re);
    QX_Delete(compiled);
}

int32_t RegexMatch(const CompiledRegex* compiled, std::string_view text, TList* receiver) {
    const regex_t* re = &compiled->re;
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

// ---- natives -----------------------------------------------------------------------------------

namespace {

// regex_compile(pattern, flags): a compiled expression, or -(TRE's error code).
int WmlsLibRegexCompile(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true) || !wiToInteger(&args[1], true)) return 0;
    CompiledRegex* re = nullptr;
    const int rc = RegexCompile(wiStrView(&args[0]), args[1].i, &re);
    if (rc != REG_OK) {
        wiSetInteger(result, -rc);
        return 0;
    }
    WmlsExternal* e = wiCreateExternal(re, WMLS_EXT_REGEX, RegexFree);
    if (!e) {
        RegexFree(re);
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
    const CompiledRegex* re = compiledOf(&args[0]);
    CompiledRegex* temporary = nullptr;
    if (!re) {
        if (!wiToString(&args[0], true) || !wiToInteger(&args[2], true)) return 0;
        const int rc = RegexCompile(wiStrView(&args[0]), args[2].i, &temporary);
        if (rc != REG_OK) {
            wiSetInteger(result, -rc);
            return 0;
        }
        re = temporary;
    }
    if (!wiToString(&args[1], true)) wiSetEmptyString(&args[1]);
    wiSetInteger(result, RegexMatch(re, wiStrView(&args[1]), receiverOf(&args[3])));
    RegexFree(temporary);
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
