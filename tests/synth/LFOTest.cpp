// The running LFO: shapes against closed forms, rate by spectrum, clock phase, delay, randomness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "SynthTesting.h"
#include "params/LFOParams.h"
#include "synth/LFO.h"

namespace {

using synthtesting::Engine;
using synthtesting::formats;

const double PI = 3.14159265358979323846;

// Settings: "freq" byte (freq / 127), intensity, start phase, shape, amplitude randomness,
// delay, continuous, kind.
LFOParams make(int freq, int intensity, int startphase, int shape, int randomness, int delay,
               int continous, int kind) {
  return LFOParams(static_cast<uint8_t>(freq), static_cast<uint8_t>(intensity),
                   static_cast<uint8_t>(startphase), static_cast<uint8_t>(shape),
                   static_cast<uint8_t>(randomness), static_cast<uint8_t>(delay),
                   static_cast<uint8_t>(continous), static_cast<uint8_t>(kind));
}

double shapeat(int shape, double x) {
  switch (shape) {
    case 1:
      if (x >= 0.0 && x < 0.25) return 4.0 * x;
      if (x >= 0.25 && x < 0.75) return 2.0 - 4.0 * x;
      return 4.0 * x - 4.0;
    case 2:
      return x < 0.5 ? -1.0 : 1.0;
    case 3:
      return 2.0 * (x - 0.5);
    case 4:
      return 2.0 * (0.5 - x);
    case 5:
      return 2.0 * std::pow(0.05, x) - 1.0;
    case 6:
      return 2.0 * std::pow(0.001, x) - 1.0;
    default:
      return std::cos(2.0 * PI * x);
  }
}

// Rate in Hz of a "freq" setting f: (2^(10 f) - 1) / 12.
double ratehz(double f) {
  return (std::pow(2.0, 10.0 * f) - 1.0) / 12.0;
}

TEST(LFO, ShapesAtStartPhases) {
  Engine engine(44100, 256);
  const int phases[] = {1, 20, 40, 64, 70, 96, 100, 127};
  for (int shape = 0; shape <= 7; ++shape) {
    for (int p : phases) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " start " << p);
      // Rate 0 holds the phase; no randomness keeps both amplitudes at 1.
      LFOParams pars = make(0, 100, p, shape, 0, 0, 0, LFOParams::AMPLITUDE);
      LFO lfo(&pars, 440.0f);
      const double x = std::fmod((p - 64.0) / 127.0 + 1.0, 1.0);
      const double expected = 100.0 / 127.0 * shapeat(shape, x);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(lfo.nextvalue(), expected, 2e-6) << k;
    }
  }
}

// Triangle corners: phase 0 gives 0, 0.25 gives 1, 0.5 gives 0, 0.75 gives -1
// (start phases 64 and the nearest bytes to the other corners).
TEST(LFO, TriangleCorners) {
  Engine engine(44100, 256);
  const struct {
    int p;
    double x;
  } cases[] = {{64, 0.0}, {96, 32.0 / 127.0}, {127, 63.0 / 127.0}, {1, 64.0 / 127.0}};
  for (const auto &c : cases) {
    LFOParams pars = make(0, 127, c.p, 1, 0, 0, 0, LFOParams::FILTER);
    LFO lfo(&pars, 440.0f);
    EXPECT_NEAR(lfo.nextvalue(), 4.0 * shapeat(1, c.x), 1e-5) << c.p;
  }
  EXPECT_EQ(shapeat(1, 0.25), 1.0);
  EXPECT_EQ(shapeat(1, 0.75), -1.0);
}

// At intensity 0 the sine LFO gives zeros signed as the sine, block by block
// as at intensity 1 over whole cycles, through the zero crossings, in every
// kind (the frequency kind from its negative first quarter) and format.
TEST(LFO, ZeroIntensitySineKeepsTheSignOfTheSine) {
  const int kinds[] = {LFOParams::AMPLITUDE, LFOParams::FILTER, LFOParams::FREQUENCY};
  for (const auto &f : formats) {
    Engine engine(f.rate, f.buffer);
    for (int kind : kinds) {
      for (int freq : {40, 70, 100}) {
        for (int start : {1, 30, 64, 100}) {
          SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " kind " << kind
                                          << " freq " << freq << " start " << start);
          LFOParams zero = make(freq, 0, start, 0, 0, 0, 0, kind);
          LFOParams one = make(freq, 1, start, 0, 0, 0, 0, kind);
          LFO a(&zero, 440.0f), b(&one, 440.0f);
          // Four seconds: more than two cycles at the slowest rate here.
          const int blocks = 4 * f.rate / f.buffer;
          int negative = 0;
          for (int k = 0; k < blocks; ++k) {
            const float x = a.nextvalue(), y = b.nextvalue();
            ASSERT_EQ(x, 0.0f) << k;
            ASSERT_NE(y, 0.0f) << k;
            ASSERT_EQ(std::signbit(x), std::signbit(y)) << k;
            negative += std::signbit(x);
          }
          EXPECT_GT(negative, 0.3 * blocks);
          EXPECT_LT(negative, 0.7 * blocks);
        }
      }
    }
  }
}

