// The expansion of bounded repetitions that the regular-expression module
// checks before TRE builds an automaton: atoms counted by hand for each
// pattern (a character, a bracket expression or an anchor is one atom; a
// bound multiplies the piece before it; a group counts its atoms).
#include <gtest/gtest.h>

#include <string>

#include "libs/data/regex_module.h"

namespace {

struct Case {
    const char* pattern;
    int flags;
    uint64_t atoms;
};

constexpr Case kCases[] = {
    {"^4[0-9]{15}$", kRegexExtended, 1 + 1 + 15 + 1},
    {"(ab){3}", kRegexExtended, 6},
    {"\\(ab\\)\\{3\\}", 0, 6},                       // basic syntax
    {"(ab){3}", 0, 7},                               // basic syntax: ( ) { } are characters
    {"a{2,5}", kRegexExtended, 5},
    {"a{2,}", kRegexExtended, 3},                      // one more than the least
    {"a{,4}b{0}", kRegexExtended, 4 + 1},              // a bound of 0 counts as 1
    {"[]{}]{4}", kRegexExtended, 4},                   // ] first and braces inside a bracket
    {"[[:digit:]]{4}-x", kRegexExtended, 6},
    {"\\(a{3}", kRegexExtended, 4},                    // an escaped parenthesis is a character
    {"((a{255}){255}){255}", kRegexExtended, 255ull * 255 * 255},
    {"a{255}", kRegexExtended | kRegexLiteral, 6},       // literal: every byte is a character
    {"(a|b)+c?", kRegexExtended, 2 + 1 + 1 + 1 + 1},   // a | b ) + c ? all count once
};

TEST(RegexExpansion, AtomsCountedByHand) {
    for (const Case& c : kCases)
        EXPECT_EQ(RegexExpandedSize(c.pattern, c.flags), c.atoms) << c.pattern << " flags " << c.flags;
}

// Braces hold POSIX bounds only (TRE reads approximate-matching settings
// there too, and "((a{10}){-0}){10}" crashes it); a ')' of the extended
// syntax closes a group ("\\)" never ends in TRE's parser), and a bracket
// expression closes ("[[:digit:" never ends either).
TEST(RegexCheck, PatternsTreMishandlesAreRefused) {
    struct Check {
        const char* pattern;
        int flags;
        int code;
    };
    const Check checks[] = {
        {"a{2}", kRegexExtended, kRegexOk},
        {"a{2,}", kRegexExtended, kRegexOk},
        {"a{2,5}", kRegexExtended, kRegexOk},
        {"a{,5}", kRegexExtended, kRegexOk},
        {"a\\{2,5\\}", 0, kRegexOk},
        {"a{2", kRegexExtended, kRegexOk},  // unclosed: TRE reports it
        {"((a{10}){-0}){10}", kRegexExtended, kRegexBadBound},
        {"a{~1}", kRegexExtended, kRegexBadBound},
        {"a{+1}", kRegexExtended, kRegexBadBound},
        {"a{1,2~1}", kRegexExtended, kRegexBadBound},
        {"a{}", kRegexExtended, kRegexBadBound},
        {"a\\{-0\\}", 0, kRegexBadBound},
        {"a{-0}", 0, kRegexOk},                          // basic syntax: braces are characters
        {"a{-0}", kRegexExtended | kRegexLiteral, kRegexOk},
        {"[{-}]{2}", kRegexExtended, kRegexOk},          // braces inside a bracket are characters
        {"(a{100}){100}", kRegexExtended, kRegexOk},
        {"(a{100}){101}", kRegexExtended, kRegexOutOfMemory},
        {"\\\\)", kRegexExtended, kRegexUnbalanced},        // sends TRE's parser into an endless loop
        {"a)", kRegexExtended, kRegexUnbalanced},
        {"(a))", kRegexExtended, kRegexUnbalanced},
        {"(a)\\)", kRegexExtended, kRegexOk},             // an escaped ')' is a character
        {"[)]", kRegexExtended, kRegexOk},
        {"a)", 0, kRegexOk},                               // basic syntax: ')' is a character
        {"[[:digit:", kRegexIgnoreCase, kRegexOpenBracket},  // sends TRE's parser into an endless loop
        {"[a", kRegexExtended, kRegexOpenBracket},
        {"[]", kRegexExtended, kRegexOpenBracket},            // ']' first is a character
        {"[]]", kRegexExtended, kRegexOk},
        {"[[:digit:]]", kRegexExtended, kRegexOk},
        {"[[.a.]x]", kRegexExtended, kRegexOk},
        {"[[=a", 0, kRegexOpenBracket},
        {"[a", kRegexLiteral, kRegexOk},
    };
    for (const Check& c : checks) EXPECT_EQ(RegexCheckPattern(c.pattern, c.flags), c.code) << c.pattern;
}

TEST(RegexExpansion, UnbalancedAndCutPatternsAreCounted) {
    EXPECT_GT(RegexExpandedSize("((a{100}", kRegexExtended), 99u);
    EXPECT_EQ(RegexExpandedSize("a{", kRegexExtended), 2u);
    EXPECT_EQ(RegexExpandedSize("a)", kRegexExtended), 2u);
    EXPECT_EQ(RegexExpandedSize("x[abc", kRegexExtended), 2u);
    EXPECT_EQ(RegexExpandedSize("", kRegexExtended), 0u);
}

}  // namespace
