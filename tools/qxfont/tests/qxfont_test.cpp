// The font tool: its file encoding read back by the terminal's own font
// reader, and the program as a user runs it on a Debian font (cells, the
// default glyph first, 8-bit weights, stretches, its command line).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "terminal/raster_font.h"
#include "tools/qxfont/font_file.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh memory manager and its own temporary directory. TearDown removes the
// directory before md_Finalize, so no file written by run() outlives the test.
class QxfontTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        // The directory name carries the process id, so test processes running side by side never
        // share the out and err files.
        dir_ = fs::temp_directory_path() / ("qxfont-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        md_Finalize();
    }
    // Runs qxfont with the arguments; the exit status, standard output in out.
    int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
        // The shell runs the tool with standard output and standard error sent to dir_/out and
        // dir_/err. Each call overwrites both files, so out and err only ever hold this run's
        // text.
        const std::string line = std::string("'") + QXFONT_PATH + "' " + args + " >'" + (dir_ / "out").string() +
                                 "' 2>'" + (dir_ / "err").string() + "'";
        const int raw = std::system(line.c_str());
        if (out) *out = read(dir_ / "out");
        if (err) *err = read(dir_ / "err");
        // A tool killed by a signal gives -1, a status that none of the tests expects (they expect
        // 0, 1 or 2).
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // The extra parentheses make this a string built from two iterators rather than a function
        // declaration. A file that cannot be opened reads as an empty string.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The font file at p through the terminal's reader (default glyph off).
    EzdFont* load(const fs::path& p) {
        // The bytes stay in bytes_, which lives as long as the fixture and not just this call.
        bytes_ = read(p);
        return ezdFontFromFileBytes(reinterpret_cast<const uint8_t*>(bytes_.data()),
                                    static_cast<uint32_t>(bytes_.size()), false);
    }
    static std::string dejavu(const char* name) { return std::string(QX_DEJAVU_DIR) + "/" + name; }
    static bool haveDejavu() { return fs::exists(dejavu("DejaVuSansMono.ttf")); }

    fs::path dir_;
    std::string bytes_;
};

TEST_F(QxfontTest, EncodedGlyphsReadBackThroughTheTerminalReader) {
    // 'A' 3 x 2: 101 / 011; 'b' 1 x 1: 1.
    std::vector<FontGlyph> glyphs{{'A', 3, 2, {1, 0, 1, 0, 1, 1}}, {'b', 1, 1, {1}}};
    std::vector<uint8_t> file;
    std::string error;
    // Rows are packed most significant bit first, one after another, with no padding between rows.
    // So 101 then 011 gives 101011, and two zero bits fill the byte to 0b10101100.
    ASSERT_TRUE(fontFileEncode(glyphs, false, &file, &error)) << error;
    // Length 9: 'A' 3 2 0b10101100, 'b' 1 1 0b10000000, the end code.
    EXPECT_EQ(file, (std::vector<uint8_t>{9, 0, 0, 0, 'A', 3, 2, 0b10101100, 'b', 1, 1, 0x80, 0}));
    EzdFont* font = ezdFontFromFileBytes(file.data(), static_cast<uint32_t>(file.size()), false);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->flags, 0u);
    ASSERT_NE(ezd_find_glyph(font, 'A'), nullptr);
    // ezd_find_glyph points at the glyph's code byte: [1] is the width, [2] the height and [3] the
    // first data byte, as the later tests also read them.
    EXPECT_EQ(ezd_find_glyph(font, 'A')[3], 0b10101100);
    ezd_destroy_font(font);

    // 8 bits: weights are 255 minus the coverage, and the flags byte 2 ends the data.
    std::vector<FontGlyph> weighted{{'W', 2, 1, {255, 64}}};
    ASSERT_TRUE(fontFileEncode(weighted, true, &file, &error)) << error;
    // Worked weights: 255 - 255 = 0 and 255 - 64 = 191. The length 7 counts 'W', 2, 1, 0, 191, the
    // end code and the flags byte.
    EXPECT_EQ(file, (std::vector<uint8_t>{7, 0, 0, 0, 'W', 2, 1, 0, 191, 0, 2}));
    font = ezdFontFromFileBytes(file.data(), static_cast<uint32_t>(file.size()), false);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->flags, kFontFlagBytePerPixel);
    ezd_destroy_font(font);
}

