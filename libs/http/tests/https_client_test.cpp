// The HTTP client over a TLS socket stream against `openssl s_server -www`
// (the script side of the same is https_peer_tests/, which needs the device
// kinds on the links): a page over HTTPS with a verified certificate, and a
// resumed session on the next connection.
#include <gtest/gtest.h>

#include <fstream>

#include "comm/comm_links.h"
#include "comm/comm_socket.h"
#include "comm/comm_socket_stream.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/tests/qx_scratch_dir.h"
#include "libs/http/http_client.h"
#include "libs/storage/stream_module.h"
#include "security/qx_tls.h"
#include "security/tests/tls_test_support.h"
#include "storage/qx_stream.h"

namespace {

int32_t keepWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    static_cast<std::string*>(QxGetStreamSpecificCfg(stream))->append(reinterpret_cast<const char*>(data), length);
    return static_cast<int32_t>(length);
}
int32_t noRead(uint8_t*, uint32_t, QxStream*) { return -6; }
int32_t noFlush(int32_t, QxStream*) { return 0; }
void noClose(QxStream*) {}

class Https : public tlstest::TlsFixture {
protected:
    Https() : TlsFixture("qx-https") {}
    const tlstest::Servers& servers() override { return servers_; }
    void SetUp() override {
        TlsFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wifi_.connect());
    }
    // GET https://localhost:port/ over a new TLS stream: the page.
    std::string Get(int32_t* code) {
        const std::string ca = Ca();
        const uint16_t port = servers_.port("good");
        QxStream* tls = SocketCreateStream("127.0.0.1", port, 6, 10000, true, ca.c_str(), "localhost", "", nullptr,
                                           true);
        std::string page;
        QxStream* out = QxStreamCreate(keepWrite, noRead, noFlush, QxStreamMalloc, noClose, &page);
        if (!tls || !out) return "(no stream)";
        {
            HttpClient client(tls);
            *code = client.send("https://localhost:" + std::to_string(port) + "/", nullptr, 0);
            if (*code == kHttpOk) *code = client.receiveHeaders();
            while (*code == kHttpOk) *code = client.readBody(out, 2048);
            status_ = client.status();
        }
        QxStreamDestroy(tls);
        QxStreamDestroy(out);
        return page;
    }

    tlstest::Servers servers_{tlstest::CertFolder(), "good"};
    int32_t status_ = 0;
};

TEST_F(Https, APageWithAVerifiedCertificateAndThenAResumedSession) {
    int32_t code = 0;
    const std::string page = Get(&code);
    EXPECT_EQ(code, kHttpEnd);
    EXPECT_EQ(status_, 200);
    EXPECT_NE(page.find("New, TLSv1.2"), std::string::npos) << page.substr(0, 300);
    // s_server closed after the page: that connection saved no session. One
    // closed while up does, and the next page comes over a resumed session.
    const std::string ca = Ca();
    QxStream* tls = SocketCreateStream("127.0.0.1", servers_.port("good"), 6, 10000, true, ca.c_str(), "localhost",
                                       "", nullptr, false);
    ASSERT_TRUE(SocketWaitConnection(tls));
    QxStreamDestroy(tls);
    EXPECT_NE(Get(&code).find("Reused, TLSv1.2"), std::string::npos);
    EXPECT_EQ(code, kHttpEnd);
}

}  // namespace
