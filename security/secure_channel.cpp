// The secure channel's state machine and its stream (see secure_channel.h
// for the protocol and the wire format).
//
// The machine is a table of states, each a table of handlers by event. The
// handshake runs synchronously inside the first write (or inside a request
// for the session): each step sends a packet and dispatches the next event,
// which reads the host's answer and dispatches again, so the whole exchange
// runs nested and unwinds with one result. The nesting is bounded: a
// MsgAbort restarts the handshake once, with version-1 headers, and only
// while the version is above 2.
//
// Every packet the host sends is read with its length checked before use;
// bodies are arena blocks wiped before they go. Key material (K, the session
// key, the key block) lives in fixed arrays wiped when done; none of it is
// ever handed to the log.
#include "security/secure_channel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_system_keys.h"
#include "security/qx_bigint.h"
#include "security/qx_cipher.h"
#include "security/qx_random.h"
#include "security/qx_rsa.h"
#include "typed/typed_value.h"

struct SecState;
using SecHandler = int (*)(SecState* state, const SecEventArgs& args);

struct SecState {
    SecHandler handlers[16];
    uint8_t slot;
    SecMachine* machine;
};

struct SecMachine {
    SecState* states[8];
    SecState* current;
    QxStream* transport;
    QxStream* channel;
    uint8_t sessionKey[16];
    bool hasSessionKey;
    const uint8_t* receivedSign;  // the sign sent in QxKeyExchg, while its answer is read
    uint8_t challenge[16];
    bool hasChallenge;
    uint8_t mode;
    uint8_t version;
    uint8_t sessionId[4];
    const uint8_t* pendingData;  // the write waiting for the handshake, or null
    uint32_t pendingLength;
    uint8_t tag[4];
};

