// CSTD packets: one table wrapped in a communication header and an
// application header, at an offset of a record file (layout in qx_cstd.h).
// The packet size is what its parts add up to, and a packet read from a file
// is accepted only when it does: both header lengths are checked against the
// packet size before either header is read, and the table inside is
// validated as a whole. Changing the application header's length moves the
// table and is journaled like every other edit that moves bytes.
#include "storage/qx_cstd.h"

#include <cstring>

#include "core/qx_arena_buffer.h"
#include "core/qx_assert.h"
#include "storage/qx_cstd_internal.h"
#include "storage/qx_file.h"

using namespace cstd_detail;

// Sets every field back to its value-initialized state; a null header is ignored.
void cstdCommHdrInit(TCstdCommHdr* header) {
    if (header) *header = TCstdCommHdr{};
}

// The length counts only the header bytes after its own 2-byte length field. AppHeaderAt relies on
// this when it steps over the header, and cstdPacketSize adds it as is. A null header reads as 0.
uint16_t cstdCommHdrSize(const TCstdCommHdr* header) { return header ? header->length : 0; }

namespace {

// The communication header's fields as bytes, in their written order.
void CommBytes(const TCstdCommHdr& h, uint8_t out[12]) {
    // Byte order in the file: five single-byte fields at 0..4, a 16-bit little-endian value at
    // 5..6, posType at 7, and the four posVersion bytes at 8..11.
    out[0] = h.appID;
    out[1] = h.netID;
    out[2] = h.dataPacketID;
    out[3] = h.msgVersion;
    out[4] = h.ruf;
    Put16(out + 5, 15742);
    out[7] = h.posType;
    std::memcpy(out + 8, h.posVersion, 4);
}

// A negative position is read as offset 0, so the offset helpers never see a negative value.
uint64_t PacketStart(const TCstdPacket* p) { return p->position < 0 ? 0 : static_cast<uint64_t>(p->position); }
// Steps over the 4-byte packet size, the 2-byte comm length, the comm bytes and the 2-byte app
// length. Example: a packet at 100 with comm.length 12 has its app length field at 118 and its app
// bytes at 120.
uint64_t AppHeaderAt(const TCstdPacket* p) { return PacketStart(p) + 4 + 2 + p->comm.length + 2; }

}  // namespace

bool cstdCommHdrSet(TCstdPacket* packet) {
    // A length under 7 is refused because the 16-bit field at bytes 5..6 would not fit. Nothing is
    // moved: the length written must already match the room the file gives the header.
    if (!packet || !packet->fd || packet->comm.length < 7) return false;
    uint8_t bytes[12];
    CommBytes(packet->comm, bytes);
    // At most 12 bytes are written. With length 8, bytes 0..7 go out, through posType. With length
    // 20, bytes 12..19 in the file are left as they are.
    const uint32_t n = packet->comm.length < 12 ? packet->comm.length : 12;
    uint8_t length[2];
    Put16(length, packet->comm.length);
    return FDWriteAt(packet->fd, static_cast<uint32_t>(PacketStart(packet) + 4), length, 2) &&
           FDWriteAt(packet->fd, static_cast<uint32_t>(PacketStart(packet) + 6), bytes, n);
}

// Fields the stored length does not cover keep their previous values. Example: length 6 sets appID
// through ruf; byte 5 is read, but commLayoutVersion needs n >= 7, so it stays as it was.
bool cstdCommHdrGet(TCstdPacket* packet) {
    if (!packet || !packet->fd) return false;
    uint32_t length;
    if (!Read16(packet->fd, PacketStart(packet) + 4, &length)) return false;
    uint8_t bytes[12] = {};
    const uint32_t n = length < 12 ? length : 12;
    if (n && !FDReadAt(packet->fd, static_cast<uint32_t>(PacketStart(packet) + 6), bytes, n)) return false;
    TCstdCommHdr& h = packet->comm;
    h.length = static_cast<uint16_t>(length);
    uint8_t* fields[] = {&h.appID, &h.netID, &h.dataPacketID, &h.msgVersion, &h.ruf};
    for (uint32_t i = 0; i < 5 && i < n; ++i) *fields[i] = bytes[i];
    if (n >= 7) h.commLayoutVersion = static_cast<uint16_t>(Get16(bytes + 5));
    if (n >= 8) h.posType = bytes[7];
    for (uint32_t i = 0; i < 4 && 8 + i < n; ++i) h.posVersion[i] = bytes[8 + i];
    return true;
}

