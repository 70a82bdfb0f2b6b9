// Terminal services of the platform layer: the clock, packed dates, check
// digits, system keys, the terminal definition, ports and host figures.
// Expected values are worked out by hand from the rules of each service.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/qx_checkdigit.h"
#include "core/qx_clock.h"
#include "core/qx_dates.h"
#include "core/qx_hostinfo.h"
#include "core/qx_mem.h"
#include "core/qx_ports.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "typed/qx_terminal_info.h"

namespace {

// 2023-02-24 12:00:00 UTC.
constexpr int64_t kFriNoon = 1677240000;

// Sets the process time zone to UTC for the lifetime of the object, so that the hour and date
// fields the services read from the wall time match the UTC times the tests write, and then puts
// back whatever the caller had.
class UtcZone {
public:
    // The old value is copied into old_ before setenv, because the pointer getenv returned may no
    // longer be valid once TZ is overwritten.
    UtcZone() {
        const char* tz = getenv("TZ");
        if (tz) old_ = tz;
        had_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library's local-time conversions read the new TZ right away.
        tzset();
    }
    // An unset TZ is unset again instead of being set to an empty string, so the host's default
    // zone comes back.
    ~UtcZone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Holds the caller's TZ text, and is meaningful only when had_ is true.
    std::string old_;
    bool had_ = false;
};

// ---- clock ----

TEST(Clock, VirtualDelaysAdvanceTicksAndWallClockAtOnce) {
    UtcZone utc;
    // Ticks start 0x1000 below the 32-bit wrap, and the wall time is Friday 23:59:59, so one delay
    // crosses both the tick wrap and midnight.
    QxVirtualClock clock(0xFFFFF000u, {kFriNoon + 11 * 3600 + 59 * 60 + 59, 0});  // 23:59:59
    QxClockScope scope(clock);
    uint8_t weekday = 0, day = 0, month = 0;
    uint16_t year = 0;
    QX_GetDate(&weekday, &day, &month, &year);
    // Weekdays count from 1, so Friday is 6 and the Saturday after midnight is 7.
    EXPECT_EQ(weekday, 6);  // Friday
    EXPECT_EQ(day, 24);
    QX_Delay(0x2000);  // 8192 ms, across midnight and across the tick wrap
    // 0xFFFFF000 + 0x2000 = 0x1_00001000, which leaves 0x1000 once cut to 32 bits, while elapsed()
    // keeps the full 0x2000.
    EXPECT_EQ(QX_GetTicks(), 0x1000u);
    EXPECT_EQ(clock.elapsed(), 0x2000u);
    QX_GetDate(&weekday, &day, &month, &year);
    EXPECT_EQ(weekday, 7);
    EXPECT_EQ(day, 25);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(year, 2023);
    uint8_t h = 99, m = 99, s = 99, hs = 99;
    QX_GetTime(&h, &m, &s, &hs);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 7);    // 23:59:59 + 8.192 s
    // Hundredths are truncated rather than rounded: the extra 0.192 s gives 19, not 20.
    EXPECT_EQ(hs, 19);  // .192 s
}

// Leaving the scope must reinstall the host clock, or later tests would keep running on a virtual
// clock that no longer exists.
TEST(Clock, HostClockIsInstalledAgainAfterTheScope) {
    QxVirtualClock clock(5);
    {
        QxClockScope scope(clock);
        EXPECT_EQ(&QX_Clock(), &clock);
    }
    EXPECT_EQ(&QX_Clock(), &QX_HostClock());
    // The host's ticks move with real time and a real delay waits.
    uint32_t t0 = QX_GetTicks();
    QX_Delay(20);
    uint32_t waited = QX_GetTicks() - t0;
    // The upper bound of 5000 ms is only a loose guard against a delay that hangs; a loaded
    // machine can wait a little longer than 20 ms.
    EXPECT_GE(waited, 20u);
    EXPECT_LT(waited, 5000u);
}

