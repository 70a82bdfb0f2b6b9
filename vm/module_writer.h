// Writer of the module (.wmlsc) format: the one place that knows how a module
// is laid out on disk. Used by the compiler and by tests that build bytecode.
// Host-side tool code: it uses the host heap, not the terminal arena.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct QxModuleWriter {
    struct Constant {
        enum class Kind : uint8_t { Integer, String, Float, Raw } kind = Kind::Integer;
        int32_t integer = 0;
        std::string bytes;     // String: the text bytes (ISO 8859-1); Raw: type byte + value as written
    };
    struct Pragma {
        uint8_t type = 0;      // 0 access domain, 1 access path, 2 user agent property, 3 ... and scheme
        uint16_t index[3] = {0, 0, 0};
    };
    struct Function {
        std::string name;      // exported name; empty for a local function
        uint8_t argc = 0;
        uint8_t nlocals = 0;
        std::vector<uint8_t> code;
    };

    uint8_t version = 1;       // 2 writes a scrambled module
    uint16_t characterSet = 106;  // MIBenum: UTF-8, as standard compilers write it
    std::vector<Constant> constants;
    std::vector<Pragma> pragmas;
    std::vector<Function> functions;

    // Adds a constant (or finds an equal one) and returns its index.
    uint16_t addInteger(int32_t v);
    uint16_t addString(std::string_view bytes);
    uint16_t addFloat();  // a float constant: its type byte only (the VM loads it as invalid)

    // Serialises the module. False with a message when a limit of the format
    // is exceeded (255 functions, 16383 constants or pragmas, texts and code
    // of 65536 bytes or more); out is then left empty.
    bool write(std::vector<uint8_t>& out, std::string* error) const;
};

// Multi-byte unsigned integer of the format (7 bits per byte, high bit = more).
void qxPutMbUint(std::vector<uint8_t>& out, uint32_t v);
