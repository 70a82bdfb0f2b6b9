// Big integers: every signed operation and modular exponentiation against
// Python's integers (bigint_cases.inc, from bigint_reference.py), the
// codecs on values worked out by hand, the raw operations' fixed
// destinations, and the limits: results past 65535 digits, zero divisors,
// negative shifts, and a zero that is never negative.
#include <functional>
#include <string>

#include "security/qx_bigint.h"
#include "security/tests/security_test_support.h"

namespace {

// One row of the generated table. Both operands and every expected result are signed hexadecimal
// texts in the form Text produces, so they are compared as strings.
struct ArithCase {
    const char *a, *b, *sum, *difference, *product, *quotient, *remainder, *bitAnd, *bitOr;
    // The one shift count applied to a for both Lsh and Rsh; b is never shifted.
    int shift;
    const char *left, *right;
    // The value Cmp(a, b) must return; its negation is checked for Cmp(b, a).
    int order;
};

// The expected value of base raised to exponent modulo modulus, all as signed hexadecimal texts.
struct ExpCase {
    const char *base, *exponent, *modulus, *result;
};

// The case file is included twice. On this pass ROW expands to a braced initializer with a
// trailing comma and EXPMOD to nothing, so kArith receives only the ROW lines.
#define ROW(...) {__VA_ARGS__},
#define EXPMOD(...)
const ArithCase kArith[] = {
#include "security/tests/bigint_cases.inc"
};
#undef ROW
#undef EXPMOD
// The second pass swaps the roles, so kExpMod receives only the EXPMOD lines of the same file.
#define ROW(...)
#define EXPMOD(...) {__VA_ARGS__},
const ExpCase kExpMod[] = {
#include "security/tests/bigint_cases.inc"
};
#undef ROW
#undef EXPMOD

// Every value made by Of is kept in made_ and destroyed before the base fixture's own teardown.
// Results of operations are destroyed by Text instead.
class BigIntTest : public ArenaTest {
protected:
    void TearDown() override {
        // The loop binds by reference because BigInt_Destroy takes the address of the pointer.
        for (BigInt*& v : made_) BigInt_Destroy(&v);
        ArenaTest::TearDown();
    }
    // Decodes a text (destroyed by the fixture); fails the test when it does not decode.
    BigInt* Of(const std::string& text) {
        // A value made with zero bits has no digits; the decode gives it the size the text needs.
        BigInt* v = BigInt_Create(0);
        // A failed decode is reported with its text, but the value is still kept and returned, so
        // the test goes on.
        EXPECT_EQ(BigInt_IntHexDecode(v, text.data(), static_cast<uint32_t>(text.size())), 0) << text;
        made_.push_back(v);
        return v;
    }
    // The text of a value made by an operation, which is then destroyed;
    // "(none)" for no value.
    static std::string Text(BigInt* v) {
        if (!v) return "(none)";
        // The size counts the terminating NUL that the encoder writes. pop_back then removes it,
        // so -0100 is compared as five characters.
        std::string out(BigInt_EncodedSize(v, BIGINT_CODEC_HEX), '\0');
        EXPECT_EQ(BigInt_IntHexEncode(v, out.data(), static_cast<uint32_t>(out.size())), 0);
        out.pop_back();
        // Text owns its argument: callers pass fresh results, and Dup any value that must outlive
        // the call.
        BigInt_Destroy(&v);
        return out;
    }

