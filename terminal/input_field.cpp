// Input fields (see input_field.h): the character classes and cycles, the
// text and amount edits with their key handling, formatting into masks and
// amounts, the output of a field on the text display or in a graphic font,
// the title label and the scrolling hint.
#include "terminal/input_field.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/qx_terminal.h"
#include "core/qx_text.h"
#include "core/qx_wait.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"

namespace {

// Keys are polled in 100 ms slices so the hint can keep scrolling while the field waits. A masked
// character is shown for kRevealMs, and the hint moves at most once every kHintStepMs.
constexpr uint32_t kKeyReadMs = 100;
constexpr uint32_t kRevealMs = 100;
constexpr uint32_t kHintStepMs = 300;
constexpr uint8_t kLetters = kClassLower | kClassUpper;

// The key cycles of Up and Down: digit, upper-case letters, lower-case
// letters (and key 1's dot); 0 and space; the symbols.
constexpr std::array<const char*, 11> kCycles{
    "1QZ.qz", "2ABCabc", "3DEFdef", "4GHIghi", "5JKLjkl", "6MNOmno",
    "7PRSprs", "8TUVtuv", "9WXYwxy", "0 ",     "*,@_\\/!#$%^&()+-=?<>:;",
};
// The first letter of the keys 2 to 9.
constexpr const char* kKeyLetters = "ADGJMPTW";

// Only these mask characters take input; every other mask character is copied into the output as
// it stands.
bool isEditable(char m) { return m == 'N' || m == 'L' || m == 'A' || m == '_'; }

// True when the low four bits, the character classes, hold the digits class and nothing else.
bool digitOnly(uint8_t classByte) { return (classByte & 0x0F) == kClassDigits; }

// Whether a class accepts a character.
bool allowed(char c, uint8_t classByte) {
    // The cast to unsigned char keeps the ctype functions from receiving a negative value.
    const auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) return classByte & kClassDigits;
    if (std::isupper(u)) return classByte & kClassUpper;
    if (std::islower(u)) return classByte & kClassLower;
    // A space is refused by a digits-only or masked class unless that class also has symbols. So
    // the '_' mask position takes a space and the 'N' position does not.
    if (c == ' ') return !(digitOnly(classByte) || (classByte & kClassMasked)) || (classByte & kClassSymbols);
    // Other characters from 33 to 122 need the symbols class; anything above 'z' is always
    // refused.
    return u > 32 && u <= 122 && (classByte & kClassSymbols);
}

// The mask character of an editable position, 0 past the last.
char maskAt(const char* mask, int position) {
    // n counts editable positions only. In the mask "NN/NN", position 2 is the 'N' after the '/'.
    for (int i = 0, n = 0; mask[i]; ++i) {
        if (!isEditable(mask[i])) continue;
        if (n++ == position) return mask[i];
    }
    return 0;
}

// The class of a position of the field.
uint8_t classAt(const InputField& f, int position) {
    // The low four bits of options are the field's own classes; a field without a mask uses them
    // at every position.
    const uint8_t base = f.options & 0x0F;
    if (!f.mask[0]) return base;
    // Letter positions of the mask follow the field's letter case when one is set, otherwise both
    // cases. A field with only kClassUpper makes 'L' accept upper case only.
    const uint8_t letters = (base & kLetters) ? (base & kLetters) : kLetters;
    switch (maskAt(f.mask, position)) {
        case 'N': return kClassDigits | kClassMasked;
        case 'L': return letters | kClassMasked;
        case 'A': return letters | kClassDigits | kClassMasked;
        case '_': return letters | kClassDigits | kClassSymbols | kClassMasked;
        default: return kClassMasked;  // past the mask: nothing
    }
}

// The alignment is kept in bits 4 and 5 of options.
int alignmentOf(const InputField& f) { return (f.options >> 4) & 0x3; }

// snprintf cuts a long text to fit and always ends it with a terminator; a null text becomes
// empty.
void copyText(char* to, size_t size, const char* from) { std::snprintf(to, size, "%s", from ? from : ""); }

// A folded copy of a text, as every text reaching the screen is.
void folded(const char* text, char* out, size_t size) {
    copyText(out, size, text);
    strNormalize(out);
}

