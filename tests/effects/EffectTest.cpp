// What every effect shares: presets in both uses, volume rules, parameter bounds, rand() draws,
// allocation-free blocks and a format fixed at construction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "EffectTesting.h"
#include "effects/Effect.h"
#include "support/AllocationCount.h"

namespace {

using namespace effecttesting;

// The preset tables as the effects document them; column c is parameter c.
const std::vector<std::vector<int>> ECHO_ROWS = {
    {67, 64, 35, 64, 30, 59, 0},    {67, 64, 21, 64, 30, 59, 0},    {67, 75, 60, 64, 30, 59, 10},
    {67, 60, 44, 64, 30, 0, 0},     {67, 60, 102, 50, 30, 82, 48},  {67, 64, 44, 17, 0, 82, 24},
    {81, 60, 46, 118, 100, 68, 18}, {81, 60, 26, 100, 127, 67, 36}, {62, 64, 28, 64, 100, 90, 55}};
const std::vector<std::vector<int>> CHORUS_ROWS = {
    {64, 64, 50, 0, 0, 90, 40, 85, 64, 119, 0, 0},   {64, 64, 45, 0, 0, 98, 56, 90, 64, 19, 0, 0},
    {64, 64, 29, 0, 1, 42, 97, 95, 90, 127, 0, 0},   {64, 64, 26, 0, 0, 42, 115, 18, 90, 127, 0, 0},
    {64, 64, 29, 117, 0, 50, 115, 9, 31, 127, 0, 1}, {64, 64, 57, 0, 0, 60, 23, 3, 62, 0, 0, 0},
    {64, 64, 33, 34, 1, 40, 35, 3, 109, 0, 0, 0},    {64, 64, 53, 34, 1, 94, 35, 3, 54, 0, 0, 1},
    {64, 64, 40, 0, 1, 62, 12, 19, 97, 0, 0, 0},     {64, 64, 55, 105, 0, 24, 39, 19, 17, 0, 0, 1}};
const std::vector<std::vector<int>> PHASER_ROWS = {
    {64, 64, 36, 0, 0, 64, 110, 64, 1, 0, 0, 20, 0, 0, 0},
    {64, 64, 35, 0, 0, 88, 40, 64, 3, 0, 0, 20, 0, 0, 0},
    {64, 64, 31, 0, 0, 66, 68, 107, 2, 0, 0, 20, 0, 0, 0},
    {39, 64, 22, 0, 0, 66, 67, 10, 5, 0, 1, 20, 0, 0, 0},
    {64, 64, 20, 0, 1, 110, 67, 78, 10, 0, 0, 20, 0, 0, 0},
    {64, 64, 53, 100, 0, 58, 37, 78, 3, 0, 0, 20, 0, 0, 0},
    {64, 64, 14, 0, 1, 64, 64, 40, 4, 10, 0, 110, 1, 20, 1},
    {64, 64, 14, 5, 1, 64, 70, 40, 6, 10, 0, 110, 1, 20, 1},
    {64, 64, 9, 0, 0, 64, 60, 40, 8, 10, 0, 40, 0, 20, 1},
    {64, 64, 14, 10, 0, 64, 45, 80, 7, 10, 1, 110, 1, 20, 1},
    {25, 64, 127, 10, 0, 64, 25, 16, 8, 100, 0, 25, 0, 20, 1},
    {64, 64, 1, 10, 1, 64, 70, 40, 12, 10, 0, 110, 1, 20, 1}};
const std::vector<std::vector<int>> ALIENWAH_ROWS = {{127, 64, 70, 0, 0, 62, 60, 105, 25, 0, 64},
                                                     {127, 64, 73, 106, 0, 101, 60, 105, 17, 0, 64},
                                                     {127, 64, 63, 0, 1, 100, 112, 105, 31, 0, 42},
                                                     {93, 64, 25, 0, 1, 66, 101, 11, 47, 0, 86}};

const std::vector<std::vector<int>> REVERB_ROWS = {
    {80, 64, 63, 24, 0, 0, 0, 85, 5, 83, 1, 64, 20},
    {80, 64, 69, 35, 0, 0, 0, 127, 0, 71, 0, 64, 20},
    {80, 64, 69, 24, 0, 0, 0, 127, 75, 78, 1, 85, 20},
    {90, 64, 51, 10, 0, 0, 0, 127, 21, 78, 1, 64, 20},
    {90, 64, 53, 20, 0, 0, 0, 127, 75, 71, 1, 64, 20},
    {100, 64, 33, 0, 0, 0, 0, 127, 0, 106, 0, 30, 20},
    {100, 64, 21, 26, 0, 0, 0, 62, 0, 77, 1, 45, 20},
    {110, 64, 14, 0, 0, 0, 0, 127, 5, 71, 0, 25, 20},
    {85, 80, 84, 20, 42, 0, 0, 51, 0, 78, 1, 105, 20},
    {95, 64, 26, 60, 71, 0, 0, 114, 0, 64, 1, 64, 20},
    {90, 64, 40, 88, 71, 0, 0, 114, 0, 88, 1, 64, 20},
    {90, 64, 93, 15, 0, 0, 0, 114, 0, 77, 0, 95, 20},
    {90, 64, 111, 30, 0, 0, 0, 114, 90, 74, 1, 80, 20}};
const std::vector<std::vector<int>> DISTORSION_ROWS = {
    {127, 64, 35, 56, 70, 0, 0, 96, 0, 0, 0},   {127, 64, 35, 29, 75, 1, 0, 127, 0, 0, 0},
    {64, 64, 35, 75, 80, 5, 0, 127, 105, 1, 0}, {64, 64, 35, 85, 62, 1, 0, 127, 118, 1, 0},
    {127, 64, 35, 63, 75, 2, 0, 55, 0, 0, 0},   {127, 64, 35, 88, 75, 4, 0, 127, 0, 1, 0}};
const std::vector<std::vector<int>> EQ_ROWS = {{67}, {67}};
const std::vector<std::vector<int>> DYNAMICFILTER_ROWS = {{110, 64, 80, 0, 0, 64, 0, 90, 0, 60},
                                                          {110, 64, 70, 0, 0, 80, 70, 0, 0, 60},
                                                          {100, 64, 30, 0, 0, 50, 80, 0, 0, 60},
                                                          {110, 64, 80, 0, 0, 64, 0, 64, 0, 60},
                                                          {127, 64, 50, 0, 0, 96, 64, 0, 0, 60}};

const std::vector<std::vector<int>> &rowsof(int type) {
  switch (type) {
    case REVERB:
      return REVERB_ROWS;
    case ECHO:
      return ECHO_ROWS;
    case CHORUS:
      return CHORUS_ROWS;
    case PHASER:
      return PHASER_ROWS;
    case ALIENWAH:
      return ALIENWAH_ROWS;
    case DISTORSION:
      return DISTORSION_ROWS;
    case EQUALISER:
      return EQ_ROWS;
    default:
      return DYNAMICFILTER_ROWS;
  }
}

// The volume a preset row loads: halved for an insertion echo or reverb and
// a system alienwah or dynamic filter, two thirds for a system distortion.
int loadedvolume(int type, bool insertion, int rowvolume) {
  if ((type == ECHO || type == REVERB) && insertion) return rowvolume >> 1;
  if ((type == ALIENWAH || type == DYNAMICFILTER) && !insertion) return rowvolume >> 1;
  if (type == DISTORSION && !insertion) return static_cast<int>(rowvolume / 1.5);
  return rowvolume;
}

// Numbers an effect does not define below its last one: the reverb's 5 and 6,
// the EQ's 1..9. The EQ's bands (10..49) lie beyond its one preset column.
bool undefined(int type, int n) {
  if (type == REVERB) return n == 5 || n == 6;
  if (type == EQUALISER) return n >= 1 && n <= 9;
  return false;
}
int parametercount(int type) {
  return type == EQUALISER ? 50 : static_cast<int>(rowsof(type)[0].size());
}

TEST(Effect, EveryPresetRowReadsBackInBothUses) {
  Rig rig(44100, 256);
  for (int type : TYPES) {
    const std::vector<std::vector<int>> &rows = rowsof(type);
    const int last = static_cast<int>(rows.size()) - 1;
    for (bool insertion : {true, false}) {
      std::unique_ptr<Effect> e = rig.make(type, insertion);
      // Built in the state of preset 0.
      for (size_t c = 0; c < rows[0].size(); ++c) {
        const int want = c == 0 ? loadedvolume(type, insertion, rows[0][0]) : rows[0][c];
        EXPECT_EQ(e->getparameter(static_cast<int>(c)), want)
            << typename_(type) << " as built, parameter " << c;
      }
      EXPECT_EQ(e->Ppreset, 0);
      for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 127, 255}) {
        e->choosepreset(static_cast<unsigned char>(n));
        const int row = n > last ? last : n;
        EXPECT_EQ(e->Ppreset, row) << typename_(type) << " preset " << n;
        for (size_t c = 0; c < rows[row].size(); ++c) {
          const int want = c == 0 ? loadedvolume(type, insertion, rows[row][0]) : rows[row][c];
          EXPECT_EQ(e->getparameter(static_cast<int>(c)), want)
              << typename_(type) << (insertion ? " insertion" : " system") << " preset " << n
              << ", parameter " << c;
        }
        for (int c = parametercount(type); c < 128; ++c)
          ASSERT_EQ(e->getparameter(c), 0) << typename_(type) << " parameter " << c;
      }
    }
  }
}

