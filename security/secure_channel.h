// The secure channel: the terminal's own protocol protecting a conversation
// with its host over any byte stream (normally a socket stream). The terminal
// is always the client.
//
// Handshake: the terminal sends a random challenge (MsgRequest); the host
// answers with a server value X and an RSA public key (MsgAccept); the
// terminal draws a random key K, takes session key = 3DES-ECB(X) under K,
// sends K to the host under RSA (KeyExchg), and the host proves the key by
// returning the challenge enciphered under the session key (MsgKeyAccept).
// A saved session (id, challenge, session key) lets a later channel resume
// without RSA (QxKeyExchg carrying the first data; MsgQxKeyAccept). Data then
// travels in Data packets under 3DES-CBC.
//
// Wire format, every integer big-endian:
//   header   type (1), version (1), tag (4, only for version 3 or more),
//            body length (2)
//   129 MsgRequest      0x00 0x01, challenge (16)
//   130 MsgAccept       2 bytes not read, X (16), modulus length L (2),
//                       modulus (L), exponent length n (1), exponent (n)
//   131 KeyExchg        RSA block of the modulus's length over
//                       0x01 0x01 X K 0xAA (35 bytes, PKCS #1 v1.5 type 2)
//   132 MsgKeyAccept    3DES-ECB(challenge) under the session key
//   133 Data            plain length (2), 3DES-CBC(data zero-padded to 8)
//   134 QxKeyExchg      session id (4), sign = 3DES-ECB(challenge) (16),
//                       16 random bytes, plain length (2), data as in Data
//   135 MsgQxKeyAccept  as MsgKeyAccept, then a new session id (4)
//   255 MsgAbort        one reason byte
// Every CBC operation starts from the same fixed vector (kSecCbcVector): no
// chaining from one packet to the next.
//
// What this reader guarantees about the host's bytes: every length field is
// checked against the bytes that arrived (a MsgAccept whose modulus or
// exponent runs past its body is refused with -1, a Data packet whose plain
// length exceeds its deciphered bytes with -12); a modulus shorter than 46
// bytes (too short for the 35-byte key block under PKCS #1), longer than
// kSecMaxModulusBytes, of value 0, or an exponent of value 0, gives -10.
// Challenges, K and the random bytes of QxKeyExchg come from the system's
// generator, each byte in 1..254 by rejection. The session key and K never
// reach the log.
//
// What the protocol itself cannot give: the host's key is not authenticated
// (anyone in the middle can send a key of its own), Data packets carry no
// MAC (bits can be flipped unseen), and the CBC vector is fixed (equal
// plain texts give equal cipher texts). The system key "channel.hostKeySha256"
// (64 hexadecimal digits, absent by default) pins the host's key: the SHA-256
// of the MsgAccept's modulus bytes followed by its exponent bytes, as they
// arrive; any other key is then refused with -10.
#pragma once

#include <cstdint>

#include "storage/qx_stream.h"

struct SecMachine;

// Results of the machine (0: success).
enum : int {
    SEC_OK = 0,
    SEC_E_NO_HANDLER = -1,     // no handler for the event; malformed or unreadable accept packet
    SEC_E_NO_STATE = -2,       // no current state
    SEC_E_ABORTED = -3,        // the host sent MsgAbort, or the transport was aborted
    SEC_E_KEY_ACCEPT = -4,     // the key accept did not decipher to the challenge
    SEC_E_NO_VALUE = -5,       // missing key accept value; working storage could not be made
    SEC_E_PACKET = -6,         // missing arguments, unexpected type or invalid header, resumption without data
    SEC_E_TRANSPORT = -7,      // other transport error
    SEC_E_SESSION_KEY = -8,    // the session key could not be made
    SEC_E_RSA = -10,           // RSA encryption failed or the host's key is refused
    SEC_E_TIMEOUT = -11,       // the transport timed out
    SEC_E_DECRYPT = -12,       // a Data packet could not be deciphered
};

