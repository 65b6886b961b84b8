// The legato cross-fade machine, driven through a small mock voice.
#include <gtest/gtest.h>

#include <vector>

#include "synth/CrossFade.h"

namespace {

// A voice that only keeps its cross-fade and notes each re-initialisation.
struct MockVoice {
  MockVoice(int samplerate, bool silent) : cf(samplerate, 440.0f, 0.8f, 0, 69, silent) {}
  void retrigger(float freq, float velocity, int portamento, int midinote, bool external) {
    if (cf.restart(freq, velocity, portamento, midinote, external)) reinits.push_back(freq);
  }
  // One block of n samples of 1.0 through the legato stage.
  std::vector<float> block(int n) {
    std::vector<float> l(n, 1.0f), r(n, 1.0f);
    cf.process(*this, l.data(), r.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(l[i], r[i]);
    return l;
  }
  CrossFade cf;
  std::vector<float> reinits;
};

TEST(CrossFade, FadeLengthIsFiveMilliseconds) {
  const struct {
    int rate, samples;
  } cases[] = {{11025, 55}, {44100, 220}, {48000, 240}, {96000, 480},
               {400, 2},    {200, 1},     {199, 1},     {1, 1}};
  for (const auto &c : cases) {
    MockVoice v(c.rate, false);
    EXPECT_EQ(v.cf.fadesamples, c.samples) << c.rate;
    EXPECT_EQ(v.cf.fadestep, 1.0f / c.samples) << c.rate;
    EXPECT_EQ(v.cf.stage, CrossFade::STEADY);
    EXPECT_EQ(v.cf.countdown, CrossFade::UNSET);
  }
}

// One row per transition of the legato machine: the events that lead there
// and the state and re-initialisations that follow.
TEST(CrossFade, Transitions) {
  enum Event { EXTERNAL, BLOCK };  // an external restart at 660 Hz, or one block of 64
  const int rate = 11025;          // 55-sample fades
  const struct {
    const char *what;
    bool silent;
    std::vector<Event> events;
    int stage;
    bool silentafter;
    int countdown;
    float fadegain;
    std::vector<float> reinits;
  } rows[] = {
      {"0, sounding, restart: fade-out, no re-initialisation",
       false,
       {EXTERNAL},
       CrossFade::FADEOUT,
       false,
       CrossFade::UNSET,
       1.0f,
       {}},
      {"0, silent, restart: fade-in at the new pitch",
       true,
       {EXTERNAL},
       CrossFade::FADEIN,
       true,
       CrossFade::UNSET,
       0.0f,
       {660.0f}},
      {"2 runs out: silent follow at f^2 / previous",
       false,
       {EXTERNAL, BLOCK},
       CrossFade::FOLLOW,
       true,
       55,
       1.0f - 54.0f / 55.0f,
       {990.0f}},
      {"3 runs out: 4, turned into 0 by the rejoin at notefreq",
       false,
       {EXTERNAL, BLOCK, BLOCK},
       CrossFade::STEADY,
       true,
       CrossFade::UNSET,
       1.0f - 54.0f / 55.0f,
       {990.0f, 660.0f}},
      {"1 runs out: sounding",
       true,
       {EXTERNAL, BLOCK},
       CrossFade::STEADY,
       false,
       CrossFade::UNSET,
       54.0f / 55.0f,
       {660.0f}},
      {"restart in 2: fade-out again from gain 1, countdown runs on",
       false,
       {EXTERNAL, EXTERNAL},
       CrossFade::FADEOUT,
       false,
       CrossFade::UNSET,
       1.0f,
       {}},
      {"restart in 3: fade-in partner, re-initialised",
       false,
       {EXTERNAL, BLOCK, EXTERNAL},
       CrossFade::FADEIN,
       true,
       55,
       0.0f,
       {990.0f, 660.0f}},
      {"restart in 1: fade-out from gain 1",
       true,
       {EXTERNAL, BLOCK, EXTERNAL},
       CrossFade::FADEOUT,
       false,
       CrossFade::UNSET,
       1.0f,
       {660.0f}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    MockVoice v(rate, row.silent);
    for (Event e : row.events) {
      if (e == EXTERNAL)
        v.retrigger(660.0f, 0.5f, 1, 76, true);
      else
        v.block(64);
    }
    EXPECT_EQ(v.cf.stage, row.stage);
    EXPECT_EQ(v.cf.silent, row.silentafter);
    EXPECT_EQ(v.cf.countdown, row.countdown);
    EXPECT_NEAR(v.cf.fadegain, row.fadegain, 1e-6);
    EXPECT_EQ(v.reinits, row.reinits);
  }
}

TEST(CrossFade, RestartKeepsTheLatestNote) {
  MockVoice v(44100, false);
  v.retrigger(660.0f, 1.5f, 1, 76, true);
  EXPECT_EQ(v.cf.previousfreq, 440.0f);
  EXPECT_EQ(v.cf.notefreq, 660.0f);
  EXPECT_EQ(v.cf.notevelocity, 1.5f);  // as passed
  EXPECT_EQ(v.cf.noteportamento, 1);
  EXPECT_EQ(v.cf.notemidinote, 76);
}

// The gains of a fade-out and a fade-in block, and where they stop.
TEST(CrossFade, FadeGainsPerSample) {
  const int n = 100;
  MockVoice out(11025, false);
  out.retrigger(660.0f, 0.5f, 0, 76, true);
  const std::vector<float> faded = out.block(n);
  for (int i = 0; i < 54; ++i) EXPECT_NEAR(faded[i], 1.0 - (i + 1) / 55.0, 1e-6) << i;
  for (int i = 54; i < n; ++i) EXPECT_EQ(faded[i], 0.0f) << i;

  MockVoice in(11025, true);
  EXPECT_EQ(in.block(n), std::vector<float>(n, 0.0f));  // a silent partner is silent
  in.retrigger(660.0f, 0.5f, 0, 76, true);
  const std::vector<float> rising = in.block(n);
  for (int i = 0; i < 54; ++i) EXPECT_NEAR(rising[i], (i + 1) / 55.0, 1e-6) << i;
  for (int i = 54; i < n; ++i) EXPECT_EQ(rising[i], 1.0f) << i;
}

// A fade longer than a block goes on in the next block from where it stood.
TEST(CrossFade, FadeContinuesAcrossBlocks) {
  MockVoice v(48000, false);  // 240 samples
  v.retrigger(880.0f, 0.5f, 0, 81, true);
  const std::vector<float> a = v.block(64);
  EXPECT_EQ(v.cf.countdown, 240 - 64);
  const std::vector<float> b = v.block(64);
  EXPECT_NEAR(b[0], 1.0 - 65 / 240.0, 1e-5);
  EXPECT_LT(b[63], a[63]);
  EXPECT_EQ(v.cf.stage, CrossFade::FADEOUT);
}

// With a fade of one sample, a fade-out silences its block from the first
// sample on, and a fade-in ends at once with the whole block at full gain.
TEST(CrossFade, OneSampleFades) {
  MockVoice out(150, false);
  out.retrigger(660.0f, 0.5f, 0, 76, true);
  EXPECT_EQ(out.block(16), std::vector<float>(16, 0.0f));
  EXPECT_EQ(out.cf.stage, CrossFade::FOLLOW);

  MockVoice in(150, true);
  in.retrigger(660.0f, 0.5f, 0, 76, true);
  EXPECT_EQ(in.block(16), std::vector<float>(16, 1.0f));
  EXPECT_EQ(in.cf.stage, CrossFade::STEADY);
}

// A voice that goes through the whole fade-out ends silent in stage 0, and
// stays silent until an external restart makes it the fading-in partner.
TEST(CrossFade, SoundingVoiceEndsAsSilentPartner) {
  MockVoice v(11025, false);
  v.retrigger(660.0f, 0.5f, 0, 76, true);
  for (int k = 0; k < 4; ++k) v.block(64);
  EXPECT_EQ(v.cf.stage, CrossFade::STEADY);
  EXPECT_TRUE(v.cf.silent);
  EXPECT_EQ(v.block(64), std::vector<float>(64, 0.0f));
  v.retrigger(550.0f, 0.5f, 0, 73, true);
  EXPECT_EQ(v.cf.stage, CrossFade::FADEIN);
  EXPECT_EQ(v.reinits.back(), 550.0f);
}

}  // namespace
