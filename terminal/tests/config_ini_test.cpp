/*
 * Checks the settings readers against files written into a scratch directory: the [General], skin,
 * key-area and [Modem] readers of config.ini, the skin geometry check, the Tag conversion table
 * and the image list. Each ConfigTest case writes its text with write() and hands the returned
 * path to a reader, so every case reads its own file. ImageListTest clears the image list before
 * and after each test because loaded entries stay readable between calls. The last test puts a
 * named pipe where a settings file should be and runs each reader on its own thread, so a reader
 * that blocks fails the test instead of hanging it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/qx_system_keys.h"
#include "core/tests/qx_scratch_dir.h"
#include "terminal/config_ini.h"
#include "terminal/image_list.h"

namespace {

// A complete file that the readers accept. Most cases copy it and change or remove one line. It
// holds the Pos skin, four Pos key sections (one with Visible=2), a key section of another skin,
// one [Modem] message and an [ApplicationData] section.
constexpr const char* kGoodConfig =
    "# terminal\n"
    "[General]\n"
    "skinName=Pos\n"
    "skinFile=skins.lst\n"
    "MaxLinMemo=100\n"
    "ApagaReciboImp=1\n"
    "StayOnTop=0\n"
    "[Pos]\n"
    "NumColDisp=21\n"
    "NumLinDisp=8\n"
    "NumColImp=32\n"
    "topDispArea=40\n"
    "heightDispArea=128\n"
    "leftDispArea=30\n"
    "widthDispArea=240\n"
    "[Pos.pMemo]\n"
    "Position=left\n"
    "[Pos.key1]\n"
    "Width=40\nHeight=30\nLeft=10\nTop=200\nTag=49\nVisible=1\n"
    "[Pos.keyF1]\n"
    "Width=40\nHeight=30\nLeft=60\nTop=200\nTag=59\nVisible=1\n"
    "[Pos.keyHidden]\n"
    "Width=40\nHeight=30\nLeft=60\nTop=200\nTag=50\nVisible=2\n"
    "[Pos.keySpace]\n"
    "Width=40\nHeight=30\nLeft=60\nTop=240\nTag=32\nVisible=1\n"
    "[Other.key1]\n"
    "Width=1\nHeight=1\nLeft=1\nTop=1\nTag=1\nVisible=1\n"
    "[Modem]\n"
    "HayesMsg_Ok=OK!\n"
    "[ApplicationData]\n"
    "display.width=120\n";

class ConfigTest : public ::testing::Test {
protected:
    // Opens in binary mode so the "\r\n" endings of withCrLf reach the file unchanged. The
    // temporary ofstream is closed at the end of its statement, so the file is complete before the
    // path is returned.
    std::string write(const std::string& text, const char* name = "config.ini") {
        std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    QxScratchDir dir{"config_ini"};
};

// Puts a '\r' before every '\n', for example "a\nb" becomes "a\r\nb". This gives the same settings
// with Windows line endings.
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST_F(ConfigTest, ReadsEverySectionAlsoWithCrLfLines) {
    // Every assertion runs twice, once for the LF text and once for the CRLF text, so a reader
    // that left '\r' on a value would fail the comparisons.
    for (const std::string& text : {std::string(kGoodConfig), withCrLf(kGoodConfig)}) {
        std::string path = write(text);
        GeneralConfig g;
        std::string error;
        ASSERT_TRUE(eParserGetGeneralCfg(path.c_str(), &g, &error)) << error;
        EXPECT_EQ(g.skinName, "Pos");
        EXPECT_EQ(g.skinFile, "skins.lst");
        EXPECT_EQ(g.maxLinMemo, 100);
        EXPECT_EQ(g.apagaReciboImp, 1);
        // AguardaImpressao is not in the file and reads as 0, while StayOnTop, which is also 0
        // here, must be present (see the next test).
        EXPECT_EQ(g.aguardaImpressao, 0);  // absent: 0
        EXPECT_EQ(g.stayOnTop, 0);
        SkinConfig s;
        ASSERT_TRUE(eParserGetSkinCfg(path.c_str(), g.skinName, &s, &error)) << error;
        EXPECT_EQ(s.numColDisp, 21);
        EXPECT_EQ(s.numLinDisp, 8);
        EXPECT_EQ(s.numColImp, 32);
        EXPECT_EQ(s.topDispArea, 40);
        EXPECT_EQ(s.heightDispArea, 128);
        EXPECT_EQ(s.leftDispArea, 30);
        EXPECT_EQ(s.widthDispArea, 240);
        EXPECT_EQ(s.memoPosition, 0);
        EXPECT_TRUE(eParserValidateSkin("Pos", s, &error)) << error;
        std::vector<KeyArea> keys;
        ASSERT_TRUE(eParserGetKeyAreas(path.c_str(), "Pos", &keys, &error)) << error;
        ASSERT_EQ(keys.size(), 3u);  // Visible=2 is not clickable; [Other.key1] is another skin's
        // The key areas come back in reverse section order, so key1, the first Pos key section in
        // the file, is keys[2].
        EXPECT_EQ(keys[0].name, "Pos.keySpace");  // reverse order of the sections
        EXPECT_EQ(keys[0].keyValue, 0xFFE1);      // keySpace sends Shift_L whatever its Tag
        EXPECT_EQ(keys[1].keyValue, 0xFFBE);      // Tag 59 is F1
        EXPECT_EQ(keys[2].keyValue, '1');
        EXPECT_EQ(keys[2].left, 10);
        EXPECT_EQ(keys[2].top, 200);
        EXPECT_EQ(keys[2].width, 40);
        EXPECT_EQ(keys[2].height, 30);
        ModemConfig m;
        // Only index 1 is set by the file (HayesMsg_Ok). The texts at 4 and 9 come from the reader
        // itself, and index 0 stays empty.
        ASSERT_TRUE(eParserGetModemCfg(path.c_str(), &m, &error));
        EXPECT_EQ(m.messages[0], "");
        EXPECT_EQ(m.messages[1], "OK!");
        EXPECT_EQ(m.messages[4], "ERROR");
        EXPECT_EQ(m.messages[9], "CONNECT");
    }
}

TEST_F(ConfigTest, MissingOrMalformedKeysStopTheReadingAndNameTheKey) {
    struct Case {
        std::string from, to, expectedKey;
    };
    // Each case changes one line of a copy of kGoodConfig: an empty replacement removes the key,
    // and another text makes its value malformed. The error must then name that key.
    const Case cases[] = {
        {"StayOnTop=0\n", "", "StayOnTop"},
        {"MaxLinMemo=100\n", "MaxLinMemo=many\n", "MaxLinMemo"},
        {"skinName=Pos\n", "", "skinName"},
        {"NumLinDisp=8\n", "", "NumLinDisp"},
        {"Position=left\n", "", "Position"},
    };
    for (const Case& c : cases) {
        std::string text = kGoodConfig;
        text.replace(text.find(c.from), c.from.size(), c.to);
        std::string path = write(text);
        GeneralConfig g;
        SkinConfig s;
        std::string error;
        // The && runs the skin reader only if [General] was read, so the cases that break a
        // [General] key fail there and the others fail in the skin reader.
        bool ok = eParserGetGeneralCfg(path.c_str(), &g, &error) && eParserGetSkinCfg(path.c_str(), "Pos", &s, &error);
        EXPECT_FALSE(ok) << c.expectedKey;
        EXPECT_NE(error.find(c.expectedKey), std::string::npos) << error;
    }
    GeneralConfig g;
    std::string error;
    // A file that does not exist fails with a non-empty reason. A section header without its
    // closing bracket also fails.
    EXPECT_FALSE(eParserGetGeneralCfg((dir.path() + "/absent.ini").c_str(), &g, &error));
    EXPECT_FALSE(error.empty());
    std::string broken = write("[General\nskinName=x\n", "broken.ini");
    EXPECT_FALSE(eParserGetGeneralCfg(broken.c_str(), &g, &error));
}

TEST_F(ConfigTest, AKeyAreaWithAnErrorStopsTheKeyAreas) {
    std::string text = kGoodConfig;
    // The 7 is the length of "Tag=59\n". Without its Tag line the [Pos.keyF1] section is faulty.
    text.replace(text.find("Tag=59\n"), 7, "");
    std::string path = write(text);
    std::vector<KeyArea> keys;
    std::string error;
    EXPECT_FALSE(eParserGetKeyAreas(path.c_str(), "Pos", &keys, &error));
    // The reading stops at the faulty section and keeps what came before it, which is only
    // Pos.key1, the section above it in the file. The error names the faulty section.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].name, "Pos.key1");
    EXPECT_NE(error.find("Pos.keyF1"), std::string::npos);
}

TEST_F(ConfigTest, GeometryIsValidated) {
    // An aggregate in the order of SkinConfig's fields. Each case copies it and breaks a single
    // field.
    SkinConfig good{21, 8, 32, 40, 128, 30, 240, 2};
    std::string error;
    EXPECT_TRUE(eParserValidateSkin("Pos", good, &error));
    struct Case {
        // A pointer to a data member, so one loop can set whichever field a case names through
        // s.*c.field.
        int32_t SkinConfig::*field;
        int32_t value;
        const char* key;
    };
    // Zero, negative and too large values are all rejected, for example 256 columns or a display
    // area 100000 pixels high, and the error must name the key in question.
    const Case cases[] = {
        {&SkinConfig::numColDisp, 0, "NumColDisp"},   {&SkinConfig::numLinDisp, -1, "NumLinDisp"},
        {&SkinConfig::widthDispArea, 0, "widthDispArea"}, {&SkinConfig::heightDispArea, 100000, "heightDispArea"},
        {&SkinConfig::numColDisp, 256, "NumColDisp"}, {&SkinConfig::topDispArea, -5, "topDispArea"},
    };
    for (const Case& c : cases) {
        SkinConfig s = good;
        s.*c.field = c.value;
        EXPECT_FALSE(eParserValidateSkin("Pos", s, &error)) << c.key;
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
    }
}

TEST(TagTable, Conversions) {
    const std::pair<int32_t, int32_t> cases[] = {{8, 0xFF08},  {13, 0xFF0D}, {27, 0xFF1B}, {38, '*'},
                                                 {46, '#'},    {59, 0xFFBE}, {62, 0xFFC1}, {66, 0xFFC5},
                                                 {'5', '5'},   {67, 67}};
    // Tag 67 and the digit '5' come back as themselves, while the other listed tags are converted
    // to different values.
    for (auto [tag, value] : cases) EXPECT_EQ(eParserConvertTag(tag), value) << tag;
}

class ImageListTest : public ConfigTest {
protected:
    void SetUp() override { eImgFileClear(); }
    void TearDown() override { eImgFileClear(); }
};

// The list holds two records named Pos. The load returns 1, and the entry count (3) includes both
// Pos records.
TEST_F(ImageListTest, LaterRecordOfTheSameNameWins) {
    std::vector<ImageListEntry> entries{{"Pos", 1, {1, 2, 3}}, {"Other", 1, {9}}, {"Pos", 2, {4, 5}}};
    std::vector<uint8_t> bytes = imageListEncode(entries);
    std::string path = write(std::string(bytes.begin(), bytes.end()), "skins.lst");
    EXPECT_EQ(eImgFileLoadImages(path.c_str()), 1);
    EXPECT_EQ(eImgFileGetEntriesNum(), 3);
    std::vector<uint8_t> data;
    // Reading by name gives the data of the later Pos record, {4, 5}, and a name with no record
    // gives false.
    ASSERT_TRUE(eImgFileReadImage("Pos", &data));
    EXPECT_EQ(data, (std::vector<uint8_t>{4, 5}));
    ASSERT_TRUE(eImgFileReadImage("Other", &data));
    EXPECT_EQ(data, (std::vector<uint8_t>{9}));
    EXPECT_FALSE(eImgFileReadImage("Nope", &data));
    // A missing file loads as 0, the same result as a failed load.
    EXPECT_EQ(eImgFileLoadImages((dir.path() + "/absent.lst").c_str()), 0);
}

TEST_F(ImageListTest, HandWrittenFileWithExtraHeaderBytes) {
    // version 7, 1 record: H = 8 (6 + L=1 + 1 extra byte), name "A", type 3, size 2, extra byte, data.
    const uint8_t file[] = {7, 0, 1, 0, 8, 0, 1, 'A', 3, 2, 0, 0, 0, 0xEE, 0x11, 0x22};
    std::string path = write(std::string(reinterpret_cast<const char*>(file), sizeof file), "hand.lst");
    // The header length covers a byte the reader does not use, and the reader skips it, so the
    // data read back is only the last two bytes.
    EXPECT_EQ(eImgFileLoadImages(path.c_str()), 1);
    std::vector<uint8_t> data;
    ASSERT_TRUE(eImgFileReadImage("A", &data));
    EXPECT_EQ(data, (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(ImageListTest, MalformedRecordsStopTheReadingEarlierRecordsStay) {
    std::vector<ImageListEntry> entries{{"First", 1, {1}}, {"Second", 1, {2, 2}}};
    std::vector<uint8_t> good = imageListEncode(entries);
    // The records are encoded with imageListEncode. Each case then changes this encoded copy in
    // one place.
    const size_t second = 4 + 2 + 6 + 5 + 1;  // offset of the second record
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        auto b = good;
        b[second] = 3;  // header length shorter than its fields
        cases.push_back({"short header", b});
    }
    {
        auto b = good;
        b[second + 2 + 1 + 6 + 1 + 3] = 0x7F;  // image size far past the end of the file
        cases.push_back({"size past end", b});
    }
    {
        auto b = good;
        b.resize(b.size() - 1);  // truncated data
        cases.push_back({"truncated", b});
    }
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, so the list is cleared again before each case to
        // keep First from an earlier case out of this check.
        eImgFileClear();
        std::string path = write(std::string(c.bytes.begin(), c.bytes.end()), "bad.lst");
        // A bad second record still lets the load report 1. The names list then shows that First
        // was kept and Second dropped.
        EXPECT_EQ(eImgFileLoadImages(path.c_str()), 1) << c.what;
        std::vector<std::string> names;
        eImgFileGetEntriesNames(&names);
        EXPECT_EQ(names, std::vector<std::string>{"First"}) << c.what;
    }
}

// Settings files that are named pipes (or other files that are not regular)
// are refused at once by every reader, with the reason; none waits for a
// writer. A reader still waiting after 5 s fails the test and is set free by
// opening the pipe for writing.
TEST_F(ImageListTest, ANamedPipeInPlaceOfASettingsFileIsRefusedAtOnce) {
    // The pipe gets the name of the usual settings file, and each case opens it as its own kind of
    // file.
    const std::string fifo = dir.path() + "/config.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const char* path = fifo.c_str();
    struct Case {
        const char* reader;
        std::function<bool(std::string*)> read;  // true when the reader accepted the file
        // The system key reader gives only found or not found, so its case checks no reason text.
        bool saysWhy = true;                      // system keys only read as absent
    };
    const Case cases[] = {
        {"[General]", [&](std::string* e) { GeneralConfig g; return eParserGetGeneralCfg(path, &g, e); }},
        {"skin", [&](std::string* e) { SkinConfig c; return eParserGetSkinCfg(path, "Pos", &c, e); }},
        {"key areas", [&](std::string* e) { std::vector<KeyArea> k; return eParserGetKeyAreas(path, "Pos", &k, e); }},
        {"[Modem]", [&](std::string* e) { ModemConfig m; return eParserGetModemCfg(path, &m, e); }},
        {"image list", [&](std::string* e) { return eImgFileLoadImages(path, e) != 0; }},
        {"system keys",
         [&](std::string*) {
             // Points the system key reader at the pipe, then sets the name back to null before
             // returning so that later code does not read the pipe.
             QX_SetConfigFileName(path);
             char value[16];
             bool found = QX_GetSystemKeyValue("display.width", value, sizeof value, nullptr);
             QX_SetConfigFileName(nullptr);
             return found;
         },
         false},
    };
    for (const Case& c : cases) {
        std::string error;
        // Runs the reader on another thread so that a reader blocked in opening the pipe cannot
        // stop the test. Both c and error are captured by reference and outlive the future.
        auto reading = std::async(std::launch::async, [&] { return c.read(&error); });
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << c.reader << " waits for a writer of the named pipe";
            // Opening a FIFO for reading blocks until a writer opens it, so opening it for writing
            // here releases a reader that is still waiting.
            int writer = open(path, O_WRONLY);
            reading.wait();
            close(writer);
            continue;
        }
        // Every reader must refuse the pipe, and each of those that give a reason must say it is
        // not a regular file.
        EXPECT_FALSE(reading.get()) << c.reader;
        if (c.saysWhy) {
            EXPECT_NE(error.find("not a regular file"), std::string::npos) << c.reader << ": " << error;
        }
    }
}

}  // namespace
