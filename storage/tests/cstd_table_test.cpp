// CSTD tables and record files: layouts checked byte for byte against
// fixtures written by hand from the table layout, damaged tables refused on
// open, the journal rolling back an interrupted edit, and a full disk.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/qx_cstd.h"
#include "storage/qx_record_file.h"
#include "cstd_test_rows.h"
#include "storage_test_util.h"
#include "typed/typed_value.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxtest::ReadHostFile;
using qxtest::WriteHostFile;

// The record value of these tests: an id and a version; the SFG holds both
// (8 bytes) and then (version % 5) * 3 bytes that follow from them, so a
// record of another version has another length.
using cstdtest::PadByte;
using cstdtest::Row;
using cstdtest::RowIO;
using cstdtest::RowLength;

// A five-byte record: the bytes of `five`.
bool FiveIO(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    if (length != 5) return false;
    if (direction == 0)
        std::memcpy(buffer, value, 5);
    else
        std::memcpy(value, buffer, 5);
    return true;
}

class CstdTableTest : public qxtest::StorageFixture {
protected:
    void TearDown() override {
        FDInjectWriteFailure(-1);
        qxtest::StorageFixture::TearDown();
    }

    bool Open(TCstdTable& table, TFileDesc& fd, const char* name, QxRecordIOFn io, void* value) {
        FDInit(&fd);
        FDSetName(&fd, name);
        table = TCstdTable{};
        table.io = io;
        table.record.value = value;
        return cstdTableInitAt(&table, &fd, 0);
    }
    bool AddRow(TCstdTable& table, Row& row, uint32_t id, uint32_t version) {
        row = Row{id, version};
        table.record.value = &row;
        table.record.sfgLength = RowLength(version);
        return cstdRecordAdd(&table.record);
    }
    // Every row of the table, read from the first.
    std::vector<std::pair<uint32_t, uint32_t>> Rows(TCstdTable& table) {
        std::vector<std::pair<uint32_t, uint32_t>> rows;
        void* const held = table.record.value;
        Row row;
        table.record.value = &row;
        for (bool ok = cstdTableFirst(&table); ok; ok = cstdTableNext(&table)) rows.emplace_back(row.id, row.version);
        table.record.value = held;
        return rows;
    }
};

TEST_F(CstdTableTest, NewTableIsFourZeroBytes) {
    TFileDesc fd;
    TCstdTable table;
    ASSERT_TRUE(Open(table, fd, "T1", FiveIO, nullptr));
    ASSERT_TRUE(cstdTableSet(&table));
    FDClose(&fd);
    EXPECT_EQ(ReadHostFile("T1"), (Bytes{0, 0, 0, 0}));
}

TEST_F(CstdTableTest, OneSfgRecordLayout) {
    TFileDesc fd;
    TCstdTable table;
    uint8_t five[5] = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_TRUE(Open(table, fd, "T1", FiveIO, five));
    table.record.sfgLength = 5;
    ASSERT_TRUE(cstdRecordAdd(&table.record));
    EXPECT_EQ(cstdRecordSize(&table.record, false), 7u);
    FDClose(&fd);
    // size 3 + 2 + 5 = 10, count 1, flags 0x80, no record size field.
    EXPECT_EQ(ReadHostFile("T1"), (Bytes{0x0A, 0, 0, 0, 0x01, 0x00, 0x80, 0x05, 0x00, 'a', 'b', 'c', 'd', 'e'}));
}

// Bytes after a table that does not end its file are kept by an append.
TEST_F(CstdTableTest, BytesAfterTheTableAreKept) {
    WriteHostFile("T10", Bytes{0, 0, 0, 0, 'T', 'A', 'I', 'L'});
    TFileDesc fd;
    TCstdTable table;
    uint8_t five[5] = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_TRUE(Open(table, fd, "T10", FiveIO, five));
    table.record.sfgLength = 5;
    ASSERT_TRUE(cstdRecordAdd(&table.record));
    FDClose(&fd);
    EXPECT_EQ(ReadHostFile("T10"),
              (Bytes{0x0A, 0, 0, 0, 1, 0, 0x80, 5, 0, 'a', 'b', 'c', 'd', 'e', 'T', 'A', 'I', 'L'}));
}

