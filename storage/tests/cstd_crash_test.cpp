// Crash safety of CSTD tables: a writer process appends, updates, deletes
// and inserts sub-table records and is killed (SIGKILL) at random points;
// after every kill the table is opened again by a validating reader, which
// must find every operation the writer reported finished, and the one it was
// in the middle of either wholly done or not done at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "storage/qx_cstd.h"
#include "storage/qx_record_file.h"
#include "cstd_test_rows.h"
#include "storage_test_util.h"

namespace {

using cstdtest::PadByte;
using cstdtest::Row;
using cstdtest::RowIO;
using cstdtest::RowLength;

struct Record {
    uint32_t id;
    uint32_t version;
    std::vector<uint32_t> subs;
    bool operator==(const Record&) const = default;
};
using Model = std::vector<Record>;

enum class Op : uint8_t { Append, Update, Delete, SubInsert };

struct Message {
    uint8_t done;  // 0: started, 1: finished
    Op op;
    uint32_t index;
    uint32_t id;
    uint32_t version;
};

void Apply(Model& model, const Message& m) {
    switch (m.op) {
        case Op::Append: model.push_back({m.id, m.version, {}}); break;
        case Op::Update: model[m.index].version = m.version; break;
        case Op::Delete: model.erase(model.begin() + m.index); break;
        case Op::SubInsert: model[m.index].subs.push_back(m.id); break;
    }
}

// An open table with one declared sub-table.
struct Db {
    TFileDesc fd;
    TCstdTable table;
    TCstdTable sub;
    Row row;
    Row subRow;

    bool Open() {
        FDInit(&fd);
        FDSetName(&fd, "CRSH");
        table = TCstdTable{};
        sub = TCstdTable{};
        table.io = RowIO;
        table.endsFile = true;
        table.record.value = &row;
        sub.io = RowIO;
        sub.record.value = &subRow;
        return cstdTableInitAt(&table, &fd, 0) && cstdTFGAddExt(&table, &sub);
    }
    void Close() {
        cstdTableClose(&table, true);
    }
    bool Read(Model& out) {
        out.clear();
        for (uint32_t i = 0; i < table.count; ++i) {
            if (!cstdTableSeek(&table, i)) return false;
            Record r{row.id, row.version, {}};
            if (!cstdTableGet(&sub)) return false;
            for (bool ok = cstdTableFirst(&sub); ok; ok = cstdTableNext(&sub)) r.subs.push_back(subRow.id);
            if (r.subs.size() != sub.count) return false;
            out.push_back(r);
        }
        return true;
    }
    bool Run(const Message& m) {
        switch (m.op) {
            case Op::Append:
                row = Row{m.id, m.version};
                table.record.sfgLength = RowLength(m.version);
                return cstdRecordAdd(&table.record);
            case Op::Update:
                if (!cstdTableSeek(&table, m.index)) return false;
                row.version = m.version;
                table.record.sfgLength = RowLength(m.version);
                return cstdRecordSet(&table.record);
            case Op::Delete:
                return cstdTableSeek(&table, m.index) && cstdRecordDelete(&table.record);
            case Op::SubInsert:
                if (!cstdTableSeek(&table, m.index)) return false;
                subRow = Row{m.id, m.version};
                sub.record.sfgLength = RowLength(m.version);
                return cstdRecordAdd(&sub.record);
        }
        return false;
    }
};

// The writer: random operations on the table until it is killed.
[[noreturn]] void Writer(int out, uint32_t seed, Model model, uint32_t nextId) {
    FDSetSyncWrites(false);  // a killed process loses nothing the kernel has
    Db db;
    if (!db.Open()) _exit(3);
    std::mt19937 rng(seed);
    for (;;) {
        Message m{};
        const uint32_t pick = rng() % 100;
        const auto count = static_cast<uint32_t>(model.size());
        if (count == 0 || pick < 40) {
            m.op = Op::Append;
            m.id = nextId++;
        } else if (pick < 65) {
            m.op = Op::Update;
            m.index = rng() % count;
            m.id = model[m.index].id;
        } else if (pick < 80) {
            m.op = Op::Delete;
            m.index = rng() % count;
        } else {
            m.op = Op::SubInsert;
            m.index = rng() % count;
            m.id = nextId++;
        }
        m.version = rng() % 10;
        if (write(out, &m, sizeof m) != sizeof m) _exit(4);
        if (!db.Run(m)) _exit(5);
        Apply(model, m);
        m.done = 1;
        if (write(out, &m, sizeof m) != sizeof m) _exit(4);
    }
}

class CstdCrashTest : public qxtest::StorageFixture {};

TEST_F(CstdCrashTest, KilledWritersNeverLoseOrDamageRecords) {
    constexpr int kKills = 220;
    Model model;
    uint32_t nextId = 1;
    std::mt19937 rng(20261213);
    int interruptedOps = 0;
    int finishedOps = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        QX_FSCloseAll();
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            Writer(pipeEnds[1], static_cast<uint32_t>(kill) * 7919u + 1, model, nextId);
        }
        close(pipeEnds[1]);
        // Let the writer start a random number of operations, then kill it
        // a random while into the next one.
        const uint32_t startsBeforeKill = rng() % 12;
        std::vector<Message> messages;
        uint32_t starts = 0;
        Message m;
        while (starts <= startsBeforeKill && read(pipeEnds[0], &m, sizeof m) == sizeof m) {
            messages.push_back(m);
            if (!m.done) ++starts;
        }
        volatile uint32_t sink = 0;
        for (uint32_t spin = rng() % 60000; spin > 0; --spin) sink = sink + spin;
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, exit " << WEXITSTATUS(status);
        while (read(pipeEnds[0], &m, sizeof m) == sizeof m) messages.push_back(m);
        close(pipeEnds[0]);

