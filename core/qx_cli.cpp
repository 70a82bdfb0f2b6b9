// What the command-line programs share (see qx_cli.h): help and version
// texts, one-line misuse messages, bounded reads of input files, and the
// output writer that replaces a regular file through a temporary file of its
// folder renamed into place, writes devices and pipes in place, and refuses
// an output that is also an input.
#include "core/qx_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace qxcli {

namespace {

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

std::string reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Closes a descriptor when leaving scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes now and reports whether the last writes reached the file.
    bool closeNow() {
        int f = fd;
        fd = -1;
        return close(f) == 0;
    }
};

bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Follows symbolic links (also dangling ones) to the path of the file they name.
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return current;
        fs::path next(std::string(target.data(), static_cast<size_t>(n)));
        current = next.is_absolute() ? next.string() : (fs::path(current).parent_path() / next).string();
    }
    return current;
}

// Reads what is left of an open file into out, at most limit bytes.
template <class Bytes>
bool readOpen(int fd, const std::string& path, size_t limit, const struct stat& st, Bytes& out, std::string* error) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, reason("cannot read", path));
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > limit) {
            out.clear();
            return fail(error, S_ISREG(st.st_mode) ? path + " is larger than " + sizeText(limit)
                                                   : path + " does not end within " + sizeText(limit));
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    return true;
}

template <class Bytes>
bool readInto(const std::string& path, size_t limit, Bytes& out, std::string* error) {
    out.clear();
    Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return fail(error, reason("cannot read", path));
    struct stat st;
    if (fstat(in.fd, &st) != 0) return fail(error, reason("cannot read", path));
    if (S_ISDIR(st.st_mode)) return fail(error, path + " is a directory, not a file");
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
        return fail(error, path + " is larger than " + sizeText(limit));
    return readOpen(in.fd, path, limit, st, out, error);
}

// What a file that is not a regular one is, for messages.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string pipeRefused(const std::string& path) {
    return path + " is a named pipe; pictures are written to files and devices only";
}

// Writes into an existing file that is not a regular one (device, pipe).
// Without pipes the file is opened without waiting, and a named pipe found
// once it is open (the path changed since it was looked at) is refused.
bool writeInPlace(const std::string& path, std::string_view bytes, bool pipes, std::string* error) {
    Fd out(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (pipes ? 0 : O_NONBLOCK)));
    if (out.fd < 0) {
        if (!pipes && errno == ENXIO) return fail(error, pipeRefused(path));  // a pipe without a reader
        return fail(error, reason("cannot write", path));
    }
    if (!pipes) {
        struct stat st;
        if (fstat(out.fd, &st) != 0) return fail(error, reason("cannot write", path));
        if (S_ISFIFO(st.st_mode)) return fail(error, pipeRefused(path));
        int flags = fcntl(out.fd, F_GETFL);
        if (flags < 0 || fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(error, reason("cannot write", path));
    }
    if (!writeAll(out.fd, bytes)) return fail(error, reason("cannot write", path));
    if (!out.closeNow()) return fail(error, reason("cannot write", path));
    return true;
}

// Replaces (or creates) the regular file target by a temporary file of its folder.
bool writeReplacing(const std::string& shown, const std::string& target, bool exists, mode_t mode,
                    std::string_view bytes, std::string* error) {
    fs::path dir = fs::path(target).parent_path();
    std::string pattern = (dir.empty() ? fs::path(".") : dir).string() + "/." +
                          fs::path(target).filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd out(mkstemp(name.data()));
    if (out.fd < 0) {
        // A folder we may not add files to, holding a file we may write: write that file itself.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            Fd direct(open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (direct.fd >= 0 && writeAll(direct.fd, bytes) && direct.closeNow()) return true;
        }
        return fail(error, reason("cannot write", shown));
    }
    bool ok = writeAll(out.fd, bytes) && fchmod(out.fd, mode) == 0;
    ok = out.closeNow() && ok;
    if (ok && std::rename(name.data(), target.c_str()) == 0) return true;
    int saved = errno;
    unlink(name.data());
    errno = saved;
    return fail(error, reason("cannot write", shown));
}

