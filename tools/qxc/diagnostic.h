// A compile error: where it is and what is wrong.
#pragma once

#include <cstdint>
#include <string>

struct QxDiagnostic {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string message;

    // "FILE:LINE:COL: error: message"
    std::string text() const {
        return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
    }
};

// Thrown inside the compiler to abandon the unit at the first error; it never
// leaves the compiler's entry points.
struct QxCompileFailure {
    uint32_t line;
    uint32_t column;
    std::string message;
};
