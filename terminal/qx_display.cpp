#include "terminal/qx_display.h"

#include <cstring>

#include "core/qx_terminal.h"

namespace {

constexpr int kMaxRows = 32;
constexpr int kMaxCols = 64;
char gLines[kMaxRows][kMaxCols + 1];

int rows() {
    int r = QX_TerminalDef(4);
    return r > kMaxRows ? kMaxRows : r;
}
int cols() {
    int c = QX_TerminalDef(0);
    return c > kMaxCols ? kMaxCols : c;
}

}  // namespace

void QX_DispClear() {
    for (int r = 0; r < kMaxRows; ++r) gLines[r][0] = 0;
}

void QX_LineClear(uint8_t line, uint8_t column) {
    if (line >= rows() || column >= cols()) return;
    gLines[line][column] = 0;
}

void QX_StrOut(uint8_t line, uint8_t column, uint8_t style, const char* text) {
    if (!text || style > 2 || line >= rows() || column >= cols()) return;
    char* l = gLines[line];
    size_t cur = std::strlen(l);
    while (cur < column) l[cur++] = ' ';
    size_t n = std::strlen(text);
    size_t room = static_cast<size_t>(cols() - column);
    if (n > room) n = room;
    std::memcpy(l + column, text, n);
    if (column + n > cur) l[column + n] = 0;
}

const char* QX_DispLineText(uint8_t line) { return line < kMaxRows ? gLines[line] : ""; }
