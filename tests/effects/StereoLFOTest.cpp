// The stereo LFO against closed forms of its rate, shapes, phase offset and random amplitude.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "EffectTesting.h"
#include "effects/StereoLFO.h"

namespace {

using namespace effecttesting;

const double PI = 3.14159265358979323846;

// Phase advance per block for a rate byte, from the rate in Hz.
double closedstep(int frequency, int rate, int size) {
  const double hz = (std::pow(2.0, frequency * 10.0 / 127.0) - 1.0) * 0.03;
  return std::min(hz * size / rate, 0.5);
}

// Where the generator's next value sits in the sequence seed starts.
int drawssince(unsigned seed) {
  const int next = rand();
  srand(seed);
  for (int k = 0; k < 100000; ++k)
    if (rand() == next) return k;
  return -1;
}

TEST(StereoLFO, CosineAdvancesByTheRateOverTheBlockRate) {
  for (const Format &f : FORMATS) {
    for (int frequency : {0, 1, 40, 64, 100, 127}) {
      srand(1);
      StereoLFO lfo(f.rate, f.size);
      lfo.Pfrequency = static_cast<unsigned char>(frequency);
      lfo.Pstereo = 64;
      lfo.recompute();
      const double step = closedstep(frequency, f.rate, f.size);
      for (int k = 0; k < 200; ++k) {
        float l, r;
        lfo.nextvalues(l, r);
        const double want = (std::cos(2.0 * PI * std::fmod(k * step, 1.0)) + 1.0) * 0.5;
        ASSERT_NEAR(l, want, 2e-4) << f.rate << " Hz, frequency " << frequency << ", block " << k;
        ASSERT_EQ(l, r) << "no stereo offset at 64";
      }
    }
  }
}

TEST(StereoLFO, FastestRateAtTheLowestSampleRateMovesHalfACycle) {
  // Raw step about 0.713 at 11025 Hz and 256 samples: stored as 0.5, so the
  // values alternate between the top and the bottom of the cosine.
  ASSERT_GT(closedstep(127, 11025, 256), 0.49);
  EXPECT_NEAR((std::pow(2.0, 10.0) - 1.0) * 0.03 * 256 / 11025, 0.713, 1e-3);
  StereoLFO lfo(11025, 256);
  lfo.Pfrequency = 127;
  lfo.recompute();
  for (int k = 0; k < 6; ++k) {
    float l, r;
    lfo.nextvalues(l, r);
    EXPECT_NEAR(l, k % 2 ? 0.0f : 1.0f, 1e-6) << k;
  }
}

TEST(StereoLFO, RightPhaseLeadsByTheStereoOffset) {
  const int offsets[] = {0, 32, 64, 96, 127};
  for (int stereo : offsets) {
    StereoLFO lfo(44100, 256);
    lfo.Pfrequency = 64;
    lfo.Pstereo = static_cast<unsigned char>(stereo);
    lfo.recompute();
    const double step = closedstep(64, 44100, 256);
    for (int k = 0; k < 100; ++k) {
      float l, r;
      lfo.nextvalues(l, r);
      const double x = std::fmod(k * step + (stereo - 64) / 127.0 + 1.0, 1.0);
      ASSERT_NEAR(r, (std::cos(2.0 * PI * x) + 1.0) * 0.5, 2e-4) << "stereo " << stereo;
    }
  }
}

TEST(StereoLFO, ChangingABytePullsTheRightPhaseToTheLeftOne) {
  StereoLFO lfo(48000, 64);
  lfo.Pfrequency = 90;
  lfo.recompute();  // right 32/127 ahead
  float l, r;
  for (int k = 0; k < 37; ++k) lfo.nextvalues(l, r);
  lfo.Pstereo = 64;
  lfo.recompute();
  for (int k = 0; k < 20; ++k) {
    lfo.nextvalues(l, r);
    ASSERT_EQ(l, r) << k;
  }
}

TEST(StereoLFO, TriangleIsContinuousThroughItsCorners) {
  StereoLFO lfo(44100, 256);
  lfo.Pshape = 1;
  lfo.recompute();
  const struct {
    float x, v;
  } points[] = {{0.0f, 0.0f},   {0.125f, 0.5f},  {0.25f, 1.0f}, {0.5f, 0.0f},
                {0.75f, -1.0f}, {0.875f, -0.5f}, {1.0f, 0.0f},  {0.6f, -0.4f}};
  for (const auto &p : points) EXPECT_NEAR(lfo.shapevalue(p.x), p.v, 1e-6) << p.x;

  // The first value is at phase 0: output 0.5.
  float l, r;
  lfo.nextvalues(l, r);
  EXPECT_FLOAT_EQ(l, 0.5f);
}

TEST(StereoLFO, ShapeAboveOneIsStoredAsTriangle) {
  StereoLFO lfo(44100, 256);
  lfo.Pshape = 5;
  lfo.recompute();
  EXPECT_EQ(lfo.Pshape, 1);
  EXPECT_NEAR(lfo.shapevalue(0.25f), 1.0f, 1e-6);
}

TEST(StereoLFO, BuildingDrawsFourTimesAndEachWrapOnce) {
  srand(17);
  StereoLFO lfo(11025, 256);
  EXPECT_EQ(drawssince(17), 4);

  // Rate byte 100 at 11025 Hz: 0.216 of a cycle per block.
  srand(17);
  StereoLFO moving(11025, 256);
  moving.Pfrequency = 100;
  moving.Pstereo = 96;
  moving.recompute();
  float l, r;
  for (int k = 0; k < 50; ++k) moving.nextvalues(l, r);
  // Each side wraps once per whole cycle it has run through.
  const double cycles = 50 * closedstep(100, 11025, 256);
  const int wraps = static_cast<int>(cycles) + static_cast<int>(cycles + 32 / 127.0);
  ASSERT_GT(wraps, 15);
  EXPECT_EQ(drawssince(17), 4 + wraps);
}

TEST(StereoLFO, FullRandomnessAimsEachNewCycleAtADrawnAmplitude) {
  const unsigned seed = 5;
  srand(seed);
  for (int k = 0; k < 4; ++k) rand();
  const double first = rand() / 2147483648.0;   // the left side's first wrap
  rand();                                       // the right side's first wrap
  const double second = rand() / 2147483648.0;  // the left side's second wrap

  srand(seed);
  StereoLFO lfo(11025, 256);
  lfo.Pfrequency = 127;  // half a cycle per block
  lfo.Prandomness = 127;
  lfo.Pstereo = 64;
  lfo.recompute();
  float l, r;
  lfo.nextvalues(l, r);  // phase 0: amplitude 1 (drawn at randomness 0)
  EXPECT_FLOAT_EQ(l, 1.0f);
  lfo.nextvalues(l, r);  // phase 0.5, still the first cycle
  EXPECT_NEAR(l, 0.0f, 1e-6);
  lfo.nextvalues(l, r);  // phase 1.0 does not wrap yet: amplitude 1 at its end
  EXPECT_NEAR(l, 1.0f, 1e-6);
  lfo.nextvalues(l, r);  // wrapped to 0.5, gliding from 1 toward the draw
  const double amplitude = 1.0 + 0.5 * (first - 1.0);
  EXPECT_NEAR(l, (-amplitude + 1.0) * 0.5, 1e-6);
  lfo.nextvalues(l, r);  // phase 1.0: the first draw reached
  EXPECT_NEAR(l, (first + 1.0) * 0.5, 1e-6);
  lfo.nextvalues(l, r);  // wrapped again: gliding from the first draw toward the second
  const double later = first + 0.5 * (second - first);
  EXPECT_NEAR(l, (-later + 1.0) * 0.5, 1e-6);
  for (int k = 0; k < 100; ++k) {
    lfo.nextvalues(l, r);
    ASSERT_GE(l, 0.0f);
    ASSERT_LE(l, 1.0f);
  }
}

}  // namespace