TEST_F(QxfontTest, GlyphsBeyondTheFormatAreRefused) {
    std::vector<uint8_t> file;
    std::string error;
    // Three refusals: code 0 is taken by the end code, a width of 256 does not fit its byte, and a
    // 2 x 2 glyph is given one pixel. Only the last call's message is checked.
    EXPECT_FALSE(fontFileEncode({{0, 1, 1, {1}}}, false, &file, &error));
    EXPECT_FALSE(fontFileEncode({{'A', 256, 1, std::vector<uint8_t>(256, 0)}}, false, &file, &error));
    EXPECT_FALSE(fontFileEncode({{'A', 2, 2, {1}}}, false, &file, &error));
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
}

TEST_F(QxfontTest, CommandLine) {
    std::string out, err;
    EXPECT_EQ(run("--help", &out), 0);
    EXPECT_EQ(out.rfind("usage: qxfont [OPTION]... FONT OUTPUT", 0), 0u) << out;
    EXPECT_EQ(run("--version", &out), 0);
    EXPECT_EQ(out, "qxfont (QxVM) 1.10.4.3\n");
    struct Misuse {
        const char* args;
        const char* line;
    };
    for (const Misuse& m : {Misuse{"", "qxfont: give the font to read and the font file to write"},
                            Misuse{"--bits 4 a b", "qxfont: --bits takes 1 or 8"},
                            Misuse{"--size 2 a b", "qxfont: --size takes 4 to 200 pixels"},
                            Misuse{"--stretch 2 a b", "qxfont: --stretch takes WxH"},
                            Misuse{"--chars 0-10 a b", "qxfont: --chars takes codes 1 to 255"},
                            Misuse{"--bogus a b", "qxfont: unknown option --bogus"},
                            Misuse{"a a", "qxfont: the output would replace the font it is made from"}}) {
        // Misuse always exits with 2. rfind(m.line, 0) == 0 checks only that stderr starts with
        // the expected line.
        EXPECT_EQ(run(m.args, nullptr, &err), 2) << m.args;
        EXPECT_EQ(err.rfind(m.line, 0), 0u) << m.args << ": " << err;
    }
    // A font that cannot be read exits with 1, which keeps it apart from misuse (2).
    EXPECT_EQ(run("/no/such/font.ttf " + (dir_ / "F").string(), nullptr, &err), 1);
    EXPECT_EQ(err.rfind("qxfont: /no/such/font.ttf: ", 0), 0u) << err;
    std::ofstream((dir_ / "bad.ttf").string()) << "not a font";
    EXPECT_EQ(run((dir_ / "bad.ttf").string() + " " + (dir_ / "F").string(), nullptr, &err), 1);
    EXPECT_NE(err.find("not a font FreeType can read"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "F")) << "nothing is written for a font that cannot be read";
}

TEST_F(QxfontTest, MonospacedOneBitFontHasOneCellAndTheDefaultGlyphFirst) {
    if (!haveDejavu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const fs::path font = dir_ / "FG00";
    std::string out;
    // --preview S also prints the cell of 'S' to standard output, which the end of this test
    // checks.
    ASSERT_EQ(run("--size 16 --mono --preview S " + dejavu("DejaVuSansMono.ttf") + " " + font.string(), &out), 0);
    EzdFont* f = load(font);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->flags, 0u);
    // data[0] is the code byte of the first glyph in the file.
    EXPECT_EQ(f->data[0], '?') << "the default character is written first";
    const uint8_t* s = ezd_find_glyph(f, 'S');
    ASSERT_NE(s, nullptr);
    std::set<std::pair<int, int>> cells;
    int glyphs = 0;
    // Codes 1 to 255 are scanned, and each glyph's width and height pair goes into a set. A set of
    // one pair means every glyph shares one cell.
    for (int c = 1; c < 256; ++c) {
        if (const uint8_t* g = ezd_find_glyph(f, static_cast<uint8_t>(c))) {
            cells.insert({g[1], g[2]});
            ++glyphs;
        }
    }
    EXPECT_EQ(cells.size(), 1u) << "every glyph is one cell";
    // 32 to 126 is 95 codes and 160 to 255 is 96, so 191 glyphs; 31 lies outside both ranges.
    EXPECT_EQ(glyphs, 95 + 96) << "32-126 and 160-255";
    EXPECT_EQ(ezd_find_glyph(f, 31), nullptr);
    // The preview draws the cell of 'S': one line per pixel row, some ink.
    EXPECT_EQ(static_cast<int>(std::count(out.begin(), out.end(), '\n')), s[2]);
    EXPECT_NE(out.find('#'), std::string::npos);
    ezd_destroy_font(f);
}

