// The analog filter against closed-form responses, its cross-fades and its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FilterTesting.h"
#include "core/globals.h"
#include "dsp/AnalogFilter.h"

using filtertesting::AudioFormat;

namespace {

const double PI = 3.14159265358979323846;
constexpr double SQRTHALF = 0.70710678118654752440;
const float NYQUIST = -1.0f;  // probe marker for half the rate

// What a case is compared with.
enum Reference {
  BUTTERLOW,    // bilinear second-order Butterworth low-pass, per section
  BUTTERHIGH,   // the same, high-pass
  ONEPOLELOW,   // exp(-2 pi f0/SR) pole, zero at infinity, unity at DC
  ONEPOLEHIGH,  // the same pole, zero at DC, unity at half the rate
  GAINSQUARED,  // G^2 with G = 10^(dB/20)
  VALUE,        // the number given
};

struct ResponseCase {
  int type;
  float freq;
  float q;
  float db;
  int stages;
  float probe;  // Hz, or NYQUIST
  Reference ref;
  double value;
};

const ResponseCase responsecases[] = {
    {2, 1000, SQRTHALF, 0, 0, 0, BUTTERLOW, 0},
    {2, 1000, SQRTHALF, 0, 0, 100, BUTTERLOW, 0},
    {2, 1000, SQRTHALF, 0, 0, 1000, BUTTERLOW, 0},
    {2, 1000, SQRTHALF, 0, 0, 5000, BUTTERLOW, 0},
    {3, 1000, SQRTHALF, 0, 0, 300, BUTTERHIGH, 0},
    {3, 1000, SQRTHALF, 0, 0, 1000, BUTTERHIGH, 0},
    {3, 1000, SQRTHALF, 0, 0, 8000, BUTTERHIGH, 0},
    {2, 2000, 4, 0, 0, 2000, VALUE, 4},  // |H(f0)| = Q
    {3, 500, 3, 0, 0, 500, VALUE, 3},
    {4, 1500, 5, 0, 0, 1500, VALUE, 2.449489742783178},  // sqrt(Q+1)
    {4, 1500, 5, 0, 0, 0, VALUE, 0},
    {5, 3000, 2, 0, 0, 3000, VALUE, 0},
    {5, 3000, 2, 0, 0, 0, VALUE, 1},
    {6, 2500, 1, 6, 0, 2500, GAINSQUARED, 0},
    {6, 2500, 1, -9, 0, 2500, GAINSQUARED, 0},
    {6, 2500, 1, 6, 0, 0, VALUE, 1},
    {7, 800, 1, 9, 0, 0, GAINSQUARED, 0},
    {7, 800, 1, 9, 0, NYQUIST, VALUE, 1},
    {8, 4000, 1, -6, 0, NYQUIST, GAINSQUARED, 0},
    {8, 4000, 1, -6, 0, 0, VALUE, 1},
    {0, 1000, 1, 0, 0, 1000, ONEPOLELOW, 0},
    {0, 1000, 1, 0, 0, 6000, ONEPOLELOW, 0},
    {1, 1000, 1, 0, 0, 300, ONEPOLEHIGH, 0},
    {1, 1000, 1, 0, 0, 4000, ONEPOLEHIGH, 0},
    // Cascades: a Q below 1 is kept per section, one above is rooted.
    {2, 1000, SQRTHALF, 0, 1, 3000, BUTTERLOW, 0},
    {3, 2000, SQRTHALF, 0, 1, 1000, BUTTERHIGH, 0},
    {2, 1000, 4, 0, 1, 1000, VALUE, 4},
    {2, 1000, 8, 0, 2, 1000, VALUE, 8},
    {3, 1000, 0.5, 0, 2, 1000, VALUE, 0.125},
    {6, 2500, 2, 6, 1, 2500, GAINSQUARED, 0},
    {7, 800, 1, 9, 2, 0, GAINSQUARED, 0},
    {0, 1000, 1, 0, 1, 2000, ONEPOLELOW, 0},
    // Above the guard: pass-through and stop.
    {2, 30000, 1, 0, 0, 5000, VALUE, 1},
    {3, 30000, 1, 0, 0, 5000, VALUE, 0},
    // The low shelf's fixed gain is per section: the cascade still gives 10^(dB/20).
    {7, 30000, 1, 9, 2, 5000, VALUE, 2.8183829312644537},
};

double expected(const ResponseCase &c, double probe, int samplerate) {
  const int sections = c.stages + 1;
  const double r = std::tan(PI * probe / samplerate) / std::tan(PI * c.freq / samplerate);
  const double t = std::exp(-2.0 * PI * c.freq / samplerate);
  const double phi = 2.0 * PI * probe / samplerate;
  const double pole = std::sqrt(1.0 - 2.0 * t * std::cos(phi) + t * t);
  switch (c.ref) {
    case BUTTERLOW:
      return std::pow(1.0 / std::sqrt(1.0 + std::pow(r, 4)), sections);
    case BUTTERHIGH:
      return std::pow(r * r / std::sqrt(1.0 + std::pow(r, 4)), sections);
    case ONEPOLELOW:
      return std::pow((1.0 - t) / pole, sections);
    case ONEPOLEHIGH:
      return std::pow((1.0 + t) * std::sin(phi / 2.0) / pole, sections);
    case GAINSQUARED:
      return std::pow(10.0, c.db / 10.0);
    case VALUE:
      break;
  }
  return c.value;
}

AnalogFilter *build(const ResponseCase &c) {
  AnalogFilter *f = new AnalogFilter(c.type, c.freq, c.q, c.stages);
  if (c.db != 0) f->setgain(c.db);
  return f;
}

struct Format {
  int samplerate;
  int buffersize;
};

class AnalogFilterResponse : public ::testing::TestWithParam<Format> {};

TEST_P(AnalogFilterResponse, ResponseMatchesClosedForms) {
  AudioFormat format(GetParam().samplerate, GetParam().buffersize);
  for (const ResponseCase &c : responsecases) {
    AnalogFilter *f = build(c);
    const double probe = c.probe == NYQUIST ? SAMPLE_RATE / 2 : c.probe;
    const double want = expected(c, probe, SAMPLE_RATE);
    EXPECT_NEAR(f->response(static_cast<float>(probe)), want, 1e-4 + 1e-4 * want)
        << "type " << c.type << " at " << c.freq << " Hz, q " << c.q << ", stages " << c.stages
        << ", probe " << probe;
    delete f;
  }
}

// The spectrum of one second of impulse response (bins 1 Hz apart) checks
// the block loop itself: history order, signs and the section cascade.
TEST_P(AnalogFilterResponse, ImpulseResponseSpectrumMatchesClosedForms) {
  AudioFormat format(GetParam().samplerate, GetParam().buffersize);
  for (const ResponseCase &c : responsecases) {
    AnalogFilter *f = build(c);
    const std::vector<double> mag =
        filtertesting::magnitudes(filtertesting::impulseresponse(*f, SAMPLE_RATE));
    const int probe = c.probe == NYQUIST ? SAMPLE_RATE / 2 : static_cast<int>(c.probe);
    // A probe above half the rate sounds as its mirror image below it.
    const int bin = probe > SAMPLE_RATE / 2 ? SAMPLE_RATE - probe : probe;
    const double want = expected(c, probe, SAMPLE_RATE);
    EXPECT_NEAR(mag[bin], want, 1e-4 + 1e-4 * want)
        << "type " << c.type << " at " << c.freq << " Hz, q " << c.q << ", stages " << c.stages
        << ", probe " << bin;
    delete f;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AnalogFilterResponse,
                         ::testing::Values(Format{11025, 256}, Format{44100, 256},
                                           Format{48000, 64}, Format{48000, 128},
                                           Format{22050, 100}));

// Each setfrequency below follows one block, so only the last call decides.
struct ArmCase {
  const char *what;
  float built;
  std::vector<float> calls;
  bool armed;
};

TEST(AnalogFilterTest, CrossFadeArming) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    // Just below and above the guard, (SR/2 in integers) - 500 Hz: 21550 Hz at 44100.
    const float guard = static_cast<float>(fm.samplerate / 2 - 500);
    const float below = guard - 550, above = guard + 450;
    const ArmCase cases[] = {
        {"exactly 3x up", 1000, {1000, 3000}, false},
        {"3.01x up", 1000, {1000, 3010}, true},
        {"exactly 3x down", 3000, {3000, 1000}, false},
        {"3.01x down", 3010, {3010, 1000}, true},
        {"owner's first call, far", 1000, {20000}, false},
        {"owner's first call, across the guard", below, {above}, false},
        {"up across the guard", below, {below, above}, true},
        {"down across the guard", above, {above, below}, true},
        {"both above the guard", above, {above, above + 50}, false},
        {"built above the guard", above, {}, true},
        {"built inside the guard", 1000, {}, false},
        {"0 Hz acts as 0.1 Hz", 0.25f, {0.25f, 0.0f}, false},
    };
    std::vector<float> block(SOUND_BUFFER_SIZE, 0.0f);
    for (const ArmCase &c : cases) {
      AnalogFilter f(2, c.built, 1, 0);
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

TEST(AnalogFilterTest, SetqAndSetfrequencyandqArming) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    AnalogFilter f(2, 1000, 1, 0);
    f.setfrequency(1000);
    const AnalogCoefs before = f.coefficients();
    f.setq(1000);
    EXPECT_FALSE(f.crossfadepending());
    EXPECT_NE(f.coefficients().d2, before.d2);
    f.setfrequencyandq(1000, 1);
    EXPECT_FALSE(f.crossfadepending());
    f.setfrequencyandq(4000, 1);
    EXPECT_TRUE(f.crossfadepending());
  }
}

// Coefficients are computed again only when a setting changes: after every
// change of any one setting, and back, they are those of a filter built with
// the settings of the moment.
TEST(AnalogFilterTest, CoefficientsFollowEverySetting) {
  struct Settings {
    int type;
    float freq, q, db;
    int stages;
  };
  const Settings steps[] = {
      {6, 1000, 2, 6, 0},    {6, 1000, 2, 6, 0},     {6, 1200, 2, 6, 0},  {6, 1000, 2, 6, 0},
      {6, 1000, 5, 6, 0},    {6, 1000, 2, 6, 0},     {6, 1000, 2, -9, 0}, {6, 1000, 2, 6, 0},
      {6, 1000, 2, 6, 2},    {6, 1000, 2, 6, 0},     {8, 1000, 2, 6, 0},  {6, 1000, 2, 6, 0},
      {2, 1000, 0.0f, 6, 0}, {2, 1000, -0.0f, 6, 0}, {0, 0.01f, 2, 6, 1}, {0, 0.1f, 2, 6, 1},
  };
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    AnalogFilter f(6, 1000, 2, 0);
    int k = 0;
    for (const Settings &s : steps) {
      SCOPED_TRACE(k++);
      f.settype(s.type);
      f.setstages(s.stages);
      f.setgain(s.db);
      f.setfrequencyandq(s.freq, s.q);
      AnalogFilter fresh(static_cast<unsigned char>(s.type), s.freq, s.q,
                         static_cast<unsigned char>(s.stages));
      fresh.setgain(s.db);
      const AnalogCoefs a = f.coefficients(), b = fresh.coefficients();
      EXPECT_EQ(a.order, b.order);
      for (float AnalogCoefs::*c : {&AnalogCoefs::c0, &AnalogCoefs::c1, &AnalogCoefs::c2,
                                    &AnalogCoefs::d1, &AnalogCoefs::d2})
        EXPECT_EQ(a.*c, b.*c);
    }
  }
}