TEST(Effect, VolumeSetsReturnAndWetLevelsByUse) {
  Rig rig(44100, 256);
  const struct {
    int type;
    bool insertion;
    int volume;
    double returnvolume, wetvolume;
  } cases[] = {
      {ECHO, true, 127, 1.0, 1.0},
      {ECHO, true, 64, 64 / 127.0, 64 / 127.0},
      {ECHO, false, 127, 4.0, 1.0},
      {ECHO, false, 64, 4.0 * std::pow(0.01, 63 / 127.0), 1.0},
      {ECHO, false, 0, 0.04, 1.0},  // a system echo at volume 0 still returns
      {CHORUS, true, 64, 64 / 127.0, 64 / 127.0},
      {CHORUS, false, 64, 64 / 127.0, 1.0},
      {CHORUS, false, 0, 0.0, 1.0},
      {PHASER, true, 127, 1.0, 1.0},
      {PHASER, false, 32, 32 / 127.0, 1.0},
      {ALIENWAH, true, 100, 100 / 127.0, 100 / 127.0},
      {ALIENWAH, false, 100, 100 / 127.0, 1.0},
      {REVERB, true, 100, 100 / 127.0, 100 / 127.0},
      {REVERB, false, 100, 4.0 * std::pow(0.01, 27 / 127.0), 1.0},
      {REVERB, false, 0, 0.04, 1.0},
      {DISTORSION, true, 127, 1.0, 1.0},
      {DISTORSION, false, 84, 4.0 * std::pow(0.01, 43 / 127.0), 1.0},
      {EQUALISER, true, 0, 0.05, 0.05},
      {EQUALISER, true, 67, 10.0 * std::pow(0.005, 60 / 127.0), 10.0 * std::pow(0.005, 60 / 127.0)},
      {EQUALISER, false, 127, 10.0, 1.0},
      {DYNAMICFILTER, true, 110, 110 / 127.0, 110 / 127.0},
      {DYNAMICFILTER, false, 55, 55 / 127.0, 1.0},
  };
  for (const auto &c : cases) {
    std::unique_ptr<Effect> e = rig.make(c.type, c.insertion);
    e->setparameter(0, static_cast<unsigned char>(c.volume));
    EXPECT_NEAR(e->returnvolume, c.returnvolume, 1e-6) << typename_(c.type) << " " << c.volume;
    EXPECT_NEAR(e->wetvolume, c.wetvolume, 1e-6) << typename_(c.type) << " " << c.volume;
  }
}

