// Package resources: the long-name table "$RST", its name cache and the
// resource file functions built on them.
#include "storage/qx_resources.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "storage/qx_cstd.h"
#include "storage/qx_file.h"
#include "storage/qx_record_codec.h"
#include "typed/typed_value.h"

namespace {

// Longest long name accepted by KindOf; the name buffers in WS_Resources_ForEach hold this many
// characters plus the terminator.
constexpr size_t kMaxLongName = 255;

// gCacheLong and gCacheShort are parallel string lists: entry i of each belongs to one resource.
// An empty long entry marks a slot that WS_CachePut may reuse. Both are created by WS_CacheInit
// and destroyed by WS_CacheTerm.
TList* gCacheLong = nullptr;
TList* gCacheShort = nullptr;

// ---- names ----------------------------------------------------------------------------

enum class NameKind { Short, Long, Refused };

// Null, empty or longer than kMaxLongName is Refused. Up to four characters not starting with 'R'
// is Short. Everything else is Long, including any name starting with 'R', so "R001" goes through
// the table like the generated R000 to R999 names. For example, "ABC" is Short, "R1" is Long and
// "MyLongResource" is Long.
NameKind KindOf(const char* name) {
    if (!name || !*name) return NameKind::Refused;
    const size_t length = std::strlen(name);
    if (length <= 4 && name[0] != 'R') return NameKind::Short;
    return length <= kMaxLongName ? NameKind::Long : NameKind::Refused;
}

// ---- the table ---------------------------------------------------------------------------

// One record of "$RST": the long and the short name.
struct Pair {
    TString* longName;
    TString* shortName;
};

// Both strings are coded in order, long name first, with the same direction flag. The record is
// accepted only when the struct closes and the codec has used exactly `length` bytes, which is why
// Add and Rename set sfgLength to the two encoded sizes.
bool PairIO(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    auto* pair = static_cast<Pair*>(value);
    StartStruct(buffer, length);
    IOType(QX_TYPE_STRING, pair->longName, direction == 1);
    IOType(QX_TYPE_STRING, pair->shortName, direction == 1);
    return StopStruct() && CodecPosition() == length;
}

// A null string or null data gives an empty view. The view uses len, so the data needs no
// terminator.
std::string_view Text(const TString* s) {
    return s && s->data ? std::string_view(reinterpret_cast<const char*>(s->data), s->len) : std::string_view();
}

// "$RST" opened as a table, closed when the object goes.
class ResourceTable {
public:
    // ok_ stays false when either string could not be made or the table could not be opened at
    // offset 0. The table decodes every record it reads into pair_, so after First, Next or Seek,
    // pair_ holds the current record.
    ResourceTable() {
        pair_.longName = StringCreate(0, 1);
        pair_.shortName = StringCreate(0, 1);
        FDInit(&fd_);
        FDSetName(&fd_, kResourceTable);
        table_.io = PairIO;
        table_.endsFile = true;
        table_.record.value = &pair_;
        ok_ = pair_.longName && pair_.shortName && cstdTableInitAt(&table_, &fd_, 0);
    }
    // The table is closed before the strings it decodes into are destroyed.
    ~ResourceTable() {
        cstdTableClose(&table_, true);
        TypeDestroy(QX_TYPE_STRING, &pair_.longName);
        TypeDestroy(QX_TYPE_STRING, &pair_.shortName);
    }
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;

    bool ok() const { return ok_; }
    TCstdTable& table() { return table_; }
    const Pair& pair() const { return pair_; }

