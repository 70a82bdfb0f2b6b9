#include "vm/opcodes.h"

namespace {

struct OpInfo {
    const char* name;
    const char* trace;
    uint8_t operandBytes[3];  // widths of the explicit operand bytes that follow the opcode
};

// Families with an operand in the low bits of the opcode.
struct ShortFamily {
    uint8_t base;
    uint8_t mask;  // bits of the opcode that hold the operand
    const char* name;
    const char* trace;
    uint8_t extraByte;  // CALL_LIB_S carries the library index in one more byte
};

constexpr ShortFamily kShort[] = {
    {0x80, 0x1F, "JUMP_FW_S", "JUMP_FW_S %d", 0},
    {0xA0, 0x1F, "JUMP_BW_S", "JUMP_BW_S %d", 0},
    {0xC0, 0x1F, "TJUMP_FW_S", "TJUMP_FW_S %d", 0},
    {0xE0, 0x1F, "LOAD_VAR_S", "LOAD_VAR_S %d", 0},
    {0x40, 0x0F, "STORE_VAR_S", "STORE_VAR_S %d", 0},
    {0x50, 0x0F, "LOAD_CONST_S", "LOAD_CONST_S %d", 0},
    {0x60, 0x07, "CALL_S", "CALL_S %d", 0},
    {0x68, 0x07, "CALL_LIB_S", "CALL_LIB_S %d %d", 1},
    {0x70, 0x07, "INCR_VAR_S", "INCR_VAR_S %d", 0},
};

constexpr OpInfo kNop{"NOP", "NOP", {0, 0, 0}};

OpInfo plain(uint8_t op) {
    switch (op) {
        case 0x01: return {"JUMP_FW", "JUMP_FW %d", {1, 0, 0}};
        case 0x02: return {"JUMP_FW_W", "JUMP_FW_W %d", {2, 0, 0}};
        case 0x03: return {"JUMP_BW", "JUMP_BW %d", {1, 0, 0}};
        case 0x04: return {"JUMP_BW_W", "JUMP_BW_W %d", {2, 0, 0}};
        case 0x05: return {"TJUMP_FW", "TJUMP_FW %d", {1, 0, 0}};
        case 0x06: return {"TJUMP_FW_W", "TJUMP_FW_W %d", {2, 0, 0}};
        case 0x07: return {"TJUMP_BW", "TJUMP_BW %d", {1, 0, 0}};
        case 0x08: return {"TJUMP_BW_W", "TJUMP_BW_W %d", {2, 0, 0}};
        case 0x09: return {"CALL", "CALL %d", {1, 0, 0}};
        case 0x0A: return {"CALL_LIB", "CALL_LIB %d %d", {1, 1, 0}};
        case 0x0B: return {"CALL_LIB_W", "CALL_LIB_W %d %d", {1, 2, 0}};
        case 0x0C: return {"CALL_URL", "CALL_URL %d %d %d", {1, 1, 1}};
        case 0x0D: return {"CALL_URL_W", "CALL_URL_W %d %d %d", {2, 2, 1}};
        case 0x0E: return {"LOAD_VAR", "LOAD_VAR %d", {1, 0, 0}};
        case 0x0F: return {"STORE_VAR", "STORE_VAR %d", {1, 0, 0}};
        case 0x10: return {"INCR_VAR", "INCR_VAR %d", {1, 0, 0}};
        case 0x11: return {"DECR_VAR", "DECR_VAR %d", {1, 0, 0}};
        case 0x12: return {"LOAD_CONST", "LOAD_CONST %d", {1, 0, 0}};
        case 0x13: return {"LOAD_CONST_W", "LOAD_CONST_W %d", {2, 0, 0}};
        case 0x14: return {"CONST_0", "CONST_0", {}};
        case 0x15: return {"CONST_1", "CONST_1", {}};
        case 0x16: return {"CONST_M1", "CONST_M1", {}};
        case 0x17: return {"CONST_ES", "CONST_ES", {}};
        case 0x18: return {"CONST_INVALID", "CONST_INVALID", {}};
        case 0x19: return {"CONST_TRUE", "CONST_TRUE", {}};
        case 0x1A: return {"CONST_FALSE", "CONST_FALSE", {}};
        case 0x1B: return {"INCR", "INCR", {}};
        case 0x1C: return {"DECR", "DECR", {}};
        case 0x1D: return {"ADD_ASG", "ADD_ASG %d", {1, 0, 0}};
        case 0x1E: return {"SUB_ASG", "SUB_ASG %d", {1, 0, 0}};
        case 0x1F: return {"UMINUS", "UMINUS", {}};
        case 0x20: return {"ADD", "ADD", {}};
        case 0x21: return {"SUB", "SUB", {}};
        case 0x22: return {"MUL", "MUL", {}};
        case 0x23: return {"DIV", "DIV", {}};
        case 0x24: return {"IDIV", "IDIV", {}};
        case 0x25: return {"REM", "REM", {}};
        case 0x26: return {"B_AND", "BAND", {}};
        case 0x27: return {"B_OR", "BOR", {}};
        case 0x28: return {"B_XOR", "BXOR", {}};
        case 0x29: return {"B_NOT", "BNOT", {}};
        case 0x2A: return {"B_LSHIFT", "BLSHIFT", {}};
        case 0x2B: return {"B_RSSHIFT", "BRSHIFT", {}};
        case 0x2C: return {"B_RSZSHIFT", "BRSZHIFT", {}};
        case 0x2D: return {"EQ", "EQ", {}};
        case 0x2E: return {"LE", "LE", {}};
        case 0x2F: return {"LT", "LT", {}};
        case 0x30: return {"GE", "GE", {}};
        case 0x31: return {"GT", "GT", {}};
        case 0x32: return {"NE", "NE", {}};
        case 0x33: return {"NOT", "NOT", {}};
        case 0x34: return {"SCAND", "SCAND", {}};
        case 0x35: return {"SCOR", "SCOR", {}};
        case 0x36: return {"TOBOOL", "TOBOOL", {}};
        case 0x37: return {"POP", "POP", {}};
        case 0x38: return {"TYPEOF", "TYPEOF", {}};
        case 0x39: return {"ISVALID", "ISVALID", {}};
        case 0x3A: return {"RETURN", "RETURN", {}};
        case 0x3B: return {"RETURN_ES", "RETURN_S", {}};
        case 0x3C: return {"DEBUG", "DEBUG", {}};
        case 0x78: return {"LOAD_REF", "LOAD_REF %d", {1, 0, 0}};
        case 0x79: return {"LOAD_VALUE", "LOAD_VALUE", {}};
        case 0x7A: return {"STORE_VALUE", "STORE_VALUE", {}};
        case 0x7B: return {"DUPLICATE", "DUPLICATE", {}};
        case 0x7C: return {"SWAP", "SWAP", {}};
        case 0x7D: return {"CALL_NATIVE", "CALL_NATIVE", {1, 0, 0}};
        case 0x7E: return {"QX_WMLS_INC_REF", "QX_WMLS_INC_REF", {}};
        case 0x7F: return {"QX_WMLS_DEC_REF", "QX_WMLS_DEC_REF", {}};
        default: return kNop;
    }
}

const ShortFamily* shortFamily(uint8_t op) {
    for (const auto& f : kShort)
        if ((op & static_cast<uint8_t>(~f.mask)) == f.base) return &f;
    return nullptr;
}

}  // namespace

