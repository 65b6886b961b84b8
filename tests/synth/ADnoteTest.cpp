// The ADD voice: pitch, unison, modulation kinds, delay, determinism and extreme settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SynthTesting.h"
#include "core/RealFFT.h"
#include "params/ADnoteParameters.h"
#include "params/Controller.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/OscilGen.h"
#include "synth/ADnote.h"

namespace {

using synthtesting::Engine;
using synthtesting::formats;
using synthtesting::render;
using synthtesting::Stereo;

// One instrument at one audio format.
struct Rig {
  Rig(int rate, int buffer) : engine(rate, buffer), fft(OSCIL_SIZE), pars(&fft) {}
  std::unique_ptr<ADnote> note(float freq, float velocity = 1.0f, int midinote = 69,
                               bool silent = false) {
    return std::make_unique<ADnote>(&pars, &ctl, freq, velocity, 0, midinote, silent);
  }
  Engine engine;
  RealFFT fft;
  ADnoteParameters pars;
  Controller ctl;
};

// One second of left + right after a quarter second of start.
std::vector<float> steadysecond(ADnote &note) {
  const int n = SOUND_BUFFER_SIZE;
  const int skip = SAMPLE_RATE / 4 / n;
  render(note, skip);
  const Stereo s = render(note, SAMPLE_RATE / n + 1);
  std::vector<float> sum(SAMPLE_RATE);
  for (int i = 0; i < SAMPLE_RATE; ++i) sum[i] = s.left[i] + s.right[i];
  return sum;
}

// Peak frequency in Hz of one second of samples, searched in [lo, hi) Hz.
double peakhz(const std::vector<float> &second, double lo, double hi) {
  const std::vector<double> mag = synthtesting::hannmagnitudes(second);
  return synthtesting::peakbin(mag, static_cast<int>(lo), static_cast<int>(hi));
}

double level(const std::vector<double> &mag, double hz) {
  const int k = static_cast<int>(std::lround(hz));
  double m = 0.0;
  for (int j = k - 2; j <= k + 2; ++j) m = std::fmax(m, mag[j]);
  return m;
}

bool allfinite(const Stereo &s) {
  for (size_t i = 0; i < s.left.size(); ++i)
    if (!std::isfinite(s.left[i]) || !std::isfinite(s.right[i])) return false;
  return true;
}

double rms(const std::vector<float> &x, size_t from = 0) {
  double s = 0.0;
  for (size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / (x.size() - from));
}

// The sounding pitch follows the note, the global and unit detunes and the
// fixed-frequency rule, at every rate and block size.
TEST(ADnote, PitchByPeak) {
  const struct {
    const char *what;
    float freq;
    std::function<void(ADnoteParameters &)> set;
    double hz;
  } cases[] = {
      {"plain 440", 440.0f, [](ADnoteParameters &) {}, 440.0},
      {"plain 261.63", 261.63f, [](ADnoteParameters &) {}, 261.63},
      {"plain 1000", 1000.0f, [](ADnoteParameters &) {}, 1000.0},
      {"global octave up", 440.0f, [](ADnoteParameters &p) { p.global.coarse_detune = 1 << 10; },
       880.0},
      {"global fine +35 cents", 440.0f, [](ADnoteParameters &p) { p.global.detune = 16383; },
       440.0 * std::pow(2.0, 35.0 * 8191.0 / 8192.0 / 1200.0)},
      {"unit two semitones", 440.0f,
       [](ADnoteParameters &p) {
         p.voices[0].detune_type = 3;
         p.voices[0].coarse_detune = 2;
       },
       440.0 * std::pow(2.0, 200.0 / 1200.0)},
      {"unit octave down", 330.0f,
       [](ADnoteParameters &p) { p.voices[0].coarse_detune = 15 << 10; }, 165.0},
      {"fixed, any key", 300.0f,
       [](ADnoteParameters &p) {
         p.voices[0].fixed_freq = 1;
         p.voices[0].fixed_freq_et = 0;
       },
       440.0},
      {"fixed with detune", 300.0f,
       [](ADnoteParameters &p) {
         p.voices[0].fixed_freq = 1;
         p.voices[0].detune_type = 3;
         p.voices[0].coarse_detune = 1024 - 3;  // three steps down
       },
       440.0 * std::pow(2.0, -300.0 / 1200.0)},
  };
  for (const auto &f : formats) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.what);
      Rig rig(f.rate, f.buffer);
      c.set(rig.pars);
      srand(3);
      auto note = rig.note(c.freq);
      const std::vector<float> s = steadysecond(*note);
      EXPECT_NEAR(peakhz(s, 20.0, f.rate / 2.0 - 10.0), c.hz, c.hz * 2e-4);
    }
  }
}

// Two sub-voices without vibrato and with the global bandwidth at its centre
// sound at f * 2^(-s/2400) and f * 2^(s/2400); spread s is 200 cents at 127.
TEST(ADnote, UnisonOfTwoGivesTwoPeaks) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Rig rig(f.rate, f.buffer);
    ADvoiceParams &v = rig.pars.voices[0];
    v.unison_size = 2;
    v.unison_frequency_spread = 127;
    v.unison_vibratto = 0;
    v.unison_stereo_spread = 0;
    srand(4);
    auto note = rig.note(440.0f);
    const std::vector<float> s = steadysecond(*note);
    const double lo = 440.0 * std::pow(2.0, -200.0 / 2400.0);
    const double hi = 440.0 * std::pow(2.0, 200.0 / 2400.0);
    EXPECT_NEAR(peakhz(s, lo - 10, lo + 10), lo, 0.1);
    EXPECT_NEAR(peakhz(s, hi - 10, hi + 10), hi, 0.1);
    const std::vector<double> mag = synthtesting::hannmagnitudes(s);
    EXPECT_LT(level(mag, 440.0), 1e-3 * level(mag, lo));  // nothing at the note itself
    EXPECT_NEAR(level(mag, lo) / level(mag, hi), 1.0, 0.05);
  }
}

// A unison size of 0 plays one sub-voice, exactly as size 1.
TEST(ADnote, UnisonSizeZeroIsOne) {
  Rig a(44100, 256), b(44100, 256);
  b.pars.voices[0].unison_size = 0;
  srand(8);
  auto na = a.note(440.0f);
  srand(8);
  auto nb = b.note(440.0f);
  const Stereo sa = render(*na, 50), sb = render(*nb, 50);
  EXPECT_EQ(sa.left, sb.left);
  EXPECT_EQ(sa.right, sb.right);
}

// Phase or frequency modulation by a modulator of volume 0 reads the carrier
// where the plain oscillator reads it; the fraction is split and joined
// again, so the output agrees to rounding.
TEST(ADnote, ModulationByZeroMatchesPlainOscillator) {
  for (const auto &f : formats) {
    for (int type : {3, 4}) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " type " << type);
      Rig plain(f.rate, f.buffer), mod(f.rate, f.buffer);
      for (Rig *r : {&plain, &mod}) {
        r->pars.voices[0].unison_size = 3;
        r->pars.voices[0].unison_frequency_spread = 90;
      }
      mod.pars.voices[0].fm_enabled = static_cast<unsigned char>(type);
      mod.pars.voices[0].fm_volume = 0;
      srand(11);
      auto a = plain.note(523.25f);
      srand(11);
      auto b = mod.note(523.25f);
      const Stereo sa = render(*a, 200), sb = render(*b, 200);
      double worst = 0.0;
      for (size_t i = 0; i < sa.left.size(); ++i) {
        worst = std::fmax(worst, std::fabs(sa.left[i] - sb.left[i]));
        worst = std::fmax(worst, std::fabs(sa.right[i] - sb.right[i]));
      }
      EXPECT_LT(worst, 1e-6);
      EXPECT_GT(rms(sa.left), 0.05);
    }
  }
}