// Setting the date or time stores an offset over the clock instead of changing the clock, which is
// why the host's time() is checked afterwards.
TEST(Clock, SettingTheTerminalClockKeepsAnOffset) {
    UtcZone utc;
    QxVirtualClock clock(0, {kFriNoon, 0});
    QxClockScope scope(clock);
    time_t hostBefore = time(nullptr);
    uint8_t h, m, s;
    // Refused: out of range; nothing changes.
    EXPECT_FALSE(QX_SetTime(24, 0, 0));
    // The upper limits are 23 for hours and 59 for minutes and seconds, and a refused call leaves
    // the earlier 12:00:00 unchanged.
    EXPECT_FALSE(QX_SetTime(0, 60, 0));
    EXPECT_FALSE(QX_SetTime(0, 0, 60));
    QX_GetTime(&h, &m, &s, nullptr);
    // Packs h, m and s into one decimal number, so that 12:00:00 reads as 120000 and a single
    // comparison checks all three fields.
    EXPECT_EQ(h * 10000 + m * 100 + s, 120000);

    ASSERT_TRUE(QX_SetTime(9, 5, 30));
    QX_GetTime(&h, &m, &s, nullptr);
    EXPECT_EQ(h * 10000 + m * 100 + s, 90530);

    struct Case {
        uint8_t day, month;
        uint16_t year;
        bool ok;
    } cases[] = {
        {29, 2, 2024, true},  {29, 2, 2023, false}, {31, 4, 2023, false}, {0, 3, 2023, false},
        {1, 0, 2023, false},  {1, 13, 2023, false}, {32, 1, 2023, false}, {31, 12, 1999, false},
        {1, 1, 2000, true},   {31, 12, 2023, true},
    };
    // The cases cover leap days (2024 yes, 2023 no), month lengths, zero fields and the lower
    // bound: 2000 is accepted and 1999 refused.
    for (const Case& c : cases) EXPECT_EQ(QX_SetDate(1, c.day, c.month, c.year), c.ok) << int(c.day) << "/" << int(c.month) << "/" << c.year;
    ASSERT_TRUE(QX_SetDate(4, 29, 2, 2024));
    uint8_t weekday, day, month;
    uint16_t year;
    QX_GetDate(&weekday, &day, &month, &year);
    EXPECT_EQ(day, 29);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(year, 2024);
    // The weekday comes from the date itself, so the 4 passed in is ignored and 29/02/2024 reads
    // back as 5.
    EXPECT_EQ(weekday, 5);  // a Thursday, whatever weekday was passed
    QX_GetTime(&h, &m, &s, nullptr);
    EXPECT_EQ(h * 10000 + m * 100 + s, 90530) << "the time of day is kept";
    // The host's clock is untouched.
    EXPECT_LE(std::llabs(static_cast<long long>(time(nullptr) - hostBefore)), 5);
    // Back to the clock's own time for the next tests.
    ASSERT_TRUE(QX_SetDate(1, 24, 2, 2023));
    // Putting back the clock's own date and time keeps the offset at zero when this test ends.
    ASSERT_TRUE(QX_SetTime(12, 0, 0));
}

// ---- dates ----

TEST(Dates, ValidDateTexts) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"29/02/2024", true},  {"29/02/2023", false}, {"31/12/1991", false}, {"01/01/1992", true},
        {"31/12/2091", true},  {"01/01/2092", false}, {"31/04/2023", false}, {"30/04/2023", true},
        {"00/01/2023", false}, {"15/13/2023", false}, {"15/00/2023", false}, {"29-02-2000", true},
        {"1/1/2023", false},   {"aa/bb/cccc", false}, {"24/02/2023 ", false}, {"", false},
    };
    // Accepted years run from 1992 to 2091; the text must be exactly ten characters with two-digit
    // day and month, while "29-02-2000" shows that the separator characters are not checked.
    for (const Case& c : cases) EXPECT_EQ(DataValida(c.text), c.valid) << c.text;
    EXPECT_FALSE(DataValida(nullptr));
}

TEST(Dates, DayOfWeekFromTheReferenceDay) {
    struct Case {
        const char* text;
        uint8_t day;
    } cases[] = {
        {"24/02/2023", 6}, {"06/10/1997", 2}, {"07/10/1997", 3}, {"08/10/1997", 4},
        {"01/01/2000", 7}, {"13/12/2026", 1}, {"01/01/1992", 4}, {"30/09/1997", 3},
    };
    // With the same 1 = Sunday numbering, 06/10/1997 is a Monday (2) and 01/01/2000 a Saturday
    // (7).
    for (const Case& c : cases) EXPECT_EQ(DiaDaSemana(c.text), c.day) << c.text;
}

TEST(Dates, PackedWordsAndDifferences) {
    // Packed date: year - 1980 in bits 9 and up, month in bits 5-8, day in bits 0-4, so 43 * 512 +
    // 2 * 32 + 24 = 22104. A two-digit year gives 0.
    EXPECT_EQ(ConvDataAscWord("24/02/2023"), 22104);  // 43 << 9 | 2 << 5 | 24
    EXPECT_EQ(ConvDataAscWord("24/02/23"), 0);
    EXPECT_EQ(ConvDataAscWord(nullptr), 0);
    char text[16];
    // Formats the packed date back as DDMMYYYY with no separators.
    EXPECT_STREQ(DateFormat(22104, 0, text, 0), "24022023");
    // Packed time: hour in bits 11 and up, minutes in bits 5-10, and only hour and minute are
    // printed.
    EXPECT_STREQ(ConvHoraWordAsc((9 << 11) | (5 << 5) | 7, text), "09:05");
    EXPECT_EQ(DiferencaDeDatas(ConvDataAscWord("01/01/2023"), ConvDataAscWord("01/01/2024")), 365u);
    EXPECT_EQ(DiferencaDeDatas(ConvDataAscWord("01/03/2024"), ConvDataAscWord("28/02/2024")), 2u);
    // The difference has no sign: either order of 28/02/2024 and 01/03/2024 gives the 2 days
    // across the leap day.
    EXPECT_EQ(DiferencaDeDatas(ConvDataAscWord("28/02/2024"), ConvDataAscWord("01/03/2024")), 2u);
    EXPECT_EQ(DiferencaDeDatas(22104, 22104), 0u);
    EXPECT_TRUE(Bissexto(2000));
    // Century years are leap years only when divisible by 400, so 2000 is one and 1900 is not.
    EXPECT_FALSE(Bissexto(1900));
    EXPECT_TRUE(Bissexto(2024));
    EXPECT_FALSE(Bissexto(2023));

    UtcZone utc;
    QxVirtualClock clock(0, {kFriNoon + 3 * 3600 + 25 * 60 + 41, 0});  // 15:25:41
    QxClockScope scope(clock);
    EXPECT_EQ(RetornaDataAtualWord(), 22104);
    // The seconds field holds half the seconds: 41 s is stored as 41 / 2 = 20.
    EXPECT_EQ(RetornaHoraAtualWord(), (15 << 11) | (25 << 5) | 20);
}

