// The Log library given a file stream made by the stream module: it logs the
// file's name (the stream external holds a stream handle, not the stream).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "devices/qx_device.h"
#include "core/qx_log.h"
#include "storage/qx_file.h"
#include "storage/qx_log_file.h"
#include "storage/qx_stream.h"
#include "libs/storage/stream_module.h"
#include "vm/library_table.h"
#include "vm/tests/vm_test_support.h"

namespace {

class LogStreamTest : public qxtest::VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        ASSERT_TRUE(VM_StreamRegister());
        DevDescriptor cfg{};
        cfg.model = LOG_OUT_FILE;
        ASSERT_TRUE(LogInit(&cfg, "$LG$"));
    }
    void TearDown() override {
        LogTerm();
        VmTest::TearDown();
    }
    static QxServices streamServices() {
        QxServices services{};
        VM_StreamServices(&services);
        return services;
    }
    static std::string logText() {
        std::ifstream in("$LG$", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The Log library reads the stream of a stream external through the services.
    QxServicesScope services_{streamServices()};
};

// A stream external of the stream module on a terminal file, or null.
bool streamExternal(QxStream* stream, WmlsValue* cell) {
    cell->type = WMLS_INVALID;
    cell->off = 0;
    return stream && VM_StreamExternalSetup(stream, cell, nullptr);
}

TEST_F(LogStreamTest, FileStreamsAreDumpedAsText) {
    const int32_t h = QX_Create("NOTES.TXT", 0);
    ASSERT_GE(h, 0);
    QX_Write(h, "line one", 8);
    QX_Close(h);
    WmlsValue file[1];
    ASSERT_TRUE(streamExternal(FILE_CreateStream("NOTES.TXT", 0), &file[0]));
    WmlsValue result{};
    result.type = WMLS_INVALID;
    WmlsLibLogError(file, &result);
    EXPECT_EQ(result.type, WMLS_BOOLEAN);
    EXPECT_EQ(result.i, 0) << "a file dump leaves the result false";
    std::string log = logText();
    EXPECT_NE(log.find("File: NOTES.TXT - 8 bytes: "), std::string::npos) << log;
    EXPECT_NE(log.find("line one"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not convert"), std::string::npos) << log;
    wiValueRelease(&file[0], false);

    // Any other stream has no text form.
    WmlsValue memory[1];
    ASSERT_TRUE(streamExternal(LBLOB_CreateStreamDefault(), &memory[0]));
    WmlsLibLogError(memory, &result);
    EXPECT_EQ(result.i, 0);
    EXPECT_NE(logText().find("QxLog could not convert to a valid parameter"), std::string::npos);
    wiValueRelease(&memory[0], false);
}

}  // namespace
