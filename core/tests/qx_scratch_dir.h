// Test scaffolding: a fresh temporary folder as the working directory for the
// lifetime of the object; the previous directory comes back and the folder is
// removed afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class QxScratchDir {
public:
    explicit QxScratchDir(const char* prefix = "qxvm-test") {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        std::error_code ec;
        old_ = std::filesystem::current_path(ec);
        std::filesystem::current_path(pattern, ec);
        if (!ec) dir_ = pattern;
    }
    ~QxScratchDir() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    QxScratchDir(const QxScratchDir&) = delete;
    QxScratchDir& operator=(const QxScratchDir&) = delete;

    bool ok() const { return !dir_.empty(); }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    std::filesystem::path old_;
};
