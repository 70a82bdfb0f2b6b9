// QR symbols: the format information words against the table of the QR code
// standard, and the re-masking that puts in a fixed mask pattern (the mask
// read back is the one asked for, and masking back gives the symbol
// libqrencode made, bit for bit). That re-masked symbols decode is checked
// with zbarimg (symbols_test.py).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "libs/data/qrcode_symbol.h"

namespace {

// Format information bit strings, most significant bit first (ISO/IEC
// 18004, annex C).
struct FormatRow {
    int level, mask;
    const char* bits;
};
constexpr FormatRow kFormatTable[] = {
    {0, 0, "111011111000100"}, {0, 1, "111001011110011"}, {0, 2, "111110110101010"}, {0, 3, "111100010011101"},
    {0, 4, "110011000101111"}, {0, 5, "110001100011000"}, {0, 6, "110110001000001"}, {0, 7, "110100101110110"},
    {1, 0, "101010000010010"}, {2, 0, "011010101011111"}, {3, 0, "001011010001001"},
};

uint32_t fromBits(const char* bits) {
    uint32_t v = 0;
    for (const char* c = bits; *c; ++c) v = v << 1 | static_cast<uint32_t>(*c == '1');
    return v;
}

// A symbol of our own holding a copy of the modules.
struct Copy {
    std::vector<unsigned char> modules;
    QRcode code{};
    explicit Copy(const QRcode* from) : modules(from->data, from->data + from->width * from->width) {
        code.version = from->version;
        code.width = from->width;
        code.data = modules.data();
    }
};

const std::string kPayment = "00020126360014br.gov.bcb.pix0114+5511999999999520400005303986540510.005802BR";

TEST(QrFormat, WordsAreTheStandardsTable) {
    for (const FormatRow& row : kFormatTable)
        EXPECT_EQ(QrFormatBits(row.level, row.mask), fromBits(row.bits)) << "level " << row.level << " mask " << row.mask;
}

TEST(QrMask, EveryMaskIsReadBackAndUndoes) {
    for (int level = 0; level < 4; ++level) {
        QrParameters parameters;
        parameters.level = level;
        int error = 0;
        QRcode* made = QrEncode(kPayment.c_str(), static_cast<uint32_t>(kPayment.size()), parameters, &error);
        ASSERT_NE(made, nullptr);
        int readLevel = -1, chosen = -1;
        ASSERT_TRUE(QrReadFormat(made, &readLevel, &chosen));
        EXPECT_EQ(readLevel, level);
        for (int mask = 0; mask < 8; ++mask) {
            Copy copy(made);
            ASSERT_TRUE(QrApplyMask(&copy.code, mask));
            int l = -1, m = -1;
            ASSERT_TRUE(QrReadFormat(&copy.code, &l, &m));
            EXPECT_EQ(l, level);
            EXPECT_EQ(m, mask);
            if (mask != chosen) {
                EXPECT_NE(copy.modules, Copy(made).modules) << "mask " << mask;
            }
            ASSERT_TRUE(QrApplyMask(&copy.code, chosen));
            EXPECT_EQ(copy.modules, Copy(made).modules) << "level " << level << " mask " << mask;
        }
        QRcode_free(made);
    }
}

TEST(QrEncode, ParametersReachTheSymbol) {
    QrParameters parameters;
    parameters.version = 10;
    parameters.level = 2;
    parameters.mask = 5;
    int error = 0;
    QRcode* code = QrEncode("PIX", 3, parameters, &error);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->version, 10);
    EXPECT_EQ(code->width, 57);
    int level = -1, mask = -1;
    ASSERT_TRUE(QrReadFormat(code, &level, &mask));
    EXPECT_EQ(level, 2);
    EXPECT_EQ(mask, 5);
    QRcode_free(code);

    parameters = QrParameters{};
    parameters.mode = 0;  // numeric: letters are refused
    EXPECT_EQ(QrEncode("12A", 3, parameters, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
    const std::string tooLarge(2954, 'x');
    EXPECT_EQ(QrEncode(tooLarge.c_str(), static_cast<uint32_t>(tooLarge.size()), QrParameters{}, &error), nullptr);
    EXPECT_EQ(error, ERANGE);
}

}  // namespace
