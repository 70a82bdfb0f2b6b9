// The PIN pad API over its two back ends (see pinpad.h).
//
// Serial mode holds one port between "open" and "close": a kind 1 serial
// descriptor with model 1 at 115200 bits per second, 8 data bits, no parity,
// one stop bit. Long waits (PIN, card, chip) read the response in 100 ms
// slices and look at the keyboard between them without taking keys: the
// cancel key ends the wait (an abort is sent, 13), a digit ends card
// reading with 65534 and stays for the application, and 300 empty slices
// (30 s) end it as cancel does.
//
// Simulated mode reads "PP.DAT": for each wanted key the first line whose
// text before the first ':' equals it gives the text up to the next ':'
// (lines are read at most 2047 characters long).
#include "libs/payment/pinpad.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/comm_serial.h"
#include "core/qx_arena_buffer.h"
#include "core/qx_mem.h"
#include "core/qx_ports.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "devices/qx_device.h"
#include "libs/payment/card_files.h"
#include "storage/qx_file.h"
#include "terminal/keyboard.h"

namespace {

// QX_PPOpen keeps a handle to this file only as the simulated "open" state; ppSimulate ignores
// that handle and re-reads the file from its first line for every key, so the first matching line
// wins when a key repeats.
constexpr const char* kSimFile = "PP.DAT";
// The shared line buffer is one byte longer than this, leaving room for a terminator.
constexpr size_t kSimLine = 2047;
// This is the reply wait for every short exchange (open, close, display, table loading, info and
// the other one-shot commands), and for the second wait in card reading.
constexpr uint32_t kReplyWaitMs = 10000;
constexpr uint32_t kSliceMs = 100;
constexpr uint32_t kLongWaitMs = 30000;
// Event checks poll with this short wait and hand a timeout back to the caller without sending an
// abort, so the script can keep polling.
constexpr uint32_t kEventWaitMs = 300;
constexpr uint32_t kKeyWaitMs = 30000;
// With no port name, indices 0 to 19 are tried in turn, and the first that opens and answers OPN
// is kept.
constexpr int kScanPorts = 20;
// This default has the 10 characters that the TLI and GCR parameters reserve for a timestamp.
constexpr std::string_view kDefaultTimestamp = "0101999900";

// This is the one serial descriptor shared by every call; portDefaults refills it on each serial
// open.
DevDescriptor gPort{};
// This is true only from a successful QX_ComInit until close or reset; command and response refuse
// to run while it is false.
bool gPortOpen = false;
// A value of -1 means the simulation is not open; QX_PPOpen and QX_PPClose use it as their open
// state.
int32_t gSimHandle = -1;

// This adapter lets ppSend and ppReceive work on gPort; gLink is its single instance.
struct PortLink final : PpLink {
    bool send(const uint8_t* bytes, uint32_t length) override { return QX_ComSend(&gPort, bytes, length); }
    // The port's own receive drops keys while it waits; this one leaves them
    // for the long waits (and the application) to see.
    uint32_t receive(uint8_t* buffer, uint32_t count, uint32_t firstMs, uint32_t interMs) override {
        const int fd = QX_ComHandle(&gPort);
        if (fd < 0) return 0;
        // The overall limit is firstMs plus one millisecond per wanted byte. For example, asking
        // for 10 bytes with firstMs 100 gives 110 ms.
        const QxDeadline total = QxDeadline::in(firstMs + count);
        uint32_t got = 0;
        while (got < count) {
            const ssize_t n = read(fd, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<uint32_t>(n);
                continue;
            }
            // The loop ends on end of stream or on a real error; it only waits when no data is
            // ready yet or the read was interrupted.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
            QxDeadline until = total;
            // Once some bytes have arrived, a gap longer than interMs ends the read. With 5000 ms
            // left and interMs 50, the wait becomes 50 ms.
            if (got > 0 && total.left(QX_GetTicks()) > interMs) until = QxDeadline::in(interMs);
            // Any end other than data ready returns the bytes read so far, which may be fewer than
            // count.
            if (QX_Wait(until, QxWaitOn{nullptr, nullptr, fd, POLLIN}) != QxWaitEnd::Ready) break;
        }
        return got;
    }
    void purge() override { QX_ComFlush(&gPort, 2); }
};

PortLink gLink;

// An empty or null name, or a failed allocation, leaves portName null, so the port is then chosen
// by portIndex.
void setPortName(const char* name) {
    QX_MemFree(&gPort.portName);
    if (name && *name && QX_MemMAlloc(&gPort.portName, std::strlen(name) + 1))
        std::memcpy(gPort.portName, name, std::strlen(name) + 1);
}

// The system's default serial settings are taken, but their port name is released, and the line
// settings below always replace them.
bool portDefaults() {
    QX_MemFree(&gPort.portName);
    DevDescriptor d{};
    if (!QX_DevDefault(QX_DEV_SERIAL, &d, nullptr)) return false;
    QX_MemFree(&d.portName);
    gPort = d;
    gPort.portName = nullptr;
    gPort.model = 1;
    gPort.portClass = kPortClassSerial;
    gPort.baudCode = 13;
    gPort.dataBits = 8;
    gPort.parityCode = 0;
    gPort.stopBits = 1;
    return true;
}

// Sends a command with its parameters; 0, or 31 when it was not acknowledged.
int32_t command(std::string_view name, std::initializer_list<std::string_view> parameters) {
    // A closed port gives kPpNotOpen without sending anything.
    if (!gPortOpen) return kPpNotOpen;
    return ppSend(gLink, name, {parameters.begin(), parameters.size()}, true) ? kPpOk : kPpNotSent;
}

// The abort is a frame with an empty name and no parameters. It does not check gPortOpen itself.
int32_t abortCommand() { return ppSend(gLink, {}, {}, true) ? kPpOk : kPpNotSent; }

int32_t response(std::string_view name, uint32_t waitMs, PpOutput* notification, std::span<PpOutput> outputs) {
    if (!gPortOpen) return kPpNotOpen;
    return ppReceive(gLink, name, waitMs, notification, outputs);
}

// A command and its response.
int32_t exchange(std::string_view name, std::initializer_list<std::string_view> parameters, uint32_t waitMs,
                 std::span<PpOutput> outputs) {
    // When the send fails, every output is emptied and no response is awaited, so the caller never
    // sees text from an earlier reply.
    const int32_t sent = command(name, parameters);
    if (sent != kPpOk) {
        for (PpOutput& o : outputs) {
            // An output with size 0 (such as the one QX_PPOpen passes with a null text) is not
            // written.
            if (o.size) std::memset(o.text, 0, o.size);
            o.length = 0;
        }
        return sent;
    }
    return response(name, waitMs, nullptr, outputs);
}

// The message as two lines of 16 characters: split at the first CR or LF,
// or after 16 characters; each line cut and padded with spaces.
void twoLines(std::string_view message, char (&out)[33]) {
    // Example: "PAY\r\nNOW" splits at 3, and the \n after the \r is skipped, giving "PAY" plus 13
    // spaces, then "NOW" plus 13 spaces. A 20-character message with no break fills the first line
    // and puts its last 4 characters on the second.
    std::memset(out, ' ', 32);
    out[32] = '\0';
    size_t split = message.find_first_of("\r\n");
    // When there is no break, split is npos, so the min yields 16.
    std::string_view first = message.substr(0, std::min<size_t>(split, 16));
    std::string_view second;
    if (split != std::string_view::npos) {
        second = message.substr(split + 1);
        if (!second.empty() && message[split] == '\r' && second[0] == '\n') second.remove_prefix(1);
    } else if (message.size() > 16) {
        second = message.substr(16);
    }
    // The second line also stops at any further CR or LF.
    second = second.substr(0, std::min<size_t>(second.find_first_of("\r\n"), 16));
    if (!first.empty()) std::memcpy(out, first.data(), first.size());
    if (!second.empty()) std::memcpy(out + 16, second.data(), second.size());
}

// A long wait for the response of a PIN, card or chip command.
int32_t longWait(std::string_view name, PpOutput* notification, std::span<PpOutput> outputs, bool cardReading) {
    uint32_t waited = 0;
    for (;;) {
        const int32_t status = response(name, kSliceMs, notification, outputs);
        if (status != kPpTimeout) return status;
        // The key is only peeked here, so a digit stays queued for the application.
        const uint8_t key = keybGetWait(0, true);  // the key stays for the application
        if (key == kKeyEscape) {
            keybGetWait(0, false);  // the cancel key is taken
            break;
        }
        // A digit ends card reading at once, and no abort is sent on this path.
        if (cardReading && key >= '0' && key <= '9') return kPpDigitKey;
        waited += kSliceMs;
        if (waited >= kLongWaitMs) break;
    }
    // Both cancel and the 30 s limit reach this point; the abort's own status is ignored.
    abortCommand();
    return kPpCancelled;
}

// ---- simulation ----

bool lineValue(std::string_view line, std::string_view key, std::string_view* value) {
    // Example: the line "PAN:1234:x" with key "PAN" gives "1234", and "PAN:1234" gives the same. A
    // line without a ':' never matches.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != key) return false;
    std::string_view rest = line.substr(colon + 1);
    *value = rest.substr(0, rest.find(':'));
    return true;
}

// The simulation's text of one table into out; 31 when PP.DAT cannot be read.
int32_t simulate(std::initializer_list<PpSimKey> keys, bool pad, PpOutput* out) {
    return ppSimulate(keys.begin(), keys.size(), pad, out);
}

// The system key is read again on every call, so a mode switch between open and close changes
// which back end's state is consulted.
bool serial() { return QX_PPSerialMode(); }

}  // namespace