// writeOutput and writePicture: `pipes` tells whether a named pipe is written.
bool writeTarget(const std::string& path, std::string_view bytes, bool pipes, std::string* error) {
    if (path.empty()) return fail(error, "empty output file name");
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(error, path + " is a directory, not a file");
        if (!pipes && S_ISFIFO(st.st_mode)) return fail(error, pipeRefused(path));
        if (!S_ISREG(st.st_mode)) return writeInPlace(path, bytes, pipes, error);
        // A file we may not write is not replaced behind its owner's back.
        if (access(path.c_str(), W_OK) != 0) return fail(error, reason("cannot write", path));
        return writeReplacing(path, followLinks(path), true, st.st_mode & 07777, bytes, error);
    }
    if (errno != ENOENT) return fail(error, reason("cannot write", path));
    mode_t mask = umask(0);
    umask(mask);
    return writeReplacing(path, followLinks(path), false, 0666 & ~mask, bytes, error);
}

}  // namespace

void printVersion(const char* program) { std::printf("%s (QxVM) %s\n", program, kVersion); }

int misuse(const char* program, std::string_view message) {
    std::fprintf(stderr, "%s: %.*s\nTry '%s --help' for more information.\n", program,
                 static_cast<int>(message.size()), message.data(), program);
    return 2;
}

bool readInput(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string* error) {
    return readInto(path, limit, out, error);
}

bool readInput(const std::string& path, size_t limit, std::string& out, std::string* error) {
    return readInto(path, limit, out, error);
}

bool writeOutput(const std::string& path, std::string_view bytes, std::string* error) {
    return writeTarget(path, bytes, true, error);
}

bool writePicture(const std::string& path, std::string_view bytes, std::string* error) {
    return writeTarget(path, bytes, false, error);
}

bool readRegularFile(const std::string& path, size_t limit, std::string& out, std::string* error) {
    out.clear();
    // Looked at before it is opened: opening a device may already act on it.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(error, reason("cannot read", path));
    if (!S_ISREG(st.st_mode)) return fail(error, path + " is " + kindOf(st.st_mode) + ", not a regular file");
    Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.fd < 0) return fail(error, reason("cannot read", path));
    if (fstat(in.fd, &st) != 0) return fail(error, reason("cannot read", path));
    if (!S_ISREG(st.st_mode)) return fail(error, path + " is " + kindOf(st.st_mode) + ", not a regular file");
    if (static_cast<uint64_t>(st.st_size) > limit) return fail(error, path + " is larger than " + sizeText(limit));
    return readOpen(in.fd, path, limit, st, out, error);
}

bool sameFile(const std::string& output, const std::string& input) {
    struct stat a, b;
    if (stat(output.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    std::error_code ec1, ec2;
    fs::path x = fs::weakly_canonical(fs::absolute(output), ec1);
    fs::path y = fs::weakly_canonical(fs::absolute(input), ec2);
    return !ec1 && !ec2 && x == y;
}

std::string programFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

std::string dataFolder(DataFolder which) {
    struct Place {
        const char* installed;  // under share/qxvm
        const char* built;      // in the build tree
        const char* marker;     // a file the folder must hold ("" for any *.qxtar)
    };
    static constexpr Place kPlaces[] = {
        {"stubs", "stubs", ""},
        {"packages", "apps", "qxvm.qxtar"},
        {"skin", "assets", "skins.lst"},
        {"fonts", "fonts", "FG00"}};
    const Place& place = kPlaces[static_cast<int>(which)];
    const std::string here = programFolder();
    if (here.empty()) return "";
    auto holds = [&place](const fs::path& folder) {
        std::error_code ec;
        if (*place.marker) return fs::is_regular_file(folder / place.marker, ec);
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".qxtar") return true;
        return false;
    };
    const fs::path base(here);
    for (const fs::path& folder : {base / ".." / "share" / "qxvm" / place.installed, base / place.built,
                                   base / ".." / place.built}) {
        std::error_code ec;
        if (fs::is_directory(folder, ec) && holds(folder)) return fs::weakly_canonical(folder, ec).string();
    }
    return "";
}

std::string sizeText(size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace qxcli