    std::vector<BigInt*> made_;
};

TEST_F(BigIntTest, SignedOperationsAgreeWithPython) {
    // Guards against an empty or truncated table, which would let the loop pass without checking
    // anything.
    ASSERT_GT(std::size(kArith), 100u);
    for (const ArithCase& c : kArith) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        // The operands belong to the fixture; each operation's result is freed by Text.
        BigInt* a = Of(c.a);
        BigInt* b = Of(c.b);
        EXPECT_EQ(Text(BigInt_Add(a, b)), c.sum);
        EXPECT_EQ(Text(BigInt_Sub(a, b)), c.difference);
        EXPECT_EQ(Text(BigInt_Mul(a, b)), c.product);
        EXPECT_EQ(Text(BigInt_Div(a, b)), c.quotient);
        EXPECT_EQ(Text(BigInt_Mod(a, b)), c.remainder);
        EXPECT_EQ(Text(BigInt_And(a, b)), c.bitAnd);
        EXPECT_EQ(Text(BigInt_Or(a, b)), c.bitOr);
        EXPECT_EQ(Text(BigInt_Lsh(a, c.shift)), c.left);
        EXPECT_EQ(Text(BigInt_Rsh(a, c.shift)), c.right);
        // Each row also checks that Cmp is antisymmetric and that a value equals itself.
        EXPECT_EQ(BigInt_Cmp(a, b), c.order);
        EXPECT_EQ(BigInt_Cmp(b, a), -c.order);
        EXPECT_EQ(BigInt_Cmp(a, a), 0);
    }
}

TEST_F(BigIntTest, ExpModAgreesWithPython) {
    for (const ExpCase& c : kExpMod) {
        SCOPED_TRACE(std::string(c.exponent) + " mod " + c.modulus);
        BigInt* modulus = Of(c.modulus);
        // BigInt_Create takes bits and a digit holds 16, so this is room for the modulus plus 32
        // bits. For the modulus 010001, which has two digits, that is 64 bits.
        BigInt* result = BigInt_Create(BigInt_RawNumberOfDigits(modulus) * 16 + 32);
        // Base and exponent come from Of, so the fixture frees them. The result is written into
        // the given destination and freed by Text.
        ASSERT_TRUE(BigInt_RawExpMod(Of(c.base), Of(c.exponent), modulus, result));
        EXPECT_EQ(Text(result), c.result);
    }
}

TEST_F(BigIntTest, ZeroDivisorsAndModuliFail) {
    BigInt* zero = Of("00");
    // -00 decodes to a zero of sign 1, and is still refused as a divisor.
    BigInt* negativeZero = Of("-00");
    BigInt* seven = Of("07");
    EXPECT_EQ(BigInt_Div(seven, zero), nullptr);
    EXPECT_EQ(BigInt_Mod(seven, zero), nullptr);
    EXPECT_EQ(BigInt_Div(seven, negativeZero), nullptr);
    // Destinations for the raw calls, which report failure as false instead of a null result.
    BigInt* q = BigInt_Create(64);
    BigInt* r = BigInt_Create(64);
    made_.push_back(q);
    made_.push_back(r);
    EXPECT_FALSE(BigInt_RawFullDiv(seven, zero, q, r));
    EXPECT_FALSE(BigInt_RawExpMod(seven, seven, zero, r));
    // A null operand gives no result.
    EXPECT_EQ(BigInt_Add(seven, nullptr), nullptr);
    // Cmp returns 0 when an operand is null, so 0 alone does not show equality where null is
    // possible.
    EXPECT_EQ(BigInt_Cmp(nullptr, seven), 0);
}

TEST_F(BigIntTest, ZeroIsNeverNegative) {
    // Every zero result must encode as 00, never -00, whatever the signs of the operands.
    EXPECT_EQ(Text(BigInt_Sub(Of("-05"), Of("-05"))), "00");
    EXPECT_EQ(Text(BigInt_Add(Of("05"), Of("-05"))), "00");
    EXPECT_EQ(Text(BigInt_Mul(Of("-05"), Of("00"))), "00");
    // -1 divided by 5 gives a zero quotient, also unsigned.
    EXPECT_EQ(Text(BigInt_Div(Of("-01"), Of("05"))), "00");
    EXPECT_EQ(Text(BigInt_Mod(Of("-0A"), Of("-05"))), "00");
    EXPECT_EQ(Text(BigInt_Dup(Of("-00"))), "00");
    // The magnitude 0x10000 keeps no bits below 16, so the minus sign is dropped along with it.
    EXPECT_EQ(Text(BigInt_CreateFromInt(-65536)), "00");  // low 16 bits of the magnitude
    EXPECT_EQ(Of("-00")->sign, 1);
    // A zero of sign -1 made by hand compares equal to zero.
    BigInt* manual = Of("00");
    // The sign is written directly, so no normalising step runs; Cmp and Dup must still treat the
    // value as zero.
    manual->sign = -1;
    EXPECT_EQ(BigInt_Cmp(manual, Of("00")), 0);
    EXPECT_EQ(Text(BigInt_Dup(manual)), "00");
}