// The graphic writer: the text in the field's font, in its pixel box.
void graphicOut(const InputField& f, const char* text) {
    // A text of only blanks, or an empty one, clears the pixel box instead of being drawn.
    if (std::strspn(text, " ") == std::strlen(text)) {
        QX_AreaClear(f.column, f.line, f.width, f.height, 0xFFFFFFFF);
        return;
    }
    while (*text && QX_GetStrFmtWidth(f.font, 0, text) > f.width) ++text;
    const int width = QX_GetStrFmtWidth(f.font, 0, text), height = QX_GetStrFmtHeight(f.font, 0, text);
    int x = f.column;
    if (alignmentOf(f) == kAlignRightField) x = f.column + f.width - width;
    else if (alignmentOf(f) == kAlignCentreField) x = f.column + (f.width - width) / 2;
    // The text is centred vertically in the box. A position that comes out negative, when the text
    // is wider or taller than the box, is drawn at 0.
    const int y = f.line + (f.height - height) / 2;
    QX_StrOutFmt(static_cast<uint16_t>(std::max(x, 0)), static_cast<uint16_t>(std::max(y, 0)), f.font, 0, f.colour,
                 text);
}

// A field's text on the screen: placed in its box by the alignment.
void fieldOut(const InputField& f, const char* text) {
    char shown[kFieldTextSize];
    folded(text, shown, sizeof shown);
    if (f.font[0]) {
        graphicOut(f, shown);
        return;
    }
    const int length = static_cast<int>(std::strlen(shown));
    const char* from = shown;
    int column = f.column;
    // When the text is too long, the start is cut: with width 8 and 10 characters, the first 2 are
    // skipped and no alignment applies.
    if (length > f.width) {
        from += length - f.width;  // the last characters that fit
    } else if (alignmentOf(f) == kAlignRightField) {
        column = f.column + f.width - length;
    } else if (alignmentOf(f) == kAlignCentreField) {
        column = f.column + (f.width - length) / 2;
    }
    // The text display takes one-byte line and column values, so a column above 255 draws nothing.
    if (*from && column <= 0xFF) QX_StrOut(static_cast<uint8_t>(f.line), static_cast<uint8_t>(column), 0, from);
}

void clearBox(const InputField& f) {
    char blanks[kFieldTextSize];
    // The blank count is capped at the buffer size, so a field wider than kFieldTextSize - 1 is
    // only partly cleared.
    const size_t n = std::min<size_t>(f.width, sizeof blanks - 1);
    std::memset(blanks, ' ', n);
    blanks[n] = '\0';
    if (f.font[0]) {
        graphicOut(f, blanks);
        return;
    }
    if (n && f.column <= 0xFF) QX_StrOut(static_cast<uint8_t>(f.line), static_cast<uint8_t>(f.column), 0, blanks);
}

// A key through the field's filter.
uint8_t filtered(const InputField& f, uint8_t key) { return key && f.keyFilter ? f.keyFilter(f, key) : key; }

// What ends a wait without a key: the terminal stopping (as cancelled), or
// no key able to come while the field has no time limit (as timed out);
// kInputNone to go on.
int endWithoutKey(const InputField& f, uint32_t idleSince) {
    // The time limit counts from idleSince, the last redraw. The unsigned subtraction still gives
    // the elapsed time when the tick counter wraps.
    if (QX_StopPending()) return kInputCancel;
    if (f.timeoutMs > 0) return QX_GetTicks() - idleSince >= static_cast<uint32_t>(f.timeoutMs) ? kInputTimeout : kInputNone;
    return QX_KeybKeysCanCome() ? kInputNone : kInputTimeout;
}

// ---- the hint ----

constexpr size_t kHintSize = 512;

// The one process-wide hint line. text holds the leading blanks plus the hint, scroll is the
// offset of the first character shown, and drawnAt paces the scrolling.
struct Hint {
    bool active = false;
    char text[kHintSize] = {};
    size_t length = 0;
    uint8_t style = 0;
    int width = 0;
    uint8_t line = 0;
    size_t scroll = 0;
    uint32_t drawnAt = 0;
};

Hint gHint;

void drawHint(size_t from) {
    char segment[kHintSize];
    // n is the smallest of the characters left after from, the line width and the buffer room. A
    // from at or past the end gives 0 characters and just clears the line.
    const size_t n = std::min<size_t>(std::min<size_t>(gHint.length - std::min(from, gHint.length), gHint.width),
                                      sizeof segment - 1);
    std::memcpy(segment, gHint.text + from, n);
    segment[n] = '\0';
    QX_LineClear(gHint.line, gHint.style);
    char shown[kHintSize];
    folded(segment, shown, sizeof shown);
    if (shown[0]) QX_StrOut(gHint.line, 0, gHint.style, shown);
    gHint.drawnAt = QX_GetTicks();
}

}  // namespace

