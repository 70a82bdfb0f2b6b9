// Address helpers of the socket layer: dotted IPv4 texts to 32-bit addresses
// and back, little-endian integers in byte buffers, and the reduction of a
// name text (a URL, a host with a port) to the host part a resolver takes.
//
// An address is a 32-bit number with the first dotted octet in the most
// significant byte: 10.1.2.3 is 0x0A010203. Scripts see it as a signed
// integer, so 128.0.0.0 and above are negative.
#pragma once

#include <cstddef>
#include <cstdint>

// The address of a dotted text, or 0. At most the first 15 characters are
// scanned; only digits and '.' (at most three) are accepted. Each part ended
// by a dot (an empty part counts as 0, none may exceed 255) goes into the
// next byte from the most significant one; the part after the last dot (the
// whole text without a dot) must be below 256 and is added into the least
// significant byte: "10.1" is 10.0.0.1, "7" is 0.0.0.7. A foreign character,
// a fourth dot, a part above 255 or an empty text give 0.
uint32_t utilIP2DWord(const char* text);

// Writes the address as "%03u.%03u.%03u.%03u" (padded) or "%u.%u.%u.%u" into
// buffer (at least 16 bytes); returns buffer.
char* utilDWord2IPEx(uint32_t address, char* buffer, bool padded);
inline char* utilDWord2IP(uint32_t address, char* buffer) { return utilDWord2IPEx(address, buffer, true); }

// 16- and 32-bit values, least significant byte first.
void utilWordToBuffer(uint16_t value, uint8_t* buffer);
void utilDWordToBuffer(uint32_t value, uint8_t* buffer);
uint16_t utilBufferToWord(const uint8_t* buffer);
uint32_t utilBufferToDWord(const uint8_t* buffer);

// The host part of a name text, copied into host (size bytes, NUL-terminated;
// false when it does not fit or is empty): what follows a "scheme://", up to
// the first '/' of a path, without a ":port" after the host.
// "http://pos.example.com:8443/api/v1" gives "pos.example.com"; so does
// "pos.example.com:8443". Texts longer than 255 characters are cut there.
bool treatUrl(const char* text, char* host, size_t size);
