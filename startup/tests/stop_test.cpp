// A stop from outside (AppRequestStop, as the control channel's quit and the
// console's Ctrl+C ask it) while "main" runs on a thread of its own: the
// wait "main" is blocked in ends, the interpreter stops "main" with its abort
// error, no key is typed and no error screen shown, and "term" then runs
// with waits of their full length.
#include <poll.h>

#include <atomic>
#include <semaphore>
#include <string>
#include <thread>

#include "core/qx_clock.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "startup/app.h"
#include "terminal/key_buffer.h"
#include "terminal/qx_display.h"
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

// Library calls by (function, library).
constexpr uint8_t kKeyboardLib = 14, kKeyGet = 0;
constexpr uint8_t kLogLib = 38, kLogInfo = 3;

// A virtual clock that says when a wait without a time limit blocks, and
// counts the time the waits of "term" let pass.
class WatchedClock final : public QxClock {
public:
    uint32_t ticks() override { return clock_.ticks(); }
    QxWallTime now() override { return clock_.now(); }
    int wait(int64_t ms, pollfd* fds, size_t count) override {
        if (ms < 0) blocked.release();
        return clock_.wait(ms, fds, count);
    }
    std::binary_semaphore blocked{0};

private:
    QxVirtualClock clock_;
};

// A system package whose "main" reads keys without a time limit, forever,
// and whose "term" reads a key with a 5000 ms limit, then logs "term ran".
QxModuleWriter systemPackage() {
    QxModuleWriter w;
    uint8_t ran = static_cast<uint8_t>(w.addString("term ran"));
    uint8_t limit = static_cast<uint8_t>(w.addInteger(5000));
    w.functions.push_back(fn("init", 0, 0, {op::CONST_1, op::RETURN}));
    // 0: CONST_TRUE  1: CALL_LIB get Keyboard  4: POP  5: JUMP_BW_S 5 (to 0)
    w.functions.push_back(fn("main", 0, 0,
                             {op::CONST_TRUE, op::CALL_LIB, kKeyGet, kKeyboardLib, op::POP,
                              uint8_t(op::JUMP_BW_S | 5)}));
    w.functions.push_back(fn("term", 0, 0,
                             {uint8_t(op::LOAD_CONST_S | limit), op::CALL_LIB, kKeyGet, kKeyboardLib, op::POP,
                              uint8_t(op::LOAD_CONST_S | ran), op::CALL_LIB, kLogInfo, kLogLib, op::POP,
                              op::RETURN_ES}));
    return w;
}

std::string readAll(const std::string& name) {
    std::string text;
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

class StopTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        writePackage("qxvm", {{"qxvm.wmlsc", systemPackage()}});
        VM_Term();
        eMFormKeysBufferClear();
    }
    void TearDown() override {
        gHiddenMode = 0;
        ASSERT_TRUE(VM_Init());  // for the fixture's TearDown
        VmTest::TearDown();
    }
    // Starts the terminal (text mode: no start-up pause), then lets keys come
    // as in the window.
    void start() {
        gHiddenMode = 1;
        ASSERT_TRUE(QX_TerminalInit());
        gHiddenMode = 0;
    }
    // Shuts the terminal down and checks that "term" ran with its key read
    // waiting its full 5000 ms.
    void shutDownAndCheckTerm() {
        const uint32_t before = clock.ticks();
        QX_TerminalTerm();
        EXPECT_EQ(clock.ticks() - before, 5000u) << "term's key read waits its full time";
        EXPECT_NE(readAll("$LG$").find("term ran"), std::string::npos);
        EXPECT_FALSE(AppStopRequested()) << "the next start begins without a stop";
        EXPECT_FALSE(QX_StopPending());
    }
    WatchedClock clock;
    QxClockScope scope{clock};
};

TEST_F(StopTest, AStopEndsTheWaitMainIsBlockedIn) {
    start();
    bool ended = true;
    std::thread application([&] { ended = AppMain(); });
    clock.blocked.acquire();  // "main" waits for a key, without a time limit
    AppRequestStop();
    application.join();
    EXPECT_FALSE(ended);
    EXPECT_EQ(wiGetError(), WI_E_ABORT) << "the interpreter's abort stopped main";
    EXPECT_TRUE(AppStopRequested());
    EXPECT_EQ(eMFormKeysBufferGetLength(), 0) << "no key was typed to end the wait";
    EXPECT_STRNE(QX_DispLineText(1), "ERRO DE EXECU\xC7\xC3O (8)") << "a stop shows no error screen";
    shutDownAndCheckTerm();
}

TEST_F(StopTest, AStopAskedBeforeMainEndsItAtItsFirstWait) {
    AppRequestStop();
    start();
    EXPECT_FALSE(AppMain());
    EXPECT_EQ(wiGetError(), WI_E_ABORT);
    EXPECT_FALSE(clock.blocked.try_acquire()) << "main never blocked";
    shutDownAndCheckTerm();
}

}  // namespace
