// Input fields: the key filter of each class, the Up and Down cycles,
// amount formatting and the cleaning of initial amounts, and the timed
// behaviour on a test clock (a password character shown in clear for 100 ms,
// the hint moving one character per refresh 300 ms apart, the time-out).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/qx_display_geometry.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "terminal/display_model.h"
#include "terminal/input_field.h"
#include "terminal/key_buffer.h"
#include "terminal/qx_display.h"
#include "terminal/tests/terminal_test_clock.h"

namespace {

// The four character classes together; kClassMasked is left out, so these cases test the classes
// alone.
constexpr uint8_t kAll = kClassDigits | kClassLower | kClassUpper | kClassSymbols;
// Key codes as they enter the key buffer; QX_KeyConverter turns them into 13, 4 and 3.
constexpr int kEnter = 0xFF0D, kUp = 0xFF52, kDown = 0xFF54;

// Each test gets a fresh heap, a 20-column by 8-line display, no hidden mode and an empty key
// buffer; TearDown removes any hint and sets the geometry back to 21 by 8.
class InputFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        gHiddenMode = 0;
        QX_SetDisplayGeometry(20, 8);
        displayModel().configure(20, 8, 0, 0);
        eMFormKeysBufferClear();
    }
    void TearDown() override {
        UIDestroyHint();
        eMFormKeysBufferClear();
        QX_SetDisplayGeometry(21, 8);
        md_Finalize();
    }
    // Schedules a copy of one display line's text at a given clock time, so a test can see what
    // was on screen in the middle of an input call.
    void lineAt(uint32_t when, int line) {
        clock.at(when, [this, line] { seen.push_back(QX_DispLineText(static_cast<uint8_t>(line))); });
    }
    TestClock clock;
    std::vector<std::string> seen;
};

// A want of 0 means the key is refused. Digit keys give the first character of their cycle in the
// class: '1' gives 'Q' in upper case and '.' in symbols. '0' gives ' ' in upper case but is
// refused once kClassMasked is added, while ' ' still passes with symbols and kClassMasked.
TEST(InputFieldRules, KeysGiveTheCharactersOfTheirClass) {
    struct Case {
        uint8_t key, classByte;
        char want;
    };
    constexpr uint8_t digits = kClassDigits, upper = kClassUpper, lower = kClassLower, symbols = kClassSymbols;
    for (const Case& c : std::initializer_list<Case>{
             {'0', digits, '0'},       {'0', upper, ' '},          {'0', upper | kClassMasked, 0},
             {'1', digits, '1'},       {'1', upper, 'Q'},          {'1', symbols, '.'},
             {'1', lower, 'q'},        {'1', 0, 0},                {'7', upper | lower, 'P'},
             {'7', lower, 'p'},        {'8', upper, 'T'},          {'9', lower, 'w'},
             {'5', digits, '5'},       {'b', upper, 'B'},          {'B', lower, 'b'},
             {'B', digits, 0},         {' ', digits, 0},           {' ', upper, ' '},
             {' ', upper | kClassMasked, 0}, {' ', symbols | kClassMasked, ' '}, {'*', kAll & ~symbols, 0},
             {'*', symbols, '*'},      {'#', symbols, '#'},        {'{', kAll, 0},
             {13, kAll, 0},            {0xE9, kAll, 0}}) {
        EXPECT_EQ(UIKeyForClass(c.key, c.classByte), c.want) << "key " << int{c.key} << " class " << int{c.classByte};
    }
}

// UICycle steps through the key's cycle, keeping only the characters the class allows, and wraps
// at the ends. With upper case only, 'C' up wraps to 'A'. With kAll, 'c' up goes back to '2'. '~'
// belongs to no cycle and stays as it is.
TEST(InputFieldRules, UpAndDownCycleWithinTheClass) {
    struct Case {
        char c;
        uint8_t classByte;
        bool up;
        char want;
    };
    for (const Case& k : std::initializer_list<Case>{{'C', kClassUpper, true, 'A'},
                                                     {'A', kClassUpper, false, 'C'},
                                                     {'2', kAll, true, 'A'},
                                                     {'c', kAll, true, '2'},
                                                     {'2', kAll, false, 'c'},
                                                     {'1', kAll, true, 'Q'},
                                                     {'Z', kAll, true, '.'},
                                                     {'Z', kClassUpper | kClassDigits, true, '1'},
                                                     {'0', kAll, true, ' '},
                                                     {'0', kClassDigits, true, '0'},
                                                     {'0', kClassDigits | kClassMasked, true, '0'},
                                                     {';', kAll, true, '*'},
                                                     {'*', kAll, false, ';'},
                                                     {'@', kAll, true, '_'},
                                                     {'x', kAll, true, 'y'},
                                                     {'z', kAll, true, '1'},
                                                     {'~', kAll, true, '~'}}) {
        EXPECT_EQ(UICycle(k.c, k.classByte, k.up), k.want) << k.c << (k.up ? " up" : " down");
    }
}

