// The terminal's OpenSSL library context and the algorithms fetched from it
// (see qx_evp.h). Everything is fetched on first use and kept for the life
// of the process: a fetch costs a lookup in the provider tables, and the
// wrappers create contexts often (one per crypt value written or read).
#include "security/qx_evp.h"

#include <openssl/provider.h>

#include <array>
#include <atomic>

namespace {

std::atomic<bool> gLegacyDisabled{false};

struct Algorithms {
    OSSL_LIB_CTX* context = nullptr;
    std::array<EVP_CIPHER*, 10> ciphers{};
    std::array<EVP_MD*, 2> digests{};
};

constexpr const char* kCipherNames[] = {"DES-ECB",     "DES-CBC",     "DES-EDE3-ECB", "DES-EDE3-CBC",
                                        "AES-128-ECB", "AES-128-CBC", "AES-192-ECB",  "AES-192-CBC",
                                        "AES-256-ECB", "AES-256-CBC"};
constexpr const char* kDigestNames[] = {"SHA1", "MD5"};

// The fetched algorithms live as long as the process; OpenSSL keeps its
// own tables until it is unloaded.
const Algorithms& algorithms() {
    static const Algorithms loaded = [] {
        Algorithms a;
        a.context = OSSL_LIB_CTX_new();
        if (!a.context) return a;
        OSSL_PROVIDER_load(a.context, "default");
        OSSL_PROVIDER_load(a.context, "legacy");  // single DES; missing on some systems
        for (size_t i = 0; i < a.ciphers.size(); ++i) a.ciphers[i] = EVP_CIPHER_fetch(a.context, kCipherNames[i], nullptr);
        for (size_t i = 0; i < a.digests.size(); ++i) a.digests[i] = EVP_MD_fetch(a.context, kDigestNames[i], nullptr);
        return a;
    }();
    return loaded;
}

}  // namespace

const EVP_CIPHER* qxEvpCipher(QxEvpCipher which) {
    if ((which == QxEvpCipher::DesEcb || which == QxEvpCipher::DesCbc) && gLegacyDisabled.load()) return nullptr;
    return algorithms().ciphers[static_cast<size_t>(which)];
}

const EVP_MD* qxEvpDigest(QxEvpDigest which) { return algorithms().digests[static_cast<size_t>(which)]; }

void qxEvpDisableLegacyForTests(bool disabled) { gLegacyDisabled.store(disabled); }
