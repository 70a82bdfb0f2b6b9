// Socket and direct streams (see comm_socket_stream.h). Streams made here are
// told apart from other streams of the same type (the device streams are
// type 3 too) by their close operation, so a configuration is only ever read
// as the record it is.
//
// A secure record (TLS) goes through the tls slots of the services table
// (security/qx_tls.h fills them) for its handshake, sends, receives,
// flushes and shut-down; the results are those of the plain operations.
#include "comm/comm_socket_stream.h"

#include <algorithm>

#include "comm/comm_address.h"
#include "comm/comm_modem.h"
#include "comm/comm_serial.h"
#include "core/qx_assert.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "terminal/keyboard.h"
#include "typed/typed_value.h"

namespace {

// A key waiting now: the cancel key stops the work (other keys are dropped,
// as a wait of the terminal's communications always did).
bool cancelKeyCame() { return QX_KeybKeyWaiting() && QX_GetKey(0) == kKeyEscape; }

// Gives the configuration only for a stream whose close operation is SocketStreamClose; a direct
// stream or a device stream of the same type gives null, so its configuration is never read as a
// SocketStreamConfig.
SocketStreamConfig* configOf(const QxStream* stream) {
    return SocketIsSocketStream(stream) ? static_cast<SocketStreamConfig*>(QxGetStreamSpecificCfg(stream)) : nullptr;
}

// Any TLS slot may be null, so every caller checks a slot before calling it.
const QxTlsServices& tls() { return QX_Services().tls; }

// Plain records go straight to QX_ScktReceive. A secure record with no TLS receive slot gets size
// 0 and kScktFailed, which readDataFromSocket turns into a read error.
int receive(ScktRecord* record, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs) {
    if (!record->secure) return QX_ScktReceive(record, buffer, size, timeoutMs);
    if (tls().receive) return tls().receive(record, buffer, size, timeoutMs);
    *size = 0;
    return kScktFailed;
}

// Same split as receive. A secure record without a TLS send slot reports 0 bytes sent and
// kScktFailed, so SocketStreamWrite ends with a write error.
int send(ScktRecord* record, const uint8_t* bytes, uint32_t* length) {
    if (!record->secure) return QX_ScktSend(record, bytes, length);
    if (tls().send) return tls().send(record, bytes, length);
    *length = 0;
    return kScktFailed;
}

// A null or plain record takes the plain flush. A secure record is flushed only when the TLS layer
// has a flush slot.
void flush(ScktRecord* record, int mode) {
    if (!record || !record->secure) QX_ScktFlush(record, mode);
    else if (tls().flush) tls().flush(record, mode);
}

// Installed as the record's feedback, so a wait inside the socket layer stops when the stream's
// feedback says stop or the cancel key comes; done and total are 0 because the record knows no
// progress.
bool recordFeedback(QxStream* stream, uint8_t event) { return SocketStreamFeedback(stream, event, 0, 0); }

// A record reports progress to a stream that has a feedback of its own every
// 100 ms while it waits; otherwise only a key wakes it.
void pace(ScktRecord* record, const QxStream* stream) {
    // Called before each receive, send and wait, so the period follows whatever feedback the
    // stream has at that moment.
    record->feedbackPeriod = stream->feedback ? 100 : 0;
}

// Stores the error as the stream's last error and returns it, so one return both reports and
// records the failure.
int32_t fail(QxStream* stream, int32_t error) {
    QxStreamSetLastError(stream, error);
    return error;
}

// Receives up to length bytes (see the head of comm_socket_stream.h).
int32_t readDataFromSocket(QxStream* stream, ScktRecord* record, uint8_t* buffer, uint32_t length) {
    const uint32_t start = QX_GetTicks();
    const uint32_t timeout = QxStreamGetTimeout(stream);
    // The feedback counts in 16 bits, so a 70000-byte request is reported as 65535.
    const auto total = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
    for (;;) {
        // A feedback that says stop leaves the loop for the read error at the end.
        if (!QxStreamFeedback(stream, 1, 0, total)) break;
        // The key is consumed here, so a non-cancel key typed during a read is lost.
        if (cancelKeyCame()) {
            // The cancel key aborts the read as it aborts the receive's wait.
            QX_ScktClose(&record->socket);
            record->status = kScktStatusAborted;
            return fail(stream, -1);
        }
        // Each receive waits at most kSocketReceiveTimeoutMs, clipped to what is left of the
        // stream timeout. With timeout 5000 and 4800 ms spent, it waits at most 200 ms. A timeout
        // of 0 sets no overall limit.
        uint32_t receiveMs = kSocketReceiveTimeoutMs;
        if (timeout) {
            const uint32_t spent = QX_GetTicks() - start;
            if (spent >= timeout) return fail(stream, -2);
            receiveMs = std::min(receiveMs, timeout - spent);
        }
        // One call reads at most chunkSize bytes, so a 10000-byte request with chunkSize 4096
        // returns at most 4096 and the caller reads again.
        uint32_t size = std::min(length, record->chunkSize);
        pace(record, stream);
        const int result = receive(record, buffer, &size, receiveMs);
        if (result == kScktOk && size > 0) return static_cast<int32_t>(size);
        if (result == kScktAborted) return fail(stream, -1);
        if (result != kScktOk) return fail(stream, QX_STREAM_E_READ);
        // kScktOk with 0 bytes means only this receive's wait ran out; the loop goes on until the
        // stream timeout is spent.
        if (timeout && QX_GetTicks() - start >= timeout) return fail(stream, -2);
    }
    // Keeps a last error already stored, else stores the read error.
    if (QxStreamGetLastError(stream) == 0) QxStreamSetLastError(stream, QX_STREAM_E_READ);
    return QX_STREAM_E_READ;
}

// Same check as configOf, keyed on DirectStreamClose.
DirectStreamConfig* directOf(const QxStream* stream) {
    return DirectIsDirectStream(stream) ? static_cast<DirectStreamConfig*>(QxGetStreamSpecificCfg(stream)) : nullptr;
}

}  // namespace