// ---- check digits ----

TEST(CheckDigits, KnownAnswers) {
    struct Case {
        const char* text;
        int length, skip, method;
        char digit;
    } cases[] = {
        // 0: products' digit sums, weights 2,1,2,...; (10 - sum % 10) % 10
        {"7992739871", 10, 10, 0, '3'},  // sum 67
        {"123", 3, -1, 0, '0'},          // 6 + 2 + 2 = 10
        // 1: weights 2..9 then 2 again; r = 11 - sum % 11, 1 when above 9
        {"261533", 6, -1, 1, '9'},       // 6 + 9 + 20 + 5 + 36 + 14 = 90, r = 9
        {"1111111111", 10, -1, 1, '6'},  // 2+..+9 + 2 + 3 = 49, r = 6
        {"0", 1, -1, 1, '1'},            // r = 11
        {"6", 1, -1, 1, '1'},            // 12, r = 10
        // 8: r % 10 when above 9
        {"6", 1, -1, 8, '0'},
        {"0", 1, -1, 8, '1'},
        // 4: weights 2..7 then 2 again; 0 when above 9
        {"1111111111", 10, -1, 4, '3'},  // 27 + 14 = 41, r = 3
        {"6", 1, -1, 4, '0'},
        // 5: weights 2, 3, ... without end; ((sum * 10) % 11) % 10
        {"1111111111", 10, -1, 5, '1'},  // 65, 650 % 11 = 1
        // 6: the same weights; r, 0 when above 9
        {"1111111111", 10, -1, 6, '1'},  // 65 % 11 = 10, r = 1
        // 7, 9, 12: as 1 with 0 above 9; 13: as 5 on the weights of 1
        {"1111111111", 10, -1, 7, '6'},
        {"6", 1, -1, 9, '0'},
        {"1111111111", 10, -1, 12, '6'},
        {"1111111111", 10, -1, 13, '6'},  // 490 % 11 = 6
        // 2: even positions weigh 2, odd ones 1; sum % 10
        {"12345", 5, -1, 2, '4'},         // 2 + 2 + 6 + 4 + 10 = 24
        {"1111111111", 10, -1, 2, '5'},
        // 11: weights double; sum % 11 of a 16-bit sum
        {"111", 3, -1, 11, '3'},                 // 2 + 4 + 8 = 14
        {"999999999999999", 15, -1, 11, '2'},    // 9 * 65534 wraps to 65518
        {"99999999999999999", 17, -1, 11, '2'},  // the weight is 0 after 15 digits
        // 10: the first 8 characters as a number, mod 7
        {"12345678", 8, -1, 10, '2'},
        // 3: as 0 but (11 - sum % 10) % 10, one more when position 4 checks
        {"123", 3, -1, 3, '1'},
        {"00000", 5, 4, 3, '2'},  // c = 1; "00001": method 1 of the rest gives 1, so 2
        {"10000", 5, 4, 3, '0'},  // c = 0; method 1 gives 6, not 0
        // skip leaves one position out
        {"1111111111", 10, 0, 1, '9'},  // positions 9..1: 2+..+9 + 2 = 46, r = 9
    };
    // Each case is (text, length, skip position, method, expected digit), with a skip of -1
    // leaving no position out; the worked sums are the ones in the comments beside each case.
    for (const Case& c : cases)
        EXPECT_EQ(dvCalc(c.text, c.length, c.skip, c.method), c.digit)
            << c.text << " method " << c.method << " skip " << c.skip;
}

TEST(CheckDigits, Checks) {
    struct Case {
        const char* text;
        int length, position, method;
        bool ok;
    } cases[] = {
        {"79927398713", 11, 10, 0, true},
        {"79927398710", 11, 10, 0, false},
        {"2615339", 7, 6, 1, true},
        {"2615338", 7, 6, 1, false},
        {"1111111100", 10, 9, 7, true},   // both digits 0
        {"1111111101", 10, 9, 7, false},
        {"1111111110", 10, 9, 7, false},
        {"0000123447", 10, 8, 12, true},  // 4 checks "1234" (method 0), 7 the whole text
        {"0000123448", 10, 8, 12, false},
        {"0000123547", 10, 8, 12, false},
        {"anything", 8, 3, 255, true},
        {"123", 3, 7, 0, false},          // position past the text
    };
    // dvCheck compares the digit at position with the one computed over the characters before it;
    // method 255 passes any text, and a position past the length fails.
    for (const Case& c : cases)
        EXPECT_EQ(dvCheck(c.text, c.length, c.position, c.method), c.ok) << c.text << " method " << c.method;
    EXPECT_FALSE(dvCheck(nullptr, 3, 1, 0));
}

