// SUB voice: harmonic selection, band set-up, per-block modulation, render and legato restart.
#include "synth/SUBnote.h"

#include <cmath>

#include "core/globals.h"
#include "dsp/Filter.h"
#include "params/Controller.h"
#include "params/FilterParams.h"
#include "params/SUBnoteParameters.h"
#include "synth/BandStage.h"
#include "synth/Envelope.h"
#include "synth/VoiceRules.h"

namespace {

// Widest band of one stage, in octaves.
constexpr float MAXBANDWIDTH = 25.0f;
// Sums of magnitude gains below this normalise by 1 instead.
constexpr float MINGAINSUM = 0.001f;
// Start level of a ringing stage, times its magnitude gain.
constexpr double STARTLEVEL = 0.1;
// Stages above this share of the rate start at rest.
constexpr double STARTLIMIT = 0.96;
// Length of the fixed fade-in of the first block, in samples.
constexpr int FADEINSAMPLES = 10;
// Longest chain run in one pass over the block; longer ones go stage by stage.
constexpr int FUSEDSTAGES = 5;

// The stages of one harmonic in one pass: each sample goes through every
// stage in turn, with the arithmetic of stage after stage over the block, and
// the chain's output is added into out.
template <int STAGES>
void runchain(BandStage *st, const float *in, float *out, int n) {
  float b0[STAGES], b2[STAGES], a1[STAGES], a2[STAGES];
  float x1[STAGES], x2[STAGES], y1[STAGES], y2[STAGES];
  for (int j = 0; j < STAGES; ++j) {
    b0[j] = st[j].b0;
    b2[j] = st[j].b2;
    a1[j] = st[j].a1;
    a2[j] = st[j].a2;
    x1[j] = st[j].x1;
    x2[j] = st[j].x2;
    y1[j] = st[j].y1;
    y2[j] = st[j].y2;
  }
  for (int i = 0; i < n; ++i) {
    float x = in[i];
    for (int j = 0; j < STAGES; ++j) {
      const float y = x * b0[j] + b2[j] * x2[j] - a1[j] * y1[j] - a2[j] * y2[j];
      x2[j] = x1[j];
      x1[j] = x;
      y2[j] = y1[j];
      y1[j] = y;
      x = y;
    }
    out[i] += x;
  }
  for (int j = 0; j < STAGES; ++j) {
    st[j].x1 = x1[j];
    st[j].x2 = x2[j];
    st[j].y1 = y1[j];
    st[j].y2 = y2[j];
  }
}

}  // namespace

// ---- Construction ---------------------------------------------------------

SUBnote::SUBnote(SUBnoteParameters *pars, Controller *ctl, float freq, float velocity,
                 int portamento_, int midinote, bool silent, int samplerate_, int buffersize_)
    : readytoplay(0),
      samplerate(samplerate_),
      buffersize(buffersize_),
      params(pars),
      stereo(pars->Pstereo),
      stagecount(pars->Pnumstages),
      harmoniccount(0),
      firstharmoniccount(0),
      startmode(pars->Pstart),
      basefreq(freq),
      pan(0.5f),
      ampenv(nullptr),
      freqenv(nullptr),
      bwenv(nullptr),
      filterl(nullptr),
      filterr(nullptr),
      filterenv(nullptr),
      enabled(1),
      firstblock(1),
      portamento(portamento_),
      volume(0.0f),
      oldamp(0.0f),
      newamp(0.0f),
      filtercentre(0.0f),
      filtertracking(0.0f),
      leftstages(nullptr),
      rightstages(nullptr),
      workblock(nullptr),
      noiseblock(nullptr),
      controller(ctl),
      lastpitchwheel(0),
      lastbandwidth(64),
      filterq(0.0f),
      crossfade(samplerate, freq, velocity, portamento_, midinote, silent),
      selected() {
  workblock = new float[buffersize]();
  noiseblock = new float[buffersize]();

  volume = notevolume(velocity);
  pan =
      pars->Ppanning == 0 ? static_cast<float>(rnd()) : static_cast<float>(pars->Ppanning / 127.0);
  basefreq = notebasefreq(freq, midinote);
  filtercentre = notefiltercentre(pars->globalfilter, pars->Pfiltervelocitysensingamplitude,
                                  pars->Pfiltervelocitysensing, velocity);

  harmoniccount = firstharmoniccount = selectharmonics(basefreq);
  if (harmoniccount == 0) {
    enabled = 0;  // never rendered; the destructor frees what exists
    return;
  }

  const int count = harmoniccount * stagecount;
  if (count > 0) {
    leftstages = new BandStage[count];
    if (stereo) rightstages = new BandStage[count];
  }
  float sum = initharmonics(harmoniccount);
  if (sum < MINGAINSUM) sum = 1.0f;
  volume /= sum;

  lastpitchwheel = 0;
  lastbandwidth = 64;
  // A fixed-frequency note keeps the requested pitch's share for its envelopes.
  setupnote(pars->Pfixedfreq ? basefreq / 440.0f * freq : basefreq);
  oldamp = newamp;
  readytoplay = 1;
}

