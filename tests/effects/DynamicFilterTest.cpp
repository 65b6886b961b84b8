// The dynamic filter: still at its base frequency, its envelope follower, presets and rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EffectTesting.h"
#include "effects/DynamicFilter.h"
#include "params/FilterParams.h"

namespace {

using namespace effecttesting;

// Each reference case names a rate, block size, parameter list and length, and gives expected
// values for selected samples. The case's parameters go into a fresh effect, which renders the
// generated sines, and the output is compared with the file at those samples.
TEST(DynamicFilter, WithoutSensitivityPresetZeroIsTwoLowPassesAtItsBaseFrequency) {
  // Preset 0's own sensitivity (90) moves the cut-off with the input.
  const std::vector<ReferenceCase> cases = readreferences("effects_filters_reference.txt");
  // The counter keeps the test from passing on nothing: if no case carried the effect name, the
  // loop would check nothing and still end without a failure.
  int checked = 0;
  for (const ReferenceCase &c : cases) {
    if (c.keys.at("effect") != "dynamicfilter") continue;
    ++checked;
    const int rate = std::stoi(c.keys.at("sr"));
    Rig rig(rate, std::stoi(c.keys.at("n")));
    DynamicFilter e(true, rig.wetleft(), rig.wetright());
    applyparams(e, c.keys.at("params"));
    const int length = std::stoi(c.keys.at("length"));
    const Output x = sines(rate, length);
    const Output out = rig.render(e, x.left, x.right);
    const double tol = std::stod(c.keys.at("tol"));
    // Each entry pairs a sample index with its expected value, so the reference may be sparse, and
    // both sides share the tolerance given by the case.
    for (const auto &s : c.left)
      ASSERT_NEAR(out.left[s.first], s.second, tol) << rate << " " << s.first;
    for (const auto &s : c.right)
      ASSERT_NEAR(out.right[s.first], s.second, tol) << rate << " " << s.first;
  }
  ASSERT_GT(checked, 0) << "effects_filters_reference.txt lacks its dynamic filter cases";
}

// The decay per sample of a one-pole's free fall over one block, from its
// first and last samples.
double blockdecay(const float *y, int n) {
  return std::pow(static_cast<double>(y[n - 1]) / y[0], 1.0 / (n - 1));
}

TEST(DynamicFilter, FollowerMovesTheFrequencyThroughItsSmoothingStages) {
  // A one-pole low-pass at the lowest base frequency, no LFO depth: in each
  // silent block the output falls freely by the decay factor of the
  // frequency the follower set for that block, after blocks of constant
  // level and silence.
  const std::vector<ReferenceCase> cases = readreferences("effects_filters_reference.txt");
  int checked = 0;
  for (const ReferenceCase &c : cases) {
    if (c.keys.at("effect") != "dynamicfollower") continue;
    ++checked;
    const int rate = std::stoi(c.keys.at("sr")), n = std::stoi(c.keys.at("n"));
    const std::string label = c.keys.at("name") + " at " + c.keys.at("sr") + " Hz";
    Rig rig(rate, n);
    DynamicFilter e(true, rig.wetleft(), rig.wetright());
    applyparams(e, c.keys.at("params"));
    FilterParams &p = *e.filterparams;
    p.category = 0;
    p.type = 0;
    p.stages = 0;
    p.freq = 0;
    e.reset();

    const std::string pattern = c.keys.at("pattern");
    const std::vector<float> level(n, std::stof(c.keys.at("level")));
    std::vector<std::vector<float>> left, right;
    for (char kind : pattern) {
      if (kind == 'L')
        rig.block(e, level.data(), level.data());
      else
        rig.block(e, nullptr, nullptr);
      left.emplace_back(rig.wetleft(), rig.wetleft() + n);
      right.emplace_back(rig.wetright(), rig.wetright() + n);
    }
    const double tol = std::stod(c.keys.at("tol"));
    ASSERT_FALSE(c.left.empty() || c.right.empty()) << label;
    for (const auto &s : c.left) {
      ASSERT_LT(s.first, static_cast<int>(pattern.size())) << label;
      EXPECT_NEAR(blockdecay(left[s.first].data(), n), s.second, tol)
          << label << ", left block " << s.first;
    }
    for (const auto &s : c.right)
      EXPECT_NEAR(blockdecay(right[s.first].data(), n), s.second, tol)
          << label << ", right block " << s.first;
  }
  ASSERT_GT(checked, 0) << "effects_filters_reference.txt lacks its follower cases";
}

TEST(DynamicFilter, LfoMovesEachSideByItsPhaseAndDepth) {
  // A still LFO (rate 0) and no sensitivity: each side's one-pole sits at
  // 1000 Hz * 2^(-5 + 5 (depth/127)^2 (cos(2 pi phase) + 1)/2), the right
  // phase (stereo - 64)/127 ahead of the left one at 0.
  const double pi = 3.1415926536;
  const struct { int depth, stereo; } cases[] = {{64, 96}, {50, 20}, {70, 64}};
  for (const Format &f : FORMATS) {
    for (const auto &c : cases) {
      Rig rig(f.rate, f.size);
      DynamicFilter e(true, rig.wetleft(), rig.wetright());
      applyparams(e, "1:64,2:0,4:0,5:" + std::to_string(c.stereo) +
                         ",6:" + std::to_string(c.depth) + ",7:0");
      FilterParams &p = *e.filterparams;
      p.category = 0;
      p.type = 0;
      p.stages = 0;
      p.freq = 0;
      e.reset();
      const std::vector<float> level(f.size, 0.3f);
      for (int b = 0; b < 4; ++b) rig.block(e, level.data(), level.data());
      rig.silence(e, 1);
      const double depth = std::pow(c.depth / 127.0, 2.0) * 5.0;
      const double phases[2] = {0.0, std::fmod((c.stereo - 64) / 127.0 + 1.0, 1.0)};
      const float *out[2] = {rig.wetleft(), rig.wetright()};
      for (int side = 0; side < 2; ++side) {
        const double v = (std::cos(2.0 * pi * phases[side]) + 1.0) * 0.5;
        const double hz = 1000.0 * std::pow(2.0, -5.0 + depth * v);
        EXPECT_NEAR(blockdecay(out[side], f.size), std::exp(-2.0 * pi * hz / f.rate), 3e-7)
            << "depth " << c.depth << " stereo " << c.stereo << (side ? " right" : " left")
            << " at " << f.rate;
      }
    }
  }
}

TEST(DynamicFilter, EitherInputSideMovesTheFollowerAlike) {
  // The follower takes the mean of both sides' magnitudes: a signal on the
  // left alone and the same on the right alone move both filters alike, so
  // each comes out on its own side at its own pan.
  for (const Format &f : FORMATS) {
    // Preset 0 uses filter category 0 and preset 3 category 1, so the symmetry is checked on two
    // kinds of filter.
    for (int preset : {0, 3}) {
      Rig rig(f.rate, f.size);
      srand(16);
      const std::vector<float> x = noise(16 * f.size), zero(16 * f.size, 0.0f);
      DynamicFilter a(true, rig.wetleft(), rig.wetright());
      a.choosepreset(static_cast<unsigned char>(preset));
      // Parameter 7 is the sensitivity. At 127 the follower moves the filters strongly, so a
      // follower that weighted one side more would show up in the output.
      a.setparameter(7, 127);
      const Output left = rig.render(a, x, zero);
      DynamicFilter b(true, rig.wetleft(), rig.wetright());
      b.choosepreset(static_cast<unsigned char>(preset));
      b.setparameter(7, 127);
      const Output right = rig.render(b, zero, x);
      // Panning scales the left by 64/127, about 0.504, and the right by the remaining 0.496.
      // Multiplying each side by the other's factor brings both to the same value without a
      // division.
      const float pan = 64 / 127.0f;
      for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(left.left[i] * (1.0f - pan), right.right[i] * pan, 1e-5)
            << "preset " << preset << " sample " << i << " at " << f.rate;
    }
  }
}

TEST(DynamicFilter, SensitivityMakesTheFilterFollowTheLevel) {
  // Without sensitivity or depth the effect is linear in its input; with it,
  // a louder input opens the low-pass.
  Rig rig(44100, 256);
  srand(17);
  const std::vector<float> x = noise(32 * 256);
  std::vector<float> x4(x);
  // Four times the input must give four times the output if the effect is linear, which is what
  // the error below measures.
  for (float &v : x4) v *= 4.0f;
  for (int sensitivity : {0, 127}) {
    DynamicFilter a(true, rig.wetleft(), rig.wetright());
    a.setparameter(7, static_cast<unsigned char>(sensitivity));
    const Output quiet = rig.render(a, x, x);
    // A second instance starts from the same state as the first, so the two runs differ in input
    // level alone.
    DynamicFilter b(true, rig.wetleft(), rig.wetright());
    b.setparameter(7, static_cast<unsigned char>(sensitivity));
    const Output loud = rig.render(b, x4, x4);
    double err = 0.0, energy = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      // The squared error is judged against the energy of the scaled quiet run. A ratio of 1e-10
      // means about 1e-5 in amplitude, rounding only, while 1e-2 means a tenth of the amplitude.
      err += std::pow(loud.left[i] - 4.0 * quiet.left[i], 2);
      energy += std::pow(4.0 * quiet.left[i], 2);
    }
    if (sensitivity == 0)
      EXPECT_LT(err, 1e-10 * energy);
    else
      EXPECT_GT(err, 1e-2 * energy);
  }
}

