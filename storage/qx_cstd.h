// CSTD tables: a table is a header and a list of records kept in a record
// file; a record carries up to three groups (simple encoded fields, free-form
// bytes and nested sub-tables). All numbers are little-endian.
//
// Table, at a file offset:
//   size    32-bit  bytes after this field; 0 = empty table, nothing follows
//   count   16-bit  number of records (only when size > 0)
//   flags   8-bit   0x80 simple field group (SFG), 0x40 long field group
//                   (LFG), 0x20 table field group (TFG)
//   records size - 3 bytes
// Record:
//   record size 32-bit  bytes after this field; absent when flags are 0x80 alone
//   SFG         (0x80)  16-bit length n, then n bytes encoded by the codec
//   LFG         (0x40)  32-bit length m when the record also has a TFG or has
//                       no SFG (else m follows from the record size), then m bytes
//   TFG         (0x20)  32-bit length when the flags are 0x20 alone (else it
//                       follows from the record size), then the sub-tables,
//                       each laid out as a table
// The record size is what cstdRecordSize computes: with 0x80 the SFG length
// + 2; with 0x40 the LFG length, + 4 unless the flags have 0x80 and not 0x20;
// with 0x20 the TFG length, + 4 when the flags are below 0x40.
//
// Every size read from the file is checked against its container (the file,
// the enclosing record's TFG) before it is used; a table whose sizes do not
// add up is reported (false), never repaired.
//
// Crash safety: appending to a top-level table writes the record first and
// the header last, so a crash leaves the previous table readable (bytes past
// its end are dropped by the next append). Every other edit takes a rollback
// journal first (qx_record_file.h), so a crash leaves the table as it was
// before the edit.
#pragma once

#include <cstdint>

#include "storage/qx_record_file.h"

inline constexpr uint8_t kCstdSFG = 0x80;
inline constexpr uint8_t kCstdLFG = 0x40;
inline constexpr uint8_t kCstdTFG = 0x20;
inline constexpr uint32_t kCstdMaxRecords = 65535;
// Deepest nesting of sub-tables a table may have.
inline constexpr uint32_t kCstdMaxDepth = 16;

struct TCstdTable;

struct TCstdRecord {
    TCstdTable* table = nullptr;
    int32_t index = -1;      // current record, -1 none
    int64_t position = -1;   // file offset of the record, -1 unknown
    uint32_t size = 0;       // record size (bytes after its size field)
    uint32_t sfgLength = 0;
    uint32_t lfgLength = 0;
    uint32_t tfgLength = 0;
    void* value = nullptr;   // handed to the table's codec
};

// Communication header of a packet: the fields in their written order.
struct TCstdCommHdr {
    uint16_t length = 12;  // bytes of the header in the packet
    uint8_t appID = 0, netID = 0, dataPacketID = 0, msgVersion = 0, ruf = 0;
    uint16_t commLayoutVersion = 15742;  // always written as 15742 (30/11/2010)
    uint8_t posType = 5;
    uint8_t posVersion[4] = {1, 0, 0, 0};  // major, minor, release, build
};

struct TCstdTable;

// A packet in a file, little-endian:
//   packet size 32-bit (bytes after it: table size + app header length +
//   comm header length + 8), comm header length 16-bit, comm header, app
//   header length 16-bit (0 = none), app header, then the table.
struct TCstdPacket {
    int64_t position = -1;   // offset of the packet size field
    uint32_t size = 0;
    TFileDesc* fd = nullptr;
    TCstdCommHdr comm;
    uint16_t appLength = 0;
    void* appValue = nullptr;       // the application header's value
    QxRecordIOFn appIO = nullptr;   // and its record codec
    TCstdTable* table = nullptr;
};

struct TCstdTable {
    TFileDesc* fd = nullptr;       // the file (a sub-table uses its root's)
    TCstdTable* parent = nullptr;  // table of the enclosing record, or null
    uint16_t subIndex = 0;         // place among the sub-tables of the enclosing record
    TCstdPacket* packet = nullptr; // enclosing packet of a top-level table, or null
    // The table ends its file: bytes after it are leftovers of an append cut
    // short by a crash, and the next append drops them. Otherwise bytes
    // after a table are kept and an append moves them up.
    bool endsFile = false;
    int64_t position = -1;         // top-level: offset of the size field
    uint32_t size = 0;
    uint16_t count = 0;
    uint8_t flags = kCstdSFG;
    QxRecordIOFn io = nullptr;     // record codec of the SFG
    TCstdRecord record;            // the current record
    TCstdTable** subTables = nullptr;  // declared for the records (arena block)
    uint16_t subCount = 0;
};

// Binds the table to the file (or, with no fd, leaves it for cstdTFGAdd to
// bind as a sub-table) at the file's current position, opens the file with
// the create flag and resets the table. The header is read and the whole
// table validated: false when it is damaged.
bool cstdTableInit(TCstdTable* table, TFileDesc* fd);
// Like cstdTableInit, at a given offset.
bool cstdTableInitAt(TCstdTable* table, TFileDesc* fd, uint32_t offset);
bool cstdTableGet(TCstdTable* table);
bool cstdTableSet(TCstdTable* table);
// Walks the whole table (sub-tables included) and checks every size against
// its container: true when the table is consistent.
bool cstdTableValidate(TCstdTable* table);
int64_t cstdTablePosition(TCstdTable* table);
uint32_t cstdTableSize(TCstdTable* table);

