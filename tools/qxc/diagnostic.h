// A compile error or warning: where it is and what is wrong. A warning
// leaves the compilation going: the module is written all the same.
#pragma once

#include <cstdint>
#include <string>

struct QxDiagnostic {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string message;
    bool warning = false;

    // "FILE:LINE:COL: error: message" ("warning:" for a warning)
    std::string text() const {
        return file + ":" + std::to_string(line) + ":" + std::to_string(column) + (warning ? ": warning: " : ": error: ") +
               message;
    }
};

// Thrown inside the compiler to abandon the unit at the first error; it never
// leaves the compiler's entry points.
struct QxCompileFailure {
    uint32_t line;
    uint32_t column;
    std::string message;
};
