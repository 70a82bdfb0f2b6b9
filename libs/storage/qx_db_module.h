// The database module ("package://libs#db/db.wmlsc") and the CSTD module
// ("package://libs#db/cstd.wmlsc"): CSTD tables and packets for scripts.
//
// A DB (external kind 24) is a table kept in the terminal file of a file
// stream; its records' simple fields are the fields of a script structure,
// encoded by WS_IO. Sub-tables are DB objects owned by their top-level DB.
// A CSTD (external kind 30) is a packet held in memory: a communication
// header, an application header and one record (each a structure), followed
// by the tables of the DBs attached to it.
#pragma once

#include <cstdint>

#include "storage/qx_cstd.h"
#include "libs/typed/ws_struct.h"
#include "vm/value.h"

// Record encoding of a structure: its typed fields in definition order (a
// nested structure in the same pass), each with IOType under its own kind.
// Without a structure it succeeds only when length is 0.
bool WS_IO(uint8_t* buffer, uint32_t length, WS_Struct* structure, uint8_t direction);
// WS_IO as the record codec function of a table (value: the WS_Struct*).
bool WS_IORecord(uint8_t* buffer, uint32_t length, void* value, uint8_t direction);

struct QxStream;
struct TLongBlob;

struct QxDb {
    WmlsExternal* self;  // own external, null while none wraps a sub-table DB
    WmlsValue stream;    // file stream external (one reference); invalid for sub-tables
    WmlsValue structure; // structure external (one reference) or a definition text
    TCstdTable* table;
    TFileDesc* fd;       // top-level only
    QxDb** subs;
    uint16_t subCount;
    QxDb* parent;
};

bool VM_DB_register();
bool VM_CSTD_register();
// New packets carry the program's version (packed major << 24 | minor << 16 |
// release << 8 | build) from the programVersion slot of the services table;
// 1.0.0.0 without one.

// Shared by the two modules.
bool WmlsIsStreamFile(const WmlsValue* value);
QxStream* WmlsStreamOf(const WmlsValue* value);
bool WmlsLoadFileDataFromStream(TFileDesc* fd, const WmlsValue* value);
QxDb* WmlsDbOf(const WmlsValue* value);
uint32_t WmlsLibDBSize(const WmlsValue* db);
bool WmlsLibDBCopyTo(const WmlsValue* db, WmlsValue* target);
// Replaces the DB's records by a transferred table: s (32-bit), then s bytes.
// The bytes are checked to be one consistent table before anything changes.
bool WmlsLibDBCopyFromBytes(QxDb* db, const uint8_t* bytes, uint32_t length);
TLongBlob* WmlsLibDBstructIO(WS_Struct* structure);
