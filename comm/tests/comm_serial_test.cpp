// Serial ports and the modem over pairs of pseudo-terminals made by socat:
// the port list from "serial.ports", line settings in the terminal's codes
// read back from the port, sends and receives on the virtual clock, shared
// ports, the cancel key, a peer hanging up, the modem's commands against a
// Python modem (modem_peer.py), the answer classifier as a table, and the
// direct stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comm/comm_modem.h"
#include "comm/comm_serial_codes.h"
#include "comm/comm_serial.h"
#include "comm/comm_socket_stream.h"
#include "comm/tests/comm_test_support.h"
#include "core/qx_clock.h"
#include "core/qx_ports.h"
#include "core/qx_wait.h"
#include "devices/qx_device.h"
#include "terminal/keyboard.h"
#include "typed/typed_value.h"

using commtest::CommFixture;
using commtest::PtyPair;

namespace {

std::string ListText(TList* list) {
    std::string text;
    for (uint16_t i = 0; list && i < list->count; ++i) {
        auto* s = static_cast<TString*>(list->items[i]);
        text += std::string(reinterpret_cast<char*>(s->data), s->len) + ";";
    }
    return text;
}

// The far end of a pair, opened raw by the test.
int OpenFarEnd(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

std::string ReadFarEnd(int fd, size_t n) {
    std::string got;
    for (int i = 0; i < 100 && got.size() < n; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t r = read(fd, buffer, sizeof buffer);
        if (r > 0) got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

void WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5000);
}

// `python3 modem_peer.py PATH ANSWERS...`, its commands read line by line.
class ModemPeer {
public:
    ModemPeer(const std::string& path, const std::vector<std::string>& answers) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> args{"python3", QX_COMM_MODEM_PEER, path};
            args.insert(args.end(), answers.begin(), answers.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~ModemPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
    }
    ModemPeer(const ModemPeer&) = delete;
    ModemPeer& operator=(const ModemPeer&) = delete;
    // The next line it printed ("" after 5 s without one).
    std::string line() {
        std::string text;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return text;
            char c;
            if (read(out_, &c, 1) != 1 || c == '\n') return text;
            text += c;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class Serial : public CommFixture {
protected:
    void SetUp() override {
        CommFixture::SetUp();
        QX_KeybScriptReset();
        a_ = dir_.path() + "/ttyA";
        b_ = dir_.path() + "/ttyB";
        modem_ = dir_.path() + "/modemA";
        modemFar_ = dir_.path() + "/modemB";
        Keys("serial.ports=" + a_ + ", " + dir_.path() + "/unused ," + modem_ + "\n");
        QX_TerminalPortsDetect();
        QX_DevDefault(QX_DEV_SERIAL, &port_, nullptr);
    }
    void TearDown() override {
        QX_ComCloseAll();
        QX_TerminalPortsRelease();
        QX_KeybScriptReset();
        CommFixture::TearDown();
    }
    std::string a_, b_, modem_, modemFar_;
    DevDescriptor port_{};
};

TEST_F(Serial, ThePortListIsTheKeysListInOrder) {
    TList* list = QX_PortList();
    EXPECT_EQ(ListText(list), a_ + ";" + dir_.path() + "/unused;" + modem_ + ";");
    TypeDestroy(QX_TYPE_STRINGLIST, &list);
    auto* name = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    DevDescriptor d = port_;
    d.portIndex = 2;
    ASSERT_TRUE(QX_PortName(&d, name));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name->data), name->len), modem_);
    d.portClass = kPortClassUsb;
    d.portIndex = 0;
    ASSERT_TRUE(QX_PortName(&d, name));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name->data), name->len), "USB1");
    d.portClass = 7;
    ASSERT_TRUE(QX_PortName(&d, name));
    EXPECT_EQ(name->len, 0);
    TypeDestroy(QX_TYPE_STRING, &name);
}

