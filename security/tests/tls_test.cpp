// TLS client connections against `openssl s_server -www` on 127.0.0.1, with
// certificates made at test time by tls_peers.py (2048-bit RSA, SHA-256):
// verification (good, expired, not yet valid, wrong host, self-signed,
// unknown CA), the accepted-names list, pages fetched over socket streams,
// session resumption, the connection list, a peer that closes, a data link
// that is down.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "comm/comm_links.h"
#include "comm/comm_socket.h"
#include "comm/comm_socket_stream.h"
#include "core/qx_clock.h"
#include "core/qx_wait.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/tests/qx_scratch_dir.h"
#include "security/qx_tls.h"
#include "security/tests/tls_test_support.h"
#include "typed/typed_value.h"

namespace {

using tlstest::CertFolder;
using tlstest::Servers;

Servers& TheServers() {
    static Servers servers(CertFolder(), "good expired notyet wronghost selfsigned unknownca stall");
    return servers;
}

class Tls : public tlstest::TlsFixture {
protected:
    Tls() : TlsFixture("qx-tls") {}
    const Servers& servers() override { return TheServers(); }
    void SetUp() override {
        TlsFixture::SetUp();
        liveAtStart_ = vDinamica;
    }
    // The simulated Wi-Fi up: TLS checks the data link while it waits.
    void WifiUp() {
        ASSERT_TRUE(wifi_.connect());
        liveAtStart_ = vDinamica;  // the link's blocks stay until the tear-down
    }
    QxStream* Open(const std::string& server, const char* serverName, const char* accepted, int32_t* code,
                   const std::string& ca = "") {
        return SocketCreateStream("127.0.0.1", TheServers().port(server), 6, 10000, true,
                                  (ca.empty() ? Ca() : ca).c_str(), serverName, accepted, code, false);
    }
    // "GET / HTTP/1.0" and everything the server answers until it closes.
    static std::string Fetch(QxStream* stream) {
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        const int32_t w = QxStreamWrite(stream, request, sizeof request - 1);
        if (w != static_cast<int32_t>(sizeof request - 1)) return "(write failed: " + std::to_string(w) + ")";
        std::string page;
        char buffer[1024];
        for (int32_t n; (n = QxStreamRead(stream, buffer, sizeof buffer)) > 0;) page.append(buffer, static_cast<size_t>(n));
        return page;
    }

