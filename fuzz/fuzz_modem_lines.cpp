// Fuzzes the modem's answer lines: the input's first part is the configured
// message set (texts separated by '|'), the rest is what a modem sends on a
// pseudo-terminal, read and classified line by line with QX_MdmReceiveCmd
// into buffers of the input's size (40 bytes, as QX_MdmSendCmd uses, or
// smaller). A line never grows past its buffer, whatever it matched; the
// classifier alone is also run on the raw text.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_modem.h"
#include "comm/comm_serial.h"
#include "core/qx_clock.h"
#include "core/qx_mem.h"
#include "devices/qx_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        return true;
    }();
    (void)ready;
    if (size < 2 || size > 4096) return 0;
    const uint32_t capacity = 1 + data[0] % kModemLineLimit;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = text.find('\n');
    const std::string messages = split == std::string::npos ? std::string() : text.substr(0, split);
    const std::string answers = split == std::string::npos ? text : text.substr(split + 1);

    ModemMessages set;
    size_t at = 0;
    for (int i = 0; i < 19 && at <= messages.size(); ++i) {
        const size_t bar = messages.find('|', at);
        set.text[i] = messages.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        at = bar == std::string::npos ? messages.size() + 1 : bar + 1;
    }
    std::vector<uint8_t> line(answers.begin(), answers.end());
    line.resize(std::max<size_t>(line.size(), capacity));
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(answers.size(), capacity));
    QX_MdmClassifyLine(set, line.data(), &n, capacity);
    if (n > capacity) std::abort();

    // The same answers from a modem on a pseudo-terminal.
    int master = -1, slave = -1;
    char name[64];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 0;
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    DevDescriptor modem{};
    QX_DevDefault(QX_DEV_MODEM, &modem, nullptr);
    modem.portName = name;
    QxVirtualClock clock;
    QxClockScope scope(clock);
    if (QX_ComInit(&modem)) {
        // A pseudo-terminal's write can fail on a loaded machine (interrupted,
        // or the terminal layer busy): that input then feeds no reads; it is
        // the harness's failure, not the reader's.
        ssize_t wrote;
        do {
            wrote = write(master, answers.data(), std::min<size_t>(answers.size(), 2048));
        } while (wrote < 0 && errno == EINTR);
        std::vector<uint8_t> buffer(capacity + 1, 0xEE);
        for (int lines = 0; lines < 100 && wrote >= 0; ++lines) {
            uint32_t got = capacity;
            const bool any = QX_MdmReceiveCmd(&modem, buffer.data(), &got, 50);
            if (got > capacity || buffer[capacity] != 0xEE) std::abort();
            if (!any) break;
        }
        QX_ComClose(&modem);
    }
    close(slave);
    close(master);
    return 0;
}
