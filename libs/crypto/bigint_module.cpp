// The big-integer module and the operators of big-integer values (see
// bigint_module.h).
//
// Operators are natives called with the left and right operands as two
// stack temporaries: they read them and never convert them in place. A
// failed operation gives invalid; error 10 is set only when the arena ran
// out during it (BigInt_MemoryFailures grew), never for a zero divisor or a
// result past the size limit.
#include "libs/crypto/bigint_module.h"

#include <cstring>

#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;
using typed_lib::ScriptText;
using typed_lib::ToInt;

namespace {

constexpr const char* kBigIntUrl = "package://vm#math/bigint.wmlsc";

void destroyBigInt(void* object) {
    auto* value = static_cast<BigInt*>(object);
    BigInt_Destroy(&value);
}

// A big integer made for one operand: the right operand's integer, or the
// big integer itself.
class Operand {
public:
    explicit Operand(const WmlsValue* cell) {
        if ((value_ = VM_BigIntOf(cell))) return;
        if (cell->type == WMLS_INTEGER) value_ = owned_ = BigInt_CreateFromInt(cell->i);
    }
    ~Operand() { BigInt_Destroy(&owned_); }
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;
    const BigInt* get() const { return value_; }

private:
    const BigInt* value_ = nullptr;
    BigInt* owned_ = nullptr;
};

// Stores an operation's result, or leaves invalid and tells whether memory
// ran out while it was computed.
void finish(BigInt* value, uint32_t failuresBefore, WmlsValue* result) {
    if (value) {
        VM_BigIntSetResult(value, result);
        return;
    }
    if (BigInt_MemoryFailures() != failuresBefore) wiSetError(WI_E_MEMORY);
}

using BinaryOp = BigInt* (*)(const BigInt*, const BigInt*);
using ShiftOp = BigInt* (*)(const BigInt*, int32_t);

int binary(WmlsValue* args, WmlsValue* result, BinaryOp op) {
    wiSetInvalid(result);
    const uint32_t failures = BigInt_MemoryFailures();
    const BigInt* left = VM_BigIntOf(&args[0]);
    Operand right(&args[1]);
    if (!left || !right.get()) return 0;
    finish(op(left, right.get()), failures, result);
    return 0;
}

int shift(WmlsValue* args, WmlsValue* result, ShiftOp op) {
    wiSetInvalid(result);
    const uint32_t failures = BigInt_MemoryFailures();
    const BigInt* left = VM_BigIntOf(&args[0]);
    if (!left || args[1].type != WMLS_INTEGER) return 0;
    finish(op(left, args[1].i), failures, result);
    return 0;
}

int opAdd(WmlsValue* args, WmlsValue* result) { return binary(args, result, BigInt_Add); }
int opSub(WmlsValue* args, WmlsValue* result) { return binary(args, result, BigInt_Sub); }
int opMul(WmlsValue* args, WmlsValue* result) { return binary(args, result, BigInt_Mul); }
int opDiv(WmlsValue* args, WmlsValue* result) { return binary(args, result, BigInt_Div); }
int opMod(WmlsValue* args, WmlsValue* result) { return binary(args, result, BigInt_Mod); }
int opAnd(WmlsValue* args, WmlsValue* result) { return binary(args, result, BigInt_And); }
int opOr(WmlsValue* args, WmlsValue* result) { return binary(args, result, BigInt_Or); }
int opLsh(WmlsValue* args, WmlsValue* result) { return shift(args, result, BigInt_Lsh); }
int opRsh(WmlsValue* args, WmlsValue* result) { return shift(args, result, BigInt_Rsh); }

int opCompare(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const BigInt* left = VM_BigIntOf(&args[0]);
    const BigInt* right = VM_BigIntOf(&args[1]);
    if (left && right) wiSetInteger(result, BigInt_Cmp(left, right));
    return 0;
}

constexpr WmlsNativeFn kOperators[WMLS_OP_COUNT] = {
    opAdd, opSub, opMul, opDiv, opMod, opLsh, opRsh,  // slots 0 to 6
    nullptr, nullptr, nullptr, nullptr,               // 7 to 10 stay empty
    opAnd, opOr, opCompare,                           // 11, 12, 13
};
static_assert(kOperators[WMLS_OP_RSHIFT] == opRsh && kOperators[WMLS_OP_AND] == opAnd &&
              kOperators[WMLS_OP_COMPARE] == opCompare);

// ---- module functions --------------------------------------------------------------------

// create(value): a copy of a big integer, or the low 16 bits of an integer's
// magnitude with its sign.
int bigCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    BigInt* value = nullptr;
    if (const BigInt* source = VM_BigIntOf(&args[0])) {
        value = BigInt_Dup(source);
    } else {
        int32_t i = 0;
        if (!ToInt(&args[0], &i)) return 0;
        value = BigInt_CreateFromInt(i);
    }
    if (!value) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    VM_BigIntSetResult(value, result);
    return 0;
}

