// qxpack: package archives.
//   qxpack -o OUT.qxtar FILE...     create (entries named by the files' base names)
//   qxpack -t ARCHIVE               list
//   qxpack -x ARCHIVE [ENTRY...]    extract into the current folder
#include <cstdio>
#include <string>
#include <vector>

#include "core/qx_cli.h"
#include "tools/qxpack/pack.h"

namespace {

constexpr const char* kUsage =
    "usage: qxpack -o OUT.qxtar FILE...     make a package archive of the files\n"
    "       qxpack -t ARCHIVE               list the entries of an archive\n"
    "       qxpack -x ARCHIVE [ENTRY...]    extract entries into the current folder\n"
    "Entries are named by the files' base names (1 to 99 characters). A package\n"
    "package://NAME/MODULE.wmlsc is found as NAME.qxtar in the working directory.\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 done, 1 file or archive error, 2 misuse.\n";

// Turns a library call's result into the exit status: 0 on success, otherwise the error text on
// stderr and 1, the file or archive error of the usage.
int report(bool ok, const std::string& error) {
    if (ok) return 0;
    std::fprintf(stderr, "qxpack: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // --help, -h and --version count only as the first argument; later on they are taken as file
    // or entry names.
    if (argc >= 2) {
        std::string first = argv[1];
        if (first == "-h" || first == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (first == "--version") {
            qxcli::printVersion("qxpack");
            return 0;
        }
    }
    if (argc < 2) return qxcli::misuse("qxpack", "no mode given (-o, -t or -x)");
    std::string mode = argv[1];
    if (mode != "-o" && mode != "-t" && mode != "-x") return qxcli::misuse("qxpack", "unknown mode " + mode);
    // Every mode needs argv[2]: the output archive for -o, the archive to read for -t and -x.
    if (argc < 3) return qxcli::misuse("qxpack", "option " + mode + " needs an archive name");
    std::string archive = argv[2];
    // rest: the files to pack for -o, nothing for -t, the entries to extract for -x.
    std::vector<std::string> rest(argv + 3, argv + argc);
    std::string error;
    if (mode == "-o") {
        if (rest.empty()) return qxcli::misuse("qxpack", "no files to pack");
        return report(qxPackCreate(archive, rest, &error), error);
    }
    if (mode == "-t") {
        if (!rest.empty()) return qxcli::misuse("qxpack", "-t takes only the archive name");
        std::vector<QxPackEntry> entries;
        if (!qxPackList(archive, entries, &error)) return report(false, error);
        // Each entry: its data size right-aligned in 10 columns, two blanks, its name.
        for (const auto& e : entries) std::printf("%10u  %s\n", e.size, e.name.c_str());
        return 0;
    }
    // An empty rest extracts every entry.
    return report(qxPackExtract(archive, rest, &error), error);
}
