// The socket layer (see comm_socket.h): connections, the host connection
// check, sends and receives that wait in the one wait, listening sockets,
// the host socket table and name resolution.
//
// The host connection check looks at a socket without blocking: poll() with
// no wait for readability and writability. A readable socket is peeked at
// for one byte (MSG_PEEK | MSG_DONTWAIT): 0 bytes on a stream socket means
// the peer closed and nothing is left to read, so the socket is broken; an
// error other than "would block" also breaks it. Otherwise the socket is
// connected when poll() reported it ready and its pending error (SO_ERROR,
// read only when poll() reported an error or a hang-up) is 0. A socket poll()
// reports nothing for is still connecting: broken only with a pending error.
#include "comm/comm_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "comm/comm_address.h"
#include "comm/comm_links.h"
#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "terminal/keyboard.h"

namespace {

// The host socket table: a slot holds a socket descriptor, and -1 marks it free. All slots are
// free from the start, before PCWin_ScktInit runs.
std::array<int32_t, kScktTableSlots> gSockets = [] {
    std::array<int32_t, kScktTableSlots> slots{};
    slots.fill(-1);
    return slots;
}();
// At most one socket carries the secure mark at a time. PCWin_ScktConnected reports it as 3
// instead of 1.
int32_t gSecureSocket = -1;

// Connecting means the check did not show the socket connected and found no error either, so the
// caller may wait and look again.
enum class Check { Connected, Connecting, Broken };

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// When the type cannot be read, the socket is treated as a stream socket, so a 0-byte peek counts
// as a closed peer.
bool isStreamSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type == SOCK_STREAM;
}

// Reading SO_ERROR also clears the error. When getsockopt itself fails, its errno is returned, or
// EBADF when errno is 0.
int pendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno ? errno : EBADF;
    return error;
}

// The host connection check (see the head of this file); closes nothing.
Check hostCheck(int fd) {
    if (fd < 0) return Check::Broken;
    pollfd p{fd, POLLIN | POLLOUT, 0};
    const int n = poll(&p, 1, 0);
    // A poll interrupted by a signal proves nothing either way, so the socket counts as still
    // connecting.
    if (n < 0) return errno == EINTR ? Check::Connecting : Check::Broken;
    if (n == 0) return pendingError(fd) != 0 ? Check::Broken : Check::Connecting;
    if (p.revents & POLLNVAL) return Check::Broken;
    bool dataWaiting = false;
    if (p.revents & POLLIN) {
        char byte;
        const ssize_t r = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r == 0 && isStreamSocket(fd)) return Check::Broken;
        if (r < 0 && !wouldBlock(errno)) return Check::Broken;
        dataWaiting = r > 0;
    }
    if (p.revents & (POLLERR | POLLHUP)) {
        if (pendingError(fd) != 0) return Check::Broken;
        // Both directions shut: connected only while received bytes wait to be read.
        if ((p.revents & POLLHUP) && !dataWaiting) return Check::Broken;
    }
    return Check::Connected;
}

bool keyWaiting(const void*) { return QX_KeybKeyWaiting(); }

// What ended a record's wait.
enum class Woke { Ready, TimeUp, Feedback, Stop };

// Waits for the record's socket to become ready for `events` until the
// deadline. With a feedback, a key ends the wait too, and so does the
// record's feedback period: both ask the caller to call the feedback.
Woke recordWait(const ScktRecord* record, short events, const QxDeadline& deadline) {
    QxWaitOn on{};
    on.fd = record->socket;
    on.events = events;
    QxDeadline until = deadline;
    bool sliced = false;
    if (record->feedback) {
        on.event = keyWaiting;
        if (record->feedbackPeriod) {
            const int64_t left = deadline.left(QX_GetTicks());
            if (left == kQxNoTimeLimit || left > record->feedbackPeriod) {
                until = QxDeadline::in(record->feedbackPeriod);
                sliced = true;
            }
        }
    }
    switch (QX_Wait(until, on)) {
        case QxWaitEnd::Ready: return Woke::Ready;
        case QxWaitEnd::Event: return Woke::Feedback;
        case QxWaitEnd::Stop: return Woke::Stop;
        case QxWaitEnd::Timeout: break;
    }
    // For example, with 30 s left and a period of 500 ms, the wait lasts 500 ms and its end asks
    // for feedback. With 300 ms left there is no slice, and the end is TimeUp.
    return sliced && !deadline.passed(QX_GetTicks()) ? Woke::Feedback : Woke::TimeUp;
}

