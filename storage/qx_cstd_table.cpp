// CSTD tables over record files. A table object caches its header and its
// current record (position and group lengths); everything else is read from
// the file when needed, and every length read is checked against the bytes
// that contain it before it is trusted. A sub-table's position is found by
// walking the TFG of its enclosing table's current record.
#include "storage/qx_cstd.h"

#include <algorithm>
#include <cstring>

#include "core/qx_arena_buffer.h"
#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "storage/qx_cstd_internal.h"
#include "storage/qx_file.h"
#include "typed/typed_value.h"

using namespace cstd_detail;

namespace {

// ---- layout -------------------------------------------------------------------------------

bool ValidFlags(uint8_t flags) { return (flags & 0x1F) == 0 && (flags & 0xE0) != 0; }
// Every group combination except SFG alone carries a 4-byte record size field. A record with only
// an SFG ends where its 2-byte SFG length says.
bool HasSizeField(uint8_t flags) { return flags != kCstdSFG; }
// The LFG has its own 4-byte length unless the record holds SFG and LFG but no TFG. In that case
// the LFG runs to the record's end.
bool HasLfgField(uint8_t flags) { return (flags & kCstdLFG) && (!(flags & kCstdSFG) || (flags & kCstdTFG)); }
// Only a record whose sole group is the TFG gives it a 4-byte length field. Otherwise the TFG
// comes last and runs to the record's end.
bool HasTfgField(uint8_t flags) { return flags == kCstdTFG; }

// Where the parts of a record lie (offsets are file offsets).
struct Layout {
    uint64_t position = 0;
    uint32_t size = 0;  // record size field value
    // Group lengths count each group's bytes only, not its length field.
    uint32_t sfgLength = 0, lfgLength = 0, tfgLength = 0;
    uint64_t sfgAt = 0;        // SFG bytes
    // When the LFG has no length field, lfgLengthAt equals lfgAt.
    uint64_t lfgLengthAt = 0;  // LFG length field (when present)
    uint64_t lfgAt = 0;        // LFG bytes
    uint64_t tfgLengthAt = 0;
    uint64_t tfgAt = 0;
    // The offset just past the record's last byte.
    uint64_t end = 0;
};

// The value the record size field holds. Example: SFG|LFG|TFG with sfg 5, lfg 10, tfg 20 gives
// (5+2) + (10+4) + 20 = 41. For SFG alone it is sfg + 2, the whole record.
uint64_t RecordSizeOf(uint8_t flags, uint64_t sfg, uint64_t lfg, uint64_t tfg) {
    uint64_t size = 0;
    if (flags & kCstdSFG) size += sfg + 2;
    if (flags & kCstdLFG) size += lfg + (HasLfgField(flags) ? 4 : 0);
    if (flags & kCstdTFG) size += tfg + (HasTfgField(flags) ? 4 : 0);
    return size;
}

// The layout of a record with these group lengths (no file access).
Layout Compute(uint8_t flags, uint64_t position, uint32_t sfg, uint32_t lfg, uint32_t tfg) {
    // Example: position 100, flags SFG|LFG, sfg 5, lfg 10. The size field is 100..103 and the SFG
    // length sits at 104, so sfgAt is 106. The LFG has no length field, so lfgAt is 111, end is
    // 121, and size is 17.
    Layout l;
    l.position = position;
    l.sfgLength = sfg;
    l.lfgLength = lfg;
    l.tfgLength = tfg;
    l.size = static_cast<uint32_t>(RecordSizeOf(flags, sfg, lfg, tfg));
    uint64_t p = position + (HasSizeField(flags) ? 4 : 0);
    if (flags & kCstdSFG) {
        l.sfgAt = p + 2;
        p += 2 + uint64_t{sfg};
    }
    if (flags & kCstdLFG) {
        l.lfgLengthAt = p;
        if (HasLfgField(flags)) p += 4;
        l.lfgAt = p;
        p += lfg;
    }
    if (flags & kCstdTFG) {
        l.tfgLengthAt = p;
        if (HasTfgField(flags)) p += 4;
        l.tfgAt = p;
        p += tfg;
    }
    l.end = p;
    // The record size field counts every byte after it; a record without one
    // is its SFG alone.
    QX_ASSERT(l.end == position + (HasSizeField(flags) ? 4 : 0) + RecordSizeOf(flags, sfg, lfg, tfg));
    return l;
}

// A record's cached size agrees with its group lengths (or it is not in the file).
bool RecordAgrees(const TCstdRecord& r, uint8_t flags) {
    // A record with no file position has nothing to check, so it agrees.
    return r.position < 0 || uint64_t{r.size} == RecordSizeOf(flags, r.sfgLength, r.lfgLength, r.tfgLength);
}

// Reads the layout of the record at position; every length is checked
// against `limit` (the end of the table) and the parts must add up exactly.
bool ReadLayout(const Source& fd, uint8_t flags, uint64_t position, uint64_t limit, Layout* out) {
    // Each length is checked against the bytes that must contain it before the next one is read.
    if (!ValidFlags(flags)) return false;
    uint64_t p = position;
    // Without a size field the record may reach up to the table's end until the SFG length narrows
    // it.
    uint64_t recordEnd = limit;
    uint32_t size = 0;
    if (HasSizeField(flags)) {
        if (p + 4 > limit || !Read32(fd, p, &size)) return false;
        p += 4;
        recordEnd = p + size;
        if (recordEnd > limit) return false;
    }
    uint32_t sfg = 0, lfg = 0, tfg = 0;
    if (flags & kCstdSFG) {
        if (p + 2 > recordEnd || !Read16(fd, p, &sfg)) return false;
        p += 2 + uint64_t{sfg};
        if (p > recordEnd) return false;
        if (!HasSizeField(flags)) recordEnd = p;
    }
    if (flags & kCstdLFG) {
        if (HasLfgField(flags)) {
            if (p + 4 > recordEnd || !Read32(fd, p, &lfg)) return false;
            p += 4;
        } else {
            // A group without its own length takes every byte left in the record.
            lfg = static_cast<uint32_t>(recordEnd - p);
        }
        p += lfg;
        if (p > recordEnd) return false;
    }
    if (flags & kCstdTFG) {
        if (HasTfgField(flags)) {
            if (p + 4 > recordEnd || !Read32(fd, p, &tfg)) return false;
            p += 4;
        } else {
            tfg = static_cast<uint32_t>(recordEnd - p);
        }
        p += tfg;
        if (p > recordEnd) return false;
    }
    // Bytes left over between the last group and the record's end are refused. Example: TFG alone,
    // size 10, TFG length 4 stops 2 bytes short.
    if (p != recordEnd) return false;
    *out = Compute(flags, position, sfg, lfg, tfg);
    QX_ASSERT(out->end == recordEnd);
    return HasSizeField(flags) ? out->size == size : true;
}

// ---- tables -------------------------------------------------------------------------------

TFileDesc* FdOf(const TCstdTable* t) {
    while (t && t->parent) t = t->parent;
    // Sub-tables keep a null fd (cstdTFGAdd), so the file is always the root's.
    return t ? t->fd : nullptr;
}

// Only meaningful while the record has a file position; sub-table places are derived from it.
Layout CurrentLayout(const TCstdTable* t) {
    const TCstdRecord& r = t->record;
    return Compute(t->flags, static_cast<uint64_t>(r.position), r.sfgLength, r.lfgLength, r.tfgLength);
}

// Where a table lies: its header offset, the end of its container, and
// whether the container holds it at all (a sub-table past the TFG's end, or
// a top-level table past the file's end, is empty).
struct Place {
    uint64_t position = 0;
    uint64_t limit = 0;
    bool present = false;
};

// A top-level table's limit is the file's end, narrowed to the packet's end when it sits in a
// packet. It is present only when its 4-byte size field fits.
bool PlaceOf(TCstdTable* t, Place* out) {
    TFileDesc* fd = FdOf(t);
    if (!fd) return false;
    if (!t->parent) {
        if (t->position < 0) return false;
        out->position = static_cast<uint64_t>(t->position);
        out->limit = FileLength(fd);
        if (t->packet && t->packet->position >= 0)
            out->limit = std::min<uint64_t>(out->limit, static_cast<uint64_t>(t->packet->position) + 4 + t->packet->size);
        out->present = out->position + 4 <= out->limit;
        return out->position <= out->limit || !out->present;
    }
    const TCstdTable* parent = t->parent;
    QX_ASSERT(t->subIndex < parent->subCount && parent->subTables[t->subIndex] == t);
    // A sub-table lies in the TFG of its parent's current record, so without one there is no
    // place.
    if (parent->record.index < 0 || parent->record.position < 0 || !(parent->flags & kCstdTFG)) return false;
    const Layout l = CurrentLayout(parent);
    uint64_t p = l.tfgAt;
    const uint64_t end = l.tfgAt + l.tfgLength;
    // Skips the earlier siblings' tables by their size fields. Example: TFG at 200, sibling 0 with
    // size 6 puts sub-table 1 at 210. When the TFG holds fewer tables, the loop stops early and
    // the sub-table is absent.
    for (uint32_t i = 0; i < t->subIndex && p + 4 <= end; ++i) {
        uint32_t size;
        if (!Read32(fd, p, &size)) return false;
        p += 4 + uint64_t{size};
        if (p > end) return false;
    }
    out->position = std::min(p, end);
    out->limit = end;
    // An absent sub-table is placed at the TFG's end and counts as empty.
    out->present = p + 4 <= end;
    return true;
}

// The offset just after the table: its 4-byte size field plus its content.
uint64_t TableEnd(const Place& place, uint32_t size) { return place.position + 4 + size; }

void ResetRecord(TCstdRecord* r) {
    // Index and position -1 mean there is no current record. Positions are file offsets.
    r->index = -1;
    r->position = -1;
    r->size = r->sfgLength = r->lfgLength = r->tfgLength = 0;
}

// The current records of the sub-tables belong to the current record: they
// are forgotten whenever it changes.
void ForgetSubRecords(TCstdTable* t) {
    // Recursive, so every nesting level below is cleared.
    for (uint16_t i = 0; i < t->subCount; ++i) {
        ResetRecord(&t->subTables[i]->record);
        ForgetSubRecords(t->subTables[i]);
    }
}

// Cached record positions below t move by delta.
void ShiftRecords(TCstdTable* t, int64_t delta) {
    // Used when bytes are inserted or removed in front of cached records, here and in every table
    // below.
    if (t->record.position >= 0) t->record.position += delta;
    for (uint16_t i = 0; i < t->subCount; ++i) ShiftRecords(t->subTables[i], delta);
}

// Reads the header at the table's place.
bool ReadHeader(TCstdTable* t, Place* place) {
    // The place is computed first so callers get it back along with the cached header.
    if (!PlaceOf(t, place)) return false;
    TFileDesc* fd = FdOf(t);
    if (!place->present) {
        // Nothing there yet: an empty table. A top-level header cut short is damage.
        if (!t->parent && place->limit > place->position) return false;
        t->size = 0;
        t->count = 0;
        return true;
    }
    uint32_t size;
    if (!Read32(fd, place->position, &size)) return false;
    // A zero size means an empty table: only the size field, no count or flags. The cached flags
    // keep their value.
    if (size == 0) {
        t->size = 0;
        t->count = 0;
        return true;
    }
    // A non-empty table needs its 2-byte count and flags byte, and it must end within its
    // container.
    if (size < 3 || TableEnd(*place, size) > place->limit) return false;
    uint8_t b[3];
    if (!FDReadAt(fd, static_cast<uint32_t>(place->position + 4), b, 3)) return false;
    if (!ValidFlags(b[2])) return false;
    t->size = size;
    t->count = static_cast<uint16_t>(Get16(b));
    t->flags = b[2];
    return true;
}

// Declared ahead because validating a TFG recurses into the tables it holds.
bool ValidateAt(const Source& fd, uint64_t position, uint64_t limit, uint32_t depth, uint64_t* end);

// A TFG must consist of whole tables end to end. An empty TFG passes, and each level adds one to
// the depth that kCstdMaxDepth bounds.
bool ValidateTFG(const Source& fd, const Layout& l, uint32_t depth) {
    uint64_t p = l.tfgAt;
    const uint64_t end = l.tfgAt + l.tfgLength;
    while (p < end) {
        uint64_t next;
        if (!ValidateAt(fd, p, end, depth + 1, &next)) return false;
        p = next;
    }
    return p == end;
}

// Checks the table at position (inside [position, limit)) and every record
// and sub-table in it; *end is the offset just after the table.
bool ValidateAt(const Source& fd, uint64_t position, uint64_t limit, uint32_t depth, uint64_t* end) {
    // The depth bound keeps crafted nesting from recursing without limit.
    if (depth > kCstdMaxDepth || position + 4 > limit) return false;
    uint32_t size;
    if (!Read32(fd, position, &size)) return false;
    *end = position + 4 + uint64_t{size};
    if (size == 0) return true;
    if (size < 3 || *end > limit) return false;
    uint8_t b[3];
    if (!ReadBytes(fd, position + 4, b, 3)) return false;
    const uint32_t count = Get16(b);
    const uint8_t flags = b[2];
    if (!ValidFlags(flags)) return false;
    // Records start after the 4-byte size, 2-byte count and flags byte.
    uint64_t p = position + 7;
    for (uint32_t i = 0; i < count; ++i) {
        Layout l;
        if (!ReadLayout(fd, flags, p, *end, &l)) return false;
        if ((flags & kCstdTFG) && !ValidateTFG(fd, l, depth)) return false;
        p = l.end;
    }
    // The counted records must fill the table exactly: too few or too many bytes fail.
    return p == *end;
}

// Makes the record at `position` current; decode fills the record value.
bool LoadRecord(TCstdTable* t, uint32_t index, uint64_t position, uint64_t limit, bool decode) {
    TFileDesc* fd = FdOf(t);
    Layout l;
    // The cache changes only after the layout has been read and checked.
    if (!ReadLayout(fd, t->flags, position, limit, &l)) return false;
    TCstdRecord& r = t->record;
    r.index = static_cast<int32_t>(index);
    r.position = static_cast<int64_t>(position);
    r.size = l.size;
    r.sfgLength = l.sfgLength;
    r.lfgLength = l.lfgLength;
    r.tfgLength = l.tfgLength;
    QX_ASSERT(RecordAgrees(r, t->flags) && l.end <= limit);
    // Sub-table positions come from this record, so their cached records are stale once it
    // changes.
    ForgetSubRecords(t);
    // Decoding needs an io callback and an SFG; otherwise only positions and lengths are loaded.
    if (!decode || !t->io || !(t->flags & kCstdSFG)) return true;
    ArenaBuffer buffer(l.sfgLength);
    if (buffer.failed()) return false;
    if (l.sfgLength && !FDReadAt(fd, static_cast<uint32_t>(l.sfgAt), buffer.data(), l.sfgLength)) return false;
    return t->io(buffer.data(), l.sfgLength, r.value, 1);
}

// The bytes of a record with the given group lengths: size fields and the
// encoded SFG; LFG and TFG bytes are zero.
bool BuildRecord(TCstdTable* t, const TCstdRecord& r, ArenaBuffer& buffer, uint32_t* total) {
    // The layout is computed at offset 0, so its offsets index the buffer directly.
    const Layout l = Compute(t->flags, 0, r.sfgLength, r.lfgLength, r.tfgLength);
    if (l.end > INT32_MAX) return false;
    *total = static_cast<uint32_t>(l.end);
    uint8_t* b = buffer.data();
    // A missing buffer is accepted only when the record has no bytes at all.
    if (!b) return *total == 0;
    if (HasSizeField(t->flags)) Put32(b, l.size);
    if (t->flags & kCstdSFG) {
        // The 2-byte SFG length sits just before the SFG bytes, at sfgAt - 2.
        Put16(b + l.sfgAt - 2, r.sfgLength);
        if (r.sfgLength && t->io && !t->io(b + l.sfgAt, r.sfgLength, r.value, 0)) return false;
    }
    if (HasLfgField(t->flags)) Put32(b + l.lfgLengthAt, r.lfgLength);
    if (HasTfgField(t->flags)) Put32(b + l.tfgLengthAt, r.tfgLength);
    return true;
}

// Writes the table's header (size, and count when not empty) and carries a
// change of delta bytes up through every enclosing record, table and packet.
bool TableGrew(TCstdTable* t, int64_t delta, int32_t countDelta) {
    Place place;
    if (!PlaceOf(t, &place)) return false;
    TFileDesc* fd = FdOf(t);
    // Range checks come before the cache changes, so a refused change leaves it as it was.
    const int64_t size = int64_t{t->size} + delta;
    const int64_t count = int64_t{t->count} + countDelta;
    if (size < 0 || size > UINT32_MAX || count < 0 || count > kCstdMaxRecords) return false;
    t->size = static_cast<uint32_t>(size);
    t->count = static_cast<uint16_t>(count);
    uint8_t header[6];
    Put32(header, t->size);
    Put16(header + 4, t->count);
    // Only the size and count are written (4 bytes when empty). The flags byte is left alone.
    if (!FDWriteAt(fd, static_cast<uint32_t>(place.position), header, t->size ? 6 : 4)) return false;
    // An empty table is its size field alone; any other holds count and flags.
    QX_ASSERT(t->size == 0 ? t->count == 0 : t->size >= 3);
    if (delta == 0) return true;
    if (TCstdTable* parent = t->parent) {
        // Sibling sub-tables after this one shift by delta. Example: sub-table 0 grows by 8, so
        // the cached record positions in sub-tables 1 and up move by 8.
        for (uint16_t i = static_cast<uint16_t>(t->subIndex + 1); i < parent->subCount; ++i)
            ShiftRecords(parent->subTables[i], delta);
        TCstdRecord& r = parent->record;
        // The enclosing record's TFG and size grow by the same delta. Its fields are written, then
        // the growth is carried one level up with no count change.
        r.tfgLength = static_cast<uint32_t>(int64_t{r.tfgLength} + delta);
        r.size = static_cast<uint32_t>(int64_t{r.size} + delta);
        const Layout l = CurrentLayout(parent);
        // The sub-table lies inside the TFG of the record that holds it.
        QX_ASSERT(RecordAgrees(r, parent->flags) && TableEnd(place, t->size) <= l.tfgAt + l.tfgLength);
        if (HasSizeField(parent->flags) && !Write32(fd, l.position, l.size)) return false;
        if (HasTfgField(parent->flags) && !Write32(fd, l.tfgLengthAt, l.tfgLength)) return false;
        return TableGrew(parent, delta, 0);
    }
    // The bytes of a top-level table are in the file (moved there before its
    // header says so).
    QX_ASSERT(TableEnd(place, t->size) <= FileLength(fd));
    // A top-level table inside a packet also changes the packet's size field.
    if (t->packet && t->packet->position >= 0) {
        t->packet->size = static_cast<uint32_t>(int64_t{t->packet->size} + delta);
        QX_ASSERT(static_cast<uint64_t>(t->packet->position) + 4 + t->packet->size <= FileLength(fd));
        return Write32(fd, static_cast<uint64_t>(t->packet->position), t->packet->size);
    }
    return true;
}

// ---- journaled edits ----------------------------------------------------------------------

const TCstdTable* RootOf(const TCstdTable* t) {
    while (t->parent) t = t->parent;
    return t;
}

// Starts the journal of an edit of t that moves or rewrites the bytes from
// `from` to the end of the file (or, with `length`, only those bytes).
bool BeginEdit(TCstdTable* t, uint64_t from, uint64_t length = UINT64_MAX) {
    // One journal per edit; a second begin while one is open would trip the assert.
    TFileDesc* fd = FdOf(t);
    QX_ASSERT(!fd->journal);  // edits never nest: each takes its own journal
    const TCstdTable* root = RootOf(t);
    // top is the outermost start: the packet when there is one, otherwise the root table.
    uint64_t top = root->position < 0 ? 0 : static_cast<uint64_t>(root->position);
    if (root->packet && root->packet->position >= 0) top = static_cast<uint64_t>(root->packet->position);
    const uint32_t fileEnd = FileLength(fd);
    // Nested tables and packets journal everything from top to the file's end, because size fields
    // before from change too.
    if (t->parent || root->packet) {
        // Size fields of the enclosing records lie anywhere before `from`.
        const QxRegion all{static_cast<uint32_t>(top), fileEnd - static_cast<uint32_t>(std::min<uint64_t>(top, fileEnd))};
        return FDJournalBegin(fd, &all, 1);
    }
    // A plain top-level table journals its 7-byte header and the edited range, clamped to the
    // file. Example: table at 0, file 500, from 100 gives {0,7} and {100,400}.
    const uint32_t start = static_cast<uint32_t>(std::min<uint64_t>(from, fileEnd));
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, fileEnd - start));
    const QxRegion regions[2] = {{static_cast<uint32_t>(top), 7}, {start, n}};
    return FDJournalBegin(fd, regions, 2);
}

