// Detune and velocity curves, dB to gain, the noise block and the path test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/globals.h"

namespace {

// One row feeds detunecents and gives the cents it must return. In coarse, the low ten bits are
// the step and the bits from 10 up the octave, where 8 to 15 count as negative: 15 << 10 is 15 -
// 16 = -1 octave, or -1200 cents. A fine of 8192 is the centre and adds nothing.
struct DetuneCase {
  int type;
  unsigned int coarse;
  int fine;
  double cents;
};

// Expected values from the closed formulas, worked by hand.
const DetuneCase detunecases[] = {
    {1, 0, 8192, 0.0},
    {2, 0, 8192, 0.0},
    {3, 0, 8192, 0.0},
    {4, 0, 8192, 0.0},
    {1, 512, 8192, 512 * 50.0},     // 512 stays positive
    {1, 513, 8192, -511 * 50.0},    // 513..1023 are negative steps
    {2, 1023, 8192, -10.0},
    {1, 8192, 8192, -9600.0},       // octave bits 8 stand for -8
    {1, 7 << 10, 8192, 8400.0},
    {3, 15 << 10, 8192, -1200.0},
    {1, 0, 0, -35.0},
    {2, 0, 0, -10.0},
    {3, 0, 0, -99.9},
    {4, 0, 0, -1200.0},
    {4, 1, 8192, 701.95500087},     // one pure fifth
    {4, 2, 8192, 2 * 701.95500087},
    {3, 1, 8192, 100.0},
    {9, 1, 8192, 50.0},             // unknown types act as type 1
    {1, 0, 12288, 17.5},
    {3, 0, 12288, (std::pow(10.0, 1.5) - 1.0) / 10.0},
    {4, 0, 12288, (std::pow(2.0, 6.0) - 1.0) / 4095.0 * 1200.0},
};

TEST(Detune, TableOfTypesAndWords) {
  for (const DetuneCase &c : detunecases) {
    // The relative part widens the tolerance for large results, since the function returns float:
    // at 9600 cents it is about 0.0106.
    EXPECT_NEAR(detunecents(c.type, c.coarse, c.fine), c.cents, 1e-3 + std::fabs(c.cents) * 1e-6)
        << "type " << c.type << " coarse " << c.coarse << " fine " << c.fine;
  }
}

TEST(Detune, FineTopIsJustBelowTheMaximum) {
  // Entry 0 is a filler so that type indexes the array directly.
  const double maxima[] = {0, 35.0, 10.0, 99.9, 1200.0};
  for (int type = 1; type <= 4; ++type) {
    float c = detunecents(type, 0, 16383);
    EXPECT_LT(c, maxima[type]) << type;
    EXPECT_GT(c, maxima[type] * 0.99) << type;
  }
}

TEST(Velocity, Curve) {
  EXPECT_FLOAT_EQ(velocitycurve(0.5f, 64), 0.5f);
  // At velocity 0 the curve alone would give 0.995^8, about 0.96, so this pins the cutoff that
  // returns 1.
  EXPECT_FLOAT_EQ(velocitycurve(0.995f, 0), 1.0f);
  EXPECT_FLOAT_EQ(velocitycurve(0.99f, 0), 1.0f);  // 0.99f widened is above 0.99
  EXPECT_FLOAT_EQ(velocitycurve(0.0f, 127), 1.0f);
  EXPECT_FLOAT_EQ(velocitycurve(0.5f, 0), static_cast<float>(std::pow(0.5, 8.0)));
  // The exponent is 8^((64 - velocity) / 64), here 8^-0.5 or about 0.354, rounded to float before
  // the outer power.
  EXPECT_FLOAT_EQ(velocitycurve(0.25f, 96),
                  static_cast<float>(std::pow(0.25, static_cast<float>(std::pow(8.0, -0.5)))));
  EXPECT_FLOAT_EQ(velocitycurve(0.0f, 64), 0.0f);
}

TEST(DenormalKill, BoundsAndDrawCount) {
  int saved = SOUND_BUFFER_SIZE;
  SOUND_BUFFER_SIZE = 300;
  srand(1234);
  filldenormalkillbuf();
  // This is draw 301 after the seed; the replay below must arrive at the same value.
  int next = rand();

  srand(1234);
  for (int i = 0; i < 300; ++i) {
    int r = rand();
    float expected = static_cast<float>((r / 2147483648.0 - 0.5) * 1e-16);
    ASSERT_EQ(denormalkillbuf[i], expected) << i;
    ASSERT_LE(std::fabs(denormalkillbuf[i]), 5e-17f);
  }
  EXPECT_EQ(rand(), next);  // exactly one draw per sample

  // The buffer has 300 entries, so it is dropped before the old size returns.
  delete[] denormalkillbuf;
  denormalkillbuf = nullptr;
  SOUND_BUFFER_SIZE = saved;
}

// Tests share one process, so these hold only while earlier tests restore the globals they change.
TEST(Globals, ValuesBeforeStartUp) {
  EXPECT_EQ(SAMPLE_RATE, 44100);
  EXPECT_EQ(SOUND_BUFFER_SIZE, 256);
  EXPECT_EQ(OSCIL_SIZE, 1024);
  EXPECT_EQ(swaplr, 0);
  EXPECT_FALSE(usejackit);
  EXPECT_EQ(Pexitprogram.load(), 0);
  EXPECT_EQ(master, nullptr);
}

TEST(Globals, PathExists) {
  EXPECT_TRUE(pathexists("/"));
  EXPECT_TRUE(pathexists(TESS_SOURCE_DIR "/CMakeLists.txt"));
  EXPECT_FALSE(pathexists("/nonexistent/tessarovine"));
}

// dB to gain is 10^(dB/20) (ln 10 to ten places keeps it within 1e-9), and
// its bits are those every caller computed before it was shared: e^(dB
// ln10 / 20) in double, the float one rounded from that double.
TEST(GlobalsTest, DbToGainIsTenToTheDbOverTwenty) {
  const double dbs[] = {-120.0, -40.0, -30.0, -6.0, -0.25, 0.0, 1.0, 6.0, 15.0, 29.53125, 120.0};
  for (double db : dbs) {
    const double want = std::pow(10.0, db / 20.0);
    EXPECT_NEAR(dbtogaindouble(db), want, 1e-9 * want) << db;
    EXPECT_NEAR(dbtogain(db), want, 1e-6 * want) << db;
    EXPECT_EQ(dbtogaindouble(db), std::exp(db * 2.302585093 / 20.0)) << db;
    EXPECT_EQ(dbtogain(db), static_cast<float>(std::exp(db * 2.302585093 / 20.0))) << db;
  }
  // A float level widens exactly: the float callers' bits.
  const float level = -13.7f;
  EXPECT_EQ(dbtogain(level), static_cast<float>(std::exp(level * 2.302585093 / 20.0)));
  EXPECT_EQ(dbtogain(0.0), 1.0f);
}

}  // namespace