float SUBnote::notevolume(float velocity) const {
  // -60 dB at 0, 0 dB at 96; no factor 4 here, unlike the other voices.
  return static_cast<float>(std::pow(0.1, 3.0 * (1.0 - params->Pvolume / 96.0)) *
                            velocitycurve(velocity, params->Pampvelocitysensing));
}

float SUBnote::notebasefreq(float freq, int midinote) const {
  const float base = params->Pfixedfreq ? fixedfrequency(params->Pfixedfreqet, midinote) : freq;
  const double cents = detunecents(params->Pdetunetype, params->Pcoarsedetune, params->Pdetune);
  return static_cast<float>(base * std::pow(2.0, cents / 1200.0));
}

int SUBnote::selectharmonics(float base) {
  const double nyquist = samplerate / 2.0;
  int count = 0;
  for (int h = 0; h < MAXHARMONICS; ++h) {
    if (params->Pharmonicmag[h] == 0) continue;
    if ((h + 1.0) * base > nyquist) break;
    selected[count++] = h;
  }
  return count;
}

float SUBnote::initharmonics(int count) {
  const SUBnoteParameters &p = *params;
  float sum = 0.0f;
  for (int k = 0; k < count; ++k) {
    const int h = selected[k];
    const float f = static_cast<float>((h + 1.0) * basefreq);

    // Magnitude gain: -40..-100 dB at "mag" 0 for the logarithmic types.
    const double m = 1.0 - p.Pharmonicmag[h] / 127.0;
    double mag;
    switch (p.Pharmonicmagtype) {
      case 1:
        mag = std::pow(0.01, m);
        break;
      case 2:
        mag = std::pow(0.001, m);
        break;
      case 3:
        mag = std::pow(0.0001, m);
        break;
      case 4:
        mag = std::pow(0.00001, m);
        break;
      default:
        mag = 1.0 - m;
        break;
    }
    const float maggain = static_cast<float>(mag);
    sum += maggain;

    // Without stages the harmonic is plain noise: no band, and no gain of a
    // band of width 0 (it would divide by zero).
    if (stagecount == 0) continue;

    float bw = static_cast<float>(std::pow(10.0, (p.Pbandwidth - 127.0) / 127.0 * 4.0)) *
               static_cast<float>(stagecount);
    bw = static_cast<float>(bw * std::pow(1000.0 / f, (p.Pbandwidthscale - 64.0) / 64.0 * 3.0));
    bw = static_cast<float>(bw * std::pow(100.0, (p.Pharmonicrelbw[h] - 64.0) / 64.0));
    if (bw > MAXBANDWIDTH) bw = MAXBANDWIDTH;
    const float gain = static_cast<float>(std::sqrt(1500.0 / (bw * f)));

    for (int j = 0; j < stagecount; ++j) {
      const float stageamp = j == 0 ? gain * maggain : 1.0f;
      initband(leftstages[k * stagecount + j], f, bw, stageamp, maggain);
      if (stereo) initband(rightstages[k * stagecount + j], f, bw, stageamp, maggain);
    }
  }
  return sum;
}

