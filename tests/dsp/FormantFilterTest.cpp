// The formant filter: formant peaks, one formant against a band-pass, the vowel sequence walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FilterTesting.h"
#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/Filter.h"
#include "dsp/FormantFilter.h"
#include "params/FilterParams.h"

using filtertesting::AudioFormat;

namespace {

// The formant band of the default centre and width (both bytes 64), in
// closed form: Hz at byte f is Fc/sqrt(O) * O^(f/127).
double formanthz(int f) {
  const double fc = 10000.0 * std::pow(10.0, -2.0 * (1.0 - 64.0 / 127.0));
  const double o = std::pow(2.0, 64.0 * 10.0 / 127.0 + 0.25);
  return fc / std::sqrt(o) * std::pow(o, f / 127.0);
}
double formantamp(int a) {
  return std::pow(0.1, 4.0 * (1.0 - a / 127.0));
}
double formantq(int q) {
  return std::pow(25.0, (q - 32.0) / 64.0);
}
double dbgain(int gainbyte) {
  return std::pow(10.0, (gainbyte / 64.0 - 1.0) * 30.0 / 20.0);
}

// Parameters of a formant filter with the given counts; every vowel and
// sequence entry is left to the caller.
void setup(FilterParams &p, int formants, int seqsize) {
  p.category = 1;
  p.num_formants = static_cast<unsigned char>(formants);
  p.sequence_size = static_cast<unsigned char>(seqsize);
  p.vowel_clearness = 32;   // clearness 1
  p.sequence_stretch = 32;  // stretch 1
  p.formant_slowness = 0;   // every change immediate
}

void setformant(FilterParams &p, int vowel, int i, int f, int a, int q) {
  p.vowels[vowel].formants[i] = FilterParams::FormantParams{
      static_cast<unsigned char>(f), static_cast<unsigned char>(a), static_cast<unsigned char>(q)};
}

// Impulse response of one band-pass section cascade at hz and Q, scaled.
std::vector<float> bandpassresponse(double hz, double q, int stages, double scale, int length) {
  AnalogFilter ref(4, 1000, 10, static_cast<unsigned char>(stages));
  ref.setfrequencyandq(static_cast<float>(hz), static_cast<float>(q));
  std::vector<float> r = filtertesting::impulseresponse(ref, length);
  for (float &v : r) v = static_cast<float>(v * scale);
  return r;
}

void expectclose(const std::vector<float> &got, const std::vector<float> &want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  double peak = 0;
  for (float v : want) peak = std::fmax(peak, std::fabs(v));
  ASSERT_GT(peak, 0);
  for (size_t k = 0; k < got.size(); ++k)
    ASSERT_NEAR(got[k], want[k], tol * peak) << "sample " << k;
}

TEST(FormantFilterTest, SettledVowelPeaksAtFormantFrequencies) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(3);
    FilterParams p(0, 64, 64);
    setup(p, 3, 1);
    p.sequence[0] = 2;
    p.gain = 80;                         // +7.5 dB on each formant's input
    const int bytes[3] = {39, 77, 111};  // about 500, 1500 and 4000 Hz
    const int amps[3] = {127, 110, 100};
    for (int i = 0; i < 3; ++i) setformant(p, 2, i, bytes[i], amps[i], 96);  // Q 25
    FormantFilter f(&p);
    f.setfrequency(0.4f);
    const std::vector<double> mag =
        filtertesting::magnitudes(filtertesting::impulseresponse(f, SAMPLE_RATE));
    for (int i = 0; i < 3; ++i) {
      const double hz = formanthz(bytes[i]);
      const int lo = static_cast<int>(hz * 0.8), hi = static_cast<int>(hz * 1.25);
      int best = lo;
      for (int k = lo; k <= hi; ++k)
        if (mag[k] > mag[best]) best = k;
      EXPECT_NEAR(best, hz, 1.0 + 0.003 * hz) << "formant " << i;
      // A band-pass section peaks at sqrt(Q + 1); the neighbours add a little.
      const double want = formantamp(amps[i]) * dbgain(80) * std::sqrt(formantq(96) + 1.0);
      EXPECT_NEAR(mag[best], want, 0.03 * want) << "formant " << i;
    }
  }
}

