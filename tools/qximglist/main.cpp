// qximglist: packs pictures into an image list file (the skin file named by
// skinFile in config.ini).
//
//   qximglist -o OUT NAME=FILE [NAME=FILE ...]
//
// Each NAME is the name a skin looks its picture up by (its skinName); the
// files are stored whole, in the order given. Inputs are read with a size
// limit and the output is written as every program writes its outputs
// (core/qx_cli.h): a failed write leaves an existing file as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/qx_cli.h"
#include "terminal/image_list.h"

namespace {

constexpr const char* kUsage =
    "usage: qximglist -o OUT NAME=FILE [NAME=FILE ...]\n"
    "Packs pictures into an image list file: the file config.ini names with\n"
    "skinFile. NAME is the skin name (skinName, or a skin a script switches to)\n"
    "that finds the picture; FILE is a picture GdkPixbuf reads, normally a BMP.\n"
    "  -o OUT     the image list file to write\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 written, 1 a picture could not be read or OUT not written,\n"
    "2 misuse.\n";

constexpr size_t kMaxPictureBytes = size_t{64} << 20;  // a skin picture is far smaller
constexpr size_t kMaxNameBytes = 255;                   // the record stores the length in a byte

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        qxcli::printVersion("qximglist");
        return 0;
    }
    if (argc < 2 || std::strcmp(argv[1], "-o") != 0)
        return qxcli::misuse("qximglist", argc < 2 ? "no output file (-o OUT)" : std::string("unknown option ") + argv[1]);
    if (argc < 3) return qxcli::misuse("qximglist", "option -o needs a file name");
    if (argc < 4) return qxcli::misuse("qximglist", "no pictures to pack (NAME=FILE)");
    const std::string output = argv[2];
    std::vector<ImageListEntry> entries;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq > kMaxNameBytes)
            return qxcli::misuse("qximglist", arg + ": expected NAME=FILE with a name of 1 to 255 bytes");
        const std::string file = arg.substr(eq + 1);
        if (qxcli::sameFile(output, file)) {
            std::fprintf(stderr, "qximglist: the output %s is also a picture to pack\n", output.c_str());
            return 1;
        }
        ImageListEntry e;
        e.name = arg.substr(0, eq);
        e.type = 1;
        std::string error;
        if (!qxcli::readInput(file, kMaxPictureBytes, e.data, &error)) {
            std::fprintf(stderr, "qximglist: %s\n", error.c_str());
            return 1;
        }
        entries.push_back(std::move(e));
    }
    const std::vector<uint8_t> bytes = imageListEncode(entries);
    std::string error;
    if (!qxcli::writeOutput(output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            &error)) {
        std::fprintf(stderr, "qximglist: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
