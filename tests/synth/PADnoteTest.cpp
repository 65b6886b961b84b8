// The PAD voice with slots filled by the test: readers, sample choice, pitch, stereo and odd slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "SynthTesting.h"
#include "core/Config.h"
#include "params/Controller.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/PADnoteParameters.h"
#include "synth/PADnote.h"

namespace {

using synthtesting::Engine;
using synthtesting::formats;
using synthtesting::render;
using synthtesting::Stereo;

const double PI = 3.14159265358979323846;

// Fills slot n with a loop of the given samples and its repeats.
void fillslot(PADnoteParameters &p, int n, const std::vector<float> &loop, float basefreq) {
  PadSample &s = p.sample[n];
  delete[] s.smp;
  const int size = static_cast<int>(loop.size());
  s.smp = new float[size + PAD_SAMPLE_WRAP];
  for (int i = 0; i < size; ++i) s.smp[i] = loop[i];
  for (int i = 0; i < PAD_SAMPLE_WRAP; ++i) s.smp[size + i] = loop[i % size];
  s.size = size;
  s.basefreq = basefreq;
}

std::vector<float> sineloop(int size, int cycles) {
  std::vector<float> x(size);
  for (int i = 0; i < size; ++i) x[i] = static_cast<float>(std::sin(2.0 * PI * cycles * i / size));
  return x;
}

// The configuration's interpolation for one test.
class Interpolation {
 public:
  explicit Interpolation(int on) : old(config.interpolation) { config.interpolation = on; }
  ~Interpolation() { config.interpolation = old; }
  Interpolation(const Interpolation &) = delete;
  Interpolation &operator=(const Interpolation &) = delete;