// One formant is its band-pass section run on the input times the output
// gain, then weighted by the amplitude; the owner's Q scales the formant's Q.
TEST(FormantFilterTest, OneFormantIsScaledBandPass) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    struct Case {
      int f, a, q, stages, gain;
      float qscale;
    };
    const Case cases[] = {
        {60, 127, 64, 0, 64, 1.0f},
        {90, 100, 40, 1, 100, 1.0f},
        {30, 80, 110, 2, 20, 1.0f},
        {70, 127, 64, 0, 64, 2.5f},
    };
    for (const Case &c : cases) {
      srand(5);
      FilterParams p(0, 64, 64);
      setup(p, 1, 1);
      p.sequence[0] = 4;
      p.stages = static_cast<unsigned char>(c.stages);
      p.gain = static_cast<unsigned char>(c.gain);
      setformant(p, 4, 0, c.f, c.a, c.q);
      FormantFilter f(&p);
      f.setfrequencyandq(0.0f, c.qscale);
      const std::vector<float> want =
          bandpassresponse(p.formantfreqhz(static_cast<unsigned char>(c.f)),
                           p.formantqfactor(static_cast<unsigned char>(c.q)) * c.qscale, c.stages,
                           formantamp(c.a) * dbgain(c.gain), 4096);
      SCOPED_TRACE(c.f);
      expectclose(filtertesting::impulseresponse(f, 4096), want, 1e-4);
    }
  }
}

// The sequence walk: each step of position x stretch morphs from sequence
// entry p1 to p2 with weight w = (atan((2 w0 - 1) c)/atan(c) + 1)/2.
TEST(FormantFilterTest, PositionPicksVowelsAndWeight) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    struct Case {
      float x;
      int stretch, reversed, seqsize, clearness;
      int p1, p2;
      double w0;
    };
    const Case cases[] = {
        {0.0f, 32, 0, 3, 32, 2, 0, 0.0},    {0.5f, 32, 0, 3, 32, 0, 1, 0.5},
        {0.9f, 32, 0, 3, 32, 1, 2, 0.7},    {1.25f, 32, 0, 3, 32, 2, 0, 0.75},
        {-0.25f, 32, 0, 3, 32, 1, 2, 0.25}, {0.25f, 32, 1, 3, 32, 1, 2, 0.25},
        {5.0f, 80, 0, 4, 32, 1, 2, 0.0},    {1.0f, 32, 0, 8, 32, 7, 0, 0.0},
        {0.99f, 32, 0, 8, 32, 6, 7, 0.92},  {0.3f, 32, 0, 0, 32, 0, 0, 0.3},
        {0.6f, 32, 0, 3, 80, 0, 1, 0.8},    {-1e-9f, 32, 0, 3, 32, 2, 0, 0.0},
    };
    const int seq[8] = {5, 3, 1, 4, 0, 2, 5, 1};
    for (const Case &c : cases) {
      srand(9);
      FilterParams p(0, 64, 64);
      setup(p, 1, c.seqsize);
      p.sequence_stretch = static_cast<unsigned char>(c.stretch);
      p.sequence_reversed = static_cast<unsigned char>(c.reversed);
      p.vowel_clearness = static_cast<unsigned char>(c.clearness);
      for (int k = 0; k < 8; ++k) p.sequence[k] = static_cast<unsigned char>(seq[k]);
      for (int v = 0; v < 6; ++v) setformant(p, v, 0, 10 + 20 * v, 127, 64);
      FormantFilter f(&p);
      f.setfrequency(c.x);
      const double cl = std::pow(10.0, (c.clearness - 32) / 48.0);
      const double w = (std::atan((2 * c.w0 - 1) * cl) / std::atan(cl) + 1) / 2;
      const double want =
          formanthz(10 + 20 * seq[c.p1]) * (1 - w) + formanthz(10 + 20 * seq[c.p2]) * w;
      EXPECT_NEAR(f.currentformant(0).hz, want, 1e-4 * want)
          << "x " << c.x << ", length " << c.seqsize;
    }
  }
}

