// Record files over the terminal file API, the byte-moving edits the tables
// are built on, and the rollback journal that makes those edits survive a
// crash.
//
// Journal file "<name>$J$", all numbers little-endian:
//   "QXJ1", original file length (32-bit)
//   per saved region: offset (32-bit), length n (32-bit), n bytes
//   "JEND", region count (32-bit), FNV-1a hash of every byte before "JEND"
// A journal without its complete end is one whose edit never started (the
// journal is put on the disk before the first byte of the file changes): it
// is simply removed. A complete journal is applied backwards (the oldest
// saved bytes win), the file is cut to its original length, put on the disk,
// and the journal removed.
#include "storage/qx_record_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/qx_arena_buffer.h"
#include "core/qx_assert.h"
#include "storage/qx_file.h"
#include "storage/qx_little_endian.h"

namespace {

constexpr uint32_t kMoveChunk = 64 * 1024;  // bytes moved at a time inside a file
constexpr uint32_t kJournalChunk = 64 * 1024;
constexpr uint16_t kCreateFlag = QX_O_CREATE;

bool gSyncWrites = true;
int64_t gWriteBudget = -1;  // bytes left before injected write failures; < 0: none

// Every write of this layer goes through here, so a full disk can be shown.
bool WriteAll(int32_t handle, const void* data, uint32_t n) {
    if (n == 0) return true;
    if (gWriteBudget >= 0) {
        const int64_t position = QX_Seek(handle, 0, 1);
        const int64_t length = utilFileLen(handle);
        const int64_t growth = std::max<int64_t>(0, position + n - std::max(length, position));
        if (growth > gWriteBudget) {
            const int64_t fits = std::max<int64_t>(0, std::max(length, position) - position) + gWriteBudget;
            if (fits > 0) QX_Write(handle, data, static_cast<uint32_t>(fits));
            gWriteBudget = 0;
            return false;
        }
        gWriteBudget -= growth;
    }
    return QX_Write(handle, data, n) == 0;
}

bool ReadAll(int32_t handle, void* buffer, uint32_t n) {
    return n == 0 || QX_Read(handle, buffer, n) == static_cast<int32_t>(n);
}

std::string JournalName(const char* name) { return std::string(name) + "$J$"; }

uint32_t Fnv(uint32_t hash, const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

using qx_le::Get32;
using qx_le::Put32;


bool EnsureOpen(TFileDesc* fd) { return fd->handle >= 0 || FDOpen(fd, kCreateFlag); }

bool SaveRecord(TFileDesc* fd, void* value);
bool LoadRecord(TFileDesc* fd, void* value);

// Encodes (codec) or copies the value into a record of recordSize bytes at
// the current position (after its length word in a variable-length file).
bool SaveData(TFileDesc* fd, void* value) {
    const int32_t start = kQxAssertsOn ? QX_Seek(fd->handle, 0, 1) : 0;
    const bool ok = SaveRecord(fd, value);
    // A record written is exactly its length word and recordSize bytes.
    QX_ASSERT(!ok || start < 0 ||
              QX_Seek(fd->handle, 0, 1) == start + (fd->variable ? 2 : 0) + static_cast<int64_t>(fd->recordSize));
    return ok;
}

bool LoadData(TFileDesc* fd, void* value) {
    const int32_t start = kQxAssertsOn ? QX_Seek(fd->handle, 0, 1) : 0;
    const bool ok = LoadRecord(fd, value);
    // A record read lies inside the file: its length word and recordSize bytes.
    QX_ASSERT(!ok || start < 0 ||
              (QX_Seek(fd->handle, 0, 1) == start + (fd->variable ? 2 : 0) + static_cast<int64_t>(fd->recordSize) &&
               QX_Seek(fd->handle, 0, 1) <= FDSize(fd)));
    return ok;
}

bool SaveRecord(TFileDesc* fd, void* value) {
    if (fd->variable) {
        if (fd->recordSize > 0xFFFF) return false;
        uint8_t length[2] = {static_cast<uint8_t>(fd->recordSize), static_cast<uint8_t>(fd->recordSize >> 8)};
        if (!WriteAll(fd->handle, length, 2)) return false;
    }
    if (fd->recordSize == 0) return true;
    if (!fd->io) return value && WriteAll(fd->handle, value, fd->recordSize);
    ArenaBuffer buffer(fd->recordSize);
    return !buffer.failed() && fd->io(buffer.data(), fd->recordSize, value, 0) &&
           WriteAll(fd->handle, buffer.data(), fd->recordSize);
}

bool LoadRecord(TFileDesc* fd, void* value) {
    if (fd->variable) {
        uint8_t length[2];
        if (!ReadAll(fd->handle, length, 2)) return false;
        fd->recordSize = uint32_t{length[0]} | uint32_t{length[1]} << 8;
    }
    if (!fd->io) return value && ReadAll(fd->handle, value, fd->recordSize);
    if (fd->recordSize == 0) return fd->io(nullptr, 0, value, 1);
    // A record longer than the file can't be read: checked before allocating.
    const int32_t at = QX_Seek(fd->handle, 0, 1);
    if (at < 0 || uint64_t{static_cast<uint32_t>(at)} + fd->recordSize > static_cast<uint32_t>(FDSize(fd)))
        return false;
    ArenaBuffer buffer(fd->recordSize);
    return !buffer.failed() && ReadAll(fd->handle, buffer.data(), fd->recordSize) &&
           fd->io(buffer.data(), fd->recordSize, value, 1);
}

// Byte position of record index in a variable-length file (walking the
// length words), or -1 when the file ends first.
int64_t VariableOffset(TFileDesc* fd, uint32_t index) {
    const uint32_t size = static_cast<uint32_t>(FDSize(fd));
    uint64_t position = 0;
    for (uint32_t i = 0; i < index; ++i) {
        uint8_t length[2];
        if (position + 2 > size || !FDReadAt(fd, static_cast<uint32_t>(position), length, 2)) return -1;
        position += 2 + (uint32_t{length[0]} | uint32_t{length[1]} << 8);
        if (position > size) return -1;
    }
    return static_cast<int64_t>(position);
}

// Records before byte position `limit` of a variable-length file.
int32_t VariableCount(TFileDesc* fd, uint32_t limit) {
    const uint32_t size = static_cast<uint32_t>(FDSize(fd));
    uint64_t position = 0;
    int32_t count = 0;
    while (position < limit && position + 2 <= size) {
        uint8_t length[2];
        if (!FDReadAt(fd, static_cast<uint32_t>(position), length, 2)) break;
        position += 2 + (uint32_t{length[0]} | uint32_t{length[1]} << 8);
        if (position > size) break;
        ++count;
    }
    return count;
}

template <typename T>
bool Numbers(TFileDesc* fd, T* values, uint32_t count, bool read) {
    if (!EnsureOpen(fd) || (!values && count)) return false;
    const int32_t start = QX_Seek(fd->handle, 0, 1);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t bytes[sizeof(T)];
        bool ok;
        if (read) {
            ok = ReadAll(fd->handle, bytes, sizeof(T));
            if (ok) {
                T v = 0;
                for (size_t b = 0; b < sizeof(T); ++b) v = static_cast<T>(v | T(bytes[b]) << (8 * b));
                values[i] = v;
            }
        } else {
            for (size_t b = 0; b < sizeof(T); ++b) bytes[b] = static_cast<uint8_t>(values[i] >> (8 * b));
            ok = WriteAll(fd->handle, bytes, sizeof(T));
        }
        if (!ok) {
            if (start >= 0) QX_Seek(fd->handle, start, 0);
            return false;
        }
    }
    return true;
}

bool Sync(int32_t handle) { return (gSyncWrites ? QX_Sync(handle) : QX_Flush(handle)) == 0; }

bool JournalAppend(int32_t journal, const uint8_t* bytes, uint32_t n, uint32_t* hash) {
    *hash = Fnv(*hash, bytes, n);
    return WriteAll(journal, bytes, n);
}

}  // namespace