// Length of DEBUG's payload after its sub-code byte.
static uint32_t debugPayload(uint8_t s) {
    switch (s) {
        case 0x40: case 0x60: return 2;
        case 0x80: return 4;
        case 0x00: case 0x20: case 0xA0: case 0xC0: case 0xE0: return 0;
        default: return s & 0x1Fu;
    }
}

bool qxDecodeInsn(const uint8_t* code, size_t size, size_t pc, QxInsn* out) {
    if (pc >= size) return false;
    uint8_t op = code[pc];
    *out = QxInsn{};
    out->opcode = op;
    if (const ShortFamily* f = shortFamily(op)) {
        out->base = f->base;
        out->name = f->name;
        out->trace = f->trace;
        out->operands[0] = op & f->mask;
        out->operandCount = 1;
        out->length = 1;
        if (f->extraByte) {
            if (pc + 1 >= size) return false;
            out->operands[1] = code[pc + 1];
            out->operandCount = 2;
            out->length = 2;
        }
        return true;
    }
    OpInfo info = plain(op);
    out->base = op;
    out->name = info.name;
    out->trace = info.trace;
    size_t at = pc + 1;
    if (op == 0x3C) {  // DEBUG: sub-code and payload
        if (at >= size) return false;
        out->operands[0] = code[at];
        out->operandCount = 1;
        out->length = 2 + debugPayload(code[at]);
        return true;
    }
    for (int i = 0; i < 3 && info.operandBytes[i]; ++i) {
        uint32_t w = info.operandBytes[i];
        if (at + w > size) return false;
        int32_t v = 0;
        for (uint32_t k = 0; k < w; ++k) v = (v << 8) | code[at + k];
        out->operands[i] = v;
        out->operandCount = i + 1;
        at += w;
    }
    out->length = static_cast<uint32_t>(at - pc);
    return true;
}

const char* qxOpName(uint8_t opcode) {
    QxInsn insn;
    uint8_t buf[8] = {opcode, 0, 0, 0, 0, 0, 0, 0};
    return qxDecodeInsn(buf, sizeof buf, 0, &insn) ? insn.name : "?";
}

const char* qxOpTrace(uint8_t opcode) {
    QxInsn insn;
    uint8_t buf[8] = {opcode, 0, 0, 0, 0, 0, 0, 0};
    return qxDecodeInsn(buf, sizeof buf, 0, &insn) ? insn.trace : "?";
}
