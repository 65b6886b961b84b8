// The ADD voice's unison: where each sub-voice sits in the stereo field, and its vibrato.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "SynthTesting.h"
#include "core/RealFFT.h"
#include "params/ADnoteParameters.h"
#include "params/Controller.h"
#include "synth/ADnote.h"

namespace {

using synthtesting::Engine;
using synthtesting::formats;
using synthtesting::toneamplitude;
using synthtesting::render;
using synthtesting::Stereo;

struct Rig {
  Rig(int rate, int buffer) : engine(rate, buffer), fft(OSCIL_SIZE), pars(&fft) {}
  std::unique_ptr<ADnote> note(float freq) {
    return std::make_unique<ADnote>(&pars, &ctl, freq, 1.0f, 0, 69, false);
  }
  Engine engine;
  RealFFT fft;
  ADnoteParameters pars;
  Controller ctl;
};

// One second of both channels after a quarter second of start.
Stereo steadysecond(ADnote &note) {
  const int n = SOUND_BUFFER_SIZE;
  render(note, SAMPLE_RATE / 4 / n);
  Stereo s = render(note, SAMPLE_RATE / n + 1);
  s.left.resize(SAMPLE_RATE);
  s.right.resize(SAMPLE_RATE);
  return s;
}

// The frequency in [lo, hi] Hz at which toneamplitude peaks, by golden section.
double refinepeak(const std::vector<float> &x, double lo, double hi, double rate) {
  const double g = 0.5 * (std::sqrt(5.0) - 1.0);
  double a = lo, b = hi;
  while (b - a > 1e-4) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (toneamplitude(x, c, rate) > toneamplitude(x, d, rate))
      b = d;
    else
      a = c;
  }
  return 0.5 * (a + b);
}

// Stereo gains of sub-voice k of u with "unison_stereo_spread" s: the
// position k / (u - 1) * 2 - 1 scaled by d = 2 s / 127, or past d = 1 pulled
// towards its side; the left gain falls and the right one rises with it,
// each at most 1.
void placement(int k, int u, int s, double &left, double &right) {
  double x = static_cast<double>(k) / (u - 1) * 2.0 - 1.0;
  const double d = s / 127.0 * 2.0;
  const double side = x >= 0.0 ? 1.0 : -1.0;
  x = d > 1.0 ? (2.0 - d) * x + (d - 1.0) * side : x * d;
  left = std::min(1.0 - x, 1.0);
  right = std::min(1.0 + x, 1.0);
}

// Each sub-voice's partial, measured by a DFT at its frequency in each
// channel, has the closed placement gains divided by the root of the count,
// relative to the same note without unison. Two sub-voices sound at
// f 2^(-+s/2400) for a spread of s cents; more at drawn positions between
// those two, the outer ones on them.
TEST(ADnoteUnison, StereoPlacementOfEachSubVoice) {
  const struct {
    int size, spread;
  } cases[] = {{2, 0},  {2, 32},  {2, 64},  {2, 127}, {3, 0},
               {3, 40}, {3, 100}, {3, 127}, {4, 80},  {4, 110}};
  const double f = 440.0;
  const double lo = f * std::pow(2.0, -200.0 / 2400.0), hi = f * std::pow(2.0, 200.0 / 2400.0);
  for (const auto &fm : formats) {
    Rig single(fm.rate, fm.buffer);
    single.pars.voices[0].filter_bypass = 1;  // no global filter to weigh the partials
    srand(40);
    auto reference = single.note(static_cast<float>(f));
    const Stereo r = steadysecond(*reference);
    const double unit = toneamplitude(r.left, f, fm.rate);
    ASSERT_GT(unit, 0.01);
    EXPECT_NEAR(toneamplitude(r.right, f, fm.rate), unit, 1e-4 * unit);

    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message()
                   << fm.rate << "/" << fm.buffer << " size " << c.size << " spread " << c.spread);
      Rig rig(fm.rate, fm.buffer);
      ADvoiceParams &v = rig.pars.voices[0];
      v.filter_bypass = 1;
      v.unison_size = static_cast<unsigned char>(c.size);
      v.unison_frequency_spread = 127;  // 200 cents
      v.unison_vibratto = 0;
      v.unison_stereo_spread = static_cast<unsigned char>(c.spread);
      srand(42);
      auto note = rig.note(static_cast<float>(f));
      const Stereo s = steadysecond(*note);

      // Drawn right after the carrier's seed: an even spacing shifted by
      // up to half a step each way, recentred and scaled to -0.5..0.5.
      std::vector<double> freqs = {lo, hi};
      if (c.size > 2) {
        srand(42);
        std::rand();
        std::vector<double> x(c.size);
        double least = -1e-6, most = 1e-6;
        for (int k = 0; k < c.size; ++k) {
          x[k] = static_cast<double>(k) / (c.size - 1) * 2.0 - 1.0 +
                 (rnd() * 2.0 - 1.0) / (c.size - 1);
          least = std::min(least, x[k]);
          most = std::max(most, x[k]);
        }
        freqs.clear();
        for (int k = 0; k < c.size; ++k)
          freqs.push_back(
              f * std::pow(2.0, 200.0 * (x[k] - (most + least) * 0.5) / (most - least) / 1200.0));
      }
      for (size_t k = 1; k < freqs.size(); ++k) ASSERT_GT(freqs[k] - freqs[k - 1], 8.0);

      // The peaks of both channels together are where they were drawn.
      std::vector<float> sum(s.left.size());
      for (size_t i = 0; i < sum.size(); ++i) sum[i] = s.left[i] + s.right[i];
      std::vector<double> found;
      const std::vector<double> mag = synthtesting::hannmagnitudes(sum);
      for (int b = static_cast<int>(lo) - 20; b < static_cast<int>(hi) + 20; ++b)
        if (mag[b] > mag[b - 1] && mag[b] >= mag[b + 1] && mag[b] > 0.1 * mag[std::lround(lo)])
          found.push_back(refinepeak(sum, b - 1.0, b + 1.0, fm.rate));
      ASSERT_EQ(found.size(), freqs.size());
      for (size_t k = 0; k < found.size(); ++k) EXPECT_NEAR(found[k], freqs[k], 1e-2) << k;

      for (int k = 0; k < c.size; ++k) {
        SCOPED_TRACE(k);
        double gl, gr;
        placement(k, c.size, c.spread, gl, gr);
        const double scale = unit / std::sqrt(static_cast<double>(c.size));
        EXPECT_NEAR(toneamplitude(s.left, freqs[k], fm.rate), gl * scale, 1e-3 * unit);
        EXPECT_NEAR(toneamplitude(s.right, freqs[k], fm.rate), gr * scale, 1e-3 * unit);
      }
    }
  }
}

