// The module being compiled (see module_builder.h): constants are pooled
// once, found again through a hash map, and the pool's limits are reported
// where the source crossed them.
#include "tools/qxc/module_builder.h"

#include "tools/qxc/diagnostic.h"

uint16_t ModuleBuilder::add(QxModuleWriter::Constant c, uint32_t line, uint32_t column) {
    if (writer.constants.size() >= kMaxConstants)
        throw QxCompileFailure{line, column, "too many constants (at most 16383)"};
    writer.constants.push_back(std::move(c));
    return static_cast<uint16_t>(writer.constants.size() - 1);
}

uint16_t ModuleBuilder::integer(int32_t v, uint32_t line, uint32_t column) {
    auto it = integers_.find(v);
    if (it != integers_.end()) return it->second;
    uint16_t i = add({QxModuleWriter::Constant::Kind::Integer, v, {}}, line, column);
    integers_.emplace(v, i);
    return i;
}

uint16_t ModuleBuilder::string(const std::string& bytes, uint32_t line, uint32_t column) {
    auto it = strings_.find(bytes);
    if (it != strings_.end()) return it->second;
    if (bytes.size() > 65535)
        throw QxCompileFailure{line, column, "string constant of " + std::to_string(bytes.size()) +
                                                 " bytes (at most 65535)"};
    uint16_t i = add({QxModuleWriter::Constant::Kind::String, 0, bytes}, line, column);
    strings_.emplace(bytes, i);
    return i;
}
