// Per-block cost of the eight effects and of a full slot beside a plain stereo delay line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "effects/Alienwah.h"
#include "effects/Chorus.h"
#include "effects/Distorsion.h"
#include "effects/DynamicFilter.h"
#include "effects/EQ.h"
#include "effects/Echo.h"
#include "effects/EffectMgr.h"
#include "effects/Phaser.h"
#include "effects/Reverb.h"

namespace {

const int RATE = 44100;
const int BLOCK = 256;
// Real time of one block, in seconds.
const double BUDGET = static_cast<double>(BLOCK) / RATE;

std::vector<float> noiseblock(unsigned seed) {
  srand(seed);
  std::vector<float> x(BLOCK);
  for (float &v : x) v = static_cast<float>(rand() / 2147483648.0 - 0.5);
  return x;
}

using Clock = std::chrono::steady_clock;

// Wall time per block as a percentage of the block's real time, from the
// time the loop took since start.
void countbudget(benchmark::State &state, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["budget_percent"] =
      benchmark::Counter(seconds / BUDGET * 100.0, benchmark::Counter::kAvgIterations);
}

// One effect in system use with its preset 0 (or the preset given as the
// argument), on a fresh noise block each time as the slot feeds it. None of
// these effects writes its input, so the blocks are filled once.
template <class E>
void BM_Effect(benchmark::State &state) {
  SAMPLE_RATE = RATE;
  SOUND_BUFFER_SIZE = BLOCK;
  std::vector<float> outl(BLOCK, 0.0f), outr(BLOCK, 0.0f);
  E effect(false, outl.data(), outr.data());
  effect.choosepreset(static_cast<unsigned char>(state.range(0)));
  std::vector<float> inl = noiseblock(1), inr = noiseblock(2);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    effect.processpair(inl.data(), inr.data());
    benchmark::DoNotOptimize(outl.data());
    benchmark::DoNotOptimize(outr.data());
    benchmark::ClobberMemory();
  }
  countbudget(state, start);
}

// The EQ with all eight bands on: peaks, shelves and passes of one and two
// sections (its presets switch no band on).
void BM_EQBands(benchmark::State &state) {
  SAMPLE_RATE = RATE;
  SOUND_BUFFER_SIZE = BLOCK;
  std::vector<float> outl(BLOCK, 0.0f), outr(BLOCK, 0.0f);
  EQ effect(false, outl.data(), outr.data());
  const int types[EQ::MAX_BANDS] = {3, 7, 7, 8, 9, 6, 7, 4};
  for (int b = 0; b < EQ::MAX_BANDS; ++b) {
    const int p = EQ::bandparameter(b);
    effect.setparameter(p, static_cast<unsigned char>(types[b]));
    effect.setparameter(p + 1, static_cast<unsigned char>(20 + 14 * b));
    effect.setparameter(p + 2, static_cast<unsigned char>(40 + 7 * b));
    effect.setparameter(p + 4, static_cast<unsigned char>(b % 2));
  }
  std::vector<float> inl = noiseblock(1), inr = noiseblock(2);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    effect.processpair(inl.data(), inr.data());
    benchmark::DoNotOptimize(outl.data());
    benchmark::DoNotOptimize(outr.data());
    benchmark::ClobberMemory();
  }
  countbudget(state, start);
}

// A full insertion slot of the type given as the argument, preset 0: the
// denormal noise, the effect and the wet/dry mix. The slot mixes in place, so
// each block starts from a fresh copy of the input.
void BM_Slot(benchmark::State &state) {
  SAMPLE_RATE = RATE;
  SOUND_BUFFER_SIZE = BLOCK;
  srand(3);
  filldenormalkillbuf();
  EffectMgr slot(true, nullptr);
  slot.seteffecttype(static_cast<int>(state.range(0)));
  const std::vector<float> inl = noiseblock(1), inr = noiseblock(2);
  std::vector<float> l(BLOCK), r(BLOCK);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < BLOCK; ++i) {
      l[i] = inl[i];
      r[i] = inr[i];
    }
    slot.process(l.data(), r.data());
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  countbudget(state, start);
}

// The floor: a two-second stereo delay line with feedback, one read, one
// write and one wrap per sample and side.
void BM_PlainDelay(benchmark::State &state) {
  const int length = 2 * RATE;
  std::vector<float> linel(length, 0.0f), liner(length, 0.0f);
  std::vector<float> outl(BLOCK, 0.0f), outr(BLOCK, 0.0f);
  std::vector<float> inl = noiseblock(1), inr = noiseblock(2);
  const int delay = RATE / 3;
  int pos = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < BLOCK; ++i) {
      int w = pos + delay;
      if (w >= length) w -= length;
      const float l = linel[pos];
      const float r = liner[pos];
      linel[w] = inl[i] - 0.5f * l;
      liner[w] = inr[i] - 0.5f * r;
      outl[i] = l;
      outr[i] = r;
      if (++pos >= length) pos = 0;
    }
    benchmark::DoNotOptimize(outl.data());
    benchmark::DoNotOptimize(outr.data());
    benchmark::ClobberMemory();
  }
  countbudget(state, start);
}

}  // namespace

BENCHMARK(BM_PlainDelay);
BENCHMARK_TEMPLATE(BM_Effect, Echo)->Arg(0);
BENCHMARK_TEMPLATE(BM_Effect, Chorus)->Arg(0);
// Preset 0 runs the normal mode; 6 is the first analog preset (4 stages), 11 the
// largest (12 stages).
BENCHMARK_TEMPLATE(BM_Effect, Phaser)->Arg(0)->Arg(6)->Arg(11);
BENCHMARK_TEMPLATE(BM_Effect, Alienwah)->Arg(0);
BENCHMARK_TEMPLATE(BM_Effect, Reverb)->Arg(0);
// Preset 8: the largest room of the fixed types, with a pre-delay of feedback.
BENCHMARK_TEMPLATE(BM_Effect, Reverb)->Arg(8);
BENCHMARK_TEMPLATE(BM_Effect, Distorsion)->Arg(0);
// Preset 2: stereo, both sides shaped and filtered.
BENCHMARK_TEMPLATE(BM_Effect, Distorsion)->Arg(2);
BENCHMARK_TEMPLATE(BM_Effect, EQ)->Arg(0);
BENCHMARK(BM_EQBands);
BENCHMARK_TEMPLATE(BM_Effect, DynamicFilter)->Arg(0);
// Preset 3: the formant filter.
BENCHMARK_TEMPLATE(BM_Effect, DynamicFilter)->Arg(3);
BENCHMARK(BM_Slot)->DenseRange(1, 8);
