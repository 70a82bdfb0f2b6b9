// Address helpers (see comm_address.h): the dotted-text scanner, which reads
// at most 15 characters and never more than the text holds, the address
// formatters, the little-endian byte helpers and the host-name reduction.
#include "comm/comm_address.h"

#include <cstdio>
#include <cstring>

uint32_t utilIP2DWord(const char* text) {
    if (!text || !*text) return 0;
    constexpr size_t kMaxScan = 15;
    constexpr uint32_t kTooBig = 256;  // any part above 255 reads as this, so it cannot overflow
    uint32_t address = 0, part = 0;
    int dots = 0;
    for (size_t i = 0; i < kMaxScan && text[i]; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (++dots > 3 || part >= kTooBig) return 0;
            address |= part << (8 * (4 - dots));
            part = 0;
        } else if (c >= '0' && c <= '9') {
            part = part * 10 + static_cast<uint32_t>(c - '0');
            if (part > kTooBig) part = kTooBig;
        } else {
            return 0;
        }
    }
    if (part >= kTooBig) return 0;
    return address + part;
}

char* utilDWord2IPEx(uint32_t address, char* buffer, bool padded) {
    if (!buffer) return buffer;
    std::snprintf(buffer, 16, padded ? "%03u.%03u.%03u.%03u" : "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
    return buffer;
}

void utilWordToBuffer(uint16_t value, uint8_t* buffer) {
    buffer[0] = static_cast<uint8_t>(value);
    buffer[1] = static_cast<uint8_t>(value >> 8);
}

void utilDWordToBuffer(uint32_t value, uint8_t* buffer) {
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t utilBufferToWord(const uint8_t* buffer) { return static_cast<uint16_t>(buffer[0] | buffer[1] << 8); }

uint32_t utilBufferToDWord(const uint8_t* buffer) {
    return uint32_t{buffer[0]} | uint32_t{buffer[1]} << 8 | uint32_t{buffer[2]} << 16 | uint32_t{buffer[3]} << 24;
}

bool treatUrl(const char* text, char* host, size_t size) {
    if (!text || !host || size == 0) return false;
    host[0] = '\0';
    const size_t length = strnlen(text, 255);
    size_t start = 0;
    // The scheme ends at the first "://".
    for (size_t i = 0; i + 2 < length; ++i) {
        if (text[i] == ':' && text[i + 1] == '/' && text[i + 2] == '/') {
            start = i + 3;
            break;
        }
    }
    size_t end = start;
    while (end < length && text[end] != '/') ++end;
    // A ':' inside the host part starts a port, which the resolver must not see.
    for (size_t i = start; i < end; ++i) {
        if (text[i] == ':') {
            end = i;
            break;
        }
    }
    const size_t n = end - start;
    if (n == 0 || n >= size) return false;
    std::memcpy(host, text + start, n);
    host[n] = '\0';
    return true;
}
