// Size of the terminal's text display as the terminal services report it
// (QX_TerminalDef items 0, 1 and 4). Text and unit-test modes keep the
// built-in 21 x 8; window mode sets the skin's columns and lines before the
// application thread starts.
#pragma once

#include <cstdint>

void QX_SetDisplayGeometry(uint16_t columns, uint16_t lines);
uint16_t QX_DisplayColumns();
uint16_t QX_DisplayLines();
// Lines reserved at the top for the status bar (0 or 1): the application
// then has QX_DisplayLines() - reserved usable lines.
void QX_SetDisplayReservedLines(uint16_t reserved);
uint16_t QX_DisplayUsableLines();
