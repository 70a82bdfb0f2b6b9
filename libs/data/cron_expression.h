// Cron expressions of seven fields (seconds, minutes, hours, day of month,
// month, day of week, year): parsing into sets of allowed values and the
// search for the next instant, at or after a given one, that an expression
// allows. Nothing here knows of value cells; the script module
// ("package://libs#cron/cron.wmlsc", cron_module.cpp) wraps it.
//
// An expression object lives in the terminal arena. Each field's values are
// a sorted set without repeats (a value given twice is kept once, which no
// search can tell apart from keeping it twice). Two markers live in the
// sets: 99 stands for every value ('*' without an increment) and 98 for no
// specific value ('?').
//
// Guarantees of the search: it never reads a value of an empty set (a field
// whose only item added nothing, such as 'L' in the seconds field, gives no
// fire time); a fire time is never before the given instant; it ends for
// every expression (each pass moves the candidate forward and the years are
// bounded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Field numbers.
enum CronField : int {
    kCronSeconds = 0,
    kCronMinutes = 1,
    kCronHours = 2,
    kCronDayOfMonth = 3,
    kCronMonth = 4,
    kCronDayOfWeek = 5,
    kCronYear = 6,
};
inline constexpr int kCronFields = 7;

inline constexpr uint16_t kCronEvery = 99;       // '*'
inline constexpr uint16_t kCronNoSpecific = 98;  // '?'
// Years the search looks at (the year field accepts up to 2091).
inline constexpr int kCronFirstYear = 1992;
inline constexpr int kCronLastSearchYear = 2090;
// The longest number text inside an item; a longer one rejects the item.
inline constexpr size_t kCronMaxDigits = 9;

// One field's allowed values, ascending, each once. The largest field (the
// year, 100 values) and both markers fit.
struct CronSet {
    static constexpr int kCapacity = 104;
    uint16_t values[kCapacity];
    uint8_t count;
};

struct CronExpressionObject {
    char* expression;  // the text given (arena copy), null for the empty text
    char error[128];   // empty while the expression is valid
    bool valid;
    bool lastDayOfMonth;  // 'L' in the day-of-month field
    bool nearestWeekday;  // 'W' in the day-of-month field
    bool lastDayOfWeek;   // 'L' after a day in the day-of-week field
    CronSet sets[kCronFields];
    int nthDayOfWeek;  // 0, or 1 to 5 ('#' in the day-of-week field)
};

// A calendar instant as the search handles it.
struct CronInstant {
    int year, month, day, hour, minute, second;
};

// Creates an expression object and parses text into it. Null only when
// memory runs out; otherwise check valid (error holds the reason).
CronExpressionObject* CronExpression(std::string_view text);
// Parses text into a new object (empty sets, empty error). True when the
// text was read to the end; false with error set, or with error empty for a
// rejected item (CronExpression then says "Unexpected expression").
bool CE_BuildExpression(CronExpressionObject* ce, std::string_view text);
// Parses one item of a field; false rejects the item.
bool CE_StoreExpressionVals(CronExpressionObject* ce, std::string_view item, int field);
// The part of a number item after its digits (at position `at`): a range, an
// increment, '#', 'L' or 'W'. False rejects the item.
bool CE_checkNext(CronExpressionObject* ce, std::string_view item, size_t at, int value, int field);
// Adds a value (end -1, increment 0 or -1) or the values start, start +
// increment, ... up to end (a field's minimum and maximum stand for 99 and
// -1) to a field's set. False rejects the item.
bool CE_addToSet(CronExpressionObject* ce, int value, int end, int increment, int field);
// The next fire time at or after `from`: true with *out set; false when none
// is found (a search that meets an illegal month leaves its text in error).
// A `from` that is not a calendar instant finds nothing.
bool CE_getExpressionNextFireDate(CronExpressionObject* ce, const CronInstant& from, CronInstant* out);
// Frees the object and its texts (the destroy action of its external).
void CE_CronExpressionDestroy(void* object);

// Day of the week of a date: 1 Sunday ... 7 Saturday.
int CronDayOfWeek(int year, int month, int day);
