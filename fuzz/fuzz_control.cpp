// Fuzzes what the modes without a window read from outside: arbitrary bytes
// as a request line of the control channel, as the channel's input cut into
// lines (arriving in pieces), and as keyboard input of the text console (in
// pieces, flushed now and then, as slow typing gives it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "startup/console_keys.h"
#include "startup/control_protocol.h"

namespace {

int lookup(const char* name) { return std::string_view(name) == "Return" ? 0xFF0D : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    ControlRequest request;
    std::string error;
    if (controlParseRequest(bytes, 128, 64, lookup, &request, &error)) {
        if (request.op == ControlOp::Touch && (request.x < 0 || request.x > 127 || request.y < 0 || request.y > 63))
            __builtin_trap();  // a point outside the display must never get through
    } else if (error.empty()) {
        __builtin_trap();  // every refusal says why
    }

    // The input in pieces of 1 to 7 bytes; every line handed on fits the
    // limit, and a line past it (a long run without a newline, the limit
    // made small by the pieces being small) is dropped, never held.
    size_t at = 0;
    ControlLineReader reader([&](char* buffer, size_t room) -> ssize_t {
        if (at >= size) return 0;
        size_t piece = std::min<size_t>({size_t{1} + data[at] % 7u, size - at, room});
        std::memcpy(buffer, data + at, piece);
        at += piece;
        return static_cast<ssize_t>(piece);
    });
    std::string line;
    for (;;) {
        const ControlLineReader::Result got = reader.next(&line);
        if (got == ControlLineReader::Result::End) break;
        if (got == ControlLineReader::Result::Line && line.size() > kControlMaxRequest) __builtin_trap();
        if (reader.held() > kControlMaxRequest + (256 << 10)) __builtin_trap();
    }

    for (bool utf8 : {true, false}) {
        ConsoleKeyDecoder decoder(utf8);
        size_t at = 0;
        while (at < size) {
            size_t piece = std::min<size_t>(1 + data[at] % 7, size - at);
            decoder.feed(bytes.substr(at, piece));
            at += piece;
            for (const std::string& key : decoder.take(data[at - 1] & 1)) {
                if (key.empty()) __builtin_trap();
            }
        }
        decoder.take(true);
        if (decoder.waiting()) __builtin_trap();  // a flush takes everything
    }
    return 0;
}
