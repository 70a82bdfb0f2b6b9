// BER-TLV data objects as EMV uses them: one- and two-byte tags, lengths of
// one byte, 0x81 + one byte or 0x82 + two bytes (most significant first).
//
// A tag is held as a 32-bit number: a one-byte tag is its byte, a two-byte
// tag is first byte x 256 + second byte. Reading never goes past the bytes
// it is given: every length byte is checked against what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Stream errors of the codec (kept as the stream's last error).
enum : int32_t {
    kTlvErrorMemory = -100,       // the value could not be stored
    kTlvErrorBadObject = -101,    // a tag or length that cannot be written
    kTlvErrorShortLength = -102,  // the input ended inside a tag or length
    kTlvErrorShortValue = -103,   // fewer value bytes than the length says
};

inline constexpr size_t kTlvMaxHeader = 5;  // two tag bytes, 0x82 and two length bytes
inline constexpr uint32_t kTlvMaxLength = 65535;

struct TlvHeader {
    uint32_t tag;
    uint32_t length;
};

// Where a header is read from: next(byte) gives one byte, false at the end.
struct TlvByteSource {
    virtual bool next(uint8_t* byte) = 0;

protected:
    ~TlvByteSource() = default;
};

// Result of reading a header.
enum class TlvHeaderRead {
    Object,      // tag and length read
    None,        // the input ended before a tag, or the tag's first byte is 0
    ShortLength  // the input ended inside the tag or the length (error -102)
};

TlvHeaderRead tlvReadHeader(TlvByteSource& source, TlvHeader* out);

// The header's bytes into out (kTlvMaxHeader bytes): the count, or 0 when
// the tag or the length cannot be written (error -101).
size_t tlvWriteHeader(uint32_t tag, uint32_t length, uint8_t* out);

// One object of a byte span: on success the header, the value's bytes and
// the count of bytes the object took. Returns 0, 1 when there is no object
// (empty input or a tag byte 0), or -102 / -103 when the span ends early.
int32_t tlvParse(std::span<const uint8_t> in, TlvHeader* header, std::span<const uint8_t>* value, size_t* used);
