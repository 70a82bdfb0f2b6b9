// Cron expressions: the parser that turns the seven fields into value sets
// and the search for the next fire time (see cron_expression.h for what both
// guarantee). Errors are texts in the object, never aborts.
#include "libs/data/cron_expression.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_mem.h"

namespace {

struct FieldRange {
    int minimum;
    int maximum;
    int wrapModulus;   // 0: the field does not wrap (year)
    int maxIncrement;  // largest increment after '*' or '/'; 0: any
};

constexpr FieldRange kRanges[kCronFields] = {
    {0, 59, 60, 59},       // seconds
    {0, 59, 60, 59},       // minutes
    {0, 23, 24, 23},       // hours
    {1, 31, 31, 31},       // day of month
    {1, 12, 12, 12},       // month
    {1, 7, 7, 7},          // day of week (1 Sunday)
    {1992, 2091, 0, 0},    // year
};

constexpr const char* kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kDayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

constexpr const char* kErrorDomList =
    "Support for specifying 'L' and 'LW' with other days of the month is not implemented";
constexpr const char* kErrorDowList = "Support for specifying 'L' with other days of the week is not implemented";
constexpr const char* kErrorBothDays =
    "Support for specifying both a day-of-week AND a day-of-month parameter is not implemented.";
constexpr const char* kErrorEnd = "Unexpected end of expression.";
constexpr const char* kErrorUnexpected = "Unexpected expression";

void setError(CronExpressionObject* ce, const char* text) {
    std::snprintf(ce->error, sizeof ce->error, "%s", text);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// ---- sets ---------------------------------------------------------------------------------

bool setContains(const CronSet& set, uint16_t value) {
    return std::binary_search(set.values, set.values + set.count, value);
}

// Inserts keeping ascending order; a value already there is kept once.
bool setInsert(CronSet* set, int value) {
    if (value < 0 || value > 0xFFFF) return false;
    const auto v = static_cast<uint16_t>(value);
    uint16_t* end = set->values + set->count;
    uint16_t* at = std::lower_bound(set->values, end, v);
    if (at != end && *at == v) return true;
    if (set->count >= CronSet::kCapacity) return false;
    std::copy_backward(at, end, end + 1);
    *at = v;
    ++set->count;
    return true;
}

// The smallest value >= v that can be a time of the field (values above the
// field's maximum, which a range ending at maximum + 1 adds, never match a
// second, minute or hour); v itself when the set holds 99. -1 for none.
int tail(const CronSet& set, int v, int field) {
    if (setContains(set, kCronEvery)) return v;
    const uint16_t* end = set.values + set.count;
    const uint16_t* at = std::lower_bound(set.values, end, static_cast<uint16_t>(std::max(v, 0)));
    if (at == end) return -1;
    if (field <= kCronHours && *at > kRanges[field].maximum) return -1;
    return *at;
}

// The smallest value of the set, v itself when it holds 99; -1 when empty.
int first(const CronSet& set, int v) {
    if (setContains(set, kCronEvery)) return v;
    return set.count > 0 ? set.values[0] : -1;
}

// ---- tokens -------------------------------------------------------------------------------

// Splits off the next token of rest at the first delimiter (the first blank,
// or the first tab when there is no blank; or the first comma). An empty
// token ends the splitting (false).
bool nextToken(std::string_view* rest, std::string_view* token, bool fields) {
    if (rest->empty()) return false;
    size_t at = fields ? rest->find(' ') : rest->find(',');
    if (fields && at == std::string_view::npos) at = rest->find('\t');
    *token = rest->substr(0, at);
    *rest = at == std::string_view::npos ? std::string_view() : rest->substr(at + 1);
    return !token->empty();
}

// Reads the digits at *at (at most kCronMaxDigits of them); false when there
// are none or too many.
bool readNumber(std::string_view item, size_t* at, int* value) {
    size_t i = *at;
    int v = 0;
    while (i < item.size() && isDigit(item[i])) {
        if (i - *at >= kCronMaxDigits) return false;
        v = v * 10 + (item[i] - '0');
        ++i;
    }
    if (i == *at) return false;
    *at = i;
    *value = v;
    return true;
}

// The whole rest of the item from `at` as a number.
bool readNumberToEnd(std::string_view item, size_t at, int* value) {
    return readNumber(item, &at, value) && at == item.size();
}

// Index + 1 of a three-letter name in a table, 0 when it is none of them.
template <size_t N>
int nameValue(std::string_view item, size_t at, const char* const (&names)[N]) {
    if (item.size() < at + 3) return 0;
    for (size_t i = 0; i < N; ++i)
        if (item.compare(at, 3, names[i]) == 0) return static_cast<int>(i) + 1;
    return 0;
}

// A number followed by text where parsing goes on: the expression is wrong,
// but the item's values are still added.
void notAnInteger(CronExpressionObject* ce, std::string_view text) {
    std::snprintf(ce->error, sizeof ce->error, "It must be an integer %.*s.", static_cast<int>(std::min<size_t>(text.size(), 40)),
                  text.data());
}

// Item of names: "JAN", "JAN-MAR"; "MON", "MON-FRI", "MON#2", "FRIL".
bool storeNames(CronExpressionObject* ce, std::string_view item, size_t at, int field) {
    if (field == kCronMonth) {
        const int month = nameValue(item, at, kMonthNames);
        if (month == 0) return false;
        if (at + 3 == item.size()) return CE_addToSet(ce, month, -1, 0, field);
        if (item[at + 3] != '-' || item.size() != at + 7) return false;
        const int end = nameValue(item, at + 4, kMonthNames);
        return end != 0 && CE_addToSet(ce, month, end, 1, field);
    }
    if (field != kCronDayOfWeek) return false;
    const int day = nameValue(item, at, kDayNames);
    if (day == 0) return false;
    const size_t next = at + 3;
    if (next == item.size()) return CE_addToSet(ce, day, -1, 0, field);
    switch (item[next]) {
        case '-': {
            if (item.size() != next + 4) return false;
            const int end = nameValue(item, next + 1, kDayNames);
            return end != 0 && end >= day && CE_addToSet(ce, day, end, 1, field);
        }
        case '#': {
            int nth = 0;
            if (!readNumberToEnd(item, next + 1, &nth) || nth < 1 || nth > 5) return false;
            ce->nthDayOfWeek = nth;
            return CE_addToSet(ce, day, -1, 0, field);
        }
        case 'L':
            if (item.size() != next + 1) return false;
            ce->lastDayOfWeek = true;
            return CE_addToSet(ce, day, -1, 0, field);
        default:
            return false;
    }
}

// "*", "*/n", "/n", or '*' followed by anything else (every value).
bool storeStar(CronExpressionObject* ce, std::string_view item, size_t at, int field) {
    const bool slash = item[at] == '/' || (at + 1 < item.size() && item[at + 1] == '/');
    if (item[at] == '*' && !slash) {
        if (at + 1 == item.size()) return CE_addToSet(ce, kCronEvery, -1, 0, field);
        return CE_addToSet(ce, kCronEvery, -1, 1, field);
    }
    const size_t number = item[at] == '/' ? at + 1 : at + 2;
    if (number >= item.size() || isBlank(item[number])) return false;
    int increment = 0;
    if (!readNumberToEnd(item, number, &increment)) return false;
    const int most = kRanges[field].maxIncrement;
    if (most != 0 && increment > most) return false;
    return CE_addToSet(ce, kCronEvery, -1, increment, field);
}

// "L" or "LW".
bool storeLast(CronExpressionObject* ce, std::string_view item, size_t at, int field) {
    if (field == kCronDayOfMonth) {
        ce->lastDayOfMonth = true;
        if (at + 1 < item.size() && item[at + 1] == 'W') ce->nearestWeekday = true;
        return true;
    }
    if (field == kCronDayOfWeek) return CE_addToSet(ce, 7, -1, 0, field);
    return true;  // adds nothing: the set may stay empty, and the search then finds no time
}

// ---- the search ---------------------------------------------------------------------------

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int lastDayOfMonthOf(CronExpressionObject* ce, int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        if (ce->error[0] == 0)
            std::snprintf(ce->error, sizeof ce->error, "Illegal month number: %u", static_cast<unsigned>(month));
        return 31;  // the search stops at its next pass
    }
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1 March of year 0 (proleptic Gregorian calendar).
long daysFromCivil(int year, int month, int day) {
    const int y = month <= 2 ? year - 1 : year;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yearOfEra = y - era * 400;
    const long dayOfYear = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

void startOfDay(CronInstant* c) { c->hour = c->minute = c->second = 0; }

// Day 1 of the next month, 00:00:00.
void nextMonth(CronInstant* c) {
    c->day = 1;
    startOfDay(c);
    if (++c->month > 12) {
        c->month = 1;
        ++c->year;
    }
}

void nextDay(CronExpressionObject* ce, CronInstant* c) {
    if (++c->day > lastDayOfMonthOf(ce, c->year, c->month)) {
        c->day = 1;
        if (++c->month > 12) {
            c->month = 1;
            ++c->year;
        }
    }
}

void nextHour(CronExpressionObject* ce, CronInstant* c) {
    c->minute = c->second = 0;
    if (++c->hour > 23) {
        c->hour = 0;
        nextDay(ce, c);
    }
}

void nextMinute(CronExpressionObject* ce, CronInstant* c) {
    c->second = 0;
    if (++c->minute > 59) nextHour(ce, c);
}

bool before(const CronInstant& a, const CronInstant& b) {
    const int x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    return std::lexicographical_compare(x, x + 6, y, y + 6);
}

// What one pass of the search decided.
enum class Pass { kAgain, kNone, kFound };

// Seconds, minutes and hours: moves the candidate to the first allowed time
// of its day from where it is (kAgain when it moved past something).
Pass searchTime(CronExpressionObject* ce, CronInstant* c) {
    const CronSet* sets = ce->sets;
    int s = tail(sets[kCronSeconds], c->second, kCronSeconds);
    if (s < 0) {
        nextMinute(ce, c);
        s = first(sets[kCronSeconds], c->second);
        if (s < 0) return Pass::kNone;
    }
    c->second = s;

    int m = tail(sets[kCronMinutes], c->minute, kCronMinutes);
    bool changed = m != c->minute;
    if (m < 0) {
        m = first(sets[kCronMinutes], 0);
        if (m < 0) return Pass::kNone;
        nextHour(ce, c);
        changed = true;
    }
    if (changed) {
        c->minute = m;
        c->second = 0;
        return Pass::kAgain;
    }

    int h = tail(sets[kCronHours], c->hour, kCronHours);
    changed = h != c->hour;
    if (h < 0) {
        h = first(sets[kCronHours], 0);
        if (h < 0) return Pass::kNone;
        nextDay(ce, c);
        changed = true;
    }
    if (changed) {
        c->hour = h;
        c->minute = c->second = 0;
        return Pass::kAgain;
    }
    return Pass::kFound;
}

// The day of the 'L', 'LW' and 'W' rules in the candidate's month, or 0 when
// the month has none (a 'W' day past its end). -1 for an empty set.
int weekdayRuleDay(CronExpressionObject* ce, const CronInstant& c, int last) {
    int day;
    if (ce->lastDayOfMonth) {
        day = last;
        if (ce->nearestWeekday) {
            const int dow = CronDayOfWeek(c.year, c.month, day);
            if (dow == 1) day -= 2;
            else if (dow == 7) day -= 1;
        }
        return day;
    }
    day = first(ce->sets[kCronDayOfMonth], c.day);
    if (day < 0) return -1;
    if (day > last) return 0;
    const int dow = CronDayOfWeek(c.year, c.month, day);
    if (dow == 1) day = day == last ? day - 2 : day + 1;
    else if (dow == 7) day = day == 1 ? day + 2 : day - 1;
    return day;
}

// Day of month rules (the day-of-month set holds no '?').
Pass searchDayOfMonth(CronExpressionObject* ce, CronInstant* c) {
    const CronSet& days = ce->sets[kCronDayOfMonth];
    const int last = lastDayOfMonthOf(ce, c->year, c->month);
    if (ce->lastDayOfMonth || ce->nearestWeekday) {
        const int day = weekdayRuleDay(ce, *c, last);
        if (day < 0) return Pass::kNone;
        // The candidate is never before the given instant, and nothing
        // between them fires; so a rule day before the candidate's day has
        // passed with all its times, and a later one starts at 00:00:00.
        if (day == 0 || day < c->day) {
            nextMonth(c);
            return Pass::kAgain;
        }
        if (day > c->day) {
            c->day = day;
            startOfDay(c);
            return Pass::kAgain;
        }
        return Pass::kFound;
    }
    int d = tail(days, c->day, kCronDayOfMonth);
    bool changed = false;
    if (d < 0 || d > last) {
        nextMonth(c);
        d = first(days, c->day);
        if (d < 0) return Pass::kNone;
        changed = true;
    } else if (d != c->day) {
        changed = true;
    }
    if (!changed) return Pass::kFound;
    c->day = d;
    startOfDay(c);
    return Pass::kAgain;
}

// Day of week rules (the day-of-month set holds '?').
Pass searchDayOfWeek(CronExpressionObject* ce, CronInstant* c) {
    const CronSet& days = ce->sets[kCronDayOfWeek];
    const int last = lastDayOfMonthOf(ce, c->year, c->month);
    const int current = CronDayOfWeek(c->year, c->month, c->day);
    int want = first(days, current);
    if (!ce->lastDayOfWeek && ce->nthDayOfWeek == 0) {
        const int later = tail(days, current, kCronDayOfWeek);
        if (later >= 0) want = later;
    }
    if (want < 0) return Pass::kNone;
    int offset = want - current;
    if (want < current) offset += 7;

    if (ce->lastDayOfWeek) {
        if (c->day + offset > last) {
            nextMonth(c);
            return Pass::kAgain;
        }
        while (c->day + offset + 7 <= last) offset += 7;
        c->day += offset;
        if (offset == 0) return Pass::kFound;
        startOfDay(c);
        return Pass::kAgain;
    }
    if (ce->nthDayOfWeek != 0) {
        c->day += offset;
        const int week = (c->day + 6) / 7;
        const int delta = (ce->nthDayOfWeek - week) * 7;
        c->day += delta;
        if (delta < 0 || c->day > last) {
            nextMonth(c);
            return Pass::kAgain;
        }
        if (delta == 0 && offset == 0) return Pass::kFound;
        startOfDay(c);
        return Pass::kAgain;
    }
    if (c->day + offset > last) {
        nextMonth(c);
        return Pass::kAgain;
    }
    if (offset == 0) return Pass::kFound;
    c->day += offset;
    startOfDay(c);
    return Pass::kAgain;
}

Pass searchMonthAndYear(CronExpressionObject* ce, CronInstant* c) {
    const CronSet& months = ce->sets[kCronMonth];
    int m = tail(months, c->month, kCronMonth);
    bool changed = m != c->month;
    if (m < 0) {
        m = first(months, c->month);
        if (m < 0) return Pass::kNone;
        ++c->year;
        changed = true;
    }
    if (changed) {
        c->month = m;
        c->day = 1;
        startOfDay(c);
        return Pass::kAgain;
    }
    const int y = tail(ce->sets[kCronYear], c->year, kCronYear);
    if (y < 0) return Pass::kNone;
    if (y != c->year) {
        c->year = y;
        c->month = c->day = 1;
        startOfDay(c);
        return Pass::kAgain;
    }
    return Pass::kFound;
}

bool isInstant(CronExpressionObject* ce, const CronInstant& t) {
    if (t.month < 1 || t.month > 12 || t.day < 1) return false;
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) return false;
    return t.day <= lastDayOfMonthOf(ce, t.year, t.month);
}

}  // namespace

// ---- parsing ------------------------------------------------------------------------------

CronExpressionObject* CronExpression(std::string_view text) {
    auto* ce = QX_New<CronExpressionObject>();
    if (!ce) return nullptr;
    if (!text.empty()) {
        if (!QX_MemMAlloc(&ce->expression, text.size() + 1)) {
            QX_Delete(ce);
            return nullptr;
        }
        std::memcpy(ce->expression, text.data(), text.size());
        ce->expression[text.size()] = 0;
    }
    if (!CE_BuildExpression(ce, text) && ce->error[0] == 0) setError(ce, kErrorUnexpected);
    ce->valid = ce->error[0] == 0;
    return ce;
}

bool CE_BuildExpression(CronExpressionObject* ce, std::string_view text) {
    std::string_view rest = text, field;
    int fields = 0;
    while (fields < kCronFields && nextToken(&rest, &field, true)) {
        const bool hasList = field.find(',') != std::string_view::npos;
        const bool hasLast = field.find('L') != std::string_view::npos && field.size() > 1;
        if (hasList && hasLast && fields == kCronDayOfMonth) {
            setError(ce, kErrorDomList);
            return false;
        }
        if (hasList && hasLast && fields == kCronDayOfWeek) {
            setError(ce, kErrorDowList);
            return false;
        }
        std::string_view item;
        while (nextToken(&field, &item, false)) {
            if (!CE_StoreExpressionVals(ce, item, fields)) {
                ce->error[0] = 0;
                return false;
            }
        }
        ++fields;
    }
    if (fields < kCronYear) {
        setError(ce, kErrorEnd);
        return false;
    }
    if (fields == kCronYear && !CE_StoreExpressionVals(ce, "*", kCronYear)) return false;
    if (!setContains(ce->sets[kCronDayOfMonth], kCronNoSpecific) &&
        !setContains(ce->sets[kCronDayOfWeek], kCronNoSpecific)) {
        setError(ce, kErrorBothDays);
        return false;
    }
    return ce->error[0] == 0;
}

bool CE_StoreExpressionVals(CronExpressionObject* ce, std::string_view item, int field) {
    size_t at = 0;
    while (at < item.size() && isBlank(item[at])) ++at;
    if (at == item.size()) return false;
    const std::string_view word = item.substr(at);
    const char c = item[at];
    if (isUpper(c) && word != "L" && word != "LW") return storeNames(ce, item, at, field);
    if (c == '?') {
        if (field != kCronDayOfMonth && field != kCronDayOfWeek) return false;
        if (word.size() >= 3) return false;
        if (field == kCronDayOfWeek) {
            const CronSet& dom = ce->sets[kCronDayOfMonth];
            if (dom.count > 0 && dom.values[dom.count - 1] == kCronNoSpecific && !ce->lastDayOfMonth) return false;
        }
        return CE_addToSet(ce, kCronNoSpecific, -1, -1, field);
    }
    if (c == '*' || c == '/') return storeStar(ce, item, at, field);
    if (c == 'L') return storeLast(ce, item, at, field);
    if (isDigit(c)) {
        int value = 0;
        if (!readNumber(item, &at, &value)) return false;
        return CE_checkNext(ce, item, at, value, field);
    }
    return false;
}

bool CE_checkNext(CronExpressionObject* ce, std::string_view item, size_t at, int value, int field) {
    if (at == item.size()) return CE_addToSet(ce, value, -1, 0, field);
    switch (item[at]) {
        case '-': {
            size_t next = at + 1;
            int end = 0;
            if (!readNumber(item, &next, &end)) return false;
            int increment = 1;
            if (next < item.size() && item[next] == '/') {
                ++next;
                if (!readNumber(item, &next, &increment)) return false;
            }
            if (next != item.size()) notAnInteger(ce, item.substr(at + 1));
            return CE_addToSet(ce, value, end, increment, field);
        }
        case '/': {
            size_t next = at + 1;
            int increment = 0;
            if (!readNumber(item, &next, &increment)) return false;
            if (next != item.size()) notAnInteger(ce, item.substr(at + 1));
            return CE_addToSet(ce, value, -1, increment, field);
        }
        case '#': {
            int nth = 0;
            if (field != kCronDayOfWeek || !readNumberToEnd(item, at + 1, &nth) || nth < 1 || nth > 5) return false;
            ce->nthDayOfWeek = nth;
            return CE_addToSet(ce, value, -1, 0, field);
        }
        case 'L':
            if (field != kCronDayOfWeek || value < 1 || value > 7) return false;
            ce->lastDayOfWeek = true;
            return CE_addToSet(ce, value, -1, 0, field);
        case 'W':
            if (field != kCronDayOfMonth) return false;
            ce->nearestWeekday = true;
            return CE_addToSet(ce, value, -1, 0, field);
        default:
            return CE_addToSet(ce, value, -1, 0, field);  // the rest of the item is ignored
    }
}

bool CE_addToSet(CronExpressionObject* ce, int value, int end, int increment, int field) {
    if (field < 0 || field >= kCronFields) return false;
    const FieldRange& range = kRanges[field];
    CronSet* set = &ce->sets[field];
    const bool dayField = field == kCronDayOfMonth || field == kCronDayOfWeek;
    const bool marker = value == kCronEvery || value == -1 || (value == kCronNoSpecific && dayField);
    if (!marker && (value < range.minimum || value > range.maximum)) return false;
    if (end != -1 && (end < 0 || end > range.maximum + 1)) return false;

    if ((increment == 0 || increment == -1) && value != kCronEvery) return setInsert(set, value == -1 ? kCronNoSpecific : value);
    if (value == kCronEvery && increment <= 0) return setInsert(set, kCronEvery);

    int start = value == kCronEvery || value == -1 ? range.minimum : value;
    int stop = end == -1 ? range.maximum : end;
    bool wraps = false;
    if (stop < start) {
        if (range.wrapModulus == 0) return false;  // the start year must be before the stop year
        stop += range.wrapModulus;
        wraps = true;
    }
    for (int v = start; v <= stop; v += increment) {
        int x = v;
        if (wraps) {
            x = v % range.wrapModulus;
            if (x == 0 && (field == kCronDayOfMonth || field == kCronMonth || field == kCronDayOfWeek)) x = range.wrapModulus;
        }
        if (!setInsert(set, x)) return false;
    }
    return true;
}

void CE_CronExpressionDestroy(void* object) {
    auto* ce = static_cast<CronExpressionObject*>(object);
    if (!ce) return;
    QX_MemFree(&ce->expression);
    QX_Delete(ce);
}

// ---- the search ---------------------------------------------------------------------------

int CronDayOfWeek(int year, int month, int day) {
    // 7 October 1997 was a Tuesday (3).
    const long difference = daysFromCivil(year, month, day) - daysFromCivil(1997, 10, 7);
    const long shift = ((difference % 7) + 7) % 7;
    return static_cast<int>((2 + shift) % 7) + 1;
}

bool CE_getExpressionNextFireDate(CronExpressionObject* ce, const CronInstant& from, CronInstant* out) {
    if (!ce || !out || ce->error[0] != 0) return false;
    if (!isInstant(ce, from)) return false;
    CronInstant c = from;
    const bool byDayOfMonth = !setContains(ce->sets[kCronDayOfMonth], kCronNoSpecific);
    // Every pass that does not end the search moves the candidate forward, at
    // most a few times a day; the bound is far above what a century needs.
    for (long passes = 0; passes < 10'000'000L; ++passes) {
        if (c.year < kCronFirstYear || c.year > kCronLastSearchYear || ce->error[0] != 0) return false;
        Pass pass = searchTime(ce, &c);
        if (pass == Pass::kFound) pass = byDayOfMonth ? searchDayOfMonth(ce, &c) : searchDayOfWeek(ce, &c);
        if (pass == Pass::kFound) pass = searchMonthAndYear(ce, &c);
        if (pass == Pass::kNone) return false;
        if (pass == Pass::kFound) {
            // A search that leaves the years searched finds nothing.
            if (ce->error[0] != 0 || c.year > kCronLastSearchYear) return false;
            QX_ASSERT(!before(c, from));
            *out = c;
            return true;
        }
    }
    return false;
}