void SUBnote::initband(BandStage &stage, float f, float bwidth, float stageamp, float maggain) {
  stage.x1 = stage.x2 = 0.0f;
  if (startmode == 0) {
    stage.y1 = stage.y2 = 0.0f;
  } else {
    const double phase = 2.0 * rnd() * PI_10;
    double a = STARTLEVEL * maggain;
    if (startmode == 1) a *= rnd();
    stage.y1 = static_cast<float>(a * std::cos(phase));
    stage.y2 = static_cast<float>(a * std::cos(phase + 2.0 * f * PI_10 / samplerate));
    if (f > STARTLIMIT * samplerate) stage.y1 = stage.y2 = 0.0f;
  }
  stage.amp = stageamp;
  stage.bw = bwidth;
  stage.freq = f;
  stage.setcoeffs(f, bwidth, 1.0f, samplerate);
}

void SUBnote::setupnote(float freq) {
  SUBnoteParameters &p = *params;
  ampenv = new Envelope(p.ampenvelope, freq, samplerate, buffersize);
  if (p.Pfreqenvelopeenabled) freqenv = new Envelope(p.freqenvelope, freq, samplerate, buffersize);
  if (p.Pbandwidthenvelopeenabled)
    bwenv = new Envelope(p.bandwidthenvelope, freq, samplerate, buffersize);
  if (p.Pfilterenabled) {
    filterq = p.globalfilter->qfactor();
    filterl = new Filter(p.globalfilter, samplerate, buffersize);
    if (stereo) filterr = new Filter(p.globalfilter, samplerate, buffersize);
    filterenv = new Envelope(p.filterenvelope, freq, samplerate, buffersize);
    filtertracking = p.globalfilter->trackingoctaves(basefreq);
  }
  refreshparams();
}

// ---- Once per block -------------------------------------------------------

void SUBnote::refreshparams() {
  const Controller &ctl = *controller;
  // The bands move only when a pitch or bandwidth source can have changed.
  if (freqenv || bwenv || ctl.pitchwheel.value != lastpitchwheel ||
      ctl.bandwidth.value != lastbandwidth || portamento) {
    float pitch = freqenv ? static_cast<float>(std::pow(2.0, freqenv->nextvalue() / 1200.0)) : 1.0f;
    pitch *= ctl.pitchwheel.freqfactor;
    pitch *= portamentoratio(portamento, ctl);
    float width = bwenv ? static_cast<float>(std::pow(2.0, bwenv->nextvalue())) : 1.0f;
    width *= ctl.bandwidth.factor;
    // The first stage of a harmonic keeps the band's energy as it moves.
    const float firstgain = static_cast<float>(1.0 / std::sqrt(width * pitch));
    const int count = harmoniccount * stagecount;
    for (int k = 0; k < count; ++k) {
      const float g = k % stagecount == 0 ? firstgain : 1.0f;
      BandStage &l = leftstages[k];
      l.setcoeffs(l.freq * pitch, l.bw * width, g, samplerate);
      if (stereo) {
        BandStage &r = rightstages[k];
        r.setcoeffs(r.freq * pitch, r.bw * width, g, samplerate);
      }
    }
    lastbandwidth = ctl.bandwidth.value;
    lastpitchwheel = ctl.pitchwheel.value;
  }

  newamp = volume * ampenv->nextamplitude() * 2.0f;

  if (filterl) {
    const float envvalue = filterenv->nextvalue();
    setnotefilter(filterl, filterr,
                  filtercentre + envvalue + ctl.filtercutoff.octaves + filtertracking,
                  filterq * ctl.filterq.factor);
  }
}

void SUBnote::renderchannel(BandStage *stages, float *out) {
  const int n = buffersize;
  for (int i = 0; i < n; ++i) noiseblock[i] = static_cast<float>(rnd() * 2.0 - 1.0);
  for (int h = 0; h < harmoniccount; ++h) {
    BandStage *st = stages ? stages + h * stagecount : nullptr;
    switch (stagecount) {
      case 0:
        for (int i = 0; i < n; ++i) out[i] += noiseblock[i];
        break;
      case 1:
        runchain<1>(st, noiseblock, out, n);
        break;
      case 2:
        runchain<2>(st, noiseblock, out, n);
        break;
      case 3:
        runchain<3>(st, noiseblock, out, n);
        break;
      case 4:
        runchain<4>(st, noiseblock, out, n);
        break;
      case FUSEDSTAGES:
        runchain<FUSEDSTAGES>(st, noiseblock, out, n);
        break;
      default:
        for (int i = 0; i < n; ++i) workblock[i] = noiseblock[i];
        for (int j = 0; j < stagecount; ++j) st[j].filterbuffer(workblock, n);
        for (int i = 0; i < n; ++i) out[i] += workblock[i];
        break;
    }
  }
}

