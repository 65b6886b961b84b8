// The punch: its set-up from the amplitude settings and the boost of the first samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/Punch.h"

namespace {

TEST(Punch, OffAtStrengthZero) {
  Punch p(0, 60, 64, 72, 1.0f, 440.0f, 44100);
  EXPECT_EQ(p.on, 0);
  std::vector<float> l(64, 1.0f), r(64, 1.0f);
  p.apply(l.data(), r.data(), 64);
  EXPECT_EQ(l, std::vector<float>(64, 1.0f));
}

TEST(Punch, SetUpFromTheSettings) {
  // Strength 100, time 60, stretch 64 at 220 Hz, sensing 64 (linear) at velocity 0.5.
  Punch p(100, 60, 64, 64, 0.5f, 220.0f, 44100);
  EXPECT_EQ(p.on, 1);
  EXPECT_EQ(p.t, 1.0f);
  EXPECT_NEAR(p.initialvalue, (std::pow(10.0, 1.5 * 100 / 127.0) - 1.0) * 0.5, 1e-4);
  const double seconds = std::pow(10.0, 3.0 * 60 / 127.0) / 10000.0;
  EXPECT_NEAR(p.step, 1.0 / (seconds * 44100 * 2.0), 1e-9);
}

// Each sample of both channels gets initialvalue * t + 1, t falling by the
// step; once t is below 0 the punch is off and the rest stays untouched.
TEST(Punch, BoostsUntilItRunsOut) {
  // Time 0: 0.1 ms, 4.8 samples at 48000.
  Punch p(127, 0, 64, 127, 1.0f, 440.0f, 48000);
  const double step = 1.0 / 4.8;
  std::vector<float> l(64, 1.0f), r(64, 0.5f);
  p.apply(l.data(), r.data(), 64);
  for (int i = 0; i < 5; ++i) {
    const double g = (std::pow(10.0, 1.5) - 1.0) * (1.0 - i * step) + 1.0;
    EXPECT_NEAR(l[i], g, 1e-4) << i;
    EXPECT_NEAR(r[i], 0.5 * g, 1e-4) << i;
  }
  for (int i = 5; i < 64; ++i) EXPECT_EQ(l[i], 1.0f) << i;
  EXPECT_EQ(p.on, 0);
  const std::vector<float> before = l;
  p.apply(l.data(), r.data(), 64);
  EXPECT_EQ(l, before);
}

}  // namespace
