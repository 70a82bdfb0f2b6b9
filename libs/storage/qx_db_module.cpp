// The database module: script access to CSTD tables kept in the terminal
// file of a file stream. Every native checks its argument cells, then calls
// the table functions of storage/qx_cstd.h. Failures are reported only by an
// invalid or false result; no interpreter error is set.
#include "libs/storage/qx_db_module.h"

#include <cstring>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_record_codec.h"
#include "storage/qx_stream.h"
#include "libs/storage/stream_module.h"
#include "vm/type_convert.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "vm/natives.h"

namespace {

constexpr const char* kDbUrl = "package://libs#db/db.wmlsc";

void WmlsLibDBDestroy(void* object);
void WmlsLibDBDestroyChild(void* object);

// ---- cells --------------------------------------------------------------------------------

void Hold(WmlsValue* cell, const WmlsValue* value) {
    // The same reference rule as in the CSTD module: Hold adds one reference to an external and
    // Drop gives it back, while plain copies elsewhere are released with false.
    wiValueCopy(cell, value);
    if (WmlsExternal* e = wiExternalOf(cell)) ++e->refs;
}

void Drop(WmlsValue* cell) { wiValueRelease(cell, true); }

// Null when no structure is set or the cell holds something else.
WS_Struct* StructOf(QxDb* db) { return WS_StructOf(&db->structure); }

// ---- DB objects ----------------------------------------------------------------------------

QxDb* NewDb() {
    // Builds a DB with an empty table whose record points back to that table; both cells start
    // invalid, so FreeTree can Drop them before anything is held.
    auto* db = QX_New<QxDb>();
    if (!db) return nullptr;
    db->stream.type = WMLS_INVALID;
    db->structure.type = WMLS_INVALID;
    db->table = QX_New<TCstdTable>();
    if (!db->table) {
        QX_Delete(db);
        return nullptr;
    }
    *db->table = TCstdTable{};
    db->table->record.table = db->table;
    return db;
}

// Frees a DB object and every sub-table DB below it (last declared first).
void FreeTree(QxDb* db) {
    // Subs are taken from the end, so subCount matches the array at every step while the tree is
    // freed.
    while (db->subCount > 0) {
        QxDb* sub = db->subs[--db->subCount];
        cstdTFGRemove(db->table);  // before the sub-table's table is freed
        FreeTree(sub);
    }
    QX_MemFree(&db->subs);
    cstdTableClose(db->table, false);
    Drop(&db->stream);
    Drop(&db->structure);
    QX_Delete(db->fd);
    QX_Delete(db->table);
    QX_Delete(db);
}

// Destroy callback of a top-level DB external; self is cleared first so nothing in the tree points
// at the dying external.
void WmlsLibDBDestroy(void* object) {
    auto* db = static_cast<QxDb*>(object);
    db->self = nullptr;
    FreeTree(db);
}

// The external of a sub-table DB holds its parent's external; releasing it
// leaves the DB object in place for the next getSubTable.
struct ChildLink {
    // The object of a sub-table DB external; WmlsDbOf recognises such externals by their destroy
    // callback and returns link->db.
    QxDb* db;
    WmlsExternal* parent;
};

// Gives back the reference this child external held on its parent and destroys the parent external
// when that was the last one; the DB object itself is freed only with its top-level tree.
void WmlsLibDBDestroyChild(void* object) {
    auto* link = static_cast<ChildLink*>(object);
    WmlsExternal* parent = link->parent;
    if (link->db) link->db->self = nullptr;
    QX_Delete(link);
    if (parent && parent->refs > 0 && --parent->refs == 0) wiDestroyExternal(&parent);
}

// Wraps a sub-table DB in a new external holding the given parent external.
WmlsExternal* ChildExternal(QxDb* sub, WmlsExternal* parent) {
    // The parent gets one reference for each child external, so a script holding only a sub-table
    // keeps the whole tree alive.
    auto* link = QX_New<ChildLink>();
    if (!link) return nullptr;
    link->db = sub;
    link->parent = parent;
    WmlsExternal* e = wiCreateExternal(link, WMLS_EXT_DBTABLE, WmlsLibDBDestroyChild);
    if (!e) {
        QX_Delete(link);
        return nullptr;
    }
    ++parent->refs;
    sub->self = e;
    return e;
}

// Binds the table to the DB's structure (or to none).
void BindStruct(QxDb* db) {
    // Without a structure, the table gets no record codec.
    WS_Struct* s = StructOf(db);
    db->table->record.value = s;
    db->table->io = s ? WS_IORecord : nullptr;
}

// setStruct: a structure external, or (accepted only when allowText) a
// definition text turned into a structure.
bool SetStruct(QxDb* db, const WmlsValue* value, bool allowText) {
    // Setting the same structure again keeps it without taking another reference; in both cases
    // the table is bound again. Text is built through the struct library's create native, and
    // success means a structure resulted.
    if (WS_Struct* s = WS_StructOf(value)) {
        if (s != StructOf(db)) {
            Drop(&db->structure);
            Hold(&db->structure, value);
        }
        BindStruct(db);
        return true;
    }
    if (!allowText || value->type != WMLS_STRING) return false;
    WmlsValue args[1];
    wiValueCopy(&args[0], value);
    WmlsValue built{};
    built.type = WMLS_INVALID;
    WmlsLibStructCreate(args, &built);
    wiValueRelease(&args[0], false);
    Drop(&db->structure);
    Hold(&db->structure, &built);
    wiValueRelease(&built, false);
    BindStruct(db);
    return StructOf(db) != nullptr;
}

bool IsDefinition(const WmlsValue* v) { return v->type == WMLS_STRING || WS_StructOf(v); }

// A current record needs a position and an index at or above zero and below the count, after the
// table has been read again.
bool HasCurrent(QxDb* db) {
    const TCstdRecord& r = db->table->record;
    return r.position >= 0 && r.index >= 0 && cstdTableGet(db->table) && static_cast<uint32_t>(r.index) < db->table->count;
}

// The bytes of a table as it travels: its 32-bit size, then the content.
bool TableBytes(TCstdTable* table, TLongBlob* out) {
    // Reads the table's header first; the position returned is where its size field lies in the
    // file. Sub-tables have no file of their own, so the nearest ancestor's file is used. The
    // result is the size field plus the content, so a 20-byte table gives 24 bytes, and an empty
    // table gives four zero bytes without a read.
    if (!cstdTableGet(table)) return false;
    const int64_t position = cstdTablePosition(table);
    if (position < 0) return false;
    TFileDesc* fd = table->fd;
    for (TCstdTable* t = table; !fd && t; t = t->parent) fd = t->fd;
    const uint32_t length = table->size + 4;
    if (!LongBlobResize(out, length)) return false;
    if (table->size == 0) {
        std::memset(out->data, 0, 4);
        return true;
    }
    return FDReadAt(fd, static_cast<uint32_t>(position), out->data, length);
}

// Writes bytes at a file stream's current position.
bool WriteToStream(const WmlsValue* stream, const uint8_t* bytes, uint32_t length) {
    // Zero bytes succeed without a write; QX_Write reports success as 0.
    TFileDesc fd;
    if (!WmlsLoadFileDataFromStream(&fd, stream)) return false;
    return length == 0 || QX_Write(fd.handle, bytes, length) == 0;
}

// A stream target gets the bytes at its current position, a buffer's content is replaced, and any
// other target fails.
bool CopyTableOut(TCstdTable* table, WmlsValue* target) {
    auto* bytes = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    bool ok = bytes && TableBytes(table, bytes);
    if (ok && WmlsIsStreamFile(target)) {
        ok = WriteToStream(target, bytes->data, bytes->len);
    } else if (ok && WmlsBufferIs(target)) {
        TLongBlob* buffer = WmlsBufferGetBlob(target);
        ok = LongBlobResize(buffer, bytes->len);
        if (ok) std::memcpy(buffer->data, bytes->data, bytes->len);
    } else {
        ok = false;
    }
    TypeDestroy(QX_TYPE_LONGBLOB, &bytes);
    return ok;
}

// ---- natives -----------------------------------------------------------------------------------

// A DB argument, or a false/invalid result.
#define DB_ARG(db, result, failure)   \
    QxDb* db = WmlsDbOf(&args[0]);    \
    failure(result);                  \
    if (!db) return 0

// The failure value for natives with a boolean result; DB_ARG sets it before the DB test, so every
// early return reports failure.
void SetFalse(WmlsValue* result) { wiSetBoolean(result, false); }

// Sets the result and returns 0, which every native here returns.
int Bool(WmlsValue* result, bool value) {
    wiSetBoolean(result, value);
    return 0;
}

// Arguments are a file stream and a structure or definition text. The table starts at the stream's
// current position, and the file name must be 1 to 4 characters long.
int DbOpenFromStream(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!WmlsIsStreamFile(&args[0]) || !IsDefinition(&args[1])) return 0;
    char name[QX_MAX_PATH + 1] = {};
    QxStream* stream = WmlsStreamOf(&args[0]);
    if (!FILE_GetName(stream, name, sizeof name) || name[0] == '\0' || std::strlen(name) > 4) return 0;
    QxDb* db = NewDb();
    if (!db) return 0;
    // The external exists before the table is read, so every later failure can go through its
    // destroy callback.
    WmlsExternal* e = wiCreateExternal(db, WMLS_EXT_DBTABLE, WmlsLibDBDestroy);
    if (!e) {
        FreeTree(db);
        return 0;
    }
    db->self = e;
    Hold(&db->stream, &args[0]);
    db->fd = QX_New<TFileDesc>();
    bool ok = db->fd != nullptr;
    if (ok) {
        *db->fd = TFileDesc{};
        ok = WmlsLoadFileDataFromStream(db->fd, &args[0]);
        FDSetName(db->fd, name);
        // An edit interrupted by a crash is rolled back before the table is
        // read; the stream's position, where the table starts, is kept.
        const int32_t position = ok ? QX_Seek(db->fd->handle, 0, 1) : -1;
        ok = ok && position >= 0 && FDJournalRecover(name) && QX_Seek(db->fd->handle, position, 0) == position;
    }
    if (ok) db->table->endsFile = true;  // a top-level DB's table ends its file
    ok = ok && cstdTableInit(db->table, db->fd) && SetStruct(db, &args[1], true);
    // A non-empty table is left on its first record.
    if (ok && db->table->count > 0) ok = cstdTableFirst(db->table);
    if (!ok) {
        // Destroying the external frees the DB tree through WmlsLibDBDestroy.
        wiDestroyExternal(&e);
        return 0;
    }
    wiSetExternal(result, e);
    return 0;
}

