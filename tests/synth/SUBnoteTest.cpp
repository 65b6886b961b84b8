// The SUB voice: harmonic selection, band spectrum, channels and pan, legato and extreme settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "SynthTesting.h"
#include "params/Controller.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/SUBnoteParameters.h"
#include "synth/SUBnote.h"

namespace {

using synthtesting::Engine;
using synthtesting::formats;
using synthtesting::render;
using synthtesting::Stereo;

// One instrument at one audio format.
struct Rig {
  Rig(int rate, int buffer) : engine(rate, buffer) {}
  std::unique_ptr<SUBnote> note(float freq, int midinote = 69, bool silent = false,
                                float velocity = 1.0f) {
    return std::make_unique<SUBnote>(&pars, &ctl, freq, velocity, 0, midinote, silent);
  }
  void harmonicsonly(std::initializer_list<int> numbers) {
    for (int h = 0; h < MAX_SUB_HARMONICS; ++h) pars.Pharmonicmag[h] = 0;
    for (int n : numbers) pars.Pharmonicmag[n - 1] = 127;
  }
  Engine engine;
  SUBnoteParameters pars;
  Controller ctl;
};

// Blocks in about the given number of seconds.
int blocksfor(double seconds) {
  return static_cast<int>(seconds * SAMPLE_RATE / SOUND_BUFFER_SIZE) + 1;
}

bool allfinite(const Stereo &s) {
  for (size_t i = 0; i < s.left.size(); ++i)
    if (!std::isfinite(s.left[i]) || !std::isfinite(s.right[i])) return false;
  return true;
}

// Welch's power spectrum: Hann-windowed segments of length seg, half
// overlapping, averaged; bin k is k * rate / seg Hz.
std::vector<double> welch(const std::vector<float> &x, size_t from, int seg) {
  std::vector<double> psd(seg / 2 + 1, 0.0);
  int count = 0;
  for (size_t start = from; start + seg <= x.size(); start += seg / 2) {
    std::vector<float> part(x.begin() + start, x.begin() + start + seg);
    const std::vector<double> mag = synthtesting::hannmagnitudes(part);
    for (size_t k = 0; k < psd.size(); ++k) psd[k] += mag[k] * mag[k];
    ++count;
  }
  for (double &p : psd) p /= count;
  return psd;
}

double bandpower(const std::vector<double> &psd, double hz, int rate, int seg) {
  const int k = static_cast<int>(std::lround(hz * seg / rate));
  double p = 0.0;
  for (int j = k - 2; j <= k + 2; ++j) p += psd[j];
  return p;
}

// Which harmonics sound: those with a magnitude, in order, up to the first
// one above half the rate.
TEST(SUBnote, HarmonicSelection) {
  const struct {
    const char *what;
    int rate;
    float freq;
    std::vector<int> magnitudes;  // harmonic numbers with "mag" 127; empty: all 64
    std::vector<int> expected;    // harmonic numbers in use
  } cases[] = {
      {"all at 440, 44100", 44100, 440.0f, {}, {}},  // 1..50, filled in below
      {"all at 440, 11025", 11025, 440.0f, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"zero magnitudes skipped", 44100, 440.0f, {1, 3, 7}, {1, 3, 7}},
      {"stops at the first above", 44100, 1000.0f, {2, 5, 30, 64}, {2, 5}},
      {"fundamental above half the rate", 44100, 30000.0f, {1, 2}, {}},
      {"only a high harmonic", 11025, 1000.0f, {9}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.rate, 256);
    std::vector<int> expected = c.expected;
    if (c.magnitudes.empty()) {
      for (int h = 0; h < MAX_SUB_HARMONICS; ++h) rig.pars.Pharmonicmag[h] = 127;
      if (c.rate == 44100)
        for (int n = 1; n <= 50; ++n) expected.push_back(n);
    } else {
      for (int h = 0; h < MAX_SUB_HARMONICS; ++h) rig.pars.Pharmonicmag[h] = 0;
      for (int n : c.magnitudes) rig.pars.Pharmonicmag[n - 1] = 100;
    }
    srand(1);
    auto note = rig.note(c.freq);
    ASSERT_EQ(note->harmonics(), static_cast<int>(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(note->harmonicnumber(k), expected[k]);
    EXPECT_EQ(note->readytoplay, expected.empty() ? 0 : 1);
    EXPECT_EQ(note->isfinished(), expected.empty());
  }
}

// With every magnitude 0 the voice is born disabled and not ready: it never
// plays, a release does nothing, a render gives the denormal block and 0,
// and deleting it frees nothing it does not own.
TEST(SUBnote, AllMagnitudesZeroNeverPlays) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    for (int stereo : {0, 1}) {
      Rig rig(f.rate, f.buffer);
      rig.harmonicsonly({});
      rig.pars.Pstereo = static_cast<uint8_t>(stereo);
      rig.pars.Pfilterenabled = 1;
      srand(2);
      auto note = rig.note(440.0f);
      EXPECT_EQ(note->readytoplay, 0);
      EXPECT_TRUE(note->isfinished());
      note->startrelease();
      note->retrigger(220.0f, 1.0f, 0, 57, true);
      std::vector<float> l(f.buffer), r(f.buffer);
      EXPECT_EQ(note->synthesize(l.data(), r.data()), 0);
      for (int i = 0; i < f.buffer; ++i) {
        EXPECT_EQ(l[i], denormalkillbuf[i]);
        EXPECT_EQ(r[i], denormalkillbuf[i]);
      }
    }
  }
}

// The bands of the selected harmonics stand out of a Welch spectrum; the
// harmonics left out and the gaps between do not.
TEST(SUBnote, PeaksAtTheSelectedHarmonics) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Rig rig(f.rate, f.buffer);
    rig.harmonicsonly({1, 2, 4});
    rig.pars.Pbandwidth = 20;  // narrow bands
    rig.pars.Pstereo = 0;
    srand(3);
    auto note = rig.note(440.0f);
    const Stereo s = render(*note, blocksfor(3.0));
    const int seg = 4096;
    const std::vector<double> psd = welch(s.left, SAMPLE_RATE / 2, seg);
    const double quiet = std::fmax(
        std::fmax(bandpower(psd, 660.0, f.rate, seg), bandpower(psd, 1320.0, f.rate, seg)),
        std::fmax(bandpower(psd, 1100.0, f.rate, seg), bandpower(psd, 2640.0, f.rate, seg)));
    for (double hz : {440.0, 880.0, 1760.0}) {
      SCOPED_TRACE(hz);
      EXPECT_GT(bandpower(psd, hz, f.rate, seg), 100.0 * quiet);  // 20 dB above
    }
  }
}

