// Record files: terminal files read and written record by record, each
// record encoded from a value by a record codec function (qx_record_codec.h).
//
// A fixed-length file is a run of records of `recordSize` bytes. In a
// variable-length file each record is preceded by its 16-bit little-endian
// length, and every read sets `recordSize` to the length read. A temporary
// file gets the first unused name counting down from "ZZZZ" and is deleted
// when it is closed.
//
// Edits that move bytes inside a file (FDChangeSize and everything built on
// it) shrink files in place, never by replacing the file: every handle
// sharing the file keeps seeing it. Edits that must survive a crash take a
// rollback journal first (FDJournalBegin): a file "<name>$J$" holding the
// bytes about to change, put on the disk before the edit starts. When the
// program dies in the middle of the edit, the next FDOpen of the file puts
// those bytes back, so the file is exactly as it was before the edit.
#pragma once

#include <cstdint>

#include "storage/qx_record_codec.h"

struct TFileDesc {
    int32_t handle = -1;     // terminal file handle, -1 when closed
    char name[5] = {};       // at most 4 characters
    uint16_t openFlags = 0;  // added to the flags of every open
    uint32_t recordSize = 0;
    QxRecordIOFn io = nullptr;
    bool variable = false;   // each record preceded by a 16-bit length
    bool temporary = false;  // unique name, deleted on close
    bool journal = false;    // a rollback journal is open for this file
    // The removal journal, kept open (and empty) between removals so that a
    // removal does not create and delete a file; closed and deleted with the file.
    int32_t removalJournal = -1;
};

void FDInit(TFileDesc* fd);
void FDSetName(TFileDesc* fd, const char* name);
void FDSetSizeReg(TFileDesc* fd, uint32_t size);
void FDSetIOFunc(TFileDesc* fd, QxRecordIOFn io);
// Copies name, record size, codec, open flags, variable and temporary flags.
void FDAssign(const TFileDesc* from, TFileDesc* to);

// Opens with flags + the descriptor's open flags unless open already (a
// temporary file must be created first); a journal left by an interrupted
// edit is rolled back first. True when open.
bool FDOpen(TFileDesc* fd, uint16_t flags);
// Closes; a temporary descriptor gets a unique name and is created,
// otherwise the file is deleted and created anew.
bool FDCreate(TFileDesc* fd);
void FDClose(TFileDesc* fd);
// Finds the first name counting down from "ZZZZ" that does not open and
// creates that file.
bool FDCreateUnique(TFileDesc* fd);

// Records.
bool FDAdd(TFileDesc* fd, void* value);
bool FDGet(TFileDesc* fd, void* value);
bool FDSet(TFileDesc* fd, void* value);
bool FDGetPos(TFileDesc* fd, void* value, int32_t index);
bool FDSetPos(TFileDesc* fd, void* value, int32_t index);
// Seeks to record index (whence 0 from the start, 1 from the current record,
// 2 from the end); the byte position or -1.
int32_t FDSeek(TFileDesc* fd, int32_t index, int32_t whence);
int32_t FDNumReg(TFileDesc* fd);
int32_t FDSize(TFileDesc* fd);
int32_t FDGetCurPos(TFileDesc* fd);
bool FDRewind(TFileDesc* fd, int32_t n);
bool FDForward(TFileDesc* fd, int32_t n);
// Removes record index; false for an index at or past the end and for an
// index above 65535.
bool FDDeleteRecord(TFileDesc* fd, int32_t index);

// Raw numbers at the current position (count of them, little-endian); a
// failed multi-number read or write returns to the starting position.
bool FDGetByte(TFileDesc* fd, uint8_t* value, uint32_t count);
bool FDSetByte(TFileDesc* fd, const uint8_t* value, uint32_t count);
bool FDGetWord(TFileDesc* fd, uint16_t* value, uint32_t count);
bool FDSetWord(TFileDesc* fd, const uint16_t* value, uint32_t count);
bool FDGetDWord(TFileDesc* fd, uint32_t* value, uint32_t count);
bool FDSetDWord(TFileDesc* fd, const uint32_t* value, uint32_t count);

