// The state-variable filter's coefficients, responses, cross-fades and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FilterTesting.h"
#include "core/globals.h"
#include "dsp/Filter.h"
#include "dsp/SVFilter.h"
#include "params/FilterParams.h"

using filtertesting::AudioFormat;

namespace {

const double PI = 3.14159265358979323846;

// Damping of one section for a resonance setting, before the root per section.
double damping(double q) {
  return 1.0 - 2.0 * std::atan(std::sqrt(q)) / PI;
}

struct CoefCase {
  float freq;
  float q;
  int stages;
  double f, qc, qroot;
};

TEST(SVFilterTest, Coefficients) {
  AudioFormat format(44100, 256);
  const CoefCase cases[] = {
      {1000, 0, 0, 4000.0 / 44100, 1, 1},
      {1000, 1, 0, 4000.0 / 44100, 0.5, std::sqrt(0.5)},
      {1000, 1, 1, 4000.0 / 44100, std::sqrt(0.5), std::pow(0.5, 0.25)},
      {1000, 3, 0, 4000.0 / 44100, 1.0 / 3, std::sqrt(1.0 / 3)},
      {1000, 3, 2, 4000.0 / 44100, std::cbrt(1.0 / 3), std::sqrt(std::cbrt(1.0 / 3))},
      {11025, 1, 0, 0.99999, 0.5, std::sqrt(0.5)},  // a quarter of the rate
      {15000, 1, 0, 0.99999, 0.5, std::sqrt(0.5)},
      {0, 1, 0, 0.4 / 44100, 0.5, std::sqrt(0.5)},  // 0 Hz acts as 0.1 Hz
  };
  for (const CoefCase &c : cases) {
    SVFilter f(0, c.freq, c.q, c.stages);
    EXPECT_NEAR(f.coefficients().f, c.f, 1e-6 * c.f) << c.freq << " " << c.q << " " << c.stages;
    EXPECT_NEAR(f.coefficients().q, c.qc, 1e-6) << c.freq << " " << c.q << " " << c.stages;
    EXPECT_NEAR(f.coefficients().qroot, c.qroot, 1e-6) << c.freq << " " << c.q << " " << c.stages;
  }
}

// One section's outputs are X times qroot*{f^2 z^-1, (1-z^-1)^2, f(1-z^-1),
// (1-z^-1)^2 + f^2 z^-1} over 1 + (f^2+qf-2) z^-1 + (1-qf) z^-2, from the
// difference equations; a cascade is the power of that.
TEST(SVFilterTest, SpectrumMatchesTheTransferFunction) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    const int samplerate = fm.samplerate;
    AudioFormat format(samplerate, fm.buffersize);
    for (int type = 0; type <= 3; ++type) {
      for (int stages : {0, 1}) {
        const float freq = 1800, res = 2;
        SVFilter filter(type, freq, res, stages);
        const std::vector<double> mag =
            filtertesting::magnitudes(filtertesting::impulseresponse(filter, SAMPLE_RATE));
        const double f = 4.0 * freq / samplerate;
        const double q = std::pow(damping(res), 1.0 / (stages + 1)), qroot = std::sqrt(q);
        for (int probe : {0, 300, 1000, 1200, 2500, 9000, samplerate / 2}) {
          const std::complex<double> z1 = std::polar(1.0, -2.0 * PI * probe / samplerate);
          const std::complex<double> den =
              1.0 + (f * f + q * f - 2.0) * z1 + (1.0 - q * f) * z1 * z1;
          const std::complex<double> num[] = {f * f * z1, (1.0 - z1) * (1.0 - z1), f * (1.0 - z1),
                                              (1.0 - z1) * (1.0 - z1) + f * f * z1};
          const double want = std::pow(std::abs(qroot * num[type] / den), stages + 1);
          // A probe above half the rate sounds as its mirror image below it.
          const int bin = probe > samplerate / 2 ? samplerate - probe : probe;
          EXPECT_NEAR(mag[bin], want, 1e-4 + 1e-4 * want)
              << samplerate << " type " << type << " stages " << stages << " at " << probe;
        }
      }
    }
  }
}

