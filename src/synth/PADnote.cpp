// PAD voice: sample choice, note set-up, the two loop readers, block render and legato restart.
#include "synth/PADnote.h"

#include <cmath>

#include "core/Config.h"
#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/Filter.h"
#include "params/Controller.h"
#include "params/FilterParams.h"
#include "params/PADnoteParameters.h"
#include "synth/Envelope.h"
#include "synth/LFO.h"
#include "synth/VoiceRules.h"

namespace {

// Added to a slot's base frequency before its logarithm, so an odd slot of 0 Hz compares too.
constexpr double LOGOFFSET = 0.0001;

// Loop step from the ratio of the played to the slot's frequency: the whole
// part reduced modulo the loop size in double (an extreme pitch never
// overflows the int or moves a position out of the loop), the fraction taken
// from r itself so ordinary steps keep their bits. A non-finite ratio steps
// by 0.
void loopstep(float r, int size, int &whole, float &frac) {
  if (!std::isfinite(r)) {
    whole = 0;
    frac = 0.0f;
    return;
  }
  int w = wrapindex(std::floor(static_cast<double>(r)), size);
  if (w < 0) w += size;  // a backward step, as the same step forward modulo the loop
  whole = w;
  frac = r - std::floor(r);
}

inline float linearread(const float *x, float f) {
  return x[0] * (1.0f - f) + f * x[1];
}

inline float cubicread(const float *x, float f) {
  const float xm1 = x[0], x0 = x[1], x1 = x[2], x2 = x[3];
  const float a = (3.0f * (x0 - x1) - xm1 + x2) * 0.5f;
  const float b = 2.0f * x1 + xm1 - (5.0f * x0 + x2) * 0.5f;
  const float c = (x1 - xm1) * 0.5f;
  return ((a * f + b) * f + c) * f + x0;
}

// Both channels' read positions and their shared fraction, held in locals
// for a block loop. Each output sample first advances them, then reads.
struct LoopCursor {
  const float *x;
  int size, step;
  float stepfrac;
  int pl, pr;
  float f;

  // Moves the fraction on and gives the whole samples both positions move.
  int advance() {
    f += stepfrac;
    if (f >= 1.0f) {
      f -= 1.0f;
      return step + 1;
    }
    return step;
  }
  // By modulo, not by one subtraction: a slot replaced by a shorter loop
  // leaves the positions beyond its end.
  int wrap(int p) const { return p >= size ? p % size : p; }
  template <bool CUBIC>
  float read(int p) const {
    return CUBIC ? cubicread(x + p, f) : linearread(x + p, f);
  }
};

template <bool CUBIC>
void readloop(const float *x, int size, int step, float stepfrac, int &posl, int &posr, float &frac,
              float *left, float *right, int n) {
  LoopCursor c{x, size, step, stepfrac, posl, posr, frac};
  for (int i = 0; i < n; ++i) {
    const int s = c.advance();
    c.pl = c.wrap(c.pl + s);
    c.pr = c.wrap(c.pr + s);
    left[i] = c.read<CUBIC>(c.pl);
    right[i] = c.read<CUBIC>(c.pr);
  }
  posl = c.pl;
  posr = c.pr;
  frac = c.f;
}

// True when neither position reaches the loop's end in the next n samples,
// each of which moves them by step or step + 1: no reduction is due.
bool wrapfree(int posl, int posr, int size, int step, int n) {
  const int last = posl > posr ? posl : posr;
  return static_cast<long long>(last) + static_cast<long long>(n) * (step + 1) < size;
}

// Where the fused loop takes its input: the loop read with linear
// interpolation sample by sample, in a block without a reduction; or the
// blocks already read (cubic, whose read needs too many registers beside
// the filter's).
struct LinearSource {
  LoopCursor c;
  void pair(int, float &l, float &r) {
    const int s = c.advance();
    c.pl += s;
    c.pr += s;
    l = c.read<false>(c.pl);
    r = c.read<false>(c.pr);
  }
  // Both positions the same: one read serves both.
  float mono(int) {
    c.pl += c.advance();
    c.pr = c.pl;
    return c.read<false>(c.pl);
  }
};
struct BlockSource {
  const float *left, *right;
  void pair(int i, float &l, float &r) const {
    l = left[i];
    r = right[i];
  }
  float mono(int i) const { return left[i]; }
};

}  // namespace

// ---- Construction ---------------------------------------------------------