int32_t ppSimulate(const PpSimKey* keys, size_t count, bool padMissing, PpOutput* out) {
    // The output is emptied first, so every return leaves it either empty or with fresh text.
    if (out && out->size) std::memset(out->text, 0, out->size);
    if (out) out->length = 0;
    ArenaBuffer line(kSimLine + 1);
    if (line.failed()) return kPpNoOutput;
    size_t used = 0;
    for (size_t k = 0; k < count; ++k) {
        CardLineReader reader(kSimFile, kSimLine);
        // A missing file empties the output even if earlier keys were already written.
        if (!reader.opened()) {
            if (out && out->size) std::memset(out->text, 0, out->size);
            if (out) out->length = 0;
            return kPpNotSent;
        }
        std::string_view value;
        bool found = false;
        size_t length = 0;
        while (!found && reader.next(line.chars(), &length)) found = lineValue({line.chars(), length}, keys[k].key, &value);
        // A missing key adds nothing without padMissing. With padMissing, value stays empty and
        // the key yields width spaces.
        if (!found && !padMissing) continue;
        // A value longer than its width is kept whole, and a negative width counts as 0. Example:
        // width 2 with value "1" gives "1 ", while value "123" gives "123".
        const size_t width = std::max<size_t>(value.size(), static_cast<size_t>(std::max(keys[k].width, 0)));
        if (!out) continue;
        // Text stops one byte short of out->size to keep room for the terminator. For example,
        // size 10 holds at most 9 characters, and the rest is cut without any error.
        for (size_t i = 0; i < width && used + 1 < out->size; ++i)
            out->text[used++] = i < value.size() ? value[i] : ' ';
    }
    // The line buffer is zeroed before release, because PP.DAT lines carry PIN and track values.
    std::memset(line.data(), 0, line.size());
    if (out) {
        out->text[used] = '\0';
        out->length = used;
    }
    return kPpOk;
}