TEST(DynamicFilter, PresetsLoadTheirFilterSettings) {
  Rig rig(11025, 256);
  DynamicFilter e(false, rig.wetleft(), rig.wetright());
  // The rows stand in preset order, so the index is the preset number. The gain is 64 for all five
  // and is checked as a constant instead.
  const struct {
    int category, type, freq, q, stages, size, formants, clearness;
  } rows[] = {{0, 2, 45, 64, 1, 3, 3, 64},
              {2, 0, 72, 64, 0, 3, 3, 64},
              {0, 4, 64, 64, 2, 3, 3, 64},
              {1, 0, 50, 70, 1, 2, 3, 64},
              {1, 0, 64, 70, 1, 2, 2, 0}};
  for (int n = 0; n < 5; ++n) {
    e.choosepreset(static_cast<unsigned char>(n));
    const FilterParams &p = *e.filterparams;
    EXPECT_EQ(p.category, rows[n].category) << n;
    EXPECT_EQ(p.type, rows[n].type) << n;
    EXPECT_EQ(p.freq, rows[n].freq) << n;
    EXPECT_EQ(p.q, rows[n].q) << n;
    EXPECT_EQ(p.stages, rows[n].stages) << n;
    EXPECT_EQ(p.gain, 64) << n;
    EXPECT_EQ(p.sequence_size, rows[n].size) << n;
    EXPECT_EQ(p.num_formants, rows[n].formants) << n;
    EXPECT_EQ(p.vowel_clearness, rows[n].clearness) << n;
  }
  const FilterParams &p = *e.filterparams;  // preset 4
  EXPECT_EQ(p.vowels[0].formants[1].freq, 80);
  EXPECT_EQ(p.vowels[0].formants[1].amp, 122);
  EXPECT_EQ(p.vowels[1].formants[0].freq, 20);
  EXPECT_EQ(p.vowels[1].formants[1].amp, 121);
  // The reference p was bound before this call. Reading preset 3 through it relies on choosepreset
  // refilling the same FilterParams object, not replacing it.
  e.choosepreset(3);
  EXPECT_EQ(p.vowels[0].formants[2].freq, 108);
  EXPECT_EQ(p.vowels[0].formants[2].amp, 112);
  EXPECT_EQ(p.vowels[1].formants[2].freq, 99);
  EXPECT_EQ(p.vowels[1].formants[2].amp, 117);
  // System use loads half the row's volume.
  EXPECT_EQ(e.getparameter(0), 55);
}

TEST(DynamicFilter, ChangedSettingsTakeEffectAtTheNextRebuild) {
  Rig rig(48000, 64);
  srand(18);
  const std::vector<float> x = noise(8 * 64);
  DynamicFilter changed(true, rig.wetleft(), rig.wetright());
  changed.filterparams->freq = 90;
  changed.filterparams->modified = 1;  // the next block rebuilds
  const Output got = rig.render(changed, x, x);
  // A cleared flag shows that rendering noticed the change and rebuilt the filters.
  EXPECT_EQ(changed.filterparams->modified, 0);

  DynamicFilter fresh(true, rig.wetleft(), rig.wetright());
  fresh.filterparams->freq = 90;
  // Here the modified flag is not set by hand; reset() has to take up the new frequency itself.
  // The exact comparison below then demands that a rebuild leaves no trace of the old settings.
  fresh.reset();
  const Output want = rig.render(fresh, x, x);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.right, want.right);
}

}  // namespace