// Nothing is read or written here. The callback is called with 1 to decode read bytes into value
// and with 0 to encode value into bytes (see cstdAppHdrGet and cstdAppHdrSet).
void cstdAppHdrInit(TCstdPacket* packet, void* value, QxRecordIOFn io, uint16_t length) {
    if (!packet) return;
    packet->appValue = value;
    packet->appIO = io;
    packet->appLength = length;
}

uint16_t cstdAppHdrSize(const TCstdPacket* packet) { return packet ? packet->appLength : 0; }

// The length's offset depends on the cached comm.length, so the communication header must be
// current first. With length 0 or no callback, only the length is stored.
bool cstdAppHdrGet(TCstdPacket* packet) {
    if (!packet || !packet->fd) return false;
    uint32_t length;
    if (!Read16(packet->fd, AppHeaderAt(packet) - 2, &length)) return false;
    packet->appLength = static_cast<uint16_t>(length);
    if (length == 0 || !packet->appIO) return true;
    // A failed allocation shows as null data and turns into a failed read.
    ArenaBuffer bytes(length);
    return bytes.data() && FDReadAt(packet->fd, static_cast<uint32_t>(AppHeaderAt(packet)), bytes.data(), length) &&
           packet->appIO(bytes.data(), length, packet->appValue, 1);
}

// Writes the length field, then the encoded bytes in place. No bytes are inserted or removed, so a
// changed length must go through cstdAppHdrUpdate. Without a callback, the buffer is written
// unencoded.
bool cstdAppHdrSet(TCstdPacket* packet) {
    if (!packet || !packet->fd) return false;
    uint8_t length[2];
    Put16(length, packet->appLength);
    if (!FDWriteAt(packet->fd, static_cast<uint32_t>(AppHeaderAt(packet) - 2), length, 2)) return false;
    if (packet->appLength == 0) return true;
    ArenaBuffer bytes(packet->appLength);
    return bytes.data() && (!packet->appIO || packet->appIO(bytes.data(), packet->appLength, packet->appValue, 0)) &&
           FDWriteAt(packet->fd, static_cast<uint32_t>(AppHeaderAt(packet)), bytes.data(), packet->appLength);
}

// When the stored length equals the new one, this only rewrites the header. Otherwise bytes are
// inserted or removed at the end of the area, so the area keeps its start and the table after it
// moves. Example: old 10, new 16 inserts 6 bytes at at+10, grows the packet size by 6 and moves
// the table position by 6.
bool cstdAppHdrUpdate(TCstdPacket* packet, uint16_t length) {
    if (!packet || !packet->fd) return false;
    uint32_t old;
    if (!Read16(packet->fd, AppHeaderAt(packet) - 2, &old)) return false;
    if (old == length) {
        packet->appLength = length;
        return cstdAppHdrSet(packet);
    }
    // Everything from the packet start on can move or be rewritten, so the whole rest of the file
    // goes into the journal.
    const QxRegion all{static_cast<uint32_t>(PacketStart(packet)), FileLength(packet->fd)};
    if (!FDJournalBegin(packet->fd, &all, 1)) return false;
    const auto at = static_cast<uint32_t>(AppHeaderAt(packet));
    bool ok = length > old ? FDInsertBlock(packet->fd, at + old, length - old)
                           : FDRemoveBlock(packet->fd, at + length, old - length);
    packet->appLength = length;
    ok = ok && cstdAppHdrSet(packet) && cstdPacketChangeSize(packet, static_cast<int32_t>(length) - static_cast<int32_t>(old)) &&
         cstdPacketUpdateRef(packet);
    // The journal is rolled back only if it is still open, so after any failure none is left
    // behind (asserted).
    if (ok && FDJournalEnd(packet->fd)) return true;
    if (packet->fd->journal) FDJournalRollback(packet->fd);
    QX_ASSERT(!packet->fd->journal);
    return false;
}

// The result comes from the cached comm.length and appLength, so this must run again after either
// one changes.
bool cstdPacketUpdateRef(TCstdPacket* packet) {
    if (!packet || !packet->table) return false;
    packet->table->position = static_cast<int64_t>(AppHeaderAt(packet) + packet->appLength);
    return true;
}