// ---- classes and formats ----

char UIKeyForClass(uint8_t key, uint8_t classByte) {
    // Turns a key into the character the class allows for it, or 0 when the class has none.
    const bool digits = classByte & kClassDigits, lower = classByte & kClassLower, upper = classByte & kClassUpper,
               symbols = classByte & kClassSymbols, masked = classByte & kClassMasked;
    auto letter = [&](char upperCase) -> char {
        if (upper) return upperCase;
        if (lower) return static_cast<char>(std::tolower(static_cast<unsigned char>(upperCase)));
        return 0;
    };
    // Key '0' gives the digit when digits are allowed; otherwise it gives a space, except in a
    // digits-only or masked class.
    if (key == '0') return digits ? '0' : (digitOnly(classByte) || masked ? 0 : ' ');
    // Key '1' tries, in order, the digit, 'Q', '.' and 'q'.
    if (key == '1') return digits ? '1' : upper ? 'Q' : symbols ? '.' : lower ? 'q' : 0;
    // Keys 2 to 9 in a class without digits give their key's first letter: '5' gives 'J', or 'j'
    // when only lower case is allowed.
    if (key >= '2' && key <= '9') return digits ? static_cast<char>(key) : letter(kKeyLetters[key - '2']);
    if (key >= 'A' && key <= 'Z') return letter(static_cast<char>(key));
    if (key >= 'a' && key <= 'z')
        return lower ? static_cast<char>(key) : upper ? static_cast<char>(std::toupper(key)) : 0;
    if (key == ' ') return allowed(' ', classByte) ? ' ' : 0;
    // Control characters and anything above 'z' are never accepted.
    if (key <= 32 || key > 122) return 0;
    return symbols ? static_cast<char>(key) : 0;
}

// Finds the first cycle that holds c and keeps only the members the class allows, then steps one
// place with wrap-around. With upper case only, "2ABCabc" becomes "ABC": Up from 'B' gives 'C',
// and Down from 'A' gives 'C'.
char UICycle(char c, uint8_t classByte, bool up) {
    for (const char* cycle : kCycles) {
        // The c == '\0' test is needed because strchr also finds the terminator of every cycle.
        if (!std::strchr(cycle, c) || c == '\0') continue;
        char members[32];
        int n = 0, at = -1;
        for (const char* p = cycle; *p; ++p) {
            if (!allowed(*p, classByte)) continue;
            if (*p == c) at = n;
            members[n++] = *p;
        }
        // A character the class does not allow is returned unchanged, as is one found in no cycle.
        if (at < 0) return c;
        return members[(at + (up ? 1 : n - 1)) % n];
    }
    return c;
}

int UIRealInputSize(const char* mask, int maxLength) {
    // Without a mask, maxLength is used when it is between 1 and kFieldMaxLength, otherwise
    // kFieldMaxLength.
    if (!mask || !mask[0]) return maxLength > 0 && maxLength <= kFieldMaxLength ? maxLength : kFieldMaxLength;
    int editable = 0;
    // The input length is the number of editable mask characters, capped at kFieldMaxLength:
    // "NN/NN" gives 4.
    for (const char* p = mask; *p; ++p) editable += isEditable(*p);
    return std::min(editable, kFieldMaxLength);
}

void UIFormatString(const char* value, const char* mask, char fill, bool showLast, int alignment, char* out) {
    const int length = static_cast<int>(std::strlen(value));
    char shown[kFieldTextSize];
    copyText(shown, sizeof shown, value);
    // fill replaces every character, for example for a PIN, except the last one when showLast asks
    // for it to be revealed.
    if (fill)
        for (int i = 0; i < length; ++i)
            if (!(showLast && i == length - 1)) shown[i] = fill;
    if (!mask || !mask[0]) {
        copyText(out, kFieldTextSize, shown);
        return;
    }
    copyText(out, kFieldTextSize, mask);
    const int total = static_cast<int>(std::strlen(out));
    // Right alignment fills the editable positions from the end. The value "12" in the mask
    // "NN/NN" gives "  /12"; left alignment gives "12/  ". Too long a value keeps its last
    // characters on the right and its first on the left.
    if (alignment == kAlignRightField) {
        int next = length - 1;
        for (int i = total - 1; i >= 0; --i)
            if (isEditable(out[i])) out[i] = next >= 0 ? shown[next--] : ' ';
    } else {
        int next = 0;
        for (int i = 0; i < total; ++i)
            if (isEditable(out[i])) out[i] = next < length ? shown[next++] : ' ';
    }
}

