// The alienwah against generated references and closed forms of its input, feedback and taps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "EffectTesting.h"
#include "effects/Alienwah.h"

namespace {

using namespace effecttesting;

TEST(Alienwah, MatchesTheComplexRecursionReferences) {
  checkreferences(ALIENWAH, {"alienwah"});
}

void apply(Effect &e, const std::vector<std::pair<int, int>> &settings) {
  for (const auto &s : settings) e.setparameter(s.first, static_cast<unsigned char>(s.second));
}

TEST(Alienwah, FirstSampleShowsInputLevelAndFeedback) {
  // Fresh taps hold zeros, so the first output is the input scaled by
  // (1 - |fb|)(1 - pan) and then by 10 (fb + 0.1), on both sides alike.
  const struct {
    int feedback, pan;
    double fb;
  } cases[] = {{64, 0, 0.4},
               {64, 64, 0.4},
               {0, 30, -std::sqrt(64 / 64.1)},
               {127, 100, std::sqrt(63 / 64.1)},
               {70, 127, 0.4},  // 127 silences the input
               {100, 10, std::sqrt(36 / 64.1)}};
  for (const auto &c : cases) {
    Rig rig(44100, 256);
    Alienwah e(true, rig.wetleft(), rig.wetright());
    apply(e, {{7, c.feedback}, {1, c.pan}, {9, 0}, {8, 10}});
    const Output out = rig.render(e, impulse(4, 1.0f), impulse(4, 0.5f));
    const double want = (1 - std::fabs(c.fb)) * (1 - c.pan / 127.0) * 10 * (c.fb + 0.1);
    EXPECT_NEAR(out.left[0], want, 1e-6) << c.feedback << " " << c.pan;
    EXPECT_NEAR(out.right[0], 0.5 * want, 1e-6) << c.feedback << " " << c.pan;
  }
  EXPECT_NEAR(std::sqrt(64 / 64.1), 0.999, 1e-3);
  EXPECT_NEAR(std::sqrt(63 / 64.1), 0.991, 1e-3);
}

TEST(Alienwah, CrossMixBlendsTheSidesAfterTheLoops) {
  // The mix acts on the outputs only: at 127 the sides swap exactly, at 64
  // each is the blend of the unmixed two.
  Rig rig(11025, 256);
  srand(3);
  const std::vector<float> inl = noise(1024), inr = noise(1024);
  Output outs[3];
  const int mixes[3] = {0, 127, 64};
  for (int k = 0; k < 3; ++k) {
    Alienwah e(true, rig.wetleft(), rig.wetright());
    e.setparameter(9, static_cast<unsigned char>(mixes[k]));
    outs[k] = rig.render(e, inl, inr);
  }
  EXPECT_EQ(outs[1].left, outs[0].right);
  EXPECT_EQ(outs[1].right, outs[0].left);
  const double m = 64 / 127.0;
  for (size_t i = 0; i < inl.size(); ++i) {
    ASSERT_NEAR(outs[2].left[i], outs[0].left[i] * (1 - m) + outs[0].right[i] * m, 1e-5) << i;
    ASSERT_NEAR(outs[2].right[i], outs[0].right[i] * (1 - m) + outs[0].left[i] * m, 1e-5) << i;
  }
}

TEST(Alienwah, DelayStopsAtAHundredTaps) {
  Rig rig(11025, 256);
  Alienwah e(true, rig.wetleft(), rig.wetright());
  for (int v : {0, 1, 50, 100, 101, 127, 255}) {
    e.setparameter(8, static_cast<unsigned char>(v));
    EXPECT_EQ(e.getparameter(8), v > 100 ? 100 : v);
  }
}

TEST(Alienwah, OneTapFeedsBackEverySample) {
  // With a still coefficient c, z[n] = c z[n-1] + g x[n]: the impulse
  // response's real part is g Re(c^n).
  const double pi = 3.1415926536;
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Alienwah e(true, rig.wetleft(), rig.wetright());
    apply(e, {{2, 0}, {4, 0}, {5, 64}, {6, 0}, {7, 110}, {8, 1}, {9, 0}, {1, 0}, {10, 0}});
    rig.silence(e, 1);  // the coefficient glides from its old value over one block
    const Output out = rig.render(e, impulse(200), impulse(200));
    const double fb = std::sqrt(46 / 64.1);
    const double g = 1 - fb;
    const double angle = -pi;  // phase byte 0, depth 0
    for (int n = 0; n < 200; ++n) {
      const double re = std::pow(fb, n) * std::cos(n * angle);
      ASSERT_NEAR(out.left[n], g * re * 10 * (fb + 0.1), 1e-6) << f.rate << " " << n;
    }
  }
}

TEST(Alienwah, ZeroDelayRunsAsOneCleanTap) {
  // Every XML load sets the tap count to 0 before its stored value, and the
  // writer leaves a 0 out, so 0 is kept. It must act as one tap, cleared like
  // one: it once read and wrote a line of no entries.
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Alienwah zero(true, rig.wetleft(), rig.wetright());
    srand(5);
    rig.render(zero, noise(2 * f.size), noise(2 * f.size));  // fills the taps
    zero.setparameter(8, 0);
    EXPECT_EQ(zero.getparameter(8), 0);

    Alienwah one(true, rig.wetleft(), rig.wetright());
    one.setparameter(8, 1);
    // Same LFO phase and old coefficients for both.
    rig.render(one, std::vector<float>(2 * f.size), std::vector<float>(2 * f.size));
    one.setparameter(8, 1);  // clears the noise floor the silence left

    srand(6);
    const std::vector<float> inl = noise(4 * f.size), inr = noise(4 * f.size);
    const Output a = rig.render(zero, inl, inr);
    const Output b = rig.render(one, inl, inr);
    ASSERT_EQ(a.left, b.left) << f.rate;
    ASSERT_EQ(a.right, b.right) << f.rate;
  }

  // The reader's path: all parameters to 0, then blocks.
  Rig rig(44100, 256);
  Alienwah e(false, rig.wetleft(), rig.wetright());
  for (int n = 0; n < 128; ++n) e.setparameter(n, 0);
  srand(7);
  const Output out = rig.render(e, noise(1024), noise(1024));
  EXPECT_TRUE(allfinite(out.left) && allfinite(out.right));
}

}  // namespace
