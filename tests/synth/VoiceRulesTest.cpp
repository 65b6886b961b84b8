// The shared voice rules: ramps, fades, glide, fixed frequency, filter centre, table indices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "SynthTesting.h"
#include "dsp/Filter.h"
#include "params/Controller.h"
#include "params/FilterParams.h"
#include "synth/VoiceRules.h"

namespace {

const double PI = 3.14159265358979323846;

TEST(VoiceRules, AudibleAmplitudeChange) {
  const struct {
    float a, b;
    bool audible;
  } cases[] = {
      {1.0f, 1.0f, false}, {1.0f, 1.00004f, false}, {1.0f, 1.0002f, true}, {0.0f, 0.0f, false},
      {0.0f, 1e-6f, true}, {0.5f, 0.49998f, false}, {0.5f, 0.4999f, true}, {-1.0f, 1.0f, true},
  };
  for (const auto &c : cases) EXPECT_EQ(amplitudechanges(c.a, c.b), c.audible) << c.a << " " << c.b;
}

TEST(VoiceRules, AmplitudeRampAndPan) {
  for (const auto &f : synthtesting::formats) {
    const int n = f.buffer;
    std::vector<float> x(n, 1.0f), l(n, 1.0f), r(n, 1.0f);
    applyamplitude(x.data(), n, 0.2f, 0.6f);
    applyamplitude(l.data(), r.data(), n, 0.2f, 0.6f, 0.75f);
    for (int i = 0; i < n; ++i) {
      const double g = 0.2 + 0.4 * i / n;
      EXPECT_NEAR(x[i], g, 1e-6);
      EXPECT_NEAR(l[i], g * 0.75, 1e-6);
      EXPECT_NEAR(r[i], g * 0.25, 1e-6);
    }
    // A change too small to hear takes the new value at once.
    std::vector<float> s(n, 2.0f), sl(n, 1.0f), sr(n, 1.0f);
    applyamplitude(s.data(), n, 0.5f, 0.50001f);
    applyamplitude(sl.data(), sr.data(), n, 0.5f, 0.50001f, 1.0f);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(s[i], 2.0f * 0.50001f);
      EXPECT_EQ(sl[i], 0.50001f);
      EXPECT_EQ(sr[i], 0.0f);  // pan 1 is fully left
    }
  }
}

// A block with c upward zero crossings fades in over (N - 1) / (c + 1) / 3
// samples, truncated, at least 8 and at most N.
TEST(VoiceRules, FirstBlockFadeLength) {
  const struct {
    int n, crossings, length;
  } cases[] = {
      {256, 0, 85}, {256, 1, 42}, {256, 2, 28}, {256, 9, 8}, {256, 40, 8},
      {64, 0, 21},  {64, 1, 10},  {64, 2, 8},   {4, 0, 4},   {8, 1, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " crossings " << c.crossings);
    // Positive samples with c pairs (-1, +1) spread over the block.
    std::vector<float> in(c.n, 0.5f);
    for (int j = 0; j < c.crossings; ++j) {
      const int at = (j * (c.n - 2)) / (c.crossings > 1 ? c.crossings : 1);
      in[at] = -1.0f;
      in[at + 1] = 1.0f;
    }
    int counted = 0;
    for (int i = 0; i + 1 < c.n; ++i) counted += in[i] < 0.0f && in[i + 1] > 0.0f;
    ASSERT_EQ(counted, c.crossings);
    std::vector<float> out = in;
    fadeinfirstblock(out.data(), c.n);
    for (int i = 0; i < c.n; ++i) {
      const double g = i < c.length ? 0.5 - 0.5 * std::cos(PI * i / c.length) : 1.0;
      EXPECT_NEAR(out[i], in[i] * g, 1e-6) << i;
    }
  }
}

// The fixed fade-in (the SUB voice's first 10 samples) raises a cosine from 0
// over its length and leaves the rest alone.
TEST(VoiceRules, FixedFadeIn) {
  for (int count : {1, 10, 64}) {
    std::vector<float> x(80, -3.0f);
    fadein(x.data(), count);
    for (int i = 0; i < 80; ++i) {
      const double g = i < count ? 0.5 - 0.5 * std::cos(PI * i / count) : 1.0;
      EXPECT_NEAR(x[i], -3.0 * g, 1e-6) << count << " " << i;
    }
  }
}

