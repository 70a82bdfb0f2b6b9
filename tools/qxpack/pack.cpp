#include "tools/qxpack/pack.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_tar_lib.h"

namespace {

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fail(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return false;
}

std::string tarError(const char* what, const std::string& name, int32_t code) {
    return std::string(what) + " " + name + " (archive error " + std::to_string(code) + ")";
}

// Opens an archive whose extraction prefix is the current folder.
TarArchive* openHere(const std::string& archive) {
    TarFunctions fns = TarFileFunctions(nullptr);
    return Tar_Open(nullptr, &fns, "", archive.c_str());
}

}  // namespace

void qxToolArenaInit() {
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
    for (const auto& f : files) {
        std::string entry = baseName(f);
        if (entry.empty() || entry.size() > TAR_NAME_MAX)
            return fail(error, "entry name must have 1 to 99 characters: " + f);
        if (!names.insert(entry).second) return fail(error, "two files have the base name " + entry);
        FILE* probe = std::fopen(f.c_str(), "rb");
        if (!probe) return fail(error, "cannot read " + f);
        std::fclose(probe);
    }
    std::remove(archive.c_str());
    TarArchive* a = TarCreate(archive.c_str());
    if (!a || Tar_GetError(a) != TAR_OK) {
        int32_t code = a ? Tar_GetError(a) : TAR_E_MEMORY;
        if (a) TarClose(a);
        return fail(error, tarError("cannot create", archive, code));
    }
    for (const auto& f : files) {
        if (!Tar_Add(a, f.c_str(), baseName(f).c_str())) {
            int32_t code = Tar_GetError(a);
            TarClose(a);
            std::remove(archive.c_str());
            return fail(error, tarError("cannot add", f, code));
        }
    }
    TarClose(a);
    return true;
}

bool qxPackList(const std::string& archive, std::vector<QxPackEntry>& entries, std::string* error) {
    qxToolArenaInit();
    entries.clear();
    TarArchive* a = openHere(archive);
    if (!a || Tar_GetError(a) != TAR_OK) {
        int32_t code = a ? Tar_GetError(a) : TAR_E_MEMORY;
        if (a) Tar_Close(a);
        return fail(error, tarError("cannot read", archive, code));
    }
    for (TarEntry* e = a->entries; e && e->name[0]; e = e->next) entries.push_back({e->name, e->dataSize});
    Tar_Close(a);
    return true;
}

bool qxPackExtract(const std::string& archive, const std::vector<std::string>& only, std::string* error) {
    qxToolArenaInit();
    TarArchive* a = openHere(archive);
    if (!a || Tar_GetError(a) != TAR_OK) {
        int32_t code = a ? Tar_GetError(a) : TAR_E_MEMORY;
        if (a) Tar_Close(a);
        return fail(error, tarError("cannot read", archive, code));
    }
    bool ok = true;
    if (only.empty()) {
        ok = Tar_Extract(a, true);
        if (!ok) fail(error, tarError("cannot extract from", archive, Tar_GetError(a)));
    } else {
        for (const auto& name : only) {
            if (!Tar_ExtractFile(a, name.c_str())) {
                ok = fail(error, tarError("cannot extract", name, Tar_GetError(a)));
                break;
            }
        }
    }
    Tar_Close(a);
    return ok;
}
