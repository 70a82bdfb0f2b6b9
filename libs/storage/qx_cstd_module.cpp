// The CSTD module: packets exchanged with the host, held in memory. A packet
// is, little-endian:
//   packet size        32-bit  bytes after this field
//   comm header length 16-bit  12 when written here
//   comm header                appID, netID, dataPacketID, msgVersion, ruf
//                              (1 byte each), commLayoutVersion (2),
//                              posType (1), posVersion (4)
//   app header length  16-bit, then the application header
//   table size         32-bit
//   record count       16-bit  1
//   flags              8-bit   0x80, or 0xA0 once a DB is attached
//   record size        32-bit  only when the flags are not 0x80 alone
//   SFG length         16-bit, then the record structure's encoding
//   LFG length         32-bit  only with flags 0x40 and 0x20
//   attached tables            each as transferred: 32-bit size s, s bytes
// A packet read by unPack is checked whole (lengths against the bytes,
// every attached table against the layout) before any structure or
// attached DB is changed.
#include <cstring>

#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "storage/qx_file.h"
#include "storage/qx_record_codec.h"
#include "storage/qx_stream.h"
#include "libs/storage/qx_db_module.h"
#include "vm/type_convert.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "vm/natives.h"

namespace {

constexpr const char* kCstdUrl = "package://libs#db/cstd.wmlsc";
constexpr const char* kCommDefinition =
    "{appID:byte;netID:byte;dataPacketID:byte;msgVersion:byte;ruf:byte;commLayoutVersion:date;posType:byte;"
    "posVersion:version}";
constexpr uint16_t kCommLayoutVersion = 15742;  // 30/11/2010

// Per-object state of a CSTD external: the three structure cells that form the packet header, the
// DBs whose tables follow it, and the sizes ComputeSizes last derived; pack and size recompute
// these sizes before they use them.
struct QxCstd {
    WmlsExternal* self;
    WmlsValue comm;       // communication header structure
    WmlsValue appHeader;  // application header structure
    WmlsValue record;     // record structure
    // Grows by one slot on each attachDB and never shrinks; each slot holds one reference, which
    // WmlsLibCSTDDestroy releases.
    WmlsValue* attached;  // DB externals, one reference each
    uint16_t attachedCount;
    // Starts as kCstdSFG in create; attachDB adds kCstdTFG, and unPack replaces it with the flags
    // read from a packet.
    uint8_t flags;
    // Sizes of the last computation.
    uint16_t commLength;
    uint16_t appLength;
    uint32_t sfgLength;
    uint32_t tfgLength;
    uint32_t recordSize;
    uint32_t tableSize;
    uint32_t packetSize;
};

// Copies the value into the cell and, when it is an external, adds one reference so the object
// outlives the caller's own cell; cells filled this way are released through Drop.
void Hold(WmlsValue* cell, const WmlsValue* value) {
    wiValueCopy(cell, value);
    if (WmlsExternal* e = wiExternalOf(cell)) ++e->refs;
}

void Drop(WmlsValue* cell) { wiValueRelease(cell, true); }

// Destroy callback of the external: releases every attached DB reference, the slot array and the
// three structure cells, then frees the object itself.
void WmlsLibCSTDDestroy(void* object) {
    auto* c = static_cast<QxCstd*>(object);
    for (uint16_t i = 0; i < c->attachedCount; ++i) Drop(&c->attached[i]);
    QX_MemFree(&c->attached);
    Drop(&c->appHeader);
    Drop(&c->record);
    Drop(&c->comm);
    QX_Delete(c);
}

// Null for a non-external, for an external of another kind and for one without an object, so every
// native can reject a wrong first argument with one test.
QxCstd* CstdOf(const WmlsValue* v) {
    const WmlsExternal* e = wiExternalOf(v);
    return e && e->kind == WMLS_EXT_CSTD && e->object ? static_cast<QxCstd*>(e->object) : nullptr;
}

// A structure cell from a structure (shared) or a definition text (built).
bool StructureCell(WmlsValue* cell, const WmlsValue* value) {
    // The cell is made invalid first, so the caller can Drop it whichever path is taken.
    cell->type = WMLS_INVALID;
    cell->off = 0;
    if (WS_StructOf(value)) {
        Hold(cell, value);
        return true;
    }
    // A value that is neither a structure nor text gives false, and create then fails.
    if (value->type != WMLS_STRING) return false;
    WmlsValue args[1];
    wiValueCopy(&args[0], value);
    WmlsValue built{};
    built.type = WMLS_INVALID;
    // The text goes to the struct library's create native through a temporary argument array; its
    // result is copied into the cell with a reference, and the temporaries are then released.
    WmlsLibStructCreate(args, &built);
    wiValueRelease(&args[0], false);
    Hold(cell, &built);  // invalid when the text did not parse
    wiValueRelease(&built, false);
    return true;
}

// False when the structure has no field of that name or rejects the value.
bool SetInteger(WS_Struct* s, const char* field, int32_t value) {
    WmlsValue v{};
    v.type = WMLS_INVALID;
    wiSetInteger(&v, value);
    return WS_SetFieldByName(s, field, &v) != nullptr;
}

// Bytes of one record after its flags and record-size field: each present part plus the length
// field that comes before it. SFG alone with sfg 10 gives 12; SFG|TFG with sfg 10 and tfg 30 gives
// 12 + 30 = 42, because the TFG length field exists only when the flags are TFG alone; LFG alone
// with lfg 5 gives 9.
uint32_t RecordSizeOf(uint8_t flags, uint32_t sfg, uint32_t lfg, uint32_t tfg) {
    uint32_t size = 0;
    if (flags & kCstdSFG) size += sfg + 2;
    // With SFG set and TFG clear, the LFG has no length field and runs to the end of the record,
    // and CheckPacket reads it the same way.
    if (flags & kCstdLFG) size += lfg + ((!(flags & kCstdSFG) || (flags & kCstdTFG)) ? 4 : 0);
    if (flags & kCstdTFG) size += tfg + (flags == kCstdTFG ? 4 : 0);
    return size;
}

// "size": every length computed again from the structures and the attached tables.
void ComputeSizes(QxCstd* c) {
    // Create fails without a communication header structure, so it is not tested for null here.
    c->commLength = WS_IOSize(WS_StructOf(&c->comm));
    WS_Struct* app = WS_StructOf(&c->appHeader);
    WS_Struct* rec = WS_StructOf(&c->record);
    c->appLength = app ? WS_IOSize(app) : 0;
    c->sfgLength = (c->flags & kCstdSFG) && rec ? WS_IOSize(rec) : 0;
    c->tfgLength = 0;
    // Each attached table travels with its 32-bit size prefix, hence the added 4. LFG bytes are
    // not carried in a packet, so 0 is passed for them below.
    for (uint16_t i = 0; i < c->attachedCount; ++i) c->tfgLength += WmlsLibDBSize(&c->attached[i]) + 4;
    c->recordSize = RecordSizeOf(c->flags, c->sfgLength, 0, c->tfgLength);
    // The 3 covers the record count and the flags byte; the 4 is the record-size field, present
    // unless the flags are SFG alone.
    c->tableSize = c->recordSize + 3 + (c->flags != kCstdSFG ? 4 : 0);
    // The 8 covers the two 16-bit header lengths and the 32-bit table size. With a 12-byte comm
    // header, no app header and a 10-byte SFG alone, the record is 12, the table 15 and the packet
    // 35, so 39 bytes with the leading size field.
    c->packetSize = c->tableSize + c->appLength + c->commLength + 8;
}

// A cursor over the bytes of a packet: every step checks the bounds.
struct Cursor {
    uint8_t* bytes;
    uint32_t length;
    uint32_t at = 0;
    // The ok flag is sticky, so a caller can run a whole sequence of steps and test it once at the
    // end; after any failure every Take returns null and every Get returns 0.
    bool ok = true;

