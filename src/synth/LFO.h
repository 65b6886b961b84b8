// The running low-frequency oscillator of one note: seven shapes, start delay and randomness.
#pragma once

#include "core/globals.h"

class LFOParams;

// ADD and PAD voices build one from each LFOParams they use, with the note's
// base frequency, and ask it for one value per block. Everything is taken at
// construction (the block length too); the only write back into the
// parameters is a "stretch" of 0, which becomes 1. Randomness comes from the
// process-wide rand(). Runs inside the voice render, under the engine lock.
class LFO {
 public:
  // basefreq in Hz stretches the rate when "stretch" is not 64.
  // samplerate, buffersize: the owning voice's format (by default the
  // engine's now), for the phase step and the delay.
  LFO(LFOParams *pars, float basefreq, int samplerate = SAMPLE_RATE,
      int buffersize = SOUND_BUFFER_SIZE);
  ~LFO() = default;
  LFO(const LFO &) = delete;
  LFO &operator=(const LFO &) = delete;

  // The value at the current phase, scaled by the kind's depth; then one block on.
  float nextvalue();
  // The amplitude form: 1 - depth + nextvalue(), held to -1..1.
  float nextamplitude();

 private:
  // A random speed factor of one cycle end.
  float randomspeedfactor() const;

  float phase;            // 0..1 once running; a frequency LFO starts a quarter cycle early
  float speed;            // phase advance per block, at most 0.5
  float speedfactor;      // random speed factor at the start of the current cycle
  float nextspeedfactor;  // the one at its end
  float amp1;             // random amplitude at the start of the current cycle
  float amp2;             // the one at its end
  float depth;            // output scale by kind
  float amprandomness;    // 0..1
  float freqrandomness;   // exponent of the speed randomness
  float delay;            // seconds still to wait before the phase moves
  unsigned char shape;    // 0 sine, 1 triangle, 2 square, 3/4 ramps, 5/6 exponential
  int freqrandom;         // speed randomness on
  float blocktime;        // seconds per block, taken at construction
};
