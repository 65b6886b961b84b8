// RealFFT beside a plain FFTW plan of the same size.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "core/RealFFT.h"

namespace {

void BM_RealFFTForward(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  RealFFT fft(n);
  FreqArrays f;
  // Holds n / 2 cosine and n / 2 sine terms, 512 of each for n = 1024; the arrays are released by
  // hand after the loop.
  newfreqarrays(f, n / 2);
  std::vector<float> x(n);
  // Neither sine fits the block a whole number of times (about 16.3 and 60.3 periods in 1024
  // samples), so the energy spreads over many bins.
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(i * 0.1) + 0.3 * std::cos(i * 0.37));
  for (auto _ : state) {
    fft.samplestofreqs(x.data(), f);
    benchmark::DoNotOptimize(f.cosines[1]);
  }
  deletefreqarrays(f);
}

void BM_RealFFTInverse(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  RealFFT fft(n);
  FreqArrays f;
  newfreqarrays(f, n / 2);
  // Starts at 1 because 1.0f / k would divide by zero at k = 0.
  for (int k = 1; k < n / 2; ++k) {
    f.cosines[k] = 1.0f / k;
    f.sines[k] = -0.5f / k;
  }
  std::vector<float> x(n);
  for (auto _ : state) {
    fft.freqstosamples(f, x.data());
    benchmark::DoNotOptimize(x[1]);
  }
  deletefreqarrays(f);
}

// The floor: the same FFTW plan executed in place, without the copies.
void BM_RawFFTW(benchmark::State &state, fftw_r2r_kind kind) {
  const int n = static_cast<int>(state.range(0));
  double *data = static_cast<double *>(fftw_malloc(sizeof(double) * n));
  // FFTW_ESTIMATE picks a plan without running trial transforms, which keeps setup short even at
  // 131072 points.
  fftw_plan plan = fftw_plan_r2r_1d(n, data, data, kind, FFTW_ESTIMATE);
  for (int i = 0; i < n; ++i) data[i] = std::sin(i * 0.1);
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(data[1]);
  }
  fftw_destroy_plan(plan);
  // Memory from fftw_malloc must go back through fftw_free, not free or delete.
  fftw_free(data);
}

void BM_RawFFTWForward(benchmark::State &state) { BM_RawFFTW(state, FFTW_R2HC); }
void BM_RawFFTWInverse(benchmark::State &state) { BM_RawFFTW(state, FFTW_HC2R); }

}  // namespace

BENCHMARK(BM_RealFFTForward)->Arg(1024);
BENCHMARK(BM_RawFFTWForward)->Arg(1024);
// 131072 is the length of a default PAD sample, rendered by inverse transforms.
BENCHMARK(BM_RealFFTInverse)->Arg(1024)->Arg(131072);
BENCHMARK(BM_RawFFTWInverse)->Arg(1024)->Arg(131072);
