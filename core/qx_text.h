// Text utilities: plain byte-string functions shared by the String library and
// by the display, keyboard, dialog, printer, PIN pad, resource and typed-value
// code. Texts are zero-terminated ISO 8859-1 byte strings.
//
// Field functions take a buffer *size* that includes the terminating zero: the
// field width is size - 1, at most 254 (a larger size is taken as 255). They
// all accept dst == src (aligning a line in place). Blanks are byte 32.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kQxTextMaxWidth = 254;

// ---- copying and trimming -------------------------------------------------
// Copies at most n bytes, stopping after a zero byte; when n bytes were copied
// without a zero, writes a zero at dst[n] (dst holds n + 1 bytes). A null src
// or n = 0 gives the empty string. Returns dst.
char* strNCopy(char* dst, const char* src, size_t n);
// dst = src without trailing bytes c (a text made only of c keeps its first byte).
char* strTrim(const char* src, char* dst, char c);
// dst = src without leading and trailing bytes c.
char* strTrimAll(const char* src, char* dst, char c);

// ---- fields ------------------------------------------------------------------
// src right-aligned in a field of size - 1 bytes, padded on the left with fill;
// a longer src keeps its first size - 1 bytes.
char* strLeft(const char* src, size_t size, char* dst, char fill);
// src left-aligned, padded on the right with fill; a longer src keeps its first size - 1 bytes.
char* strRight(const char* src, size_t size, char* dst, char fill);
// src (cut to size - 1, trimmed of blanks) centred with blanks; an odd free
// width puts the extra blank on the right.
char* strCentre(const char* src, size_t size, char* dst);
// src cut to size - 1 and trimmed; runs of blanks reduced to one; then blanks
// added to the gaps between words, one per gap per pass, from the rightmost gap
// leftwards, until the text fills size - 1 bytes (a single word is left as it is).
char* strJustify(const char* src, size_t size, char* dst);

enum : int {
    QX_ALIGN_CENTRE = 1,
    QX_ALIGN_LEFT = 2,     // strLeft: right-aligned, blanks on the left
    QX_ALIGN_RIGHT = 3,    // strRight: left-aligned, blanks on the right
    QX_ALIGN_JUSTIFY = 4,
};
// how 1 strCentre, 2 strLeft, 3 strRight (2 and 3 pad with blanks), 4
// strJustify; any other value copies the first size - 1 bytes.
char* strAlign(const char* src, size_t size, char* dst, int how);

// ---- breaking text into lines -------------------------------------------------
// Fills a grid of `rows` lines of width + 1 bytes (zeroed first) from the text
// trimmed of blanks: each line takes up to `width` bytes (at most 254), ending
// early at the byte `sep` (consumed); a line that would cut a word is shortened
// to its last blank (a word longer than the line is cut); each line is aligned
// with strAlign(line, width + 1, line, how); blanks at the start of the next
// line are skipped. Returns the number of lines filled.
int strDivideLines(const char* text, char* grid, int rows, int width, char sep, int how);
// The same, but the lines are stored back to back, `width` bytes apart, in one
// text (the buffer holds rows * width + 1 bytes and is zeroed first); a line is
// also taken whole when the byte right after its `width` bytes is `sep` (the sep
// is consumed). Every line but the last is padded with blanks to `width`, so the
// text stays one piece. Returns the number of lines stored.
int strConcatLines(const char* text, char* buffer, int rows, int width, char sep, int how);
// Splits the text (trimmed of blanks) into a new array of new lines (arena
// blocks; release them with strFreeLines) and returns their number (0 on
// failure or for an empty text, with *lines null). See qx_text.cpp for the rules.
int strBufferToLines(const char* text, char*** lines, char sep, int width);
void strFreeLines(char*** lines, int count);

// ---- digits ------------------------------------------------------------------------
// Packs a run of decimal digits two per byte, first digit in the high half;
// stops at the first non-digit; an odd count leaves the last low half 0.
// Returns the number of bytes written.
size_t strA2B(const char* digits, uint8_t* bcd);
// Unpacks count digits (high half first) into text, closed with a zero.
char* strB2A(size_t count, const uint8_t* bcd, char* text);
// Value of a hexadecimal digit (either case), -1 for any other byte.
int qxHexValue(char c);
// Converts pairs of hexadecimal digits (either case) into at most n bytes,
// stopping at the first invalid digit. Returns the number of bytes written.
size_t strA2H(const char* hex, uint8_t* bytes, size_t n);
// Writes two hexadecimal digits per byte (upper case when `upper`), closed with a zero.
char* strH2A(const uint8_t* bytes, size_t n, char* text, bool upper);

// ---- character tables (ISO 8859-1) ---------------------------------------------------------
// Case mapping of the ASCII letters and the 25 accented pairs
// (àÀ áÁ âÂ ãÃ äÄ çÇ èÈ éÉ êÊ ëË ìÌ íÍ îÎ ïÏ ñÑ òÒ óÓ ôÔ õÕ öÖ ùÙ úÚ ûÛ üÜ ýÝ).
uint8_t qxToLower(uint8_t c);
uint8_t qxToUpper(uint8_t c);
// ASCII letters and the accented letters of the case pairs.
bool qxIsLetter(uint8_t c);
// The 51 accented bytes to their plain letters; 0xAE and 0xA9 to a blank.
uint8_t qxNormalizeByte(uint8_t c);
// The normalize mapping in place. Returns text.
char* strNormalize(char* text);
// count bytes c followed by a zero (count at most 255). Returns buffer.
char* utilReplicate(char* buffer, char c, size_t count);

// ---- codecs -------------------------------------------------------------------------------
// ISO 8859-1 byte to EBCDIC (IBM code page 1047).
uint8_t qxLatin1ToEbcdic(uint8_t c);
// Base64 (RFC 4648 alphabet, "=" padding, no line breaks). qxBase64Size gives
// the output length; qxBase64Encode writes it (no zero) and returns it.
size_t qxBase64Size(size_t n);
size_t qxBase64Encode(const uint8_t* data, size_t n, char* out);
// UTF-8 to ISO 8859-1: a lead byte 110xxxxx followed by a continuation byte
// becomes the continuation byte, plus 64 when the lead byte is odd; any other
// byte >= 0x80 and the continuation bytes after it become 0xBF. out holds at
// least n bytes (the text only shrinks; out may be in); a null out only counts.
// Returns the new length.
size_t qxUtf8ToLatin1(const uint8_t* in, size_t n, uint8_t* out);
