// The screens of the Dialogs library, drawn with the terminal display and
// read with the terminal keyboard (terminal/keyboard.h): the message screen,
// the question screen and the error screen. Rows are counted in the
// application's usable lines; on a display of any size the screens keep at
// least one row.
#pragma once

#include <cstdint>

// Message screen: the text divided into lines of the display width (line
// feed as separator), written from line 0 up to and including the first
// empty line. Then a wait of `seconds`, or, for 0, key reads of 60 s each (no
// key counts as ESC) until Enter, ESC, F1-F4 or '1'-'4'. A null text returns
// at once.
void Wmls_utilMsgDisplay(const char* text, uint32_t seconds);

// Question screen: the title centred and underlined on line 0, the labels in
// reverse video on the last line (displays of two lines or more), the text
// word-wrapped on the lines between. True for Enter, F1, F2, '1' and '2';
// false for ESC, F3, F4, '3', '4' and when no key can come. The display is
// cleared afterwards.
bool Wmls_utilQuestion(const char* title, const char* okLabel, const char* cancelLabel, const char* text);

// Error screen: the message accent-folded and split into lines of the display
// width (at most 124), under the title "CODIGO: <code>" when code is not 0,
// shown by the paged message screen with centred lines, at least 1000 ms per
// page, pages of at most 2000 ms, any key ending it. Nothing for an empty
// message with code 0.
void Wmls_utilErrorScreen(uint32_t code, const char* message, int32_t timeMs);