int DbInsert(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    TCstdRecord& r = db->table->record;
    WS_Struct* s = StructOf(db);
    // The new record's SFG length is the structure's encoded size, and its LFG and TFG start
    // empty.
    r.sfgLength = s ? WS_IOSize(s) : 0;
    r.lfgLength = 0;
    r.tfgLength = 0;
    return Bool(result, cstdRecordAdd(&r));
}

int DbGetSubTable(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    int32_t index = 0;
    if (!db || !typed_lib::IntArg(&args[1], &index)) return 0;
    // Only the low 16 bits count, so 65537 selects sub 1.
    const auto i = static_cast<uint16_t>(index);
    if (i >= db->subCount) return 0;
    QxDb* sub = db->subs[i];
    // An existing child external is reused; otherwise a new one is made that holds the caller's
    // external.
    if (!sub->self && !ChildExternal(sub, wiExternalOf(&args[0]))) return 0;
    wiSetExternal(result, sub->self);
    return 0;
}

int DbFirst(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    return Bool(result, cstdTableFirst(db->table));
}
int DbLast(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    return Bool(result, cstdTableLast(db->table));
}
int DbNext(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    return Bool(result, cstdTableNext(db->table));
}
int DbPrior(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    return Bool(result, cstdTablePrior(db->table));
}

