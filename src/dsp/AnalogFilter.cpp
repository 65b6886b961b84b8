// Cascade of identical first- or second-order sections with nine response types.
#include "dsp/AnalogFilter.h"

#include <cmath>

#include "core/SameBits.h"

namespace {

constexpr int MAXSTAGES_BUILT = 5;  // the constructor's limit
constexpr int MAXSTAGES_SET = 4;    // setstages' limit

}  // namespace

// The section loops work on a copy of the section in locals, so that it
// stays in registers, and store it back once.
template <int ORDER>
void AnalogFilter::runsection(Section &h, float *smps, int n) {
  Section s = h;
  for (int i = 0; i < n; ++i) smps[i] = s.step<ORDER>(smps[i]);
  h = s;
}

// Two channels interleaved so that their recursions overlap; per channel the
// same operations as runsection. The gains (1 for all but the last section)
// scale what is stored, after the history has taken the unscaled value.
template <int ORDER>
void AnalogFilter::runsectionpair(Section &l, Section &r, float *smpsl, float *smpsr, int n,
                                  float gl, float gr) {
  Section a = l, b = r;
  for (int i = 0; i < n; ++i) {
    const float yl = a.step<ORDER>(smpsl[i]);
    const float yr = b.step<ORDER>(smpsr[i]);
    smpsl[i] = yl * gl;
    smpsr[i] = yr * gr;
  }
  l = a;
  r = b;
}

template <int ORDER>
void AnalogFilter::runwidesection(const WideCoefs &c, History &in, WideHistory &out, History &outf,
                                  float *smps, int n) {
  double x1 = in.x1, x2 = in.x2, y1 = out.y1, y2 = out.y2;
  for (int i = 0; i < n; ++i) {
    smps[i] =
        static_cast<float>(sectionstep<ORDER>(c, static_cast<double>(smps[i]), x1, x2, y1, y2));
  }
  // The inputs were the block's floats; the float outputs let the section go
  // on in float when its settings allow it again.
  in = History{static_cast<float>(x1), static_cast<float>(x2)};
  out = WideHistory{y1, y2};
  outf = History{static_cast<float>(y1), static_cast<float>(y2)};
}

void AnalogFilter::runwidesections(const WideCoefs &c, int order, int count, History *inh,
                                   WideHistory *outh, History *outhf, float *smps, int n) {
  for (int s = 0; s < count; ++s) {
    if (order == 1)
      runwidesection<1>(c, inh[s], outh[s], outhf[s], smps, n);
    else
      runwidesection<2>(c, inh[s], outh[s], outhf[s], smps, n);
  }
}

AnalogFilter::AnalogFilter(unsigned char type_, float freq_, float q_, unsigned char stages_,
                           int samplerate_, int buffersize_)
    : Filter_(samplerate_, buffersize_) {
  tmpbuf = new float[buffersize];
  rebuild(type_, freq_, q_, stages_);
}

