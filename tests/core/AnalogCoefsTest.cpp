// The shared biquad coefficients and cascade response, as the formant display uses them.
#include <gtest/gtest.h>

#include <cmath>

#include "core/AnalogCoefs.h"

namespace {

const int SR = 44100;

TEST(AnalogCoefsTest, CascadeResponseIsAHalfIntegerPowerOfTheSection) {
  AnalogCoefs c;
  analogsectioncoefs(2, 1000, 2, 1, SR, c);  // |H(f0)| = Q per section
  EXPECT_NEAR(analogresponse(c, 1000, SR, 1), 2.0, 2e-4);
  EXPECT_NEAR(analogresponse(c, 1000, SR, 2), 4.0, 4e-4);
  EXPECT_NEAR(analogresponse(c, 1000, SR, 3), 8.0, 8e-4);
}

// The section formula applies at any frequency it is given; only the cascade
// settings switch to the fixed coefficients above the guard.
TEST(AnalogCoefsTest, SectionFormulaIgnoresTheGuard) {
  EXPECT_EQ(nyquistguard(SR), 21550.0);
  EXPECT_EQ(nyquistguard(44101), 21550.0);  // half the rate in integer division
  const float f = 21900;                    // above the guard, below SR/2 - 100
  AnalogCoefs section, cascade;
  analogsectioncoefs(4, f, 3, 1, SR, section);
  EXPECT_NEAR(analogresponse(section, f, SR, 1), 2.0, 1e-3);  // sqrt(Q+1)
  analogcoefs(4, f, 3, 1, 0, SR, cascade);
  EXPECT_EQ(cascade.c0, 0.0f);
  EXPECT_EQ(analogresponse(cascade, f, SR, 1), 0.0f);
}

TEST(AnalogCoefsTest, CascadeSettingsSpreadOverSections) {
  AnalogCoefs spread, section;
  analogcoefs(6, 3000, 8, 4, 2, SR, spread);                  // Q 8 and gain 4 over three sections
  analogsectioncoefs(6, 3000, 2, 1.587401052f, SR, section);  // cube roots
  EXPECT_FLOAT_EQ(spread.c0, section.c0);
  EXPECT_FLOAT_EQ(spread.c2, section.c2);
  EXPECT_FLOAT_EQ(spread.d2, section.d2);
  EXPECT_NEAR(analogresponse(spread, 3000, SR, 3), 16.0, 1e-3);  // G^2
}

// The EQ's mappings of its band bytes.
float eqfreq(int v) {
  return static_cast<float>(600.0 * std::pow(30.0, (v - 64.0) / 64.0));
}
float eqgain(int v) {
  return static_cast<float>(std::pow(10.0, (v - 64.0) * 30.0 / 64.0 / 20.0));
}
float eqq(int v) {
  return static_cast<float>(std::pow(30.0, (v - 64.0) / 64.0));
}

struct LowCase {
  int rate;
  int type;
  int freq, gain, q;  // EQ bytes
};

// Lowest band frequencies whose float coefficients leave the stability
// triangle (the filter grew without bound on them).
const LowCase unstablecases[] = {
    {96000, 7, 0, 120, 48},  {96000, 8, 0, 0, 48},    {192000, 7, 0, 104, 80},
    {192000, 8, 0, 0, 112},  {1024000, 3, 8, 64, 64}, {1024000, 4, 8, 64, 64},
    {1024000, 5, 0, 64, 48}, {1024000, 6, 0, 0, 112}, {1024000, 7, 0, 24, 112},
    {1024000, 8, 0, 0, 0},
};

// The response at 0 Hz of each type from its formulas: the pass-band types
// and the high shelf 1, the stop types 0, the low shelf G^2.
double dcgain(int type, double g) {
  switch (type) {
    case 3:
    case 4:
      return 0.0;
    case 7:
      return g * g;
    default:
      return 1.0;
  }
}

double dcgainof(const WideCoefs &w) {
  return (w.c0 + w.c1 + w.c2) / (1.0 - w.d1 - w.d2);
}

// Regression: near 0 Hz at a high rate the float coefficients put a pole on
// or outside the unit circle. The section in double has its poles inside
// and the response at 0 Hz of its formulas.
TEST(AnalogCoefsTest, UnstableFloatSectionsGetDoubleCoefficients) {
  for (const LowCase &c : unstablecases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, type " << c.type << ", bytes " << c.freq
                                    << " " << c.gain << " " << c.q);
    const float f = eqfreq(c.freq), g = eqgain(c.gain), q = eqq(c.q);
    AnalogCoefs fl;
    analogcoefs(c.type, f, q, g, 0, c.rate, fl);
    const double lo = 1.0 - static_cast<double>(fl.d1) - fl.d2;
    const double hi = 1.0 + static_cast<double>(fl.d1) - fl.d2;
    ASSERT_FALSE(lo > 0 && hi > 0 && fl.d2 > -1.0f) << "the float section is stable";
    WideCoefs w;
    ASSERT_TRUE(analogwidecoefs(c.type, f, q, g, 0, c.rate, fl, w));
    EXPECT_GT(1.0 - w.d1 - w.d2, 0.0);
    EXPECT_GT(1.0 + w.d1 - w.d2, 0.0);
    EXPECT_GT(1.0 + w.d2, 0.0);
    EXPECT_NEAR(dcgainof(w), dcgain(c.type, g), 1e-5 * (1.0 + dcgain(c.type, g)));
  }
}

// Stable float coefficients run as they are: among them the lowest EQ
// shelves at 48000 Hz, one step of rounding from the circle.
TEST(AnalogCoefsTest, StableFloatSectionsStayFloat) {
  const LowCase stable[] = {
      {44100, 2, 64, 64, 64}, {44100, 6, 64, 100, 80}, {48000, 8, 0, 0, 32},
      {48000, 7, 0, 127, 48}, {44100, 8, 0, 120, 112}, {11025, 5, 127, 64, 0},
      {96000, 3, 0, 64, 64},
  };
  for (const LowCase &c : stable) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, type " << c.type);
    AnalogCoefs fl;
    analogcoefs(c.type, eqfreq(c.freq), eqq(c.q), eqgain(c.gain), 0, c.rate, fl);
    WideCoefs w;
    EXPECT_FALSE(
        analogwidecoefs(c.type, eqfreq(c.freq), eqq(c.q), eqgain(c.gain), 0, c.rate, fl, w));
  }
  // First-order sections and the fixed coefficients above the guard never do.
  AnalogCoefs one, above;
  WideCoefs w;
  analogcoefs(0, 0.1f, 1, 1, 0, 1024000, one);
  EXPECT_FALSE(analogwidecoefs(0, 0.1f, 1, 1, 0, 1024000, one, w));
  analogcoefs(7, 30000, 1, 10, 0, 44100, above);
  EXPECT_FALSE(analogwidecoefs(7, 30000, 1, 10, 0, 44100, above, w));
}

}  // namespace