// Descriptor codes -> host settings -> codes read back (the rates as the
// host keeps them; 75 bits per second are not a host rate and become 110).
struct LineCase {
    uint32_t baud, parity, data, stop;  // set
    uint32_t baudBack, parityBack, dataBack, stopBack;
};
constexpr LineCase kLineCases[] = {
    {1, 0, 8, 1, 2, 0, 8, 1},    // 110, read back as 2
    {3, 1, 7, 2, 3, 1, 7, 2},    // 300, even, 7 bits, two stop bits
    {6, 2, 8, 1, 6, 2, 8, 1},    // 2400, odd
    {8, 7, 5, 9, 8, 0, 8, 1},    // 9600; other parity, data and stop codes: none, 8, one
    {9, 0, 8, 5, 9, 0, 8, 2},    // 19200; one and a half stop bits are two on this host
    {12, 0, 8, 1, 13, 0, 8, 1},  // 115200
    {13, 0, 8, 1, 13, 0, 8, 1},
    {14, 0, 8, 1, 14, 0, 8, 1},  // 256000
    {99, 0, 8, 1, 6, 0, 8, 1},   // any other code: 2400
};

TEST(SerialCodes, GoToTheHostAndBack) {
    for (const LineCase& c : kLineCases) {
        DevDescriptor d{};
        d.baudCode = c.baud;
        d.parityCode = c.parity;
        d.dataBits = c.data;
        d.stopBits = c.stop;
        termios t{};
        serialTermiosFrom(&d, &t);
        EXPECT_EQ(t.c_cc[VMIN], 1) << c.baud;
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << c.baud;
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << c.baud;
        DevDescriptor back{};
        serialCodesFrom(&t, serialBaudOf(c.baud), &back);
        EXPECT_EQ(back.baudCode, c.baudBack) << c.baud;
        EXPECT_EQ(back.parityCode, c.parityBack) << c.baud;
        EXPECT_EQ(back.dataBits, c.dataBack) << c.baud;
        EXPECT_EQ(back.stopBits, c.stopBack) << c.baud;
    }
    // Host rates the terminal has no code of its own for.
    const uint32_t rates[][2] = {{14400, 9}, {56000, 11}, {128000, 14}, {230400, 6}, {50, 6}};
    for (auto [rate, code] : rates) EXPECT_EQ(serialCodeOf(rate), code) << rate;
}

TEST_F(Serial, APortKeepsItsSpeedAndStopBits) {
    PtyPair pair(a_, b_);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(QX_ComInit(&port_));
    for (const LineCase& c : kLineCases) {
        DevDescriptor d = port_;
        d.baudCode = c.baud;
        d.stopBits = c.stop;
        ASSERT_TRUE(QX_PortSetInfo(&d)) << c.baud;
        DevDescriptor back = port_;
        ASSERT_TRUE(QX_ComInfo(&back));
        EXPECT_EQ(back.baudCode, c.baudBack) << c.baud;
        EXPECT_EQ(back.stopBits, c.stopBack) << c.baud;
    }
}

TEST_F(Serial, BytesGoBothWaysAndReceivesTimeOutOnTheClock) {
    PtyPair pair(a_, b_);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(QX_ComInit(&port_));
    const int far = OpenFarEnd(b_);
    ASSERT_GE(far, 0);
    ASSERT_TRUE(QX_ComSend(&port_, reinterpret_cast<const uint8_t*>("hello"), 5));
    EXPECT_EQ(ReadFarEnd(far, 5), "hello");

    QxVirtualClock clock;
    QxClockScope scope(clock);
    uint8_t buffer[16];
    uint32_t count = 10;
    EXPECT_FALSE(QX_ComReceive(&port_, buffer, &count, 500, 100));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(clock.elapsed(), 510u);  // the first byte's time and 1 ms per byte asked for
    ASSERT_EQ(write(far, "abc", 3), 3);
    WaitReadable(QX_ComHandle(&port_));
    count = 10;
    EXPECT_TRUE(QX_ComReceive(&port_, buffer, &count, 500, 100));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    EXPECT_EQ(clock.elapsed(), 610u);  // the interval after the last byte
    close(far);
}