 private:
  int old;
};

// One instrument at one audio format, its slots empty until a test fills them.
struct Rig {
  Rig(int rate, int buffer) : engine(rate, buffer), pars(nullptr, nullptr) {}
  std::unique_ptr<PADnote> note(float freq, int midinote = 69, bool silent = false) {
    return std::make_unique<PADnote>(&pars, &ctl, freq, 1.0f, 0, midinote, silent);
  }
  Engine engine;
  PADnoteParameters pars;
  Controller ctl;
};

bool allfinite(const Stereo &s) {
  for (size_t i = 0; i < s.left.size(); ++i)
    if (!std::isfinite(s.left[i]) || !std::isfinite(s.right[i])) return false;
  return true;
}

double relativeerror(double got, double want) {
  return std::fabs(got - want) / std::fmax(std::fabs(want), 1.0);
}

// The linear reader reproduces a ramp and the cubic one a quadratic at every
// position and fraction, the cubic one sample later; both advance before
// they read. Positions are followed in double from the start.
TEST(PADnote, ReadersReproduceRampsAndQuadratics) {
  const int size = 1000;
  auto ramp = [](double t) { return 3.0 + 0.5 * t; };
  auto quadratic = [](double t) { return 2.0 - 0.25 * t + 0.003 * t * t; };
  std::vector<float> lin(size + PAD_SAMPLE_WRAP), quad(size + PAD_SAMPLE_WRAP);
  for (int i = 0; i < size + PAD_SAMPLE_WRAP; ++i) {
    lin[i] = static_cast<float>(ramp(i));
    quad[i] = static_cast<float>(quadratic(i));
  }
  const struct {
    int step;
    float frac;
  } steps[] = {{0, 0.37f}, {1, 0.0f}, {1, 0.5f}, {2, 0.25f}, {3, 0.999f}, {0, 0.001f}};
  const int n = 200;
  for (const auto &st : steps) {
    SCOPED_TRACE(testing::Message() << st.step << " + " << st.frac);
    for (bool cubic : {false, true}) {
      int posl = 10, posr = 170;
      float frac = 0.0f;
      std::vector<float> l(n), r(n);
      if (cubic)
        PADnote::readcubic(quad.data(), size, st.step, st.frac, posl, posr, frac, l.data(),
                           r.data(), n);
      else
        PADnote::readlinear(lin.data(), size, st.step, st.frac, posl, posr, frac, l.data(),
                            r.data(), n);
      double worst = 0.0;
      for (int i = 0; i < n; ++i) {
        const double advance = (i + 1) * (st.step + static_cast<double>(st.frac));
        const double tl = 10 + advance + (cubic ? 1 : 0), tr = 170 + advance + (cubic ? 1 : 0);
        const auto f = cubic ? quadratic : ramp;
        worst = std::fmax(worst, relativeerror(l[i], f(tl)));
        worst = std::fmax(worst, relativeerror(r[i], f(tr)));
      }
      EXPECT_LT(worst, 1e-6) << (cubic ? "cubic" : "linear");
      EXPECT_NEAR(posl + frac, 10 + n * (st.step + static_cast<double>(st.frac)), 1e-3);
    }
  }
}

// Reads past the loop's end wrap round to its start, through the repeated
// samples: a sine loop read at any step stays the sine.
TEST(PADnote, ReadersWrapRoundTheLoop) {
  const int size = 64;
  std::vector<float> loop = sineloop(size, 1);
  std::vector<float> x(size + PAD_SAMPLE_WRAP);
  for (int i = 0; i < size + PAD_SAMPLE_WRAP; ++i) x[i] = loop[i % size];
  for (bool cubic : {false, true}) {
    for (int step : {0, 1, 5, 63}) {
      int posl = 60, posr = 0;
      float frac = 0.0f;
      const float stepfrac = 0.3f;
      std::vector<float> l(500), r(500);
      if (cubic)
        PADnote::readcubic(x.data(), size, step, stepfrac, posl, posr, frac, l.data(), r.data(),
                           500);
      else
        PADnote::readlinear(x.data(), size, step, stepfrac, posl, posr, frac, l.data(), r.data(),
                            500);
      ASSERT_GE(posl, 0);
      ASSERT_LT(posl, size);
      for (int i = 0; i < 500; ++i) {
        const double t = 60 + (i + 1) * (step + static_cast<double>(stepfrac)) + (cubic ? 1 : 0);
        // Interpolation error of a 64-point sine: linear reads lie within 2e-3 of it.
        EXPECT_NEAR(l[i], std::sin(2.0 * PI * t / size), cubic ? 3e-4 : 1.3e-3)
            << (cubic ? "cubic " : "linear ") << step << " " << i;
      }
    }
  }
}

// The slot played: the nearest in log-frequency to the detuned base
// frequency, the lower one on a tie, scanning up to the first empty slot.
TEST(PADnote, SampleChoice) {
  const struct {
    const char *what;
    std::vector<float> slots;  // base frequencies; 0 leaves the slot empty
    float freq;
    std::function<void(PADnoteParameters &)> set;
    int expected;
    bool finished;
  } cases[] = {
      {"nearest", {100, 200, 400, 800}, 190.0f, nullptr, 1, false},
      {"just above the geometric middle", {100, 200, 400, 800}, 283.0f, nullptr, 2, false},
      {"just below it", {100, 200, 400, 800}, 282.0f, nullptr, 1, false},
      {"below every slot", {100, 200, 400}, 20.0f, nullptr, 0, false},
      {"above every slot", {100, 200, 400}, 9000.0f, nullptr, 2, false},
      {"a tie goes to the lower slot", {100, 400, 400, 400}, 400.0f, nullptr, 1, false},
      {"the scan stops at an empty slot", {100, 0, 400}, 400.0f, nullptr, 0, false},
      {"an empty slot 0 still competes", {0, 100, 200}, 440.0f, nullptr, 0, true},
      {"a full slot after an empty slot 0", {0, 100, 200}, 190.0f, nullptr, 2, false},
      {"no slot at all", {}, 440.0f, nullptr, 0, true},
      {"detune an octave up",
       {100, 200, 400},
       200.0f,
       [](PADnoteParameters &p) { p.Pcoarsedetune = 1 << 10; },
       2,
       false},
      {"fixed frequency",
       {110, 220, 440, 880},
       100.0f,
       [](PADnoteParameters &p) {
         p.Pfixedfreq = 1;
         p.Pfixedfreqet = 0;
       },
       2,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(44100, 256);
    for (size_t i = 0; i < c.slots.size(); ++i)
      if (c.slots[i] > 0.0f) fillslot(rig.pars, static_cast<int>(i), sineloop(256, 1), c.slots[i]);
    if (c.set) c.set(rig.pars);
    srand(1);
    auto note = rig.note(c.freq);
    EXPECT_EQ(note->chosensample(), c.expected);
    EXPECT_EQ(note->isfinished(), c.finished);
    EXPECT_EQ(note->readytoplay, 1);
    if (c.finished) {
      // The owner deletes it after one block of silence.
      std::vector<float> l(256, 1.0f), r(256, 1.0f);
      EXPECT_EQ(note->synthesize(l.data(), r.data()), 1);
      for (int i = 0; i < 256; ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
      EXPECT_TRUE(note->isfinished());
    }
  }
}

double peakhz(const std::vector<float> &second, double lo, double hi) {
  const std::vector<double> mag = synthtesting::hannmagnitudes(second);
  return synthtesting::peakbin(mag, static_cast<int>(lo), static_cast<int>(hi));
}

// The pitch: a loop of k cycles in L samples plays at f / b * k * rate / L Hz
// for a note of f Hz from a slot of base frequency b, in both interpolations.
TEST(PADnote, PitchFollowsThePlayFrequencyOverTheSlotFrequency) {
  const int size = 16384, cycles = 256;
  const double ratios[] = {1.0, 1.5, 0.75, 2.37};
  for (const auto &f : formats) {
    for (int interpolation : {0, 1}) {
      for (double ratio : ratios) {
        SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " interpolation "
                                        << interpolation << " ratio " << ratio);
        Interpolation mode(interpolation);
        Rig rig(f.rate, f.buffer);
        fillslot(rig.pars, 0, sineloop(size, cycles), 220.0f);
        srand(2);
        auto note = rig.note(static_cast<float>(220.0 * ratio));
        render(*note, SAMPLE_RATE / 4 / SOUND_BUFFER_SIZE);
        const Stereo s = render(*note, SAMPLE_RATE / SOUND_BUFFER_SIZE + 1);
        const std::vector<float> second(s.left.begin(), s.left.begin() + SAMPLE_RATE);
        const double hz = static_cast<float>(220.0 * ratio) / 220.0 * cycles * f.rate / size;
        // The peak estimate of a one-second window is good to a few hundredths of a bin.
        EXPECT_NEAR(peakhz(second, hz * 0.8, hz * 1.2), hz, 0.03 + hz * 1e-4);
      }
    }
  }
}

// With "stereo" on the right channel reads half a loop ahead of the left:
// once the note is steady, right at t is left at t + L/2. Off, the two are
// the same to the bit ("panning" 64 is a pan of exactly 0.5).
TEST(PADnote, StereoReadsHalfALoopAhead) {
  const int size = 1024;
  std::vector<float> loop(size);
  srand(3);
  for (float &x : loop) x = static_cast<float>(std::rand() / 2147483648.0 * 2.0 - 1.0);
  for (const auto &f : formats) {
    for (int stereo : {0, 1}) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " stereo " << stereo);
      Rig rig(f.rate, f.buffer);
      fillslot(rig.pars, 0, loop, 440.0f);  // one loop sample per output sample
      rig.pars.Pstereo = static_cast<uint8_t>(stereo);
      rig.pars.Ppanning = 64;
      srand(4);
      auto note = rig.note(440.0f);
      const Stereo s = render(*note, SAMPLE_RATE / SOUND_BUFFER_SIZE);
      if (!stereo) {
        EXPECT_EQ(s.left, s.right);
        continue;
      }
      double worst = 0.0, level = 0.0;
      for (int t = SAMPLE_RATE / 2; t < SAMPLE_RATE / 2 + 4 * size; ++t) {
        worst = std::fmax(worst, std::fabs(s.right[t] - s.left[t + size / 2]));
        level = std::fmax(level, std::fabs(s.left[t]));
      }
      EXPECT_GT(level, 0.01);
      EXPECT_LT(worst, 1e-5 * level);
    }
  }
}

