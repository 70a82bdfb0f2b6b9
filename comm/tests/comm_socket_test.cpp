// The socket layer and socket streams against real peers on 127.0.0.1
// (peer.py): the address helpers, name resolution, exchanges, a peer that
// closes, partial sends, time-outs on the virtual clock, the cancel key and
// a stop, refused connections, SIGPIPE, the host table and the status codes.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_address.h"
#include "comm/comm_links.h"
#include "comm/comm_socket.h"
#include "comm/comm_socket_stream.h"
#include "comm/tests/comm_test_support.h"
#include "core/qx_clock.h"
#include "core/qx_wait.h"
#include "terminal/keyboard.h"

using commtest::CommFixture;
using commtest::Peer;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Test data whose byte i is i mod 251. For example, byte 251 is 0 and byte 300 is 49. The period
// of 251 does not divide 2048, so a piece delivered twice or out of place would not match the
// expected bytes.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

// Lower-case hex of the SHA-256 digest: 32 bytes give 64 characters. The digest peers answer with
// such a text, and the tests compare 64 received bytes against it.
std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// Reads exactly n bytes (or until a read ends with an error, which is returned).
int32_t ReadExactly(QxStream* s, std::vector<uint8_t>* out, size_t n) {
    // Reads at most 3000 bytes per call and never asks for more than is still missing. Any
    // negative SocketStreamRead result ends the loop and is returned unchanged, so a caller can
    // compare it with QX_STREAM_E_READ or -2.
    out->clear();
    uint8_t buffer[3000];
    while (out->size() < n) {
        const int32_t got = SocketStreamRead(buffer, static_cast<uint32_t>(std::min(sizeof buffer, n - out->size())), s);
        if (got < 0) return got;
        out->insert(out->end(), buffer, buffer + got);
    }
    return static_cast<int32_t>(out->size());
}

// Every test starts with the socket layer initialised and an empty key script.
class Sockets : public CommFixture {
protected:
    void SetUp() override {
        CommFixture::SetUp();
        PCWin_ScktInit();
        QX_KeybScriptReset();
    }
    void TearDown() override {
        QX_KeybScriptReset();
        // Clears the stop flag so a test that sets it cannot end reads in later tests.
        QX_StopSet(false);
        CommFixture::TearDown();
    }
    QxStream* Open(uint16_t port, uint32_t timeout = 0, bool cached = false, int32_t* code = nullptr) {
        int32_t result = 99;
        QxStream* s = SocketCreateStream("127.0.0.1", port, 6, timeout, false, nullptr, nullptr, nullptr, &result,
                                         cached);
        if (code) *code = result;
        return s;
    }
};

// ---- address helpers ----

TEST(CommAddress, DottedTextsToAddresses) {
    // Each dotted text with the address it should give; 0 marks a text that is refused. Short
    // forms fill from the right: "10.1" is 10.0.0.1.
    struct Case {
        const char* text;
        uint32_t address;
    } cases[] = {
        {"10.1.2.3", 0x0A010203},        {"10.1", 0x0A000001},          {"7", 0x00000007},
        {"255.255.255.255", 0xFFFFFFFF}, {"1..2", 0x01000002},          {"192.168.000.001", 0xC0A80001},
        {"192.168.100.1234", 0xC0A8647B},  // the scan stops at the 15th character: "192.168.100.123"
        {"", 0},                         {"1.2.3.4.5", 0},              {"256.1.1.1", 0},
        {"1.2.3.256", 0},                {"a.b", 0},                    {"10.1.2.3 ", 0},
        {"127.0.0.1:80", 0},
    };
    // A refused text gives 0, the same value as a text of all zeros, so 0 alone does not tell the
    // two apart.
    for (const Case& c : cases) EXPECT_EQ(utilIP2DWord(c.text), c.address) << c.text;
    // A null text is refused like an empty one.
    EXPECT_EQ(utilIP2DWord(nullptr), 0u);
    // Scripts see addresses as signed integers: 128.0.0.0 and above are negative.
    EXPECT_LT(static_cast<int32_t>(utilIP2DWord("128.0.0.1")), 0);
    EXPECT_EQ(static_cast<int32_t>(utilIP2DWord("192.168.0.1")), -1062731775);
}

