// The secure channel's results against a scripted host: the host's bytes are
// written out by hand (packet by packet) and served to the machine by an
// in-memory transport that keeps everything the terminal sends. Cipher
// values the host would compute come from OpenSSL's EVP directly, not from
// the terminal's cipher wrappers. The live conversations with a real host
// are the script tests of libs/crypto/channel_tests.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/qx_system_keys.h"
#include "security/secure_channel.h"
#include "security/tests/security_test_support.h"

namespace {

using Bytes_ = std::vector<uint8_t>;

// Everything the terminal writes is kept; reads are served from host bytes,
// and once those are used up a read gives 0 and leaves endError as the
// stream's error (0: a plain short read).
struct ScriptedHost {
    Bytes_ toTerminal;
    size_t at = 0;
    Bytes_ fromTerminal;
    int32_t endError = 0;
};

int32_t hostRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    auto* host = static_cast<ScriptedHost*>(stream->specific);
    const size_t n = std::min<size_t>(length, host->toTerminal.size() - host->at);
    if (n == 0 && host->endError) {
        stream->lastError = host->endError;
        return host->endError;
    }
    if (n) std::memcpy(buffer, host->toTerminal.data() + host->at, n);
    host->at += n;
    return static_cast<int32_t>(n);
}

int32_t hostWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    auto* host = static_cast<ScriptedHost*>(stream->specific);
    host->fromTerminal.insert(host->fromTerminal.end(), data, data + length);
    return static_cast<int32_t>(length);
}

int32_t hostFlush(int32_t, QxStream*) { return 0; }
void hostClose(QxStream* stream) { stream->specific = nullptr; }

const Bytes_ kTag = {0x11, 0x22, 0x33, 0x44};