// ---- descriptors ---------------------------------------------------------------------------

void FDInit(TFileDesc* fd) {
    if (fd) *fd = TFileDesc{};
}

void FDSetName(TFileDesc* fd, const char* name) {
    if (!fd) return;
    std::memset(fd->name, 0, sizeof fd->name);
    if (name) std::strncpy(fd->name, name, 4);
}

void FDSetSizeReg(TFileDesc* fd, uint32_t size) {
    if (fd) fd->recordSize = size;
}

void FDSetIOFunc(TFileDesc* fd, QxRecordIOFn io) {
    if (fd) fd->io = io;
}

void FDAssign(const TFileDesc* from, TFileDesc* to) {
    if (!from || !to) return;
    std::memcpy(to->name, from->name, sizeof to->name);
    to->recordSize = from->recordSize;
    to->io = from->io;
    to->openFlags = from->openFlags;
    to->variable = from->variable;
    to->temporary = from->temporary;
}

bool FDOpen(TFileDesc* fd, uint16_t flags) {
    if (!fd) return false;
    if (fd->handle >= 0) return true;
    if (fd->name[0] == '\0') return false;
    if (!(fd->openFlags & QX_O_MEMORY) && !FDJournalRecover(fd->name)) return false;
    fd->handle = QX_Open(fd->name, static_cast<uint16_t>(flags | fd->openFlags));
    return fd->handle >= 0;
}

