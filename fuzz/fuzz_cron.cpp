// Fuzzes cron expressions: the first four bytes are the instant searched
// from (a date word and a time word, little-endian), the rest the expression
// text. Every valid expression is searched; a fire time found must be a
// calendar instant, never before the instant given, and a fire time of its
// own (searching from it finds it again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "libs/data/cron_expression.h"

namespace {

bool before(const CronInstant& a, const CronInstant& b) {
    const int x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i)
        if (x[i] != y[i]) return x[i] < y[i];
    return false;
}

bool same(const CronInstant& a, const CronInstant& b) { return !before(a, b) && !before(b, a); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size < 4 || size > 4096) return 0;
    const uint16_t date = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint16_t time = static_cast<uint16_t>(data[2] | data[3] << 8);
    const CronInstant from{1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                           (time & 0x1F) * 2};
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

    CronExpressionObject* ce = CronExpression(text);
    if (!ce) return 0;
    CronInstant next{};
    if (ce->valid && CE_getExpressionNextFireDate(ce, from, &next)) {
        if (before(next, from) || next.month < 1 || next.month > 12 || next.day < 1 || next.day > 31 || next.hour > 23 ||
            next.minute > 59 || next.second > 59)
            std::abort();
        CronInstant again{};
        if (!CE_getExpressionNextFireDate(ce, next, &again) || !same(again, next)) std::abort();
    }
    CE_CronExpressionDestroy(ce);
    return 0;
}
