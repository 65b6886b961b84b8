// Real FFT over FFTW's half-complex real-to-real plans.
#include "core/RealFFT.h"

#include <mutex>

namespace {

// FFTW's planner keeps global state: every plan creation and destruction in
// the process goes through this one lock.
std::mutex &plannerlock() {
  // A function-local static is built on first use, and thread-safely, so a RealFFT constructed
  // during static initialisation finds a working lock.
  static std::mutex lock;
  return lock;
}

}  // namespace

// Overwrites the pointers without freeing them, so a record that still holds arrays must go
// through deletefreqarrays first.
void newfreqarrays(FreqArrays &freqs, int m) {
  freqs.cosines = new float[m]();
  freqs.sines = new float[m]();
}

void deletefreqarrays(FreqArrays &freqs) {
  delete[] freqs.cosines;
  delete[] freqs.sines;
  freqs.cosines = nullptr;
  freqs.sines = nullptr;
}

RealFFT::RealFFT(int fftsize_)
    : fftsize(fftsize_),
      forwarddata(nullptr),
      inversedata(nullptr),
      planforward(nullptr),
      planinverse(nullptr) {
  forwarddata = static_cast<double *>(fftw_malloc(sizeof(double) * fftsize));
  inversedata = static_cast<double *>(fftw_malloc(sizeof(double) * fftsize));
  if (forwarddata == nullptr || inversedata == nullptr) return;  // not ready
  std::lock_guard<std::mutex> guard(plannerlock());
  // FFTW_ESTIMATE picks a plan without timing trial transforms. Input and output are the same
  // array, so each execution overwrites its input.
  planforward = fftw_plan_r2r_1d(fftsize, forwarddata, forwarddata, FFTW_R2HC, FFTW_ESTIMATE);
  planinverse = fftw_plan_r2r_1d(fftsize, inversedata, inversedata, FFTW_HC2R, FFTW_ESTIMATE);
}

RealFFT::~RealFFT() {
  {
    // The plans go before the arrays they refer to, and the inner block releases the lock before
    // the memory is freed.
    std::lock_guard<std::mutex> guard(plannerlock());
    if (planforward != nullptr) fftw_destroy_plan(planforward);
    if (planinverse != nullptr) fftw_destroy_plan(planinverse);
  }
  if (forwarddata != nullptr) fftw_free(forwarddata);
  if (inversedata != nullptr) fftw_free(inversedata);
}

void RealFFT::samplestofreqs(const float *smps, FreqArrays freqs) {
  const int n = fftsize;
  if (!ready()) {
    for (int k = 0; k < n / 2; ++k) freqs.cosines[k] = 0.0f;
    for (int k = 1; k < n / 2; ++k) freqs.sines[k] = 0.0f;
    return;
  }
  double *data = forwarddata;
  // Widens to double and keeps the caller's samples intact, since the plan works in place.
  for (int i = 0; i < n; ++i) data[i] = smps[i];
  fftw_execute(planforward);
  // Half-complex order: real parts at k, imaginary parts mirrored at n-k.
  // (Two loops: the forward one vectorises.)
  for (int k = 0; k < n / 2; ++k) freqs.cosines[k] = static_cast<float>(data[k]);
  // With n = 8, sines 1 to 3 come from data[7], data[6] and data[5]; data[4], the Nyquist term, is
  // dropped.
  for (int k = 1; k < n / 2; ++k) freqs.sines[k] = static_cast<float>(data[n - k]);
}

void RealFFT::freqstosamples(FreqArrays freqs, float *smps) {
  const int n = fftsize;
  if (!ready()) {
    for (int i = 0; i < n; ++i) smps[i] = 0.0f;
    return;
  }
  double *data = inversedata;
  // Must be cleared on each call, because the previous inverse left an output sample in this slot.
  data[n / 2] = 0.0;
  for (int k = 0; k < n / 2; ++k) data[k] = freqs.cosines[k];
  for (int k = 1; k < n / 2; ++k) data[n - k] = freqs.sines[k];
  fftw_execute(planinverse);
  for (int i = 0; i < n; ++i) smps[i] = static_cast<float>(data[i]);
}
