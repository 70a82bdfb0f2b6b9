// Picture files that declare a size and hold (almost) no pixels, for the
// tests of the declared-size limit.
#pragma once

#include <cstdint>
#include <string>

namespace declared_pictures {

// CRC-32 of PNG chunks (the polynomial of ISO 3309), bit by bit.
inline uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void putLe32(std::string& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void putLe16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

inline std::string chunk(const std::string& type, const std::string& data) {
    std::string out;
    putBe32(out, static_cast<uint32_t>(data.size()));
    out += type + data;
    putBe32(out, crc32(type + data));
    return out;
}

// A PNG that declares width x height RGBA pixels and holds a few bytes of
// pixel data: 66 bytes that ask the decoder for width x height x 4 bytes.
inline std::string declaredPng(uint32_t width, uint32_t height) {
    std::string header;
    putBe32(header, width);
    putBe32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    const std::string idat("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9);  // zlib of one zero byte
    return "\x89PNG\r\n\x1A\n" + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

// A 24-bit BMP that declares width x height pixels and holds 16 bytes of them.
inline std::string declaredBmp(uint32_t width, uint32_t height) {
    std::string info;
    putLe32(info, 40);
    putLe32(info, width);
    putLe32(info, height);
    putLe16(info, 1);
    putLe16(info, 24);
    info += std::string(24, '\0');
    std::string out = "BM";
    putLe32(out, 14 + 40 + 16);
    putLe32(out, 0);
    putLe32(out, 14 + 40);
    return out + info + std::string(16, '\0');
}

}  // namespace declared_pictures
