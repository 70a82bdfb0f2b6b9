// TLS client connections over socket records (see qx_tls.h): OpenSSL's TLS
// 1.2 client on the record's non-blocking socket, the connection list, the
// session cache and the name checks.
//
// Every wait here is the one wait of the terminal (core/qx_wait.h) on the
// socket's descriptor for what OpenSSL asked (read or write): the peer's
// bytes, room to send, a key (while the record has a feedback) or a stop end
// it; the record's feedback period brings it round for progress reports.
// Nothing polls.
//
// Guarantees:
// - A certificate outside its validity dates is refused like any other
//   verification failure (status 7).
// - A connection closed by the peer (status 5) frees the connection object
//   and context at once, clears the record's pointers and leaves the list, so
//   a later disconnect or nudge never touches freed memory.
// - A write that OpenSSL wants repeated (want read or want write) is repeated
//   with the same arguments, waiting for the socket between tries, at most
//   kWriteRetries times.
// - The name checks never read past a certificate's name: a common name
//   holding a zero byte matches nothing.
// - Errors of OpenSSL are emptied after each failure, so one connection's
//   failure never shows in the next.
#include "security/qx_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "comm/comm_address.h"
#include "comm/comm_socket.h"
#include "core/qx_clock.h"
#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "terminal/keyboard.h"

namespace {

constexpr int kWriteRetries = 50;
constexpr int kShutdownTries = 5;
constexpr uint32_t kShutdownPauseMs = 10;
constexpr size_t kFlushBytes = 128;
// A data link that goes down makes no descriptor ready: the handshake's and
// the receive's waits end at least this often to look at it.
constexpr uint32_t kLinkCheckMs = 100;

struct CacheEntry {
    uint32_t address;
    SSL_SESSION* session;
};

std::array<SSL*, kTlsListSlots> gList{};
std::array<CacheEntry, kTlsCacheEntries> gCache{};
// The verification failure the callback saw during the last handshake: 0 or 7.
int32_t gPendingVerifyError = 0;
// The callback saw the server's name refused (status 6, not 7).
bool gPendingNameMismatch = false;

SSL* sslOf(const ScktRecord* record) { return record ? static_cast<SSL*>(record->tlsSession) : nullptr; }
SSL_CTX* contextOf(const ScktRecord* record) { return record ? static_cast<SSL_CTX*>(record->tlsContext) : nullptr; }

void listAdd(SSL* ssl) {
    for (SSL*& slot : gList) {
        if (!slot) {
            slot = ssl;
            return;
        }
    }
    gList[0] = ssl;  // all eight taken: the new connection replaces the first
}

void listRemove(const SSL* ssl) {
    for (SSL*& slot : gList)
        if (slot == ssl) slot = nullptr;
}

// Frees the connection object and context and clears the record's pointers.
void freeConnection(ScktRecord* record) {
    SSL* ssl = sslOf(record);
    if (ssl) {
        listRemove(ssl);
        SSL_free(ssl);
    }
    SSL_CTX_free(contextOf(record));
    record->tlsSession = nullptr;
    record->tlsContext = nullptr;
}

int verifyCallback(int ok, X509_STORE_CTX* store) {
    if (ok) return ok;
    const int error = X509_STORE_CTX_get_error(store);
    if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH)
        gPendingNameMismatch = true;
    else
        gPendingVerifyError = kScktStatusTls2;
    return ok;
}

// A copy of text in the arena in place of *field (the record's two texts).
bool replaceText(char** field, const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    char* copy = nullptr;
    if (!QX_MemMAlloc(&copy, length + 1)) return false;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    QX_MemFree(field);
    *field = copy;
    return true;
}

bool isAddressText(const char* name) {
    for (const char* c = name; *c; ++c)
        if ((*c < '0' || *c > '9') && *c != '.') return false;
    return *name != '\0';
}