// At DC the band state settles to 0 and the low-pass holds qroot times the
// input per section: sqrt(damping) for the whole cascade.
TEST(SVFilterTest, LowPassDcGain) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    const int samplerate = fm.samplerate;
    AudioFormat format(samplerate, fm.buffersize);
    for (float q : {0.0f, 1.0f, 3.0f, 20.0f}) {
      for (int stages : {0, 2}) {
        SVFilter f(0, 1000, q, stages);
        std::vector<float> b;
        for (int k = 0; k < samplerate / SOUND_BUFFER_SIZE; ++k) {
          b.assign(SOUND_BUFFER_SIZE, 1.0f);
          f.filterbuffer(b.data());
        }
        EXPECT_NEAR(b.back(), std::sqrt(damping(q)), 1e-4)
            << samplerate << " q " << q << " stages " << stages;
      }
    }
  }
}

// With little damping the band-pass peaks where f = 2 sin(pi fc/SR): the
// frequency mapping f = 4 freq/SR puts it below freq.
TEST(SVFilterTest, BandPassPeakFrequency) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    const int samplerate = fm.samplerate;
    AudioFormat format(samplerate, fm.buffersize);
    for (float freq : {1000.0f, 2000.0f, 4000.0f}) {
      if (4.0f * freq / samplerate > 0.99999f) continue;  // the mapping's limit
      SVFilter f(2, freq, 1000, 0);
      const std::vector<double> mag =
          filtertesting::magnitudes(filtertesting::impulseresponse(f, SAMPLE_RATE));
      const int peak = static_cast<int>(std::max_element(mag.begin(), mag.end()) - mag.begin());
      const double want = samplerate * std::asin(2.0 * freq / samplerate) / PI;
      EXPECT_NEAR(peak, want, 0.005 * want) << samplerate << " at " << freq;
      EXPECT_LT(peak, freq);
    }
  }
}

TEST(SVFilterTest, TypesPickOutputsOfOneSection) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(21);
    const std::vector<float> in = filtertesting::noise(SOUND_BUFFER_SIZE);
    SVFilter low(0, 3000, 2, 0), high(1, 3000, 2, 0), notch(3, 3000, 2, 0), other(7, 3000, 2, 0);
    for (int k = 0; k < 2; ++k) {
      std::vector<float> l = in, h = in, n = in, o = in;
      low.filterbuffer(l.data());
      high.filterbuffer(h.data());
      notch.filterbuffer(n.data());
      other.filterbuffer(o.data());
      for (int i = 0; i < SOUND_BUFFER_SIZE; ++i) EXPECT_EQ(n[i], h[i] + l[i]) << i;
      EXPECT_EQ(o, l);  // unknown types give the low-pass
    }
  }
}

struct ArmCase {
  const char *what;
  float built;
  std::vector<float> calls;
  bool armed;
};

// Each setfrequency below follows one block, so only the last call decides.
TEST(SVFilterTest, CrossFadeArming) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    // Just below and above the guard, (SR/2 in integers) - 500 Hz: 21550 Hz at 44100.
    const float guard = static_cast<float>(fm.samplerate / 2 - 500);
    const float below = guard - 550, above = guard + 450;
    const ArmCase cases[] = {
        {"exactly 3x up", 1000, {3000}, false},
        {"3.01x up", 1000, {3010}, true},
        {"exactly 3x down", 3000, {1000}, false},
        {"3.01x down", 3010, {1000}, true},
        {"owner's first call, far", 1000, {4000}, true},
        {"owner's first call, across the guard", below, {above}, true},
        {"down across the guard", above, {below}, true},
        {"both above the guard", above, {above + 50}, false},
        {"built above the guard", above, {}, false},
        {"built at 4000 Hz", 4000, {}, false},
    };
    std::vector<float> block(SOUND_BUFFER_SIZE, 0.0f);
    for (const ArmCase &c : cases) {
      SVFilter f(0, c.built, 1, 0);
      for (float hz : c.calls) {
        f.filterbuffer(block.data());
        f.setfrequency(hz);
      }
      EXPECT_EQ(f.crossfadepending(), c.armed) << c.what;
      f.filterbuffer(block.data());
      EXPECT_FALSE(f.crossfadepending()) << c.what;
    }
  }
}