// Ring modulation of two sines at full modulator volume leaves only the sum
// and difference frequencies.
TEST(ADnote, RingModulationGivesSumAndDifference) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Rig rig(f.rate, f.buffer);
    ADvoiceParams &v = rig.pars.voices[0];
    v.fm_enabled = 2;
    v.fm_volume = 127;
    v.fm_detune_type = 3;
    v.fm_coarse_detune = 7;  // seven semitones above the carrier
    srand(12);
    auto note = rig.note(440.0f);
    const std::vector<float> s = steadysecond(*note);
    const std::vector<double> mag = synthtesting::hannmagnitudes(s);
    const double fm = 440.0 * std::pow(2.0, 700.0 / 1200.0);
    const double diff = level(mag, fm - 440.0), sum = level(mag, fm + 440.0);
    EXPECT_NEAR(diff / sum, 1.0, 0.1);
    EXPECT_LT(level(mag, 440.0), 1e-3 * diff);
    EXPECT_LT(level(mag, fm), 1e-3 * diff);
  }
}

// "delay" 127 is (50 - 1) / 10 = 4.9 s, 844 whole blocks at 44100/256; the
// countdown lets the unit sound from 0-based block 843 on.
TEST(ADnote, DelayedUnitStartsInBlock843) {
  Rig rig(44100, 256);
  rig.pars.voices[0].delay = 127;
  srand(13);
  auto note = rig.note(440.0f);
  EXPECT_EQ(note->unitdelay(0), 844);
  const Stereo s = render(*note, 845);
  double before = 0.0;
  for (int i = 0; i < 843 * 256; ++i)
    before = std::fmax(before, std::fmax(std::fabs(s.left[i]), std::fabs(s.right[i])));
  EXPECT_LT(before, 1e-12);
  double first = 0.0;
  for (int i = 843 * 256; i < 844 * 256; ++i) first = std::fmax(first, std::fabs(s.left[i]));
  EXPECT_GT(first, 0.01);
  EXPECT_EQ(note->unitdelay(0), 0);
}

// The delay is counted down only while it runs: a note that sounds for long
// never takes it below 0 (it would wrap round after 2^31 blocks).
TEST(ADnote, DelayCountdownStopsAtZero) {
  Rig rig(48000, 64);
  rig.pars.voices[0].delay = 3;
  rig.pars.voices[1].enabled = 1;  // delay 0
  srand(14);
  auto note = rig.note(440.0f);
  const int start = note->unitdelay(0);
  ASSERT_GT(start, 0);
  render(*note, start + 100);
  EXPECT_EQ(note->unitdelay(0), 0);
  EXPECT_EQ(note->unitdelay(1), 0);
}

// A legato restart re-initialises the delay, so the unit waits again.
TEST(ADnote, LegatoRestartDelaysAgain) {
  Rig rig(44100, 256);
  rig.pars.voices[0].delay = 100;
  srand(15);
  auto note = rig.note(440.0f, 1.0f, 69, true);
  const int full = note->unitdelay(0);
  render(*note, 20);
  EXPECT_EQ(note->unitdelay(0), full - 20);
  note->retrigger(660.0f, 1.0f, 0, 76, true);  // the silent partner fades in at once
  EXPECT_EQ(note->unitdelay(0), full);
}

// The same seed gives the same output, bit for bit, for an instrument that
// draws many random numbers (unison, random pans and phases, noise, LFOs).
TEST(ADnote, SameSeedSameOutput) {
  auto setup = [](ADnoteParameters &p) {
    p.global.panning = 0;
    for (int n = 0; n < 4; ++n) {
      ADvoiceParams &v = p.voices[n];
      v.enabled = 1;
      v.unison_size = static_cast<unsigned char>(1 + 2 * n);
      v.unison_invert_phase = 1;
      v.panning = 0;
      v.amp_lfo_enabled = 1;
      v.amp_lfo->Pstartphase = 0;
      v.amp_lfo->Prandomness = 90;
    }
    p.voices[2].type = 1;
    p.voices[3].fm_enabled = 4;
  };
  Rig a(44100, 256), b(44100, 256);
  setup(a.pars);
  setup(b.pars);
  // Each note draws at construction and in its blocks (the noise unit).
  srand(99);
  auto na = a.note(330.0f, 0.7f);
  const Stereo sa = render(*na, 100);
  srand(99);
  auto nb = b.note(330.0f, 0.7f);
  const Stereo sb = render(*nb, 100);
  EXPECT_EQ(sa.left, sb.left);
  EXPECT_EQ(sa.right, sb.right);
  EXPECT_GT(rms(sa.left), 0.01);
}

// In mono the right channel is the left one before the pan: the global pan
// then scales left by p and right by 1 - p; phase inversion has no effect.
TEST(ADnote, MonoChannelsDifferOnlyByPan) {
  Rig rig(44100, 256), inverted(44100, 256);
  for (Rig *r : {&rig, &inverted}) {
    r->pars.global.stereo = 0;
    r->pars.global.panning = 32;  // p = 0.25
    r->pars.voices[0].unison_size = 3;
  }
  inverted.pars.voices[0].unison_invert_phase = 3;
  srand(16);
  auto note = rig.note(440.0f);
  srand(16);
  auto inv = inverted.note(440.0f);
  const Stereo s = render(*note, 60), t = render(*inv, 60);
  for (size_t i = 20 * 256; i < s.left.size(); ++i)
    if (std::fabs(s.left[i]) > 1e-3) {
      ASSERT_NEAR(s.right[i] / s.left[i], 3.0, 1e-4) << i;
    }
  EXPECT_EQ(s.left, t.left);
  EXPECT_EQ(s.right, t.right);
}

// A unit amplitude that rises by more than 0.25 in one block keeps the old
// level but for the last 10 samples; a smaller rise ramps over the block.
TEST(ADnote, UnitAmplitudeJumpsAtTheEndOfTheBlock) {
  for (int top : {127, 20}) {
    SCOPED_TRACE(top);
    Rig rig(44100, 256);
    ADvoiceParams &v = rig.pars.voices[0];
    v.amp_envelope_enabled = 1;
    // Linear: 0, 0 and then the top value, one block per segment. The note
    // start discards one value and takes the next, so block 0 moves 0 to top.
    EnvelopeParams &e = *v.amp_envelope;
    e.Pfreemode = 1;
    e.Plinearenvelope = 1;
    e.Penvpoints = 4;
    e.Penvsustain = 3;
    e.Penvval[0] = 0;
    e.Penvval[1] = 0;
    e.Penvval[2] = static_cast<unsigned char>(top);
    e.Penvval[3] = 0;
    e.Penvdt[1] = e.Penvdt[2] = e.Penvdt[3] = 0;
    srand(17);
    auto note = rig.note(440.0f);
    const Stereo s = render(*note, 1);
    double early = 0.0;
    for (int i = 20; i < 246; ++i) early = std::fmax(early, std::fabs(s.left[i]));
    if (top == 127)
      EXPECT_LT(early, 1e-12);
    else
      EXPECT_GT(early, 1e-3);
  }
}