    // Makes the record of the long name current; false when there is none.
    bool Seek(std::string_view longName) {
        // Linear scan from the first record. On a match the record stays current and pair_ holds
        // it. On a miss, pair_ holds whatever record was read last.
        for (bool more = cstdTableFirst(&table_); more; more = cstdTableNext(&table_))
            if (Text(pair_.longName) == longName) return true;
        return false;
    }
    bool Add(const char* longName, const char* shortName) {
        if (!StringSet(pair_.longName, longName) || !StringSet(pair_.shortName, shortName)) return false;
        // The record length must equal what PairIO will code, or PairIO's exact-length check
        // fails.
        table_.record.sfgLength = TypeSize(QX_TYPE_STRING, pair_.longName) + TypeSize(QX_TYPE_STRING, pair_.shortName);
        return cstdRecordAdd(&table_.record);
    }
    // Gives the current record another long name.
    bool Rename(const char* longName) {
        if (!StringSet(pair_.longName, longName)) return false;
        // Only the long name changes. The short name comes from the current record in pair_, and
        // the length is recomputed because the long name's size changes.
        table_.record.sfgLength = TypeSize(QX_TYPE_STRING, pair_.longName) + TypeSize(QX_TYPE_STRING, pair_.shortName);
        return cstdRecordSet(&table_.record);
    }

private:
    TFileDesc fd_;
    TCstdTable table_;
    Pair pair_{};
    bool ok_ = false;
};

// Truncates to room - 1 characters and always terminates, so room must be at least 1. For example,
// "ABCDEF" with room 5 gives "ABCD".
void CopyName(std::string_view name, char* out, size_t room) {
    const size_t n = name.size() < room ? name.size() : room - 1;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// Existence probe: the file is opened with flags 0 and closed at once.
bool FileOpens(const char* name) {
    const int32_t handle = QX_Open(name, 0);
    if (handle < 0) return false;
    QX_Close(handle);
    return true;
}

// Only the creation is kept; the handle is closed immediately.
bool CreateFile(const char* name) {
    const int32_t handle = QX_Create(name, 0);
    if (handle < 0) return false;
    QX_Close(handle);
    return true;
}

}  // namespace

// ---- the name cache ----------------------------------------------------------------------------

void WS_CacheInit() {
    // Creates only a list that is missing, so repeated calls keep the existing entries.
    if (!gCacheLong) gCacheLong = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    if (!gCacheShort) gCacheShort = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
}

void WS_CacheTerm() {
    TypeDestroy(QX_TYPE_STRINGLIST, &gCacheLong);
    TypeDestroy(QX_TYPE_STRINGLIST, &gCacheShort);
}

bool WS_CacheIsInit() {
    // The two lists are one table: entry i of each names the same resource.
    QX_ASSERT(!gCacheLong || !gCacheShort || gCacheLong->count == gCacheShort->count);
    return gCacheLong && gCacheShort;
}

// Both lists are cut to zero together so they keep one length.
void WS_CacheClear() {
    if (!WS_CacheIsInit()) return;
    StringListResize(gCacheLong, 0);
    StringListResize(gCacheShort, 0);
}

// Returns the first index whose entry equals name, or -1. Empty entries never match; the first one
// seen is reported in freeSlot. A list with null items counts as empty. For example, entries ["",
// "abc", ""] searched for "xyz" give -1 with freeSlot 0.
int32_t WS_CacheIndexOf(TList* list, const char* name, int32_t* freeSlot) {
    if (freeSlot) *freeSlot = -1;
    if (!list || !name) return -1;
    const uint32_t count = list->items ? list->count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view entry = Text(static_cast<TString*>(list->items[i]));
        if (entry.empty()) {
            if (freeSlot && *freeSlot < 0) *freeSlot = static_cast<int32_t>(i);
            continue;
        }
        if (entry == name) return static_cast<int32_t>(i);
    }
    return -1;
}

bool WS_CacheGet(const char* longName, char* shortName) {
    if (!WS_CacheIsInit() || !longName || !*longName) return false;
    const int32_t i = WS_CacheIndexOf(gCacheLong, longName, nullptr);
    // Guards against a short list shorter than the long list before indexing it. shortName must
    // hold 5 bytes.
    if (i < 0 || static_cast<uint32_t>(i) >= gCacheShort->count) return false;
    CopyName(Text(static_cast<TString*>(gCacheShort->items[i])), shortName, 5);
    return true;
}

// Only the long entry is blanked. The short entry stays but can no longer be reached, because
// lookups go by long name, and its slot is reused by WS_CachePut.
void WS_CacheRemove(const char* longName) {
    if (!WS_CacheIsInit() || !longName || !*longName) return;
    const int32_t i = WS_CacheIndexOf(gCacheLong, longName, nullptr);
    if (i >= 0) StringListSet(gCacheLong, static_cast<uint32_t>(i), "");
}

