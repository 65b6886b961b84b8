// Steps shared by the block filters.
#include "dsp/Filter_.h"

#include "core/AnalogCoefs.h"
#include "core/globals.h"

Filter_::Filter_(int samplerate_, int buffersize_)
    : buffersize(buffersize_), samplerate(samplerate_) {}

bool Filter_::frequencyjump(float oldfreq, float newfreq, int &abovelimit,
                            int &wasabovelimit) const {
  // A frequency set again, as in most blocks, does not jump.
  float ratio = oldfreq == newfreq ? 1.0f : oldfreq / newfreq;
  // A rise counts like a fall: 200 to 900 Hz gives 0.222, inverted to 4.5.
  if (ratio < 1.0f) ratio = 1.0f / ratio;
  // Must be saved before the next line overwrites it, or a crossing would never show.
  wasabovelimit = abovelimit;
  abovelimit = newfreq > nyquistguard(samplerate) ? 1 : 0;
  return ratio > JUMPRATIO || abovelimit != wasabovelimit;
}

void Filter_::crossfade(const float *oldsmps, float *smps, int n) {
  for (int i = 0; i < n; ++i) {
    // x stops short of 1: for n = 4 it is 0, 0.25, 0.5, 0.75, so the block opens wholly on the old
    // samples.
    const float x = static_cast<float>(i) / n;
    smps[i] = oldsmps[i] * (1.0f - x) + smps[i] * x;
  }
}

void Filter_::applyoutgain(float *smps, int n) const {
  const float g = outgain;
  for (int i = 0; i < n; ++i) smps[i] *= g;
}
