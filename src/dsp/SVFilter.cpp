// Cascade of identical state-variable sections with low, high, band and notch outputs.
#include "dsp/SVFilter.h"

#include <cmath>

#include "core/globals.h"

namespace {

constexpr float MAXF = 0.99999f;    // f at a quarter of the rate and above
constexpr int MAXSTAGES_BUILT = 5;  // the constructor's limit
constexpr int MAXSTAGES_SET = 4;    // setstages' limit

// OUT picks the output: 0 low, 1 high, 2 band, 3 notch. The state stays in
// locals; the notch is always high + low, so it is stored once at the end.
template <int OUT>
void runsection(const SVFilter::Coefs &c, float &low_, float &high_, float &band_, float &notch_,
                float *smps, int n) {
  const float f = c.f, q = c.q, qroot = c.qroot;
  float low = low_, high = high_, band = band_;
  for (int i = 0; i < n; ++i) {
    low = low + f * band;
    high = qroot * smps[i] - low - q * band;
    band = f * high + band;
    if (OUT == 0) smps[i] = low;
    if (OUT == 1) smps[i] = high;
    if (OUT == 2) smps[i] = band;
    if (OUT == 3) smps[i] = high + low;
  }
  low_ = low;
  high_ = high;
  band_ = band;
  notch_ = high + low;
}

}  // namespace

SVFilter::SVFilter(unsigned char type_, float freq_, float q_, unsigned char stages_,
                   int samplerate_, int buffersize_)
    : Filter_(samplerate_, buffersize_) {
  tmpbuf = new float[buffersize];
  rebuild(type_, freq_, q_, stages_);
}

void SVFilter::rebuild(unsigned char type_, float freq_, float q_, unsigned char stages_) {
  justbuilt = 1;
  stages = stages_ > MAXSTAGES_SET ? MAXSTAGES_BUILT : stages_;
  type = type_;
  q = q_;
  for (int i = 0; i < MAX_SECTIONS; ++i) states[i] = State{0.0f, 0.0f, 0.0f, 0.0f};
  outgain = 1.0f;
  freq = freq_;
  gain = 1.0f;
  crossfadenext = abovelimit = wasabovelimit = 0;
  coef = oldcoef = Coefs{0.0f, 0.0f, 0.0f};
  setfrequency(freq);  // clears justbuilt
}

SVFilter::~SVFilter() {
  delete[] tmpbuf;
}

void SVFilter::computecoefficients() {
  // f is taken in single precision; the damping in double, then stored.
  coef.f = freq / samplerate * 4.0f;
  if (coef.f > MAXF) coef.f = MAXF;
  const double res = q > 0.0f ? q : 0.0f;  // a negative q has no root
  const double damping = 1.0 - 2.0 * std::atan(std::sqrt(res)) / PI_10;
  coef.q = static_cast<float>(std::pow(damping, 1.0 / (stages + 1)));
  coef.qroot = std::sqrt(coef.q);
}

void SVFilter::runsections(const Coefs &c, float *smps, int n) {
  const int sections = stages + 1;
  switch (type) {
    case 1:
      for (int s = 0; s < sections; ++s)
        runsection<1>(c, states[s].low, states[s].high, states[s].band, states[s].notch, smps, n);
      break;
    case 2:
      for (int s = 0; s < sections; ++s)
        runsection<2>(c, states[s].low, states[s].high, states[s].band, states[s].notch, smps, n);
      break;
    case 3:
      for (int s = 0; s < sections; ++s)
        runsection<3>(c, states[s].low, states[s].high, states[s].band, states[s].notch, smps, n);
      break;
    default:
      for (int s = 0; s < sections; ++s)
        runsection<0>(c, states[s].low, states[s].high, states[s].band, states[s].notch, smps, n);
      break;
  }
}

void SVFilter::filterbuffer(float *smps) {
  const int n = buffersize;
  if (crossfadenext) {
    // The old pass advances the same states the new pass then continues from.
    for (int i = 0; i < n; ++i) tmpbuf[i] = smps[i];
    runsections(oldcoef, tmpbuf, n);
  }
  runsections(coef, smps, n);
  if (crossfadenext) {
    crossfade(tmpbuf, smps, n);
    crossfadenext = 0;
  }
  applyoutgain(smps, n);
}

void SVFilter::setfrequency(float frequency) {
  if (!(frequency >= MINFREQ)) frequency = MINFREQ;  // NaN too
  if (frequencyjump(freq, frequency, abovelimit, wasabovelimit)) {
    if (!justbuilt) crossfadenext = 1;
    oldcoef = coef;
  }
  freq = frequency;
  computecoefficients();
  justbuilt = 0;
}

void SVFilter::setfrequencyandq(float frequency, float q_) {
  q = q_;
  setfrequency(frequency);
}

void SVFilter::setq(float q_) {
  q = q_;
  computecoefficients();
}

void SVFilter::setgain(float dBgain) {
  gain = dbtogain(dBgain);
  computecoefficients();
}

void SVFilter::settype(int type_) {
  type = type_;
  computecoefficients();
}

void SVFilter::setstages(int n) {
  abovelimit = wasabovelimit = 0;
  for (int i = 0; i < MAX_SECTIONS; ++i) states[i] = State{0.0f, 0.0f, 0.0f, 0.0f};
  if (n < 0) n = 0;  // no sections would make the damping root undefined
  stages = n < MAXSTAGES_SET ? n : MAXSTAGES_SET;
  computecoefficients();
}

void SVFilter::reset() {
  for (int i = 0; i < MAX_SECTIONS; ++i) states[i] = State{0.0f, 0.0f, 0.0f, 0.0f};
  abovelimit = wasabovelimit = 0;
}