TEST_F(CstdTableTest, WalkSeekUpdateAndDelete) {
    TFileDesc fd;
    TCstdTable table;
    Row row;
    ASSERT_TRUE(Open(table, fd, "T2", RowIO, &row));
    for (uint32_t id = 1; id <= 5; ++id) ASSERT_TRUE(AddRow(table, row, id, 0));
    EXPECT_EQ(table.count, 5u);
    ASSERT_TRUE(cstdTableSeek(&table, 3));
    EXPECT_EQ(row.id, 4u);
    ASSERT_TRUE(cstdTablePrior(&table));
    EXPECT_EQ(row.id, 3u);
    ASSERT_TRUE(cstdTableLast(&table));
    EXPECT_EQ(row.id, 5u);
    EXPECT_FALSE(cstdTableNext(&table));
    EXPECT_FALSE(cstdTableSeek(&table, 5));

    // Grow the middle record, then shrink it below its first length.
    ASSERT_TRUE(cstdTableSeek(&table, 2));
    row.version = 4;  // 8 + 12 bytes
    table.record.sfgLength = RowLength(4);
    ASSERT_TRUE(cstdRecordSet(&table.record));
    EXPECT_EQ(Rows(table), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {2, 0}, {3, 4}, {4, 0}, {5, 0}}));
    ASSERT_TRUE(cstdTableSeek(&table, 2));
    row.version = 5;  // back to 8 bytes
    table.record.sfgLength = RowLength(5);
    ASSERT_TRUE(cstdRecordSet(&table.record));
    EXPECT_EQ(Rows(table), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {2, 0}, {3, 5}, {4, 0}, {5, 0}}));
    EXPECT_EQ(table.size, 3u + 5u * 10u);

    // Delete the second record: the following one becomes current.
    ASSERT_TRUE(cstdTableSeek(&table, 1));
    ASSERT_TRUE(cstdRecordDelete(&table.record));
    EXPECT_EQ(row.id, 3u);
    EXPECT_EQ(table.count, 4u);
    ASSERT_TRUE(cstdTableLast(&table));
    ASSERT_TRUE(cstdRecordDelete(&table.record));
    EXPECT_EQ(row.id, 4u);  // the new last one
    EXPECT_EQ(Rows(table), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {3, 5}, {4, 0}}));
    EXPECT_TRUE(cstdTableValidate(&table));

    // Deleting every record one by one leaves an empty table.
    while (table.count > 0) {
        ASSERT_TRUE(cstdTableFirst(&table));
        ASSERT_TRUE(cstdRecordDelete(&table.record));
    }
    FDClose(&fd);
    EXPECT_EQ(ReadHostFile("T2"), (Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(qxtest::HostExists("T2$J$"));
}

// A table whose records gain a sub-table: the records are converted (record
// size fields appear), and a sub-record lands inside the first record.
TEST_F(CstdTableTest, SubTableLayout) {
    TFileDesc fd;
    TCstdTable table;
    uint8_t five[5] = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_TRUE(Open(table, fd, "T3", FiveIO, five));
    table.record.sfgLength = 5;
    ASSERT_TRUE(cstdRecordAdd(&table.record));
    five[0] = 'z';
    ASSERT_TRUE(cstdRecordAdd(&table.record));

    TCstdTable sub{};
    uint8_t inner[5] = {'1', '2', '3', '4', '5'};
    sub.io = FiveIO;
    sub.record.value = inner;
    ASSERT_TRUE(cstdTFGAddExt(&table, &sub));
    EXPECT_EQ(table.flags, 0xA0);
    ASSERT_TRUE(cstdTableFirst(&table));
    sub.record.sfgLength = 5;
    ASSERT_TRUE(cstdRecordAdd(&sub.record));
    EXPECT_EQ(sub.count, 1u);
    EXPECT_TRUE(cstdTableValidate(&table));
    TFileDesc out;
    FDInit(&out);
    FDSetName(&out, "X1");
    ASSERT_TRUE(cstdExportSubTable(&out, &table.record, 0));
    FDClose(&out);
    EXPECT_EQ(ReadHostFile("X1"), (Bytes{10, 0, 0, 0, 1, 0, 0x80, 5, 0, '1', '2', '3', '4', '5'}));
    FDClose(&fd);
    const Bytes expected = {
        39, 0, 0, 0, 2, 0, 0xA0,                    // size 3 + 25 + 11, two records
        21, 0, 0, 0, 5, 0, 'z', 'b', 'c', 'd', 'e',  // record 0: size 2 + 5 + 14
        10, 0, 0, 0, 1, 0, 0x80, 5, 0, '1', '2', '3', '4', '5',  // its sub-table
        7, 0, 0, 0, 5, 0, 'z', 'b', 'c', 'd', 'e',  // record 1, empty TFG
    };
    // Record 0 was added with 'a': conversion keeps its bytes.
    Bytes want = expected;
    want[13] = 'a';
    EXPECT_EQ(ReadHostFile("T3"), want);
}

TEST_F(CstdTableTest, CopyExportAndImport) {
    TFileDesc fa, fb, fc;
    TCstdTable a, b, c;
    Row row;
    ASSERT_TRUE(Open(a, fa, "T7", RowIO, &row));
    for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(AddRow(a, row, id, id));
    ASSERT_TRUE(Open(b, fb, "T8", RowIO, &row));
    ASSERT_TRUE(cstdRecordExport(&b, &a, 1));
    EXPECT_EQ(Rows(b), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}));
    ASSERT_TRUE(cstdTableCopy(&b, &a));
    EXPECT_EQ(Rows(b), Rows(a));
    FDSync(&fa);
    ASSERT_TRUE(Open(c, fc, "T9", RowIO, &row));
    ASSERT_TRUE(AddRow(c, row, 50, 0));
    ASSERT_TRUE(cstdTableImport(&c, "T7"));
    EXPECT_EQ(Rows(c), Rows(a));
    FDClose(&fa);
    FDClose(&fb);
    FDClose(&fc);
    EXPECT_EQ(ReadHostFile("T8"), ReadHostFile("T7"));
}

