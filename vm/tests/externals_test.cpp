// Lives of externals under instruction sequences a compiler may not emit:
// an external lives while any variable or temporary of the stack names it,
// whatever QX_WMLS_DEC_REF did to its count.
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

class ExternalsTest : public VmTest {};

constexpr uint8_t kBufferLib = 27;
// The short CALL_LIB forms hold the library function in the opcode's low bits; the library index
// follows as their operand.
constexpr uint8_t kCreate = op::CALL_LIB_S | 1;   // Buffer.create(size)
constexpr uint8_t kGetSize = op::CALL_LIB_S | 2;  // Buffer.getSize(buffer)

TEST_F(ExternalsTest, StackCellsKeepAnExternalAlive) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        const char* result;
    };
    // Each case ends with Buffer.getSize of a 1-byte buffer. "1" proves the external still lived
    // when it was read.
    const std::vector<Case> cases = {
        {"a duplicate outlives the overwritten variable",
         Code()
             .op(op::CONST_1).op(kCreate, {kBufferLib}).op(op::DUPLICATE).op(op::STORE_VAR_S | 0)
             .op(op::CONST_0).op(op::STORE_VAR_S | 0)
             .op(kGetSize, {kBufferLib}).op(op::RETURN),
         "1"},
        {"decref below 0 and a pop leave the variable's external alone",
         Code()
             .op(op::CONST_1).op(kCreate, {kBufferLib}).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::QX_WMLS_DEC_REF).op(op::QX_WMLS_DEC_REF).op(op::QX_WMLS_DEC_REF)
             .op(op::POP)
             .op(op::LOAD_VAR_S | 0).op(kGetSize, {kBufferLib}).op(op::RETURN),
         "1"},
        {"a swapped copy survives the variable's release at the frame pop",
         Code()
             .op(op::CONST_1).op(kCreate, {kBufferLib}).op(op::DUPLICATE).op(op::STORE_VAR_S | 0)
             .op(op::LOAD_VAR_S | 0).op(op::QX_WMLS_DEC_REF).op(op::SWAP).op(op::POP)
             .op(op::CONST_0).op(op::STORE_VAR_S | 0)
             .op(kGetSize, {kBufferLib}).op(op::RETURN),
         "1"},
    };
    for (const Case& c : cases) {
        // Live block count before the call. Equal afterwards, it shows the buffer was freed once
        // the frame went, and not while any stack cell still named it.
        const uint32_t live = vDinamica;
        // Two local variables; the cases use only variable 0.
        Outcome o = runFunction(c.code, 2, {});
        EXPECT_TRUE(o.ok) << c.what << ": error " << o.error;
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(vDinamica, live) << c.what << ": every buffer is gone after the call";
    }
}

}  // namespace