bool QX_PPSerialMode() { return SystemGetKeyDWord("pinpad.serialModeEnabled") != 0; }

// Both back ends are closed whatever the current mode.
void QX_PPReset() {
    if (gPortOpen) QX_ComClose(&gPort);
    gPortOpen = false;
    QX_MemFree(&gPort.portName);
    if (gSimHandle >= 0) QX_Close(gSimHandle);
    gSimHandle = -1;
}

int32_t QX_PPOpen(std::string_view port, PpOutput* name) {
    if (name && name->size) std::memset(name->text, 0, name->size);
    if (name) name->length = 0;
    if (!serial()) {
        // A second simulated open without a close is refused, while a second serial open simply
        // answers kPpOk.
        if (gSimHandle >= 0) return kPpAlreadyOpen;
        gSimHandle = QX_Open(kSimFile, 0);
        return gSimHandle >= 0 ? kPpOk : kPpNotSent;
    }
    if (gPortOpen) return kPpOk;
    if (!portDefaults()) return kPpNotOpen;
    char text[QX_MAX_PATH + 1];
    // A port name longer than QX_MAX_PATH is cut.
    const size_t n = std::min(port.size(), sizeof text - 1);
    if (n) std::memcpy(text, port.data(), n);
    text[n] = '\0';
    const int tries = n ? 1 : kScanPorts;
    for (int i = 0; i < tries; ++i) {
        if (n) setPortName(text);
        else gPort.portIndex = static_cast<uint8_t>(i);
        if (!QX_ComInit(&gPort)) continue;
        // The flag is set before the handshake, because command refuses to send while it is false.
        gPortOpen = true;
        PpOutput none{nullptr, 0, 0};
        // An abort first ends any command left running on the pad; then OPN must be acknowledged
        // and answered with status 0 within the reply wait.
        if (abortCommand() == kPpOk && exchange("OPN", {}, kReplyWaitMs, {&none, 0}) == kPpOk) {
            // The reported name is the given one, or else the system's name for the scanned index.
            const char* shown = gPort.portName ? gPort.portName : QX_SerialPortName(gPort.portIndex);
            if (name && shown) {
                name->length = std::min(std::strlen(shown), name->size - 1);
                std::memcpy(name->text, shown, name->length);
                name->text[name->length] = '\0';
            }
            return kPpOk;
        }
        // A port that opens but does not answer is closed, and the scan moves on.
        QX_ComClose(&gPort);
        gPortOpen = false;
    }
    return kPpNotOpen;
}

