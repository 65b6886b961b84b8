// Helpers of the filter tests: the audio format, test signals, spectra and an allocation count.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core/globals.h"
#include "dsp/Filter_.h"

namespace filtertesting {

// Sets the engine's rate and block size for one test and puts them back.
class AudioFormat {
 public:
  AudioFormat(int samplerate, int buffersize) : oldrate(SAMPLE_RATE), oldbuffer(SOUND_BUFFER_SIZE) {
    SAMPLE_RATE = samplerate;
    SOUND_BUFFER_SIZE = buffersize;
  }
  ~AudioFormat() {
    SAMPLE_RATE = oldrate;
    SOUND_BUFFER_SIZE = oldbuffer;
  }
  AudioFormat(const AudioFormat &) = delete;
  AudioFormat &operator=(const AudioFormat &) = delete;

 private:
  int oldrate, oldbuffer;
};

// Uniform noise in [-1, 1) from rand(); the caller seeds it.
inline std::vector<float> noise(int n) {
  std::vector<float> x(n);
  for (float &v : x) v = static_cast<float>(rand() / 2147483648.0 * 2.0 - 1.0);
  return x;
}

// The first `length` samples of the filter's answer to a unit impulse, fed
// block by block after one silent block (which lets a cross-fade armed at
// construction pass).
inline std::vector<float> impulseresponse(Filter_ &filter, int length) {
  const int n = SOUND_BUFFER_SIZE;
  std::vector<float> block(n, 0.0f);
  filter.filterbuffer(block.data());
  std::vector<float> out;
  for (int done = 0; done < length; done += n) {
    for (float &v : block) v = 0.0f;
    if (done == 0) block[0] = 1.0f;
    filter.filterbuffer(block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

// Magnitudes of the DFT bins 0..n/2 of n samples (FFTW, double precision).
// With n = SAMPLE_RATE the bins are 1 Hz apart.
inline std::vector<double> magnitudes(const std::vector<float> &x) {
  const int n = static_cast<int>(x.size());
  double *in = static_cast<double *>(fftw_malloc(sizeof(double) * n));
  fftw_complex *out = static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  for (int i = 0; i < n; ++i) in[i] = x[i];
  fftw_execute(plan);
  std::vector<double> mag(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) mag[k] = std::hypot(out[k][0], out[k][1]);
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  return mag;
}

inline bool allfinite(const std::vector<float> &x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace filtertesting

// Counting heap allocations needs the sanitizer runtime's hooks; without it
// the count is unavailable and the tests that need it skip.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));

namespace filtertesting {

inline long &allocationcount() {
  static long count = 0;
  return count;
}
inline bool &countingallocations() {
  static bool on = false;
  return on;
}
inline void countallocation(const volatile void *, size_t) {
  if (countingallocations()) ++allocationcount();
}
inline void ignorefree(const volatile void *) {}

// Starts counting every allocation of the process; false when unavailable.
inline bool startallocationcount() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(countallocation, ignorefree) != 0;
  allocationcount() = 0;
  countingallocations() = installed;
  return installed;
}
inline long stopallocationcount() {
  countingallocations() = false;
  return allocationcount();
}

}  // namespace filtertesting
#else
namespace filtertesting {
inline bool startallocationcount() {
  return false;
}
inline long stopallocationcount() {
  return 0;
}
}  // namespace filtertesting
#endif
