// 10,000 matches of a card-number check in C++, beside the same work through
// the script module (bench/regex_card.wmls, bench/regex_bench.py): TRE called
// directly with the expression compiled once, TRE compiling for every match,
// and the module's own match (its arena slots and result). Prints the
// milliseconds of each, median of 11 runs, one "name ms" line each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <tre/tre.h>

#include "core/qx_mem.h"
#include "libs/data/regex_module.h"

namespace {

constexpr int kMatches = 10000;
constexpr const char* kPattern = "^(4[0-9]{12}([0-9]{3})?|5[1-5][0-9]{14})$";

// The same numbers as the script: a Visa, a Mastercard, 15 digits, a letter.
std::vector<std::string> cards() {
    std::vector<std::string> out;
    for (int i = 0; i < kMatches; ++i) {
        char tail[8];
        std::snprintf(tail, sizeof tail, "%06d", i % 1000000);
        const std::string t(tail);
        switch (i % 4) {
            case 0: out.push_back("411111111" + t.substr(0, 6) + "1"); break;
            case 1: out.push_back("5500000000" + t); break;
            case 2: out.push_back("41111111" + t + "1"); break;
            default: out.push_back("4111111111A" + t.substr(0, 5)); break;
        }
    }
    return out;
}

template <typename Work>
double medianMs(Work work) {
    std::vector<double> times;
    for (int run = 0; run < 11; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const int matched = work();
        const auto t1 = std::chrono::steady_clock::now();
        if (matched != kMatches / 2) std::fprintf(stderr, "regex_bench: %d matches, expected %d\n", matched, kMatches / 2);
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[5];
}

}  // namespace

int main() {
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    const std::vector<std::string> numbers = cards();

    regex_t re;
    if (tre_regcomp(&re, kPattern, REG_EXTENDED) != REG_OK) return 1;
    const double direct = medianMs([&] {
        int matched = 0;
        regmatch_t slots[3];
        for (const std::string& n : numbers)
            if (tre_regnexec(&re, n.data(), n.size(), 3, slots, 0) == REG_OK) ++matched;
        return matched;
    });
    tre_regfree(&re);

    const double compileEach = medianMs([&] {
        int matched = 0;
        regmatch_t slots[3];
        for (const std::string& n : numbers) {
            regex_t each;
            if (tre_regcomp(&each, kPattern, REG_EXTENDED) != REG_OK) return -1;
            if (tre_regnexec(&each, n.data(), n.size(), 3, slots, 0) == REG_OK) ++matched;
            tre_regfree(&each);
        }
        return matched;
    });

    CompiledRegex* compiled = nullptr;
    if (RegexCompile(kPattern, kRegexExtended, &compiled) != kRegexOk) return 1;
    const double module = medianMs([&] {
        int matched = 0;
        for (const std::string& n : numbers)
            if (RegexMatch(compiled, n, nullptr) > 0) ++matched;
        return matched;
    });
    RegexFree(compiled);

    std::printf("tre_compiled_once %.2f\n", direct);
    std::printf("tre_compile_each %.2f\n", compileEach);
    std::printf("module_match %.2f\n", module);
    md_Finalize();
    return 0;
}