bool FDCreateUnique(TFileDesc* fd) {
    if (!fd) return false;
    char name[5] = "ZZZZ";
    for (int n = 0; n < 26 * 26 * 26 * 26; ++n) {
        int value = 26 * 26 * 26 * 26 - 1 - n;
        for (int i = 3; i >= 0; --i) {
            name[i] = static_cast<char>('A' + value % 26);
            value /= 26;
        }
        const int32_t probe = QX_Open(name, 0);
        if (probe >= 0) {
            QX_Close(probe);
            continue;
        }
        std::memcpy(fd->name, name, sizeof name);
        fd->handle = QX_Create(name, fd->openFlags);
        return fd->handle >= 0;
    }
    return false;
}

bool FDCreate(TFileDesc* fd) {
    if (!fd) return false;
    FDClose(fd);
    if (fd->temporary) return FDCreateUnique(fd);
    if (fd->name[0] == '\0') return false;
    QX_Delete(JournalName(fd->name).c_str());
    fd->handle = QX_Create(fd->name, fd->openFlags);
    return fd->handle >= 0;
}

void FDClose(TFileDesc* fd) {
    if (!fd || fd->handle < 0) return;
    QX_ASSERT(!fd->journal);  // an edit ends (final or rolled back) before its file closes
    QX_Close(fd->handle);
    fd->handle = -1;
    if (fd->temporary) QX_Delete(fd->name);
}

// ---- records ----------------------------------------------------------------------------------

bool FDAdd(TFileDesc* fd, void* value) {
    if (!fd || !EnsureOpen(fd) || QX_Seek(fd->handle, 0, 2) < 0) return false;
    return SaveData(fd, value);
}

bool FDGet(TFileDesc* fd, void* value) { return fd && EnsureOpen(fd) && LoadData(fd, value); }

bool FDSet(TFileDesc* fd, void* value) { return fd && EnsureOpen(fd) && SaveData(fd, value); }

bool FDGetPos(TFileDesc* fd, void* value, int32_t index) { return FDSeek(fd, index, 0) >= 0 && FDGet(fd, value); }

bool FDSetPos(TFileDesc* fd, void* value, int32_t index) { return FDSeek(fd, index, 0) >= 0 && FDSet(fd, value); }

int32_t FDSeek(TFileDesc* fd, int32_t index, int32_t whence) {
    if (!fd || !EnsureOpen(fd)) return -1;
    int64_t target;
    if (!fd->variable) {
        int64_t base = 0;
        if (whence == 1) base = QX_Seek(fd->handle, 0, 1);
        if (whence == 2) base = FDSize(fd);
        target = base + int64_t{index} * fd->recordSize;
    } else {
        int64_t record;
        if (whence == 0) {
            record = index;
        } else if (whence == 1) {
            record = int64_t{VariableCount(fd, static_cast<uint32_t>(std::max(0, FDGetCurPos(fd))))} + index;
        } else if (whence == 2 && index == 0) {
            record = FDNumReg(fd);
        } else if (whence == 2 && index < 0) {
            record = int64_t{FDNumReg(fd)} + index;
        } else {
            return -1;
        }
        if (record < 0 || record > UINT32_MAX) return -1;
        target = VariableOffset(fd, static_cast<uint32_t>(record));
    }
    if (target < 0 || target > INT32_MAX) return -1;
    return QX_Seek(fd->handle, static_cast<int32_t>(target), 0);
}