// In stereo the right channel has noise and bands of its own: the two are
// uncorrelated.
TEST(SUBnote, StereoChannelsAreUncorrelated) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Rig rig(f.rate, f.buffer);
    rig.harmonicsonly({1, 2, 3});
    rig.pars.Pstereo = 1;
    rig.pars.Pbandwidth = 127;  // wide bands: a short render shows the correlation well
    rig.pars.Pnumstages = 1;
    srand(4);
    auto note = rig.note(330.0f);
    const Stereo s = render(*note, blocksfor(3.0));
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = SAMPLE_RATE / 2; i < s.left.size(); ++i) {
      lr += static_cast<double>(s.left[i]) * s.right[i];
      ll += static_cast<double>(s.left[i]) * s.left[i];
      rr += static_cast<double>(s.right[i]) * s.right[i];
    }
    EXPECT_GT(ll, 0.0);
    EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.05);
  }
}

// In mono the right channel is the left one before the pan: with "panning"
// 64 the left gain is 64/127 = 0.503937 and the right 63/127 = 0.496063.
TEST(SUBnote, MonoRightIsLeftScaledByThePan) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Rig rig(f.rate, f.buffer);
    rig.pars.Pstereo = 0;
    rig.pars.Ppanning = 64;
    srand(5);
    auto note = rig.note(440.0f);
    const Stereo s = render(*note, blocksfor(0.5));
    int checked = 0;
    for (size_t i = 0; i < s.left.size(); ++i) {
      if (std::fabs(s.left[i]) < 1e-4) continue;
      ASSERT_NEAR(s.right[i] / s.left[i], 0.496063 / 0.503937, 1e-5) << i;
      ++checked;
    }
    EXPECT_GT(checked, static_cast<int>(s.left.size()) / 2);
  }
}

// "panning" 127 is exactly 1: the right channel is silent, to the last bit,
// in mono and in stereo.
TEST(SUBnote, FullPanSilencesTheRightChannel) {
  for (int stereo : {0, 1}) {
    SCOPED_TRACE(stereo);
    Rig rig(44100, 256);
    rig.pars.Pstereo = static_cast<uint8_t>(stereo);
    rig.pars.Ppanning = 127;
    srand(6);
    auto note = rig.note(440.0f);
    const Stereo s = render(*note, 100);
    for (size_t i = 0; i < s.right.size(); ++i) ASSERT_EQ(s.right[i], 0.0f) << i;
    double energy = 0.0;
    for (float x : s.left) energy += static_cast<double>(x) * x;
    EXPECT_GT(energy, 0.0);
  }
}

