// qxdis: lists a module (.wmlsc): header, constants, pragmas, function names
// and code. Scrambled modules are shown in clear.
#include <cstdio>
#include <string>
#include <vector>

#include "core/qx_cli.h"
#include "tools/qxdis/disassembler.h"

namespace {

constexpr const char* kUsage =
    "usage: qxdis FILE.wmlsc\n"
    "Lists a module: header, constants, pragmas, function names and code.\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 listed, 1 unreadable or malformed module, 2 misuse.\n";

// A module is loaded whole into the terminal's 16 MiB arena: no module is larger.
constexpr size_t kMaxModuleBytes = size_t{16} << 20;

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            qxcli::printVersion("qxdis");
            return 0;
        }
        if (!a.empty() && a[0] == '-') return qxcli::misuse("qxdis", "unknown option " + a);
        if (!file.empty()) return qxcli::misuse("qxdis", "more than one module file");
        file = a;
    }
    if (file.empty()) return qxcli::misuse("qxdis", "no module file");

    std::vector<uint8_t> bytes;
    std::string error;
    if (!qxcli::readInput(file, kMaxModuleBytes, bytes, &error)) {
        std::fprintf(stderr, "qxdis: %s\n", error.c_str());
        return 1;
    }
    std::string text;
    if (!qxDisassemble(bytes.data(), bytes.size(), text, &error)) {
        std::fprintf(stderr, "qxdis: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
