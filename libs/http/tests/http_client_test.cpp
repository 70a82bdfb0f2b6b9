// The HTTP client over a stream in memory: the Digest vectors of RFC 2617
// and RFC 7616, URLs, request texts the client refuses, and the response
// parser's framings and limits. (The exchanges with a real peer are the
// module's script tests, tests/run_http_peer_tests.py.)
#include <gtest/gtest.h>

#include <string>

#include "core/qx_mem.h"
#include "libs/http/http_client.h"
#include "libs/storage/stream_module.h"
#include "storage/qx_stream.h"

namespace {

// A stream that answers reads from `input` (at most `piece` bytes a read,
// 0 at the end) and keeps what is written.
struct Memory {
    std::string input;
    size_t at = 0;
    size_t piece = 7;
    std::string written;
};

int32_t memoryRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    auto* m = static_cast<Memory*>(QxGetStreamSpecificCfg(stream));
    const size_t n = std::min({static_cast<size_t>(length), m->piece, m->input.size() - m->at});
    m->input.copy(reinterpret_cast<char*>(buffer), n, m->at);
    m->at += n;
    return static_cast<int32_t>(n);
}

int32_t memoryWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    static_cast<Memory*>(QxGetStreamSpecificCfg(stream))->written.append(reinterpret_cast<const char*>(data), length);
    return static_cast<int32_t>(length);
}

int32_t memoryFlush(int32_t, QxStream*) { return 0; }
void memoryClose(QxStream*) {}

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        peer_ = QxStreamCreate(memoryWrite, memoryRead, memoryFlush, QxStreamMalloc, memoryClose, &wire_);
        out_ = QxStreamCreate(memoryWrite, memoryRead, memoryFlush, QxStreamMalloc, memoryClose, &body_);
        ASSERT_TRUE(peer_ && out_);
    }
    void TearDown() override {
        QxStreamDestroy(peer_);
        QxStreamDestroy(out_);
    }
    // A GET of http://h/ answered by `response`; the last code of the body reads.
    int32_t Exchange(const std::string& response, uint32_t piece = 2048) {
        wire_.input = response;
        HttpClient client(peer_);
        int32_t code = client.send("http://h/", nullptr, 0);
        if (code == kHttpOk) code = client.receiveHeaders();
        while (code == kHttpOk) code = client.readBody(out_, piece);
        status_ = client.status();
        received_ = client.received();
        return code;
    }

    Memory wire_, body_;
    QxStream* peer_ = nullptr;
    QxStream* out_ = nullptr;
    int32_t status_ = 0;
    uint32_t received_ = 0;
};

TEST(HttpDigest, TheVectorsOfRfc2617AndRfc7616) {
    HttpDigestInput rfc2617{"Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                            "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "00000001", "auth", "MD5", ""};
    EXPECT_EQ(HttpDigestResponse(rfc2617), "6629fae49393a05397450978507c4ef1");
    HttpDigestInput rfc7616{"Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
                            "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                            "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "00000001", "auth", "MD5", ""};
    EXPECT_EQ(HttpDigestResponse(rfc7616), "8ca523f5e9506fed4657c9700eebdbec");
}