// The accepted-names rule: an empty list accepts every certificate;
// otherwise the subject common name must equal one comma-separated entry.
bool matchesCommonName(const char* names, X509* certificate) {
    if (!names || !*names) return true;
    if (!certificate) return false;
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int at = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (at < 0) return false;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    if (!data) return false;
    const std::string_view cn(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                              static_cast<size_t>(ASN1_STRING_length(data)));
    if (cn.find('\0') != std::string_view::npos) return false;
    std::string_view list(names);
    for (;;) {
        const size_t comma = list.find(',');
        if (list.substr(0, comma) == cn) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

bool keyWaiting(const void*) { return QX_KeybKeyWaiting(); }

// Waits for the socket to become ready for events until the deadline (see
// the head of this file). With linkSlices the wait also ends every
// kLinkCheckMs (Woke::Slice) so the caller can look at the data link.
enum class Woke { Ready, TimeUp, Feedback, Slice, Stop };

Woke socketWait(const ScktRecord* record, short events, const QxDeadline& deadline, bool linkSlices = false) {
    QxWaitOn on{};
    on.fd = record->socket;
    on.events = events;
    QxDeadline until = deadline;
    bool sliced = false;
    uint32_t period = linkSlices ? kLinkCheckMs : 0;
    if (record->feedback) {
        on.event = keyWaiting;
        if (record->feedbackPeriod && (!period || record->feedbackPeriod < period)) period = record->feedbackPeriod;
    }
    if (period) {
        const int64_t left = deadline.left(QX_GetTicks());
        if (left == kQxNoTimeLimit || left > period) {
            until = QxDeadline::in(period);
            sliced = true;
        }
    }
    switch (QX_Wait(until, on)) {
        case QxWaitEnd::Ready: return Woke::Ready;
        case QxWaitEnd::Event: return Woke::Feedback;
        case QxWaitEnd::Stop: return Woke::Stop;
        case QxWaitEnd::Timeout: break;
    }
    if (!sliced || deadline.passed(QX_GetTicks())) return Woke::TimeUp;
    // A slice ended: the feedback's period, or only the link's look.
    return record->feedback && record->feedbackPeriod && record->feedbackPeriod <= period ? Woke::Feedback
                                                                                             : Woke::Slice;
}

bool askFeedback(ScktRecord* record, uint8_t event) {
    return !record->feedback || record->feedback(record->feedbackStream, event);
}

short eventsFor(int sslError) { return sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN; }

bool wantsMore(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

// Ends a failed handshake: a pending verification failure replaces the
// status, the record takes it and the network is reported offline.
bool handshakeFailed(ScktRecord* record, int32_t status) {
    if (gPendingVerifyError) status = gPendingVerifyError;
    gPendingVerifyError = 0;
    gPendingNameMismatch = false;
    ERR_clear_error();
    QX_ScktNotifyError(record, status);
    QX_ScktNotifySecurity(record, false);
    return false;
}

// Saves the record's session under its address: the entry with that
// address, else the first empty one; with neither, the whole cache is
// emptied instead.
void saveSession(const ScktRecord* record, SSL* ssl) {
    SSL_SESSION* session = SSL_get1_session(ssl);
    if (!session) return;
    if (!SSL_SESSION_is_resumable(session)) {
        SSL_SESSION_free(session);
        return;
    }
    CacheEntry* entry = nullptr;
    for (CacheEntry& e : gCache)
        if (e.session && e.address == record->address) entry = &e;
    if (!entry)
        for (CacheEntry& e : gCache)
            if (!entry && !e.session) entry = &e;
    if (!entry) {
        SSL_SESSION_free(session);
        QX_TLSFreeSessionCache();
        return;
    }
    SSL_SESSION_free(entry->session);
    entry->session = session;
    entry->address = record->address;
}

SSL_SESSION* cachedSession(uint32_t address) {
    for (const CacheEntry& e : gCache)
        if (e.session && e.address == address) return e.session;
    return nullptr;
}

SSL_CTX* newClientContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return nullptr;
    if (!SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) ||
        !SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

const char* versionName(int version) {
    switch (version) {
        case TLS1_VERSION: return "TLSv1";
        case TLS1_1_VERSION: return "TLSv1.1";
        case TLS1_2_VERSION: return "TLSv1.2";
        case TLS1_3_VERSION: return "TLSv1.3";
        default: return nullptr;
    }
}

}  // namespace

void QX_TLSInit() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    QX_TLSFreeSessionCache();
    gList.fill(nullptr);
    gPendingVerifyError = 0;
    gPendingNameMismatch = false;
}

bool QX_TLSConnect(ScktRecord* record, const char* certificateFile, const char* serverName,
                   const char* acceptedNames) {
    if (!record || !certificateFile || !*certificateFile) {
        QX_ScktNotifyError(record, kScktStatusTlsSetup);
        return false;
    }
    bool ok = false;
    SSL_CTX* context = newClientContext();
    SSL* ssl = nullptr;
    if (context) {
        QX_ScktNotifySecurity(record, true);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verifyCallback);
        ok = SSL_CTX_load_verify_locations(context, certificateFile, nullptr) == 1;
    }
    if (ok) ok = (ssl = SSL_new(context)) != nullptr;
    const bool named = serverName && *serverName;
    if (ok && named) {
        if (!isAddressText(serverName)) ok = SSL_set_tlsext_host_name(ssl, serverName) == 1;
        ok = ok && replaceText(&record->serverName, serverName);
    }
    if (ok) ok = replaceText(&record->expectedName, acceptedNames ? acceptedNames : "");
    if (ok && named && record->expectedName[0] == '\0') {
        // No accepted-names list: the server's name is checked by its
        // alternative names, then its common name, during verification.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        ok = isAddressText(serverName) ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName) == 1
                                       : SSL_set1_host(ssl, serverName) == 1;
    }
    if (ok) ok = record->socket >= 0 && SSL_set_fd(ssl, record->socket) == 1;
    if (ok) {
        if (SSL_SESSION* session = cachedSession(record->address)) SSL_set_session(ssl, session);
        SSL_set_connect_state(ssl);
        record->tlsContext = context;
        record->tlsSession = ssl;
        listAdd(ssl);
    } else {
        SSL_free(ssl);
        SSL_CTX_free(context);
        ERR_clear_error();
        QX_ScktNotifyError(record, kScktStatusTlsSetup);
    }
    QX_ScktNotifySecurity(record, ok);
    return ok;
}

