// Helpers of the part tests: a part at one audio format with the master's scale, transform and
// lock, block rendering and readable slot states.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/RealFFT.h"
#include "core/globals.h"
#include "engine/Part.h"
#include "params/Microtonal.h"
#include "support/AudioFormat.h"

namespace parttesting {

// The (sample rate, block size) pairs rate-dependent rules are checked at.
struct Format {
  int rate;
  int buffer;
};
const Format formats[] = {{11025, 256}, {44100, 256}, {48000, 64}};

// One part with what the master would lend it. The format, the table size
// and the denormal block are set before the part is built and put back after.
class PartRig {
 public:
  explicit PartRig(int rate = 44100, int buffer = 256, int oscil = 256)
      : format(rate, buffer), oldoscil(OSCIL_SIZE) {
    OSCIL_SIZE = oscil;
    filldenormalkillbuf();
    pthread_mutex_init(&mutex, nullptr);
    fft = std::make_unique<RealFFT>(oscil);
    part = std::make_unique<Part>(&microtonal, fft.get(), &mutex);
  }
  ~PartRig() {
    part.reset();
    fft.reset();
    pthread_mutex_destroy(&mutex);
    OSCIL_SIZE = oldoscil;
  }
  PartRig(const PartRig &) = delete;
  PartRig &operator=(const PartRig &) = delete;

  Part &operator*() { return *part; }
  Part *operator->() { return part.get(); }

 private:
  testsupport::AudioFormat format;
  int oldoscil;

 public:
  Microtonal microtonal;
  pthread_mutex_t mutex;
  std::unique_ptr<RealFFT> fft;
  std::unique_ptr<Part> part;
};

struct Stereo {
  std::vector<float> left, right;
};

// Renders blocks and returns them end to end.
inline Stereo render(Part &part, int blocks) {
  Stereo out;
  for (int b = 0; b < blocks; ++b) {
    part.renderbuffer();
    out.left.insert(out.left.end(), part.partoutl, part.partoutl + part.buffersize);
    out.right.insert(out.right.end(), part.partoutr, part.partoutr + part.buffersize);
  }
  return out;
}

inline double peak(const Stereo &s) {
  double m = 0.0;
  for (size_t i = 0; i < s.left.size(); ++i) {
    m = std::max(m, static_cast<double>(std::abs(s.left[i])));
    m = std::max(m, static_cast<double>(std::abs(s.right[i])));
  }
  return m;
}

// The slots in use as "slot:status:note:entries", space separated.
inline std::string slots(const Part &part) {
  std::string out;
  for (int s = 0; s < POLYPHONY; ++s) {
    const NoteSlot &n = part.partnote[s];
    if (n.status == NoteSlot::FREE) continue;
    if (!out.empty()) out += " ";
    out += std::to_string(s) + ":" + std::to_string(n.status) + ":" + std::to_string(n.note) + ":" +
           std::to_string(n.entries);
  }
  return out;
}

// The held-note list, oldest first.
inline std::string held(const Part &part) {
  std::string out;
  for (int i = 0; i < part.heldcount; ++i) {
    if (!out.empty()) out += " ";
    out += std::to_string(part.heldnotes[i]);
  }
  return out;
}

// Voices alive in a slot.
inline int voicecount(const Part &part, int slot) {
  int count = 0;
  for (const SlotVoices &v : part.partnote[slot].voices)
    count += (v.adnote != nullptr) + (v.subnote != nullptr) + (v.padnote != nullptr);
  return count;
}

}  // namespace parttesting
