// Fuzzes the TLS record path against a hostile server: a real TCP
// connection on 127.0.0.1 whose far end sends the input's bytes (records,
// handshake messages, alerts or garbage) in pieces of the input's choosing
// and then closes or resets, while a secure socket stream does its handshake
// and reads. The handshake must end (on the virtual clock), with a status of
// the record's table, the stream's read must give one of its errors, and
// closing the stream must give back every arena block.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "comm/comm_links.h"
#include "comm/comm_socket.h"
#include "comm/comm_socket_stream.h"
#include "core/qx_clock.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "security/qx_tls.h"
#include "typed/typed_value.h"

namespace {

int gListener = -1;
uint16_t gPort = 0;
std::string gCaFile;

// A self-signed certificate (P-256, SHA-256) as the trusted-certificate file.
std::string makeCaFile(const std::string& folder) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) std::abort();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    const std::string path = folder + "/ca.pem";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || !PEM_write_X509(f, cert)) std::abort();
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return path;
}

bool start() {
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    char folder[] = "/tmp/qx-fuzz-tls-XXXXXX";
    if (!mkdtemp(folder)) std::abort();  // no chdir: libFuzzer keeps its corpus by relative paths
    const std::string config = std::string(folder) + "/config.ini";
    std::ofstream(config) << "[General]\nskinName=none\n[ApplicationData]\nwifi.support=1\nwifi.available.net=3\n";
    QX_SetConfigFileName(config.c_str());
    QX_SystemKeysForget();
    PCWin_ScktInit();
    QX_LinksInit();
    QX_TLSInit();
    static QxServices services = [] {
        QxServices s{};
        QX_TLSServices(&s);
        return s;
    }();
    QX_InstallServices(services);
    // The Wi-Fi up for the whole run: TLS checks the data link while it waits.
    static WifiLink link{};
    if (!QX_MemMAlloc(&link.ssid, 8)) std::abort();
    std::strcpy(link.ssid, "REDE-01");
    link.password = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    if (!link.password || !CryptSet(link.password, reinterpret_cast<const uint8_t*>("01010101"), 8)) std::abort();
    link.waitFlag = 1;
    link.timeout = 30000;
    if (!QX_WFConnect(nullptr, &link)) std::abort();
    gCaFile = makeCaFile(folder);
    gListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (bind(gListener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(gListener, 16) != 0 ||
        getsockname(gListener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        std::abort();
    gPort = ntohs(at.sin_port);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    (void)ready;
    if (size < 2 || size > 1 << 16) return 0;
    const bool reset = data[0] & 1;
    const bool cached = data[0] & 2;
    const char* accepted = data[0] & 4 ? "localhost,other" : "";
    const size_t sendPiece = 1 + data[1] * 29u;
    const uint8_t* payload = data + 2;
    const size_t length = size - 2;

    QxVirtualClock clock;
    QxClockScope scope(clock);
    const uint32_t before = vDinamica;
    int32_t code = 0;
    QxStream* s = SocketCreateStreamFromInt(0x7F000001, gPort, 6, 2000, true, gCaFile.c_str(), "localhost", accepted,
                                            &code, cached);
    if (!s || code != 0) std::abort();
    const int peer = accept4(gListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::abort();
    for (size_t sent = 0; sent < length;) {
        const ssize_t r = send(peer, payload + sent, std::min(sendPiece, length - sent), MSG_NOSIGNAL);
        if (r <= 0) break;
        sent += static_cast<size_t>(r);
    }
    if (reset) {
        linger hard{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(peer);

    const bool connected = SocketWaitConnection(s);
    ScktRecord* record = SocketStreamRecord(s);
    if (!record) std::abort();
    if (!connected && (record->status < 1 || record->status > 7)) std::abort();
    uint8_t buffer[512];
    const int32_t n = QxStreamRead(s, buffer, sizeof buffer);
    if (n > static_cast<int32_t>(sizeof buffer)) std::abort();
    QX_TLSDetectConnection();
    QxStreamDestroy(s);
    QX_TLSFreeSessionCache();
    if (vDinamica != before) std::abort();
    return 0;
}