bool QX_TLSWaitConnection(ScktRecord* record) {
    SSL* ssl = sslOf(record);
    if (!ssl) return false;
    if (!QX_ScktWaitConnection(record)) return handshakeFailed(record, record->status);
    const QxDeadline limit = QxDeadline::in(kTlsHandshakeLimitMs);
    for (;;) {
        if (SSL_is_init_finished(ssl)) break;
        const int result = SSL_do_handshake(ssl);
        short events = POLLIN;
        if (result == 1) {
            if (!matchesCommonName(record->expectedName, SSL_get0_peer_certificate(ssl)))
                return handshakeFailed(record, kScktStatusTls1);
            break;
        }
        const int error = SSL_get_error(ssl, result);
        if (result == 0 || !wantsMore(error)) return handshakeFailed(record, kScktStatusTls1);
        events = eventsFor(error);
        if (limit.passed(QX_GetTicks())) return handshakeFailed(record, kScktStatusConnectTimeout);
        const Woke woke = socketWait(record, events, limit, true);
        if (woke == Woke::Stop || (woke == Woke::Feedback && !askFeedback(record, 0)))
            return handshakeFailed(record, kScktStatusAborted);
        if (const int32_t status = QX_ScktStatus(record, 1)) return handshakeFailed(record, status);
    }
    gPendingVerifyError = 0;
    gPendingNameMismatch = false;
    QX_ScktNotifySecurity(record, true);
    return true;
}

int QX_TLSSend(ScktRecord* record, const uint8_t* bytes, uint32_t* length) {
    if (!record || !length || (!bytes && *length)) return kScktFailed;
    if (!QX_TLSWaitConnection(record)) return record->status == kScktStatusAborted ? kScktAborted : kScktFailed;
    SSL* ssl = sslOf(record);
    const uint32_t want = *length;
    *length = 0;
    if (want == 0) return kScktOk;
    const int count = static_cast<int>(std::min<uint32_t>(want, 0x7FFFFFFF));
    const QxDeadline limit = QxDeadline::in(kScktConnectLimitMs);
    for (int attempt = 0; attempt < kWriteRetries; ++attempt) {
        const int written = SSL_write(ssl, bytes, count);
        if (written > 0) {
            *length = static_cast<uint32_t>(written);
            return kScktOk;
        }
        const int error = SSL_get_error(ssl, written);
        if (!wantsMore(error) || limit.passed(QX_GetTicks())) break;
        const Woke woke = socketWait(record, eventsFor(error), limit);
        if (woke == Woke::Stop || (woke == Woke::Feedback && !askFeedback(record, 0))) {
            record->status = kScktStatusAborted;
            return kScktAborted;
        }
    }
    ERR_clear_error();
    return kScktFailed;
}