int32_t QX_PPAbort() {
    if (!serial()) return kPpOk;
    if (!gPortOpen) return kPpNotOpen;
    return abortCommand();
}

// In serial mode the port is closed whatever CLO returns, and that status is passed back.
int32_t QX_PPClose(std::string_view message) {
    if (!serial()) {
        if (gSimHandle < 0) return kPpNotOpen;
        QX_Close(gSimHandle);
        gSimHandle = -1;
        return kPpOk;
    }
    if (!gPortOpen) return kPpNotOpen;
    char lines[33];
    twoLines(message, lines);
    const int32_t status = exchange("CLO", {lines}, kReplyWaitMs, {});
    QX_ComClose(&gPort);
    gPortOpen = false;
    return status;
}

int32_t QX_PPInfo(std::string_view what, PpOutput* out) {
    // In simulation, `what` is ignored: all eleven fields come back padded, giving a 116-character
    // record when each value fits its width.
    if (!serial())
        return simulate({{"MANUFACTURER", 20}, {"MODEL_VERSION", 19}, {"SUPPORT_CLESS", 1}, {"FIRMWARE_VERSION", 20},
                         {"IP_VERSION", 4}, {"APP_VERSION", 16}, {"PP_SERIAL", 20}, {"EMV_VERSION", 7},
                         {"CLESS_VERSION", 3}, {"PAYPASS_VERSION", 3}, {"PAYWAVE_VERSION", 3}},
                        true, out);
    return exchange("GIN", {what}, kReplyWaitMs, {out, 1});
}

int32_t QX_PPDisplay(std::string_view message) {
    if (!serial()) return kPpNotSupported;
    char lines[33];
    twoLines(message, lines);
    return exchange("DSP", {lines}, kReplyWaitMs, {});
}

int32_t QX_PPTableLoadInit(std::string_view acquirer, std::string_view timestamp) {
    if (!serial()) return kPpNotSupported;
    if (!gPortOpen) return kPpNotOpen;
    // An abort first ends any pending pad command before the table load starts.
    abortCommand();
    char parameter[13];
    std::memset(parameter, '0', 12);
    parameter[12] = '\0';
    // The parameter is 2 acquirer characters plus 10 timestamp characters, with '0' filling the
    // gaps. Acquirer "5" with the default timestamp gives "500101999900".
    if (!acquirer.empty()) std::memcpy(parameter, acquirer.data(), std::min<size_t>(acquirer.size(), 2));
    const std::string_view ts = timestamp.empty() ? kDefaultTimestamp : timestamp;
    std::memcpy(parameter + 2, ts.data(), std::min<size_t>(ts.size(), 10));
    const int32_t status = exchange("TLI", {std::string_view(parameter, 12)}, kReplyWaitMs, {});
    // The "tables out of date" answer counts as success for this call.
    return status == kPpTablesOutOfDate ? kPpOk : status;
}