namespace {

constexpr uint32_t kBodyPiece = 4000;
constexpr uint32_t kKeyBlockSize = 35;
constexpr uint32_t kMinModulusBytes = kKeyBlockSize + QX_RSA_PADDING_ROOM;  // 46

// Configuration of a channel stream.
struct SecChannelConfig {
    SecMachine* machine;
    uint8_t* receive;  // deciphered bytes of the last Data packet (arena)
    uint32_t receiveLength;
    uint16_t readPosition;
    bool ownsMachine;
};

// An arena block of n bytes, wiped and freed when it goes.
class SecretBlock {
public:
    explicit SecretBlock(uint32_t n) : n_(n) {
        if (n && !QX_MemMAlloc(&p_, n)) p_ = nullptr;
    }
    ~SecretBlock() {
        if (p_) OPENSSL_cleanse(p_, n_);
        QX_MemFree(&p_);
    }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
    bool ok() const { return n_ == 0 || p_ != nullptr; }
    uint8_t* data() const { return p_; }
    uint32_t size() const { return n_; }

private:
    uint32_t n_;
    uint8_t* p_ = nullptr;
};

// Wipes a fixed array when the scope ends.
template <size_t N>
struct Wiped {
    uint8_t bytes[N] = {};
    ~Wiped() { OPENSSL_cleanse(bytes, N); }
};

SecState* slotState(SecMachine* m, uint8_t slot) { return slot < 8 ? m->states[slot] : nullptr; }

int dispatch(SecMachine* m, uint8_t event, const SecEventArgs& args = {}) { return SecDispatchEvent(m, event, args); }

void makeCurrent(SecMachine* m, uint8_t slot) { m->current = slotState(m, slot); }

// Transport errors as machine results.
int getErrorStreamToSec(int32_t error) {
    if (error == 0) return SEC_OK;
    if (error == -2) return SEC_E_TIMEOUT;
    if (error == -1) return SEC_E_ABORTED;
    return SEC_E_TRANSPORT;
}

// The mapping used when a header cannot be read.
int headerErrorToSec(int32_t error) {
    if (error == -2) return SEC_E_TIMEOUT;
    if (error == -1) return SEC_E_ABORTED;
    return SEC_E_PACKET;
}

// ---- ciphers ----

// Triple DES under a 16-byte key over length bytes (a multiple of 8), ECB or
// CBC from the fixed vector; in and out may be the same bytes.
bool tripleDes(const uint8_t* key, int mode, bool encrypt, const uint8_t* in, uint8_t* out, uint32_t length) {
    Wiped<16> keyCopy;
    std::memcpy(keyCopy.bytes, key, 16);
    TBlob keyBlob{16, keyCopy.bytes};
    uint8_t vector[8];
    std::memcpy(vector, kSecCbcVector, sizeof vector);
    TBlob ivBlob{8, vector};
    QxDesContext* context = QX_DESCreate(QX_DES_TRIPLE, mode, &keyBlob, mode == QX_CIPHER_CBC ? &ivBlob : nullptr);
    if (!context) return false;
    const bool ok = encrypt ? QX_DESEncryptBytes(context, in, out, length) : QX_DESDecryptBytes(context, in, out, length);
    QX_DESDestroy(&context);
    return ok;
}

uint32_t roundUp8(uint32_t n) { return (n + 7u) & ~7u; }

// ---- packets out ----

// Writes length bytes to the transport in pieces of at most 4000, reporting
// write progress to the channel stream after each piece of a long body.
// 0, or the transport's error (-8 when it left none).
int32_t writeBuffer(SecMachine* m, const uint8_t* data, uint32_t length, bool progress) {
    uint32_t done = 0;
    while (done < length) {
        const uint32_t piece = std::min(length - done, kBodyPiece);
        const int32_t w = QxStreamWrite(m->transport, data + done, piece);
        if (w <= 0 || static_cast<uint32_t>(w) > piece) {
            const int32_t error = QxStreamGetLastError(m->transport);
            return w < 0 ? w : (error < 0 ? error : QX_STREAM_E_WRITE);
        }
        done += static_cast<uint32_t>(w);
        if (progress && !QxStreamFeedback(m->channel, 0, static_cast<uint16_t>(done), static_cast<uint16_t>(length)))
            return QX_STREAM_E_FEEDBACK;
    }
    return 0;
}

// Sends one packet: header in the machine's version, then the body, then a
// flush of the write side. The transport's result (0 or its error code).
int32_t sendPacket(SecMachine* m, uint8_t type, const uint8_t* body, uint32_t length) {
    if (!m->transport || length > 0xFFFF) return QX_STREAM_E_WRITE;
    uint8_t header[8];
    uint32_t n = 0;
    header[n++] = type;
    header[n++] = m->version;
    if (m->version >= 3) {
        std::memcpy(header + n, m->tag, 4);
        n += 4;
    }
    header[n++] = static_cast<uint8_t>(length >> 8);
    header[n++] = static_cast<uint8_t>(length);
    WI_LOG(WI_TRACE_NATIVE, 0, "SecChannel: sending type %u version %u, %u body bytes", type, m->version, length);
    int32_t error = writeBuffer(m, header, n, false);
    if (error == 0) error = writeBuffer(m, body, length, length > kBodyPiece);
    const int32_t flushed = QxStreamFlush(m->transport, 2);
    if (error == 0) error = flushed < 0 ? flushed : QxStreamGetLastError(m->transport);
    return error;
}

// ---- packets in ----

// Reads exactly length bytes: 0, or the transport's error (-6 for a short
// read without one).
int32_t readBuffer(SecMachine* m, uint8_t* buffer, uint32_t length) {
    uint32_t done = 0;
    const bool progress = length > kBodyPiece;
    while (done < length) {
        const uint32_t piece = std::min(length - done, kBodyPiece);
        const int32_t r = QxStreamRead(m->transport, buffer + done, piece);
        if (r <= 0 || static_cast<uint32_t>(r) > piece) break;
        done += static_cast<uint32_t>(r);
        if (progress && !QxStreamFeedback(m->channel, 1, static_cast<uint16_t>(done), static_cast<uint16_t>(length)))
            break;
    }
    const int32_t error = QxStreamGetLastError(m->transport);
    if (done == length && error == 0) return 0;
    return error < 0 ? error : QX_STREAM_E_READ;
}

struct Header {
    uint8_t type = 0;
    uint8_t version = 0;
    uint16_t length = 0;
    bool valid = false;
};

// Reads a header: 0 or the transport's error. A version-3 header is valid
// when the machine has no tag yet (the tag is adopted) or the tags agree.
int32_t readHeader(SecMachine* m, Header* h) {
    uint8_t first[2];
    int32_t error = readBuffer(m, first, 2);
    if (error) return error;
    h->type = first[0];
    h->version = first[1];
    uint8_t tag[4] = {};
    if (h->version >= 3 && (error = readBuffer(m, tag, 4)) != 0) return error;
    uint8_t length[2];
    if ((error = readBuffer(m, length, 2)) != 0) return error;
    h->length = static_cast<uint16_t>(length[0] << 8 | length[1]);
    WI_LOG(WI_TRACE_NATIVE, 0, "SecChannel: received type %u version %u, %u body bytes", h->type, h->version, h->length);
    if (h->version == 1 || h->version == 2) {
        h->valid = true;
    } else if (h->version == 3) {
        static constexpr uint8_t kNoTag[4] = {};
        if (std::memcmp(m->tag, kNoTag, 4) == 0) {
            std::memcpy(m->tag, tag, 4);
            h->valid = true;
        } else {
            h->valid = std::memcmp(m->tag, tag, 4) == 0;
        }
    }
    return 0;
}

// The host's key against the pinned fingerprint, when one is set.
bool hostKeyAllowed(const SecBytes& modulus, const SecBytes& exponent) {
    char pin[80] = {};
    bool cut = false;
    if (!QX_GetSystemKeyValue(kSecHostKeyPinKey, pin, sizeof pin, &cut) || pin[0] == '\0') return true;
    if (cut || std::strlen(pin) != 64) return false;
    uint8_t digest[32];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool hashed = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                        EVP_DigestUpdate(ctx, modulus.data, modulus.length) == 1 &&
                        EVP_DigestUpdate(ctx, exponent.data, exponent.length) == 1 &&
                        EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == 32;
    EVP_MD_CTX_free(ctx);
    if (!hashed) return false;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < 32; ++i) {
        if (std::tolower(static_cast<unsigned char>(pin[2 * i])) != kDigits[digest[i] >> 4] ||
            std::tolower(static_cast<unsigned char>(pin[2 * i + 1])) != kDigits[digest[i] & 15])
            return false;
    }
    return true;
}

