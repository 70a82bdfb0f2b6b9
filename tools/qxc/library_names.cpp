// Library.function names of the standard library table, expanded from
// vm/library_table.def, so the compiler and the VM cannot disagree on an
// index.
#include "tools/qxc/library_names.h"

namespace {

// One QX_LIB row of the table: the library's index and its script name, taken from the macro's
// Name argument as a string.
struct LibRow {
    uint16_t index;
    std::string_view name;
};

// One QX_FN row of the table: library index, function index, the function's script name and its
// argument count.
struct FnRow {
    uint16_t library;
    uint8_t function;
    std::string_view name;
    uint8_t argc;
};

// Each include of the table expands only one macro kind. Here QX_FN expands to nothing, so only
// the library rows remain.
constexpr LibRow kLibraries[] = {
#define QX_LIB(tag, index, Name) {index, #Name},
#define QX_FN(lib, func, scriptName, Native, argc)
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
};

// Here QX_LIB expands to nothing, so this array holds only the function rows, in table order.
constexpr FnRow kFunctions[] = {
#define QX_LIB(tag, index, Name)
#define QX_FN(lib, func, scriptName, Native, argc) {lib, func, #scriptName, argc},
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
};

// Returns an empty view when no library row has that index.
std::string_view libraryName(uint16_t index) {
    for (const LibRow& l : kLibraries)
        if (l.index == index) return l.name;
    return {};
}

void fill(const FnRow& f, QxLibFunction* out) {
    out->library = f.library;
    out->function = f.function;
    out->argc = f.argc;
    out->libraryName = libraryName(f.library);
    out->functionName = f.name;
}

}  // namespace

bool qxFindLibrary(std::string_view name, uint16_t* index) {
    for (const LibRow& l : kLibraries) {
        if (l.name == name) {
            if (index) *index = l.index;
            return true;
        }
    }
    return false;
}

// The library name is resolved first, and the function name is matched only within that library. A
// function name shared by two libraries therefore finds the right row.
bool qxFindLibFunction(std::string_view library, std::string_view function, QxLibFunction* out) {
    uint16_t lib = 0;
    if (!qxFindLibrary(library, &lib)) return false;
    for (const FnRow& f : kFunctions) {
        if (f.library == lib && f.name == function) {
            if (out) fill(f, out);
            return true;
        }
    }
    return false;
}

bool qxLibFunctionByIndex(uint16_t library, uint32_t function, QxLibFunction* out) {
    for (const FnRow& f : kFunctions) {
        if (f.library == library && f.function == function) {
            if (out) fill(f, out);
            return true;
        }
    }
    return false;
}
