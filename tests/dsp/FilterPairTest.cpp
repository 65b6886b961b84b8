// Two channels in one pass: the same bits as one filterbuffer call per channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "FilterTesting.h"
#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/Filter.h"
#include "params/FilterParams.h"

using filtertesting::AudioFormat;

namespace {

const struct { int rate, buffer; } formats[] = {{11025, 256}, {44100, 256}, {48000, 64}};

// Every analog type and a few cascades; the right channel at another
// frequency and Q, with a jump (a cross-fade block) on one side in block 3
// and on both in block 6.
TEST(FilterPair, AnalogPairMatchesTwoSinglePasses) {
  for (const auto &f : formats) {
    AudioFormat format(f.rate, f.buffer);
    for (int type = 0; type <= 8; ++type) {
      for (int stages : {0, 1, 4}) {
        SCOPED_TRACE(testing::Message()
                     << f.rate << "/" << f.buffer << " type " << type << " stages " << stages);
        const unsigned char st = static_cast<unsigned char>(stages);
        const unsigned char ty = static_cast<unsigned char>(type);
        AnalogFilter l(ty, 800, 2, st), r(ty, 1500, 0.7f, st);
        AnalogFilter l2(ty, 800, 2, st), r2(ty, 1500, 0.7f, st);
        for (AnalogFilter *x : {&l, &l2}) {
          x->setgain(6.0f);
          x->outgain = 0.8f;
        }
        for (AnalogFilter *x : {&r, &r2}) {
          x->setgain(-4.0f);
          x->outgain = 1.25f;
        }
        srand(static_cast<unsigned>(type * 10 + stages));
        for (int b = 0; b < 10; ++b) {
          if (b == 3) {
            l.setfrequency(6000);
            l2.setfrequency(6000);
          }
          if (b == 6) {
            for (AnalogFilter *x : {&l, &l2, &r, &r2}) x->setfrequencyandq(300, 4);
          }
          std::vector<float> xl = filtertesting::noise(f.buffer);
          std::vector<float> xr = filtertesting::noise(f.buffer);
          std::vector<float> yl = xl, yr = xr;
          AnalogFilter::filterpair(l, r, xl.data(), xr.data());
          l2.filterbuffer(yl.data());
          r2.filterbuffer(yr.data());
          ASSERT_EQ(xl, yl) << "block " << b;
          ASSERT_EQ(xr, yr) << "block " << b;
        }
      }
    }
  }
}

// The front runs analog pairs in one pass and the other categories one
// channel after the other, with the same result either way.
TEST(FilterPair, FrontMatchesTwoSinglePassesInEveryCategory) {
  AudioFormat format(44100, 256);
  for (int category = 0; category <= 3; ++category) {
    SCOPED_TRACE(category);
    srand(5);
    FilterParams pars(2, 80, 60);
    pars.category = static_cast<unsigned char>(category);
    Filter l(&pars), r(&pars), l2(&pars), r2(&pars);
    for (int b = 0; b < 8; ++b) {
      const float freq = category == 1 ? 0.1f * b : 500.0f + 300.0f * b;
      for (Filter *x : {&l, &l2}) x->setfrequencyandq(freq, 1.5f);
      for (Filter *x : {&r, &r2}) x->setfrequencyandq(freq * 1.1f, 0.9f);
      std::vector<float> xl = filtertesting::noise(256), xr = filtertesting::noise(256);
      std::vector<float> yl = xl, yr = xr;
      Filter::filterpair(l, r, xl.data(), xr.data());
      l2.filterbuffer(yl.data());
      r2.filterbuffer(yr.data());
      ASSERT_EQ(xl, yl) << "block " << b;
      ASSERT_EQ(xr, yr) << "block " << b;
    }
  }
}

// The front hands out its analog filter for stepping, and only that.
TEST(FilterPair, FrontHandsOutAnalogFiltersOnly) {
  AudioFormat format(44100, 256);
  for (int category = 0; category <= 3; ++category) {
    srand(6);
    FilterParams pars(2, 80, 60);
    pars.category = static_cast<unsigned char>(category);
    Filter f(&pars);
    EXPECT_EQ(f.analogfilter() != nullptr, category != 1 && category != 2) << category;
  }
}

}  // namespace

// A pair built at one block size runs its own blocks after the globals change.
TEST(FilterPair, RegressionKeepsTheBlockSizeItWasBuiltWith) {
  std::vector<float> xl, xr, yl, yr;
  {
    AudioFormat format(48000, 64);
    AnalogFilter l(2, 800, 2, 1), r(2, 1500, 0.7f, 1), l2(2, 800, 2, 1), r2(2, 1500, 0.7f, 1);
    srand(11);
    xl = filtertesting::noise(64);
    xr = filtertesting::noise(64);
    yl = xl;
    yr = xr;
    AudioFormat later(11025, 256);
    // Guard samples past the built block must stay untouched.
    xl.resize(256, 7.0f);
    xr.resize(256, 7.0f);
    AnalogFilter::filterpair(l, r, xl.data(), xr.data());
    l2.filterbuffer(yl.data());
    r2.filterbuffer(yr.data());
  }
  for (int i = 64; i < 256; ++i) ASSERT_EQ(xl[i], 7.0f) << i;
  xl.resize(64);
  xr.resize(64);
  EXPECT_EQ(xl, yl);
  EXPECT_EQ(xr, yr);
}
