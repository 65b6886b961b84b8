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

}  // namespace