// -1e-9 mod 1 is -1e-9; plus 1 in single precision is exactly 1, so p lands on
// the sequence length and the second vowel would be read past the sequence.
TEST(FormantFilterTest, Regression_PositionRoundingToSequenceLengthWraps) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(11);
    FilterParams p(0, 64, 64);
    setup(p, 2, 8);
    for (int k = 0; k < 8; ++k) p.sequence[k] = static_cast<unsigned char>(k % 6);
    for (int v = 0; v < 6; ++v) setformant(p, v, 0, 10 + 20 * v, 127, 64);
    FormantFilter f(&p);
    f.setfrequency(-1e-9f);
    EXPECT_NEAR(f.currentformant(0).hz, formanthz(10 + 20 * 1),
                1e-5 * formanthz(30));  // entry 7 is vowel 1
    std::vector<float> block = filtertesting::noise(SOUND_BUFFER_SIZE);
    f.filterbuffer(block.data());
    EXPECT_TRUE(filtertesting::allfinite(block));
  }
}

TEST(FormantFilterTest, Regression_NonFinitePositionCountsAsZero) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    for (float x : {NAN, INFINITY, -INFINITY, 3e38f}) {
      srand(13);
      FilterParams p(0, 64, 64);
      p.category = 1;
      p.sequence_stretch = 0;  // stretch 4.6: 3e38 x stretch overflows
      FormantFilter f(&p), zero(&p);
      f.setfrequency(x);
      zero.setfrequency(0.0f);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(f.currentformant(i).hz, zero.currentformant(i).hz) << x;
      std::vector<float> block = filtertesting::noise(SOUND_BUFFER_SIZE);
      f.filterbuffer(block.data());
      EXPECT_TRUE(filtertesting::allfinite(block)) << x;
    }
  }
}

// -1 equals the last position a new filter starts with; it must still move
// the formants off their build settings (1000 Hz, Q 10).
TEST(FormantFilterTest, Regression_FirstPositionAppliedAtMinusOne) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(17);
    FilterParams p(0, 64, 64);
    setup(p, 1, 3);
    for (int k = 0; k < 3; ++k) p.sequence[k] = static_cast<unsigned char>(k);
    for (int v = 0; v < 6; ++v) setformant(p, v, 0, 30 + 15 * v, 127, 80);
    FormantFilter f(&p);
    f.setfrequency(-1.0f);  // -1 mod 1 is 0: entry 2 at full weight
    EXPECT_NEAR(f.currentformant(0).hz, formanthz(60), 1e-5 * formanthz(60));
    expectclose(filtertesting::impulseresponse(f, 2048),
                bandpassresponse(p.formantfreqhz(60), p.formantqfactor(80), 0, 1.0, 2048), 1e-4);
  }
}

TEST(FormantFilterTest, Regression_CountsClampedAtConstruction) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(19);
    FilterParams p(0, 64, 64);
    setup(p, 40, 20);
    for (int k = 0; k < 8; ++k) p.sequence[k] = 9;
    FormantFilter f(&p);
    EXPECT_EQ(f.formantsused(), 12);
    EXPECT_EQ(f.sequencelength(), 8);
    f.setfrequency(0.3f);
    for (int i = 0; i < 12; ++i)
      EXPECT_FLOAT_EQ(f.currentformant(i).hz, p.formantfreqhz(p.vowels[5].formants[i].freq)) << i;
    std::vector<float> block = filtertesting::noise(SOUND_BUFFER_SIZE);
    f.filterbuffer(block.data());
    EXPECT_TRUE(filtertesting::allfinite(block));
  }
}