TEST(CommAddress, AddressesToTextsAndBytes) {
    char text[16];
    EXPECT_STREQ(utilDWord2IPEx(0x0A000105, text, false), "10.0.1.5");
    EXPECT_STREQ(utilDWord2IPEx(0x0A000105, text, true), "010.000.001.005");
    EXPECT_STREQ(utilDWord2IP(0xFFFFFFFF, text), "255.255.255.255");
    uint8_t bytes[4];
    // The buffer takes the low byte first: 0x01020304 is stored as 4, 3, 2, 1, and reading it back
    // gives the same value.
    utilDWordToBuffer(0x01020304, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(utilBufferToDWord(bytes), 0x01020304u);
    utilWordToBuffer(0xABCD, bytes);
    EXPECT_EQ(bytes[0], 0xCD);
    EXPECT_EQ(bytes[1], 0xAB);
    EXPECT_EQ(utilBufferToWord(bytes), 0xABCD);
}

TEST(CommAddress, NameTextsReduceToTheirHost) {
    struct Case {
        const char* text;
        const char* host;  // null: no host
    } cases[] = {
        {"http://pos.example.com:8443/api/v1", "pos.example.com"},
        {"pos.example.com:8443", "pos.example.com"},
        {"https://host/path/x", "host"},
        {"host", "host"},
        {"localhost/index.html", "localhost"},
        {"ftp://user.example.org", "user.example.org"},
        {"", nullptr},
        {"http://", nullptr},
        {":8080", nullptr},
    };
    // treatUrl reports whether a host was found. The host text is only checked when one is
    // expected.
    for (const Case& c : cases) {
        char host[64];
        EXPECT_EQ(treatUrl(c.text, host, sizeof host), c.host != nullptr) << c.text;
        if (c.host) {
            EXPECT_STREQ(host, c.host) << c.text;
        }
    }
    // "longhost" does not fit, with its terminator, in 4 bytes, so no host is given.
    char small[4];
    EXPECT_FALSE(treatUrl("longhost", small, sizeof small));
}

TEST_F(Sockets, NamesResolveWithoutTheirPortAndDottedTextsWithoutTheResolver) {
    // Qx_ScktDNS drops a scheme, a port and a path before resolving. A dotted text converts
    // directly, and an unknown or empty name gives 0.
    EXPECT_EQ(Qx_ScktDNS("127.0.0.1"), kLoopback);
    EXPECT_EQ(Qx_ScktDNS("10.20.30.40"), 0x0A141E28u);  // no resolver is asked
    EXPECT_EQ(Qx_ScktDNS("localhost"), kLoopback);
    EXPECT_EQ(Qx_ScktDNS("localhost:8080"), kLoopback);
    EXPECT_EQ(Qx_ScktDNS("http://localhost:8080/path/x"), kLoopback);
    EXPECT_EQ(Qx_ScktDNS("no-such-host.invalid"), 0u);
    EXPECT_EQ(Qx_ScktDNS(""), 0u);
    // QX_GetHostByName gives 0 even for a name Qx_ScktDNS resolves.
    EXPECT_EQ(QX_GetHostByName("localhost"), 0u);
}

// ---- exchanges ----

TEST_F(Sockets, AStreamExchangesDataWithAnEchoPeerInPiecesOfHalfAChunk) {
    // The peer echoes back whatever it receives.
    Peer peer({"echo"});
    int32_t code = 99;
    QxStream* s = Open(peer.port("echo"), 5000, false, &code);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QxStreamGetType(s), QX_STREAM_SOCKET);
    ASSERT_TRUE(SocketWaitConnection(s));
    // The stream's feedback sees each piece go out: 2048, 2048 and 904 bytes.
    static std::vector<int> done;
    done.clear();
    QxStreamSetMethod(s, 5, reinterpret_cast<void*>(+[](uint8_t kind, uint16_t value1, uint16_t, void*) {
                          if (kind == 0) done.push_back(value1);
                          return true;
                      }));
    const std::vector<uint8_t> data = Pattern(5000);
    EXPECT_EQ(QxStreamWrite(s, data.data(), 5000), 5000);
    // Kind-0 feedback carries the bytes sent so far: 0, then 2048, 4096 and 5000. The three pieces
    // are 2048, 2048 and 904 bytes.
    EXPECT_EQ(done, (std::vector<int>{0, 2048, 4096, 5000}));
    std::vector<uint8_t> back;
    EXPECT_EQ(ReadExactly(s, &back, 5000), 5000);
    EXPECT_EQ(back, data);
    // Once the echo has been read in full, nothing is waiting on the socket.
    EXPECT_EQ(SocketStreamAvailable(s), 0);
    QxStreamDestroy(s);
}