bool allZero(const SecBytes& b) {
    for (uint32_t i = 0; i < b.length; ++i)
        if (b.data[i]) return false;
    return true;
}

// The RSA block of the key block under the host's key, into out (k bytes,
// at most kSecMaxModulusBytes). False for a key this channel refuses.
bool SecEncryptRSA(const SecBytes& modulus, const SecBytes& exponent, const uint8_t* data, uint32_t length,
                   uint8_t* out, uint32_t* outLength) {
    if (modulus.length == 0 || allZero(modulus) || exponent.length == 0 || allZero(exponent)) return false;
    BigInt* n = BigInt_Create(modulus.length * 8);
    BigInt* e = BigInt_Create(exponent.length * 8);
    bool ok = n && e && BigInt_RawBigEndianDecode(n, modulus.data, &modulus.length) == 0 &&
              BigInt_RawBigEndianDecode(e, exponent.data, &exponent.length) == 0;
    if (ok) {
        const uint32_t k = QX_RSAModulusBytes(n);
        ok = k >= kMinModulusBytes && k <= kSecMaxModulusBytes &&
             QX_RSAEncrypt(n, e, QX_RSA_PADDING_PKCS1, data, length, out, outLength);
    }
    BigInt_Destroy(&n);
    BigInt_Destroy(&e);
    return ok;
}

// Reads a control packet and dispatches its event (see the head comment).
int SecRcvControlPkt(SecMachine* m) {
    Header h;
    const int32_t error = readHeader(m, &h);
    if (error) return headerErrorToSec(error);
    if (h.length == 0) return headerErrorToSec(QxStreamGetLastError(m->transport));
    if (!h.valid) return SEC_E_PACKET;
    if (h.type != SEC_MSG_ACCEPT && h.type != SEC_MSG_KEY_ACCEPT && h.type != SEC_MSG_QX_KEY_ACCEPT &&
        h.type != SEC_MSG_ABORT)
        return SEC_E_PACKET;
    SecretBlock body(h.length);
    if (!body.ok()) return SEC_E_NO_VALUE;
    if (const int32_t r = readBuffer(m, body.data(), h.length); r != 0)
        return h.type == SEC_MSG_ACCEPT ? SEC_E_NO_HANDLER : headerErrorToSec(r);
    const uint8_t* p = body.data();
    int result = SEC_E_PACKET;
    switch (h.type) {
        case SEC_MSG_ACCEPT: {
            // 2 bytes not read, X (16), L (2), modulus (L), n (1), exponent (n).
            if (h.length < 2 + 16 + 2 + 1) return SEC_E_NO_HANDLER;
            const uint32_t modulusLength = static_cast<uint32_t>(p[18] << 8 | p[19]);
            if (20u + modulusLength + 1u > h.length) return SEC_E_NO_HANDLER;
            const uint32_t exponentLength = p[20 + modulusLength];
            if (21u + modulusLength + exponentLength > h.length) return SEC_E_NO_HANDLER;
            SecEventArgs args{{p + 2, 16}, {p + 20, modulusLength}, {p + 21 + modulusLength, exponentLength}};
            result = dispatch(m, SEC_EV_ACCEPT, args);
            break;
        }
        case SEC_MSG_KEY_ACCEPT:
            result = dispatch(m, SEC_EV_KEY_ACCEPT, {{p, h.length}, {}, {}});
            break;
        case SEC_MSG_QX_KEY_ACCEPT:
            if (h.length < 4) return SEC_E_NO_HANDLER;
            result = dispatch(m, SEC_EV_RESUMPTION_ACCEPT, {{p, h.length - 4u}, {p + h.length - 4, 4}, {}});
            break;
        case SEC_MSG_ABORT:
            result = dispatch(m, SEC_EV_ABORT);
            break;
    }
    // Waiting input is dropped after a control packet, except once the
    // handshake is done: what follows then is the host's data (its answer to
    // the data that rode in QxKeyExchg may come right after MsgQxKeyAccept).
    if (SecMachineCurrentSlot(m) != SEC_SLOT_SHIFT) QxStreamFlush(m->transport, 1);
    return result;
}

