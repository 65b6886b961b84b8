// Common interface of the block filters (analog, formant, state-variable).
#pragma once

// A filter works in place on one block of the length and at the sample rate
// it was built for (by default the engine's when built), and scales its output by
// outgain. Its owner (a filter front, a formant filter or an effect) sets
// frequency, Q and gain between blocks and serialises every call; the filter
// has no lock of its own.
class Filter_ {
 public:
  // Takes the sample rate and the block size for the filter's life.
  Filter_(int samplerate_, int buffersize_);
  virtual ~Filter_() = default;
  Filter_(const Filter_ &) = delete;
  Filter_ &operator=(const Filter_ &) = delete;

  // Filters one block in place.
  virtual void filterbuffer(float *smps) = 0;
  // Cut-off or centre frequency in Hz; may cross-fade the next block.
  virtual void setfrequency(float frequency) = 0;
  virtual void setfrequencyandq(float frequency, float q) = 0;
  // Resonance; never cross-fades.
  virtual void setq(float q) = 0;
  // Gain in dB.
  virtual void setgain(float dBgain) = 0;

  float outgain = 1.0f;  // linear output gain

 protected:
  static constexpr float MINFREQ = 0.1f;    // frequencies below act as this
  static constexpr float JUMPRATIO = 3.0f;  // a larger frequency ratio cross-fades

  // The jump test of the analog and state-variable filters: true when the
  // frequency moves by more than JUMPRATIO either way or crosses the Nyquist
  // guard. Updates the two guard flags.
  bool frequencyjump(float oldfreq, float newfreq, int &abovelimit, int &wasabovelimit) const;
  // Blends a block rendered with the old settings into the new one, linearly
  // over the block.
  static void crossfade(const float *oldsmps, float *smps, int n);
  void applyoutgain(float *smps, int n) const;

  const int buffersize;  // frames per block
  const int samplerate;  // samples per second
};