int DbExportSubTable(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    int32_t index = 0;
    // Arguments are the DB, a sub-table index and a file stream; the sub-table written is the one
    // belonging to the current record, so a current record is required.
    if (!typed_lib::IntArg(&args[1], &index) || !WmlsIsStreamFile(&args[2])) return 0;
    const auto i = static_cast<uint16_t>(index);
    if (i >= db->subCount || !HasCurrent(db)) return 0;
    return Bool(result, CopyTableOut(db->subs[i]->table, &args[2]));
}

int DbCount(WmlsValue* args, WmlsValue* result) {
    QxDb* db = WmlsDbOf(&args[0]);
    wiSetInvalid(result);
    // A table that cannot be read counts as 0.
    if (db) wiSetInteger(result, cstdTableGet(db->table) ? db->table->count : 0);
    return 0;
}

int DbSet(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    // The current record is read first, so only its SFG size changes before it is written back.
    if (!HasCurrent(db) || !cstdRecordGet(&db->table->record, false)) return 0;
    WS_Struct* s = StructOf(db);
    db->table->record.sfgLength = s ? WS_IOSize(s) : 0;
    return Bool(result, cstdRecordSet(&db->table->record));
}

int DbGet(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    return Bool(result, cstdTableGet(db->table));
}

int DbSetField(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    // Writes into the bound structure only; the record changes when set or recordUpdate stores it.
    // An invalid value is refused.
    if (args[2].type == WMLS_INVALID || !StructOf(db)) return 0;
    WmlsValue call[3];
    wiValueCopy(&call[0], &db->structure);
    wiValueCopy(&call[1], &args[1]);
    wiValueCopy(&call[2], &args[2]);
    WmlsLibStructSet(call, result);
    for (WmlsValue& v : call) wiValueRelease(&v, false);
    if (result->type != WMLS_BOOLEAN) SetFalse(result);
    return 0;
}

