// Check digits (see qx_checkdigit.h).
//
// Per visited digit d, with a weight w starting at 2 and a 16-bit sum:
//   0, 3                 p = d*w, sum += p/10 + p%10; w alternates 2, 1
//   1, 7, 8, 9, 12, 13   sum += d*w; w + 1, back to 2 after 9
//   2                    sum += d * (2 on even positions, 1 on odd ones)
//   4                    sum += d*w; w + 1, back to 2 after 7
//   5, 6                 sum += d*w; w + 1
//   11                   sum += d*w; w doubles (16 bits); the scan stops at 0
//   10 and others        nothing
// and the value v (the result is the digit of v mod 10):
//   0: (10 - sum%10) % 10          1: r = 11 - sum%11, 1 if r > 9
//   8: r, r%10 if r > 9            4, 6, 7, 9, 12: r, 0 if r > 9
//   2: sum%10                      5, 13: ((sum*10) % 11) % 10
//   10: first 8 characters as a number, mod 7      11: sum % 11
//   3: c = (11 - sum%10) % 10, then one more (mod 10) when, with c in place at
//      position skip, the character at position 4 is the method-1 digit of
//      the first 44 characters computed without position 4.
//   others: sum
#include "core/qx_checkdigit.h"

#include <cstring>

namespace {

// Longest text the method-3 check copies (it changes one digit for a moment).
constexpr int kMaxText = 255;

int usableLength(const char* text, int length) {
    if (!text || length <= 0) return 0;
    int n = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    return n < length ? n : length;
}

uint16_t weightedSum(const char* text, int length, int skip, int method) {
    uint16_t sum = 0;
    uint16_t w = 2;
    for (int pos = length - 1; pos >= 0; --pos) {
        if (pos == skip) continue;
        const int d = text[pos] - '0';
        switch (method) {
            case 0:
            case 3: {
                const int p = d * w;
                sum = static_cast<uint16_t>(sum + p / 10 + p % 10);
                w = w == 2 ? 1 : 2;
                break;
            }
            case 1: case 7: case 8: case 9: case 12: case 13:
                sum = static_cast<uint16_t>(sum + d * w);
                w = w >= 9 ? 2 : w + 1;
                break;
            case 2:
                sum = static_cast<uint16_t>(sum + d * (pos % 2 == 0 ? 2 : 1));
                break;
            case 4:
                sum = static_cast<uint16_t>(sum + d * w);
                w = w >= 7 ? 2 : w + 1;
                break;
            case 5:
            case 6:
                sum = static_cast<uint16_t>(sum + d * w);
                ++w;
                break;
            case 11:
                sum = static_cast<uint16_t>(sum + d * w);
                w = static_cast<uint16_t>(w * 2);
                if (w == 0) return sum;
                break;
            default:
                break;
        }
    }
    return sum;
}

// 11 - sum mod 11.
int elevenRemainder(uint16_t sum) { return 11 - sum % 11; }

// First n characters read as a decimal number (up to the first non-digit).
uint32_t leadingNumber(const char* text, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    return v;
}

}  // namespace

char dvCalc(const char* text, int length, int skip, int method) {
    length = usableLength(text, length);
    const uint16_t sum = weightedSum(text, length, skip, method);
    int v = 0;
    switch (method) {
        case 0: v = (10 - sum % 10) % 10; break;
        case 1: { int r = elevenRemainder(sum); v = r > 9 ? 1 : r; break; }
        case 8: { int r = elevenRemainder(sum); v = r > 9 ? r % 10 : r; break; }
        case 4: case 6: case 7: case 9: case 12: { int r = elevenRemainder(sum); v = r > 9 ? 0 : r; break; }
        case 2: v = sum % 10; break;
        case 3: {
            int c = (11 - sum % 10) % 10;
            // The text is checked with c in place, on a copy.
            char copy[kMaxText + 1] = {};
            const int n = usableLength(text, kMaxText);
            if (n > 0) std::memcpy(copy, text, static_cast<size_t>(n));
            if (skip >= 0 && skip < n) copy[skip] = static_cast<char>('0' + c);
            if (n > 4 && copy[4] == dvCalc(copy, 44, 4, 1)) c = (c + 1) % 10;
            v = c;
            break;
        }
        case 5: case 13: v = (sum * 10) % 11 % 10; break;
        case 10: v = static_cast<int>(leadingNumber(text ? text : "", usableLength(text, 8)) % 7); break;
        case 11: v = sum % 11; break;
        default: v = sum; break;
    }
    return static_cast<char>('0' + v % 10);
}

bool dvCheck(const char* text, int length, int position, int method) {
    if (method == 255) return true;
    if (!text || position < 0) return false;
    const int n = static_cast<int>(std::strlen(text));
    switch (method) {
        case 6:
        case 7:
            // Two check digits: the first at position - 1, the second at position.
            if (position < 1 || position >= n) return false;
            return text[position - 1] == dvCalc(text, length - 1, position - 1, method) &&
                   text[position] == dvCalc(text, length, position, method);
        case 12:
            // The digit at position checks characters 4 .. length - 3 (method 0);
            // the next one checks the whole text (method 12).
            if (position + 1 >= n || n < 4) return false;
            return text[position] == dvCalc(text + 4, length - 6, position, 0) &&
                   text[position + 1] == dvCalc(text, length, position + 1, 12);
        default:
            if (position >= n) return false;
            return text[position] == dvCalc(text, length, position, method);
    }
}