void AnalogFilter::rebuild(unsigned char type_, float freq_, float q_, unsigned char stages_) {
  gain = 1.0f;
  stages = stages_ > MAXSTAGES_SET ? MAXSTAGES_BUILT : stages_;
  freq = freq_;
  type = type_;
  coef = oldcoef = AnalogCoefs{2, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  wide = oldwide = false;
  widecoef = oldwidecoef = WideCoefs{0.0, 0.0, 0.0, 0.0, 0.0};
  q = q_;
  for (int i = 0; i < MAX_SECTIONS; ++i) {
    inhist[i] = outhist[i] = oldinhist[i] = oldouthist[i] = History{0.0f, 0.0f};
    wideouthist[i] = oldwideouthist[i] = WideHistory{0.0, 0.0};
  }
  wasabovelimit = crossfadenext = justbuilt = abovelimit = 0;
  coefinputs = CoefInputs{0, 0, 0.0f, 0.0f, 0.0f};
  coefsvalid = false;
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
  const CoefInputs &c = coefinputs;
  if (coefsvalid && c.type == type && c.stages == stages && samebits(c.freq, freq) &&
      samebits(c.q, q) && samebits(c.gain, gain))
    return;
  analogcoefs(type, freq, q, gain, stages, samplerate, coef);
  const bool waswide = wide;
  wide = analogwidecoefs(type, freq, q, gain, stages, samplerate, coef, widecoef);
  // The double outputs go on from the float ones (the other way round the
  // wide sections keep the float ones up to date).
  if (wide && !waswide)
    for (int i = 0; i < MAX_SECTIONS; ++i)
      wideouthist[i] = WideHistory{outhist[i].x1, outhist[i].x2};
  coefinputs = CoefInputs{type, stages, freq, q, gain};
  coefsvalid = true;
}

void AnalogFilter::runsections(const AnalogCoefs &c, int count, History *inh, History *outh,
                               float *smps, int n) {
  for (int s = 0; s < count; ++s) {
    Section h = loadsection(c, inh[s], outh[s]);
    if (c.order == 1)
      runsection<1>(h, smps, n);
    else
      runsection<2>(h, smps, n);
    storesection(h, inh[s], outh[s]);
  }
}

void AnalogFilter::filterbuffer(float *smps) {
  const int n = buffersize;
  const int sections = stages + 1;
  if (crossfadenext) {
    // The old settings run on a copy, with the current order.
    for (int i = 0; i < n; ++i) tmpbuf[i] = smps[i];
    if (oldwide) {
      runwidesections(oldwidecoef, coef.order, sections, oldinhist, oldwideouthist, oldouthist,
                      tmpbuf, n);
    } else {
      AnalogCoefs old = oldcoef;
      old.order = coef.order;
      runsections(old, sections, oldinhist, oldouthist, tmpbuf, n);
    }
  }
  if (wide)
    runwidesections(widecoef, coef.order, sections, inhist, wideouthist, outhist, smps, n);
  else
    runsections(coef, sections, inhist, outhist, smps, n);
  if (crossfadenext) {
    crossfade(tmpbuf, smps, n);
    crossfadenext = 0;
  }
  applyoutgain(smps, n);
}

bool AnalogFilter::samestate(const AnalogFilter &other) const {
  if (!samecoefficients(other)) return false;
  for (int s = 0; s <= stages; ++s) {
    const History &i = inhist[s], &oi = other.inhist[s], &o = outhist[s], &oo = other.outhist[s];
    if (!samebits(i.x1, oi.x1) || !samebits(i.x2, oi.x2) || !samebits(o.x1, oo.x1) ||
        !samebits(o.x2, oo.x2))
      return false;
  }
  return true;
}

bool AnalogFilter::samecoefficients(const AnalogFilter &other) const {
  const AnalogCoefs &a = coef, &b = other.coef;
  return !crossfadenext && !other.crossfadenext && !wide && !other.wide && stages == other.stages &&
         a.order == b.order && samebits(a.c0, b.c0) && samebits(a.c1, b.c1) &&
         samebits(a.c2, b.c2) && samebits(a.d1, b.d1) && samebits(a.d2, b.d2) &&
         samebits(outgain, other.outgain);
}

void AnalogFilter::storepair(AnalogFilter &left, AnalogFilter &right, float lx1, float lx2,
                             float ly1, float ly2, float rx1, float rx2, float ry1, float ry2) {
  left.inhist[0] = History{lx1, lx2};
  left.outhist[0] = History{ly1, ly2};
  right.inhist[0] = History{rx1, rx2};
  right.outhist[0] = History{ry1, ry2};
}

void AnalogFilter::filterpair(AnalogFilter &left, AnalogFilter &right, float *smpsl, float *smpsr) {
  if (left.crossfadenext || right.crossfadenext || left.wide || right.wide ||
      left.stages != right.stages || left.coef.order != right.coef.order ||
      left.buffersize != right.buffersize) {
    left.filterbuffer(smpsl);
    right.filterbuffer(smpsr);
    return;
  }
  const int n = left.buffersize;
  for (int s = 0; s <= left.stages; ++s) {
    Section l = left.section(s), r = right.section(s);
    const bool last = s == left.stages;
    const float gl = last ? left.outgain : 1.0f, gr = last ? right.outgain : 1.0f;
    if (left.coef.order == 1)
      runsectionpair<1>(l, r, smpsl, smpsr, n, gl, gr);
    else
      runsectionpair<2>(l, r, smpsl, smpsr, n, gl, gr);
    left.storesection(s, l);
    right.storesection(s, r);
  }
}

void AnalogFilter::setfrequency(float frequency) {
  if (!(frequency >= MINFREQ)) frequency = MINFREQ;  // NaN too
  if (frequencyjump(freq, frequency, abovelimit, wasabovelimit)) {
    oldcoef = coef;
    oldwide = wide;
    oldwidecoef = widecoef;
    for (int i = 0; i < MAX_SECTIONS; ++i) {
      oldinhist[i] = inhist[i];
      oldouthist[i] = outhist[i];
      oldwideouthist[i] = wideouthist[i];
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
  gain = dbtogain(dBgain);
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
  for (int i = 0; i < MAX_SECTIONS; ++i) {
    inhist[i] = outhist[i] = oldinhist[i] = oldouthist[i] = History{0.0f, 0.0f};
    wideouthist[i] = oldwideouthist[i] = WideHistory{0.0, 0.0};
  }
  crossfadenext = 0;
}

float AnalogFilter::response(float hz) const {
  return analogresponse(coef, hz, samplerate, stages + 1);
}