TEST(SVFilterTest, SetqAndSetfrequencyandqArming) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    SVFilter f(2, 1000, 1, 0);
    f.setq(1000);
    EXPECT_FALSE(f.crossfadepending());
    EXPECT_NEAR(f.coefficients().q, damping(1000), 1e-6);
    f.setfrequencyandq(2000, 1);
    EXPECT_FALSE(f.crossfadepending());
    f.setfrequencyandq(8000, 1);
    EXPECT_TRUE(f.crossfadepending());
  }
}

// In a cross-fade block the old coefficients run first and advance the
// states, then the new ones continue from there over the original input.
TEST(SVFilterTest, CrossFadeBlockRunsOldThenNewOnTheSameStates) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    const int n = SOUND_BUFFER_SIZE;
    srand(13);
    const std::vector<float> in1 = filtertesting::noise(n), in2 = filtertesting::noise(n),
                             in3 = filtertesting::noise(n);
    SVFilter fading(2, 1000, 2, 1), oldone(2, 1000, 2, 1), newone(2, 1000, 2, 1);
    for (SVFilter *f : {&fading, &oldone, &newone}) {
      f->outgain = 0.5f;
      std::vector<float> b = in1;
      f->filterbuffer(b.data());
    }
    fading.setfrequency(4000);
    ASSERT_TRUE(fading.crossfadepending());

    std::vector<float> a = in2, o = in2, w = in2;
    fading.filterbuffer(a.data());
    oldone.filterbuffer(o.data());
    // newone takes the same old pass, then reaches 4000 Hz in steps that do not
    // cross-fade and runs the block again from the advanced states.
    std::vector<float> scratch = in2;
    newone.filterbuffer(scratch.data());
    newone.setfrequency(2000);
    newone.setfrequency(4000);
    ASSERT_FALSE(newone.crossfadepending());
    newone.filterbuffer(w.data());
    for (int i = 0; i < n; ++i) {
      const float x = static_cast<float>(i) / n;
      EXPECT_NEAR(a[i], o[i] * (1 - x) + w[i] * x, 1e-6) << i;
    }
    a = in3;
    w = in3;
    fading.filterbuffer(a.data());
    newone.filterbuffer(w.data());
    EXPECT_EQ(a, w);
  }
}

TEST(SVFilterTest, StageLimitsOfConstructorAndSetstages) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    SVFilter f(0, 1000, 1, 7);
    EXPECT_NEAR(f.coefficients().q, std::pow(0.5, 1.0 / 6), 1e-6);
    f.setstages(7);
    EXPECT_NEAR(f.coefficients().q, std::pow(0.5, 1.0 / 5), 1e-6);
  }
}

TEST(SVFilterTest, SetgainLeavesTheResponseAlone) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(17);
    const std::vector<float> in = filtertesting::noise(SOUND_BUFFER_SIZE);
    SVFilter f(1, 2000, 3, 1), plain(1, 2000, 3, 1);
    f.setgain(12);
    std::vector<float> a = in, b = in;
    f.filterbuffer(a.data());
    plain.filterbuffer(b.data());
    EXPECT_EQ(a, b);
  }
}

TEST(SVFilterTest, ResetClearsTheStates) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(19);
    const std::vector<float> in = filtertesting::noise(SOUND_BUFFER_SIZE);
    SVFilter used(0, 1500, 2, 2), fresh(0, 1500, 2, 2);
    std::vector<float> b = in;
    used.filterbuffer(b.data());
    used.reset();
    std::vector<float> u = in, v = in;
    used.filterbuffer(u.data());
    fresh.filterbuffer(v.data());
    EXPECT_EQ(u, v);
  }
}