// An extreme pitch: a slot of base frequency 1e-30 Hz gives a step of about
// 4e32 loop samples, one of 0 Hz no finite step. The first is reduced modulo
// the loop (to 0 here) and the second counts as 0: both play exactly as a
// step of a whole number of loops does, holding the position, where a
// conversion to int would overflow into a position far outside the loop.
TEST(PADnote, ExtremeStepIsReducedToTheLoop) {
  const int size = 1024;
  std::vector<float> loop = sineloop(size, 3);
  const float bases[] = {440.0f / size, 1e-30f, 0.0f};
  std::vector<Stereo> out;
  for (int interpolation : {0, 1}) {
    Interpolation mode(interpolation);
    for (float base : bases) {
      SCOPED_TRACE(testing::Message() << "interpolation " << interpolation << " base " << base);
      Rig rig(44100, 256);
      fillslot(rig.pars, 0, loop, base);
      srand(5);
      auto note = rig.note(440.0f);
      const Stereo s = render(*note, 40);
      ASSERT_TRUE(allfinite(s));
      out.push_back(s);
    }
  }
  for (int k : {1, 2}) {
    EXPECT_EQ(out[k].left, out[0].left) << k;
    EXPECT_EQ(out[3 + k].left, out[3].left) << k;
  }
}

