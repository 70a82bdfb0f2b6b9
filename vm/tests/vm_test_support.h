// Test scaffolding for the VM: a fresh arena, file system and interpreter in a
// scratch directory, and helpers that build modules with the module writer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "core/tests/qx_scratch_dir.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "vm/interpreter.h"
#include "vm/module.h"
#include "vm/module_writer.h"
#include "vm/natives.h"
#include "vm/opcodes.h"

namespace qxtest {

// What a host call of a script function gave.
struct Outcome {
    bool ok;
    int32_t error;
    bool hasResult;
    std::string result;  // the result's text; "(invalid)" when there is none
};

// Calls a script function with no arguments or one text argument.
inline Outcome callScript(const char* url, const char* name, int argc = 0, const char* arg = nullptr) {
    QX_MemFree(&gLastResult);
    bool ok = argc == 0 ? VM_ScriptCallFunc(url, name, 0) : VM_ScriptCallFunc(url, name, 1, arg);
    Outcome o{ok, wiGetError(), gLastResult != nullptr, gLastResult ? gLastResult : "(invalid)"};
    QX_MemFree(&gLastResult);
    return o;
}

// Runs each test in its own scratch directory with a fresh arena and VM.
class VmTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace();
        ASSERT_TRUE(scratch_->ok());
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        vDinamica = 0;
        QX_FSInit();
        ASSERT_TRUE(VM_Init());
    }
    void TearDown() override {
        VM_Term();
        QX_FSTerm();
        scratch_.reset();
    }

    static void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    static std::vector<uint8_t> serialise(const QxModuleWriter& w) {
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_TRUE(w.write(out, &err)) << err;
        return out;
    }

    // Packs files of the scratch directory into a package archive with GNU tar.
    static void pack(const std::string& archive, std::initializer_list<std::string> files) {
        std::string cmd = "tar --format=v7 -cf '" + archive + "'";
        for (const auto& f : files) cmd += " '" + f + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Writes a module into package p as p.qxtar with the given entry name.
    void writePackage(const std::string& package, const std::vector<std::pair<std::string, QxModuleWriter>>& modules) {
        std::vector<std::string> names;
        std::string cmd = "tar --format=v7 -cf '" + package + ".qxtar'";
        for (const auto& [name, w] : modules) {
            writeFile(name, serialise(w));
            cmd += " '" + name + "'";
        }
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (const auto& [name, w] : modules) std::remove(name.c_str());
    }

    // Runs function "f" (no arguments) of a fresh package t and unloads it again;
    // the host call must leave the stack as it was.
    Outcome runFunction(std::vector<uint8_t> code, uint8_t nlocals, const std::function<void(QxModuleWriter&)>& setup) {
        QxModuleWriter w;
        if (setup) setup(w);
        QxModuleWriter::Function f;
        f.name = "f";
        f.nlocals = nlocals;
        f.code = std::move(code);
        w.functions.push_back(std::move(f));
        writePackage("t", {{"t.wmlsc", w}});
        Outcome o = callScript("package://t/t.wmlsc", "f");
        wmlsUnloadPackage("package://t");
        EXPECT_EQ(gWIState.top, gWIState.base) << "the host call must leave the stack as it was";
        return o;
    }

    std::optional<QxScratchDir> scratch_;
};

// Code builder for hand-assembled functions.
struct Code {
    std::vector<uint8_t> bytes;
    Code& op(uint8_t o) {
        bytes.push_back(o);
        return *this;
    }
    Code& op(uint8_t o, std::initializer_list<int> operands) {
        bytes.push_back(o);
        for (int v : operands) bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    operator std::vector<uint8_t>() const { return bytes; }
};

inline QxModuleWriter::Function fn(const std::string& name, uint8_t argc, uint8_t nlocals, std::vector<uint8_t> code) {
    QxModuleWriter::Function f;
    f.name = name;
    f.argc = argc;
    f.nlocals = nlocals;
    f.code = std::move(code);
    return f;
}

}  // namespace qxtest