void UIFormatNumber(const char* digits, int decimals, char decimalSeparator, char thousandsSeparator, char* out,
                    size_t size) {
    // digits is a run of digits with an optional leading '-', the form that UIAmountDigits
    // produces.
    const bool negative = digits[0] == '-';
    const char* number = digits + (negative ? 1 : 0);
    const int length = static_cast<int>(std::strlen(number));
    decimals = std::clamp(decimals, 0, kAmountMaxDigits);
    char fraction[kAmountMaxDigits + 1];
    // The fraction is the last `decimals` digits, padded with zeros in front: "5" with 2 decimals
    // gives "05".
    for (int i = 0; i < decimals; ++i) {
        const int from = length - decimals + i;
        fraction[i] = from >= 0 ? number[from] : '0';
    }
    fraction[decimals] = '\0';
    const int whole = std::max(length - decimals, 0);
    char integer[2 * kAmountMaxDigits + 2];
    int at = 0;
    for (int i = 0; i < whole; ++i) {
        // A separator goes before each group of three counted from the right. "123456" with 2
        // decimals, '.' and ',' gives "1,234.56".
        if (i > 0 && (whole - i) % 3 == 0) integer[at++] = thousandsSeparator;
        integer[at++] = number[i];
    }
    // With no whole digits the integer part is "0", so "5" gives "0.05".
    if (at == 0) integer[at++] = '0';
    integer[at] = '\0';
    if (decimals > 0) std::snprintf(out, size, "%s%s%c%s", negative ? "-" : "", integer, decimalSeparator, fraction);
    else std::snprintf(out, size, "%s%s", negative ? "-" : "", integer);
}

// The '-' is kept only as the first character and only when negatives are allowed. Other
// non-digits are skipped and leading zeros dropped, so "007" gives "7" and "0" gives an empty
// string.
void UIAmountDigits(const char* text, bool negativeAllowed, int maxDigits, char* out, size_t size) {
    size_t at = 0;
    bool leading = true;
    int digits = 0;
    const char* p = text ? text : "";
    if (*p == '-') {
        if (negativeAllowed && at + 1 < size) out[at++] = '-';
        ++p;
    }
    for (; *p && at + 1 < size && digits < maxDigits; ++p) {
        if (*p < '0' || *p > '9') continue;  // only digits are kept
        if (leading && *p == '0') continue;
        leading = false;
        out[at++] = *p;
        ++digits;
    }
    out[at] = '\0';
}

// ---- edits ----

