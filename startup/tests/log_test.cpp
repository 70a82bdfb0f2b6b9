// The terminal log: line prefix, levels and dumps, written to "$LG$".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/qx_device.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/tests/qx_scratch_dir.h"
#include "storage/qx_file.h"
#include "storage/qx_log_file.h"

namespace {

// Each test gets a scratch directory, a fresh arena and file system, and a log that writes to
// "$LG$" as a file.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("qxvm-log");
        ASSERT_TRUE(scratch_->ok());
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QX_FSInit();
        DevDescriptor d{};
        ASSERT_TRUE(QX_DevDefault(QX_DEV_LOG, &d, nullptr));
        // model selects the destination: LOG_OUT_FILE makes each line go to the file named in
        // LogInit.
        d.model = LOG_OUT_FILE;
        ASSERT_TRUE(LogInit(&d, "$LG$"));
    }
    // Teardown runs in the reverse order of SetUp: the log and file system close before the
    // scratch directory goes.
    void TearDown() override {
        LogTerm();
        QX_FSTerm();
        scratch_.reset();
    }
    // Splits the log on CR LF only, so a bare '\n' written inside a line stays part of that line.
    static std::vector<std::string> lines() {
        std::ifstream f("$LG$", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string all = ss.str();
        std::vector<std::string> out;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find("\r\n", at);
            if (end == std::string::npos) end = all.size();
            out.push_back(all.substr(at, end - at));
            // Skips the CR LF. On a last piece without one, at moves past the end and the loop
            // stops.
            at = end + 2;
        }
        return out;
    }
    std::optional<QxScratchDir> scratch_;
};

// The prefix is the time to hundredths, " - ", the live arena block count and a space.
const std::regex kPrefix(R"(^\d\d:\d\d:\d\d\.\d\d - \d+ )");

TEST_F(LogTest, LevelsAndPrefix) {
    LogSend(0, "plain %d", 7);
    LogSend(1, "enter %s", "op");
    LogSend(2, "leave %s", "op");
    auto l = lines();
    // LogInit writes a "Log ATIVADO" line first, so three sends give four lines.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_TRUE(std::regex_search(l[0], kPrefix));
    EXPECT_NE(l[0].find("Log ATIVADO"), std::string::npos);
    EXPECT_TRUE(std::regex_search(l[1], kPrefix));
    // Level 0 puts nothing between the prefix and the message.
    EXPECT_EQ(l[1].substr(l[1].size() - 7), "plain 7");
    EXPECT_NE(l[2].find(" [Entrada] -> enter op"), std::string::npos);
    EXPECT_NE(l[3].find(" [Saida] ---> leave op"), std::string::npos);
}

TEST_F(LogTest, MemoryDumpOfTwentyBytes) {
    std::vector<uint8_t> data;
    // Sixteen letters 'A' to 'P', then the bytes 216 to 219 (200 + 16 to 200 + 19).
    for (int i = 0; i < 20; ++i) data.push_back(static_cast<uint8_t>(i < 16 ? 'A' + i : 200 + i));
    // At level 3 the format argument is the data address and the next argument is the length.
    LogSend(3, reinterpret_cast<const char*>(data.data()), 20);
    auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_TRUE(std::regex_search(l[1], kPrefix));
    EXPECT_EQ(l[1].substr(l[1].size() - 9), "20 bytes:");
    // Sixteen bytes a row: the hex values, then the same bytes as characters.
    EXPECT_EQ(l[2], "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50ABCDEFGHIJKLMNOP");
    // The last 4 bytes are not printable, so each shows as '.' in the character column.
    EXPECT_EQ(l[3], "D8 D9 DA DB....");
}

TEST_F(LogTest, FileDumpsRestoreThePosition) {
    int32_t h = QX_Create("DATA", 0);
    ASSERT_GE(h, 3);
    ASSERT_EQ(QX_Write(h, "hello\nworld", 11), 0);
    // Moves to offset 3 from the start. All three dumps must leave the handle there.
    QX_Seek(h, 3, 0);
    LogSend(4, "title", h);
    // Both level 5 calls pass a null or empty format, followed by the title and the handle.
    LogSend(5, nullptr, "text", h);
    LogSend(5, "", "text", h);
    // Seeking 0 from the current position returns it: 3, unchanged by the dumps.
    EXPECT_EQ(QX_Seek(h, 0, 1), 3);
    QX_Close(h);
    auto l = lines();
    ASSERT_GE(l.size(), 5u);
    EXPECT_NE(l[1].find("title - 11 bytes: "), std::string::npos);
    EXPECT_EQ(l[2], "68 65 6C 6C 6F 0A 77 6F 72 6C 64hello.world");
    EXPECT_NE(l[3].find("text - 11 bytes: "), std::string::npos);
    // Level 5 writes the raw text, so its '\n' shows as a single line once lines() splits on CR
    // LF.
    EXPECT_EQ(l[4], "hello\nworld");
}