int32_t FDNumReg(TFileDesc* fd) {
    if (!fd || !EnsureOpen(fd)) return 0;
    if (fd->variable) return VariableCount(fd, UINT32_MAX);
    return fd->recordSize ? FDSize(fd) / static_cast<int32_t>(fd->recordSize) : 0;
}

int32_t FDSize(TFileDesc* fd) { return fd && EnsureOpen(fd) ? utilFileLen(fd->handle) : 0; }

int32_t FDGetCurPos(TFileDesc* fd) { return fd && EnsureOpen(fd) ? QX_Seek(fd->handle, 0, 1) : -1; }

bool FDRewind(TFileDesc* fd, int32_t n) { return FDSeek(fd, -n, 1) >= 0; }

bool FDForward(TFileDesc* fd, int32_t n) { return FDSeek(fd, n, 1) >= 0; }

bool FDDeleteRecord(TFileDesc* fd, int32_t index) {
    if (!fd || index < 0 || index > 0xFFFF || !EnsureOpen(fd)) return false;
    const int32_t offset = FDSeek(fd, index, 0);
    const int32_t size = FDSize(fd);
    if (offset < 0 || offset >= size) return false;
    uint32_t length = fd->recordSize;
    if (fd->variable) {
        uint8_t word[2];
        if (!FDReadAt(fd, static_cast<uint32_t>(offset), word, 2)) return false;
        length = 2 + (uint32_t{word[0]} | uint32_t{word[1]} << 8);
    }
    if (length == 0 || uint64_t{static_cast<uint32_t>(offset)} + length > static_cast<uint32_t>(size)) return false;
    const QxRegion tail{static_cast<uint32_t>(offset), static_cast<uint32_t>(size) - static_cast<uint32_t>(offset)};
    if (!FDJournalBegin(fd, &tail, 1)) return false;
    const bool ok = FDRemoveBlock(fd, static_cast<uint32_t>(offset), length) && FDJournalEnd(fd);
    if (!ok) FDJournalRollback(fd);  // the file goes back to what it was
    QX_ASSERT(!fd->journal);
    QX_ASSERT(!ok || FDSize(fd) == size - static_cast<int32_t>(length));
    return ok;
}

// ---- raw numbers ------------------------------------------------------------------------------

bool FDGetByte(TFileDesc* fd, uint8_t* value, uint32_t count) { return fd && Numbers(fd, value, count, true); }
bool FDSetByte(TFileDesc* fd, const uint8_t* value, uint32_t count) {
    return fd && Numbers(fd, const_cast<uint8_t*>(value), count, false);
}
bool FDGetWord(TFileDesc* fd, uint16_t* value, uint32_t count) { return fd && Numbers(fd, value, count, true); }
bool FDSetWord(TFileDesc* fd, const uint16_t* value, uint32_t count) {
    return fd && Numbers(fd, const_cast<uint16_t*>(value), count, false);
}
bool FDGetDWord(TFileDesc* fd, uint32_t* value, uint32_t count) { return fd && Numbers(fd, value, count, true); }
bool FDSetDWord(TFileDesc* fd, const uint32_t* value, uint32_t count) {
    return fd && Numbers(fd, const_cast<uint32_t*>(value), count, false);
}

// ---- byte-level edits ---------------------------------------------------------------------------

bool FDReadAt(TFileDesc* fd, uint32_t offset, void* buffer, uint32_t n) {
    if (!fd || !EnsureOpen(fd) || offset > INT32_MAX) return false;
    return QX_Seek(fd->handle, static_cast<int32_t>(offset), 0) == static_cast<int32_t>(offset) &&
           ReadAll(fd->handle, buffer, n);
}

bool FDWriteAt(TFileDesc* fd, uint32_t offset, const void* data, uint32_t n) {
    if (!fd || !EnsureOpen(fd) || offset > INT32_MAX) return false;
    return QX_Seek(fd->handle, static_cast<int32_t>(offset), 0) == static_cast<int32_t>(offset) &&
           WriteAll(fd->handle, data, n);
}

