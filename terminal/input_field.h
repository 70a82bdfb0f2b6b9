// Input fields of the data-entry screens: an editable text field with an
// optional mask, classes of allowed characters, a password character and an
// alignment; an editable amount with decimal and thousands separators; the
// read-only display and formatting of such fields; the title label and the
// scrolling hint line. The input field module (libs/ui/input_module.cpp)
// fills an InputField from its arguments and calls these.
//
// An edit works on the field record its caller owns (one per call, on the
// caller's stack), so a key callback that runs a script which starts another
// edit, or shows another field, never changes the record of the edit in
// progress. The hint is process-wide: an edit destroys it when it ends.
//
// Texts are ISO 8859-1; every text is accent-folded (strNormalize) before it
// reaches the screen. Fields are at most 255 characters: a mask with more
// editable positions counts as 255.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the edits (and the values of the module's RET_ functions).
enum : int {
    kInputNone = 0,
    kInputOk = 1,
    kInputCancel = 2,
    kInputTimeout = 3,
    kInputLeft = 4,
    kInputRight = 5,
    kInputHome = 6,
};

// Character classes: what a position of a field accepts.
enum : uint8_t {
    kClassDigits = 0x01,
    kClassLower = 0x02,
    kClassUpper = 0x04,
    kClassSymbols = 0x08,
    kClassMasked = 0x10,
};
// Alignment in the options byte (bits 4-5).
enum : uint8_t {
    kAlignLeftField = 0,
    kAlignRightField = 1,
    kAlignCentreField = 2,
};

inline constexpr size_t kFieldTextSize = 256;  // 255 characters and the NUL
inline constexpr int kFieldMaxLength = 255;
inline constexpr int kAmountMaxDigits = 10;
inline constexpr int kFieldDisplayOnly = 1;

struct InputField;
// Passed every key read (and every character Up and Down make); returns the
// key to use instead (a filter that fails gives ESC, which cancels the edit).
using InputKeyFilter = uint8_t (*)(const InputField& field, uint8_t key);

struct InputField {
    int32_t id = 0;
    InputKeyFilter keyFilter = nullptr;  // none: keys are used as read
    void* keyContext = nullptr;          // the filter's own
    int32_t timeoutMs = 0;               // 0: none
    int32_t mode = 3;                    // kFieldDisplayOnly: only Left, Right, Enter and ESC act
    char initial[kFieldTextSize] = {};
    uint8_t maxLength = 0;               // text: characters (0: 255); amount: digits (0 or > 10: 10)
    char mask[kFieldTextSize] = {};      // text fields: 'N', 'L', 'A', '_' editable; others shown as they are
    uint8_t decimals = 0;                // amounts
    char decimalSeparator = ',';
    char thousandsSeparator = '.';
    bool negativeAllowed = false;
    char fill = 0;                       // text fields: shown in place of each character (passwords)
    uint8_t options = 0x0F;              // classes (bits 0-3) and alignment (bits 4-5)
    uint16_t line = 0, column = 0, width = 0, height = 0;  // text cells, or pixels with a font
    char font[kFieldTextSize] = {};      // a graphic font: the field is drawn in it
    uint32_t colour = 0xFF000000;
};

// Edits a text field; on OK the formatted value (mask characters included,
// every character in clear) goes to `result` (kFieldTextSize bytes).
int UIInputString(const InputField& field, char* result);
// Edits an amount; on OK the formatted amount goes to `result`.
int UIInputNumber(const InputField& field, char* result);
// Shows `text` formatted into the field's mask and box, without editing.
void UIShowTextField(const InputField& field, const char* text);

// Editable positions of a mask (at most 255), or the maximum length (0:
// 255) when the mask is empty.
int UIRealInputSize(const char* mask, int maxLength);
// The value placed into the mask (a copy of the value without one): left
// alignment fills the editable positions from the left (those beyond the
// value become spaces), right alignment from the right end with the value's
// last characters. A fill character stands for every value character except
// the last one when showLast. `out` has kFieldTextSize bytes.
void UIFormatString(const char* value, const char* mask, char fill, bool showLast, int alignment, char* out);
// An amount's digits (and a leading '-') formatted with `decimals` decimal
// places and the separators: 5 with 2 decimals is "0,05", 123456 "1.234,56".
void UIFormatNumber(const char* digits, int decimals, char decimalSeparator, char thousandsSeparator, char* out,
                    size_t size);
// The digits of an initial amount text: only digits and a leading '-' are
// kept (the '-' only when negatives are allowed), leading zeros dropped, at
// most maxDigits digits.
void UIAmountDigits(const char* text, bool negativeAllowed, int maxDigits, char* out, size_t size);

// The character a key gives in a position of the class, 0 for none.
char UIKeyForClass(uint8_t keyCode, uint8_t classByte);
// The next (up) or previous character of c's cycle within the class; c
// itself when it is in no cycle.
char UICycle(char c, uint8_t classByte, bool up);

// The title on line 0: cleared in the style, trimmed, centred or cut to the
// display width; styles 0-2.
void UIShowLabel(const char* text, uint8_t style);
// The hint on the last usable line: a text wider than the display is kept
// behind half a display width of spaces and scrolls; a shorter one is
// centred. Drawn once at once.
void UISetupHint(const char* text, uint8_t style);
// Draws the hint again, at most every 300 ms; with scroll a long hint moves
// on by one character.
void UIShowHint(bool scroll);
void UIDestroyHint();