int SUBnote::synthesize(float *left, float *right) {
  const int n = buffersize;
  for (int i = 0; i < n; ++i) {
    left[i] = denormalkillbuf[i];
    right[i] = denormalkillbuf[i];
  }
  if (enabled == 0) return 0;

  // All the left channel's noise is drawn before the right channel's.
  renderchannel(leftstages, left);
  if (stereo) {
    renderchannel(rightstages, right);
    if (filterl) Filter::filterpair(*filterl, *filterr, left, right);
  } else {
    if (filterl) filterl->filterbuffer(left);
    for (int i = 0; i < n; ++i) right[i] = left[i];
  }

  if (firstblock) {
    const int len = FADEINSAMPLES < n ? FADEINSAMPLES : n;
    fadein(left, len);
    fadein(right, len);
    firstblock = 0;
  }

  applyamplitude(left, right, n, oldamp, newamp, pan);
  oldamp = newamp;

  refreshparams();  // applies from the next block on
  crossfade.process(*this, left, right, n);

  // A restart may have disabled the note above; its envelope is still here.
  if (ampenv->isfinished()) {
    fadeoutlastblock(left, right, n);
    freenote();
  }
  return 1;
}

// ---- Release, legato, freeing ---------------------------------------------

void SUBnote::startrelease() {
  if (ampenv) ampenv->startrelease();
  if (freqenv) freqenv->startrelease();
  if (bwenv) bwenv->startrelease();
  if (filterenv) filterenv->startrelease();
}

void SUBnote::retrigger(float freq, float velocity, int portamento_, int midinote, bool external) {
  if (enabled == 0) return;
  if (!crossfade.restart(freq, velocity, portamento_, midinote, external)) return;
  reinitnote(freq, velocity, portamento_, midinote);
}

void SUBnote::reinitnote(float freq, float velocity, int portamento_, int midinote) {
  const SUBnoteParameters &p = *params;
  portamento = portamento_;
  volume = notevolume(velocity);
  pan = p.Ppanning == 0 ? static_cast<float>(rnd()) : static_cast<float>(p.Ppanning / 127.0);
  basefreq = notebasefreq(freq, midinote);
  filtercentre = notefiltercentre(p.globalfilter, p.Pfiltervelocitysensingamplitude,
                                  p.Pfiltervelocitysensing, velocity);

  const int count = selectharmonics(basefreq);
  harmoniccount = count < firstharmoniccount ? count : firstharmoniccount;
  if (harmoniccount == 0) {
    // Nothing left to sound. The note is not freed here: the block that
    // called this still asks its amplitude envelope, and the owner deletes
    // the note after it.
    enabled = 0;
    return;
  }

  float sum = initharmonics(harmoniccount);
  if (sum < MINGAINSUM) sum = 1.0f;
  volume /= sum;
  lastpitchwheel = 0;
  lastbandwidth = 64;

  if (filterl) {
    filterq = p.globalfilter->qfactor();
    filtertracking = p.globalfilter->trackingoctaves(basefreq);
  }
  oldamp = newamp;
}

void SUBnote::freenote() {
  delete[] leftstages;
  delete[] rightstages;
  leftstages = rightstages = nullptr;
  delete ampenv;
  delete freqenv;
  delete bwenv;
  delete filterl;
  delete filterr;
  delete filterenv;
  ampenv = freqenv = bwenv = filterenv = nullptr;
  filterl = filterr = nullptr;
  enabled = 0;
}

SUBnote::~SUBnote() {
  freenote();  // whatever the enabled flag says
  delete[] workblock;
  delete[] noiseblock;
}
