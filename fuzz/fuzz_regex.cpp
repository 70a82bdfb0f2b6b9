// Fuzzes the regular-expression module's compile and match: the first byte
// gives TRE's compile flags, the second the pattern's length (at most 64
// bytes), then the pattern and the text (at most 256 bytes) matched with a
// capture list. Lengths are capped and back-references (a backslash before a
// digit, which make TRE backtrack, in time exponential in the text) are left
// out, so every input runs in bounded time. A match's length never exceeds
// the text's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "libs/data/regex_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size < 2) return 0;
    const int32_t flags = data[0] & (kRegexExtended | kRegexIgnoreCase | kRegexNewline | kRegexNoSub | kRegexLiteral);
    const size_t patternLength = data[1] % 65;
    if (size < 2 + patternLength || size - 2 - patternLength > 256) return 0;
    const std::string_view pattern(reinterpret_cast<const char*>(data + 2), patternLength);
    const std::string_view text(reinterpret_cast<const char*>(data + 2 + patternLength), size - 2 - patternLength);
    if (!(flags & kRegexLiteral))
        for (size_t i = 0; i + 1 < pattern.size(); ++i)
            if (pattern[i] == '\\' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') return 0;

    CompiledRegex* re = nullptr;
    if (RegexCompile(pattern, flags, &re) != kRegexOk) return 0;
    auto* captures = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    const int32_t result = RegexMatch(re, text, captures);
    if (result > static_cast<int32_t>(text.size()) + 1) std::abort();
    if (result < 0 && result != -kRegexNoMatch && result != -kRegexOutOfMemory) std::abort();
    TypeDestroy(QX_TYPE_STRINGLIST, &captures);
    RegexFree(re);
    return 0;
}
