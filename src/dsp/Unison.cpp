// Multi-voice modulated delay line that widens a mono signal into a detuned ensemble.
#include "dsp/Unison.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/globals.h"

namespace {

// Shortest delay line, in samples, whatever length is asked for.
constexpr int MIN_DELAY_LINE = 10;
// Widest modulation, in cents.
constexpr float MAX_BANDWIDTH_CENTS = 1200.0f;

// One draw from the process-wide generator, uniform in [0, 1).

// j modulo m, never negative. Reads normally land within one line length past
// the write position, so the division is only paid for out-of-range indices.
inline int wrapindex(int j, int m) {
  if (j >= m) j -= m;
  if (j < 0 || j >= m) {
    j %= m;
    if (j < 0) j += m;
  }
  return j;
}

}  // namespace

Unison::Unison(int updateperiod_, float maxdelaysec, int samplerate_)
    : samplerate(samplerate_),
      voicecount(0),
      basefrequency(1.0f),
      voices(nullptr),
      // A period of 0 would divide by zero in the interpolation step.
      updateperiod(updateperiod_ < 1 ? 1 : updateperiod_),
      updatecounter(0),
      maxdelay(MIN_DELAY_LINE),
      writepos(0),
      firstupdate(true),
      delayline(nullptr),
      unison_amplitude_samples(0.0f),
      bandwidthcents(10.0f) {
  const float length = samplerate * maxdelaysec + 1.0f;
  if (length >= MIN_DELAY_LINE) maxdelay = static_cast<int>(length);
  delayline = new float[maxdelay]();
  setvoicecount(1);
}

Unison::~Unison() {
  delete[] delayline;
  delete[] voices;
}

void Unison::setvoicecount(int n) {
  voicecount = n > 0 ? n : 1;
  delete[] voices;
  // Sized by voicecount, not n: a count of 0 still gets its one voice.
  voices = new UnisonVoice[voicecount];
  for (int k = 0; k < voicecount; ++k) {
    UnisonVoice &v = voices[k];
    v.position = static_cast<float>(rnd() * 1.8 - 0.9);
    v.step = 0.0f;
    v.amplitude = 1.0f;
    v.delayfrom = 0.0f;
    v.delayto = 0.0f;
  }
  firstupdate = true;
  recomputevoices();
}

void Unison::setbasefrequency(float freq) {
  basefrequency = freq;
  recomputevoices();
}

void Unison::setbandwidth(float cents) {
  if (cents < 0.0f) cents = 0.0f;
  if (cents > MAX_BANDWIDTH_CENTS) cents = MAX_BANDWIDTH_CENTS;
  printf("bandwidth %g\n", cents);
  bandwidthcents = cents;
  recomputevoices();
}

void Unison::recomputevoices() {
  if (voices == nullptr) return;

  const float updatespersecond = static_cast<float>(samplerate) / updateperiod;
  for (int k = 0; k < voicecount; ++k) {
    UnisonVoice &v = voices[k];
    // Relative depth 0.5..2; the voice sweeps -1..1 and back once per b/basefrequency seconds.
    const float b = static_cast<float>(std::pow(2.0, rnd() * 2.0 - 1.0));
    v.amplitude = b;
    v.step = 4.0f / (updatespersecond * (b / basefrequency));
    if (rnd() < 0.5) v.step = -v.step;
  }

  // Evaluated in double, stored as float.
  unison_amplitude_samples = static_cast<float>(
      0.125 * (std::pow(2.0, bandwidthcents / 1200.0) - 1.0) * samplerate / basefrequency);
  printf("unison_amplitude_samples %g\n", unison_amplitude_samples);

  // A voice's delay is 1 + depth * (0..1) * amplitude with amplitude below 2,
  // and the interpolation between two updates runs up to 3/8 sample past the
  // latest one. (maxdelay - 3)/2 keeps every read at least a sample inside the
  // line. The negated test also catches an infinite or NaN depth (base frequency 0).
  const float maxdepth = (maxdelay - 3) * 0.5f;
  if (!(unison_amplitude_samples <= maxdepth)) unison_amplitude_samples = maxdepth;
  // A negative base frequency would read samples not yet written.
  if (unison_amplitude_samples < 0.0f) unison_amplitude_samples = 0.0f;

  advancevoices();
}

void Unison::advancevoices() {
  const float depth = unison_amplitude_samples;
  for (int k = 0; k < voicecount; ++k) {
    UnisonVoice &v = voices[k];
    float p = v.position + v.step;
    float value;
    if (p <= -1.0f) {
      p = -1.0f;
      v.step = -v.step;
      value = 0.0f;
    } else if (p >= 1.0f) {
      p = 1.0f;
      v.step = -v.step;
      value = 1.0f;
    } else {
      // Smooth S-curve from 0 at -1 to 1 at 1, flat at both ends.
      value = ((p - p * p * p / 3.0f) * 1.5f + 1.0f) * 0.5f;
    }
    const float d = 1.0f + depth * value * v.amplitude;
    if (firstupdate) {
      v.delayfrom = d;
      v.delayto = d;
    } else {
      v.delayfrom = v.delayto;
      v.delayto = d;
    }
    v.position = p;
  }
  firstupdate = false;
}

void Unison::process(int n, float *inbuf, float *outbuf) {
  if (voices == nullptr) return;
  if (outbuf == nullptr) outbuf = inbuf;

  const float gain = static_cast<float>(1.0 / std::sqrt(static_cast<double>(voicecount)));
  const float dx = 1.0f / updateperiod;
  // Float division: the fraction of the update interval carries over between blocks.
  float x = static_cast<float>(updatecounter) / updateperiod;
  const int m = maxdelay;
  const int nvoices = voicecount;
  const UnisonVoice *vs = voices;
  float *line = delayline;
  int counter = updatecounter;
  int wpos = writepos;

  for (int i = 0; i < n; ++i) {
    if (counter >= updateperiod) {
      advancevoices();
      counter = 0;
      x = 0.0f;
    } else {
      ++counter;
    }
    const float s = inbuf[i];  // outbuf may be inbuf
    x += dx;

    float sum = 0.0f;
    for (int k = 0; k < nvoices; ++k) {
      const float delay = vs[k].delayfrom * (1.0f - x) + vs[k].delayto * x;
      const float pos = static_cast<float>(wpos + m - 1) - delay;
      int j = static_cast<int>(pos);
      if (static_cast<float>(j) > pos) --j;  // floor without a library call
      const float f = pos - static_cast<float>(j);
      j = wrapindex(j, m);
      const int j1 = j + 1 < m ? j + 1 : 0;
      const float c = (1.0f - f) * line[j] + f * line[j1];
      sum += (k & 1) ? -c : c;
    }
    outbuf[i] = gain * sum;

    line[wpos] = s;
    if (++wpos >= m) wpos = 0;
  }

  updatecounter = counter;
  writepos = wpos;
}