PADnote::PADnote(PADnoteParameters *pars, Controller *ctl, float freq, float velocity_,
                 int portamento_, int midinote, bool silent, int samplerate_, int buffersize_)
    : readytoplay(0),
      samplerate(samplerate_),
      buffersize(buffersize_),
      finished(0),
      params(pars),
      phasel(0),
      phaser(0),
      phasefrac(0.0f),
      basefreq(freq),
      firstblock(1),
      sampleindex(0),
      portamento(portamento_),
      globaldetune(0.0f),
      freqenv(nullptr),
      freqlfo(nullptr),
      globalvolume(0.0f),
      globalpan(0.5f),
      ampenv(nullptr),
      amplfo(nullptr),
      punch(pars->Ppunchstrength, pars->Ppunchtime, pars->Ppunchstretch,
            pars->Ppunchvelocitysensing, velocity_, freq, samplerate),
      filterl(nullptr),
      filterr(nullptr),
      filtercentre(0.0f),
      filterq(0.0f),
      filtertracking(0.0f),
      filterenv(nullptr),
      filterlfo(nullptr),
      oldglobalamp(0.0f),
      newglobalamp(0.0f),
      velocity(velocity_),
      playfreq(freq),
      controller(ctl),
      crossfade(samplerate, freq, velocity_, portamento_, midinote, silent),
      gainl(new float[buffersize]),
      gainr(new float[buffersize]),
      fusedloop(true),
      fusedused(false) {
  basefreq = notebasefreq(freq, midinote);
  playfreq = basefreq;
  globaldetune = detunecents(pars->Pdetunetype, pars->Pcoarsedetune, pars->Pdetune);
  sampleindex = choosesample();

  // A random start in the loop; in stereo the right channel half a loop away.
  int size = pars->sample[sampleindex].size;
  if (size < 1) size = 1;
  phasel = static_cast<int>(std::trunc(rnd() * (size - 1)));
  phaser = pars->Pstereo ? (phasel + size / 2) % size : phasel;
  phasefrac = 0.0f;

  globalpan = notepan();
  filtercentre = notefiltercentre(pars->globalfilter, pars->Pfiltervelocitysensingamplitude,
                                  pars->Pfiltervelocitysensing, velocity);

  freqenv = new Envelope(pars->freqenvelope, basefreq, samplerate, buffersize);
  freqlfo = new LFO(pars->freqlfo, basefreq, samplerate, buffersize);
  ampenv = new Envelope(pars->ampenvelope, basefreq, samplerate, buffersize);
  amplfo = new LFO(pars->amplfo, basefreq, samplerate, buffersize);

  globalvolume = notevolume();
  ampenv->nextamplitude();  // the first value is never heard
  const float env = ampenv->nextamplitude();
  const float lfo = amplfo->nextamplitude();
  oldglobalamp = newglobalamp = globalvolume * env * lfo;

  filterl = new Filter(pars->globalfilter, samplerate, buffersize);
  filterr = new Filter(pars->globalfilter, samplerate, buffersize);
  filterenv = new Envelope(pars->filterenvelope, basefreq, samplerate, buffersize);
  filterlfo = new LFO(pars->filterlfo, basefreq, samplerate, buffersize);
  filterq = pars->globalfilter->qfactor();
  filtertracking = pars->globalfilter->trackingoctaves(basefreq);

  readytoplay = 1;
  if (pars->sample[sampleindex].smp == nullptr) finished = 1;
}

float PADnote::notebasefreq(float freq, int midinote) const {
  return params->Pfixedfreq ? fixedfrequency(params->Pfixedfreqet, midinote) : freq;
}

float PADnote::notepan() const {
  return params->Ppanning == 0 ? static_cast<float>(rnd())
                               : static_cast<float>(params->Ppanning / 128.0);
}

float PADnote::notevolume() const {
  return static_cast<float>(4.0 * std::pow(0.1, 3.0 * (1.0 - params->Pvolume / 96.0)) *
                            velocitycurve(velocity, params->Pampvelocitysensing));
}

int PADnote::choosesample() const {
  // Distances in single precision: a note exactly between two slots takes the lower one.
  const float target =
      static_cast<float>(std::log(basefreq * std::pow(2.0, globaldetune / 1200.0)));
  const PadSample *slots = params->sample;
  int best = 0;  // slot 0 whether it holds samples or not
  float mindist = std::fabs(target - static_cast<float>(std::log(slots[0].basefreq + LOGOFFSET)));
  for (int i = 1; i < PAD_MAX_SAMPLES; ++i) {
    if (slots[i].smp == nullptr) break;  // the slots are full from 0 up to the first empty one
    const float dist =
        std::fabs(target - static_cast<float>(std::log(slots[i].basefreq + LOGOFFSET)));
    if (dist < mindist) {
      best = i;
      mindist = dist;
    }
  }
  return best;
}