// A frequency LFO starts a quarter cycle early, and the shapes are taken at
// that negative phase as they stand: start phase 64 is phase -0.25.
TEST(LFO, FrequencyKindStartsAtNegativeQuarter) {
  Engine engine(44100, 256);
  const double depth = std::pow(2.0, 127.0 / 127.0 * 11.0) - 1.0;
  for (int shape = 0; shape <= 6; ++shape) {
    SCOPED_TRACE(shape);
    LFOParams pars = make(0, 127, 64, shape, 0, 0, 0, LFOParams::FREQUENCY);
    LFO lfo(&pars, 440.0f);
    EXPECT_NEAR(lfo.nextvalue(), depth * shapeat(shape, -0.25), 1e-6 * depth);
  }
}

TEST(LFO, RateByPeakOfItsSequence) {
  for (const auto &f : formats) {
    const double blockrate = static_cast<double>(f.rate) / f.buffer;
    const struct {
      int freq;
      int stretch;
      float basefreq;
      double factor;  // stretch of the rate
    } cases[] = {
        {38, 64, 440.0f, 1.0}, {64, 64, 440.0f, 1.0},
        {76, 64, 440.0f, 1.0}, {64, 127, 880.0f, 2.0},  // (880 / 440)^((127 - 64) / 63)
        {64, 1, 220.0f, 2.0},                           // (220 / 440)^(-1)
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message()
                   << f.rate << "/" << f.buffer << " freq " << c.freq << " stretch " << c.stretch);
      Engine engine(f.rate, f.buffer);
      LFOParams pars = make(c.freq, 127, 64, 0, 0, 0, 0, LFOParams::AMPLITUDE);
      pars.Pstretch = static_cast<uint8_t>(c.stretch);
      LFO lfo(&pars, c.basefreq);
      const double hz = ratehz(c.freq / 127.0f) * c.factor;
      ASSERT_LT(hz, blockrate * 0.45);
      const int m = 8192;
      std::vector<float> seq(m);
      for (float &v : seq) v = lfo.nextvalue();
      const std::vector<double> mag = synthtesting::hannmagnitudes(seq);
      const double peak = synthtesting::peakbin(mag, 1, m / 2) * blockrate / m;
      EXPECT_NEAR(peak, hz, hz * 0.002 + blockrate / m * 0.05);
    }
  }
}

// More than half a cycle per block is held to exactly half: a sine then
// alternates between two opposite values.
TEST(LFO, SpeedHeldToHalfACycle) {
  Engine engine(11025, 256);
  LFOParams pars = make(127, 127, 80, 0, 0, 0, 0, LFOParams::AMPLITUDE);
  LFO lfo(&pars, 440.0f);
  const double x = (80 - 64.0) / 127.0;
  for (int k = 0; k < 20; ++k)
    EXPECT_NEAR(lfo.nextvalue(), std::cos(2.0 * PI * (x + 0.5 * k)), 1e-5) << k;
}

// With "continous" the start phase follows the block clock: notes built in
// the same block start alike, one built n blocks later n * speed further on.
TEST(LFO, ContinuousPhaseFromTheClock) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Engine engine(f.rate, f.buffer);
    LFOParams pars = make(70, 127, 40, 3, 0, 0, 1, LFOParams::AMPLITUDE);
    const double speed = ratehz(70 / 127.0f) * f.buffer / f.rate;
    // Ramp up with depth 1: the value is 2 (phase - 0.5).
    auto phaseat = [&](int clock) {
      LFOParams::clock = clock;
      LFO lfo(&pars, 440.0f);
      return lfo.nextvalue() / 2.0 + 0.5;
    };
    const double p0 = phaseat(100);
    EXPECT_NEAR(phaseat(100), p0, 1e-7);
    for (int n : {1, 7, 250}) {
      const double expected = std::fmod(p0 + n * speed, 1.0);
      const double got = phaseat(100 + n);
      const double d = std::fabs(got - expected);
      EXPECT_LT(std::fmin(d, 1.0 - d), 1e-4) << n;
    }
    LFOParams::clock = 0;
  }
}

