// Helpers of the filter tests: test signals and spectra.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core/globals.h"
#include "dsp/Filter_.h"
#include "support/AllocationCount.h"
#include "support/AudioFormat.h"

namespace filtertesting {

using testsupport::AudioFormat;
using testsupport::startallocationcount;
using testsupport::stopallocationcount;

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