// The frequency of a steady sinusoid from its samples: s[i-1] + s[i+1] is
// 2 cos(w) s[i], solved for cos(w) in the least-squares sense.
double blockfrequency(const float *s, int n, double rate) {
  double num = 0.0, den = 0.0;
  for (int i = 1; i + 1 < n; ++i) {
    num += static_cast<double>(s[i]) * (static_cast<double>(s[i - 1]) + s[i + 1]);
    den += 2.0 * static_cast<double>(s[i]) * s[i];
  }
  return std::acos(num / den) * rate / (2.0 * 3.14159265358979323846);
}

// Two sub-voices spread hard left and hard right (so each channel holds one)
// follow the unison vibrato rule block by block. Each sub-voice k draws,
// after the carrier's seed, its start position RND * 1.8 - 0.9, its period
// P 2^(RND * 2 - 1) with P = 0.25 * 2^((1 - speed / 127) * 4) s, and the
// sign of its speed (negative when RND < 0.5); the speed is 4 / (period *
// blocks per second). Each block first moves the position by the speed,
// bouncing at -1 and 1, then sounds at f (1 + (b - 1) + w (r - 1) a) with
// w = 1.5 p - 0.5 p^3, the base ratio b = 1 + (r^-+1 - 1)(1 - a), r the half
// spread as a ratio and a the vibrato amount / 127. The frequency of every
// block is measured from its own samples.
TEST(ADnoteUnison, VibratoStartAndSpeedBlockByBlock) {
  const struct {
    int amount, speed, spread;
    unsigned seed;
  } cases[] = {{127, 127, 127, 50}, {64, 40, 127, 51}, {100, 0, 90, 52}, {127, 90, 60, 53}};
  const double f = 2000.0;
  for (const auto &fm : formats) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << fm.rate << "/" << fm.buffer << " amount " << c.amount
                                      << " speed " << c.speed << " spread " << c.spread);
      Rig rig(fm.rate, fm.buffer);
      ADvoiceParams &v = rig.pars.voices[0];
      v.filter_bypass = 1;
      v.unison_size = 2;
      v.unison_frequency_spread = static_cast<unsigned char>(c.spread);
      v.unison_stereo_spread = 127;
      v.unison_vibratto = static_cast<unsigned char>(c.amount);
      v.unison_vibratto_speed = static_cast<unsigned char>(c.speed);

      // The draws the note makes, in its order.
      srand(c.seed);
      std::rand();  // the carrier's seed
      const double blockspersecond = static_cast<double>(fm.rate) / fm.buffer;
      const double p0 = 0.25 * std::pow(2.0, (1.0 - c.speed / 127.0) * 4.0);
      float position[2], speed[2];
      for (int k = 0; k < 2; ++k) {
        position[k] = static_cast<float>(rnd() * 1.8 - 0.9);
        const double period = p0 * std::pow(2.0, rnd() * 2.0 - 1.0);
        speed[k] = static_cast<float>(4.0 / (blockspersecond * period));
        if (rnd() < 0.5) speed[k] = -speed[k];
      }
      const double cents = 50.0 * std::pow(2.0 * c.spread / 127.0, 2.0);
      const double r = std::pow(2.0, cents * 0.5 / 1200.0);
      const double a = c.amount / 127.0;
      const double base[2] = {1.0 + (1.0 / r - 1.0) * (1.0 - a), 1.0 + (r - 1.0) * (1.0 - a)};

      srand(c.seed);
      auto note = rig.note(static_cast<float>(f));
      const int n = fm.buffer;
      const int blocks = 2 * fm.rate / n;  // two seconds
      std::vector<float> l(n), rr(n);
      int checked = 0;
      double worst = 0.0;
      for (int b = 0; b < blocks; ++b) {
        note->synthesize(l.data(), rr.data());
        double expected[2];
        for (int k = 0; k < 2; ++k) {
          float p = position[k] + speed[k];
          if (p <= -1.0f || p >= 1.0f) {
            p = p < 0.0f ? -1.0f : 1.0f;
            speed[k] = -speed[k];
          }
          position[k] = p;
          const double w = 1.5 * p - 0.5 * p * p * p;
          expected[k] = f * (base[k] + w * (r - 1.0) * a);
        }
        if (b < blocks / 20) continue;  // the note's attack
        const double measured[2] = {blockfrequency(l.data(), n, fm.rate),
                                    blockfrequency(rr.data(), n, fm.rate)};
        for (int k = 0; k < 2; ++k)
          worst = std::max(worst, std::fabs(measured[k] - expected[k]) / expected[k]);
        ++checked;
      }
      ASSERT_GT(checked, 75);
      EXPECT_LT(worst, 2e-5);
    }
  }
}

}  // namespace
