// The module being compiled: the writer's pools plus fast lookup of constants
// already in the pool. Limits are reported at the source position that
// crossed them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "vm/module_writer.h"

class ModuleBuilder {
public:
    static constexpr size_t kMaxConstants = 16383;

    QxModuleWriter writer;

    uint16_t integer(int32_t v, uint32_t line, uint32_t column);
    uint16_t string(const std::string& bytes, uint32_t line, uint32_t column);

private:
    uint16_t add(QxModuleWriter::Constant c, uint32_t line, uint32_t column);

    std::unordered_map<int32_t, uint16_t> integers_;
    std::unordered_map<std::string, uint16_t> strings_;
};
