// Oscillator render cost per note start, for the default and a rich oscillator.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/RealFFT.h"
#include "core/globals.h"
#include "params/OscilGen.h"
#include "params/Resonance.h"

namespace {

// All 128 harmonics, a filter, shaping, adaptive harmonics with
// post-processing, both randomness kinds and a resonance curve.
void makerich(OscilGen &osc, Resonance &res) {
  for (int h = 0; h < MAX_AD_HARMONICS; ++h) {
    osc.Phmag[h] = 127 - h / 4;
    osc.Phphase[h] = (h * 37) % 128;
  }
  osc.Pbasefunction = 3;
  osc.Pbasefuncpar = 40;
  osc.Pfiltertype = 1;
  osc.Pfilterpar1 = 90;
  osc.Pwaveshapingfunction = 1;
  osc.Pwaveshaping = 80;
  osc.Padaptiveharmonics = 2;
  osc.Prand = 80;
  osc.Pamprandtype = 1;
  res.Penabled = 1;
  for (int i = 0; i < N_RES_POINTS; ++i) res.Prespoints[i] = (i * 5) % 128;
}

void BM_Render(benchmark::State &state, bool rich) {
  const int n = static_cast<int>(state.range(0));
  OSCIL_SIZE = n;
  SAMPLE_RATE = 44100;
  RealFFT fft(n);
  Resonance res;
  OscilGen osc(&fft, &res);
  if (rich) makerich(osc, res);
  std::vector<float> out(n);
  osc.render(out.data(), 440.0f, 1);  // the rebuild happens once, before the timing
  int seed = 1;
  for (auto _ : state) {
    osc.setseed(++seed);  // as the ADD voice does before each render
    benchmark::DoNotOptimize(osc.render(out.data(), 440.0f, 1));
    benchmark::ClobberMemory();
  }
}

void BM_RenderDefault(benchmark::State &state) {
  BM_Render(state, false);
}
void BM_RenderRich(benchmark::State &state) {
  BM_Render(state, true);
}

// The cost of a settings change: one rebuild of the rich spectrum.
void BM_RebuildRich(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  OSCIL_SIZE = n;
  SAMPLE_RATE = 44100;
  RealFFT fft(n);
  Resonance res;
  OscilGen osc(&fft, &res);
  makerich(osc, res);
  for (auto _ : state) {
    osc.rebuild();
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_RenderDefault)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderRich)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildRich)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
