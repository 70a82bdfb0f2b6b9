// The printer test-support module (see test_printer_module.h): the strip and
// a serial port kept in memory while a test function emulates the printer.
#include "libs/dev/test_printer_module.h"

#include <string>
#include <vector>

#include "terminal/printer_strip.h"
#include "terminal/qx_printer.h"
#include "vm/natives.h"
#include "vm/type_convert.h"
#include "vm/value.h"

namespace {

// Set by emulate(true) and cleared by stopEmulating.
bool gEmulating = false;
bool gHostPorts = false;  // while emulating: the host's serial ports instead of the kept port
// What portSignal reports on the kept port.
bool gSignal = true;
// Bytes sent to the kept port, kept until port() or the next reset.
std::vector<uint8_t> gSent;
// The port slots that were filled before VM_TestPrinterServices; the port functions forward to
// them.
QxPortServices gPreviousPorts{};
void (*gPreviousTestFunction)(bool) = nullptr;

// ---- the port ----

// True when the port slots given before answer (not emulating, or emulating on the host's ports).
bool passOn() { return !gEmulating || gHostPorts; }

// On the kept port, open and init always succeed. When forwarding, an empty slot gives false.
bool portOpen(DevDescriptor* d) { return passOn() ? gPreviousPorts.open && gPreviousPorts.open(d) : true; }
bool portInit(DevDescriptor* d) { return passOn() ? gPreviousPorts.init && gPreviousPorts.init(d) : true; }
void portClose(DevDescriptor* d) {
    if (passOn() && gPreviousPorts.close) gPreviousPorts.close(d);
}
bool portSend(DevDescriptor* d, const uint8_t* bytes, uint32_t length) {
    if (passOn()) return gPreviousPorts.send && gPreviousPorts.send(d, bytes, length);
    // The bytes are added to the end: two sends of 0x01 and then 0xAB make port() answer "0x01ab".
    gSent.insert(gSent.end(), bytes, bytes + length);
    return true;
}
bool portReceive(DevDescriptor* d, uint8_t* buffer, uint32_t* count, uint32_t first, uint32_t inter) {
    if (passOn()) return gPreviousPorts.receive && gPreviousPorts.receive(d, buffer, count, first, inter);
    *count = 0;
    return false;
}
int portSignal(DevDescriptor* d, int signal) {
    // When forwarding with no signal slot, the answer is 0.
    if (passOn()) return gPreviousPorts.signal ? gPreviousPorts.signal(d, signal) : 0;
    return gSignal ? 1 : 0;
}

// Clears every piece of test state, removes the strip and takes the printer out of emulation.
void stopEmulating() {
    gEmulating = false;
    gHostPorts = false;
    gSignal = true;
    gSent.clear();
    QX_PrtSetEmulated(false);
    printerStripInstall(nullptr);
}

void resetForTestFunction(bool starting) {
    // The previous test function runs first, then the reset, so each test function starts with no
    // emulation.
    if (gPreviousTestFunction) gPreviousTestFunction(starting);
    stopEmulating();
}

// ---- natives ----

int TestEmulate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    bool on = false;
    if (!typed_lib::ToBool(&args[0], &on)) return 0;
    // Every call resets first, so emulate(true) twice gives a fresh strip and an empty port.
    stopEmulating();
    if (on) {
        PrinterStripSettings settings;
        std::string error;
        // Unreadable settings fall back to a default PrinterStripSettings.
        if (!printerStripReadSettings("config.ini", &settings, &error)) settings = PrinterStripSettings{};
        int cellWidth = 0, cellHeight = 0;
        printerStripCellSize(&cellWidth, &cellHeight);
        auto strip = std::make_shared<PrinterStrip>(SurfaceId::Printer);
        strip->configure(settings, cellWidth, cellHeight);
        printerStripInstall(strip);
        gEmulating = true;
        // Emulation is switched on only after the strip is installed.
        QX_PrtSetEmulated(true);
    }
    wiSetBoolean(result, true);
    return 0;
}

int TestStrip(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    auto strip = printerStripLookup();
    if (!strip) return 0;
    std::string text;
    const std::vector<std::string> lines = strip->textLines();
    // Lines are joined with no trailing newline: lines "A" and "B" give "A\nB".
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    wiSetString(result, text);
    return 0;
}

int TestLayout(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    auto strip = printerStripLookup();
    if (!strip) return 0;
    std::string text;
    for (const StripBlock& block : strip->snapshot().blocks) {
        if (!text.empty()) text += ';';
        // For a text block in mode 0 with 3 lines followed by a 384 by 100 picture, the result is
        // "0:3;picture 384x100".
        if (block.picture) text += "picture " + std::to_string(block.width) + "x" + std::to_string(block.height);
        else text += std::to_string(block.mode) + ":" + std::to_string(block.lines.size());
    }
    wiSetString(result, text);
    return 0;
}

int TestLines(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    if (auto strip = printerStripLookup()) wiSetInteger(result, strip->lines());
    return 0;
}

int TestJobs(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    if (auto strip = printerStripLookup()) wiSetInteger(result, strip->jobCount());
    return 0;
}

int TestPort(WmlsValue*, WmlsValue* result) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // With nothing sent, the answer is just "0x". Unlike the other functions it never gives
    // invalid, even when not emulating.
    std::string hex = "0x";
    for (uint8_t b : gSent) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    // Reading drains the buffer, so every call returns only what was sent since the call before.
    gSent.clear();
    wiSetString(result, hex);
    return 0;
}

int TestSignal(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    bool on = false;
    if (!typed_lib::ToBool(&args[0], &on)) return 0;
    gSignal = on;
    wiSetBoolean(result, true);
    return 0;
}

int TestHostPorts(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    bool on = false;
    if (!typed_lib::ToBool(&args[0], &on)) return 0;
    gHostPorts = on;
    wiSetBoolean(result, true);
    return 0;
}

struct Row {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr Row kRows[] = {
    {"emulate", 1, TestEmulate}, {"strip", 0, TestStrip}, {"layout", 0, TestLayout}, {"lines", 0, TestLines},
    {"jobs", 0, TestJobs},       {"port", 0, TestPort},   {"signal", 1, TestSignal},
    {"hostPorts", 1, TestHostPorts},
};

}  // namespace

bool VM_TestPrinter_Register() {
    // Stops at the first row that fails to register, and the rows after it stay unregistered.
    for (const Row& row : kRows)
        if (!wmlsRegisterNative(kTestPrinterUrl, row.name, row.argc, row.fn)) return false;
    return true;
}

void VM_TestPrinterServices(QxServices* services) {
    // The current slots are saved first, so the forwarding in the port functions reaches them.
    gPreviousPorts = services->ports;
    services->ports.open = portOpen;
    services->ports.init = portInit;
    services->ports.close = portClose;
    services->ports.send = portSend;
    services->ports.receive = portReceive;
    services->ports.signal = portSignal;
    gPreviousTestFunction = services->testFunction;
    // The previous test function stays chained through resetForTestFunction.
    services->testFunction = resetForTestFunction;
}
