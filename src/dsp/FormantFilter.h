// Bank of parallel band-pass formants that morphs along a sequence of vowels.
#pragma once

#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/Filter_.h"
#include "params/FilterParams.h"

// The filter of category 1, built by the filter front and driven by the voices
// and the dynamic filter. The value other filters take as a frequency is here
// a position along the vowel sequence: one step of the stretched position
// morphs from one sequence vowel to the next. Every change of the formants
// glides by `smoothing` per position call; amplitude changes ramp over one
// block. The output gain scales each formant's input, not the sum.
class FormantFilter : public Filter_ {
 public:
  struct Formant {
    float hz;   // centre frequency
    float amp;  // linear amplitude
    float q;    // Q before the owner's scale
  };

  // Reads the parameters only here, and takes the block size and the sample
  // rate for the filter's life. The filter needs a position before its first
  // block.
  explicit FormantFilter(const FilterParams *pars, int samplerate_ = SAMPLE_RATE,
                         int buffersize_ = SOUND_BUFFER_SIZE);
  ~FormantFilter() override;
  FormantFilter(const FormantFilter &) = delete;
  FormantFilter &operator=(const FormantFilter &) = delete;

  void filterbuffer(float *smps) override;
  // A position along the vowel sequence (any value; non-finite counts as 0).
  void setfrequency(float position) override;
  // Position, and the owner's Q scale for every formant.
  void setfrequencyandq(float position, float q) override;
  void setq(float q) override;
  // The gain is fixed at construction.
  void setgain(float dBgain) override;

  void setvowelposition(float x);
  // Clears every formant's history.
  void reset();
  // Puts the filter into the state of one just built from pars, without
  // allocating; false, and nothing changed, when pars has more formants than
  // this filter was built with.
  bool rebuild(const FilterParams *pars);

  // For inspection: the formant settings now in force, and the counts in use.
  const Formant &currentformant(int i) const { return curformants[i]; }
  int formantsused() const { return formantcount; }
  int sequencelength() const { return seqlength; }

 private:
  static int formantsof(const FilterParams *pars);

  AnalogFilter *formants[FF_MAX_FORMANTS];  // the first formantsbuilt are built
  int formantsbuilt;                        // formantcount at construction
  float *inputcopy;                         // one block
  float *formantout;                        // one block
  Formant vowelformants[FF_MAX_VOWELS][FF_MAX_FORMANTS];
  Formant curformants[FF_MAX_FORMANTS];
  unsigned char seqvowels[FF_MAX_SEQUENCE];
  float lastamp[FF_MAX_FORMANTS];  // each formant's amplitude at the end of the last block
  int seqlength;                   // 1..8
  int formantcount;                // 0..12
  int firstcall;                   // 1 until the first position has been applied
  float lastposition;
  float smoothposition;
  float qscale;
  float smoothing;  // share of the target taken per position call, 0..1
  float lastqscale;
  float clearness;  // steepness of the move between two vowels
  float stretch;    // negative when the sequence runs backwards
};
