// QX_ASSERT: stops at a broken invariant where asserts are on, and costs
// nothing (the condition is not evaluated) where they are off.
#include <gtest/gtest.h>

#include "core/qx_assert.h"

namespace {

TEST(AssertTest, HoldingInvariantPasses) {
    int checks = 0;
    QX_ASSERT(++checks == 1);
    EXPECT_EQ(checks, kQxAssertsOn ? 1 : 0) << "the condition runs only where asserts are on";
}

TEST(AssertDeathTest, BrokenInvariantAbortsWithItsCondition) {
    if (!kQxAssertsOn) GTEST_SKIP() << "asserts are compiled out in this build";
    int frames = 2;
    EXPECT_DEATH(QX_ASSERT(frames == 3), "assert_test.cpp:[0-9]+: invariant broken: frames == 3");
}

}  // namespace