// A unit whose amplitude envelope ends fades out and is freed while the note
// plays on; the note ends with its global amplitude envelope.
TEST(ADnote, UnitAndNoteEndWithTheirEnvelopes) {
  Rig rig(11025, 256);
  rig.pars.voices[1].enabled = 1;
  rig.pars.voices[1].amp_envelope_enabled = 1;
  rig.pars.voices[1].amp_envelope->initamplitude(0, 10, 0, 10);  // decays to 0, no hold
  rig.pars.voices[1].amp_envelope->Penvsustain = 0;
  srand(18);
  auto note = rig.note(440.0f);
  render(*note, 100);
  EXPECT_FALSE(note->isfinished());
  note->startrelease();
  int blocks = 0;
  std::vector<float> l(256), r(256);
  while (!note->isfinished() && blocks < 10000) {
    EXPECT_EQ(note->synthesize(l.data(), r.data()), 1);
    ++blocks;
  }
  EXPECT_TRUE(note->isfinished());
  // Called once more, the note answers 0 with the denormal block.
  EXPECT_EQ(note->synthesize(l.data(), r.data()), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(l[i], denormalkillbuf[i]);
}

// A render allocates nothing: default, unison 8, four FM units, every
// modulation kind, noise, unit filters, and the legato pair through its
// internal restarts.
TEST(ADnote, BlockRenderAllocatesNothing) {
  const std::function<void(ADnoteParameters &)> setups[] = {
      [](ADnoteParameters &) {},
      [](ADnoteParameters &p) { p.voices[0].unison_size = 8; },
      [](ADnoteParameters &p) {
        for (int n = 0; n < 4; ++n) {
          p.voices[n].enabled = 1;
          p.voices[n].fm_enabled = 4;
        }
      },
      [](ADnoteParameters &p) {
        for (int n = 0; n < 8; ++n) {
          ADvoiceParams &v = p.voices[n];
          v.enabled = 1;
          v.fm_enabled = static_cast<unsigned char>(n % 6);
          v.input_voice = static_cast<short>(n % 3 == 0 ? -1 : n - 1);
          v.type = n == 7;
          v.filter_enabled = 1;
          v.filter_envelope_enabled = 1;
          v.filter_lfo_enabled = 1;
          v.amp_envelope_enabled = 1;
          v.freq_envelope_enabled = 1;
          v.freq_lfo_enabled = 1;
          v.fm_freq_envelope_enabled = 1;
          v.fm_amp_envelope_enabled = 1;
          v.filter_bypass = n % 2;
        }
        p.global.punch_strength = 90;
      },
  };
  for (const auto &setup : setups) {
    for (bool legato : {false, true}) {
      Rig rig(44100, 256);
      setup(rig.pars);
      srand(19);
      auto note = rig.note(440.0f, 0.9f);
      auto partner = rig.note(440.0f, 0.9f, 69, true);
      std::vector<float> l(256), r(256);
      note->synthesize(l.data(), r.data());  // the oscillators' spectra are prepared
      if (legato) {
        note->retrigger(660.0f, 0.9f, 0, 76, true);
        partner->retrigger(660.0f, 0.9f, 0, 76, true);
      }
      if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation count here";
      for (int b = 0; b < 40; ++b) {
        note->synthesize(l.data(), r.data());
        partner->synthesize(l.data(), r.data());
      }
      EXPECT_EQ(testsupport::stopallocationcount(), 0);
    }
  }
}

// ---- The single-unit loop -----------------------------------------------------

// The bit patterns of a render: -0 and 0, and NaNs, count as different here.
std::vector<uint32_t> bits(const std::vector<float> &x) {
  std::vector<uint32_t> b(x.size());
  if (!x.empty()) std::memcpy(b.data(), x.data(), x.size() * sizeof(float));
  return b;
}

struct Played {
  Stereo note, partner;
  bool looped;
};

// A note and its silent legato partner: attack, a legato restart through
// the cross-fade, a release and blocks until both have ended.
Played playlegato(int rate, int buffer, const std::function<void(ADnoteParameters &)> &setup,
                  bool loop) {
  srand(31);  // the parameters draw too (the formant vowels)
  Rig rig(rate, buffer);
  setup(rig.pars);
  srand(32);
  auto note = rig.note(330.0f, 0.8f);
  auto partner = rig.note(330.0f, 0.8f, 69, true);
  note->setsingleunitloop(loop);
  partner->setsingleunitloop(loop);
  Played p;
  auto play = [&](int blocks) {
    const Stereo a = render(*note, blocks), b = render(*partner, blocks);
    p.note.left.insert(p.note.left.end(), a.left.begin(), a.left.end());
    p.note.right.insert(p.note.right.end(), a.right.begin(), a.right.end());
    p.partner.left.insert(p.partner.left.end(), b.left.begin(), b.left.end());
    p.partner.right.insert(p.partner.right.end(), b.right.begin(), b.right.end());
  };
  play(40);
  note->retrigger(495.0f, 0.6f, 0, 76, true);
  partner->retrigger(495.0f, 0.6f, 0, 76, true);
  play(60);
  note->startrelease();
  partner->startrelease();
  for (int b = 0; b < 4000 && !(note->isfinished() && partner->isfinished()); b += 20) play(20);
  EXPECT_TRUE(note->isfinished());
  p.looped = note->singleunitused() || partner->singleunitused();
  return p;
}

// A note whose only sounding unit is one plain sub-voice without its own
// filter renders that unit inside the global filter's loop: the same bits as
// the general render, at every format, for filters of every category and
// type (the loop runs where the analog filter takes it), with the legato
// cross-fade, filter jumps (cross-fade blocks of the filter), amplitude
// ramps and jumps, punch, a release, and units that join later.
TEST(ADnote, SingleUnitLoopGivesTheBitsOfTheGeneralRender) {
  struct Case {
    std::string name;
    std::function<void(ADnoteParameters &)> setup;
    bool loops;  // some block takes the loop
  };
  std::vector<Case> cases = {
      {"default", [](ADnoteParameters &) {}, true},
      {"mono", [](ADnoteParameters &p) { p.global.stereo = 0; }, true},
      {"unison", [](ADnoteParameters &p) { p.voices[0].unison_size = 3; }, false},
      {"noise", [](ADnoteParameters &p) { p.voices[0].type = 1; }, false},
      {"formant", [](ADnoteParameters &p) { p.global.filter->category = 1; }, false},
      {"state variable", [](ADnoteParameters &p) { p.global.filter->category = 2; }, false},
      {"moving amplitude, filter and pitch",
       [](ADnoteParameters &p) {
         p.global.amp_lfo->Pintensity = 90;
         p.global.filter_lfo->Pintensity = 100;
         p.global.freq_lfo->Pintensity = 60;
         p.voices[0].amp_envelope_enabled = 1;
         p.voices[0].amp_lfo_enabled = 1;
       },
       true},
      {"unit amplitude jumps",
       [](ADnoteParameters &p) {
         ADvoiceParams &v = p.voices[0];
         v.amp_envelope_enabled = 1;
         EnvelopeParams &e = *v.amp_envelope;
         e.Pfreemode = 1;
         e.Plinearenvelope = 1;
         // Linear, one block per segment: a jump, a ramp down, a ramp up, then held.
         e.Penvpoints = 6;
         e.Penvsustain = 4;
         const unsigned char vals[6] = {0, 0, 127, 5, 120, 0};
         for (int i = 0; i < 6; ++i) {
           e.Penvval[i] = vals[i];
           e.Penvdt[i] = 0;
         }
       },
       true},
      {"filter jumps",
       [](ADnoteParameters &p) {
         p.global.filter->freq = 30;
         EnvelopeParams &e = *p.global.filter_envelope;
         e.PA_val = 127;
         e.PA_dt = 0;
         e.PD_val = 0;
         e.PD_dt = 20;
       },
       true},
      {"punch and pan",
       [](ADnoteParameters &p) {
         p.global.punch_strength = 100;
         p.global.panning = 0;
         p.voices[0].panning = 0;
         p.voices[0].volume_minus = 1;
       },
       true},
      {"off-centre unit", [](ADnoteParameters &p) { p.voices[0].panning = 30; }, true},
      // A panned unit joins the centred one and ends: the filter channels
      // differ from then on.
      {"unit joins later and ends",
       [](ADnoteParameters &p) {
         ADvoiceParams &v = p.voices[1];
         v.enabled = 1;
         v.delay = 20;
         v.panning = 20;
         v.amp_envelope_enabled = 1;
         v.amp_envelope->initamplitude(0, 10, 0, 10);
         v.amp_envelope->Penvsustain = 0;
       },
       true},
      {"bypass", [](ADnoteParameters &p) { p.voices[0].filter_bypass = 1; }, false},
  };
  for (int type = 0; type <= 8; ++type)
    for (int stages : {0, 2}) {
      // A cascade takes the general render.
      cases.push_back({"analog type " + std::to_string(type) + " stages " + std::to_string(stages),
                       [=](ADnoteParameters &p) {
                         p.global.filter->type = static_cast<unsigned char>(type);
                         p.global.filter->stages = static_cast<unsigned char>(stages);
                         p.global.filter->gain = 80;  // an output gain, or the shelf's gain
                         p.global.stereo = static_cast<unsigned char>(type % 2);
                       },
                       stages == 0});
    }
  for (const auto &f : formats) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.name);
      const Played loop = playlegato(f.rate, f.buffer, c.setup, true);
      const Played general = playlegato(f.rate, f.buffer, c.setup, false);
      EXPECT_FALSE(general.looped);
      EXPECT_EQ(loop.looped, c.loops);
      EXPECT_GT(rms(loop.note.left), 1e-6);  // not the denormal noise alone
      EXPECT_EQ(bits(loop.note.left), bits(general.note.left));
      EXPECT_EQ(bits(loop.note.right), bits(general.note.right));
      EXPECT_EQ(bits(loop.partner.left), bits(general.partner.left));
      EXPECT_EQ(bits(loop.partner.right), bits(general.partner.right));
    }
  }
}

