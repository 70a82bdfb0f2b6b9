// The regular-expression module's work, apart from its natives (for the
// fuzz target and the benchmark): compiling a pattern into an arena block
// holding TRE's regex_t, and matching a text with the result and captures
// regex_match gives.
//
// Patterns are checked before TRE reads them, for what TRE does badly:
// - It expands bounded repetitions by copying what they repeat, so nested
//   bounds grow the automaton as the product of their counts:
//   "((a{255}){255}){255}" would take seconds and gigabytes. A pattern whose
//   expansion passes kRegexMaxExpansion atoms is refused as TRE refuses what
//   it cannot allocate (its code 12, REG_ESPACE).
// - Inside braces it also reads approximate-matching settings ("{~2}",
//   "{-0}"), and "((a{10}){-0}){10}" crashes it: braces must hold a POSIX
//   bound (else code 10, REG_BADBR).
// - In the extended syntax it takes a ')' that closes no group as a
//   character, but an escaped backslash before one ("\)") sends its parser
//   into a loop that never ends: such a ')' is refused (code 8, REG_EPAREN).
// - A bracket expression left open with a class in it ("[[:digit:" with
//   REG_ICASE) never ends either: a bracket expression must close (else
//   code 7, REG_EBRACK, as TRE says for "[a").
// Back-references make TRE use its backtracking matcher, whose time can grow
// exponentially with the text.
#pragma once

#include <cstdint>
#include <string_view>

#include "typed/typed_value.h"

inline constexpr uint64_t kRegexMaxExpansion = 10000;

// TRE's compile flags and codes (tre/tre.h, which cannot be included beside
// the system's <regex.h>; regex_module.cpp checks that they agree).
inline constexpr int32_t kRegexExtended = 1;
inline constexpr int32_t kRegexIgnoreCase = 2;
inline constexpr int32_t kRegexNewline = 4;
inline constexpr int32_t kRegexNoSub = 8;
inline constexpr int32_t kRegexLiteral = 0x10;
inline constexpr int kRegexOk = 0;
inline constexpr int kRegexNoMatch = 1;
inline constexpr int kRegexOpenBracket = 7;
inline constexpr int kRegexUnbalanced = 8;
inline constexpr int kRegexBadBound = 10;
inline constexpr int kRegexOutOfMemory = 12;

// A compiled expression: an arena block holding TRE's regex_t.
struct CompiledRegex;

// Atoms the pattern expands to (characters, bracket expressions and groups
// counted once, each multiplied by the bounds around it); an upper bound.
uint64_t RegexExpandedSize(std::string_view pattern, int32_t flags);
// Checks a pattern before TRE reads it: kRegexOk, or the code it is refused
// with (see above): kRegexOpenBracket for a bracket expression the pattern
// ends in, kRegexUnbalanced for a ')' of the extended syntax that
// closes no group, kRegexBadBound for braces that hold anything but a POSIX
// bound ("{m}", "{m,}", "{m,n}", "{,n}"), kRegexOutOfMemory for an
// expansion past kRegexMaxExpansion.
int RegexCheckPattern(std::string_view pattern, int32_t flags);
// Compiles into a new arena block: kRegexOk and *out, or TRE's error code.
int RegexCompile(std::string_view pattern, int32_t flags, CompiledRegex** out);
// Frees a compiled expression (the destroy action of its external).
void RegexFree(void* object);
// Matches: the length of the whole match plus one (0 when it is not known),
// or -(TRE's code). On a match the receiver (a stringList, or null) gets the
// matched text of each slot.
int32_t RegexMatch(const CompiledRegex* compiled, std::string_view text, TList* receiver);
