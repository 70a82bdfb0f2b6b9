// The secure channel built with every trace family on: its log lines tell
// the packets and the handshake's steps, and never carry the session key,
// K or the data, in hexadecimal or as raw bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "security/secure_channel.h"

namespace {

// Every line the sink receives, in order; static so the capture-free sink lambda can reach it, and
// cleared at the start of the test.
std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
}

// Only the first function keeps anything: it appends each log line to lines(). The other three
// return 0 whatever they are given.
const QxLogSink kSink{[](const char* line) { lines().emplace_back(line); }, [](int32_t) { return int32_t{0}; },
                      [](int32_t, int32_t, int) { return int32_t{0}; }, [](int32_t, void*, uint32_t) { return int32_t{0}; }};

// A scripted host: bytes is what the channel reads, in order, and at is how many of them have been
// read.
struct Host {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

// Serves up to length bytes from at onward, then 0 once the script is spent. For example, a
// 24-byte script read with length 100 gives 24, then 0.
int32_t hostRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    auto* host = static_cast<Host*>(stream->specific);
    const size_t n = std::min<size_t>(length, host->bytes.size() - host->at);
    if (n) std::memcpy(buffer, host->bytes.data() + host->at, n);
    host->at += n;
    return static_cast<int32_t>(n);
}
// Accepts and discards every byte, so the packets the channel sends show only through the log.
int32_t hostWrite(const uint8_t*, uint32_t length, QxStream*) { return static_cast<int32_t>(length); }
int32_t hostFlush(int32_t, QxStream*) { return 0; }
void hostClose(QxStream* stream) { stream->specific = nullptr; }

// Triple DES in ECB mode over one 16-byte block with no padding. The 16-byte key becomes 24 by
// repeating its first 8 bytes, so the third key part equals the first.
std::vector<uint8_t> ecb(const uint8_t* key16, const uint8_t* data16) {
    uint8_t key[24];
    std::memcpy(key, key16, 16);
    std::memcpy(key + 16, key16, 8);
    std::vector<uint8_t> out(32);
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data16, 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

// Two hex digits per byte, high nibble first; digits picks lowercase or uppercase.
std::string hex(const uint8_t* b, size_t n, const char* digits) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

TEST(SecureChannelTrace, TheLogTellsThePacketsButNoKeyOrData) {
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    lines().clear();
    LogSetSink(&kSink);
    // A resumption (its key known here) carrying secret data, then a Data
    // packet sent; then a fresh handshake aborted twice.
    uint8_t session[kChannelSessionSize];
    // Each session byte is distinct and known (0xA0, 0xA1, ...), so any slice of it can be
    // searched for in the log.
    for (uint32_t i = 0; i < sizeof session; ++i) session[i] = static_cast<uint8_t>(0xA0 + i);
    const uint8_t* challenge = session + 4;
    const uint8_t* key = session + 20;
    Host host;
    // The host's answer to the resumption: the challenge enciphered under the session's key.
    const std::vector<uint8_t> proof = ecb(key, challenge);
    // A 4-byte header announcing 20 body bytes, which are the 16-byte proof and the 4 bytes
    // appended after it.
    host.bytes = {135, 1, 0, 20};
    host.bytes.insert(host.bytes.end(), proof.begin(), proof.end());
    host.bytes.insert(host.bytes.end(), {0, 0, 0, 9});
    QxStream* transport = QxStreamCreate(hostWrite, hostRead, hostFlush, QxStreamMalloc, hostClose, &host);
    SecMachine* machine = SecCreateMachineFromSession(session);
    QxStream* channel = SecCreateMachineStream(machine, transport);
    ASSERT_NE(channel, nullptr);
    // The channel now owns the machine, so destroying the channel frees it; the transport is
    // destroyed separately.
    SecStreamOwnMachine(channel);
    const char secret[] = "4111111111111111";
    EXPECT_EQ(QxStreamWrite(channel, secret, 16), 16);
    EXPECT_EQ(QxStreamWrite(channel, secret, 16), 16);
    QxStreamDestroy(channel);
    QxStreamDestroy(transport);

    Host aborts;
    // Two identical 5-byte packets of type 255, which drive the abort and retry path logged below.
    aborts.bytes = {255, 1, 0, 1, 1, 255, 1, 0, 1, 1};
    transport = QxStreamCreate(hostWrite, hostRead, hostFlush, QxStreamMalloc, hostClose, &aborts);
    machine = SecCreateMachine(1);
    channel = SecCreateMachineStream(machine, transport);
    SecStreamOwnMachine(channel);
    // The handshake never completes, so nothing of the data is written.
    EXPECT_EQ(QxStreamWrite(channel, secret, 16), 0);
    QxStreamDestroy(channel);
    QxStreamDestroy(transport);
    LogSetSink(nullptr);

    std::string all;
    for (const std::string& line : lines()) all += line + "\n";
    EXPECT_NE(all.find("SecChannel: sending type 134 version 3, 54 body bytes"), std::string::npos) << all;
    EXPECT_NE(all.find("SecChannel: received type 135 version 1, 20 body bytes"), std::string::npos) << all;
    EXPECT_NE(all.find("SecChannel: handshake done"), std::string::npos) << all;
    EXPECT_NE(all.find("SecChannel: sending type 133 version 3, 18 body bytes"), std::string::npos) << all;
    EXPECT_NE(all.find("SecChannel: host aborted, retrying with version 1 headers"), std::string::npos) << all;
    for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
        EXPECT_EQ(all.find(hex(key, 16, digits)), std::string::npos);
        // A 4-byte prefix catches a dump that shows only part of the key.
        EXPECT_EQ(all.find(hex(key, 4, digits)), std::string::npos);  // not even a part
    }
    // The key as raw bytes, not only as hex.
    EXPECT_EQ(all.find(std::string(reinterpret_cast<const char*>(key), 16)), std::string::npos);
    EXPECT_EQ(all.find("4111111111111111"), std::string::npos);
    // The data's first 4 bytes in hex.
    EXPECT_EQ(all.find(hex(reinterpret_cast<const uint8_t*>(secret), 4, "0123456789abcdef")), std::string::npos);
}

}  // namespace