// Events.
enum : uint8_t {
    SEC_EV_INIT = 1,
    SEC_EV_UP = 2,
    SEC_EV_DESTROY = 3,
    SEC_EV_CLOSE = 4,
    SEC_EV_ABORT = 7,
    SEC_EV_SEND = 8,
    SEC_EV_REQUEST_SENT = 9,
    SEC_EV_KEY_EXCHANGE_SENT = 10,
    SEC_EV_RESUMPTION_SENT = 11,
    SEC_EV_RECEIVE = 12,
    SEC_EV_ACCEPT = 13,
    SEC_EV_KEY_ACCEPT = 14,
    SEC_EV_RESUMPTION_ACCEPT = 15,
};

// State slots.
enum : uint8_t {
    SEC_SLOT_INIT = 0,
    SEC_SLOT_LISTENING = 2,
    SEC_SLOT_REQUEST = 3,
    SEC_SLOT_CHALLENGE_SERVER = 4,
    SEC_SLOT_CHALLENGE_KEY = 5,
    SEC_SLOT_SHIFT = 6,
    SEC_SLOT_ABORTED = 7,
};

// Packet types.
enum : uint8_t {
    SEC_MSG_REQUEST = 129,
    SEC_MSG_ACCEPT = 130,
    SEC_MSG_KEY_EXCHANGE = 131,
    SEC_MSG_KEY_ACCEPT = 132,
    SEC_MSG_DATA = 133,
    SEC_MSG_QX_KEY_EXCHANGE = 134,
    SEC_MSG_QX_KEY_ACCEPT = 135,
    SEC_MSG_ABORT = 255,
};

// ChannelSession: session id (4), challenge (16), session key (16).
inline constexpr uint32_t kChannelSessionSize = 36;
inline constexpr uint32_t kSecMaxModulusBytes = 512;  // 4096 bits
inline constexpr const char* kSecHostKeyPinKey = "channel.hostKeySha256";
// Plain bytes one Data packet carries at most (2 + 65528 = 65530 body bytes);
// a write of more goes out in several packets.
inline constexpr uint32_t kSecMaxDataPacket = 65528;
// The first data inside QxKeyExchg (4 + 16 + 16 + 2 + 65496 body bytes).
inline constexpr uint32_t kSecMaxResumptionData = 65496;
inline constexpr uint8_t kSecCbcVector[8] = {0x51, 0x78, 0x56, 0x4D, 0x2D, 0x53, 0x43, 0x31};

// Up to three byte ranges handed to an event's handler (an empty range is a
// missing argument).
struct SecBytes {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};
struct SecEventArgs {
    SecBytes a, b, c;
};

// mode 1: a fresh channel; 0: one made from a saved session. Null when
// memory runs out.
SecMachine* SecCreateMachine(uint8_t mode);
// From the 36 bytes of a ChannelSession.
SecMachine* SecCreateMachineFromSession(const uint8_t* session);
// The channel stream (type 222) decorating transport; dispatches init. Null
// on failure (the machine stays with the caller).
QxStream* SecCreateMachineStream(SecMachine* machine, QxStream* transport);
// The channel stream's close also destroys the machine from now on.
void SecStreamOwnMachine(QxStream* channel);
// Writes the machine's 36-byte ChannelSession into out, running the whole
// handshake first when there is no session key yet. False when none can be
// had.
bool SecCreateMachineSession(SecMachine* machine, uint8_t* out);
// Destroys every state, wipes the keys, frees the machine, clears the
// reference.
void SecDestroyMachine(SecMachine** machine);
// The machine of a channel stream; null for any other stream.
SecMachine* SecGetMachineStream(const QxStream* channel);
// Calls the current state's handler for event: -2 without a current state,
// -1 without a handler, else the handler's result.
int SecDispatchEvent(SecMachine* machine, uint8_t event, const SecEventArgs& args = {});

// What tests and the module may read of a machine.
int SecMachineCurrentSlot(const SecMachine* machine);  // -1 for none
uint8_t SecMachineVersion(const SecMachine* machine);
// True while a write's data waits for the handshake (only inside that write).
bool SecMachineHasPendingData(const SecMachine* machine);

// The channel stream's methods.
int32_t SecStreamWrite(const uint8_t* data, uint32_t length, QxStream* stream);
int32_t SecStreamRead(uint8_t* buffer, uint32_t length, QxStream* stream);
int32_t SecStreamFlush(int32_t mask, QxStream* stream);
void SecStreamClose(QxStream* stream);
int32_t SecStreamAvaliable(QxStream* stream);