// ',' is the decimal mark and '.' the group mark. For "123456" with 2 decimals the last two digits
// become ",56" and the rest is grouped as "1.234". Empty input or a lone '-' still gives "0,00".
TEST(InputFieldRules, AmountsAndMasks) {
    struct Number {
        const char* digits;
        int decimals;
        const char* want;
    };
    for (const Number& n : std::initializer_list<Number>{{"5", 2, "0,05"},
                                                         {"123456", 2, "1.234,56"},
                                                         {"", 2, "0,00"},
                                                         {"-", 2, "-0,00"},
                                                         {"-123456", 2, "-1.234,56"},
                                                         {"1234", 0, "1.234"},
                                                         {"123", 0, "123"},
                                                         {"1234567890", 3, "1.234.567,890"}}) {
        char out[64];
        UIFormatNumber(n.digits, n.decimals, ',', '.', out, sizeof out);
        EXPECT_STREQ(out, n.want) << n.digits;
    }
    struct Initial {
        const char* text;
        bool negative;
        int digits;
        const char* want;
    };
    // Leading zeros, non-digits and commas are dropped. '-' is kept only when negative is true and
    // it comes first. The digit count is capped: "123456" with 4 keeps "1234". An all-zero input
    // leaves an empty string.
    for (const Initial& i : std::initializer_list<Initial>{{"0012", false, 10, "12"},
                                                           {"-0012", true, 10, "-12"},
                                                           {"-0012", false, 10, "12"},
                                                           {"1a2b3", false, 10, "123"},
                                                           {"12,34", false, 10, "1234"},
                                                           {"1-2", true, 10, "12"},
                                                           {"123456", false, 4, "1234"},
                                                           {"000", false, 10, ""}}) {
        char out[16];
        UIAmountDigits(i.text, i.negative, i.digits, out, sizeof out);
        EXPECT_STREQ(out, i.want) << i.text;
    }
    char out[kFieldTextSize];
    // The three characters fill the mask's N positions around the '/': left alignment leaves the
    // last position blank, and right alignment leaves the first one blank.
    UIFormatString("123", "NN/NN", 0, false, kAlignLeftField, out);
    EXPECT_STREQ(out, "12/3 ");
    UIFormatString("123", "NN/NN", 0, false, kAlignRightField, out);
    EXPECT_STREQ(out, " 1/23");
    // With an empty mask, a fill of '*' and true, every character but the last is shown as the
    // fill.
    UIFormatString("abc", "", '*', true, kAlignLeftField, out);
    EXPECT_STREQ(out, "**c");
    // Only N, L, A and '_' count as input positions in this mask; the brackets, the space and the
    // '-' do not, so 10 of its 14 characters count. A 400-position mask is capped at 255.
    EXPECT_EQ(UIRealInputSize("(NN) LLLL-AAA_", 0), 10);
    EXPECT_EQ(UIRealInputSize(std::string(400, '_').c_str(), 0), 255);
}

// The typed 'A' is shown in clear at 1050, 50 ms after the key, and as the fill '*' at 1200; the
// returned text is still "A".
TEST_F(InputFieldTest, PasswordCharacterShowsForAHundredMilliseconds) {
    InputField field;
    field.options = kClassUpper;
    field.fill = '*';
    field.line = 2;
    field.width = 10;
    clock.keyAt(1000, 'A');
    lineAt(1050, 2);  // just after the key: shown in clear
    lineAt(1200, 2);  // later: hidden
    clock.keyAt(2000, kEnter);
    char result[kFieldTextSize];
    ASSERT_EQ(UIInputString(field, result), kInputOk);
    EXPECT_STREQ(result, "A");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "A");
    EXPECT_EQ(seen[1], "*");
}

// The 3000 ms limit starts again when the key at 2000 redraws the field, so the call times out at
// about 5000, not at 3000.
TEST_F(InputFieldTest, TimeOutCountsFromTheLastDrawing) {
    InputField field;
    field.timeoutMs = 3000;
    field.width = 5;
    clock.keyAt(2000, '7');
    char result[kFieldTextSize];
    EXPECT_EQ(UIInputString(field, result), kInputTimeout);
    EXPECT_GE(QX_GetTicks(), 5000u) << "three seconds after the key redrew the field";
    EXPECT_LT(QX_GetTicks(), 5300u);
}

TEST_F(InputFieldTest, LongHintScrollsOneCharacterPerRefresh) {
    // 30 characters on a 20-column display: stored behind 10 blanks.
    UISetupHint("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 0);
    EXPECT_EQ(std::string(QX_DispLineText(7)), std::string(10, ' ') + "ABCDEFGHIJ");
    // The hint's text is 30 characters, 10 more than the 20 columns.
    UIShowHint(true);  // less than 300 ms later: nothing
    EXPECT_EQ(std::string(QX_DispLineText(7)), std::string(10, ' ') + "ABCDEFGHIJ");
    clock.at(300, [] { UIShowHint(true); });
    clock.at(650, [] { UIShowHint(true); });
    clock.at(700, [this] { seen.push_back(QX_DispLineText(7)); });
    QX_Delay(800);
    ASSERT_EQ(seen.size(), 1u);
    // The refresh at 300 and the one at 650 come at least 300 ms apart, so each moves the hint one
    // character: 10 blanks become 8.
    EXPECT_EQ(seen[0], std::string(8, ' ') + "ABCDEFGHIJKL") << "two refreshes, two characters";
    UIDestroyHint();
    // No hint exists here, so this call must have nothing to draw.
    UIShowHint(true);
    // (20 - 5) / 2 rounded down gives the 7 leading blanks.
    UISetupHint("SHORT", 2);
    EXPECT_EQ(std::string(QX_DispLineText(7)), std::string(7, ' ') + "SHORT") << "centred";
}

// Up and Down replace the last character in place instead of adding one, so Enter returns a single
// character.
TEST_F(InputFieldTest, DownWalksTheCycleBackwards) {
    InputField field;
    field.options = kClassUpper | kClassDigits;
    field.width = 5;
    clock.keyAt(100, '2');
    clock.keyAt(200, kDown);  // 2 -> C
    clock.keyAt(300, kDown);  // C -> B
    clock.keyAt(400, kUp);    // B -> C
    clock.keyAt(500, kEnter);
    char result[kFieldTextSize];
    ASSERT_EQ(UIInputString(field, result), kInputOk);
    EXPECT_STREQ(result, "C");
}

}  // namespace