TEST_F(Sockets, AReadSeesThePeerCloseAsADisconnectionAndDoesNotSpin) {
    // The peer sends 1000 pattern bytes and then closes.
    Peer peer({"closeafter:1000"});
    // Time-out 0: without noticing the close, the read would wait for ever.
    QxStream* s = Open(peer.port("closeafter"), 0);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    std::vector<uint8_t> got;
    EXPECT_EQ(ReadExactly(s, &got, 1000), 1000);
    EXPECT_EQ(got, Pattern(1000));
    uint8_t more[100];
    // The read after the close fails at once, and the stream keeps the same error as its last
    // error.
    EXPECT_EQ(SocketStreamRead(more, sizeof more, s), QX_STREAM_E_READ);
    EXPECT_EQ(QxStreamGetLastError(s), QX_STREAM_E_READ);
    EXPECT_EQ(SocketStreamAvailable(s), -255);  // the socket was closed
    QxStreamDestroy(s);
}

// Reads of 7 bytes each must together return the 1000 bytes in order. Every call gives between 1
// and 7 bytes until the close ends the loop with QX_STREAM_E_READ.
TEST_F(Sockets, ACachedStreamServesReadsFromOneReceive) {
    Peer peer({"closeafter:1000"});
    QxStream* s = Open(peer.port("closeafter"), 0, true);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> got;
    uint8_t buffer[7];
    for (;;) {
        const int32_t n = SocketStreamRead(buffer, sizeof buffer, s);
        if (n < 0) {
            EXPECT_EQ(n, QX_STREAM_E_READ);
            break;
        }
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 7);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, Pattern(1000));
    QxStreamDestroy(s);
}

