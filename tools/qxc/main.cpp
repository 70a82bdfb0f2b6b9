// qxc: compiles one WMLScript source file into a module (.wmlsc).
//   qxc [-o OUT.wmlsc] [-S] [-I DIR] IN.wmls
#include <cstdio>
#include <string>
#include <vector>

#include "core/qx_cli.h"
#include "tools/qxc/compiler.h"

namespace {

// Exit statuses: 0 on success, 1 for compile or file errors, and 2 for misuse through
// qxcli::misuse.
constexpr const char* kUsage =
    "usage: qxc [-o OUT.wmlsc] [-S] [-I DIR] IN.wmls\n"
    "Compiles a WMLScript source into a module.\n"
    "  -o OUT     output file (default: IN with the extension .wmlsc); a device\n"
    "             such as /dev/null is written in place, so `-o /dev/null` only checks\n"
    "  -S         write a scrambled module (version 2)\n"
    "  -I DIR     include folder (accepted for compatibility; unused)\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 compiled, 1 compile or file error, 2 misuse.\n";

// Sources are read whole; nothing longer can make a module that fits the terminal.
constexpr size_t kMaxSourceBytes = size_t{16} << 20;

// Replaces the extension of the last path component, or appends one if there is none. "src/a.wmls"
// gives "src/a.wmlsc", and "v1.0/prog" gives "v1.0/prog.wmlsc" because that dot lies before the
// last '/'.
std::string defaultOutput(const std::string& in) {
    size_t slash = in.find_last_of('/');
    size_t dot = in.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return in.substr(0, dot) + ".wmlsc";
    return in + ".wmlsc";
}

}  // namespace

int main(int argc, char** argv) {
    QxCompileOptions options;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // "-o FILE" and "-I DIR" take the next argument. The ternary assigns it either to output
        // or to a new includeDirs entry. A repeated -o overwrites the earlier value.
        if (a == "-o" || a == "-I") {
            if (i + 1 >= argc) return qxcli::misuse("qxc", "option " + a + " needs an argument");
            (a == "-o" ? output : options.includeDirs.emplace_back()) = argv[++i];
        } else if (a.rfind("-I", 0) == 0 && a.size() > 2) {
            // This is the attached form, "-Idir". A bare "-I" is handled above.
            options.includeDirs.push_back(a.substr(2));
        } else if (a == "-S") {
            options.scramble = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            qxcli::printVersion("qxc");
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" is also treated as an unknown option.
            return qxcli::misuse("qxc", "unknown option " + a);
        } else if (input.empty()) {
            // Only the first non-option argument is kept. A second one is misuse. An empty
            // argument does not count as an input.
            input = a;
        } else {
            return qxcli::misuse("qxc", "more than one input file");
        }
    }
    if (input.empty()) return qxcli::misuse("qxc", "no input file");
    if (output.empty()) output = defaultOutput(input);
    // The check runs before anything is read or written, so a clash is reported before the input
    // could be overwritten.
    if (qxcli::sameFile(output, input)) {
        std::fprintf(stderr, "qxc: the output %s is the input file; choose another -o\n", output.c_str());
        return 1;
    }

    std::string source, readError;
    if (!qxcli::readInput(input, kMaxSourceBytes, source, &readError)) {
        std::fprintf(stderr, "qxc: %s\n", readError.c_str());
        return 1;
    }

    std::vector<uint8_t> bytes;
    QxDiagnostic error;
    std::vector<QxDiagnostic> warnings;
    // Warnings are collected during compilation and printed before any error, so they appear even
    // when compilation fails.
    options.warnings = &warnings;
    const bool compiled = qxCompile(source, input, options, bytes, &error);
    for (const QxDiagnostic& w : warnings) std::fprintf(stderr, "%s\n", w.text().c_str());
    if (!compiled) {
        std::fprintf(stderr, "%s\n", error.text().c_str());
        return 1;
    }
    std::string writeError;
    if (!qxcli::writeOutput(output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            &writeError)) {
        std::fprintf(stderr, "qxc: %s\n", writeError.c_str());
        return 1;
    }
    return 0;
}