// The slot is read anew every block: replaced by a shorter loop while the
// note sounds, the note plays the new loop (its positions reduced into it)
// from the next block on; emptied, the note goes silent and finishes.
TEST(PADnote, SlotReplacedOrEmptiedWhileSounding) {
  for (const auto &f : formats) {
    for (int interpolation : {0, 1}) {
      SCOPED_TRACE(testing::Message()
                   << f.rate << "/" << f.buffer << " interpolation " << interpolation);
      Interpolation mode(interpolation);
      Rig rig(f.rate, f.buffer);
      fillslot(rig.pars, 0, sineloop(8192, 10), 440.0f);
      srand(6);
      auto note = rig.note(440.0f);
      render(*note, 10);
      // 2 cycles in 64 samples, at one loop sample per output sample.
      fillslot(rig.pars, 0, sineloop(64, 2), 440.0f);
      render(*note, SAMPLE_RATE / 4 / SOUND_BUFFER_SIZE);
      const Stereo s = render(*note, SAMPLE_RATE / SOUND_BUFFER_SIZE + 1);
      ASSERT_TRUE(allfinite(s));
      const std::vector<float> second(s.left.begin(), s.left.begin() + SAMPLE_RATE);
      const double hz = 2.0 * f.rate / 64.0;
      EXPECT_NEAR(peakhz(second, hz * 0.8, hz * 1.2), hz, hz * 2e-4);
      EXPECT_FALSE(note->isfinished());

      rig.pars.freesample(0);
      std::vector<float> l(f.buffer, 1.0f), r(f.buffer, 1.0f);
      EXPECT_EQ(note->synthesize(l.data(), r.data()), 1);
      for (int i = 0; i < f.buffer; ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
      EXPECT_TRUE(note->isfinished());
    }
  }
}

// A legato restart chooses the slot again for the new pitch.
TEST(PADnote, LegatoRestartChoosesTheSlotAgain) {
  Rig rig(44100, 256);
  fillslot(rig.pars, 0, sineloop(1024, 1), 110.0f);
  fillslot(rig.pars, 1, sineloop(2048, 3), 440.0f);
  srand(7);
  auto note = rig.note(110.0f, 45, true);
  EXPECT_EQ(note->chosensample(), 0);
  render(*note, 4);
  note->retrigger(440.0f, 1.0f, 0, 69, true);  // the silent partner restarts at once
  EXPECT_EQ(note->chosensample(), 1);
  EXPECT_TRUE(allfinite(render(*note, 40)));
}

// The note ends with its amplitude envelope.
TEST(PADnote, EndsWithItsAmplitudeEnvelope) {
  Rig rig(11025, 256);
  fillslot(rig.pars, 0, sineloop(4096, 40), 440.0f);
  srand(8);
  auto note = rig.note(440.0f);
  render(*note, 20);
  EXPECT_FALSE(note->isfinished());
  note->startrelease();
  std::vector<float> l(256), r(256);
  int blocks = 0;
  while (!note->isfinished() && blocks < 100000) {
    EXPECT_EQ(note->synthesize(l.data(), r.data()), 1);
    ++blocks;
  }
  EXPECT_TRUE(note->isfinished());
  EXPECT_GT(blocks, 1);
}

// A render allocates nothing: both interpolations, punch, LFOs, the legato
// pair through its internal restarts.
TEST(PADnote, BlockRenderAllocatesNothing) {
  for (int interpolation : {0, 1}) {
    for (bool legato : {false, true}) {
      Interpolation mode(interpolation);
      Rig rig(44100, 256);
      fillslot(rig.pars, 0, sineloop(4096, 7), 220.0f);
      fillslot(rig.pars, 1, sineloop(4096, 7), 660.0f);
      rig.pars.Ppunchstrength = 90;
      rig.pars.freqlfo->Pintensity = 60;
      rig.pars.amplfo->Pintensity = 60;
      rig.pars.filterlfo->Pintensity = 60;
      srand(9);
      auto note = rig.note(440.0f);
      auto partner = rig.note(440.0f, 69, true);
      if (legato) {
        note->retrigger(660.0f, 0.9f, 0, 76, true);
        partner->retrigger(660.0f, 0.9f, 0, 76, true);
      }
      std::vector<float> l(256), r(256);
      if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation count here";
      for (int b = 0; b < 40; ++b) {
        note->synthesize(l.data(), r.data());
        partner->synthesize(l.data(), r.data());
      }
      EXPECT_EQ(testsupport::stopallocationcount(), 0);
    }
  }
}

// Settings and slots at their limits, over rates and pitches, with
// controllers moved, releases and legato restarts: finite output throughout
// (the sanitizer build checks every float division by zero and conversion).
TEST(PADnote, ExtremeSettingsSweep) {
  const float freqs[] = {0.01f, 8.0f, 440.0f, 12000.0f, 30000.0f};
  const float bases[] = {1e-30f, 0.0f, 440.0f, 1e30f, -5.0f};
  for (const auto &f : formats) {
    for (int variant = 0; variant < 4; ++variant) {
      for (float freq : freqs) {
        SCOPED_TRACE(testing::Message()
                     << f.rate << "/" << f.buffer << " variant " << variant << " freq " << freq);
        Interpolation mode(variant % 2);
        Rig rig(f.rate, f.buffer);
        PADnoteParameters &p = rig.pars;
        const uint8_t hi = variant % 2 ? 127 : 0;
        for (int k = 0; k < 5; ++k)
          fillslot(p, k, sineloop(k == 0 ? 1 : 256 << k, 1 + k), bases[(k + variant) % 5]);
        p.Pstereo = static_cast<uint8_t>(variant % 2);
        p.Ppanning = static_cast<uint8_t>(variant == 2 ? 0 : 127);
        p.Pvolume = 127;
        p.Ppunchstrength = 127;
        p.Ppunchtime = hi;
        p.Ppunchstretch = 127;
        p.Pdetunetype = static_cast<uint8_t>(1 + variant);
        p.Pcoarsedetune = static_cast<uint16_t>(variant < 2 ? 0x1fff : 0x2001);
        p.Pfixedfreq = variant == 3;
        p.Pfixedfreqet = 127;
        p.globalfilter->category = static_cast<unsigned char>(variant % 3);
        p.globalfilter->q = 127;
        p.freqenvelope->PA_val = hi;
        p.freqlfo->Pintensity = 127;
        p.freqlfo->Pfreqrand = 127;
        p.amplfo->Pintensity = 127;
        p.filterlfo->Pintensity = 127;
        p.ampenvelope->Penvstretch = 127;
        srand(static_cast<unsigned>(10 + variant));
        rig.ctl.setmodwheel(127);
        rig.ctl.setpitchwheel(variant % 2 ? 8191 : -8192);
        auto note = rig.note(freq, 60 + 10 * variant);
        auto partner = rig.note(freq, 60, true);
        ASSERT_TRUE(allfinite(render(*note, 8)));
        note->retrigger(freq * 1.5f, 0.5f, 1, 80, true);
        partner->retrigger(freq * 1.5f, 0.5f, 1, 80, true);
        ASSERT_TRUE(allfinite(render(*note, 30)));
        ASSERT_TRUE(allfinite(render(*partner, 30)));
        note->startrelease();
        ASSERT_TRUE(allfinite(render(*note, 20)));
      }
    }
  }
}

// ---- The fused loop -----------------------------------------------------------

// The bit patterns of a render: -0 and 0, and NaNs, count as different here.
std::vector<uint32_t> bits(const std::vector<float> &x) {
  std::vector<uint32_t> b(x.size());
  if (!x.empty()) std::memcpy(b.data(), x.data(), x.size() * sizeof(float));
  return b;
}

// Instruments for the fused loop and the passes: the default one (stereo,
// centred, a two-pole low-pass), mono, a random pan with an amplitude LFO,
// one-pole types, a filter gain, more stages, the other filter categories,
// a filter envelope that jumps (cross-fades), punch, a pitch LFO, and a
// short loop that wraps in many blocks.
const std::vector<std::function<void(PADnoteParameters &)>> &padsetups() {
  static const std::vector<std::function<void(PADnoteParameters &)>> s = {
      [](PADnoteParameters &) {},
      [](PADnoteParameters &p) { p.Pstereo = 0; },
      [](PADnoteParameters &p) {
        p.Ppanning = 0;
        p.amplfo->Pintensity = 90;
      },
      [](PADnoteParameters &p) {
        p.globalfilter->type = 0;
        p.Pstereo = 0;
      },
      [](PADnoteParameters &p) { p.globalfilter->type = 1; },
      [](PADnoteParameters &p) {
        p.globalfilter->gain = 100;
        p.Ppanning = 20;
      },
      [](PADnoteParameters &p) { p.globalfilter->stages = 1; },
      [](PADnoteParameters &p) { p.globalfilter->category = 1; },
      [](PADnoteParameters &p) { p.globalfilter->category = 2; },
      [](PADnoteParameters &p) {
        p.filterenvelope->PA_val = 0;
        p.filterenvelope->PD_val = 127;
        p.filterlfo->Pintensity = 127;
        p.filterlfo->Pfreq = 0.6f;
        p.Ppanning = 100;
      },
      [](PADnoteParameters &p) { p.Ppunchstrength = 100; },
      [](PADnoteParameters &p) {
        p.freqlfo->Pintensity = 100;
        p.Pstereo = 0;
      },
      [](PADnoteParameters &p) { p.globalfilter->type = 4; },
  };
  return s;
}

struct Played {
  std::vector<uint32_t> bits;
  bool fused;
};

// A note and its silent legato partner at one format: attack, a legato
// restart through the cross-fade, the slot replaced by a shorter loop, a
// release and blocks until both have ended; every block of both.
Played playpad(int rate, int buffer, int setup, int interpolation, bool fused, bool shortloop) {
  Interpolation mode(interpolation);
  Rig rig(rate, buffer);
  fillslot(rig.pars, 0, sineloop(shortloop ? 512 : 16384, shortloop ? 3 : 37), 300.0f);
  fillslot(rig.pars, 1, sineloop(shortloop ? 1024 : 32768, shortloop ? 9 : 101), 600.0f);
  padsetups()[setup](rig.pars);
  srand(41);
  auto note = rig.note(391.0f, 67);
  auto partner = rig.note(391.0f, 67, true);
  note->setfusedloop(fused);
  partner->setfusedloop(fused);
  Played p;
  auto play = [&](int blocks) {
    const Stereo a = render(*note, blocks), b = render(*partner, blocks);
    for (const std::vector<float> *x : {&a.left, &a.right, &b.left, &b.right}) {
      const std::vector<uint32_t> v = bits(*x);
      p.bits.insert(p.bits.end(), v.begin(), v.end());
    }
  };
  play(30);
  note->retrigger(587.0f, 0.7f, 0, 74, true);
  partner->retrigger(587.0f, 0.7f, 0, 74, true);
  play(40);
  fillslot(rig.pars, 1, sineloop(shortloop ? 300 : 5000, 7), 600.0f);
  play(20);
  note->startrelease();
  partner->startrelease();
  for (int b = 0; b < 4000 && !(note->isfinished() && partner->isfinished()); b += 20) play(20);
  EXPECT_TRUE(note->isfinished());
  p.fused = note->fusedloopused() || partner->fusedloopused();
  return p;
}

// The fused loop gives the bits of the passes at every format, for both
// interpolations, in long and short loops, through the cross-fade, the
// slot's replacement and the release; the instruments whose filter is not
// one analog section never take it.
TEST(PADnote, FusedLoopGivesTheBitsOfThePasses) {
  const int passesonly[] = {6, 7, 8};  // more stages, formant, state-variable
  for (const auto &f : formats) {
    for (int setup = 0; setup < static_cast<int>(padsetups().size()); ++setup) {
      for (int interpolation : {0, 1}) {
        for (bool shortloop : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << f.rate << "/" << f.buffer << " setup " << setup << " interpolation "
                       << interpolation << " short " << shortloop);
          const Played fused = playpad(f.rate, f.buffer, setup, interpolation, true, shortloop);
          const Played passes = playpad(f.rate, f.buffer, setup, interpolation, false, shortloop);
          EXPECT_FALSE(passes.fused);
          const bool applies = std::find(std::begin(passesonly), std::end(passesonly), setup) ==
                               std::end(passesonly);
          EXPECT_EQ(fused.fused, applies);
          ASSERT_EQ(fused.bits.size(), passes.bits.size());
          ASSERT_TRUE(fused.bits == passes.bits);
        }
      }
    }
  }
}