// Without a feedback the caller always goes on waiting. With one, a false answer from the feedback
// ends the operation.
bool askFeedback(ScktRecord* record, uint8_t event) {
    return !record->feedback || record->feedback(record->feedbackStream, event);
}

char* emptyText() {
    char* text = nullptr;
    if (QX_MemCAlloc(&text, 1, 1)) text[0] = '\0';
    return text;
}

// The record starts with the default chunk size, no status and empty names. When either name
// cannot be allocated, everything already built is freed and null is returned.
ScktRecord* newRecord(int32_t socket, int32_t protocol, uint32_t address, uint16_t port) {
    auto* record = QX_New<ScktRecord>();
    if (!record) return nullptr;
    record->socket = socket;
    record->address = address;
    record->protocol = protocol;
    record->port = port;
    record->chunkSize = kScktChunkSize;
    record->status = kScktStatusNone;
    record->serverName = emptyText();
    record->expectedName = emptyText();
    if (!record->serverName || !record->expectedName) {
        QX_MemFree(&record->serverName);
        QX_MemFree(&record->expectedName);
        QX_Delete(record);
        return nullptr;
    }
    return record;
}

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return to;
}

}  // namespace

// ---- the host socket table ----

void PCWin_ScktInit() {
    // Writes to a peer that has closed then fail with EPIPE instead of ending the process. Sends
    // also pass MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
    LocalResetScktList();
}

void PCWin_ScktTerm() {}

void LocalResetScktList() {
    gSockets.fill(-1);
    gSecureSocket = -1;
}

// When every slot is taken, the socket is not recorded and PCWin_ScktConnected never sees it.
void PCWin_AddScktHnd(int32_t socket) {
    for (int32_t& slot : gSockets) {
        if (slot == -1) {
            slot = socket;
            return;
        }
    }
}

// Clears every slot that holds this descriptor, so a socket added twice is fully removed.
void PCWin_RemScktHnd(int32_t socket) {
    for (int32_t& slot : gSockets)
        if (slot == socket) slot = -1;
}

// Clearing removes the mark only from the socket that holds it. A secure flag is replaced only by
// another secure socket.
void PCWin_ScktSec(int32_t socket, bool secure) {
    if (secure) gSecureSocket = socket;
    else if (gSecureSocket == socket) gSecureSocket = -1;
}

// Walks the slots in order. The first connected socket decides: 3 when it is the secure one, 1
// otherwise. With none connected the result is 0. A socket still connecting does not count.
int PCWin_ScktConnected() {
    for (int32_t slot : gSockets)
        if (slot != -1 && hostCheck(slot) == Check::Connected) return slot == gSecureSocket ? 3 : 1;
    return 0;
}

// Only a broken socket is closed, and *socket becomes -1. A socket still connecting stays open and
// gives false.
bool PCWin_ScktConnectedExt(int32_t* socket) {
    if (!socket || *socket < 0) return false;
    const Check check = hostCheck(*socket);
    if (check == Check::Broken) QX_ScktClose(socket);
    return check == Check::Connected;
}

void QX_ScktClose(int32_t* socket) {
    if (!socket || *socket < 0) return;
    // The table entry and the secure mark go before close, because after close the system may
    // reuse the same descriptor number for a new socket.
    PCWin_RemScktHnd(*socket);
    PCWin_ScktSec(*socket, false);
    shutdown(*socket, SHUT_RDWR);
    close(*socket);
    *socket = -1;
}

// ---- records ----