// Maps a record status to the stream result code. Statuses 0, 4 and 5 give 0. For example, a
// connection timeout (status 3) gives -2, the same code a read uses when its time is up.
int32_t SocketStreamGetResultCode(int32_t status) {
    switch (status) {
        case kScktStatusConnectFailed: return -255;
        case kScktStatusAborted: return -1;
        case kScktStatusConnectTimeout: return -2;
        case kScktStatusTls1: return -1001;
        case kScktStatusTls2: return -1002;
        case kScktStatusTlsSetup: return -1003;
        default: return 0;
    }
}

// Socket streams are recognised by their close operation, not by their type.
bool SocketIsSocketStream(const QxStream* stream) { return stream && stream->close == SocketStreamClose; }

ScktRecord* SocketStreamRecord(const QxStream* stream) {
    SocketStreamConfig* config = configOf(stream);
    return config ? config->record : nullptr;
}

// The stream's own feedback decides first; when it says go on, a waiting cancel key still stops
// the work.
bool SocketStreamFeedback(QxStream* stream, uint8_t event, uint16_t done, uint16_t total) {
    if (!QxStreamFeedback(stream, event, done, total)) return false;
    return !cancelKeyCame();
}

QxStream* SocketCreateStream(const char* host, uint16_t port, int32_t protocol, uint32_t timeout, bool secure,
                             const char* certificateFile, const char* serverName, const char* expectedName,
                             int32_t* resultCode, bool cached) {
    // The host text goes through utilIP2DWord and is not resolved here; names are resolved through
    // SocketStreamDNS.
    return SocketCreateStreamFromInt(utilIP2DWord(host), port, protocol, timeout, secure, certificateFile,
                                     serverName, expectedName, resultCode, cached);
}

