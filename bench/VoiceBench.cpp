// Cost per voice-sample of the ADD, SUB and PAD voices beside floors of the least each must do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/AnalogCoefs.h"
#include "core/Config.h"
#include "core/RealFFT.h"
#include "core/globals.h"
#include "params/ADnoteParameters.h"
#include "params/Controller.h"
#include "params/PADnoteParameters.h"
#include "params/SUBnoteParameters.h"
#include "synth/ADnote.h"
#include "synth/BandStage.h"
#include "synth/PADnote.h"
#include "synth/SUBnote.h"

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

// Renders a voice block after block; V is one of the three voice classes.
template <class V>
void runblocks(benchmark::State &state, V &note) {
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

// One sustained note of 440 Hz of the instrument, rendered block after block.
void runvoice(benchmark::State &state, const std::function<void(ADnoteParameters &)> &setup) {
  setformat();
  RealFFT fft(TABLE);
  ADnoteParameters pars(&fft);
  setup(pars);
  Controller ctl;
  srand(2);
  ADnote note(&pars, &ctl, 440.0f, 1.0f, 0, 69, false);
  runblocks(state, note);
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

// ---- SUB ---------------------------------------------------------------------

// Sections of the default SUB instrument: one harmonic of two stages, in two channels.
const int SUBCHANNELS = 2;
const int SUBSTAGES = 2;

// A plain biquad section, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Biquad {
  float b0, b1, b2, a1, a2;
  float x1, x2, y1, y2;
};

// The default note's band at 440 Hz as plain biquad sections.
std::vector<Biquad> subsections() {
  BandStage stage;
  stage.amp = 1.0f;
  stage.setcoeffs(440.0f, 0.0036f, 1.0f, RATE);  // the default width of two stages
  std::vector<Biquad> s(SUBCHANNELS * SUBSTAGES);
  for (Biquad &q : s) q = Biquad{stage.b0, 0.0f, stage.b2, stage.a1, stage.a2, 0, 0, 0, 0};
  return s;
}

void runbiquad(Biquad &q, float *smps) {
  float x1 = q.x1, x2 = q.x2, y1 = q.y1, y2 = q.y2;
  for (int i = 0; i < BLOCK; ++i) {
    const float x = smps[i];
    const float y = q.b0 * x + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    smps[i] = y;
  }
  q.x1 = x1;
  q.x2 = x2;
  q.y1 = y1;
  q.y2 = y2;
}

// The SUB floor: the default note's noise, drawn as the voice must draw it
// (one rand() per sample and channel, from the one process-wide generator),
// through its sections run as plain biquads, stage after stage over the block.
void BM_SUBFloor(benchmark::State &state) {
  setformat();
  std::vector<Biquad> sections = subsections();
  std::vector<float> left(BLOCK), right(BLOCK);
  for (auto _ : state) {
    float *out[SUBCHANNELS] = {left.data(), right.data()};
    for (int c = 0; c < SUBCHANNELS; ++c) {
      for (int i = 0; i < BLOCK; ++i)
        out[c][i] = static_cast<float>(std::rand() / 2147483648.0 * 2.0 - 1.0);
      for (int j = 0; j < SUBSTAGES; ++j) runbiquad(sections[c * SUBSTAGES + j], out[c]);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  pervoicesample(state);
}

// The sections alone, over a noise block drawn once: what the band-pass
// costs without the noise draws.
void BM_SUBSectionsOnly(benchmark::State &state) {
  setformat();
  std::vector<Biquad> sections = subsections();
  std::vector<float> noise(BLOCK), left(BLOCK), right(BLOCK);
  for (float &x : noise) x = static_cast<float>(std::rand() / 2147483648.0 * 2.0 - 1.0);
  for (auto _ : state) {
    float *out[SUBCHANNELS] = {left.data(), right.data()};
    for (int c = 0; c < SUBCHANNELS; ++c) {
      for (int i = 0; i < BLOCK; ++i) out[c][i] = noise[i];
      for (int j = 0; j < SUBSTAGES; ++j) runbiquad(sections[c * SUBSTAGES + j], out[c]);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  pervoicesample(state);
}

// One rand() per sample and channel, and nothing else.
void BM_SUBNoiseOnly(benchmark::State &state) {
  setformat();
  std::vector<float> left(BLOCK), right(BLOCK);
  for (auto _ : state) {
    for (int i = 0; i < BLOCK; ++i)
      left[i] = static_cast<float>(std::rand() / 2147483648.0 * 2.0 - 1.0);
    for (int i = 0; i < BLOCK; ++i)
      right[i] = static_cast<float>(std::rand() / 2147483648.0 * 2.0 - 1.0);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  pervoicesample(state);
}

void BM_SUBnoteDefault(benchmark::State &state) {
  setformat();
  SUBnoteParameters pars;
  Controller ctl;
  srand(2);
  SUBnote note(&pars, &ctl, 440.0f, 1.0f, 0, 69, false);
  runblocks(state, note);
}

// ---- PAD ---------------------------------------------------------------------

// The default sample length, 2^17 points.
const int PADSIZE = 131072;

// A PAD voice of the default instrument playing a loop of the default size
// at 1.3 times its base frequency, so every read interpolates.
void runpad(benchmark::State &state, int interpolation) {
  setformat();
  const int oldinterpolation = config.interpolation;
  config.interpolation = interpolation;
  PADnoteParameters pars(nullptr, nullptr);
  PadSample &slot = pars.sample[0];
  slot.smp = new float[PADSIZE + PAD_SAMPLE_WRAP];
  for (int i = 0; i < PADSIZE + PAD_SAMPLE_WRAP; ++i)
    slot.smp[i] = static_cast<float>(std::sin(2.0 * M_PI * 300.0 * (i % PADSIZE) / PADSIZE));
  slot.size = PADSIZE;
  slot.basefreq = 440.0f;
  Controller ctl;
  srand(2);
  PADnote note(&pars, &ctl, 440.0f * 1.3f, 1.0f, 0, 69, false);
  runblocks(state, note);
  config.interpolation = oldinterpolation;
}

// The linear loop reader alone over the same loop and step, both channels:
// the part of the PAD voice that runs in a pass of its own before the filter.
void BM_PADReadLinear(benchmark::State &state) {
  setformat();
  std::vector<float> loop(PADSIZE + PAD_SAMPLE_WRAP);
  for (int i = 0; i < PADSIZE + PAD_SAMPLE_WRAP; ++i)
    loop[i] = static_cast<float>(std::sin(2.0 * M_PI * 300.0 * (i % PADSIZE) / PADSIZE));
  const float r = 1.3f;
  const int step = static_cast<int>(r);
  const float stepfrac = r - std::floor(r);
  int posl = 100, posr = 100 + PADSIZE / 2;
  float frac = 0.0f;
  std::vector<float> left(BLOCK), right(BLOCK);
  for (auto _ : state) {
    PADnote::readlinear(loop.data(), PADSIZE, step, stepfrac, posl, posr, frac, left.data(),
                        right.data(), BLOCK);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  pervoicesample(state);
}

void BM_PADnoteLinear(benchmark::State &state) {
  runpad(state, 0);
}

void BM_PADnoteCubic(benchmark::State &state) {
  runpad(state, 1);
}

}  // namespace

BENCHMARK(BM_Floor);
BENCHMARK(BM_FloorStereo);
BENCHMARK(BM_ADnoteDefault);
BENCHMARK(BM_ADnoteUnison8);
BENCHMARK(BM_ADnoteFourFM);
BENCHMARK(BM_SUBNoiseOnly);
BENCHMARK(BM_SUBSectionsOnly);
BENCHMARK(BM_SUBFloor);
BENCHMARK(BM_SUBnoteDefault);
BENCHMARK(BM_PADReadLinear);
BENCHMARK(BM_PADnoteLinear);
BENCHMARK(BM_PADnoteCubic);
