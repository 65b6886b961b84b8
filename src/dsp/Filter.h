// Filter front: builds the filter of a parameter set's category and forwards the block calls.
#pragma once

#include "core/Exp2Memo.h"
#include "core/globals.h"
#include "dsp/Filter_.h"

class AnalogFilter;
class FilterParams;

// Owned by a voice or the dynamic-filter effect. Owners add their octave
// offsets (base frequency, key tracking, envelope, LFO, controllers) into one
// control value and convert it with controltofrequency: Hz for the analog and
// state-variable filters, a vowel-sequence position for the formant filter.
class Filter {
 public:
  // Category 1 formant, 2 state-variable, 0 and any other value analog. The
  // parameters are read only here; a change reaches the sound through a new
  // Filter. The filter starts at 1000 Hz and needs a setfrequency or
  // setfrequencyandq before its first block.
  // The filter is built for the given rate and block length, by default the
  // engine's at the time.
  explicit Filter(const FilterParams *pars, int samplerate = SAMPLE_RATE,
                  int buffersize = SOUND_BUFFER_SIZE);
  ~Filter();
  Filter(const Filter &) = delete;
  Filter &operator=(const Filter &) = delete;

  // Puts the filter into the state of a new Filter built from pars, without
  // allocating, when the filter it holds can take pars (the same kind, and
  // for a formant filter no more formants); else returns false and changes
  // nothing.
  bool rebuild(const FilterParams *pars);

  // Filters one block in place, of the block length given at construction.
  void filterbuffer(float *smps);
  // Hz, or the vowel position for the formant filter.
  void setfrequency(float frequency);
  void setfrequencyandq(float frequency, float q);
  void setq(float q);

  // Filters a voice's left and right blocks with two filters built from the
  // same parameters; analog filters run both in one pass, with the bits of
  // two filterbuffer calls.
  static void filterpair(Filter &left, Filter &right, float *smpsl, float *smpsr);

  // The analog filter inside, for an owner that steps it in its own loop
  // (see AnalogFilter::Stepper); null for the other categories.
  AnalogFilter *analogfilter();

  // Control value in octaves to Hz (1000 Hz at 0) for categories 0 and 2;
  // every other category gets the value unchanged.
  float controltofrequency(float x) const;

 private:
  bool analog() const;
  // FORMANT, STATEVARIABLE, or ANALOG for every other category.
  static unsigned char kindof(unsigned char category);
  // The output gain, or the peak and shelf gain, of the parameters.
  void setgains(const FilterParams *pars);

  Filter_ *filter;
  unsigned char category;
  mutable Exp2Memo octavepower;  // of controltofrequency
};