// "num_stages" 0 leaves each harmonic as plain noise: a flat spectrum. The
// band gain, which would divide by a width of 0, is not computed.
TEST(SUBnote, NoStagesGiveUnfilteredNoise) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Rig rig(f.rate, f.buffer);
    rig.pars.Pnumstages = 0;
    rig.pars.Pstereo = 0;
    srand(7);
    auto note = rig.note(440.0f);
    const Stereo s = render(*note, blocksfor(2.0));
    ASSERT_TRUE(allfinite(s));
    const int seg = 1024;
    const std::vector<double> psd = welch(s.left, SAMPLE_RATE / 4, seg);
    double low = 0.0, high = 0.0;
    for (int k = seg / 16; k < seg / 8; ++k) low += psd[k];
    for (int k = seg / 4; k < seg / 4 + seg / 16; ++k) high += psd[k];
    EXPECT_NEAR(high / low, 1.0, 0.15);
  }
}

// A legato restart to a lower note uses no more harmonics than the note had
// at construction, the first ones of the new list.
TEST(SUBnote, LegatoRestartKeepsTheHarmonicCount) {
  Rig rig(11025, 256);
  for (int h = 0; h < MAX_SUB_HARMONICS; ++h) rig.pars.Pharmonicmag[h] = 127;
  srand(8);
  auto note = rig.note(2000.0f, 95, true);  // 2000 and 4000 Hz
  ASSERT_EQ(note->harmonics(), 2);
  note->retrigger(500.0f, 1.0f, 0, 71, true);  // the silent partner restarts at once
  EXPECT_EQ(note->harmonics(), 2);
  EXPECT_EQ(note->harmonicnumber(0), 1);
  EXPECT_EQ(note->harmonicnumber(1), 2);
  EXPECT_FALSE(note->isfinished());
  EXPECT_TRUE(allfinite(render(*note, 20)));
}

// Legato from note 48 to note 83 at 11025 Hz: the sounding voice fades out
// and follows silently at 987.77^2 / 130.81 = 7458 Hz, above half the rate,
// where no harmonic is left. The note ends there; the block that made the
// restart still asks its amplitude envelope, and deleting the note frees
// every stage, envelope and filter (the leak check of the sanitizer build
// reports anything left).
TEST(SUBnote, LegatoToANoteWithoutHarmonicsFreesEverything) {
  for (int stereo : {0, 1}) {
    SCOPED_TRACE(stereo);
    Rig rig(11025, 256);
    rig.pars.Pstereo = static_cast<uint8_t>(stereo);
    rig.pars.Pfilterenabled = 1;
    rig.pars.Pfreqenvelopeenabled = 1;
    rig.pars.Pbandwidthenvelopeenabled = 1;
    srand(9);
    auto note = rig.note(130.81f, 48);
    auto partner = rig.note(130.81f, 48, true);
    render(*note, 4);
    render(*partner, 4);
    note->retrigger(987.77f, 1.0f, 0, 83, true);
    partner->retrigger(987.77f, 1.0f, 0, 83, true);
    std::vector<float> l(256), r(256);
    int blocks = 0;
    while (!note->isfinished() && blocks < 10) {
      EXPECT_EQ(note->synthesize(l.data(), r.data()), 1);
      partner->synthesize(l.data(), r.data());
      ++blocks;
    }
    EXPECT_TRUE(note->isfinished());
    EXPECT_EQ(note->synthesize(l.data(), r.data()), 0);
    // The partner took over at the new pitch.
    EXPECT_FALSE(partner->isfinished());
    EXPECT_GT(partner->harmonics(), 0);
    partner->retrigger(130.81f, 1.0f, 0, 48, true);  // starts its own fade-out
    render(*partner, 10);
  }
}