int DbGetField(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    if (!db || !StructOf(db)) return 0;
    WmlsValue call[2];
    wiValueCopy(&call[0], &db->structure);
    wiValueCopy(&call[1], &args[1]);
    WmlsLibStructGet(call, result);
    for (WmlsValue& v : call) wiValueRelease(&v, false);
    return 0;
}

int DbSeek(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    int32_t index = 0;
    // Negative indexes fail before they reach the table.
    if (!typed_lib::IntArg(&args[1], &index) || index < 0) return 0;
    return Bool(result, cstdTableSeek(db->table, static_cast<uint32_t>(index)));
}

int DbErase(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    return Bool(result, cstdTableDelete(db->table));
}

int DbRecordDelete(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    return Bool(result, HasCurrent(db) && cstdRecordDelete(&db->table->record));
}

int DbSize(WmlsValue* args, WmlsValue* result) {
    QxDb* db = WmlsDbOf(&args[0]);
    wiSetInvalid(result);
    if (db) wiSetInteger(result, static_cast<int32_t>(cstdTableSize(db->table)));
    return 0;
}

int DbRecordSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    // Needs a positioned record; otherwise the result stays invalid.
    if (!db || db->table->record.position < 0) return 0;
    wiSetInteger(result, static_cast<int32_t>(cstdRecordSize(&db->table->record, false)));
    return 0;
}

int DbRecordContentSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    if (!db || db->table->record.position < 0) return 0;
    const uint8_t flags = db->table->flags;
    // The record size minus its length fields, following the packet layout: SFG alone turns 12
    // into 10, SFG|TFG turns 42 into 40, and LFG alone turns 9 into 5.
    int64_t size = cstdRecordSize(&db->table->record, false);
    if (flags & kCstdSFG) size -= 2;
    if ((flags & kCstdLFG) && (!(flags & kCstdSFG) || (flags & kCstdTFG))) size -= 4;
    if ((flags & kCstdTFG) && !(flags & (kCstdSFG | kCstdLFG))) size -= 4;
    wiSetInteger(result, static_cast<int32_t>(size));
    return 0;
}

