// qxnew: makes a new terminal application in one command.
//   qxnew [DIR/]NAME
// The folder NAME (made in DIR when given) holds the application package
// NAME/ (one module with one screen), the system package qxvm/ that starts
// it, tests/ with a unit test and a UI test (and the link tests/NAME to the
// package, so qxtest finds it), config.ini with the project's skin, run.sh
// that builds the packages and runs the terminal, and a README with the
// three commands: run in the window, run headless, test. Its tests pass as
// made. The programs and files run.sh uses are those installed beside qxnew
// (or those of the build tree it was run from).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/qx_cli.h"
#include "tools/qxnew/templates.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: qxnew [DIR/]NAME\n"
    "Makes the folder NAME holding a new terminal application named NAME: the\n"
    "package NAME/ with one screen, the system package qxvm/ that starts it,\n"
    "tests/ with a unit test and a UI test, config.ini with the project's skin,\n"
    "run.sh that builds the packages and runs the terminal, and README.md with\n"
    "the three commands (run in the window, run headless, test).\n"
    "NAME: a letter, then letters, digits or _, at most 20 in all; not qxvm,\n"
    "tests or terminal (folders of the application's own).\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 made, 1 the folder could not be made, 2 misuse.\n";

constexpr size_t kMaxName = 20;  // the name is the title of the 21-column screen
constexpr int kColumns = 21;     // the display of the project's skin

// Why the name cannot be an application's ("" when it can).
std::string badName(const std::string& name) {
    if (name.empty()) return "no application name";
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool ok = letter(name[0]) && name.size() <= kMaxName;
    for (char c : name) ok = ok && (letter(c) || digit(c) || c == '_');
    if (!ok)
        return "\"" + name + "\" is not an application name: a letter, then letters, digits or _, at most 20 in all";
    for (const char* reserved : {"qxvm", "tests", "terminal"})
        if (name == reserved) return "\"" + name + "\" is the name of one of the application's own folders";
    return "";
}

std::string replaceAll(std::string text, std::string_view what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The text inside single quotes of a shell script.
std::string shellQuoted(const std::string& text) { return replaceAll(text, "'", "'\\''"); }

std::string centred(const std::string& text, int width) {
    const int left = (width - static_cast<int>(text.size())) / 2;
    std::string line = std::string(static_cast<size_t>(left), ' ') + text;
    return line + std::string(static_cast<size_t>(width) - line.size(), ' ');
}

// A program beside qxnew (installed), or one folder up (qxvm in a build tree).
std::string findProgram(const char* name) {
    const fs::path here = qxcli::programFolder();
    for (const fs::path& p : {here / name, here / ".." / name}) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0) return fs::weakly_canonical(p, ec).string();
    }
    return "";
}

int fail(const std::string& message) {
    std::fprintf(stderr, "qxnew: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        qxcli::printVersion("qxnew");
        return 0;
    }
    if (argc < 2) return qxcli::misuse("qxnew", "no application name");
    if (argc > 2) return qxcli::misuse("qxnew", "one application name only");
    if (argv[1][0] == '-') return qxcli::misuse("qxnew", std::string("unknown option ") + argv[1]);
    const fs::path folder = fs::path(argv[1]).lexically_normal();
    const std::string name = (folder.has_filename() ? folder.filename() : folder.parent_path().filename()).string();
    if (std::string why = badName(name); !why.empty()) return qxcli::misuse("qxnew", why);

    const std::string qxvm = findProgram("qxvm"), qxc = findProgram("qxc"), qxpack = findProgram("qxpack");
    const std::string stubs = qxcli::dataFolder(qxcli::DataFolder::Stubs);
    const std::string skin = qxcli::dataFolder(qxcli::DataFolder::Skin);
    if (qxvm.empty() || qxc.empty() || qxpack.empty() || stubs.empty() || skin.empty())
        return fail("the programs and files of QxVM are not installed beside qxnew (" + qxcli::programFolder() +
                    "): qxvm, qxc, qxpack, the native stub packages and the skin are needed");

    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec))) return fail(folder.string() + " exists already");
    if (!fs::create_directories(folder, ec))
        return fail("cannot make the folder " + folder.string() + ": " + ec.message());
    for (const char* sub : {"qxvm", "tests"}) fs::create_directory(folder / sub, ec);
    fs::create_directory(folder / name, ec);
    if (ec) return fail("cannot make the folders of " + folder.string() + ": " + ec.message());

    for (unsigned i = 0; i < qxnew::kTemplateCount; ++i) {
        const qxnew::Template& t = qxnew::kTemplates[i];
        std::string text = t.text;
        for (const auto& [key, value] : {std::pair<std::string_view, std::string>{"@QXVM@", shellQuoted(qxvm)},
                                         {"@QXC@", shellQuoted(qxc)},
                                         {"@QXPACK@", shellQuoted(qxpack)},
                                         {"@STUBS@", shellQuoted(stubs)},
                                         {"@SKIN@", shellQuoted(skin)},
                                         {"@TITLE@", centred(name, kColumns)},
                                         {"@NAME@", name}})
            text = replaceAll(std::move(text), key, value);
        const fs::path path = folder / replaceAll(t.path, "@NAME@", name);
        std::string error;
        if (!qxcli::writeOutput(path.string(), text, &error)) return fail(error);
        if (t.executable && chmod(path.c_str(), 0755) != 0) return fail("cannot make " + path.string() + " executable");
    }
    fs::copy_file(fs::path(skin) / "config.ini", folder / "config.ini", ec);
    if (ec) return fail("cannot copy the skin's config.ini: " + ec.message());
    fs::permissions(folder / "config.ini", fs::perms::owner_write, fs::perm_options::add, ec);
    fs::create_directory_symlink(fs::path("..") / name, folder / "tests" / name, ec);
    if (ec) return fail("cannot link tests/" + name + " to the package: " + ec.message());

    std::printf("%s: the new application %s. Next, in that folder:\n"
                "  ./run.sh              the terminal in its window\n"
                "  ./run.sh --console    the terminal in this text terminal\n"
                "  qxtest tests          the tests\n"
                "README.md there tells more.\n",
                folder.string().c_str(), name.c_str());
    return 0;
}