// Ends the journal of an edit: final on success; rolled back, and the
// cached header read again, on failure.
bool EndEdit(TCstdTable* t, bool ok) {
    TFileDesc* fd = FdOf(t);
    QX_ASSERT(fd->journal);
    // The journal is rolled back only if it is still open, so either way it is closed afterwards.
    if (ok && FDJournalEnd(fd)) return true;
    if (fd->journal) FDJournalRollback(fd);
    QX_ASSERT(!fd->journal);  // final or rolled back, the edit is over
    // TableGrew may have updated cached sizes that the rollback undid, so every level's header is
    // read again from the file.
    for (TCstdTable* level = t; level; level = level->parent) {
        Place place;
        ReadHeader(level, &place);
    }
    ResetRecord(&t->record);
    ForgetSubRecords(t);
    return false;
}

// Fills the current record's TFG with empty tables up to the declared count.
bool FillTFG(TCstdTable* parent) {
    // Counts the tables already in the current record's TFG by walking their size fields.
    TFileDesc* fd = FdOf(parent);
    const Layout l = CurrentLayout(parent);
    uint64_t p = l.tfgAt;
    const uint64_t end = l.tfgAt + l.tfgLength;
    uint32_t held = 0;
    while (p + 4 <= end) {
        uint32_t size;
        if (!Read32(fd, p, &size)) return false;
        p += 4 + uint64_t{size};
        ++held;
    }
    if (held >= parent->subCount) return true;
    // 4 bytes are added for each missing sub-table, enough for its size field. Example: 3
    // sub-tables with 1 present adds 8 bytes.
    const uint32_t add = 4u * (parent->subCount - held);
    if (!FDInsertBlock(fd, static_cast<uint32_t>(end), add)) return false;
    TCstdRecord& r = parent->record;
    // The record's TFG and size grow first, then its fields, and TableGrew carries the growth to
    // enclosing levels.
    r.tfgLength += add;
    r.size += add;
    const Layout grown = CurrentLayout(parent);
    QX_ASSERT(RecordAgrees(r, parent->flags));
    if (HasSizeField(parent->flags) && !Write32(fd, grown.position, grown.size)) return false;
    if (HasTfgField(parent->flags) && !Write32(fd, grown.tfgLengthAt, grown.tfgLength)) return false;
    return TableGrew(parent, add, 0);
}