int DbTransaction(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    // transactionStart, transactionCommit and transactionRollBack are all bound here, and each of
    // them calls cstdTransactionStart.
    return Bool(result, cstdTransactionStart(db->table));
}

int DbSetStruct(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    // Unlike openFromStream, this accepts only a structure external, not a definition text.
    return Bool(result, SetStruct(db, &args[1], false));
}

int DbGetStruct(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    // A plain copy, taken without a reference.
    if (db) wiValueCopy(result, &db->structure);
    return 0;
}

int DbRecordNumber(WmlsValue* args, WmlsValue* result) {
    QxDb* db = WmlsDbOf(&args[0]);
    wiSetInvalid(result);
    // Cast to 16 bits, so an index of -1 reads as 65535.
    if (db) wiSetInteger(result, static_cast<uint16_t>(db->table->record.index));
    return 0;
}

int DbGetOwner(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    if (!db) return 0;
    // A top-level DB is its own owner; a sub-table gives its parent's external, or invalid when
    // the parent has none at that moment.
    if (!db->parent) {
        wiValueCopy(result, &args[0]);
        return 0;
    }
    if (db->parent->self) wiSetExternal(result, db->parent->self);
    return 0;
}

int DbSubTablesSize(WmlsValue* args, WmlsValue* result) {
    QxDb* db = WmlsDbOf(&args[0]);
    wiSetInvalid(result);
    // The current record's TFG length, or 0 when no record is positioned.
    if (db) wiSetInteger(result, db->table->record.position >= 0 ? static_cast<int32_t>(db->table->record.tfgLength) : 0);
    return 0;
}

int DbGetLFG(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    const bool toStream = WmlsIsStreamFile(&args[1]);
    if (!toStream && !WmlsBufferIs(&args[1])) return 0;
    // A table without a declared LFG fails; a record without LFG bytes succeeds with nothing
    // copied.
    if (!(db->table->flags & kCstdLFG)) return 0;
    uint32_t offset = 0, length = 0;
    if (!cstdRecordLFG(&db->table->record, &offset, &length)) return Bool(result, true);
    auto* bytes = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    TFileDesc* fd = db->table->fd;
    // Sub-tables read through the nearest ancestor that has a file.
    for (QxDb* up = db; !fd && up; up = up->parent) fd = up->table->fd;
    bool ok = bytes && LongBlobResize(bytes, length) && (length == 0 || FDReadAt(fd, offset, bytes->data, length));
    if (ok && toStream) {
        TFileDesc out;
        ok = WmlsLoadFileDataFromStream(&out, &args[1]);
        const int32_t start = ok ? QX_Seek(out.handle, 0, 1) : -1;
        ok = ok && start >= 0 && (length == 0 || QX_Write(out.handle, bytes->data, length) == 0);
        if (ok) QX_Seek(out.handle, start, 0);  // left at the first copied byte
    } else if (ok) {
        TLongBlob* buffer = WmlsBufferGetBlob(&args[1]);
        // A buffer receives exactly the LFG bytes, which replace its content.
        ok = LongBlobResize(buffer, length);
        if (ok && length) std::memcpy(buffer->data, bytes->data, length);
    }
    TypeDestroy(QX_TYPE_LONGBLOB, &bytes);
    return Bool(result, ok);
}

