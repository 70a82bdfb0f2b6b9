// The big-integer module "package://vm#math/bigint.wmlsc": create(value),
// encode(big, format), decode(value, format), size(big), isBigInt(value).
// Formats: 0 big-endian bytes in a buffer, 1 hexadecimal text.
//
// Scripts hold big integers as externals of kind 42 whose object is a
// BigInt (security/qx_bigint.h). Each carries an operator table, so the
// script operators + - * / % << >> & | and the comparisons work on it: the
// left operand is the big integer, the right one a big integer or an
// integer (its magnitude's low 16 bits with its sign); shifts take an
// integer count; comparisons need big integers on both sides. Every result
// is a new big integer; division or remainder by zero, a negative shift and
// a result past the size limit give invalid.
#pragma once

#include "security/qx_bigint.h"
#include "vm/value.h"

bool VM_BigIntRegister();

// The big integer a cell holds, or null for any other cell.
const BigInt* VM_BigIntOf(const WmlsValue* cell);
// Stores the value as a new big-integer external in result (the external
// owns it). Out of memory: the value is destroyed, result stays invalid,
// error 10, false.
bool VM_BigIntSetResult(BigInt* value, WmlsValue* result);
