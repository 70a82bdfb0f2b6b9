// Date utilities on packed date words and date texts (see qx_dates.h).
#include "core/qx_dates.h"

#include <cstdio>
#include <cstring>

namespace {

// Value of n decimal digits at text; false when one of them is not a digit.
bool digits(const char* text, int n, int* out) {
    // Digits accumulate left to right ("07" gives 7); out is written only when all n characters
    // are digits, so a failure leaves the caller's 0 in place.
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
}

// Day, month and year of a date text.
bool splitDateText(const char* text, int* day, int* month, int* year) {
    // Only the length and the digit positions are checked; positions 2 and 5 are never read, so
    // "24x02y2023" splits into 24, 2 and 2023.
    if (!text || std::strlen(text) != 10) return false;
    return digits(text, 2, day) && digits(text + 3, 2, month) && digits(text + 6, 4, year);
}

}  // namespace

// 1900 is not a leap year (divisible by 100 but not by 400); 2000 is.
bool Bissexto(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint8_t QX_DaysInMonth(uint8_t month, uint16_t year) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && Bissexto(year) ? 29 : kDays[month - 1];
}

// Howard Hinnant's days-from-civil: exact for every Gregorian date.
int64_t QX_DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Signed throughout: packed words may hold month 0 or day 0.
    const int64_t m = month, d = day;
    // Years are counted from March, so January and February belong to the year before. Trace
    // 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080, then 584388 + 135080 - 719468 =
    // 0.
    year -= m <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

uint16_t ConvDataAscWord(const char* text) {
    int day = 0, month = 0, year = 0;
    if (!splitDateText(text, &day, &month, &year)) return 0;
    // "24/02/2023" packs to (43 << 9) | (2 << 5) | 24; a year outside 1980..2107 wraps through the
    // 7-bit mask.
    return QX_PackDate(static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day));
}

char* ConvHoraWordAsc(uint16_t time, char* out) {
    if (!out) return out;
    // Size 6 fits "HH:MM" and its terminator; the word's seconds field is not shown.
    std::snprintf(out, 6, "%02u:%02u", (time >> 11) & 0x1Fu, (time >> 5) & 0x3Fu);
    return out;
}

bool DataValida(const char* text) {
    int day = 0, month = 0, year = 0;
    if (!splitDateText(text, &day, &month, &year)) return false;
    if (year < 1992 || year > 2091 || month < 1 || month > 12) return false;
    return day >= 1 && day <= QX_DaysInMonth(static_cast<uint8_t>(month), static_cast<uint16_t>(year));
}

uint32_t DiferencaDeDatas(uint16_t a, uint16_t b) {
    auto days = [](uint16_t w) {
        return QX_DaysFromCivil(1980 + (w >> 9), (w >> 5) & 0x0Fu, w & 0x1Fu);
    };
    int64_t d = days(a) - days(b);
    // The signed difference is folded to its absolute value, so the order of a and b does not
    // matter.
    return static_cast<uint32_t>(d < 0 ? -d : d);
}

uint8_t DiaDaSemana(const char* text) {
    int day = 0, month = 0, year = 0;
    if (!splitDateText(text, &day, &month, &year)) return 0;
    int64_t n = QX_DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                QX_DaysFromCivil(1997, 10, 7);
    // On the reference day n is 0 and r is 2, giving 3 (Tuesday); adding 7 to a negative remainder
    // keeps earlier dates in 1..7.
    int64_t r = (n + 2) % 7;
    if (r < 0) r += 7;
    return static_cast<uint8_t>(r + 1);
}

char* DateFormat(uint16_t date, int format, char* dst, int flags) {
    (void)format;
    (void)flags;
    if (!dst) return dst;
    std::snprintf(dst, 9, "%02u%02u%04u", date & 0x1Fu, (date >> 5) & 0x0Fu, 1980u + (date >> 9));
    return dst;
}
