// The archive library: loading, adding, removing and extracting entries of a
// tar archive through the functions of the archive's kind.
#include "storage/qx_tar_lib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "storage/qx_stream_internal.h"

namespace {

// Each read in CopyData asks for at most this many bytes, so a copy of any size goes through one
// fixed stack buffer.
constexpr uint32_t kCopyPiece = 2048;
// Byte offsets and widths of the header fields inside one header block; the reader, BuildHeader,
// HeaderSum and KeepHeader all index blocks through these constants.
constexpr uint32_t kNameOffset = 0;
constexpr uint32_t kModeOffset = 100;
constexpr uint32_t kOwnerOffset = 108;
constexpr uint32_t kGroupOffset = 116;
constexpr uint32_t kSizeOffset = 124;
constexpr uint32_t kTimeOffset = 136;
constexpr uint32_t kChecksumOffset = 148;
constexpr uint32_t kTypeOffset = 156;
constexpr uint32_t kMagicOffset = 257;
constexpr uint32_t kNameField = 100;

using Block = uint8_t[TAR_BLOCK];

// The kind's allocator, or QxStreamMalloc when none is given. One function both allocates (nonzero
// size) and frees (size 0), so every record must be released through the same archive's functions.
QxStreamAllocFn Alloc(const TarArchive* archive) {
    return archive->fns.alloc ? archive->fns.alloc : QxStreamMalloc;
}

// Returns a zero-filled record, or null when the allocator reports failure or yields no pointer;
// zero-filling gives a new trailer an empty name and offset 0.
template <typename T>
T* AllocRecord(const TarArchive* archive) {
    T* p = nullptr;
    if (!Alloc(archive)(&p, sizeof(T)) || !p) return nullptr;
    std::memset(static_cast<void*>(p), 0, sizeof(T));
    return p;
}

// Takes the pointer by reference so the caller's copy is nulled after release; a null pointer is
// only reset, not passed to the allocator.
template <typename T>
void FreeRecord(const TarArchive* archive, T*& p) {
    if (p) Alloc(archive)(&p, 0);
    p = nullptr;
}

// Records the error and returns false, so callers can write `return Fail(...)`; a later failure
// overwrites the code, and `reason` is left as it was.
bool Fail(TarArchive* archive, int32_t error) {
    archive->error = error;
    return false;
}

// Rounds a byte count up to whole blocks: 0 stays 0, 1 becomes one block, and exactly one block
// stays one block.
uint32_t RoundUp(uint32_t size) { return (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK; }

// A type flag of '0' or NUL counts as a regular file; only such entries get a data size and are
// extracted.
bool IsRegular(char type) { return type == '0' || type == '\0'; }

// The list always ends in a trailer record with an empty name, whose headerOffset is where the end
// blocks sit and where Tar_Add writes the next header; this walks to it.
TarEntry* Trailer(TarArchive* archive) {
    TarEntry* entry = archive->entries;
    while (entry && entry->next) entry = entry->next;
    return entry;
}

// The loop stops before the trailer, so the trailer is never matched. The first equal name wins,
// and its zero-based position in archive order goes to `index`.
TarEntry* Find(const TarArchive* archive, const char* name, int32_t* index = nullptr) {
    if (!name) return nullptr;
    int32_t i = 0;
    for (TarEntry* entry = archive->entries; entry && entry->next; entry = entry->next, ++i) {
        if (std::strcmp(entry->name, name) == 0) {
            if (index) *index = i;
            return entry;
        }
    }
    return nullptr;
}

// The entry list as every function leaves it: entries in archive order on
// block boundaries, each entry's data before the next header, the trailer
// (empty name) last, and `count` entries before it.
bool EntriesConsistent(const TarArchive* archive) {
    int32_t entries = 0;
    const TarEntry* entry = archive->entries;
    if (!entry) return false;
    for (; entry->next; entry = entry->next, ++entries) {
        const TarEntry* next = entry->next;
        // Each entry must start on a block boundary, have its data after its header, and its data
        // rounded up to whole blocks must end at or before the next header; the sum is done in 64
        // bits so a large size can't wrap.
        if (entry->headerOffset % TAR_BLOCK != 0 || entry->dataOffset < entry->headerOffset + TAR_BLOCK ||
            entry->dataOffset % TAR_BLOCK != 0 ||
            uint64_t{entry->dataOffset} + (uint64_t{entry->dataSize} + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK >
                next->headerOffset ||
            entry->name[0] == '\0')
            return false;
    }
    // The last record must be the trailer, on a block boundary, with exactly `count` named entries
    // before it.
    return entry->name[0] == '\0' && entry->headerOffset % TAR_BLOCK == 0 && entries == archive->count;
}

// Reads until length bytes arrived or the source has no more; the count.
int32_t ReadFull(TarArchive* archive, TarHandle handle, uint8_t* buffer, uint32_t length) {
    // A read that returns zero, a negative value or more than was asked ends the loop. The caller
    // gets the bytes actually read and compares them with `length` to see a cut-short source.
    uint32_t got = 0;
    while (got < length) {
        const int32_t n = archive->fns.read(archive->user, handle, buffer + got, length - got);
        if (n <= 0 || static_cast<uint32_t>(n) > length - got) break;
        got += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(got);
}

// Unlike ReadFull, any zero, negative or over-long write result fails the whole call, because a
// partly written archive can't be described by the entry list.
bool WriteAll(TarArchive* archive, TarHandle handle, const uint8_t* data, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        const int32_t n = archive->fns.write(archive->user, handle, data + done, length - done);
        if (n <= 0 || static_cast<uint32_t>(n) > length - done) return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// Writes `count` zero bytes at the archive handle's current position, one block at most per call;
// used for data padding and for the two end blocks.
bool WriteZeros(TarArchive* archive, uint32_t count) {
    static const uint8_t zeros[TAR_BLOCK] = {};
    while (count > 0) {
        const uint32_t n = std::min(count, TAR_BLOCK);
        if (!WriteAll(archive, archive->handle, zeros, n)) return false;
        count -= n;
    }
    return true;
}

// The seek function takes a signed 32-bit offset, so larger offsets are refused here. The origin
// is always 0, and only a result of 0 counts as success.
bool Seek(TarArchive* archive, TarHandle handle, uint32_t offset) {
    if (offset > INT32_MAX) return false;
    return archive->fns.seek(archive->user, handle, static_cast<int32_t>(offset), 0) == 0;
}

// The tar header sum: every byte of the block, with the 8-byte checksum field counted as spaces.
// The result does not depend on what the field holds, so it can be computed before the field is
// filled and checked after.
uint32_t HeaderSum(const uint8_t* block) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < TAR_BLOCK; ++i) {
        const bool inField = i >= kChecksumOffset && i < kChecksumOffset + 8;
        sum += inField ? static_cast<uint32_t>(' ') : block[i];
    }
    return sum;
}

// Copies the size, time, checksum and magic fields as raw text, unparsed, plus the type flag. Load
// and Tar_Add keep the parsed size separately in dataSize.
void KeepHeader(TarEntry* entry, const uint8_t* block) {
    std::memcpy(entry->size, block + kSizeOffset, sizeof entry->size);
    std::memcpy(entry->mtime, block + kTimeOffset, sizeof entry->mtime);
    std::memcpy(entry->checksum, block + kChecksumOffset, sizeof entry->checksum);
    entry->type = static_cast<char>(block[kTypeOffset]);
    std::memcpy(entry->magic, block + kMagicOffset, sizeof entry->magic);
}

// Builds the header of a regular file entry as this library writes it.
void BuildHeader(uint8_t* block, const char* name, uint32_t size) {
    // The block is zeroed first, so the name, copied without its NUL, ends in a zero byte whenever
    // it is shorter than the name field.
    std::memset(block, 0, TAR_BLOCK);
    std::memcpy(block + kNameOffset, name, std::strlen(name));
    std::memcpy(block + kModeOffset, "   777 \0", 8);
    std::memcpy(block + kOwnerOffset, "     0 \0", 8);
    std::memcpy(block + kGroupOffset, "     0 \0", 8);
    char text[16];
    // For size 1000 this gives "       1750 " (11 octal digits and a space). The NUL that snprintf
    // adds is not copied, so the field holds exactly 12 bytes.
    std::snprintf(text, sizeof text, "%11o ", size);
    std::memcpy(block + kSizeOffset, text, 12);
    std::memcpy(block + kTimeOffset, "10443265246 ", 12);
    block[kTypeOffset] = '0';
    // The checksum is computed last, after every other field is set, and written as 7 octal digits
    // and a space. Writing it does not change the sum, because HeaderSum counts that field as
    // spaces.
    std::snprintf(text, sizeof text, "%7o ", HeaderSum(block));
    std::memcpy(block + kChecksumOffset, text, 8);
    // The header reads back as written: its sum and size parse to what they say.
    int64_t sum = -1, written = -1;
    QX_ASSERT(Tar_ParseOctal(reinterpret_cast<const char*>(block + kChecksumOffset), 8, &sum) &&
              sum == HeaderSum(block));
    QX_ASSERT(Tar_ParseOctal(reinterpret_cast<const char*>(block + kSizeOffset), 12, &written) &&
              written == size);
    (void)sum;
    (void)written;
}

// Names of 1 to TAR_NAME_MAX characters are accepted; null and empty names are refused.
bool ValidEntryName(const char* name) {
    if (!name) return false;
    const size_t length = std::strlen(name);
    return length >= 1 && length <= TAR_NAME_MAX;
}

// Every refusal of archive content, not only a checksum mismatch, is reported as TAR_E_CHECKSUM
// with a readable reason and the offset of the header at fault.
bool Refuse(TarArchive* archive, const char* reason, uint32_t offset) {
    archive->reason = reason;
    archive->reasonOffset = offset;
    return Fail(archive, TAR_E_CHECKSUM);
}

bool AllZero(const uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The ustar name prefix field and the largest pax extended header that CheckPaxHeader will read
// into memory.
constexpr uint32_t kPrefixOffset = 345;
constexpr uint32_t kPrefixField = 155;
constexpr uint32_t kMaxPaxHeader = 65536;

// True when the header is POSIX ustar (whose bytes 345..499 hold a name prefix;
// the GNU formats keep other fields there).
bool IsPosixUstar(const uint8_t* block) { return std::memcmp(block + kMagicOffset, "ustar\0", 6) == 0; }

// The entry name of a header: the name field, joined to the ustar prefix.
// Null reason when it fits; otherwise why it is refused.
const char* HeaderName(const uint8_t* block, char (&out)[TAR_NAME_MAX + 1]) {
    // A name field with no NUL in all 100 bytes is refused, so a name here is at most 99
    // characters.
    const void* nul = std::memchr(block + kNameOffset, 0, kNameField);
    if (!nul) return "entry name longer than 99 characters";
    const size_t nameLength = static_cast<const uint8_t*>(nul) - (block + kNameOffset);
    size_t prefixLength = 0;
    if (IsPosixUstar(block)) {
        // A prefix with no NUL fills the whole 155-byte field.
        const void* end = std::memchr(block + kPrefixOffset, 0, kPrefixField);
        prefixLength = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (block + kPrefixOffset))
                           : kPrefixField;
    }
    // Prefix "a" and name "b.txt" give total 1 + 1 + 5 = 7 and the result "a/b.txt".
    const size_t total = prefixLength ? prefixLength + 1 + nameLength : nameLength;
    if (total == 0) return "entry without a name";
    // Checked before any copy, so `out` (TAR_NAME_MAX + 1 bytes) always has room for the joined
    // name and its NUL.
    if (total > TAR_NAME_MAX) return "entry name longer than 99 characters";
    size_t at = 0;
    if (prefixLength) {
        std::memcpy(out, block + kPrefixOffset, prefixLength);
        out[prefixLength] = '/';
        at = prefixLength + 1;
    }
    std::memcpy(out + at, block + kNameOffset, nameLength);
    out[total] = '\0';
    return nullptr;
}

// Reads a pax extended header's records ("length key=value\n") and tells
// whether one of them changes what this reader takes from the next header.
// Null reason when the header can be skipped.
const char* CheckPaxHeader(TarArchive* archive, uint32_t size) {
    // The size is capped before anything is allocated. An empty pax header has no records, so it
    // is accepted without reading.
    if (size > kMaxPaxHeader) return "pax header too large";
    uint8_t* text = nullptr;
    if (size == 0) return nullptr;
    if (!Alloc(archive)(&text, size) || !text) return "out of memory";
    const char* reason = nullptr;
    // After a short read the record loop is skipped, but the buffer is still released at the end.
    if (ReadFull(archive, archive->handle, text, size) != static_cast<int32_t>(size)) {
        reason = "pax header runs past the end of the archive";
    }
    uint32_t at = 0;
    while (!reason && at < size) {
        uint32_t length = 0;
        uint32_t i = at;
        while (i < size && text[i] >= '0' && text[i] <= '9' && length < kMaxPaxHeader) length = length * 10 + (text[i++] - '0');
        // A record needs digits, then a space, a nonzero length, and it must fit in what is left.
        // For "12 path=abc\n" at 0: i stops at 2, and the record below covers the 9 bytes
        // "path=abc\n".
        if (i >= size || text[i] != ' ' || length == 0 || length > size - at) {
            reason = "malformed pax header";
            break;
        }
        const std::string_view record(reinterpret_cast<const char*>(text) + i + 1, at + length - i - 1);
        const size_t equals = record.find('=');
        // The key is the text before '='; a record without '=' makes the whole record the key.
        const std::string_view key = record.substr(0, equals);
        // These keys would make the name or size read from the following ustar header wrong, so
        // the entry is refused; any other record is passed over.
        if (key == "path" || key == "linkpath" || key == "size" || key.starts_with("GNU.sparse"))
            reason = "pax header changes the name or size of an entry";
        at += length;
    }
    // The buffer is released on every path that reaches this point after the allocation.
    Alloc(archive)(&text, 0);
    return reason;
}

// Loads the entry list from the start of the archive.
void Load(TarArchive* archive) {
    // The trailer made by NewArchive. Each loaded entry is linked in before it, so the list stays
    // terminated even when loading stops partway.
    TarEntry* trailer = archive->entries;
    // The length is read once and bounds every size field below.
    const int32_t fileLength = archive->fns.length(archive->user, archive->handle);
    if (fileLength < 0 || !Seek(archive, archive->handle, 0)) {
        Fail(archive, TAR_E_SEEK);
        return;
    }
    // `link` is the pointer that the next loaded entry replaces, starting with the list head.
    TarEntry** link = &archive->entries;
    uint32_t position = 0;
    bool ended = false;
    Block block;
    while (archive->error == TAR_OK) {
        const int32_t got = ReadFull(archive, archive->handle, block, TAR_BLOCK);
        // An archive that ends on a block boundary without end blocks is accepted as complete.
        if (got == 0) break;
        if (got != static_cast<int32_t>(TAR_BLOCK)) {
            // A short trailing piece made only of zero bytes is tolerated; any other short block
            // is refused.
            if (!AllZero(block, static_cast<uint32_t>(got))) Refuse(archive, "header block cut short", position);
            break;
        }
        // The first all-zero block ends the listing; the blocks after it are examined only when no
        // entry was found.
        if (AllZero(block, TAR_BLOCK)) {  // the end blocks
            ended = true;
            break;
        }
        int64_t checksum = 0;
        if (!Tar_ParseOctal(reinterpret_cast<const char*>(block + kChecksumOffset), 8, &checksum) ||
            checksum != HeaderSum(block)) {
            Refuse(archive, "header checksum does not match", position);
            break;
        }
        int64_t size = 0;
        if (!Tar_ParseOctal(reinterpret_cast<const char*>(block + kSizeOffset), 12, &size) || size < 0) {
            Refuse(archive, "size field is not a valid octal number", position);
            break;
        }
        // Done in 64 bits so a huge size field can't wrap. At position 0 with size 1, data starts
        // one block in and the next header is two blocks in.
        const uint64_t dataOffset = static_cast<uint64_t>(position) + TAR_BLOCK;
        const uint64_t next = dataOffset + (static_cast<uint64_t>(size) + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
        // The data itself must lie inside the file, while its padding may run past the end. The
        // next header must stay within what Seek accepts.
        if (dataOffset + static_cast<uint64_t>(size) > static_cast<uint64_t>(fileLength) || next > INT32_MAX) {
            Refuse(archive, "size field runs past the end of the archive", position);
            break;
        }
        const char type = static_cast<char>(block[kTypeOffset]);
        if (type == 'L' || type == 'K') {
            Refuse(archive, "GNU long-name entries are not supported", position);
            break;
        }
        if (type == 'x' || type == 'g') {
            // pax headers describe the next entry (x) or all of them (g).
            const char* reason = type == 'x' ? CheckPaxHeader(archive, static_cast<uint32_t>(size)) : nullptr;
            if (reason) {
                Refuse(archive, reason, position);
                break;
            }
        } else {
            char name[TAR_NAME_MAX + 1];
            if (const char* reason = HeaderName(block, name)) {
                Refuse(archive, reason, position);
                break;
            }
            auto* entry = AllocRecord<TarEntry>(archive);
            if (!entry) {
                Fail(archive, TAR_E_MEMORY);
                break;
            }
            std::memcpy(entry->name, name, std::strlen(name) + 1);
            KeepHeader(entry, block);
            entry->headerOffset = position;
            entry->dataOffset = static_cast<uint32_t>(dataOffset);
            // Non-regular entries keep their header size text but get dataSize 0; their data
            // blocks are still skipped, because `next` was computed from the parsed size.
            entry->dataSize = IsRegular(entry->type) ? static_cast<uint32_t>(size) : 0;
            entry->next = trailer;
            *link = entry;
            link = &entry->next;
            ++archive->count;
        }
        // The explicit seek is needed because the stream may sit after the header, inside a pax
        // header or elsewhere, depending on what was read.
        position = static_cast<uint32_t>(next);
        if (!Seek(archive, archive->handle, position)) {
            Fail(archive, TAR_E_SEEK);
            break;
        }
    }
    // The trailer takes the offset where reading stopped: the end blocks, the end of the file, or
    // the header that was refused.
    trailer->headerOffset = position;
    QX_ASSERT(EntriesConsistent(archive));  // also when loading stopped at a bad header
    // Loading is done when it failed, found entries, or the file has no bytes at all (a
    // zero-length file is an empty archive).
    if (archive->error != TAR_OK || archive->count > 0 || fileLength == 0) return;
    // No entry: only an archive of zero blocks (as GNU tar writes an empty one) is empty.
    if (!ended) {
        // A non-empty file without entries is accepted only when it ended with zero blocks; a file
        // holding only pax headers is refused here.
        Refuse(archive, "no entry in the archive", 0);
        return;
    }
    // Everything after the first zero block of an entry-less archive must be zero as well.
    for (;;) {
        const int32_t got = ReadFull(archive, archive->handle, block, TAR_BLOCK);
        if (got <= 0) break;
        if (!AllZero(block, static_cast<uint32_t>(got))) {
            Refuse(archive, "data after the end blocks of an empty archive", 0);
            return;
        }
    }
}

// The function table is copied into the archive, so the caller's table need not outlive it. The
// prefix and name are copied with snprintf, cut to their field sizes.
TarArchive* NewArchive(void* user, const TarFunctions* fns, const char* prefix, const char* archiveName) {
    if (!fns) return nullptr;
    QxStreamAllocFn alloc = fns->alloc ? fns->alloc : QxStreamMalloc;
    TarArchive* archive = nullptr;
    if (!alloc(&archive, sizeof(TarArchive)) || !archive) return nullptr;
    std::memset(static_cast<void*>(archive), 0, sizeof(TarArchive));
    archive->user = user;
    archive->fns = *fns;
    std::snprintf(archive->prefix, sizeof archive->prefix, "%s", prefix ? prefix : "");
    std::snprintf(archive->name, sizeof archive->name, "%s", archiveName ? archiveName : "");
    // The starting list is only a trailer at offset 0, where Tar_Add puts the first header of a
    // new archive.
    archive->entries = AllocRecord<TarEntry>(archive);
    if (!archive->entries) {
        alloc(&archive, 0);
        return nullptr;
    }
    return archive;
}

// Copies exactly size bytes from the handle `from`, starting at offset, to a
// stream when given, else to the handle `to` (through the write function).
bool CopyData(TarArchive* archive, TarHandle from, uint32_t offset, uint32_t size, TarHandle to, QxStream* stream) {
    // Only `from` is positioned here; `to` is written at its current position, which the caller
    // must set up.
    if (!Seek(archive, from, offset)) return Fail(archive, TAR_E_SEEK);
    uint8_t buffer[kCopyPiece];
    uint32_t copied = 0;
    while (copied < size) {
        const uint32_t piece = std::min(kCopyPiece, size - copied);
        const int32_t n = archive->fns.read(archive->user, from, buffer, piece);
        // A read that ends early leaves `copied` short of `size` and is reported as TAR_E_COPY
        // below; a write failure is reported as TAR_E_WRITE.
        if (n <= 0 || static_cast<uint32_t>(n) > piece) break;
        const auto got = static_cast<uint32_t>(n);
        // A stream counts as written only when QxStreamWriteAll reports exactly `got` bytes.
        const bool written = stream ? QxStreamWriteAll(stream, buffer, got) == got : WriteAll(archive, to, buffer, got);
        if (!written) return Fail(archive, TAR_E_WRITE);
        copied += got;
    }
    if (copied != size) return Fail(archive, TAR_E_COPY);
    return true;
}

// The part of an entry name after its last separator: the file it extracts to.
std::string_view BaseName(const char* entryName) {
    const std::string_view name(entryName);
    // Both '/' and '\\' count as separators: "a/b\\c.txt" gives "c.txt", so entries from different
    // folders extract into one folder.
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// An entry whose name ends in no file name ("dir/", "..", "sub/.") names no
// file inside the target folder.
bool NamesAFile(const TarEntry* entry) {
    const std::string_view base = BaseName(entry->name);
    return !base.empty() && base != "." && base != "..";
}

// The prefix followed by the part of the entry name after its last separator.
bool TargetName(TarArchive* archive, const TarEntry* entry, char (&out)[QX_MAX_PATH + 1]) {
    if (!NamesAFile(entry)) return Fail(archive, TAR_E_ARGUMENT);
    const std::string_view base = BaseName(entry->name);
    // The prefix is joined to the base with no separator added: prefix "out/" and entry "x/y.bin"
    // give "out/y.bin". The precision bounds the copy to the view's length.
    const int written = std::snprintf(out, sizeof out, "%s%.*s", archive->prefix, static_cast<int>(base.size()),
                                      base.data());
    // A name that would not fit in QX_MAX_PATH is refused rather than cut.
    if (written < 0 || static_cast<size_t>(written) >= sizeof out) return Fail(archive, TAR_E_ARGUMENT);
    return true;
}

bool ExtractEntry(TarArchive* archive, const TarEntry* entry, QxStream* stream) {
    // Non-regular entries succeed without writing, for both a stream and a file target.
    if (!IsRegular(entry->type)) return true;  // only regular files are extracted
    const TarFunctions& f = archive->fns;
    // Close, write and create are needed only for a file target; a stream target needs just seek
    // and read.
    if (!stream) {
        if (!f.close) return Fail(archive, TAR_E_NO_CLOSE);
        if (!f.write) return Fail(archive, TAR_E_NO_WRITE);
        if (!f.create) return Fail(archive, TAR_E_NO_CREATE);
    }
    if (!f.seek) return Fail(archive, TAR_E_NO_SEEK);
    if (!f.read) return Fail(archive, TAR_E_NO_READ);
    // Stream extraction does not go through TargetName, so it also works for entries whose names
    // end without a file name.
    if (stream) return CopyData(archive, archive->handle, entry->dataOffset, entry->dataSize, 0, stream);
    char target[QX_MAX_PATH + 1];
    if (!TargetName(archive, entry, target)) return false;
    // Staged writing is used only when both createPart and commit exist; otherwise the plain
    // create/close pair is used.
    const bool staged = f.createPart && f.commit;
    const TarHandle out = staged ? f.createPart(archive->user, target) : f.create(archive->user, target);
    if (!out) return Fail(archive, TAR_E_OPEN);
    const bool ok = CopyData(archive, archive->handle, entry->dataOffset, entry->dataSize, out, nullptr);
    // A kind with commit puts the file in place only when it is complete; a
    // failing close (the last bytes did not reach the disk) is a failed write.
    const int32_t closed = staged ? f.commit(archive->user, out, ok) : f.close(archive->user, out);
    // A failing close or commit is reported only when the copy succeeded, so the copy's own error
    // code is kept.
    if (ok && closed < 0) return Fail(archive, TAR_E_WRITE);
    return ok;
}

// Why extracting every entry passes over this one, or null when it is
// extracted: only regular files that name a file are.
const char* SkipReason(const TarEntry* entry) {
    if (!IsRegular(entry->type)) {
        // Directory and link type flags get their own wording in the log; other non-regular types
        // share one text.
        switch (entry->type) {
            case '5': return "a directory";
            case '1':
            case '2': return "a link";
            default: return "not a regular file";
        }
    }
    if (!NamesAFile(entry)) return "its name ends without a file name";
    return nullptr;
}

// Logs what became of an entry; bytes of the name that are not printable
// are shown as "?", so a hostile name can't break the log's lines.
void LogEntry(const TarArchive* archive, const TarEntry* entry, const char* what, const char* why) {
    char shown[TAR_NAME_MAX + 1];
    size_t i = 0;
    // At most TAR_NAME_MAX bytes are shown. Only control bytes and DEL are replaced; bytes of 0x80
    // and above pass through unchanged.
    for (; entry->name[i] && i < TAR_NAME_MAX; ++i) {
        const auto c = static_cast<unsigned char>(entry->name[i]);
        shown[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    shown[i] = '\0';
    LogSend(0, "Archive %s: entry \"%s\" %s: %s", archive->name, shown, what, why);
}

// Why an entry could not be extracted, from the error it left.
const char* ExtractionFailure(int32_t error) {
    // Turns the error left by ExtractEntry into the reason text; the default covers the
    // missing-function codes.
    switch (error) {
        case TAR_E_OPEN: return "its file could not be created";
        case TAR_E_WRITE: return "writing its file failed";
        case TAR_E_COPY: return "its data ends before its size";
        case TAR_E_SEEK: return "seeking in the archive failed";
        case TAR_E_ARGUMENT: return "the name of its file is too long";
        default: return "the archive's functions can't extract it";
    }
}

}  // namespace

// Parses from the right: trailing whitespace and NULs are stripped, then digits are read until a
// space, a '+' or the field start, and a '-' negates. "   1750 \0" gives 1000, and a field of only
// spaces gives 0.
bool Tar_ParseOctal(const char* field, uint32_t length, int64_t* value) {
    if (!field || !value) return false;
    uint32_t end = length;
    while (end > 0) {
        const char c = field[end - 1];
        if (c != ' ' && c != '\t' && c != '\0' && c != '\r' && c != '\n') break;
        --end;
    }
    int64_t result = 0;
    int64_t scale = 1;
    for (uint32_t i = end; i > 0; --i) {
        const char c = field[i - 1];
        if (c == ' ' || c == '+') break;
        if (c == '-') {
            result = -result;
            break;
        }
        if (c < '0' || c > '7') return false;
        // Allows at most 16 octal digits: the 17th digit would need a scale of 8^16.
        if (scale > (INT64_C(1) << 45)) return false;  // more digits than any field holds
        result += (c - '0') * scale;
        scale *= 8;
    }
    *value = result;
    return true;
}

// The first missing required function sets the error. The archive is returned even on failure, so
// the caller can read the error and must still call Tar_Close.
TarArchive* Tar_Open(void* user, const TarFunctions* fns, const char* prefix, const char* archiveName) {
    TarArchive* archive = NewArchive(user, fns, prefix, archiveName);
    if (!archive) return nullptr;
    const TarFunctions& f = archive->fns;
    if (!f.open) Fail(archive, TAR_E_NO_OPEN);
    else if (!f.read) Fail(archive, TAR_E_NO_READ);
    else if (!f.seek) Fail(archive, TAR_E_NO_SEEK);
    else if (!f.length) Fail(archive, TAR_E_NO_LENGTH);
    else if (!(archive->handle = f.open(user, archiveName))) Fail(archive, TAR_E_OPEN);
    else Load(archive);
    // Entries loaded before the failure stay in the list, but with the handle cleared, Tar_Add and
    // Tar_Extract refuse with TAR_E_ARGUMENT.
    if (archive->error != TAR_OK && archive->handle) {
        // A damaged archive is neither extracted nor changed: only its error stays readable.
        if (f.close) f.close(user, archive->handle);
        archive->handle = 0;
    }
    return archive;
}

// Nothing is written at creation; the archive starts as only a trailer at offset 0, and its first
// bytes come from Tar_Add.
TarArchive* Tar_Create(void* user, const TarFunctions* fns, const char* prefix, const char* archiveName) {
    TarArchive* archive = NewArchive(user, fns, prefix, archiveName);
    if (!archive) return nullptr;
    if (!archive->fns.create) Fail(archive, TAR_E_NO_CREATE);
    else if (!(archive->handle = archive->fns.create(user, archiveName))) Fail(archive, TAR_E_OPEN);
    return archive;
}

// Returns false only when the close function reports failure. All entries, the trailer included,
// and the archive itself are released either way.
bool Tar_Close(TarArchive* archive) {
    if (!archive) return false;
    bool ok = true;
    if (archive->handle && archive->fns.close) ok = archive->fns.close(archive->user, archive->handle) >= 0;
    archive->handle = 0;
    while (archive->entries) {
        TarEntry* next = archive->entries->next;
        FreeRecord(archive, archive->entries);
        archive->entries = next;
    }
    // The allocator is taken before the call, because the call releases the record whose function
    // table holds it.
    QxStreamAllocFn alloc = Alloc(archive);
    alloc(&archive, 0);
    return ok;
}

// Checks come in order (argument, duplicate name, required functions), and each failure leaves the
// list and the file untouched.
bool Tar_Add(TarArchive* archive, const char* sourceName, const char* entryName) {
    if (!archive) return false;
    if (!archive->handle || !sourceName || !ValidEntryName(entryName)) return Fail(archive, TAR_E_ARGUMENT);
    if (Find(archive, entryName)) return Fail(archive, TAR_E_ENTRY);
    const TarFunctions& f = archive->fns;
    if (!f.open) return Fail(archive, TAR_E_NO_OPEN);
    if (!f.read) return Fail(archive, TAR_E_NO_READ);
    if (!f.write) return Fail(archive, TAR_E_NO_WRITE);
    if (!f.seek) return Fail(archive, TAR_E_NO_SEEK);
    if (!f.close) return Fail(archive, TAR_E_NO_CLOSE);
    if (!f.length) return Fail(archive, TAR_E_NO_LENGTH);
    // The new trailer is allocated before anything is written, so running out of memory can't
    // leave a written entry without a record.
    auto* newTrailer = AllocRecord<TarEntry>(archive);
    if (!newTrailer) return Fail(archive, TAR_E_MEMORY);
    const TarHandle source = f.open(archive->user, sourceName);
    if (!source) {
        FreeRecord(archive, newTrailer);
        return Fail(archive, TAR_E_OPEN);
    }
    TarEntry* entry = Trailer(archive);
    const int32_t length = f.length(archive->user, source);
    // `end` is where the next header goes: for a trailer at 0 and a 1-byte source, two blocks in,
    // with the end blocks in blocks 2 and 3.
    const uint64_t end = static_cast<uint64_t>(entry->headerOffset) + TAR_BLOCK + RoundUp(std::max(length, 0));
    bool ok = true;
    bool headerWritten = false;
    Block block;
    // The new entry plus its two end blocks must lie within what Seek can reach.
    if (length < 0 || end + 2 * TAR_BLOCK > INT32_MAX) {
        ok = Fail(archive, TAR_E_COPY);
    } else if (!Seek(archive, archive->handle, entry->headerOffset)) {
        ok = Fail(archive, TAR_E_SEEK);
    } else {
        const auto size = static_cast<uint32_t>(length);
        BuildHeader(block, entryName, size);
        headerWritten = true;
        if (!WriteAll(archive, archive->handle, block, TAR_BLOCK)) ok = Fail(archive, TAR_E_WRITE);
        if (ok) ok = CopyData(archive, source, 0, size, archive->handle, nullptr);
        if (ok && !WriteZeros(archive, RoundUp(size) - size)) ok = Fail(archive, TAR_E_WRITE);
        if (ok && !WriteZeros(archive, 2 * TAR_BLOCK)) ok = Fail(archive, TAR_E_WRITE);
        if (ok) {
            // The old trailer record becomes the new entry in place and the new trailer is
            // appended after it, so no relinking is needed. This happens only after every write
            // succeeded.
            std::memcpy(entry->name, entryName, std::strlen(entryName) + 1);
            KeepHeader(entry, block);
            entry->dataOffset = entry->headerOffset + TAR_BLOCK;
            entry->dataSize = size;
            entry->next = newTrailer;
            newTrailer->headerOffset = static_cast<uint32_t>(end);
            ++archive->count;
        }
    }
    // The source is closed on every path once it was opened; its close result is not checked.
    f.close(archive->user, source);
    if (!ok) {
        FreeRecord(archive, newTrailer);
        // Put the end blocks back where the failed entry started.
        if (headerWritten && Seek(archive, archive->handle, entry->headerOffset)) WriteZeros(archive, 2 * TAR_BLOCK);
    }
    QX_ASSERT(EntriesConsistent(archive));
    QX_ASSERT(!ok || newTrailer->headerOffset == entry->dataOffset + RoundUp(entry->dataSize));
    return ok;
}

// Every byte after the entry is moved down by the entry's span, block by block, until the read
// returns nothing; this includes the end blocks and anything after them.
bool Tar_Remove(TarArchive* archive, const char* entryName) {
    if (!archive) return false;
    TarEntry* entry = Find(archive, entryName);
    if (!entry) return Fail(archive, TAR_E_ENTRY);
    const TarFunctions& f = archive->fns;
    if (!f.read) return Fail(archive, TAR_E_NO_READ);
    if (!f.write) return Fail(archive, TAR_E_NO_WRITE);
    if (!f.seek) return Fail(archive, TAR_E_NO_SEEK);
    TarEntry* next = entry->next;
    // The span is header, data and padding, up to the next header. For an entry at 0 whose next
    // header is three blocks in, every later byte moves three blocks down.
    const uint32_t span = next->headerOffset - entry->headerOffset;
    uint32_t from = next->headerOffset;
    uint32_t to = entry->headerOffset;
    Block block;
    for (;;) {
        // Read and write share one handle position, so both sides are sought again for each block.
        if (!Seek(archive, archive->handle, from)) return Fail(archive, TAR_E_COPY);
        const int32_t n = ReadFull(archive, archive->handle, block, TAR_BLOCK);
        if (n <= 0) break;
        if (!Seek(archive, archive->handle, to) ||
            !WriteAll(archive, archive->handle, block, static_cast<uint32_t>(n)))
            return Fail(archive, TAR_E_COPY);
        from += static_cast<uint32_t>(n);
        to += static_cast<uint32_t>(n);
    }
    // Unlink the entry and move the following ones down.
    for (TarEntry** link = &archive->entries; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = next;
            break;
        }
    }
    FreeRecord(archive, entry);
    --archive->count;
    // The trailer is shifted too (its headerOffset only), so Tar_Add appends right after the last
    // remaining entry.
    for (TarEntry* e = next; e; e = e->next) {
        QX_ASSERT(e->headerOffset >= span && (!e->next || e->dataOffset >= span));
        e->headerOffset -= span;
        if (e->next) e->dataOffset -= span;
    }
    QX_ASSERT(EntriesConsistent(archive));
    // The archive keeps its length: make sure end blocks follow the last entry.
    TarEntry* trailer = Trailer(archive);
    if (!Seek(archive, archive->handle, trailer->headerOffset) || !WriteZeros(archive, 2 * TAR_BLOCK))
        return Fail(archive, TAR_E_COPY);
    return true;
}

bool Tar_Overwrite(TarArchive* archive, const char* sourceName, const char* entryName) {
    if (!archive) return false;
    // Any existing entry is removed first; if the add then fails, the removed entry is not
    // restored.
    if (Find(archive, entryName) && !Tar_Remove(archive, entryName)) return false;
    return Tar_Add(archive, sourceName, entryName);
}

// With `all` false, extraction stops at the first failure. The result is true only when each entry
// was extracted or skipped.
bool Tar_Extract(TarArchive* archive, bool all) {
    if (!archive) return false;
    if (!archive->handle) return Fail(archive, TAR_E_ARGUMENT);
    bool every = true;
    int32_t index = 0;
    for (TarEntry* entry = archive->entries; entry && entry->next; entry = entry->next, ++index) {
        // Entries that name no regular file inside the target folder are
        // passed over, each with a log line: they are no failure.
        const char* skip = SkipReason(entry);
        if (skip) LogEntry(archive, entry, "skipped", skip);
        const bool ok = skip != nullptr || ExtractEntry(archive, entry, nullptr);
        if (!ok) {
            // The reason and offset describe the failing entry; with `all` set, a later failure
            // overwrites them.
            archive->reason = ExtractionFailure(archive->error);
            archive->reasonOffset = entry->headerOffset;
            LogEntry(archive, entry, "not extracted", archive->reason);
        }
        // Progress is reported for every entry, skipped ones included, with the total count and
        // the zero-based index.
        if (archive->fns.progress) archive->fns.progress(archive->count, index);
        every = every && ok;
        if (!ok && !all) break;
    }
    return every;
}

bool Tar_ExtractFile(TarArchive* archive, const char* entryName) {
    if (!archive) return false;
    TarEntry* entry = Find(archive, entryName);
    if (!entry) return Fail(archive, TAR_E_ENTRY);
    // SkipReason is not applied here: a non-regular entry returns true without writing, and a name
    // without a file name fails with TAR_E_ARGUMENT.
    return ExtractEntry(archive, entry, nullptr);
}

bool Tar_ExtractFileTo(TarArchive* archive, const char* entryName, QxStream* stream) {
    if (!archive) return false;
    // Unlike Tar_ExtractFile, this writes to the stream whatever the entry's name is.
    if (!stream) return Fail(archive, TAR_E_ARGUMENT);
    TarEntry* entry = Find(archive, entryName);
    if (!entry) return Fail(archive, TAR_E_ENTRY);
    return ExtractEntry(archive, entry, stream);
}

TarEntry* Tar_GetHead(TarArchive* archive, const char* name) {
    if (!archive) return nullptr;
    TarEntry* entry = Find(archive, name);
    // A missing entry, a null name included, sets TAR_E_ENTRY.
    if (!entry) Fail(archive, TAR_E_ENTRY);
    return entry;
}

// Walks the list; indexes at or past the count return null, and the trailer is never returned.
const TarEntry* Tar_GetEntry(const TarArchive* archive, int32_t index) {
    if (!archive || index < 0) return nullptr;
    int32_t i = 0;
    for (const TarEntry* entry = archive->entries; entry && entry->next; entry = entry->next, ++i) {
        if (i == index) return entry;
    }
    return nullptr;
}

const char* Tar_Getname(const TarArchive* archive, int32_t index) {
    const TarEntry* entry = Tar_GetEntry(archive, index);
    return entry ? entry->name : nullptr;
}

// -1 when the archive is null or the name is absent.
int32_t Tar_Getindex(const TarArchive* archive, const char* name) {
    int32_t index = -1;
    if (archive) Find(archive, name, &index);
    return index;
}

int32_t Tar_Count(const TarArchive* archive) { return archive ? archive->count : 0; }

// Sets no error when the entry is missing; either output may be null, and non-regular entries
// report size 0.
bool Tar_GetInfo(TarArchive* archive, const char* name, uint32_t* dataOffset, uint32_t* size) {
    const TarEntry* entry = archive ? Find(archive, name) : nullptr;
    if (!entry) return false;
    if (dataOffset) *dataOffset = entry->dataOffset;
    if (size) *size = entry->dataSize;
    return true;
}

int32_t Tar_GetError(const TarArchive* archive) { return archive ? archive->error : TAR_E_NO_ARCHIVE; }

const char* Tar_GetReason(const TarArchive* archive) {
    if (!archive) return "no archive";
    // A recorded reason is returned ahead of the text for the error code.
    if (archive->reason) return archive->reason;
    switch (archive->error) {
        case TAR_OK: return "";
        case TAR_E_MEMORY: return "out of memory";
        case TAR_E_OPEN: return "the archive can't be opened";
        case TAR_E_SEEK: return "seeking in the archive failed";
        case TAR_E_WRITE: return "writing failed";
        case TAR_E_COPY: return "copying data failed";
        case TAR_E_ENTRY: return "entry not found or already present";
        case TAR_E_ARGUMENT: return "bad argument";
        default: return "archive functions missing";
    }
}

// Sets the code only; any recorded reason stays, and Tar_GetReason still returns it.
void Tar_SetError(TarArchive* archive, int32_t error) {
    if (archive) archive->error = error;
}
