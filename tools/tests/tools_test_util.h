// Helpers shared by the toolchain tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/qxc/compiler.h"
#include "vm/opcodes.h"

// The whole content of a file ("" when it cannot be read).
inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compiles source (file name "t.wmls") into a module description; fails the test on error.
inline QxModuleWriter compileOk(const std::string& source, bool scramble = false) {
    QxModuleWriter m;
    QxDiagnostic err;
    QxCompileOptions opt;
    opt.scramble = scramble;
    EXPECT_TRUE(qxCompileModule(source, "t.wmls", opt, m, &err)) << err.text();
    return m;
}

// Code of function index i of a one-function-or-more source.
inline std::vector<uint8_t> codeOf(const std::string& source, size_t i = 0) {
    QxModuleWriter m = compileOk(source);
    if (i >= m.functions.size()) {
        ADD_FAILURE() << "no function " << i;
        return {};
    }
    return m.functions[i].code;
}

// The error text of a source that must not compile.
inline std::string compileError(const std::string& source) {
    QxModuleWriter m;
    QxDiagnostic err;
    if (qxCompileModule(source, "t.wmls", QxCompileOptions{}, m, &err)) return "(compiled)";
    return err.text();
}

// Checks the shape every generated function must have: instructions decode
// to the end, every jump lands on an instruction start inside the code, and
// the last instruction is RETURN_ES.
inline void expectWellFormed(const std::vector<uint8_t>& code, const std::string& what) {
    ASSERT_FALSE(code.empty()) << what;
    EXPECT_EQ(code.back(), qxop::RETURN_ES) << what;
    std::vector<bool> start(code.size() + 1, false);
    std::vector<std::pair<size_t, long>> jumps;
    size_t pc = 0;
    while (pc < code.size()) {
        QxInsn in;
        ASSERT_TRUE(qxDecodeInsn(code.data(), code.size(), pc, &in)) << what << " at " << pc;
        start[pc] = true;
        switch (in.base) {
            case qxop::JUMP_FW_S: case qxop::TJUMP_FW_S: case qxop::JUMP_FW: case qxop::JUMP_FW_W:
            case qxop::TJUMP_FW: case qxop::TJUMP_FW_W:
                jumps.emplace_back(pc, static_cast<long>(pc + in.length) + in.operands[0]);
                break;
            case qxop::JUMP_BW_S: case qxop::JUMP_BW: case qxop::JUMP_BW_W: case qxop::TJUMP_BW: case qxop::TJUMP_BW_W:
                jumps.emplace_back(pc, static_cast<long>(pc) - in.operands[0]);
                break;
            default: break;
        }
        pc += in.length;
    }
    EXPECT_EQ(pc, code.size()) << what;
    for (auto [at, target] : jumps) {
        ASSERT_GE(target, 0) << what << ": jump at " << at;
        ASSERT_LT(target, static_cast<long>(code.size())) << what << ": jump at " << at << " leaves the code";
        EXPECT_TRUE(start[static_cast<size_t>(target)]) << what << ": jump at " << at << " lands inside an instruction";
    }
}