        Model expected = model;
        const Message* inFlight = nullptr;
        for (const Message& msg : messages) {
            if (msg.done) {
                Apply(expected, msg);
                inFlight = nullptr;
                ++finishedOps;
            } else {
                inFlight = &msg;
            }
            if (msg.id >= nextId) nextId = msg.id + 1;
        }
        Model withInFlight = expected;
        if (inFlight) Apply(withInFlight, *inFlight);

        Db db;
        ASSERT_TRUE(db.Open()) << "the table does not open after kill " << kill;
        ASSERT_TRUE(cstdTableValidate(&db.table)) << kill;
        Model found;
        ASSERT_TRUE(db.Read(found)) << kill;
        if (found == expected) {
            model = expected;
        } else {
            ASSERT_TRUE(inFlight && found == withInFlight)
                << "kill " << kill << ": " << found.size() << " records found, " << expected.size() << " expected";
            model = withInFlight;
        }
        interruptedOps += inFlight != nullptr;
        db.Close();
        EXPECT_FALSE(qxtest::HostExists("CRSH$J$"));
    }
    EXPECT_GT(finishedOps, kKills);
    EXPECT_GT(interruptedOps, kKills / 2);  // most kills landed inside an operation
}

// ---- kills inside one edit ------------------------------------------------------------------

// Rows of a fixed length (id, version, then a pad that follows from them), so
// that a torn or misplaced record fails to read.
struct WideRow {
    uint32_t id = 0;
    uint32_t version = 0;
};
uint32_t gWideLength = 5000;

uint32_t WideLength(const WideRow& r) { return gWideLength + (r.version % 2) * 100; }

bool WideIO(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    auto* row = static_cast<WideRow*>(value);
    if (length < 8) return false;
    if (direction == 0) {
        std::memcpy(buffer, &row->id, 4);
        std::memcpy(buffer + 4, &row->version, 4);
        for (uint32_t i = 8; i < length; ++i) buffer[i] = static_cast<uint8_t>(row->id * 7 + row->version + i);
        return true;
    }
    WideRow read;
    std::memcpy(&read.id, buffer, 4);
    std::memcpy(&read.version, buffer + 4, 4);
    if (length != WideLength(read)) return false;
    for (uint32_t i = 8; i < length; ++i)
        if (buffer[i] != static_cast<uint8_t>(read.id * 7 + read.version + i)) return false;
    *row = read;
    return true;
}

struct WideDb {
    TFileDesc fd;
    TCstdTable table;
    WideRow row;

    bool Open() {
        FDInit(&fd);
        FDSetName(&fd, "WIDE");
        table = TCstdTable{};
        table.io = WideIO;
        table.endsFile = true;
        table.record.value = &row;
        return cstdTableInitAt(&table, &fd, 0);
    }
    bool Read(std::vector<std::pair<uint32_t, uint32_t>>& out) {
        out.clear();
        for (bool ok = cstdTableFirst(&table); ok; ok = cstdTableNext(&table)) out.emplace_back(row.id, row.version);
        return out.size() == table.count;
    }
};

[[noreturn]] void Die() {
    raise(SIGKILL);
    _exit(9);
}

