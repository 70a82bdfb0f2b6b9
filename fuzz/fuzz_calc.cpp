// Fuzzes the calculator's numbers: the input, split at its first NUL byte,
// is two argument texts; each is read, and when both are numbers their power
// and quotient are printed into buffers of exactly the printed length. A
// printed result must be all digits with one comma and an optional sign.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "libs/data/calc_number.h"

namespace {

void print(double value) {
    const size_t length = CalcFormattedLength(value);
    if (length == 0) {
        if (std::isfinite(value)) std::abort();
        return;
    }
    std::vector<char> out(length + 1, '\x7f');
    CalcFormat(value, out.data(), out.size());
    if (std::strlen(out.data()) != length) std::abort();
    int commas = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = out[i];
        if (c == ',') ++commas;
        else if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-')) std::abort();
    }
    if (commas != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view first = input.substr(0, split);
    const std::string_view second = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    double a = 0, b = 0;
    const bool aIsNumber = CalcParse(first, &a);
    const bool bIsNumber = CalcParse(second, &b);
    if (aIsNumber) print(a);
    if (aIsNumber && bIsNumber) {
        print(std::pow(a, b));
        print(a / b);
    }
    return 0;
}