// ---- Stored instruments with settings far out --------------------------------

// A phase modulator with volume and damping 127 at a low pitch moves the read
// position by about 1e12 table samples: far beyond the int range. The
// position is reduced to the table, so the modulation still sounds (it is
// not lost to a saturated conversion) and the output stays finite.
TEST(ADnote, PhaseModulationFarBeyondTheIntRange) {
  Rig plain(44100, 256), mod(44100, 256);
  mod.pars.voices[0].fm_enabled = 3;
  mod.pars.voices[0].fm_volume = 127;
  mod.pars.voices[0].fm_volume_damp = 127;
  srand(20);
  auto a = plain.note(1.0f);
  srand(20);
  auto b = mod.note(1.0f);
  const Stereo sa = render(*a, 300), sb = render(*b, 300);
  ASSERT_TRUE(allfinite(sb));
  std::vector<float> diff(sa.left.size());
  for (size_t i = 0; i < diff.size(); ++i) diff[i] = sb.left[i] - sa.left[i];
  EXPECT_GT(rms(diff, 100 * 256), 0.3 * rms(sa.left, 100 * 256));
}

// Frequency modulation with an infinite modulator volume (detune type 4 with
// the most downward coarse steps takes the unit's pitch to 0): the running
// sum is not finite and is written back as 0, so the note stays finite, and
// once a legato restart (after the instrument was edited) brings the volume
// back to a finite value the modulation sounds again instead of staying
// lost behind a NaN sum.
TEST(ADnote, FrequencyModulationSumRecoversFromNonFinite) {
  Rig rig(44100, 256);
  ADvoiceParams &v = rig.pars.voices[0];
  v.fm_enabled = 4;
  v.fm_volume = 80;
  v.fm_volume_damp = 127;
  v.fm_detune_type = 3;
  v.fm_coarse_detune = 7;  // modulator a fifth above the carrier
  v.detune_type = 4;
  v.coarse_detune = (8 << 10) | 513;  // octave -8, 511 fifths down
  srand(21);
  auto note = rig.note(440.0f, 1.0f, 69, true);  // a silent partner renders all the same
  ASSERT_TRUE(allfinite(render(*note, 20)));
  v.detune_type = 0;
  v.coarse_detune = 0;
  note->retrigger(440.0f, 1.0f, 0, 69, true);
  render(*note, 40);
  const Stereo s = render(*note, 44100 / 256 + 1);
  ASSERT_TRUE(allfinite(s));
  std::vector<float> second(s.left.begin(), s.left.begin() + 44100);
  const std::vector<double> mag = synthtesting::magnitudes(second);
  double all = 0.0, carrier = 0.0;
  for (size_t k = 1; k < mag.size(); ++k) {
    all += mag[k] * mag[k];
    if (k >= 435 && k <= 445) carrier += mag[k] * mag[k];
  }
  EXPECT_LT(carrier, 0.5 * all);  // a plain sine would have it all there
}

// Detune type 4 with many upward coarse steps gives an infinite unit pitch;
// with unison spread 200 cents and the global bandwidth at 127 one
// sub-voice's ratio is negative, so its step is minus infinity: it counts as
// 0, and the note stays finite.
TEST(ADnote, InfiniteNegativeStepCountsAsZero) {
  Rig rig(44100, 256);
  rig.pars.global.bandwidth = 127;
  ADvoiceParams &v = rig.pars.voices[0];
  v.unison_size = 2;
  v.unison_frequency_spread = 127;
  v.unison_vibratto = 0;
  v.detune_type = 4;
  v.coarse_detune = (7 << 10) | 511;
  srand(22);
  auto note = rig.note(440.0f);
  ASSERT_LT(rig.pars.bandwidthfactor() * (std::pow(2.0, -100.0 / 1200.0) - 1.0), -1.0);
  EXPECT_TRUE(allfinite(render(*note, 200)));
}