ScktRecord* QX_ScktConnectNonBlock(int32_t protocol, uint32_t address, uint16_t port) {
    if (address == 0) return nullptr;
    const bool udp = protocol == 1;
    // Protocol 1 is a datagram socket and any other value a stream socket. Both are non-blocking,
    // so connect returns at once.
    int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (!udp) {
        // Stream writes are whole messages of the application: no delay for small ones.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ScktRecord* record = newRecord(fd, protocol, address, port);
    if (!record) {
        close(fd);
        return nullptr;
    }
    const sockaddr_in to = socketAddress(address, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        // Refused before it started: the record says so, and the wait finds no socket.
        close(fd);
        record->socket = -1;
        record->status = kScktStatusConnectFailed;
        return record;
    }
    // Only a socket whose connect started is added to the table. A record refused at once has
    // socket -1 and is never added.
    PCWin_AddScktHnd(fd);
    return record;
}

// The protocol argument is ignored: a listening socket is always a stream socket, on every local
// address of the port.
ScktRecord* QX_ScktListen(int32_t, uint16_t port) {
    if (port == 0) return nullptr;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int on = 1;
    // SO_REUSEADDR lets the port be bound again while connections from an earlier use of it are
    // still closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = socketAddress(INADDR_ANY, port);
    ScktRecord* record = nullptr;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && listen(fd, 0) == 0)
        record = newRecord(fd, 6, 0, port);
    if (!record) {
        close(fd);
        return nullptr;
    }
    // A listening record has address 0 and is not in the host table until QX_ScktConnected accepts
    // a peer.
    record->listening = true;
    return record;
}