// A block stepped sample by sample gives the bits of filterbuffer, for every
// type, with and without an output gain, in every format. A block that
// cross-fades, a cascade, or another block length cannot be stepped.
TEST(AnalogFilterTest, SteppedBlocksMatchFilterbuffer) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    const int n = fm.buffersize;
    for (int type = 0; type <= 8; ++type) {
      for (float outgain : {1.0f, 0.8f}) {
        SCOPED_TRACE(testing::Message()
                     << filtertesting::formatname(fm) << " type " << type << " gain " << outgain);
        const unsigned char ty = static_cast<unsigned char>(type);
        AnalogFilter a(ty, 800, 2, 0), b(ty, 800, 2, 0);
        for (AnalogFilter *x : {&a, &b}) {
          x->setgain(3.0f);
          x->outgain = outgain;
          x->setfrequency(800);  // past the first setting, which never cross-fades
        }
        EXPECT_EQ(a.order(), type < 2 ? 1 : 2);
        srand(static_cast<unsigned>(40 + type));
        for (int block = 0; block < 8; ++block) {
          if (block == 3)
            for (AnalogFilter *x : {&a, &b}) x->setfrequency(6000);  // a jump
          const std::vector<float> x = filtertesting::noise(n);
          std::vector<float> y = x, z = x;
          b.filterbuffer(z.data());
          if (block == 3) {
            EXPECT_FALSE(a.steppable(n));
            a.filterbuffer(y.data());
          } else {
            ASSERT_TRUE(a.steppable(n));
            AnalogFilter::Stepper s = a.startsteps();
            for (int i = 0; i < n; ++i) y[i] = a.order() == 1 ? s.step<1>(x[i]) : s.step<2>(x[i]);
            a.endsteps(s);
          }
          ASSERT_EQ(y, z) << "block " << block;
        }
        EXPECT_FALSE(a.steppable(n / 2));
        EXPECT_FALSE(a.steppable(2 * n));
        AnalogFilter cascade(ty, 800, 2, 1);
        EXPECT_FALSE(cascade.steppable(n));
      }
    }
  }
}

