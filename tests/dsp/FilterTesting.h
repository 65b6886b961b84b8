// Helpers of the filter tests: test signals and spectra.
#pragma once

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/globals.h"
#include "dsp/Filter_.h"
#include "support/AllocationCount.h"
#include "support/AudioFormat.h"

namespace filtertesting {

using testsupport::AudioFormat;
using testsupport::startallocationcount;
using testsupport::stopallocationcount;

struct Format {
  int samplerate;
  int buffersize;
};

// The (sample rate, block size) pairs the filter tests run over.
const Format FORMATS[] = {{11025, 256}, {44100, 256}, {48000, 64}};

inline std::string formatname(const Format &f) {
  return std::to_string(f.samplerate) + " Hz, blocks of " + std::to_string(f.buffersize);
}

// Uniform noise in [-1, 1) from rand(); the caller seeds it.
inline std::vector<float> noise(int n) {
  std::vector<float> x(n);
  for (float &v : x) v = static_cast<float>(rand() / 2147483648.0 * 2.0 - 1.0);
  return x;
}

// What the high-rate boundedness tests feed a filter: `length` samples of DC
// 0.5 and of noise of amplitude 0.5, the noise drawn after srand(seed).
struct BoundedInput {
  const char *name;
  std::vector<float> samples;
};
inline std::vector<BoundedInput> boundedinputs(int length, unsigned seed) {
  srand(seed);
  std::vector<float> half = noise(length);
  for (float &v : half) v *= 0.5f;
  return {{"DC", std::vector<float>(length, 0.5f)}, {"noise", half}};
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

using MakeFilter = std::function<std::unique_ptr<Filter_>()>;
using Setting = std::function<void(Filter_ &)>;

// Two twins from make() run the same noise under the current format. Before
// one block the first meets the hostile setting; then both get the normal
// setting before every block, for 200 blocks. The first must stay finite and
// end where its twin is: what the setting left in it decays with the filter's
// own settings. The caller seeds rand().
inline void expectrecovers(const MakeFilter &make, const Setting &hostile, const Setting &normal,
                           const std::string &what) {
  SCOPED_TRACE(what);
  std::unique_ptr<Filter_> hit = make(), twin = make();
  const int n = SOUND_BUFFER_SIZE;
  for (int k = 0; k < 203; ++k) {
    const std::vector<float> in = noise(n);
    std::vector<float> a = in, b = in;
    if (k == 2)
      hostile(*hit);
    else
      normal(*hit);
    normal(*twin);
    hit->filterbuffer(a.data());
    twin->filterbuffer(b.data());
    ASSERT_TRUE(allfinite(a)) << "block " << k;
    if (k < 202) continue;
    for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], b[i], 1e-5 + 1e-5 * std::fabs(b[i])) << i;
  }
}

// A filter made under one format and driven after the globals became another
// does what its twin does under the first format throughout: it reads and
// writes only its own block (each block here is exactly that long, so the
// sanitizers see any access past it) and computes with its own rate. drive
// sets the frequency or position for block k (jumps arm cross-fades). The
// caller seeds rand().
inline void expectownformat(const MakeFilter &make,
                            const std::function<void(Filter_ &, int)> &drive, Format built,
                            Format later) {
  std::unique_ptr<Filter_> moved, twin;
  {
    AudioFormat format(built.samplerate, built.buffersize);
    moved = make();
    twin = make();
  }
  for (int k = 0; k < 12; ++k) {
    const std::vector<float> in = noise(built.buffersize);
    std::vector<float> a = in, b = in;
    {
      AudioFormat format(built.samplerate, built.buffersize);
      drive(*twin, k);
      twin->filterbuffer(b.data());
    }
    {
      AudioFormat format(later.samplerate, later.buffersize);
      drive(*moved, k);
      moved->filterbuffer(a.data());
    }
    ASSERT_EQ(a, b) << "block " << k;
  }
}

// The largest |y| of the filter's answer to `in`, fed in blocks of n (the
// filter's block length): a NaN anywhere makes it NaN. It stops after the
// first block that reaches `bound`, and `at` is then that block's first
// sample (else -1). The filter is a Filter_ or the filter front.
template <class F>
float peakoutput(F &filter, const std::vector<float> &in, int n, float bound, int &at) {
  std::vector<float> block(n);
  float peak = 0.0f;
  at = -1;
  for (int done = 0; done + n <= static_cast<int>(in.size()); done += n) {
    std::copy(in.begin() + done, in.begin() + done + n, block.begin());
    filter.filterbuffer(block.data());
    for (float y : block)
      if (!(std::fabs(y) <= peak)) peak = std::fabs(y);  // NaN too
    if (!(peak < bound)) {
      at = done;
      break;
    }
  }
  return peak;
}

}  // namespace filtertesting
