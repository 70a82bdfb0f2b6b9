// Fuzzes the address texts scripts hand to the comm module: dotted
// addresses (utilIP2DWord reads at most 15 characters and never past the
// text) and name texts reduced to their host (treatUrl), with buffers of the
// input's size; the host found must lie inside the text and fit its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1024) return 0;
    const size_t room = 1 + data[0];
    // The text exactly as long as the input (no terminator beyond it but the one string adds).
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const uint32_t address = utilIP2DWord(text.c_str());
    char dotted[16];
    utilDWord2IPEx(address, dotted, false);
    if (address && utilIP2DWord(dotted) != address) std::abort();
    std::vector<char> host(room, '\x7F');
    if (treatUrl(text.c_str(), host.data(), room)) {
        const size_t n = std::strlen(host.data());
        if (n == 0 || n >= room || text.find(host.data()) == std::string::npos) std::abort();
        if (std::memchr(host.data(), '/', n) || std::memchr(host.data(), ':', n)) std::abort();
    }
    return 0;
}