TEST_F(QxfontTest, WeightsAndStretches) {
    if (!haveDejavu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const fs::path plain = dir_ / "P", wide = dir_ / "W", tall = dir_ / "T", eight = dir_ / "E";
    const std::string mono = dejavu("DejaVuSansMono.ttf");
    // -s, -m, -c and -x are the short forms of --size, --mono, --chars and --stretch. 48-57 is the
    // digits 0 to 9.
    ASSERT_EQ(run("-s 18 -m -c 48-57 " + mono + " " + plain.string()), 0);
    ASSERT_EQ(run("-s 18 -m -c 48-57 -x 2x1 " + mono + " " + wide.string()), 0);
    ASSERT_EQ(run("-s 18 -m -c 48-57 -x 1x2 " + mono + " " + tall.string()), 0);
    ASSERT_EQ(run("-s 18 -b 8 -c 48-57 " + dejavu("DejaVuSans-Bold.ttf") + " " + eight.string()), 0);
    EzdFont* p = load(plain);
    ASSERT_NE(p, nullptr);
    // The plain '0' gives the base cell. Stretching 2x1 must double only the width, and 1x2 only
    // the height.
    const int w = ezd_find_glyph(p, '0')[1], h = ezd_find_glyph(p, '0')[2];
    EXPECT_EQ(ezd_find_glyph(p, 'A'), nullptr) << "only the digits asked for";
    ezd_destroy_font(p);
    EzdFont* x = load(wide);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ezd_find_glyph(x, '0')[1], 2 * w);
    EXPECT_EQ(ezd_find_glyph(x, '0')[2], h);
    ezd_destroy_font(x);
    EzdFont* y = load(tall);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(ezd_find_glyph(y, '0')[1], w);
    EXPECT_EQ(ezd_find_glyph(y, '0')[2], 2 * h);
    ezd_destroy_font(y);
    EzdFont* e = load(eight);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->flags, kFontFlagBytePerPixel);
    // An anti-aliased '0' has weights between the two ends.
    const uint8_t* zero = ezd_find_glyph(e, '0');
    bool between = false;
    // In the 8-bit file each pixel is one byte from index 3 on, width times height bytes in all. A
    // single value strictly between 0 and 255 is enough.
    for (int i = 0; i < zero[1] * zero[2]; ++i) between = between || (zero[3 + i] > 0 && zero[3 + i] < 255);
    EXPECT_TRUE(between);
    ezd_destroy_font(e);
}

TEST_F(QxfontTest, TheBuildsFontsLoad) {
    // The fonts the build makes for the terminal (assets/CMakeLists.txt).
    for (const char* name : {"FG00", "FG01", "FG02", "FG03", "FNSF", "FDHF", "FDWF", "FDSF"}) {
        const fs::path p = fs::path(QX_FONTS_DIR) / name;
        // The first font that is not built skips the whole test, including the names after it.
        if (!fs::exists(p)) GTEST_SKIP() << p << " is not built";
        EzdFont* f = load(p);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_NE(ezd_find_glyph(f, 'S'), nullptr) << name;
        ezd_destroy_font(f);
    }
}

}  // namespace
