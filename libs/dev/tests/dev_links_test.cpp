// The kinds that run over the communications layer, joined to the real one:
// Ethernet's configuration from a folder of adapters the test lays out, the
// modem's answers turned into device errors (a pseudo-terminal stands in for
// the modem's port), a serial device's bytes and time-outs over a
// pseudo-terminal on the virtual clock, and touch areas.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/comm_links.h"
#include "comm/comm_modem.h"
#include "comm/comm_serial.h"
#include "comm/tests/comm_test_support.h"
#include "core/qx_clock.h"
#include "core/qx_mem.h"
#include "core/qx_ports.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/tests/qx_scratch_dir.h"
#include "terminal/display_model.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "libs/dev/dev_module.h"
#include "libs/storage/stream_module.h"
#include "libs/typed/lib_type.h"
#include "libs/typed/ws_struct.h"
#include "vm/natives.h"

namespace {

// A script variable: holds one reference on the external it keeps.
struct Var {
    WmlsValue v{};
    Var() { v.type = WMLS_INVALID; }
    ~Var() { wiValueRelease(&v, true); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    void Take(WmlsValue* result) {
        wiValueRelease(&v, true);
        v = *result;
        if (WmlsExternal* e = wiExternalOf(&v)) ++e->refs;
        result->type = WMLS_INVALID;
    }
};

class DevLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QX_SetConfigFileName(nullptr);
        Config("");
        ASSERT_TRUE(WmlsLibTypedBind());
        ASSERT_TRUE(VM_Init());
        ASSERT_TRUE(VM_Dev_register() && VM_Dev_Ethregister() && VM_Dev_ModemRegister() && VM_Dev_SerialRegister() &&
                    VM_StreamRegister());
    }
    void TearDown() override {
        VM_Term();
        QX_ComCloseAll();
        QX_TerminalPortsRelease();
        QX_EthSetSysRoot(nullptr);
        QX_SystemKeysForget();
    }
    // Writes config.ini: the system keys given and the modem's answer texts.
    static void Config(const std::string& keys) {
        std::ofstream("config.ini") << "[General]\nskinName=none\n[ApplicationData]\n"
                                    << keys
                                    << "[Modem]\nHayesMsg_NoCarrier=NO CARRIER\nHayesMsg_NoDialTone=NO DIALTONE\n"
                                       "HayesMsg_NoAnswer=NO ANSWER\n";
        QX_SystemKeysForget();
    }

    static void Call(const char* url, const char* name, std::vector<WmlsValue> args, WmlsValue* result) {
        result->type = WMLS_INVALID;
        result->off = 0;
        WmlsNativePool* pool = wmlsNativeGetPool(url, false);
        ASSERT_NE(pool, nullptr);
        for (WmlsNativeEntry* e = pool->entries; e; e = e->next) {
            if (std::strcmp(e->name, name) != 0) continue;
            ASSERT_EQ(args.size(), e->argc) << name;
            e->fn(args.data(), result);
            return;
        }
        FAIL() << "no native " << name;
    }
    static WmlsValue Int(int32_t i) {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        wiSetInteger(&v, i);
        return v;
    }
    static WmlsValue Bool(bool b) {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        wiSetBoolean(&v, b);
        return v;
    }
    static WmlsValue Empty() {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        wiSetEmptyString(&v);
        return v;
    }
    // A configuration structure with dword fields.
    static void Struct(Var& out, const char* definition, std::vector<std::pair<const char*, int32_t>> fields) {
        WS_Struct* s = WS_CreateStruct(definition, nullptr);
        ASSERT_NE(s, nullptr);
        for (auto [name, value] : fields) {
            WmlsValue v = Int(value);
            ASSERT_NE(WS_SetFieldByName(s, name, &v), nullptr) << name;
        }
        WmlsValue r{};
        ASSERT_TRUE(WS_StructToExternal(s, &r));
        out.Take(&r);
    }
    void Create(Var& device, const char* url, std::vector<WmlsValue> args) {
        WmlsValue r;
        Call(url, "create", std::move(args), &r);
        device.Take(&r);
    }
    // An information item as a number (-1 when there is none).
    static int64_t Info(const Var& device, int32_t tag) {
        WmlsValue r;
        Call(kDevUrl, "getInfo", {device.v, Int(tag)}, &r);
        const WmlsExternal* e = wiExternalOf(&r);
        int64_t v = -1;
        if (e && e->kind == WMLS_EXT_TYPE) {
            auto* t = static_cast<TVariant*>(e->object);
            if (t->kind == QX_TYPE_BYTE || t->kind == QX_TYPE_BOOLEAN) v = *static_cast<uint8_t*>(t->value);
            if (t->kind == QX_TYPE_DWORD) v = *static_cast<uint32_t*>(t->value);
        }
        wiValueRelease(&r, false);
        return v;
    }
    static int32_t Number(const char* url, const char* name, std::vector<WmlsValue> args) {
        WmlsValue r;
        Call(url, name, std::move(args), &r);
        EXPECT_TRUE(r.type == WMLS_INTEGER || r.type == WMLS_BOOLEAN) << name;
        return r.i;
    }
    // A folder of network adapters as /sys shows them: name -> type and state.
    static void Adapter(const std::string& root, const std::string& name, const char* type, const char* state) {
        const std::string dir = root + "/class/net/" + name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/type") << type << "\n";
        std::ofstream(dir + "/operstate") << state << "\n";
    }