TEST(CheckDigits, ShortTextsAreNotReadPastTheirEnd) {
    // Method 3 looks at 44 characters; a short text is read only as far as it goes.
    EXPECT_EQ(dvCalc("1", 44, 4, 3), dvCalc("1", 1, 4, 3));
    EXPECT_EQ(dvCalc("12", 100, -1, 1), dvCalc("12", 2, -1, 1));
    // A null text is treated as empty, and method 0 then gives (10 - 0) % 10 = '0'.
    EXPECT_EQ(dvCalc(nullptr, 5, 0, 0), '0');
}

// ---- system keys and the terminal definition ----

class SystemKeys : public ::testing::Test {
protected:
    // Each test gets its own scratch directory for config.ini and a fresh heap; forgetting the
    // keys drops any values cached by an earlier test.
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QX_SystemKeysForget();
    }
    void TearDown() override {
        QX_SystemKeysForget();
        // Port detection keeps its own lists, so they are released here and the next test does not
        // see this one's ports.
        QX_TerminalPortsRelease();
        md_Finalize();
    }
    // Writes config.ini with a [General] section and the given lines under [ApplicationData],
    // which is the section the key readers look in.
    static void config(const std::string& applicationData) {
        std::ofstream f("config.ini", std::ios::binary);
        f << "[General]\nskinName=x\n[ApplicationData]\n" << applicationData;
    }
    QxScratchDir scratch_{"qxvm-keys"};
};

TEST_F(SystemKeys, ReadersAndDefaults) {
    const std::string longValue(300, 'v');
    config("app.name=Caixa Livre\nempty=\nnumber=42\nflag=1\nzero=0\nlong=" + longValue + "\n");
    char text[256];
    bool cut = true;
    EXPECT_TRUE(QX_GetSystemKeyValue("app.name", text, sizeof text, &cut));
    EXPECT_STREQ(text, "Caixa Livre");
    EXPECT_FALSE(cut);
    // An empty value counts as absent, yet the output buffer is still emptied.
    EXPECT_FALSE(QX_GetSystemKeyValue("empty", text, sizeof text, &cut));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(QX_GetSystemKeyValue("missing", text, sizeof text, &cut));
    // A value of 256 bytes or more is read cut, never past the buffer.
    EXPECT_TRUE(QX_GetSystemKeyValue("long", text, sizeof text, &cut));
    EXPECT_TRUE(cut);
    // A 256-byte buffer holds 255 characters and the NUL, so the 300-byte value comes back cut to
    // its first 255.
    EXPECT_EQ(std::string(text), longValue.substr(0, 255));
    char small[5];
    EXPECT_TRUE(QX_GetSystemKeyValue("app.name", small, sizeof small, &cut));
    // With 5 bytes only 4 characters fit, and cut is reported again.
    EXPECT_STREQ(small, "Caix");
    EXPECT_TRUE(cut);

    EXPECT_EQ(SystemGetKeyDWord("number"), 42u);
    EXPECT_EQ(SystemGetKeyDWord("missing"), 0u);
    EXPECT_EQ(SystemGetKeyByte("number"), 42);
    EXPECT_TRUE(SystemGetKeyBoolean("flag", false));
    EXPECT_FALSE(SystemGetKeyBoolean("zero", true));
    // A missing key gives back the default passed in; a present "0" gives false even when the
    // default is true.
    EXPECT_TRUE(SystemGetKeyBoolean("missing", true));
    EXPECT_FALSE(Local_GetSystemKeyBoolean("missing", false));

    TString* s = SystemGetKey("app.name");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->len), "Caixa Livre");
    EXPECT_EQ(SystemGetKey("missing"), nullptr);
    TString* longKey = SystemGetKey("long");
    ASSERT_NE(longKey, nullptr);
    // SystemGetKey caps the value at 100 bytes, while the buffer reader above allowed up to 255.
    EXPECT_EQ(longKey->len, 100) << "up to 100 bytes";
    // A missing key leaves the target string as it was, so it still holds "Caixa Livre" from the
    // earlier SystemGetKey.
    SystemLoadString("missing", s);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->len), "Caixa Livre");
    SystemLoadString("number", s);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->len), "42");
    TypeDestroy(QX_TYPE_STRING, &s);
    TypeDestroy(QX_TYPE_STRING, &longKey);
}

TEST_F(SystemKeys, MissingFileGivesTheDefaults) {
    // With no config.ini the width and height items give 0xFFFF, -1 as a 16-bit value, and printer
    // support defaults to true.
    EXPECT_EQ(QX_TerminalDef(8), 0xFFFF);  // -1
    EXPECT_EQ(QX_TerminalDef(9), 0xFFFF);
    EXPECT_FALSE(QX_KeyDisplayGraphic());
    EXPECT_TRUE(QX_KeyPrinterSupport());
    EXPECT_EQ(QX_KeyBatteryLevel(), 0);
}

