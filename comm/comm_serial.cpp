// Serial ports over termios (see comm_serial.h): the open-port table, the
// line settings in the terminal's codes, sends and receives that wait in the
// one wait, and the modem lines.
//
// Ports are opened non-blocking, with O_NOCTTY (never the controlling
// terminal: a peer hanging up sends no SIGHUP), locked for this process
// (flock, and TIOCEXCL where the driver has it) and raw: no echo, no line
// editing, no flow control. A receive waits for the descriptor; a key ends
// the wait too, and the key is read: the cancel key ends the receive with
// what arrived (other keys are dropped, as a socket wait drops them).
#include "comm/comm_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_serial_codes.h"
#include "comm/comm_serial_speed.h"
#include "core/qx_assert.h"
#include "core/qx_ports.h"
#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "devices/qx_device.h"
#include "terminal/keyboard.h"
#include "typed/qx_terminal_info.h"
#include "typed/typed_value.h"

namespace {

// One open host port: the class and index it was opened under, the host device name and the
// descriptor that every send, receive and setting uses.
struct OpenPort {
    uint32_t portClass;
    uint8_t portIndex;
    std::string name;
    int fd;
};

// Every port open in this process. Entries are appended on open and erased on close, so a pointer
// from findPort is valid only until the next open or close.
std::vector<OpenPort> gPorts;
// Holds the errno of the last failed open, setting or close. A success does not reset it.
int gLastError = 0;

// The class whose list a descriptor's index points into: a descriptor
// without a class (the printer, the log on a serial port) uses the serial list.
uint32_t portClassOf(const DevDescriptor* d) { return d->portClass == 0 ? kPortClassSerial : d->portClass; }

// Matches on portClassOf, so a class 0 descriptor and a class 1 descriptor with the same index
// find the same entry and share one descriptor.
OpenPort* findPort(const DevDescriptor* d) {
    if (!d) return nullptr;
    for (OpenPort& p : gPorts)
        if (p.portClass == portClassOf(d) && p.portIndex == d->portIndex) return &p;
    return nullptr;
}

int portFd(const DevDescriptor* d) {
    const OpenPort* p = findPort(d);
    return p ? p->fd : -1;
}

// The name at place index in the class's list, or null past its end. Unlisted classes, USB
// included, always give null.
const char* listName(uint32_t portClass, size_t index) {
    if (portClass == kPortClassSerial) return QX_SerialPortName(index);
    if (portClass == kPortClassParallel) return QX_ParallelPortName(index);
    return nullptr;
}

// The host device a descriptor names ("" when none).
std::string hostName(const DevDescriptor* d) {
    // The name is looked up under portClassOf, so a class 0 descriptor takes its name from the
    // serial list.
    const uint32_t portClass = portClassOf(d);
    const bool listed = portClass == kPortClassSerial || portClass == kPortClassParallel;
    if (listed && d->portName && d->portName[0]) return d->portName;
    if (listed) {
        const char* name = listName(portClass, d->portIndex);
        return name ? name : "";
    }
    // USB ignores portName and always maps index i to /dev/ttyUSB<i>: index 0 gives /dev/ttyUSB0.
    if (portClass == kPortClassUsb) return "/dev/ttyUSB" + std::to_string(d->portIndex);
    return "";
}

}  // namespace

// Codes 0, 1, 2 and 12, 13 share a rate. Code 6 and every unknown code fall to the default of
// 2400. For example, code 9 gives 19200.
uint32_t serialBaudOf(uint32_t code) {
    switch (code) {
        case 0:
        case 1:
        case 2: return 110;
        case 3: return 300;
        case 4: return 600;
        case 5: return 1200;
        case 7: return 4800;
        case 8: return 9600;
        case 9: return 19200;
        case 10: return 38400;
        case 11: return 57600;
        case 12:
        case 13: return 115200;
        case 14: return 256000;
        default: return 2400;
    }
}

// This is the inverse used on read-back, and it is not one to one. 14400 maps to 9, as 19200 does,
// so 14400 reads back as code 9 and applies as 19200. Any unlisted rate, 2400 and 0 included,
// gives 6.
uint32_t serialCodeOf(uint32_t baud) {
    switch (baud) {
        case 110: return 2;
        case 300: return 3;
        case 600: return 4;
        case 1200: return 5;
        case 4800: return 7;
        case 9600: return 8;
        case 14400:
        case 19200: return 9;
        case 38400: return 10;
        case 56000:
        case 57600: return 11;
        case 115200: return 13;
        case 128000:
        case 256000: return 14;
        default: return 6;
    }
}

