// The instruction set: the standard WMLScript 1.1 bytecode opcodes plus the
// extension instructions in the range the standard reserves (0x78..0x7F).
// Shared by the interpreter, the compiler and the disassembler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxop {
enum : uint8_t {
    NOP = 0x00,
    JUMP_FW = 0x01, JUMP_FW_W = 0x02, JUMP_BW = 0x03, JUMP_BW_W = 0x04,
    TJUMP_FW = 0x05, TJUMP_FW_W = 0x06, TJUMP_BW = 0x07, TJUMP_BW_W = 0x08,
    CALL = 0x09, CALL_LIB = 0x0A, CALL_LIB_W = 0x0B, CALL_URL = 0x0C, CALL_URL_W = 0x0D,
    LOAD_VAR = 0x0E, STORE_VAR = 0x0F, INCR_VAR = 0x10, DECR_VAR = 0x11,
    LOAD_CONST = 0x12, LOAD_CONST_W = 0x13,
    CONST_0 = 0x14, CONST_1 = 0x15, CONST_M1 = 0x16, CONST_ES = 0x17,
    CONST_INVALID = 0x18, CONST_TRUE = 0x19, CONST_FALSE = 0x1A,
    INCR = 0x1B, DECR = 0x1C, ADD_ASG = 0x1D, SUB_ASG = 0x1E, UMINUS = 0x1F,
    ADD = 0x20, SUB = 0x21, MUL = 0x22, DIV = 0x23, IDIV = 0x24, REM = 0x25,
    B_AND = 0x26, B_OR = 0x27, B_XOR = 0x28, B_NOT = 0x29,
    B_LSHIFT = 0x2A, B_RSSHIFT = 0x2B, B_RSZSHIFT = 0x2C,
    EQ = 0x2D, LE = 0x2E, LT = 0x2F, GE = 0x30, GT = 0x31, NE = 0x32,
    NOT = 0x33, SCAND = 0x34, SCOR = 0x35, TOBOOL = 0x36, POP = 0x37,
    TYPEOF = 0x38, ISVALID = 0x39, RETURN = 0x3A, RETURN_ES = 0x3B, DEBUG = 0x3C,
    STORE_VAR_S = 0x40,   // 0x40..0x4F, n = low 4 bits
    LOAD_CONST_S = 0x50,  // 0x50..0x5F, c = low 4 bits
    CALL_S = 0x60,        // 0x60..0x67, f = low 3 bits
    CALL_LIB_S = 0x68,    // 0x68..0x6F, f = low 3 bits, then l: 1 byte
    INCR_VAR_S = 0x70,    // 0x70..0x77, n = low 3 bits
    LOAD_REF = 0x78, LOAD_VALUE = 0x79, STORE_VALUE = 0x7A, DUPLICATE = 0x7B,
    SWAP = 0x7C, CALL_NATIVE = 0x7D, QX_WMLS_INC_REF = 0x7E, QX_WMLS_DEC_REF = 0x7F,
    JUMP_FW_S = 0x80,     // 0x80..0x9F, o = low 5 bits
    JUMP_BW_S = 0xA0,     // 0xA0..0xBF
    TJUMP_FW_S = 0xC0,    // 0xC0..0xDF
    LOAD_VAR_S = 0xE0,    // 0xE0..0xFF, n = low 5 bits
};
}  // namespace qxop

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

// Name and trace format of an opcode ("?" for none).
const char* qxOpName(uint8_t opcode);
const char* qxOpTrace(uint8_t opcode);