bool QX_ScktConnected(ScktRecord* record) {
    if (!record || record->socket < 0) return false;
    // A datagram record, or a stream record that is not listening, counts as connected while it
    // has a socket. Nothing is asked of the host.
    if (record->protocol == 1) return true;
    if (!record->listening) return true;
    pollfd p{record->socket, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // Takes one waiting peer without blocking. The listening socket is then closed, so the record
    // serves this one peer and accepts no others.
    int accepted = accept4(record->socket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) return false;
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    close(record->socket);
    record->socket = accepted;
    record->address = ntohl(from.sin_addr.s_addr);
    record->port = ntohs(from.sin_port);
    record->listening = false;
    record->status = kScktStatusNone;
    PCWin_AddScktHnd(accepted);
    return true;
}

bool QX_ScktWaitConnection(ScktRecord* record) {
    // Address 0 also excludes a listening record until a peer has been accepted and its address
    // recorded.
    if (!record || record->address == 0 || record->socket < 0) return false;
    const QxDeadline limit = QxDeadline::in(kScktConnectLimitMs);
    bool connected = false;
    for (;;) {
        if (PCWin_ScktConnectedExt(&record->socket)) {
            connected = true;
            break;
        }
        // PCWin_ScktConnectedExt closed a broken socket and set it to -1, so the connection
        // failed.
        if (record->socket < 0) {
            record->status = kScktStatusConnectFailed;
            break;
        }
        if (limit.passed(QX_GetTicks())) {
            record->status = kScktStatusConnectTimeout;
            break;
        }
        const Woke woke = recordWait(record, POLLOUT, limit);
        // Feedback event 0 belongs to the connection wait. A stop, or a feedback that answers
        // false, aborts the wait.
        if (woke == Woke::Stop || (woke == Woke::Feedback && !askFeedback(record, 0))) {
            record->status = kScktStatusAborted;
            break;
        }
    }
    Native_WifiSetOnlineMode(connected ? 1 : 0);
    return connected;
}

int QX_ScktSend(ScktRecord* record, const uint8_t* bytes, uint32_t* length) {
    if (!record || !length || (!bytes && *length)) return kScktFailed;
    if (!QX_ScktWaitConnection(record)) return record->status == kScktStatusAborted ? kScktAborted : kScktFailed;
    const uint32_t want = *length;
    *length = 0;
    const int fd = record->socket;
    // A single send: a stream socket may take fewer bytes than asked, and *length reports how many
    // it took.
    ssize_t sent = send(fd, bytes, want, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && wouldBlock(errno)) {
        // No room now: the socket gets 100 ms to take something.
        const QxWaitEnd end = QX_Wait(QxDeadline::in(kScktSendWaitMs), QxWaitOn{nullptr, nullptr, fd, POLLOUT});
        if (end == QxWaitEnd::Stop) {
            record->status = kScktStatusAborted;
            return kScktAborted;
        }
        if (end == QxWaitEnd::Ready) sent = send(fd, bytes, want, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // When the retry also gets no room or fails, sent stays negative and the socket is closed, so
    // the send fails. A send of 0 bytes counts as done.
    if (sent > 0 || (sent == 0 && want == 0)) {
        QX_ASSERT(static_cast<uint32_t>(sent) <= want);
        *length = static_cast<uint32_t>(sent);
    } else {
        QX_ScktClose(&record->socket);
    }
    // The return value comes from QX_ScktConnected, so a socket closed above gives kScktFailed.
    return QX_ScktConnected(record) ? kScktOk : kScktFailed;
}

// Returns once any bytes have arrived, up to *size of them. A timeout gives kScktOk with *size 0,
// so an empty result is not an error.
int QX_ScktReceive(ScktRecord* record, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs) {
    if (!record || !size || !buffer) return kScktFailed;
    const uint32_t want = *size;
    *size = 0;
    if (!QX_ScktConnected(record)) return kScktFailed;
    if (want == 0) return kScktOk;
    const QxDeadline deadline = QxDeadline::in(timeoutMs);
    for (;;) {
        const ssize_t n = recv(record->socket, buffer, want, MSG_DONTWAIT);
        if (n > 0) {
            QX_ASSERT(static_cast<uint32_t>(n) <= want);
            *size = static_cast<uint32_t>(n);
            return kScktOk;
        }
        // For a datagram record, 0 bytes is an empty datagram and not a closed peer, so the wait
        // goes on.
        if ((n == 0 && record->protocol != 1) || (n < 0 && !wouldBlock(errno))) {
            // The peer closed (a readable socket with no byte) or the socket failed.
            QX_ScktClose(&record->socket);
            return kScktFailed;
        }
        if (deadline.passed(QX_GetTicks())) return kScktOk;
        switch (recordWait(record, POLLIN, deadline)) {
            case Woke::Ready: continue;
            case Woke::TimeUp: return kScktOk;
            case Woke::Feedback:
                // Feedback event 1 belongs to receiving. When the feedback answers false, the
                // record closes and the receive aborts, as it does on a stop.
                if (askFeedback(record, 1)) continue;
                [[fallthrough]];
            case Woke::Stop:
                QX_ScktClose(&record->socket);
                record->status = kScktStatusAborted;
                return kScktAborted;
        }
    }
}

// Only modes 0 and 2 purge, and only received bytes. A single recv drops at most 128 waiting bytes
// per call.
void QX_ScktFlush(ScktRecord* record, int mode) {
    if (!record || record->socket < 0 || (mode != 0 && mode != 2)) return;
    pollfd p{record->socket, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    uint8_t discard[128];
    (void)recv(record->socket, discard, sizeof discard, MSG_DONTWAIT);
}

// Closes the socket, frees the names and the record, and sets the caller's pointer to null, so a
// second call does nothing.
void QX_ScktDisconnect(ScktRecord** record) {
    if (!record || !*record) return;
    QX_ScktClose(&(*record)->socket);
    QX_MemFree(&(*record)->serverName);
    QX_MemFree(&(*record)->expectedName);
    QX_Delete(*record);
    *record = nullptr;
}

bool QX_ScktDetectConnection(int32_t socket) { return socket >= 0 && hostCheck(socket) == Check::Connected; }

// Bit 1 checks the data link and bit 2 checks the socket. A broken socket is closed by that check.
// The status found is both stored and returned, and 0 means both checks passed.
int32_t QX_ScktStatus(ScktRecord* record, uint32_t flags) {
    if (!record) return kScktStatusNotConnected;
    if ((flags & 1) && !DataLinkConnected()) return record->status = kScktStatusLinkDown;
    if ((flags & 2) && !PCWin_ScktConnectedExt(&record->socket)) return record->status = kScktStatusNotConnected;
    return 0;
}

// Any reported error also sets the online mode off, even without a record.
void QX_ScktNotifyError(ScktRecord* record, int32_t status) {
    if (record) record->status = status;
    Native_WifiSetOnlineMode(0);
}

void QX_ScktNotifySecurity(ScktRecord* record, bool secure) {
    if (record && record->socket >= 0) PCWin_ScktSec(record->socket, secure);
}

uint32_t Qx_ScktDNS(const char* name) {
    if (!name || !*name) return 0;
    // A dotted address is used as it is. Otherwise the host part of the name is resolved, and the
    // first IPv4 result is returned in host byte order, with 0 on any failure.
    if (uint32_t address = utilIP2DWord(name)) return address;
    char host[256];
    if (!treatUrl(name, host, sizeof host)) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    uint32_t address = 0;
    if (found->ai_family == AF_INET)
        address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

// Gives 0 for every name.
uint32_t QX_GetHostByName(const char*) { return 0; }
