// Cost of the whole engine: the master's block with 1, 4 and 16 notes of the default ADD
// instrument on one part, with and without a system reverb, as a real-time factor, beside the
// floor of the same part and reverb run without the master.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/RealFFT.h"
#include "core/globals.h"
#include "effects/EffectMgr.h"
#include "engine/Master.h"
#include "engine/Part.h"
#include "params/Microtonal.h"

namespace {

const int BLOCK = 256;
const int TABLE = 1024;  // the configuration's default table size
const int REVERB = 1;
const int SEND = 100;  // part 0 into the reverb

void setformat(int rate) {
  SAMPLE_RATE = rate;
  SOUND_BUFFER_SIZE = BLOCK;
  OSCIL_SIZE = TABLE;
  srand(1);
  filldenormalkillbuf();
}

// Notes a fifth apart from C3 up; the key limit is lifted so that all sound.
void playnotes(Part &part, int notes, const std::function<void(int)> &noteon) {
  part.setkeylimit(POLYPHONY);
  for (int k = 0; k < notes; ++k) noteon(36 + (7 * k) % 60);
}

int voices(const Part &part) {
  int alive = 0;
  for (const NoteSlot &slot : part.partnote) alive += slot.voices[0].adnote != nullptr;
  return alive;
}

// The real-time factor: seconds of audio rendered per second of the thread's
// CPU time (shown as a rate, "/s").
void report(benchmark::State &state, int rate, int alive) {
  const double audio = static_cast<double>(state.iterations()) * BLOCK / rate;
  state.counters["audio_seconds"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["voices"] = alive;
}

// Arguments: notes, reverb (0/1), sample rate.
void arguments(benchmark::internal::Benchmark *b) {
  for (int rate : {11025, 44100})
    for (int reverb : {0, 1})
      for (int notes : {1, 4, 16}) b->Args({notes, reverb, rate});
}

// The master: 16 parts (15 disabled and only summed), the sends, the master
// effects, volume, meters, the LFO clock and the dump tick.
void BM_Master(benchmark::State &state) {
  const int notes = static_cast<int>(state.range(0));
  const bool reverb = state.range(1) != 0;
  const int rate = static_cast<int>(state.range(2));
  setformat(rate);
  auto master = std::make_unique<Master>();
  if (reverb) {
    master->systemeffects[0]->seteffecttype(REVERB);
    master->setsystemeffectvol(0, 0, SEND);
  }
  playnotes(*master->parts[0], notes,
            [&](int note) { master->NoteOn(0, static_cast<unsigned char>(note), 100); });
  std::vector<float> left(BLOCK), right(BLOCK);
  for (auto _ : state) {
    master->renderbuffer(left.data(), right.data());
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  report(state, rate, voices(*master->parts[0]));
}
BENCHMARK(BM_Master)->Apply(arguments);

// The floor: the same part rendered alone and, with the reverb, a system
// slot fed from its output: the work no mixer can leave out.
void BM_PartAndReverbFloor(benchmark::State &state) {
  const int notes = static_cast<int>(state.range(0));
  const bool reverb = state.range(1) != 0;
  const int rate = static_cast<int>(state.range(2));
  setformat(rate);
  RealFFT fft(TABLE);
  Microtonal micro;
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, nullptr);
  int alive = 0;
  {
    Part part(&micro, &fft, &mutex);
    EffectMgr slot(false, &mutex);
    if (reverb) slot.seteffecttype(REVERB);
    playnotes(part, notes, [&](int note) { part.NoteOn(note, 100, 0); });
    std::vector<float> sendl(BLOCK), sendr(BLOCK);
    for (auto _ : state) {
      part.renderbuffer();
      if (reverb) {
        for (int i = 0; i < BLOCK; ++i) {
          sendl[i] = part.partoutl[i];
          sendr[i] = part.partoutr[i];
        }
        slot.process(sendl.data(), sendr.data());
      }
      benchmark::DoNotOptimize(part.partoutl);
      benchmark::DoNotOptimize(sendl.data());
    }
    alive = voices(part);
  }
  pthread_mutex_destroy(&mutex);
  report(state, rate, alive);
}
BENCHMARK(BM_PartAndReverbFloor)->Apply(arguments);

}  // namespace