bool FDChangeSize(TFileDesc* fd, uint32_t offset, uint32_t newSize) {
    if (!fd || !EnsureOpen(fd)) return false;
    const int32_t signedSize = FDSize(fd);
    if (signedSize < 0) return false;
    const auto size = static_cast<uint32_t>(signedSize);
    if (offset > size || newSize > INT32_MAX) return false;
    if (newSize == size) return true;
    ArenaBuffer buffer(kMoveChunk);
    uint8_t* chunk = buffer.data();
    if (!chunk) return false;
    if (newSize > size) {
        // Grow: the tail moves up, last chunk first, then the gap is zeroed.
        const uint32_t shift = newSize - size;
        uint32_t end = size;
        while (end > offset) {
            const uint32_t n = std::min(kMoveChunk, end - offset);
            end -= n;
            if (!FDReadAt(fd, end, chunk, n) || !FDWriteAt(fd, end + shift, chunk, n)) return false;
        }
        std::memset(chunk, 0, kMoveChunk);
        for (uint32_t done = 0; done < shift;) {
            const uint32_t n = std::min(kMoveChunk, shift - done);
            if (!FDWriteAt(fd, offset + done, chunk, n)) return false;
            done += n;
        }
        const bool flushed = QX_Flush(fd->handle) == 0;
        QX_ASSERT(!flushed || FDSize(fd) == static_cast<int32_t>(newSize));
        return flushed;
    }
    // Shrink in place: the bytes after the removed run move down, then the
    // file is cut. The file is never replaced, so every handle sharing it
    // keeps working on it.
    const uint32_t removed = size - newSize;
    if (offset + removed > size) return false;
    for (uint32_t from = offset + removed; from < size;) {
        const uint32_t n = std::min(kMoveChunk, size - from);
        if (!FDReadAt(fd, from, chunk, n) || !FDWriteAt(fd, from - removed, chunk, n)) return false;
        from += n;
    }
    const bool cut = QX_Flush(fd->handle) == 0 && QX_Truncate(fd->handle, newSize) == 0;
    QX_ASSERT(!cut || FDSize(fd) == static_cast<int32_t>(newSize));
    return cut;
}

bool FDInsertBlock(TFileDesc* fd, uint32_t offset, uint32_t n) {
    const int32_t size = FDSize(fd);
    if (size < 0 || uint64_t{static_cast<uint32_t>(size)} + n > INT32_MAX) return false;
    return FDChangeSize(fd, offset, static_cast<uint32_t>(size) + n);
}

bool FDRemoveBlock(TFileDesc* fd, uint32_t offset, uint32_t n) {
    const int32_t size = FDSize(fd);
    if (size < 0 || uint64_t{offset} + n > static_cast<uint32_t>(size)) return false;
    return FDChangeSize(fd, offset, static_cast<uint32_t>(size) - n);
}

bool FDCopy(TFileDesc* to, TFileDesc* from, uint32_t n) {
    if (!to || !from || !FDOpen(to, kCreateFlag) || !EnsureOpen(from)) return false;
    ArenaBuffer buffer(kMoveChunk);
    uint8_t* chunk = buffer.data();
    if (!chunk) return false;
    bool fromEnded = false;
    for (uint32_t done = 0; done < n;) {
        const uint32_t want = std::min(kMoveChunk, n - done);
        int32_t got = fromEnded ? 0 : QX_Read(from->handle, chunk, want);
        if (got < 0) got = 0;
        if (static_cast<uint32_t>(got) < want) {
            fromEnded = true;
            std::memset(chunk + got, 0, want - static_cast<uint32_t>(got));
        }
        if (!WriteAll(to->handle, chunk, want)) return false;
        done += want;
    }
    return true;
}

