// Random bytes from the system's generator: filled, not constant, and the
// 1..254 draw never gives 0 or 255 while reaching both ends.
#include <array>

#include "security/qx_random.h"
#include "security/tests/security_test_support.h"

namespace {

TEST(Random, BytesInRange1To254) {
    std::vector<uint8_t> bytes(200000, 0);
    ASSERT_TRUE(QX_RandomBytesInRange1To254(bytes.data(), bytes.size()));
    std::array<int, 256> seen{};
    for (uint8_t b : bytes) ++seen[b];
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[255], 0);
    // 200000 draws over 254 values: each comes about 787 times; none is
    // missing, and none is far off (a modulus would favour some).
    for (int v = 1; v <= 254; ++v) {
        EXPECT_GT(seen[v], 550) << v;
        EXPECT_LT(seen[v], 1050) << v;
    }
}

TEST(Random, BytesDiffer) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(QX_RandomBytes(a, sizeof a));
    ASSERT_TRUE(QX_RandomBytes(b, sizeof b));
    EXPECT_NE(Hex(a, sizeof a), Hex(b, sizeof b));
    EXPECT_FALSE(QX_RandomBytes(nullptr, 4));
    EXPECT_TRUE(QX_RandomBytes(a, 0));
}

}  // namespace
