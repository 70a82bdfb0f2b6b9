// The terminal's socket layer: TCP (and UDP) connections over the host's
// sockets, one ScktRecord each, plus the host socket table the status bar
// looks at and name resolution.
//
// Sockets are non-blocking. Every wait of this layer is the one wait of the
// terminal (core/qx_wait.h) on the socket's descriptor: data, writability or
// a connection ends it at once, and so does a stop; while a record has a
// feedback (the socket stream installs one), a key ends it too and the
// feedback decides (the cancel key aborts). A record whose feedback wants
// periodic reports (feedbackPeriod) is also called back at that period while
// it waits. Nothing polls.
//
// Faults this layer keeps out:
// - A send never raises SIGPIPE (MSG_NOSIGNAL; the process ignores SIGPIPE).
// - A peer that closed is noticed: a readable socket whose one-byte peek
//   (MSG_PEEK | MSG_DONTWAIT) gives 0 is closed, so a receive ends as a
//   disconnection instead of spinning on an empty read.
// - A partial send reports the bytes that went out; the caller goes on from there.
// - The status bar's look at the host table never closes a socket that a
//   record still holds.
#pragma once

#include <cstddef>
#include <cstdint>

struct QxStream;

// The record's status: why the last operation failed (0: none).
enum : int32_t {
    kScktStatusNone = 0,
    kScktStatusConnectFailed = 1,   // the connection attempt failed; the socket was closed
    kScktStatusAborted = 2,         // the feedback said stop (the cancel key), or the terminal is stopping
    kScktStatusConnectTimeout = 3,  // not connected within 10000 ms
    kScktStatusLinkDown = 4,        // the data link is down
    kScktStatusNotConnected = 5,    // the socket is not connected
    kScktStatusTls1 = 6,            // 6, 7, 8: TLS failures (8: the TLS context could not be set up)
    kScktStatusTls2 = 7,
    kScktStatusTlsSetup = 8,
};

// Called while a record waits; false stops the wait (status 2). `event` is
// 0 while a send or a connection waits, 1 while a receive waits.
using ScktFeedbackFn = bool (*)(QxStream* stream, uint8_t event);

struct ScktRecord {
    int32_t socket;             // host descriptor, -1 when closed
    uint32_t address;           // remote IPv4 address, first octet most significant
    int32_t protocol;           // 1 UDP, anything else TCP (a listening record holds 6)
    uint16_t port;
    uint8_t secure;             // 1 when the connection runs TLS
    uint32_t chunkSize;         // 4096: the largest receive, twice the largest send
    bool listening;             // a listening socket that has not accepted yet
    ScktFeedbackFn feedback;
    QxStream* feedbackStream;   // handed to the feedback
    uint32_t feedbackPeriod;    // ms between feedback calls while waiting; 0: only when a key comes
    void* tlsContext;           // owned by the TLS layer
    void* tlsSession;
    int32_t status;
    char* serverName;           // arena texts, "" at creation; filled by the TLS layer
    char* expectedName;
};

inline constexpr uint32_t kScktChunkSize = 4096;
inline constexpr uint32_t kScktConnectLimitMs = 10000;
inline constexpr uint32_t kScktSendWaitMs = 100;

// Results of QX_ScktSend and QX_ScktReceive.
enum : int {
    kScktFailed = 0,   // the connection is gone (or never was)
    kScktOk = 1,
    kScktAborted = 2,  // the feedback said stop or the terminal is stopping
};

// ---- records ----
// Starts a connection without waiting for it: a non-blocking socket (UDP for
// protocol 1, else TCP) whose connection is under way; the socket enters the
// host table. Null for address 0 or when the socket cannot be made.
ScktRecord* QX_ScktConnectNonBlock(int32_t protocol, uint32_t address, uint16_t port);
inline ScktRecord* QX_ScktConnect(int32_t protocol, uint32_t address, uint16_t port) {
    return QX_ScktConnectNonBlock(protocol, address, port);
}
// A TCP socket listening on every local address at port (backlog 0); null
// for port 0 or on any failure.
ScktRecord* QX_ScktListen(int32_t protocol, uint16_t port);
// Waits up to 10000 ms for the connection. False with status 1 (the socket
// reported an error and was closed), 2 (the feedback said stop) or 3 (time
// is up); false at once without a record, an address or a socket. Reports
// the network online or offline by the result.
bool QX_ScktWaitConnection(ScktRecord* record);
// UDP: an open socket. Listening: accepts a caller waiting now (the accepted
// socket replaces the listening one) and then true. Otherwise: the socket is open.
bool QX_ScktConnected(ScktRecord* record);
// Waits for the connection (QX_ScktWaitConnection: a socket whose send
// buffer is full looks like one still connecting, so this waits up to 10 s
// for room), then sends once what the socket takes (waiting up to 100 ms
// more when it takes nothing); length in: bytes to send, out: bytes sent. A
// socket that takes nothing in those 100 ms, or fails, is closed. kScktOk
// while the record is still connected.
int QX_ScktSend(ScktRecord* record, const uint8_t* bytes, uint32_t* length);
// Receives what arrives within timeoutMs (0: looks once): kScktOk with size
// set to the count (0 when the time ran out without data); kScktFailed when
// the peer closed or the receive failed (the socket is closed); kScktAborted
// when the feedback said stop (the socket is closed) or the terminal stops.
int QX_ScktReceive(ScktRecord* record, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs);
// Modes 0 and 2 discard up to 128 bytes that are waiting now; others do nothing.
void QX_ScktFlush(ScktRecord* record, int mode);
// Closes the socket, frees the record and clears the reference.
void QX_ScktDisconnect(ScktRecord** record);
// The host connection check on a bare descriptor (-1: false); closes nothing.
bool QX_ScktDetectConnection(int32_t socket);
// 5 without a record. Flags bit 0: the data link down gives (and stores) 4;
// bit 1: a socket that is not connected gives (and stores) 5. Else 0.
int32_t QX_ScktStatus(ScktRecord* record, uint32_t flags);
// Stores the status and reports the network offline.
void QX_ScktNotifyError(ScktRecord* record, int32_t status);
// Marks or clears the record's socket as the secure one (the status bar's icon).
void QX_ScktNotifySecurity(ScktRecord* record, bool secure);
// The address of a name: a dotted text is taken as it is; anything else is
// reduced to its host (treatUrl: scheme, path and port dropped) and
// resolved. 0 when it cannot be.
uint32_t Qx_ScktDNS(const char* name);
uint32_t QX_GetHostByName(const char* name);  // always 0: names go through Qx_ScktDNS

// ---- the host socket table (eight slots; a ninth socket works untracked) ----
inline constexpr int kScktTableSlots = 8;
void PCWin_ScktInit();  // empties the table; SIGPIPE is ignored from here on
void PCWin_ScktTerm();
void LocalResetScktList();
void PCWin_AddScktHnd(int32_t socket);
void PCWin_RemScktHnd(int32_t socket);
void PCWin_ScktSec(int32_t socket, bool secure);
// 0 when no socket of the table is connected; else 3 when the first connected
// one is the secure socket, 1 when not. Closes nothing.
int PCWin_ScktConnected();
// The host connection check on a descriptor that a record holds: a socket
// found broken (an error, or the peer closed with nothing left to read) is
// closed and *socket set to -1. True when connected.
bool PCWin_ScktConnectedExt(int32_t* socket);

// Closes a socket the layer made (host table, both directions, descriptor)
// and sets it to -1.
void QX_ScktClose(int32_t* socket);