// encode(big, format): 1 a hexadecimal text, 0 a buffer of big-endian bytes.
int bigEncode(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const BigInt* value = VM_BigIntOf(&args[0]);
    int32_t format = -1;
    if (!value || !IntArg(&args[1], &format)) return 0;
    if (format == BIGINT_CODEC_HEX) {
        const uint32_t room = BigInt_EncodedSize(value, BIGINT_CODEC_HEX);  // the NUL included
        char* text = wiStrAlloc(result, room - 1);
        if (!text) {
            wiSetInvalid(result);
            wiSetError(WI_E_MEMORY);
            return 0;
        }
        if (BigInt_IntHexEncode(value, text, room) != 0) wiSetInvalid(result);
        return 0;
    }
    if (format == BIGINT_CODEC_BIG_ENDIAN) {
        uint32_t count = BigInt_EncodedSize(value, BIGINT_CODEC_BIG_ENDIAN);
        WmlsExternal* buffer = WmlsBufferCreate(nullptr, count);
        if (!buffer) return 0;
        wiSetExternal(result, buffer);
        auto* blob = static_cast<TLongBlob*>(buffer->object);
        if (count && BigInt_RawBigEndiaEncode(value, blob->data, &count) != 0) wiSetInvalid(result);
    }
    return 0;
}

// decode(value, format): a buffer with format 0 as big-endian bytes; any
// other value as a text in the format (format 0 with a text gives invalid).
int bigDecode(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t format = -1;
    if (!IntArg(&args[1], &format)) return 0;
    const TLongBlob* buffer = WmlsBufferGetBlob(&args[0]);
    if (format == BIGINT_CODEC_BIG_ENDIAN && !buffer) return 0;
    const uint32_t failures = BigInt_MemoryFailures();
    BigInt* value = BigInt_Create(0);
    if (!value) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    int decoded = -1;
    if (buffer && format == BIGINT_CODEC_BIG_ENDIAN) {
        decoded = BigInt_Decode(value, format, buffer->data, WmlsBufferSize(buffer));
    } else {
        ScriptText text(&args[0]);
        if (text.ok()) decoded = BigInt_Decode(value, format, text.c_str(), static_cast<uint32_t>(text.view().size()));
    }
    if (decoded != 0) {
        BigInt_Destroy(&value);
        if (BigInt_MemoryFailures() != failures) wiSetError(WI_E_MEMORY);
        return 0;
    }
    VM_BigIntSetResult(value, result);
    return 0;
}

int bigSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (const BigInt* value = VM_BigIntOf(&args[0])) wiSetInteger(result, static_cast<int32_t>(BigInt_GetBits2Fit(value)));
    return 0;
}

int bigIsBigInt(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, VM_BigIntOf(&args[0]) != nullptr);
    return 0;
}

struct BigIntNative {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr BigIntNative kBigIntNatives[] = {
    {"create", 1, bigCreate}, {"encode", 2, bigEncode}, {"decode", 2, bigDecode},
    {"size", 1, bigSize},     {"isBigInt", 1, bigIsBigInt},
};

}  // namespace

const BigInt* VM_BigIntOf(const WmlsValue* cell) {
    const WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_BIGINT ? static_cast<const BigInt*>(e->object) : nullptr;
}

bool VM_BigIntSetResult(BigInt* value, WmlsValue* result) {
    wiSetInvalid(result);
    if (!value) return false;
    WmlsExternal* e = wiCreateExternal(value, WMLS_EXT_BIGINT, destroyBigInt);
    if (!e) {
        BigInt_Destroy(&value);
        return false;
    }
    wiSetExternal(result, e);
    if (!wiSetExternalOperators(e, kOperators)) {
        wiSetInvalid(result);  // the external goes with its last cell, and the value with it
        wiSetError(WI_E_MEMORY);
        return false;
    }
    return true;
}

bool VM_BigIntRegister() {
    for (const BigIntNative& n : kBigIntNatives)
        if (!wmlsRegisterNative(kBigIntUrl, n.name, n.argc, n.fn)) return false;
    return true;
}
