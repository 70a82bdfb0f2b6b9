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

}  // namespace
