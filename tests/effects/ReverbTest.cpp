// The reverb: decay against its time rule, line lengths, pre-delay, bandwidth stage, resets and
// clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EffectTesting.h"
#include "effects/Reverb.h"

namespace {

using namespace effecttesting;

void setall(Effect &e, const std::vector<std::pair<int, int>> &settings) {
  for (const auto &s : settings) e.setparameter(s.first, static_cast<unsigned char>(s.second));
}

// Where the generator's next value sits in the sequence seed starts.
int drawssince(unsigned seed) {
  const int next = rand();
  srand(seed);
  for (int k = 0; k < 100000; ++k)
    if (rand() == next) return k;
  return -1;
}

// Plain combs and all-passes: no filters, no damping, no pre-delay.
const std::vector<std::pair<int, int>> BARE = {{7, 127}, {8, 0},  {9, 64}, {3, 0},
                                               {4, 0},   {10, 1}, {11, 64}};

// Seconds for the energy decay curve (Schroeder's backward integral of the
// squared response of both sides) to fall from -5 dB to -35 dB, times two.
double schroedert60(const Output &h, int rate) {
  const size_t n = h.left.size();
  std::vector<double> edc(n);
  double sum = 0.0;
  for (size_t i = n; i-- > 0;) {
    sum += double(h.left[i]) * h.left[i] + double(h.right[i]) * h.right[i];
    edc[i] = sum;
  }
  const double total = edc[0];
  // Least-squares slope of the curve in dB between the two levels.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    const double db = 10.0 * std::log10(edc[i] / total);
    if (db > -5.0) continue;
    if (db < -35.0) break;
    const double t = double(i) / rate;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
    ++count;
  }
  if (count < 2) return -1.0;
  const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
  return -60.0 / slope;
}

TEST(Reverb, MatchesTheCombAndAllPassReferences) {
  // Output gain and its pan share per side, the comb damping and the all-pass
  // signs, at three room sizes.
  checkreferences(REVERB, {"reverb"});
}

TEST(Reverb, DecayFollowsTheTimeRule) {
  const struct {
    int rate, size, time, damping;
  } cases[] = {{11025, 256, 20, 64},
               {11025, 256, 40, 10},
               {11025, 256, 64, 64},
               {44100, 256, 30, 64},
               {48000, 64, 20, 0}};
  for (const auto &c : cases) {
    Rig rig(c.rate, c.size);
    Reverb e(false, rig.wetleft(), rig.wetright());
    setall(e, BARE);
    setall(e, {{2, c.time}, {9, c.damping}});
    const double want = std::pow(60.0, c.time / 127.0) - 0.97;
    // Long enough to fall past -60 dB, so the cut end barely bends the curve.
    const Output h = rig.render(e, impulse(static_cast<int>(1.2 * want * c.rate)),
                                impulse(static_cast<int>(1.2 * want * c.rate)));
    const double t60 = schroedert60(h, c.rate);
    EXPECT_NEAR(t60, want, 0.15 * want) << "time " << c.time << " at " << c.rate;
  }
}

// The room-size factor as the reverb keeps it: 10^x in float.
float roomfactor(int v) {
  if (v == 0) return 1.0f;
  double x = (v - 64.0) / 64.0;
  if (x > 0) x *= 2.0;
  return static_cast<float>(std::pow(10.0, x));
}

int expectedlength(int base, float room, bool right, int rate) {
  double l = base * double(room);
  if (right) l += 23;
  l = l * rate / 44100.0;
  return l < 10 ? 10 : static_cast<int>(l);
}

