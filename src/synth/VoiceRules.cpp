// The rules every voice applies to its blocks: ramps, fades, glide, fixed pitch, note filter.
#include "synth/VoiceRules.h"

#include <cmath>

#include "core/globals.h"
#include "dsp/Filter.h"
#include "params/Controller.h"
#include "params/FilterParams.h"

namespace {

// Shortest counted fade-in, in samples.
constexpr int MINFADEIN = 8;
// Relative change of a block amplitude that counts as audible.
constexpr double AUDIBLECHANGE = 1e-4;

}  // namespace

// Adding 1e-10 keeps the quotient finite when both amplitudes are 0, which then counts as no
// change. From 0.5 to 0.50001 gives about 2e-5, below the threshold, so the callers use a steady
// gain.
bool amplitudechanges(float a, float b) {
  const double da = a, db = b;
  return 2.0 * std::fabs(db - da) / std::fabs(db + da + 1e-10) > AUDIBLECHANGE;
}

void applyamplitude(float *smps, int n, float a, float b) {
  if (amplitudechanges(a, b)) {
    const float d = b - a;
    // The ramp stops one step short of b: from 0 to 1 over 4 samples the gains are 0, 0.25, 0.5
    // and 0.75. The next block has to start at b to continue it evenly.
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; ++i) smps[i] *= a + d * static_cast<float>(i) / fn;
  } else {
    for (int i = 0; i < n; ++i) smps[i] *= b;
  }
}

void applyamplitude(float *left, float *right, int n, float a, float b, float pan) {
  const float rpan = 1.0f - pan;
  if (amplitudechanges(a, b)) {
    const float d = b - a;
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      const float gain = a + d * static_cast<float>(i) / fn;
      left[i] *= gain * pan;
      right[i] *= gain * rpan;
    }
  } else {
    const float gl = b * pan, gr = b * rpan;
    for (int i = 0; i < n; ++i) {
      left[i] *= gl;
      right[i] *= gr;
    }
  }
}

void fadeinfirstblock(float *smps, int n) {
  int crossings = 0;
  // Stops at n - 1 because it reads i + 1. Both comparisons are strict, so -1, 0, 1 counts as no
  // crossing.
  for (int i = 0; i < n - 1; ++i)
    if (smps[i] < 0.0f && smps[i + 1] > 0.0f) ++crossings;
  // Divided in double, then kept as float.
  float len = static_cast<float>((n - 1.0) / (crossings + 1.0) / 3.0);
  // With n = 256 and 3 crossings the length is 255 / 4 / 3 = 21.25, cut to 21.
  if (len < MINFADEIN)
    len = MINFADEIN;
  else
    len = std::trunc(len);
  // Must follow the minimum: a block shorter than 8 samples would otherwise be faded past its end.
  if (len > n) len = static_cast<float>(n);
  fadein(smps, static_cast<int>(len));
}

void fadein(float *smps, int count) {
  const float len = static_cast<float>(count);
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i) / len;
    smps[i] *= static_cast<float>(0.5 - 0.5 * std::cos(PI_10 * x));
  }
}

void fadeoutlastblock(float *left, float *right, int n) {
  const float fn = static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    // The last sample keeps a gain of 1 / n, not 0.
    const float g = 1.0f - static_cast<float>(i) / fn;
    left[i] *= g;
    right[i] *= g;
  }
}

float portamentoratio(int &portamento, const Controller &ctl) {
  if (portamento == 0) return 1.0f;
  // Read before the flag is cleared, so the closing block still glides and the next one gets 1.
  const float ratio = ctl.portamento.freqratio;
  if (ctl.portamento.active == 0) portamento = 0;
  return ratio;
}

float fixedfrequency(int et, int midinote) {
  if (et == 0) return 440.0f;
  // et 1 makes the exponent 0, so each key gives 440 Hz; et 64 gives ordinary octaves, key 81
  // being 880 Hz. Above 64 the base is 3: at et 127 an octave of keys multiplies by 27.
  const double t = (midinote - 69.0) / 12.0 * (std::pow(2.0, (et - 1.0) / 63.0) - 1.0);
  return static_cast<float>(440.0 * std::pow(et <= 64 ? 2.0 : 3.0, t));
}

float notefiltercentre(const FilterParams *pars, int sensingamount, int sensing, float velocity) {
  // A curve value of 1 leaves the centre alone; 0.5 at full amount lowers it by 3 octaves.
  return static_cast<float>(pars->freqoctaves() +
                            sensingamount / 127.0 * 6.0 * (velocitycurve(velocity, sensing) - 1.0));
}

void setnotefilter(Filter *left, Filter *right, float control, float q) {
  // The left filter converts for both, which keeps the channels at one frequency.
  const float frequency = left->controltofrequency(control);
  left->setfrequencyandq(frequency, q);
  if (right != nullptr) right->setfrequencyandq(frequency, q);
}

int wrapindex(double whole, int size) {
  // The range is tested before the cast, since converting a double outside int's range is
  // undefined. NaN fails both comparisons and is caught on the next line. The sign survives: for
  // size 512, 1000 gives 488 and -600 gives -88, so a caller has to deal with negative results.
  if (whole > -size && whole < size) return static_cast<int>(whole);  // fmod would keep it
  if (!std::isfinite(whole)) return 0;
  return static_cast<int>(std::fmod(whole, static_cast<double>(size)));
}