namespace {

// 256000 is the only rate serialBaudOf can return without a constant here. It gives B0, which the
// callers treat as a request to set the rate through termios2.
speed_t speedConstant(uint32_t baud) {
    switch (baud) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;  // no constant: set through termios2
    }
}

// TIOCMBIS raises the lines given in the bit mask and TIOCMBIC drops them. Lines outside the mask
// are not touched.
void modemLines(int fd, int lines, bool on) {
    // Pseudo-terminals have no modem lines: their refusal is not an error.
    (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines);
}

// Reads and consumes the waiting key, so a key other than the cancel key is lost.
bool cancelKeyCame() { return QX_KeybKeyWaiting() && QX_GetKey(0) == kKeyEscape; }

// The wait's event test: it only reports that a key is waiting and does not read it.
bool keyWaiting(const void*) { return QX_KeybKeyWaiting(); }

}  // namespace

// Detects the ports first, so the list returned reflects the ports present now and not the ones
// seen at start.
TList* QX_PortList() {
    QX_TerminalPortsDetect();
    return QX_SerialPortsList();
}

bool QX_PortName(const DevDescriptor* d, TString* name) {
    if (!d || !name) return false;
    char text[64] = "";
    const char* listed = listName(d->portClass, d->portIndex);
    // USB names count from 1: portIndex 0 gives "USB1".
    if (d->portClass == kPortClassUsb) std::snprintf(text, sizeof text, "USB%u", d->portIndex + 1u);
    return StringSet(name, d->portClass == kPortClassUsb ? text : (listed ? listed : "")) != nullptr;
}

bool QX_ComOpen(DevDescriptor* d) {
    if (!d) return false;
    // Opening twice is harmless: a port already in the table counts as opened, with no second
    // descriptor.
    if (findPort(d)) return true;
    const std::string name = hostName(d);
    if (name.empty()) {
        gLastError = ENOENT;
        return false;
    }
    // An explicit name takes the index of its place in the class's list.
    int listedIndex = -1;
    if (d->portName && d->portName[0] && portClassOf(d) != kPortClassUsb) {
        // Scans at most 256 places, because a portIndex is one byte wide.
        for (size_t i = 0; i <= 0xFF && listName(portClassOf(d), i); ++i) {
            if (name == listName(portClassOf(d), i)) {
                listedIndex = static_cast<int>(i);
                break;
            }
        }
    }
    if (listedIndex >= 0) {
        DevDescriptor listed = *d;
        listed.portIndex = static_cast<uint8_t>(listedIndex);
        // The same device is already open under its listed index, possibly through a descriptor
        // that had no name. The caller adopts that index instead of opening the device a second
        // time.
        if (findPort(&listed)) {  // open already under the listed index
            d->portIndex = listed.portIndex;
            return true;
        }
    }
    // O_NONBLOCK keeps the open from waiting for the modem lines. It also makes every later read
    // and write return at once, which is why both loops wait through QX_Wait.
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        gLastError = errno;
        return false;
    }
    // The exclusive lock fails at once if another process holds the device. That case reports
    // EBUSY rather than EWOULDBLOCK.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        gLastError = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return false;
    }
    (void)ioctl(fd, TIOCEXCL);
    // The descriptor takes the listed index only after the open succeeds, so a failed open leaves
    // the caller's index unchanged.
    if (listedIndex >= 0) d->portIndex = static_cast<uint8_t>(listedIndex);
    gPorts.push_back({portClassOf(d), d->portIndex, name, fd});
    return true;
}

// The settings need the port open, so the open comes first. The purge comes last and drops any
// bytes that came in or were queued before the new settings.
bool QX_ComInit(DevDescriptor* d) {
    if (!QX_ComOpen(d) || !QX_PortSetInfo(d)) return false;
    tcflush(portFd(d), TCIOFLUSH);
    return true;
}

bool QX_ComOpened(const DevDescriptor* d) { return findPort(d) != nullptr; }

void QX_ComClose(const DevDescriptor* d) {
    OpenPort* p = findPort(d);
    if (!p) return;
    (void)ioctl(p->fd, TIOCNXCL);
    if (close(p->fd) != 0) gLastError = errno;
    gPorts.erase(gPorts.begin() + (p - gPorts.data()));
}

// Close errors are ignored here and gLastError stays as it was.
void QX_ComCloseAll() {
    for (const OpenPort& p : gPorts) {
        (void)ioctl(p.fd, TIOCNXCL);
        close(p.fd);
    }
    gPorts.clear();
}

int QX_ComHandle(const DevDescriptor* d) { return portFd(d); }
int QX_ComLastError() { return gLastError; }