TEST_F(Sockets, PartialSendsGoOnFromTheBytesThatWentOut) {
    constexpr size_t kTotal = 1 << 20;
    // The peer reads slowly and answers with the SHA-256 hex of all it received, so lost or
    // repeated bytes change the answer.
    Peer peer({"slowdigest:" + std::to_string(kTotal)});
    QxStream* s = Open(peer.port("slowdigest"), 10000);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    // A small send buffer, so the kernel takes pieces in part.
    int small = 4096;
    // A 4096-byte send buffer makes the kernel accept less than a 2048-byte piece at times.
    // Progress values that are not multiples of 2048 show that the sends went on from the bytes
    // already taken.
    ASSERT_EQ(setsockopt(SocketStreamRecord(s)->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    static std::vector<uint32_t> done;
    done.clear();
    QxStreamSetMethod(s, 5, reinterpret_cast<void*>(+[](uint8_t kind, uint16_t value1, uint16_t, void*) {
                          if (kind == 0) done.push_back(value1);
                          return true;
                      }));
    const std::vector<uint8_t> data = Pattern(kTotal);
    EXPECT_EQ(SocketStreamWrite(data.data(), kTotal, s), static_cast<int32_t>(kTotal));
    bool partial = false;
    for (uint32_t d : done) partial = partial || d % 2048 != 0;
    EXPECT_TRUE(partial) << "no send went out in part";
    std::vector<uint8_t> answer;
    ASSERT_EQ(ReadExactly(s, &answer, 64), 64);
    // The digest matches only if every byte arrived once and in order despite the partial sends.
    EXPECT_EQ(std::string(answer.begin(), answer.end()), Sha256Hex(data));
    QxStreamDestroy(s);
}

TEST_F(Sockets, ASendToAClosedPeerFailsWithoutASignal) {
    // This restores the default SIGPIPE action, so a send that raised the signal would end the
    // process rather than be ignored.
    signal(SIGPIPE, SIG_DFL);  // a send raising SIGPIPE would end this test program
    // The peer answers 10 bytes, then reads one more byte and closes with
    // the rest unread: the connection is reset under the sender.
    Peer peer({"digest:10"});
    QxStream* s = Open(peer.port("digest"), 2000);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    const std::vector<uint8_t> data = Pattern(3000);
    ASSERT_EQ(SocketStreamWrite(data.data(), 10, s), 10);
    std::vector<uint8_t> answer;
    ASSERT_EQ(ReadExactly(s, &answer, 64), 64);
    int32_t result = 0;
    // Retries for up to about 5 s in 10 ms steps until a write fails. The peer closes in its own
    // time, so the first writes may still succeed.
    for (int i = 0; i < 500 && result >= 0; ++i) {
        result = SocketStreamWrite(data.data(), 3000, s);
        QX_Wait(10);  // the peer closes in its own time
    }
    EXPECT_EQ(result, QX_STREAM_E_WRITE);
    PCWin_ScktInit();
    QxStreamDestroy(s);
}

TEST_F(Sockets, ASendToAPeerThatReadsNothingGivesUpAfterTenSeconds) {
    // A socket whose send buffer stays full is neither readable nor
    // writable: the connection check waits for room up to its 10 s, as for a
    // connection under way; then the write fails (status 3).
    Peer peer({"stall"});
    // The virtual clock lets the 10 s limit pass without real waiting.
    QxVirtualClock clock;
    QxClockScope scope(clock);
    QxStream* s = Open(peer.port("stall"), 5000);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    int small = 4096;
    setsockopt(SocketStreamRecord(s)->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::vector<uint8_t> data = Pattern(60000);
    int32_t result = 0;
    uint64_t before = 0;
    // before holds the clock at the start of each write, so after the loop it marks the start of
    // the write that failed.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        before = clock.elapsed();
        result = SocketStreamWrite(data.data(), 60000, s);
    }
    EXPECT_EQ(result, QX_STREAM_E_WRITE);
    // The failing write waited at least the connection-check limit, and the record's status is
    // kScktStatusConnectTimeout.
    EXPECT_GE(clock.elapsed() - before, kScktConnectLimitMs);
    EXPECT_EQ(SocketStreamRecord(s)->status, kScktStatusConnectTimeout);
    QxStreamDestroy(s);
}

// ---- waits ----

TEST_F(Sockets, ReadTimeOutsRunOnTheVirtualClock) {
    Peer peer({"silent"});
    QxVirtualClock clock(1000);
    QxClockScope scope(clock);
    QxStream* s = Open(peer.port("silent"), 3000);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    // Elapsed times are measured from before, so the clock's starting value does not enter the
    // checks.
    const uint64_t before = clock.elapsed();
    uint8_t buffer[16];
    // With a 3000 ms time-out and a silent peer, the stream read returns -2 after exactly 3000
    // virtual milliseconds.
    EXPECT_EQ(SocketStreamRead(buffer, sizeof buffer, s), -2);
    EXPECT_EQ(clock.elapsed() - before, 3000u);
    EXPECT_EQ(QxStreamGetLastError(s), -2);
    // The record's own receive: a time-out without data is success with 0 bytes.
    uint32_t size = sizeof buffer;
    // The record's receive with 500 ms gives kScktOk with size 0, bringing the total to 3500.
    EXPECT_EQ(QX_ScktReceive(SocketStreamRecord(s), buffer, &size, 500), kScktOk);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(clock.elapsed() - before, 3500u);
    size = sizeof buffer;
    // A time-out of 0 polls once and advances the clock by nothing.
    EXPECT_EQ(QX_ScktReceive(SocketStreamRecord(s), buffer, &size, 0), kScktOk);  // 0: looks once
    EXPECT_EQ(clock.elapsed() - before, 3500u);
    QxStreamDestroy(s);
}

TEST_F(Sockets, TheCancelKeyEndsAReadWithoutTimeLimit) {
    Peer peer({"silent"});
    QxVirtualClock clock;
    QxClockScope scope(clock);
    QxStream* s = Open(peer.port("silent"), 0);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    QX_KeybScriptPush(0xFF1B);  // Escape
    uint8_t buffer[16];
    // Escape ends a read that has no time limit. It returns -1, marks the record aborted (result
    // code -1), and leaves the stream reporting -255 as available.
    EXPECT_EQ(SocketStreamRead(buffer, sizeof buffer, s), -1);
    EXPECT_EQ(SocketStreamRecord(s)->status, kScktStatusAborted);
    EXPECT_EQ(SocketStreamGetResultCode(SocketStreamRecord(s)->status), -1);
    EXPECT_EQ(SocketStreamAvailable(s), -255);
    QxStreamDestroy(s);
}

TEST_F(Sockets, OtherKeysAreReadAndTheWaitGoesOn) {
    Peer peer({"silent"});
    QxVirtualClock clock;
    QxClockScope scope(clock);
    QxStream* s = Open(peer.port("silent"), 5000);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    // A key other than Escape is taken from the script, leaving it empty, and the read still runs
    // its full 5000 ms.
    QX_KeybScriptPush('1');
    const uint64_t before = clock.elapsed();
    uint8_t buffer[16];
    EXPECT_EQ(SocketStreamRead(buffer, sizeof buffer, s), -2);
    EXPECT_EQ(clock.elapsed() - before, 5000u);
    EXPECT_EQ(QX_KeybScriptPending(), 0);
    QxStreamDestroy(s);
}

TEST_F(Sockets, AStopEndsAReadAtOnce) {
    Peer peer({"silent"});
    QxStream* s = Open(peer.port("silent"), 0);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SocketWaitConnection(s));
    // With the stop flag set, a read with no time limit returns -1 at once instead of waiting for
    // data.
    QX_StopSet(true);
    uint8_t buffer[16];
    EXPECT_EQ(SocketStreamRead(buffer, sizeof buffer, s), -1);
    QX_StopSet(false);
    QxStreamDestroy(s);
}

TEST_F(Sockets, ARefusedConnectionIsStatusOne) {
    // FreePort gives a port with nobody listening on it, so the connection is refused.
    const uint16_t nobody = commtest::FreePort();
    int32_t code = 99;
    QxStream* s = Open(nobody, 1000, false, &code);
    ASSERT_NE(s, nullptr);  // the attempt is under way when the stream is made
    // The wait fails, the record holds kScktStatusConnectFailed, and the stream's last error is
    // -255.
    EXPECT_FALSE(SocketWaitConnection(s));
    EXPECT_EQ(SocketStreamRecord(s)->status, kScktStatusConnectFailed);
    EXPECT_EQ(QxStreamGetLastError(s), -255);
    QxStreamDestroy(s);
}

TEST_F(Sockets, HostNamesAndAddressZeroMakeNoStream) {
    int32_t code = 99;
    // A host name instead of a dotted address makes no stream but leaves result code 0. Address 0
    // makes neither a connecting nor a listening record.
    EXPECT_EQ(SocketCreateStream("localhost", 80, 6, 0, false, nullptr, nullptr, nullptr, &code, false), nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QX_ScktConnect(6, 0, 80), nullptr);
    EXPECT_EQ(QX_ScktListen(6, 0), nullptr);
}

TEST_F(Sockets, ASecureStreamCannotBeSetUpWithoutTheTlsLayer) {
    Peer peer({"echo"});
    int32_t code = 99;
    // Asking for TLS gives no stream and code -1003, the result code of status 8. No socket is
    // left in the host table.
    EXPECT_EQ(SocketCreateStream("127.0.0.1", peer.port("echo"), 6, 0, true, nullptr, nullptr, nullptr, &code, false),
              nullptr);
    EXPECT_EQ(code, -1003);
    EXPECT_EQ(PCWin_ScktConnected(), 0);  // the socket went with the record
}

// ---- the host table and the status ----

TEST_F(Sockets, TheHostTableShowsConnectedSocketsAndClosesNoRecordsSocket) {
    Peer peer({"echo", "closeafter:0"});
    EXPECT_EQ(PCWin_ScktConnected(), 0);
    QxStream* s = Open(peer.port("echo"), 2000);
    ASSERT_TRUE(SocketWaitConnection(s));
    // One connected socket shows as 1 in the table. After the security notice it shows as 3, and
    // destroying the stream clears it to 0.
    EXPECT_EQ(PCWin_ScktConnected(), 1);
    QX_ScktNotifySecurity(SocketStreamRecord(s), true);
    EXPECT_EQ(PCWin_ScktConnected(), 3);
    QX_ScktNotifySecurity(SocketStreamRecord(s), false);
    QxStreamDestroy(s);
    EXPECT_EQ(PCWin_ScktConnected(), 0);

    // A peer that closed: the table's look says "not connected" but leaves
    // the record's socket to the record.
    QxStream* closing = Open(peer.port("closeafter"), 2000);
    ScktRecord* record = SocketStreamRecord(closing);
    // Waits up to 2 s, in 10 ms steps, for the peer's close to be seen on the socket.
    for (int i = 0; i < 200 && QX_ScktDetectConnection(record->socket); ++i) QX_Wait(10);
    EXPECT_EQ(PCWin_ScktConnected(), 0);
    // The table's check leaves the descriptor open. Only QX_ScktStatus on the record closes it and
    // sets it to -1.
    EXPECT_GE(record->socket, 0);
    EXPECT_EQ(QX_ScktStatus(record, 2), kScktStatusNotConnected);
    EXPECT_EQ(record->socket, -1);  // the record's own check closes it
    QxStreamDestroy(closing);
}

TEST_F(Sockets, ANinthSocketWorksButIsNotInTheTable) {
    Peer peer({"echo"});
    std::vector<QxStream*> streams;
    for (int i = 0; i < 9; ++i) {
        streams.push_back(Open(peer.port("echo"), 2000));
        ASSERT_TRUE(SocketWaitConnection(streams.back()));
    }
    // With the first eight gone the table shows 0, yet the ninth stream still exchanges data: it
    // is connected but not counted.
    for (int i = 0; i < 8; ++i) QxStreamDestroy(streams[i]);
    EXPECT_EQ(PCWin_ScktConnected(), 0);
    const uint8_t hello[] = "hello";
    EXPECT_EQ(SocketStreamWrite(hello, 5, streams[8]), 5);
    std::vector<uint8_t> back;
    EXPECT_EQ(ReadExactly(streams[8], &back, 5), 5);
    QxStreamDestroy(streams[8]);
}

TEST_F(Sockets, StatusFlagsAskTheDataLinkAndTheConnection) {
    Peer peer({"echo"});
    // A null record counts as not connected.
    EXPECT_EQ(QX_ScktStatus(nullptr, 3), kScktStatusNotConnected);
    QxStream* s = Open(peer.port("echo"), 2000);
    ASSERT_TRUE(SocketWaitConnection(s));
    DataLinkReset();
    // Flag 1 checks the data link and stores kScktStatusLinkDown in the record. Flags 2 and 0 give
    // 0 for the connected socket.
    EXPECT_EQ(SocketStatus(s, 1), kScktStatusLinkDown);  // no data link is up
    EXPECT_EQ(SocketStatus(s, 2), 0);
    EXPECT_EQ(SocketStatus(s, 0), 0);
    EXPECT_EQ(SocketStreamRecord(s)->status, kScktStatusLinkDown);
    QxStream* blob = LBLOB_CreateStreamDefault();
    // A blob stream is not a socket stream: it is reported as not connected and cannot be
    // disconnected.
    EXPECT_EQ(SocketStatus(blob, 2), kScktStatusNotConnected);
    EXPECT_FALSE(SocketDisconnect(blob));
    QxStreamDestroy(blob);
    QxStreamDestroy(s);
}

TEST_F(Sockets, AFlushOfTheReadSideDropsWaitingBytes) {
    Peer peer({"closeafter:100"});
    QxStream* s = Open(peer.port("closeafter"), 2000);
    ASSERT_TRUE(SocketWaitConnection(s));
    ScktRecord* record = SocketStreamRecord(s);
    pollfd p{record->socket, POLLIN, 0};
    // Waits until the peer's bytes have arrived, so the flush has something to drop.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(SocketStreamFlush(1, s), 0);
    uint8_t buffer[200];
    // The flushed bytes are gone, so the read sees only the peer's close.
    EXPECT_EQ(SocketStreamRead(buffer, sizeof buffer, s), QX_STREAM_E_READ);  // nothing left, then the close
    QxStreamDestroy(s);
}

TEST_F(Sockets, AUdpRecordIsConnectedOnceMade) {
    // A record made with protocol 1 counts as connected as soon as it exists. A send to a port
    // with no listener still gives kScktOk for all 3 bytes.
    ScktRecord* record = QX_ScktConnect(1, kLoopback, commtest::FreePort());
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(QX_ScktConnected(record));
    const uint8_t bytes[] = {1, 2, 3};
    uint32_t length = 3;
    EXPECT_EQ(QX_ScktSend(record, bytes, &length), kScktOk);
    EXPECT_EQ(length, 3u);
    // Disconnecting through the pointer's address also sets the caller's pointer to null.
    QX_ScktDisconnect(&record);
    EXPECT_EQ(record, nullptr);
}

TEST_F(Sockets, AListeningStreamAcceptsItsFirstCaller) {
    const uint16_t port = commtest::FreePort();
    // The listening record is expected to report protocol 6 even though 17 is passed. Its time-out
    // is kSocketListenTimeoutMs.
    QxStream* s = SocketStreamListen(17, port);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(QxStreamGetTimeout(s), kSocketListenTimeoutMs);
    EXPECT_EQ(SocketStreamRecord(s)->protocol, 6);
    EXPECT_TRUE(SocketStreamRecord(s)->listening);
    Peer client({"client:" + std::to_string(port)});
    bool accepted = false;
    // Polls for up to about 5 s. An available count of 0 means the caller was accepted, which
    // clears the listening flag and stores the caller's loopback address.
    for (int i = 0; i < 500 && !accepted; ++i) {
        accepted = SocketStreamAvailable(s) == 0;
        if (!accepted) QX_Wait(10);
    }
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(SocketStreamRecord(s)->listening);
    EXPECT_EQ(SocketStreamRecord(s)->address, kLoopback);
    std::vector<uint8_t> got;
    // The client sends "ping", expects "pong", and then answers "ok".
    ASSERT_EQ(ReadExactly(s, &got, 4), 4);
    EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
    EXPECT_EQ(SocketStreamWrite(reinterpret_cast<const uint8_t*>("pong"), 4, s), 4);
    ASSERT_EQ(ReadExactly(s, &got, 2), 2);
    EXPECT_EQ(std::string(got.begin(), got.end()), "ok");
    QxStreamDestroy(s);
}

TEST_F(Sockets, StatusesTurnIntoResultCodes) {
    // The result code for each status from 0 to 8, indexed by status. For example, status 1 gives
    // -255 and status 8 gives -1003.
    const int32_t expected[] = {0, -255, -1, -2, 0, 0, -1001, -1002, -1003};
    for (int32_t status = 0; status <= 8; ++status)
        EXPECT_EQ(SocketStreamGetResultCode(status), expected[status]) << status;
}

}  // namespace