TEST_F(Serial, DescriptorsOfOnePortShareIt) {
    PtyPair pair(a_, b_);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(QX_ComOpen(&port_));
    // The port is locked for this process: another opening cannot have it.
    const int other = open(a_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    char name[] = "/some/other/name";
    DevDescriptor sameIndex = port_;
    sameIndex.portName = name;
    EXPECT_TRUE(QX_ComOpen(&sameIndex));
    // An explicit name takes its place in the list as its index.
    std::string path = a_;
    DevDescriptor byName = port_;
    byName.portIndex = 9;
    byName.portName = path.data();
    EXPECT_TRUE(QX_ComOpen(&byName));
    EXPECT_EQ(byName.portIndex, 0);
    EXPECT_EQ(QX_ComHandle(&byName), QX_ComHandle(&port_));
    QX_ComClose(&sameIndex);
    EXPECT_FALSE(QX_ComOpened(&port_));
    DevDescriptor missing = port_;
    missing.portIndex = 1;  // listed, but no such device
    EXPECT_FALSE(QX_ComOpen(&missing));
    EXPECT_EQ(QX_ComLastError(), ENOENT);
}

TEST_F(Serial, AFlushDropsReceivedBytes) {
    PtyPair pair(a_, b_);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(QX_ComInit(&port_));
    const int far = OpenFarEnd(b_);
    ASSERT_EQ(write(far, "xyz", 3), 3);
    WaitReadable(QX_ComHandle(&port_));
    QX_ComFlush(&port_, 0);
    QxVirtualClock clock;
    QxClockScope scope(clock);
    uint8_t buffer[8];
    uint32_t count = 3;
    EXPECT_FALSE(QX_ComReceive(&port_, buffer, &count, 100, 100));
    close(far);
}

TEST_F(Serial, TheCancelKeyEndsAReceive) {
    PtyPair pair(a_, b_);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(QX_ComInit(&port_));
    QxVirtualClock clock;
    QxClockScope scope(clock);
    QX_KeybScriptPush(0xFF1B);
    uint8_t buffer[8];
    uint32_t count = 8;
    bool cancelled = false;
    EXPECT_FALSE(QX_ComReceiveEx(&port_, buffer, &count, 60000, 100, &cancelled));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(clock.elapsed(), 0u);
}

TEST_F(Serial, APeerHangingUpFailsReadsAndWritesAndSendsNoHangUpSignal) {
    PtyPair pair(a_, b_);
    ASSERT_TRUE(pair.ok());
    // One pipe each way: the child says it opened the port, the parent says the peer hung up.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        // A session leader without a controlling terminal: a port opened
        // without O_NOCTTY would become its terminal and its hang-up would
        // end this process with SIGHUP.
        setsid();
        const bool opened = QX_ComInit(&port_);
        (void)!write(ready[1], "1", 1);
        char c;
        (void)!read(go[0], &c, 1);
        uint8_t buffer[8];
        uint32_t count = 8;
        const bool readFailed = !QX_ComReceive(&port_, buffer, &count, 1000, 100);
        const bool writeFailed = !QX_ComSend(&port_, reinterpret_cast<const uint8_t*>("x"), 1);
        _exit(opened && readFailed && writeFailed ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    pair.stop();  // both pseudo-terminals hang up
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(Serial, ModemLinesAreThereOnlyOnRealPorts) {
    PtyPair pair(a_, b_);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(QX_ComInit(&port_));
    for (int signal : {1, 2, 3, 5, 6}) EXPECT_EQ(QX_PortGetSignal(&port_, signal), 0) << signal;
    DevDescriptor wireless = port_;
    wireless.kind = QX_DEV_WIRELESS;
    wireless.model = 4;
    EXPECT_EQ(QX_PortGetSignal(&wireless, 2), 1);  // carrier detect always on for this model
    QX_PortSetSignal(&port_, 0, true);              // no modem lines here: nothing happens, nothing fails
}

// ---- the modem ----

TEST(ModemAnswers, AreClassifiedByTheConfiguredTexts) {
    ModemMessages defaults;
    const char* texts[] = {"", "OK", "RING", "", "ERROR", "", "BUSY", "", "", "CONNECT"};
    for (int i = 0; i < 10; ++i) defaults.text[i] = texts[i];
    ModemMessages speeds = defaults;
    speeds.text[15] = "CONNECT 9600";
    speeds.text[8] = "NO LINE";
    struct Case {
        const ModemMessages* messages;
        std::string line;
        uint32_t capacity;
        int code;
        std::string after;
    } cases[] = {
        {&defaults, "OK\r", 40, 0, "0\r"},
        {&defaults, "RING\r", 40, 2, "2\r"},
        {&defaults, "ERROR\r", 40, 4, "4\r"},
        {&defaults, "BUSY\r", 40, 7, "7\r"},
        {&defaults, "CONNECT 9600\r", 40, 1, "1\r"},   // the speed texts are empty by default
        {&defaults, "OK CONNECT\r", 40, 0, "0\r"},     // the order decides
        {&defaults, "ok\r", 40, 0, "0\r"},             // compared upper-cased
        {&defaults, "HELLO\r", 40, -1, "HELLO\r"},     // kept as it is
        {&defaults, "3\r", 40, -1, "3\r"},             // numeric answers are kept
        {&defaults, "OK", 40, -1, "OK"},               // no line end: nothing to classify
        {&speeds, "CONNECT 9600\r", 40, 12, "12\r"},
        {&speeds, "NO LINE\r", 40, 254, "254\r"},
        {&speeds, "NO LINE\r", 8, 254, "254\r"},
        {&speeds, "X NO LINE\r", 10, 254, "254\r"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.capacity);
        std::memcpy(buffer.data(), c.line.data(), c.line.size());
        uint32_t size = static_cast<uint32_t>(c.line.size());
        EXPECT_EQ(QX_MdmClassifyLine(*c.messages, buffer.data(), &size, c.capacity), c.code) << c.line;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size), c.after) << c.line;
    }
    // A replacement never grows past the buffer.
    uint8_t small[3] = {'N', 'O', '\r'};
    ModemMessages no = defaults;
    no.text[8] = "NO";
    uint32_t size = 3;
    EXPECT_EQ(QX_MdmClassifyLine(no, small, &size, 3), 254);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 3), "254");
}