// An entry already holding longName is overwritten, so a long name appears at most once. Otherwise
// the first free slot is used, and failing that, both lists grow by one.
bool WS_CachePut(const char* longName, const char* shortName) {
    if (!WS_CacheIsInit() || !longName || !*longName || !shortName) return false;
    int32_t freeSlot = -1;
    int32_t i = WS_CacheIndexOf(gCacheLong, longName, &freeSlot);
    if (i < 0) i = freeSlot;
    if (i < 0) {
        if (!StringListAdd(gCacheLong, "")) return false;
        if (!StringListAdd(gCacheShort, "")) {
            StringListResize(gCacheLong, gCacheLong->count - 1u);  // the lists keep one length
            return false;
        }
        i = static_cast<int32_t>(gCacheLong->count) - 1;
    }
    QX_ASSERT(gCacheLong->count == gCacheShort->count);
    if (!StringListSet(gCacheLong, static_cast<uint32_t>(i), longName)) return false;
    // The long entry is blanked again so that no half-written pair can be found.
    if (!StringListSet(gCacheShort, static_cast<uint32_t>(i), shortName)) {
        StringListSet(gCacheLong, static_cast<uint32_t>(i), "");
        return false;
    }
    return true;
}

// ---- lookups -------------------------------------------------------------------------------------

bool WS_GetFileUniqueName(char* out) {
    // Tries R000 to R999 in order and takes the first name that does not open. Each name is four
    // characters, so five bytes with the terminator go to out. False when all 1000 names exist.
    for (int n = 0; n <= 999; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "R%03d", n);
        if (FileOpens(name)) continue;
        std::memcpy(out, name, 5);
        return true;
    }
    return false;
}

// The cache is tried first. On a miss, "$RST" is scanned and a hit is stored in the cache, so the
// next lookup needs no scan. A failed cache store does not change the result.
bool WS_Resources_Find(const char* longName, char* shortName) {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_Find");
    bool found = WS_CacheGet(longName, shortName);
    if (!found && longName) {
        ResourceTable rst;
        if (rst.ok() && rst.Seek(longName)) {
            CopyName(Text(rst.pair().shortName), shortName, 5);
            WS_CachePut(longName, shortName);
            found = true;
        }
    }
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_Find, %u", found ? 1u : 0u);
    return found;
}

// Names are copied to terminated local buffers before visit is called, so long names in the table
// past 255 characters arrive truncated. False only when the table could not be opened.
bool WS_Resources_ForEach(void (*visit)(const char*, const char*, void*), void* context) {
    ResourceTable rst;
    if (!rst.ok()) return false;
    for (bool more = cstdTableFirst(&rst.table()); more; more = cstdTableNext(&rst.table())) {
        char longName[kMaxLongName + 1];
        char shortName[5];
        CopyName(Text(rst.pair().longName), longName, sizeof longName);
        CopyName(Text(rst.pair().shortName), shortName, sizeof shortName);
        visit(longName, shortName, context);
    }
    return true;
}

// ---- the resource file functions -----------------------------------------------------------------------

bool WS_Resources_Create(const char* name, char* trueName, uint8_t mode) {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_Create");
    bool ok = false;
    // A short name is handled by WI_FileCreate. A long name that is already mapped has its file
    // created again under the same short name. An unmapped long name gets a new R name that is
    // created and then added to the table.
    switch (KindOf(name)) {
        case NameKind::Short:
            ok = WI_FileCreate(name, trueName, mode);
            break;
        case NameKind::Long: {
            char shortName[5] = {};
            if (WS_Resources_Find(name, shortName)) {
                ok = CreateFile(shortName);
            } else {
                ResourceTable rst;
                // The table is opened before any file is created, so a table that cannot open
                // leaves no stray file.
                ok = rst.ok() && WS_GetFileUniqueName(shortName) && CreateFile(shortName);
                // If the record cannot be added, the new file is deleted so that no file is left
                // without a table entry.
                if (ok && !rst.Add(name, shortName)) {
                    QX_Delete(shortName);
                    ok = false;
                }
                if (ok) WS_CachePut(name, shortName);
            }
            if (ok && trueName) std::memcpy(trueName, shortName, 5);
            break;
        }
        case NameKind::Refused:
            break;
    }
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_Create %u", ok ? 1u : 0u);
    return ok;
}

bool WS_Resources_Get(const char* name, char* trueName, uint8_t mode) {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_Get ");
    bool ok = false;
    switch (KindOf(name)) {
        case NameKind::Short:
            ok = WI_FileGet(name, trueName, mode);
            break;
        // A long name is only looked up; mode is used only on the short-name path.
        case NameKind::Long: {
            char shortName[5] = {};
            ok = WS_Resources_Find(name, shortName);
            if (ok && trueName) std::memcpy(trueName, shortName, 5);
            break;
        }
        case NameKind::Refused:
            break;
    }
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_Get %u", ok ? 1u : 0u);
    return ok;
}