// Every kind of unit with settings at their limits, over rates and pitches,
// with releases and legato restarts: finite output throughout (the sanitizer
// build checks every float division by zero and conversion too).
TEST(ADnote, ExtremeSettingsSweep) {
  const float freqs[] = {0.01f, 8.0f, 440.0f, 12000.0f, 30000.0f};
  for (const auto &f : formats) {
    for (int variant = 0; variant < 4; ++variant) {
      for (float freq : freqs) {
        SCOPED_TRACE(testing::Message()
                     << f.rate << "/" << f.buffer << " variant " << variant << " freq " << freq);
        Rig rig(f.rate, f.buffer);
        ADnoteParameters &p = rig.pars;
        const unsigned char hi = variant % 2 ? 127 : 0;
        p.global.bandwidth = hi;
        p.global.volume = 127;
        p.global.punch_strength = 127;
        p.global.punch_time = hi;
        p.global.punch_stretch = 127;
        p.global.detune_type = static_cast<unsigned char>(1 + variant);
        p.global.coarse_detune = variant < 2 ? 0x1fff : 0x2001;
        p.global.filter->category = static_cast<unsigned char>(variant % 3);
        p.global.filter->q = 127;
        p.global.freq_envelope->PA_val = hi;
        p.global.freq_lfo->Pintensity = 127;
        p.global.freq_lfo->Pfreq = 1.0f;
        p.global.freq_lfo->Pfreqrand = 127;
        p.global.amp_lfo->Pintensity = 127;
        p.global.amp_envelope->Penvstretch = 127;
        for (int n = 0; n < NUM_VOICES; ++n) {
          ADvoiceParams &v = p.voices[n];
          v.enabled = 1;
          v.unison_size = static_cast<unsigned char>(n % 2 ? 50 : 1 + n);
          v.unison_frequency_spread = 127;
          v.unison_stereo_spread = hi;
          v.unison_vibratto = 127;
          v.unison_vibratto_speed = hi;
          v.unison_invert_phase = static_cast<unsigned char>(n % 4);
          v.type = n == 6;
          v.delay = static_cast<unsigned char>(n == 5 ? 10 : 0);
          v.fm_enabled = static_cast<unsigned char>((n + variant) % 7);
          v.input_voice = static_cast<short>(n % 2 ? n - 1 : -1);
          v.ext_fm_oscil = static_cast<short>(n > 2 ? 1 : -1);
          v.ext_oscil = static_cast<short>(n > 3 ? 2 : -1);
          v.fm_volume = 127;
          v.fm_volume_damp = hi;
          v.fm_detune_type = static_cast<unsigned char>(variant);
          v.fm_coarse_detune = 0x1ff;
          v.detune_type = static_cast<unsigned char>(4 - variant);
          v.coarse_detune = static_cast<unsigned short>(n % 2 ? 0x21ff : 0x1e01);
          v.detune = hi ? 16383 : 0;
          v.fixed_freq = n == 4;
          v.fixed_freq_et = 127;
          v.volume_minus = n % 2;
          v.filter_enabled = 1;
          v.filter->category = static_cast<unsigned char>(n % 3);
          v.filter->q = 127;
          v.filter->freq = hi;
          v.filter_envelope_enabled = 1;
          v.filter_lfo_enabled = 1;
          v.amp_envelope_enabled = 1;
          v.amp_lfo_enabled = 1;
          v.freq_envelope_enabled = 1;
          v.freq_lfo_enabled = 1;
          v.fm_freq_envelope_enabled = 1;
          v.fm_amp_envelope_enabled = 1;
          v.filter_bypass = n % 2;
          v.oscil->Padaptiveharmonics = static_cast<unsigned char>(n % 3);
          v.fm_oscil->Padaptiveharmonics = static_cast<unsigned char>(n % 2);
        }
        srand(static_cast<unsigned>(23 + variant));
        rig.ctl.setbandwidth(127);
        rig.ctl.setmodwheel(127);
        rig.ctl.setfmamp(127);
        rig.ctl.setpitchwheel(8191);
        auto note = rig.note(freq, variant == 3 ? 0.0f : 1.0f, 60 + 20 * variant);
        auto partner = rig.note(freq, 1.0f, 60, true);
        Stereo s = render(*note, 8);
        ASSERT_TRUE(allfinite(s));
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

// ---- Modulation depths ------------------------------------------------------

// A unit of one sine carrier at 440 Hz and a sine modulator seven semitones
// above, through no global filter, with modulation kind "fm_enabled" type and
// modulator volume w.
void modulatedunit(ADnoteParameters &p, int type, int w) {
  ADvoiceParams &v = p.voices[0];
  v.filter_bypass = 1;
  v.fm_enabled = static_cast<unsigned char>(type);
  v.fm_volume = static_cast<unsigned char>(w);
  v.fm_detune_type = 3;
  v.fm_coarse_detune = 7;
}

const double carrierhz = 330.0;
const double modulatorhz = carrierhz * std::pow(2.0, 700.0 / 1200.0);

// Morph mixes the carrier c and the modulator m of each sample as
// c (1 - e) + e m, e the modulator amplitude: volume / 127 times the damping
// min(1, (440 / f)^(D / 64 - 1)) (D "volume_damp", f the note) and the FM amp
// controller's factor, held to at most 1, ramped linearly over the block in
// which it changes. The notes of volume 0 (the carrier alone) and 127 (the
// modulator alone) give c and m; everything after the mix is linear, so each
// other note is their mix sample by sample.
TEST(ADnote, MorphMixWeightsSampleBySample) {
  const struct {
    const char *what;
    int volume;
    float factor;    // the controller's factor at note start
    int change;      // the block in which the controller moves, or -1
    int controller;  // its new value
    int damp;
  } cases[] = {
      {"quarter", 32, 1.0f, -1, 0, 64},
      {"half, controller down", 64, 1.0f, 5, 40, 64},
      {"most, controller off", 100, 1.0f, 3, 0, 64},
      {"held to 1", 100, 1.5f, -1, 0, 64},
      {"damped", 64, 1.0f, -1, 0, 32},
      {"damping held to 1", 90, 1.0f, -1, 0, 100},
  };
  for (const auto &f : formats) {
    const int n = f.buffer;
    const int blocks = 12;
    auto play = [&](int volume, float factor, int change, int controller, int damp) {
      Rig rig(f.rate, f.buffer);
      modulatedunit(rig.pars, 1, volume);
      rig.pars.voices[0].fm_volume_damp = static_cast<unsigned char>(damp);
      rig.ctl.fmamp.factor = factor;
      srand(60);
      auto note = rig.note(static_cast<float>(carrierhz));
      Stereo out = render(*note, change < 0 ? blocks : change);
      if (change >= 0) {
        rig.ctl.setfmamp(controller);
        const Stereo rest = render(*note, blocks - change);
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
      }
      return out;
    };
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    const Stereo carrier = play(0, 1.0f, -1, 0, 64), modulator = play(127, 1.0f, -1, 0, 64);
    {
      // The two references are what they stand for.
      Rig rig(f.rate, f.buffer);
      for (int w : {0, 127}) {
        modulatedunit(rig.pars, 1, w);
        srand(60);
        auto note = rig.note(static_cast<float>(carrierhz));
        const std::vector<float> s = steadysecond(*note);
        const double c = synthtesting::toneamplitude(s, carrierhz, f.rate);
        const double m = synthtesting::toneamplitude(s, modulatorhz, f.rate);
        EXPECT_GT(w ? m : c, 0.05);
        EXPECT_LT(w ? c : m, 1e-4 * (w ? m : c));
      }
    }
    double peak = 0.0;
    for (float x : carrier.left) peak = std::fmax(peak, std::fabs(x));
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      const Stereo s = play(c.volume, c.factor, c.change, c.controller, c.damp);
      const double damping = std::fmin(1.0, std::pow(440.0 / carrierhz, c.damp / 64.0 - 1.0));
      const float volume = static_cast<float>(c.volume / 127.0 * damping);
      const float before = std::fmin(volume * c.factor, 1.0f);
      const float after = c.change < 0
                              ? before
                              : std::fmin(volume * static_cast<float>(c.controller / 127.0), 1.0f);
      // Block 0 is faded in by its own zero crossings: compared only where the
      // mix is the modulator alone throughout.
      const int first = before == 1.0f && c.change < 0 ? 0 : 1;
      double worst = 0.0;
      for (int b = first; b < blocks; ++b) {
        for (int i = 0; i < n; ++i) {
          double e = b < c.change || c.change < 0 ? before : after;
          if (b == c.change) e = before + (after - before) * static_cast<double>(i) / n;
          const size_t j = static_cast<size_t>(b) * n + i;
          worst = std::fmax(
              worst, std::fabs(s.left[j] - ((1.0 - e) * carrier.left[j] + e * modulator.left[j])));
          worst = std::fmax(worst, std::fabs(s.right[j] - ((1.0 - e) * carrier.right[j] +
                                                           e * modulator.right[j])));
        }
      }
      EXPECT_LT(worst, 1e-5 * peak);
    }
  }
}

// J_n(x) of the first kind by its power series; the terms fall fast for x of
// a few units.
double besselj(int order, double x) {
  const int n = order < 0 ? -order : order;
  double term = 1.0;
  for (int k = 1; k <= n; ++k) term *= x / 2.0 / k;
  double sum = 0.0;
  for (int m = 0; m < 40; ++m) {
    sum += term;
    term *= -(x / 2.0) * (x / 2.0) / ((m + 1.0) * (m + 1.0 + n));
  }
  return order < 0 && n % 2 ? -sum : sum;
}

// A sine modulator of amplitude e A (e the modulator volume, A the table's
// amplitude) moves the carrier's read position by T 2^-18 table samples per
// unit: phase modulation by the signal itself, so the index is 2 pi 2^-18 e
// A; frequency modulation by its running sum scaled by 44100 / rate, whose
// sine has the amplitude 1 / (2 sin(pi fm / rate)) of the signal's, so the
// index, 2 pi 2^-18 e A 44100 / (rate 2 sin(pi fm / rate)), is nearly the
// same at every rate. The sidebands at fc + k fm then stand to the carrier
// as |J_k| / |J_0| of that index. e = (e^(volume / 127 x 14.71280603) - 1) x
// 4 q v, with the damping q = (440 / f)^(D / 64) for phase and
// (440 / f)^(D / 64 - 1) for frequency modulation (D "volume_damp", f the
// note) and v the velocity curve of the modulator's sensing.
// The amplitude of the default oscillator's table rendered for freq: its one
// harmonic by a DFT.
double tableamplitude(RealFFT &fft, float freq = 440.0f) {
  const double pi = 3.14159265358979323846;
  OscilGen sine(&fft, nullptr);
  std::vector<float> table(OSCIL_SIZE);
  sine.renderplain(table.data(), freq);
  double re = 0.0, im = 0.0;
  for (int i = 0; i < OSCIL_SIZE; ++i) {
    re += table[i] * std::cos(2.0 * pi * i / OSCIL_SIZE);
    im += table[i] * std::sin(2.0 * pi * i / OSCIL_SIZE);
  }
  return 2.0 * std::hypot(re, im) / OSCIL_SIZE;
}

TEST(ADnote, ModulationIndexBySidebands) {
  const struct {
    int type, volume;
    double note;
    int damp;
    float velocity;
    int sensing;
  } cases[] = {{3, 86, 440.0, 64, 1.0f, 64}, {4, 67, 440.0, 64, 1.0f, 64},
               {4, 62, 440.0, 64, 1.0f, 64}, {3, 80, 220.0, 64, 1.0f, 64},
               {4, 58, 220.0, 96, 1.0f, 64}, {4, 72, 880.0, 32, 0.8f, 90},
               {3, 96, 440.0, 64, 0.6f, 40}};
  const double pi = 3.14159265358979323846;
  for (const auto &f : formats) {
    Engine engine(f.rate, f.buffer);
    RealFFT fft(OSCIL_SIZE);
    // The modulator's settings.
    const double amplitude = tableamplitude(fft, 1.0f);
    ASSERT_GT(amplitude, 0.1);
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " type " << c.type
                                      << " volume " << c.volume << " note " << c.note);
      Rig rig(f.rate, f.buffer);
      modulatedunit(rig.pars, c.type, c.volume);
      rig.pars.voices[0].fm_volume_damp = static_cast<unsigned char>(c.damp);
      rig.pars.voices[0].fm_velocity_sensing = static_cast<unsigned char>(c.sensing);
      const double fm = c.note * std::pow(2.0, 700.0 / 1200.0);
      const double q = std::pow(440.0 / c.note, c.damp / 64.0 - (c.type == 4 ? 1.0 : 0.0));
      const double curve =
          c.velocity > 0.99f ? 1.0 : std::pow(c.velocity, std::pow(8.0, (64 - c.sensing) / 64.0));
      const double e = (std::exp(c.volume / 127.0 * 14.71280603) - 1.0) * 4.0 * q * curve;
      double index = 2.0 * pi * e * amplitude / 262144.0;
      if (c.type == 4) index *= 44100.0 / f.rate / (2.0 * std::sin(pi * fm / f.rate));
      ASSERT_GT(index, 0.5);
      ASSERT_LT(index, 2.0);
      srand(61);
      auto note = rig.note(static_cast<float>(c.note), c.velocity);
      const std::vector<float> s = steadysecond(*note);
      const double centre = synthtesting::toneamplitude(s, c.note, f.rate);
      ASSERT_GT(centre, 0.01);
      for (int k : {-3, -2, -1, 1, 2, 3}) {
        SCOPED_TRACE(k);
        const double hz = std::fabs(c.note + k * fm);
        const double expected = std::fabs(besselj(k, index) / besselj(0, index));
        EXPECT_NEAR(synthtesting::toneamplitude(s, hz, f.rate) / centre, expected,
                    1e-3 * expected + 1e-5);
      }
    }
  }
}

// ---- Gains, pans and draws ---------------------------------------------------

// Half a second of both channels after a quarter second of start.
Stereo steadyhalf(ADnote &note) {
  const int n = SOUND_BUFFER_SIZE;
  render(note, SAMPLE_RATE / 4 / n);
  Stereo s = render(note, SAMPLE_RATE / 2 / n + 1);
  s.left.resize(SAMPLE_RATE / 2);
  s.right.resize(SAMPLE_RATE / 2);
  return s;
}

// The velocity curve of a sensing byte: 1 at sensing 127 or full velocity,
// else velocity^(8^((64 - sensing) / 64)).
double curve(float velocity, int sensing) {
  if (sensing == 127 || velocity > 0.99f) return 1.0;
  return std::pow(velocity, std::pow(8.0, (64 - sensing) / 64.0));
}

struct Gains {
  double left, right;
};

// The closed gains of one unit of the defaults routed around the global
// filter: the note's 4 x 0.1^(3 (1 - V / 96)) and the unit's
// 0.1^(3 (1 - v / 127)), each times its velocity curve; pans P / 128 with
// the left gain p and the right one 1 - p, the unit's doubled in stereo.
struct GainCase {
  const char *what;
  int volume, panning, sensing;              // global
  int unitvolume, unitpanning, unitsensing;  // unit 0
  float velocity;
  int stereo;
};

Gains closedgains(const GainCase &c) {
  const double note =
      4.0 * std::pow(0.1, 3.0 * (1.0 - c.volume / 96.0)) * curve(c.velocity, c.sensing);
  const double unit =
      std::pow(0.1, 3.0 * (1.0 - c.unitvolume / 127.0)) * curve(c.velocity, c.unitsensing);
  const double p = c.panning / 128.0, q = c.unitpanning / 128.0;
  if (!c.stereo) return {note * p * unit, note * (1.0 - p) * unit};
  return {note * p * unit * q * 2.0, note * (1.0 - p) * unit * (1.0 - q) * 2.0};
}

void setgains(ADnoteParameters &pars, const GainCase &c) {
  pars.global.volume = static_cast<unsigned char>(c.volume);
  pars.global.panning = static_cast<unsigned char>(c.panning);
  pars.global.amp_velocity_sensing = static_cast<unsigned char>(c.sensing);
  pars.global.stereo = static_cast<unsigned char>(c.stereo);
  ADvoiceParams &v = pars.voices[0];
  v.volume = static_cast<unsigned char>(c.unitvolume);
  v.panning = static_cast<unsigned char>(c.unitpanning);
  v.velocity_sensing = static_cast<unsigned char>(c.unitsensing);
  v.filter_bypass = 1;
}

const GainCase gaincases[] = {
    {"defaults", 90, 64, 64, 100, 64, 127, 1.0f, 1},
    {"global left, unit right", 96, 32, 64, 127, 100, 127, 1.0f, 1},
    {"global right, unit left", 60, 100, 64, 80, 20, 127, 1.0f, 1},
    {"unit hard left", 90, 64, 64, 100, 127, 127, 1.0f, 1},
    {"soft, sensed", 90, 64, 100, 110, 50, 40, 0.6f, 1},
    {"soft, unit insensitive", 80, 64, 30, 100, 64, 127, 0.5f, 1},
    {"mono", 90, 40, 64, 90, 20, 127, 1.0f, 0},
};

// A sine unit sounds at the table's amplitude times the closed gains in each
// channel, measured by a DFT at its frequency; a unit of "volume_minus" and
// otherwise the same settings cancels it exactly.
TEST(ADnote, VolumeAndPanGains) {
  for (const auto &f : formats) {
    for (const GainCase &c : gaincases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.what);
      Rig rig(f.rate, f.buffer);
      const double a = tableamplitude(rig.fft);
      setgains(rig.pars, c);
      srand(70);
      auto note = rig.note(440.0f, c.velocity);
      const int n = SOUND_BUFFER_SIZE;
      render(*note, SAMPLE_RATE / 4 / n);
      Stereo s = render(*note, SAMPLE_RATE / n + 1);
      s.left.resize(SAMPLE_RATE);
      s.right.resize(SAMPLE_RATE);
      const Gains g = closedgains(c);
      EXPECT_NEAR(synthtesting::toneamplitude(s.left, 440.0, f.rate), a * g.left, 1e-4 * a);
      EXPECT_NEAR(synthtesting::toneamplitude(s.right, 440.0, f.rate), a * g.right, 1e-4 * a);

      // The same unit twice, the second with its sign inverted.
      Rig twins(f.rate, f.buffer);
      setgains(twins.pars, c);
      ADvoiceParams &v0 = twins.pars.voices[0], &v1 = twins.pars.voices[1];
      v1.enabled = 1;
      v1.volume = v0.volume;
      v1.panning = v0.panning;
      v1.velocity_sensing = v0.velocity_sensing;
      v1.filter_bypass = 1;
      v1.volume_minus = 1;
      srand(70);
      auto pair = twins.note(440.0f, c.velocity);
      const Stereo t = render(*pair, 20);
      EXPECT_LT(rms(t.left, 256), 1e-9);
      EXPECT_LT(rms(t.right, 256), 1e-9);
    }
  }
}

