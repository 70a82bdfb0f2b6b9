// Socket streams (type 3) and direct modem streams (type 11): the storage
// streams (storage/qx_stream.h) scripts use for their connections, over the
// socket layer (comm_socket.h) and the modem port (comm_modem.h).
//
// A socket stream's configuration is its ScktRecord and an optional read
// cache of 4096 bytes. Writes go out in pieces of at most half the record's
// chunk size (2048 bytes), each piece advanced by the bytes that actually
// went out. A read receives at most a chunk (4096 bytes) at a time, with a
// receive time-out of 2000 ms (less when the stream's own time-out ends
// sooner), until data comes, the peer closes (-6), the stream's time-out
// passes (-2) or the feedback stops it (-1: the cancel key, the stream's
// feedback); a stream time-out of 0 waits for data without a limit.
//
// Results and last errors: -1 aborted, -2 time-out, -6 read failure, -8
// write failure. SocketStreamGetResultCode turns a record's status into the
// result code the comm module reports.
//
// TLS runs on the same record when the stream is made secure, through the
// tls slots of the services table; while they are empty a secure stream
// cannot be set up (status 8, result -1003).
#pragma once

#include <cstdint>

#include "comm/comm_socket.h"
#include "storage/qx_stream.h"

struct DevDescriptor;

inline constexpr uint32_t kSocketCacheSize = 4096;
inline constexpr uint32_t kSocketReceiveTimeoutMs = 2000;
inline constexpr uint32_t kSocketListenTimeoutMs = 60000;

struct SocketStreamConfig {
    ScktRecord* record;
    QxStreamCache* cache;  // null without a cache
};

// The stream result code of a record status: 0 -> 0, 1 -> -255, 2 -> -1,
// 3 -> -2, 4 and 5 -> 0, 6 -> -1001, 7 -> -1002, 8 -> -1003.
int32_t SocketStreamGetResultCode(int32_t status);

// A socket stream to a dotted address text (names are not resolved here:
// "dnsLookup" first). resultCode (when given) gets the record's result code;
// 0 when no record could be made. Null on failure.
QxStream* SocketCreateStream(const char* host, uint16_t port, int32_t protocol, uint32_t timeout, bool secure,
                             const char* certificateFile, const char* serverName, const char* expectedName,
                             int32_t* resultCode, bool cached);
QxStream* SocketCreateStreamFromInt(uint32_t address, uint16_t port, int32_t protocol, uint32_t timeout,
                                    bool secure, const char* certificateFile, const char* serverName,
                                    const char* expectedName, int32_t* resultCode, bool cached);
// A listening socket stream (TCP, time-out 60000 ms, no cache); its first
// check of the connection accepts a caller.
QxStream* SocketStreamListen(int32_t protocol, uint16_t port);
// Waits for the connection, then reports feedback event 201 (0, 0); on
// failure the stream's last error becomes the record's result code.
bool SocketWaitConnection(QxStream* stream);
int32_t SocketStatus(QxStream* stream, uint32_t flags);  // 5 for a stream that is not a socket stream
// Closes and frees the connection and detaches it from the stream; false for
// a stream that is not a socket stream.
bool SocketDisconnect(QxStream* stream);
uint32_t SocketStreamDNS(const char* name);
// True for a stream made here (device streams have type 3 as well).
bool SocketIsSocketStream(const QxStream* stream);
ScktRecord* SocketStreamRecord(const QxStream* stream);

int32_t SocketStreamWrite(const uint8_t* data, uint32_t length, QxStream* stream);
int32_t SocketStreamRead(uint8_t* buffer, uint32_t length, QxStream* stream);
int32_t SocketStreamFlush(int32_t mask, QxStream* stream);
int32_t SocketStreamAvailable(QxStream* stream);
void SocketStreamClose(QxStream* stream);
// The stream's feedback, then a key waiting now: false when either says stop
// (the cancel key, 27).
bool SocketStreamFeedback(QxStream* stream, uint8_t event, uint16_t done, uint16_t total);

// ---- direct (modem) streams ----
struct DirectStreamConfig {
    DevDescriptor* modem;  // the modem device's context (not owned)
    uint32_t kind;         // 2
};

// A direct stream over the modem's port, kind 2 only; its time-out is the
// modem configuration's ("timeout" of the modem device).
QxStream* DirectCreateStream(DevDescriptor* modem, uint32_t timeout, uint32_t kind);
// Flushes the transmit side when connected, hangs up, frees and detaches the
// configuration; false for a stream that is not a direct stream.
bool DirectDisconnect(QxStream* stream);
bool DirectIsDirectStream(const QxStream* stream);

int32_t DirectStreamWrite(const uint8_t* data, uint32_t length, QxStream* stream);
int32_t DirectStreamRead(uint8_t* buffer, uint32_t length, QxStream* stream);
int32_t DirectStreamFlush(int32_t mask, QxStream* stream);
int32_t DirectStreamAvailable(QxStream* stream);
void DirectStreamClose(QxStream* stream);