TEST(Reverb, LineLengthsFollowRateTypeAndRoomSize) {
  const int combs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  const int allpasses[4] = {225, 341, 441, 556};
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    for (int type : {0, 1, 2}) {
      for (int room : {0, 1, 30, 64, 100, 127}) {
        Reverb e(false, rig.wetleft(), rig.wetright());
        e.setparameter(10, static_cast<unsigned char>(type));
        srand(77);
        e.setparameter(11, static_cast<unsigned char>(room));
        srand(77);  // the draws settype took: 16 combs, then 8 all-passes
        const float factor = roomfactor(room);
        for (int i = 0; i < Reverb::COMBS; ++i) {
          const int base =
              type == 0 ? 800 + static_cast<int>(rand() / 2147483648.0 * 1400) : combs[i % 8];
          EXPECT_EQ(e.comblength(i), expectedlength(base, factor, i >= 8, f.rate))
              << "comb " << i << " type " << type << " room " << room << " at " << f.rate;
        }
        for (int i = 0; i < Reverb::ALLPASSES; ++i) {
          const int base =
              type == 0 ? 500 + static_cast<int>(rand() / 2147483648.0 * 500) : allpasses[i % 4];
          EXPECT_EQ(e.allpasslength(i), expectedlength(base, factor, i >= 4, f.rate))
              << "all-pass " << i << " type " << type << " room " << room << " at " << f.rate;
        }
        EXPECT_EQ(e.getparameter(11), room == 0 ? 64 : room);
      }
    }
  }
  // The worked example: comb 0 and comb 8 at 11025 Hz, type 1, room 64.
  Rig rig(11025, 256);
  Reverb e(true, rig.wetleft(), rig.wetright());
  EXPECT_EQ(e.comblength(0), 279);
  EXPECT_EQ(e.comblength(8), 284);
}

TEST(Reverb, RoomSizeAboveTheByteRangeActsAs127) {
  // 255 once asked for 933 times the neutral lengths: gigabytes per comb.
  Rig rig(48000, 64);
  Reverb big(false, rig.wetleft(), rig.wetright());
  big.setparameter(11, 127);
  Reverb over(false, rig.wetleft(), rig.wetright());
  over.setparameter(11, 255);
  EXPECT_EQ(over.getparameter(11), 127);
  for (int i = 0; i < Reverb::COMBS; ++i) EXPECT_EQ(over.comblength(i), big.comblength(i)) << i;
}

TEST(Reverb, BandwidthStageBuildsWithItsDrawsAndTraces) {
  const Format f = FORMATS[1];
  Rig rig(f.rate, f.size);
  Reverb e(true, rig.wetleft(), rig.wetright());
  EXPECT_FALSE(e.hasbandwidthstage());

  // One voice built and recomputed (3 draws), 50 voices (150), the base
  // frequency (100): one trace line for each recomputation.
  const double defaultdepth = 0.125 * (std::pow(2.0, 10.0 / 1200.0) - 1.0) * f.rate;
  for (int build = 0; build < 2; ++build) {
    srand(21);
    testing::internal::CaptureStdout();
    e.setparameter(10, 2);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(drawssince(21), 253);
    EXPECT_TRUE(e.hasbandwidthstage());
    std::istringstream lines(out);
    std::string line;
    int traces = 0;
    while (std::getline(lines, line)) {
      const std::string key = "unison_amplitude_samples ";
      ASSERT_EQ(line.compare(0, key.size(), key), 0) << line;
      // Every build starts at the stage's own 10 cents, whatever parameter 12 holds.
      EXPECT_NEAR(std::stod(line.substr(key.size())), defaultdepth, 1e-3 * defaultdepth) << line;
      ++traces;
    }
    EXPECT_EQ(traces, 3);
    e.setparameter(12, 127);
  }

  // Parameter 12 reaches the stage as (v/127)^2 * 200 cents.
  testing::internal::CaptureStdout();
  e.setparameter(12, 64);
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  char want[64];
  snprintf(want, sizeof want, "bandwidth %g\n", static_cast<float>(64 / 127.0 * 64 / 127.0 * 200));
  EXPECT_EQ(out.compare(0, std::string(want).size(), want), 0) << out;

  e.setparameter(10, 1);
  EXPECT_FALSE(e.hasbandwidthstage());
  e.setparameter(10, 7);
  EXPECT_EQ(e.getparameter(10), 2);
  EXPECT_TRUE(e.hasbandwidthstage());
}

int firstabove(const std::vector<float> &x, float threshold) {
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > threshold) return static_cast<int>(i);
  return -1;
}

TEST(Reverb, PreDelayHoldsTheInputBackBeforeTheCombs) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    for (int v : {0, 1, 2}) {
      Reverb e(true, rig.wetleft(), rig.wetright());
      e.setparameter(3, static_cast<unsigned char>(v));
      EXPECT_EQ(e.predelaylength(), 0) << v;
    }
    Reverb longest(true, rig.wetleft(), rig.wetright());
    longest.setparameter(3, 127);
    EXPECT_EQ(longest.predelaylength(), static_cast<int>(2499.0 * f.rate / 1000.0));

    // The first output is the pre-delay plus the shortest comb of the side later.
    Reverb e(true, rig.wetleft(), rig.wetright());
    setall(e, BARE);
    e.setparameter(3, 30);
    const double ms = std::pow(50.0 * 30 / 127.0, 2) - 1.0;
    const int delay = static_cast<int>(ms * f.rate / 1000.0);
    ASSERT_EQ(e.predelaylength(), delay);
    const Output h =
        rig.render(e, impulse(delay + 2 * e.comblength(8)), impulse(delay + 2 * e.comblength(8)));
    EXPECT_EQ(firstabove(h.left, 1e-9f), delay + e.comblength(0)) << f.rate;
    EXPECT_EQ(firstabove(h.right, 1e-9f), delay + e.comblength(8)) << f.rate;
  }
}

