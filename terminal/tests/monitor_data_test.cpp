// The package information list the package monitor shows: packages and
// modules in the order first reported, one row per module with its latest
// counts, null names ignored; and a reader on another thread copying the
// rows while this thread reports, never seeing a list in the middle of a
// change.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "terminal/monitor_data.h"

namespace {

std::string Text(const std::vector<PackInfoRow>& rows) {
    std::string text;
    for (const PackInfoRow& r : rows)
        text += r.package + "/" + r.module + ":" + std::to_string(r.localCalls) + "," + std::to_string(r.nativeCalls) + ";";
    return text;
}

TEST(PackInfo, KeepsOneRowPerModuleInReportingOrder) {
    PackInfoClear();
    EXPECT_TRUE(LoadPackInfo());
    EXPECT_TRUE(PackInfoRows().empty());
    AddPackInfo("demo", "sale.wmlsc", 1, 0);
    AddPackInfo("qxvm", "qxvm.wmlsc", 5, 2);
    AddPackInfo("demo", "store.wmlsc", 2, 1);
    AddPackInfo("demo", "sale.wmlsc", 9, 4);  // the latest counts, same row
    AddPackInfo(nullptr, "x.wmlsc", 1, 1);
    AddPackInfo("demo", nullptr, 1, 1);
    EXPECT_EQ(Text(PackInfoRows()), "demo/sale.wmlsc:9,4;demo/store.wmlsc:2,1;qxvm/qxvm.wmlsc:5,2;");
    PackInfoClear();
}

TEST(PackInfo, AReaderOnAnotherThreadSeesWholeRows) {
    PackInfoClear();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            for (const PackInfoRow& r : PackInfoRows()) {
                ASSERT_EQ(r.package.rfind("package", 0), 0u);
                ASSERT_EQ(r.localCalls, r.nativeCalls * 2);  // reported together, never half
            }
        }
    });
    for (uint32_t i = 0; i < 20000; ++i)
        AddPackInfo(("package" + std::to_string(i % 50)).c_str(), ("m" + std::to_string(i % 7)).c_str(), 2 * i, i);
    done.store(true);
    reader.join();
    EXPECT_EQ(PackInfoRows().size(), 50u * 7u);
    PackInfoClear();
}

TEST(PackInfo, MonitorsListeningIsAFlagBothThreadsRead) {
    MonitorsSetListening(true);
    EXPECT_TRUE(MonitorsListening());
    MonitorsSetListening(false);
    EXPECT_FALSE(MonitorsListening());
}

}  // namespace
