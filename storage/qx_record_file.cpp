// Record files over the terminal file API, the byte-moving edits the tables
// are built on, and the two journals that make those edits survive a crash.
//
// Rollback journal "<name>$J$", all numbers little-endian:
//   "QXJ1", original file length (32-bit)
//   per saved region: offset (32-bit), length n (32-bit), n bytes
//   "JEND", region count (32-bit), FNV-1a hash of every byte before "JEND"
// A journal without its complete end is one whose edit never started (the
// journal is put on the disk before the first byte of the file changes): it
// is simply removed. A complete journal is applied backwards (the oldest
// saved bytes win), the file is cut to its original length, put on the disk,
// and the journal removed. Recovery reads the journal in pieces of 64 KiB
// (the hash first, then the regions), so its length is never a reason to
// give it up.
//
// Removal journal (FDJournalRemove, when writes are not synced), same name:
//   head: "QXJ2", file length L, first removed byte F, removed count N,
//         patch count, each patch (offset, length, bytes), FNV-1a hash
//   two progress records of fixed size, written in turn (sequence & 1):
//         sequence (from 1), block start A, width W, piece count, 3 bytes
//         per piece, FNV-1a hash
// The head and the records lie in the journal's first page. The journal is
// kept open between removals of an open file; a removal ends by zeroing the
// magic (a journal without it is no journal), and the file's close deletes it.
// A removal moves the tail [F + N, L) to F in blocks of up to 256 KiB, in
// increasing order: block [A, A + W) gets the bytes [A + N, A + N + W). Before
// each block is written its progress record is put in the kernel. The file
// is then cut to L - N, the patches written and the journal removed. Every
// write of a removal (head, records, blocks) reaches the kernel as one system
// call (QX_WriteAt), never through the stream's buffer: a buffered write is
// handed over in pieces that end wherever the buffer ended, and a kill
// between two of them would leave half a page written.
//
// Why a kill at any point leaves a removal that the next open completes:
// - Before the head is whole (its hash), no byte of the file changed: the
//   journal is removed. Before a progress record is whole, no block was
//   written (a record is flushed before its block's write starts): the same.
//   Writes inside one page are never split by a kill (below), so neither the
//   head nor a record is ever half old, half new.
// - The writes of the file are in increasing order, each flushed before the
//   next progress record is written, and a write moves bytes N towards the
//   front: it overwrites only bytes the writes before it or its own earlier
//   part already copied to their new place. So at any moment the file is, up
//   to some point X, moved, and from X on untouched; the bytes a block still
//   needs (from its first unwritten byte + N on) lie past X, untouched.
// - X is found inside the newest record's block: a write cut short by a kill
//   stops between pages of the file (the kernel copies a write into its page
//   cache page by page, in order, and looks for the kill between pages). For
//   each page piece of the block the record names the first byte the move
//   changes there and its new value: if that byte has its new value the piece
//   was written, else not; a piece the move does not change at all is right
//   either way. A written piece after an unwritten one cannot come from a
//   kill: recovery then keeps the journal and the file is not opened.
// - Recovery writes the unwritten pieces from the untouched bytes, then goes on
//   moving as the removal would, with new progress records: a kill during the
//   recovery is recovered the same way. Cutting the file and writing the
//   patches are simply done again (the last block lies inside the cut file).
// The removal journal keeps what a killed process leaves; a power loss may
// lose writes the kernel had not yet put on the disk in any order, so with
// synced writes (FDSetSyncWrites) removals take the rollback journal.
#include "storage/qx_record_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/qx_arena_buffer.h"
#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_little_endian.h"

