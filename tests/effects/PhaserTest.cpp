// The phaser in both modes against generated references and closed forms of its edge settings.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "EffectTesting.h"
#include "effects/Phaser.h"

namespace {

using namespace effecttesting;

TEST(Phaser, MatchesTheAllPassCascadeReferences) {
  checkreferences(PHASER, {"phasernormal", "phaseranalog"});
}

void apply(Effect &e, const std::vector<std::pair<int, int>> &settings) {
  for (const auto &s : settings) e.setparameter(s.first, static_cast<unsigned char>(s.second));
}

TEST(Phaser, NoStagesPassThePannedInput) {
  // Normal mode adds the fed-back output before the cross-mix: with feedback
  // byte 0 (-64/64.2) an impulse decays as pan * fb^n. Analog mode passes
  // the panned input alone.
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Phaser normal(true, rig.wetleft(), rig.wetright());
    apply(normal, {{14, 0}, {8, 0}, {9, 0}, {7, 0}, {1, 40}, {10, 0}});
    const Output a = rig.render(normal, impulse(64), impulse(64, 0.5f));
    const double fb = -64 / 64.2;
    for (int i = 0; i < 64; ++i) {
      ASSERT_NEAR(a.left[i], 40 / 127.0 * std::pow(fb, i), 1e-6) << i;
      ASSERT_NEAR(a.right[i], 0.5 * 87 / 127.0 * std::pow(fb, i), 1e-6) << i;
    }

    Phaser analog(true, rig.wetleft(), rig.wetright());
    apply(analog, {{14, 1}, {8, 0}, {7, 127}, {1, 40}, {10, 0}});
    srand(2);
    const std::vector<float> inl = noise(3 * f.size), inr = noise(3 * f.size);
    const Output b = rig.render(analog, inl, inr);
    for (size_t i = 0; i < inl.size(); ++i) {
      ASSERT_NEAR(b.left[i], inl[i] * (40 / 127.0), 1e-6) << i;
      ASSERT_NEAR(b.right[i], inr[i] * (87 / 127.0), 1e-6) << i;
    }
  }
}

TEST(Phaser, CrossMixSwapsTheSidesAtItsTop) {
  // With no stages and no feedback each output is the other side's panned input.
  Rig rig(44100, 256);
  Phaser e(true, rig.wetleft(), rig.wetright());
  apply(e, {{14, 0}, {8, 0}, {7, 64}, {9, 127}, {1, 64}});
  srand(3);
  const std::vector<float> inl = noise(512), inr = noise(512);
  const Output out = rig.render(e, inl, inr);
  for (size_t i = 0; i < inl.size(); ++i) {
    ASSERT_NEAR(out.left[i], inr[i] * (63 / 127.0), 1e-6);
    ASSERT_NEAR(out.right[i], inl[i] * (64 / 127.0), 1e-6);
  }
}

TEST(Phaser, BarberPoleReadsBackAndSurvivesSaveAndLoad) {
  // Parameter 4 set to 2 turns the barber pole on and stores the triangle;
  // it once read back 1, so a saved and reloaded phaser lost the pole.
  Rig rig(44100, 256);
  Phaser original(true, rig.wetleft(), rig.wetright());
  original.choosepreset(6);
  original.setparameter(4, 2);
  EXPECT_EQ(original.getparameter(4), 2);

  // What the slot's writer keeps and its reader restores: every non-zero
  // byte, after setting each number to 0.
  std::vector<int> saved(128);
  for (int n = 0; n < 128; ++n) saved[n] = original.getparameter(n);
  Phaser loaded(true, rig.wetleft(), rig.wetright());
  for (int n = 0; n < 128; ++n) {
    loaded.setparameter(n, 0);
    if (saved[n] != 0) loaded.setparameter(n, static_cast<unsigned char>(saved[n]));
  }
  EXPECT_EQ(loaded.getparameter(4), 2);
  original.reset();
  loaded.reset();

  srand(4);
  const std::vector<float> inl = noise(2048), inr = noise(2048);
  const Output a = rig.render(original, inl, inr);
  const Output b = rig.render(loaded, inl, inr);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);

  // Any other shape value turns it off again.
  Phaser plain(true, rig.wetleft(), rig.wetright());
  plain.choosepreset(6);
  plain.setparameter(4, 1);
  plain.reset();
  EXPECT_EQ(plain.getparameter(4), 1);
  const Output c = rig.render(plain, inl, inr);
  EXPECT_NE(c.left, a.left);
  loaded.setparameter(4, 1);
  EXPECT_EQ(loaded.getparameter(4), 1);
  loaded.setparameter(4, 5);
  EXPECT_EQ(loaded.getparameter(4), 1);
}

TEST(Phaser, OneAnalogStageNeverFeedsBack) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    Output outs[2];
    for (int k = 0; k < 2; ++k) {
      Phaser e(true, rig.wetleft(), rig.wetright());
      apply(e, {{14, 1}, {8, 1}, {7, k ? 127 : 0}, {13, 60}, {4, 2}});
      srand(5);
      outs[k] = rig.render(e, noise(4 * f.size), noise(4 * f.size));
    }
    EXPECT_EQ(outs[0].left, outs[1].left) << f.rate;
    EXPECT_EQ(outs[0].right, outs[1].right) << f.rate;
  }
}

TEST(Phaser, StagesStopAtTwelveAndSwitchesAtOne) {
  Rig rig(11025, 256);
  Phaser e(true, rig.wetleft(), rig.wetright());
  const struct {
    int n, value, readback;
  } cases[] = {{8, 20, 12}, {8, 12, 12}, {8, 255, 12}, {8, 0, 0}, {10, 5, 1},
               {12, 5, 1},  {12, 1, 1},  {14, 7, 7},   {4, 9, 1}, {13, 127, 127}};
  for (const auto &c : cases) {
    e.setparameter(c.n, static_cast<unsigned char>(c.value));
    EXPECT_EQ(e.getparameter(c.n), c.readback) << c.n << " = " << c.value;
  }
}

TEST(Phaser, SubtractNegatesTheWholeOutputInBothModes) {
  for (int preset : {1, 7}) {
    Rig rig(48000, 64);
    Output outs[2];
    for (int k = 0; k < 2; ++k) {
      Phaser e(true, rig.wetleft(), rig.wetright());
      e.choosepreset(static_cast<unsigned char>(preset));
      e.setparameter(10, static_cast<unsigned char>(k));
      srand(6);
      outs[k] = rig.render(e, noise(1024), noise(1024));
    }
    for (size_t i = 0; i < outs[0].left.size(); ++i) {
      ASSERT_EQ(outs[1].left[i], -outs[0].left[i]) << preset << " " << i;
      ASSERT_EQ(outs[1].right[i], -outs[0].right[i]) << preset << " " << i;
    }
  }
}

}  // namespace