PADnote::~PADnote() {
  delete freqenv;
  delete freqlfo;
  delete ampenv;
  delete amplfo;
  delete filterl;
  delete filterr;
  delete filterenv;
  delete filterlfo;
  delete[] gainl;
  delete[] gainr;
}

// ---- Once per block -------------------------------------------------------

void PADnote::refreshparams() {
  const Controller &ctl = *controller;
  const float freqenvvalue = freqenv->nextvalue();
  const float freqlfovalue = freqlfo->nextvalue();

  oldglobalamp = newglobalamp;
  const float env = ampenv->nextamplitude();
  const float lfo = amplfo->nextamplitude();
  newglobalamp = globalvolume * env * lfo;

  const float filterenvvalue = filterenv->nextvalue();
  const float filterlfovalue = filterlfo->nextvalue();
  setnotefilter(
      filterl, filterr,
      filterenvvalue + filterlfovalue + filtercentre + ctl.filtercutoff.octaves + filtertracking,
      filterq * ctl.filterq.factor);

  const float glide = portamentoratio(portamento, ctl);
  const float cents = freqenvvalue + freqlfovalue * ctl.modwheel.factor + globaldetune;
  // The power in double, of the same cents as the block before in a held note.
  playfreq = static_cast<float>(static_cast<double>(basefreq) * glide *
                                pitchpower.of(cents * 0.01 / 12.0) * ctl.pitchwheel.freqfactor);
}

void PADnote::readlinear(const float *x, int size, int step, float stepfrac, int &posl, int &posr,
                         float &frac, float *left, float *right, int n) {
  readloop<false>(x, size, step, stepfrac, posl, posr, frac, left, right, n);
}

void PADnote::readcubic(const float *x, int size, int step, float stepfrac, int &posl, int &posr,
                        float &frac, float *left, float *right, int n) {
  readloop<true>(x, size, step, stepfrac, posl, posr, frac, left, right, n);
}

int PADnote::synthesize(float *left, float *right) {
  const int n = buffersize;
  refreshparams();

  // The slot is read anew every block: the parameters may have replaced it.
  const PadSample slot = params->sample[sampleindex];
  if (slot.smp == nullptr || slot.size < 1) {
    for (int i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
    finished = 1;
    return 1;
  }

  int step = 0;
  float stepfrac = 0.0f;
  // A slot of 0 Hz gives no finite ratio: it holds still, as any other.
  if (slot.basefreq != 0.0f) loopstep(playfreq / slot.basefreq, slot.size, step, stepfrac);
  if (fusedloop && renderfused(slot.smp, slot.size, step, stepfrac, left, right))
    fusedused = true;
  else
    renderpasses(slot.smp, slot.size, step, stepfrac, left, right);
  crossfade.process(*this, left, right, n);

  if (ampenv->isfinished()) {
    fadeoutlastblock(left, right, n);
    finished = 1;  // the destructor frees the rest
  }
  return 1;
}

void PADnote::renderpasses(const float *smp, int size, int step, float stepfrac, float *left,
                           float *right) {
  const int n = buffersize;
  if (config.interpolation)
    readcubic(smp, size, step, stepfrac, phasel, phaser, phasefrac, left, right, n);
  else
    readlinear(smp, size, step, stepfrac, phasel, phaser, phasefrac, left, right, n);

  if (firstblock) {
    fadeinfirstblock(left, n);
    fadeinfirstblock(right, n);
    firstblock = 0;
  }

  Filter::filterpair(*filterl, *filterr, left, right);
  punch.apply(left, right, n);  // before the amplitude in this voice
  applyamplitude(left, right, n, oldglobalamp, newglobalamp, globalpan);
}

bool PADnote::renderfused(const float *smp, int size, int step, float stepfrac, float *left,
                          float *right) {
  const int n = buffersize;
  const bool cubic = config.interpolation != 0;
  // The fade-in needs the whole block read before it; the punch is short. A
  // linear block that reduces a position (rare in a long loop) takes the
  // passes too.
  if (firstblock || punch.on || (!cubic && !wrapfree(phasel, phaser, size, step, n))) return false;
  AnalogFilter *fl = filterl->analogfilter(), *fr = filterr->analogfilter();
  if (!fl || !fr || !fl->steppable(n) || !fr->steppable(n) || !fl->samecoefficients(*fr))
    return false;

  const float a = oldglobalamp, b = newglobalamp;
  const float pan = globalpan, rpan = 1.0f - globalpan;
  // The products gain * pan first, as applyamplitude takes them.
  const bool steady = !amplitudechanges(a, b);
  if (!steady) {
    const float d = b - a;
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      const float gain = a + d * static_cast<float>(i) / fn;
      gainl[i] = gain * pan;
      gainr[i] = gain * rpan;
    }
  }
  const SteadyGain sl{b * pan}, sr{b * rpan};
  const BlockGain bl{gainl}, br{gainr};
  // Both channels read the same samples into filters in the same state
  // (mono): one recursion serves both. Decided before the read, whose
  // reductions may bring together positions beyond a shorter loop's end.
  const bool mono = phasel == phaser && fl->samestate(*fr);
  if (cubic) {
    readcubic(smp, size, step, stepfrac, phasel, phaser, phasefrac, left, right, n);
    const BlockSource in{left, right};
    steady ? fusedorder(in, sl, sr, *fl, *fr, mono, left, right)
           : fusedorder(in, bl, br, *fl, *fr, mono, left, right);
  } else {
    LinearSource in{{smp, size, step, stepfrac, phasel, phaser, phasefrac}};
    steady ? fusedorder(in, sl, sr, *fl, *fr, mono, left, right)
           : fusedorder(in, bl, br, *fl, *fr, mono, left, right);
    phasel = in.c.pl;
    phaser = in.c.pr;
    phasefrac = in.c.f;
  }
  return true;
}