int32_t QX_PPTableLoadRec(std::string_view records) {
    if (!serial()) return kPpNotSupported;
    // The header is 5 digits: a 2-digit count, then a 3-digit record length. "02003ABCDEF" sends
    // "01ABC", then "01DEF".
    if (records.size() < 5) return kPpBadRecords;
    int count = 0, length = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (records[i] < '0' || records[i] > '9') return kPpBadRecords;
        (i < 2 ? count : length) = (i < 2 ? count : length) * 10 + (records[i] - '0');
    }
    // The 3-digit length caps a record at 999 characters, which fits the 2-byte prefix plus 999 in
    // parameter.
    if (count <= 0 || length <= 0 || records.size() < 5 + static_cast<size_t>(count) * static_cast<size_t>(length))
        return kPpBadRecords;
    char parameter[2 + 999];
    parameter[0] = '0';
    parameter[1] = '1';
    for (int r = 0; r < count; ++r) {
        std::memcpy(parameter + 2, records.data() + 5 + static_cast<size_t>(r) * length, static_cast<size_t>(length));
        const int32_t status =
            exchange("TLR", {std::string_view(parameter, 2 + static_cast<size_t>(length))}, kReplyWaitMs, {});
        // Loading stops at the first failing record; records sent before it are not undone.
        if (status != kPpOk) return status;
    }
    return kPpOk;
}

int32_t QX_PPTableLoadEnd() {
    if (!serial()) return kPpNotSupported;
    return exchange("TLE", {}, kReplyWaitMs, {});
}

int32_t QX_PPGetTimeStamp(std::string_view text, PpOutput* out) {
    if (!serial()) return kPpNotSupported;
    return exchange("GTS", {text}, kReplyWaitMs, {out, 1});
}

int32_t QX_PPGetEncrypt(std::string_view text, PpOutput* out) {
    if (!serial()) return simulate({{"KEY_SERIAL_NUM", 0}, {"CRYPT_DATA_LEN", 0}, {"CRYPT_DATA", 0}}, false, out);
    return exchange("ENB", {text}, kReplyWaitMs, {out, 1});
}

int32_t QX_PPGetKSN(std::string_view text, PpOutput* out) {
    if (!serial()) return kPpNotSupported;
    return exchange("GDU", {text}, kReplyWaitMs, {out, 1});
}

// This only sends RMC; QX_PPRemoveCard then waits for its reply. The GPN, GCR, CKE, GKY and GOC
// start calls pair the same way.
int32_t QX_PPStartRemoveCard(std::string_view message) {
    if (!serial()) return kPpNotSupported;
    char lines[33];
    twoLines(message, lines);
    return command("RMC", {lines});
}

int32_t QX_PPRemoveCard(PpOutput* notification) {
    if (!serial()) return kPpNotSupported;
    return response("RMC", kReplyWaitMs, notification, {});
}

int32_t QX_PPStartGetPin(std::string_view text) {
    if (!serial()) return kPpNotSupported;
    return command("GPN", {text});
}

int32_t QX_PPGetPin(PpOutput* out, PpOutput* notification) {
    // In simulation the start call is refused, but this call still returns PP.DAT's PIN values.
    if (!serial()) {
        if (notification) notification->length = 0;
        return simulate({{"CRYPT_PIN", 0}, {"PIN_KEY_SERIAL_NUM", 0}}, false, out);
    }
    if (!gPortOpen) return kPpNotOpen;
    return longWait("GPN", notification, {out, 1}, false);
}

int32_t QX_PPStartGetCard(std::string_view request, std::string_view timestamp) {
    if (!serial()) return kPpOk;
    // The parameter is 41 characters: request characters 0 to 27, a 10-character timestamp, then
    // request characters 28 to 30. A timestamp shorter than 10 is replaced by the default, and a
    // longer one is cut.
    if (request.size() < 31) return kPpBadArgument;
    char parameter[41];
    const std::string_view ts = timestamp.size() >= 10 ? timestamp.substr(0, 10) : kDefaultTimestamp;
    std::memcpy(parameter, request.data(), 28);
    std::memcpy(parameter + 28, ts.data(), 10);
    std::memcpy(parameter + 38, request.data() + 28, 3);
    return command("GCR", {std::string_view(parameter, sizeof parameter)});
}