// ---- Gain, pan and the random start -----------------------------------------

// The velocity curve in closed form: velocity^(8^((64 - s) / 64)), 1 at a
// sensing of 127 or a velocity above 0.99.
double velocitygain(double v, int s) {
  if (s == 127 || v > 0.99) return 1.0;
  return std::pow(v, std::pow(8.0, (64 - s) / 64.0));
}

// The note's loop read at one loop sample per output sample.
std::unique_ptr<PADnote> steadynote(Rig &rig, float velocity) {
  return std::make_unique<PADnote>(&rig.pars, &rig.ctl, 440.0f, velocity, 0, 69, false);
}

// Once the note is steady each channel is its constant loop (which the
// default low-pass passes unchanged) times 4 x 0.1^(3 (1 - volume / 96)) x
// the velocity curve, times the pan p on the left and 1 - p on the right;
// p is "panning" / 128, or the second rand() draw of the note when
// "panning" is 0.
TEST(PADnote, VolumeVelocityAndPanScaleTheChannels) {
  const struct {
    const char *what;
    int volume, panning, sensing;
    float velocity;
  } cases[] = {
      {"centred", 96, 64, 64, 1.0f},      {"volume 50", 50, 64, 64, 1.0f},
      {"volume 127", 127, 64, 64, 1.0f},  {"volume 0", 0, 64, 64, 1.0f},
      {"panning 1", 96, 1, 64, 1.0f},     {"panning 100", 96, 100, 64, 1.0f},
      {"panning 127", 96, 127, 64, 1.0f}, {"random pan", 96, 0, 64, 1.0f},
      {"velocity 0.5", 80, 64, 64, 0.5f}, {"velocity 0.3, sensing 100", 90, 30, 100, 0.3f},
      {"sensing 0", 96, 64, 0, 0.4f},     {"sensing 127", 96, 64, 127, 0.2f},
  };
  const int size = 1024;
  const float level = 0.5f;
  for (const auto &f : formats) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.what);
      Rig rig(f.rate, f.buffer);
      fillslot(rig.pars, 0, std::vector<float>(size, level), 440.0f);
      rig.pars.Pstereo = 0;
      rig.pars.Pvolume = static_cast<uint8_t>(c.volume);
      rig.pars.Ppanning = static_cast<uint8_t>(c.panning);
      rig.pars.Pampvelocitysensing = static_cast<uint8_t>(c.sensing);
      srand(12);
      std::rand();
      const double pan = c.panning == 0 ? std::rand() / 2147483648.0 : c.panning / 128.0;
      srand(12);
      auto note = steadynote(rig, c.velocity);
      render(*note, SAMPLE_RATE / 2 / SOUND_BUFFER_SIZE);
      const Stereo s = render(*note, 4);
      const double gain =
          4.0 * std::pow(0.1, 3.0 * (1.0 - c.volume / 96.0)) * velocitygain(c.velocity, c.sensing);
      for (size_t t = 0; t < s.left.size(); ++t) {
        ASSERT_NEAR(s.left[t], level * gain * pan, 1e-5 * gain) << t;
        ASSERT_NEAR(s.right[t], level * gain * (1.0 - pan), 1e-5 * gain) << t;
      }
    }
  }
}