int DbInsertSubTable(WmlsValue* args, WmlsValue* result) {
    // Arguments are a DB and either an existing top-level DB or a structure or definition for a
    // new, empty sub-table; the result is the sub-table's external, or invalid.
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    WmlsExternal* owner = wiExternalOf(&args[0]);
    if (!db || !owner || db->subCount == UINT16_MAX) return 0;
    QxDb* sub = WmlsDbOf(&args[1]);
    WmlsExternal* subExternal = nullptr;
    if (sub) {
        // A DB becomes a sub-table only when it is a top-level DB that does
        // not enclose the target (no cycles).
        if (sub->parent) return 0;
        for (QxDb* up = db; up; up = up->parent)
            if (up == sub) return 0;
        subExternal = wiExternalOf(&args[1]);
    } else if (IsDefinition(&args[1])) {
        sub = NewDb();
        if (!sub) return 0;
        if (!SetStruct(sub, &args[1], true)) {
            FreeTree(sub);
            return 0;
        }
    } else {
        return 0;
    }
    void* grown = nullptr;
    // Until the add below succeeds, a newly built DB is still owned here and is freed on failure,
    // while an existing one is left untouched.
    if (!QX_MemRAlloc(db->subs, (db->subCount + 1u) * sizeof(QxDb*), &grown)) {
        if (!subExternal) FreeTree(sub);
        return 0;
    }
    db->subs = static_cast<QxDb**>(grown);
    // The former file is remembered: on failure it is put back as the table's fd, and on success
    // an attached DB's copy of it is freed below.
    TFileDesc* formerFile = sub->fd;
    if (!cstdTFGAddExt(db->table, sub->table)) {
        sub->table->fd = formerFile;
        if (!subExternal) FreeTree(sub);
        return 0;
    }
    if (subExternal) {
        // Its former records stay in its former file; it now lives in ours.
        subExternal->destroy = WmlsLibDBDestroyChild;
        auto* link = QX_New<ChildLink>();
        if (!link) {
            cstdTFGRemove(db->table);
            return 0;
        }
        link->db = sub;
        link->parent = owner;
        subExternal->object = link;
        ++owner->refs;
        // The DB no longer uses its own stream or file.
        Drop(&sub->stream);
        QX_Delete(formerFile);
        sub->fd = nullptr;
    }
    sub->parent = db;
    db->subs[db->subCount++] = sub;
    BindStruct(sub);
    // When the parent has a current record, the new sub-table is placed on its first record.
    if (HasCurrent(db)) cstdTableFirst(sub->table);
    // A DB attached through an existing external already has self; a new one gets a child external
    // here.
    if (!sub->self && !ChildExternal(sub, owner)) return 0;
    wiSetExternal(result, sub->self);
    return 0;
}

// The new LFG bytes of setLFG: a file stream's file from its current
// position (zeros for bytes past its end, the file's length in all), a
// buffer's bytes, or a typed value encoded as a variant (at full length).
bool LfgSource(const WmlsValue* source, TLongBlob* out) {
    // A stream is read from its current position for as many bytes as the whole file is long;
    // bytes the read does not deliver are zeroed, so a 100-byte file read from position 60 gives
    // 40 read bytes and then 60 zeros.
    if (WmlsIsStreamFile(source)) {
        TFileDesc fd;
        if (!WmlsLoadFileDataFromStream(&fd, source)) return false;
        const int32_t length = utilFileLen(fd.handle);
        if (length < 0 || !LongBlobResize(out, static_cast<uint32_t>(length))) return false;
        if (length > 0) {
            const int32_t got = QX_Read(fd.handle, out->data, static_cast<uint32_t>(length));
            if (got < length) std::memset(out->data + (got > 0 ? got : 0), 0, static_cast<size_t>(length - (got > 0 ? got : 0)));
        }
        return true;
    }
    if (const TLongBlob* buffer = WmlsBufferGetBlob(source)) {
        if (!LongBlobResize(out, buffer->len)) return false;
        if (buffer->len) std::memcpy(out->data, buffer->data, buffer->len);
        return true;
    }
    const WmlsExternal* e = wiExternalOf(source);
    if (!e || e->kind != WMLS_EXT_TYPE || !e->object) return false;
    auto* typed = static_cast<TVariant*>(e->object);
    const uint32_t length = TypeSize(QX_TYPE_VARIANT, typed);
    if (!LongBlobResize(out, length)) return false;
    return length == 0 || IOFuncType(QX_TYPE_VARIANT, out->data, length, typed, 0);
}

