// The kept power of two: the library's result for every argument, repeated or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/Exp2Memo.h"

namespace {

uint64_t bitsof(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Repeats, returns to an earlier value, both zeros, infinities and NaN: each
// answer has the bits of std::pow(2.0, x).
TEST(Exp2Memo, EveryAnswerIsThePowerOfItsArgument) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double args[] = {0.0,        0.0,        -0.0, 0.5,    0.5,     0.25,   0.5,
                         9.96578428, 9.96578428, -3.1, 1e-300, -1e-300, 1100.0, -1100.0,
                         inf,        -inf,       nan,  nan,    0.0};
  Exp2Memo memo;
  for (double x : args) EXPECT_EQ(bitsof(memo.of(x)), bitsof(std::pow(2.0, x))) << x;
}

}  // namespace
