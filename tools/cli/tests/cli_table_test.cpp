// Every program's command line as a user meets it: --help and --version,
// misuse (exit status 2, one line and a hint on stderr), and the file errors
// that must be said in words (exit status 1).
#include <unistd.h>

#include "tools/cli/tests/cli_test_support.h"

namespace {

// One row of the table: `args` is appended after a space to the quoted program path and is split
// by the shell, `status` is the expected exit status, and `firstLine` is matched as a prefix only.
struct Case {
    const char* program;  // qxvm, qxc, qxdis, qxpack, qxtest, qxstubs, qxnew, qximglist
    const char* args;
    int status;
    bool onStdout;         // where the first line is expected
    const char* firstLine;  // expected start of the first line
};

// Any name not listed here, "qxstubs" included, falls through to QXSTUBS_PATH, so a misspelt
// program name in a row runs qxstubs.
std::string programPath(const std::string& name) {
    if (name == "qxvm") return QXVM_PATH;
    if (name == "qxc") return QXC_PATH;
    if (name == "qxdis") return QXDIS_PATH;
    if (name == "qxpack") return QXPACK_PATH;
    if (name == "qxtest") return QXTEST_PATH;
    if (name == "qxnew") return QXNEW_PATH;
    if (name == "qximglist") return QXIMGLIST_PATH;
    return QXSTUBS_PATH;
}

#define M40 "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
// The kind of row decides the checks below: status 2 rows also require the exact stderr of one
// line plus the hint and an empty stdout, status 0 rows an empty stderr, and status 1 rows only
// the status and the first line.
const Case kCases[] = {
    // help and version: stdout, exit 0
    {"qxvm", "--help", 0, true, "usage: qxvm -u [-t] [-o REPORT] URL..."},
    {"qxvm", "--version", 0, true, "qxvm (QxVM) 1.10.4.3"},
    {"qxc", "--help", 0, true, "usage: qxc [-o OUT.wmlsc]"},
    {"qxc", "--version", 0, true, "qxc (QxVM) 1.10.4.3"},
    {"qxdis", "--help", 0, true, "usage: qxdis FILE.wmlsc"},
    {"qxdis", "--version", 0, true, "qxdis (QxVM) 1.10.4.3"},
    {"qxpack", "--help", 0, true, "usage: qxpack -o OUT.qxtar FILE..."},
    {"qxpack", "--version", 0, true, "qxpack (QxVM) 1.10.4.3"},
    {"qxtest", "--help", 0, true, "usage: qxtest [OPTION]... [FILE.wmls | DIR]..."},
    {"qxtest", "--version", 0, true, "qxtest (QxVM) 1.10.4.3"},
    {"qxstubs", "--help", 0, true, "usage: qxstubs OUTDIR"},
    {"qxstubs", "--version", 0, true, "qxstubs (QxVM) 1.10.4.3"},
    {"qxnew", "--help", 0, true, "usage: qxnew [DIR/]NAME"},
    {"qxnew", "--version", 0, true, "qxnew (QxVM) 1.10.4.3"},
    {"qximglist", "--help", 0, true, "usage: qximglist -o OUT NAME=FILE [NAME=FILE ...]"},
    {"qximglist", "--version", 0, true, "qximglist (QxVM) 1.10.4.3"},
    // misuse: stderr, exit 2
    {"qxvm", "--bogus", 2, false, "qxvm: unknown option --bogus"},
    {"qxvm", "-x", 2, false, "qxvm: unknown option -x"},
    {"qxvm", "-u", 2, false, "qxvm: -u needs at least one package URL"},
    {"qxvm", "-u -o", 2, false, "qxvm: option -o needs a file name"},
    {"qxvm", "--init", 2, false, "qxvm: option --init needs a folder name"},
    {"qxvm", "--init new -t", 2, false, "qxvm: --init takes no other option or argument"},
    // -u takes module URLs only; a source file is pointed to qxtest.
    {"qxvm", "-u cart", 2, false, "qxvm: \"cart\" is not a package URL; -u takes module URLs such as package://"},
    {"qxvm", "-u package://t/t.wmlsc x.wmls", 2, false,
     "qxvm: \"x.wmls\" is a source file, not a package URL; qxtest x.wmls compiles it and runs its tests"},
    {"qxvm", "-u package://cart", 2, false, "qxvm: \"package://cart\" names no package and module; -u takes"},
    {"qxvm", "-u package:///m.wmlsc", 2, false, "qxvm: \"package:///m.wmlsc\" names no package and module"},
    {"qxvm", "-u package://cart/", 2, false, "qxvm: \"package://cart/\" names no package and module"},
    // 258 bytes; the message shows the quote and the first 39 of them.
    {"qxvm", "-u package://p/" M40 M40 M40 M40 M40 M40 ".wmlsc", 2, false,
     "qxvm: \"package://p/mmmmmmmmmmmmmmmmmmmmmmmmmmm...\" is longer than 255 bytes, too long for a module URL"},
    {"qxc", "", 2, false, "qxc: no input file"},
    {"qxc", "-Z x.wmls", 2, false, "qxc: unknown option -Z"},
    {"qxc", "-o", 2, false, "qxc: option -o needs an argument"},
    {"qxc", "x.wmls y.wmls", 2, false, "qxc: more than one input file"},
    {"qxdis", "", 2, false, "qxdis: no module file"},
    {"qxdis", "-q", 2, false, "qxdis: unknown option -q"},
    {"qxpack", "", 2, false, "qxpack: no mode given (-o, -t or -x)"},
    {"qxpack", "-q a", 2, false, "qxpack: unknown mode -q"},
    {"qxpack", "-o out.qxtar", 2, false, "qxpack: no files to pack"},
    {"qxtest", "--bogus", 2, false, "qxtest: unknown option --bogus"},
    {"qxtest", "--junit", 2, false, "qxtest: option --junit needs an argument"},
    {"qxstubs", "", 2, false, "qxstubs: no output folder"},
    {"qxnew", "", 2, false, "qxnew: no application name"},
    {"qxnew", "a b", 2, false, "qxnew: one application name only"},
    {"qxnew", "--bogus", 2, false, "qxnew: unknown option --bogus"},
    {"qxnew", "tip-calc", 2, false, "qxnew: \"tip-calc\" is not an application name: a letter, then letters"},
    {"qxnew", "folder/9lives", 2, false, "qxnew: \"9lives\" is not an application name"},
    {"qxnew", "abcdefghijklmnopqrstu", 2, false, "qxnew: \"abcdefghijklmnopqrstu\" is not an application name"},
    {"qxnew", "qxvm", 2, false, "qxnew: \"qxvm\" is the name of one of the application's own folders"},
    {"qxnew", "tests", 2, false, "qxnew: \"tests\" is the name of one of the application's own folders"},
    {"qximglist", "", 2, false, "qximglist: no output file (-o OUT)"},
    {"qximglist", "-x a", 2, false, "qximglist: unknown option -x"},
    {"qximglist", "-o", 2, false, "qximglist: option -o needs a file name"},
    {"qximglist", "-o out.lst", 2, false, "qximglist: no pictures to pack (NAME=FILE)"},
    {"qximglist", "-o out.lst picture", 2, false, "qximglist: picture: expected NAME=FILE with a name of 1 to 255"},
    // file errors in words: stderr, exit 1
    {"qxvm", "-u -o /no/such/dir/r.json package://t/t.wmlsc", 1, false,
     "qxvm: cannot write /no/such/dir/r.json: No such file or directory"},
    {"qxvm", "-u -o folder package://t/t.wmlsc", 1, false, "qxvm: the report was not written: folder is a directory"},
    {"qxvm", "-u -o x.qxtar package://x/x.wmlsc", 1, false,
     "qxvm: the report file x.qxtar is the package x.qxtar; choose another -o"},
    {"qxvm", "-t", 1, false,
     "qxvm: no system package: package://qxvm/qxvm.wmlsc is looked for as qxvm.qxtar, qxvm or qxvm.qxz in "},
    // Not a terminal folder: the window and the modes without one say how to get one.
    {"qxvm", "", 1, false, "qxvm: no config.ini in "},
    {"qxvm", "--control", 1, false, "qxvm: no config.ini in "},
    {"qxvm", "--console", 1, false, "qxvm: no config.ini in "},
    {"qxvm", "--init new/terminal", 0, true, "new/terminal: a terminal with the demo (3 packages, "},
    {"qxvm", "--init folder", 0, true, "folder: a terminal with the demo"},  // an empty folder
    {"qxvm", "--init x.wmls", 1, false, "qxvm: x.wmls is not a folder"},
    {"qxvm", "--init .", 1, false, "qxvm: . is not empty: --init makes a new terminal folder"},
    {"qxc", "missing.wmls", 1, false, "qxc: cannot read missing.wmls: No such file or directory"},
    {"qxc", "folder", 1, false, "qxc: folder is a directory, not a file"},
    {"qxc", "/dev/zero", 1, false, "qxc: /dev/zero does not end within 16 MiB"},
    {"qxc", "-o x.wmls x.wmls", 1, false, "qxc: the output x.wmls is the input file"},
    {"qxc", "-o ./x.wmls x.wmls", 1, false, "qxc: the output ./x.wmls is the input file"},
    {"qxc", "bad.wmls", 1, false, "bad.wmls:1:"},
    {"qxdis", "folder", 1, false, "qxdis: folder is a directory, not a file"},
    {"qxdis", "/dev/zero", 1, false, "qxdis: /dev/zero does not end within 16 MiB"},
    {"qxdis", "big.wmlsc", 1, false, "qxdis: big.wmlsc is larger than 16 MiB"},
    {"qxdis", "junk", 1, false, "qxdis: junk: "},
    {"qxpack", "-t missing.qxtar", 1, false, "qxpack: cannot read missing.qxtar: No such file or directory"},
    {"qxpack", "-t junk", 1, false, "qxpack: cannot read junk: not a valid archive: "},
    {"qxpack", "-o out.qxtar folder", 1, false, "qxpack: folder is a directory, not a file"},
    {"qxpack", "-o x.wmls x.wmls", 1, false, "qxpack: the output x.wmls is also an input file"},
    {"qxpack", "-x junk", 1, false, "qxpack: cannot read junk: not a valid archive: "},
    {"qxtest", "nothing-here", 1, false, "qxtest: nothing-here: no such file or folder"},
    {"qxtest", "junk", 1, false, "qxtest: junk is not a .wmls file or a folder"},
    {"qxnew", "folder", 1, false, "qxnew: folder exists already"},
    {"qxnew", "x.wmls", 2, false, "qxnew: \"x.wmls\" is not an application name"},
    {"qxnew", "junk/app", 1, false, "qxnew: cannot make the folder junk/app: "},
    {"qximglist", "-o out.lst P=missing.bmp", 1, false, "qximglist: cannot read missing.bmp: No such file or directory"},
    {"qximglist", "-o out.lst P=folder", 1, false, "qximglist: folder is a directory, not a file"},
    {"qximglist", "-o junk P=junk", 1, false, "qximglist: the output junk is also a picture to pack"},
    {"qximglist", "-o folder P=junk", 1, false, "qximglist: "},
};
#undef M40

class CliTable : public ::testing::TestWithParam<Case> {};

TEST_P(CliTable, ExitStatusAndFirstLine) {
    const Case& c = GetParam();
    // Every case gets a new scratch folder. The files below are made with relative paths in the
    // current folder, where runCommand also runs the program.
    QxScratchDir dir("qxcli-test");
    ASSERT_TRUE(dir.ok());
    // The directory that rows such as "qxc folder" and "qxvm --init folder" (an empty folder)
    // point at.
    std::filesystem::create_directory("folder");
    // x.wmls compiles, and bad.wmls breaks on its first line, which is why the qxc row expects
    // "bad.wmls:1:".
    writeFile("x.wmls", "extern function f() { return true; }\n");
    writeFile("bad.wmls", "extern function f( {\n");
    // 700 'j' bytes, neither an archive, a module nor a .wmls file, for the rows that expect "not
    // a valid archive" and the like.
    writeFile("junk", std::string(700, 'j'));
    // A package that does not load: the terminal reports it at start-up, so
    // only the case about it gets it.
    if (std::string(c.args).find("x.qxtar") != std::string::npos) writeFile("x.qxtar", "a package");
    {
        // Seeking to (16 << 20) + 1 = 16,777,217 and writing one byte makes a file of 16,777,218
        // bytes, just over 16 MiB, for the "larger than 16 MiB" row. The inner scope closes the
        // stream before the command reads the file.
        std::ofstream big("big.wmlsc", std::ios::binary);
        big.seekp((16 << 20) + 1);
        big.put('\0');
    }
    // The arguments are not quoted, so the shell splits them; the rows with empty args run the
    // program with no arguments.
    CommandResult r = runCommand(quoted(programPath(c.program)) + " " + c.args);
    std::string first = c.onStdout ? r.firstOutLine() : r.firstErrLine();
    EXPECT_EQ(r.status, c.status) << c.program << " " << c.args << "\nstdout: " << r.out << "\nstderr: " << r.err;
    // rfind with position 0 returns 0 only when `first` begins with c.firstLine, so "qxvm: no
    // config.ini in " passes whatever folder name follows it.
    EXPECT_EQ(first.rfind(c.firstLine, 0), 0u)
        << c.program << " " << c.args << "\nfirst line: " << first << "\nexpected: " << c.firstLine;
    if (c.status == 2) {
        // One line of error, then the hint.
        EXPECT_EQ(r.err, first + "\nTry '" + c.program + " --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
    if (c.status == 0) {
        // Only successful rows require a silent stderr; exit-1 rows are checked on their status
        // and first line alone.
        EXPECT_EQ(r.err, "");
    }
}

// Test names: the program and the row number ("qxc_17").
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // info.index is the row's position in the whole of kCases, not within its program, so
    // inserting a row renames every later test.
    return std::string(info.param.program) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Programs, CliTable, ::testing::ValuesIn(kCases), caseName);

// Without an X display the window says which modes run without one.
TEST(CliNoDisplay, TheWindowNamesTheModesWithoutOne) {
    QxScratchDir dir("qxcli-test");
    ASSERT_TRUE(dir.ok());
    // A config.ini with only a [General] group gets qxvm past the "no config.ini in" check, so the
    // missing display is the error it reaches.
    writeFile("config.ini", "[General]\n");
    // Both DISPLAY and WAYLAND_DISPLAY are removed, so neither kind of display can be found.
    CommandResult r = runCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + quoted(QXVM_PATH));
    EXPECT_EQ(r.status, 1);
    // The whole of stderr is compared, including the list of modes and the trailing newline.
    EXPECT_EQ(r.err, "qxvm: no display available (DISPLAY is not set); run without a window: qxvm --console (the "
                     "display in this text terminal), qxvm --control (driven by JSON lines), qxvm -t (text mode, "
                     "until the application ends) or qxvm -u URL... (unit tests)\n");
}

// A folder --init made is a terminal: the demo runs there without a window.
TEST(CliInit, TheDemoRunsInTheFolderInitMade) {
    QxScratchDir dir("qxcli-test");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(runCommand(quoted(QXVM_PATH) + " --init shop").status, 0);
    // Eight files that --init must have made as regular files in shop.
    for (const char* name : {"qxvm.qxtar", "demo.qxtar", "libs#db.qxtar", "vm#stream.qxtar", "config.ini", "skins.lst",
                             "icon.ico", "logo.bmp"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string("shop/") + name)) << name;
    // Two JSON lines for --control: wait until the screen shows "ENTER Menu", then press Return
    // and let the screen settle for 200 ms.
    writeFile("session", "{\"op\":\"wait\",\"text\":\"ENTER Menu\"}\n"
                         "{\"op\":\"keys\",\"keys\":[\"Return\"],\"settle_ms\":200}\n");
    // The redirection from ../session sits inside runCommand's parentheses, so it applies to qxvm
    // instead of the outer </dev/null. The cd makes shop the folder qxvm runs in.
    CommandResult r = runCommand("cd shop && " + quoted(QXVM_PATH) + " --control <../session");
    EXPECT_EQ(r.status, 0) << r.err;
    // After Return the screen rows come out as JSON strings, and the menu's title row followed by
    // its first entry must appear among them.
    EXPECT_NE(r.out.find("\"        MENU         \",\"[1]Venda             \""), std::string::npos) << r.out;
    // The session must end with a final line reporting ok and exit status 0.
    EXPECT_NE(r.out.find("{\"ok\":true,\"exit\":0}"), std::string::npos) << r.out;
}

}  // namespace