QxStream* SocketCreateStreamFromInt(uint32_t address, uint16_t port, int32_t protocol, uint32_t timeout,
                                    bool secure, const char* certificateFile, const char* serverName,
                                    const char* expectedName, int32_t* resultCode, bool cached) {
    if (resultCode) *resultCode = 0;
    auto* config = QX_New<SocketStreamConfig>();
    if (!config) return nullptr;
    // Only starts the connection; SocketWaitConnection must follow before data flows. A null
    // record (for example, address 0) makes keep false.
    config->record = QX_ScktConnect(protocol, address, port);
    bool keep = config->record != nullptr;
    // The record is marked secure, and the status bar is told, before the TLS layer runs, so the
    // TLS layer sees a secure record.
    if (keep && secure) {
        config->record->secure = 1;
        QX_ScktNotifySecurity(config->record, true);
        // The TLS layer sets the connection up; without it the context
        // cannot be made.
        if (tls().connect) {
            keep = tls().connect(config->record, certificateFile, serverName, expectedName);
        } else {
            // No TLS layer means no context: status 8, reported as -1003.
            config->record->status = kScktStatusTlsSetup;
            keep = false;
        }
    }
    // The result code comes from the record's status even when the stream is being dropped, so a
    // TLS failure still reaches the caller.
    if (resultCode && config->record) *resultCode = SocketStreamGetResultCode(config->record->status);
    QxStream* stream = nullptr;
    // A cache that cannot be made drops the whole stream.
    if (keep && cached) {
        config->cache = StreamCacheCreate(kSocketCacheSize);
        keep = config->cache != nullptr;
    }
    if (keep) {
        stream = QxStreamCreate(SocketStreamWrite, SocketStreamRead, SocketStreamFlush, QxStreamMalloc,
                                SocketStreamClose, config);
    }
    // The TLS session is shut down before QX_ScktDisconnect closes its socket.
    if (!stream) {
        if (config->record && config->record->secure && tls().disconnect) tls().disconnect(config->record);
        QX_ScktDisconnect(&config->record);
        StreamCacheDestroy(&config->cache);
        QX_Delete(config);
        return nullptr;
    }
    // Method slot 4 receives the availability check.
    QxStreamSetMethod(stream, 4, reinterpret_cast<void*>(SocketStreamAvailable));
    QxStreamSetType(stream, QX_STREAM_SOCKET);
    QxStreamSetTimeout(stream, timeout);
    // The feedback is installed only once the stream exists, because it is called with that
    // stream.
    config->record->feedback = recordFeedback;
    config->record->feedbackStream = stream;
    return stream;
}

// A listening stream has no TLS and no cache, and takes kSocketListenTimeoutMs instead of a
// caller's timeout.
QxStream* SocketStreamListen(int32_t protocol, uint16_t port) {
    auto* config = QX_New<SocketStreamConfig>();
    if (!config) return nullptr;
    config->record = QX_ScktListen(protocol, port);
    QxStream* stream = nullptr;
    if (config->record)
        stream = QxStreamCreate(SocketStreamWrite, SocketStreamRead, SocketStreamFlush, QxStreamMalloc,
                                SocketStreamClose, config);
    if (!stream) {
        QX_ScktDisconnect(&config->record);
        QX_Delete(config);
        return nullptr;
    }
    QxStreamSetMethod(stream, 4, reinterpret_cast<void*>(SocketStreamAvailable));
    QxStreamSetType(stream, QX_STREAM_SOCKET);
    QxStreamSetTimeout(stream, kSocketListenTimeoutMs);
    config->record->feedback = recordFeedback;
    config->record->feedbackStream = stream;
    return stream;
}

bool SocketWaitConnection(QxStream* stream) {
    SocketStreamConfig* config = configOf(stream);
    if (!config || !config->record) return false;
    pace(config->record, stream);
    ScktRecord* record = config->record;
    // A secure record waits through the TLS layer; a missing waitConnection slot counts as not
    // connected.
    const bool connected = record->secure ? tls().waitConnection && tls().waitConnection(record)
                                          : QX_ScktWaitConnection(record);
    // Event 201 is reported after every wait, whatever its outcome.
    QxStreamFeedback(stream, 201, 0, 0);
    // The failure reason becomes the last error; for example, status 3 gives -2.
    if (!connected) QxStreamSetLastError(stream, SocketStreamGetResultCode(config->record->status));
    return connected;
}

