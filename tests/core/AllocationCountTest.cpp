// The test suite's allocation counter, which the audio-path tests rely on.
#include <gtest/gtest.h>

#include <memory>

#include "support/AllocationCount.h"

namespace {

TEST(AllocationCount, CountsEveryAllocationBetweenStartAndStop) {
#if defined(TESS_SANITIZED)
  // A sanitized build must be able to count, under every compiler.
  ASSERT_TRUE(testsupport::startallocationcount());
#else
  if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation hooks in this build";
#endif
  auto a = std::make_unique<int>(1);
  auto b = std::make_unique<double[]>(8);
  const long counted = testsupport::stopallocationcount();
  EXPECT_EQ(counted, 2);

  ASSERT_TRUE(testsupport::startallocationcount());
  const long none = testsupport::stopallocationcount();
  EXPECT_EQ(none, 0);
  EXPECT_EQ(*a + static_cast<int>(b[0]), 1);
}

}  // namespace
