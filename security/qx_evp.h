// The OpenSSL algorithms the cipher and digest wrappers use, fetched once.
//
// They come from a library context of the terminal's own, with OpenSSL's
// default provider and, for single DES, its legacy provider. The process's
// default context (which TLS uses, with the system's configuration) is left
// as it is. When the legacy provider cannot be loaded, single DES runs as
// triple DES with three equal keys, which gives the same cipher text.
#pragma once

#include <openssl/evp.h>

enum class QxEvpCipher { DesEcb, DesCbc, DesEde3Ecb, DesEde3Cbc, Aes128Ecb, Aes128Cbc, Aes192Ecb, Aes192Cbc,
                         Aes256Ecb, Aes256Cbc };
enum class QxEvpDigest { Sha1, Md5 };

// The cipher, or null when OpenSSL does not offer it (single DES without
// the legacy provider).
const EVP_CIPHER* qxEvpCipher(QxEvpCipher which);
const EVP_MD* qxEvpDigest(QxEvpDigest which);

// Tests: pretend the legacy provider is missing (single DES then runs as
// triple DES with three equal keys). Call before the first DES context.
void qxEvpDisableLegacyForTests(bool disabled);
