// Big integers: arbitrary-precision integers for RSA (the crypto module,
// the secure channel) and for scripts (the bigint module).
//
// A BigInt is sign and magnitude in base 65536: count 16-bit digits, most
// significant first (the least significant digit is the last), and a sign,
// 1 for non-negative and -1 for negative. count is the capacity, so a value
// may carry leading zero digits; a value without digits reads as zero.
//
// Guarantees:
// - At most kBigIntMaxDigits digits (count is 16-bit). An operation whose
//   result would need more fails (null or false); nothing is ever written
//   past an allocation.
// - Zero is never negative: every value an operation makes, and every value
//   a codec reads, has sign 1 when its magnitude is zero.
// - Digits come from the terminal arena (LibMath_Malloc / LibMath_Free);
//   they are wiped when they are freed, since RSA runs plain messages
//   through them. Running out of memory gives null or false, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

struct BigInt {
    uint16_t* digits;  // count digits, most significant first (null when count is 0)
    uint16_t count;
    int8_t sign;  // 1 or -1
};

inline constexpr uint32_t kBigIntMaxDigits = 65535;
inline constexpr uint32_t kBigIntMaxBits = kBigIntMaxDigits * 16;

// Arena blocks of the library; LibMath_Free(null) does nothing.
void* LibMath_Malloc(size_t size);
void LibMath_Free(void* block);
// Allocations LibMath_Malloc could not make since the program started: a
// caller that sees it grow across an operation that failed knows the arena
// ran out (rather than a zero divisor or a result too large).
uint32_t BigInt_MemoryFailures();

// ---- values ------------------------------------------------------------------------------

// A value of (bits + 15) / 16 zero digits and sign 1; null when bits is past
// kBigIntMaxBits or memory runs out. 0 bits gives a value without digits.
BigInt* BigInt_Create(uint32_t bits);
// A one-digit value: the low 16 bits of value's magnitude, with value's sign
// (so 70000 gives 4464 and -3 gives -3).
BigInt* BigInt_CreateFromInt(int32_t value);
// A copy of magnitude (leading zeros dropped) and sign; null for null.
BigInt* BigInt_Dup(const BigInt* value);
// Wipes and frees the value and clears the reference.
void BigInt_Destroy(BigInt** value);
// Replaces the digits by (bits + 15) / 16 zero digits; 0 bits leaves the
// value unchanged. False (value unchanged) past kBigIntMaxBits or when
// memory runs out.
bool BigInt_SetSize(BigInt* value, uint32_t bits);
// All digits zero, sign 1.
void BigInt_Clear(BigInt* value);
// Clears and stores the low 16 bits of v in the last digit; the sign is not
// touched (unless the value becomes zero).
void BigInt_SetFromInt(BigInt* value, int32_t v);

// ---- raw operations on magnitudes ----------------------------------------------------------
// They write into the caller's dest: result digits that do not fit its
// count are dropped, unused leading digits are zero, dest's sign becomes 1.
// dest may be one of the operands. False for a missing argument or when
// memory for the work runs out.

bool BigInt_RawAdd(const BigInt* a, const BigInt* b, BigInt* dest);
// Requires |a| >= |b| (false otherwise).
bool BigInt_RawSub(const BigInt* a, const BigInt* b, BigInt* dest);
bool BigInt_RawlMulByNative(const BigInt* a, uint16_t digit, BigInt* dest);
bool BigInt_RawFullMul(const BigInt* a, const BigInt* b, BigInt* dest);
// |a| / |b| truncated and |a| mod |b|; quotient may be null. False when b is zero.
bool BigInt_RawFullDiv(const BigInt* a, const BigInt* b, BigInt* quotient, BigInt* remainder);
// A shift of 0 copies a into dest, aligned at the least significant digit.
bool BigInt_RawLShift(const BigInt* a, uint32_t bits, BigInt* dest);
bool BigInt_RawRShift(const BigInt* a, uint32_t bits, BigInt* dest);
// Digits without the leading zero ones (0 for zero or null).
uint32_t BigInt_RawNumberOfDigits(const BigInt* a);
// Bit length of the magnitude; 0 for zero or null.
uint32_t BigInt_GetBits2Fit(const BigInt* a);
// |base| ^ |exponent| mod |modulus| by the right-to-left binary method.
// False when the modulus is zero; result must have at least the modulus's
// significant digits.
bool BigInt_RawExpMod(const BigInt* base, const BigInt* exponent, const BigInt* modulus, BigInt* result);

// ---- signed operations: new values, null on a missing operand ---------------------------------

BigInt* BigInt_Add(const BigInt* a, const BigInt* b);
BigInt* BigInt_Sub(const BigInt* a, const BigInt* b);
BigInt* BigInt_Mul(const BigInt* a, const BigInt* b);
// Quotient of the magnitudes, truncated, sign = product of the signs
// (-7 / 2 is -3); null when b is zero.
BigInt* BigInt_Div(const BigInt* a, const BigInt* b);
// Remainder of the magnitudes with b's sign (-7 mod 3 is 1, 7 mod -3 is
// -1); null when b is zero.
BigInt* BigInt_Mod(const BigInt* a, const BigInt* b);
// The magnitude shifted; the result is non-negative. Null for a negative
// count, and for a left shift whose result needs more than kBigIntMaxBits.
BigInt* BigInt_Lsh(const BigInt* a, int32_t bits);
BigInt* BigInt_Rsh(const BigInt* a, int32_t bits);
// Digit-wise on the magnitudes aligned at the least significant digit; the
// result is non-negative.
BigInt* BigInt_And(const BigInt* a, const BigInt* b);
BigInt* BigInt_Or(const BigInt* a, const BigInt* b);
// -1, 0 or 1 (a zero of sign -1 equals zero); 0 when an operand is missing.
int BigInt_Cmp(const BigInt* a, const BigInt* b);

// ---- codecs ------------------------------------------------------------------------------
// Results: 0 success, -1 failure (bad index, missing value or buffer, a
// foreign character, too many digits, no room), -2 an odd number of
// hexadecimal digits.

inline constexpr int BIGINT_CODEC_BIG_ENDIAN = 0;  // bytes, most significant first
inline constexpr int BIGINT_CODEC_HEX = 1;         // text: optional '-', pairs of hexadecimal digits

// Decodes length bytes of input with the codec of the index.
int BigInt_Decode(BigInt* value, int index, const void* input, uint32_t length);
// Encodes into output, which has *length bytes of room; *length receives
// the count written (the hexadecimal text is followed by a NUL not counted).
int BigInt_Encode(const BigInt* value, int index, void* output, uint32_t* length);
// Room Encode needs (the NUL of the text included); 0 for a bad index or value.
uint32_t BigInt_EncodedSize(const BigInt* value, int index);

// *count bytes, the first the most significant; the value is sized to 8
// bits per byte (sign 1).
int BigInt_RawBigEndianDecode(BigInt* value, const uint8_t* bytes, const uint32_t* count);
// An optional '-' (sign -1), then only 0-9, a-f, A-F, an even number of
// them; the value is sized to 4 bits per digit. An empty text is zero.
int BigInt_IntHexDecode(BigInt* value, const char* text, uint32_t length);
// The magnitude's bytes from the most significant non-zero one on (none for
// zero); *count: room in, bytes written out.
int BigInt_RawBigEndiaEncode(const BigInt* value, uint8_t* bytes, uint32_t* count);
// '-' for a negative value, then the magnitude as pairs of upper-case digits
// from the most significant non-zero byte on; zero is "00". room counts the
// closing NUL.
int BigInt_IntHexEncode(const BigInt* value, char* text, uint32_t room);