int DbSetLFG(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    auto* bytes = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    // cstdLFGDeclare runs even when there is no current record; the bytes are stored only when
    // there is one.
    bool ok = bytes && LfgSource(&args[1], bytes) && cstdLFGDeclare(db->table);
    if (ok && HasCurrent(db)) ok = cstdRecordSetLFG(&db->table->record, bytes->data, bytes->len);
    TypeDestroy(QX_TYPE_LONGBLOB, &bytes);
    return Bool(result, ok);
}

int DbCopy(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    QxDb* source = WmlsDbOf(&args[1]);
    // Copies the source's table into this one, then resets the record and moves to the first
    // record if any.
    if (!source || !cstdTableCopy(db->table, source->table)) return 0;
    cstdRecordReset(&db->table->record);
    if (db->table->count > 0) cstdTableFirst(db->table);
    return Bool(result, true);
}

int DbIsDB(WmlsValue* args, WmlsValue* result) { return Bool(result, WmlsDbOf(&args[0]) != nullptr); }

int DbStructAsBuffer(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* s = WS_StructOf(&args[0]);
    if (!s) return 0;
    // On success the blob belongs to the buffer external; if wrapping fails, it is destroyed here.
    TLongBlob* blob = WmlsLibDBstructIO(s);
    if (!blob) return 0;
    WmlsExternal* e = WmlsBufferFromBlob(blob);
    if (!e) {
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        return 0;
    }
    wiSetExternal(result, e);
    return 0;
}

int DbGetName(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxDb* db = WmlsDbOf(&args[0]);
    // Only top-level DBs carry a file name.
    if (db && !db->parent && db->fd) wiSetCString(result, db->fd->name);
    return 0;
}

int DbFlush(WmlsValue* args, WmlsValue* result) {
    DB_ARG(db, result, SetFalse);
    // Sub-tables have no file of their own to flush.
    if (db->parent || !db->fd) return 0;
    QX_Flush(db->fd->handle);
    return Bool(result, true);
}

// argc is the number of script arguments; several names in the table map to the same native.
struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr NativeRow kDbNatives[] = {
    {"openFromStream", 2, DbOpenFromStream},
    {"insert", 1, DbInsert},
    {"getSubTable", 2, DbGetSubTable},
    {"first", 1, DbFirst},
    {"last", 1, DbLast},
    {"next", 1, DbNext},
    {"prior", 1, DbPrior},
    {"exportSubTable", 3, DbExportSubTable},
    {"count", 1, DbCount},
    {"set", 1, DbSet},
    {"get", 1, DbGet},
    {"setField", 3, DbSetField},
    {"getField", 2, DbGetField},
    {"seek", 2, DbSeek},
    {"erase", 1, DbErase},
    {"recordDelete", 1, DbRecordDelete},
    {"size", 1, DbSize},
    {"recordSize", 1, DbRecordSize},
    {"recordContentSize", 1, DbRecordContentSize},
    {"recordGet", 1, DbGet},
    {"recordUpdate", 1, DbSet},
    {"transactionStart", 1, DbTransaction},
    {"transactionCommit", 1, DbTransaction},
    {"transactionRollBack", 1, DbTransaction},
    {"setStruct", 2, DbSetStruct},
    {"getStruct", 1, DbGetStruct},
    {"recordNumber", 1, DbRecordNumber},
    {"getOwner", 1, DbGetOwner},
    {"subTablesSize", 1, DbSubTablesSize},
    {"getLFG", 2, DbGetLFG},
    {"insertSubTable", 2, DbInsertSubTable},
    {"setLFG", 2, DbSetLFG},
    {"copy", 2, DbCopy},
    {"isDB", 1, DbIsDB},
    {"structAsBuffer", 1, DbStructAsBuffer},
    {"getName", 1, DbGetName},
    {"flush", 1, DbFlush},
};

}  // namespace

// ---- record encoding of structures ------------------------------------------------------------

namespace {

// Depth first in declaration order: nested structures are entered recursively, typed fields are
// read or written by IOType, and any other field is skipped.
void VisitFields(WS_Struct* structure, bool read) {
    for (WS_Field* f = structure->fields; f; f = f->next) {
        if (f->isStruct) {
            if (WS_Struct* inner = WS_StructOf(&f->value)) VisitFields(inner, read);
        } else if (TVariant* typed = WS_FieldTyped(f)) {
            IOType(typed->kind, typed->value, read);
        }
    }
}

}  // namespace