bool WordIO(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    return IOFuncWord(buffer, length, value, direction);
}

// A packet in a file: headers written in order, the table's growth carried
// into the packet size, and the packet read back and checked.
TEST_F(CstdTableTest, PacketInAFile) {
    TFileDesc fd;
    FDInit(&fd);
    FDSetName(&fd, "PKT");
    TCstdPacket packet;
    TCstdTable table{};
    uint8_t five[5] = {'a', 'b', 'c', 'd', 'e'};
    table.io = FiveIO;
    table.record.value = five;
    ASSERT_TRUE(cstdPacketInit(&packet, &table, &fd, 0));
    uint16_t app = 0x0102;
    cstdAppHdrInit(&packet, &app, WordIO, 2);
    ASSERT_TRUE(cstdPacketSet(&packet));
    QX_Flush(fd.handle);
    const Bytes header = {12, 0, 0, 0, 0, 0, 0, 0x7E, 0x3D, 5, 1, 0, 0, 0, 2, 0, 0x02, 0x01};
    Bytes expected = {22, 0, 0, 0};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), {0, 0, 0, 0});
    EXPECT_EQ(ReadHostFile("PKT"), expected);
    table.record.sfgLength = 5;
    ASSERT_TRUE(cstdRecordAdd(&table.record));
    EXPECT_EQ(packet.size, 32u);
    cstdPacketClose(&packet);
    expected = {32, 0, 0, 0};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), {10, 0, 0, 0, 1, 0, 0x80, 5, 0, 'a', 'b', 'c', 'd', 'e'});
    EXPECT_EQ(ReadHostFile("PKT"), expected);

    // Read back: the headers and the table come from the file.
    TCstdPacket again;
    TCstdTable table2{};
    uint8_t read[5] = {};
    table2.io = FiveIO;
    table2.record.value = read;
    uint16_t appRead = 0;
    cstdAppHdrInit(&again, &appRead, WordIO, 0);
    FDInit(&fd);
    FDSetName(&fd, "PKT");
    ASSERT_TRUE(cstdPacketInit(&again, &table2, &fd, 0));
    EXPECT_EQ(appRead, 0x0102);
    EXPECT_EQ(again.comm.posType, 5);
    EXPECT_EQ(cstdCommHdrSize(&again.comm), 12u);
    EXPECT_EQ(cstdAppHdrSize(&again), 2u);
    EXPECT_EQ(cstdCommHdrSize(nullptr), 0u);
    EXPECT_EQ(cstdAppHdrSize(nullptr), 0u);
    ASSERT_TRUE(cstdTableFirst(&table2));
    EXPECT_EQ(Bytes(read, read + 5), (Bytes{'a', 'b', 'c', 'd', 'e'}));
    // A longer application header moves the table.
    ASSERT_TRUE(cstdAppHdrUpdate(&again, 4));
    EXPECT_EQ(again.size, 34u);
    EXPECT_EQ(cstdAppHdrSize(&again), 4u);
    ASSERT_TRUE(cstdTableFirst(&table2));
    EXPECT_EQ(read[4], 'e');
    cstdPacketClose(&again);
    // A packet whose size does not add up is refused.
    Bytes bad = expected;
    bad[0] = 33;
    bad.push_back(0);
    WriteHostFile("PKT", bad);
    FDInit(&fd);
    FDSetName(&fd, "PKT");
    TCstdPacket damaged;
    TCstdTable table3{};
    EXPECT_FALSE(cstdPacketInit(&damaged, &table3, &fd, 0));
    cstdPacketClose(&damaged);
}