bool FDComp(TFileDesc* a, TFileDesc* b) {
    if (!a || !b || !EnsureOpen(a) || !EnsureOpen(b)) return false;
    const int32_t positionA = QX_Seek(a->handle, 0, 1);
    const int32_t positionB = QX_Seek(b->handle, 0, 1);
    bool same = FDSize(a) == FDSize(b);
    QX_Seek(a->handle, 0, 0);
    QX_Seek(b->handle, 0, 0);
    while (same) {
        uint8_t x[32], y[32];
        const int32_t n = QX_Read(a->handle, x, sizeof x);
        const int32_t m = QX_Read(b->handle, y, sizeof y);
        if (n != m || (n > 0 && std::memcmp(x, y, static_cast<size_t>(n)) != 0)) same = false;
        if (n <= 0) break;
    }
    QX_Seek(a->handle, positionA, 0);
    QX_Seek(b->handle, positionB, 0);
    return same;
}

bool FDInsertTransparency(TFileDesc* from, TFileDesc* to, uint32_t offset, uint32_t count, uint8_t escape,
                          uint8_t special, uint8_t substitute) {
    if (!from || !to) return false;
    bool ok = escape != special && substitute != special && EnsureOpen(from) && FDOpen(to, kCreateFlag) &&
              offset <= INT32_MAX && QX_Seek(from->handle, static_cast<int32_t>(offset), 0) >= 0;
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint8_t byte;
        if (!ReadAll(from->handle, &byte, 1)) {
            ok = false;
            break;
        }
        uint8_t pair[2] = {escape, byte};
        if (byte == escape)
            ok = WriteAll(to->handle, pair, 2);
        else if (byte == special)
            pair[1] = substitute, ok = WriteAll(to->handle, pair, 2);
        else
            ok = WriteAll(to->handle, &byte, 1);
    }
    FDClose(from);
    FDClose(to);
    return ok;
}

bool FDRemoveTransparency(TFileDesc* from, TFileDesc* to, uint32_t offset, uint32_t count, uint8_t escape,
                          uint8_t special, uint8_t substitute) {
    if (!from || !to) return false;
    bool ok = escape != special && substitute != special && EnsureOpen(from) && FDOpen(to, kCreateFlag) &&
              offset <= INT32_MAX && QX_Seek(from->handle, static_cast<int32_t>(offset), 0) >= 0;
    for (uint32_t produced = 0; ok && produced < count; ++produced) {
        uint8_t byte;
        if (!ReadAll(from->handle, &byte, 1)) {
            ok = false;
            break;
        }
        if (byte == escape) {
            uint8_t next;
            if (!ReadAll(from->handle, &next, 1)) {
                ok = false;
                break;
            }
            if (next == escape)
                byte = escape;
            else if (next == substitute)
                byte = special;
            else {
                ok = false;
                break;
            }
        }
        ok = WriteAll(to->handle, &byte, 1);
    }
    FDClose(from);
    FDClose(to);
    return ok;
}

// ---- journal ----------------------------------------------------------------------------------------

bool FDJournalBegin(TFileDesc* fd, const QxRegion* regions, uint32_t count) {
    QX_ASSERT(!fd || !fd->journal);  // edits of one file never nest
    if (!fd || !EnsureOpen(fd) || fd->journal || fd->name[0] == '\0') return false;
    if (fd->openFlags & QX_O_MEMORY) {
        fd->journal = true;  // a memory file does not outlive the program
        return true;
    }
    const int32_t signedSize = FDSize(fd);
    if (signedSize < 0) return false;
    const auto size = static_cast<uint32_t>(signedSize);
    const std::string name = JournalName(fd->name);
    const int32_t journal = QX_Create(name.c_str(), 0);
    if (journal < 0) return false;
    uint32_t hash = 2166136261u;
    uint64_t expected = 8 + 12;  // what the journal must hold when it is complete
    uint8_t header[8] = {'Q', 'X', 'J', '1'};
    Put32(header + 4, size);
    bool ok = JournalAppend(journal, header, 8, &hash);
    ArenaBuffer chunk(kJournalChunk);
    ok = ok && chunk.data();
    for (uint32_t r = 0; ok && r < count; ++r) {
        const uint32_t offset = std::min(regions[r].offset, size);
        const uint32_t length = std::min(regions[r].length, size - offset);
        expected += 8 + uint64_t{length};
        uint8_t entry[8];
        Put32(entry, offset);
        Put32(entry + 4, length);
        ok = JournalAppend(journal, entry, 8, &hash);
        for (uint32_t done = 0; ok && done < length;) {
            const uint32_t n = std::min(kJournalChunk, length - done);
            ok = FDReadAt(fd, offset + done, chunk.data(), n) && JournalAppend(journal, chunk.data(), n, &hash);
            done += n;
        }
    }
    uint8_t end[12] = {'J', 'E', 'N', 'D'};
    Put32(end + 4, count);
    Put32(end + 8, hash);
    ok = ok && WriteAll(journal, end, sizeof end) && Sync(journal);
    QX_ASSERT(!ok || static_cast<uint64_t>(utilFileLen(journal)) == expected);
    QX_Close(journal);
    if (!ok) {
        QX_Delete(name.c_str());
        return false;
    }
    fd->journal = true;
    return true;
}

