// The instruction set (rows in vm/opcodes.def): opcode names, the operand
// decoder and instruction names. Shared by the interpreter, the compiler and
// the disassembler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxop {
// Opcodes by name; a family of short forms is named by its first opcode.
enum : uint8_t {
#define QX_OP(name, code, label, trace, w1, w2, w3) name = code,
#define QX_OPS(name, first, count, label, trace, extra) name = first,
#define QX_OP_FREE(name, code) name = code,
#include "vm/opcodes.def"
#undef QX_OP
#undef QX_OPS
#undef QX_OP_FREE
};

// The bits of a short form's opcode that hold its first operand.
#define QX_OP(name, code, label, trace, w1, w2, w3)
#define QX_OPS(name, first, count, label, trace, extra) inline constexpr uint8_t name##_MASK = count - 1;
#define QX_OP_FREE(name, code)
#include "vm/opcodes.def"
#undef QX_OP
#undef QX_OPS
#undef QX_OP_FREE

// True when op is one of the short forms of the family that starts at first.
constexpr bool inFamily(uint8_t op, uint8_t first, uint8_t mask) {
    return static_cast<uint8_t>(op & ~mask) == first;
}
}  // namespace qxop

// Length of DEBUG's payload after its sub-code byte: sub-codes 0x40 and 0x60
// carry 2 bytes, 0x80 carries 4, the other multiples of 0x20 none, and any
// other sub-code its low 5 bits.
constexpr uint32_t qxDebugPayload(uint8_t subCode) {
    switch (subCode) {
        case 0x40: case 0x60: return 2;
        case 0x80: return 4;
        case 0x00: case 0x20: case 0xA0: case 0xC0: case 0xE0: return 0;
        default: return subCode & 0x1Fu;
    }
}

// One decoded instruction.
struct QxInsn {
    uint8_t opcode;
    uint8_t base;          // the opcode of its family (e.g. 0x80 for every JUMP_FW_S)
    const char* name;      // the instruction name ("JUMP_FW_S")
    const char* trace;     // the trace format of the instruction ("JUMP_FW_S %d")
    int operandCount;
    int32_t operands[3];
    uint32_t length;       // bytes, opcode included
};

// Decodes the instruction at code[pc]. False when its operands run past the
// end of the code (for DEBUG the payload is not checked, as the VM does not).
bool qxDecodeInsn(const uint8_t* code, size_t size, size_t pc, QxInsn* out);

// Name of an opcode ("?" for none).
const char* qxOpName(uint8_t opcode);