// The sizes of a stored table are checked when it is opened: each damaged
// table is refused, none is rewritten.
TEST_F(CstdTableTest, DamagedTablesAreRefused) {
    const Bytes good = {39, 0, 0, 0, 2, 0, 0xA0, 21, 0, 0, 0, 5, 0, 'a', 'b', 'c', 'd', 'e',
                        10, 0, 0, 0, 1, 0, 0x80, 5, 0, '1', '2', '3', '4', '5',
                        7, 0, 0, 0, 5, 0, 'z', 'b', 'c', 'd', 'e'};
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"table size 1", 0, 1},
        {"table size past the file", 0, 40},
        {"table size short of its records", 0, 38},
        {"count above the records", 4, 3},
        {"count below the records", 4, 1},
        {"unknown flags", 6, 0x81},
        {"record size past the table", 7, 60},
        {"record size short of its groups", 7, 20},
        {"SFG length past the record", 11, 30},
        {"sub-table size past the TFG", 18, 11},
        {"sub-table size 2", 18, 2},
        {"sub-table count", 22, 2},
    };
    for (const Case& c : cases) {
        Bytes damaged = good;
        damaged[c.at] = c.value;
        WriteHostFile("T4", damaged);
        TFileDesc fd;
        TCstdTable table;
        uint8_t five[5];
        EXPECT_FALSE(Open(table, fd, "T4", FiveIO, five)) << c.what;
        FDClose(&fd);
        EXPECT_EQ(ReadHostFile("T4"), damaged) << c.what;
    }
    WriteHostFile("T4", good);
    TFileDesc fd;
    TCstdTable table;
    uint8_t five[5];
    EXPECT_TRUE(Open(table, fd, "T4", FiveIO, five));
    FDClose(&fd);
    // A header cut short is damage as well.
    WriteHostFile("T4", Bytes{7, 0});
    EXPECT_FALSE(Open(table, fd, "T4", FiveIO, five));
    FDClose(&fd);
}

