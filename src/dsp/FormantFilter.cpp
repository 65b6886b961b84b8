// Bank of parallel band-pass formants that morphs along a sequence of vowels.
#include "dsp/FormantFilter.h"

#include <cmath>

#include "core/globals.h"

namespace {

// Every formant is a band-pass section built at 1000 Hz with Q 10; the first
// position moves it to its vowel.
constexpr unsigned char BANDPASS = 4;
constexpr float BUILTFREQ = 1000.0f;
constexpr float BUILTQ = 10.0f;
// Highest vowel number of a sequence position.
constexpr int MAXVOWEL = FF_MAX_VOWELS - 1;
// Changes of position and Q smaller than this do not re-apply a settled position.
constexpr float SETTLED = 0.001f;
// Relative amplitude change above which a block ramps the amplitude.
constexpr double AMPRAMP = 0.0001;

}  // namespace

FormantFilter::FormantFilter(const FilterParams *pars, int samplerate_, int buffersize_)
    : Filter_(samplerate_, buffersize_) {
  formantsbuilt = formantsof(pars);
  for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
    formants[i] = nullptr;
    if (i >= formantsbuilt) continue;
    formants[i] =
        new AnalogFilter(BANDPASS, BUILTFREQ, BUILTQ, pars->stages, samplerate, buffersize);
  }
  inputcopy = new float[buffersize];
  formantout = new float[buffersize];
  rebuild(pars);
}

int FormantFilter::formantsof(const FilterParams *pars) {
  // The parameter reader clamps these too, but a caller may have set them
  // directly, and they index fixed arrays here.
  return pars->num_formants < FF_MAX_FORMANTS ? pars->num_formants : FF_MAX_FORMANTS;
}

bool FormantFilter::rebuild(const FilterParams *pars) {
  if (formantsof(pars) > formantsbuilt) return false;
  formantcount = formantsof(pars);
  for (int i = 0; i < formantcount; ++i) {
    formants[i]->rebuild(BANDPASS, BUILTFREQ, BUILTQ, pars->stages);
    formants[i]->reset();
  }

  for (int v = 0; v < FF_MAX_VOWELS; ++v) {
    for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
      vowelformants[v][i] = Formant{0.0f, 0.0f, 0.0f};
      if (i >= formantcount) continue;
      const FilterParams::FormantParams &f = pars->vowels[v].formants[i];
      vowelformants[v][i] =
          Formant{pars->formantfreqhz(f.freq), pars->formantgain(f.amp), pars->formantqfactor(f.q)};
    }
  }
  for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
    lastamp[i] = 1.0f;
    curformants[i] = Formant{1000.0f, 1.0f, 2.0f};
  }

  smoothing = static_cast<float>(std::pow(1.0 - pars->formant_slowness / 128.0, 3.0));

  seqlength = pars->sequence_size < FF_MAX_SEQUENCE ? pars->sequence_size : FF_MAX_SEQUENCE;
  if (seqlength == 0) seqlength = 1;
  for (int k = 0; k < FF_MAX_SEQUENCE; ++k) {
    const int v = k < seqlength ? pars->sequence[k] : 0;
    seqvowels[k] = static_cast<unsigned char>(v < MAXVOWEL ? v : MAXVOWEL);
  }

  clearness = static_cast<float>(std::pow(10.0, (pars->vowel_clearness - 32.0) / 48.0));
  stretch = static_cast<float>(std::pow(0.1, (pars->sequence_stretch - 32.0) / 48.0));
  if (pars->sequence_reversed) stretch = -stretch;

  outgain = dbtogain(pars->gaindb());

  lastposition = -1.0f;
  smoothposition = 0.0f;
  lastqscale = 1.0f;
  firstcall = 1;
  qscale = 1.0f;
  return true;
}

FormantFilter::~FormantFilter() {
  for (int i = 0; i < formantsbuilt; ++i) delete formants[i];
  delete[] inputcopy;
  delete[] formantout;
}

