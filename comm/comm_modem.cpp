// The dial modem (see comm_modem.h): the message set from config.ini, the
// Hayes command sequences, and the line classifier, which reads and writes
// only inside the buffer it is given.
#include "comm/comm_modem.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/comm_serial.h"
#include "core/qx_assert.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"
#include "devices/qx_device.h"
#include "terminal/config_ini.h"

namespace {

// One result shared by every modem device. QX_MdmReceiveCmd sets it on each recognised line and
// QX_MdmClose resets it to 0.
int32_t gLastResult = 0;
ModemMessages gMessages;  // loaded by every QX_MdmInit

// A modem descriptor with model 0 is refused by every entry point below.
bool isModem(const DevDescriptor* d) { return d && d->kind == QX_DEV_MODEM && d->model != 0; }

// Message index (in config.ini's order) -> code, in the order they are looked for.
struct Answer {
    int message;
    int code;
};
// Rows are tried in this order and the first message contained in the line wins. Message 9 is
// tried last, so a line also containing any earlier message's text gets that earlier code.
constexpr Answer kAnswers[] = {
    {1, 0},   {2, 2},   {3, 3},   {4, 4},   {5, 6},   {6, 7},   {7, 8},   {8, 254}, {10, 40},
    {11, 9},  {12, 5},  {13, 10}, {14, 11}, {15, 12}, {16, 14}, {17, 16}, {18, 18}, {9, 1},
};

std::string upper(const uint8_t* bytes, size_t n) {
    // Both sides are upper-cased byte by byte, so matching ignores case.
    std::string text(reinterpret_cast<const char*>(bytes), n);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

ModemMessages QX_MdmLoadMessages() {
    ModemConfig config;
    std::string error;
    ModemMessages messages;
    // The error text is discarded; the messages come from whatever the parser left in config.
    eParserGetModemCfg(QX_ConfigFileName(), &config, &error);  // the defaults when it cannot be read
    for (int i = 0; i < kModemMessageCount; ++i) messages.text[i] = config.messages[i];
    return messages;
}

int QX_MdmClassifyLine(const ModemMessages& messages, uint8_t* buffer, uint32_t* size, uint32_t capacity) {
    // An empty line, a null buffer or size, or a size beyond capacity leaves the buffer unchanged
    // and gives -1.
    if (!buffer || !size || *size == 0 || *size > capacity) return -1;
    const uint32_t n = *size;
    // A line must end with CR, and one starting with a digit is left as it is, since it already
    // reads as a numeric code.
    if (buffer[n - 1] != '\r' || std::isdigit(buffer[0])) return -1;
    const std::string line = upper(buffer, n - 1);
    for (const Answer& answer : kAnswers) {
        const std::string text = upper(reinterpret_cast<const uint8_t*>(messages.text[answer.message].data()),
                                       messages.text[answer.message].size());
        // Empty message texts are skipped; an empty text would be found in every line.
        if (text.empty() || line.find(text) == std::string::npos) continue;
        char code[8];
        const int length = std::snprintf(code, sizeof code, "%d\r", answer.code);
        // A match on message 10 rewrites the buffer to "40\r", size 3. With capacity 2 only "40"
        // fits and size becomes 2. No terminator is written.
        const uint32_t fits = static_cast<uint32_t>(length) < capacity ? static_cast<uint32_t>(length) : capacity;
        std::memcpy(buffer, code, fits);
        *size = fits;
        QX_ASSERT(*size <= capacity);
        return answer.code;
    }
    return -1;
}

bool QX_MdmInit(DevDescriptor* d) {
    if (!isModem(d)) return false;
    // The messages are reloaded on every init. QX_ComInit runs only after the open succeeds.
    gMessages = QX_MdmLoadMessages();
    return QX_MdmOpen(d) && QX_ComInit(d);
}

void QX_MdmReset(DevDescriptor* d) {
    if (!isModem(d)) return;
    // Resets the modem, then sends "AT" plus message 0 as an init string when one is set. The last
    // command turns on numeric result codes with results shown and echo off. Each answer is
    // awaited for up to 500 ms.
    QX_MdmSendCmd(d, "ATZ\r", 4, 500);
    if (!gMessages.text[0].empty()) {
        std::string init = "AT" + gMessages.text[0] + "\r";
        QX_MdmSendCmd(d, init.c_str(), static_cast<uint32_t>(init.size()), 500);
    }
    QX_MdmSendCmd(d, "ATV0Q0E0\r", 9, 500);
}

bool QX_MdmInfo(DevDescriptor* d) { return isModem(d) && QX_ComInfo(d); }
bool QX_MdmOpen(DevDescriptor* d) { return isModem(d) && QX_ComOpen(d); }

void QX_MdmClose(DevDescriptor* d) {
    if (!isModem(d)) return;
    QX_ComClose(d);
    gLastResult = 0;
}

bool QX_MdmSend(const DevDescriptor* d, const uint8_t* bytes, uint32_t length) {
    return isModem(d) && QX_ComSend(d, bytes, length);
}

bool QX_MdmReceive(const DevDescriptor* d, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs,
                   uint32_t interByteMs) {
    if (!isModem(d)) {
        if (count) *count = 0;
        return false;
    }
    return QX_ComReceive(d, buffer, count, firstByteMs, interByteMs);
}

void QX_MdmFlush(const DevDescriptor* d, int type) {
    if (isModem(d)) QX_ComFlush(d, type);
}

bool QX_MdmDCD(const DevDescriptor* d) { return isModem(d) && QX_PortGetSignal(d, 2) != 0; }
bool QX_MdmDial(DevDescriptor*) { return false; }
bool QX_MdmConnected(const DevDescriptor*) { return false; }
bool QX_MdmWaitDataLink(DevDescriptor*) { return false; }
int32_t QX_MdmUpdateNativeError(DevDescriptor*) { return 0; }

bool QX_MdmHangUp(DevDescriptor* d) {
    // Without carrier the hang-up is refused. The one-second pauses around "+++" are the Hayes
    // escape guard times; ATH0 then gets up to 5 s for its answer.
    if (!QX_MdmDCD(d)) return false;
    QX_PortSetSignal(d, 0, false);
    QX_Delay(1000);
    QX_MdmSendCmd(d, "+++", 3, 1000);
    QX_Delay(1000);
    QX_MdmSendCmd(d, "ATH0\r", 5, 5000);
    QX_PortSetSignal(d, 0, true);
    return true;
}

bool QX_MdmSendCmd(DevDescriptor* d, const char* command, uint32_t length, uint32_t timeoutMs) {
    if (!isModem(d) || !command || length == 0) return false;
    const bool sent = QX_MdmSend(d, reinterpret_cast<const uint8_t*>(command), length);
    uint8_t answer[kModemLineLimit];
    uint32_t size = sizeof answer;
    // The answer is read and classified, updating the last result, but is then discarded. The
    // return value reflects only the send.
    QX_MdmReceiveCmd(d, answer, &size, timeoutMs);
    return sent;
}

bool QX_MdmReceiveCmd(DevDescriptor* d, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs) {
    if (!size) return false;
    const uint32_t capacity = *size;
    *size = 0;
    if (!isModem(d) || !buffer || capacity == 0) return false;
    bool anything = false;
    uint32_t n = 0;
    while (n < capacity) {
        uint8_t byte = 0;
        uint32_t count = 1;
        // The first byte may take the caller's timeout. Once bytes arrive, each later byte must
        // come within 100 ms, or the line ends.
        if (!QX_ComReceive(d, &byte, &count, anything ? 100 : timeoutMs, 100)) break;
        anything = true;
        // Only a leading LF is dropped, so "\nOK\r" is stored as "OK\r".
        if (n == 0 && byte == '\n') continue;
        buffer[n++] = byte;
        if (byte == '\r') break;
    }
    *size = n;
    const int code = QX_MdmClassifyLine(gMessages, buffer, size, capacity);
    if (code >= 0) gLastResult = code;
    // True whenever any byte arrived, even when the line matched no message. A recognised line is
    // rewritten in the buffer as its code.
    return anything;
}

bool QX_MdmGetLastError(int32_t* out) {
    if (!out) return false;
    *out = gLastResult;
    return true;
}