// A journal left by an edit that never finished is rolled back on open.
TEST_F(CstdTableTest, InterruptedEditIsRolledBack) {
    TFileDesc fd;
    TCstdTable table;
    Row row;
    ASSERT_TRUE(Open(table, fd, "T5", RowIO, &row));
    for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(AddRow(table, row, id, id));
    FDClose(&fd);
    const Bytes before = ReadHostFile("T5");

    // The edit: journal taken, then half of the work done, then "the crash".
    ASSERT_TRUE(FDOpen(&fd, 0));
    const QxRegion all{0, static_cast<uint32_t>(before.size())};
    ASSERT_TRUE(FDJournalBegin(&fd, &all, 1));
    ASSERT_TRUE(FDRemoveBlock(&fd, 7, 11));
    QX_Flush(fd.handle);
    QX_FSCloseAll();
    fd.handle = -1;
    fd.journal = false;
    EXPECT_NE(ReadHostFile("T5"), before);
    EXPECT_TRUE(qxtest::HostExists("T5$J$"));

    ASSERT_TRUE(Open(table, fd, "T5", RowIO, &row));
    EXPECT_EQ(Rows(table), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_FALSE(qxtest::HostExists("T5$J$"));
    FDClose(&fd);
    EXPECT_EQ(ReadHostFile("T5"), before);

    // A journal cut short (its edit never started) is simply removed.
    WriteHostFile("T5$J$", Bytes{'Q', 'X', 'J', '1', 0, 0, 0, 0, 1, 2});
    ASSERT_TRUE(Open(table, fd, "T5", RowIO, &row));
    EXPECT_FALSE(qxtest::HostExists("T5$J$"));
    FDClose(&fd);
    EXPECT_EQ(ReadHostFile("T5"), before);
}

// A full disk at every possible point: each operation either succeeds or
// reports the failure, and the table stays readable and holds exactly the
// records of the operations that succeeded.
TEST_F(CstdTableTest, FullDiskIsReportedAndTableStaysReadable) {
    FDSetSyncWrites(false);
    TFileDesc fd;
    TCstdTable table;
    Row row;
    ASSERT_TRUE(Open(table, fd, "T6", RowIO, &row));
    for (uint32_t id = 1; id <= 4; ++id) ASSERT_TRUE(AddRow(table, row, id, 0));
    TCstdTable sub{};
    Row subRow;
    sub.io = RowIO;
    sub.record.value = &subRow;
    ASSERT_TRUE(cstdTFGAddExt(&table, &sub));
    auto model = Rows(table);
    ASSERT_TRUE(cstdTableSeek(&table, 2));
    subRow = Row{50, 0};
    sub.record.sfgLength = RowLength(0);
    ASSERT_TRUE(cstdRecordAdd(&sub.record));
    uint32_t subRecords = 1;
    int failures = 0;
    // Budgets from nothing to more than an edit of the whole file needs.
    std::mt19937 rng(7);
    for (int round = 0; round < 150; ++round) {
        const int64_t budget = rng() % (3u * static_cast<uint32_t>(FDSize(&fd)) + 64u);
        const auto id = static_cast<uint32_t>(100 + round);
        FDInjectWriteFailure(budget);
        const bool added = AddRow(table, row, id, 1);
        FDInjectWriteFailure(-1);
        if (added) model.emplace_back(id, 1);
        ASSERT_EQ(Rows(table), model) << "append, budget " << budget;

        ASSERT_TRUE(cstdTableSeek(&table, 1));
        row.version = row.version + 1;
        table.record.sfgLength = RowLength(row.version);
        FDInjectWriteFailure(budget);
        const bool updated = cstdRecordSet(&table.record);
        FDInjectWriteFailure(-1);
        if (updated) model[1].second = row.version;
        ASSERT_EQ(Rows(table), model) << "update, budget " << budget;

        ASSERT_TRUE(cstdTableSeek(&table, 2));
        subRow = Row{id, 0};
        sub.record.sfgLength = RowLength(0);
        FDInjectWriteFailure(budget);
        const bool subAdded = cstdRecordAdd(&sub.record);
        FDInjectWriteFailure(-1);
        if (subAdded) ++subRecords;
        ASSERT_TRUE(cstdTableSeek(&table, 2));
        ASSERT_TRUE(cstdTableGet(&sub));
        EXPECT_EQ(sub.count, subRecords) << "sub-table insert, budget " << budget;
        ASSERT_TRUE(cstdTableValidate(&table)) << budget;
        failures += !added + !updated + !subAdded;
    }
    EXPECT_GT(failures, 20);  // the small budgets did fail
    EXPECT_GT(subRecords, 10u);
    FDClose(&fd);
    EXPECT_FALSE(qxtest::HostExists("T6$J$"));
    ASSERT_TRUE(Open(table, fd, "T6", RowIO, &row));
    EXPECT_EQ(Rows(table), model);
    FDClose(&fd);
    FDSetSyncWrites(true);
}

// ---- record files -----------------------------------------------------------------------------

TEST_F(CstdTableTest, VariableRecordFile) {
    TFileDesc fd;
    FDInit(&fd);
    FDSetName(&fd, "V1");
    fd.variable = true;
    FDSetIOFunc(&fd, IOFuncString);
    for (const char* text : {"a", "bcd", "", "ef"}) {
        TString* s = StringSet(nullptr, text);
        FDSetSizeReg(&fd, TypeSize(QX_TYPE_STRING, s));
        ASSERT_TRUE(FDAdd(&fd, s));
        TypeDestroy(QX_TYPE_STRING, &s);
    }
    EXPECT_EQ(FDNumReg(&fd), 4);
    // Record 3 ("ef") at 2+2 + 2+4 + 2+1 = 13.
    EXPECT_EQ(FDSeek(&fd, -1, 2), 13);
    TString* s = StringSet(nullptr, "");
    ASSERT_TRUE(FDGet(&fd, s));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->len), "ef");
    ASSERT_TRUE(FDGetPos(&fd, s, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->len), "bcd");
    // Indexes above 65535 are refused, never taken as record 0.
    EXPECT_FALSE(FDDeleteRecord(&fd, 65536));
    EXPECT_FALSE(FDDeleteRecord(&fd, 4));
    EXPECT_EQ(FDNumReg(&fd), 4);
    ASSERT_TRUE(FDDeleteRecord(&fd, 1));
    EXPECT_EQ(FDNumReg(&fd), 3);
    ASSERT_TRUE(FDGetPos(&fd, s, 1));
    EXPECT_EQ(s->len, 0u);
    TypeDestroy(QX_TYPE_STRING, &s);
    FDClose(&fd);
    EXPECT_EQ(ReadHostFile("V1"), (Bytes{2, 0, 1, 'a', 1, 0, 0, 3, 0, 2, 'e', 'f'}));
}

