// Big-integer codecs (see qx_bigint.h): big-endian bytes and hexadecimal
// text. These read outside data (script texts and buffers, keys from
// configuration), so every length is checked against kBigIntMaxBits before
// anything is sized, and a text is checked whole before the value changes:
// a failed decoding leaves the value as it was.
#include <cstring>

#include "security/qx_bigint.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Byte i of the magnitude, counting from the least significant (0).
uint8_t byteAt(const BigInt* v, uint32_t i) {
    const uint32_t digit = i / 2;
    if (digit >= v->count) return 0;
    const uint16_t d = v->digits[v->count - 1 - digit];
    return static_cast<uint8_t>(i % 2 ? d >> 8 : d);
}

void setByte(BigInt* v, uint32_t i, uint8_t byte) {
    uint16_t& d = v->digits[v->count - 1 - i / 2];
    d = static_cast<uint16_t>(i % 2 ? (d & 0x00FF) | byte << 8 : (d & 0xFF00) | byte);
}

// Bytes of the magnitude from the most significant non-zero one on.
uint32_t magnitudeBytes(const BigInt* v) { return (BigInt_GetBits2Fit(v) + 7) / 8; }

bool isNegative(const BigInt* v) { return v->sign < 0 && BigInt_GetBits2Fit(v) > 0; }

// Sizes the value to bytes * 8 bits, all zero, sign 1 (the old digits stay
// when bytes is 0: they are only cleared).
bool sizeForBytes(BigInt* value, uint64_t bytes) {
    if (bytes * 8 > kBigIntMaxBits) return false;
    if (!BigInt_SetSize(value, static_cast<uint32_t>(bytes * 8))) return false;
    BigInt_Clear(value);
    return true;
}

}  // namespace

int BigInt_RawBigEndianDecode(BigInt* value, const uint8_t* bytes, const uint32_t* count) {
    if (!value || !count || (*count && !bytes)) return -1;
    const uint32_t n = *count;
    if (!sizeForBytes(value, n)) return -1;
    for (uint32_t i = 0; i < n; ++i) setByte(value, i, bytes[n - 1 - i]);
    return 0;
}

int BigInt_IntHexDecode(BigInt* value, const char* text, uint32_t length) {
    if (!value || (length && !text)) return -1;
    const bool negative = length > 0 && text[0] == '-';
    const char* digits = text + (negative ? 1 : 0);
    const uint32_t n = length - (negative ? 1 : 0);
    for (uint32_t i = 0; i < n; ++i)
        if (hexValue(digits[i]) < 0) return -1;
    if (n % 2) return -2;
    if (!sizeForBytes(value, n / 2)) return -1;
    for (uint32_t i = 0; i < n / 2; ++i) {
        const char* pair = digits + n - 2 * (i + 1);
        setByte(value, i, static_cast<uint8_t>(hexValue(pair[0]) << 4 | hexValue(pair[1])));
    }
    value->sign = static_cast<int8_t>(negative && BigInt_GetBits2Fit(value) > 0 ? -1 : 1);
    return 0;
}

int BigInt_RawBigEndiaEncode(const BigInt* value, uint8_t* bytes, uint32_t* count) {
    if (!value || !count) return -1;
    const uint32_t n = magnitudeBytes(value);
    if (n > *count || (n && !bytes)) return -1;
    for (uint32_t i = 0; i < n; ++i) bytes[i] = byteAt(value, n - 1 - i);
    *count = n;
    return 0;
}

int BigInt_IntHexEncode(const BigInt* value, char* text, uint32_t room) {
    if (!value || !text) return -1;
    const uint32_t size = BigInt_EncodedSize(value, BIGINT_CODEC_HEX);
    if (size > room) return -1;
    char* out = text;
    if (isNegative(value)) *out++ = '-';
    const uint32_t n = magnitudeBytes(value);
    if (n == 0) {
        *out++ = '0';
        *out++ = '0';
    }
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t byte = byteAt(value, i);
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 0x0F];
    }
    *out = '\0';
    return 0;
}

uint32_t BigInt_EncodedSize(const BigInt* value, int index) {
    if (!value) return 0;
    const uint32_t n = magnitudeBytes(value);
    switch (index) {
        case BIGINT_CODEC_BIG_ENDIAN: return n;
        case BIGINT_CODEC_HEX: return (isNegative(value) ? 1 : 0) + 2 * (n ? n : 1) + 1;
        default: return 0;
    }
}

int BigInt_Decode(BigInt* value, int index, const void* input, uint32_t length) {
    if (!value || (length && !input)) return -1;
    switch (index) {
        case BIGINT_CODEC_BIG_ENDIAN: return BigInt_RawBigEndianDecode(value, static_cast<const uint8_t*>(input), &length);
        case BIGINT_CODEC_HEX: return BigInt_IntHexDecode(value, static_cast<const char*>(input), length);
        default: return -1;
    }
}

int BigInt_Encode(const BigInt* value, int index, void* output, uint32_t* length) {
    if (!value || !output || !length) return -1;
    switch (index) {
        case BIGINT_CODEC_BIG_ENDIAN: return BigInt_RawBigEndiaEncode(value, static_cast<uint8_t*>(output), length);
        case BIGINT_CODEC_HEX: {
            const int result = BigInt_IntHexEncode(value, static_cast<char*>(output), *length);
            if (result == 0) *length = BigInt_EncodedSize(value, BIGINT_CODEC_HEX) - 1;
            return result;
        }
        default: return -1;
    }
}