bool QX_ComSend(const DevDescriptor* d, const uint8_t* bytes, uint32_t length) {
    const int fd = portFd(d);
    if (fd < 0 || (!bytes && length)) return false;
    // For example, a 200-byte send may take up to 5200 ms in total. That covers both the writes
    // and the waits for room.
    const QxDeadline deadline = QxDeadline::in(5000 + length);
    uint32_t done = 0;
    while (done < length) {
        // A write may take only part of the bytes. The loop continues from the first byte not yet
        // written.
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;  // EIO: hung up
        // No room now: wait until the port can take bytes. A timeout or a stop makes the send
        // fail, even if some bytes already went out.
        if (QX_Wait(deadline, QxWaitOn{nullptr, nullptr, fd, POLLOUT}) != QxWaitEnd::Ready) return false;
    }
    QX_ASSERT(done == length);
    return true;
}

bool QX_ComReceive(const DevDescriptor* d, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs,
                   uint32_t interByteMs) {
    return QX_ComReceiveEx(d, buffer, count, firstByteMs, interByteMs, nullptr);
}

bool QX_ComReceiveEx(const DevDescriptor* d, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs,
                     uint32_t interByteMs, bool* cancelled) {
    if (cancelled) *cancelled = false;
    const int fd = portFd(d);
    if (!count) return false;
    // The caller's *count is the request size; it is zeroed at once so every failure path reports
    // 0 bytes read.
    const uint32_t want = *count;
    *count = 0;
    if (fd < 0 || !buffer) return false;
    // For example, firstByteMs 1000 with 20 bytes asked gives a total of 1020 ms.
    const QxDeadline total = QxDeadline::in(firstByteMs + want);
    uint32_t got = 0;
    while (got < want) {
        const ssize_t n = read(fd, buffer + got, want - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;  // hung up
        // The next byte has the rest of the total time, and after a byte at most the interval.
        QxDeadline until = total;
        if (got > 0) {
            // For example, with 800 ms of the total left and interByteMs 100, the wait lasts 100
            // ms. With 60 ms left, it lasts the 60 ms.
            const int64_t left = total.left(QX_GetTicks());
            if (left > interByteMs) until = QxDeadline::in(interByteMs);
        }
        const QxWaitEnd end = QX_Wait(until, QxWaitOn{keyWaiting, nullptr, fd, POLLIN});
        if (end == QxWaitEnd::Ready) continue;
        // Any key ends the wait, but only the cancel key ends the receive. Other keys are consumed
        // and the wait starts again.
        if (end == QxWaitEnd::Event && !cancelKeyCame()) continue;
        // cancelled is set for a stop as well as for the cancel key. Only a timeout leaves it
        // false.
        if (end != QxWaitEnd::Timeout && cancelled) *cancelled = true;
        break;  // time up, a stop or the cancel key
    }
    QX_ASSERT(got <= want);
    *count = got;
    return got > 0;
}

void QX_ComFlush(const DevDescriptor* d, int type) {
    const int fd = portFd(d);
    if (fd < 0) return;
    if (type == 0) tcflush(fd, TCIFLUSH);
    else if (type == 1) tcflush(fd, TCOFLUSH);
    else if (type == 2) tcflush(fd, TCIOFLUSH);
}

bool QX_ComInfo(DevDescriptor* d) { return QX_PortGetInfo(d); }

// cfmakeraw turns off echo, line editing and character translation. The lines below set the frame
// size explicitly, drop every form of flow control and set parity checking only when parity is on.
// CLOCAL makes the port ignore the modem status lines and CREAD turns the receiver on.
void serialTermiosFrom(const DevDescriptor* d, termios* t) {
    cfmakeraw(t);
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t->c_cflag |= CLOCAL | CREAD | (d->dataBits == 7 ? CS7 : CS8);
    t->c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (d->parityCode == 1 || d->parityCode == 2) {
        t->c_cflag |= PARENB | (d->parityCode == 2 ? PARODD : 0);
        t->c_iflag |= INPCK;
    }
    // Code 5, one and a half stop bits, becomes two stop bits, because termios has only one or
    // two.
    if (d->stopBits == 2 || d->stopBits == 5) t->c_cflag |= CSTOPB;
    // A read takes what is there; with nothing there it would block (the
    // port is non-blocking: it says so), and 0 bytes means the line hung up.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    // A rate without a constant is written here as 38400. QX_PortSetInfo then replaces it through
    // termios2.
    const speed_t constant = speedConstant(serialBaudOf(d->baudCode));
    cfsetispeed(t, constant == B0 ? B38400 : constant);
    cfsetospeed(t, constant == B0 ? B38400 : constant);
}

void serialCodesFrom(const termios* t, uint32_t baud, DevDescriptor* d) {
    d->baudCode = serialCodeOf(baud);
    // PARENB with PARODD gives 2 (odd), PARENB alone gives 1 (even), and no PARENB gives 0.
    d->parityCode = !(t->c_cflag & PARENB) ? 0 : (t->c_cflag & PARODD) ? 2 : 1;
    d->stopBits = (t->c_cflag & CSTOPB) ? 2 : 1;
    d->dataBits = (t->c_cflag & CSIZE) == CS7 ? 7 : 8;
}

bool QX_PortSetInfo(const DevDescriptor* d) {
    const int fd = portFd(d);
    if (fd < 0) return false;
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        gLastError = errno;
        return false;
    }
    serialTermiosFrom(d, &t);
    const uint32_t baud = serialBaudOf(d->baudCode);
    // The order matters. tcsetattr writes the 38400 placeholder, so the termios2 rate has to be
    // set after it. Done the other way round, 256000 would be overwritten.
    if (tcsetattr(fd, TCSANOW, &t) != 0 || (speedConstant(baud) == B0 && !serialSetSpeed(fd, baud))) {
        gLastError = errno;
        return false;
    }
    // For a card reader or PIN pad of model 2, DTR and RTS are dropped. Every other device has
    // both raised after each setting.
    const bool linesOff = (d->kind == QX_DEV_MAGCARD || d->kind == QX_DEV_PINPAD) && d->model == 2;
    modemLines(fd, TIOCM_DTR | TIOCM_RTS, !linesOff);
    return true;
}

