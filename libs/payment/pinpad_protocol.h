// The PIN pad's serial protocol: framed commands of three letters with
// 3-digit parameter lengths and a CRC-16/XMODEM, ACK/NAK handshakes, CAN to
// abort (answered by EOT), and responses that carry a 3-digit status and
// the command's outputs, or an "NTM" notification.
//
//   command   SYN name {len(3) text}... ETB crc-hi crc-lo    (at most 1028 bytes)
//   response  SYN name|NTM status(3) {len(3) text}... ETB crc-hi crc-lo   (at most 1024 bytes)
//
// The CRC covers everything after SYN up to and including ETB. The protocol
// runs over a PpLink, the serial port in the terminal and bytes in tests and
// the fuzz target. No frame is traced: they carry PIN blocks and card data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum : uint8_t {
    kPpEot = 0x04,
    kPpAck = 0x06,
    kPpNak = 0x15,
    kPpSyn = 0x16,
    kPpEtb = 0x17,
    kPpCan = 0x18,
};

inline constexpr size_t kPpMaxCommand = 1028;
inline constexpr size_t kPpMaxResponse = 1024;
inline constexpr uint32_t kPpInterByteMs = 100;
inline constexpr uint32_t kPpAckWaitMs = 2000;
inline constexpr int kPpCrcRetries = 2;  // re-reads of a response after a bad CRC

// Status codes of the PIN pad layer (the PIN pad's own 3-digit statuses pass through).
enum : int32_t {
    kPpOk = 0,
    kPpBadFrame = 1,
    kPpNotification = 2,
    kPpBadArgument = 11,
    kPpTimeout = 12,
    kPpCancelled = 13,
    kPpAlreadyOpen = 14,
    kPpNotOpen = 15,
    kPpNoOutput = 16,
    kPpTablesOutOfDate = 20,
    kPpBadRecords = 21,
    kPpNotSent = 31,
    kPpDigitKey = 65534,
    kPpNotSupported = 65535,
};

// The bytes under the protocol.
struct PpLink {
    virtual bool send(const uint8_t* bytes, uint32_t length) = 0;
    // Reads up to count bytes, the first within firstMs, each next within
    // interMs; the count read.
    virtual uint32_t receive(uint8_t* buffer, uint32_t count, uint32_t firstMs, uint32_t interMs) = 0;
    // Drops what is waiting in both directions.
    virtual void purge() = 0;

protected:
    ~PpLink() = default;
};

// Where a response's text goes: size bytes (a NUL is kept after the text);
// length is the text's length once read.
struct PpOutput {
    char* text;
    size_t size;
    size_t length;
};

uint16_t ppCrc16(const uint8_t* bytes, size_t length);

// A command frame into out (kPpMaxCommand bytes): its length, or 0 when a
// parameter is longer than 999 characters or the frame would not fit.
size_t ppBuildCommand(std::string_view name, std::span<const std::string_view> parameters, uint8_t* out);

// Sends a command (or, with an empty name, CAN alone) after dropping what
// is waiting in the port; with wait, reads the answer byte: true when it is
// ACK (EOT for CAN).
bool ppSend(PpLink& link, std::string_view name, std::span<const std::string_view> parameters, bool wait);

// Reads the response to the command `name`. 12 without a first byte; 1
// (and NAK) for a frame of another command, bad digits, a length beyond the
// output or the frame limit, or a CRC still wrong after kPpCrcRetries
// re-reads; 2 for a notification (its text in notification); else the
// PIN pad's status, the outputs filled when it is 0. Outputs not filled are
// emptied, so a failed read never reports data.
int32_t ppReceive(PpLink& link, std::string_view name, uint32_t timeoutMs, PpOutput* notification,
                  std::span<PpOutput> outputs);