TEST(Effect, UnknownParametersAreIgnoredAndReadZero) {
  Rig rig(11025, 256);
  for (int type : TYPES) {
    std::unique_ptr<Effect> e = rig.make(type, true);
    const int known = parametercount(type);
    std::vector<int> before;
    for (int n = 0; n < known; ++n) before.push_back(e->getparameter(n));
    std::vector<int> unknown = {known, known + 1, 127, 128, 1000, -1};
    for (int n = 1; n < known; ++n)
      if (undefined(type, n)) unknown.push_back(n);
    for (int n : unknown) e->setparameter(n, 99);
    for (int n = 0; n < known; ++n) EXPECT_EQ(e->getparameter(n), before[n]) << typename_(type);
    for (int n : unknown) EXPECT_EQ(e->getparameter(n), 0) << typename_(type) << " " << n;
    if (type != EQUALISER) {
      EXPECT_EQ(e->freqresponse(440.0f), 440.0f);
      EXPECT_EQ(e->freqresponse(0.0f), 0.0f);
    }
    // Only the dynamic filter has settings of its own.
    EXPECT_EQ(e->filterparams != nullptr, type == DYNAMICFILTER) << typename_(type);
  }
}

// The settings each extreme starts from: a preset, which n picks among
// those that differ in kind (the phaser's two modes, the reverb's random and
// fixed types, the dynamic filter's three filter categories), and for the EQ
// every band switched on, each of another type.
void setupbase(Effect &e, int type, int n) {
  if (type == PHASER) {
    e.choosepreset(n % 2 ? 6 : 0);
  } else if (type == REVERB) {
    e.choosepreset(n % 2 ? 1 : 0);
  } else if (type == DYNAMICFILTER) {
    const unsigned char presets[] = {0, 1, 3};
    e.choosepreset(presets[n % 3]);
  } else {
    e.choosepreset(0);
  }
  if (type == EQUALISER)
    for (int b = 0; b < EQ::MAX_BANDS; ++b)
      e.setparameter(EQ::bandparameter(b), static_cast<unsigned char>((b + n) % 9 + 1));
}

