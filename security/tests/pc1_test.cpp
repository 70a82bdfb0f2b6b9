// PC1 against the vectors of pc1_reference.py, a second implementation
// written apart from this one from the cipher's description.
#include <string>

#include "security/qx_pc1.h"
#include "security/tests/security_test_support.h"

namespace {

struct Pc1Case {
    const char* key;
    const char* plain;
    const char* cipher;
};

const Pc1Case kCases[] = {
    {"30313233343536373839616263646566", "48656c6c6f2c2050433121", "d61a496e0f316fe4f5339f"},
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "64c92087d5b194740b2f37491bf42677"},
    {"6b657900000000000000000000000000", "616263", "f34290"},
    {"000102030405060708090a0b0c0d0e0f",
     "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0dfdedddcdbdad9d8",
     "dbad36682544a794d5bea10d67f10df0944a0049c4b2e232b698609857c3904071aee83b28212760"},
};

TEST(Pc1, ReferenceVectors) {
    for (const Pc1Case& c : kCases) {
        const auto key = Bytes(c.key), plain = Bytes(c.plain);
        std::vector<uint8_t> out(plain.size()), back(plain.size());
        pc1Crypt(plain.data(), out.data(), static_cast<uint32_t>(plain.size()), key.data(), true);
        EXPECT_EQ(Hex(out), c.cipher) << c.plain;
        pc1Crypt(out.data(), back.data(), static_cast<uint32_t>(out.size()), key.data(), false);
        EXPECT_EQ(Hex(back), c.plain);
        EXPECT_EQ(Hex(key), c.key) << "the caller's key is not changed";
    }
}

// The key stream depends on the bytes before: enciphering in place gives
// the same, and a change in one plain byte changes every later cipher byte.
TEST(Pc1, InPlaceAndFeedback) {
    const auto key = Bytes("30313233343536373839616263646566");
    auto text = Bytes("48656c6c6f2c2050433121");
    pc1Crypt(text.data(), text.data(), static_cast<uint32_t>(text.size()), key.data(), true);
    EXPECT_EQ(Hex(text), "d61a496e0f316fe4f5339f");
    auto other = Bytes("49656c6c6f2c2050433121");  // first byte changed
    pc1Crypt(other.data(), other.data(), static_cast<uint32_t>(other.size()), key.data(), true);
    for (size_t i = 1; i < other.size(); ++i) EXPECT_NE(other[i], text[i]) << i;
}

}  // namespace
