// Cost per voice-sample of ADD voices beside a floor loop of the least a voice must do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/AnalogCoefs.h"
#include "core/RealFFT.h"
#include "core/globals.h"
#include "params/ADnoteParameters.h"
#include "params/Controller.h"
#include "synth/ADnote.h"

namespace {

const int RATE = 44100;
const int BLOCK = 256;
const int TABLE = 1024;

void setformat() {
  SAMPLE_RATE = RATE;
  SOUND_BUFFER_SIZE = BLOCK;
  OSCIL_SIZE = TABLE;
  srand(1);
  filldenormalkillbuf();
}

// Nanoseconds per rendered sample of one voice (both channels).
void pervoicesample(benchmark::State &state) {
  state.counters["per_voice_sample"] = benchmark::Counter(
      BLOCK, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: a linear-interpolated table read with an integer phase and a
// fraction, a gain ramp over the block, and one biquad section per channel
// into two output blocks, all in one loop. With the same coefficients on
// both channels (BM_Floor) the compiler sees that the channels are equal
// and runs one recursion for both; BM_FloorStereo gives the right channel
// another Q, so that both run.
template <bool DISTINCT>
void floorloop(benchmark::State &state) {
  setformat();
  std::vector<float> table(TABLE + 1);
  for (int i = 0; i <= TABLE; ++i) table[i] = static_cast<float>(std::sin(2.0 * M_PI * i / TABLE));
  AnalogCoefs c, other;
  analogsectioncoefs(2, 5000.0f, 0.7f, 1.0f, RATE, c);
  analogsectioncoefs(2, 5000.0f, 0.8f, 1.0f, RATE, other);
  const AnalogCoefs &rc = DISTINCT ? other : c;
  const float speed = 440.0f * TABLE / RATE;
  const int step = static_cast<int>(speed);
  const float stepfrac = speed - std::floor(speed);
  std::vector<float> left(BLOCK), right(BLOCK);
  int p = 0;
  float f = 0.0f;
  float lx1 = 0, lx2 = 0, ly1 = 0, ly2 = 0, rx1 = 0, rx2 = 0, ry1 = 0, ry2 = 0;
  float a = 0.5f, b = 0.6f;
  for (auto _ : state) {
    const float d = b - a;
    const float *t = table.data();
    float *l = left.data(), *r = right.data();
    for (int i = 0; i < BLOCK; ++i) {
      const float x = t[p] * (1.0f - f) + f * t[p + 1];
      f += stepfrac;
      if (f >= 1.0f) {
        f -= 1.0f;
        p += 1;
      }
      p = (p + step) & (TABLE - 1);
      const float g = a + d * static_cast<float>(i) / BLOCK;
      const float xl = x * g, xr = x * g;
      const float yl = c.c0 * xl + c.c1 * lx1 + c.c2 * lx2 + c.d1 * ly1 + c.d2 * ly2;
      const float yr = rc.c0 * xr + rc.c1 * rx1 + rc.c2 * rx2 + rc.d1 * ry1 + rc.d2 * ry2;
      lx2 = lx1;
      lx1 = xl;
      ly2 = ly1;
      ly1 = yl;
      rx2 = rx1;
      rx1 = xr;
      ry2 = ry1;
      ry1 = yr;
      l[i] = yl;
      r[i] = yr;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
    const float swap = a;  // a new ramp every block, as a voice's envelope gives
    a = b;
    b = swap;
  }
  pervoicesample(state);
}

void BM_Floor(benchmark::State &state) {
  floorloop<false>(state);
}

void BM_FloorStereo(benchmark::State &state) {
  floorloop<true>(state);
}

// One sustained note of 440 Hz of the instrument, rendered block after block.
void runvoice(benchmark::State &state, const std::function<void(ADnoteParameters &)> &setup) {
  setformat();
  RealFFT fft(TABLE);
  ADnoteParameters pars(&fft);
  setup(pars);
  Controller ctl;
  srand(2);
  ADnote note(&pars, &ctl, 440.0f, 1.0f, 0, 69, false);
  std::vector<float> left(BLOCK), right(BLOCK);
  for (int k = 0; k < 100; ++k) note.synthesize(left.data(), right.data());
  for (auto _ : state) {
    note.synthesize(left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  if (note.isfinished()) state.SkipWithError("the note ended");
  pervoicesample(state);
}

void BM_ADnoteDefault(benchmark::State &state) {
  runvoice(state, [](ADnoteParameters &) {});
}

void BM_ADnoteUnison8(benchmark::State &state) {
  runvoice(state, [](ADnoteParameters &p) { p.voices[0].unison_size = 8; });
}

void BM_ADnoteFourFM(benchmark::State &state) {
  runvoice(state, [](ADnoteParameters &p) {
    for (int n = 0; n < 4; ++n) {
      p.voices[n].enabled = 1;
      p.voices[n].fm_enabled = 4;
    }
  });
}

}  // namespace

BENCHMARK(BM_Floor);
BENCHMARK(BM_FloorStereo);
BENCHMARK(BM_ADnoteDefault);
BENCHMARK(BM_ADnoteUnison8);
BENCHMARK(BM_ADnoteFourFM);
