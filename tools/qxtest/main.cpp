// qxtest: the test runner for terminal applications.
//   qxtest [--junit FILE] [--qxvm QXVM] [--stubs DIR] [--fonts DIR] [FILE.wmls | DIR]...
// Every folder named (or holding a named file) is a package named after the
// folder: all its .wmls files are compiled and packed into NAME.qxtar in a
// scratch working directory, with the native stub packages beside it, and
// `qxvm -u` runs the test functions (exported functions without arguments)
// of the named files, or of every module of a named folder. One line is
// printed per failing function and a closing "N passed, N failed"; the exit
// status is 1 when a test fails or a package does not build or load.
// Fixtures: the other files of a package's folder (a "config.ini", ...) are
// copied into the working directory, then the terminal's fonts ("FG00", the
// printer fonts) where the folder has none of that name, and each subfolder
// holding .wmls files becomes one more package named after the subfolder. A test function named
// expectError<N>_... passes when it stops with run-time error N.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/qx_cli.h"
#include "tools/qxc/compiler.h"
#include "tools/qxpack/pack.h"
#include "tools/qxtest/test_report.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: qxtest [OPTION]... [FILE.wmls | DIR]...\n"
    "Compiles WMLScript tests, packs each folder as the package named after it,\n"
    "runs their test functions (exported functions without arguments) with\n"
    "`qxvm -u` and reports every function that does not return true.\n"
    "A FILE runs that module's tests; a DIR runs the tests of all its modules;\n"
    "no argument means the current folder.\n"
    "  --junit FILE  also write the results as JUnit XML (for CI servers)\n"
    "  --qxvm PATH   the qxvm program (default: the one installed beside qxtest)\n"
    "  --stubs DIR   the native stub packages (default: the installed ones)\n"
    "  --fonts DIR   the terminal's font files, copied into each working folder\n"
    "                (default: the installed ones)\n"
    "  --keep        keep the scratch working folders and print their paths\n"
    "  -v, --verbose also list the functions that pass\n"
    "  --help        show this help\n"
    "  --version     show the version\n"
    "Exit status: 0 all tests passed, 1 a test failed or a package did not\n"
    "build or load, 2 misuse.\n";

constexpr size_t kMaxSourceBytes = size_t{16} << 20;
constexpr size_t kMaxReportBytes = size_t{1} << 30;
constexpr size_t kMaxUrlsPerRun = 255;  // qxvm -u reports at most 255 packages

struct Options {
    std::string junit, qxvm, stubs, fonts;
    bool keep = false, verbose = false;
};

// One package: a folder, and the modules of it whose tests run.
struct PackageRun {
    fs::path folder;
    std::string name;
    std::vector<std::string> modules;  // stems; empty with allModules
    bool allModules = false;
};

fs::path selfFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

bool isExecutable(const fs::path& p) { return access(p.c_str(), X_OK) == 0 && !fs::is_directory(p); }

// qxvm beside qxtest (installed), one folder up (build tree), then on PATH.
std::string findQxvm() {
    if (const char* env = std::getenv("QXVM"); env && *env) return env;
    fs::path here = selfFolder();
    for (const fs::path& p : {here / "qxvm", here / ".." / "qxvm"})
        if (!here.empty() && isExecutable(p)) return fs::weakly_canonical(p).string();
    return "qxvm";
}

std::string findStubs() { return qxcli::dataFolder(qxcli::DataFolder::Stubs); }

// The fonts beside the stubs (installed), or the build tree's.
std::string findFonts() {
    fs::path here = selfFolder();
    for (const fs::path& p : {here / ".." / "share" / "qxvm" / "fonts", here / ".." / "fonts"})
        if (!here.empty() && fs::is_directory(p)) return fs::weakly_canonical(p).string();
    return "";
}

struct Scratch {
    fs::path dir;
    bool keep;
    explicit Scratch(bool k) : keep(k) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qxtest-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) dir = name.data();
    }
    ~Scratch() {
        std::error_code ec;
        if (dir.empty()) return;
        if (keep || std::getenv("QX_KEEP_SCRATCH")) std::fprintf(stderr, "qxtest: kept %s\n", dir.c_str());
        else fs::remove_all(dir, ec);
    }
};

std::vector<fs::path> sourcesOf(const fs::path& folder) {
    std::vector<fs::path> sources;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".wmls" && entry.is_regular_file()) sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    return sources;
}