// During the delay the phase stands at its start value (not zero); the
// first move comes in the block after the delay has run out.
TEST(LFO, DelayHoldsTheStartValue) {
  for (const auto &f : formats) {
    for (int delay : {1, 30, 100}) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " delay " << delay);
      Engine engine(f.rate, f.buffer);
      LFOParams pars =
          make(50, 127, 100, 3, 0, static_cast<uint8_t>(delay), 0, LFOParams::AMPLITUDE);
      LFO lfo(&pars, 440.0f);
      const double seconds = delay / 127.0 * 4.0;
      const double blocks = (seconds - 1e-5) / (static_cast<double>(f.buffer) / f.rate);
      ASSERT_GT(std::fabs(blocks - std::round(blocks)), 0.01);
      const int held = static_cast<int>(std::ceil(blocks)) + 1;
      const float start = lfo.nextvalue();
      EXPECT_NEAR(start, 2.0 * ((100 - 64.0) / 127.0 - 0.5), 1e-6);
      for (int k = 1; k < held; ++k) ASSERT_EQ(lfo.nextvalue(), start) << k;
      EXPECT_NE(lfo.nextvalue(), start);
    }
  }
}

TEST(LFO, RandomAmplitudeWithinItsBounds) {
  Engine engine(11025, 256);
  for (int r : {0, 40, 127}) {
    SCOPED_TRACE(r);
    srand(5);
    // Square wave at half a cycle per block: a new amplitude every two blocks.
    LFOParams pars = make(127, 127, 64, 2, static_cast<uint8_t>(r), 0, 0, LFOParams::AMPLITUDE);
    LFO lfo(&pars, 440.0f);
    const double lo = 1.0 - r / 127.0;
    double least = 2.0, most = 0.0;
    for (int k = 0; k < 2000; ++k) {
      const double a = std::fabs(lfo.nextvalue());
      least = std::fmin(least, a);
      most = std::fmax(most, a);
    }
    if (r == 0) {
      EXPECT_EQ(least, 1.0);
      EXPECT_EQ(most, 1.0);
    } else {
      EXPECT_GE(least, lo - 1e-6);
      EXPECT_LT(most, 1.0);
      EXPECT_LT(least, lo + 0.05 * (1.0 - lo));  // the range is used
      EXPECT_GT(most, 1.0 - 0.05 * (1.0 - lo));
    }
  }
}

// Random speed factors are limited to 0..1: the phase never moves faster than
// the set rate, and it does move slower.
TEST(LFO, RandomSpeedOnlySlowsDown) {
  Engine engine(44100, 256);
  srand(9);
  LFOParams pars = make(90, 127, 64, 3, 0, 0, 0, LFOParams::AMPLITUDE);
  pars.Pfreqrand = 127;
  LFO lfo(&pars, 440.0f);
  const double speed = ratehz(90 / 127.0f) * 256 / 44100;
  double last = lfo.nextvalue() / 2.0 + 0.5, slowest = 1.0;
  for (int k = 0; k < 3000; ++k) {
    const double p = lfo.nextvalue() / 2.0 + 0.5;
    const double step = std::fmod(p - last + 1.0, 1.0);
    ASSERT_LE(step, speed * (1.0 + 1e-5)) << k;
    slowest = std::fmin(slowest, step);
    last = p;
  }
  EXPECT_LT(slowest, speed * 0.9);
}

TEST(LFO, AmplitudeFormIsHeldToPlusMinusOne) {
  Engine engine(11025, 256);
  // Filter depth 4 on a square: 1 - 4 -/+ 4 is -7 or 1.
  LFOParams pars = make(127, 127, 64, 2, 0, 0, 0, LFOParams::FILTER);
  LFO lfo(&pars, 440.0f);
  EXPECT_EQ(lfo.nextamplitude(), -1.0f);
  EXPECT_EQ(lfo.nextamplitude(), 1.0f);
  LFOParams half = make(0, 64, 100, 2, 0, 0, 0, LFOParams::AMPLITUDE);
  LFO h(&half, 440.0f);
  EXPECT_NEAR(h.nextamplitude(), 1.0 - 64.0 / 127.0 - 64.0 / 127.0, 1e-6);
}