TEST(VoiceRules, LastBlockFadesOut) {
  std::vector<float> l(64, 1.0f), r(64, -2.0f);
  fadeoutlastblock(l.data(), r.data(), 64);
  for (int i = 0; i < 64; ++i) {
    EXPECT_FLOAT_EQ(l[i], 1.0f - i / 64.0f);
    EXPECT_FLOAT_EQ(r[i], -2.0f * (1.0f - i / 64.0f));
  }
}

TEST(VoiceRules, PortamentoFollowing) {
  Controller ctl;
  int flag = 0;
  ctl.portamento.freqratio = 0.75f;
  ctl.portamento.active = 1;
  EXPECT_EQ(portamentoratio(flag, ctl), 1.0f);
  flag = 1;
  EXPECT_EQ(portamentoratio(flag, ctl), 0.75f);
  EXPECT_EQ(flag, 1);
  ctl.portamento.active = 0;
  EXPECT_EQ(portamentoratio(flag, ctl), 0.75f);  // the last ratio still applies
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(portamentoratio(flag, ctl), 1.0f);
}

TEST(VoiceRules, FixedFrequency) {
  const struct {
    int et, note;
    double hz;
  } cases[] = {
      {0, 30, 440.0},
      {0, 100, 440.0},
      {1, 100, 440.0},  // 2^((1 - 1) / 63) - 1 = 0: no key following
      {64, 81, 880.0},  // 2^(63/63) - 1 = 1: equal temperament
      {64, 57, 220.0},
      {127, 81, 440.0 * 27.0},  // 3^((81 - 69) / 12 * 3)
      {65, 69, 440.0},
      {65, 93, 440.0 * std::pow(3.0, 2.0 * (std::pow(2.0, 64.0 / 63.0) - 1.0))},
      {33, 60, 440.0 * std::pow(2.0, -0.75 * (std::pow(2.0, 32.0 / 63.0) - 1.0))},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(fixedfrequency(c.et, c.note), c.hz, c.hz * 1e-6) << c.et << " " << c.note;
}

TEST(VoiceRules, FilterCentreAtNoteStart) {
  FilterParams pars(2, 94, 40);
  const double base = (94 / 64.0 - 1.0) * 5.0;
  EXPECT_NEAR(notefiltercentre(&pars, 64, 64, 1.0f), base, 1e-6);
  // Velocity 0.5 with sensing 64 (linear): 64/127 * 6 * (0.5 - 1).
  EXPECT_NEAR(notefiltercentre(&pars, 64, 64, 0.5f), base - 64.0 / 127.0 * 3.0, 1e-6);
  EXPECT_NEAR(notefiltercentre(&pars, 0, 64, 0.1f), base, 1e-6);
  EXPECT_NEAR(notefiltercentre(&pars, 127, 127, 0.1f), base, 1e-6);  // always full strength
}

TEST(VoiceRules, NoteFilterTakesControlAndQ) {
  synthtesting::Engine engine(44100, 256);
  FilterParams pars(2, 64, 64);
  Filter a(&pars), b(&pars), c(&pars);
  // Control 1 octave above 1000 Hz, Q 0.7: both channels alike, and like a
  // filter set by hand.
  setnotefilter(&a, &b, 1.0f, 0.7f);
  c.setfrequencyandq(2000.0f, 0.7f);
  std::vector<float> xa(256), xb(256), xc(256);
  for (int i = 0; i < 256; ++i) xa[i] = xb[i] = xc[i] = static_cast<float>(std::sin(i * 0.3));
  a.filterbuffer(xa.data());
  b.filterbuffer(xb.data());
  c.filterbuffer(xc.data());
  EXPECT_EQ(xa, xc);
  EXPECT_EQ(xb, xc);
}

TEST(VoiceRules, WrapIndex) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double whole;
    int index;
  } cases[] = {
      {0.0, 0},
      {5.0, 5},
      {1023.0, 1023},
      {1024.0, 0},
      {-1.0, -1},
      {-1025.0, -1},
      {2147484416.0, 768},  // 2^31 + 768, past the int range
      {1e12, 0},
      {-1e12 - 768.0, -768},
      {inf, 0},
      {-inf, 0},
      {std::nan(""), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(wrapindex(c.whole, 1024), c.index) << c.whole;
}

}  // namespace