TEST(HttpUrls, PartsAndRefusals) {
    struct Case {
        const char* text;
        bool ok;
        bool secure;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://example.com", true, false, "example.com", 80, "/"},
        {"https://10.0.0.1:8443/a/b?c=d", true, true, "10.0.0.1", 8443, "/a/b?c=d"},
        {"HTTP://h?x", true, false, "h", 80, "/?x"},
        {"ftp://h/", false, false, "", 0, ""},
        {"http://", false, false, "", 0, ""},
        {"http://h:0/", false, false, "", 0, ""},
        {"http://h:65536/", false, false, "", 0, ""},
        {"http://h:/", false, false, "", 0, ""},
        {"http://u:p@h/", false, false, "", 0, ""},
        {"http://h/a b", false, false, "", 0, ""},
        {"http://h/\r\nX: y", false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        HttpUrl url;
        EXPECT_EQ(HttpParseUrl(c.text, &url), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
    }
    EXPECT_FALSE(HttpParseUrl(std::string("http://h/\0x", 11), nullptr));
    HttpUrl url;
    EXPECT_FALSE(HttpParseUrl(std::string("http://h/\0x", 11), &url));
}

TEST_F(Http, HeadersWithLineBreaksOrNulAreRefused) {
    HttpClient client(peer_);
    EXPECT_TRUE(client.addHeader("X-Ok", "value with spaces"));
    EXPECT_FALSE(client.addHeader("X-A", "a\r\nInjected: 1"));
    EXPECT_FALSE(client.addHeader("X-B", "a\nb"));
    EXPECT_FALSE(client.addHeader("X-C", std::string("a\0b", 3)));
    EXPECT_FALSE(client.addHeader("X-D\r\nE", "v"));
    EXPECT_FALSE(client.addHeader("", "v"));
    EXPECT_FALSE(client.addHeader("Bad Name", "v"));
    EXPECT_FALSE(client.addHeader("Bad:Name", "v"));
    EXPECT_EQ(client.send("http://h/\r\nX: y", nullptr, 0), kHttpBadUrl);
    EXPECT_EQ(wire_.written, "");
    ASSERT_EQ(client.send("http://h:8080/p", nullptr, 0), kHttpOk);
    EXPECT_EQ(wire_.written,
              "GET /p HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)\r\n"
              "Connection: Keep-Alive\r\nContent-Type: application/json\r\nX-Ok: value with spaces\r\n\r\n");
}

TEST_F(Http, ARequestWithABodyAndTheScriptsOwnHeaders) {
    HttpClient client(peer_);
    client.setVerb(HttpVerb::Post);
    ASSERT_TRUE(client.addHeader("Content-Type", "text/plain"));
    ASSERT_TRUE(client.addHeader("User-Agent", "T"));
    const std::string body = "a=1";
    ASSERT_EQ(client.send("http://h/", reinterpret_cast<const uint8_t*>(body.data()), 3), kHttpOk);
    EXPECT_EQ(wire_.written,
              "POST / HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n"
              "Content-Type: text/plain\r\nUser-Agent: T\r\n\r\na=1");
}

TEST_F(Http, BodiesByTheirFraming) {
    struct Case {
        const char* name;
        std::string response;
        int32_t code;
        std::string body;
        int32_t status;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", kHttpEnd, "hello", 200},
        {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", kHttpEnd, "", 200},
        {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", kHttpEnd,
         "ok", 200},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", kHttpEnd, "", 204},
        {"lone LF lines", "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi", kHttpEnd, "hi", 200},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", kHttpEnd,
         "x", 201},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n"
                    "0\r\nTrailer: t\r\n\r\n", kHttpEnd, "hello0123456789", 200},
        {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", kHttpEnd, "until the end", 200},
        {"other coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", kHttpEnd, "zz", 200},
        {"short length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", kHttpReadFailed, "abc", 200},
        {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", kHttpBadHeaders,
         "", 200},
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc", kHttpBadHeaders, "", 200},
        {"length 2^31", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", kHttpBadHeaders, "", 200},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", kHttpBadHeaders, "", 200},
        {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000005\r\nhello\r\n",
         kHttpBadBody, "", 200},
        {"chunk size 2^31", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", kHttpBadBody, "", 200},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", kHttpBadBody, "", 200},
        {"chunk without its CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n", kHttpBadBody,
         "ab", 200},
        {"bad status line", "HTTP/2 200 OK\r\n\r\n", kHttpBadHeaders, "", 0},
        {"status not digits", "HTTP/1.1 2x0 OK\r\n\r\n", kHttpBadHeaders, "", 0},
        {"header without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", kHttpBadHeaders, "", 0},
        {"folded header", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", kHttpBadHeaders, "", 0},
        {"header line too long", "HTTP/1.1 200 OK\r\nA: " + std::string(kHttpMaxLine, 'a') + "\r\n\r\n",
         kHttpBadHeaders, "", 0},
        {"endless header line", "HTTP/1.1 200 OK\r\nA: " + std::string(3 * kHttpMaxLine, 'a'), kHttpBadHeaders, "", 0},
        {"ends inside the headers", "HTTP/1.1 200 OK\r\nA: b\r\n", kHttpReadFailed, "", 0},
    };
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (size_t i = 0; i <= kHttpMaxHeaders; ++i) many += "H" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire_ = Memory{};
        body_ = Memory{};
        EXPECT_EQ(Exchange(c.response), c.code);
        EXPECT_EQ(body_.written, c.body);
        EXPECT_EQ(status_, c.status);
        EXPECT_EQ(received_, c.body.size());
    }
    wire_ = Memory{};
    EXPECT_EQ(Exchange(many), kHttpBadHeaders);
}

TEST_F(Http, TheBodyComesInPiecesOfTheAskedSize) {
    wire_.piece = 4096;
    HttpClient client(peer_);
    wire_.input = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Token: first second\r\n\r\n0123456789";
    ASSERT_EQ(client.send("http://h/", nullptr, 0), kHttpOk);
    ASSERT_EQ(client.receiveHeaders(), kHttpOk);
    EXPECT_EQ(client.announcedLength(), 10u);
    EXPECT_EQ(client.readBody(out_, 4), kHttpOk);
    EXPECT_EQ(client.received(), 4u);
    EXPECT_EQ(client.readBody(out_, 4), kHttpOk);
    EXPECT_EQ(client.readBody(out_, 4), kHttpEnd);
    EXPECT_EQ(client.readBody(out_, 4), kHttpEnd);
    EXPECT_EQ(body_.written, "0123456789");
    std::string token;
    EXPECT_TRUE(client.headerToken("x-token", &token));
    EXPECT_EQ(token, "first");
    EXPECT_FALSE(client.headerToken("Absent", &token));
}

TEST_F(Http, CredentialsLongerThanSixteenCharactersAreRefused) {
    HttpClient client(peer_);
    EXPECT_TRUE(client.setCredentials("0123456789abcdef", "p", ""));
    EXPECT_FALSE(client.setCredentials("0123456789abcdefg", "p", ""));
    EXPECT_FALSE(client.setCredentials("u", "0123456789abcdefg", ""));
    EXPECT_TRUE(client.setCredentials("u", "p", std::string(300, 't')));
}

TEST_F(Http, BasicAnswersTheChallengeOnTheSameStream) {
    HttpClient client(peer_);
    client.setScheme(HttpAuth::Basic);
    ASSERT_TRUE(client.setCredentials("Aladdin", "open sesame", ""));
    wire_.input = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 4\r\n\r\nnope"
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ASSERT_EQ(client.send("http://h/", nullptr, 0), kHttpOk);
    ASSERT_EQ(client.receiveHeaders(), kHttpOk);
    EXPECT_EQ(client.status(), 200);
    EXPECT_NE(wire_.written.find("\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"), std::string::npos);
    int32_t code = kHttpOk;
    for (int i = 0; i < 10 && code == kHttpOk; ++i) code = client.readBody(out_, 100);
    EXPECT_EQ(code, kHttpEnd);
    EXPECT_EQ(body_.written, "ok");
}

TEST_F(Http, AFirstAnswerThatIsNotAChallengeFailsTheAuthorisation) {
    HttpClient client(peer_);
    client.setScheme(HttpAuth::Digest);
    ASSERT_TRUE(client.setCredentials("u", "p", ""));
    wire_.input = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(client.send("http://h/", nullptr, 0), kHttpAuthFailed);
    wire_ = Memory{};
    wire_.input = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512\r\n"
                  "Content-Length: 0\r\n\r\n";
    HttpClient other(peer_);
    other.setScheme(HttpAuth::Digest);
    EXPECT_EQ(other.send("http://h/", nullptr, 0), kHttpAuthFailed);
}

TEST_F(Http, BearerCarriesTheTokenFromTheStart) {
    HttpClient client(peer_);
    client.setScheme(HttpAuth::Bearer);
    ASSERT_TRUE(client.setCredentials("", "", "mF_9.B5f-4.1JqM"));
    ASSERT_EQ(client.send("http://h/", nullptr, 0), kHttpOk);
    EXPECT_NE(wire_.written.find("\r\nAuthorization: Bearer mF_9.B5f-4.1JqM\r\n"), std::string::npos);
    HttpClient broken(peer_);
    broken.setScheme(HttpAuth::Bearer);
    ASSERT_TRUE(broken.setCredentials("", "", "a\r\nX: y"));
    EXPECT_EQ(broken.send("http://h/", nullptr, 0), kHttpAuthFailed);
}

}  // namespace