int QX_TLSReceive(ScktRecord* record, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs) {
    if (!record || !buffer || !size) return kScktFailed;
    const uint32_t want = *size;
    *size = 0;
    SSL* ssl = sslOf(record);
    if (!ssl || !QX_ScktConnected(record)) return kScktFailed;
    if (want == 0) return kScktOk;
    record->status = kScktStatusNone;
    const int count = static_cast<int>(std::min<uint32_t>(want, 0x7FFFFFFF));
    const QxDeadline deadline = QxDeadline::in(timeoutMs);
    uint32_t got = 0;
    for (;;) {
        const int n = SSL_read(ssl, buffer, count);
        if (n > 0) {
            got = static_cast<uint32_t>(n);
            break;
        }
        const int error = SSL_get_error(ssl, n);
        if (!wantsMore(error)) {
            record->status = kScktStatusNotConnected;  // closed, by the peer or by a failure
            break;
        }
        if (deadline.passed(QX_GetTicks())) break;
        const Woke woke = socketWait(record, eventsFor(error), deadline, true);
        if (woke == Woke::Stop || (woke == Woke::Feedback && !askFeedback(record, 1))) {
            record->status = kScktStatusAborted;
            break;
        }
        if (QX_ScktStatus(record, 1)) break;  // the data link is down: status 4
        if (woke == Woke::TimeUp) break;
    }
    if (record->status == kScktStatusNotConnected) {
        ERR_clear_error();
        freeConnection(record);
        QX_ScktClose(&record->socket);
        *size = got;
        return kScktFailed;
    }
    if (record->status == kScktStatusLinkDown) return kScktFailed;
    if (got == 0) return record->status ? kScktAborted : kScktOk;
    *size = got;
    return kScktOk;
}

void QX_TLSFlush(ScktRecord* record, int mode) {
    SSL* ssl = sslOf(record);
    if (!ssl || (mode != 0 && mode != 2) || !SSL_is_init_finished(ssl) || record->socket < 0) return;
    pollfd p{record->socket, POLLIN, 0};
    if (SSL_pending(ssl) <= 0 && (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))) return;
    uint8_t discard[kFlushBytes];
    if (SSL_read(ssl, discard, sizeof discard) <= 0) ERR_clear_error();
}

void QX_TLSDisconnect(ScktRecord* record) {
    if (!record) return;
    QX_ScktNotifySecurity(record, false);
    SSL* ssl = sslOf(record);
    if (ssl && record->socket >= 0 && QX_ScktDetectConnection(record->socket)) {
        if (SSL_is_init_finished(ssl)) saveSession(record, ssl);
        for (int attempt = 0; attempt < kShutdownTries; ++attempt) {
            const int result = SSL_shutdown(ssl);
            if (result == 1 || (result < 0 && !wantsMore(SSL_get_error(ssl, result)))) break;
            QX_Wait(kShutdownPauseMs, QxWaitOn{nullptr, nullptr, record->socket, POLLIN});
        }
        ERR_clear_error();
    }
    if (record->tlsSession || record->tlsContext) freeConnection(record);
}

void QX_TLSDetectConnection() {
    for (SSL* ssl : gList) {
        if (!ssl || SSL_is_init_finished(ssl)) continue;
        const int fd = SSL_get_fd(ssl);
        if (fd < 0 || !QX_ScktDetectConnection(fd)) continue;
        if (SSL_do_handshake(ssl) <= 0) ERR_clear_error();
    }
}

void QX_TLSFreeSessionCache() {
    for (CacheEntry& e : gCache) {
        SSL_SESSION_free(e.session);
        e = CacheEntry{};
    }
}

const char* QX_TLSGetVersion() {
    SSL_CTX* context = newClientContext();
    SSL* ssl = context ? SSL_new(context) : nullptr;
    const char* name = ssl ? versionName(static_cast<int>(SSL_get_max_proto_version(ssl))) : nullptr;
    SSL_free(ssl);
    SSL_CTX_free(context);
    return name;
}

void QX_TLSServices(QxServices* services) {
    if (!services) return;
    services->tls.connect = QX_TLSConnect;
    services->tls.waitConnection = QX_TLSWaitConnection;
    services->tls.send = QX_TLSSend;
    services->tls.receive = QX_TLSReceive;
    services->tls.flush = QX_TLSFlush;
    services->tls.disconnect = QX_TLSDisconnect;
}

int QX_TLSListSlotOf(const ScktRecord* record) {
    const SSL* ssl = sslOf(record);
    if (!ssl) return -1;
    for (int i = 0; i < kTlsListSlots; ++i)
        if (gList[static_cast<size_t>(i)] == ssl) return i;
    return -1;
}

int QX_TLSCachedSessions() {
    int count = 0;
    for (const CacheEntry& e : gCache) count += e.session != nullptr;
    return count;
}

bool QX_TLSSessionReused(const ScktRecord* record) {
    const SSL* ssl = sslOf(record);
    return ssl && SSL_session_reused(const_cast<SSL*>(ssl)) == 1;
}
