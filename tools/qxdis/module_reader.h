// Reads a module file (.wmlsc) for inspection: every field is bounds-checked,
// and what this machine's loader would refuse is noted rather than hidden.
// Reads modules of standard WMLScript compilers too (float constants of 4
// bytes, multi-byte integers of full standard length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct QxModuleImage {
    struct Constant {
        uint8_t type = 0;       // 0..2 integers, 3 float, 4 string, 5 empty string
        int32_t integer = 0;
        uint32_t floatBits = 0;
        std::string bytes;      // string bytes, unscrambled
    };
    struct Pragma {
        uint8_t type = 0;
        uint32_t index[3] = {0, 0, 0};
        int indexCount = 0;
    };
    struct Name {
        uint8_t function = 0;
        std::string name;       // unscrambled
    };
    struct Function {
        uint8_t argc = 0;
        uint8_t nlocals = 0;
        size_t fileOffset = 0;  // where the code starts in the file
        std::vector<uint8_t> code;
    };

    uint8_t version = 0;
    uint32_t codeSize = 0;      // header field
    uint32_t characterSet = 0;
    std::vector<Constant> constants;
    std::vector<Pragma> pragmas;
    std::vector<Name> names;
    std::vector<Function> functions;
    std::vector<std::string> notes;  // things this machine's loader would refuse or ignore

    bool scrambled() const { return version > 1; }
};

// Parses size bytes. False with a message naming the field and file offset
// when the file is malformed.
bool qxReadModuleImage(const uint8_t* data, size_t size, QxModuleImage& out, std::string* error);