class Modem : public Serial {
protected:
    void SetUp() override {
        Serial::SetUp();
        std::ofstream("config.ini") << "[General]\nskinName=none\n[Modem]\nInitString=&F\n[ApplicationData]\n"
                                    << "serial.ports=" << a_ << "," << b_ << "," << modem_ << "\n";
        QX_TerminalPortsDetect();
        QX_DevDefault(QX_DEV_MODEM, &modemPort_, nullptr);
    }
    DevDescriptor modemPort_{};
};

TEST_F(Modem, OnlyAModemDescriptorWorks) {
    PtyPair pair(modem_, modemFar_);
    ASSERT_TRUE(pair.ok());
    EXPECT_FALSE(QX_MdmInit(&port_));  // a serial device
    DevDescriptor noModel = modemPort_;
    noModel.model = 0;
    EXPECT_FALSE(QX_MdmInit(&noModel));
    EXPECT_EQ(modemPort_.portIndex, 2);
    EXPECT_TRUE(QX_MdmInit(&modemPort_));
    EXPECT_FALSE(QX_MdmDial(&modemPort_));
    EXPECT_FALSE(QX_MdmConnected(&modemPort_));
    EXPECT_FALSE(QX_MdmWaitDataLink(&modemPort_));
    int32_t result = -1;
    EXPECT_FALSE(QX_MdmGetLastError(nullptr));
    EXPECT_TRUE(QX_MdmGetLastError(&result));
}

TEST_F(Modem, ResetSendsItsCommandsAndClassifiesTheAnswers) {
    PtyPair pair(modem_, modemFar_);
    ASSERT_TRUE(pair.ok());
    ModemPeer peer(modemFar_, {"ATZ=0\\r", "AT&F=OK\\r", "ATV0Q0E0=\\nBUSY\\r"});
    ASSERT_EQ(peer.line(), "ready");
    ASSERT_TRUE(QX_MdmInit(&modemPort_));
    QX_MdmReset(&modemPort_);
    EXPECT_EQ(peer.line(), "ATZ");
    EXPECT_EQ(peer.line(), "AT&F");  // the init string of [Modem]
    EXPECT_EQ(peer.line(), "ATV0Q0E0");
    int32_t result = -1;
    ASSERT_TRUE(QX_MdmGetLastError(&result));
    EXPECT_EQ(result, 7);  // BUSY, after the line feed that starts it was dropped
    QX_MdmClose(&modemPort_);
    ASSERT_TRUE(QX_MdmGetLastError(&result));
    EXPECT_EQ(result, 0);
}

