// The decimal calculator's numbers: reading the texts scripts give ('.' and
// ',' both taken as the decimal separator) and printing results with six
// decimals and a comma ("%lf", then every '.' made ','). A result that is
// not a finite number (a division by zero, an overflowing power, the power
// of a negative base to a fractional exponent) has no text: the calculator
// answers invalid for it.
#pragma once

#include <cstddef>
#include <string_view>

// Reads a number: optional blanks, an optional sign, digits with at most one
// separator ('.' or ','; digits on at least one side), an optional exponent
// ('e' or 'E', optional sign, digits), optional blanks. Nothing else is a
// number: false for an empty text, "1.234,56", "inf", "0x10" and the like.
bool CalcParse(std::string_view text, double* value);

// The length of the printed result ("%lf" of value, without the NUL), or 0
// when the value is not finite.
size_t CalcFormattedLength(double value);
// Prints the result into out, which holds CalcFormattedLength(value) + 1
// bytes: "%lf" with ',' for the decimal point.
void CalcFormat(double value, char* out, size_t size);