// Compiles and packs the folder into dir/NAME.qxtar. False with the reason.
bool buildPackage(const PackageRun& run, const fs::path& dir, std::string* error) {
    std::vector<std::string> modules;
    for (const fs::path& src : sourcesOf(run.folder)) {
        std::string text;
        if (!qxcli::readInput(src.string(), kMaxSourceBytes, text, error)) return false;
        std::vector<uint8_t> bytes;
        QxDiagnostic diag;
        if (!qxCompile(text, src.string(), QxCompileOptions{}, bytes, &diag)) {
            *error = diag.text();
            return false;
        }
        fs::path out = dir / (src.stem().string() + ".wmlsc");
        if (!qxcli::writeOutput(out.string(), std::string(bytes.begin(), bytes.end()), error)) return false;
        modules.push_back(out.string());
    }
    if (modules.empty()) {
        *error = "no .wmls files in " + run.folder.string();
        return false;
    }
    bool packed = qxPackCreate((dir / (run.name + ".qxtar")).string(), modules, error);
    for (const auto& m : modules) fs::remove(m);
    return packed;
}

// Copies the fixture files of the package's folder into dir and builds each
// subfolder of modules as the package named after it.
bool addFixtures(const fs::path& folder, const fs::path& dir, std::string* error) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file() && entry.path().extension() != ".wmls") {
            fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
            if (ec) {
                *error = "cannot copy " + entry.path().string() + ": " + ec.message();
                return false;
            }
        } else if (entry.is_directory() && !sourcesOf(entry.path()).empty()) {
            PackageRun sub{entry.path(), entry.path().filename().string(), {}, true};
            if (!buildPackage(sub, dir, error)) return false;
        }
    }
    return true;
}

void copyStubs(const std::string& stubs, const fs::path& dir) {
    std::error_code ec;
    if (stubs.empty() || !fs::is_directory(stubs, ec)) return;
    for (const auto& entry : fs::directory_iterator(stubs, ec))
        if (entry.path().extension() == ".qxtar" && !fs::exists(dir / entry.path().filename()))
            fs::copy_file(entry.path(), dir / entry.path().filename(), ec);
}

// The terminal's font files (every regular file of the folder), where the
// working folder has none of the same name.
void copyFonts(const std::string& fonts, const fs::path& dir) {
    std::error_code ec;
    if (fonts.empty() || !fs::is_directory(fonts, ec)) return;
    for (const auto& entry : fs::directory_iterator(fonts, ec))
        if (entry.is_regular_file() && !fs::exists(dir / entry.path().filename()))
            fs::copy_file(entry.path(), dir / entry.path().filename(), ec);
}

