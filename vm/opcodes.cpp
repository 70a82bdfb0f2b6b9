// The instruction table expanded from vm/opcodes.def: for each opcode its
// name, its trace name, its family and operand layout, so the interpreter,
// the compiler and the disassembler decode operands the same way.
#include "vm/opcodes.h"

#include <array>

namespace {

// What the decoder knows of one opcode, from the table.
struct OpInfo {
    const char* name;
    const char* trace;
    uint8_t first;            // the family's first opcode (the opcode itself outside families)
    uint8_t mask;             // bits of the opcode that hold the first operand (0: none)
    uint8_t operandBytes[3];  // widths of the operand bytes that follow the opcode
};

constexpr std::array<OpInfo, 256> buildTable() {
    std::array<OpInfo, 256> t{};
    for (unsigned op = 0; op < 256; ++op) t[op] = OpInfo{"NOP", "NOP", static_cast<uint8_t>(op), 0, {0, 0, 0}};
#define QX_OP(name, code, label, trace, w1, w2, w3) t[code] = OpInfo{#name, trace, code, 0, {w1, w2, w3}};
#define QX_OPS(name, first, count, label, trace, extra) \
    for (unsigned k = 0; k < count; ++k) t[first + k] = OpInfo{#name, trace, first, count - 1, {extra, 0, 0}};
#define QX_OP_FREE(name, code)
#include "vm/opcodes.def"
#undef QX_OP
#undef QX_OPS
#undef QX_OP_FREE
    return t;
}

constexpr std::array<OpInfo, 256> kOps = buildTable();

// The rows are in opcode order and cover every opcode once (the dispatch
// table of the interpreter is built from them in that order).
constexpr bool rowsCoverEveryOpcode() {
    unsigned next = 0;
#define QX_OP(name, code, label, trace, w1, w2, w3) if (code != next) return false; next = code + 1;
#define QX_OPS(name, first, count, label, trace, extra) if (first != next) return false; next = first + count;
#define QX_OP_FREE(name, code) if (code != next) return false; next = code + 1;
#include "vm/opcodes.def"
#undef QX_OP
#undef QX_OPS
#undef QX_OP_FREE
    return next == 256;
}
static_assert(rowsCoverEveryOpcode(), "vm/opcodes.def: rows out of order, missing or overlapping");

}  // namespace

bool qxDecodeInsn(const uint8_t* code, size_t size, size_t pc, QxInsn* out) {
    if (pc >= size) return false;
    const uint8_t op = code[pc];
    const OpInfo& info = kOps[op];
    *out = QxInsn{};
    out->opcode = op;
    out->base = info.first;
    out->name = info.name;
    out->trace = info.trace;
    size_t at = pc + 1;
    int n = 0;
    if (info.mask) out->operands[n++] = op & info.mask;
    if (op == qxop::DEBUG) {  // a sub-code and its payload
        if (at >= size) return false;
        out->operands[0] = code[at];
        out->operandCount = 1;
        out->length = 2 + qxDebugPayload(code[at]);
        return true;
    }
    for (int i = 0; i < 3 && info.operandBytes[i]; ++i) {
        uint32_t w = info.operandBytes[i];
        if (at + w > size) return false;
        int32_t v = 0;
        for (uint32_t k = 0; k < w; ++k) v = (v << 8) | code[at + k];
        out->operands[n++] = v;
        at += w;
    }
    out->operandCount = n;
    out->length = static_cast<uint32_t>(at - pc);
    return true;
}

const char* qxOpName(uint8_t opcode) { return kOps[opcode].name; }