// ---- handlers of the basic state ----

int onBasicUp(SecState* s, const SecEventArgs&) {
    makeCurrent(s->machine, SEC_SLOT_LISTENING);
    return dispatch(s->machine, SEC_EV_UP);
}

int onBasicDestroy(SecState* s, const SecEventArgs&) {
    SecMachine* m = s->machine;
    if (m->current == s) m->current = nullptr;
    m->states[s->slot] = nullptr;
    QX_Delete(s);
    return SEC_OK;
}

int onBasicClose(SecState* s, const SecEventArgs&) {
    makeCurrent(s->machine, SEC_SLOT_INIT);
    return SEC_E_NO_HANDLER;
}

// A MsgAbort: retry once with version-1 headers while the version is above
// 2 and the handshake is not done; otherwise the channel is aborted.
int onBasicAbort(SecState* s, const SecEventArgs&) {
    SecMachine* m = s->machine;
    if (m->version > 2 && s->slot != SEC_SLOT_SHIFT) {
        WI_LOG(WI_TRACE_NATIVE, 0, "SecChannel: host aborted, retrying with version 1 headers");
        m->version = 1;
        m->mode = 1;
        makeCurrent(m, SEC_SLOT_INIT);
        int r = dispatch(m, SEC_EV_INIT);
        if (r != SEC_OK) return r;
        r = dispatch(m, SEC_EV_UP);
        if (r != SEC_OK) makeCurrent(m, SEC_SLOT_ABORTED);
        return r;
    }
    makeCurrent(m, SEC_SLOT_ABORTED);
    return SEC_E_ABORTED;
}

// ---- Init ----

int SecOnInit(SecState* s, const SecEventArgs&) {
    SecMachine* m = s->machine;
    if (m->mode == 1 || !m->hasSessionKey) {
        if (!m->hasChallenge) {
            std::memset(m->challenge, 0, sizeof m->challenge);
            m->hasChallenge = true;
        }
        OPENSSL_cleanse(m->sessionKey, sizeof m->sessionKey);
        m->hasSessionKey = false;
    }
    makeCurrent(m, SEC_SLOT_LISTENING);
    return SEC_OK;
}

// ---- Listening ----

int onListeningUp(SecState* s, const SecEventArgs&) {
    SecMachine* m = s->machine;
    if (m->mode == 0 && m->hasSessionKey) {
        makeCurrent(m, SEC_SLOT_CHALLENGE_SERVER);
        return dispatch(m, SEC_EV_UP);
    }
    if (!QX_RandomBytesInRange1To254(m->challenge, sizeof m->challenge)) return SEC_E_SESSION_KEY;
    m->hasChallenge = true;
    m->pendingData = nullptr;  // goes out as a Data packet once the handshake is done
    m->pendingLength = 0;
    makeCurrent(m, SEC_SLOT_REQUEST);
    uint8_t body[18] = {0x00, 0x01};
    std::memcpy(body + 2, m->challenge, 16);
    const int r = getErrorStreamToSec(sendPacket(m, SEC_MSG_REQUEST, body, sizeof body));
    if (r != SEC_OK) return r;
    uint8_t sent[16];
    std::memcpy(sent, m->challenge, 16);
    return dispatch(m, SEC_EV_REQUEST_SENT, {{sent, 16}, {}, {}});
}

int onListeningSend(SecState* s, const SecEventArgs& args) {
    SecMachine* m = s->machine;
    if (!args.a.data || args.a.length == 0) return SEC_E_PACKET;
    m->pendingData = args.a.data;
    m->pendingLength = args.a.length;
    int r = dispatch(m, SEC_EV_UP);
    const bool cleared = m->pendingData == nullptr;
    // The reference names the caller's bytes: it never outlives this write,
    // whether the handshake resumed, fell back or failed.
    m->pendingData = nullptr;
    m->pendingLength = 0;
    if (r == SEC_OK && cleared) r = dispatch(m, SEC_EV_SEND, args);
    return r;
}

// ---- Request ----

int onRequestSent(SecState* s, const SecEventArgs& args) {
    SecMachine* m = s->machine;
    if (args.a.length == 16 && std::memcmp(m->challenge, args.a.data, 16) != 0) std::memcpy(m->challenge, args.a.data, 16);
    return SecRcvControlPkt(m);
}

