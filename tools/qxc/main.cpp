// qxc: compiles one WMLScript source file into a module (.wmlsc).
//   qxc [-o OUT.wmlsc] [-S] [-I DIR] IN.wmls
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/qxc/compiler.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: qxc [-o OUT.wmlsc] [-S] [-I DIR] IN.wmls\n"
                         "  -o OUT  output file (default: IN with the extension .wmlsc)\n"
                         "  -S      write a scrambled module (version 2)\n"
                         "  -I DIR  include folder (accepted for compatibility; unused)\n");
    return 2;
}

std::string defaultOutput(const std::string& in) {
    size_t slash = in.find_last_of('/');
    size_t dot = in.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return in.substr(0, dot) + ".wmlsc";
    return in + ".wmlsc";
}

// Writes through a temporary file renamed into place, so that a failed
// write never leaves a partial module.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        std::fprintf(stderr, "qxc: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "qxc: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            unlink(name.data());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    fchmod(fd, 0644);
    if (close(fd) != 0 || std::rename(name.data(), path.c_str()) != 0) {
        std::fprintf(stderr, "qxc: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        unlink(name.data());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QxCompileOptions options;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" || a == "-I") {
            if (i + 1 >= argc) return usage();
            (a == "-o" ? output : options.includeDirs.emplace_back()) = argv[++i];
        } else if (a.rfind("-I", 0) == 0 && a.size() > 2) {
            options.includeDirs.push_back(a.substr(2));
        } else if (a == "-S") {
            options.scramble = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "qxc: unknown option %s\n", a.c_str());
            return usage();
        } else if (input.empty()) {
            input = a;
        } else {
            std::fprintf(stderr, "qxc: more than one input file\n");
            return usage();
        }
    }
    if (input.empty()) return usage();
    if (output.empty()) output = defaultOutput(input);

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qxc: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "qxc: cannot read %s\n", input.c_str());
        return 1;
    }

    std::vector<uint8_t> bytes;
    QxDiagnostic error;
    if (!qxCompile(source, input, options, bytes, &error)) {
        std::fprintf(stderr, "%s\n", error.text().c_str());
        return 1;
    }
    return writeFile(output, bytes) ? 0 : 1;
}