// Later positions glide by smoothing = (1 - slowness/128)^3 per call; a
// settled position is not re-applied unless the Q scale changes.
TEST(FormantFilterTest, LaterPositionsGlideAndSettle) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(23);
    FilterParams p(0, 64, 64);
    setup(p, 1, 2);
    p.formant_slowness = 64;  // smoothing 1/8
    p.sequence[0] = 0;
    p.sequence[1] = 1;
    setformant(p, 0, 0, 20, 127, 64);
    setformant(p, 1, 0, 100, 127, 64);
    const double a = formanthz(20), b = formanthz(100), s = 0.125;
    FormantFilter f(&p);
    f.setfrequency(0.0f);  // entry 1 (vowel 1) at full weight
    EXPECT_NEAR(f.currentformant(0).hz, b, 1e-5 * b);
    f.setfrequency(0.5f);  // entry 0 (vowel 0) at full weight
    EXPECT_NEAR(f.currentformant(0).hz, b * (1 - s) + a * s, 1e-5 * b);
    f.setfrequency(0.5f);
    EXPECT_NEAR(f.currentformant(0).hz, b * (1 - s) * (1 - s) + a * (1 - (1 - s) * (1 - s)),
                1e-5 * b);
    // The smoothed position after k calls at 0.5 is 0.5 (1 - (7/8)^k): 46 calls
    // re-apply the position, the 47th finds it settled, and the glide stops.
    for (int i = 2; i < 100; ++i) f.setfrequency(0.5f);
    const double r46 = std::pow(1 - s, 46);
    const float settled = f.currentformant(0).hz;
    EXPECT_NEAR(settled, b * r46 + a * (1 - r46), 1e-4 * b);
    // Settled (within 0.001): the next call changes nothing, a new Q scale does.
    f.setfrequency(0.5f);
    EXPECT_EQ(f.currentformant(0).hz, settled);
    f.setfrequencyandq(0.5f, 2.0f);
    EXPECT_NE(f.currentformant(0).hz, settled);
  }
}

// An amplitude change ramps linearly across the next block; without a change
// the amplitude is constant.
TEST(FormantFilterTest, AmplitudeChangeRampsAcrossOneBlock) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    const int n = SOUND_BUFFER_SIZE;
    srand(29);
    FilterParams p(0, 64, 64);
    setup(p, 1, 2);
    p.sequence[0] = 0;
    p.sequence[1] = 1;
    setformant(p, 0, 0, 70, 127, 64);  // same formant, amplitude 1 ...
    setformant(p, 1, 0, 70, 0, 64);    // ... and 0.0001
    FormantFilter f(&p);
    AnalogFilter ref(4, 1000, 10, 0);
    ref.setfrequencyandq(p.formantfreqhz(70), p.formantqfactor(64));
    f.setfrequency(0.5f);  // vowel 0
    const std::vector<float> in1 = filtertesting::noise(n), in2 = filtertesting::noise(n);
    std::vector<float> got = in1, want = in1;
    f.filterbuffer(got.data());
    ref.filterbuffer(want.data());
    for (int k = 0; k < n; ++k) ASSERT_NEAR(got[k], want[k], 1e-5) << k;
    f.setfrequency(0.0f);  // vowel 1
    got = in2;
    want = in2;
    f.filterbuffer(got.data());
    ref.filterbuffer(want.data());
    const double b = 1.0, a = formantamp(0);
    for (int k = 0; k < n; ++k) ASSERT_NEAR(got[k], want[k] * (b + (a - b) * k / n), 1e-5) << k;
  }
}

struct Hostile {
  const char *what;
  filtertesting::Setting apply;
};

// Regression: an infinite Q scale reached every formant's band-pass, whose
// coefficient then was 0 times infinity, and the formants stayed NaN for good.
TEST(FormantFilterTest, RegressionNonFiniteSettingsLeaveNoTrace) {
  const Hostile hostile[] = {
      {"infinite Q", [](Filter_ &f) { f.setfrequencyandq(0.3f, INFINITY); }},
      {"infinite Q by setq", [](Filter_ &f) { f.setq(INFINITY); }},
      {"NaN Q", [](Filter_ &f) { f.setfrequencyandq(0.3f, NAN); }},
  };
  // setq goes to every formant at once; the position alone would not re-apply
  // a Q scale that setq changed.
  const filtertesting::Setting normal = [](Filter_ &f) {
    f.setq(1);
    f.setfrequencyandq(0.3f, 1);
  };
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    for (int stages : {0, 2}) {
      srand(47);
      FilterParams p(0, 64, 64);
      p.category = 1;
      p.num_formants = 4;
      p.stages = static_cast<unsigned char>(stages);
      for (const Hostile &h : hostile) {
        srand(53);
        filtertesting::expectrecovers(
            [&] { return std::unique_ptr<Filter_>(new FormantFilter(&p)); }, h.apply, normal,
            std::string(h.what) + ", stages " + std::to_string(stages) + ", rate " +
                std::to_string(fm.samplerate));
      }
    }
  }
}

