// Text listing of a module: header, constant pool, pragmas, function names
// and each function's code with instruction names, operands and jump targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/qxdis/module_reader.h"

std::string qxListModule(const QxModuleImage& module);

// Reads and lists a module file's bytes. False with a message when malformed.
bool qxDisassemble(const uint8_t* data, size_t size, std::string& text, std::string* error);