    uint32_t liveAtStart_ = 0;
};

TEST_F(Tls, VerificationAndNamesDecideTheHandshake) {
    WifiUp();
    struct Case {
        const char* server;
        const char* serverName;
        const char* accepted;
        bool connects;
        int32_t streamError;  // the stream's last error after a failed wait
    } cases[] = {
        {"good", "localhost", "", true, 0},
        {"good", "127.0.0.1", "", true, 0},             // the address among the alternative names
        {"good", "", "", true, 0},                      // the chain alone
        {"good", "", "a.example,localhost", true, 0},   // the common name is the second entry
        {"good", "", "localhost,b.example", true, 0},
        {"good", "", "a.example,b.example", false, -1001},
        {"good", "", "localhos", false, -1001},         // exact, not a prefix
        {"good", "localhost", "a.example", false, -1001},  // the list, not the server name, decides
        {"wronghost", "localhost", "", false, -1001},
        {"wronghost", "", "", true, 0},                 // an address only: any certificate the CA vouches for
        {"expired", "localhost", "", false, -1002},
        {"notyet", "localhost", "", false, -1002},
        {"selfsigned", "localhost", "", false, -1002},
        {"unknownca", "localhost", "", false, -1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " name \"" + c.serverName + "\" accepted \"" + c.accepted + "\"");
        int32_t code = 99;
        QxStream* stream = Open(c.server, c.serverName, c.accepted, &code);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(SocketWaitConnection(stream), c.connects);
        EXPECT_EQ(QxStreamGetLastError(stream), c.streamError);
        if (c.connects) {
            const std::string page = Fetch(stream);
            EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page.substr(0, 300);
        }
        QxStreamDestroy(stream);
    }
    EXPECT_EQ(vDinamica, liveAtStart_);
}

TEST_F(Tls, WithoutATrustedCertificateFileTheSetUpFails) {
    for (const char* file : {"", "/nonexistent/ca.pem"}) {
        int32_t code = 0;
        EXPECT_EQ(SocketCreateStream("127.0.0.1", TheServers().port("good"), 6, 10000, true, file, "", "", &code,
                                     false),
                  nullptr)
            << file;
        EXPECT_EQ(code, -1003) << file;
    }
    EXPECT_EQ(vDinamica, liveAtStart_);
}

TEST_F(Tls, ASecondConnectionToTheSameServerResumesItsSession) {
    WifiUp();
    QxStream* first = Open("good", "localhost", "", nullptr);
    ASSERT_TRUE(SocketWaitConnection(first));
    ScktRecord* record = SocketStreamRecord(first);
    EXPECT_FALSE(QX_TLSSessionReused(record));
    const std::string page = Fetch(first);
    EXPECT_NE(page.find("New, TLSv1.2"), std::string::npos) << page.substr(0, 400);
    EXPECT_EQ(QX_TLSCachedSessions(), 0);
    QxStreamDestroy(first);
    // The server answered HTTP/1.0 and closed: the receive freed the
    // connection, so nothing was saved. Disconnecting while connected saves it.
    QxStream* second = Open("good", "localhost", "", nullptr);
    ASSERT_TRUE(SocketWaitConnection(second));
    QxStreamDestroy(second);
    EXPECT_EQ(QX_TLSCachedSessions(), 1);
    QxStream* third = Open("good", "localhost", "", nullptr);
    ASSERT_TRUE(SocketWaitConnection(third));
    EXPECT_TRUE(QX_TLSSessionReused(SocketStreamRecord(third)));
    EXPECT_NE(Fetch(third).find("Reused, TLSv1.2"), std::string::npos);
    QxStreamDestroy(third);
    QX_TLSFreeSessionCache();
    EXPECT_EQ(QX_TLSCachedSessions(), 0);
    QxStream* fourth = Open("good", "localhost", "", nullptr);
    ASSERT_TRUE(SocketWaitConnection(fourth));
    EXPECT_FALSE(QX_TLSSessionReused(SocketStreamRecord(fourth)));
    QxStreamDestroy(fourth);
    QX_TLSFreeSessionCache();
    EXPECT_EQ(vDinamica, liveAtStart_);
}

TEST_F(Tls, TheNinthConnectionReplacesSlotZero) {
    QxStream* streams[9] = {};
    for (int i = 0; i < 9; ++i) {
        streams[i] = Open("good", "localhost", "", nullptr);
        ASSERT_NE(streams[i], nullptr);
    }
    for (int i = 1; i < 8; ++i) EXPECT_EQ(QX_TLSListSlotOf(SocketStreamRecord(streams[i])), i);
    EXPECT_EQ(QX_TLSListSlotOf(SocketStreamRecord(streams[8])), 0);
    EXPECT_EQ(QX_TLSListSlotOf(SocketStreamRecord(streams[0])), -1);
    // The nudge walks the list; closing every stream frees every slot.
    QX_TLSDetectConnection();
    for (QxStream* s : streams) QxStreamDestroy(s);
    QxStream* again = Open("good", "localhost", "", nullptr);
    EXPECT_EQ(QX_TLSListSlotOf(SocketStreamRecord(again)), 0);
    QxStreamDestroy(again);
    EXPECT_EQ(vDinamica, liveAtStart_);
}

TEST_F(Tls, APeerThatClosesFreesTheConnectionAndLeavesTheList) {
    WifiUp();
    QxStream* stream = Open("good", "localhost", "", nullptr);
    ASSERT_TRUE(SocketWaitConnection(stream));
    ScktRecord* record = SocketStreamRecord(stream);
    EXPECT_EQ(QX_TLSListSlotOf(record), 0);
    const std::string page = Fetch(stream);
    EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page.substr(0, 300);
    // The read that found the close freed the connection.
    EXPECT_EQ(QxStreamGetLastError(stream), -6);
    EXPECT_EQ(record->tlsSession, nullptr);
    EXPECT_EQ(record->tlsContext, nullptr);
    EXPECT_EQ(QX_TLSListSlotOf(record), -1);
    QX_TLSDetectConnection();
    char byte;
    EXPECT_LT(QxStreamWrite(stream, "x", 1), 0);
    EXPECT_LT(QxStreamRead(stream, &byte, 1), 0);
    QxStreamDestroy(stream);
    EXPECT_EQ(vDinamica, liveAtStart_);
}

// A server that accepts the TCP connection (the kernel does, from the
// backlog) and never answers: the handshake waits, and the data link check
// after the wait ends it.
TEST_F(Tls, TheHandshakeEndsWhenTheDataLinkIsDown) {
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&at), &length), 0);
    QxStream* stream = SocketCreateStream("127.0.0.1", ntohs(at.sin_port), 6, 10000, true, Ca().c_str(),
                                          "localhost", "", nullptr, false);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(DataLinkConnected());
    EXPECT_FALSE(SocketWaitConnection(stream));
    EXPECT_EQ(SocketStreamRecord(stream)->status, kScktStatusLinkDown);
    QxStreamDestroy(stream);
    close(silent);
    EXPECT_EQ(vDinamica, liveAtStart_);
}

