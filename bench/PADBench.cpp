// PAD sample rendering with the default settings beside the eight inverse FFTs it cannot avoid.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/RealFFT.h"
#include "core/globals.h"
#include "params/PADnoteParameters.h"

namespace {

// The defaults render 8 samples of 131072 points.
const int SAMPLES = 8;
const int LENGTH = 131072;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Each iteration renders once and then runs the floor, 8 inverse transforms
// of the same size on a spectrum of the same shape, in the same process and
// cache state. render_ms and ffts_ms are per iteration; ratio must stay below 3.
void BM_PADRenderDefaults(benchmark::State &state) {
  std::srand(1);
  PADnoteParameters pad(nullptr, nullptr);
  RealFFT fft(LENGTH);
  FreqArrays freqs;
  newfreqarrays(freqs, LENGTH / 2);
  for (int k = 1; k < LENGTH / 2; ++k) {
    freqs.cosines[k] = 1.0f / k;
    freqs.sines[k] = -0.5f / k;
  }
  std::vector<float> out(LENGTH);

  double render = 0.0, floor = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    pad.rendersamples(false);
    const auto t1 = std::chrono::steady_clock::now();
    for (int n = 0; n < SAMPLES; ++n) {
      fft.freqstosamples(freqs, out.data());
      benchmark::DoNotOptimize(out.data());
    }
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pad.sample[0].smp);
    render += seconds(t1 - t0);
    floor += seconds(t2 - t1);
  }
  deletefreqarrays(freqs);
  const double n = static_cast<double>(state.iterations());
  state.counters["render_ms"] = render / n * 1e3;
  state.counters["ffts_ms"] = floor / n * 1e3;
  state.counters["ratio"] = render / floor;
}

}  // namespace

BENCHMARK(BM_PADRenderDefaults)->Unit(benchmark::kMillisecond)->MinTime(2.0);