bool FDJournalEnd(TFileDesc* fd) {
    QX_ASSERT(!fd || fd->journal);  // only an edit that began ends
    if (!fd || !fd->journal) return false;
    if (fd->handle < 0 || !Sync(fd->handle)) return false;  // the journal stays: the next open rolls back
    fd->journal = false;
    if (fd->openFlags & QX_O_MEMORY) return true;
    return QX_Delete(JournalName(fd->name).c_str()) == 0;
}

bool FDJournalRollback(TFileDesc* fd) {
    QX_ASSERT(!fd || fd->journal);  // only an edit that began is given up
    if (!fd || !fd->journal) return false;
    fd->journal = false;
    if (fd->openFlags & QX_O_MEMORY) return false;  // nothing was saved
    if (fd->handle >= 0) QX_Flush(fd->handle);
    return FDJournalRecover(fd->name);
}

bool FDJournalRecover(const char* name) {
    if (!name) return false;
    const std::string journalName = JournalName(name);
    const int32_t journal = QX_Open(journalName.c_str(), 0);
    if (journal < 0) return true;  // no journal: nothing to roll back
    const int32_t signedLength = utilFileLen(journal);
    const uint32_t length = signedLength > 0 ? static_cast<uint32_t>(signedLength) : 0;
    ArenaBuffer bytes(length);
    bool complete = length >= 20 && bytes.data() && ReadAll(journal, bytes.data(), length);
    QX_Close(journal);
    const uint8_t* b = bytes.data();
    if (complete) {
        const uint8_t* end = b + length - 12;
        complete = std::memcmp(b, "QXJ1", 4) == 0 && std::memcmp(end, "JEND", 4) == 0 &&
                   Get32(end + 8) == Fnv(2166136261u, b, length - 12);
    }
    if (!complete) {
        QX_Delete(journalName.c_str());  // the edit never started
        return true;
    }
    // Collect the regions, then apply them backwards.
    const uint32_t regionCount = Get32(b + length - 8);
    const uint32_t originalSize = Get32(b + 4);
    std::vector<uint32_t> positions;  // where each region's entry starts
    uint32_t at = 8;
    for (uint32_t r = 0; r < regionCount; ++r) {
        if (at + 8 > length - 12) return false;
        const uint32_t n = Get32(b + at + 4);
        if (n > length - 12 - at - 8) return false;
        positions.push_back(at);
        at += 8 + n;
    }
    const int32_t file = QX_Open(name, QX_O_CREATE);
    if (file < 0) return false;
    bool ok = true;
    for (size_t r = positions.size(); ok && r-- > 0;) {
        const uint32_t entry = positions[r];
        const uint32_t offset = Get32(b + entry);
        const uint32_t n = Get32(b + entry + 4);
        ok = offset <= INT32_MAX && QX_Seek(file, static_cast<int32_t>(offset), 0) == static_cast<int32_t>(offset) &&
             WriteAll(file, b + entry + 8, n);
    }
    ok = ok && QX_Truncate(file, originalSize) == 0 && QX_Sync(file) == 0;
    QX_Close(file);
    return ok && QX_Delete(journalName.c_str()) == 0;
}

void FDSetSyncWrites(bool on) { gSyncWrites = on; }

bool FDSync(TFileDesc* fd) { return fd && fd->handle >= 0 && Sync(fd->handle); }

void FDInjectWriteFailure(int64_t bytes) { gWriteBudget = bytes; }
