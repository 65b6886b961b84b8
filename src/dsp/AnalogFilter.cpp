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

// Two channels through the same kind of section, interleaved so that their
// recursions overlap; per channel the same operations as runsection.
// The output gains gl and gr are applied as each sample is stored (1 for
// all but the last section), after the history has taken the unscaled value.
template <int ORDER>
void runsectionpair(const AnalogCoefs &cl, float *hl, const AnalogCoefs &cr, float *hr,
                    float *smpsl, float *smpsr, int n, float gl, float gr) {
  const float lc0 = cl.c0, lc1 = cl.c1, lc2 = cl.c2, ld1 = cl.d1, ld2 = cl.d2;
  const float rc0 = cr.c0, rc1 = cr.c1, rc2 = cr.c2, rd1 = cr.d1, rd2 = cr.d2;
  float lx1 = hl[0], lx2 = hl[1], ly1 = hl[2], ly2 = hl[3];
  float rx1 = hr[0], rx2 = hr[1], ry1 = hr[2], ry2 = hr[3];
  for (int i = 0; i < n; ++i) {
    const float xl = smpsl[i], xr = smpsr[i];
    float yl, yr;
    if (ORDER == 1) {
      yl = lc0 * xl + lc1 * lx1 + ld1 * ly1;
      yr = rc0 * xr + rc1 * rx1 + rd1 * ry1;
    } else {
      yl = lc0 * xl + lc1 * lx1 + lc2 * lx2 + ld1 * ly1 + ld2 * ly2;
      yr = rc0 * xr + rc1 * rx1 + rc2 * rx2 + rd1 * ry1 + rd2 * ry2;
      lx2 = lx1;
      ly2 = ly1;
      rx2 = rx1;
      ry2 = ry1;
    }
    lx1 = xl;
    ly1 = yl;
    rx1 = xr;
    ry1 = yr;
    smpsl[i] = yl * gl;
    smpsr[i] = yr * gr;
  }
  hl[0] = lx1;
  hl[1] = lx2;
  hl[2] = ly1;
  hl[3] = ly2;
  hr[0] = rx1;
  hr[1] = rx2;
  hr[2] = ry1;
  hr[3] = ry2;
}

}  // namespace

AnalogFilter::AnalogFilter(unsigned char type_, float freq_, float q_, unsigned char stages_,
                           int samplerate_, int buffersize_)
    : Filter_(samplerate_, buffersize_) {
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

void AnalogFilter::filterpair(AnalogFilter &left, AnalogFilter &right, float *smpsl, float *smpsr) {
  if (left.crossfadenext || right.crossfadenext || left.stages != right.stages ||
      left.coef.order != right.coef.order || left.buffersize != right.buffersize) {
    left.filterbuffer(smpsl);
    right.filterbuffer(smpsr);
    return;
  }
  const int n = left.buffersize;
  for (int s = 0; s <= left.stages; ++s) {
    float hl[4] = {left.inhist[s].x1, left.inhist[s].x2, left.outhist[s].x1, left.outhist[s].x2};
    float hr[4] = {right.inhist[s].x1, right.inhist[s].x2, right.outhist[s].x1,
                   right.outhist[s].x2};
    const bool last = s == left.stages;
    const float gl = last ? left.outgain : 1.0f, gr = last ? right.outgain : 1.0f;
    if (left.coef.order == 1)
      runsectionpair<1>(left.coef, hl, right.coef, hr, smpsl, smpsr, n, gl, gr);
    else
      runsectionpair<2>(left.coef, hl, right.coef, hr, smpsl, smpsr, n, gl, gr);
    left.inhist[s] = History{hl[0], hl[1]};
    left.outhist[s] = History{hl[2], hl[3]};
    right.inhist[s] = History{hr[0], hr[1]};
    right.outhist[s] = History{hr[2], hr[3]};
  }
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
