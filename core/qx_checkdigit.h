// Check-digit calculator of the terminal: the weighted-sum methods 0 to 13
// used by bank slips, account numbers and document numbers, and method 255
// (no check).
//
// Positions count from 0 at the left. dvCalc visits the digits from position
// length - 1 down to 0, skipping position skip, and gives the check digit as a
// character '0' to '9'. Positions past the end of the text are not visited.
#pragma once

#include <cstdint>

char dvCalc(const char* text, int length, int skip, int method);
// True when the digit(s) at position match what dvCalc computes for the method.
bool dvCheck(const char* text, int length, int position, int method);