int UIInputString(const InputField& f, char* result) {
    // The length is the mask's editable count, or maxLength, or kFieldMaxLength when maxLength is
    // 0.
    const int length = f.mask[0] ? UIRealInputSize(f.mask, 0) : (f.maxLength ? f.maxLength : kFieldMaxLength);
    const uint8_t baseClass = (f.options & 0x0F) | (f.mask[0] ? kClassMasked : 0);
    const bool displayOnly = f.mode == kFieldDisplayOnly;
    char value[kFieldTextSize];
    copyText(value, sizeof value, f.initial);
    // The initial text is cut to the length the field can take.
    value[std::min<size_t>(static_cast<size_t>(length), std::strlen(value))] = '\0';
    QX_KeybClear();
    bool redraw = true;
    uint8_t lastKey = 0;
    uint32_t drawnAt = QX_GetTicks();
    int outcome = kInputNone;
    while (outcome == kInputNone) {
        // The hint is offered a step on each pass, about every key wait; UIShowHint paces it
        // itself.
        UIShowHint(true);
        if (redraw) {
            drawnAt = QX_GetTicks();
            clearBox(f);
            char shown[kFieldTextSize];
            // The reveal: with a fill and a letter or symbol class, except right after Backspace,
            // the value is shown for 100 ms with its last character in clear, then drawn again
            // fully masked. Digits-only fields never reveal.
            if (f.fill && lastKey != kKeyBackspace && (baseClass & (kLetters | kClassSymbols)) && value[0]) {
                UIFormatString(value, f.mask, f.fill, true, alignmentOf(f), shown);
                fieldOut(f, shown);
                QX_Delay(kRevealMs);
            }
            UIFormatString(value, f.mask, f.fill, false, alignmentOf(f), shown);
            fieldOut(f, shown);
            redraw = false;
        }
        const uint8_t key = filtered(f, QX_GetKey(kKeyReadMs));
        if (!key) {
            outcome = endWithoutKey(f, drawnAt);
            continue;
        }
        const size_t used = std::strlen(value);
        switch (key) {
            case kKeyLeft: outcome = kInputLeft; break;
            case kKeyRight: outcome = kInputRight; break;
            case kKeyEscape: outcome = kInputCancel; break;
            case kKeyEnter:
                // The result is the value placed in the mask without fill, so the mask's literal
                // characters are in it and unfilled positions are blanks.
                UIFormatString(value, f.mask, 0, false, alignmentOf(f), result);
                outcome = kInputOk;
                break;
            default:
                if (displayOnly) break;
                // Up and Down change the last character through its cycle instead of adding one.
                // The new character also passes the filter, and a 0 from the filter keeps the old
                // one.
                if (key == kKeyUp || key == kKeyDown) {
                    if (used == 0) break;
                    const char next = UICycle(value[used - 1], classAt(f, static_cast<int>(used) - 1), key == kKeyUp);
                    const uint8_t given = filtered(f, static_cast<uint8_t>(next));
                    if (given) value[used - 1] = static_cast<char>(given);
                } else if (key == kKeyBackspace) {
                    if (used) value[used - 1] = '\0';
                } else if (const char c = UIKeyForClass(key, classAt(f, static_cast<int>(used)));
                           c && used < static_cast<size_t>(length)) {
                    value[used] = c;
                    value[used + 1] = '\0';
                }
                // Any editing key redraws and so restarts the time limit, even one that changed
                // nothing. In display-only mode the break above skips this.
                redraw = true;
                break;
        }
        // Remembered so that the reveal is skipped on the redraw after a Backspace.
        lastKey = key;
    }
    UIDestroyHint();
    return outcome;
}

int UIInputNumber(const InputField& f, char* result) {
    // maxDigits is maxLength when it is between 1 and kAmountMaxDigits, otherwise
    // kAmountMaxDigits.
    const int maxDigits = f.maxLength >= 1 && f.maxLength <= kAmountMaxDigits ? f.maxLength : kAmountMaxDigits;
    const bool displayOnly = f.mode == kFieldDisplayOnly;
    // Room for the sign, kAmountMaxDigits digits and the terminator.
    char value[kAmountMaxDigits + 2];
    UIAmountDigits(f.initial, f.negativeAllowed, maxDigits, value, sizeof value);
    QX_KeybClear();
    bool redraw = true;
    uint32_t drawnAt = QX_GetTicks();
    char shown[2 * kAmountMaxDigits + 8];
    int outcome = kInputNone;
    while (outcome == kInputNone) {
        UIShowHint(true);
        // The value is formatted on every pass, so Enter always returns the current formatted
        // text.
        UIFormatNumber(value, f.decimals, f.decimalSeparator, f.thousandsSeparator, shown, sizeof shown);
        if (redraw) {
            drawnAt = QX_GetTicks();
            // Right-aligned in the box's width: blanks before, the last
            // characters that fit.
            char line[kFieldTextSize];
            // The amount is right-aligned in at most kFieldMaxLength columns: "1,234.56" in width
            // 10 gets 2 blanks. A longer text keeps its last `width` characters.
            const int length = static_cast<int>(std::strlen(shown)), width = std::min<int>(f.width, kFieldMaxLength);
            const int blanks = std::max(width - length, 0);
            std::memset(line, ' ', static_cast<size_t>(blanks));
            copyText(line + blanks, sizeof line - static_cast<size_t>(blanks), shown + std::max(length - width, 0));
            strNormalize(line);
            // Amounts are always written on the text display, even when the field has a font.
            if (width > 0 && f.column <= 0xFF)
                QX_StrOut(static_cast<uint8_t>(f.line), static_cast<uint8_t>(f.column), 0, line);
            redraw = false;
        }
        const uint8_t key = filtered(f, QX_GetKey(kKeyReadMs));
        if (!key) {
            outcome = endWithoutKey(f, drawnAt);
            continue;
        }
        size_t used = std::strlen(value);
        // The digit count leaves out the sign.
        const int digits = static_cast<int>(used) - (value[0] == '-' ? 1 : 0);
        switch (key) {
            case kKeyLeft: outcome = kInputLeft; break;
            case kKeyRight: outcome = kInputRight; break;
            case kKeyEscape: outcome = kInputCancel; break;
            case kKeyEnter:
                // The result is the formatted text with its separators, not the raw digits.
                copyText(result, kFieldTextSize, shown);
                outcome = kInputOk;
                break;
            default:
                if (displayOnly) break;
                if (key == kKeyBackspace) {
                    if (used) value[used - 1] = '\0';
                } else if (key == kKeyAlpha && f.negativeAllowed) {
                    if (value[0] == '-') std::memmove(value, value + 1, used);
                    else if (used + 1 < sizeof value) {
                        std::memmove(value + 1, value, used + 1);
                        value[0] = '-';
                    }
                } else if (key >= '0' && key <= '9') {
                    // A 0 is never the first digit, so no leading zeros build up.
                    if (key == '0' && digits == 0) {
                        if (value[0] == '-') value[0] = '\0';  // a 0 after a lone '-' takes the sign away
                    } else if (digits < maxDigits && used + 1 < sizeof value) {
                        value[used] = static_cast<char>(key);
                        value[used + 1] = '\0';
                    }
                }
                redraw = true;
                break;
        }
    }
    UIDestroyHint();
    return outcome;
}

