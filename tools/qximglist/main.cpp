// qximglist: packs pictures into an image list file (the skin file named by
// skinFile in config.ini).
//
//   qximglist -o OUT NAME=FILE [NAME=FILE ...]
//
// Each NAME is the name a skin looks its picture up by (its skinName); the
// files are stored whole, in the order given.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "terminal/image_list.h"

namespace {

int usage(FILE* to, int status) {
    std::fprintf(to, "usage: qximglist -o OUT NAME=FILE [NAME=FILE ...]\n"
                     "Packs pictures into an image list file; NAME is the skin name that finds it.\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout, 0);
    if (argc < 4 || std::strcmp(argv[1], "-o") != 0) return usage(stderr, 2);
    std::vector<ImageListEntry> entries;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq > 255) {
            std::fprintf(stderr, "qximglist: %s: expected NAME=FILE with a name of 1 to 255 bytes\n", argv[i]);
            return 2;
        }
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "qximglist: cannot read %s\n", arg.substr(eq + 1).c_str());
            return 1;
        }
        ImageListEntry e;
        e.name = arg.substr(0, eq);
        e.type = 1;
        e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (e.data.size() > 0xFFFFFFFFu) {
            std::fprintf(stderr, "qximglist: %s is too large\n", arg.substr(eq + 1).c_str());
            return 1;
        }
        entries.push_back(std::move(e));
    }
    std::vector<uint8_t> bytes = imageListEncode(entries);
    std::ofstream out(argv[2], std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        std::fprintf(stderr, "qximglist: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