// Runs `qxvm -u -o report.json URL...` in dir; its own output goes to stderr.
int runQxvm(const std::string& qxvm, const fs::path& dir, const std::vector<std::string>& urls) {
    std::vector<std::string> args = {qxvm, "-u", "-o", "report.json"};
    args.insert(args.end(), urls.begin(), urls.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "qxtest: cannot run %s: %s\n", qxvm.c_str(), std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Builds and runs one package; appends its suites.
void runPackage(const PackageRun& run, const Options& options, std::vector<TestSuiteResult>& suites) {
    auto failed = [&](const std::string& url, const std::string& why) {
        TestSuiteResult suite;
        suite.name = url;
        suite.className = run.name;
        suite.loadError = why;
        suites.push_back(std::move(suite));
    };
    const size_t first = suites.size();
    Scratch scratch(options.keep);
    std::string error;
    if (scratch.dir.empty()) return failed("package://" + run.name, "cannot make a scratch folder");
    if (!buildPackage(run, scratch.dir, &error) || !addFixtures(run.folder, scratch.dir, &error))
        return failed("package://" + run.name, error);
    copyStubs(options.stubs, scratch.dir);
    copyFonts(options.fonts, scratch.dir);

    std::vector<std::string> urls;
    if (run.allModules) {
        for (const fs::path& src : sourcesOf(run.folder))
            urls.push_back("package://" + run.name + "/" + src.stem().string() + ".wmlsc");
    } else {
        for (const auto& m : run.modules) urls.push_back("package://" + run.name + "/" + m + ".wmlsc");
    }
    for (size_t from = 0; from < urls.size(); from += kMaxUrlsPerRun) {
        std::vector<std::string> part(urls.begin() + from, urls.begin() + std::min(urls.size(), from + kMaxUrlsPerRun));
        fs::path report = scratch.dir / "report.json";
        fs::remove(report);
        int status = runQxvm(options.qxvm, scratch.dir, part);
        std::string json;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            !qxcli::readInput(report.string(), kMaxReportBytes, json, &error)) {
            std::string why = WIFSIGNALED(status) ? "qxvm was killed by signal " + std::to_string(WTERMSIG(status))
                              : WIFEXITED(status) && WEXITSTATUS(status) != 0
                                  ? "qxvm ended with status " + std::to_string(WEXITSTATUS(status))
                                  : "qxvm wrote no report";
            for (const auto& url : part) failed(url, why);
            continue;
        }
        if (!readUnitTestReport(json, run.name, suites))
            for (const auto& url : part) failed(url, "qxvm wrote a report that is not JSON");
    }
    // A file named on the command line must hold tests; a folder's helper modules need not.
    if (!run.allModules)
        for (size_t i = first; i < suites.size(); ++i)
            if (suites[i].cases.empty() && suites[i].loadError.empty())
                suites[i].loadError = "no test functions (exported functions without arguments)";
}

// Groups the arguments into packages, one per folder, in the order given.
bool planRuns(const std::vector<std::string>& paths, std::vector<PackageRun>& runs) {
    std::map<fs::path, size_t> byFolder;
    for (const std::string& arg : paths) {
        std::error_code ec;
        fs::path p = fs::weakly_canonical(fs::absolute(arg), ec);
        if (ec || !fs::exists(p)) {
            std::fprintf(stderr, "qxtest: %s: no such file or folder\n", arg.c_str());
            return false;
        }
        bool folder = fs::is_directory(p);
        if (!folder && p.extension() != ".wmls") {
            std::fprintf(stderr, "qxtest: %s is not a .wmls file or a folder\n", arg.c_str());
            return false;
        }
        fs::path dir = folder ? p : p.parent_path();
        auto [it, added] = byFolder.try_emplace(dir, runs.size());
        if (added) runs.push_back({dir, dir.filename().string(), {}, false});
        PackageRun& run = runs[it->second];
        if (folder) run.allModules = true;
        else run.modules.push_back(p.stem().string());
    }
    return true;
}

int parseArguments(int argc, char** argv, Options& options, std::vector<std::string>& paths) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            qxcli::printVersion("qxtest");
            return 0;
        }
        if (a == "--junit" || a == "--qxvm" || a == "--stubs" || a == "--fonts") {
            std::string& into = a == "--junit"   ? options.junit
                                : a == "--qxvm"  ? options.qxvm
                                : a == "--stubs" ? options.stubs
                                                 : options.fonts;
            if (!value(into)) return qxcli::misuse("qxtest", "option " + a + " needs an argument");
        } else if (a == "--keep") {
            options.keep = true;
        } else if (a == "-v" || a == "--verbose") {
            options.verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return qxcli::misuse("qxtest", "unknown option " + a);
        } else {
            paths.push_back(a);
        }
    }
    return -1;
}

// Prints one line per failing function and the closing count; true when all passed.
bool printResults(const std::vector<TestSuiteResult>& suites, bool verbose) {
    size_t passed = 0, failed = 0;
    for (const TestSuiteResult& suite : suites) {
        if (!suite.loadError.empty()) {
            ++failed;
            std::printf("ERROR %s: %s\n", suite.name.c_str(), suite.loadError.c_str());
        }
        for (const TestCaseResult& c : suite.cases) {
            if (c.outcome == TestOutcome::Passed) {
                ++passed;
                if (verbose) std::printf("ok    %s %s\n", suite.name.c_str(), c.name.c_str());
                continue;
            }
            ++failed;
            std::printf("FAIL  %s %s: %s\n", suite.name.c_str(), c.name.c_str(), c.message.c_str());
        }
    }
    std::printf("%zu passed, %zu failed\n", passed, failed);
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> paths;
    if (int status = parseArguments(argc, argv, options, paths); status >= 0) return status;
    if (paths.empty()) paths.push_back(".");
    if (options.qxvm.empty()) options.qxvm = findQxvm();
    if (options.stubs.empty()) options.stubs = findStubs();
    if (options.fonts.empty()) options.fonts = findFonts();

    std::vector<PackageRun> runs;
    if (!planRuns(paths, runs)) return 1;
    std::vector<TestSuiteResult> suites;
    for (const PackageRun& run : runs) runPackage(run, options, suites);
    bool allPassed = printResults(suites, options.verbose);
    std::fflush(stdout);
    if (!options.junit.empty()) {
        std::string error;
        if (!qxcli::writeOutput(options.junit, junitXml(suites), &error)) {
            std::fprintf(stderr, "qxtest: %s\n", error.c_str());
            return 1;
        }
    }
    return allPassed ? 0 : 1;
}
