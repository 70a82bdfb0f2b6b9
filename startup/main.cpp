// Process entry: picks the run mode from the command line.
//   qxvm -u [-t] [-o REPORT] URL...   unit-test mode: runs the test functions of the modules, prints a JSON report
//   qxvm -t                           text mode: the terminal without a window
//   qxvm                              window mode
//   qxvm --control                    the terminal driven through JSON lines on stdin/stdout
//   qxvm --console                    the terminal in the text terminal (display and keys)
//   qxvm --init DIR                   makes DIR a terminal folder (the demo)
// The options are those of getopt's "o:tu", each its own argument and before
// the URLs; --unit-test, --text and --output are their long names. Misuse (an
// unknown option, -o without a name, -u without a URL) is reported in one line
// with exit status 2; a report that cannot be made or written exits with 1.
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "startup/app.h"
#include "startup/control_mode.h"
#include "startup/control_protocol.h"
#include "startup/terminal_folder.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "startup/window_mode.h"
#include "storage/qx_file.h"
#include "core/qx_cli.h"
#include "vm/module.h"
#include "vm/natives.h"

namespace {

// The ops of --control fill the %s.
constexpr const char* kUsage =
    "usage: qxvm -u [-t] [-o REPORT] URL...   run the test functions of the modules (JSON report)\n"
    "       qxvm -t                           run the terminal in text mode (no window)\n"
    "       qxvm                              run the terminal in its window\n"
    "       qxvm --control                    drive the terminal through JSON lines (no window)\n"
    "       qxvm --console                    run the terminal in this text terminal (no window)\n"
    "       qxvm --init DIR                   make DIR a terminal folder, with the demo\n"
    "  -u, --unit-test      unit-test mode: runs every exported function without\n"
    "                       arguments of each module URL (package://NAME/MODULE.wmlsc,\n"
    "                       found as NAME.qxtar in the working directory)\n"
    "  -o, --output REPORT  write the report to the file REPORT instead of stdout\n"
    "  -t, --text           text mode: no window, display and printer off\n"
    "  --control            the terminal runs as in its window, without one: config.ini\n"
    "                       gives the display; a program sends one JSON request per\n"
    "                       line on stdin and reads one JSON reply per line on stdout\n"
    "                       (ops: %s;\n"
    "                       README.md, \"Running the terminal\"); the end of stdin quits\n"
    "  --console            the display drawn in this text terminal inside a frame, keys\n"
    "                       from the PC keyboard; Ctrl+C shuts the terminal down\n"
    "  --init DIR           copy a ready terminal into the new (or empty) folder DIR:\n"
    "                       the system package and the demo, the native stub packages,\n"
    "                       config.ini and the skin; then run qxvm in DIR\n"
    "  --help               show this help\n"
    "  --version            show the version\n"
    "The options come first, each as its own argument. The terminal runs in the\n"
    "working directory, its terminal folder: the system package\n"
    "package://qxvm/qxvm.wmlsc (qxvm.qxtar), the applications' packages, config.ini\n"
    "(not needed by -t and -u); it logs to the file $LG$ there. qxnew NAME makes a\n"
    "new application with its terminal folder.\n"
    "The signal SIGUSR1 writes a PNG picture of the window (of the display with\n"
    "--control and --console) to the file named by the environment variable\n"
    "QXVM_SCREENSHOT (default qxvm-screenshot.png in the working directory).\n"
    "Exit status: 0 done (also when test functions fail: see the report),\n"
    "1 the terminal did not start, \"main\" stopped with a run-time error, or the report\n"
    "could not be made or written, 2 misuse.\n";

constexpr int kMaxPackages = 255;  // the report holds at most this many packages

// Why an argument of -u is not a package URL ("" when it is one):
// package://NAME/MODULE.wmlsc, NAME and MODULE not empty, at most 255 bytes.
std::string notAPackageUrl(std::string_view arg) {
    constexpr std::string_view kScheme = "package://";
    const std::string shown = "\"" + std::string(arg) + "\"";
    const std::string hint = "; -u takes module URLs such as package://cart/cart.wmlsc (the module cart.wmlsc "
                             "of cart.qxtar in the working directory)";
    if (arg.size() > 4 && arg.substr(arg.size() - 5) == ".wmls")
        return shown + " is a source file, not a package URL; qxtest " + std::string(arg) +
               " compiles it and runs its tests";
    if (arg.substr(0, kScheme.size()) != kScheme) return shown + " is not a package URL" + hint;
    const size_t slash = arg.find('/', kScheme.size());
    if (slash == kScheme.size() || slash == std::string_view::npos || slash + 1 == arg.size())
        return shown + " names no package and module" + hint;
    if (arg.size() > kWmlsMaxUrl)
        return shown.substr(0, 40) + "...\" is longer than " + std::to_string(kWmlsMaxUrl) +
               " bytes, too long for a module URL";
    return "";
}

// The folder of the report file must exist: checked before the tests run.
bool outputFolderExists(const char* outName) {
    std::filesystem::path folder = std::filesystem::path(outName).parent_path();
    struct stat st;
    if (folder.empty()) return true;
    if (stat(folder.c_str(), &st) != 0) {
        std::fprintf(stderr, "qxvm: cannot write %s: %s\n", outName, std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qxvm: cannot write %s: %s is not a folder\n", outName, folder.c_str());
        return false;
    }
    return true;
}

// The report must not replace a package it tests: package://NAME/... is read
// from NAME.qxtar, NAME or NAME.qxz in the working directory.
bool outputIsAPackage(const char* outName, int argc, char** argv) {
    constexpr std::string_view kScheme = "package://";
    for (int i = 0; i < argc; ++i) {
        std::string_view url = argv[i];
        if (url.substr(0, kScheme.size()) != kScheme) continue;
        std::string name(url.substr(kScheme.size(), url.find('/', kScheme.size()) - kScheme.size()));
        for (const char* suffix : {".qxtar", "", ".qxz"}) {
            if (!name.empty() && qxcli::sameFile(outName, name + suffix)) {
                std::fprintf(stderr, "qxvm: the report file %s is the package %s; choose another -o\n", outName,
                             (name + suffix).c_str());
                return true;
            }
        }
    }
    return false;
}

// After the start a package may be read from the terminal's storage under
// another name: the start adopts package files as resources ("R000"...).
// The report must not replace those files either.
bool outputIsAStoredPackage(const char* outName, int argc, char** argv) {
    for (int i = 0; i < argc && i < kMaxPackages; ++i) {
        char file[QX_TRUE_NAME_SIZE];
        if (!WmlsUtilGetByteCodeFile(file, argv[i], 0) || !qxcli::sameFile(outName, file)) continue;
        std::fprintf(stderr, "qxvm: the report file %s is the package %s (kept as %s); choose another -o\n", outName,
                     argv[i], file);
        return true;
    }
    return false;
}

// Writes the report to the file or to stdout. False, said on stderr, when it could not be written.
bool writeReport(const char* report, const char* outName) {
    const size_t size = std::strlen(report);
    if (outName) {
        std::string error;
        if (qxcli::writeOutput(outName, std::string_view(report, size), &error)) return true;
        std::fprintf(stderr, "qxvm: the report was not written: %s\n", error.c_str());
        return false;
    }
    bool ok = std::fwrite(report, 1, size, stdout) == size;
    // A shell prompt must not follow the closing brace on the same line.
    if (ok && isatty(STDOUT_FILENO)) ok = std::fputc('\n', stdout) != EOF;
    if (std::fflush(stdout) != 0 || !ok) {
        std::fprintf(stderr, "qxvm: the report was not written to the standard output: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

int notStarted() {
    std::fprintf(stderr, "qxvm: %s\n", AppNotStartedMessage().c_str());
    return 1;
}

int runUnitTests(int argc, char** argv, const char* outName) {
    if (argc > kMaxPackages)
        std::fprintf(stderr, "qxvm: only the first %d package URLs are run\n", kMaxPackages);
    if (!QX_TerminalInit()) {
        return notStarted();
    }
    if (outName && outputIsAStoredPackage(outName, argc, argv)) {
        QX_TerminalTerm();
        return 1;
    }
    int status = 0;
    char* report = UnitTestMain(argc, argv);
    if (!report) {
        std::fprintf(stderr, "qxvm: the unit-test report could not be made (out of memory)\n");
        status = 1;
    } else {
        if (!writeReport(report, outName)) status = 1;
        UnitTestFreeReport(report);
    }
    QX_TerminalTerm();
    return status;
}

int runTextMode() {
    if (!QX_TerminalInit()) {
        return notStarted();
    }
    char file[QX_TRUE_NAME_SIZE];
    if (!WmlsUtilGetByteCodeFile(file, kSystemPackage, 0)) {
        char cwd[4096];
        std::fprintf(stderr,
                     "qxvm: no system package: %s is looked for as qxvm.qxtar, qxvm or qxvm.qxz in %s (%s)\n",
                     kSystemPackage, getcwd(cwd, sizeof cwd) ? cwd : "the working directory", kMakeTerminalFolder);
        QX_TerminalTerm();
        return 1;
    }
    const bool ok = AppMain();
    QX_TerminalTerm();
    return ok ? 0 : 1;  // "main" stopped with a run-time error (said on stderr)
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    // A peer closing a socket must not kill the terminal: writes report the error instead.
    signal(SIGPIPE, SIG_IGN);
    // Nor a file-size limit (ulimit -f): a write past it fails as on a full
    // disk, and the report's temporary file is removed.
    signal(SIGXFSZ, SIG_IGN);

    static const option kLongOptions[] = {{"output", required_argument, nullptr, 'o'},
                                          {"text", no_argument, nullptr, 't'},
                                          {"unit-test", no_argument, nullptr, 'u'},
                                          {"help", no_argument, nullptr, 'H'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {"control", no_argument, nullptr, 'C'},
                                          {"console", no_argument, nullptr, 'K'},
                                          {"init", required_argument, nullptr, 'I'},
                                          {nullptr, 0, nullptr, 0}};
    const char* outName = nullptr;
    const char* initDir = nullptr;
    char headless = 0;  // 'C' control channel, 'K' text console
    int opt;
    opterr = 0;  // misuse is reported below, in one line
    while ((opt = getopt_long(argc, argv, ":o:tu", kLongOptions, nullptr)) != -1) {
        switch (opt) {
            case 't': gHiddenMode = 1; break;
            case 'u': gUnitTestMode = 1; break;
            case 'o': outName = optarg; break;
            case 'H': std::printf(kUsage, controlOpNames().c_str()); return 0;
            case 'V': qxcli::printVersion("qxvm"); return 0;
            case 'C':
            case 'K':
                if (headless && headless != opt) return qxcli::misuse("qxvm", "--control and --console exclude each other");
                headless = static_cast<char>(opt);
                break;
            case 'I': initDir = optarg; break;
            case ':':
                return qxcli::misuse("qxvm", std::string("option ") + argv[optind - 1] +
                                                 (optopt == 'I' ? " needs a folder name" : " needs a file name"));
            default:
                return qxcli::misuse("qxvm", optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                                                    : std::string("unknown option ") + argv[optind - 1]);
        }
    }

    if (initDir) {
        if (headless || gUnitTestMode || gHiddenMode || outName || optind < argc)
            return qxcli::misuse("qxvm", "--init takes no other option or argument");
        return QX_InitTerminalFolder(initDir);
    }
    // The window and the modes without one read config.ini: without one this
    // is no terminal folder, and the user is told how to get one.
    if (!gUnitTestMode && !gHiddenMode && optind >= argc) {
        if (std::string hint = QX_TerminalFolderHint(); !hint.empty()) {
            std::fprintf(stderr, "qxvm: %s\n", hint.c_str());
            return 1;
        }
    }

    // Run-mode flags are set: the services table follows them.
    QX_InstallServices(AppServices());
    if (headless) {
        if (gUnitTestMode || gHiddenMode || outName || optind < argc)
            return qxcli::misuse("qxvm", std::string(headless == 'C' ? "--control" : "--console") +
                                             " takes no other option or argument");
        return headless == 'C' ? QX_ControlMain() : QX_ConsoleMain();
    }
    if (gUnitTestMode) {
        gHiddenMode = 1;
        if (optind >= argc) return qxcli::misuse("qxvm", "-u needs at least one package URL (package://NAME/MODULE.wmlsc)");
        for (int i = optind; i < argc; ++i)
            if (std::string why = notAPackageUrl(argv[i]); !why.empty()) return qxcli::misuse("qxvm", why);
        if (outName && (!outputFolderExists(outName) || outputIsAPackage(outName, argc - optind, argv + optind)))
            return 1;
        return runUnitTests(argc - optind, argv + optind, outName);
    }
    if (gHiddenMode) return runTextMode();
    return QX_WindowMain(argc, argv);
}