// MsgAccept: session key from X and a fresh K, the key block under RSA.
int onRequestAccept(SecState* s, const SecEventArgs& args) {
    SecMachine* m = s->machine;
    const SecBytes& x = args.a;
    if (x.length < 16 || !args.b.data || !args.c.data) return SEC_E_PACKET;
    Wiped<16> k;
    if (!QX_RandomBytesInRange1To254(k.bytes, 16) ||
        !tripleDes(k.bytes, QX_CIPHER_ECB, true, x.data, m->sessionKey, 16))
        return SEC_E_SESSION_KEY;
    m->hasSessionKey = true;
    Wiped<kKeyBlockSize> block;
    block.bytes[0] = 0x01;
    block.bytes[1] = 0x01;
    std::memcpy(block.bytes + 2, x.data, 16);
    std::memcpy(block.bytes + 18, k.bytes, 16);
    block.bytes[34] = 0xAA;
    makeCurrent(m, SEC_SLOT_CHALLENGE_KEY);
    if (!hostKeyAllowed(args.b, args.c)) {
        WI_LOG(WI_TRACE_NATIVE, 0, "SecChannel: the host's key is not the pinned one");
        return SEC_E_RSA;
    }
    uint8_t rsaBlock[kSecMaxModulusBytes];
    uint32_t rsaLength = 0;
    if (!SecEncryptRSA(args.b, args.c, block.bytes, kKeyBlockSize, rsaBlock, &rsaLength)) return SEC_E_RSA;
    const int r = getErrorStreamToSec(sendPacket(m, SEC_MSG_KEY_EXCHANGE, rsaBlock, rsaLength));
    if (r != SEC_OK) return r;
    return dispatch(m, SEC_EV_KEY_EXCHANGE_SENT);
}

// ---- ChallengeServer and ChallengeKey ----

int checkKeyAccept(SecMachine* m, const SecBytes& value) {
    if (!value.data || value.length == 0 || !m->hasSessionKey) return SEC_E_NO_VALUE;
    const uint32_t rounded = roundUp8(value.length);
    SecretBlock plain(rounded);
    if (!plain.ok()) return SEC_E_NO_VALUE;
    std::memset(plain.data(), 0, rounded);
    std::memcpy(plain.data(), value.data, value.length);
    if (!tripleDes(m->sessionKey, QX_CIPHER_ECB, false, plain.data(), plain.data(), rounded)) return SEC_E_KEY_ACCEPT;
    if (rounded != sizeof m->challenge || CRYPTO_memcmp(plain.data(), m->challenge, 16) != 0) {
        WI_LOG(WI_TRACE_NATIVE, 0, "SecChannel: the host's key proof is wrong");
        return SEC_E_KEY_ACCEPT;
    }
    WI_LOG(WI_TRACE_NATIVE, 0, "SecChannel: handshake done");
    makeCurrent(m, SEC_SLOT_SHIFT);
    return SEC_OK;
}

int onKeyAccept(SecState* s, const SecEventArgs& args) { return checkKeyAccept(s->machine, args.a); }

int onResumptionAccept(SecState* s, const SecEventArgs& args) {
    SecMachine* m = s->machine;
    if (args.b.length == 4) std::memcpy(m->sessionId, args.b.data, 4);
    return checkKeyAccept(m, args.a);
}

int onKeyExchangeSent(SecState* s, const SecEventArgs&) { return SecRcvControlPkt(s->machine); }

// Resumption: QxKeyExchg with the sign and the first data.
int onChallengeServerUp(SecState* s, const SecEventArgs&) {
    SecMachine* m = s->machine;
    uint8_t sign[16];
    if (!tripleDes(m->sessionKey, QX_CIPHER_ECB, true, m->challenge, sign, 16)) return SEC_E_SESSION_KEY;
    if (!m->pendingData || m->pendingLength == 0 || m->pendingLength > kSecMaxResumptionData) return SEC_E_PACKET;
    const uint32_t padded = roundUp8(m->pendingLength);
    SecretBlock body(38 + padded);
    if (!body.ok()) return SEC_E_NO_VALUE;
    uint8_t* p = body.data();
    std::memcpy(p, m->sessionId, 4);
    std::memcpy(p + 4, sign, 16);
    if (!QX_RandomBytesInRange1To254(p + 20, 16)) return SEC_E_SESSION_KEY;
    p[36] = static_cast<uint8_t>(m->pendingLength >> 8);
    p[37] = static_cast<uint8_t>(m->pendingLength);
    std::memset(p + 38, 0, padded);
    std::memcpy(p + 38, m->pendingData, m->pendingLength);
    if (!tripleDes(m->sessionKey, QX_CIPHER_CBC, true, p + 38, p + 38, padded)) return SEC_E_SESSION_KEY;
    if (sendPacket(m, SEC_MSG_QX_KEY_EXCHANGE, p, body.size()) != 0) return SEC_E_TRANSPORT;
    return dispatch(m, SEC_EV_RESUMPTION_SENT, {{sign, 16}, {}, {}});
}