TEST_F(SystemKeys, BatteryRangesAndCaching) {
    struct Case {
        const char* level;
        uint8_t wantLevel;
        const char* percent;
        uint8_t wantPercent;
    } cases[] = {{"3", 3, "100", 100}, {"5", 5, "99", 99}, {"7", 0, "150", 0}, {"260", 0, "356", 0}, {"-1", 0, "-5", 0}};
    // Level is accepted only up to 5 and percentage only up to 100; anything outside, negative or
    // too large for a byte (260 is not wrapped to 4) reads as 0.
    for (const Case& c : cases) {
        config(std::string("battery.level=") + c.level + "\nbattery.percentage=" + c.percent + "\n");
        EXPECT_EQ(QX_KeyBatteryLevel(), c.wantLevel) << c.level;
        EXPECT_EQ(QX_KeyBatteryPercent(), c.wantPercent) << c.percent;
    }

    // display.width: -1 while absent, read again until present, then kept.
    config("display.graphic=1\n");
    // Without display.width the answer stays -1 and the key is looked up again on the next call.
    EXPECT_EQ(QX_TerminalDef(8), 0xFFFF);
    EXPECT_TRUE(QX_KeyDisplayGraphic());
    config("display.width=240\ndisplay.height=320\ndisplay.graphic=0\n");
    EXPECT_EQ(QX_TerminalDef(8), 240);
    EXPECT_EQ(QX_TerminalDef(9), 320);
    // display.graphic is cached on the first read (1 above), so the 0 written here is never seen.
    EXPECT_TRUE(QX_KeyDisplayGraphic()) << "read once: the first answer stays";
    config("display.width=100\n");
    // Once a width has been read it is kept, so rewriting the file to 100 does not change the 240.
    EXPECT_EQ(QX_TerminalDef(8), 240);
}

TEST_F(SystemKeys, TerminalDefinitionAndTheStatusLine) {
    EXPECT_EQ(QX_TerminalDef(0), 21);
    EXPECT_EQ(QX_TerminalDef(4), 8);
    EXPECT_EQ(QX_TerminalDef(1), 8);
    EXPECT_EQ(QX_TerminalDef(2), 0);
    EXPECT_EQ(QX_TerminalDef(77), 0);
    // Turning the resize on changes item 1 from 8 to 7.
    EXPECT_TRUE(QX_TerminalResizeVideo(true));
    EXPECT_EQ(QX_TerminalDef(1), 7);
    EXPECT_FALSE(QX_TerminalResizeVideo(false));
    gShowStatusBar = 1;
    EXPECT_FALSE(QX_TerminalResizeVideo(true)) << "refused while the status bar is shown";
    gResizeVideo = 1;
    // gResizeVideo is set by hand so that the resize is on when the status bar is shown, and
    // switching it off still succeeds.
    EXPECT_FALSE(QX_TerminalResizeVideo(false)) << "switching off always works";
    // The global is reset because it is shared with later tests.
    gShowStatusBar = 0;
}

// ---- terminal information ----

TEST_F(SystemKeys, TerminalInformationItems) {
    config("display.touchscreen=1\nbattery.support=1\nbattery.level=4\nbattery.percentage=77\n"
           "printer.support=0\nwless.support=1\nwless.simcard=8955\nwless.imei=356938035643809\n"
           "wifi.mac=00:11:22:33:44:55\neth.support=2\n");
    // A single variant is reused for every item; each QX_TerminalInfo call replaces its kind and
    // value.
    auto* v = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    ASSERT_NE(v, nullptr);
    auto str = [&](int item) {
        EXPECT_TRUE(QX_TerminalInfo(item, v)) << item;
        EXPECT_EQ(v->kind, QX_TYPE_STRING) << item;
        auto* s = static_cast<TString*>(v->value);
        return std::string(reinterpret_cast<char*>(s->data), s->len);
    };
    // Reads the value at the width its kind implies; booleans and bytes both go through the
    // one-byte default branch.
    auto num = [&](int item, uint32_t kind) -> uint32_t {
        EXPECT_TRUE(QX_TerminalInfo(item, v)) << item;
        EXPECT_EQ(v->kind, kind) << item;
        switch (kind) {
            case QX_TYPE_WORD: return *static_cast<uint16_t*>(v->value);
            case QX_TYPE_DWORD: return *static_cast<uint32_t*>(v->value);
            default: return *static_cast<uint8_t*>(v->value);
        }
    };
    EXPECT_EQ(str(1), "PC");
    EXPECT_NE(str(0).find('.'), std::string::npos);
    // Item 3 gives back a character code as a byte, the character '7'.
    EXPECT_EQ(num(3, QX_TYPE_BYTE), uint32_t('7'));
    EXPECT_EQ(num(4, QX_TYPE_BOOLEAN), 1u);
    EXPECT_GT(num(5, QX_TYPE_DWORD), 0u);
    EXPECT_GT(num(6, QX_TYPE_DWORD), 0u);
    EXPECT_EQ(num(7, QX_TYPE_BOOLEAN), 1u);
    EXPECT_EQ(num(8, QX_TYPE_BOOLEAN), 1u);
    EXPECT_EQ(num(13, QX_TYPE_BOOLEAN), 1u);
    EXPECT_EQ(num(9, QX_TYPE_BOOLEAN), 1u);
    EXPECT_EQ(num(10, QX_TYPE_WORD), 21u);
    EXPECT_EQ(num(14, QX_TYPE_BYTE), 2u);
    EXPECT_EQ(num(20, QX_TYPE_BYTE), 4u);
    EXPECT_EQ(num(24, QX_TYPE_BOOLEAN), 0u);
    EXPECT_EQ(num(27, QX_TYPE_BOOLEAN), 0u);
    EXPECT_EQ(num(28, QX_TYPE_BYTE), 77u);
    EXPECT_EQ(str(30), "356938035643809");
    EXPECT_EQ(str(31), "00:11:22:33:44:55");
    EXPECT_EQ(str(19), "");
    // Item 34 is a fixed 16384, and item 35 can never exceed it.
    EXPECT_EQ(num(34, QX_TYPE_DWORD), 16384u);
    EXPECT_LE(num(35, QX_TYPE_DWORD), 16384u);
    EXPECT_EQ(num(36, QX_TYPE_BOOLEAN), 0u);
    // The build date is a date word of this century.
    uint32_t built = num(2, QX_TYPE_WORD);
    // The date word is laid out as in the dates tests: year - 1980 in bits 9 and up and a month of
    // at least 1 in bits 5-8.
    EXPECT_GE(1980 + (built >> 9), 2024u);
    EXPECT_GE((built >> 5) & 15u, 1u);
    // The firmware list: its name and the default firmware text.
    ASSERT_TRUE(QX_TerminalInfo(29, v));
    auto* list = static_cast<TList*>(v->value);
    // With wless.support=1 the firmware item is a two-entry list: a name, then the firmware text.
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(reinterpret_cast<char*>(static_cast<TString*>(list->items[0])->data), "GPRS Firmware");
    EXPECT_STREQ(reinterpret_cast<char*>(static_cast<TString*>(list->items[1])->data), "H330S_V1H.10.30");
    ASSERT_TRUE(QX_TerminalInfo(18, v));
    EXPECT_EQ(static_cast<TList*>(v->value)->count, 0);
    // Item numbers with no answer, and numbers outside the range, are refused.
    for (int item : {21, 22, 23, 37, -1, 1000}) EXPECT_FALSE(QX_TerminalInfo(item, v)) << item;
    TypeDestroy(QX_TYPE_VARIANT, &v);
}

