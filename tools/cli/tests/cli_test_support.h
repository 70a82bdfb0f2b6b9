// Running the installed-style programs from tests: a command line in a
// scratch folder, its exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/tests/qx_scratch_dir.h"

struct CommandResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
    std::string firstOutLine() const { return out.substr(0, out.find('\n')); }
    std::string firstErrLine() const { return err.substr(0, err.find('\n')); }
};

inline std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command line in the current folder; the program paths are
// given by the caller (they are quoted there).
inline CommandResult runCommand(const std::string& line) {
    std::string full = "(" + line + ") >.cmd-out 2>.cmd-err </dev/null";
    int raw = std::system(full.c_str());
    CommandResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = fileText(".cmd-out");
    r.err = fileText(".cmd-err");
    std::filesystem::remove(".cmd-out");
    std::filesystem::remove(".cmd-err");
    return r;
}

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

inline void writeFile(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
}
