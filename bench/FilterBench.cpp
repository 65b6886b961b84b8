// Per-sample cost of the analog, state-variable and formant filters beside a plain biquad loop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/AnalogCoefs.h"
#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/FormantFilter.h"
#include "dsp/SVFilter.h"
#include "params/FilterParams.h"

namespace {

const int BLOCK = 256;

std::vector<float> noiseblock() {
  srand(1);
  std::vector<float> x(BLOCK);
  for (float &v : x) v = static_cast<float>(rand() / 2147483648.0 - 0.5);
  return x;
}

// Seconds per sample and section, shown as ns.
void countsections(benchmark::State &state, int sections) {
  state.counters["per_section_sample"] = benchmark::Counter(
      static_cast<double>(BLOCK) * sections,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every loop below refills the block from the same noise first, so the
// figures include one 256-float copy per block.
void BM_AnalogFilter(benchmark::State &state) {
  SOUND_BUFFER_SIZE = BLOCK;
  const int sections = static_cast<int>(state.range(0));
  AnalogFilter f(2, 1000, 1, static_cast<unsigned char>(sections - 1));
  const std::vector<float> in = noiseblock();
  std::vector<float> block(BLOCK);
  for (auto _ : state) {
    block = in;
    f.filterbuffer(block.data());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  countsections(state, sections);
}

void BM_SVFilter(benchmark::State &state) {
  SOUND_BUFFER_SIZE = BLOCK;
  const int sections = static_cast<int>(state.range(0));
  SVFilter f(0, 1000, 1, static_cast<unsigned char>(sections - 1));
  const std::vector<float> in = noiseblock();
  std::vector<float> block(BLOCK);
  for (auto _ : state) {
    block = in;
    f.filterbuffer(block.data());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  countsections(state, sections);
}

// Three formants (the default count). With argument 1 the position moves
// every block, as a voice's envelope moves it, so the figure includes
// applying a position.
void BM_FormantFilter(benchmark::State &state) {
  SOUND_BUFFER_SIZE = BLOCK;
  const bool moving = state.range(0) != 0;
  srand(2);
  FilterParams pars(0, 64, 64);
  pars.category = 1;
  pars.num_formants = 3;
  FormantFilter f(&pars);
  f.setfrequency(0.3f);
  const std::vector<float> in = noiseblock();
  std::vector<float> block(BLOCK);
  float position = 0.3f;
  for (auto _ : state) {
    if (moving) {
      position = position > 2.0f ? 0.0f : position + 0.01f;
      f.setfrequencyandq(position, 1.0f);
    }
    block = in;
    f.filterbuffer(block.data());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(
      BLOCK, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: one direct-form biquad section in the plainest loop.
void BM_PlainBiquad(benchmark::State &state) {
  AnalogCoefs c;
  analogsectioncoefs(2, 1000, 1, 1, 44100, c);
  const std::vector<float> in = noiseblock();
  std::vector<float> block(BLOCK);
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (auto _ : state) {
    block = in;
    float *smps = block.data();
    for (int i = 0; i < BLOCK; ++i) {
      const float x = smps[i];
      const float y = c.c0 * x + c.c1 * x1 + c.c2 * x2 + c.d1 * y1 + c.d2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      smps[i] = y;
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  countsections(state, 1);
}

}  // namespace

BENCHMARK(BM_PlainBiquad);
BENCHMARK(BM_AnalogFilter)->Arg(1)->Arg(2)->Arg(5);
BENCHMARK(BM_SVFilter)->Arg(1)->Arg(2)->Arg(5);
BENCHMARK(BM_FormantFilter)->Arg(0)->Arg(1);
