// Terminal folders (see terminal_folder.h): the copy of a ready terminal
// that `qxvm --init DIR` makes, and the line a run mode says instead of
// starting when its working directory is not a terminal folder.
#include "startup/terminal_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/qx_cli.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "qxvm: %s\n", message.c_str());
    return 1;
}

// The *.qxtar files of a folder, sorted.
std::vector<fs::path> packagesIn(const std::string& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".qxtar" && entry.is_regular_file(ec)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

int QX_InitTerminalFolder(const std::string& dir) {
    const std::string packages = qxcli::dataFolder(qxcli::DataFolder::Packages);
    const std::string stubs = qxcli::dataFolder(qxcli::DataFolder::Stubs);
    const std::string skin = qxcli::dataFolder(qxcli::DataFolder::Skin);
    if (packages.empty() || stubs.empty() || skin.empty())
        return fail("the files of a terminal are not installed beside this program (looked in " +
                    qxcli::programFolder() + "/../share/qxvm and in the build folder)");
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) return fail(dir + " is not a folder");
        if (!fs::is_empty(dir, ec)) return fail(dir + " is not empty: --init makes a new terminal folder");
    } else if (!fs::create_directories(dir, ec)) {
        return fail("cannot make the folder " + dir + ": " + ec.message());
    }
    std::vector<fs::path> files = packagesIn(packages);
    const size_t shipped = files.size();
    for (const fs::path& stub : packagesIn(stubs))
        if (!fs::exists(fs::path(packages) / stub.filename())) files.push_back(stub);
    const size_t stubCount = files.size() - shipped;
    for (const char* name : qxcli::kSkinFiles)
        if (fs::exists(fs::path(skin) / name)) files.push_back(fs::path(skin) / name);
    // The fonts (the display font of a graphic display, the graphic
    // printer's), when they were made.
    size_t fontCount = 0;
    if (const std::string fonts = qxcli::dataFolder(qxcli::DataFolder::Fonts); !fonts.empty()) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(fonts, ec))
            if (entry.is_regular_file(ec)) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        fontCount = found.size();
        files.insert(files.end(), found.begin(), found.end());
    }
    for (const fs::path& from : files) {
        // Copied as files of their own: a package file is adopted (renamed)
        // into the terminal's storage when the terminal first starts.
        fs::copy_file(from, fs::path(dir) / from.filename(), fs::copy_options::none, ec);
        if (ec) return fail("cannot copy " + from.string() + " into " + dir + ": " + ec.message());
        fs::permissions(fs::path(dir) / from.filename(),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                        ec);
    }
    std::printf("%s: a terminal with the demo (%zu packages, %zu native stub packages, config.ini and the skin, "
                "%zu fonts); run qxvm there\n",
                dir.c_str(), shipped, stubCount, fontCount);
    return 0;
}

std::string QX_TerminalFolderHint() {
    std::error_code ec;
    if (fs::exists("config.ini", ec) || fs::is_symlink("config.ini", ec)) return "";
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) ? cwd : "the working directory";
    return "no config.ini in " + here + ", so it is not a terminal folder: " + kMakeTerminalFolder;
}