bool QX_PortGetInfo(DevDescriptor* d) {
    const int fd = portFd(d);
    if (fd < 0) return false;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    // When the rate cannot be read, serialGetSpeed gives 0 and the code read back becomes 6.
    serialCodesFrom(&t, serialGetSpeed(fd), d);
    return true;
}

void QX_PortSetSignal(const DevDescriptor* d, int signal, bool on) {
    const int fd = portFd(d);
    if (fd < 0) return;
    if (signal == 0) modemLines(fd, TIOCM_DTR, on);
    else if (signal == 4) modemLines(fd, TIOCM_RTS, on);
}

int QX_PortGetSignal(const DevDescriptor* d, int signal) {
    if (!d) return 0;
    // A wireless device of model 4 or 5 always reports carrier, even when its port is not open.
    if (signal == 2 && d->kind == QX_DEV_WIRELESS && (d->model == 4 || d->model == 5)) return 1;
    const int fd = portFd(d);
    int lines = 0;
    // No open port, or a port whose modem lines cannot be read, reports every signal as off.
    if (fd < 0 || ioctl(fd, TIOCMGET, &lines) != 0) return 0;
    switch (signal) {
        case 1: return (lines & TIOCM_CTS) ? 1 : 0;
        case 2: return (lines & TIOCM_CAR) ? 1 : 0;
        case 3: return (lines & TIOCM_DSR) ? 1 : 0;
        case 5: return (lines & TIOCM_RNG) ? 1 : 0;
        default: return 0;
    }
}

namespace {

bool servicePortOpen(DevDescriptor* d) { return QX_ComOpen(d); }
bool servicePortInit(DevDescriptor* d) { return QX_ComInit(d); }
void servicePortClose(DevDescriptor* d) { QX_ComClose(d); }
bool servicePortSend(DevDescriptor* d, const uint8_t* bytes, uint32_t length) { return QX_ComSend(d, bytes, length); }
bool servicePortReceive(DevDescriptor* d, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs, uint32_t interByteMs) {
    return QX_ComReceive(d, buffer, count, firstByteMs, interByteMs);
}

int servicePortSignal(DevDescriptor* d, int signal) {
    const int fd = portFd(d);
    int lines = 0;
    // ENOTTY or EINVAL from TIOCMGET means the device has no modem lines at all. Any other failure
    // still counts as lines that are down.
    const bool noModemLines = fd >= 0 && ioctl(fd, TIOCMGET, &lines) != 0 && (errno == ENOTTY || errno == EINVAL);
    if (noModemLines && (signal == 1 || signal == 3)) return 1;
    return QX_PortGetSignal(d, signal);
}

}  // namespace

// Each slot calls the public function of the same role. Only the signal slot adds its own rule.
void QX_CommPortServices(QxServices* services) {
    QxPortServices& ports = services->ports;
    ports.open = servicePortOpen;
    ports.init = servicePortInit;
    ports.close = servicePortClose;
    ports.send = servicePortSend;
    ports.receive = servicePortReceive;
    ports.signal = servicePortSignal;
}