bool WS_IO(uint8_t* buffer, uint32_t length, WS_Struct* structure, uint8_t direction) {
    // A null structure succeeds only for an empty buffer; otherwise StartStruct must come before
    // the visit, and StopStruct gives the result once every field has been visited.
    if (!structure) return length == 0;
    StartStruct(buffer, length);
    VisitFields(structure, direction == 1);
    return StopStruct();
}

bool WS_IORecord(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    // The record codec signature that BindStruct installs; value is the table's structure.
    return WS_IO(buffer, length, static_cast<WS_Struct*>(value), direction);
}

// ---- shared helpers ------------------------------------------------------------------------------

// A stream external's object is the stream module's handle, not the stream.
bool WmlsIsStreamFile(const WmlsValue* value) {
    const QxStream* stream = VM_StreamOf(value);
    return stream && QxStreamGetType(stream) == QX_STREAM_FILE;
}

QxStream* WmlsStreamOf(const WmlsValue* value) {
    return WmlsIsStreamFile(value) ? VM_StreamOf(value) : nullptr;
}

bool WmlsLoadFileDataFromStream(TFileDesc* fd, const WmlsValue* value) {
    // fd is reset by FDInit before the handle is taken, and a negative handle fails.
    QxStream* stream = WmlsStreamOf(value);
    if (!fd || !stream) return false;
    FDInit(fd);
    fd->handle = FILE_GetHandle(stream);
    return fd->handle >= 0;
}

QxDb* WmlsDbOf(const WmlsValue* value) {
    const WmlsExternal* e = wiExternalOf(value);
    // Child externals hold a ChildLink and are recognised by their destroy callback.
    if (!e || e->kind != WMLS_EXT_DBTABLE || !e->object) return nullptr;
    if (e->destroy == WmlsLibDBDestroyChild) return static_cast<ChildLink*>(e->object)->db;
    return static_cast<QxDb*>(e->object);
}

uint32_t WmlsLibDBSize(const WmlsValue* db) {
    QxDb* d = WmlsDbOf(db);
    // Anything that is not a DB counts as 0.
    return d ? cstdTableSize(d->table) : 0;
}

bool WmlsLibDBCopyTo(const WmlsValue* db, WmlsValue* target) {
    QxDb* d = WmlsDbOf(db);
    return d && CopyTableOut(d->table, target);
}

bool WmlsLibDBCopyFromBytes(QxDb* db, const uint8_t* bytes, uint32_t length) {
    // The bytes must be exactly one table with its size prefix; the old content is deleted before
    // the content after the prefix is loaded, and the record moves to the first record when there
    // is one.
    if (!db || !bytes || length < 4) return false;
    uint32_t tableLength = 0;
    if (!cstdValidateBytes(bytes, length, &tableLength) || tableLength != length) return false;
    if (!cstdTableDelete(db->table)) return false;
    const uint32_t size = length - 4;
    if (!cstdTableLoad(db->table, bytes + 4, size)) return false;
    cstdRecordReset(&db->table->record);
    if (db->table->count > 0) cstdTableFirst(db->table);
    return true;
}

TLongBlob* WmlsLibDBstructIO(WS_Struct* structure) {
    // Encodes the structure into a new blob of its encoded size, and an empty structure gives an
    // empty blob; the caller owns the result.
    auto* blob = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    const uint32_t size = WS_IOSize(structure);
    if (!blob || !LongBlobResize(blob, size) || (size && !WS_IO(blob->data, size, structure, 0))) {
        TypeDestroy(QX_TYPE_LONGBLOB, &blob);
        return nullptr;
    }
    return blob;
}

bool VM_DB_register() {
    // Registration stops at the first failure.
    for (const NativeRow& row : kDbNatives)
        if (!wmlsRegisterNative(kDbUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