namespace {

// Filters that differ in output gain, Q, stage count or a pending
// cross-fade are not alike under the test given.
template <typename Same>
void expectunlikefilters(Same same) {
  AnalogFilter c(2, 900, 1.5f, 0), d(2, 900, 1.5f, 0);
  d.outgain = 0.5f;
  EXPECT_FALSE(same(c, d));
  AnalogFilter e(2, 900, 1.5f, 0), g(2, 900, 2.0f, 0);
  EXPECT_FALSE(same(e, g));
  AnalogFilter h(2, 900, 1.5f, 1), k(2, 900, 1.5f, 0);
  EXPECT_FALSE(same(h, k));
  AnalogFilter l(2, 900, 1.5f, 0), m(2, 900, 1.5f, 0);
  l.setfrequency(900);
  m.setfrequency(900);
  l.setfrequency(5000);  // a jump: l cross-fades its next block
  m.setfrequency(5000);
  ASSERT_TRUE(l.crossfadepending());
  EXPECT_FALSE(same(l, m));
}

}  // namespace

// Two filters in the same state fed the same samples give the same samples:
// one stepper serves both and they stay the same. Another history, setting,
// output gain or cascade, or a pending cross-fade, is another state.
TEST(AnalogFilterTest, SameStateFiltersShareOneStepper) {
  AudioFormat format(44100, 256);
  AnalogFilter a(2, 900, 1.5f, 0), b(2, 900, 1.5f, 0), ref(2, 900, 1.5f, 0);
  EXPECT_TRUE(a.samestate(b));
  srand(50);
  for (int block = 0; block < 4; ++block) {
    const std::vector<float> x = filtertesting::noise(256);
    std::vector<float> y = x, z = x;
    AnalogFilter::Stepper s = a.startsteps();
    for (int i = 0; i < 256; ++i) y[i] = s.step<2>(x[i]);
    a.endsteps(s);
    b.endsteps(s);
    ref.filterbuffer(z.data());
    EXPECT_EQ(y, z) << block;
    EXPECT_TRUE(a.samestate(b)) << block;
  }
  std::vector<float> other = filtertesting::noise(256);
  b.filterbuffer(other.data());
  EXPECT_FALSE(a.samestate(b));

  expectunlikefilters([](const AnalogFilter &x, const AnalogFilter &y) { return x.samestate(y); });
}

