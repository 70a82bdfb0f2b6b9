// Native stub packages (see stub_writer.h): one module per registered
// package URL, each function CALL_NATIVE of its own index then RETURN, packed
// into the archive the loader looks for.
#include "tools/qxstubs/stub_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "tools/qxpack/pack.h"
#include "vm/module.h"
#include "vm/natives.h"
#include "vm/opcodes.h"

QxModuleWriter qxStubModuleForPool(const char* url) {
    QxModuleWriter w;
    WmlsNativePool* pool = wmlsNativeGetPool(url, false);
    if (!pool) return w;
    // Entries are newest first: the first occurrence of a name is the one in force.
    std::vector<const WmlsNativeEntry*> entries;
    std::set<std::string> seen;
    for (const WmlsNativeEntry* e = pool->entries; e; e = e->next)
        if (e->fn && seen.insert(e->name).second) entries.push_back(e);
    // Registration order reads best in listings.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        QxModuleWriter::Function f;
        f.name = (*it)->name;
        f.argc = (*it)->argc;
        uint8_t self = static_cast<uint8_t>(w.functions.size());
        f.code = {qxop::CALL_NATIVE, self, qxop::RETURN, qxop::RETURN_ES};
        w.functions.push_back(std::move(f));
    }
    return w;
}

bool qxWriteNativeStubs(const std::string& outDir, std::vector<std::string>* written, std::string* error) {
    // package name -> (module file name -> URL)
    std::map<std::string, std::map<std::string, std::string>> packages;
    for (WmlsNativePool* p = gNativesPools; p; p = p->next) {
        char* package = WmlsUtilGetPackage(p->url);
        if (!package) continue;  // natives under a URL that is not a package URL have no stub
        packages[package][WmlsUtilGetPackageFileName(p->url)] = p->url;
        QX_MemFree(&package);
    }
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    for (const auto& [package, modules] : packages) {
        std::filesystem::path tmp = std::filesystem::path(outDir) / (package + ".stubs");
        std::filesystem::create_directories(tmp, ec);
        std::vector<std::string> files;
        for (const auto& [file, url] : modules) {
            QxModuleWriter w = qxStubModuleForPool(url.c_str());
            std::vector<uint8_t> bytes;
            std::string msg;
            if (w.functions.size() > 255 || !w.write(bytes, &msg)) {
                if (error) *error = url + ": " + (msg.empty() ? "too many functions" : msg);
                return false;
            }
            std::filesystem::path out = tmp / file;
            FILE* f = std::fopen(out.c_str(), "wb");
            if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
                if (f) std::fclose(f);
                if (error) *error = "cannot write " + out.string();
                return false;
            }
            std::fclose(f);
            files.push_back(out.string());
        }
        std::string archive = (std::filesystem::path(outDir) / (package + ".qxtar")).string();
        if (!qxPackCreate(archive, files, error)) return false;
        std::filesystem::remove_all(tmp, ec);
        if (written) written->push_back(archive);
    }
    return true;
}