// An offset past the file's end falls back to 0. The table and packet are linked both ways, and
// the table's current record is cleared.
bool cstdPacketInit(TCstdPacket* packet, TCstdTable* table, TFileDesc* fd, uint32_t offset) {
    if (!packet || !table || !fd || !FDOpen(fd, QX_O_CREATE)) return false;
    packet->fd = fd;
    packet->table = table;
    const uint32_t length = FileLength(fd);
    packet->position = offset > length ? 0 : offset;
    table->fd = fd;
    table->packet = packet;
    table->record.table = table;
    cstdRecordReset(&table->record);
    // With fewer than 4 bytes at the start, a new packet exists only in memory. Nothing is written
    // until cstdPacketSet. With empty headers its size works out to appLength + 8.
    if (PacketStart(packet) + 4 > length) {
        // No packet there yet: a new one with an empty table.
        packet->comm = TCstdCommHdr{};
        table->size = 0;
        table->count = 0;
        packet->size = 0;
        cstdPacketUpdateRef(packet);
        packet->size = cstdPacketSize(packet);
        return true;
    }
    return cstdPacketGet(packet);
}

// The size must fit in the file, then each header length must fit in what is left, before any
// header is parsed. Example: size 30 with comm length 12 allows an app length of at most 10.
bool cstdPacketGet(TCstdPacket* packet) {
    if (!packet || !packet->fd || !packet->table) return false;
    uint32_t size;
    const uint64_t start = PacketStart(packet);
    if (!Read32(packet->fd, start, &size) || start + 4 + size > FileLength(packet->fd)) return false;
    packet->size = size;
    // The lengths must lie inside the packet before anything is read.
    uint32_t commLength, appLength;
    // size < 8 is refused because the two 2-byte lengths and the table's 4-byte size field are
    // always present.
    if (size < 8 || !Read16(packet->fd, start + 4, &commLength) || commLength > size - 8) return false;
    if (!Read16(packet->fd, start + 6 + commLength, &appLength) || appLength > size - 8 - commLength) return false;
    if (!cstdCommHdrGet(packet) || !cstdAppHdrGet(packet) || !cstdPacketUpdateRef(packet)) return false;
    TCstdTable* t = packet->table;
    if (!cstdTableGet(t) || !cstdTableValidate(t)) return false;
    // The parts must add up exactly. Example: size 30, comm 12, app 6 leaves table size 4. An
    // exact sum also rules out stray bytes inside the packet.
    if (size != t->size + appLength + commLength + 8) return false;
    // The record now holds what the file says: its parts add up to its size.
    QX_ASSERT(packet->comm.length == commLength && packet->appLength == appLength &&
              packet->size == cstdPacketSize(packet));
    return true;
}

// Recomputes the size from its parts, then writes the size, comm header, app header, table
// position and table header in that order. Only headers are written: the bytes must already lie
// where the headers say.
bool cstdPacketSet(TCstdPacket* packet) {
    if (!packet || !packet->fd || !packet->table) return false;
    packet->size = cstdPacketSize(packet);
    const bool ok = Write32(packet->fd, PacketStart(packet), packet->size) && cstdCommHdrSet(packet) &&
                    cstdAppHdrSet(packet) && cstdPacketUpdateRef(packet) && cstdTableSet(packet->table);
    // The table starts right after the application header.
    QX_ASSERT(!ok || static_cast<uint64_t>(packet->table->position) == AppHeaderAt(packet) + packet->appLength);
    return ok;
}

uint32_t cstdPacketSize(TCstdPacket* packet) {
    if (!packet || !packet->table) return 0;
    // 8 is the two 2-byte header lengths plus the table's 4-byte size field. Example: table 40,
    // app 6, comm 12 gives 66.
    return packet->table->size + packet->appLength + packet->comm.length + 8;
}

// A result below 0 or above 32 bits is refused before anything is written. Example: size 30 with
// delta -6 writes 24.
bool cstdPacketChangeSize(TCstdPacket* packet, int32_t delta) {
    if (!packet || !packet->fd) return false;
    const int64_t size = int64_t{packet->size} + delta;
    if (size < 0 || size > UINT32_MAX) return false;
    packet->size = static_cast<uint32_t>(size);
    return Write32(packet->fd, PacketStart(packet), packet->size);
}

void cstdPacketClose(TCstdPacket* packet) {
    if (!packet) return;
    // The table is closed without closing the file; the packet closes the file itself just after.
    if (packet->table) cstdTableClose(packet->table, false);
    if (packet->fd) FDClose(packet->fd);
    packet->fd = nullptr;
    packet->table = nullptr;
}
