// Package archives for the host tools (see pack.h): creating, listing and
// extracting .qxtar files with the terminal's own archive code, so a
// package qxpack writes is read exactly as the terminal reads it.
#include "tools/qxpack/pack.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/qx_cli.h"
#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_tar_lib.h"

namespace {

// The part after the last / or \, or the whole path when it has neither; a path ending in a slash
// gives "", which qxPackCreate rejects.
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stores msg when error is not null and always returns false, so a caller can return fail(...) in
// one step.
bool fail(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return false;
}

// What an archive error code means, in words.
const char* tarErrorText(int32_t code) {
    switch (code) {
        case TAR_E_NO_OPEN:
        case TAR_E_NO_READ:
        case TAR_E_NO_WRITE:
        case TAR_E_NO_CREATE:
        case TAR_E_NO_SEEK:
        case TAR_E_NO_CLOSE:
        case TAR_E_NO_LENGTH: return "the archive kind lacks a file operation";
        case TAR_E_MEMORY: return "out of memory";
        case TAR_E_CHECKSUM:
            return "not a valid archive: a header is damaged or an entry runs past the end of the file";
        case TAR_E_WRITE: return "writing the archive failed";
        case TAR_E_OPEN: return "the file cannot be opened";
        case TAR_E_SEEK: return "the file cannot be read to the end";
        case TAR_E_COPY: return "copying the entry's data failed";
        case TAR_E_NO_ARCHIVE: return "no archive is open";
        case TAR_E_ENTRY: return "no such entry in the archive";
        case TAR_E_ARGUMENT: return "the entry name is not a plain file name";
        default: return "unknown archive error";
    }
}

// For example, tarError("cannot add", "a.wmlsc", code) gives "cannot add a.wmlsc: " followed by
// tarErrorText's words and " (archive error " with the code and ")".
std::string tarError(const char* what, const std::string& name, int32_t code) {
    return std::string(what) + " " + name + ": " + tarErrorText(code) + " (archive error " + std::to_string(code) +
           ")";
}

// Checks that path names an existing readable file (for the words of the message).
bool checkInputFile(const std::string& path, std::string* error) {
    // stat follows links, so a link to a regular file passes; the fopen probe then catches a file
    // that exists but cannot be read, each case with its own message.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(error, "cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(error, path + " is a directory, not a file");
    if (!S_ISREG(st.st_mode)) return fail(error, path + " is not a regular file");
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) return fail(error, "cannot read " + path + ": " + std::strerror(errno));
    std::fclose(probe);
    return true;
}

// A private folder for the archive being built, removed with everything in it.
struct TempFolder {
    std::string path;
    // An empty TMPDIR counts as unset and gives /tmp. When mkdtemp fails, path stays empty:
    // callers test it, and the destructor then removes nothing.
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qxpack-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path = name.data();
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Opens an archive whose extraction prefix is the current folder.
TarArchive* openHere(const std::string& archive) {
    // The empty prefix makes extracted entries land in the current folder.
    TarFunctions fns = TarFileFunctions(nullptr);
    return Tar_Open(nullptr, &fns, "", archive.c_str());
}

}  // namespace

void qxToolArenaInit() {
    // A function-local static is initialized once, so the memory arena and file layer are set up
    // on the first call of any qxPack function and never again; each of them calls this first.
    static bool done = [] {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QX_FSInit();
        return true;
    }();
    (void)done;
}

bool qxPackCreate(const std::string& archive, const std::vector<std::string>& files, std::string* error) {
    qxToolArenaInit();
    std::set<std::string> names;
    // All inputs are checked before any archive is created. Entries are named by base names, so
    // a/m.wmlsc and b/m.wmlsc would collide and are refused, as is an output that is itself one of
    // the inputs.
    for (const auto& f : files) {
        std::string entry = baseName(f);
        if (entry.empty() || entry.size() > TAR_NAME_MAX)
            return fail(error, "entry name must have 1 to 99 characters: " + f);
        if (!names.insert(entry).second) return fail(error, "two files have the base name " + entry);
        if (!checkInputFile(f, error)) return false;
        if (qxcli::sameFile(archive, f)) return fail(error, "the output " + archive + " is also an input file");
    }
    // The archive is built aside and then written as a whole, so a failure
    // leaves the target as it was and a device or pipe target is not replaced.
    TempFolder temp;
    if (temp.path.empty()) return fail(error, std::string("cannot make a temporary folder: ") + std::strerror(errno));
    // The built file takes the archive's base name, or "archive" when that is empty, as for a
    // target such as "out/".
    std::string built = temp.path + "/" + (baseName(archive).empty() ? "archive" : baseName(archive));
    TarArchive* a = TarCreate(built.c_str());
    if (!a || Tar_GetError(a) != TAR_OK) {
        // A null archive is reported as an out-of-memory error.
        int32_t code = a ? Tar_GetError(a) : TAR_E_MEMORY;
        if (a) TarClose(a);
        return fail(error, tarError("cannot create", built, code));
    }
    for (const auto& f : files) {
        if (!Tar_Add(a, f.c_str(), baseName(f).c_str())) {
            int32_t code = Tar_GetError(a);
            TarClose(a);
            return fail(error, tarError("cannot add", f, code));
        }
    }
    TarClose(a);
    std::string bytes;
    // The finished file is read back whole, up to INT32_MAX bytes, and written to the target in
    // one call; TempFolder's destructor then removes the built copy.
    if (!qxcli::readInput(built, INT32_MAX, bytes, error)) return false;
    return qxcli::writeOutput(archive, bytes, error);
}

bool qxPackList(const std::string& archive, std::vector<QxPackEntry>& entries, std::string* error) {
    qxToolArenaInit();
    entries.clear();
    if (!checkInputFile(archive, error)) return false;
    TarArchive* a = openHere(archive);
    if (!a || Tar_GetError(a) != TAR_OK) {
        int32_t code = a ? Tar_GetError(a) : TAR_E_MEMORY;
        if (a) Tar_Close(a);
        return fail(error, tarError("cannot read", archive, code));
    }
    // The entry list ends at a null link or at an entry with an empty name.
    for (TarEntry* e = a->entries; e && e->name[0]; e = e->next) entries.push_back({e->name, e->dataSize});
    Tar_Close(a);
    return true;
}

bool qxPackExtract(const std::string& archive, const std::vector<std::string>& only, std::string* error) {
    qxToolArenaInit();
    if (!checkInputFile(archive, error)) return false;
    TarArchive* a = openHere(archive);
    if (!a || Tar_GetError(a) != TAR_OK) {
        int32_t code = a ? Tar_GetError(a) : TAR_E_MEMORY;
        if (a) Tar_Close(a);
        return fail(error, tarError("cannot read", archive, code));
    }
    bool ok = true;
    if (only.empty()) {
        ok = Tar_Extract(a, true);
        // ok is already false here; the call only records the message.
        if (!ok) fail(error, tarError("cannot extract from", archive, Tar_GetError(a)));
    } else {
        for (const auto& name : only) {
            if (!Tar_ExtractFile(a, name.c_str())) {
                // Entries are extracted in the order given and the first that fails stops the
                // rest; those before it stay extracted.
                ok = fail(error, tarError("cannot extract", name, Tar_GetError(a)));
                break;
            }
        }
    }
    Tar_Close(a);
    return ok;
}
