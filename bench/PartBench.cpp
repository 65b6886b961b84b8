// Cost of a part's block render with eight ADD notes beside the floor of the same voices rendered
// and summed by hand.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/RealFFT.h"
#include "core/globals.h"
#include "engine/Part.h"
#include "params/ADnoteParameters.h"
#include "params/Controller.h"
#include "params/Microtonal.h"
#include "synth/ADnote.h"

namespace {

const int RATE = 44100;
const int BLOCK = 256;
const int TABLE = 1024;
const int NOTES = 8;

void setformat() {
  SAMPLE_RATE = RATE;
  SOUND_BUFFER_SIZE = BLOCK;
  OSCIL_SIZE = TABLE;
  srand(1);
  filldenormalkillbuf();
}

void perblock(benchmark::State &state) {
  state.counters["per_block"] = benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: the same eight voices, each rendered into a work block and added
// into one stereo sum, as the part must do at the least.
void BM_VoicesSummed(benchmark::State &state) {
  setformat();
  RealFFT fft(TABLE);
  ADnoteParameters pars(&fft);
  Controller ctl;
  Microtonal micro;
  std::vector<std::unique_ptr<ADnote>> voices;
  for (int k = 0; k < NOTES; ++k)
    voices.push_back(std::make_unique<ADnote>(&pars, &ctl, micro.notefrequency(60 + k, 0),
                                              100 / 127.0f, 0, 60 + k, false));
  std::vector<float> l(BLOCK), r(BLOCK), suml(BLOCK), sumr(BLOCK);
  for (auto _ : state) {
    std::fill(suml.begin(), suml.end(), 0.0f);
    std::fill(sumr.begin(), sumr.end(), 0.0f);
    for (auto &v : voices) {
      v->synthesize(l.data(), r.data());
      for (int i = 0; i < BLOCK; ++i) {
        suml[i] += l[i];
        sumr[i] += r[i];
      }
    }
    benchmark::DoNotOptimize(suml.data());
    benchmark::DoNotOptimize(sumr.data());
  }
  perblock(state);
}
BENCHMARK(BM_VoicesSummed);

// The part: the same notes from its kit item 0, through its empty effect
// slots (routes 0) to the bus.
void BM_PartRender(benchmark::State &state) {
  setformat();
  RealFFT fft(TABLE);
  Microtonal micro;
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, nullptr);
  {
    Part part(&micro, &fft, &mutex);
    for (int k = 0; k < NOTES; ++k) part.NoteOn(60 + k, 100, 0);
    for (auto _ : state) {
      part.renderbuffer();
      benchmark::DoNotOptimize(part.partoutl);
      benchmark::DoNotOptimize(part.partoutr);
    }
    int alive = 0;
    for (const NoteSlot &slot : part.partnote) alive += slot.voices[0].adnote != nullptr;
    state.counters["voices"] = alive;
  }
  pthread_mutex_destroy(&mutex);
  perblock(state);
}
BENCHMARK(BM_PartRender);

}  // namespace