// Two filters of the same settings with different histories stepped as a
// pair give the bits of their own blocks, with and without an output gain
// (the unit-gain step leaves its product out only at a gain of exactly 1).
// Another setting or output gain, or a pending cross-fade, is not the same
// coefficients.
TEST(AnalogFilterTest, PairStepperGivesEachFiltersBlock) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    const int n = fm.buffersize;
    for (int type = 0; type <= 8; ++type) {
      for (float outgain : {1.0f, 0.8f}) {
        SCOPED_TRACE(testing::Message()
                     << filtertesting::formatname(fm) << " type " << type << " gain " << outgain);
        const unsigned char ty = static_cast<unsigned char>(type);
        AnalogFilter a(ty, 700, 3, 0), b(ty, 700, 3, 0), ra(ty, 700, 3, 0), rb(ty, 700, 3, 0);
        for (AnalogFilter *x : {&a, &b, &ra, &rb}) {
          x->setgain(-4.0f);
          x->outgain = outgain;
        }
        EXPECT_EQ(a.unitgain(), outgain == 1.0f);
        srand(static_cast<unsigned>(60 + type));
        std::vector<float> warm = filtertesting::noise(n), warmref = warm;
        b.filterbuffer(warm.data());  // b's history is another than a's
        rb.filterbuffer(warmref.data());
        ASSERT_TRUE(a.samecoefficients(b));
        for (int block = 0; block < 4; ++block) {
          const std::vector<float> xl = filtertesting::noise(n), xr = filtertesting::noise(n);
          std::vector<float> yl(n), yr(n), zl = xl, zr = xr;
          ra.filterbuffer(zl.data());
          rb.filterbuffer(zr.data());
          AnalogFilter::PairStepper s = AnalogFilter::startpairsteps(a, b);
          for (int i = 0; i < n; ++i) {
            if (a.order() == 1 && a.unitgain())
              s.step<1, true>(xl[i], xr[i], yl[i], yr[i]);
            else if (a.order() == 1)
              s.step<1>(xl[i], xr[i], yl[i], yr[i]);
            else if (a.unitgain())
              s.step<2, true>(xl[i], xr[i], yl[i], yr[i]);
            else
              s.step<2>(xl[i], xr[i], yl[i], yr[i]);
          }
          AnalogFilter::endpairsteps(a, b, s);
          ASSERT_EQ(yl, zl) << "block " << block;
          ASSERT_EQ(yr, zr) << "block " << block;
        }
        EXPECT_FALSE(a.samestate(b));
      }
    }
  }
  expectunlikefilters(
      [](const AnalogFilter &x, const AnalogFilter &y) { return x.samecoefficients(y); });
}

