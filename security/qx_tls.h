// TLS client connections over the socket records of comm/ (ScktRecord): the
// socket stream of a secure socket calls these instead of the plain socket
// operations, with the same results (comm_socket_stream.h reaches them
// through the tls slots of the services table, QX_TLSServices).
//
// Each connection has a TLS 1.2 client context and connection object of its
// own, kept in the record (tlsContext, tlsSession). Peers are verified
// against a trusted-certificate file (PEM). The server's name is checked:
// against the accepted-names list (comma-separated, each compared exactly
// with the certificate's subject common name) when one is given, else
// against the server name by the certificate's alternative names, then its
// common name. With neither only the chain is verified: any certificate
// the trusted certificates vouch for is accepted, whatever host it names.
//
// Record statuses set here: 6 handshake failure or name mismatch (-1001), 7
// certificate verification failure, expired and not yet valid included
// (-1002), 8 no trusted-certificate file or it could not be loaded (-1003),
// 2 aborted, 3 handshake not done within 30000 ms, 4 data link down, 5
// connection closed.
//
// Process-wide: the connection list (8 slots; a ninth connection replaces
// slot 0) the background nudge walks, and the session cache (8 entries keyed
// by the server's address) a second connection to the same address resumes
// from. Application thread only, unlocked.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScktRecord;
struct QxServices;

inline constexpr uint32_t kTlsHandshakeLimitMs = 30000;
inline constexpr int kTlsListSlots = 8;
inline constexpr int kTlsCacheEntries = 8;

// Initialises OpenSSL's TLS library and empties the session cache and the
// connection list.
void QX_TLSInit();
// Sets up the client side on the record (no handshake yet). False with
// status 8 without a record or file, or when the file does not load.
bool QX_TLSConnect(ScktRecord* record, const char* certificateFile, const char* serverName,
                   const char* acceptedNames);
// Waits for the TCP connection, then completes the handshake within 30 s.
bool QX_TLSWaitConnection(ScktRecord* record);
// Results as QX_ScktSend and QX_ScktReceive (kScktFailed, kScktOk, kScktAborted).
int QX_TLSSend(ScktRecord* record, const uint8_t* bytes, uint32_t* length);
int QX_TLSReceive(ScktRecord* record, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs);
// Modes 0 and 2 read and drop up to 128 bytes of application data waiting now.
void QX_TLSFlush(ScktRecord* record, int mode);
// Saves the session (while the socket is connected), sends the close
// notification and frees the connection and its context.
void QX_TLSDisconnect(ScktRecord* record);
// Advances once the handshake of every listed connection whose socket is
// connected and whose handshake is not complete.
void QX_TLSDetectConnection();
void QX_TLSFreeSessionCache();
// "TLSv1.2": the protocol of a fresh client connection object; null when
// none can be made.
const char* QX_TLSGetVersion();

// Fills the tls slots of the services table.
void QX_TLSServices(QxServices* services);

// ---- looks inside, for tests and the benchmark ----
// The list slot holding the record's connection, -1 when none.
int QX_TLSListSlotOf(const ScktRecord* record);
// The number of cache entries holding a session; whether the record's last
// handshake resumed a session.
int QX_TLSCachedSessions();
bool QX_TLSSessionReused(const ScktRecord* record);