TEST_F(SystemKeys, WithoutAModemThereIsNoFirmwareItem) {
    config("wless.support=0\n");
    auto* v = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    // The firmware list exists only when the wireless key is set, while item 14 still answers with
    // 0 here.
    EXPECT_FALSE(QX_TerminalInfo(29, v));
    EXPECT_TRUE(QX_TerminalInfo(14, v));
    EXPECT_EQ(*static_cast<uint8_t*>(v->value), 0);
    TypeDestroy(QX_TYPE_VARIANT, &v);
}

TEST_F(SystemKeys, StatusBarInformation) {
    QxStatusRecord r{};
    r.operatorName = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    // The operator name is filled in through this callback into the record's own string, which is
    // created here and destroyed at the end of the test.
    r.operatorNameFn = [](TString* out) { StringSet(out, "OPERADORA"); };
    r.commType = 3;
    // A battery without level keys: the status bar's own defaults 3 and 13.
    config("battery.support=1\nbattery.charging=1\nwless.support=1\nwless.simcard=1\n");
    // With battery.support set but no level or percentage keys, the status bar falls back on 3 and
    // 13, unlike QX_KeyBatteryLevel, which gives 0.
    QX_TerminalStatusBarInfo(&r);
    EXPECT_EQ(r.batterySupported, 1);
    EXPECT_EQ(r.batteryCharging, 1);
    EXPECT_EQ(r.batteryLevel, 3);
    EXPECT_EQ(r.batteryPercent, 13);
    EXPECT_EQ(r.gprsSupported, 1);
    // wless.simcard=1 shows up as simStatus 2.
    EXPECT_EQ(r.simStatus, 2);
    EXPECT_EQ(r.gprsConnected, 0) << "no link code: not connected";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.operatorName->data), r.operatorName->len), "OPERADORA");
    // With the keys present their values count (with their ranges); no battery: no defaults.
    config("battery.support=1\nbattery.level=2\nbattery.percentage=140\n");
    QX_TerminalStatusBarInfo(&r);
    EXPECT_EQ(r.batteryLevel, 2);
    // The percentage 140 is out of range and reads as 0, not as a default.
    EXPECT_EQ(r.batteryPercent, 0);
    EXPECT_EQ(r.gprsSupported, 0);
    // An empty [ApplicationData] turns the battery off, and then no defaults apply either.
    config("");
    QX_TerminalStatusBarInfo(&r);
    EXPECT_EQ(r.batterySupported, 0);
    EXPECT_EQ(r.batteryLevel, 0);
    EXPECT_EQ(r.batteryPercent, 0);
    {
        // The links answer through their services.
        QxServices links = QX_Services();
        links.links.gprsConnected = [] { return true; };
        links.links.gprsSignal = []() -> uint8_t { return 17; };
        // The scope replaces the installed services only until the closing brace, so the link
        // answers stay inside this block.
        QxServicesScope scope(links);
        QX_TerminalStatusBarInfo(&r);
        EXPECT_EQ(r.gprsConnected, 1);
        EXPECT_EQ(r.signalLevel, 17);
        r.commType = 1;
        QX_TerminalStatusBarInfo(&r);
        // The link reports connected, yet gprsConnected is set only when commType is 3, so
        // commType 1 gives 0.
        EXPECT_EQ(r.gprsConnected, 0) << "connected only for the GPRS communication type";
    }
    TypeDestroy(QX_TYPE_STRING, &r.operatorName);
}