    uint8_t* Take(uint32_t n) {
        // n is compared with the bytes that remain, rather than at + n with length, so a huge n
        // cannot wrap around.
        if (!ok || n > length - at) {
            ok = false;
            return nullptr;
        }
        uint8_t* p = bytes + at;
        at += n;
        return p;
    }
    void Put(uint32_t v, uint32_t width) {
        if (uint8_t* p = Take(width))
            for (uint32_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t Get(uint32_t width) {
        uint32_t v = 0;
        if (const uint8_t* p = Take(width))
            for (uint32_t i = 0; i < width; ++i) v |= uint32_t{p[i]} << (8 * i);
        return v;
    }
    // A structure's encoding of exactly n bytes.
    void Struct(WS_Struct* s, uint32_t n, uint8_t direction) {
        // Direction 0 encodes the structure into the bytes and 1 decodes from them; an empty part
        // takes no bytes and needs no structure.
        if (n == 0) return;
        uint8_t* p = Take(n);
        if (p && !WS_IO(p, n, s, direction)) ok = false;
    }
};

// The whole packet with its size field, minus the attached tables that pack appends after the
// header; the 35-byte packet with nothing attached gives 39.
uint32_t HeaderLength(const QxCstd* c) { return c->packetSize + 4 - c->tfgLength; }

// The header part of a packet (everything before the attached tables).
bool EncodeHeader(QxCstd* c, uint8_t* bytes, uint32_t length) {
    // Writes in packet order. A structure that encodes to more or fewer bytes than ComputeSizes
    // found either clears out.ok or leaves at short of length, and the encoding is refused. The
    // LFG is not carried, so only its zero length field is written, and only when the layout has
    // one.
    Cursor out{bytes, length};
    out.Put(c->packetSize, 4);
    out.Put(c->commLength, 2);
    out.Struct(WS_StructOf(&c->comm), c->commLength, 0);
    out.Put(c->appLength, 2);
    out.Struct(WS_StructOf(&c->appHeader), c->appLength, 0);
    out.Put(c->tableSize, 4);
    out.Put(1, 2);
    out.Put(c->flags, 1);
    if (c->flags != kCstdSFG) out.Put(c->recordSize, 4);
    if (c->flags & kCstdSFG) {
        out.Put(c->sfgLength, 2);
        out.Struct(WS_StructOf(&c->record), c->sfgLength, 0);
    }
    if ((c->flags & kCstdLFG) && (c->flags & kCstdTFG)) out.Put(0, 4);
    return out.ok && out.at == length;
}

// A received packet, checked whole before anything is changed.
struct Received {
    // Pointers into the caller's bytes, plus the layout values CheckPacket found; ApplyPacket uses
    // them while those bytes are still alive.
    const uint8_t* commBytes = nullptr;
    const uint8_t* appBytes = nullptr;
    const uint8_t* sfgBytes = nullptr;
    uint32_t commLength = 0, appLength = 0, sfgLength = 0;
    uint8_t flags = 0;
    uint32_t packetSize = 0;
    // The attached tables: offsets of each in the bytes.
    uint32_t tablesAt = 0;
};

// Walks the packet with the same layout rules as EncodeHeader and RecordSizeOf and returns false
// as soon as a length does not fit or add up; it writes only into r.
bool CheckPacket(const uint8_t* bytes, uint32_t length, uint16_t attachedCount, Received* r) {
    Cursor in{const_cast<uint8_t*>(bytes), length};
    r->packetSize = in.Get(4);
    // The declared size must fit in the bytes after the size field; bytes beyond the packet are
    // allowed and ignored.
    if (!in.ok || r->packetSize > length - 4) return false;
    in.length = r->packetSize + 4;  // nothing past the packet is read
    r->commLength = in.Get(2);
    r->commBytes = in.Take(r->commLength);
    r->appLength = in.Get(2);
    r->appBytes = in.Take(r->appLength);
    const uint32_t tableSize = in.Get(4);
    if (!in.ok) return false;
    const uint32_t tableStart = in.at;
    if (tableSize > in.length - tableStart) return false;
    // A packet without a table carries no flags and no record; it is accepted only when no DB is
    // attached and nothing follows.
    if (tableSize == 0) {
        r->flags = kCstdSFG;
        r->tablesAt = in.at;
        return attachedCount == 0 && in.at == in.length;
    }
    const uint32_t count = in.Get(2);
    r->flags = static_cast<uint8_t>(in.Get(1));
    // The record count must be exactly one, the low five flag bits must be clear, and at least one
    // of the top three must be set.
    if (!in.ok || count != 1 || (r->flags & 0x1F) || !(r->flags & 0xE0)) return false;
    const uint8_t f = r->flags;
    uint32_t recordSize = 0;
    if (f != kCstdSFG) recordSize = in.Get(4);
    if (f & kCstdSFG) {
        r->sfgLength = in.Get(2);
        r->sfgBytes = in.Take(r->sfgLength);
        // With SFG alone there is no record-size field, so the record is the SFG plus its 2-byte
        // length: an sfg of 10 gives 12.
        if (f == kCstdSFG) recordSize = r->sfgLength + 2;
    }
    if (!in.ok) return false;
    // The rest of the record: LFG then TFG, within the record size.
    const uint32_t recordStart = tableStart + 3 + (f != kCstdSFG ? 4 : 0);
    // The table size must equal the record plus the 3 or 7 bytes between table start and record
    // start; for example, SFG|TFG with a 42-byte record needs a table size of 49.
    if (recordSize > in.length - recordStart || tableSize != recordSize + (recordStart - tableStart)) return false;
    const uint32_t recordEnd = recordStart + recordSize;
    uint32_t lfg = 0;
    if (f & kCstdLFG) {
        // The same length-field rule as RecordSizeOf; without a field the LFG takes the rest of
        // the record.
        if ((f & kCstdTFG) || !(f & kCstdSFG)) lfg = in.Get(4);
        else lfg = recordEnd - in.at;
        if (!in.ok || lfg > recordEnd - in.at) return false;
        in.at += lfg;
    }
    // The TFG length field exists only when the flags are TFG alone, and it must cover exactly
    // what is left of the record.
    if ((f & kCstdTFG) && f == kCstdTFG) {
        const uint32_t tfg = in.Get(4);
        if (!in.ok || tfg != recordEnd - in.at) return false;
    }
    // Without attached tables, the record must be used up exactly.
    if (!(f & kCstdTFG) && in.at != recordEnd) return false;
    r->tablesAt = in.at;
    // Every attached DB gets one whole, consistent table.
    uint32_t at = in.at;
    for (uint16_t i = 0; i < attachedCount; ++i) {
        uint32_t tableLength = 0;
        // Each table's own size prefix is checked by cstdValidateBytes, and the table must end
        // inside the record.
        if (at >= recordEnd || !cstdValidateBytes(bytes + at, recordEnd - at, &tableLength)) return false;
        at += tableLength;
    }
    // The packet must end exactly where the record ends.
    return in.at <= recordEnd && in.length == recordEnd;
}

// Takes a checked packet over: structures decoded, attached DBs filled.
bool ApplyPacket(QxCstd* c, const uint8_t* bytes, const Received& r) {
    // An empty part succeeds without a structure; a non-empty part needs a structure to decode
    // into.
    auto decode = [](WmlsValue* cell, const uint8_t* p, uint32_t n) {
        if (n == 0) return true;
        WS_Struct* s = WS_StructOf(cell);
        return s && WS_IO(const_cast<uint8_t*>(p), n, s, 1);
    };
    // Parts are decoded in packet order, and decoding stops at the first failure.
    bool ok = decode(&c->comm, r.commBytes, r.commLength) && decode(&c->appHeader, r.appBytes, r.appLength) &&
              decode(&c->record, r.sfgBytes, r.sfgLength);
    c->flags = r.flags;
    uint32_t at = r.tablesAt;
    // Tables lie back to back from tablesAt and go to the attached DBs in attachment order. Each
    // is validated again to learn its length, and the loop stops at the first failure.
    for (uint16_t i = 0; ok && i < c->attachedCount; ++i) {
        uint32_t tableLength = 0;
        ok = cstdValidateBytes(bytes + at, r.packetSize + 4 - at, &tableLength) &&
             WmlsLibDBCopyFromBytes(WmlsDbOf(&c->attached[i]), bytes + at, tableLength);
        at += tableLength;
    }
    return ok;
}

// ---- natives -------------------------------------------------------------------------------------

int CstdCreate(WmlsValue* args, WmlsValue* result) {
    // Arguments are the application header and the record structure, each a structure or a
    // definition text. The result is a new CSTD external, or invalid on any failure; the native
    // returns 0 either way.
    wiSetInvalid(result);
    const bool appOk = WS_StructOf(&args[0]) || args[0].type == WMLS_STRING;
    const bool recOk = WS_StructOf(&args[1]) || args[1].type == WMLS_STRING;
    if (!appOk || !recOk) return 0;
    auto* c = QX_New<QxCstd>();
    if (!c) return 0;
    c->flags = kCstdSFG;
    // The communication header is built here from the fixed definition; the script cannot supply
    // it.
    WS_Struct* comm = WS_CreateStruct(kCommDefinition, nullptr);
    WmlsValue commCell{};
    commCell.type = WMLS_INVALID;
    bool ok = comm && WS_StructToExternal(comm, &commCell);
    // Hold takes the reference for c->comm, so releasing the temporary cell afterwards leaves the
    // object owning the structure.
    if (ok) Hold(&c->comm, &commCell);
    wiValueRelease(&commCell, false);
    ok = ok && StructureCell(&c->appHeader, &args[0]) && StructureCell(&c->record, &args[1]);
    if (ok) {
        WS_Struct* s = WS_StructOf(&c->comm);
        // Without a programVersion service, the version field falls back to the constant shown.
        const uint32_t version = QX_Services().programVersion ? QX_Services().programVersion() : 0x01000000u;
        ok = SetInteger(s, "appID", 0) && SetInteger(s, "netID", 0) && SetInteger(s, "dataPacketID", 0) &&
             SetInteger(s, "msgVersion", 0) && SetInteger(s, "ruf", 0) &&
             SetInteger(s, "commLayoutVersion", kCommLayoutVersion) && SetInteger(s, "posType", 5) &&
             SetInteger(s, "posVersion", static_cast<int32_t>(version));
    }
    // On any failure, the half-built object is freed through the same destroy callback the
    // external would use.
    WmlsExternal* e = ok ? wiCreateExternal(c, WMLS_EXT_CSTD, WmlsLibCSTDDestroy) : nullptr;
    if (!e) {
        WmlsLibCSTDDestroy(c);
        return 0;
    }
    c->self = e;
    wiSetExternal(result, e);
    return 0;
}

// Only the low byte of the index selects the part: 0 is the communication header, 1 the
// application header, 2 the record; 257 selects the application header, and 3 selects nothing.
WmlsValue* PartCell(QxCstd* c, WmlsValue* part) {
    int32_t index = 0;
    if (!typed_lib::IntArg(part, &index)) return nullptr;
    switch (index & 0xFF) {
        case 0: return &c->comm;
        case 1: return &c->appHeader;
        case 2: return &c->record;
        default: return nullptr;
    }
}

// Arguments are the CSTD, a part index and a field name. The read goes to the struct library on
// copies of the part cell and the name, which are released afterwards without touching references.
int CstdGetField(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxCstd* c = CstdOf(&args[0]);
    WmlsValue* cell = c ? PartCell(c, &args[1]) : nullptr;
    if (!cell || !WS_StructOf(cell)) return 0;
    WmlsValue call[2];
    wiValueCopy(&call[0], cell);
    wiValueCopy(&call[1], &args[2]);
    WmlsLibStructGet(call, result);
    for (WmlsValue& v : call) wiValueRelease(&v, false);
    return 0;
}

// Arguments are the CSTD, a part index, a field name and a value; the result is forced to a
// boolean whatever the struct library returned.
int CstdSetField(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    QxCstd* c = CstdOf(&args[0]);
    WmlsValue* cell = c ? PartCell(c, &args[1]) : nullptr;
    if (!cell || !WS_StructOf(cell)) return 0;
    WmlsValue call[3];
    wiValueCopy(&call[0], cell);
    wiValueCopy(&call[1], &args[2]);
    wiValueCopy(&call[2], &args[3]);
    WmlsLibStructSet(call, result);
    for (WmlsValue& v : call) wiValueRelease(&v, false);
    if (result->type != WMLS_BOOLEAN) wiSetBoolean(result, false);
    return 0;
}

// The same DB can be attached more than once; each attach adds a slot and a reference, and there
// is no detach. The count stops at UINT16_MAX because it is 16 bits.
int CstdAttachDB(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    QxCstd* c = CstdOf(&args[0]);
    if (!c || !WmlsDbOf(&args[1]) || c->attachedCount == UINT16_MAX) return 0;
    void* grown = nullptr;
    if (!QX_MemRAlloc(c->attached, (c->attachedCount + 1u) * sizeof(WmlsValue), &grown)) return 0;
    c->attached = static_cast<WmlsValue*>(grown);
    Hold(&c->attached[c->attachedCount++], &args[1]);
    // Once any table is attached, TFG is set so that the next pack lays out the tables.
    c->flags |= kCstdTFG;
    wiSetBoolean(result, true);
    return 0;
}

// The second argument is a file stream, written at its current position, or a buffer, whose
// content is replaced. Sizes are recomputed first, so the header matches the tables as they are at
// this moment.
int CstdPack(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    QxCstd* c = CstdOf(&args[0]);
    const bool toStream = WmlsIsStreamFile(&args[1]);
    if (!c || (!toStream && !WmlsBufferIs(&args[1]))) return 0;
    ComputeSizes(c);
    const uint32_t headerLength = HeaderLength(c);
    auto* header = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    bool ok = header && LongBlobResize(header, headerLength) && EncodeHeader(c, header->data, headerLength);
    if (ok && toStream) {
        TFileDesc fd;
        ok = WmlsLoadFileDataFromStream(&fd, &args[1]) && QX_Write(fd.handle, header->data, headerLength) == 0;
        // Each table follows the header with its size prefix, written by the DB module's copy.
        for (uint16_t i = 0; ok && i < c->attachedCount; ++i) ok = WmlsLibDBCopyTo(&c->attached[i], &args[1]);
    } else if (ok) {
        TLongBlob* buffer = WmlsBufferGetBlob(&args[1]);
        auto* table = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
        WmlsValue tableBuffer{};
        tableBuffer.type = WMLS_INVALID;
        // A temporary buffer external wraps the blob so the DB module's copy can fill it; each
        // copy replaces the blob's content, which is then appended to the target.
        WmlsExternal* e = table ? WmlsBufferFromBlob(table) : nullptr;
        if (e) wiSetExternal(&tableBuffer, e);
        ok = e && LongBlobResize(buffer, headerLength);
        if (ok) std::memcpy(buffer->data, header->data, headerLength);
        for (uint16_t i = 0; ok && i < c->attachedCount; ++i) {
            ok = WmlsLibDBCopyTo(&c->attached[i], &tableBuffer);
            const uint32_t old = buffer->len;
            ok = ok && LongBlobResize(buffer, old + table->len);
            if (ok) std::memcpy(buffer->data + old, table->data, table->len);
        }
        // Once wrapped, the blob is released with the buffer cell; it is destroyed directly only
        // when wrapping failed.
        if (e) wiValueRelease(&tableBuffer, false);
        else TypeDestroy(QX_TYPE_LONGBLOB, &table);
        // A failed pack leaves the target buffer empty.
        if (!ok) LongBlobResize(buffer, 0);
    }
    TypeDestroy(QX_TYPE_LONGBLOB, &header);
    wiSetBoolean(result, ok);
    return 0;
}

// Accepts a buffer or a file stream; the result is true only when the whole packet was checked and
// applied.
int CstdUnPack(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    QxCstd* c = CstdOf(&args[0]);
    if (!c) return 0;
    if (WmlsBufferIs(&args[1])) {
        const TLongBlob* buffer = WmlsBufferGetBlob(&args[1]);
        Received r;
        if (!buffer->data || !CheckPacket(buffer->data, buffer->len, c->attachedCount, &r)) return 0;
        wiSetBoolean(result, ApplyPacket(c, buffer->data, r));
        return 0;
    }
    TFileDesc fd;
    if (!WmlsLoadFileDataFromStream(&fd, &args[1])) return 0;
    // The packet is read whole from the current position, which is kept.
    const int32_t start = QX_Seek(fd.handle, 0, 1);
    const int32_t end = utilFileLen(fd.handle);
    uint8_t sizeField[4];
    bool ok = start >= 0 && end - start >= 4 && QX_Read(fd.handle, sizeField, 4) == 4;
    // Little-endian, as pack writes it; the top byte is widened first so the shift stays unsigned.
    // The bytes 23 00 00 00 give 35.
    const uint32_t packetSize = ok ? (sizeField[0] | sizeField[1] << 8 | sizeField[2] << 16 | uint32_t{sizeField[3]} << 24) : 0;
    ok = ok && packetSize <= static_cast<uint32_t>(end - start) - 4;
    auto* bytes = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    // Moving back to start makes the read include the size field, which is the layout CheckPacket
    // expects.
    ok = ok && bytes && LongBlobResize(bytes, packetSize + 4) && QX_Seek(fd.handle, start, 0) == start &&
         QX_Read(fd.handle, bytes->data, packetSize + 4) == static_cast<int32_t>(packetSize + 4);
    Received r;
    ok = ok && CheckPacket(bytes->data, bytes->len, c->attachedCount, &r) && ApplyPacket(c, bytes->data, r);
    TypeDestroy(QX_TYPE_LONGBLOB, &bytes);
    if (start >= 0) QX_Seek(fd.handle, start, 0);
    wiSetBoolean(result, ok);
    return 0;
}

// The packet size after recomputation, excluding its own 4-byte size field, so a 39-byte packet
// reports 35.
int CstdSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxCstd* c = CstdOf(&args[0]);
    if (!c) return 0;
    ComputeSizes(c);
    wiSetInteger(result, static_cast<int32_t>(c->packetSize));
    return 0;
}

// argc is the number of script arguments each native receives.
struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr NativeRow kCstdNatives[] = {
    {"create", 2, CstdCreate},   {"getField", 3, CstdGetField}, {"setField", 4, CstdSetField},
    {"attachDB", 2, CstdAttachDB}, {"pack", 2, CstdPack},       {"unPack", 2, CstdUnPack},
    {"size", 1, CstdSize},
};

}  // namespace

// Registration stops at the first failure; natives registered before it stay registered.
bool VM_CSTD_register() {
    for (const NativeRow& row : kCstdNatives)
        if (!wmlsRegisterNative(kCstdUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
