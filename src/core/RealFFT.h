// Real FFT of one fixed size between sample blocks and harmonic spectra.
#pragma once

#include <fftw3.h>

// A spectrum indexed by harmonic number. Copying the record copies the
// pointers only; whoever calls newfreqarrays calls deletefreqarrays.
struct FreqArrays {
  float *sines;    // imaginary part of harmonic k; index 0 is never read or written
  float *cosines;  // real part of harmonic k; index 0 is the DC term
};

// Allocates both arrays with m zeroed entries (m >= n/2 for a transform of size n).
void newfreqarrays(FreqArrays &freqs, int m);
// Frees both arrays and nulls the pointers; harmless twice.
void deletefreqarrays(FreqArrays &freqs);

// Unnormalised in both directions: forward then inverse gives the input times
// n, less its Nyquist component. A spectrum with only sines[k] = -a gives
// 2a*sin(2*pi*j*k/n). An instance serves one transform at a time; transforms
// allocate nothing. Plans are made and destroyed under one process-wide lock,
// because the planner is not thread-safe.
class RealFFT {
 public:
  // Allocates the work arrays and makes the plans; see ready().
  explicit RealFFT(int fftsize);
  ~RealFFT();
  RealFFT(const RealFFT &) = delete;
  RealFFT &operator=(const RealFFT &) = delete;

  // False when the work arrays or the plans could not be made (memory ran
  // out). Such an instance transforms everything into zeros.
  bool ready() const { return planforward != nullptr && planinverse != nullptr; }

  // n samples into harmonics 0..n/2-1; sines[0] and the Nyquist term are left alone.
  void samplestofreqs(const float *smps, FreqArrays freqs);
  // Harmonics 0..n/2-1 into n samples; sines[0] is ignored, the Nyquist term is 0.
  void freqstosamples(FreqArrays freqs, float *smps);

 private:
  int fftsize;
  double *forwarddata;
  double *inversedata;
  fftw_plan planforward;
  fftw_plan planinverse;
};