// The note ends with its amplitude envelope; a render after that gives the
// denormal block and 0.
TEST(SUBnote, EndsWithItsAmplitudeEnvelope) {
  Rig rig(48000, 64);
  srand(10);
  auto note = rig.note(440.0f);
  render(*note, 50);
  EXPECT_FALSE(note->isfinished());
  note->startrelease();
  std::vector<float> l(64), r(64);
  int blocks = 0;
  while (!note->isfinished() && blocks < 100000) {
    EXPECT_EQ(note->synthesize(l.data(), r.data()), 1);
    ++blocks;
  }
  ASSERT_TRUE(note->isfinished());
  EXPECT_EQ(note->synthesize(l.data(), r.data()), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(r[i], denormalkillbuf[i]);
}

// The same seed gives the same output, bit for bit.
TEST(SUBnote, SameSeedSameOutput) {
  Rig a(44100, 256), b(44100, 256);
  for (Rig *r : {&a, &b}) {
    r->harmonicsonly({1, 2, 5});
    r->pars.Ppanning = 0;
    r->pars.Pstart = 1;
    r->pars.Pnumstages = 3;
  }
  srand(11);
  auto na = a.note(300.0f);
  const Stereo sa = render(*na, 50);
  srand(11);
  auto nb = b.note(300.0f);
  const Stereo sb = render(*nb, 50);
  EXPECT_EQ(sa.left, sb.left);
  EXPECT_EQ(sa.right, sb.right);
}

// A render allocates nothing: stage chains of every length (the fused ones
// and the stage-by-stage one), the filter, the envelopes, and a legato pair
// through its internal restarts.
TEST(SUBnote, BlockRenderAllocatesNothing) {
  const std::function<void(SUBnoteParameters &)> setups[] = {
      [](SUBnoteParameters &) {},
      [](SUBnoteParameters &p) {
        p.Pnumstages = 5;
        p.Pharmonicmag[1] = p.Pharmonicmag[2] = 90;
      },
      [](SUBnoteParameters &p) {
        p.Pnumstages = 7;
        p.Pstereo = 0;
      },
      [](SUBnoteParameters &p) {
        p.Pnumstages = 0;
        p.Pfilterenabled = 1;
        p.Pfreqenvelopeenabled = 1;
        p.Pbandwidthenvelopeenabled = 1;
      },
  };
  for (const auto &setup : setups) {
    for (bool legato : {false, true}) {
      Rig rig(44100, 256);
      setup(rig.pars);
      srand(12);
      auto note = rig.note(440.0f);
      auto partner = rig.note(440.0f, 69, true);
      std::vector<float> l(256), r(256);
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

// Settings at their limits, over rates and pitches, with controllers moved,
// releases and legato restarts: finite output throughout (the sanitizer
// build checks every float division by zero and conversion too).
TEST(SUBnote, ExtremeSettingsSweep) {
  const float freqs[] = {0.01f, 8.0f, 440.0f, 5000.0f, 12000.0f, 30000.0f};
  for (const auto &f : formats) {
    for (int variant = 0; variant < 6; ++variant) {
      for (float freq : freqs) {
        SCOPED_TRACE(testing::Message()
                     << f.rate << "/" << f.buffer << " variant " << variant << " freq " << freq);
        Rig rig(f.rate, f.buffer);
        SUBnoteParameters &p = rig.pars;
        const uint8_t hi = variant % 2 ? 127 : 0;
        p.Pnumstages = static_cast<uint8_t>(variant == 5 ? 8 : variant);
        p.Pbandwidth = hi;
        p.Pbandwidthscale = static_cast<uint8_t>(127 - hi);
        p.Pharmonicmagtype = static_cast<uint8_t>(variant);
        p.Pstart = static_cast<uint8_t>(variant % 3);
        p.Pstereo = static_cast<uint8_t>(variant % 2);
        p.Ppanning = static_cast<uint8_t>(variant == 2 ? 0 : 127);
        p.Pvolume = 127;
        p.Pdetunetype = static_cast<uint8_t>(1 + variant % 4);
        p.Pcoarsedetune = static_cast<uint16_t>(variant < 3 ? 0x1fff : 0x2001);
        p.Pfixedfreq = variant == 4;
        p.Pfixedfreqet = 127;
        for (int h = 0; h < MAX_SUB_HARMONICS; ++h) {
          p.Pharmonicmag[h] = static_cast<uint8_t>(h % 3 == 0 ? 127 : h % 3);
          p.Pharmonicrelbw[h] = static_cast<uint8_t>(h % 2 ? 127 : 0);
        }
        p.Pfilterenabled = variant != 1;
        p.globalfilter->category = static_cast<unsigned char>(variant % 3);
        p.globalfilter->q = 127;
        p.Pfreqenvelopeenabled = 1;
        p.Pbandwidthenvelopeenabled = 1;
        p.freqenvelope->PA_val = hi;
        p.bandwidthenvelope->PA_val = static_cast<uint8_t>(127 - hi);
        p.ampenvelope->Penvstretch = 127;
        srand(static_cast<unsigned>(13 + variant));
        rig.ctl.setbandwidth(127);
        rig.ctl.setpitchwheel(variant % 2 ? 8191 : -8192);
        auto note = rig.note(freq, 60 + 10 * variant, false, variant == 3 ? 0.0f : 1.0f);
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

// ---- The voice against its closed rules --------------------------------

// One band-pass stage as the formulas give it, in double.
struct ModelStage {
  double b0 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  void tune(double f, double bw, double peak, int rate) {
    const double pi = 3.1415926536;
    f = std::fmin(f, rate / 2.0 - 200.0);
    // The angle, its sine and cosine and the coefficients are single
    // precision: a narrow band's response hangs on their last bits.
    const double w = static_cast<float>(2.0 * pi * f / rate);
    const double sn = static_cast<float>(std::sin(w)), cs = static_cast<float>(std::cos(w));
    double alpha = sn * std::sinh(std::log(2.0) / 2.0 * bw * w / sn);
    alpha = std::fmin(std::fmin(alpha, 1.0), bw);
    b0 = static_cast<float>(alpha / (1.0 + alpha) * peak);
    b2 = -b0;
    a1 = static_cast<float>(-2.0 * cs / (1.0 + alpha));
    a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
  }
  double step(double x) {
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// One harmonic of a model case: its number, "mag" and "relbw".
struct ModelHarmonic {
  int number, mag, relbw;
};

struct ModelCase {
  const char *what;
  double freq;  // Hz, or with freqshare set, this share of the rate
  bool freqshare;
  int stages, start, stereo, panning, magtype;
  int bandwidth, bandwidthscale;
  int volume, sensing;
  float velocity;
  int pitchwheel, bwcontrol;  // controller values; 0 and 64 at rest
  double tolerance;           // of the largest difference, against the RMS
  int number1, mag1, relbw1;  // the first harmonic
  int number2, mag2, relbw2;  // the second one; number 0 for none
  std::vector<ModelHarmonic> harmonics() const {
    std::vector<ModelHarmonic> list{{number1, mag1, relbw1}};
    if (number2 != 0) list.push_back({number2, mag2, relbw2});
    return list;
  }
};

// The fine detune of every model case: a few cents up.
constexpr int MODELDETUNE = 8192 + 600;

// rand() / 2^31 from a list drawn in advance, in order.
struct Draws {
  std::vector<double> r;
  size_t next = 0;
  double operator()() {
    EXPECT_LT(next, r.size());
    return next < r.size() ? r[next++] : 0.0;
  }
};

// The voice by its rules, in double, from the same random draws: pan,
// volume and its normalisation by the magnitude gains, the band of every
// stage (width from "bandwidth", its frequency scale and each harmonic's
// relative width, at most 25 octaves; first-stage gain sqrt(1500 / (bw f))),
// the ringing start of each stage, the controllers' pitch and width with the
// first stage's gain 1 / sqrt(B P), the noise of each channel, the fade-in
// of the first block and the amplitude with the pan. The amplitude envelope
// stands at 1 throughout.
struct VoiceModel {
  VoiceModel(const ModelCase &c_, const Controller &ctl_, Draws &rnd_)
      : c(c_), ctl(ctl_), rnd(rnd_) {}

  // Sets up the note at base Hz with at most limit harmonics, as a note
  // start or a legato restart does.
  void start(double requested, size_t limit) {
    const int rate = SAMPLE_RATE;
    const double base = requested * std::pow(2.0, detunecents(1, 0, MODELDETUNE) / 1200.0);
    const double pi = 3.1415926536;
    pan = c.panning == 0 ? rnd() : c.panning / 127.0;
    const double velcurve =
        c.velocity > 0.99f ? 1.0 : std::pow(c.velocity, std::pow(8.0, (64 - c.sensing) / 64.0));
    volume = std::pow(0.1, 3.0 * (1.0 - c.volume / 96.0)) * velcurve;
    for (auto &chain : chains) chain.clear();
    std::vector<ModelHarmonic> list = c.harmonics();
    if (list.size() > limit) list.resize(limit);
    double sum = 0.0;
    for (const ModelHarmonic &h : list) {
      const double f = h.number * base;
      const double m = 1.0 - h.mag / 127.0;
      const double typebase[] = {0.0, 0.01, 0.001, 0.0001, 0.00001};
      const double mag =
          c.magtype >= 1 && c.magtype <= 4 ? std::pow(typebase[c.magtype], m) : 1.0 - m;
      sum += mag;
      for (int ch = 0; ch < channels(); ++ch) chains[ch].emplace_back(c.stages);
      if (c.stages == 0) continue;
      double bw = std::pow(10.0, (c.bandwidth - 127.0) / 127.0 * 4.0) * c.stages;
      bw *= std::pow(1000.0 / f, (c.bandwidthscale - 64.0) / 64.0 * 3.0);
      bw *= std::pow(100.0, (h.relbw - 64.0) / 64.0);
      bw = std::fmin(bw, 25.0);
      const double gain = std::sqrt(1500.0 / (bw * f));
      // At rest the controllers' factors are exactly 1.
      const double pitch = envpitch * ctl.pitchwheel.freqfactor;
      const double width = envwidth * ctl.bandwidth.factor;
      for (int j = 0; j < c.stages; ++j) {
        for (int ch = 0; ch < channels(); ++ch) {
          ModelStage &s = chains[ch].back()[j];
          if (c.start != 0) {
            const double phase = 2.0 * rnd() * pi;
            double a = 0.1 * mag;
            if (c.start == 1) a *= rnd();
            if (f <= 0.96 * rate) {
              s.y1 = a * std::cos(phase);
              s.y2 = a * std::cos(phase + 2.0 * f * pi / rate);
            }
          }
          const double peak = j == 0 ? gain * mag / std::sqrt(width * pitch) : 1.0;
          s.tune(f * pitch, bw * width, peak, rate);
        }
      }
    }
    if (sum < 0.001) sum = 1.0;
    volume /= sum;
  }

  // The next blocks; fadein: the first of them is a note's first block.
  Stereo render(int blocks, bool fadein) {
    const int n = SOUND_BUFFER_SIZE;
    const double pi = 3.1415926536;
    const double amp = volume * 2.0;
    Stereo out;
    std::vector<double> block[2] = {std::vector<double>(n), std::vector<double>(n)};
    for (int b = 0; b < blocks; ++b) {
      for (int ch = 0; ch < channels(); ++ch) {
        std::vector<double> noise(n);
        for (double &x : noise) x = rnd() * 2.0 - 1.0;
        for (int i = 0; i < n; ++i) {
          double y = denormalkillbuf[i];
          for (auto &chain : chains[ch]) {
            double x = noise[i];
            for (ModelStage &s : chain) x = s.step(x);
            y += c.stages == 0 ? noise[i] : x;
          }
          block[ch][i] = y;
        }
      }
      if (!c.stereo) block[1] = block[0];
      for (int i = 0; i < n; ++i) {
        const double fade = fadein && b == 0 && i < 10 ? 0.5 - 0.5 * std::cos(pi * i / 10.0) : 1.0;
        out.left.push_back(static_cast<float>(block[0][i] * fade * amp * pan));
        out.right.push_back(static_cast<float>(block[1][i] * fade * amp * (1.0 - pan)));
      }
    }
    return out;
  }

  int channels() const { return c.stereo ? 2 : 1; }

  const ModelCase &c;
  const Controller &ctl;
  Draws &rnd;
  double pan = 0.0, volume = 0.0;
  double envpitch = 1.0, envwidth = 1.0;  // factors of steady frequency and bandwidth envelopes
  std::vector<std::vector<ModelStage>> chains[2];
};

// Largest difference against the RMS of the expected signal.
double relativeerror(const std::vector<float> &got, const std::vector<float> &want) {
  double worst = 0.0, energy = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::fmax(worst, std::fabs(static_cast<double>(got[i]) - want[i]));
    energy += static_cast<double>(want[i]) * want[i];
  }
  return worst / std::sqrt(energy / static_cast<double>(want.size()) + 1e-300);
}

// The instrument of a model case, detuned by MODELDETUNE.
void setupmodelcase(Rig &rig, const ModelCase &c) {
  SUBnoteParameters &p = rig.pars;
  for (int h = 0; h < MAX_SUB_HARMONICS; ++h) {
    p.Pharmonicmag[h] = 0;
    p.Pharmonicrelbw[h] = 64;
  }
  for (const ModelHarmonic &h : c.harmonics()) {
    p.Pharmonicmag[h.number - 1] = static_cast<uint8_t>(h.mag);
    p.Pharmonicrelbw[h.number - 1] = static_cast<uint8_t>(h.relbw);
  }
  p.Pnumstages = static_cast<uint8_t>(c.stages);
  p.Pstart = static_cast<uint8_t>(c.start);
  p.Pstereo = static_cast<uint8_t>(c.stereo);
  p.Ppanning = static_cast<uint8_t>(c.panning);
  p.Pharmonicmagtype = static_cast<uint8_t>(c.magtype);
  p.Pbandwidth = static_cast<uint8_t>(c.bandwidth);
  p.Pbandwidthscale = static_cast<uint8_t>(c.bandwidthscale);
  p.Pvolume = static_cast<uint8_t>(c.volume);
  p.Pampvelocitysensing = static_cast<uint8_t>(c.sensing);
  p.Pdetune = MODELDETUNE;
  rig.ctl.setpitchwheel(c.pitchwheel);
  rig.ctl.setbandwidth(c.bwcontrol);
}

// The draws of a voice over the given number of blocks of noise and its set-ups,
// with rand() seeded again to give them once more.
Draws drawsfor(unsigned seed, int noiseblocks) {
  srand(seed);
  Draws draws;
  const size_t count = 256 + static_cast<size_t>(noiseblocks) * SOUND_BUFFER_SIZE;
  for (size_t i = 0; i < count; ++i) draws.r.push_back(rand() / 2147483648.0);
  srand(seed);
  return draws;
}

// Sample for sample, the voice follows its closed rules computed from the
// same rand() draws: stage gains, band widths, ringing starts, the noise of
// each channel, pan, volume, velocity and controllers.
TEST(SUBnote, MatchesTheClosedModel) {
  // what; frequency; stages, "start", stereo, "panning", magnitude type;
  // "bandwidth", "bandwidth_scale"; "volume", velocity sensing, velocity;
  // pitch wheel, bandwidth controller; tolerance; two harmonics (number,
  // "mag", "relbw"; number 0 for none).
  // clang-format off
  const ModelCase cases[] = {
      {"defaults", 440.0, false, 2, 1, 1, 64, 0, 40, 64, 96, 90, 1.0f, 0, 64, 5e-3,
       1, 127, 64, 0, 0, 0},
      {"scale and relative widths, mono, full ringing", 220.0, false, 3, 2, 0, 64, 0, 70, 100, 96,
       90, 1.0f, 0, 64, 1e-3, 2, 127, 90, 5, 100, 30},
      {"one stage at rest, random pan, volume and velocity", 300.0, false, 1, 0, 1, 0, 2, 50, 20,
       70, 90, 0.6f, 0, 64, 2e-3, 1, 80, 64, 3, 127, 64},
      {"seven stages, stage by stage", 1500.0, false, 7, 1, 1, 30, 0, 90, 64, 96, 64, 1.0f, 0, 64,
       1e-3, 1, 127, 64, 0, 0, 0},
      {"widths held at 25 octaves", 100.0, false, 4, 2, 1, 100, 1, 127, 127, 96, 64, 1.0f, 0, 64,
       1e-4, 1, 127, 127, 2, 100, 64},
      {"pitch wheel and bandwidth controller", 1200.0, false, 2, 2, 1, 64, 3, 60, 64, 80, 64, 1.0f,
       3000, 100, 3e-3, 1, 127, 64, 2, 90, 64},
      {"magnitude gains below the normalisation floor", 1000.0, false, 2, 1, 0, 64, 4, 70, 64, 96,
       64, 1.0f, 0, 64, 2e-3, 1, 1, 64, 0, 0, 0},
      {"a band above the centre limit, ringing", 0.2425, true, 2, 2, 1, 64, 0, 60, 64, 96, 64, 1.0f,
       0, 64, 5e-4, 1, 127, 64, 2, 127, 64},
      {"no stages", 440.0, false, 0, 1, 1, 64, 0, 40, 64, 96, 64, 1.0f, 0, 64, 1e-6,
       1, 127, 64, 2, 64, 64},
  };
  // clang-format on
  for (const auto &f : formats) {
    for (const ModelCase &c : cases) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.what);
      Rig rig(f.rate, f.buffer);
      setupmodelcase(rig, c);
      const float freq = static_cast<float>(c.freqshare ? c.freq * f.rate : c.freq);
      const int blocks = std::max(6, blocksfor(0.05));
      Draws draws = drawsfor(21, 2 * blocks);
      auto note = rig.note(freq, 69, false, c.velocity);
      ASSERT_EQ(note->harmonics(), static_cast<int>(c.harmonics().size()));
      const Stereo got = render(*note, blocks);
      VoiceModel model(c, rig.ctl, draws);
      model.start(c.freqshare ? c.freq * f.rate : c.freq, c.harmonics().size());
      const Stereo want = model.render(blocks, true);
      const double el = relativeerror(got.left, want.left),
                   er = relativeerror(got.right, want.right);
      EXPECT_LT(el, c.tolerance);
      EXPECT_LT(er, c.tolerance);
    }
  }
}

// A legato restart of the silent partner sets the note up again by the same
// rules: new ringing starts and bands at the new pitch, a new pan, no more
// harmonics than at note start, and no second fade-in. Past its 5 ms
// cross-fade the partner follows the model sample for sample.
TEST(SUBnote, LegatoRestartMatchesTheClosedModel) {
  // clang-format off
  const ModelCase cases[] = {
      // The third harmonic is above half the rate at the start, not after.
      {"random pan, stereo, harmonics capped", 0.2, true, 2, 1, 1, 0, 0, 70, 64, 96, 64, 1.0f,
       0, 64, 1e-3, 1, 100, 64, 3, 127, 64},
      {"mono, full ringing, two harmonics", 0.05, true, 3, 2, 0, 40, 0, 60, 90, 96, 64, 1.0f,
       0, 64, 1e-3, 1, 127, 64, 2, 90, 100},
  };
  // clang-format on
  const double newshare[] = {0.1, 0.08};
  for (const auto &f : formats) {
    for (size_t k = 0; k < 2; ++k) {
      const ModelCase &c = cases[k];
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " " << c.what);
      Rig rig(f.rate, f.buffer);
      setupmodelcase(rig, c);
      const int before = 3, after = std::max(6, blocksfor(0.05));
      Draws draws = drawsfor(22, 2 * (before + after));
      auto note = rig.note(static_cast<float>(c.freq * f.rate), 69, true);
      const int first = note->harmonics();
      render(*note, before);
      const float newfreq = static_cast<float>(newshare[k] * f.rate);
      note->retrigger(newfreq, 1.0f, 0, 72, true);
      ASSERT_EQ(note->harmonics(), first);
      const Stereo got = render(*note, after);

      VoiceModel model(c, rig.ctl, draws);
      size_t count = 0;
      for (const ModelHarmonic &h : c.harmonics())
        if (h.number * c.freq <= 0.5) ++count;
      ASSERT_EQ(static_cast<int>(count), first);
      model.start(c.freq * f.rate, count);
      model.render(before, true);
      model.start(newfreq, count);
      Stereo want = model.render(after, false);
      // The cross-fade's first samples are left out.
      const int fade = static_cast<int>(f.rate * 0.005);
      for (std::vector<float> *v : {&want.left, &want.right})
        v->erase(v->begin(), v->begin() + fade);
      Stereo tail{{got.left.begin() + fade, got.left.end()},
                  {got.right.begin() + fade, got.right.end()}};
      EXPECT_LT(relativeerror(tail.left, want.left), c.tolerance);
      EXPECT_LT(relativeerror(tail.right, want.right), c.tolerance);
    }
  }
}

// The global filter runs over both channels: a low-pass at 1 kHz leaves the
// band at 440 Hz and takes the one at 3520 Hz down by more than 15 dB
// against the same note without it, in mono and in stereo.
TEST(SUBnote, GlobalFilterLowersTheHighBand) {
  for (const auto &f : formats) {
    for (int stereo : {0, 1}) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " stereo " << stereo);
      double ratio[2][2] = {};  // [filtered][channel]: power at 3520 over power at 440
      for (int filtered : {0, 1}) {
        Rig rig(f.rate, f.buffer);
        rig.harmonicsonly({1, 8});
        rig.pars.Pbandwidth = 20;
        rig.pars.Pstereo = static_cast<uint8_t>(stereo);
        rig.pars.Pfilterenabled = static_cast<uint8_t>(filtered);
        rig.pars.globalfilter->category = 0;
        rig.pars.globalfilter->type = 2;   // two-pole low-pass
        rig.pars.globalfilter->freq = 64;  // 1000 Hz
        srand(23);
        auto note = rig.note(440.0f);
        const Stereo s = render(*note, blocksfor(2.0));
        const int seg = 4096;
        int ch = 0;
        for (const std::vector<float> *x : {&s.left, &s.right}) {
          const std::vector<double> psd = welch(*x, SAMPLE_RATE / 2, seg);
          ratio[filtered][ch++] =
              bandpower(psd, 3520.0, f.rate, seg) / bandpower(psd, 440.0, f.rate, seg);
        }
      }
      for (int ch = 0; ch < 2; ++ch) EXPECT_LT(ratio[1][ch], ratio[0][ch] * 0.03) << ch;
    }
  }
}

// Steady frequency and bandwidth envelopes scale every band like the
// controllers: the pitch by 2^(cents / 1200), a point value v being
// (2^(6 |v - 64| / 64) - 1) * 100 cents, signed as v - 64; the width by
// 2^((v - 64) / 64 * 10); and the first stage's gain by 1 / sqrt(B P).
TEST(SUBnote, SteadyEnvelopesMoveTheBands) {
  // clang-format off
  const ModelCase c = {"envelopes", 700.0, false, 2, 2, 1, 64, 0, 60, 64, 96, 64, 1.0f, 0, 64,
                       2e-3, 1, 127, 64, 2, 100, 64};
  // clang-format on
  const struct {
    int freqvalue, bwvalue;  // point values; 0 for no envelope
  } envs[] = {{90, 0}, {0, 75}, {40, 80}};
  for (const auto &f : formats) {
    for (const auto &e : envs) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " envelopes " << e.freqvalue
                                      << " " << e.bwvalue);
      Rig rig(f.rate, f.buffer);
      setupmodelcase(rig, c);
      SUBnoteParameters &p = rig.pars;
      const std::pair<EnvelopeParams *, int> steady[] = {{p.freqenvelope, e.freqvalue},
                                                         {p.bandwidthenvelope, e.bwvalue}};
      for (const auto &env : steady) {
        env.first->Pfreemode = 1;
        for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i)
          env.first->Penvval[i] = static_cast<uint8_t>(env.second);
      }
      p.Pfreqenvelopeenabled = e.freqvalue != 0;
      p.Pbandwidthenvelopeenabled = e.bwvalue != 0;
      const int blocks = std::max(6, blocksfor(0.05));
      Draws draws = drawsfor(24, 2 * blocks);
      auto note = rig.note(static_cast<float>(c.freq));
      const Stereo got = render(*note, blocks);

      VoiceModel model(c, rig.ctl, draws);
      if (e.freqvalue != 0) {
        double cents = (std::pow(2.0, 6.0 * std::abs(e.freqvalue - 64) / 64.0) - 1.0) * 100.0;
        if (e.freqvalue < 64) cents = -cents;
        model.envpitch = std::pow(2.0, cents / 1200.0);
      }
      if (e.bwvalue != 0) model.envwidth = std::pow(2.0, (e.bwvalue - 64.0) / 64.0 * 10.0);
      model.start(c.freq, 2);
      const Stereo want = model.render(blocks, true);
      EXPECT_LT(relativeerror(got.left, want.left), c.tolerance);
      EXPECT_LT(relativeerror(got.right, want.right), c.tolerance);
    }
  }
}

}  // namespace