template <class Source, class NoteGain>
void PADnote::fusedorder(Source &in, const NoteGain &notel, const NoteGain &noter, AnalogFilter &fl,
                         AnalogFilter &fr, bool mono, float *left, float *right) {
  const bool unit = fl.unitgain();
  if (fl.order() == 2)
    unit ? fusedblock<2, true>(in, notel, noter, fl, fr, mono, left, right)
         : fusedblock<2, false>(in, notel, noter, fl, fr, mono, left, right);
  else
    unit ? fusedblock<1, true>(in, notel, noter, fl, fr, mono, left, right)
         : fusedblock<1, false>(in, notel, noter, fl, fr, mono, left, right);
}

// The per-sample steps of the read, the filter pair and applyamplitude, in
// their order, so that the read's and the amplitude's work overlap the
// filter's recursion.
template <int ORDER, bool UNITGAIN, class Source, class NoteGain>
void PADnote::fusedblock(Source &in, const NoteGain &notel, const NoteGain &noter, AnalogFilter &fl,
                         AnalogFilter &fr, bool mono, float *left, float *right) {
  const int n = buffersize;
  if (mono) {
    // Both filters keep the one recursion's history.
    AnalogFilter::Stepper h = fl.startsteps();
    for (int i = 0; i < n; ++i) {
      const float y = h.template step<ORDER, UNITGAIN>(in.mono(i));
      left[i] = notel(y, i);
      right[i] = noter(y, i);
    }
    fl.endsteps(h);
    fr.endsteps(h);
  } else {
    AnalogFilter::PairStepper h = AnalogFilter::startpairsteps(fl, fr);
    for (int i = 0; i < n; ++i) {
      float xl, xr, yl, yr;
      in.pair(i, xl, xr);
      h.template step<ORDER, UNITGAIN>(xl, xr, yl, yr);
      left[i] = notel(yl, i);
      right[i] = noter(yr, i);
    }
    AnalogFilter::endpairsteps(fl, fr, h);
  }
}

// ---- Release and legato ---------------------------------------------------

void PADnote::startrelease() {
  freqenv->startrelease();
  filterenv->startrelease();
  ampenv->startrelease();
}

void PADnote::retrigger(float freq, float velocity_, int portamento_, int midinote, bool external) {
  if (!crossfade.restart(freq, velocity_, portamento_, midinote, external)) return;
  reinitnote(freq, velocity_, portamento_, midinote);
}

void PADnote::reinitnote(float freq, float velocity_, int portamento_, int midinote) {
  portamento = portamento_;
  finished = 0;
  velocity = velocity_;
  basefreq = notebasefreq(freq, midinote);
  playfreq = basefreq;
  globaldetune = detunecents(params->Pdetunetype, params->Pcoarsedetune, params->Pdetune);
  // The positions stay; beyond a shorter loop they are reduced at the next read.
  sampleindex = choosesample();

  globalpan = notepan();
  filtercentre = notefiltercentre(params->globalfilter, params->Pfiltervelocitysensingamplitude,
                                  params->Pfiltervelocitysensing, velocity);

  globalvolume = notevolume();
  // Advanced once unheard, then read: two steps of the envelope, as at note start.
  ampenv->nextamplitude();
  const float env = ampenv->nextamplitude();
  const float lfo = amplfo->nextamplitude();
  oldglobalamp = newglobalamp = globalvolume * env * lfo;

  filterq = params->globalfilter->qfactor();
  filtertracking = params->globalfilter->trackingoctaves(basefreq);
  if (params->sample[sampleindex].smp == nullptr) finished = 1;
}