TEST_F(CstdTableTest, FixedRecordFileAndByteEdits) {
    TFileDesc fd;
    FDInit(&fd);
    FDSetName(&fd, "F1");
    FDSetSizeReg(&fd, 2);
    FDSetIOFunc(&fd, IOFuncWord);
    for (uint16_t v : {0x0102, 0x0304, 0x0506}) {
        uint16_t w = v;
        ASSERT_TRUE(FDAdd(&fd, &w));
    }
    EXPECT_EQ(FDNumReg(&fd), 3);
    ASSERT_TRUE(FDInsertBlock(&fd, 2, 3));
    EXPECT_EQ(FDSize(&fd), 9);
    ASSERT_TRUE(FDRemoveBlock(&fd, 2, 3));
    uint16_t w = 0;
    ASSERT_TRUE(FDGetPos(&fd, &w, 2));
    EXPECT_EQ(w, 0x0506);
    ASSERT_TRUE(FDDeleteRecord(&fd, 0));
    FDClose(&fd);
    EXPECT_EQ(ReadHostFile("F1"), (Bytes{0x04, 0x03, 0x06, 0x05}));

    // Temporary files count down from ZZZZ and go when closed.
    TFileDesc tmp;
    FDInit(&tmp);
    tmp.temporary = true;
    ASSERT_TRUE(FDCreate(&tmp));
    EXPECT_STREQ(tmp.name, "ZZZZ");
    TFileDesc tmp2;
    FDInit(&tmp2);
    tmp2.temporary = true;
    ASSERT_TRUE(FDCreate(&tmp2));
    EXPECT_STREQ(tmp2.name, "ZZZY");
    FDClose(&tmp);
    FDClose(&tmp2);
    EXPECT_FALSE(qxtest::HostExists("ZZZZ"));
}

TEST_F(CstdTableTest, TransparencyRoundTrip) {
    WriteHostFile("S1", Bytes{1, 0x10, 2, 0x7E, 3});
    TFileDesc from, to, back;
    FDInit(&from);
    FDInit(&to);
    FDInit(&back);
    FDSetName(&from, "S1");
    FDSetName(&to, "S2");
    FDSetName(&back, "S3");
    ASSERT_TRUE(FDInsertTransparency(&from, &to, 0, 5, 0x10, 0x7E, 0x5E));
    EXPECT_EQ(ReadHostFile("S2"), (Bytes{1, 0x10, 0x10, 2, 0x10, 0x5E, 3}));
    ASSERT_TRUE(FDRemoveTransparency(&to, &back, 0, 5, 0x10, 0x7E, 0x5E));
    EXPECT_EQ(ReadHostFile("S3"), (Bytes{1, 0x10, 2, 0x7E, 3}));
    WriteHostFile("S2", Bytes{1, 0x10, 0x33});
    EXPECT_FALSE(FDRemoveTransparency(&to, &back, 0, 2, 0x10, 0x7E, 0x5E));
    EXPECT_FALSE(FDInsertTransparency(&from, &to, 0, 5, 0x10, 0x10, 0x5E));
}

}  // namespace