int32_t QX_PPGetCard(PpOutput* out, PpOutput* notification) {
    if (!serial()) {
        if (notification) notification->length = 0;
        // Without padding, a missing key is dropped, so every later field shifts left in the
        // record.
        return simulate({{"CARD_TYPE", 2},      {"STATUS_LAST_CHIP_READ", 1}, {"APP_TYPE", 2},   {"ACQUIRER_ID", 2},
                         {"REG_ID", 2},         {"TRACK1_LEN", 2},            {"TRACK1", 76},    {"TRACK2_LEN", 2},
                         {"TRACK2", 37},        {"TRACK3_LEN", 3},            {"TRACK3", 104},   {"PAN_LEN", 2},
                         {"PAN", 19},           {"APP_PAN_SN", 2},            {"APP_LABEL", 16}, {"SERVICE_CODE", 3},
                         {"CARDHOLDER", 26},    {"EXP_DATE", 6},              {"EXT_CARD_LEN", 2}, {"EXT_CARD", 19},
                         {"BALANCE", 8},        {"ISSUER_COUNTRY_CODE", 3}},
                        false, out);
    }
    if (!gPortOpen) return kPpNotOpen;
    // An out-of-date answer is followed by a further reply wait. A timeout there sends an abort,
    // and another out-of-date answer returns to the long wait.
    for (;;) {
        int32_t status = longWait("GCR", notification, {out, 1}, true);
        if (status != kPpTablesOutOfDate) return status;
        status = response("GCR", kReplyWaitMs, notification, {out, 1});
        if (status == kPpTimeout) abortCommand();
        if (status != kPpOk) return status;
    }
}

int32_t QX_PPStartCheckEvent(std::string_view text) {
    if (!serial()) return kPpOk;
    return command("CKE", {text});
}

int32_t QX_PPCheckEvent(PpOutput* out) {
    if (!serial()) return simulate({{"EVENT_ID", 0}, {"EVENT_DATA", 0}}, false, out);
    return response("CKE", kEventWaitMs, nullptr, {out, 1});
}

int32_t QX_PPStartGetKey() {
    if (!serial()) return kPpNotSupported;
    return command("GKY", {});
}

int32_t QX_PPGetKey() {
    if (!serial()) return kPpNotSupported;
    const int32_t status = response("GKY", kKeyWaitMs, nullptr, {});
    // The timeout status is still returned after the abort.
    if (status == kPpTimeout) abortCommand();
    return status;
}

int32_t QX_PPGetParameter(std::string_view text, PpOutput* out) {
    if (!serial()) return simulate({{"PARAM_DATA_LEN", 0}, {"PARAM_DATA", 0}}, false, out);
    // The text must have 4 to 990 characters. Example: "ABCDE" becomes "03" + "005" + "02" +
    // "CDE". At 990 the parameter is 995 characters, inside the 1000-byte buffer.
    if (text.size() <= 3 || text.size() > 990) {
        if (out && out->size) std::memset(out->text, 0, out->size);
        return kPpNotSent;
    }
    char parameter[1000];
    const int n = std::snprintf(parameter, sizeof parameter, "03%03d02%.*s", static_cast<int>(text.size()),
                                static_cast<int>(text.size() - 2), text.data() + 2);
    return exchange("GEN", {std::string_view(parameter, static_cast<size_t>(n))}, kReplyWaitMs, {out, 1});
}

int32_t QX_PPStartGoOnChip(std::string_view first, std::string_view second) {
    if (!serial()) return kPpOk;
    return command("GOC", {first, second, "000"});
}

int32_t QX_PPGoOnChip(PpOutput* out, PpOutput* notification) {
    if (!serial()) {
        if (notification) notification->length = 0;
        return simulate({{"DECISION", 0}, {"PAPER_SIGNATURE", 0}, {"OFFLINE_PIN", 0}, {"INVALID_OFFLINE_PIN_NUM", 0},
                         {"BLOCKED_OFFLINE_PIN", 0}, {"ONLINE_PIN_VERIFY", 0}, {"CHIP_CRYPT_PIN", 0},
                         {"KEY_SERIAL_AND_COUNTER", 0}, {"MSG_DATA_LEN", 0}, {"MSG_DATA", 0}},
                        false, out);
    }
    if (!gPortOpen) return kPpNotOpen;
    return longWait("GOC", notification, {out, 1}, false);
}

int32_t QX_PPFinishChip(std::string_view first, std::string_view second, PpOutput* out) {
    if (!serial())
        return simulate({{"FINISH_DECISION", 0}, {"FINAL_DATA_LEN", 0}, {"FINAL_DATA", 0}, {"ISSUER_SCRIPT_RSLT_LEN", 0},
                         {"ISSUER_SCRIPT_RSLT", 0}},
                        false, out);
    return exchange("FNC", {first, second}, kReplyWaitMs, {out, 1});
}

// The text is ignored, and every call succeeds in both modes.
int32_t QX_PPSetLanguage(std::string_view) { return kPpOk; }