// Byte-level edits. FDChangeSize grows the file to newSize by inserting zero
// bytes at offset, or shrinks it by removing bytes at offset, in place.
bool FDChangeSize(TFileDesc* fd, uint32_t offset, uint32_t newSize);
bool FDInsertBlock(TFileDesc* fd, uint32_t offset, uint32_t n);
bool FDRemoveBlock(TFileDesc* fd, uint32_t offset, uint32_t n);
// Copies n bytes from the current position of from to the current position
// of to, zero-filling when from runs out; true when all n were written.
bool FDCopy(TFileDesc* to, TFileDesc* from, uint32_t n);
// True when both files hold the same bytes; both positions are restored.
bool FDComp(TFileDesc* a, TFileDesc* b);
bool FDInsertTransparency(TFileDesc* from, TFileDesc* to, uint32_t offset, uint32_t count, uint8_t escape,
                          uint8_t special, uint8_t substitute);
bool FDRemoveTransparency(TFileDesc* from, TFileDesc* to, uint32_t offset, uint32_t count, uint8_t escape,
                          uint8_t special, uint8_t substitute);

// Positioned helpers used by the tables.
bool FDReadAt(TFileDesc* fd, uint32_t offset, void* buffer, uint32_t n);
bool FDWriteAt(TFileDesc* fd, uint32_t offset, const void* data, uint32_t n);

// ---- crash safety ----------------------------------------------------------------------
struct QxRegion {
    uint32_t offset;
    uint32_t length;
};
// Saves the file's length and the bytes of each region (cut at the end of
// the file) in the journal and puts the journal on the disk; the edit may
// then change those bytes and the length. False (nothing changed) when the
// journal could not be written.
bool FDJournalBegin(TFileDesc* fd, const QxRegion* regions, uint32_t count);
// Puts the file on the disk and removes the journal: the edit is final.
bool FDJournalEnd(TFileDesc* fd);
// Gives up the edit: the saved bytes are put back at once (when that fails,
// the journal stays and the next FDOpen puts them back).
bool FDJournalRollback(TFileDesc* fd);
// Bytes an edit writes at an offset once the rest of it is done.
struct QxPatch {
    uint32_t offset;
    uint32_t length;
    const uint8_t* bytes;
};
// Removes `removed` bytes at `from` and then writes the patches (at most 8,
// 256 bytes together, all before `from`: the sizes that say the bytes are
// gone), as one edit that survives a crash: after a kill the next FDOpen
// finds it wholly done, or not begun. Without sync writes the tail moves
// once, under the removal journal (see qx_record_file.cpp); with them (and
// for memory files and removed runs above 256 KiB) under the rollback
// journal. False when the journal could not be started (nothing changed)
// or the file could not be written.
bool FDJournalRemove(TFileDesc* fd, uint32_t from, uint32_t removed, const QxPatch* patches, uint32_t count);
// Puts back the bytes saved by a rollback journal left for the named file, or
// completes an interrupted removal; false when a complete journal could not be
// applied (the journal is then kept). The journal is read in pieces: one
// larger than the arena is applied like any other.
bool FDJournalRecover(const char* name);
// Puts what was written on the disk (or only out of the program's buffers
// when sync writes are off).
bool FDSync(TFileDesc* fd);
// Whether writes are put on the disk (fsync) at the end of each journaled
// edit; on by default.
void FDSetSyncWrites(bool on);

// Test hook, a full disk: once files have grown by `bytes` more bytes through
// this layer, every write that would grow a file fails (what fits is
// written); rewriting bytes a file already has still works. A negative value
// turns the failure off.
void FDInjectWriteFailure(int64_t bytes);
// Test hook, a process killed in the middle of a write: after `writes` more
// writes through this layer, the next one writes only its bytes up to the
// `pages`-th page boundary of the file after its start (as a killed write
// leaves them), puts them in the kernel and calls stop (which is not to
// return). A negative count turns it off.
void FDInjectStop(int64_t writes, uint32_t pages, void (*stop)());