bool WalkTo(TCstdTable* t, uint32_t index, bool decode) {
    Place place;
    // The header is read on every walk, so a stale count or size is not used.
    if (!ReadHeader(t, &place) || index >= t->count) return false;
    const uint64_t end = TableEnd(place, t->size);
    TCstdRecord& r = t->record;
    uint64_t p = place.position + 7;
    uint32_t i = 0;
    // Resumes from the cached record when it lies at or before the target and inside the table.
    // Example: current 3, target 5 reads two layouts. A target before the current index restarts
    // from the first record.
    if (r.index >= 0 && r.position >= 0 && static_cast<uint32_t>(r.index) <= index &&
        static_cast<uint64_t>(r.position) >= p && static_cast<uint64_t>(r.position) < end) {
        p = static_cast<uint64_t>(r.position);
        i = static_cast<uint32_t>(r.index);
    }
    TFileDesc* fd = FdOf(t);
    for (; i < index; ++i) {
        Layout l;
        if (!ReadLayout(fd, t->flags, p, end, &l)) return false;
        p = l.end;
    }
    return LoadRecord(t, index, p, end, decode);
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------------

bool cstdTableInitAt(TCstdTable* table, TFileDesc* fd, uint32_t offset) {
    // Without a file the table stays detached: empty, SFG flags, nothing read.
    if (!table) return false;
    table->fd = fd;
    table->size = 0;
    table->count = 0;
    table->flags = kCstdSFG;
    table->record.table = table;
    ResetRecord(&table->record);
    if (!fd) return true;
    if (!FDOpen(fd, QX_O_CREATE)) return false;
    // The header is read and the whole table, with its sub-tables, is validated before it is
    // accepted.
    table->position = offset;
    return cstdTableGet(table) && cstdTableValidate(table);
}

bool cstdTableInit(TCstdTable* table, TFileDesc* fd) {
    if (!table) return false;
    if (!fd) return cstdTableInitAt(table, nullptr, 0);
    if (!FDOpen(fd, QX_O_CREATE)) return false;
    // The table is placed at the file's current position; a negative position is a failure.
    const int32_t at = FDGetCurPos(fd);
    return at >= 0 && cstdTableInitAt(table, fd, static_cast<uint32_t>(at));
}

bool cstdTableGet(TCstdTable* table) {
    Place place;
    return table && ReadHeader(table, &place);
}

// Writes the header only: 7 bytes with flags when not empty, 4 when empty. Sizes 1 and 2 are
// refused since count and flags need 3. The flush must also succeed.
bool cstdTableSet(TCstdTable* table) {
    Place place;
    if (!table || !PlaceOf(table, &place)) return false;
    if (table->size != 0 && table->size < 3) return false;
    uint8_t header[7];
    Put32(header, table->size);
    Put16(header + 4, table->count);
    header[6] = table->flags;
    const bool ok = FDWriteAt(FdOf(table), static_cast<uint32_t>(place.position), header, table->size ? 7 : 4);
    return ok && QX_Flush(FdOf(table)->handle) == 0;
}

bool cstdTableValidate(TCstdTable* table) {
    Place place;
    if (!table || !PlaceOf(table, &place)) return false;
    // An absent sub-table is an empty one. An absent top-level table passes only when no bytes
    // follow its position.
    if (!place.present) return table->parent || place.limit <= place.position;
    uint64_t end;
    uint32_t depth = 0;
    // The depth starts at the table's nesting level, so the whole tree stays within kCstdMaxDepth.
    for (const TCstdTable* t = table; t->parent; t = t->parent) ++depth;
    return ValidateAt(FdOf(table), place.position, place.limit, depth, &end);
}

int64_t cstdTablePosition(TCstdTable* table) {
    Place place;
    // -1 means the table has no place, e.g. a sub-table whose parent has no current record.
    return table && PlaceOf(table, &place) ? static_cast<int64_t>(place.position) : -1;
}

// Reads the header again, so this is the file's size; 0 also on failure.
uint32_t cstdTableSize(TCstdTable* table) { return table && cstdTableGet(table) ? table->size : 0; }

bool cstdTableFirst(TCstdTable* table) { return table && WalkTo(table, 0, true); }

bool cstdTableLast(TCstdTable* table) {
    // The header is read first, so the count is current; an empty table fails.
    return table && cstdTableGet(table) && table->count > 0 && WalkTo(table, table->count - 1u, true);
}

bool cstdTableNext(TCstdTable* table) {
    // Fails past the last record, since WalkTo refuses an index at or beyond the count.
    return table && table->record.index >= 0 && WalkTo(table, static_cast<uint32_t>(table->record.index) + 1, true);
}

bool cstdTablePrior(TCstdTable* table) {
    if (!table || table->record.index <= 0) return false;
    const auto index = static_cast<uint32_t>(table->record.index - 1);
    // Without the reset, WalkTo would not resume from a later record; the walk runs from the first
    // record again.
    ResetRecord(&table->record);  // moving back restarts from the first record
    return WalkTo(table, index, true);
}

bool cstdTableSeek(TCstdTable* table, uint32_t index) { return table && WalkTo(table, index, true); }

bool cstdRecordGet(TCstdRecord* record, bool decode) {
    // Reloads the record at its cached index from the file. The walk restarts from the first
    // record because the cache is cleared.
    if (!record || !record->table || record->index < 0) return false;
    TCstdTable* t = record->table;
    const auto index = static_cast<uint32_t>(record->index);
    ResetRecord(record);
    return WalkTo(t, index, decode);
}

void cstdRecordReset(TCstdRecord* record) {
    if (!record) return;
    ResetRecord(record);
    if (record->table) ForgetSubRecords(record->table);
}

uint32_t cstdRecordSize(TCstdRecord* record, bool) {
    // Computed from the cached group lengths, not read from the file; 0 without a record or on
    // overflow.
    if (!record || !record->table || record->position < 0) return 0;
    const uint64_t size = RecordSizeOf(record->table->flags, record->sfgLength, record->lfgLength, record->tfgLength);
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

namespace {

// Makes the record just appended at `position` current: it ends the table.
bool LoadAppended(TCstdTable* t, uint64_t position, uint64_t tableEnd) {
    // TableGrew has already raised the count, so the new record is count - 1, and it must end
    // exactly at the table's end.
    const bool loaded = LoadRecord(t, t->count - 1u, position, tableEnd, false);
    QX_ASSERT(!loaded || CurrentLayout(t).end == tableEnd);
    return loaded;
}

// Appends the bytes of one record (laid out for the table's flags) after
// the last record and makes it current.
bool AppendRecord(TCstdTable* t, const uint8_t* record, uint32_t recordBytes) {
    Place place;
    // The record is refused when the table is full or the bytes plus the 3-byte prefix could
    // overflow.
    if (!ReadHeader(t, &place) || t->count >= kCstdMaxRecords || recordBytes > INT32_MAX - 3) return false;
    TFileDesc* fd = FdOf(t);
    // An empty table first gets its 2-byte count (1) and flags byte. Example: a 10-byte record
    // into an empty table gives n = 13 and the record at end + 3.
    const uint32_t prefix = t->size == 0 ? 3 : 0;
    const uint32_t n = prefix + recordBytes;
    ArenaBuffer buffer(n);
    if (!buffer.data()) return false;
    if (prefix) {
        Put16(buffer.data(), 1);
        buffer.data()[2] = t->flags;
    }
    if (recordBytes) std::memcpy(buffer.data() + prefix, record, recordBytes);
    const int64_t growth = n;

    const uint64_t tableEnd = TableEnd(place, t->size);
    // A plain top-level table at the file's end is extended without a journal: record bytes first,
    // synced, then the header. Until the header is written, the old one still describes the table.
    if (!t->parent && !t->packet && (t->endsFile || FileLength(fd) <= tableEnd)) {
        // Append: the record first, the header last.
        const uint64_t end = tableEnd;
        // Bytes past the table's end are cut off first, so the new record lands right after it.
        if (FileLength(fd) > end && QX_Truncate(fd->handle, static_cast<uint32_t>(end)) != 0) return false;
        bool ok = FDWriteAt(fd, static_cast<uint32_t>(end), buffer.data(), n) && FDSync(fd);
        ok = ok && TableGrew(t, growth, 1) && FDSync(fd);
        if (!ok) {
            // On failure the cached header is read again from what the file now says.
            Place again;
            ReadHeader(t, &again);
            return false;
        }
        return LoadAppended(t, end + prefix, end + n);
    }

    // Inside an enclosing record or packet: journaled.
    if (!BeginEdit(t, place.position)) return false;
    bool ok = true;
    // An absent sub-table first needs its header in the TFG, so its place is computed again after
    // filling.
    if (t->parent && !place.present) ok = FillTFG(t->parent) && PlaceOf(t, &place) && place.present;
    const uint64_t end = TableEnd(place, t->size);
    // Room is inserted at the table's end before the record is written, then sizes are carried up.
    ok = ok && FDInsertBlock(fd, static_cast<uint32_t>(end), n) &&
         FDWriteAt(fd, static_cast<uint32_t>(end), buffer.data(), n) && TableGrew(t, growth, 1);
    if (!EndEdit(t, ok)) return false;
    return LoadAppended(t, end + prefix, end + n);
}

// The bytes of a table as it travels: 32-bit size, then the content.
bool ReadTable(TCstdTable* t, TLongBlob* out) {
    Place place;
    // The blob holds the 4-byte size and then the content: size + 4 bytes.
    if (!out || !ReadHeader(t, &place) || !LongBlobResize(out, t->size + 4)) return false;
    if (!place.present) {
        // An absent table travels as a zero size.
        std::memset(out->data, 0, 4);
        return true;
    }
    return ReadBytes(FdOf(t), place.position, out->data, out->len);
}

}  // namespace

bool cstdRecordAdd(TCstdRecord* record) {
    if (!record || !record->table) return false;
    TCstdTable* t = record->table;
    if (!cstdTableGet(t)) return false;
    // The new record starts with an empty TFG, and groups the table lacks are empty. The SFG bytes
    // are encoded from the record's value.
    TCstdRecord fresh = *record;
    fresh.tfgLength = 0;
    fresh.lfgLength = (t->flags & kCstdLFG) ? record->lfgLength : 0;
    fresh.sfgLength = (t->flags & kCstdSFG) ? record->sfgLength : 0;
    const Layout shape = Compute(t->flags, 0, fresh.sfgLength, fresh.lfgLength, 0);
    // The limit leaves room for the 3-byte prefix an empty table needs.
    if (shape.end > INT32_MAX - 3) return false;
    const auto recordBytes = static_cast<uint32_t>(shape.end);
    ArenaBuffer recordBuffer(recordBytes);
    uint32_t total = 0;
    if (!recordBuffer.data() || !BuildRecord(t, fresh, recordBuffer, &total)) return false;
    return AppendRecord(t, recordBuffer.data(), recordBytes);
}

bool cstdRecordCopy(TCstdRecord* to, TCstdRecord* from) {
    // The source record must be current, since its layout comes from the cached record.
    if (!to || !from || !to->table || !from->table || from->position < 0) return false;
    TCstdTable* target = to->table;
    TCstdTable* source = from->table;
    if (!cstdTableGet(target)) return false;
    const Layout l = CurrentLayout(source);
    TFileDesc* sourceFd = FdOf(source);
    const uint8_t flags = target->flags;
    // Only groups both tables have are copied; the others become empty. Example: an SFG|LFG source
    // into an SFG target drops the LFG.
    const uint32_t sfg = (flags & kCstdSFG) && (source->flags & kCstdSFG) ? l.sfgLength : 0;
    const uint32_t lfg = (flags & kCstdLFG) && (source->flags & kCstdLFG) ? l.lfgLength : 0;
    const uint32_t tfg = (flags & kCstdTFG) && (source->flags & kCstdTFG) ? l.tfgLength : 0;
    const Layout n = Compute(flags, 0, sfg, lfg, tfg);
    if (n.end > INT32_MAX) return false;
    ArenaBuffer bytes(static_cast<uint32_t>(n.end));
    uint8_t* b = bytes.data();
    if (!b) return false;
    bool ok = true;
    if (HasSizeField(flags)) Put32(b, n.size);
    if (flags & kCstdSFG) {
        Put16(b + n.sfgAt - 2, sfg);
        // The source may be in another file; its bytes are read through its own root's file.
        ok = !sfg || ReadBytes(sourceFd, l.sfgAt, b + n.sfgAt, sfg);
    }
    if (HasLfgField(flags)) Put32(b + n.lfgLengthAt, lfg);
    if (ok && lfg) ok = ReadBytes(sourceFd, l.lfgAt, b + n.lfgAt, lfg);
    if (HasTfgField(flags)) Put32(b + n.tfgLengthAt, tfg);
    if (ok && tfg) ok = ReadBytes(sourceFd, l.tfgAt, b + n.tfgAt, tfg);
    return ok && AppendRecord(target, b, static_cast<uint32_t>(n.end));
}

bool cstdRecordExport(TCstdTable* to, TCstdTable* from, uint32_t index) {
    // The seek makes the source record current before it is copied.
    return to && from && cstdTableSeek(from, index) && cstdRecordCopy(&to->record, &from->record);
}

bool cstdTableCopy(TCstdTable* to, TCstdTable* from) {
    // Copying a table onto itself is refused because the target is emptied before loading.
    if (!to || !from || to == from) return false;
    auto* bytes = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    uint32_t checked = 0;
    // The blob must hold exactly one valid table before the target is emptied. The content after
    // the 4-byte size is loaded. Example: a 20-byte blob loads 16 bytes.
    const bool ok = ReadTable(from, bytes) && cstdValidateBytes(bytes->data, bytes->len, &checked) &&
                    checked == bytes->len && cstdTableDelete(to) && cstdTableLoad(to, bytes->data + 4, bytes->len - 4);
    TypeDestroy(QX_TYPE_LONGBLOB, &bytes);
    return ok;
}

bool cstdTableImport(TCstdTable* table, const char* fileName) {
    if (!table || !fileName) return false;
    TFileDesc fd;
    FDInit(&fd);
    FDSetName(&fd, fileName);
    TCstdTable source{};
    source.record.table = &source;
    // The named file is read as a table at offset 0, and it is closed again whether or not the
    // copy succeeds.
    const bool ok = cstdTableInitAt(&source, &fd, 0) && cstdTableCopy(table, &source);
    cstdTableClose(&source, true);
    return ok;
}

bool cstdExportSubTable(TFileDesc* fd, TCstdRecord* record, uint32_t index) {
    if (!fd || !record || !record->table || index >= record->table->subCount) return false;
    TCstdTable* sub = record->table->subTables[index];
    auto* bytes = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    // Needs a current parent record to place the sub-table. Its size and content are written at
    // fd's current position.
    const bool ok = record->position >= 0 && ReadTable(sub, bytes) && FDOpen(fd, QX_O_CREATE) &&
                    QX_Write(fd->handle, bytes->data, bytes->len) == 0;
    TypeDestroy(QX_TYPE_LONGBLOB, &bytes);
    return ok;
}

// Only length fields and sizes are rewritten; no bytes are inserted or removed, so the file must
// already have the new lengths' room. The table sizes change by the record's change in length.
bool cstdRecordChangeSize(TCstdRecord* record, uint32_t sfgLength, uint32_t lfgLength, uint32_t tfgLength) {
    if (!record || !record->table || record->position < 0) return false;
    TCstdTable* t = record->table;
    const Layout old = CurrentLayout(t);
    const Layout next = Compute(t->flags, old.position, sfgLength, lfgLength, tfgLength);
    TFileDesc* fd = FdOf(t);
    record->sfgLength = sfgLength;
    record->lfgLength = lfgLength;
    record->tfgLength = tfgLength;
    record->size = next.size;
    bool ok = true;
    if (HasSizeField(t->flags)) ok = Write32(fd, next.position, next.size);
    if (ok && (t->flags & kCstdSFG)) {
        uint8_t length[2];
        Put16(length, sfgLength);
        ok = FDWriteAt(fd, static_cast<uint32_t>(next.sfgAt - 2), length, 2);
    }
    if (ok && HasLfgField(t->flags)) ok = Write32(fd, next.lfgLengthAt, lfgLength);
    if (ok && HasTfgField(t->flags)) ok = Write32(fd, next.tfgLengthAt, tfgLength);
    QX_ASSERT(RecordAgrees(*record, t->flags));
    const int64_t delta = static_cast<int64_t>(next.end) - static_cast<int64_t>(old.end);
    return ok && (delta == 0 || TableGrew(t, delta, 0));
}

bool cstdRecordSet(TCstdRecord* record) {
    if (!record || !record->table) return false;
    TCstdTable* t = record->table;
    Place place;
    if (!ReadHeader(t, &place)) return false;
    // With no current record, or an index at or past the count, the record is appended instead.
    if (record->position < 0 || record->index < 0 || static_cast<uint32_t>(record->index) >= t->count)
        return cstdRecordAdd(record);  // the end of the table: a new record
    TFileDesc* fd = FdOf(t);
    const uint64_t tableEnd = TableEnd(place, t->size);
    Layout old;
    // The old layout is read from the file, not the cache; the TFG keeps its length.
    if (!ReadLayout(fd, t->flags, static_cast<uint64_t>(record->position), tableEnd, &old)) return false;
    const uint32_t sfg = (t->flags & kCstdSFG) ? record->sfgLength : 0;
    const uint32_t lfg = (t->flags & kCstdLFG) ? record->lfgLength : 0;
    const Layout next = Compute(t->flags, old.position, sfg, lfg, old.tfgLength);
    const int64_t delta = static_cast<int64_t>(next.end) - static_cast<int64_t>(old.end);
    if (next.end - next.position > INT32_MAX) return false;
    // The new SFG bytes, encoded before anything is changed.
    ArenaBuffer sfgBytes(sfg);
    if (sfgBytes.failed()) return false;
    if (sfg && t->io && !t->io(sfgBytes.data(), sfg, record->value, 0)) return false;

    // When no length changes, only the record's own bytes need journaling.
    const bool sameSize = delta == 0 && old.sfgLength == sfg;
    if (!BeginEdit(t, old.position, sameSize ? old.end - old.position : UINT64_MAX)) return false;
    bool ok = true;
    // Groups whose length changes: bytes removed at the end of the new
    // length, or inserted after the old end (later groups shift by then).
    int64_t shift = 0;
    // shift carries earlier groups' changes to later offsets. Example: SFG 5 to 8 inserts 3 bytes
    // at sfgAt + 5. An LFG at old offset 115 going from 10 to 6 then removes 4 bytes at 118 + 6.
    auto resize = [&](uint64_t at, uint32_t from, uint32_t to) {
        if (!ok || from == to) return;
        const auto base = static_cast<uint32_t>(static_cast<int64_t>(at) + shift);
        ok = to > from ? FDInsertBlock(fd, base + from, to - from) : FDRemoveBlock(fd, base + to, from - to);
        shift += int64_t{to} - int64_t{from};
    };
    if (t->flags & kCstdSFG) resize(old.sfgAt, old.sfgLength, sfg);
    if (t->flags & kCstdLFG) resize(old.lfgAt, old.lfgLength, lfg);
    // Length fields go at the new offsets, once all bytes are in place.
    if (ok && HasSizeField(t->flags)) ok = Write32(fd, next.position, next.size);
    if (ok && (t->flags & kCstdSFG)) {
        uint8_t length[2];
        Put16(length, sfg);
        ok = FDWriteAt(fd, static_cast<uint32_t>(next.sfgAt - 2), length, 2) &&
             FDWriteAt(fd, static_cast<uint32_t>(next.sfgAt), sfgBytes.data(), sfg);
    }
    if (ok && HasLfgField(t->flags)) ok = Write32(fd, next.lfgLengthAt, lfg);
    if (ok && delta != 0) ok = TableGrew(t, delta, 0);
    if (!EndEdit(t, ok)) return false;
    // The TFG moves by the SFG and LFG changes, so cached sub-table records shift with it.
    const int64_t tfgShift = static_cast<int64_t>(next.tfgAt) - static_cast<int64_t>(old.tfgAt);
    record->size = next.size;
    record->sfgLength = sfg;
    record->lfgLength = lfg;
    record->tfgLength = old.tfgLength;
    QX_ASSERT(RecordAgrees(*record, t->flags));
    for (uint16_t i = 0; i < t->subCount; ++i) ShiftRecords(t->subTables[i], tfgShift);
    return true;
}

bool cstdRecordDelete(TCstdRecord* record) {
    if (!record || !record->table) return false;
    TCstdTable* t = record->table;
    Place place;
    if (!ReadHeader(t, &place) || record->index < 0 || static_cast<uint32_t>(record->index) >= t->count ||
        record->position < 0)
        return false;
    TFileDesc* fd = FdOf(t);
    const uint64_t tableEnd = TableEnd(place, t->size);
    Layout l;
    if (!ReadLayout(fd, t->flags, static_cast<uint64_t>(record->position), tableEnd, &l)) return false;
    const auto index = static_cast<uint32_t>(record->index);
    // Deleting the only record also removes the count and flags. Example: size 13 with one 10-byte
    // record removes 13 bytes after the size field.
    const bool last = t->count == 1;
    // Deleting the only record leaves an empty table: nothing after the size field.
    const uint64_t from = last ? place.position + 4 : l.position;
    const uint64_t length = last ? t->size : l.end - l.position;
    if (!t->parent) {
        // A top-level table: the record's bytes go and the sizes that say so
        // are written after them, in one edit (FDJournalRemove).
        const uint32_t size = t->size - static_cast<uint32_t>(length);
        uint8_t header[6], packetSize[4];
        Put32(header, size);
        Put16(header + 4, static_cast<uint32_t>(t->count - 1u));
        QxPatch patches[2] = {{static_cast<uint32_t>(place.position), size ? 6u : 4u, header}, {}};
        uint32_t patchCount = 1;
        TCstdPacket* packet = t->packet && t->packet->position >= 0 ? t->packet : nullptr;
        if (packet) {
            Put32(packetSize, packet->size - static_cast<uint32_t>(length));
            patches[patchCount++] = {static_cast<uint32_t>(packet->position), 4, packetSize};
        }
        // The bytes and the patched header (and packet size) go in one journaled step.
        if (!FDJournalRemove(fd, static_cast<uint32_t>(from), static_cast<uint32_t>(length), patches, patchCount)) {
            // On failure the header is read again and the current record is dropped.
            Place again;
            ReadHeader(t, &again);
            ResetRecord(record);
            ForgetSubRecords(t);
            return false;
        }
        t->size = size;
        t->count = static_cast<uint16_t>(t->count - 1u);
        if (packet) packet->size -= static_cast<uint32_t>(length);
        QX_ASSERT(TableEnd(place, t->size) <= FileLength(fd));
    } else {
        // A sub-table journals from the record on, since enclosing size fields change too.
        if (!BeginEdit(t, from)) return false;
        const bool ok = FDRemoveBlock(fd, static_cast<uint32_t>(from), static_cast<uint32_t>(length)) &&
                        TableGrew(t, -static_cast<int64_t>(length), -1);
        if (!EndEdit(t, ok)) return false;
    }
    const int64_t position = record->position;
    ResetRecord(record);
    ForgetSubRecords(t);
    if (t->count == 0) return true;
    // The following record, or the new last one, becomes current. The
    // following one now starts where the deleted one did: the walk starts there.
    if (index < t->count) {
        record->index = static_cast<int32_t>(index);
        record->position = position;
    }
    return WalkTo(t, std::min<uint32_t>(index, t->count - 1u), true);
}

bool cstdTableDelete(TCstdTable* table) {
    Place place;
    if (!table || !ReadHeader(table, &place)) return false;
    ResetRecord(&table->record);
    ForgetSubRecords(table);
    // An empty table has nothing to remove.
    if (table->size == 0) return true;
    TFileDesc* fd = FdOf(table);
    if (!BeginEdit(table, place.position + 4)) return false;
    const uint32_t size = table->size;
    // Everything after the size field goes, including count and flags; the count drops to 0 with
    // it.
    const bool ok = FDRemoveBlock(fd, static_cast<uint32_t>(place.position + 4), size) &&
                    TableGrew(table, -static_cast<int64_t>(size), -static_cast<int32_t>(table->count));
    return EndEdit(table, ok);
}

// ---- sub-tables -----------------------------------------------------------------------------

bool cstdTFGAdd(TCstdTable* table, TCstdTable* sub) {
    // Nothing is written: the sub-table is linked in memory and finds its place through the
    // parent's current record.
    if (!table || !sub || sub == table || table->subCount == UINT16_MAX) return false;
    for (const TCstdTable* up = table; up; up = up->parent)
        if (up == sub) return false;  // no cycles
    uint32_t depth = 1;
    // depth counts the levels the sub-table would add; it must stay below kCstdMaxDepth.
    for (const TCstdTable* up = table; up->parent; up = up->parent) ++depth;
    if (depth >= kCstdMaxDepth) return false;
    if (!cstdTableGet(table)) return false;
    // Existing records without a TFG cannot take sub-tables here; cstdTFGAddExt lays them out
    // again first.
    if (table->count > 0 && !(table->flags & kCstdTFG)) return false;
    void* grown = nullptr;
    if (!QX_MemRAlloc(table->subTables, (table->subCount + 1u) * sizeof(TCstdTable*), &grown)) return false;
    table->subTables = static_cast<TCstdTable**>(grown);
    table->subTables[table->subCount] = sub;
    sub->parent = table;
    sub->subIndex = table->subCount++;
    QX_ASSERT(table->subTables[sub->subIndex] == sub);
    // A sub-table's file and position come from its parent, so its own are cleared.
    sub->fd = nullptr;
    sub->position = -1;
    sub->size = 0;
    sub->count = 0;
    sub->record.table = sub;
    ResetRecord(&sub->record);
    // The TFG flag is set in memory; for an empty table it reaches the file with its header.
    table->flags |= kCstdTFG;
    return true;
}

namespace {

// Lays every record of the table out again for new flags (the groups keep
// their bytes; a group the old flags lacked is empty), in one journaled
// edit; the formerly current record is made current again.
bool ConvertRecords(TCstdTable* table, uint8_t newFlags) {
    Place place;
    if (!ReadHeader(table, &place) || !ValidFlags(newFlags)) return false;
    TFileDesc* fd = FdOf(table);
    const uint8_t oldFlags = table->flags;
    const int32_t current = table->record.index;
    // The journal begins at the table's start and covers every record rewritten.
    if (!BeginEdit(table, place.position)) return false;
    bool ok = true;
    uint64_t p = place.position + 7;
    uint64_t end = TableEnd(place, table->size);
    int64_t growth = 0;
    // Each record is rebuilt for the new flags and written where it was, then p advances by its
    // new length. Example: a 20-byte record that becomes 24 gets 4 bytes inserted at p, then 24
    // bytes written.
    for (uint32_t i = 0; ok && i < table->count; ++i) {
        Layout l;
        ok = ReadLayout(fd, oldFlags, p, end, &l);
        if (!ok) break;
        const uint32_t sfg = (newFlags & kCstdSFG) ? l.sfgLength : 0;
        const uint32_t lfg = (newFlags & kCstdLFG) ? l.lfgLength : 0;
        const uint32_t tfg = (newFlags & kCstdTFG) ? l.tfgLength : 0;
        const Layout n = Compute(newFlags, 0, sfg, lfg, tfg);
        const uint64_t oldLength = l.end - l.position;
        if (n.end > INT32_MAX) {
            ok = false;
            break;
        }
        ArenaBuffer bytes(static_cast<uint32_t>(n.end));
        uint8_t* b = bytes.data();
        ok = b != nullptr;
        if (ok && HasSizeField(newFlags)) Put32(b, n.size);
        if (ok && (newFlags & kCstdSFG)) {
            Put16(b + n.sfgAt - 2, sfg);
            ok = !sfg || ReadBytes(fd, l.sfgAt, b + n.sfgAt, sfg);
        }
        if (ok && HasLfgField(newFlags)) Put32(b + n.lfgLengthAt, lfg);
        if (ok && lfg) ok = ReadBytes(fd, l.lfgAt, b + n.lfgAt, lfg);
        if (ok && HasTfgField(newFlags)) Put32(b + n.tfgLengthAt, tfg);
        if (ok && tfg) ok = ReadBytes(fd, l.tfgAt, b + n.tfgAt, tfg);
        const int64_t added = static_cast<int64_t>(n.end) - static_cast<int64_t>(oldLength);
        if (ok && added > 0) ok = FDInsertBlock(fd, static_cast<uint32_t>(p), static_cast<uint32_t>(added));
        if (ok && added < 0) ok = FDRemoveBlock(fd, static_cast<uint32_t>(p), static_cast<uint32_t>(-added));
        ok = ok && FDWriteAt(fd, static_cast<uint32_t>(p), b, static_cast<uint32_t>(n.end));
        p += n.end;
        // The table's end follows each record's growth, so later layouts are checked against the
        // right limit.
        end = static_cast<uint64_t>(static_cast<int64_t>(end) + added);
        growth += added;
    }
    table->flags = newFlags;
    // The new flags byte sits at offset 6 of the header, after the size and count.
    if (ok) ok = TableGrew(table, growth, 0) && FDWriteAt(fd, static_cast<uint32_t>(place.position + 6), &table->flags, 1);
    if (!EndEdit(table, ok)) {
        // On failure the cached flags go back to the old ones, matching the rolled-back file.
        table->flags = oldFlags;
        return false;
    }
    ResetRecord(&table->record);
    ForgetSubRecords(table);
    // The former current record is loaded again without decoding.
    return current < 0 || WalkTo(table, static_cast<uint32_t>(current), false);
}

}  // namespace

bool cstdTFGAddExt(TCstdTable* table, TCstdTable* sub) {
    if (!table || !sub || !cstdTableGet(table)) return false;
    // An empty table, or one whose records already have a TFG, needs no conversion.
    if (table->count == 0 || (table->flags & kCstdTFG)) return cstdTFGAdd(table, sub);
    if (!ConvertRecords(table, static_cast<uint8_t>(table->flags | kCstdTFG))) return false;
    const int32_t current = table->record.index;
    if (!cstdTFGAdd(table, sub)) return false;
    // cstdTFGAdd does not reload the record, so the current record is loaded again here.
    return current < 0 || WalkTo(table, static_cast<uint32_t>(current), false);
}

bool cstdLFGDeclare(TCstdTable* table) {
    if (!table || !cstdTableGet(table)) return false;
    if (table->flags & kCstdLFG) return true;
    // An empty table has no records to lay out again; the flag is set in memory only.
    if (table->count == 0) {
        table->flags |= kCstdLFG;
        return true;
    }
    if (!(table->flags & (kCstdSFG | kCstdTFG))) return false;
    return ConvertRecords(table, static_cast<uint8_t>(table->flags | kCstdLFG));
}

bool cstdRecordSetLFG(TCstdRecord* record, const uint8_t* bytes, uint32_t length) {
    if (!record || !record->table || (length && !bytes)) return false;
    TCstdTable* t = record->table;
    Place place;
    if (!(t->flags & kCstdLFG) || !ReadHeader(t, &place) || record->position < 0 || record->index < 0 ||
        static_cast<uint32_t>(record->index) >= t->count)
        return false;
    TFileDesc* fd = FdOf(t);
    Layout old;
    if (!ReadLayout(fd, t->flags, static_cast<uint64_t>(record->position), TableEnd(place, t->size), &old))
        return false;
    // The SFG and TFG keep their lengths; only the LFG changes.
    const Layout next = Compute(t->flags, old.position, old.sfgLength, length, old.tfgLength);
    const int64_t delta = static_cast<int64_t>(next.end) - static_cast<int64_t>(old.end);
    if (next.end - next.position > INT32_MAX) return false;
    if (!BeginEdit(t, old.position)) return false;
    bool ok = true;
    // The area keeps its start: bytes go in at its start or out from within it.
    if (length > old.lfgLength) ok = FDInsertBlock(fd, static_cast<uint32_t>(old.lfgAt), length - old.lfgLength);
    if (length < old.lfgLength) ok = FDRemoveBlock(fd, static_cast<uint32_t>(old.lfgAt), old.lfgLength - length);
    if (ok && HasSizeField(t->flags)) ok = Write32(fd, next.position, next.size);
    if (ok && HasLfgField(t->flags)) ok = Write32(fd, next.lfgLengthAt, length);
    if (ok && length) ok = FDWriteAt(fd, static_cast<uint32_t>(next.lfgAt), bytes, length);
    if (ok && delta != 0) ok = TableGrew(t, delta, 0);
    if (!EndEdit(t, ok)) return false;
    record->size = next.size;
    record->lfgLength = length;
    QX_ASSERT(RecordAgrees(*record, t->flags));
    // The TFG follows the LFG, so cached sub-table records move by delta.
    for (uint16_t i = 0; i < t->subCount; ++i) ShiftRecords(t->subTables[i], delta);
    return true;
}

bool cstdTFGRemove(TCstdTable* table) {
    if (!table || table->subCount == 0) return false;
    // Only the last sub-table is unlinked, in memory; the table's flags and file are unchanged.
    TCstdTable* sub = table->subTables[--table->subCount];
    sub->parent = nullptr;
    // The array is freed once no sub-table is left.
    if (table->subCount == 0) QX_MemFree(&table->subTables);
    return true;
}

bool cstdRecordLFG(TCstdRecord* record, uint32_t* offset, uint32_t* length) {
    if (!record || !record->table || record->position < 0 || !(record->table->flags & kCstdLFG)) return false;
    // The offset is a file offset from the cached record, not re-read.
    const Layout l = CurrentLayout(record->table);
    if (offset) *offset = static_cast<uint32_t>(l.lfgAt);
    if (length) *length = l.lfgLength;
    return true;
}

void cstdTableClose(TCstdTable* table, bool closeFile) {
    if (!table) return;
    // Sub-tables are closed and unlinked last first, each closing its own sub-tables first.
    while (table->subCount > 0) {
        TCstdTable* sub = table->subTables[table->subCount - 1];
        cstdTableClose(sub, false);
        cstdTFGRemove(table);
    }
    // Only a top-level table closes the file, and only when asked.
    if (closeFile && !table->parent && table->fd) FDClose(table->fd);
    table->size = 0;
    table->count = 0;
    table->flags = kCstdSFG;
    ResetRecord(&table->record);
}

bool cstdValidateBytes(const uint8_t* bytes, uint32_t length, uint32_t* tableLength) {
    if (!bytes) return false;
    uint64_t end = 0;
    // The bytes are checked as a table at offset 0. Bytes after it are allowed; tableLength tells
    // where it ends (4 + its size).
    if (!ValidateAt(Source(bytes, length), 0, length, 0, &end)) return false;
    if (tableLength) *tableLength = static_cast<uint32_t>(end);
    return true;
}

bool cstdTableLoad(TCstdTable* table, const uint8_t* content, uint32_t size) {
    Place place;
    // Loads only into an empty table. The content is count, flags and records, without the 4-byte
    // size field.
    if (!table || !ReadHeader(table, &place) || table->size != 0) return false;
    if (size == 0) return true;
    if (size < 3 || !content || size > INT32_MAX) return false;
    TFileDesc* fd = FdOf(table);
    if (!BeginEdit(table, place.position)) return false;
    const uint8_t oldFlags = table->flags;
    // The flags come from the content's third byte, since the records are laid out for them.
    table->flags = content[2];  // the records are laid out for these flags
    bool ok = ValidFlags(table->flags);
    if (ok && place.present) ok = FDInsertBlock(fd, static_cast<uint32_t>(place.position + 4), size);
    // An absent sub-table first gets its header through FillTFG. A top-level table at the file's
    // end is written in place.
    if (ok && !place.present && table->parent) ok = FillTFG(table->parent) && PlaceOf(table, &place) && place.present &&
                                                    FDInsertBlock(fd, static_cast<uint32_t>(place.position + 4), size);
    // The flags byte is written again and TableGrew writes the size and the content's count,
    // carrying the growth up.
    ok = ok && FDWriteAt(fd, static_cast<uint32_t>(place.position + 4), content, size) &&
         FDWriteAt(fd, static_cast<uint32_t>(place.position + 6), &table->flags, 1) &&
         TableGrew(table, size, static_cast<int32_t>(Get16(content)));
    if (!EndEdit(table, ok)) {
        table->flags = oldFlags;
        return false;
    }
    return true;
}

bool cstdTransactionStart(TCstdTable* table) { return table != nullptr; }
bool cstdTransactionCommit(TCstdTable* table) { return table != nullptr; }
bool cstdTransactionRollBack(TCstdTable* table) { return table != nullptr; }
