// The decimal calculator script module ("package://libs#calc/calc.wmlsc"):
// powers and divisions of decimal texts in double precision, printed with
// six decimals and a comma (calc_number.h says what is read and printed).
// The result string is exactly as long as the printed number: "%lf" of
// 1e308 is 316 characters.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

#include "libs/data/calc_number.h"
#include "libs/data/utility_modules.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr const char* kCalcUrl = "package://libs#calc/calc.wmlsc";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from *at; the count of them.
size_t skipDigits(std::string_view text, size_t* at) {
    const size_t start = *at;
    while (*at < text.size() && isDigit(text[*at])) ++*at;
    return *at - start;
}

// Both arguments as numbers; false when either is empty or not a number.
bool operands(WmlsValue* args, double* a, double* b) {
    if (!wiToString(&args[0], true) || !wiToString(&args[1], true)) return false;
    return CalcParse(wiStrView(&args[0]), a) && CalcParse(wiStrView(&args[1]), b);
}

void setResult(double value, WmlsValue* result) {
    const size_t length = CalcFormattedLength(value);
    if (length == 0) return;  // not finite: stays invalid
    char* bytes = wiStrAlloc(result, length);
    if (!bytes) {
        wiSetInvalid(result);
        wiSetError(WI_E_MEMORY);
        return;
    }
    CalcFormat(value, bytes, length + 1);
}

// pow(base, exponent): the base raised to the exponent.
int WmlsLibCalcPow(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    double base = 0, exponent = 0;
    if (operands(args, &base, &exponent)) setResult(std::pow(base, exponent), result);
    return 0;
}

// division(dividend, divisor): the quotient.
int WmlsLibCalcDivision(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    double dividend = 0, divisor = 0;
    if (operands(args, &dividend, &divisor)) setResult(dividend / divisor, result);
    return 0;
}

struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr NativeRow kCalcNatives[] = {
    {"pow", 2, WmlsLibCalcPow},
    {"division", 2, WmlsLibCalcDivision},
};

}  // namespace

bool CalcParse(std::string_view text, double* value) {
    size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    const size_t start = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t digits = skipDigits(text, &at);
    const size_t separator = at;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        digits += skipDigits(text, &at);
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (skipDigits(text, &at) == 0) return false;
    }
    const size_t end = at;
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at != text.size()) return false;
    // strtod reads the current locale's decimal point.
    std::string number(text.substr(start, end - start));
    if (separator - start < number.size() && (number[separator - start] == '.' || number[separator - start] == ','))
        number[separator - start] = *std::localeconv()->decimal_point;
    *value = std::strtod(number.c_str(), nullptr);
    return true;
}

size_t CalcFormattedLength(double value) {
    if (!std::isfinite(value)) return 0;
    const int n = std::snprintf(nullptr, 0, "%lf", value);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void CalcFormat(double value, char* out, size_t size) {
    std::snprintf(out, size, "%lf", value);
    for (char* c = out; *c; ++c)
        if (*c == '.' || *c == *std::localeconv()->decimal_point) *c = ',';
}

bool VM_Calc_Register() {
    for (const NativeRow& row : kCalcNatives)
        if (!wmlsRegisterNative(kCalcUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
