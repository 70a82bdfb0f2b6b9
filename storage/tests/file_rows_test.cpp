// The file monitor's rows: host copies of the file information list, newest
// first, following opens, reads, writes and closes, and read from another
// thread while this one changes the list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/qx_file.h"
#include "storage/tests/storage_test_util.h"

using namespace qxtest;

namespace {

class FileRows : public StorageFixture {};

TEST_F(FileRows, FollowTheOpenFilesNewestFirst) {
    EXPECT_TRUE(FileInfoRows().empty());
    const int32_t lg = QX_Open("$LG$", QX_O_CREATE);  // special files are not listed
    const int32_t a = QX_Open("one.dat", QX_O_CREATE);
    const int32_t b = QX_Open("two.dat", QX_O_CREATE);
    QX_Write(b, "12345", 5);
    uint8_t buffer[64];
    QX_Seek(b, 0, 0);
    QX_Read(b, buffer, 64);
    std::vector<QxFileRow> rows = FileInfoRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "two.dat");
    EXPECT_EQ(rows[0].path, "two.dat");
    EXPECT_EQ(rows[0].lastWriteSize, 5u);
    EXPECT_EQ(rows[0].lastReadSize, 64u);
    EXPECT_EQ(rows[0].openTime.size(), 9u);  // "%H:%M:%S "
    EXPECT_EQ(rows[1].name, "one.dat");
    EXPECT_EQ(rows[1].lastWriteSize, 0u);
    QX_Close(b);
    rows = FileInfoRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "one.dat");
    QX_Close(a);
    QX_Close(lg);
    EXPECT_TRUE(FileInfoRows().empty());
}

TEST_F(FileRows, AnotherThreadReadsThemWhileTheyChange) {
    std::atomic<bool> done{false};
    std::atomic<size_t> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (const QxFileRow& row : FileInfoRows()) {
                ASSERT_TRUE(row.name == "a.dat" || row.name == "b.dat") << row.name;
                ++seen;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const int32_t h = QX_Open(i % 2 ? "a.dat" : "b.dat", QX_O_CREATE);
        QX_Write(h, "x", 1);
        QX_Close(h);
    }
    done.store(true);
    reader.join();
    EXPECT_TRUE(FileInfoRows().empty());
}

}  // namespace