TEST_F(Modem, ALongAnswerIsCutAtItsBuffer) {
    PtyPair pair(modem_, modemFar_);
    ASSERT_TRUE(pair.ok());
    const std::string longLine(50, 'A');
    ModemPeer peer(modemFar_, {"LONG=" + longLine + "\\r"});
    ASSERT_EQ(peer.line(), "ready");
    ASSERT_TRUE(QX_MdmInit(&modemPort_));
    ASSERT_TRUE(QX_MdmSend(&modemPort_, reinterpret_cast<const uint8_t*>("LONG\r"), 5));
    uint8_t buffer[kModemLineLimit + 8];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t size = kModemLineLimit;
    EXPECT_TRUE(QX_MdmReceiveCmd(&modemPort_, buffer, &size, 2000));
    EXPECT_EQ(size, kModemLineLimit);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string(40, 'A'));
    EXPECT_EQ(buffer[kModemLineLimit], '#');
    // A command of its own reads one answer line.
    EXPECT_TRUE(QX_MdmSendCmd(&modemPort_, "LONG\r", 5, 2000));
    EXPECT_FALSE(QX_MdmSendCmd(&modemPort_, "", 0, 100));
}

TEST_F(Modem, HangingUpWithoutCarrierSendsNothing) {
    PtyPair pair(modem_, modemFar_);
    ASSERT_TRUE(pair.ok());
    ModemPeer peer(modemFar_, {});
    ASSERT_EQ(peer.line(), "ready");
    ASSERT_TRUE(QX_MdmInit(&modemPort_));
    EXPECT_FALSE(QX_MdmDCD(&modemPort_));
    EXPECT_FALSE(QX_MdmHangUp(&modemPort_));
    ASSERT_TRUE(QX_MdmSend(&modemPort_, reinterpret_cast<const uint8_t*>("END\r"), 4));
    EXPECT_EQ(peer.line(), "END");  // nothing came before it
}

TEST_F(Modem, ADirectStreamRunsOverTheModemsPort) {
    PtyPair pair(modem_, modemFar_);
    ASSERT_TRUE(pair.ok());
    ModemPeer peer(modemFar_, {"hello=world\\r"});
    ASSERT_EQ(peer.line(), "ready");
    ASSERT_TRUE(QX_MdmInit(&modemPort_));
    EXPECT_EQ(DirectCreateStream(&modemPort_, 1000, 1), nullptr);
    QxStream* s = DirectCreateStream(&modemPort_, 2000, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(QxStreamGetType(s), QX_STREAM_DIRECT);
    EXPECT_EQ(QxStreamGetTimeout(s), 2000u);
    EXPECT_EQ(QxStreamWrite(s, "hello\r", 6), 6);
    EXPECT_EQ(peer.line(), "hello");
    uint8_t buffer[16];
    EXPECT_EQ(QxStreamRead(s, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "world\r");
    EXPECT_EQ(DirectStreamAvailable(s), -255);  // the modem never reports a connection on the PC
    {
        QxVirtualClock clock;
        QxClockScope scope(clock);
        EXPECT_EQ(QxStreamRead(s, buffer, sizeof buffer), QX_STREAM_E_READ);  // nothing comes
        EXPECT_EQ(clock.elapsed(), 2000u + sizeof buffer);
    }
    QxStreamSetLastError(s, 0);
    EXPECT_TRUE(DirectDisconnect(s));
    EXPECT_EQ(QxGetStreamSpecificCfg(s), nullptr);
    EXPECT_FALSE(SocketDisconnect(s));
    QxStreamDestroy(s);
}

}  // namespace
