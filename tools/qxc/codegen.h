// Code generator: turns one function's syntax tree into bytecode, choosing
// the short instruction forms where the operands fit.
#pragma once

#include <vector>

#include "tools/qxc/ast.h"
#include "tools/qxc/code_buffer.h"
#include "tools/qxc/module_builder.h"
#include "vm/opcodes.h"

class CodeGenerator {
public:
    static constexpr size_t kMaxCode = 65535;

    explicit CodeGenerator(ModuleBuilder& module) : module_(module) {}

    // Generates f into the module's function pool at f.index (which must exist).
    void generate(const FunctionAst& f);

private:
    void statement(const Stmt& s);
    void expression(const Expr& e, bool want);
    void condition(const Expr& e, CodeBuffer::Label whenFalse);
    void arguments(const Expr& call);
    void loadVar(uint8_t slot);
    void storeVar(uint8_t slot);
    void incrementVar(uint8_t slot, bool up);
    void pushInteger(int32_t v, const Expr& at);
    void loadConstant(uint16_t index);
    void drop(bool want) {
        if (!want) code_.op(qxop::POP);
    }

    struct Loop {
        CodeBuffer::Label exit;
        CodeBuffer::Label next;
    };

    ModuleBuilder& module_;
    CodeBuffer code_;
    std::vector<Loop> loops_;
};
