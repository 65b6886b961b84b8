// The echo against generated references and closed forms of its delays, feedback and mix.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "EffectTesting.h"
#include "effects/Echo.h"

namespace {

using namespace effecttesting;

TEST(Echo, MatchesTheLinearFilterReferences) {
  checkreferences(ECHO, {"echo"});
}

// First sample of x at or after from whose magnitude exceeds a threshold; -1 if none.
int firstabove(const std::vector<float> &x, int from, float threshold) {
  for (int i = from; i < static_cast<int>(x.size()); ++i)
    if (std::fabs(x[i]) > threshold) return i;
  return -1;
}

// Settles the delays with silence, then feeds an impulse into the chosen side.
Output echoresponse(Rig &rig, Effect &e, int length, float left, float right) {
  rig.silence(e, 4096 / rig.blocksize());
  return rig.render(e, impulse(length, left), impulse(length, right));
}

TEST(Echo, UndampedEchoesAlternateInSign) {
  // Without damping each pass subtracts feedback times the last echo: echo k
  // is 2 pan (-127/128)^(k-1), one delay apart, and nothing in between.
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    std::unique_ptr<Echo> e = std::make_unique<Echo>(true, rig.wetleft(), rig.wetright());
    const int settings[][2] = {{1, 20}, {2, 3}, {3, 64}, {4, 0}, {5, 127}, {6, 0}};
    for (const auto &s : settings) e->setparameter(s[0], static_cast<unsigned char>(s[1]));
    const int target = static_cast<int>(static_cast<float>(3 / 127.0 * 1.5) * f.rate);
    const Output out = echoresponse(rig, *e, 6 * target, 1.0f, 0.0f);
    const int d = firstabove(out.left, 0, 1e-6f);
    // The glide toward a longer delay stops up to 15 samples short.
    ASSERT_GE(d, target - 15) << f.rate;
    ASSERT_LE(d, target) << f.rate;
    const double pan = 20.5 / 127.0;
    for (int i = 0; i < 6 * target; ++i) {
      double want = 0.0;
      if (i > 0 && i % d == 0) want = 2.0 * pan * std::pow(-127.0 / 128.0, i / d - 1);
      ASSERT_NEAR(out.left[i], want, 1e-6) << f.rate << " Hz, sample " << i;
      ASSERT_NEAR(out.right[i], 0.0, 1e-6) << f.rate << " Hz, sample " << i;
    }
  }
}

TEST(Echo, DelayGlidingDownReachesItsTarget) {
  // Upward the truncating glide stops short; downward it lands exactly on
  // int(delay * rate).
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Echo e(true, rig.wetleft(), rig.wetright());
    const int settings[][2] = {{2, 30}, {3, 64}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto &s : settings) e.setparameter(s[0], static_cast<unsigned char>(s[1]));
    rig.silence(e, 16384 / f.size);
    e.setparameter(2, 10);
    const int target = static_cast<int>(10 / 127.0 * 1.5 * f.rate);
    const Output out = echoresponse(rig, e, target + 64, 1.0f, 1.0f);
    EXPECT_EQ(firstabove(out.left, 0, 1e-6f), target) << f.rate;
    EXPECT_EQ(firstabove(out.right, 0, 1e-6f), target) << f.rate;
  }
}

TEST(Echo, ZeroDelayWithoutOffsetEchoesOneSampleLater) {
  Rig rig(44100, 256);
  Echo e(true, rig.wetleft(), rig.wetright());
  e.setparameter(2, 0);
  e.setparameter(3, 64);
  e.setparameter(4, 0);
  e.setparameter(5, 0);
  e.setparameter(6, 0);
  const Output out = echoresponse(rig, e, 8, 1.0f, 1.0f);
  EXPECT_NEAR(out.left[0], 0.0f, 1e-9);
  // Preset 0 pans at 64: the left input enters at 64.5/127, the right at the rest.
  EXPECT_NEAR(out.left[1], 2.0 * 64.5 / 127.0, 1e-6);
  EXPECT_NEAR(out.right[1], 2.0 * (1.0 - 64.5 / 127.0), 1e-6);
  EXPECT_NEAR(out.left[2], 0.0f, 1e-9);
}

