// The path tokenizer of the data modules: a path such as "config/net//host"
// is read as the names "config", "net" and "host" (a slash separates names;
// empty names between consecutive slashes, and at either end, are skipped).
//
// The tokenizer keeps its whole state in its own object and never writes to
// the path, so any number of them may walk paths at the same time (nested
// lookups, several threads) without disturbing each other. Names are views
// into the caller's path: the path must outlive the names taken from it.
#pragma once

#include <string_view>

class DataPathNames {
public:
    explicit DataPathNames(std::string_view path) : rest_(path) {}
    // Stores the next non-empty name into *name; false when none is left.
    bool next(std::string_view* name);

private:
    std::string_view rest_;
};