// Regression: a negative q had no square root and made every coefficient and
// sample NaN; it now acts as 0.
TEST(SVFilterTest, NegativeQActsAsZero) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(23);
    SVFilter f(2, 1000, 1, 0);
    f.setq(-2);
    EXPECT_EQ(f.coefficients().q, 1.0f);
    EXPECT_EQ(f.coefficients().qroot, 1.0f);
    std::vector<float> b = filtertesting::noise(SOUND_BUFFER_SIZE);
    f.filterbuffer(b.data());
    EXPECT_TRUE(filtertesting::allfinite(b));
  }
}

// Regression: a negative stage count ran no section and took the damping to
// the power 1/0.
TEST(SVFilterTest, NegativeStageCountRunsOneSection) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(29);
    const std::vector<float> in = filtertesting::noise(SOUND_BUFFER_SIZE);
    SVFilter f(2, 2000, 2, 3), one(2, 2000, 2, 0);
    f.setstages(-1);
    EXPECT_EQ(f.coefficients().q, one.coefficients().q);
    std::vector<float> a = in, b = in;
    f.filterbuffer(a.data());
    one.filterbuffer(b.data());
    EXPECT_EQ(a, b);
  }
}

// Regression: the cross-fade block allocated its scratch block on the audio
// thread; it now comes with the filter.
TEST(SVFilterTest, CrossFadeBlockAllocatesNothing) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    SVFilter f(0, 1000, 1, 4);
    f.setfrequency(8000);
    ASSERT_TRUE(f.crossfadepending());
    std::vector<float> b(SOUND_BUFFER_SIZE, 0.5f);
    if (!filtertesting::startallocationcount()) GTEST_SKIP() << "no allocation hooks in this build";
    f.filterbuffer(b.data());
    EXPECT_EQ(filtertesting::stopallocationcount(), 0);
  }
}

TEST(SVFilterTest, SmokeEveryTypeStaysFinite) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(2);
    const float freqs[] = {0.0f, 5.0f, 440.0f, 11000.0f, 12000.0f, 23700.0f, 30000.0f, 100.0f};
    for (int type = 0; type <= 4; ++type) {
      for (int stages = 0; stages <= 5; ++stages) {
        for (float q : {0.0f, 0.01f, 1.0f, 1000.0f}) {
          SVFilter f(static_cast<unsigned char>(type), 1000, q, static_cast<unsigned char>(stages));
          std::vector<float> b;
          for (float hz : freqs) {
            f.setfrequency(hz);
            b = filtertesting::noise(SOUND_BUFFER_SIZE);
            f.filterbuffer(b.data());
            ASSERT_TRUE(filtertesting::allfinite(b))
                << "type " << type << " stages " << stages << " q " << q << " at " << hz;
          }
        }
      }
    }
  }
}

struct Hostile {
  const char *what;
  filtertesting::Setting apply;
};

// Regression: a NaN frequency passed the lower limit (the comparison is false
// for NaN) and made every coefficient and, for good, every state NaN.
TEST(SVFilterTest, RegressionNonFiniteSettingsLeaveNoTrace) {
  const Hostile hostile[] = {
      {"NaN frequency", [](Filter_ &f) { f.setfrequency(NAN); }},
      {"infinite frequency", [](Filter_ &f) { f.setfrequency(INFINITY); }},
      {"infinite Q", [](Filter_ &f) { f.setfrequencyandq(1000, INFINITY); }},
      {"infinite Q by setq", [](Filter_ &f) { f.setq(INFINITY); }},
      {"NaN Q", [](Filter_ &f) { f.setq(NAN); }},
      {"NaN gain", [](Filter_ &f) { f.setgain(NAN); }},
  };
  const filtertesting::Setting normal = [](Filter_ &f) { f.setfrequencyandq(1000, 2); };
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    for (int type = 0; type <= 3; ++type) {
      for (int stages : {0, 2}) {
        for (const Hostile &h : hostile) {
          srand(41);
          filtertesting::expectrecovers(
              [&] {
                return std::unique_ptr<Filter_>(new SVFilter(
                    static_cast<unsigned char>(type), 1000, 2, static_cast<unsigned char>(stages)));
              },
              h.apply, normal,
              std::string(h.what) + ", type " + std::to_string(type) + ", stages " +
                  std::to_string(stages) + ", rate " + std::to_string(fm.samplerate));
        }
      }
    }
  }
}