void UIShowTextField(const InputField& f, const char* text) {
    char shown[kFieldTextSize];
    // The text is formatted as the edit would show it, with mask, fill and alignment, without
    // waiting for keys.
    UIFormatString(text ? text : "", f.mask, f.fill, false, alignmentOf(f), shown);
    clearBox(f);
    fieldOut(f, shown);
}

// ---- label and hint ----

void UIShowLabel(const char* text, uint8_t style) {
    QX_LineClear(0, style);
    char trimmed[kFieldTextSize];
    const char* from = text ? text : "";
    while (*from == ' ') ++from;
    copyText(trimmed, sizeof trimmed, from);
    size_t length = std::strlen(trimmed);
    while (length && trimmed[length - 1] == ' ') trimmed[--length] = '\0';
    const int width = QX_TerminalDef(QX_TERMDEF_COLUMNS);
    int column = 0;
    if (static_cast<int>(length) >= width) trimmed[std::max(width, 0)] = '\0';
    else column = width / 2 - static_cast<int>(length) / 2;
    strNormalize(trimmed);
    if (trimmed[0]) QX_StrOut(0, static_cast<uint8_t>(column), style, trimmed);
}

void UISetupHint(const char* text, uint8_t style) {
    // Any earlier hint is dropped; the new one is placed on the last usable line.
    UIDestroyHint();
    gHint.style = style;
    gHint.width = QX_TerminalDef(QX_TERMDEF_COLUMNS);
    const int usable = QX_TerminalDef(QX_TERMDEF_USABLE_LINES);
    gHint.line = static_cast<uint8_t>(usable > 0 ? usable - 1 : 0);
    const char* t = text ? text : "";
    const size_t length = std::strlen(t);
    // A long hint scrolls in from the middle of the line; a short one is centred.
    const size_t lead = static_cast<int>(length) > gHint.width ? static_cast<size_t>(gHint.width / 2)
                                                               : static_cast<size_t>((gHint.width - static_cast<int>(length)) / 2);
    const size_t room = sizeof gHint.text - 1;
    const size_t blanks = std::min(lead, room);
    std::memset(gHint.text, ' ', blanks);
    const size_t kept = std::min(length, room - blanks);
    std::memcpy(gHint.text + blanks, t, kept);
    gHint.length = blanks + kept;
    gHint.text[gHint.length] = '\0';
    gHint.scroll = 0;
    gHint.active = true;
    drawHint(0);
}

void UIShowHint(bool scroll) {
    // Nothing is drawn within kHintStepMs of the last draw, so callers can call this as often as
    // they like.
    if (!gHint.active || QX_GetTicks() - gHint.drawnAt < kHintStepMs) return;
    if (scroll && static_cast<int>(gHint.length) > gHint.width) {
        // Each step moves one character and goes back to the start after the end. A hint that
        // fits, or a call without scroll, is redrawn from the start.
        gHint.scroll = gHint.scroll + 1 >= gHint.length ? 0 : gHint.scroll + 1;
        drawHint(gHint.scroll);
    } else {
        drawHint(0);
    }
}

// Resets every hint field, active included, so later UIShowHint calls draw nothing. The line
// already drawn stays on the screen.
void UIDestroyHint() { gHint = Hint{}; }
