// The running envelope of one note: up to 40 points walked one audio block at a time.
#pragma once

#include "core/globals.h"
#include "params/EnvelopeParams.h"

// A voice builds one from each EnvelopeParams it uses, with the note's base
// frequency, and asks it for one value per block; the voice releases it with
// the key and ends itself when its amplitude envelope has finished. Every
// setting is copied at construction (no pointer to the parameters is kept),
// and the block length is taken then, so later changes of the engine's rate
// or block size do not reach a sounding note. Runs inside the voice render,
// under the engine lock.
class Envelope {
 public:
  // basefreq in Hz stretches the times when "env_stretch" is nonzero.
  // Calls pars->adsrtopoints() when the envelope is in ADSR form.
  // samplerate, buffersize: the owning voice's format (by default the
  // engine's now), for the segment steps.
  Envelope(EnvelopeParams *pars, float basefreq, int samplerate = SAMPLE_RATE,
           int buffersize = SOUND_BUFFER_SIZE);
  ~Envelope() = default;
  Envelope(const Envelope &) = delete;
  Envelope &operator=(const Envelope &) = delete;

  // The key was released; a second call does nothing.
  void startrelease();
  // This block's value in the envelope's unit (linear 0..1, dB, cents,
  // octaves or bandwidth shift), then one block on.
  float nextvalue();
  // This block's linear amplitude, then one block on. A dB envelope rises
  // linearly in amplitude through its first segment and moves linearly in dB
  // after it.
  float nextamplitude();
  bool isfinished() const { return finished; }

 private:
  // Stored point indices may lie outside the table ("env_points" 0, a
  // sustain point of 38 or more from a file): every read goes through these,
  // which hold the index to the 40 entries.
  static int entry(int i);
  float value(int i) const { return val[entry(i)]; }
  float step(int i) const { return dt[entry(i)]; }

  int points;                      // points in use, 0..MAX_ENVELOPE_POINTS
  int sustain;                     // sustain point, -1 none
  float dt[MAX_ENVELOPE_POINTS];   // per-block step of t in the segment ending at point i
  float val[MAX_ENVELOPE_POINTS];  // value of point i in the envelope's unit
  float stretch;                   // time stretch of this note
  int linear;                      // "linear_envelope"
  int currentpoint;                // the point the current segment runs towards
  int forcedrelease;               // a forced release is pending
  bool keyreleased;
  bool finished;
  float t;          // position in the current segment, 0..1
  float inct;       // step of t per block in the current segment
  float lastvalue;  // the last value returned, in the envelope's unit
};