// A cross-fade block is the old settings' output faded into the new one's,
// both run from the history at the time of the jump; the gain comes after.
TEST(AnalogFilterTest, CrossFadeBlockBlendsOldAndNewSettings) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    const int n = SOUND_BUFFER_SIZE;
    srand(7);
    const std::vector<float> in1 = filtertesting::noise(n), in2 = filtertesting::noise(n),
                             in3 = filtertesting::noise(n);
    AnalogFilter fading(4, 1000, 2, 1), oldone(4, 1000, 2, 1), newone(4, 1000, 2, 1);
    fading.setfrequency(1000);  // the owner's first call: no cross-fade
    for (AnalogFilter *f : {&fading, &oldone, &newone}) {
      f->outgain = 0.5f;
      std::vector<float> b = in1;
      f->filterbuffer(b.data());
    }
    fading.setfrequency(4000);
    ASSERT_TRUE(fading.crossfadepending());
    newone.setfrequency(4000);  // its first call never cross-fades
    ASSERT_FALSE(newone.crossfadepending());

    std::vector<float> a = in2, o = in2, w = in2;
    fading.filterbuffer(a.data());
    oldone.filterbuffer(o.data());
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

TEST(AnalogFilterTest, BuiltAboveGuardFadesInThenPassesThrough) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    const int n = SOUND_BUFFER_SIZE;
    srand(3);
    const std::vector<float> in = filtertesting::noise(n);
    AnalogFilter f(2, 30000, 1, 0);
    f.outgain = 0.25f;
    std::vector<float> b = in;
    f.filterbuffer(b.data());
    for (int i = 0; i < n; ++i)
      EXPECT_FLOAT_EQ(b[i], in[i] * (static_cast<float>(i) / n) * 0.25f) << i;
    b = in;
    f.filterbuffer(b.data());
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(b[i], in[i] * 0.25f) << i;
  }
}

TEST(AnalogFilterTest, CascadeSpreadsQAndGainOverSections) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    AnalogFilter low(2, 1000, 0.5f, 2), lowone(2, 1000, 0.5f, 0);
    AnalogFilter high(2, 1000, 8, 2), highone(2, 1000, 2, 0);
    EXPECT_EQ(low.coefficients().d2, lowone.coefficients().d2);
    EXPECT_FLOAT_EQ(high.coefficients().d2, highone.coefficients().d2);
    EXPECT_FLOAT_EQ(high.coefficients().c0, highone.coefficients().c0);
  }
}

TEST(AnalogFilterTest, StageLimitsOfConstructorAndSetstages) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    AnalogFilter built(2, 1000, SQRTHALF, 7);
    EXPECT_NEAR(built.response(1000), std::pow(SQRTHALF, 6), 1e-5);
    built.setstages(7);
    EXPECT_NEAR(built.response(1000), std::pow(SQRTHALF, 5), 1e-5);
  }
}

