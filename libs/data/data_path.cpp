// The path tokenizer of the data modules (see data_path.h): splits a path at
// '/' into its non-empty names. Re-entrant: the position lives in the
// tokenizer object, and the path is only read.
#include "libs/data/data_path.h"

bool DataPathNames::next(std::string_view* name) {
    size_t start = rest_.find_first_not_of('/');
    if (start == std::string_view::npos) {
        rest_ = {};
        return false;
    }
    rest_.remove_prefix(start);
    size_t end = rest_.find('/');
    if (end == std::string_view::npos) end = rest_.size();
    *name = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return true;
}
