// Cascade of identical first- or second-order sections with nine response types.
#pragma once

#include "core/AnalogCoefs.h"
#include "core/globals.h"
#include "dsp/Filter_.h"

// Used directly by the formant filter, the distortion, the EQ and the reverb,
// and through the filter front by the voices. The setters recompute the
// coefficients (normally once per block); a frequency jump of more than 3x, or
// across the Nyquist guard, cross-fades the next block from the old settings.
class AnalogFilter : public Filter_ {
 public:
  // type 0..8 (see AnalogCoefs.h), freq in Hz, q >= 0, stages = sections - 1
  // (above 4 it becomes 5). The block size and the sample rate are those of
  // the moment of construction, for the filter's life.
  AnalogFilter(unsigned char type, float freq, float q, unsigned char stages,
        int samplerate_ = SAMPLE_RATE, int buffersize_ = SOUND_BUFFER_SIZE);
  ~AnalogFilter() override;
  AnalogFilter(const AnalogFilter &) = delete;
  AnalogFilter &operator=(const AnalogFilter &) = delete;

  void filterbuffer(float *smps) override;
  void setfrequency(float frequency) override;
  void setfrequencyandq(float frequency, float q_) override;
  void setq(float q_) override;
  void setgain(float dBgain) override;

  // Filters left's block with left and right's with right in one pass when
  // both run the same cascade and neither cross-fades this block (else one
  // after the other): each channel does the arithmetic of filterbuffer, so
  // the bits are those of two filterbuffer calls.
  static void filterpair(AnalogFilter &left, AnalogFilter &right, float *smpsl, float *smpsr);

  // A type outside 0..8 becomes 0 at the recomputation.
  void settype(int type_);
  // Clears all history; n below 0 counts as 0, above 4 as 4.
  void setstages(int n);
  // Clears all history and a pending cross-fade; settings stay.
  void reset();
  // Magnitude response of the whole cascade at hz.
  float response(float hz) const;

  // For inspection: the coefficients every section uses, and whether the next
  // block cross-fades.
  const AnalogCoefs &coefficients() const { return coef; }
  bool crossfadepending() const { return crossfadenext != 0; }

 private:
  // The constructor's largest cascade (stages 5).
  static constexpr int MAX_SECTIONS = 6;

  struct History {
    float x1, x2;  // or y1, y2: the last and second-last sample
  };

  void computecoefficients();
  static void runsections(const AnalogCoefs &c, int count, History *inh, History *outh, float *smps,
                          int n);

  History inhist[MAX_SECTIONS];
  History outhist[MAX_SECTIONS];
  History oldinhist[MAX_SECTIONS];  // taken when a cross-fade is armed
  History oldouthist[MAX_SECTIONS];
  int type;
  int stages;  // sections - 1
  float freq;
  float q;     // never negative after a recomputation
  float gain;  // linear, for types 6..8
  AnalogCoefs coef;
  AnalogCoefs oldcoef;  // saved when a cross-fade is armed
  int crossfadenext;
  int justbuilt;  // the owner's first setfrequency never cross-fades
  int abovelimit;
  int wasabovelimit;
  float *tmpbuf;  // one block, for the old settings' pass in a cross-fade block
};
