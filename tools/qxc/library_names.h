// Script names of the standard library table (vm/library_table.def): maps
// Library.function to the indices of CALL_LIB, and back for the disassembler.
#pragma once

#include <cstdint>
#include <string_view>

struct QxLibFunction {
    uint16_t library = 0;   // library index
    uint8_t function = 0;   // function index inside the library
    uint8_t argc = 0;       // argument count
    std::string_view libraryName;
    std::string_view functionName;
};

// True when a library of that script name exists; *index receives its index.
bool qxFindLibrary(std::string_view name, uint16_t* index);

// Looks Library.function up by script names. False when either is unknown.
bool qxFindLibFunction(std::string_view library, std::string_view function, QxLibFunction* out);

// Looks a row up by indices (first match, as the VM's table lookup does).
bool qxLibFunctionByIndex(uint16_t library, uint32_t function, QxLibFunction* out);