int onResumptionSent(SecState* s, const SecEventArgs& args) {
    SecMachine* m = s->machine;
    m->receivedSign = args.a.length == 16 ? args.a.data : nullptr;
    const int r = SecRcvControlPkt(m);
    m->receivedSign = nullptr;
    return r;
}

// The host refuses to resume and answers with MsgAccept: a full key
// exchange follows with the sign as the challenge, and the first data goes
// out afterwards as a Data packet.
int onChallengeServerAccept(SecState* s, const SecEventArgs& args) {
    SecMachine* m = s->machine;
    if (!m->receivedSign) return SEC_E_PACKET;
    std::memcpy(m->challenge, m->receivedSign, 16);
    m->receivedSign = nullptr;
    m->pendingData = nullptr;
    m->pendingLength = 0;
    makeCurrent(m, SEC_SLOT_REQUEST);
    return dispatch(m, SEC_EV_ACCEPT, args);
}

// ---- Shift ----

int onShiftUp(SecState*, const SecEventArgs&) { return SEC_OK; }

int onShiftSend(SecState* s, const SecEventArgs& args) {
    SecMachine* m = s->machine;
    if (!args.a.data || args.a.length == 0 || args.a.length > kSecMaxDataPacket) return SEC_E_PACKET;
    const uint32_t padded = roundUp8(args.a.length);
    SecretBlock body(2 + padded);
    if (!body.ok()) return SEC_E_NO_VALUE;
    uint8_t* p = body.data();
    p[0] = static_cast<uint8_t>(args.a.length >> 8);
    p[1] = static_cast<uint8_t>(args.a.length);
    std::memset(p + 2, 0, padded);
    std::memcpy(p + 2, args.a.data, args.a.length);
    if (!tripleDes(m->sessionKey, QX_CIPHER_CBC, true, p + 2, p + 2, padded)) return SEC_E_SESSION_KEY;
    return getErrorStreamToSec(sendPacket(m, SEC_MSG_DATA, p, body.size()));
}

SecChannelConfig* configOf(const QxStream* stream) {
    return stream && stream->close == SecStreamClose ? static_cast<SecChannelConfig*>(stream->specific) : nullptr;
}

// One Data packet into the channel stream's receive buffer.
int onShiftReceive(SecState* s, const SecEventArgs&) {
    SecMachine* m = s->machine;
    SecChannelConfig* config = configOf(m->channel);
    if (!config) return SEC_E_PACKET;
    Header h;
    const int32_t error = readHeader(m, &h);
    if (error || h.length == 0) return getErrorStreamToSec(error ? error : QxStreamGetLastError(m->transport));
    if (!h.valid) return SEC_E_PACKET;
    if (h.type == SEC_MSG_ABORT) {
        uint8_t reason[1];
        (void)readBuffer(m, reason, 1);
        return dispatch(m, SEC_EV_ABORT);
    }
    if (h.type != SEC_MSG_DATA || h.length < 2) return SEC_E_PACKET;
    uint8_t lengthBytes[2];
    if (const int32_t r = readBuffer(m, lengthBytes, 2); r != 0) return getErrorStreamToSec(r);
    const uint32_t plainLength = static_cast<uint32_t>(lengthBytes[0] << 8 | lengthBytes[1]);
    const uint32_t cipherLength = h.length - 2u;
    SecretBlock cipher(cipherLength);
    if (!cipher.ok()) return SEC_E_NO_VALUE;
    if (const int32_t r = readBuffer(m, cipher.data(), cipherLength); r != 0) return getErrorStreamToSec(r);
    // A length the deciphered bytes cannot hold, or cipher text that is not
    // whole blocks, is refused: nothing of it reaches the reader.
    if (cipherLength % 8 != 0 || plainLength > cipherLength) return SEC_E_DECRYPT;
    if (cipherLength && !tripleDes(m->sessionKey, QX_CIPHER_CBC, false, cipher.data(), cipher.data(), cipherLength))
        return SEC_E_DECRYPT;
    if (config->receive) {
        OPENSSL_cleanse(config->receive, config->receiveLength);
        QX_MemFree(&config->receive);
    }
    config->receiveLength = 0;
    config->readPosition = 0;
    if (plainLength) {
        if (!QX_MemMAlloc(&config->receive, plainLength)) return SEC_E_NO_VALUE;
        std::memcpy(config->receive, cipher.data(), plainLength);
        config->receiveLength = plainLength;
    }
    return SEC_OK;
}

// ---- states ----

struct StateRow {
    uint8_t slot;
    struct {
        uint8_t event;
        SecHandler handler;
    } handlers[5];
};

