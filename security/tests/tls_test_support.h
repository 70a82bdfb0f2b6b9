// Scaffolding of the TLS tests: the openssl s_server peers of tls_peers.py
// (certificates made once per build tree, in QX_TLS_CERTS) and the
// simulated Wi-Fi that TLS needs up.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "comm/comm_links.h"
#include "core/qx_mem.h"
#include "typed/typed_value.h"

namespace tlstest {

// `python3 tls_peers.py serve DIR NAME...`: the servers live while its stdin is open.
class Servers {
public:
    Servers(const std::string& folder, const std::string& names) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string command = "exec python3 " QX_TLS_PEERS " serve " + folder + " " + names;
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        for (size_t at = 0; (at = line.find('"', at)) != std::string::npos;) {
            const size_t end = line.find('"', at + 1);
            if (end == std::string::npos) break;
            ports_[line.substr(at + 1, end - at - 1)] =
                static_cast<uint16_t>(std::atoi(line.c_str() + line.find(':', end) + 1));
            at = line.find(',', end);
            if (at == std::string::npos) break;
        }
    }
    ~Servers() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    uint16_t port(const std::string& name) const {
        auto it = ports_.find(name);
        return it == ports_.end() ? 0 : it->second;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::map<std::string, uint16_t> ports_;
};

// Made once per build tree (tls_peers.py renames them into place).
inline const std::string& CertFolder() {
    static const std::string folder = QX_TLS_CERTS;
    return folder;
}

// Connects the simulated Wi-Fi ("REDE-01"); the keys "wifi.support=1" and
// "wifi.available.net=3" must be set. The link's blocks stay until Free.
class WifiUp {
public:
    bool connect() {
        link_ = WifiLink{};
        if (!QX_MemMAlloc(&link_.ssid, 8)) return false;
        std::strcpy(link_.ssid, "REDE-01");
        link_.password = static_cast<TCrypt*>(TypeCreate(QX_TYPE_CRYPT));
        if (!link_.password || !CryptSet(link_.password, reinterpret_cast<const uint8_t*>("01010101"), 8)) return false;
        link_.waitFlag = 1;
        link_.timeout = 30000;
        return QX_WFConnect(nullptr, &link_) && DataLinkConnected();
    }
    void free() {
        QX_MemFree(&link_.ssid);
        TypeDestroy(QX_TYPE_CRYPT, &link_.password);
    }

private:
    WifiLink link_{};
};

}  // namespace tlstest