int32_t SocketStatus(QxStream* stream, uint32_t flags) {
    SocketStreamConfig* config = configOf(stream);
    // A stream that is not a socket stream gives status 5, like a missing record.
    if (!config) return kScktStatusNotConnected;
    return QX_ScktStatus(config->record, flags);
}

// False only for a stream that is not a socket stream. Once the configuration is gone it returns
// true and does nothing, so a second close is harmless.
bool SocketDisconnect(QxStream* stream) {
    if (!SocketIsSocketStream(stream)) return false;
    auto* config = static_cast<SocketStreamConfig*>(QxGetStreamSpecificCfg(stream));
    if (!config) return true;
    // The order is flush (only while connected), TLS shut-down, cache, then socket and record.
    if (config->record && QX_ScktConnected(config->record)) flush(config->record, 1);
    if (config->record && config->record->secure && tls().disconnect) tls().disconnect(config->record);
    StreamCacheDestroy(&config->cache);
    QX_ScktDisconnect(&config->record);
    QX_Delete(config);
    // Cleared so a later call does not touch the freed configuration.
    QxSetStreamSpecificCfg(stream, nullptr);
    return true;
}

uint32_t SocketStreamDNS(const char* name) { return Qx_ScktDNS(name); }

int32_t SocketStreamWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    SocketStreamConfig* config = configOf(stream);
    const auto total = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
    if (!config || !config->record || !SocketStreamFeedback(stream, 0, 0, total))
        return fail(stream, QX_STREAM_E_WRITE);
    ScktRecord* record = config->record;
    // Pieces are half the chunk size: 2048 bytes for 4096, and at least 1 byte. A 5000-byte write
    // taken in full goes out as 2048, 2048 and 904.
    const uint32_t piece = std::max<uint32_t>(record->chunkSize / 2, 1);
    uint32_t done = 0;
    while (done < length) {
        uint32_t sent = std::min(piece, length - done);
        pace(record, stream);
        const int result = send(record, data + done, &sent);
        if (result == kScktAborted) return fail(stream, -1);
        // A send that takes nothing counts as a write failure, so the loop cannot spin.
        if (result != kScktOk || sent == 0) return fail(stream, QX_STREAM_E_WRITE);
        done += sent;  // a partial send goes on from the bytes that went out
        QX_ASSERT(done <= length);
        // A stop between pieces returns -1; the bytes already sent are not reported.
        if (!SocketStreamFeedback(stream, 0, static_cast<uint16_t>(std::min<uint32_t>(done, 0xFFFF)), total))
            return fail(stream, -1);
    }
    return static_cast<int32_t>(done);
}

int32_t SocketStreamRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    SocketStreamConfig* config = configOf(stream);
    if (!config || !config->record) return fail(stream, QX_STREAM_E_READ);
    // Without a cache each read goes to the socket.
    if (!config->cache) return readDataFromSocket(stream, config->record, buffer, length);
    QxStreamCache* cache = config->cache;
    // The cache is refilled only when empty, with one read into its whole buffer; later reads are
    // served from it.
    if (StreamCacheAvailable(cache) == 0) {
        StreamCacheFlush(cache);
        const int32_t n = readDataFromSocket(stream, config->record, cache->data->data, cache->data->len);
        // A failed refill passes its error code through unchanged.
        if (n <= 0) return n;
        QX_ASSERT(static_cast<uint32_t>(n) <= cache->data->len);
        cache->fill = static_cast<uint32_t>(n);
    }
    return StreamCacheRead(cache, buffer, length);
}

int32_t SocketStreamFlush(int32_t mask, QxStream* stream) {
    if (mask == 0) return 0;
    SocketStreamConfig* config = configOf(stream);
    if (!config) return 0;
    // Stream masks are one above socket flush modes: mask 1 gives mode 0 and mask 3 gives mode 2.
    // The cache is emptied too.
    flush(config->record, mask - 1);
    StreamCacheFlush(config->cache);
    return 0;
}

