// The package information list and the monitors' listening flag (see
// monitor_data.h). Each package entry holds its name and its module entries;
// lookups are by exact byte comparison, as names are reported.
#include "terminal/monitor_data.h"

#include <atomic>
#include <mutex>

namespace {

struct ModuleEntry {
    std::string name;
    uint32_t localCalls;
    uint32_t nativeCalls;
};

struct PackageEntry {
    std::string name;
    std::vector<ModuleEntry> modules;
};

struct PackInfo {
    std::mutex mutex;
    std::vector<PackageEntry> packages;
};

PackInfo& packInfo() {
    static PackInfo list;
    return list;
}

std::atomic<bool> gListening{false};

PackageEntry* SearchPackInfo(std::vector<PackageEntry>& packages, std::string_view name) {
    for (PackageEntry& entry : packages)
        if (entry.name == name) return &entry;
    return nullptr;
}

// 1-based position of the module in the entry, 0 when it is not there.
size_t SearchModuleInfo(const PackageEntry* entry, std::string_view module) {
    if (!entry) return 0;
    for (size_t i = 0; i < entry->modules.size(); ++i)
        if (entry->modules[i].name == module) return i + 1;
    return 0;
}

}  // namespace

bool LoadPackInfo() { return true; }

void AddPackInfo(const char* package, const char* module, uint32_t localCalls, uint32_t nativeCalls) {
    if (!package || !module || !LoadPackInfo()) return;
    PackInfo& list = packInfo();
    std::lock_guard lock(list.mutex);
    PackageEntry* entry = SearchPackInfo(list.packages, package);
    if (!entry) {
        list.packages.push_back({package, {}});
        entry = &list.packages.back();
    }
    if (const size_t at = SearchModuleInfo(entry, module)) {
        entry->modules[at - 1] = {module, localCalls, nativeCalls};
        return;
    }
    entry->modules.push_back({module, localCalls, nativeCalls});
}

std::vector<PackInfoRow> PackInfoRows() {
    PackInfo& list = packInfo();
    std::lock_guard lock(list.mutex);
    std::vector<PackInfoRow> rows;
    for (const PackageEntry& entry : list.packages)
        for (const ModuleEntry& m : entry.modules) rows.push_back({entry.name, m.name, m.localCalls, m.nativeCalls});
    return rows;
}

void PackInfoClear() {
    PackInfo& list = packInfo();
    std::lock_guard lock(list.mutex);
    list.packages.clear();
}

void MonitorsSetListening(bool listening) { gListening.store(listening); }
bool MonitorsListening() { return gListening.load(); }