// The start in the loop is trunc(RND x (L - 1)) from the note's first rand()
// draw, the right channel half a loop on in stereo, and a pan of 0 takes
// the second draw. A one-cycle sine loop shows the position as the phase
// of its tone: between notes of different seeds the phases differ by
// 2 pi x the difference of their starts / L.
TEST(PADnote, RandomStartAndPanComeFromTheNotesDraws) {
  const int size = 1024;
  const unsigned seeds[] = {21, 22, 23, 24, 25, 26, 27};
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    std::complex<double> ref;
    int refstart = 0;
    for (unsigned seed : seeds) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      srand(seed);
      const double first = std::rand() / 2147483648.0;
      const double pan = std::rand() / 2147483648.0;
      const int startl = static_cast<int>(std::trunc(first * (size - 1)));
      const int startr = (startl + size / 2) % size;

      Rig rig(f.rate, f.buffer);
      fillslot(rig.pars, 0, sineloop(size, 1), 440.0f);
      rig.pars.Pstereo = 1;
      rig.pars.Ppanning = 0;
      srand(seed);
      auto note = steadynote(rig, 1.0f);
      render(*note, SAMPLE_RATE / 2 / SOUND_BUFFER_SIZE);
      const Stereo s = render(*note, 4 * size / SOUND_BUFFER_SIZE);
      // The tone's bin over whole loops, from the same output sample in every note.
      std::complex<double> l, r;
      for (int t = 0; t < 4 * size; ++t) {
        const std::complex<double> w = std::polar(1.0, -2.0 * PI * t / size);
        l += static_cast<double>(s.left[t]) * w;
        r += static_cast<double>(s.right[t]) * w;
      }
      EXPECT_NEAR(std::abs(l) / (std::abs(l) + std::abs(r)), pan, 1e-5);
      if (seed == seeds[0]) {
        ref = l;
        refstart = startl;
      }
      // The position differences in samples, from the phases.
      auto offset = [&](std::complex<double> x) {
        const double d = std::arg(x / ref) * size / (2.0 * PI);
        return d < -0.5 ? d + size : d;
      };
      const double dl = offset(l), dr = offset(r);
      EXPECT_NEAR(dl, (startl - refstart + size) % size, 0.01);
      EXPECT_NEAR(dr, (startr - refstart + size) % size, 0.01);
    }
  }
}