// A server that completes the handshake and then reads nothing: the writes
// fill the connection, OpenSSL asks for the same write again, and the
// bounded retries end with a write failure instead of a hang (on the
// virtual clock, the waits for room take no real time).
TEST_F(Tls, WritesToAPeerThatReadsNothingEndInAFailure) {
    WifiUp();
    QxStream* stream = Open("stall", "localhost", "", nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(SocketWaitConnection(stream));
    std::vector<uint8_t> data(60000, 'x');  // stream transfers are at most 65535 bytes
    QxVirtualClock clock(1000);
    QxClockScope scope(clock);
    int32_t result = 0;
    size_t total = 0;
    for (int i = 0; i < 1000 && (result = QxStreamWrite(stream, data.data(), static_cast<uint32_t>(data.size()))) > 0;
         ++i)
        total += static_cast<size_t>(result);
    EXPECT_EQ(result, -8);
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, 1000 * data.size());
    QxStreamDestroy(stream);
    EXPECT_EQ(vDinamica, liveAtStart_);
}

// Nobody listens: the set-up stands, and the wait reports the refused
// connection (-255), not a TLS failure.
TEST_F(Tls, ARefusedConnectionIsReportedAsSuch) {
    WifiUp();
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&at), &length), 0);
    close(probe);  // the port is free now: a connection to it is refused
    int32_t code = 99;
    QxStream* stream = SocketCreateStream("127.0.0.1", ntohs(at.sin_port), 6, 10000, true, Ca().c_str(),
                                          "localhost", "", &code, false);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(code == 0 || code == -255) << code;
    EXPECT_FALSE(SocketWaitConnection(stream));
    EXPECT_EQ(QxStreamGetLastError(stream), -255);
    QxStreamDestroy(stream);
    EXPECT_EQ(vDinamica, liveAtStart_);
}

// Connection detection's nudge: each call advances the handshakes of the
// listed connections whose sockets are connected, without waiting; the
// handshake completes with no wait of the record's own.
TEST_F(Tls, TheNudgeCompletesAHandshakeInTheBackground) {
    WifiUp();
    QxStream* stream = Open("good", "localhost", "", nullptr);
    ASSERT_NE(stream, nullptr);
    ScktRecord* record = SocketStreamRecord(stream);
    QX_TLSDetectConnection();  // not connected yet, or the first flight
    int nudges = 0;
    while (!QX_TLSHandshakeDone(record) && nudges < 200) {
        QX_Wait(50, QxWaitOn{nullptr, nullptr, record->socket, POLLIN});  // the server's next flight
        QX_TLSDetectConnection();
        ++nudges;
    }
    EXPECT_TRUE(QX_TLSHandshakeDone(record));
    EXPECT_TRUE(SocketWaitConnection(stream));
    EXPECT_NE(Fetch(stream).find("HTTP/1.0 200 ok"), std::string::npos);
    QxStreamDestroy(stream);
    EXPECT_EQ(vDinamica, liveAtStart_);
}

TEST_F(Tls, TheVersionIsTls12) { EXPECT_STREQ(QX_TLSGetVersion(), "TLSv1.2"); }

}  // namespace
