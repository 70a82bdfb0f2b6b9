// INI sessions: one section of an INI text read into a list of texts.
#pragma once

#include <cstdint>

struct QxStream;
struct TList;

// Reads the section from the start of the stream into list (a longString
// list): key, value, key, value ... in file order. A line holding "="
// gives the key (the text before it) and the value (the text after it up to
// the end of the line); with trim, trailing spaces are removed from both
// (the value's leading spaces are kept). Line starts skip CR, LF and
// spaces; "#" starts a comment line; the section ends at the next "[" line
// or the end of the stream. Keys, values and section names longer than the
// 1024-byte read window are cut, and the rest of their line is skipped.
// False when the stream can't be read; an absent section leaves the list empty.
bool WS_ResINI_StreamGetSession(QxStream* stream, const char* section, TList* list, bool trim);
// The same for a file name, resolved through the resource functions.
bool WS_ResINI_FilenameGetSession(const char* fileName, const char* section, TList* list, bool trim);