bool cstdTableFirst(TCstdTable* table);
bool cstdTableLast(TCstdTable* table);
bool cstdTableNext(TCstdTable* table);
bool cstdTablePrior(TCstdTable* table);
bool cstdTableSeek(TCstdTable* table, uint32_t index);
// Reads the current record's layout again; with decode the SFG is decoded
// into the record value.
bool cstdRecordGet(TCstdRecord* record, bool decode);

uint32_t cstdRecordSize(TCstdRecord* record, bool refresh);
bool cstdRecordAdd(TCstdRecord* record);
bool cstdRecordSet(TCstdRecord* record);
bool cstdRecordDelete(TCstdRecord* record);
bool cstdTableDelete(TCstdTable* table);
// Sets the group lengths of the current record (its bytes were moved
// already) and updates the sizes of the record and everything enclosing it.
bool cstdRecordChangeSize(TCstdRecord* record, uint32_t sfgLength, uint32_t lfgLength, uint32_t tfgLength);
// Appends a copy of the current record of from to the table of to, its LFG
// and TFG bytes included when both tables have them.
bool cstdRecordCopy(TCstdRecord* to, TCstdRecord* from);
bool cstdRecordExport(TCstdTable* to, TCstdTable* from, uint32_t index);
// Replaces the records of to by those of from (checked first).
bool cstdTableCopy(TCstdTable* to, TCstdTable* from);
// The same from the table at the start of the named file.
bool cstdTableImport(TCstdTable* table, const char* fileName);
// Writes sub-table index of the record (size field and content) at the
// file's current position.
bool cstdExportSubTable(TFileDesc* fd, TCstdRecord* record, uint32_t index);
void cstdRecordReset(TCstdRecord* record);

// Declares `sub` as sub-table number table->subCount of the records of
// table. On a table with records, the records are converted to carry a TFG
// (cstdTFGAddExt); cstdTFGAdd accepts only a table without records or one
// whose flags have the TFG already.
bool cstdTFGAdd(TCstdTable* table, TCstdTable* sub);
bool cstdTFGAddExt(TCstdTable* table, TCstdTable* sub);
// Declares the LFG for the records of a table: on a table without records
// the flag is set; records are converted to the new layout (they must have
// an SFG or a TFG). True when the table has the LFG afterwards.
bool cstdLFGDeclare(TCstdTable* table);
// Replaces the current record's LFG bytes (the sizes of the record and of
// everything enclosing it follow).
bool cstdRecordSetLFG(TCstdRecord* record, const uint8_t* bytes, uint32_t length);
// Removes the last declaration (the sub-table object is the caller's).
bool cstdTFGRemove(TCstdTable* table);
// File offset of the current record's LFG bytes and their length.
bool cstdRecordLFG(TCstdRecord* record, uint32_t* offset, uint32_t* length);

// Closes the sub-tables, re-initialises the table and closes the file when
// asked and the table is not enclosed.
void cstdTableClose(TCstdTable* table, bool closeFile);

// Checks that bytes begin with one consistent table (its sub-tables
// included); *tableLength is its length with the size field.
bool cstdValidateBytes(const uint8_t* bytes, uint32_t length, uint32_t* tableLength);
// Fills an empty table with transferred content: size bytes of record count,
// flags and records (already validated). The table takes the content's
// flags, since its records are laid out for them.
bool cstdTableLoad(TCstdTable* table, const uint8_t* content, uint32_t size);

// ---- packets -------------------------------------------------------------------------
void cstdCommHdrInit(TCstdCommHdr* header);
uint16_t cstdCommHdrSize(const TCstdCommHdr* header);
// Writes the header fields in order as far as its length reaches (15742 as
// commLayoutVersion whatever the record holds); true only when the length
// reaches commLayoutVersion (7 bytes or more) and every write succeeded.
bool cstdCommHdrSet(TCstdPacket* packet);
// Reads the fields the header's length holds; bytes past them are skipped.
bool cstdCommHdrGet(TCstdPacket* packet);
void cstdAppHdrInit(TCstdPacket* packet, void* value, QxRecordIOFn io, uint16_t length);
uint16_t cstdAppHdrSize(const TCstdPacket* packet);
bool cstdAppHdrGet(TCstdPacket* packet);
bool cstdAppHdrSet(TCstdPacket* packet);
// Gives the application header another length, moving the rest of the packet.
bool cstdAppHdrUpdate(TCstdPacket* packet, uint16_t length);
// Binds a packet and its table to the named file at offset (0 when the file
// is shorter); an existing packet there is read and checked.
bool cstdPacketInit(TCstdPacket* packet, TCstdTable* table, TFileDesc* fd, uint32_t offset);
bool cstdPacketGet(TCstdPacket* packet);
bool cstdPacketSet(TCstdPacket* packet);
uint32_t cstdPacketSize(TCstdPacket* packet);
bool cstdPacketChangeSize(TCstdPacket* packet, int32_t delta);
// Places the table just after the application header.
bool cstdPacketUpdateRef(TCstdPacket* packet);
void cstdPacketClose(TCstdPacket* packet);

bool cstdTransactionStart(TCstdTable* table);
bool cstdTransactionCommit(TCstdTable* table);
bool cstdTransactionRollBack(TCstdTable* table);
