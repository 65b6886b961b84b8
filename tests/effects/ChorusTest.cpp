// The chorus against generated references and closed forms of its zero-delay loop, mix and limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "EffectTesting.h"
#include "effects/Chorus.h"

namespace {

using namespace effecttesting;
using testsupport::readfile;
using testsupport::TempDir;

TEST(Chorus, MatchesTheLinearFilterReferences) {
  checkreferences(CHORUS, {"chorus"});
}

// Everything written to standard error while it lives goes to a file instead.
class StderrCapture {
 public:
  StderrCapture() : path(dir.file("stderr")) {
    fflush(stderr);
    saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // What was written so far; ends the capture.
  std::string text() {
    restore();
    return readfile(path);
  }

 private:
  void restore() {
    if (saved < 0) return;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }

  TempDir dir;
  std::string path;
  int saved = -1;
};

TEST(Chorus, ZeroDelayIsAOneSampleFeedbackLoopAfterTheCrossMix) {
  // Each side reads the sample written one step before: y[n] = w[n-1] with
  // w = crossmixed input + feedback y; outputs scaled by pan and 1 - pan.
  const struct {
    int feedback, mix, pan;
  } cases[] = {{64, 0, 64}, {64, 127, 30}, {0, 40, 64}, {127, 90, 100}};
  for (const Format &f : FORMATS) {
    for (const auto &c : cases) {
      Rig rig(f.rate, f.size);
      Chorus e(true, rig.wetleft(), rig.wetright());
      const int settings[][2] = {{1, c.pan}, {8, c.feedback}, {9, c.mix}, {10, 1}, {11, 0}};
      for (const auto &s : settings) e.setparameter(s[0], static_cast<unsigned char>(s[1]));
      rig.silence(e, 1);
      srand(6);
      const std::vector<float> inl = noise(3 * f.size), inr = noise(3 * f.size);
      const Output out = rig.render(e, inl, inr);
      const double fb = (c.feedback - 64) / 64.1, m = c.mix / 127.0, pan = c.pan / 127.0;
      double yl = 0.0, yr = 0.0;  // the loop's last outputs
      double wl = 0.0, wr = 0.0;  // the last samples written
      for (size_t i = 0; i < inl.size(); ++i) {
        yl = wl;
        yr = wr;
        wl = inl[i] * (1 - m) + inr[i] * m + fb * yl;
        wr = inr[i] * (1 - m) + inl[i] * m + fb * yr;
        // Single precision drifts with the loop's level near feedback 1.
        ASSERT_NEAR(out.left[i], pan * yl, 2e-5 * (1 + std::fabs(yl))) << f.rate << " " << i;
        ASSERT_NEAR(out.right[i], (1 - pan) * yr, 2e-5 * (1 + std::fabs(yr))) << f.rate << " " << i;
      }
    }
  }
}

TEST(Chorus, SweptDelayGlidesAcrossEachBlock) {
  // A ramp read back through the line shows the delay of every sample: the
  // output is pan * slope * (i - 1 - d_i), d_i gliding linearly from the last
  // block's delay to this one's, each from the cosine LFO by closed form.
  const double pi = 3.14159265358979323846;
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Chorus e(true, rig.wetleft(), rig.wetright());
    // Built with preset 0, whose rate byte 50 moved the phase once.
    const auto step = [&](int frequency) {
      return (std::pow(2.0, frequency / 127.0 * 10.0) - 1.0) * 0.03 * f.size / f.rate;
    };
    const int settings[][2] = {{2, 60}, {3, 0},  {4, 0}, {5, 64}, {6, 100},
                               {7, 40}, {8, 64}, {9, 0}, {10, 0}, {11, 0}};
    for (const auto &s : settings) e.setparameter(s[0], static_cast<unsigned char>(s[1]));
    const double depth = (std::pow(8.0, 200 / 127.0) - 1.0) / 1000.0;
    const double delay = (std::pow(10.0, 80 / 127.0) - 1.0) / 1000.0;
    const auto delayofblock = [&](int k) {
      const double x = (std::cos(2 * pi * (step(50) + k * step(60))) + 1.0) * 0.5;
      return (x * depth + delay) * f.rate;
    };
    const int blocks = 8192 / f.size;
    const double slope = 0.001;
    std::vector<float> ramp(blocks * f.size);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(slope * i);
    const Output out = rig.render(e, ramp, ramp);
    const int n = f.size;
    for (int k = 1; k < blocks; ++k) {
      for (int j = 0; j < n; ++j) {
        const int i = k * n + j;
        if (i < 2000) continue;  // the line holds the ramp from here on
        const double d = (delayofblock(k - 1) * (n - j) + delayofblock(k) * j) / n;
        const double want = 64 / 127.0 * slope * (i - 1 - d);
        ASSERT_NEAR(out.left[i], want, 2e-5) << f.rate << " sample " << i;
        ASSERT_NEAR(out.right[i], want * (63.0 / 64.0), 2e-5) << f.rate << " sample " << i;
      }
    }
  }
}

TEST(Chorus, FeedbackDivisorLeavesItBelowOne) {
  // 64 is none, 0 gives -64/64.1 and 127 gives 63/64.1: a zero-delay loop
  // shows it as the ratio of successive outputs.
  for (int feedback : {0, 64, 127}) {
    Rig rig(44100, 256);
    Chorus e(true, rig.wetleft(), rig.wetright());
    e.setparameter(10, 1);
    e.setparameter(9, 0);
    e.setparameter(8, static_cast<unsigned char>(feedback));
    rig.silence(e, 1);
    const Output out = rig.render(e, impulse(8), impulse(8));
    const double want = (feedback - 64) / 64.1;
    EXPECT_NEAR(out.left[1], 64 / 127.0, 1e-6);
    EXPECT_NEAR(out.left[2], 64 / 127.0 * want, 1e-6) << feedback;
    EXPECT_NEAR(out.left[3], 64 / 127.0 * want * want, 1e-6) << feedback;
  }
  EXPECT_NEAR(-64 / 64.1, -0.998, 1e-3);
  EXPECT_NEAR(63 / 64.1, 0.983, 1e-3);
}

TEST(Chorus, SubtractNegatesAndSwitchesReadBackAsOne) {
  Rig rig(11025, 256);
  Chorus plain(true, rig.wetleft(), rig.wetright());
  srand(7);
  const std::vector<float> inl = noise(2048), inr = noise(2048);
  const Output a = rig.render(plain, inl, inr);
  Chorus negated(true, rig.wetleft(), rig.wetright());
  negated.setparameter(11, 5);
  EXPECT_EQ(negated.getparameter(11), 1);
  const Output b = rig.render(negated, inl, inr);
  for (size_t i = 0; i < inl.size(); ++i) {
    ASSERT_EQ(b.left[i], -a.left[i]) << i;
    ASSERT_EQ(b.right[i], -a.right[i]) << i;
  }
  negated.setparameter(10, 5);
  EXPECT_EQ(negated.getparameter(10), 1);
}

TEST(Chorus, LargestDepthAndDelayStayInsideTheLineSilently) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Chorus e(true, rig.wetleft(), rig.wetright());
    e.setparameter(6, 127);
    e.setparameter(7, 127);
    e.setparameter(2, 127);  // the LFO at full speed sweeps the whole range
    srand(8);
    StderrCapture capture;
    const Output out = rig.render(e, noise(40 * f.size), noise(40 * f.size));
    EXPECT_EQ(capture.text(), "") << f.rate;
    EXPECT_TRUE(allfinite(out.left)) << f.rate;
  }
  // 0.063 + 0.099 s, under the quarter-second line.
  EXPECT_LT((std::pow(8.0, 2.0) - 1.0) / 1000.0 + (std::pow(10.0, 2.0) - 1.0) / 1000.0, 0.163);
}

TEST(Chorus, TooLongADelayWarnsAndHoldsAtTheLinesEnd) {
  // Only a byte beyond 127 gets there: depth 255 is about 4.2 s. Each block
  // reads two delays, so each block warns twice.
  Rig rig(11025, 256);
  Chorus e(true, rig.wetleft(), rig.wetright());
  e.setparameter(6, 255);
  std::string text;
  Output out;
  {
    StderrCapture capture;
    srand(8);
    out = rig.render(e, noise(3 * 256), noise(3 * 256));
    text = capture.text();
  }
  const std::string line =
      "WARNING: Chorus::getdelay(..) too big delay (see setdelay and setdepth funcs.)\n";
  std::string want;
  for (int k = 0; k < 6; ++k) want += line;
  EXPECT_EQ(text, want);
  EXPECT_TRUE(allfinite(out.left));
}

}  // namespace
