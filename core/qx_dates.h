// Packed dates and times and the date utilities of the terminal.
//
// Date word: bits 15-9 the year minus 1980, bits 8-5 the month, bits 4-0 the
// day. Time word: bits 15-11 the hour, bits 10-5 the minute, bits 4-0 the
// seconds divided by 2.
//
// Date texts are 10 characters: the day in positions 0-1, the month in 3-4,
// the year in 6-9; positions 2 and 5 may hold any character ("24/02/2023").
#pragma once

#include <cstdint>

inline constexpr uint16_t QX_PackDate(uint16_t year, uint8_t month, uint8_t day) {
    return static_cast<uint16_t>((((year - 1980u) & 0x7Fu) << 9) | ((month & 0x0Fu) << 5) | (day & 0x1Fu));
}
inline constexpr uint16_t QX_PackTime(uint8_t h, uint8_t m, uint8_t s) {
    return static_cast<uint16_t>(((h & 0x1Fu) << 11) | ((m & 0x3Fu) << 5) | ((s / 2u) & 0x1Fu));
}

bool Bissexto(uint16_t year);  // Gregorian leap year
uint8_t QX_DaysInMonth(uint8_t month, uint16_t year);  // 0 for a month outside 1..12


// Date word of a 10-character date text; 0 for a null text or any other length.
uint16_t ConvDataAscWord(const char* text);
// "HH:MM" of a time word into out (6 bytes at least); returns out.
char* ConvHoraWordAsc(uint16_t time, char* out);

// True when a date text holds a year from 1992 to 2091, a month from 1 to 12
// and a day from 1 to the month's length.
bool DataValida(const char* text);
// Days between two date words, whichever is earlier.
uint32_t DiferencaDeDatas(uint16_t a, uint16_t b);
// Day of the week of a date text: 1 Sunday .. 7 Saturday, counted from the
// reference day 7 October 1997 (a Tuesday). 0 for a text that is not a date text.
uint8_t DiaDaSemana(const char* text);
// The date word as eight digits, day, month and four-digit year ("24022023"),
// into dst (9 bytes at least). format and flags select that form (0); returns dst.
char* DateFormat(uint16_t date, int format, char* dst, int flags);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (negative before).
int64_t QX_DaysFromCivil(int64_t year, unsigned month, unsigned day);
