// The WMLScript compiler: source text in, module (.wmlsc) bytes out.
// Host tool code (host heap, no terminal memory).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qxc/diagnostic.h"
#include "vm/module_writer.h"

struct QxCompileOptions {
    bool scramble = false;                 // write a scrambled module (version 2)
    std::vector<std::string> includeDirs;  // -I: accepted, no include mechanism uses them
    // Where the warnings go, in source order (null: nowhere). A warning marks
    // code that compiles but that this terminal cannot run as written: a
    // call of Dialogs.input or Dialogs.inputMoney (they always give invalid:
    // scripts use the input field module) and the '/' and '/=' operators
    // (no floating point: the result is invalid; 'div' divides integers).
    std::vector<QxDiagnostic>* warnings = nullptr;
};

// Compiles into a module description (pools and function code). False with
// the first error in *error.
bool qxCompileModule(std::string_view source, std::string_view fileName, const QxCompileOptions& options,
                     QxModuleWriter& module, QxDiagnostic* error);

// Compiles into the bytes of a .wmlsc file.
bool qxCompile(std::string_view source, std::string_view fileName, const QxCompileOptions& options,
               std::vector<uint8_t>& out, QxDiagnostic* error);
