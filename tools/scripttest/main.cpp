// qxscripttest: runs one WMLScript test file through the real toolchain and VM.
//   qxscripttest --qxvm QXVM [--stubs DIR] FILE.wmls
// Every .wmls file of FILE's folder is compiled and packed into the package
// named after the folder (so modules of one folder can call each other);
// the stub archives of DIR are put beside it; then `qxvm -u` runs
// package://<folder>/<file>.wmlsc in a scratch working directory. The test
// fails on a compile error, a package that does not load, a function that
// fails, or a function whose result is not true; each is named with its message.
// Fixtures: the other files of the folder (a "config.ini", ...) are copied
// into the working directory, and each subfolder holding .wmls files becomes
// one more package named after the subfolder.
// A function named expectError<N>_... passes when it stops with interpreter
// error N (a script cannot catch an error that stops it).
#include <cjson/cJSON.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qxc/compiler.h"
#include "tools/qxpack/pack.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr, "usage: qxscripttest --qxvm QXVM [--stubs DIR] FILE.wmls\n");
    return 2;
}

bool readText(const fs::path& p, std::string& out) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

bool writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs a command in dir and returns its standard output.
bool runIn(const fs::path& dir, const std::string& command, std::string& out, int* status) {
    std::string cmd = "cd '" + dir.string() + "' && " + command;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return true;
}

struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/qxscripttest-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir.empty() && !std::getenv("QX_KEEP_SCRATCH")) fs::remove_all(dir, ec);
    }
};

// Compiles every module of a folder and packs them into <dir>/<package>.qxtar.
bool packFolder(const fs::path& folder, const std::string& package, const fs::path& dir) {
    std::vector<std::string> modules;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".wmls") continue;
        std::string text;
        if (!readText(entry.path(), text)) {
            std::fprintf(stderr, "cannot read %s\n", entry.path().c_str());
            return false;
        }
        std::vector<uint8_t> bytes;
        QxDiagnostic diag;
        if (!qxCompile(text, entry.path().string(), QxCompileOptions{}, bytes, &diag)) {
            std::fprintf(stderr, "%s\n", diag.text().c_str());
            return false;
        }
        fs::path out = dir / (entry.path().stem().string() + ".wmlsc");
        if (!writeBytes(out, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", out.c_str());
            return false;
        }
        modules.push_back(out.string());
    }
    std::string error;
    if (!qxPackCreate((dir / (package + ".qxtar")).string(), modules, &error)) {
        std::fprintf(stderr, "packing: %s\n", error.c_str());
        return false;
    }
    for (const auto& m : modules) fs::remove(m);
    return true;
}

// Copies the fixture files of the folder and packs its subfolders of modules.
bool addFixtures(const fs::path& folder, const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() != ".wmls") {
            std::error_code ec;
            fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
            if (ec) {
                std::fprintf(stderr, "cannot copy %s\n", entry.path().c_str());
                return false;
            }
        } else if (entry.is_directory()) {
            bool hasModules = false;
            for (const auto& inner : fs::directory_iterator(entry.path()))
                hasModules = hasModules || inner.path().extension() == ".wmls";
            if (hasModules && !packFolder(entry.path(), entry.path().filename().string(), dir)) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string qxvm, stubs, file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--qxvm" && i + 1 < argc) qxvm = argv[++i];
        else if (a == "--stubs" && i + 1 < argc) stubs = argv[++i];
        else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
        else return usage();
    }
    if (qxvm.empty() || file.empty()) return usage();

    fs::path source = fs::absolute(file);
    std::string package = source.parent_path().filename().string();
    std::string stem = source.stem().string();
    Scratch scratch;
    if (scratch.dir.empty()) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }

    // Compile every module of the package; then the fixtures.
    if (!packFolder(source.parent_path(), package, scratch.dir)) return 1;
    if (!addFixtures(source.parent_path(), scratch.dir)) return 1;
    if (!stubs.empty() && fs::is_directory(stubs)) {
        for (const auto& entry : fs::directory_iterator(stubs))
            if (entry.path().extension() == ".qxtar") fs::copy_file(entry.path(), scratch.dir / entry.path().filename());
    }

    std::string url = "package://" + package + "/" + stem + ".wmlsc";
    std::string out;
    int status = 0;
    if (!runIn(scratch.dir, "'" + fs::absolute(qxvm).string() + "' -u '" + url + "'", out, &status)) {
        std::fprintf(stderr, "cannot run %s\n", qxvm.c_str());
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "qxvm ended abnormally (status %d)\n%s\n", status, out.c_str());
        return 1;
    }
    cJSON* root = cJSON_Parse(out.c_str());
    cJSON* pkg = root ? cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "testResult"), 0) : nullptr;
    if (!pkg) {
        std::fprintf(stderr, "no report from qxvm:\n%s\n", out.c_str());
        cJSON_Delete(root);
        return 1;
    }
    int failures = 0, passed = 0;
    cJSON* status_ = cJSON_GetObjectItemCaseSensitive(pkg, "status");
    if (!cJSON_IsString(status_) || std::string(status_->valuestring) != "SUCCESS") {
        cJSON* msg = cJSON_GetObjectItemCaseSensitive(pkg, "message");
        std::printf("ERROR %s: %s\n", url.c_str(), cJSON_IsString(msg) ? msg->valuestring : "no status");
        ++failures;
    }
    cJSON* fns = cJSON_GetObjectItemCaseSensitive(pkg, "functions");
    for (cJSON* f = fns ? fns->child : nullptr; f; f = f->next) {
        cJSON* st = cJSON_GetObjectItemCaseSensitive(f, "status");
        cJSON* res = cJSON_GetObjectItemCaseSensitive(f, "result");
        cJSON* msg = cJSON_GetObjectItemCaseSensitive(f, "message");
        bool ok = cJSON_IsString(st) && std::string(st->valuestring) == "SUCCESS" && cJSON_IsTrue(res);
        int wantedError = 0;
        if (std::sscanf(f->string, "expectError%d_", &wantedError) == 1) {
            std::string stop = "ERRO DE EXECU\xC3\x87\xC3\x83O (" + std::to_string(wantedError) + ")";
            ok = cJSON_IsString(st) && std::string(st->valuestring) == "FAILURE" && cJSON_IsString(msg) &&
                 stop == msg->valuestring;
            if (!ok) {
                ++failures;
                std::printf("%s: expected to stop with %s\n", f->string, stop.c_str());
                continue;
            }
        }
        if (ok) {
            ++passed;
            continue;
        }
        ++failures;
        std::printf("%s %s: %s\n", cJSON_IsString(st) ? st->valuestring : "?", f->string,
                    cJSON_IsString(msg) ? msg->valuestring : (cJSON_IsFalse(res) ? "returned false" : "no result"));
    }
    cJSON_Delete(root);
    if (failures == 0 && passed == 0) {
        std::printf("no test functions in %s\n", url.c_str());
        return 1;
    }
    std::printf("%s: %d passed, %d failed\n", url.c_str(), passed, failures);
    return failures == 0 ? 0 : 1;
}
