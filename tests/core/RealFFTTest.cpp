// The real FFT against a direct DFT, and its conventions at the edges.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/RealFFT.h"

// ---- allocation failure on demand ----
//
// Stands in for FFTW's allocator in this program: while fftwfailat is 0 or
// more, it counts the calls down and the one at 0 fails; every other call
// goes to FFTW's own.
namespace {
int fftwfailat = -1;
}  // namespace

extern "C" void *fftw_malloc(size_t n) {
  using Allocator = void *(*)(size_t);
  static const Allocator real = reinterpret_cast<Allocator>(dlsym(RTLD_NEXT, "fftw_malloc"));
  if (fftwfailat >= 0 && fftwfailat-- == 0) return nullptr;
  return real != nullptr ? real(n) : nullptr;
}

namespace {

const long double PI_L = 3.141592653589793238462643383279502884L;

// Forward transform by the definition, in long double.
void directforward(const std::vector<float> &x, int k, long double &re, long double &im) {
  const int n = static_cast<int>(x.size());
  re = 0;
  im = 0;
  for (int j = 0; j < n; ++j) {
    // Reduce j*k mod n first so the angle stays exact for large n.
    long double theta =
        2 * PI_L * static_cast<long double>((static_cast<long long>(j) * k) % n) / n;
    re += x[j] * std::cos(theta);
    im -= x[j] * std::sin(theta);
  }
}

long double directinverse(const std::vector<float> &c, const std::vector<float> &s, int j) {
  const int n = static_cast<int>(c.size()) * 2;
  long double sum = c[0];
  for (int k = 1; k < n / 2; ++k) {
    long double theta =
        2 * PI_L * static_cast<long double>((static_cast<long long>(j) * k) % n) / n;
    sum += 2 * (c[k] * std::cos(theta) - s[k] * std::sin(theta));
  }
  return sum;
}

std::vector<float> randomblock(int n, unsigned seed) {
  srand(seed);
  std::vector<float> x(n);
  for (float &v : x) v = static_cast<float>(rand() / 2147483648.0 * 2.0 - 1.0);
  return x;
}

struct Spectrum {
  explicit Spectrum(int m) { newfreqarrays(f, m); }
  ~Spectrum() { deletefreqarrays(f); }
  FreqArrays f;
};

TEST(RealFFT, ForwardMatchesDirectDFT) {
  for (int n : {8, 256, 1024}) {
    std::vector<float> x = randomblock(n, 1000 + n);
    RealFFT fft(n);
    Spectrum sp(n / 2);
    fft.samplestofreqs(x.data(), sp.f);
    // Tolerance: float rounding of the output, relative to the block's L1 size.
    const double tol = 1e-6 * n;
    for (int k = 0; k < n / 2; ++k) {
      long double re, im;
      directforward(x, k, re, im);
      ASSERT_NEAR(sp.f.cosines[k], static_cast<double>(re), tol) << "n " << n << " k " << k;
      if (k > 0) {
        ASSERT_NEAR(sp.f.sines[k], static_cast<double>(im), tol) << "n " << n << " k " << k;
      }
    }
  }
}

TEST(RealFFT, InverseMatchesDirectSum) {
  for (int n : {8, 256, 1024}) {
    std::vector<float> c = randomblock(n / 2, 2000 + n);
    std::vector<float> s = randomblock(n / 2, 3000 + n);
    Spectrum sp(n / 2);
    for (int k = 0; k < n / 2; ++k) {
      sp.f.cosines[k] = c[k];
      sp.f.sines[k] = s[k];
    }
    s[0] = 0;  // never read by the transform
    RealFFT fft(n);
    std::vector<float> out(n);
    fft.freqstosamples(sp.f, out.data());
    const double tol = 2e-6 * n;
    for (int j = 0; j < n; ++j)
      ASSERT_NEAR(out[j], static_cast<double>(directinverse(c, s, j)), tol)
          << "n " << n << " j " << j;
  }
}

TEST(RealFFT, LargeSizeSpotChecks) {
  const int n = 131072;
  std::vector<float> x = randomblock(n, 77);
  RealFFT fft(n);
  Spectrum sp(n / 2);
  fft.samplestofreqs(x.data(), sp.f);
  const double tol = 5e-7 * n;
  for (int k : {0, 1, 2, 3, 1000, 31337, 65535}) {
    long double re, im;
    directforward(x, k, re, im);
    EXPECT_NEAR(sp.f.cosines[k], static_cast<double>(re), tol) << k;
    if (k > 0) {
      EXPECT_NEAR(sp.f.sines[k], static_cast<double>(im), tol) << k;
    }
  }
  // Inverse of a few sparse harmonics against the closed form.
  Spectrum in(n / 2);
  in.f.cosines[0] = 0.25f;
  in.f.sines[5] = -0.5f;  // gives 2*0.5*sin
  in.f.cosines[40000] = 0.125f;
  std::vector<float> y(n);
  fft.freqstosamples(in.f, y.data());
  for (int j : {0, 1, 17, 4096, 99999, n - 1}) {
    double expected = 0.25 + std::sin(2 * M_PI * ((5LL * j) % n) / n) +
                      0.25 * std::cos(2 * M_PI * ((40000LL * j) % n) / n);
    EXPECT_NEAR(y[j], expected, 1e-5) << j;
  }
}

TEST(RealFFT, RoundTripScalesByN) {
  const int n = 1024;
  std::vector<float> x = randomblock(n, 5);
  // Remove the Nyquist component so the round trip is exact up to float rounding.
  double nyq = 0;
  for (int j = 0; j < n; ++j) nyq += (j % 2 ? -x[j] : x[j]);
  nyq /= n;
  for (int j = 0; j < n; ++j) x[j] -= static_cast<float>(j % 2 ? -nyq : nyq);
  RealFFT fft(n);
  Spectrum sp(n / 2);
  std::vector<float> y(n);
  fft.samplestofreqs(x.data(), sp.f);
  fft.freqstosamples(sp.f, y.data());
  for (int j = 0; j < n; ++j) ASSERT_NEAR(y[j], x[j] * n, 2e-3) << j;
}

TEST(RealFFT, EdgeCases) {
  const int n = 256;
  RealFFT fft(n);
  Spectrum sp(n / 2);
  std::vector<float> y(n);

  // DC only: every sample equals it.
  sp.f.cosines[0] = 0.75f;
  fft.freqstosamples(sp.f, y.data());
  for (float v : y) ASSERT_FLOAT_EQ(v, 0.75f);

  // sines[0] has no effect on the inverse.
  std::vector<float> z(n);
  sp.f.sines[0] = 123.0f;
  fft.freqstosamples(sp.f, z.data());
  EXPECT_EQ(y, z);

  // The forward transform leaves sines[0] as it was.
  std::vector<float> x = randomblock(n, 9);
  sp.f.sines[0] = -42.5f;
  fft.samplestofreqs(x.data(), sp.f);
  EXPECT_EQ(sp.f.sines[0], -42.5f);

  // A pure Nyquist pattern has no harmonic below n/2.
  for (int j = 0; j < n; ++j) x[j] = (j % 2) ? -1.0f : 1.0f;
  fft.samplestofreqs(x.data(), sp.f);
  for (int k = 0; k < n / 2; ++k) {
    ASSERT_NEAR(sp.f.cosines[k], 0.0f, 1e-4) << k;
    if (k > 0) {
      ASSERT_NEAR(sp.f.sines[k], 0.0f, 1e-4) << k;
    }
  }

  // The sign convention the oscillator rests on.
  Spectrum one(n / 2);
  one.f.sines[3] = -0.5f;
  fft.freqstosamples(one.f, y.data());
  for (int j = 0; j < n; ++j) ASSERT_NEAR(y[j], std::sin(2 * M_PI * 3 * j / n), 1e-5) << j;
}

TEST(RealFFT, TransformsDoNotTouchBeyondHalfSize) {
  const int n = 64;
  RealFFT fft(n);
  // Exactly n/2 entries: the sanitizers catch any access past them.
  Spectrum sp(n / 2);
  std::vector<float> x = randomblock(n, 3);
  const std::vector<float> input = x;
  fft.samplestofreqs(x.data(), sp.f);
  fft.freqstosamples(sp.f, x.data());
  // And the round trip is the input times n, less its Nyquist component.
  double nyquist = 0;
  for (int j = 0; j < n; ++j) nyquist += (j % 2 ? -input[j] : input[j]);
  nyquist /= n;
  for (int j = 0; j < n; ++j)
    ASSERT_NEAR(x[j], (input[j] - (j % 2 ? -nyquist : nyquist)) * n, 1e-4) << j;
}

// A work array that could not be allocated used to be written through.
TEST(RealFFT, RegressionFailedAllocationIsReportedAndTransformsGiveZeros) {
  const int n = 256;
  for (int failing : {0, 1}) {  // the forward, then the inverse work array
    fftwfailat = failing;
    RealFFT fft(n);
    fftwfailat = -1;
    EXPECT_FALSE(fft.ready()) << failing;
    Spectrum sp(n / 2);
    sp.f.sines[0] = 7.0f;  // not the transform's
    std::vector<float> x = randomblock(n, 21);
    fft.samplestofreqs(x.data(), sp.f);
    for (int k = 0; k < n / 2; ++k) {
      ASSERT_EQ(sp.f.cosines[k], 0.0f) << k;
      if (k > 0) {
        ASSERT_EQ(sp.f.sines[k], 0.0f) << k;
      }
    }
    EXPECT_EQ(sp.f.sines[0], 7.0f);
    sp.f.cosines[3] = 1.0f;
    fft.freqstosamples(sp.f, x.data());
    for (int j = 0; j < n; ++j) ASSERT_EQ(x[j], 0.0f) << j;
  }
  RealFFT fine(n);
  EXPECT_TRUE(fine.ready());
}

TEST(RealFFT, FreqArraysLifecycle) {
  FreqArrays f;
  newfreqarrays(f, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(f.sines[i], 0.0f);
    EXPECT_EQ(f.cosines[i], 0.0f);
  }
  deletefreqarrays(f);
  EXPECT_EQ(f.sines, nullptr);
  EXPECT_EQ(f.cosines, nullptr);
  deletefreqarrays(f);  // twice is harmless
}

TEST(RealFFT, InstancesMadeOnManyThreads) {
  // Plan creation and destruction from several threads at once must be safe.
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        RealFFT fft(64 << (i % 5));
        Spectrum sp(32 << (i % 5));
        sp.f.cosines[0] = static_cast<float>(t);
        std::vector<float> y(64 << (i % 5));
        fft.freqstosamples(sp.f, y.data());
        ASSERT_FLOAT_EQ(y[0], static_cast<float>(t));
      }
    });
  for (std::thread &th : threads) th.join();
}

}  // namespace