// Every parameter at both ends of its byte range, one at a time from the
// preset, then a few blocks of loud noise; and all of them at once, as the XML
// reader leaves them between its steps (all 0) or at their ends (9 switches
// every EQ band on).
TEST(Effect, ParameterExtremesStayFinite) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    srand(3);
    const std::vector<float> inl = noise(4 * f.size), inr = noise(4 * f.size);
    for (int type : TYPES) {
      for (bool insertion : {true, false}) {
        std::unique_ptr<Effect> e = rig.make(type, insertion);
        for (int n = 0; n < 128; ++n) {
          for (int v : {0, 127, 255}) {
            setupbase(*e, type, n);
            e->setparameter(n, static_cast<unsigned char>(v));
            const Output out = rig.render(*e, inl, inr);
            if (v == 255) continue;  // beyond the byte range: only no fault
            ASSERT_TRUE(allfinite(out.left) && allfinite(out.right))
                << typename_(type) << " parameter " << n << " = " << v << " at " << f.rate;
          }
        }
        for (int v : {0, 9, 127, 255}) {
          for (int n = 0; n < 128; ++n) e->setparameter(n, static_cast<unsigned char>(v));
          const Output out = rig.render(*e, inl, inr);
          if (v == 255) continue;
          ASSERT_TRUE(allfinite(out.left) && allfinite(out.right))
              << typename_(type) << " all parameters " << v << " at " << f.rate;
        }
      }
    }
  }
}

// Where the generator's next value sits in the sequence seed starts.
int drawssince(unsigned seed) {
  const int next = rand();
  srand(seed);
  for (int k = 0; k < 100000; ++k)
    if (rand() == next) return k;
  return -1;
}

// The later random sequence of the whole engine depends on these counts: the
// LFO's four, the reverb's first random lengths (16 combs, 8 all-passes), the
// dynamic filter's two sets of formant positions (72 each) around its LFO.
TEST(Effect, ConstructionDrawsAFixedCount) {
  const struct {
    int type;
    int draws;
  } cases[] = {{REVERB, 24},  {ECHO, 0},       {CHORUS, 4},    {PHASER, 4},
               {ALIENWAH, 4}, {DISTORSION, 0}, {EQUALISER, 0}, {DYNAMICFILTER, 148}};
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    for (const auto &c : cases) {
      for (bool insertion : {true, false}) {
        srand(11);
        std::unique_ptr<Effect> e = rig.make(c.type, insertion);
        EXPECT_EQ(drawssince(11), c.draws) << typename_(c.type) << " at " << f.rate;
      }
    }
  }
}

TEST(Effect, BlocksAllocateNothing) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    srand(4);
    const std::vector<float> inl = noise(f.size), inr = noise(f.size);
    for (int type : TYPES) {
      for (bool insertion : {false, true}) {
        // Every preset, and the reverb with its bandwidth stage (in no preset).
        const int presets = static_cast<int>(rowsof(type).size());
        for (int preset = 0; preset < presets + (type == REVERB ? 1 : 0); ++preset) {
          std::unique_ptr<Effect> e = rig.make(type, insertion);
          e->choosepreset(static_cast<unsigned char>(preset));
          if (preset == presets) e->setparameter(10, 2);
          rig.block(*e, inl.data(), inr.data());
          if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation counter here";
          for (int b = 0; b < 8; ++b) rig.block(*e, inl.data(), inr.data());
          const long count = testsupport::stopallocationcount();
          EXPECT_EQ(count, 0) << typename_(type) << " preset " << preset << " at " << f.rate;
        }
      }
    }
  }
}

// Built in one format and run after the globals changed, an effect sounds as
// one that never saw the change: it kept its rate and block size.
TEST(Effect, KeepsTheFormatItWasBuiltWith) {
  for (const Format &f : FORMATS) {
    // Every type; the presets and parameter 2 make the reverb, distortion, EQ
    // and dynamic filter build filters and lines after the change.
    for (int type :
         {REVERB, ECHO, CHORUS, PHASER, ALIENWAH, DISTORSION, EQUALISER, DYNAMICFILTER}) {
      for (int preset : {0, 1, 6}) {
        Output want, got;
        srand(9);
        const std::vector<float> inl = noise(12 * f.size), inr = noise(12 * f.size);
        for (bool change : {false, true}) {
          Rig rig(f.rate, f.size);
          std::unique_ptr<Effect> e = rig.make(type, true);
          std::unique_ptr<AudioFormat> other;
          if (change) other = std::make_unique<AudioFormat>(f.rate == 48000 ? 8000 : 96000, 1024);
          e->choosepreset(static_cast<unsigned char>(preset));
          e->setparameter(2, 90);  // the LFO rate, or the echo's delay
          (change ? got : want) = rig.render(*e, inl, inr);
        }
        ASSERT_EQ(got.left, want.left) << typename_(type) << " preset " << preset;
        ASSERT_EQ(got.right, want.right) << typename_(type) << " preset " << preset;
      }
    }
  }
}

}  // namespace
