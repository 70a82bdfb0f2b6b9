// The System library's services that end the process (shut-down and reset),
// run as a user runs them: the real qxvm binary in a scratch directory; and
// the owner rule of the secure global on the wide form of CALL_LIB.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/qx_clock.h"
#include "core/qx_services.h"
#include "core/qx_system.h"
#include "storage/qx_file.h"
#include "libs/system/lib_system.h"
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

std::string runQxvm(const std::string& args, int* status) {
    std::string cmd = std::string(QXVM_BINARY) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string readAll(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Library calls by (function, library).
constexpr uint8_t kLogLib = 38, kLogInfo = 3;
constexpr uint8_t kSystemLib = 9, kShutdown = 18, kReset = 14, kSetGlobal = 23, kGetGlobal = 24;

// A system package whose term logs "term ran", optionally asks for the
// shut-down again, and logs "term end".
QxModuleWriter systemPackage(bool termShutsDownAgain) {
    QxModuleWriter w;
    uint8_t ran = static_cast<uint8_t>(w.addString("term ran"));
    uint8_t end = static_cast<uint8_t>(w.addString("term end"));
    w.functions.push_back(fn("init", 0, 0, {op::CONST_1, op::RETURN}));
    std::vector<uint8_t> term = {uint8_t(op::LOAD_CONST_S | ran), op::CALL_LIB, kLogInfo, kLogLib, op::POP};
    if (termShutsDownAgain) term.insert(term.end(), {op::CALL_LIB, kShutdown, kSystemLib, op::POP});
    term.insert(term.end(), {uint8_t(op::LOAD_CONST_S | end), op::CALL_LIB, kLogInfo, kLogLib, op::POP, op::RETURN_ES});
    w.functions.push_back(fn("term", 0, 0, term));
    return w;
}

class SystemShutdownTest : public VmTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(WmlsLibSystemBind());
        VmTest::SetUp();
    }
};

TEST_F(SystemShutdownTest, ShutdownRunsTheSequenceAndEndsTheProcess) {
    for (bool again : {false, true}) {
        std::remove("$LG$");
        writePackage("qxvm", {{"qxvm.wmlsc", systemPackage(again)}});
        QxModuleWriter t;
        // "a" shuts the terminal down; "b" would run next if the process went on.
        t.functions.push_back(fn("a", 0, 0, {op::CALL_LIB, kShutdown, kSystemLib, op::POP, op::CONST_TRUE, op::RETURN}));
        t.functions.push_back(fn("b", 0, 0, {op::CONST_TRUE, op::RETURN}));
        writePackage("t", {{"t.wmlsc", t}});
        int status = -1;
        std::string out = runQxvm("-u package://t/t.wmlsc", &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(out, "") << "the process ends inside the test: no report";
        std::string log = readAll("$LG$");
        size_t on = log.find("Log ATIVADO"), ran = log.find("term ran"), end = log.find("term end"),
               off = log.find("Log DESATIVADO");
        ASSERT_NE(on, std::string::npos) << log;
        ASSERT_NE(ran, std::string::npos) << log;
        ASSERT_NE(end, std::string::npos) << "term runs to its end" << log;
        ASSERT_NE(off, std::string::npos) << log;
        EXPECT_LT(on, ran);
        EXPECT_LT(ran, end);
        EXPECT_LT(end, off) << "term, then the log closes";
        EXPECT_EQ(log.find("term ran", ran + 1), std::string::npos) << "term runs once";
    }
}

TEST_F(SystemShutdownTest, ResetStartsTheHookWithTheArgumentAsOneArgument) {
    writePackage("qxvm", {{"qxvm.wmlsc", systemPackage(false)}});
    {
        std::ofstream hook("telecarga.bat");
        hook << "#!/bin/sh\nprintf '%s|' \"$@\" > reset.tmp && mv reset.tmp reset.out\n";
    }
    chmod("telecarga.bat", 0755);
    QxModuleWriter t;
    uint8_t arg = static_cast<uint8_t>(t.addString("APP; touch hacked"));
    uint8_t other = static_cast<uint8_t>(t.addString("x"));
    t.functions.push_back(fn("a", 0, 0,
                             {uint8_t(op::LOAD_CONST_S | arg), uint8_t(op::LOAD_CONST_S | other), op::CALL_LIB, kReset,
                              kSystemLib, op::RETURN}));
    writePackage("t", {{"t.wmlsc", t}});
    int status = -1;
    std::string out = runQxvm("-u package://t/t.wmlsc", &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out, "");
    // The hook runs on after the terminal has ended: wait for its answer.
    std::string got;
    for (int i = 0; i < 500 && got.empty(); ++i) {
        got = readAll("reset.out");
        if (got.empty()) usleep(10000);
    }
    EXPECT_EQ(got, "APP; touch hacked|");
    struct stat st;
    EXPECT_NE(stat("hacked", &st), 0) << "no shell read the argument";
}

TEST_F(SystemShutdownTest, ResetWritesBackOpenTerminalFilesBeforeTheProcessEnds) {
    // In a child process: a file kept in memory until it is closed gets
    // written, then the reset ends the process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QxServices services{};
        services.closeFiles = QX_FSTerm;
        QX_InstallServices(services);
        int32_t h = QX_Create("CACHED", QX_O_CACHED);
        if (h < 0 || QX_Write(h, "saved", 5) != 0) _exit(3);
        QX_Reset(nullptr);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll("CACHED"), "saved");
}

TEST_F(SystemShutdownTest, SecureGlobalOwnerIsCheckedOnTheWideCallLib) {
    // Two modules of different contents; both reach the globals through
    // CALL_LIB_W (function, 16-bit library).
    QxModuleWriter a;
    a.addString("G_SECURE_AREA");
    a.addString("owner");
    a.functions.push_back(fn("set", 0, 0, {op::LOAD_CONST_S | 0, op::LOAD_CONST_S | 1, op::CALL_LIB_W, kSetGlobal, 0, kSystemLib, op::RETURN}));
    a.functions.push_back(fn("get", 0, 0, {op::LOAD_CONST_S | 0, op::CALL_LIB_W, kGetGlobal, 0, kSystemLib, op::RETURN}));
    QxModuleWriter b;
    b.addString("G_SECURE_AREA");
    b.addString("intruder");
    b.functions.push_back(fn("set", 0, 0, {op::LOAD_CONST_S | 0, op::LOAD_CONST_S | 1, op::CALL_LIB_W, kSetGlobal, 0, kSystemLib, op::RETURN}));
    b.functions.push_back(fn("get", 0, 0, {op::LOAD_CONST_S | 0, op::CALL_LIB_W, kGetGlobal, 0, kSystemLib, op::RETURN}));
    writePackage("t", {{"a.wmlsc", a}, {"b.wmlsc", b}});
    EXPECT_EQ(callScript("package://t/a.wmlsc", "set").result, "true");
    EXPECT_EQ(callScript("package://t/b.wmlsc", "set").result, "(invalid)");
    EXPECT_EQ(callScript("package://t/b.wmlsc", "get").result, "(invalid)");
    EXPECT_EQ(callScript("package://t/a.wmlsc", "get").result, "owner");
}

}  // namespace
