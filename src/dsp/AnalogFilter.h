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
  // both run the same cascade in float and neither cross-fades this block
  // (else one after the other): each channel does the arithmetic of filterbuffer, so
  // the bits are those of two filterbuffer calls.
  static void filterpair(AnalogFilter &left, AnalogFilter &right, float *smpsl, float *smpsr);

  // A block run one sample at a time in the owner's own loop, so that the
  // owner's per-sample work overlaps the recursion: startsteps gives the
  // section's coefficients, history and output gain as a value to keep in
  // locals, its step<ORDER> (ORDER the order()) filters one sample, and
  // endsteps stores the history back. Only where steppable: a block of the
  // filter's length through one float section (stages 0) without a
  // cross-fade.
  // The bits are those of filterbuffer. Two filters in the same state fed
  // the same samples give the same samples: one Stepper may then serve
  // both, and endsteps on each keeps them the same.
  class Stepper;
  bool steppable(int n) const { return !crossfadenext && !wide && stages == 0 && n == buffersize; }
  int order() const { return coef.order; }
  Stepper startsteps() const;
  void endsteps(const Stepper &s);
  // True when the next block of this filter and of other give the same
  // output for the same input: the same coefficients, cascade, output gain
  // and history, to the bit, and neither cross-fades.
  bool samestate(const AnalogFilter &other) const;
  // Two steppable filters with the same coefficients, cascade and output
  // gain (samecoefficients) stepped together in the owner's loop, the
  // coefficients read from the left filter at each step: held in locals
  // beside two histories and the owner's work they push the histories out
  // of the registers, into the recursion's path. The bits are those of
  // each filter's filterbuffer. The left filter's settings stay unchanged
  // until endpairsteps.
  class PairStepper;
  bool samecoefficients(const AnalogFilter &other) const;
  static PairStepper startpairsteps(const AnalogFilter &left, const AnalogFilter &right);
  static void endpairsteps(AnalogFilter &left, AnalogFilter &right, const PairStepper &s);
  // The output gain is exactly 1: the steppers' UNITGAIN may then leave out
  // its product (x * 1 is x).
  bool unitgain() const { return outgain == 1.0f; }

  // A type outside 0..8 becomes 0 at the recomputation.
  void settype(int type_);
  // Clears all history; n below 0 counts as 0, above 4 as 4.
  void setstages(int n);
  // Clears all history and a pending cross-fade; settings stay.
  void reset();
  // Puts the filter into the state of one just built with these settings
  // (as the constructor's), without allocating.
  void rebuild(unsigned char type, float freq, float q, unsigned char stages);
  // Magnitude response of the whole cascade at hz.
  float response(float hz) const;

  // For inspection: the coefficients every section uses, and whether the next
  // block cross-fades.
  const AnalogCoefs &coefficients() const { return coef; }
  bool crossfadepending() const { return crossfadenext != 0; }
  // True when the sections run in double because their float coefficients
  // would not stay bounded (see analogwidecoefs).
  bool runswide() const { return wide; }

 private:
  // The constructor's largest cascade (stages 5).
  static constexpr int MAX_SECTIONS = 6;

  struct History {
    float x1, x2;  // or y1, y2: the last and second-last sample
  };
  // The outputs of a section that runs in double (its inputs are the
  // block's floats either way).
  struct WideHistory {
    double y1, y2;
  };

  // One section's coefficients and history in locals, for a loop that runs
  // it sample by sample; the order is a template parameter of step.
  struct Section {
    AnalogCoefs c;
    float x1, x2, y1, y2;
    template <int ORDER>
    float step(float x) {
      return sectionstep<ORDER>(c, x, x1, x2, y1, y2);
    }
  };
  // y = c0 x + c1 x1 + c2 x2 + d1 y1 + d2 y2, summed in this order; the
  // history moves on by x and y. In float, or in double for a wide section.
  template <int ORDER, class Coefs, class T>
  static T sectionstep(const Coefs &c, T x, T &x1, T &x2, T &y1, T &y2) {
    T y;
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

  static void storepair(AnalogFilter &left, AnalogFilter &right, float lx1, float lx2, float ly1,
                        float ly2, float rx1, float rx2, float ry1, float ry2);
  void computecoefficients();
  static void runsections(const AnalogCoefs &c, int count, History *inh, History *outh, float *smps,
                          int n);
  // The same in double, of `order`; outh keeps the outputs rounded to float.
  template <int ORDER>
  static void runwidesection(const WideCoefs &c, History &in, WideHistory &out, History &outf,
                             float *smps, int n);
  static void runwidesections(const WideCoefs &c, int order, int count, History *inh,
                              WideHistory *outh, History *outhf, float *smps, int n);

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
  // Sections whose float coefficients are unstable run these instead, with
  // their outputs in double.
  bool wide;
  WideCoefs widecoef;
  WideHistory wideouthist[MAX_SECTIONS];
  bool oldwide;  // saved with oldcoef
  WideCoefs oldwidecoef;
  WideHistory oldwideouthist[MAX_SECTIONS];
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
  template <int ORDER, bool UNITGAIN = false>
  float step(float x) {
    const float y = section.step<ORDER>(x);
    return UNITGAIN ? y : y * gain;
  }

 private:
  friend class AnalogFilter;
  Stepper(const Section &s, float g) : section(s), gain(g) {}
  Section section;
  float gain;
};

class AnalogFilter::PairStepper {
 public:
  // The filtered samples of xl and xr, as a Stepper of each filter gives them.
  template <int ORDER, bool UNITGAIN = false>
  void step(float xl, float xr, float &yl, float &yr) {
    const float l = sectionstep<ORDER>(coefs, xl, lx1, lx2, ly1, ly2);
    const float r = sectionstep<ORDER>(coefs, xr, rx1, rx2, ry1, ry2);
    yl = UNITGAIN ? l : l * gain;
    yr = UNITGAIN ? r : r * gain;
  }

 private:
  friend class AnalogFilter;
  PairStepper(const AnalogCoefs &c, float g, const Section &l, const Section &r)
      : coefs(c),
        gain(g),
        lx1(l.x1),
        lx2(l.x2),
        ly1(l.y1),
        ly2(l.y2),
        rx1(r.x1),
        rx2(r.x2),
        ry1(r.y1),
        ry2(r.y2) {}
  const AnalogCoefs &coefs;  // the left filter's: see samecoefficients
  float gain;
  // Single values, not pairs: see endpairsteps.
  float lx1, lx2, ly1, ly2, rx1, rx2, ry1, ry2;
};

inline AnalogFilter::PairStepper AnalogFilter::startpairsteps(const AnalogFilter &left,
                                                              const AnalogFilter &right) {
  return PairStepper(left.coef, left.outgain, left.section(0), right.section(0));
}

// The history goes to a function out of line as single values: stored here
// as pairs, the compiler may keep each pair in one vector register through
// the owner's whole loop, which puts shuffles into the recursion.
inline void AnalogFilter::endpairsteps(AnalogFilter &left, AnalogFilter &right,
                                       const PairStepper &s) {
  storepair(left, right, s.lx1, s.lx2, s.ly1, s.ly2, s.rx1, s.rx2, s.ry1, s.ry2);
}

inline AnalogFilter::Stepper AnalogFilter::startsteps() const {
  return Stepper(section(0), outgain);
}

inline void AnalogFilter::endsteps(const Stepper &s) {
  storesection(0, s.section);
}
