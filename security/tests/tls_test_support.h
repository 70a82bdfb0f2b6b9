// Scaffolding of the TLS tests: the openssl s_server peers of tls_peers.py
// (certificates made once per build tree, in QX_TLS_CERTS), the simulated
// Wi-Fi that TLS needs up, and a fixture that readies the links and TLS.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comm_links.h"
#include "comm/tests/peer_process.h"
#include "comm/comm_socket.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/tests/qx_scratch_dir.h"
#include "security/qx_tls.h"
#include "typed/typed_value.h"

namespace tlstest {

// `python3 tls_peers.py serve DIR NAME...` (names apart by spaces): the
// servers live while it does.
class Servers : public commtest::PeerProcess {
public:
    Servers(const std::string& folder, const std::string& names) : PeerProcess(Arguments(folder, names)) {}

private:
    static std::vector<std::string> Arguments(const std::string& folder, const std::string& names) {
        std::vector<std::string> args{"python3", QX_TLS_PEERS, "serve", folder};
        std::istringstream words(names);
        for (std::string name; words >> name;) args.push_back(name);
        return args;
    }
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

// A fresh arena and scratch folder whose config.ini turns the simulated
// Wi-Fi on, the socket table, the links and TLS with its services; the
// derived fixture's servers() must have the "good" server up. The Wi-Fi
// link's blocks are freed in the tear-down.
class TlsFixture : public ::testing::Test {
protected:
    explicit TlsFixture(const char* scratchPrefix) : dir_(scratchPrefix) {}
    virtual const Servers& servers() = 0;
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(dir_.ok());
        ASSERT_NE(servers().port("good"), 0) << "the s_server peers did not start";
        std::ofstream("config.ini") << "[General]\nskinName=none\n[ApplicationData]\n"
                                       "wifi.support=1\nwifi.available.net=3\n";
        QX_SetConfigFileName(nullptr);
        QX_SystemKeysForget();
        PCWin_ScktInit();
        DataLinkReset();
        QX_LinksInit();
        QX_TLSInit();
    }
    void TearDown() override {
        QX_TLSFreeSessionCache();
        wifi_.free();
        QX_LinksTerm();
        QX_SystemKeysForget();
    }
    static std::string Ca() { return CertFolder() + "/ca.pem"; }

    QxScratchDir dir_;
    QxServicesScope services_{[] {
        QxServices s = QX_Services();
        QX_TLSServices(&s);
        return s;
    }()};
    WifiUp wifi_;
};

}  // namespace tlstest