// A pan of "panning" 0 is a draw, so the channels stand as p to 1 - p: the
// note's is the first after the seed (none of the defaults draws before
// it), each unit's comes after the draws of construction; over seeds they
// spread over 0..1.
TEST(ADnote, RandomPans) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    std::vector<double> unitpans;
    for (unsigned seed = 80; seed < 96; ++seed) {
      for (int which : {0, 1}) {
        Rig rig(f.rate, f.buffer);
        rig.pars.voices[0].filter_bypass = 1;
        if (which == 0)
          rig.pars.global.panning = 0;
        else
          rig.pars.voices[0].panning = 0;
        srand(seed);
        double drawn = rnd();
        if (which == 1) {
          // The unit's pan is drawn at note set-up. Before it: the carrier's
          // seed, three vibrato draws, the table's seed, and the table's
          // render, which draws twice and goes on from the second draw plus
          // 1; then one draw after the sub-voices, the seeds of units 1..7
          // and two draws of each of the note's three LFOs.
          srand(seed);
          for (int d = 0; d < 6; ++d) std::rand();
          srand(static_cast<unsigned>(std::rand()) + 1u);
          for (int d = 0; d < 8 + 6; ++d) std::rand();
          drawn = rnd();
        }
        srand(seed);
        auto note = rig.note(440.0f);
        const Stereo s = steadyhalf(*note);
        const double pan = rms(s.left) / (rms(s.left) + rms(s.right));
        EXPECT_NEAR(pan, drawn, 1e-4) << which;
        if (which == 1) unitpans.push_back(pan);
      }
    }
    std::sort(unitpans.begin(), unitpans.end());
    EXPECT_LT(unitpans.front(), 0.2);
    EXPECT_GT(unitpans.back(), 0.8);
    for (size_t k = 1; k < unitpans.size(); ++k) EXPECT_GT(unitpans[k] - unitpans[k - 1], 1e-4);
  }
}