TEST_F(BigIntTest, CreateFromInt) {
    EXPECT_EQ(Text(BigInt_CreateFromInt(70000)), "1170");  // 70000 = 0x11170
    EXPECT_EQ(Text(BigInt_CreateFromInt(-3)), "-03");
    // INT32_MIN has the magnitude 0x80000000, whose low 16 bits are all zero.
    EXPECT_EQ(Text(BigInt_CreateFromInt(INT32_MIN)), "00");
    EXPECT_EQ(Text(BigInt_CreateFromInt(-70000)), "-1170");
    BigInt* v = Of("-123456");
    // The value decoded from -123456 has two digits. The set keeps that count and the negative
    // sign, writes 0x2345 as the low digit and clears the upper one.
    BigInt_SetFromInt(v, 0x12345);
    EXPECT_EQ(v->count, 2);
    EXPECT_EQ(Text(BigInt_Dup(v)), "-2345");  // the sign is kept
    // 0x10000 keeps no bits below 16, so the value becomes zero and its sign goes back to 1.
    BigInt_SetFromInt(v, 0x10000);
    EXPECT_EQ(v->sign, 1);
}

// The examples of the codecs worked out by hand.
TEST_F(BigIntTest, HexCodec) {
    // result is the decode's return code; encoded is the text the value then gives, and null means
    // the decode must fail. An odd digit count gives -2 and a foreign character -1, even when the
    // length is odd as well, as with -G.
    const struct {
        const char* text;
        int result;
        const char* encoded;
    } cases[] = {
        {"00", 0, "00"},       {"FF", 0, "FF"},         {"ff", 0, "FF"},     {"0100", 0, "0100"},
        {"-0a", 0, "-0A"},     {"0000FF", 0, "FF"},     {"", 0, "00"},       {"-", 0, "00"},
        {"ABC", -2, nullptr},  {"0G", -1, nullptr},     {"-G", -1, nullptr}, {"0x10", -1, nullptr},
        {" 10", -1, nullptr},  {"--10", -1, nullptr},   {"1-0", -1, nullptr},
    };
    for (const auto& c : cases) {
        // Each decode starts from 77, which encodes as 4D, so a failed decode can be seen to leave
        // the value unchanged.
        BigInt* v = BigInt_CreateFromInt(77);
        made_.push_back(v);
        EXPECT_EQ(BigInt_IntHexDecode(v, c.text, static_cast<uint32_t>(std::strlen(c.text))), c.result) << c.text;
        if (c.encoded) {
            // Dup is used because Text destroys what it is given and v belongs to the fixture.
            EXPECT_EQ(Text(BigInt_Dup(v)), c.encoded) << c.text;
        } else {
            EXPECT_EQ(Text(BigInt_Dup(v)), "4D") << "a failed decoding leaves the value: " << c.text;
        }
    }
    // A NUL inside the text is a foreign character.
    BigInt* v = Of("01");
    // The literal holds 0, 1, NUL and 2. The length of 4 places the NUL inside the text.
    EXPECT_EQ(BigInt_IntHexDecode(v, "01\0002", 4), -1);
    char small[3];
    // 0100 needs four characters plus a NUL, more than the three bytes given.
    EXPECT_EQ(BigInt_IntHexEncode(Of("0100"), small, sizeof small), -1) << "no room";
}