bool WS_Resources_Rename(const char* from, const char* to) {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_Rename");
    bool ok = false;
    const NameKind fromKind = KindOf(from);
    const NameKind toKind = KindOf(to);
    // Only short to short and long to long are handled; mixed or refused names give false and
    // nothing changes.
    if (fromKind == NameKind::Short && toKind == NameKind::Short) {
        ok = QX_Rename(from, to) == 0;
    } else if (fromKind == NameKind::Long && toKind == NameKind::Long) {
        // Renaming a long name to itself only checks that it exists.
        if (std::strcmp(from, to) == 0) {
            char shortName[5];
            ok = WS_Resources_Find(from, shortName);
        } else {
            // A record already named `to` goes first (with its file).
            char replaced[5] = {};
            const bool hadTarget = WS_Resources_Find(to, replaced);
            ResourceTable rst;
            ok = rst.ok() && rst.Seek(from);
            if (ok && hadTarget) {
                ResourceTable target;
                // The record for `to` is removed through a second table on the same file, and its
                // file is deleted only once the record is gone.
                ok = target.ok() && target.Seek(to) && cstdRecordDelete(&target.table().record);
                if (ok) QX_Delete(replaced);
                // The removal moved records in the shared file, so `from` is sought again before
                // rst renames it.
                ok = ok && rst.Seek(from);
            }
            ok = ok && rst.Rename(to);
            // Both names are dropped from the cache whatever the outcome, so the cache holds no
            // stale pair.
            WS_CacheRemove(from);
            WS_CacheRemove(to);
        }
    }
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_Rename %u", ok ? 1u : 0u);
    return ok;
}

bool WS_Resources_Delete(const char* name) {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_Delete");
    bool ok = false;
    switch (KindOf(name)) {
        case NameKind::Short:
            ok = QX_Delete(name) == 0;
            break;
        case NameKind::Long: {
            ResourceTable rst;
            char shortName[5] = {};
            ok = rst.ok() && rst.Seek(name);
            // The short name is copied before the record is deleted, since the deletion changes
            // the current record.
            if (ok) CopyName(Text(rst.pair().shortName), shortName, sizeof shortName);
            ok = ok && cstdRecordDelete(&rst.table().record);
            // The file is deleted only when its record was removed; its result is not checked.
            if (ok) QX_Delete(shortName);
            WS_CacheRemove(name);
            break;
        }
        case NameKind::Refused:
            break;
    }
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_Delete %u", ok ? 1u : 0u);
    return ok;
}

bool WS_Resources_Clear() {
    WI_LOG(WI_TRACE_GENERAL, 1, "WS_Resources_Clear");
    bool ok;
    {
        ResourceTable rst;
        ok = rst.ok();
        if (ok) {
            for (bool more = cstdTableFirst(&rst.table()); more; more = cstdTableNext(&rst.table())) {
                char shortName[5];
                CopyName(Text(rst.pair().shortName), shortName, sizeof shortName);
                QX_Delete(shortName);
            }
        }
    }
    QX_Delete(kResourceTable);
    // Every R000 to R999 file is deleted as well, including files that no record names.
    for (int n = 0; n <= 999; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "R%03d", n);
        QX_Delete(name);
    }
    WS_CacheClear();
    WI_LOG(WI_TRACE_GENERAL, 2, "WS_Resources_Clear %u", ok ? 1u : 0u);
    // Reports only whether the table opened, not whether the deletions succeeded.
    return ok;
}

bool WS_Resources_Install() {
    WS_CacheInit();
    const WsFileResourceFns fns{WS_Resources_Create, WS_Resources_Get, WS_Resources_Rename, WS_Resources_Delete,
                                WS_Resources_Clear};
    // False when a cache list could not be made; otherwise registers the five functions and
    // returns what WS_FilesResourceOverWrite returns.
    return WS_CacheIsInit() && WS_FilesResourceOverWrite(&fns);
}

void WS_Resources_UnRegister() {
    // Unregisters the functions before the cache lists are destroyed.
    WS_FilesResourceOverWrite(nullptr);
    WS_CacheTerm();
}
