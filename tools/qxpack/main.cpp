// qxpack: package archives.
//   qxpack -o OUT.qxtar FILE...     create (entries named by the files' base names)
//   qxpack -t ARCHIVE               list
//   qxpack -x ARCHIVE [ENTRY...]    extract into the current folder
#include <cstdio>
#include <string>
#include <vector>

#include "tools/qxpack/pack.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: qxpack -o OUT.qxtar FILE...\n"
                 "       qxpack -t ARCHIVE\n"
                 "       qxpack -x ARCHIVE [ENTRY...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string mode = argv[1];
    std::string archive = argv[2];
    std::vector<std::string> rest(argv + 3, argv + argc);
    std::string error;
    if (mode == "-o") {
        if (rest.empty()) return usage();
        if (!qxPackCreate(archive, rest, &error)) {
            std::fprintf(stderr, "qxpack: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "-t") {
        if (!rest.empty()) return usage();
        std::vector<QxPackEntry> entries;
        if (!qxPackList(archive, entries, &error)) {
            std::fprintf(stderr, "qxpack: %s\n", error.c_str());
            return 1;
        }
        for (const auto& e : entries) std::printf("%10u  %s\n", e.size, e.name.c_str());
        return 0;
    }
    if (mode == "-x") {
        if (!qxPackExtract(archive, rest, &error)) {
            std::fprintf(stderr, "qxpack: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