// ---- ports and host figures ----

TEST_F(SystemKeys, PortsFromSysAndDev) {
    namespace fs = std::filesystem;
    // A fake /sys and /dev: two USB adapters, a legacy port with hardware, one
    // without, a virtual terminal and a parallel port.
    auto tty = [](const std::string& name, const char* driver, const char* type) {
        // Builds the sysfs shape per port: a device directory, an optional driver symlink into
        // sys/bus, and an optional type file.
        fs::create_directories("sys/class/tty/" + name + "/device");
        if (driver) {
            fs::create_directories(std::string("sys/bus/") + driver);
            fs::create_directory_symlink(fs::absolute(std::string("sys/bus/") + driver),
                                         "sys/class/tty/" + name + "/device/driver");
        }
        if (type) std::ofstream("sys/class/tty/" + name + "/type") << type << "\n";
    };
    tty("ttyUSB1", "ftdi_sio", nullptr);
    tty("ttyUSB0", "ftdi_sio", nullptr);
    tty("ttyS10", "serial8250", "4");
    tty("ttyS2", "serial8250", "4");
    // ttyS3 has a driver but type 0, which counts as a legacy port with no hardware, so it is left
    // out; tty1 has no driver at all.
    tty("ttyS3", "serial8250", "0");
    tty("tty1", nullptr, nullptr);
    fs::create_directories("dev");
    std::ofstream("dev/parport0") << "";
    std::ofstream("dev/parportx") << "";
    std::ofstream("dev/lp0") << "";
    // Points detection at the scratch sys and dev; the roots are reset straight after, and the
    // detected lists stay.
    QX_PortsSetRoots("sys", "dev");
    QX_TerminalPortsDetect();
    QX_PortsSetRoots(nullptr, nullptr);
    ASSERT_EQ(QX_SerialPortCount(), 4u);
    // Ports are sorted by kind and then by number, not by text: ttyS2 comes before ttyS10, and the
    // ttyS ports before the ttyUSB ones.
    EXPECT_STREQ(QX_SerialPortName(0), "dev/ttyS2");
    EXPECT_STREQ(QX_SerialPortName(1), "dev/ttyS10");
    EXPECT_STREQ(QX_SerialPortName(2), "dev/ttyUSB0");
    EXPECT_STREQ(QX_SerialPortName(3), "dev/ttyUSB1");
    EXPECT_EQ(QX_SerialPortName(4), nullptr);
    ASSERT_EQ(QX_ParallelPortCount(), 1u);
    // Only parportN names count; parportx and lp0 are ignored.
    EXPECT_STREQ(QX_ParallelPortName(0), "dev/parport0");
    // Items 5 and 6 of the terminal definition are the serial and parallel counts found above.
    EXPECT_EQ(QX_TerminalDef(5), 4);
    EXPECT_EQ(QX_TerminalDef(6), 1);
    TList* serial = QX_SerialPortsList();
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(serial->count, 4);
    EXPECT_STREQ(reinterpret_cast<char*>(static_cast<TString*>(serial->items[1])->data), "dev/ttyS10");
    TypeDestroy(QX_TYPE_STRINGLIST, &serial);
    TList* parallel = QX_ParallelPortsList();
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(parallel->count, 1);
    TypeDestroy(QX_TYPE_STRINGLIST, &parallel);
    auto* v = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    ASSERT_TRUE(QX_TerminalInfo(15, v));
    EXPECT_EQ(*static_cast<uint8_t*>(v->value), 4);
    TypeDestroy(QX_TYPE_VARIANT, &v);
    QX_TerminalPortsRelease();
    EXPECT_EQ(QX_SerialPortCount(), 0u);
    // Release empties the lists, and the counts read 0 again.
    EXPECT_EQ(QX_TerminalDef(5), 0);
}