// Energy left in the wet path once the input stops: the largest output
// sample of a long run of silence.
float tail(Rig &rig, Effect &e, int blocks) {
  float peak = 0.0f;
  for (int b = 0; b < blocks; ++b) {
    rig.silence(e, 1);
    for (int i = 0; i < rig.blocksize(); ++i)
      peak = std::fmax(peak, std::fmax(std::fabs(rig.wetleft()[i]), std::fabs(rig.wetright()[i])));
  }
  return peak;
}

TEST(Reverb, ResetSkipsAbsentFiltersAndLines) {
  // Presets 1, 5, 7 have no low-pass, most have no high-pass, 5 and 7 no
  // pre-delay: a type change, a preset or a load resets them all the same,
  // and after it nothing of the old signal is left anywhere, the whole
  // pre-delay line included.
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    srand(8);
    const std::vector<float> inl = noise(8 * f.size), inr = noise(8 * f.size);
    for (bool insertion : {true, false}) {
      for (int preset = 0; preset < 13; ++preset) {
        Reverb e(insertion, rig.wetleft(), rig.wetright());
        e.choosepreset(static_cast<unsigned char>(preset));
        e.setparameter(4, 100);  // the pre-delay keeps its own echoes
        rig.render(e, inl, inr);
        e.reset();
        EXPECT_LT(tail(rig, e, 2 + 2 * f.rate / f.size), 1e-12f)
            << "preset " << preset << " at " << f.rate;
      }
    }
  }
}

TEST(Reverb, InsertionVolumeZeroSilencesAndClears) {
  Rig rig(44100, 256);
  srand(9);
  const std::vector<float> inl = noise(2048), inr = noise(2048);
  Reverb e(true, rig.wetleft(), rig.wetright());
  rig.render(e, inl, inr);
  e.setparameter(0, 0);
  const Output quiet = rig.render(e, inl, inr);
  for (size_t i = 0; i < quiet.left.size(); ++i) {
    ASSERT_EQ(quiet.left[i], 0.0f);
    ASSERT_EQ(quiet.right[i], 0.0f);
  }
  e.setparameter(0, 64);
  EXPECT_LT(tail(rig, e, 8), 1e-12f);
}

TEST(Reverb, HighPassAboveTheGuardSilencesTheWetPath) {
  // At 11025 Hz the guard is 5012 Hz: high-pass byte 108 lies at 4902 Hz, 109 at 5097.
  Rig rig(11025, 256);
  srand(10);
  const std::vector<float> inl = noise(4096), inr = noise(4096);
  for (int v : {108, 109, 127}) {
    Reverb e(true, rig.wetleft(), rig.wetright());
    e.setparameter(8, static_cast<unsigned char>(v));
    e.reset();
    const Output out = rig.render(e, inl, inr);
    float peak = 0.0f;
    for (float x : out.left) peak = std::fmax(peak, std::fabs(x));
    if (v == 108)
      EXPECT_GT(peak, 1e-3f);
    else
      EXPECT_LT(peak, 1e-12f) << v;
  }
}

TEST(Reverb, SettersStoreTheirLimits) {
  Rig rig(11025, 256);
  Reverb e(false, rig.wetleft(), rig.wetright());
  const struct {
    int n, value, readback;
  } cases[] = {{9, 10, 64}, {9, 64, 64}, {9, 65, 65}, {9, 127, 127}, {10, 3, 2},
               {10, 0, 0},  {11, 0, 64}, {11, 1, 1},  {5, 50, 0},    {6, 50, 0}};
  for (const auto &c : cases) {
    e.setparameter(c.n, static_cast<unsigned char>(c.value));
    EXPECT_EQ(e.getparameter(c.n), c.readback) << c.n << " = " << c.value;
  }
}

}  // namespace