// Runs `edit` on a fresh copy of the table in a child process that is killed
// at its `writes`-th write, `pages` pages into it; false when the edit ended
// before that write (the child exits by itself).
template <typename Edit>
bool KilledAt(int64_t writes, uint32_t pages, Edit edit) {
    QX_FSCloseAll();
    std::filesystem::copy_file("WIDE.ORIG", "WIDE", std::filesystem::copy_options::overwrite_existing);
    const pid_t child = fork();
    if (child == 0) {
        FDSetSyncWrites(false);
        WideDb db;
        if (!db.Open()) _exit(3);
        FDInjectStop(writes, pages, Die);
        _exit(edit(db) ? 0 : 5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the edit failed by itself";
        return false;
    }
    return true;
}

class CstdKillTest : public qxtest::StorageFixture {
protected:
    void TearDown() override {
        FDInjectStop(-1, 0, nullptr);
        gWideLength = 5000;
        qxtest::StorageFixture::TearDown();
    }
    // A table of `rows` wide rows, kept as "WIDE.ORIG".
    void MakeTable(uint32_t rows) {
        FDSetSyncWrites(false);
        WideDb db;
        ASSERT_TRUE(db.Open());
        for (uint32_t id = 1; id <= rows; ++id) {
            db.row = WideRow{id, 0};
            db.table.record.sfgLength = WideLength(db.row);
            ASSERT_TRUE(cstdRecordAdd(&db.table.record));
        }
        cstdTableClose(&db.table, true);
        QX_FSCloseAll();
        std::filesystem::copy_file("WIDE", "WIDE.ORIG");
    }
};

// A removal killed at every write it makes (each progress record, each block
// of the move, the patch, the journal's end), and at page boundaries inside
// each: the next open finds the record wholly deleted, or (killed before the
// move began) the table untouched; never anything else, and no journal after.
TEST_F(CstdKillTest, DeleteKilledAtEveryWriteIsWholeOrNotBegun) {
    constexpr uint32_t kRows = 300;  // 1.5 MB: the move takes two blocks
    MakeTable(kRows);
    std::vector<std::pair<uint32_t, uint32_t>> before, after;
    for (uint32_t id = 1; id <= kRows; ++id) before.emplace_back(id, 0);
    after = before;
    after.erase(after.begin() + 20);
    int done = 0, notBegun = 0;
    bool ended = false;
    for (int64_t writes = 0; !ended && writes < 100; ++writes) {
        for (uint32_t pages : {0u, 1u, 57u, 200u}) {
            if (!KilledAt(writes, pages, [](WideDb& db) {
                    return cstdTableSeek(&db.table, 20) && cstdRecordDelete(&db.table.record);
                })) {
                ended = true;  // every write of the edit has been cut
                break;
            }
            WideDb db;
            ASSERT_TRUE(db.Open()) << "write " << writes << ", page " << pages;
            ASSERT_TRUE(cstdTableValidate(&db.table));
            std::vector<std::pair<uint32_t, uint32_t>> found;
            ASSERT_TRUE(db.Read(found)) << "write " << writes << ", page " << pages;
            if (found == after)
                ++done;
            else
                ASSERT_EQ(found, before) << "write " << writes << ", page " << pages;
            notBegun += found == before;
            cstdTableClose(&db.table, true);
            EXPECT_FALSE(qxtest::HostExists("WIDE$J$"));
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_GT(done, 8);      // kills inside and between the blocks were completed
    EXPECT_GT(notBegun, 0);  // a kill before the first block left the table as it was
}

// A table larger than the arena, killed while record 0 is rewritten with
// another length (its rollback journal holds the whole table): the journal
// is applied in pieces and the table opens as it was.
TEST_F(CstdKillTest, TableLargerThanTheArenaOpensAfterAKilledRewrite) {
    gWideLength = 60000;
    MakeTable(300);  // 18 MB
    ASSERT_GT(std::filesystem::file_size("WIDE"), gHeapSize);
    int killed = 0;
    for (int64_t writes : {40, 200, 290, 400, 560}) {
        if (!KilledAt(writes, 3, [](WideDb& db) {
                if (!cstdTableSeek(&db.table, 0)) return false;
                db.row.version = 1;
                db.table.record.sfgLength = WideLength(db.row);
                return cstdRecordSet(&db.table.record);
            }))
            continue;
        ++killed;
        WideDb db;
        ASSERT_TRUE(db.Open()) << "the table does not open after a kill at write " << writes;
        ASSERT_TRUE(cstdTableValidate(&db.table));
        ASSERT_TRUE(cstdTableSeek(&db.table, 0));
        EXPECT_EQ(db.row.version, 0u) << writes;  // rolled back
        EXPECT_EQ(db.table.count, 300u);
        cstdTableClose(&db.table, true);
        EXPECT_FALSE(qxtest::HostExists("WIDE$J$"));
    }
    EXPECT_GE(killed, 4);
}

}  // namespace
