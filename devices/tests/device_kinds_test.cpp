// The device kinds as tables: each kind's descriptor defaults and name
// (QX_DevDefault), the models that follow system keys, and the serial line
// codes in both directions. Expected values are the kind table written out.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/qx_mem.h"
#include "core/qx_system_keys.h"
#include "core/tests/qx_scratch_dir.h"
#include "devices/qx_device.h"
#include "devices/qx_serial_codes.h"
#include "typed/typed_value.h"

namespace {

// One row of expected defaults per kind; it holds only the descriptor fields that differ between
// kinds, and the test checks the remaining fields against values that are the same for every kind.
struct KindCase {
    uint32_t kind;
    const char* name;  // null: the name output is left untouched
    uint8_t model;
    uint32_t portClass;
    uint8_t portIndex;
    uint32_t baudCode;
};

// Every kind with config.ini holding no keys.
constexpr KindCase kKindCases[] = {
    {1, "SERIAL", 1, 1, 0, 13},
    {2, "MODEM", 2, 1, 2, 9},
    {3, "CARTAO MAGNETICO", 0, 0, 0, 6},
    {4, "SMARTCARD", 0, 0, 0, 6},
    {5, "IMPRESSORA", 3, 0, 0, 6},
    {6, "PINPAD", 0, 0, 0, 6},
    {7, "COD. BARRAS", 2, 0, 0, 6},
    {8, "ETHERNET", 1, 0, 0, 6},
    {9, "PPP", 2, 1, 2, 9},
    {10, "WIRELESS", 2, 1, 2, 11},
    {11, nullptr, 0, 0, 0, 6},
    {12, "TECLADO AUX", 0, 0, 0, 6},
    {13, "LOG", 1, 0, 0, 6},
    {14, "SDLC", 2, 1, 0, 13},
    {15, "NFC", 0, 0, 0, 6},
    {16, nullptr, 0, 0, 0, 6},
    {17, nullptr, 0, 0, 0, 6},
    {18, "WiFi", 0, 0, 0, 6},
    {19, nullptr, 0, 0, 0, 6},
};

// Each test starts with the arena initialised and a config.ini holding only the section header, so
// the kind table below reflects no system keys.
class DeviceKindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(dir_.ok());
        writeConfig("");
    }
    // The temporary stream truncates config.ini on every call, so each call replaces the previous
    // keys rather than adding to them.
    void writeConfig(const std::string& keys) {
        std::ofstream("config.ini") << "[ApplicationData]\n" << keys;
    }
    QxScratchDir dir_{"qxvm-devices"};
};

TEST_F(DeviceKindsTest, DefaultsOfEveryKind) {
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.kind);
        DevDescriptor d;
        // The 0xAB fill makes any field QX_DevDefault leaves unwritten fail its check. portName is
        // not compared and is cleared so the descriptor holds no garbage pointer.
        std::memset(&d, 0xAB, sizeof d);
        d.portName = nullptr;
        auto* name = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
        // The preset text shows whether the name was left alone; kinds 11, 16, 17 and 19 have no
        // name and must keep "untouched".
        StringSet(name, "untouched");
        ASSERT_TRUE(QX_DevDefault(c.kind, &d, name));
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.model, c.model);
        EXPECT_EQ(d.portClass, c.portClass);
        EXPECT_EQ(d.portIndex, c.portIndex);
        EXPECT_EQ(d.id, 0);
        EXPECT_EQ(d.baudCode, c.baudCode);
        EXPECT_EQ(d.parityCode, 0u);
        EXPECT_EQ(d.dataBits, 8u);
        EXPECT_EQ(d.stopBits, 1u);
        // The string is built from data and len, so it does not rely on a terminator.
        std::string got(reinterpret_cast<const char*>(name->data), name->len);
        EXPECT_EQ(got, c.name ? c.name : "untouched");
        TypeDestroy(QX_TYPE_STRING, &name);
    }
}

// Kinds 0 and 20 fall outside 1..19, and a valid kind with neither output is refused as well. A
// name output alone is enough for kind 11, whose fresh string stays empty.
TEST_F(DeviceKindsTest, KindsOutOfRangeOrWithoutOutputsAreRefused) {
    DevDescriptor d{};
    EXPECT_FALSE(QX_DevDefault(0, &d, nullptr));
    EXPECT_FALSE(QX_DevDefault(20, &d, nullptr));
    EXPECT_FALSE(QX_DevDefault(5, nullptr, nullptr));
    EXPECT_FALSE(QX_DevDefault(11, nullptr, nullptr));
    auto* name = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    EXPECT_TRUE(QX_DevDefault(11, nullptr, name));  // a kind without a name still answers true
    EXPECT_EQ(name->len, 0);
    TypeDestroy(QX_TYPE_STRING, &name);
}

// A key can override a kind's model, for example printer.graphic=1 turns the printer's default
// model 3 into 1.
TEST_F(DeviceKindsTest, ModelsThatFollowSystemKeys) {
    struct Case {
        const char* keys;
        uint32_t kind;
        uint8_t model;
    } cases[] = {
        {"printer.graphic=1\n", 5, 1},  {"printer.graphic=0\n", 5, 3},
        {"wless.support=1\n", 10, 1},   {"wless.support=0\n", 10, 2},
        {"wifi.support=1\n", 18, 1},    {"wifi.support=0\n", 18, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        writeConfig(c.keys);
        DevDescriptor d{};
        ASSERT_TRUE(QX_DevDefault(c.kind, &d, nullptr));
        EXPECT_EQ(d.model, c.model);
    }
}

// Rates missing from the table, such as 14400 and 0, get code 13 and read back as 115200. 115200
// itself also maps to 13, so it round-trips.
TEST(SerialCodes, BaudRatesBothWays) {
    struct Case {
        uint32_t rate, code, readBack;
    } cases[] = {
        {50, 0, 50},       {75, 1, 75},       {110, 2, 110},     {300, 3, 300},
        {600, 4, 600},     {1200, 5, 1200},   {2400, 6, 2400},   {4800, 7, 4800},
        {9600, 8, 9600},   {19200, 9, 19200}, {38400, 10, 38400}, {57600, 11, 57600},
        {115200, 13, 115200}, {14400, 13, 115200}, {0, 13, 115200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(devBaudCode(c.rate), c.code);
        EXPECT_EQ(devBaudRate(c.code), c.readBack);
    }
    EXPECT_EQ(devBaudRate(12), 115200u);  // never produced, reads as the other rates
    // Code 6 is the baudCode most kinds default to in kKindCases.
    EXPECT_EQ(devBaudRate(6), 2400u);     // the general default code
}

TEST(SerialCodes, ParityDataAndStopBits) {
    struct Case {
        uint32_t value, code;
    };
    // Value 3 stores as 0, which reads back as 0, so the read-back check is made only for values 0
    // to 2.
    for (Case c : {Case{1, 2}, Case{2, 1}, Case{0, 0}, Case{3, 0}}) {
        EXPECT_EQ(devParityCode(c.value), c.code) << c.value;
        if (c.value <= 2) {
            EXPECT_EQ(devParityValue(c.code), c.value) << c.value;
        }
    }
    // Data bits other than 7 store as 8, and stop bits other than 2 or 5 store as 1.
    for (Case c : {Case{7, 7}, Case{8, 8}, Case{5, 8}, Case{0, 8}}) EXPECT_EQ(devDataBitsCode(c.value), c.code);
    for (Case c : {Case{2, 2}, Case{5, 5}, Case{1, 1}, Case{3, 1}, Case{0, 1}}) EXPECT_EQ(devStopBitsCode(c.value), c.code);
}

}  // namespace