// What each state adds to or changes in the basic state (a null handler
// removes the basic one).
constexpr StateRow kStateRows[] = {
    {SEC_SLOT_INIT, {{SEC_EV_INIT, SecOnInit}, {SEC_EV_UP, nullptr}}},
    {SEC_SLOT_LISTENING, {{SEC_EV_UP, onListeningUp}, {SEC_EV_SEND, onListeningSend}}},
    {SEC_SLOT_REQUEST, {{SEC_EV_REQUEST_SENT, onRequestSent}, {SEC_EV_ACCEPT, onRequestAccept}}},
    {SEC_SLOT_CHALLENGE_SERVER,
     {{SEC_EV_UP, onChallengeServerUp},
      {SEC_EV_RESUMPTION_SENT, onResumptionSent},
      {SEC_EV_ACCEPT, onChallengeServerAccept},
      {SEC_EV_KEY_ACCEPT, onKeyAccept},
      {SEC_EV_RESUMPTION_ACCEPT, onResumptionAccept}}},
    {SEC_SLOT_CHALLENGE_KEY,
     {{SEC_EV_KEY_EXCHANGE_SENT, onKeyExchangeSent},
      {SEC_EV_KEY_ACCEPT, onKeyAccept},
      {SEC_EV_RESUMPTION_ACCEPT, onResumptionAccept}}},
    {SEC_SLOT_SHIFT, {{SEC_EV_UP, onShiftUp}, {SEC_EV_SEND, onShiftSend}, {SEC_EV_RECEIVE, onShiftReceive}}},
    {SEC_SLOT_ABORTED, {}},
};

SecState* createState(SecMachine* m, const StateRow& row) {
    auto* s = QX_New<SecState>();
    if (!s) return nullptr;
    s->handlers[SEC_EV_UP] = onBasicUp;
    s->handlers[SEC_EV_DESTROY] = onBasicDestroy;
    s->handlers[SEC_EV_CLOSE] = onBasicClose;
    s->handlers[SEC_EV_ABORT] = onBasicAbort;
    for (const auto& h : row.handlers)
        if (h.event) s->handlers[h.event] = h.handler;
    s->slot = row.slot;
    s->machine = m;
    return s;
}

}  // namespace

int SecDispatchEvent(SecMachine* machine, uint8_t event, const SecEventArgs& args) {
    if (!machine || !machine->current) return SEC_E_NO_STATE;
    SecState* state = machine->current;
    const SecHandler handler = event < 16 ? state->handlers[event] : nullptr;
    if (!handler) return SEC_E_NO_HANDLER;
    return handler(state, args);
}

SecMachine* SecCreateMachine(uint8_t mode) {
    auto* m = QX_New<SecMachine>();
    if (!m) return nullptr;
    for (const StateRow& row : kStateRows) m->states[row.slot] = createState(m, row);
    for (uint8_t slot : {0, 2, 3, 4, 5, 6}) {
        if (!m->states[slot]) {
            SecDestroyMachine(&m);
            return nullptr;
        }
    }
    m->mode = mode;
    m->version = 3;
    makeCurrent(m, SEC_SLOT_INIT);
    return m;
}

SecMachine* SecCreateMachineFromSession(const uint8_t* session) {
    if (!session) return nullptr;
    SecMachine* m = SecCreateMachine(0);
    if (!m) return nullptr;
    std::memcpy(m->sessionId, session, 4);
    std::memcpy(m->challenge, session + 4, 16);
    std::memcpy(m->sessionKey, session + 20, 16);
    m->hasChallenge = true;
    m->hasSessionKey = true;
    return m;
}

QxStream* SecCreateMachineStream(SecMachine* machine, QxStream* transport) {
    if (!machine || !transport) return nullptr;
    auto* config = QX_New<SecChannelConfig>();
    if (!config) return nullptr;
    config->machine = machine;
    QxStream* stream =
        QxStreamCreateDecorater(transport, SecStreamWrite, SecStreamRead, SecStreamFlush, SecStreamClose, config);
    if (!stream) {
        QX_Delete(config);
        return nullptr;
    }
    stream->available = SecStreamAvaliable;
    stream->type = QX_STREAM_SECURE;
    if (SecDispatchEvent(machine, SEC_EV_INIT) != SEC_OK) {
        QxStreamDestroy(stream);
        return nullptr;
    }
    machine->transport = transport;
    machine->channel = stream;
    return stream;
}

void SecStreamOwnMachine(QxStream* channel) {
    if (SecChannelConfig* config = configOf(channel)) config->ownsMachine = true;
}

