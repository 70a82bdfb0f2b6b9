// Terminal display functions used by the application thread. In text and
// unit-test modes there is no screen: the calls keep the display's text model
// (what a screen would show) and draw nothing.
#pragma once

#include <cstdint>

void QX_DispClear();
void QX_LineClear(uint8_t line, uint8_t column);
void QX_StrOut(uint8_t line, uint8_t column, uint8_t style, const char* text);

// Text of one display line as the model holds it (for tests and diagnostics).
const char* QX_DispLineText(uint8_t line);