TEST_F(BigIntTest, BigEndianCodec) {
    const uint8_t bytes[] = {0x00, 0x01, 0x02, 0x03};
    BigInt* v = BigInt_Create(0);
    made_.push_back(v);
    uint32_t count = 4;
    ASSERT_EQ(BigInt_RawBigEndianDecode(v, bytes, &count), 0);
    EXPECT_EQ(Text(BigInt_Dup(v)), "010203");
    uint8_t out[8] = {};
    uint32_t room = sizeof out;
    // room goes in as the buffer size and comes back as the number of bytes written.
    ASSERT_EQ(BigInt_RawBigEndiaEncode(v, out, &room), 0);
    EXPECT_EQ(room, 3u);  // no leading zero bytes
    EXPECT_EQ(Hex(out, room), "010203");
    // Two bytes are fewer than the three the value needs.
    room = 2;
    EXPECT_EQ(BigInt_RawBigEndiaEncode(v, out, &room), -1);
    room = 8;
    // Zero encodes to no bytes at all.
    EXPECT_EQ(BigInt_Encode(Of("00"), BIGINT_CODEC_BIG_ENDIAN, out, &room), 0);
    EXPECT_EQ(room, 0u);
    // 2 and 7 are not codecs these calls accept, and a null value is refused too.
    EXPECT_EQ(BigInt_Decode(v, 2, bytes, 4), -1);
    EXPECT_EQ(BigInt_Decode(nullptr, 0, bytes, 4), -1);
    EXPECT_EQ(BigInt_Encode(v, 7, out, &room), -1);
    char text[8];
    uint32_t length = sizeof text;
    // Through the generic call, length comes back without the NUL, which is still written, as
    // STREQ shows.
    ASSERT_EQ(BigInt_Encode(Of("-0100"), BIGINT_CODEC_HEX, text, &length), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(text, "-0100");
}

TEST_F(BigIntTest, SizesInBits) {
    // 0x10 needs 5 bits, 0x80 needs 8 and zero needs none. 0x1000000, which is 2 to the 24th,
    // needs 25.
    EXPECT_EQ(BigInt_GetBits2Fit(Of("10")), 5u);
    EXPECT_EQ(BigInt_GetBits2Fit(Of("80")), 8u);
    EXPECT_EQ(BigInt_GetBits2Fit(Of("00")), 0u);
    EXPECT_EQ(BigInt_GetBits2Fit(Of("00000001000000")), 25u);
    // 0x100 fits one 16-bit digit; leading zero bytes in the text add no digits.
    EXPECT_EQ(BigInt_RawNumberOfDigits(Of("0000000100")), 1u);
    BigInt* empty = BigInt_Create(0);
    made_.push_back(empty);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(BigInt_GetBits2Fit(empty), 0u);
    EXPECT_EQ(Text(BigInt_Add(empty, Of("05"))), "05");
    EXPECT_EQ(BigInt_Create(kBigIntMaxBits + 1), nullptr);
}

// Raw operations write into the destination's fixed digits: what does not
// fit is dropped, the rest above is zero.
TEST_F(BigIntTest, RawOperationsKeepTheDestinationSize) {
    // 32 bits, which is two 16-bit digits.
    BigInt* dest = BigInt_Create(32);
    made_.push_back(dest);
    // 0xFFFFFFFF plus 1 is 0x100000000, whose only set bit lies past the 32 kept.
    ASSERT_TRUE(BigInt_RawAdd(Of("FFFFFFFF"), Of("01"), dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "00");  // the carry is dropped
    // 0x10001 squared is 0x100020001, which needs a third digit.
    ASSERT_TRUE(BigInt_RawFullMul(Of("010001"), Of("010001"), dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "020001");  // 0x100020001, top digit dropped
    // The raw subtraction ignores signs: 0x100 minus 1 gives FF although the first operand is
    // negative.
    ASSERT_TRUE(BigInt_RawSub(Of("-0100"), Of("01"), dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "FF");
    // A smaller first magnitude is refused rather than wrapped.
    EXPECT_FALSE(BigInt_RawSub(Of("01"), Of("0100"), dest));
    ASSERT_TRUE(BigInt_RawlMulByNative(Of("1234"), 0x100, dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "123400");
    ASSERT_TRUE(BigInt_RawLShift(Of("ABCD"), 0, dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "ABCD");
    // 0xABCD shifted by 24 is 0xABCD000000, whose low 32 bits are CD000000.
    ASSERT_TRUE(BigInt_RawLShift(Of("ABCD"), 24, dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "CD000000");
    // A shift past every kept bit leaves zero and still reports success.
    ASSERT_TRUE(BigInt_RawLShift(Of("ABCD"), 4000000000u, dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "00");
    // 0xABCD1234 shifted right by 12 is 0xABCD1; the text pads it to whole bytes.
    ASSERT_TRUE(BigInt_RawRShift(Of("ABCD1234"), 12, dest));
    EXPECT_EQ(Text(BigInt_Dup(dest)), "0ABCD1");
    BigInt* q = BigInt_Create(16);
    made_.push_back(q);
    // 0x0123456789 divided by 0x100 gives 0x01234567 with remainder 0x89. The 16-bit quotient
    // keeps only its low digit.
    ASSERT_TRUE(BigInt_RawFullDiv(Of("0123456789"), Of("-0100"), q, dest));
    EXPECT_EQ(Text(BigInt_Dup(q)), "4567");  // 0x01234567 cut to one digit
    EXPECT_EQ(Text(BigInt_Dup(dest)), "89");
    BigInt* tooSmall = BigInt_Create(16);
    made_.push_back(tooSmall);
    // The modulus 010001 has 17 bits, so a 16-bit destination is refused.
    EXPECT_FALSE(BigInt_RawExpMod(Of("02"), Of("05"), Of("010001"), tooSmall));
}

// Nothing is made past 65535 digits; the largest value that fits is made.
TEST_F(BigIntTest, ResultsPastTheDigitLimitFail) {
    BigInt* top = Of("01");
    // One shifted by kBigIntMaxBits - 1 has exactly kBigIntMaxBits bits, the largest power of two
    // that fits.
    BigInt* largest = BigInt_Lsh(top, kBigIntMaxBits - 1);
    ASSERT_NE(largest, nullptr);
    made_.push_back(largest);
    EXPECT_EQ(BigInt_GetBits2Fit(largest), kBigIntMaxBits);
    EXPECT_EQ(BigInt_Lsh(top, kBigIntMaxBits), nullptr);
    EXPECT_EQ(BigInt_Lsh(largest, 1), nullptr);
    EXPECT_EQ(BigInt_Lsh(top, INT32_MAX), nullptr);
    // Negative counts fail in both directions.
    EXPECT_EQ(BigInt_Lsh(top, -1), nullptr);
    EXPECT_EQ(BigInt_Rsh(top, -1), nullptr);
    // Zero shifted any distance stays zero, and a right shift past all bits gives zero; neither
    // fails.
    EXPECT_EQ(Text(BigInt_Lsh(Of("00"), INT32_MAX)), "00");
    EXPECT_EQ(Text(BigInt_Rsh(largest, INT32_MAX)), "00");
    // 2 to the kBigIntMaxBits is one bit past the limit, whether reached by doubling, by squaring
    // the half-way power or by multiplying by FFFF.
    EXPECT_EQ(BigInt_Add(largest, largest), nullptr);
    EXPECT_EQ(BigInt_Mul(largest, Of("02")), nullptr);
    BigInt* half = BigInt_Lsh(top, kBigIntMaxBits / 2);
    made_.push_back(half);
    EXPECT_EQ(BigInt_Mul(half, half), nullptr);
    BigInt* square = BigInt_Mul(Of("FFFF"), largest);
    EXPECT_EQ(square, nullptr);
    // A value whose text needs more than the digit limit is refused.
    std::string text(4 * kBigIntMaxDigits + 2, 'F');
    BigInt* v = BigInt_Create(0);
    made_.push_back(v);
    EXPECT_EQ(BigInt_IntHexDecode(v, text.data(), static_cast<uint32_t>(text.size())), -1);
    // Exactly the limit decodes to all ones across kBigIntMaxBits bits.
    text.resize(4 * kBigIntMaxDigits);
    EXPECT_EQ(BigInt_IntHexDecode(v, text.data(), static_cast<uint32_t>(text.size())), 0);
    EXPECT_EQ(BigInt_GetBits2Fit(v), kBigIntMaxBits);
    EXPECT_EQ(BigInt_SetSize(v, kBigIntMaxBits + 1), false);
}

}  // namespace
