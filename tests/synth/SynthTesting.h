// Helpers of the synthesis tests: the engine's audio format for one test and spectra.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <vector>

#include "core/globals.h"
#include "support/AllocationCount.h"
#include "support/AudioFormat.h"

namespace synthtesting {

using testsupport::startallocationcount;
using testsupport::stopallocationcount;

// The (sample rate, block size) pairs every rate-dependent rule is checked at.
struct Format {
  int rate;
  int buffer;
};
const Format formats[] = {{11025, 256}, {44100, 256}, {48000, 64}};

// Sets rate, block size and table size for one test, with a denormal block
// of that size, and puts the sizes back afterwards.
class Engine {
 public:
  Engine(int rate, int buffer, int oscil = 1024) : format(rate, buffer), oldoscil(OSCIL_SIZE) {
    OSCIL_SIZE = oscil;
    filldenormalkillbuf();
  }
  ~Engine() { OSCIL_SIZE = oldoscil; }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

 private:
  testsupport::AudioFormat format;
  int oldoscil;
};

// Magnitudes of the DFT bins 0..n/2 of n samples (FFTW, double precision).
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

// The same with a Hann window, so that peaks of a non-periodic signal stay narrow.
inline std::vector<double> hannmagnitudes(const std::vector<float> &x) {
  const double pi = 3.14159265358979323846;
  std::vector<float> w(x.size());
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    w[i] = static_cast<float>(x[i] * (0.5 - 0.5 * std::cos(2.0 * pi * i / n)));
  return magnitudes(w);
}

// Bin of the largest magnitude in [lo, hi), refined by a parabola through
// the log magnitudes of the peak and its neighbours.
inline double peakbin(const std::vector<double> &mag, int lo, int hi) {
  int best = lo;
  for (int k = lo; k < hi; ++k)
    if (mag[k] > mag[best]) best = k;
  if (best <= 0 || best + 1 >= static_cast<int>(mag.size())) return best;
  const double a = std::log(mag[best - 1] + 1e-30), b = std::log(mag[best] + 1e-30),
               c = std::log(mag[best + 1] + 1e-30);
  const double den = a - 2.0 * b + c;
  return den == 0.0 ? best : best + 0.5 * (a - c) / den;
}

// Amplitude of the sinusoid at hz (not necessarily a bin) in x sampled at
// rate: a Hann-windowed DFT evaluated at that one frequency, in double.
inline double toneamplitude(const std::vector<float> &x, double hz, double rate) {
  const double pi = 3.14159265358979323846;
  const double n = static_cast<double>(x.size());
  double re = 0.0, im = 0.0, wsum = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / n);
    const double a = 2.0 * pi * hz * i / rate;
    re += w * x[i] * std::cos(a);
    im -= w * x[i] * std::sin(a);
    wsum += w;
  }
  return 2.0 * std::hypot(re, im) / wsum;
}

struct Stereo {
  std::vector<float> left, right;
};

// Renders blocks of a voice (ADnote, SUBnote or PADnote) into one long pair.
template <class Voice>
Stereo render(Voice &note, int blocks) {
  const int n = SOUND_BUFFER_SIZE;
  Stereo out;
  std::vector<float> l(n), r(n);
  for (int b = 0; b < blocks; ++b) {
    note.synthesize(l.data(), r.data());
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace synthtesting
