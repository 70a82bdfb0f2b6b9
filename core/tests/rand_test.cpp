// The terminal's 15-bit random generator: the classic linear congruential
// sequence (state * 1103515245 + 12345, bits 16..30 of the state).
#include <gtest/gtest.h>

#include "core/qx_terminal.h"

namespace {

TEST(RandTest, SeedOneGivesTheClassicSequence) {
    QX_SRand(1);
    for (int want : {16838, 5758, 10113, 17515, 31051}) EXPECT_EQ(QX_Rand(), want);
}

TEST(RandTest, SameSeedSameSequence) {
    QX_SRand(12345);
    int first[3] = {QX_Rand(), QX_Rand(), QX_Rand()};
    QX_SRand(12345);
    for (int want : first) EXPECT_EQ(QX_Rand(), want);
}

}  // namespace
