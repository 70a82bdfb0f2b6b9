// TLS handshake time, full against resumed: secure socket streams to an
// `openssl s_server` on 127.0.0.1 (tls_peers.py starts it with certificates
// made for the run), each connection set up, its handshake completed and
// closed while up (which saves its session). The time measured is the wait
// for the connection: the TCP connection's completion and the handshake. "Full" empties the session
// cache before each connection; "resumed" keeps it, so every connection
// after the first offers the saved session.
//
//   qx_tls_handshake_bench TLS_PEERS.py CERT_DIR [count]
//
// Prints the median and mean time per connection of each kind and the ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comm/comm_links.h"
#include "comm/comm_socket.h"
#include "comm/comm_socket_stream.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "security/qx_tls.h"
#include "typed/typed_value.h"

namespace {

struct Stats {
    double median, mean;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return {v[v.size() / 2], sum / static_cast<double>(v.size())};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: qx_tls_handshake_bench TLS_PEERS.py CERT_DIR [count]\n");
        return argc < 3 ? 2 : 0;
    }
    const int count = argc > 3 ? std::atoi(argv[3]) : 200;
    char* absolute = realpath(argv[2], nullptr);  // the run moves to a folder of its own
    const std::string certs = absolute ? absolute : argv[2];
    std::free(absolute);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execlp("python3", "python3", argv[1], "serve", certs.c_str(), "good", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const size_t colon = line.find(':');
    const auto port = static_cast<uint16_t>(colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1));
    if (!port) {
        std::fprintf(stderr, "qx_tls_handshake_bench: the s_server peer did not start\n");
        return 1;
    }

    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    char folder[] = "/tmp/qx-tls-bench-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return 1;
    std::ofstream("config.ini") << "[General]\nskinName=none\n[ApplicationData]\nwifi.support=1\nwifi.available.net=3\n";
    QX_SetConfigFileName(nullptr);
    QX_SystemKeysForget();
    PCWin_ScktInit();
    QX_LinksInit();
    QX_TLSInit();
    QxServices services{};
    QX_TLSServices(&services);
    QX_InstallServices(services);
    WifiLink link{};
    QX_MemMAlloc(&link.ssid, 8);
    std::strcpy(link.ssid, "REDE-01");
    link.password = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
    CryptSet(link.password, reinterpret_cast<const uint8_t*>("01010101"), 8);
    link.waitFlag = 1;
    if (!QX_WFConnect(nullptr, &link)) return 1;

    const std::string ca = certs + "/ca.pem";
    auto connectOnce = [&](bool* reused) {
        QxStream* s = SocketCreateStream("127.0.0.1", port, 6, 10000, true, ca.c_str(), "localhost", "", nullptr,
                                         false);
        const auto start = std::chrono::steady_clock::now();
        const bool up = s && SocketWaitConnection(s);
        const auto end = std::chrono::steady_clock::now();
        if (!up) {
            std::fprintf(stderr, "qx_tls_handshake_bench: a handshake failed (status %d)\n",
                         s ? SocketStreamRecord(s)->status : -1);
            std::exit(1);
        }
        *reused = QX_TLSSessionReused(SocketStreamRecord(s));
        QxStreamDestroy(s);
        return std::chrono::duration<double, std::milli>(end - start).count();
    };
    std::vector<double> full, resumed;
    int reusedCount = 0;
    bool reused = false;
    for (int i = 0; i < count; ++i) {
        QX_TLSFreeSessionCache();
        full.push_back(connectOnce(&reused));
        if (reused) reusedCount = -1000000;
    }
    connectOnce(&reused);  // saves the session the next ones resume
    for (int i = 0; i < count; ++i) {
        resumed.push_back(connectOnce(&reused));
        reusedCount += reused;
    }
    const Stats f = stats(full), r = stats(resumed);
    std::printf("| Handshake | connections | median (ms) | mean (ms) |\n|---|---:|---:|---:|\n");
    std::printf("| full | %d | %.3f | %.3f |\n", count, f.median, f.mean);
    std::printf("| resumed | %d (%d resumed) | %.3f | %.3f |\n", count, reusedCount, r.median, r.mean);
    std::printf("\nfull / resumed (median): %.2f\n", f.median / r.median);
    QX_TLSFreeSessionCache();
    close(in[1]);
    waitpid(pid, nullptr, 0);
    return reusedCount == count ? 0 : 1;
}