TEST(LFO, StretchZeroIsStoredAsOne) {
  Engine engine(44100, 256);
  LFOParams pars = make(64, 127, 64, 0, 0, 0, 0, LFOParams::AMPLITUDE);
  pars.Pstretch = 0;
  LFO lfo(&pars, 440.0f);
  EXPECT_EQ(pars.Pstretch, 1);
}

// Start phase 0 is random: one draw, in [0, 1).
TEST(LFO, StartPhaseZeroIsRandom) {
  Engine engine(44100, 256);
  LFOParams pars = make(0, 127, 0, 3, 0, 0, 0, LFOParams::AMPLITUDE);
  srand(77);
  const double r = rand() / 2147483648.0;
  srand(77);
  LFO lfo(&pars, 440.0f);
  EXPECT_NEAR(lfo.nextvalue(), 2.0 * (r - 0.5), 1e-6);
}

// ---- Randomness against the closed rules --------------------------------

struct RandomCase {
  const char *what;
  int freq, intensity, startphase, shape, randomness, freqrand, delay, kind, stretch;
  float basefreq;
};

// The LFO by its rules, block by block, from a list of rand() / 2^31 drawn
// in advance: the start phase (a draw for start phase 0), amp1 and amp2,
// the two speed draws, and at each wrap a new amp2 and a new speed factor.
// Shapes 0 and 1 glide linearly from amp1 to amp2 across the cycle; the
// others take amp2. The phase, speed, delay and speed factors are floats,
// as the LFO keeps them; the rest is double. A step with random speed may
// round otherwise on a target that fuses multiply and add, and the phases
// then part by far less than 2e-5 over these lengths: margin is the closest
// any phase came to a place where that could change the outcome (a wrap,
// the square's edge).
struct LFOModel {
  LFOModel(const RandomCase &c, int rate, int buffer, const std::vector<double> &r) : draws(r) {
    // The stretch and the rate in Hz are floats too.
    const float stretch =
        static_cast<float>(std::pow(c.basefreq / 440.0, (c.stretch - 64.0) / 63.0));
    const float hz = static_cast<float>(ratehz(static_cast<float>(c.freq / 127.0)) * stretch);
    speed = static_cast<float>(static_cast<double>(hz) * buffer / rate);
    if (speed > 0.49999999f) speed = 0.5f;
    blocktime = static_cast<float>(static_cast<double>(buffer) / rate);
    phase = c.startphase == 0
                ? static_cast<float>(draw())
                : static_cast<float>(std::fmod((c.startphase - 64.0) / 127.0 + 1.0, 1.0));
    ar = c.randomness / 127.0;
    fr = static_cast<float>(c.freqrand / 127.0 * (c.freqrand / 127.0) * 4.0);
    if (c.kind == LFOParams::AMPLITUDE) {
      depth = c.intensity / 127.0;
    } else if (c.kind == LFOParams::FILTER) {
      depth = c.intensity / 127.0 * 4.0;
    } else {
      depth = std::pow(2.0, c.intensity / 127.0 * 11.0) - 1.0;
      phase -= 0.25f;
    }
    amp1 = 1.0 - ar + ar * draw();
    amp2 = 1.0 - ar + ar * draw();
    shape = c.shape;
    delay = static_cast<float>(c.delay / 127.0 * 4.0);
    freqrandom = c.freqrand != 0;
    if (freqrandom) {
      sf = randomfactor();
      nsf = randomfactor();
    }
  }
  double draw() {
    EXPECT_LT(next, draws.size());
    return next < draws.size() ? draws[next++] : 0.0;
  }
  float randomfactor() {
    return static_cast<float>(std::pow(0.5, fr) + draw() * (std::pow(2.0, fr) - 1.0));
  }
  double value() {
    const double x = phase;
    if (shape == 2 && freqrandom) margin = std::fmin(margin, std::fabs(x - 0.5));
    if (shape <= 1) return (amp1 + (amp2 - amp1) * x) * depth * shapeat(shape, x);
    return amp2 * depth * shapeat(shape, x);
  }
  double next_() {
    const double out = value();
    if (delay >= 0.00001f) {
      delay -= blocktime;
      return out;
    }
    float step = speed;
    if (freqrandom) {
      const float x = phase;
      const float f = std::fmin(std::fmax(sf * (1.0f - x) + nsf * x, 0.0f), 1.0f);
      step = f * speed;
    }
    phase += step;
    if (freqrandom) margin = std::fmin(margin, std::fabs(phase - 1.0));
    if (phase >= 1.0f) {
      phase = std::fmod(phase, 1.0f);
      amp1 = amp2;
      amp2 = 1.0 - ar + ar * draw();
      if (freqrandom) {
        sf = nsf;
        nsf = randomfactor();
      }
      ++cycles;
    }
    return out;
  }