Bytes_ packet(uint8_t type, const Bytes_& body, uint8_t version = 3, const Bytes_& tag = kTag) {
    Bytes_ p = {type, version};
    if (version >= 3) p.insert(p.end(), tag.begin(), tag.end());
    p.push_back(static_cast<uint8_t>(body.size() >> 8));
    p.push_back(static_cast<uint8_t>(body.size()));
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

Bytes_ operator+(Bytes_ a, const Bytes_& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 512-bit odd number with its top bit set: RSA encryption works with any
// such modulus, the host never needs to decipher here.
Bytes_ modulus(size_t n) {
    Bytes_ m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(0x80 + i * 31);
    m[0] |= 0x80;
    m.back() |= 1;
    return m;
}

Bytes_ acceptBody(const Bytes_& mod, const Bytes_& exponent, int lengthSkew = 0) {
    Bytes_ b(2, 0);
    for (uint8_t i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(0x30 + i));  // X
    const size_t declared = mod.size() + lengthSkew;
    b.push_back(static_cast<uint8_t>(declared >> 8));
    b.push_back(static_cast<uint8_t>(declared));
    b.insert(b.end(), mod.begin(), mod.end());
    b.push_back(static_cast<uint8_t>(exponent.size()));
    return b + exponent;
}

const Bytes_ kExponent = {0x01, 0x00, 0x01};

// Triple DES with a 16-byte key as K1 K2 K1, no padding (length whole blocks).
Bytes_ tripleDes(const Bytes_& key, const Bytes_& data, bool cbc, bool encrypt) {
    Bytes_ k24 = key;
    k24.insert(k24.end(), key.begin(), key.begin() + 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb(), nullptr, k24.data(), kSecCbcVector,
                      encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes_ out(data.size() + 8);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

Bytes_ dataPacket(const Bytes_& key, const Bytes_& plain, int lengthSkew = 0) {
    Bytes_ padded = plain;
    padded.resize((plain.size() + 7) / 8 * 8, 0);
    const size_t declared = plain.size() + lengthSkew;
    Bytes_ body = {static_cast<uint8_t>(declared >> 8), static_cast<uint8_t>(declared)};
    return packet(SEC_MSG_DATA, body + tripleDes(key, padded, true, true));
}

const Bytes_ kSessionId = {0, 0, 0, 7};
const Bytes_ kChallenge = Bytes("0102030405060708090a0b0c0d0e0f10");
const Bytes_ kSessionKey = Bytes("6465666768696a6b6c6d6e6f70717273");

class SecureChannelTest : public ArenaTest {
protected:
    void TearDown() override {
        QxStreamDestroy(channel_);
        QxStreamDestroy(transport_);
        ArenaTest::TearDown();
    }

    // A channel over the scripted host; resuming the session above when asked.
    SecMachine* open(const Bytes_& hostBytes, bool resume = false) {
        host_.toTerminal = hostBytes;
        transport_ = QxStreamCreate(hostWrite, hostRead, hostFlush, QxStreamMalloc, hostClose, &host_);
        SecMachine* m = resume ? SecCreateMachineFromSession((kSessionId + kChallenge + kSessionKey).data())
                               : SecCreateMachine(1);
        channel_ = SecCreateMachineStream(m, transport_);
        EXPECT_NE(channel_, nullptr);
        SecStreamOwnMachine(channel_);
        return m;
    }

    int send(SecMachine* m, const Bytes_& data) {
        return SecDispatchEvent(m, SEC_EV_SEND, {{data.data(), static_cast<uint32_t>(data.size())}, {}, {}});
    }

    // The resumption's answer: the challenge under the session key and a new id.
    Bytes_ resumed() {
        return packet(SEC_MSG_QX_KEY_ACCEPT, tripleDes(kSessionKey, kChallenge, false, true) + Bytes_{0, 0, 0, 9});
    }

    ScriptedHost host_;
    QxStream* transport_ = nullptr;
    QxStream* channel_ = nullptr;
};

struct HandshakeCase {
    const char* what;
    Bytes_ host;
    int result;
};

TEST_F(SecureChannelTest, EachFailingHandshakeGivesItsResult) {
    const Bytes_ full = acceptBody(modulus(64), kExponent);
    const Bytes_ good = packet(SEC_MSG_ACCEPT, full);
    const Bytes_ wrongProof = packet(SEC_MSG_KEY_ACCEPT, Bytes_(16, 0));
    const std::vector<HandshakeCase> cases = {
        {"modulus length past the body", packet(SEC_MSG_ACCEPT, acceptBody(modulus(64), kExponent, 10)), -1},
        {"exponent length past the body", packet(SEC_MSG_ACCEPT, Bytes_(full.begin(), full.end() - 1)), -1},
        {"a body shorter than its header says", Bytes_(good.begin(), good.end() - 5), -1},
        {"a modulus of 45 bytes", packet(SEC_MSG_ACCEPT, acceptBody(modulus(45), kExponent)), -10},
        {"a modulus of 46 bytes gets as far as the proof", packet(SEC_MSG_ACCEPT, acceptBody(modulus(46), kExponent)) + wrongProof, -4},
        {"a modulus of value 0", packet(SEC_MSG_ACCEPT, acceptBody(Bytes_(64, 0), kExponent)), -10},
        {"a modulus of length 0", packet(SEC_MSG_ACCEPT, acceptBody(Bytes_(), kExponent)), -10},
        {"an exponent of value 0", packet(SEC_MSG_ACCEPT, acceptBody(modulus(64), Bytes_{0})), -10},
        {"a modulus past 4096 bits", packet(SEC_MSG_ACCEPT, acceptBody(modulus(513), kExponent)), -10},
        {"a wrong key proof", good + wrongProof, -4},
        {"a key proof of 24 bytes", good + packet(SEC_MSG_KEY_ACCEPT, Bytes_(24, 1)), -4},
        {"a foreign tag", good + packet(SEC_MSG_KEY_ACCEPT, Bytes_(16, 0), 3, {9, 9, 9, 9}), -6},
        {"a Data packet in the handshake", packet(SEC_MSG_DATA, Bytes_(10, 0)), -6},
        {"a header of version 4", packet(SEC_MSG_ACCEPT, acceptBody(modulus(64), kExponent), 4), -6},
        {"a header of version 0", packet(SEC_MSG_ACCEPT, acceptBody(modulus(64), kExponent), 0), -6},
        {"a header with length 0", packet(SEC_MSG_ACCEPT, {}), -6},
        {"no answer at all", {}, -6},
        {"MsgAbort twice", packet(SEC_MSG_ABORT, {1}) + packet(SEC_MSG_ABORT, {1}, 1), -3},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.what);
        host_ = ScriptedHost{};
        SecMachine* m = open(c.host);
        EXPECT_EQ(send(m, {1, 2, 3}), c.result);
        QxStreamDestroy(channel_);
        QxStreamDestroy(transport_);
        channel_ = transport_ = nullptr;
    }
}

TEST_F(SecureChannelTest, TransportErrorsMapToTheirResults) {
    for (auto [error, result] : {std::pair{-2, -11}, {-1, -3}, {-8, -6}}) {
        host_ = ScriptedHost{};
        host_.endError = error;
        SecMachine* m = open({});
        EXPECT_EQ(send(m, {1}), result) << error;
        QxStreamDestroy(channel_);
        QxStreamDestroy(transport_);
        channel_ = transport_ = nullptr;
    }
}

TEST_F(SecureChannelTest, MsgAbortRetriesOnceWithVersion1Headers) {
    SecMachine* m = open(packet(SEC_MSG_ABORT, {1}) + packet(SEC_MSG_ABORT, {1}, 1));
    EXPECT_EQ(QxStreamWrite(channel_, "ab", 2), 0);
    EXPECT_EQ(SecMachineCurrentSlot(m), SEC_SLOT_ABORTED);
    EXPECT_EQ(SecMachineVersion(m), 1);
    // Two MsgRequests: 8 + 18 bytes with the version-3 header, 4 + 18 with version 1.
    const Bytes_& out = host_.fromTerminal;
    ASSERT_EQ(out.size(), 26u + 22u);
    EXPECT_EQ(Hex(out.data(), 10), "81030000000000120001");
    EXPECT_EQ(Hex(out.data() + 26, 6), "810100120001");
    EXPECT_EQ(QxStreamRead(channel_, Bytes_(4).data(), 4), -1);  // Aborted has no receive handler
}

TEST_F(SecureChannelTest, AReadBeforeAnyWriteFindsNoHandler) {
    open({});
    uint8_t buffer[4];
    EXPECT_EQ(QxStreamRead(channel_, buffer, 4), -1);
    EXPECT_TRUE(host_.fromTerminal.empty());
}

TEST_F(SecureChannelTest, AResumptionCarriesTheFirstDataAndDataComesBack) {
    const Bytes_ reply = {'o', 'k', '!'};
    SecMachine* m = open(resumed() + dataPacket(kSessionKey, reply), true);
    const Bytes_ first = {'h', 'i'};
    EXPECT_EQ(QxStreamWrite(channel_, first.data(), 2), 2);
    EXPECT_EQ(SecMachineCurrentSlot(m), SEC_SLOT_SHIFT);
    EXPECT_FALSE(SecMachineHasPendingData(m));  // it named the caller's bytes, gone with the write
    // QxKeyExchg: id, sign, 16 random bytes in 1..254, plain length 2, one block.
    const Bytes_& out = host_.fromTerminal;
    ASSERT_EQ(out.size(), 8u + 4 + 16 + 16 + 2 + 8);
    EXPECT_EQ(Hex(out.data(), 8), "860300000000002e");
    EXPECT_EQ(Bytes_(out.begin() + 8, out.begin() + 12), kSessionId);
    EXPECT_EQ(Bytes_(out.begin() + 12, out.begin() + 28), tripleDes(kSessionKey, kChallenge, false, true));
    for (size_t i = 28; i < 44; ++i) EXPECT_TRUE(out[i] != 0 && out[i] != 255) << i;
    EXPECT_EQ(Hex(out.data() + 44, 2), "0002");
    EXPECT_EQ(tripleDes(kSessionKey, Bytes_(out.begin() + 46, out.end()), true, false), (Bytes_{'h', 'i', 0, 0, 0, 0, 0, 0}));
    Bytes_ back(3);
    EXPECT_EQ(QxStreamRead(channel_, back.data(), 3), 3);
    EXPECT_EQ(back, reply);
    uint8_t session[kChannelSessionSize];
    ASSERT_TRUE(SecCreateMachineSession(m, session));
    EXPECT_EQ(Hex(session, 4), "00000009");
}

TEST_F(SecureChannelTest, ADataPacketClaimingMoreThanItCarriesIsRefused) {
    open(resumed() + dataPacket(kSessionKey, {1, 2, 3}, 6) + dataPacket(kSessionKey, {4, 5}), true);
    EXPECT_EQ(QxStreamWrite(channel_, "x", 1), 1);
    uint8_t buffer[9];
    // 9 claimed, 8 deciphered: refused; the next packet still reads.
    EXPECT_EQ(QxStreamRead(channel_, buffer, 9), -12);
    EXPECT_EQ(QxStreamRead(channel_, buffer, 2), 2);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 5);
}

TEST_F(SecureChannelTest, AOneByteDataPacketIsALengthAndOneBlock) {
    open(resumed(), true);
    ASSERT_EQ(QxStreamWrite(channel_, "x", 1), 1);
    host_.fromTerminal.clear();
    ASSERT_EQ(QxStreamWrite(channel_, "y", 1), 1);
    // type 133, version 3, the tag adopted from the host's answer, body
    // length 10: plain length 1 and one enciphered block.
    ASSERT_EQ(host_.fromTerminal.size(), 8u + 10);
    EXPECT_EQ(Hex(host_.fromTerminal.data(), 10), "850311223344000a0001");
}

TEST_F(SecureChannelTest, WritesOf65529To65535BytesGoInTwoPackets) {
    open(resumed(), true);
    ASSERT_EQ(QxStreamWrite(channel_, "x", 1), 1);
    for (uint32_t n : {65528u, 65529u, 65535u}) {
        host_.fromTerminal.clear();
        Bytes_ data(n, 0x5A);
        ASSERT_EQ(QxStreamWrite(channel_, data.data(), n), static_cast<int32_t>(n)) << n;
        // Walk the packets: each a Data header and a plain length that fits.
        std::vector<uint32_t> plain;
        const Bytes_& out = host_.fromTerminal;
        for (size_t at = 0; at + 10 <= out.size();) {
            ASSERT_EQ(out[at], SEC_MSG_DATA);
            const uint32_t body = out[at + 6] << 8 | out[at + 7];
            plain.push_back(out[at + 8] << 8 | out[at + 9]);
            at += 8 + body;
        }
        if (n == 65528)
            EXPECT_EQ(plain, (std::vector<uint32_t>{65528}));
        else
            EXPECT_EQ(plain, (std::vector<uint32_t>{65528, n - 65528}));
    }
}

TEST_F(SecureChannelTest, ARefusedResumptionSendsItsDataAfterTheKeyExchange) {
    // MsgAccept in answer to QxKeyExchg, then a key proof: the proof is
    // checked against the sign, which became the challenge.
    SecMachine* m = open(packet(SEC_MSG_ACCEPT, acceptBody(modulus(64), kExponent)) +
                             packet(SEC_MSG_KEY_ACCEPT, Bytes_(16, 0)),
                         true);
    EXPECT_EQ(send(m, {7, 7, 7}), -4);  // the host cannot know the new key here
    // QxKeyExchg (8 + 46 bytes), then KeyExchg under the 64-byte modulus.
    const Bytes_& out = host_.fromTerminal;
    ASSERT_EQ(out.size(), 54u + 8 + 64);
    EXPECT_EQ(out[54], SEC_MSG_KEY_EXCHANGE);
    EXPECT_EQ(Hex(out.data() + 54 + 2, 6), "112233440040");  // the adopted tag, 64 bytes
}

TEST_F(SecureChannelTest, APinnedHostKeyRefusesAnyOther) {
    const std::string path = ::testing::TempDir() + "/channel_pin_config.ini";
    const Bytes_ mod = modulus(64);
    // SHA-256 of the modulus then the exponent, worked out with EVP here.
    uint8_t digest[32];
    unsigned int size = 0;
    Bytes_ key = mod + kExponent;
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    const Bytes_ host = packet(SEC_MSG_ACCEPT, acceptBody(mod, kExponent)) + packet(SEC_MSG_KEY_ACCEPT, Bytes_(16, 0));
    for (auto [pin, result] : {std::pair{Hex(digest, 32), -4}, {std::string(64, '0'), -10}, {std::string("abc"), -10},
                               {std::string(), -4}}) {
        std::ofstream(path) << "[ApplicationData]\n" << kSecHostKeyPinKey << "=" << pin << "\n";
        QX_SetConfigFileName(path.c_str());
        host_ = ScriptedHost{};
        SecMachine* m = open(host);
        EXPECT_EQ(send(m, {1}), result) << pin;
        QX_SetConfigFileName(nullptr);
        QxStreamDestroy(channel_);
        QxStreamDestroy(transport_);
        channel_ = transport_ = nullptr;
    }
    std::remove(path.c_str());
}

}  // namespace