TEST(AnalogFilterTest, UnknownTypeBecomesOnePoleLowPass) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    AnalogFilter f(2, 1000, 1, 0), onepole(0, 1000, 1, 0);
    f.settype(12);
    EXPECT_EQ(f.coefficients().order, 1);
    EXPECT_EQ(f.coefficients().c0, onepole.coefficients().c0);
    EXPECT_EQ(f.coefficients().d1, onepole.coefficients().d1);
    f.setfrequency(2000);
    onepole.setfrequency(2000);
    EXPECT_EQ(f.coefficients().d1, onepole.coefficients().d1);
  }
}

TEST(AnalogFilterTest, ResetClearsHistoryAndPendingCrossFade) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(11);
    const std::vector<float> in = filtertesting::noise(SOUND_BUFFER_SIZE);
    AnalogFilter used(3, 1000, 2, 1), fresh(3, 1000, 2, 1);
    used.setfrequency(1000);
    std::vector<float> b = in;
    used.filterbuffer(b.data());
    used.setfrequency(5000);
    fresh.setfrequency(5000);
    used.reset();
    EXPECT_FALSE(used.crossfadepending());
    std::vector<float> u = in, v = in;
    used.filterbuffer(u.data());
    fresh.filterbuffer(v.data());
    EXPECT_EQ(u, v);
  }
}

// Regression: Q 0 put an infinite alpha (or beta) into the coefficients, and
// every sample after it was NaN.
TEST(AnalogFilterTest, ZeroQGivesFiniteCoefficientsAndOutput) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(5);
    for (int type = 2; type <= 8; ++type) {
      for (float q : {0.0f, -3.0f}) {
        AnalogFilter f(type, 1000, q, 1);
        f.setgain(6);
        const AnalogCoefs &c = f.coefficients();
        for (float v : {c.c0, c.c1, c.c2, c.d1, c.d2}) EXPECT_TRUE(std::isfinite(v)) << type;
        EXPECT_TRUE(std::isfinite(f.response(500))) << type;
        std::vector<float> b = filtertesting::noise(SOUND_BUFFER_SIZE);
        for (int k = 0; k < 20; ++k) f.filterbuffer(b.data());
        EXPECT_TRUE(filtertesting::allfinite(b)) << type << " q " << q;
      }
    }
  }
}

// Regression: a negative stage count ran no section at all and took the gain
// to the power 1/0.
TEST(AnalogFilterTest, NegativeStageCountRunsOneSection) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(9);
    const std::vector<float> in = filtertesting::noise(SOUND_BUFFER_SIZE);
    AnalogFilter f(6, 2000, 2, 2), one(6, 2000, 2, 0);
    f.setgain(6);
    one.setgain(6);
    f.setstages(-3);
    EXPECT_EQ(f.response(2000), one.response(2000));
    std::vector<float> a = in, b = in;
    f.filterbuffer(a.data());
    one.filterbuffer(b.data());
    EXPECT_EQ(a, b);
  }
}

// Regression: the cross-fade block allocated its scratch block on the audio
// thread; it now comes with the filter.
TEST(AnalogFilterTest, CrossFadeBlockAllocatesNothing) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    AnalogFilter f(2, 1000, 1, 4);
    f.setfrequency(1000);
    f.setfrequency(8000);
    ASSERT_TRUE(f.crossfadepending());
    std::vector<float> b(SOUND_BUFFER_SIZE, 0.5f);
    if (!filtertesting::startallocationcount()) GTEST_SKIP() << "no allocation hooks in this build";
    f.filterbuffer(b.data());
    EXPECT_EQ(filtertesting::stopallocationcount(), 0);
  }
}