TEST_F(SystemKeys, HostFigures) {
    namespace fs = std::filesystem;
    fs::create_directories("root/etc");
    // The volume serial is taken from the first 8 hex digits of machine-id.
    std::ofstream("root/etc/machine-id") << "0badcafe11223344556677889900aabb\n";
    // The interface entry "1-0:1.0" has no bDeviceClass file, and 1-1 has class 00, so only usb1
    // and usb2 (class 09) count as hubs, giving 2.
    for (const char* dev : {"1-0:1.0", "usb1", "usb2", "1-1"}) fs::create_directories(std::string("root/sys/bus/usb/devices/") + dev);
    std::ofstream("root/sys/bus/usb/devices/usb1/bDeviceClass") << "09\n";
    std::ofstream("root/sys/bus/usb/devices/usb2/bDeviceClass") << "09\n";
    std::ofstream("root/sys/bus/usb/devices/1-1/bDeviceClass") << "00\n";
    QX_HostInfoSetRoot((fs::current_path() / "root").c_str());
    uint32_t serial = 0;
    EXPECT_TRUE(QX_HostVolumeSerial(&serial));
    EXPECT_EQ(serial, 0x0badcafeu);
    EXPECT_EQ(QX_HostUsbHubCount(), 2u);
    // The serial number text of a crypt value.
    auto* crypt = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    ASSERT_TRUE(QX_TerminalSerial(crypt));
    char text[256] = {};
    ASSERT_TRUE(CryptGetString(crypt, text));
    // The crypt value holds the serial as decimal text: 0x0badcafe is 195939070.
    EXPECT_STREQ(text, "195939070");  // 0x0badcafe
    EXPECT_FALSE(QX_TerminalSerial(nullptr));
    TypeDestroy(QX_TYPE_CRYPT, &crypt);
    // The root goes back to the real filesystem before the disk and OS figures are read, so those
    // come from the host.
    QX_HostInfoSetRoot(nullptr);

    uint32_t total = 0, free = 0;
    ASSERT_TRUE(QX_HostDiskKiB(&total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    char version[32];
    ASSERT_TRUE(QX_HostOsVersion(version, sizeof version));
    unsigned major = 0, minor = 0;
    EXPECT_EQ(std::sscanf(version, "%u.%u", &major, &minor), 2) << version;
    // Only a major.minor shape is checked, with a major of at least 2.
    EXPECT_GE(major, 2u);
}

// ---- fixed answers ----

TEST(SystemServices, FixedAnswersOnThePc) {
    EXPECT_EQ(QX_SystemStandby(), 65535);
    EXPECT_FALSE(QX_SystemFormat(1));
    EXPECT_EQ(QX_SystemLoading(7), 7);
    EXPECT_EQ(QX_SpecialSOFuncs(1, 9), 9);
    EXPECT_EQ(QX_TerminalMemory(), 0u);
    EXPECT_EQ(QX_TerminalGetStandbyDelay(), 0u);
    EXPECT_EQ(QX_TerminalShowStatus(1), 0);
    EXPECT_FALSE(QX_IsMultiApp());
    // The first call reports a reboot and every later call does not, so this check works only the
    // first time it is reached in the process.
    EXPECT_TRUE(QX_SystemRebooted());
    EXPECT_FALSE(QX_SystemRebooted());
    EXPECT_TRUE(QX_GoToBackground(true));
}

TEST(SystemServices, WithoutAWindowDialogsReturnAtOnce) {
    uint8_t hidden = gHiddenMode;
    // In hidden mode the dialogs return false at once and leave the buffer as it was.
    gHiddenMode = 1;
    char text[32] = "/tmp";
    EXPECT_FALSE(QX_ChooseLocation(text, sizeof text));
    EXPECT_STREQ(text, "/tmp");
    EXPECT_FALSE(QX_TerminalReloadTheme(nullptr));
    EXPECT_FALSE(QX_TerminalReloadTheme("blue"));
    // A window supplying the dialog is asked only when there is a window.
    gHiddenMode = 0;
    {
        QxServices window = QX_Services();
        window.chooseLocation = [](char* t, size_t n) {
            std::snprintf(t, n, "%s", "/home/chosen");
            return true;
        };
        // The replacing chooseLocation is used only now that gHiddenMode is 0 and the scope is
        // open.
        QxServicesScope scope(window);
        EXPECT_TRUE(QX_ChooseLocation(text, sizeof text));
        EXPECT_STREQ(text, "/home/chosen");
    }
    // The saved mode is put back, because gHiddenMode is global.
    gHiddenMode = hidden;
}

TEST(SystemServices, ResetHookCommandLine) {
    QxScratchDir scratch("qxvm-reset");
    const char* argv[3];
    // The scratch directory has no telecarga.bat yet, so no command is built.
    EXPECT_FALSE(QX_ResetCommand("APP", argv)) << "no hook file";
    std::ofstream("telecarga.bat") << "#!/bin/sh\n";
    EXPECT_FALSE(QX_ResetCommand(nullptr, argv)) << "no argument: nothing runs";
    // argv gets three slots: the hook path, the argument as one element, and a terminating
    // nullptr.
    ASSERT_TRUE(QX_ResetCommand("a b; rm -rf x", argv));
    EXPECT_STREQ(argv[0], "./telecarga.bat");
    EXPECT_STREQ(argv[1], "a b; rm -rf x") << "one argv element, never read by a shell";
    EXPECT_EQ(argv[2], nullptr);
    ASSERT_TRUE(QX_ResetCommand(kQxResetSystemName, argv));
    // The reset system name builds the command with no argument, so argv[1] is the terminator.
    EXPECT_EQ(argv[1], nullptr);
}

TEST(SystemServices, CallApplication) {
    QxScratchDir scratch("qxvm-call");
    // The command goes through a shell, since the redirection to out.txt works, and the result
    // follows the exit status: exit 3 gives false.
    EXPECT_TRUE(QX_CallApplication("echo ran > out.txt", true));
    std::ifstream f("out.txt");
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "ran");
    EXPECT_FALSE(QX_CallApplication("exit 3", true));
    // With the second argument false, "true" is still reported as success.
    EXPECT_TRUE(QX_CallApplication("true", false));
    EXPECT_FALSE(QX_CallApplication(nullptr, true));
}

}  // namespace