int32_t SocketStreamAvailable(QxStream* stream) {
    SocketStreamConfig* config = configOf(stream);
    // QX_ScktConnected accepts a waiting caller on a listening record, so asking a listening
    // stream for availability can accept a connection.
    return config && QX_ScktConnected(config->record) ? 0 : -255;
}

void SocketStreamClose(QxStream* stream) { SocketDisconnect(stream); }

// ---- direct streams ----

bool DirectIsDirectStream(const QxStream* stream) { return stream && stream->close == DirectStreamClose; }

QxStream* DirectCreateStream(DevDescriptor* modem, uint32_t timeout, uint32_t kind) {
    // Only kind 2 makes a direct stream; any other kind, or no modem, gives null.
    if (!modem || kind != 2) return nullptr;
    auto* config = QX_New<DirectStreamConfig>();
    if (!config) return nullptr;
    config->modem = modem;
    config->kind = kind;
    QxStream* stream = QxStreamCreate(DirectStreamWrite, DirectStreamRead, DirectStreamFlush, QxStreamMalloc,
                                      DirectStreamClose, config);
    if (!stream) {
        QX_Delete(config);
        return nullptr;
    }
    QxStreamSetMethod(stream, 4, reinterpret_cast<void*>(DirectStreamAvailable));
    QxStreamSetType(stream, QX_STREAM_DIRECT);
    QxStreamSetTimeout(stream, timeout);
    return stream;
}

bool DirectDisconnect(QxStream* stream) {
    if (!DirectIsDirectStream(stream)) return false;
    auto* config = static_cast<DirectStreamConfig*>(QxGetStreamSpecificCfg(stream));
    if (!config) return true;
    // The flush happens only while connected; the hang-up happens whatever the modem's state.
    if (QX_MdmConnected(config->modem)) QX_MdmFlush(config->modem, 1);
    QX_MdmHangUp(config->modem);
    QX_Delete(config);
    QxSetStreamSpecificCfg(stream, nullptr);
    return true;
}

int32_t DirectStreamWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    DirectStreamConfig* config = directOf(stream);
    const auto total = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
    if (!config || !SocketStreamFeedback(stream, 0, 0, total)) return fail(stream, QX_STREAM_E_WRITE);
    // The whole length goes out in one modem send, so the count is all or nothing.
    const int32_t result =
        QX_MdmSend(config->modem, data, length) ? static_cast<int32_t>(length) : QX_STREAM_E_WRITE;
    // A stop reported after the send returns -1 even when every byte went out.
    if (!SocketStreamFeedback(stream, 0, static_cast<uint16_t>(result < 0 ? 0 : total), total)) return fail(stream, -1);
    return result < 0 ? fail(stream, result) : result;
}

int32_t DirectStreamRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    DirectStreamConfig* config = directOf(stream);
    const auto total = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
    if (!config || !SocketStreamFeedback(stream, 1, 0, total)) return fail(stream, QX_STREAM_E_READ);
    uint32_t count = length;
    bool cancelled = false;
    // The receive takes the stream timeout and reports a cancellation separately, so a cancelled
    // read gives -1 rather than a read error.
    if (QX_ComReceiveEx(config->modem, buffer, &count, QxStreamGetTimeout(stream), 100, &cancelled) && count > 0)
        return static_cast<int32_t>(count);
    return fail(stream, cancelled ? -1 : QX_STREAM_E_READ);
}

int32_t DirectStreamFlush(int32_t mask, QxStream* stream) {
    DirectStreamConfig* config = directOf(stream);
    if (mask == 0 || !config) return 0;
    // Direct streams pass mask + 1 to the modem, unlike socket streams, which pass mask - 1.
    QX_MdmFlush(config->modem, mask + 1);
    return 0;
}

// 0 while the modem is connected, -255 otherwise, as for socket streams.
int32_t DirectStreamAvailable(QxStream* stream) {
    DirectStreamConfig* config = directOf(stream);
    return config && QX_MdmConnected(config->modem) ? 0 : -255;
}

// Closing a direct stream is its disconnection.
void DirectStreamClose(QxStream* stream) { DirectDisconnect(stream); }