TEST_F(LogTest, LongMessagesAreCutIntoLinesAndNothingIsLostOrWrittenWhenOff) {
    std::string big(5000, 'x');
    LogSend(0, "%s", big.c_str());
    auto l = lines();
    // The activation line plus the 5000-byte message cut into three lines of at most 2047 bytes
    // each.
    ASSERT_EQ(l.size(), 4u);
    size_t total = 0;
    for (size_t i = 1; i < l.size(); ++i) {
        EXPECT_LE(l[i].size(), 2047u);
        // Only the first piece carries the prefix, so its x's are counted from the first 'x'.
        total += l[i].size() - (i == 1 ? l[1].find('x') : 0);
    }
    EXPECT_EQ(total, 5000u);
    // After LogTerm nothing more is written, and the last line is "Log DESATIVADO".
    LogTerm();
    size_t before = lines().size();
    LogSend(0, "after the log is off");
    EXPECT_EQ(lines().size(), before);
    EXPECT_NE(lines().back().find("Log DESATIVADO"), std::string::npos);
    // Restart for TearDown.
    DevDescriptor d{};
    QX_DevDefault(QX_DEV_LOG, &d, nullptr);
    d.model = LOG_OUT_FILE;
    ASSERT_TRUE(LogInit(&d, "$LG$"));
}

TEST(LogOff, SendDoesNothingBeforeInit) {
    EXPECT_FALSE(gLibLogInitialized);
    LogSend(0, "nothing");  // must not touch any file
    EXPECT_FALSE(std::filesystem::exists("$LG$"));
}

std::vector<std::string> gObserved;
void observe(const char* line) { gObserved.emplace_back(line); }

TEST_F(LogTest, TheObserverSeesEveryLineTheFileGets) {
    gObserved.clear();
    // The observer gets each line with its prefix, the same text the file receives.
    LogSetObserver(observe);
    LogSend(0, "first");
    LogSend(1, "second");
    // With the observer removed, "third" reaches only the file.
    LogSetObserver(nullptr);
    LogSend(0, "third");
    auto written = lines();
    ASSERT_EQ(gObserved.size(), 2u);
    ASSERT_GE(written.size(), 3u);
    // The same lines, prefix and all, as the file's last three minus the one written after.
    EXPECT_EQ(gObserved[0], written[written.size() - 3]);
    EXPECT_EQ(gObserved[1], written[written.size() - 2]);
    EXPECT_TRUE(std::regex_search(gObserved[1], std::regex(R"(\[Entrada\] -> second$)"))) << gObserved[1];
}

// ---- the serial destinations ----

std::string gSerial;
// Counters filled in by the fake port layer built below.
int gOpens = 0, gInits = 0, gCloses = 0, gFailSends = 0;
uint32_t gPortClass = 0;

QxServices serialPorts() {
    QxServices s = QX_Services();
    // The port functions are captureless lambdas that count their calls in globals.
    s.ports.open = [](DevDescriptor*) {
        ++gOpens;
        return true;
    };
    s.ports.init = [](DevDescriptor* d) {
        ++gInits;
        gPortClass = d->portClass;
        return true;
    };
    s.ports.close = [](DevDescriptor*) { ++gCloses; };
    s.ports.send = [](DevDescriptor*, const uint8_t* bytes, uint32_t length) {
        // A positive gFailSends makes that many sends fail before sends succeed again.
        if (gFailSends > 0) {
            --gFailSends;
            return false;
        }
        gSerial.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    };
    return s;
}

class SerialLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        gSerial.clear();
        gOpens = gInits = gCloses = gFailSends = 0;
        gPortClass = 0;
    }
    static DevDescriptor device(uint8_t kind) {
        DevDescriptor d{};
        QX_DevDefault(QX_DEV_LOG, &d, nullptr);
        d.model = kind;
        return d;
    }
};

// Each line goes out as CR LF, the prefixed text and CR; kind 2 opens and
// sets its port up, kind 4 sets up a port of the USB class; the port closes
// with the log.
TEST_F(SerialLogTest, LinesOnTheSerialPort) {
    // The scope installs the fake port layer for this test only.
    QxServicesScope scope(serialPorts());
    DevDescriptor d = device(LOG_OUT_SERIAL);
    ASSERT_TRUE(LogInit(&d, nullptr));
    EXPECT_EQ(gOpens, 1);
    EXPECT_EQ(gInits, 1);
    // Kind 2 leaves portClass at 0.
    EXPECT_EQ(gPortClass, 0u);
    LogSend(0, "venda %d", 7);
    EXPECT_TRUE(std::regex_search(gSerial, std::regex(R"(^\r\n\d\d:\d\d:\d\d\.\d\d - \d+ Log ATIVADO\r)"))) << gSerial;
    EXPECT_NE(gSerial.find(" venda 7\r"), std::string::npos) << gSerial;
    LogTerm();
    EXPECT_EQ(gCloses, 1);

    gSerial.clear();
    d = device(LOG_OUT_SERIAL_ALT);
    ASSERT_TRUE(LogInit(&d, nullptr));
    EXPECT_EQ(gOpens, 1);  // kind 4 only sets the port up
    // Kind 4 sets portClass to 3 before init.
    EXPECT_EQ(gPortClass, 3u);
    // A port that refuses the line end is set up again and the line sent once more.
    gFailSends = 1;
    LogSend(0, "again");
    // Three inits in all: one for the kind 2 log, one for the kind 4 log, and one after the
    // refused send.
    EXPECT_EQ(gInits, 3);
    EXPECT_NE(gSerial.find("\r\n"), std::string::npos);
    EXPECT_NE(gSerial.find(" again\r"), std::string::npos) << gSerial;
    LogTerm();
}

TEST_F(SerialLogTest, WithoutAPortLayerTheLogStaysOff) {
    QxServices none = QX_Services();
    // An empty QxPortServices has no port functions, so a serial log cannot start.
    none.ports = QxPortServices{};
    QxServicesScope scope(none);
    DevDescriptor d = device(LOG_OUT_SERIAL);
    EXPECT_FALSE(LogInit(&d, nullptr));
    EXPECT_FALSE(gLibLogInitialized);
}

}  // namespace