bool SecCreateMachineSession(SecMachine* machine, uint8_t* out) {
    if (!machine || !out) return false;
    if (!machine->hasSessionKey && SecDispatchEvent(machine, SEC_EV_UP) != SEC_OK) return false;
    // A key is a session once the host proved it (Shift), or when it came
    // from a saved session and has not been tried yet.
    const int slot = SecMachineCurrentSlot(machine);
    const bool proved = slot == SEC_SLOT_SHIFT || (machine->mode == 0 && slot == SEC_SLOT_LISTENING);
    if (!machine->hasSessionKey || !proved) return false;
    std::memcpy(out, machine->sessionId, 4);
    std::memcpy(out + 4, machine->challenge, 16);
    std::memcpy(out + 20, machine->sessionKey, 16);
    return true;
}

void SecDestroyMachine(SecMachine** machine) {
    if (!machine || !*machine) return;
    SecMachine* m = *machine;
    for (uint8_t slot = 0; slot < 8; ++slot) {
        if (!m->states[slot]) continue;
        m->current = m->states[slot];
        SecDispatchEvent(m, SEC_EV_DESTROY);
    }
    OPENSSL_cleanse(m, sizeof *m);
    QX_Delete(m);
    *machine = nullptr;
}

SecMachine* SecGetMachineStream(const QxStream* channel) {
    const SecChannelConfig* config = configOf(channel);
    return config ? config->machine : nullptr;
}

int SecMachineCurrentSlot(const SecMachine* machine) {
    return machine && machine->current ? machine->current->slot : -1;
}

uint8_t SecMachineVersion(const SecMachine* machine) { return machine ? machine->version : 0; }

bool SecMachineHasPendingData(const SecMachine* machine) { return machine && machine->pendingData; }

// ---- the channel stream ----

int32_t SecStreamWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    SecChannelConfig* config = configOf(stream);
    if (!config || !config->machine || !data || length == 0) return 0;
    SecMachine* m = config->machine;
    // A Data packet's body length is 16-bit: longer writes go out in pieces
    // (the first, which may ride in QxKeyExchg, smaller still).
    uint32_t done = 0;
    while (done < length) {
        const bool resumes = SecMachineCurrentSlot(m) == SEC_SLOT_LISTENING && m->mode == 0 && m->hasSessionKey;
        const uint32_t limit = resumes ? kSecMaxResumptionData : kSecMaxDataPacket;
        const uint32_t piece = std::min(length - done, limit);
        if (SecDispatchEvent(m, SEC_EV_SEND, {{data + done, piece}, {}, {}}) != SEC_OK) return 0;
        done += piece;
    }
    return static_cast<int32_t>(length);
}

int32_t SecStreamRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    SecChannelConfig* config = configOf(stream);
    if (!config || !config->machine || !buffer || length == 0) return 0;
    uint32_t delivered = 0;
    for (;;) {
        const uint32_t left = config->receiveLength - config->readPosition;
        const uint32_t n = std::min(left, length - delivered);
        if (n) {
            std::memcpy(buffer + delivered, config->receive + config->readPosition, n);
            config->readPosition = static_cast<uint16_t>(config->readPosition + n);
            delivered += n;
        }
        if (config->readPosition >= config->receiveLength && config->receive) {
            OPENSSL_cleanse(config->receive, config->receiveLength);
            QX_MemFree(&config->receive);
            config->receiveLength = 0;
            config->readPosition = 0;
        }
        if (delivered >= length) break;
        const int r = SecDispatchEvent(config->machine, SEC_EV_RECEIVE);
        if (r != SEC_OK) {
            // Bytes already delivered are not lost: they are the result, and
            // the failure is what the next read reports.
            if (delivered == 0) return r;
            stream->lastError = r;
            break;
        }
    }
    return static_cast<int32_t>(delivered);
}

int32_t SecStreamFlush(int32_t mask, QxStream* stream) {
    SecChannelConfig* config = configOf(stream);
    if (config && (mask & 1) && config->receive) {
        OPENSSL_cleanse(config->receive, config->receiveLength);
        QX_MemFree(&config->receive);
        config->receiveLength = 0;
        config->readPosition = 0;
    }
    return 0;
}

int32_t SecStreamAvaliable(QxStream* stream) {
    SecChannelConfig* config = configOf(stream);
    if (!config || !config->machine) return 0;
    if (config->readPosition < config->receiveLength)
        return static_cast<int32_t>(config->receiveLength - config->readPosition);
    if (SecDispatchEvent(config->machine, SEC_EV_RECEIVE) != SEC_OK) return 0;
    return static_cast<int32_t>(config->receiveLength);
}

void SecStreamClose(QxStream* stream) {
    SecChannelConfig* config = configOf(stream);
    if (!config) return;
    SecMachine* m = config->machine;
    if (m) {
        SecDispatchEvent(m, SEC_EV_CLOSE);
        if (m->channel == stream) m->channel = nullptr;
    }
    SecStreamFlush(1, stream);
    if (config->ownsMachine) SecDestroyMachine(&m);
    QX_Delete(config);
    stream->specific = nullptr;
}