// A noise unit plays one draw RND x 2 - 1 per sample: seeded just before a
// block, that block is the closed gains times the draws (after the few that
// the note's LFOs make when they start a new cycle).
TEST(ADnote, NoiseIsTheDrawsTimesTheGains) {
  for (const auto &f : formats) {
    for (const GainCase &c : {gaincases[1], gaincases[6]}) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.what);
      Rig rig(f.rate, f.buffer);
      setgains(rig.pars, c);
      rig.pars.voices[0].type = 1;
      srand(90);
      auto note = rig.note(440.0f, c.velocity);
      render(*note, SAMPLE_RATE / 8 / SOUND_BUFFER_SIZE);  // past the attack
      const Gains g = closedgains(c);
      const int n = SOUND_BUFFER_SIZE;
      std::vector<float> l(n), r(n);
      for (unsigned seed : {91u, 92u}) {
        srand(seed);
        note->synthesize(l.data(), r.data());
        double best = HUGE_VAL;
        for (int lfodraws = 0; lfodraws <= 3; ++lfodraws) {
          srand(seed);
          for (int d = 0; d < lfodraws; ++d) std::rand();
          double worst = 0.0;
          for (int i = 0; i < n; ++i) {
            const double x = rnd() * 2.0 - 1.0;
            worst = std::fmax(worst, std::fabs(l[i] - g.left * x));
            worst = std::fmax(worst, std::fabs(r[i] - g.right * x));
          }
          best = std::fmin(best, worst);
        }
        EXPECT_LT(best, 1e-5 * (g.left + g.right));
      }
    }
  }
}

// The punch multiplies the start of the note by v t + 1, t falling from 1 by
// 1 / (time x rate x stretch) per sample until it is below 0: v = (10^(1.5 s
// / 127) - 1) x the velocity curve, time = 10^(3 T / 127) / 10000 s, stretch
// = (440 / f)^(S / 64). The note with the punch over the same note without.
TEST(ADnote, PunchCurve) {
  const struct {
    int strength, time, stretch, sensing;
    float freq, velocity;
  } cases[] = {{64, 60, 64, 72, 440.0f, 1.0f},
               {100, 80, 100, 72, 220.0f, 1.0f},
               {30, 70, 0, 72, 880.0f, 1.0f},
               {90, 70, 64, 40, 330.0f, 0.6f}};
  for (const auto &f : formats) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " strength " << c.strength
                                      << " time " << c.time << " stretch " << c.stretch);
      Rig plain(f.rate, f.buffer), punched(f.rate, f.buffer);
      ADglobalParams &g = punched.pars.global;
      g.punch_strength = static_cast<unsigned char>(c.strength);
      g.punch_time = static_cast<unsigned char>(c.time);
      g.punch_stretch = static_cast<unsigned char>(c.stretch);
      g.punch_velocity_sensing = static_cast<unsigned char>(c.sensing);
      srand(100);
      auto a = plain.note(c.freq, c.velocity);
      srand(100);
      auto b = punched.note(c.freq, c.velocity);
      const double v =
          (std::pow(10.0, 1.5 * c.strength / 127.0) - 1.0) * curve(c.velocity, c.sensing);
      const double seconds = std::pow(10.0, 3.0 * c.time / 127.0) / 10000.0;
      const double stretch = std::pow(440.0 / c.freq, c.stretch / 64.0);
      const double step = 1.0 / (seconds * f.rate * stretch);
      const int length = static_cast<int>(1.0 / step);
      const int blocks = length / f.buffer + 3;
      const Stereo sa = render(*a, blocks), sb = render(*b, blocks);
      double peak = 0.0;
      for (float x : sa.left) peak = std::fmax(peak, std::fabs(x));
      double worst = 0.0;
      int checked = 0;
      for (size_t i = 0; i < sa.left.size(); ++i) {
        const double t = 1.0 - static_cast<double>(i) * step;
        const double gain = t >= 0.0 ? v * t + 1.0 : 1.0;
        if (std::fabs(t) < 2.0 * step) continue;  // where it ends, by rounding
        worst = std::fmax(worst, std::fabs(sb.left[i] - gain * sa.left[i]));
        worst = std::fmax(worst, std::fabs(sb.right[i] - gain * sa.right[i]));
        ++checked;
      }
      EXPECT_LT(worst, 1e-5 * (v + 1.0) * peak);
      EXPECT_GT(length, 20);
      EXPECT_GT(checked, length);
    }
  }
}