// Regression: the filter sized its blocks at construction but took the block
// size from the global again on every block, so a larger one ran past them.
TEST(FormantFilterTest, RegressionKeepsTheBlockSizeAndRateItWasBuiltWith) {
  srand(59);
  FilterParams p(0, 64, 64);
  p.category = 1;
  p.num_formants = 5;
  p.stages = 1;
  p.formant_slowness = 100;  // positions glide over several blocks
  const float positions[] = {0.0f, 0.4f, 0.9f, 1.7f};
  filtertesting::expectownformat(
      [&p] { return std::unique_ptr<Filter_>(new FormantFilter(&p)); },
      [&positions](Filter_ &f, int k) { f.setfrequencyandq(positions[k / 3 % 4], 1.5f); },
      {48000, 64}, {11025, 256});
}

struct ExtremeSetting {
  const char *what;
  int centre, formantq, q, stages;  // the bytes
};

// The filter's Q of a q byte, in closed form.
double filterq(int q) {
  return std::exp(q / 127.0 * (q / 127.0) * std::log(1000.0)) - 0.9;
}

// At a high rate the lowest formants (2.9 Hz at the lowest centre and the
// widest band) with the highest Q (about 119,000) have band-pass sections
// whose float poles would sit on the unit circle. Two formants, at the bottom
// and the top of the band, through the filter front, over 600,000 samples of
// DC 0.5 and of noise of amplitude 0.5: the output stays finite and under
// twice the input times the summed peak gains. A band-pass section peaks at
// sqrt(Q+1), so a cascade of n sections of the section Q at (Q+1)^(n/2).
TEST(FormantFilterTest, ExtremeSettingsStayBoundedAtHighRates) {
  const ExtremeSetting settings[] = {
      {"lowest band, highest Q", 0, 127, 127, 0},
      {"lowest band, highest Q, six sections", 0, 127, 127, 127},
      {"lowest band, lowest Q", 0, 0, 0, 0},
      {"highest band, highest Q, six sections", 127, 127, 127, 127},
      {"highest band, lowest Q, six sections", 127, 0, 0, 127},
  };
  const int length = 600000, n = 256, formants = 2;
  const std::vector<filtertesting::BoundedInput> inputs = filtertesting::boundedinputs(length, 67);
  for (int rate : {96000, 192000, 1024000}) {
    for (const ExtremeSetting &s : settings) {
      FilterParams p(0, 64, static_cast<unsigned char>(s.q));
      setup(p, formants, 1);
      p.sequence[0] = 0;
      p.stages = static_cast<unsigned char>(s.stages);
      p.center_freq = static_cast<unsigned char>(s.centre);
      p.octaves_freq = 127;
      setformant(p, 0, 0, 0, 127, s.formantq);
      setformant(p, 0, 1, 127, 127, s.formantq);
      const int sections = s.stages > 4 ? 6 : s.stages + 1;
      double q = formantq(s.formantq) * filterq(s.q);
      if (sections > 1 && q > 1.0) q = std::pow(q, 1.0 / sections);
      const float bound =
          static_cast<float>(2.0 * 0.5 * formants * std::pow(q + 1.0, sections / 2.0));
      for (const filtertesting::BoundedInput &in : inputs) {
        SCOPED_TRACE(testing::Message() << s.what << " at " << rate << " Hz, " << in.name);
        Filter f(&p, rate, n);
        f.setfrequencyandq(f.controltofrequency(p.freqoctaves()), p.qfactor());
        int at = 0;
        const float peak = filtertesting::peakoutput(f, in.samples, n, bound, at);
        EXPECT_LT(peak, bound) << "sample " << at;
      }
    }
  }
}

}  // namespace