    QxScratchDir dir_{"qx-dev-links"};
};

// The far end of a pseudo-terminal pair, raw.
int OpenFarEnd(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
}

// Ethernet reads the host's adapters: an adapter of type 1 that is up gives
// the configuration (mode 1 and the adapter's own address: "lo" here, so
// 127.0.0.1); "ipLocal" equal to that address changes nothing, any other
// (0 included) needs a new setting, which the PC refuses; without an adapter
// up there is no device, and a device made before reports error 11.
TEST_F(DevLinksTest, EthernetFromTheHostAdapters) {
    const std::string root = std::filesystem::current_path().string() + "/sys";
    Adapter(root, "lo", "1", "up");
    Adapter(root, "wl0", "1", "up");
    std::filesystem::create_directories(root + "/class/net/wl0/wireless");
    QX_EthSetSysRoot(root.c_str());

    Var eth;
    Create(eth, kDevEthUrl, {Empty()});
    ASSERT_EQ(eth.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(Info(eth, 0), 8);
    EXPECT_EQ(Info(eth, 2), 0x7F000001);
    EXPECT_EQ(Info(eth, 400), 1);
    EXPECT_EQ(Info(eth, 401), 0);
    EXPECT_EQ(Info(eth, 402), 0);
    EXPECT_EQ(Info(eth, 403), 0);
    EXPECT_EQ(Number(kDevUrl, "getError", {eth.v}), 0);
    EXPECT_EQ(Number(kDevUrl, "getNativeError", {eth.v}), 0);
    EXPECT_EQ(Number(kDevUrl, "connected", {eth.v}), 0);
    EXPECT_EQ(Number(kDevUrl, "connect", {eth.v}), 1);
    EXPECT_EQ(Number(kDevUrl, "connected", {eth.v}), 1);

    struct Case {
        int32_t ipLocal;
        bool made;
    };
    for (Case c : {Case{0x7F000001, true}, {0, false}, {0x0A000009, false}}) {
        Var config, device;
        Struct(config, "{ipLocal:dword}", {{"ipLocal", c.ipLocal}});
        Create(device, kDevEthUrl, {config.v});
        EXPECT_EQ(device.v.type, c.made ? WMLS_EXTERNAL : WMLS_INVALID) << c.ipLocal;
    }

    Adapter(root, "lo", "1", "down");
    Var none;
    Create(none, kDevEthUrl, {Empty()});
    EXPECT_EQ(none.v.type, WMLS_INVALID);
    EXPECT_EQ(Number(kDevUrl, "getError", {eth.v}), 11);
    EXPECT_EQ(Number(kDevUrl, "connected", {eth.v}), 0);
    EXPECT_EQ(Number(kDevUrl, "disconnect", {eth.v}), 1);
}

// The modem on port index 2: turning it on opens and sets up its port and
// then fails (the PC does not dial); each answer line the modem layer reads
// becomes the modem's last result, which getError translates.
TEST_F(DevLinksTest, ModemAnswersBecomeDeviceErrors) {
    const std::string a = "ttyModem", b = "ttyFar";
    commtest::PtyPair pair(a, b);
    ASSERT_TRUE(pair.ok());
    Config("serial.ports=/nonexistent/0,/nonexistent/1," + std::filesystem::absolute(a).string() + "\n");
    QX_TerminalPortsDetect();
    Var config, modem;
    Struct(config, "{timeout:dword}", {});
    Create(modem, kDevModemUrl, {config.v, Bool(true)});
    ASSERT_EQ(modem.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(Number(kDevUrl, "connect", {modem.v}), 0);
    auto* descriptor = static_cast<DevDescriptor*>(VM_DeviceOf(&modem.v)->context);
    ASSERT_TRUE(QX_ComOpened(descriptor));
    const int far = OpenFarEnd(b);
    ASSERT_GE(far, 0);

    struct Case {
        const char* answer;
        int32_t deviceError;
    };
    for (Case c : {Case{"NO CARRIER\r", 5}, {"ERROR\r", 2}, {"NO DIALTONE\r", 6}, {"BUSY\r", 3}, {"NO ANSWER\r", 4},
                   {"OK\r", 255}, {"RING\r", 255}}) {
        ASSERT_EQ(write(far, c.answer, std::strlen(c.answer)), static_cast<ssize_t>(std::strlen(c.answer)));
        ASSERT_TRUE(WaitReadable(QX_ComHandle(descriptor)));
        uint8_t line[kModemLineLimit];
        uint32_t size = sizeof line;
        ASSERT_TRUE(QX_MdmReceiveCmd(descriptor, line, &size, 1000)) << c.answer;
        EXPECT_EQ(Number(kDevUrl, "getError", {modem.v}), c.deviceError) << c.answer;
        EXPECT_EQ(Number(kDevUrl, "getNativeError", {modem.v}), 0);
    }
    close(far);
}

// A serial device on index "porta" of the serial list: bytes go out through
// a stream over the device; a read waits "start" ms plus 1 ms per byte asked
// for the first byte, then "middle" ms after each byte (on the virtual clock).
TEST_F(DevLinksTest, SerialDeviceOverAPseudoTerminal) {
    const std::string a = "ttySerial", b = "ttyFar";
    commtest::PtyPair pair(a, b);
    ASSERT_TRUE(pair.ok());
    Config("serial.ports=/nonexistent/0," + std::filesystem::absolute(a).string() + "\n");
    QX_TerminalPortsDetect();
    Var config, serial, stream;
    Struct(config, "{porta:dword;baudrate:dword;start:dword;middle:dword}",
           {{"porta", 1}, {"baudrate", 9600}, {"start", 500}, {"middle", 100}});
    Create(serial, kDevSerialUrl, {config.v});
    ASSERT_EQ(serial.v.type, WMLS_EXTERNAL);
    ASSERT_EQ(Number(kDevUrl, "connect", {serial.v}), 1);
    WmlsValue r;
    Call(kDevUrl, "createStream", {serial.v}, &r);
    stream.Take(&r);
    QxStream* s = VM_StreamOf(&stream.v);
    ASSERT_NE(s, nullptr);
    const int far = OpenFarEnd(b);
    ASSERT_GE(far, 0);

    EXPECT_EQ(QxStreamWrite(s, reinterpret_cast<const uint8_t*>("hello"), 5), 5);
    ASSERT_TRUE(WaitReadable(far));
    char got[8] = "";
    EXPECT_EQ(read(far, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "hello");

    QxVirtualClock clock;
    QxClockScope scope(clock);
    uint8_t buffer[16];
    EXPECT_EQ(QxStreamRead(s, buffer, 10), -6);
    EXPECT_EQ(clock.elapsed(), 510u);
    ASSERT_EQ(write(far, "abc", 3), 3);
    ASSERT_TRUE(WaitReadable(QX_ComHandle(static_cast<DevDescriptor*>(VM_DeviceOf(&serial.v)->context))));
    EXPECT_EQ(QxStreamRead(s, buffer, 10), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    EXPECT_EQ(clock.elapsed(), 610u);  // and the interval after the last byte
    EXPECT_EQ(Number(kDevUrl, "disconnect", {serial.v}), 1);
    EXPECT_EQ(QxStreamWrite(s, reinterpret_cast<const uint8_t*>("x"), 1), -8);  // the port is closed
    close(far);
}

// Over two overlapping areas a touch gives the tag of the one registered last.
TEST_F(DevLinksTest, TouchOverlappingAreas) {
    ASSERT_TRUE(VM_Dev_TouchRegister());
    const int32_t first = Number(kDevTouchUrl, "add", {Int(0), Int(0), Int(100), Int(100), Int(65), Int(0)});
    const int32_t second = Number(kDevTouchUrl, "add", {Int(50), Int(50), Int(100), Int(100), Int(66), Int(0)});
    EXPECT_EQ(second, first + 1);
    displayModel().setTouched(60, 60);
    EXPECT_EQ(Number(kDevTouchUrl, "wait", {Int(0)}), 66);
    displayModel().setTouched(10, 10);
    EXPECT_EQ(Number(kDevTouchUrl, "wait", {Int(0)}), 65);
    displayModel().setTouched(200, 200);
    EXPECT_EQ(Number(kDevTouchUrl, "wait", {Int(0)}), -1);
    ClipscrClear();
}

}  // namespace
