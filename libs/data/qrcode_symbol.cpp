// QR code symbols: the parameters, the encoder over libqrencode and the
// re-masking that puts in a fixed mask pattern (the layout of the format
// information is in qrcode_symbol.h). The version a script sets is the
// smallest one the symbol takes: data that needs more gets the version that
// holds it, as libqrencode does.
#include "libs/data/qrcode_symbol.h"

#include <cerrno>
#include <cstring>

#include <qrencode.h>

namespace {

// libqrencode marks every module outside the data and error-correction
// codewords with this bit; the mask pattern applies to the others.
constexpr unsigned char kFunctionModule = 0x80;

bool masked(int mask, int row, int column) {
    const int i = row, j = column;
    switch (mask) {
        case 0: return (i + j) % 2 == 0;
        case 1: return i % 2 == 0;
        case 2: return j % 3 == 0;
        case 3: return (i + j) % 3 == 0;
        case 4: return (i / 2 + j / 3) % 2 == 0;
        case 5: return (i * j) % 2 + (i * j) % 3 == 0;
        case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
        default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

// Positions (column, row) of bit i of the format information, first copy
// and second copy.
struct Position {
    int column, row;
};

Position firstCopy(int bit) {
    if (bit <= 5) return {8, bit};
    if (bit == 6) return {8, 7};
    if (bit == 7) return {8, 8};
    if (bit == 8) return {7, 8};
    return {14 - bit, 8};
}

Position secondCopy(int bit, int side) {
    if (bit <= 7) return {side - 1 - bit, 8};
    return {8, side - 15 + bit};
}

unsigned char& moduleAt(QRcode* code, Position p) { return code->data[p.row * code->width + p.column]; }

void setDark(unsigned char& module, bool dark) { module = static_cast<unsigned char>((module & ~1u) | (dark ? 1u : 0u)); }

}  // namespace

bool QrSetParameter(QrParameters* parameters, int parameter, int value) {
    switch (parameter) {
        case 0:
            if (value < 1 || value > 40) return false;
            parameters->version = value;
            return true;
        case 1:
            if (value < -1 || value > 3) return false;
            parameters->mode = value;
            return true;
        case 2:
            if (value < 0 || value > 3) return false;
            parameters->level = value;
            return true;
        case 3:
            if (value < -1 || value > 7) return false;
            parameters->mask = value;
            return true;
        default:
            return false;
    }
}

QRcode* QrEncode(const char* data, uint32_t length, const QrParameters& parameters, int* error) {
    const auto level = static_cast<QRecLevel>(parameters.level);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    errno = 0;
    QRcode* code = nullptr;
    if (parameters.mode < 0) {
        // Automatic: the text is split into numeric, alphanumeric and 8-bit
        // runs; data holding a NUL byte is all 8-bit.
        if (std::memchr(data, 0, length) == nullptr)
            code = QRcode_encodeString(data, parameters.version, level, QR_MODE_8, 1);
        else
            code = QRcode_encodeData(static_cast<int>(length), bytes, parameters.version, level);
    } else {
        QRinput* input = QRinput_new2(parameters.version, level);
        if (input && QRinput_append(input, static_cast<QRencodeMode>(parameters.mode), static_cast<int>(length), bytes) == 0)
            code = QRcode_encodeInput(input);
        const int saved = errno;
        if (input) QRinput_free(input);
        errno = saved;
    }
    if (code && parameters.mask >= 0 && !QrApplyMask(code, parameters.mask)) {
        QRcode_free(code);
        code = nullptr;
        errno = EINVAL;
    }
    *error = code ? 0 : (errno != 0 ? errno : EINVAL);
    return code;
}

uint32_t QrFormatBits(int level, int mask) {
    static constexpr uint32_t kLevelBits[] = {1, 0, 3, 2};  // L, M, Q, H
    const uint32_t data = kLevelBits[level & 3] << 3 | static_cast<uint32_t>(mask & 7);
    uint32_t remainder = data;
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    return ((data << 10) | (remainder & 0x3FF)) ^ 0x5412;
}

bool QrReadFormat(const QRcode* code, int* level, int* mask) {
    if (!code || code->width < 21) return false;
    uint32_t word = 0;
    for (int bit = 0; bit < 15; ++bit) {
        const Position p = firstCopy(bit);
        if (code->data[p.row * code->width + p.column] & 1) word |= 1u << bit;
    }
    for (int l = 0; l < 4; ++l) {
        for (int m = 0; m < 8; ++m) {
            if (QrFormatBits(l, m) == word) {
                *level = l;
                *mask = m;
                return true;
            }
        }
    }
    return false;
}

bool QrApplyMask(QRcode* code, int mask) {
    int level = 0, current = 0;
    if (mask < 0 || mask > 7 || !QrReadFormat(code, &level, &current)) return false;
    if (current == mask) return true;
    const int side = code->width;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            unsigned char& module = code->data[row * side + column];
            if (module & kFunctionModule) continue;
            if (masked(current, row, column) != masked(mask, row, column)) module ^= 1;
        }
    }
    const uint32_t word = QrFormatBits(level, mask);
    for (int bit = 0; bit < 15; ++bit) {
        const bool dark = (word >> bit) & 1;
        setDark(moduleAt(code, firstCopy(bit)), dark);
        setDark(moduleAt(code, secondCopy(bit, side)), dark);
    }
    return true;
}