namespace {

constexpr uint32_t kMoveChunk = 64 * 1024;  // bytes moved at a time inside a file
constexpr uint32_t kJournalChunk = 64 * 1024;
constexpr uint16_t kCreateFlag = QX_O_CREATE;

bool gSyncWrites = true;
int64_t gWriteBudget = -1;  // bytes left before injected write failures; < 0: none
int64_t gStopWrites = -1;   // writes left before the injected stop; < 0: none
uint32_t gStopPages = 0;
void (*gStop)() = nullptr;

// Every write of this layer goes through here, so a full disk and a process
// killed in the middle of a write can be shown.
// Writes n bytes at the handle's position; `atOnce` hands them to the host
// in one go (QX_WriteAt), so that a kill can cut them only at a page
// boundary of the file.
bool WriteAll(int32_t handle, const void* data, uint32_t n, bool atOnce = false) {
    if (n == 0) return true;
    if (gStopWrites >= 0 && gStopWrites-- == 0 && gStop) {
        // What a write cut short by a kill leaves: its bytes up to a page
        // boundary of the file (the kernel copies a write page by page).
        const int32_t at = QX_Seek(handle, 0, 1);
        uint32_t part = 0;
        if (at >= 0 && gStopPages > 0) {
            const uint64_t boundary = (uint64_t{static_cast<uint32_t>(at)} / 4096 + gStopPages) * 4096;
            part = static_cast<uint32_t>(std::min<uint64_t>(n, boundary - static_cast<uint32_t>(at)));
        }
        QX_Write(handle, data, part);
        QX_Flush(handle);
        gStop();
    }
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
    if (atOnce) {
        const int32_t at = QX_Seek(handle, 0, 1);
        return at >= 0 && QX_WriteAt(handle, static_cast<uint32_t>(at), data, n) == 0;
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
using qx_le::Put16;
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

namespace {

// Lets go of the removal journal kept open for a file (between removals it
// has no magic: it is no journal).
void DropRemovalJournal(TFileDesc* fd) {
    if (fd->removalJournal < 0) return;
    QX_Close(fd->removalJournal);
    fd->removalJournal = -1;
    QX_Delete(JournalName(fd->name).c_str());
}

}  // namespace

void FDClose(TFileDesc* fd) {
    if (!fd || fd->handle < 0) return;
    QX_ASSERT(!fd->journal);  // an edit ends (final or rolled back) before its file closes
    DropRemovalJournal(fd);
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
    const bool ok = FDJournalRemove(fd, static_cast<uint32_t>(offset), length, nullptr, 0);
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
    DropRemovalJournal(fd);  // the same name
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

namespace {

// Bytes of a file at an offset, through a handle of the terminal file API.
bool HandleReadAt(int32_t handle, uint32_t offset, void* buffer, uint32_t n) {
    return offset <= INT32_MAX && QX_Seek(handle, static_cast<int32_t>(offset), 0) == static_cast<int32_t>(offset) &&
           ReadAll(handle, buffer, n);
}

bool HandleWriteAt(int32_t handle, uint32_t offset, const void* data, uint32_t n) {
    return offset <= INT32_MAX && QX_Seek(handle, static_cast<int32_t>(offset), 0) == static_cast<int32_t>(offset) &&
           WriteAll(handle, data, n);
}

// The same, handed to the host at once: the writes of a removal's move, whose
// recovery relies on a kill cutting them only between pages of the file. A
// buffered write goes to the host in pieces that end wherever the buffer
// ended, so a kill between two of them could leave half a page written.
bool HandleWriteAtOnce(int32_t handle, uint32_t offset, const void* data, uint32_t n) {
    return offset <= INT32_MAX && QX_Seek(handle, static_cast<int32_t>(offset), 0) == static_cast<int32_t>(offset) &&
           WriteAll(handle, data, n, true);
}

// An arena block that is not zeroed (the move's buffer is filled by reads).
class Scratch {
public:
    explicit Scratch(uint32_t n) { QX_MemMAlloc(&bytes_, n); }
    ~Scratch() { QX_MemFree(&bytes_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* data() const { return bytes_; }

private:
    uint8_t* bytes_ = nullptr;
};

// What the recovery of a journal found.
enum class Recovery : uint8_t {
    NotStarted,  // the edit never changed the file: the journal goes
    Done,        // the file is as the journal says: the journal goes
    Failed,      // it could not be read or applied: the journal stays
};

// ---- removals: the "QXJ2" journal (see the head comment) ----

constexpr uint32_t kRemoveBlock = 1024 * 1024;  // bytes moved by one write
constexpr uint32_t kPage = 4096;               // a kill ends a write at a page of the file
constexpr uint32_t kPiecesMax = kRemoveBlock / kPage + 2;
constexpr uint32_t kProgressBytes = 16 + 3 * kPiecesMax + 4;
constexpr uint32_t kNoDifference = 0xFFFFu;
constexpr uint32_t kPatchBytesMax = 256;

struct Removal {
    uint32_t size = 0;     // the file's length before
    uint32_t from = 0;     // first byte removed
    uint32_t removed = 0;  // bytes removed
    uint32_t patchCount = 0;
    QxPatch patches[8] = {};
    uint8_t patchBytes[kPatchBytesMax] = {};
    uint32_t headBytes = 0;  // the journal's head; the two progress records follow it
};

// The journal's head: "QXJ2", length, from, removed, patch count, each patch
// (offset, length, bytes), FNV-1a hash of all before it.
uint32_t EncodeHead(const Removal& r, uint8_t* out) {
    std::memcpy(out, "QXJ2", 4);
    Put32(out + 4, r.size);
    Put32(out + 8, r.from);
    Put32(out + 12, r.removed);
    Put32(out + 16, r.patchCount);
    uint32_t at = 20;
    for (uint32_t i = 0; i < r.patchCount; ++i) {
        Put32(out + at, r.patches[i].offset);
        Put32(out + at + 4, r.patches[i].length);
        std::memcpy(out + at + 8, r.patches[i].bytes, r.patches[i].length);
        at += 8 + r.patches[i].length;
    }
    Put32(out + at, Fnv(2166136261u, out, at));
    return at + 4;
}

// Reads the head back; false when it is not whole (the edit never started).
bool DecodeHead(int32_t journal, uint32_t length, Removal* r) {
    uint8_t head[20 + 8 * 8 + kPatchBytesMax + 4];
    const uint32_t n = std::min<uint32_t>(length, sizeof head);
    if (n < 24 || !HandleReadAt(journal, 0, head, n)) return false;
    r->size = Get32(head + 4);
    r->from = Get32(head + 8);
    r->removed = Get32(head + 12);
    r->patchCount = Get32(head + 16);
    if (r->patchCount > 8) return false;
    uint32_t at = 20, used = 0;
    for (uint32_t i = 0; i < r->patchCount; ++i) {
        if (at + 8 > n) return false;
        const uint32_t length = Get32(head + at + 4);
        if (length > kPatchBytesMax - used || at + 8 + length > n) return false;
        std::memcpy(r->patchBytes + used, head + at + 8, length);
        r->patches[i] = QxPatch{Get32(head + at), length, r->patchBytes + used};
        used += length;
        at += 8 + length;
    }
    if (at + 4 > n || Get32(head + at) != Fnv(2166136261u, head, at)) return false;
    r->headBytes = at + 4;
    return r->removed > 0 && r->removed <= kRemoveBlock && uint64_t{r->from} + r->removed <= r->size;
}

// One progress record: sequence number (from 1), the block's first byte, its
// width, its piece count, 3 bytes per piece, FNV-1a hash.
// Pieces are the block's parts within each page of the file; a piece's
// 3 bytes are where in it the first byte the move changes lies (16-bit;
// kNoDifference when the move changes none) and that byte's new value.
struct Progress {
    uint32_t sequence = 0;
    uint32_t at = 0;
    uint32_t width = 0;
    uint32_t pieces = 0;
    uint8_t marks[3 * kPiecesMax] = {};
};

bool WriteProgress(int32_t journal, const Removal& r, const Progress& p) {
    uint8_t record[kProgressBytes] = {};
    Put32(record, p.sequence);
    Put32(record + 4, p.at);
    Put32(record + 8, p.width);
    Put32(record + 12, p.pieces);
    std::memcpy(record + 16, p.marks, sizeof p.marks);
    Put32(record + kProgressBytes - 4, Fnv(2166136261u, record, kProgressBytes - 4));
    // Two places taken in turn: a record cut short by a kill leaves the one
    // before it whole.
    const uint32_t place = r.headBytes + (p.sequence & 1u) * kProgressBytes;
    return HandleWriteAtOnce(journal, place, record, kProgressBytes);
}

// The newer whole progress record; false when there is none (no byte moved).
bool ReadProgress(int32_t journal, const Removal& r, Progress* out) {
    bool found = false;
    for (uint32_t slot = 0; slot < 2; ++slot) {
        uint8_t record[kProgressBytes];
        if (!HandleReadAt(journal, r.headBytes + slot * kProgressBytes, record, kProgressBytes)) continue;
        const uint32_t sequence = Get32(record);
        if (sequence == 0 || Get32(record + kProgressBytes - 4) != Fnv(2166136261u, record, kProgressBytes - 4))
            continue;
        if (found && sequence < out->sequence) continue;
        out->sequence = sequence;
        out->at = Get32(record + 4);
        out->width = Get32(record + 8);
        out->pieces = Get32(record + 12);
        std::memcpy(out->marks, record + 16, sizeof out->marks);
        found = out->pieces <= kPiecesMax && out->width <= kRemoveBlock;
    }
    return found;
}

// Moves the bytes after the removed run towards the front, block by block
// from the block that starts at `at`, each announced by a progress record
// numbered from `sequence`.
bool MoveTail(int32_t file, int32_t journal, const Removal& r, uint32_t at, uint32_t sequence, uint8_t* buffer) {
    const uint32_t end = r.size - r.removed;
    Progress p;
    for (; at < end; ++sequence) {
        const uint32_t width = std::min(kRemoveBlock, end - at);
        // The block's bytes now (buffer[0, width)) and its new bytes, from
        // `removed` further on (buffer[removed, removed + width)).
        if (!HandleReadAt(file, at, buffer, width + r.removed)) return false;
        p = Progress{sequence, at, width, 0, {}};
        for (uint32_t start = at; start < at + width; ++p.pieces) {
            const uint32_t stop = std::min((start / kPage + 1) * kPage, at + width);
            const uint8_t* now = buffer + (start - at);
            const uint8_t* after = now + r.removed;
            uint32_t j = 0;
            while (j < stop - start && now[j] == after[j]) ++j;
            uint8_t* mark = p.marks + 3 * p.pieces;
            Put16(mark, j < stop - start ? j : kNoDifference);
            mark[2] = j < stop - start ? after[j] : 0;
            start = stop;
        }
        QX_ASSERT(p.pieces <= kPiecesMax);
        if (!WriteProgress(journal, r, p)) return false;
        if (!HandleWriteAtOnce(file, at, buffer + r.removed, width)) return false;
        at += width;
    }
    return true;
}

// Cuts the file to its new length and writes the patches.
bool FinishRemoval(int32_t file, const Removal& r) {
    if (QX_Truncate(file, r.size - r.removed) != 0) return false;
    for (uint32_t i = 0; i < r.patchCount; ++i)
        if (!HandleWriteAt(file, r.patches[i].offset, r.patches[i].bytes, r.patches[i].length)) return false;
    return Sync(file);
}

// Completes a removal a kill interrupted: the block of the newest progress
// record is finished piece by piece (a piece whose marked byte already has
// its new value was written), then the move goes on as the removal would.
Recovery RecoverRemoval(const char* name, int32_t journal, uint32_t length) {
    Removal r;
    if (!DecodeHead(journal, length, &r)) return Recovery::NotStarted;
    Progress p;
    if (!ReadProgress(journal, r, &p)) return Recovery::NotStarted;  // no byte of the file moved yet
    const int32_t file = QX_Open(name, QX_O_CREATE);
    if (file < 0) return Recovery::Failed;
    Scratch buffer(kRemoveBlock + r.removed);
    bool ok = buffer.data() != nullptr;
    {
        ok = ok && uint64_t{p.at} + p.width <= r.size - r.removed && p.at >= r.from;
        // Which pieces the cut-short write reached: a kill ends a write
        // between pages, so those are the first ones.
        bool gap = false;
        uint32_t start = p.at;
        for (uint32_t i = 0; ok && i < p.pieces; ++i) {
            const uint32_t stop = std::min((start / kPage + 1) * kPage, p.at + p.width);
            const uint32_t j = uint32_t{p.marks[3 * i]} | uint32_t{p.marks[3 * i + 1]} << 8;
            if (j != kNoDifference) {
                uint8_t byte = 0;
                ok = j < stop - start && HandleReadAt(file, start + j, &byte, 1);
                if (ok && byte == p.marks[3 * i + 2]) {
                    ok = !gap;  // a written piece after one that was not: not a kill's trace
                } else if (ok) {
                    gap = true;
                    // Its new bytes are still where the move takes them from.
                    ok = HandleReadAt(file, start + r.removed, buffer.data(), stop - start) &&
                         HandleWriteAtOnce(file, start, buffer.data(), stop - start);
                }
            }
            start = stop;
        }
        ok = ok && start == p.at + p.width &&
             MoveTail(file, journal, r, p.at + p.width, p.sequence + 1, buffer.data());
    }
    ok = ok && FinishRemoval(file, r);
    QX_Close(file);
    return ok ? Recovery::Done : Recovery::Failed;
}

// Rolls back a "QXJ1" journal: the hash is checked and the regions are put
// back reading the journal in pieces of kJournalChunk bytes, so a journal of
// any length is judged by its bytes, never by whether it fits in memory.
// False (the journal kept) when it could not be read or applied.
Recovery RecoverRollback(const char* name, int32_t journal, uint32_t length) {
    Scratch chunk(kJournalChunk);
    if (!chunk.data()) return Recovery::Failed;
    uint8_t end[12];
    if (!HandleReadAt(journal, length - 12, end, 12)) return Recovery::Failed;
    uint32_t hash = 2166136261u;
    for (uint32_t at = 0; at < length - 12;) {
        const uint32_t n = std::min(kJournalChunk, length - 12 - at);
        if (!HandleReadAt(journal, at, chunk.data(), n)) return Recovery::Failed;
        hash = Fnv(hash, chunk.data(), n);
        at += n;
    }
    if (std::memcmp(end, "JEND", 4) != 0 || Get32(end + 8) != hash) return Recovery::NotStarted;
    uint8_t head[8];
    if (!HandleReadAt(journal, 0, head, 8)) return Recovery::Failed;
    const uint32_t regionCount = Get32(end + 4);
    const uint32_t originalSize = Get32(head + 4);
    std::vector<uint32_t> positions;  // where each region's entry starts
    uint32_t at = 8;
    for (uint32_t r = 0; r < regionCount; ++r) {
        uint8_t entry[8];
        if (at + 8 > length - 12 || !HandleReadAt(journal, at, entry, 8)) return Recovery::Failed;
        const uint32_t n = Get32(entry + 4);
        if (n > length - 12 - at - 8) return Recovery::Failed;
        positions.push_back(at);
        at += 8 + n;
    }
    const int32_t file = QX_Open(name, QX_O_CREATE);
    if (file < 0) return Recovery::Failed;
    bool ok = true;
    // Backwards: where regions overlap, the oldest saved bytes win.
    for (size_t r = positions.size(); ok && r-- > 0;) {
        uint8_t entry[8];
        ok = HandleReadAt(journal, positions[r], entry, 8);
        const uint32_t offset = Get32(entry), n = Get32(entry + 4);
        for (uint32_t done = 0; ok && done < n;) {
            const uint32_t piece = std::min(kJournalChunk, n - done);
            ok = uint64_t{offset} + done <= INT32_MAX &&
                 HandleReadAt(journal, positions[r] + 8 + done, chunk.data(), piece) &&
                 HandleWriteAt(file, offset + done, chunk.data(), piece);
            done += piece;
        }
    }
    ok = ok && QX_Truncate(file, originalSize) == 0 && QX_Sync(file) == 0;
    QX_Close(file);
    return ok ? Recovery::Done : Recovery::Failed;
}

}  // namespace

bool FDJournalRecover(const char* name) {
    if (!name) return false;
    const std::string journalName = JournalName(name);
    const int32_t journal = QX_Open(journalName.c_str(), 0);
    if (journal < 0) return true;  // no journal: nothing to roll back
    const int32_t signedLength = utilFileLen(journal);
    const uint32_t length = signedLength > 0 ? static_cast<uint32_t>(signedLength) : 0;
    uint8_t magic[4] = {};
    Recovery outcome = Recovery::NotStarted;  // not even its head was written
    if (length >= 20 && HandleReadAt(journal, 0, magic, 4)) {
        if (std::memcmp(magic, "QXJ1", 4) == 0) outcome = RecoverRollback(name, journal, length);
        if (std::memcmp(magic, "QXJ2", 4) == 0) outcome = RecoverRemoval(name, journal, length);
    }
    QX_Close(journal);
    if (outcome == Recovery::Failed) return false;  // the journal stays for the next open
    return QX_Delete(journalName.c_str()) == 0;
}

bool FDJournalRemove(TFileDesc* fd, uint32_t from, uint32_t removed, const QxPatch* patches, uint32_t count) {
    QX_ASSERT(!fd || !fd->journal);  // edits of one file never nest
    if (!fd || !EnsureOpen(fd) || fd->journal || fd->name[0] == '\0' || count > 8 || (count && !patches))
        return false;
    const int32_t signedSize = FDSize(fd);
    if (signedSize < 0 || removed == 0 || uint64_t{from} + removed > static_cast<uint32_t>(signedSize)) return false;
    Removal r;
    r.size = static_cast<uint32_t>(signedSize);
    r.from = from;
    r.removed = removed;
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Patches lie before the removed run (the move does not touch them).
        if (patches[i].length > kPatchBytesMax - used || uint64_t{patches[i].offset} + patches[i].length > from)
            return false;
        std::memcpy(r.patchBytes + used, patches[i].bytes, patches[i].length);
        r.patches[i] = QxPatch{patches[i].offset, patches[i].length, r.patchBytes + used};
        used += patches[i].length;
    }
    r.patchCount = count;
    auto writePatches = [&] {
        for (uint32_t i = 0; i < count; ++i)
            if (!FDWriteAt(fd, r.patches[i].offset, r.patches[i].bytes, r.patches[i].length)) return false;
        return true;
    };
    const bool oneMove = !(fd->openFlags & QX_O_MEMORY) && !gSyncWrites && removed <= kRemoveBlock;
    Scratch buffer(oneMove ? kRemoveBlock + removed : 1);
    if (!oneMove || !buffer.data()) {
        // A memory file, or writes that must survive a power loss: the
        // rollback journal of the tail and the patched bytes.
        std::vector<QxRegion> regions;
        for (uint32_t i = 0; i < count; ++i) regions.push_back({r.patches[i].offset, r.patches[i].length});
        regions.push_back({from, r.size - from});
        if (!FDJournalBegin(fd, regions.data(), static_cast<uint32_t>(regions.size()))) return false;
        const bool ok = FDRemoveBlock(fd, from, removed) && writePatches() && FDJournalEnd(fd);
        if (!ok && fd->journal) FDJournalRollback(fd);
        return ok;
    }
    if (fd->removalJournal < 0) fd->removalJournal = QX_Create(JournalName(fd->name).c_str(), 0);
    const int32_t journal = fd->removalJournal;
    if (journal < 0) return false;
    // The head and two empty progress records in one write, inside the
    // journal's first page (a kill does not split it), over whatever an
    // earlier removal left; later writes of the journal never make it longer.
    uint8_t head[20 + 8 * 8 + kPatchBytesMax + 4 + 2 * kProgressBytes] = {};
    r.headBytes = EncodeHead(r, head);
    static_assert(sizeof head <= kPage, "the head and the progress records fill at most one page");
    if (!HandleWriteAtOnce(journal, 0, head, r.headBytes + 2 * kProgressBytes)) {
        DropRemovalJournal(fd);  // no byte of the file changed
        return false;
    }
    QX_Flush(fd->handle);
    fd->journal = true;
    const bool ok = MoveTail(fd->handle, journal, r, from, 1, buffer.data()) && FinishRemoval(fd->handle, r);
    fd->journal = false;
    // A journal without its magic is no journal: the removal is final.
    static const uint8_t kNone[4] = {};
    if (ok && HandleWriteAtOnce(journal, 0, kNone, 4)) {
        QX_ASSERT(FDSize(fd) == static_cast<int32_t>(r.size - removed));
        return true;
    }
    // The removal is finished from the journal, as the next open would.
    QX_Close(journal);
    fd->removalJournal = -1;
    QX_Flush(fd->handle);
    return FDJournalRecover(fd->name) && FDSize(fd) == static_cast<int32_t>(r.size - removed);
}

void FDSetSyncWrites(bool on) { gSyncWrites = on; }

bool FDSync(TFileDesc* fd) { return fd && fd->handle >= 0 && Sync(fd->handle); }

void FDInjectWriteFailure(int64_t bytes) { gWriteBudget = bytes; }

void FDInjectStop(int64_t writes, uint32_t pages, void (*stop)()) {
    gStopWrites = writes;
    gStopPages = pages;
    gStop = stop;
}
