// Fuzzes the PIN pad's response frames: the input is what a hostile PIN pad
// sends, read by ppReceive as the response to "GIN" with one output of a
// size taken from the first byte (1..256 bytes) and a notification of 64.
// An output never holds more than its size (with its NUL), a status other
// than 0 or 2 leaves every output empty, and the terminal never sends more
// than one answer byte per frame it read (at most 3: two re-reads).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libs/payment/pinpad_protocol.h"

namespace {

struct BytesLink final : PpLink {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    size_t answers = 0;
    bool send(const uint8_t*, uint32_t length) override {
        answers += length;
        return true;
    }
    uint32_t receive(uint8_t* buffer, uint32_t count, uint32_t, uint32_t) override {
        const size_t n = std::min<size_t>(count, size - at);
        std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<uint32_t>(n);
    }
    void purge() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const size_t outSize = 1 + data[0];
    std::vector<char> out(outSize + 8, '\x5A'), note(64 + 8, '\x5A');
    PpOutput output{out.data(), outSize, 0};
    PpOutput notification{note.data(), 64, 0};
    BytesLink link;
    link.data = data + 1;
    link.size = size - 1;
    const int32_t status = ppReceive(link, "GIN", 1000, &notification, {&output, 1});
    if (output.length >= outSize || notification.length >= 64) std::abort();
    if (out[outSize] != '\x5A' || note[64] != '\x5A') std::abort();  // nothing written past the sizes
    if (std::strlen(out.data()) != output.length) std::abort();
    if (status != 0 && output.length != 0) std::abort();
    if (status != 2 && notification.length != 0) std::abort();
    if (link.answers > 1 + kPpCrcRetries) std::abort();
    return 0;
}
