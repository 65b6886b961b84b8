// Cascade of identical first- or second-order sections with nine response types.
#include "dsp/AnalogFilter.h"

#include <cmath>

namespace {

constexpr int MAXSTAGES_BUILT = 5;  // the constructor's limit
constexpr int MAXSTAGES_SET = 4;    // setstages' limit

// The section loops keep the history in locals so it stays in registers.
template <int ORDER>
void runsection(const AnalogCoefs &c, float &x1_, float &x2_, float &y1_, float &y2_, float *smps,
                int n) {
  const float c0 = c.c0, c1 = c.c1, c2 = c.c2, d1 = c.d1, d2 = c.d2;
  float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
  for (int i = 0; i < n; ++i) {
    const float x = smps[i];
    float y;
    if (ORDER == 1) {
      y = c0 * x + c1 * x1 + d1 * y1;
    } else {
      y = c0 * x + c1 * x1 + c2 * x2 + d1 * y1 + d2 * y2;
      x2 = x1;
      y2 = y1;
    }
    x1 = x;
    y1 = y;
    smps[i] = y;
  }
  x1_ = x1;
  x2_ = x2;
  y1_ = y1;
  y2_ = y2;
}

}  // namespace

AnalogFilter::AnalogFilter(unsigned char type_, float freq_, float q_, unsigned char stages_) {
  gain = 1.0f;
  stages = stages_ > MAXSTAGES_SET ? MAXSTAGES_BUILT : stages_;
  freq = freq_;
  type = type_;
  coef = oldcoef = AnalogCoefs{2, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  q = q_;
  for (int i = 0; i < MAX_SECTIONS; ++i)
    inhist[i] = outhist[i] = oldinhist[i] = oldouthist[i] = History{0.0f, 0.0f};
  wasabovelimit = crossfadenext = justbuilt = abovelimit = 0;
  tmpbuf = new float[buffersize];
  // With justbuilt still 0, a filter built above the guard arms a cross-fade
  // here and fades its first block in from the zeroed saved settings.
  setfrequency(freq);
  justbuilt = 1;
  outgain = 1.0f;
}

AnalogFilter::~AnalogFilter() {
  delete[] tmpbuf;
}

void AnalogFilter::computecoefficients() {
  if (type < 0 || type > ANALOG_MAXTYPE) type = 0;
  if (q < 0.0f) q = 0.0f;
  analogcoefs(type, freq, q, gain, stages, samplerate, coef);
}

void AnalogFilter::runsections(const AnalogCoefs &c, int count, History *inh, History *outh,
                               float *smps, int n) {
  if (c.order == 1) {
    for (int s = 0; s < count; ++s)
      runsection<1>(c, inh[s].x1, inh[s].x2, outh[s].x1, outh[s].x2, smps, n);
  } else {
    for (int s = 0; s < count; ++s)
      runsection<2>(c, inh[s].x1, inh[s].x2, outh[s].x1, outh[s].x2, smps, n);
  }
}

void AnalogFilter::filterbuffer(float *smps) {
  const int n = buffersize;
  const int sections = stages + 1;
  if (crossfadenext) {
    // The old settings run on a copy, with the current order.
    for (int i = 0; i < n; ++i) tmpbuf[i] = smps[i];
    AnalogCoefs old = oldcoef;
    old.order = coef.order;
    runsections(old, sections, oldinhist, oldouthist, tmpbuf, n);
  }
  runsections(coef, sections, inhist, outhist, smps, n);
  if (crossfadenext) {
    crossfade(tmpbuf, smps, n);
    crossfadenext = 0;
  }
  applyoutgain(smps, n);
}

void AnalogFilter::setfrequency(float frequency) {
  if (!(frequency >= MINFREQ)) frequency = MINFREQ;  // NaN too
  if (frequencyjump(freq, frequency, abovelimit, wasabovelimit)) {
    oldcoef = coef;
    for (int i = 0; i < MAX_SECTIONS; ++i) {
      oldinhist[i] = inhist[i];
      oldouthist[i] = outhist[i];
    }
    if (!justbuilt) crossfadenext = 1;
  }
  freq = frequency;
  computecoefficients();
  justbuilt = 0;
}

void AnalogFilter::setfrequencyandq(float frequency, float q_) {
  q = q_;
  setfrequency(frequency);
}

void AnalogFilter::setq(float q_) {
  q = q_;
  computecoefficients();
}

void AnalogFilter::setgain(float dBgain) {
  gain = static_cast<float>(std::exp(dBgain * 2.302585093 / 20.0));
  computecoefficients();
}

void AnalogFilter::settype(int type_) {
  type = type_;
  computecoefficients();
}

void AnalogFilter::setstages(int n) {
  reset();
  if (n < 0) n = 0;  // no sections at all would leave the gain root undefined
  stages = n < MAXSTAGES_SET ? n : MAXSTAGES_SET;
  computecoefficients();
}

void AnalogFilter::reset() {
  for (int i = 0; i < MAX_SECTIONS; ++i)
    inhist[i] = outhist[i] = oldinhist[i] = oldouthist[i] = History{0.0f, 0.0f};
  crossfadenext = 0;
}

float AnalogFilter::response(float hz) const {
  return analogresponse(coef, hz, samplerate, stages + 1);
}