// Two sub-voices at one pitch (no frequency spread), hard left and hard
// right. "unison_invert_phase" i >= 2 inverts sub-voice k when k mod i is
// 0; 1 inverts each when its draw (after the carrier's seed and the three
// vibrato draws per sub-voice) is above 0.5. Sub-voice 0 starts where the
// note without inversion starts, so it is that note's left channel or its
// negation; sub-voice 1 starts at a drawn position, and for i >= 2 (no
// extra draws) it is that note's right channel.
TEST(ADnote, PhaseInversionOfSubVoices) {
  for (const auto &f : formats) {
    int inverted = 0, kept = 0;
    for (int inv : {1, 2, 3}) {
      for (unsigned seed = 110; seed < (inv == 1 ? 118u : 111u); ++seed) {
        SCOPED_TRACE(testing::Message()
                     << f.rate << "/" << f.buffer << " invert " << inv << " seed " << seed);
        Stereo s[2];
        for (int with : {0, 1}) {
          Rig rig(f.rate, f.buffer);
          ADvoiceParams &v = rig.pars.voices[0];
          v.filter_bypass = 1;
          v.unison_size = 2;
          v.unison_frequency_spread = 0;
          v.unison_stereo_spread = 127;
          v.unison_invert_phase = static_cast<unsigned char>(with ? inv : 0);
          srand(seed);
          auto note = rig.note(440.0f);
          s[with] = render(*note, 20);
        }
        bool flip[2] = {true, false};
        if (inv == 1) {
          srand(seed);
          for (int d = 0; d < 7; ++d) std::rand();
          flip[0] = rnd() > 0.5;
          flip[1] = rnd() > 0.5;
        }
        (flip[0] ? inverted : kept) += 1;
        double worst = 0.0;
        for (size_t i = 256; i < s[0].left.size(); ++i) {
          worst =
              std::fmax(worst, std::fabs(s[1].left[i] - (flip[0] ? -1.0f : 1.0f) * s[0].left[i]));
          if (inv != 1) worst = std::fmax(worst, std::fabs(s[1].right[i] - s[0].right[i]));
        }
        EXPECT_LT(worst, 1e-7);
        EXPECT_GT(rms(s[0].left), 0.01);
      }
    }
    EXPECT_GT(kept, 0);  // the draws went both ways
    EXPECT_GT(inverted, 2);
  }
}

// The carrier of sub-voice 0 starts "oscil_phase" - 64 / 128 of a period
// from the table's start: the table's phase plus 2 pi (P - 64) / 128, by the
// DFT at its frequency. Further sub-voices start at
// drawn table positions: over seeds their phases against sub-voice 0 (two
// sub-voices at one pitch, hard left and hard right) fall in every quarter.
TEST(ADnote, CarrierStartPhases) {
  const double pi = 3.14159265358979323846;
  auto phase = [&](const std::vector<float> &x, double rate) {
    double re = 0.0, im = 0.0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / n);
      re += w * x[i] * std::cos(2.0 * pi * 440.0 * i / rate);
      im -= w * x[i] * std::sin(2.0 * pi * 440.0 * i / rate);
    }
    return std::atan2(im, re);
  };
  auto wrap = [&](double a) { return a - 2.0 * pi * std::floor(a / (2.0 * pi) + 0.5); };
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    // The table's own phase t0: A sin(2 pi x / T + t0).
    double tre = 0.0, tim = 0.0;
    {
      RealFFT fft(OSCIL_SIZE);
      OscilGen sine(&fft, nullptr);
      std::vector<float> table(OSCIL_SIZE);
      sine.renderplain(table.data(), 440.0f);
      for (int i = 0; i < OSCIL_SIZE; ++i) {
        tre += table[i] * std::cos(2.0 * pi * i / OSCIL_SIZE);
        tim -= table[i] * std::sin(2.0 * pi * i / OSCIL_SIZE);
      }
    }
    const double t0 = std::atan2(tim, tre) + 0.5 * pi;
    for (int p : {64, 96, 0, 32, 127}) {
      Rig rig(f.rate, f.buffer);
      rig.pars.voices[0].filter_bypass = 1;
      rig.pars.voices[0].oscil_phase = static_cast<unsigned char>(p);
      srand(120);
      auto note = rig.note(440.0f);
      // Sample i of the window, SAMPLE_RATE / 4 / n blocks in, is
      // sin(w (i + start) + t0 + 2 pi (P - 64) / 128); the DFT's angle is
      // that phase at the window's first sample less pi / 2.
      const double start = SAMPLE_RATE / 4 / SOUND_BUFFER_SIZE * SOUND_BUFFER_SIZE;
      const double measured =
          phase(steadyhalf(*note).left, f.rate) + 0.5 * pi - 2.0 * pi * 440.0 * start / f.rate;
      EXPECT_NEAR(wrap(measured - t0 - 2.0 * pi * (p - 64) / 128.0), 0.0, 1e-3) << p;
    }
    int quarters[4] = {0, 0, 0, 0};
    for (unsigned seed = 121; seed < 137; ++seed) {
      Rig rig(f.rate, f.buffer);
      ADvoiceParams &v = rig.pars.voices[0];
      v.filter_bypass = 1;
      v.unison_size = 2;
      v.unison_frequency_spread = 0;
      v.unison_stereo_spread = 127;
      srand(seed);
      auto note = rig.note(440.0f);
      const Stereo s = steadyhalf(*note);
      const double d = wrap(phase(s.right, f.rate) - phase(s.left, f.rate)) + pi;  // 0..2 pi
      quarters[std::min(3, static_cast<int>(d / (0.5 * pi)))] += 1;
    }
    for (int q = 0; q < 4; ++q) EXPECT_GT(quarters[q], 0) << q;
  }
}

// Frequency modulation reads the carrier at its own phase plus the running
// sum of the modulator, so the sign of the sum counts (the sidebands'
// magnitudes do not see it). Carrier and modulator are the same table
// A sin(2 pi x / T + t0), both read from index 0 at note start: sample i is
// proportional to sin(wc i + t0 + 2 pi 2^-18 (44100 / rate) e A S(i)),
// S(i) = sum over j <= i of sin(wm j + t0), wc and wm the two frequencies as
// angles per sample. The note against that closed form by correlation.
TEST(ADnote, FrequencyModulationWaveform) {
  const double pi = 3.14159265358979323846;
  for (const auto &f : formats) {
    Engine engine(f.rate, f.buffer);
    RealFFT fft(OSCIL_SIZE);
    OscilGen sine(&fft, nullptr);
    std::vector<float> table(OSCIL_SIZE);
    sine.renderplain(table.data(), 1.0f);
    double re = 0.0, im = 0.0;
    for (int i = 0; i < OSCIL_SIZE; ++i) {
      re += table[i] * std::cos(2.0 * pi * i / OSCIL_SIZE);
      im -= table[i] * std::sin(2.0 * pi * i / OSCIL_SIZE);
    }
    const double amplitude = 2.0 * std::hypot(re, im) / OSCIL_SIZE;
    const double t0 = std::atan2(im, re) + 0.5 * pi;
    for (int volume : {60, 67}) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " volume " << volume);
      Rig rig(f.rate, f.buffer);
      modulatedunit(rig.pars, 4, volume);
      srand(62);
      auto note = rig.note(440.0f);
      const int n = SOUND_BUFFER_SIZE;
      const int blocks = SAMPLE_RATE * 3 / 4 / n;
      const Stereo s = render(*note, blocks);
      const double e = (std::exp(volume / 127.0 * 14.71280603) - 1.0) * 4.0;
      const double depth = 2.0 * pi / 262144.0 * 44100.0 / f.rate * e * amplitude;
      const double wc = 2.0 * pi * 440.0 / f.rate,
                   wm = 2.0 * pi * 440.0 * std::pow(2.0, 700.0 / 1200.0) / f.rate;
      double sum = 0.0, yy = 0.0, oo = 0.0, yo = 0.0;
      for (int i = 0; i < blocks * n; ++i) {
        sum += std::sin(wm * i + t0);
        if (i < SAMPLE_RATE / 4) continue;
        const double y = std::sin(wc * i + t0 + depth * sum);
        yy += y * y;
        oo += static_cast<double>(s.left[i]) * s.left[i];
        yo += y * s.left[i];
      }
      EXPECT_GT(yo / std::sqrt(yy * oo), 0.9999);
    }
  }
}

}  // namespace