// Renders a note of the given parameters and velocity at 220 Hz from a slot
// of 220 Hz, seeded, for blocks blocks.
Stereo playsteady(int rate, int buffer, const std::function<void(PADnoteParameters &)> &set,
                  float velocity, int blocks) {
  Rig rig(rate, buffer);
  fillslot(rig.pars, 0, sineloop(4096, 19), 220.0f);
  rig.pars.Pstereo = 0;
  set(rig.pars);
  srand(31);
  PADnote note(&rig.pars, &rig.ctl, 220.0f, velocity, 0, 57, false);
  return render(note, blocks);
}

// The punch multiplies sample k of the note by 1 + I (1 - k d) while
// 1 - k d >= 0, I = (10^(1.5 s / 127) - 1) x the velocity curve of its own
// sensing, d = 1 / (10^(3 time / 127) / 10^4 s x rate x (440 / f)^(stretch / 64)):
// against the same note without punch, sample by sample.
TEST(PADnote, PunchBoostsTheAttack) {
  const int strength = 80, time = 90, stretch = 100, sensing = 30;
  const float velocity = 0.6f;
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    auto setup = [&](int s) {
      return [=](PADnoteParameters &p) {
        p.Ppunchstrength = static_cast<uint8_t>(s);
        p.Ppunchtime = static_cast<uint8_t>(time);
        p.Ppunchstretch = static_cast<uint8_t>(stretch);
        p.Ppunchvelocitysensing = static_cast<uint8_t>(sensing);
      };
    };
    const double init =
        (std::pow(10.0, 1.5 * strength / 127.0) - 1.0) * velocitygain(velocity, sensing);
    const double seconds = std::pow(10.0, 3.0 * time / 127.0) / 10000.0;
    const double step = 1.0 / (seconds * f.rate * std::pow(440.0 / 220.0, stretch / 64.0));
    const int blocks = static_cast<int>(1.5 / step) / f.buffer + 2;
    const Stereo with = playsteady(f.rate, f.buffer, setup(strength), velocity, blocks);
    const Stereo without = playsteady(f.rate, f.buffer, setup(0), velocity, blocks);
    float level = 0.0f;
    for (float x : without.left) level = std::fmax(level, std::fabs(x));
    ASSERT_GT(level, 0.01f);
    int checked = 0;
    for (size_t k = 0; k < with.left.size(); ++k) {
      const double t = 1.0 - static_cast<double>(k) * step;
      if (std::fabs(t) < 1e-3 || std::fabs(without.left[k]) < 1e-2f * level) continue;
      const double gain = t >= 0.0 ? 1.0 + init * t : 1.0;
      EXPECT_NEAR(with.left[k] / without.left[k], gain, 1e-4 * gain) << k;
      EXPECT_NEAR(with.right[k] / without.right[k], gain, 1e-4 * gain) << k;
      ++checked;
    }
    EXPECT_GT(checked, static_cast<int>(0.5 / step));
  }
}

