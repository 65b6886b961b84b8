// The running envelope of one note: point table, segment walk, sustain and forced release.
#include "synth/Envelope.h"

#include <cmath>

#include "core/globals.h"
#include "synth/VoiceRules.h"

namespace {

// How the point values are read.
enum {
  LINEARMODE = 1,    // linear amplitude 0..1
  DBMODE = 2,        // dB, -40..0
  CENTSMODE = 3,     // pitch in cents
  OCTAVESMODE = 4,   // filter shift in octaves
  BANDWIDTHMODE = 5  // bandwidth shift
};

// Segments of one block or less end after one block.
constexpr float ONEBLOCKSTEP = 2.0f;
// A forced-release step below this reads as no time at all.
constexpr float NOSTEP = 1e-8f;
// Amplitudes at or below this count as the envelope's floor of -40 dB.
constexpr float FLOORAMP = 0.001f;
constexpr float FLOORDB = -40.0f;

float pointvalue(int mode, int v) {
  switch (mode) {
    case DBMODE:
      return static_cast<float>(-40.0 * (1.0 - v / 127.0));
    case CENTSMODE: {
      double cents = (std::pow(2.0, 6.0 * std::abs(v - 64) / 64.0) - 1.0) * 100.0;
      if (v < 64) cents = -cents;
      return static_cast<float>(cents);
    }
    case OCTAVESMODE:
      return static_cast<float>((v - 64.0) / 64.0 * 6.0);
    case BANDWIDTHMODE:
      return static_cast<float>((v - 64.0) / 64.0 * 10.0);
    default:
      return static_cast<float>(v / 127.0);
  }
}

}  // namespace

Envelope::Envelope(EnvelopeParams *pars, float basefreq, int samplerate, int buffersize) {
  // Count and sustain as stored: the ADSR rebuild below does not change them here.
  points = pars->Penvpoints < MAX_ENVELOPE_POINTS ? pars->Penvpoints : MAX_ENVELOPE_POINTS;
  sustain = pars->Penvsustain == 0 ? -1 : pars->Penvsustain;  // point 0 never sustains
  forcedrelease = pars->Pforcedrelease;
  stretch = static_cast<float>(std::pow(440.0 / basefreq, pars->Penvstretch / 64.0));
  linear = pars->Plinearenvelope;

  if (pars->Pfreemode == 0) pars->adsrtopoints();

  int mode = LINEARMODE;
  switch (pars->kind) {
    case EnvelopeParams::MODAMPLITUDE:
    case EnvelopeParams::AMPLITUDE:
      mode = linear ? LINEARMODE : DBMODE;
      break;
    case EnvelopeParams::FREQUENCY:
      mode = CENTSMODE;
      break;
    case EnvelopeParams::FILTER:
      mode = OCTAVESMODE;
      break;
    case EnvelopeParams::BANDWIDTH:
      mode = BANDWIDTHMODE;
      break;
    default:
      break;
  }

  // The block length in float, as the step of every segment is.
  const float block = static_cast<float>(buffersize) / static_cast<float>(samplerate);
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) {
    const float d = static_cast<float>(pars->pointms(i) / 1000.0 * stretch);
    dt[i] = block < d ? block / d : ONEBLOCKSTEP;
    val[i] = pointvalue(mode, pars->Penvval[i]);
  }

  // The first segment takes point 1's time; point 0's duration is never played.
  inct = dt[1];
  dt[0] = 1.0f;
  currentpoint = 1;
  finished = false;
  keyreleased = false;
  t = 0.0f;
  lastvalue = 0.0f;
}

int Envelope::entry(int i) {
  if (i < 0) return 0;
  return i < MAX_ENVELOPE_POINTS ? i : MAX_ENVELOPE_POINTS - 1;
}

void Envelope::startrelease() {
  if (keyreleased) return;
  keyreleased = true;
  if (forcedrelease) t = 0.0f;
}

float Envelope::nextvalue() {
  if (finished) {
    lastvalue = value(points - 1);
    return lastvalue;
  }
  if (!keyreleased && currentpoint == sustain + 1) {
    lastvalue = value(sustain);
    return lastvalue;
  }

  if (keyreleased && forcedrelease) {
    const int r = sustain < 0 ? points - 1 : sustain + 1;
    float out;
    if (step(r) < NOSTEP)
      out = value(r);
    else
      out = lastvalue + (value(r) - lastvalue) * t;
    // step(r) already holds the stretch, so this cancels it: the forced
    // segment lasts the unstretched time.
    t += step(r) * stretch;
    if (t >= 1.0f) {
      currentpoint = sustain + 2;
      forcedrelease = 0;
      t = 0.0f;
      inct = step(currentpoint);
      if (currentpoint >= points || sustain < 0) finished = true;
    }
    // lastvalue stays: the whole glide starts from the value at the release.
    return out;
  }

  float out;
  if (t >= 1.0f) {
    out = value(currentpoint);
  } else {
    const float from = value(currentpoint - 1);
    out = from + (value(currentpoint) - from) * t;
  }
  t += inct;
  if (t >= 1.0f) {
    if (currentpoint < points - 1)
      ++currentpoint;
    else
      finished = true;
    t = 0.0f;
    inct = step(currentpoint);
  }
  lastvalue = out;
  return out;
}

float Envelope::nextamplitude() {
  if (linear) return nextvalue();

  // The attack of a dB envelope, linear in amplitude. A finished envelope
  // never comes back here, even when a forced release has left its current
  // point at 1.
  if (currentpoint == 1 && !finished && !(keyreleased && forcedrelease)) {
    const float a = dbtogain(value(0));
    const float b = dbtogain(value(1));
    float out = a + (b - a) * t;
    t += inct;
    if (t >= 1.0f) {
      // Point 2's step even for a shorter list: a short free-mode list reads its stored entry.
      t = 0.0f;
      inct = step(2);
      currentpoint = 2;
      out = b;
    }
    lastvalue = out > FLOORAMP ? static_cast<float>(20.0 * std::log10(out)) : FLOORDB;
    return out;
  }

  return dbtogain(nextvalue());
}
