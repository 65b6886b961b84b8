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

  // A block run one sample at a time in the owner's own loop, so that the
  // owner's per-sample work overlaps the recursion: startsteps gives the
  // section's coefficients, history and output gain as a value to keep in
  // locals, its step<ORDER> (ORDER the order()) filters one sample, and
  // endsteps stores the history back. Only where steppable: a block of the
  // filter's length through one section (stages 0) without a cross-fade.
  // The bits are those of filterbuffer. Two filters in the same state fed
  // the same samples give the same samples: one Stepper may then serve
  // both, and endsteps on each keeps them the same.
  class Stepper;
  bool steppable(int n) const { return !crossfadenext && stages == 0 && n == buffersize; }
  int order() const { return coef.order; }
  Stepper startsteps() const;
  void endsteps(const Stepper &s);
  // True when the next block of this filter and of other give the same
  // output for the same input: the same coefficients, cascade, output gain
  // and history, to the bit, and neither cross-fades.
  bool samestate(const AnalogFilter &other) const;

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

  // One section's coefficients and history in locals, for a loop that runs
  // it sample by sample; the order is a template parameter of step.
  struct Section {
    AnalogCoefs c;
    float x1, x2, y1, y2;
    // y = c0 x + c1 x1 + c2 x2 + d1 y1 + d2 y2, summed in this order.
    template <int ORDER>
    float step(float x) {
      float y;
      if (ORDER == 1) {
        y = c.c0 * x + c.c1 * x1 + c.d1 * y1;
      } else {
        y = c.c0 * x + c.c1 * x1 + c.c2 * x2 + c.d1 * y1 + c.d2 * y2;
        x2 = x1;
        y2 = y1;
      }
      x1 = x;
      y1 = y;
      return y;
    }
  };
  Section section(int s) const { return loadsection(coef, inhist[s], outhist[s]); }
  void storesection(int s, const Section &h) { storesection(h, inhist[s], outhist[s]); }
  static Section loadsection(const AnalogCoefs &c, const History &in, const History &out) {
    return Section{c, in.x1, in.x2, out.x1, out.x2};
  }
  static void storesection(const Section &h, History &in, History &out) {
    in = History{h.x1, h.x2};
    out = History{h.y1, h.y2};
  }
  // Whole blocks through one section, or through one section per channel
  // with the output gains gl and gr applied as each sample is stored.
  template <int ORDER>
  static void runsection(Section &h, float *smps, int n);
  template <int ORDER>
  static void runsectionpair(Section &l, Section &r, float *smpsl, float *smpsr, int n, float gl,
                             float gr);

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
  // The settings coef was computed from: most blocks set those of the block
  // before, and the coefficients depend on nothing else.
  struct CoefInputs {
    int type, stages;
    float freq, q, gain;
  };
  CoefInputs coefinputs;
  bool coefsvalid;
  int crossfadenext;
  int justbuilt;  // the owner's first setfrequency never cross-fades
  int abovelimit;
  int wasabovelimit;
  float *tmpbuf;  // one block, for the old settings' pass in a cross-fade block
};

class AnalogFilter::Stepper {
 public:
  // The filtered sample of x: the section's output times the output gain.
  template <int ORDER>
  float step(float x) {
    return section.step<ORDER>(x) * gain;
  }

 private:
  friend class AnalogFilter;
  Stepper(const Section &s, float g) : section(s), gain(g) {}
  Section section;
  float gain;
};

inline AnalogFilter::Stepper AnalogFilter::startsteps() const {
  return Stepper(section(0), outgain);
}

inline void AnalogFilter::endsteps(const Stepper &s) {
  storesection(0, s.section);
}