// The note's amplitude ramps across each block from the block before's to
// its own. A linear attack of T ms gives the envelope k x D at its k-th
// value, D = (block length) / T, the first value unheard and the second the
// note's start: the gain at sample t is D (1 + t / N), without a step at a
// block's start; against the same note with no attack time.
TEST(PADnote, AmplitudeRampsThroughALinearAttack) {
  const int attack = 47;
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    auto setup = [](int dt) {
      return [=](PADnoteParameters &p) {
        p.ampenvelope->Plinearenvelope = 1;
        p.ampenvelope->Penvstretch = 0;
        p.ampenvelope->PA_dt = static_cast<uint8_t>(dt);
      };
    };
    const double ms = (std::pow(2.0, 12.0 * attack / 127.0) - 1.0) * 10.0;
    const double d = static_cast<double>(f.buffer) / f.rate / (ms / 1000.0);
    // The attack's end, where the envelope turns to the decay.
    const int end = static_cast<int>(0.9 / d - 2.0) * f.buffer;
    const int blocks = end / f.buffer + 1;
    const Stereo ramp = playsteady(f.rate, f.buffer, setup(attack), 1.0f, blocks);
    const Stereo flat = playsteady(f.rate, f.buffer, setup(0), 1.0f, blocks);
    float level = 0.0f;
    for (float x : flat.left) level = std::fmax(level, std::fabs(x));
    ASSERT_GT(level, 0.01f);
    ASSERT_GT(end, 4 * f.buffer);
    for (int t = 0; t < end; ++t) {
      if (std::fabs(flat.left[t]) < 1e-2f * level) continue;
      const double gain = d * (1.0 + static_cast<double>(t) / f.buffer);
      EXPECT_NEAR(ramp.left[t] / flat.left[t], gain, 1e-4 * gain) << t;
      EXPECT_NEAR(ramp.right[t] / flat.right[t], gain, 1e-4 * gain) << t;
    }
  }
}

// A legato restart draws the random pan again (its first rand() draw) and
// takes the volume at the new velocity: the silent partner of a
// legato pair, restarted, fades in and then plays its constant loop at
// those.
TEST(PADnote, LegatoRestartRedrawsPanAndVolume) {
  const float level = 0.5f;
  const float velocity = 0.4f;
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Rig rig(f.rate, f.buffer);
    fillslot(rig.pars, 0, std::vector<float>(1024, level), 440.0f);
    rig.pars.Pstereo = 0;
    rig.pars.Ppanning = 0;
    rig.pars.Pvolume = 70;
    srand(33);
    auto note = rig.note(440.0f, 69, true);
    render(*note, 4);
    // The restart's first draw: nothing before the pan draws.
    srand(34);
    const double pan = std::rand() / 2147483648.0;
    srand(34);
    note->retrigger(440.0f, velocity, 0, 69, true);
    render(*note, SAMPLE_RATE / 2 / SOUND_BUFFER_SIZE);
    const Stereo s = render(*note, 4);
    const double gain = 4.0 * std::pow(0.1, 3.0 * (1.0 - 70 / 96.0)) * velocitygain(velocity, 64);
    for (size_t t = 0; t < s.left.size(); ++t) {
      ASSERT_NEAR(s.left[t], level * gain * pan, 1e-5 * gain) << t;
      ASSERT_NEAR(s.right[t], level * gain * (1.0 - pan), 1e-5 * gain) << t;
    }
  }
}

}  // namespace