// Regression: the filter sized its scratch block at construction but took
// the block size and the rate from the globals again on every block and
// setter, so a change of the globals ran it past its buffers.
TEST(SVFilterTest, RegressionKeepsTheBlockSizeAndRateItWasBuiltWith) {
  const float freqs[] = {1000, 8000, 500, 30000, 2000};  // jumps and guard crossings
  for (int type = 0; type <= 3; ++type) {
    srand(43);
    filtertesting::expectownformat(
        [type] {
          return std::unique_ptr<Filter_>(
              new SVFilter(static_cast<unsigned char>(type), 1000, 3, 1));
        },
        [&freqs](Filter_ &f, int k) { f.setfrequency(freqs[k % 5]); }, {48000, 64}, {11025, 256});
  }
}

struct ExtremeSetting {
  const char *what;
  int freq, q, stages;  // the bytes
  float octaves;        // added to the base frequency, as key tracking or an envelope would
};

// At a high rate the lowest frequencies give f down to 4 x 0.1 / 1024000,
// and with the least damping the poles' distance from the unit circle,
// about f q / 2, comes down to 4e-9, far below the float resolution of the
// states. Every type at the extreme bytes, through the filter front, over
// 600,000 samples of DC 0.5 and of noise of amplitude 0.5: the output stays
// finite and under 1e4. The largest gain of these settings, from the
// transfer function above, is the six-section high-pass's near half the
// rate with f at its limit 0.99999 (the top byte at 96000 Hz) and the most
// damping: 2435, so 0.5 in gives about 1200 out.
TEST(SVFilterTest, ExtremeSettingsStayBoundedAtHighRates) {
  const ExtremeSetting settings[] = {
      {"lowest frequency, least damping", 0, 127, 0, 0.0f},
      {"lowest frequency, least damping, six sections", 0, 127, 127, 0.0f},
      {"highest frequency, most damping, six sections", 127, 0, 127, 0.0f},
      {"highest frequency, least damping", 127, 127, 0, 0.0f},
      {"the 0.1 Hz floor, least damping", 0, 127, 0, -20.0f},
  };
  const int length = 600000, n = 256;
  const std::vector<filtertesting::BoundedInput> inputs = filtertesting::boundedinputs(length, 61);
  for (int rate : {96000, 192000, 1024000}) {
    for (const ExtremeSetting &s : settings) {
      for (int type = 0; type <= 3; ++type) {
        for (const filtertesting::BoundedInput &in : inputs) {
          SCOPED_TRACE(testing::Message()
                       << s.what << ", type " << type << " at " << rate << " Hz, " << in.name);
          FilterParams p(static_cast<unsigned char>(type), static_cast<unsigned char>(s.freq),
                         static_cast<unsigned char>(s.q));
          p.category = 2;
          p.stages = static_cast<unsigned char>(s.stages);
          Filter f(&p, rate, n);
          f.setfrequencyandq(f.controltofrequency(p.freqoctaves() + s.octaves), p.qfactor());
          int at = 0;
          EXPECT_LT(filtertesting::peakoutput(f, in.samples, n, 1e4f, at), 1e4f) << "sample " << at;
        }
      }
    }
  }
}

}  // namespace