void FormantFilter::setvowelposition(float x) {
  if (!std::isfinite(x)) x = 0.0f;
  if (firstcall)
    smoothposition = x;
  else
    smoothposition = smoothposition * (1.0f - smoothing) + x * smoothing;

  // A settled position is not re-applied; the first one always is, even when
  // it equals the initial lastposition.
  if (!firstcall && std::fabs(lastposition - x) < SETTLED &&
      std::fabs(smoothposition - x) < SETTLED && std::fabs(qscale - lastqscale) < SETTLED)
    return;
  lastposition = x;

  float scaled = x * stretch;
  if (!std::isfinite(scaled)) scaled = 0.0f;
  // p is kept in single precision: a tiny negative remainder plus 1 rounds to
  // exactly 1, so p can reach seqlength and must wrap back to the start.
  float p = static_cast<float>(std::fmod(static_cast<double>(scaled), 1.0));
  if (p < 0.0f) p += 1.0f;
  p *= seqlength;
  if (p >= seqlength) p -= seqlength;
  const int p2 = static_cast<int>(p);
  const int p1 = p2 == 0 ? seqlength - 1 : p2 - 1;

  const float w0 = static_cast<float>(std::fmod(static_cast<double>(p), 1.0));
  float u = 2.0f * w0 - 1.0f;
  if (u < -1.0f) u = -1.0f;
  if (u > 1.0f) u = 1.0f;
  // Weight of the second vowel: steeper around the middle as clearness grows.
  const float w = static_cast<float>(
      (std::atan(static_cast<double>(u) * clearness) / std::atan(static_cast<double>(clearness)) +
       1.0) *
      0.5);

  const Formant *va = vowelformants[seqvowels[p1]];
  const Formant *vb = vowelformants[seqvowels[p2]];
  for (int i = 0; i < formantcount; ++i) {
    const Formant target{va[i].hz * (1.0f - w) + vb[i].hz * w,
                         va[i].amp * (1.0f - w) + vb[i].amp * w,
                         va[i].q * (1.0f - w) + vb[i].q * w};
    Formant &cur = curformants[i];
    if (firstcall) {
      cur = target;
      lastamp[i] = cur.amp;  // no amplitude ramp in the first block
    } else {
      cur.hz = cur.hz * (1.0f - smoothing) + target.hz * smoothing;
      cur.amp = cur.amp * (1.0f - smoothing) + target.amp * smoothing;
      cur.q = cur.q * (1.0f - smoothing) + target.q * smoothing;
    }
    formants[i]->setfrequencyandq(cur.hz, cur.q * qscale);
  }
  firstcall = 0;
  lastqscale = qscale;
}

void FormantFilter::filterbuffer(float *smps) {
  const int n = buffersize;
  for (int k = 0; k < n; ++k) {
    inputcopy[k] = smps[k];
    smps[k] = 0.0f;
  }
  const float g = outgain;
  for (int j = 0; j < formantcount; ++j) {
    for (int k = 0; k < n; ++k) formantout[k] = inputcopy[k] * g;
    formants[j]->filterbuffer(formantout);

    const float a = curformants[j].amp;
    const float b = lastamp[j];
    if (2.0 * std::fabs(a - b) / std::fabs(a + b + 1e-10) > AMPRAMP) {
      for (int k = 0; k < n; ++k)
        smps[k] += formantout[k] * (b + (a - b) * (static_cast<float>(k) / n));
    } else {
      for (int k = 0; k < n; ++k) smps[k] += formantout[k] * a;
    }
    lastamp[j] = a;
  }
}

void FormantFilter::setfrequency(float position) {
  setvowelposition(position);
}

void FormantFilter::setfrequencyandq(float position, float q) {
  qscale = q;
  setvowelposition(position);
}

void FormantFilter::setq(float q) {
  qscale = q;
  for (int i = 0; i < formantcount; ++i) formants[i]->setq(qscale * curformants[i].q);
}

void FormantFilter::setgain(float) {}

void FormantFilter::reset() {
  for (int i = 0; i < formantcount; ++i) formants[i]->reset();
}
