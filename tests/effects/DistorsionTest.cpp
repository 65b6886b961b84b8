// The distortion against a numpy model of its shaper and filters, its clamps and its silencing
// high-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EffectTesting.h"
#include "effects/Distorsion.h"

namespace {

using namespace effecttesting;

// The cases of effects_filters_reference.txt for one effect: a fresh
// insertion effect, the parameters in order, then a reset (so that no filter
// cross-fades from the preset's settings), then the two sines.
void checkfilterreferences(int type, const std::string &name) {
  const std::vector<ReferenceCase> cases = readreferences("effects_filters_reference.txt");
  // An empty list would skip the loop below, so a lost data file is reported here by name.
  ASSERT_FALSE(cases.empty()) << "effects_filters_reference.txt is missing or empty";
  // Counts the cases whose effect key equals name. The file is shared between effects, so a
  // misspelt name would match nothing and pass unnoticed but for the check after the loop.
  int checked = 0;
  for (const ReferenceCase &c : cases) {
    if (c.keys.at("effect") != name) continue;
    ++checked;
    const int rate = std::stoi(c.keys.at("sr"));
    const std::string label = c.keys.at("name") + " at " + c.keys.at("sr") + " Hz";
    // Rate and block size come from the case itself, so one call can cover several formats.
    Rig rig(rate, std::stoi(c.keys.at("n")));
    std::unique_ptr<Effect> e = rig.make(type, true);
    applyparams(*e, c.keys.at("params"));
    e->reset();
    const int length = std::stoi(c.keys.at("length"));
    const Output x = sines(rate, length);
    const Output out = rig.render(*e, x.left, x.right);
    const double tol = std::stod(c.keys.at("tol"));
    // Both sides must have reference samples, because an empty list would make its loop below
    // compare nothing.
    ASSERT_FALSE(c.left.empty() || c.right.empty()) << label;
    for (const auto &s : c.left) {
      // Checked before the index is used on the rendered output, which is as long as the input. A
      // failed ASSERT leaves this helper at once, so the read below is never reached.
      ASSERT_LT(s.first, length) << label;
      ASSERT_NEAR(out.left[s.first], s.second, tol) << label << ", left sample " << s.first;
    }
    for (const auto &s : c.right) {
      ASSERT_LT(s.first, length) << label;
      ASSERT_NEAR(out.right[s.first], s.second, tol) << label << ", right sample " << s.first;
    }
  }
  ASSERT_GT(checked, 0) << "no reference case for " << name;
}

TEST(Distorsion, MatchesTheArctangentAndFilterModel) {
  checkfilterreferences(DISTORSION, "distorsion");
}

TEST(Distorsion, SettersStoreTheirLimits) {
  Rig rig(44100, 256);
  Distorsion e(true, rig.wetleft(), rig.wetright());
  // The rows run in order on one effect, so the 0 written to parameter 6 must replace the 1 left
  // by the row before. Parameter 5 stops at 13, 6 and 9 turn a larger value into 1, and 11 reads 0
  // after 50.
  const struct {
    int n, value, readback;
  } cases[] = {{5, 20, 13}, {5, 13, 13}, {5, 255, 13}, {6, 2, 1},    {6, 0, 0},
               {9, 5, 1},   {10, 7, 7},  {11, 50, 0},  {3, 127, 127}};
  for (const auto &c : cases) {
    e.setparameter(c.n, static_cast<unsigned char>(c.value));
    EXPECT_EQ(e.getparameter(c.n), c.readback) << c.n << " = " << c.value;
  }
  // A preset number past the end is held at 5, not wrapped or ignored.
  e.choosepreset(9);
  EXPECT_EQ(e.Ppreset, 5);
}

TEST(Distorsion, NegateFlipsTheWholeOutput) {
  // Every curve but the asymmetric ones is odd, so a negated gain negates the output.
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Output outs[2];
    for (int k = 0; k < 2; ++k) {
      // A new effect for each pass, so no filter state from the plain run reaches the negated one.
      Distorsion e(true, rig.wetleft(), rig.wetright());
      e.choosepreset(5);  // sine curve, stereo
      e.setparameter(6, static_cast<unsigned char>(k));
      // Seeding again inside the loop gives both passes the same noise, without which the samples
      // could not be compared one by one.
      srand(12);
      outs[k] = rig.render(e, noise(4 * f.size), noise(4 * f.size));
    }
    for (size_t i = 0; i < outs[0].left.size(); ++i) {
      ASSERT_NEAR(outs[1].left[i], -outs[0].left[i], 1e-6) << i;
      ASSERT_NEAR(outs[1].right[i], -outs[0].right[i], 1e-6) << i;
    }
  }
}

TEST(Distorsion, HighPassAboveTheGuardSilencesPresetsTwoAndThreeAtTheLowestRate) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    srand(13);
    const std::vector<float> inl = noise(8 * f.size), inr = noise(8 * f.size);
    for (int preset : {2, 3}) {
      Distorsion e(true, rig.wetleft(), rig.wetright());
      e.choosepreset(static_cast<unsigned char>(preset));
      const Output out = rig.render(e, inl, inr);
      float peak = 0.0f;
      for (size_t i = 0; i < out.left.size(); ++i)
        peak = std::fmax(peak, std::fmax(std::fabs(out.left[i]), std::fabs(out.right[i])));
      // Silence at 11025 must be exact, on both sides. The other rates must peak above 0.01, which
      // shows that the noise and the preset do produce sound.
      if (f.rate == 11025)
        EXPECT_EQ(peak, 0.0f) << "preset " << preset;
      else
        EXPECT_GT(peak, 1e-2f) << "preset " << preset << " at " << f.rate;
    }
  }
}

TEST(Distorsion, VolumeZeroClearsTheFilters) {
  // Afterwards it sounds as a distortion that never played.
  Rig rig(48000, 64);
  srand(14);
  const std::vector<float> a = noise(512), b = noise(512);
  Distorsion played(true, rig.wetleft(), rig.wetright());
  played.choosepreset(4);
  // Leaves the filters holding the tail of this noise, which the volume change has to remove.
  rig.render(played, a, b);
  played.setparameter(0, 0);
  EXPECT_EQ(played.wetvolume, 0.0f);
  played.setparameter(0, 127);
  // The inputs are swapped so that this render differs from the first. Leftover state would show
  // in the exact comparison below, which allows no tolerance.
  const Output got = rig.render(played, b, a);
  Distorsion fresh(true, rig.wetleft(), rig.wetright());
  fresh.choosepreset(4);
  const Output want = rig.render(fresh, b, a);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.right, want.right);
}

}  // namespace