TEST(Echo, RightMixTakesTheAlreadyMixedLeft) {
  // An impulse on the left only: at its first echo the left line holds a and
  // the right none, so l = a (1 - m) and r = l m, not a m.
  for (int mix : {30, 64, 100}) {
    Rig rig(11025, 256);
    Echo e(true, rig.wetleft(), rig.wetright());
    const int settings[][2] = {{1, 64}, {2, 5}, {3, 64}, {4, mix}, {5, 0}, {6, 0}};
    for (const auto &s : settings) e.setparameter(s[0], static_cast<unsigned char>(s[1]));
    const Output out = echoresponse(rig, e, 2000, 1.0f, 0.0f);
    const int d = firstabove(out.left, 0, 1e-6f);
    ASSERT_GT(d, 0);
    const double m = mix / 127.0;
    EXPECT_NEAR(out.left[d], 2.0 * (64.5 / 127.0) * (1.0 - m), 1e-6) << mix;
    EXPECT_NEAR(out.right[d] / out.left[d], m, 1e-5) << mix;
  }
}

TEST(Echo, DelayBeyondTheLineHoldsAtItsLastSample) {
  // Delay 127 with offset 0 asks 1.5 + 0.511 s of the left side, past the
  // two-second line; it once wrapped into a comb of a hundred-odd samples.
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Echo e(true, rig.wetleft(), rig.wetright());
    const int settings[][2] = {{1, 64}, {2, 127}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto &s : settings) e.setparameter(s[0], static_cast<unsigned char>(s[1]));
    const int line = 2 * f.rate;
    const Output out = echoresponse(rig, e, line + 64, 1.0f, 1.0f);
    const int left = firstabove(out.left, 0, 1e-6f);
    EXPECT_GE(left, line - 16) << f.rate;
    EXPECT_LE(left, line - 1) << f.rate;
    // The right side, 1.5 - 0.511 s, fits and stays as it was.
    const double t = (std::pow(2.0, 9.0) - 1.0) / 1000.0;
    const int right = firstabove(out.right, 0, 1e-6f);
    EXPECT_NEAR(right, (1.5 - t) * f.rate, 16.0) << f.rate;
  }
}

TEST(Echo, OffsetEndsReachHalfASecondEitherWay) {
  // Offset 127: +(2^(63/64 * 9) - 1)/1000 s on the right; 0: -0.511 s.
  const double up = (std::pow(2.0, 63.0 / 64.0 * 9.0) - 1.0) / 1000.0;
  const double down = (std::pow(2.0, 9.0) - 1.0) / 1000.0;
  EXPECT_NEAR(up, 0.463, 1e-3);
  EXPECT_NEAR(down, 0.511, 1e-9);
  const double delay = 51 / 127.0 * 1.5;
  const struct {
    int offset;
    double left, right;  // seconds
  } cases[] = {{127, delay - up, delay + up}, {0, delay + down, delay - down}, {64, delay, delay}};
  for (const auto &c : cases) {
    Rig rig(11025, 64);
    Echo e(true, rig.wetleft(), rig.wetright());
    const int settings[][2] = {{2, 51}, {3, c.offset}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto &s : settings) e.setparameter(s[0], static_cast<unsigned char>(s[1]));
    const Output out = echoresponse(rig, e, 13000, 1.0f, 1.0f);
    // The glide toward a longer delay stops up to 15 samples short.
    EXPECT_NEAR(firstabove(out.left, 0, 1e-6f), c.left * 11025 - 8, 8.0) << c.offset;
    EXPECT_NEAR(firstabove(out.right, 0, 1e-6f), c.right * 11025 - 8, 8.0) << c.offset;
  }
}

TEST(Echo, FullDampingShutsTheInputOut) {
  Rig rig(44100, 256);
  Echo e(true, rig.wetleft(), rig.wetright());
  e.setparameter(6, 127);
  e.setparameter(2, 1);
  srand(2);
  const Output out = rig.render(e, noise(20000), noise(20000));
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
}

TEST(Echo, VolumeZeroAndDelayChangesClearTheLines) {
  for (bool insertion : {true, false}) {
    for (int change : {0, 2, 3}) {
      Rig rig(11025, 256);
      Echo e(insertion, rig.wetleft(), rig.wetright());
      e.setparameter(2, 10);
      rig.silence(e, 8);
      rig.render(e, impulse(256), impulse(256));
      e.setparameter(change, change == 0 ? 0 : 11);
      srand(1);
      const Output out = rig.render(e, std::vector<float>(30000), std::vector<float>(30000));
      for (int i = 0; i < 30000; ++i)
        ASSERT_LT(std::fabs(out.left[i]), 1e-12) << change << " " << i;
    }
  }
}

}  // namespace
