// Multi-voice modulated delay line that widens a mono signal into a detuned ensemble.
#pragma once

#include "core/globals.h"

// One circular delay line read back by several voices, each at a delay that
// wanders smoothly with its own random speed and depth; the voices are summed
// with alternating signs and scaled by 1/sqrt(voicecount). The reverb's
// bandwidth stage owns one and runs it on the audio thread. Only process is
// fit for the audio path: the setters draw from rand() and print a trace, and
// setvoicecount reallocates the voices.
class Unison {
 public:
  // updateperiod_: samples between two voice updates (taken as 1 when smaller);
  // maxdelaysec: length of the delay line in seconds (at least 10 samples).
  // The sample rate (by default the engine's now) is kept for the stage's life.
  Unison(int updateperiod_, float maxdelaysec, int samplerate_ = SAMPLE_RATE);
  ~Unison();
  Unison(const Unison &) = delete;
  Unison &operator=(const Unison &) = delete;

  // Number of voices, 1 when n <= 0; draws new phases, speeds and depths.
  void setvoicecount(int n);
  // Frequency in Hz that the modulation depth and speed are scaled to (default 1.0).
  void setbasefrequency(float freq);
  // Width of the modulation in cents, clamped to 0..1200 (default 10).
  void setbandwidth(float cents);

  // n samples of inbuf through the stage into outbuf, or back into inbuf when
  // outbuf is null. Allocates nothing.
  void process(int n, float *inbuf, float *outbuf = nullptr);

 private:
  struct UnisonVoice {
    float step;       // change of position per voice update, signed
    float position;   // modulator phase in -1..1, bouncing between the ends
    float delayfrom;  // delay in samples at the previous update
    float delayto;    // delay in samples at the latest update
    float amplitude;  // the voice's relative depth, 0.5..2
  };

  void recomputevoices();
  void advancevoices();

  const int samplerate;  // SAMPLE_RATE at construction
  int voicecount;
  float basefrequency;
  UnisonVoice *voices;
  int updateperiod;
  int updatecounter;
  int maxdelay;
  int writepos;
  bool firstupdate;
  float *delayline;
  float unison_amplitude_samples;
  float bandwidthcents;
};