// Every type, every stage count, jumps inside and across the guard, extreme
// Q and gain: the output stays finite.
TEST(AnalogFilterTest, SmokeEveryTypeStaysFinite) {
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    SCOPED_TRACE(filtertesting::formatname(fm));
    srand(1);
    const float freqs[] = {0.0f, 5.0f, 440.0f, 20000.0f, 23700.0f, 30000.0f, 100.0f, 7000.0f};
    for (int type = 0; type <= 9; ++type) {
      for (int stages = 0; stages <= 5; ++stages) {
        for (float q : {0.0f, 0.01f, 1.0f, 100.0f}) {
          AnalogFilter f(static_cast<unsigned char>(type), 1000, q,
                         static_cast<unsigned char>(stages));
          f.setgain(type % 2 ? 20.0f : -30.0f);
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

// Regression: a NaN frequency, an infinite Q or a gain whose linear value
// rounds to 0 or to infinity gave coefficients that were not finite, and the
// history stayed NaN for good, also after the settings were normal again.
TEST(AnalogFilterTest, RegressionNonFiniteSettingsLeaveNoTrace) {
  const Hostile hostile[] = {
      {"NaN frequency", [](Filter_ &f) { f.setfrequency(NAN); }},
      {"infinite frequency", [](Filter_ &f) { f.setfrequency(INFINITY); }},
      {"infinite Q", [](Filter_ &f) { f.setfrequencyandq(1000, INFINITY); }},
      {"infinite Q by setq", [](Filter_ &f) { f.setq(INFINITY); }},
      {"NaN Q", [](Filter_ &f) { f.setq(NAN); }},
      {"gain of +1000 dB", [](Filter_ &f) { f.setgain(1000); }},
      {"gain of -1000 dB", [](Filter_ &f) { f.setgain(-1000); }},
      {"NaN gain", [](Filter_ &f) { f.setgain(NAN); }},
  };
  const filtertesting::Setting normal = [](Filter_ &f) {
    f.setfrequencyandq(1000, 2);
    f.setgain(6);
  };
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    for (int type = 0; type <= 8; ++type) {
      for (int stages : {0, 2}) {
        for (const Hostile &h : hostile) {
          srand(31);
          filtertesting::expectrecovers(
              [&] {
                return std::unique_ptr<Filter_>(new AnalogFilter(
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
TEST(AnalogFilterTest, RegressionKeepsTheBlockSizeAndRateItWasBuiltWith) {
  const float freqs[] = {1000, 8000, 500, 30000, 2000};  // jumps and guard crossings
  for (int type : {2, 4, 6}) {
    srand(37);
    filtertesting::expectownformat(
        [type] {
          std::unique_ptr<Filter_> f(
              new AnalogFilter(static_cast<unsigned char>(type), 1000, 3, 1));
          f->setgain(-6);
          return f;
        },
        [&freqs](Filter_ &f, int k) { f.setfrequency(freqs[k % 5]); }, {48000, 64}, {11025, 256});
  }
}

// The EQ's mappings of its band bytes.
float eqfreq(int v) {
  return static_cast<float>(600.0 * std::pow(30.0, (v - 64.0) / 64.0));
}
float eqdb(int v) {
  return static_cast<float>((v - 64.0) * 30.0 / 64.0);
}
float eqq(int v) {
  return static_cast<float>(std::pow(30.0, (v - 64.0) / 64.0));
}

struct LowSetting {
  const char *what;
  int type;
  float freq, q, db;
};

// Regression: near 0 Hz at a high rate the float rounding of the specified
// coefficients put a pole on or outside the unit circle, and a constant
// 0.5 grew past 1e23 (at 96000 Hz the lowest high shelves, at the highest
// rate the Distorsion's high-pass too). Over 600,000 samples of DC 0.5 and
// of noise of amplitude 0.5, every type at the lowest band frequencies with
// the EQ's gains and Qs, and the Distorsion's filters at their lowest,
// stay finite and under 1e3: the largest gain of these settings is a
// 29.5 dB shelf or peak, 891 (G^2) at its most, so 0.5 in gives 446 out;
// the bound leaves room for a resonant shelf's overshoot.
TEST(AnalogFilterTest, RegressionLowFrequenciesStayBoundedAtHighRates) {
  const LowSetting settings[] = {
      {"one-pole low-pass", 0, eqfreq(0), eqq(64), 0},
      {"one-pole high-pass", 1, eqfreq(0), eqq(64), 0},
      {"low-pass, Q 30^(48/64)", 2, eqfreq(0), eqq(112), 0},
      {"high-pass", 3, eqfreq(8), eqq(64), 0},
      {"band-pass", 4, eqfreq(8), eqq(64), 0},
      {"notch", 5, eqfreq(0), eqq(48), 0},
      {"peak, -30 dB", 6, eqfreq(0), eqq(112), eqdb(0)},
      {"peak, +29.5 dB", 6, eqfreq(0), eqq(0), eqdb(127)},
      {"low shelf, +26 dB", 7, eqfreq(0), eqq(48), eqdb(120)},
      {"low shelf, -11 dB", 7, eqfreq(0), eqq(112), eqdb(40)},
      {"high shelf, -30 dB", 8, eqfreq(0), eqq(32), eqdb(0)},
      {"high shelf, +29.5 dB", 8, eqfreq(0), eqq(112), eqdb(127)},
      {"Distorsion high-pass", 3, 21.0f, 1.0f, 0},
      {"Distorsion low-pass", 2, 41.0f, 1.0f, 0},
  };
  const int length = 600000, n = 256;
  const std::vector<filtertesting::BoundedInput> inputs = filtertesting::boundedinputs(length, 43);
  for (int rate : {96000, 192000, 1024000}) {
    for (const LowSetting &s : settings) {
      for (const filtertesting::BoundedInput &in : inputs) {
        SCOPED_TRACE(testing::Message() << s.what << " at " << rate << " Hz, " << in.name);
        AnalogFilter f(static_cast<unsigned char>(s.type), s.freq, s.q, 0, rate, n);
        f.setgain(s.db);
        int at = -1;
        const float peak = filtertesting::peakoutput(f, in.samples, n, 1e3f, at);
        EXPECT_LT(peak, 1e3f) << "from sample " << at;  // a NaN fails too
      }
    }
  }
}

// A constant is the steady state of every filter of unit gain at 0 Hz:
// moving to and from sections run in double, with and without a
// cross-fade, the output stays at the input when the history goes over.
TEST(AnalogFilterTest, DoubleSectionsTakeOverTheHistory) {
  const int rate = 1024000, n = 64;
  for (int type : {2, 5, 6}) {
    SCOPED_TRACE(type);
    AnalogFilter f(static_cast<unsigned char>(type), 4000, 1, 0, rate, n);
    f.setgain(6);
    f.setfrequency(4000);  // past the first setting, which never cross-fades
    ASSERT_FALSE(f.runswide());
    float block[n];
    for (int b = 0; b < 400; ++b) {
      std::fill(block, block + n, 0.5f);
      f.filterbuffer(block);
    }
    EXPECT_NEAR(block[n - 1], 0.5f, 5e-4f);
    // 10 and 30 Hz run in double; 30 to 10 Hz is a jump of 3, without a
    // cross-fade.
    const struct {
      float hz;
      bool fades;
    } steps[] = {{30, true}, {10, false}, {4000, true}, {10, true}};
    for (const auto &st : steps) {
      const float hz = st.hz;
      f.setfrequency(hz);
      ASSERT_EQ(f.runswide(), hz < 100) << hz;
      EXPECT_EQ(f.crossfadepending(), st.fades) << hz;
      for (int b = 0; b < 8; ++b) {
        std::fill(block, block + n, 0.5f);
        f.filterbuffer(block);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(block[i], 0.5f, 1e-3f) << hz << " Hz, block " << b;
      }
    }
  }
}

// A cross-fade out of sections run in double runs the old settings in
// double too: the block is the double filter's output faded into the new
// one's, both from the history at the jump.
TEST(AnalogFilterTest, CrossFadeFromDoubleSectionsBlendsOldAndNew) {
  const int rate = 1024000, n = 64;
  srand(17);
  const std::vector<float> warm = filtertesting::noise(40 * n), in = filtertesting::noise(n);
  for (int type : {2, 6, 8}) {
    SCOPED_TRACE(type);
    AnalogFilter fading(static_cast<unsigned char>(type), 10, 1, 0, rate, n);
    AnalogFilter oldone(static_cast<unsigned char>(type), 10, 1, 0, rate, n);
    AnalogFilter newone(static_cast<unsigned char>(type), 10, 1, 0, rate, n);
    for (AnalogFilter *f : {&fading, &oldone, &newone}) {
      f->setgain(-20);
      ASSERT_TRUE(f->runswide());
      std::vector<float> w = warm;
      for (int b = 0; b < 40; ++b) f->filterbuffer(w.data() + b * n);
    }
    fading.setfrequency(10);  // the owner's first call: no cross-fade
    fading.setfrequency(4000);
    ASSERT_TRUE(fading.crossfadepending());
    ASSERT_FALSE(fading.runswide());
    newone.setfrequency(4000);
    std::vector<float> a = in, o = in, w = in;
    fading.filterbuffer(a.data());
    oldone.filterbuffer(o.data());
    newone.filterbuffer(w.data());
    for (int i = 0; i < n; ++i) {
      const float x = static_cast<float>(i) / n;
      EXPECT_NEAR(a[i], o[i] * (1 - x) + w[i] * x, 1e-7) << i;
    }
  }
}

}  // namespace