  std::vector<double> draws;
  size_t next = 0;
  float phase, speed, delay, blocktime;
  float sf = 1.0f, nsf = 1.0f, fr;
  double ar, depth, amp1, amp2;
  int shape;
  bool freqrandom;
  double margin = 1.0;
  int cycles = 0;
};

// With amplitude and speed randomness, block for block across several
// cycles, in every shape and kind: the value follows the model from the
// same rand() draws.
TEST(LFO, RandomnessFollowsTheClosedGlide) {
  const RandomCase cases[] = {
      {"sine", 64, 127, 30, 0, 127, 0, 0, LFOParams::AMPLITUDE, 64, 440.0f},
      {"triangle, filter kind", 60, 100, 90, 1, 60, 0, 0, LFOParams::FILTER, 64, 440.0f},
      {"square", 64, 127, 20, 2, 90, 0, 0, LFOParams::AMPLITUDE, 64, 440.0f},
      {"ramp up", 58, 127, 64, 3, 127, 0, 0, LFOParams::AMPLITUDE, 64, 440.0f},
      {"ramp down", 66, 80, 100, 4, 40, 0, 0, LFOParams::FILTER, 64, 440.0f},
      {"exponential 5", 62, 127, 10, 5, 127, 0, 0, LFOParams::AMPLITUDE, 64, 440.0f},
      {"exponential 6", 62, 127, 110, 6, 70, 0, 0, LFOParams::AMPLITUDE, 64, 440.0f},
      {"sine, frequency kind, random speed", 64, 60, 40, 0, 100, 80, 0, LFOParams::FREQUENCY, 64,
       440.0f},
      {"triangle, random start and speed", 64, 127, 0, 1, 127, 127, 0, LFOParams::AMPLITUDE, 64,
       440.0f},
      {"ramp, random speed only", 64, 127, 52, 3, 0, 40, 0, LFOParams::AMPLITUDE, 64, 440.0f},
      {"sine after a delay", 64, 127, 70, 0, 127, 0, 3, LFOParams::AMPLITUDE, 64, 440.0f},
      {"stretched", 60, 127, 80, 1, 50, 30, 0, LFOParams::FILTER, 100, 880.0f},
      {"no randomness", 64, 127, 30, 0, 0, 0, 0, LFOParams::AMPLITUDE, 64, 440.0f},
      // At 11025 Hz the speed is held to 0.5: the phase meets 1 exactly and wraps.
      {"square at the speed limit", 127, 127, 64, 2, 90, 0, 0, LFOParams::AMPLITUDE, 64, 440.0f},
  };
  for (const auto &f : formats) {
    for (const RandomCase &c : cases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.what);
      Engine engine(f.rate, f.buffer);
      LFOParams pars =
          make(c.freq, c.intensity, c.startphase, c.shape, c.randomness, c.delay, 0, c.kind);
      pars.Pfreqrand = static_cast<uint8_t>(c.freqrand);
      pars.Pstretch = static_cast<uint8_t>(c.stretch);
      // Eight cycles at the set rate.
      const double blockrate = static_cast<double>(f.rate) / f.buffer;
      const int blocks = static_cast<int>(8.0 * blockrate / ratehz(c.freq / 127.0f)) + 20;
      const unsigned seed = 31;
      srand(seed);
      std::vector<double> draws(64 + blocks);
      for (double &d : draws) d = rand() / 2147483648.0;
      srand(seed);
      LFO lfo(&pars, c.basefreq);
      LFOModel model(c, f.rate, f.buffer, draws);
      double worst = 0.0;
      for (int k = 0; k < blocks; ++k) {
        const double got = lfo.nextvalue(), want = model.next_();
        worst = std::fmax(worst, std::fabs(got - want));
      }
      ASSERT_GT(model.margin, 2e-5) << "a phase too close to an edge for this comparison";
      EXPECT_GE(model.cycles, 3);
      EXPECT_LT(worst, 2e-6 * model.depth);
    }
  }
}

}  // namespace
