// Cascade of identical state-variable sections with low, high, band and notch outputs.
#pragma once

#include "core/globals.h"
#include "dsp/Filter_.h"

// The filter of category 2, built by the filter front and driven by the voices
// and the dynamic filter. Every section runs all four outputs; the type only
// picks the one written back. Like the analog filter it cross-fades one block
// after a frequency jump of more than 3x or across the Nyquist guard, but its
// constructor never arms one, while the owner's first jump does.
class SVFilter : public Filter_ {
 public:
  struct Coefs {
    float f;      // 4*freq/SR, at most 0.99999
    float q;      // damping, 1 at no resonance
    float qroot;  // sqrt(q), the input scale
  };

  // type 0 low-pass, 1 high-pass, 2 band-pass, 3 notch (others act as 0),
  // freq in Hz, q >= 0, stages = sections - 1 (above 4 it becomes 5). The
  // block size and the sample rate are those of the moment of construction,
  // for the filter's life.
  SVFilter(unsigned char type, float freq, float q, unsigned char stages,
        int samplerate_ = SAMPLE_RATE, int buffersize_ = SOUND_BUFFER_SIZE);
  ~SVFilter() override;
  SVFilter(const SVFilter &) = delete;
  SVFilter &operator=(const SVFilter &) = delete;

  void filterbuffer(float *smps) override;
  void setfrequency(float frequency) override;
  void setfrequencyandq(float frequency, float q_) override;
  void setq(float q_) override;
  // Stored only; the coefficients do not use it.
  void setgain(float dBgain) override;

  void settype(int type_);
  // Clears the states; n below 0 counts as 0, above 4 as 4.
  void setstages(int n);
  // Clears the states and the guard flags.
  void reset();
  // Puts the filter into the state of one just built with these settings
  // (as the constructor's), without allocating.
  void rebuild(unsigned char type, float freq, float q, unsigned char stages);

  // For inspection: the current coefficients, and whether the next block
  // cross-fades.
  const Coefs &coefficients() const { return coef; }
  bool crossfadepending() const { return crossfadenext != 0; }

 private:
  static constexpr int MAX_SECTIONS = 6;

  struct State {
    float low, high, band, notch;
  };

  void computecoefficients();
  void runsections(const Coefs &c, float *smps, int n);

  State states[MAX_SECTIONS];
  Coefs coef;
  Coefs oldcoef;  // saved when a cross-fade is armed
  int type;
  int stages;  // sections - 1
  float freq;
  float q;
  float gain;
  int abovelimit;
  int wasabovelimit;
  int crossfadenext;
  int justbuilt;  // set through the constructor's own setfrequency
  float *tmpbuf;  // one block, for the old coefficients' pass in a cross-fade block
};
