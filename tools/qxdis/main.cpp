// qxdis: lists a module (.wmlsc): header, constants, pragmas, function names
// and code. Scrambled modules are shown in clear.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/qxdis/disassembler.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: qxdis FILE.wmlsc\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qxdis: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "qxdis: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text, error;
    if (!qxDisassemble(bytes.data(), bytes.size(), text, &error)) {
        std::fprintf(stderr, "qxdis: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
