// Slow two-channel modulator of the chorus, phaser, alienwah and dynamic filter.
#include "effects/StereoLFO.h"

#include <cmath>

#include "core/globals.h"
#include "effects/Effect.h"

namespace {

// Largest rate in Hz is (2^10 - 1) times this.
constexpr double LFO_RATE_SCALE = 0.03;
// A step above this is taken as half a cycle per block, the most it may move.
constexpr double MAX_PHASE_STEP = 0.49999999;

}  // namespace

StereoLFO::StereoLFO(int samplerate_, int buffersize_)
    : Pfrequency(40),
      Prandomness(0),
      Pshape(0),
      Pstereo(96),
      phaseleft(0.0f),
      phaseright(0.0f),
      phasestep(0.0f),
      ampleftold(1.0f),
      ampleftnew(1.0f),
      amprightold(1.0f),
      amprightnew(1.0f),
      amprandomness(0.0f),
      shape(0),
      samplerate(samplerate_),
      buffersize(buffersize_) {
  recompute();
  // Four draws even at randomness 0: later users of rand() see them.
  ampleftold = drawamplitude();
  ampleftnew = drawamplitude();
  amprightold = drawamplitude();
  amprightnew = drawamplitude();
}

float StereoLFO::drawamplitude() const {
  return static_cast<float>((1.0 - amprandomness) + amprandomness * rnd());
}

void StereoLFO::recompute() {
  // The rate in double, rounded to float; then its magnitude, times the block
  // length, over the rate, each step in float. Not one product with N/SR.
  const float rate =
      static_cast<float>((std::pow(2.0, Pfrequency / 127.0 * 10.0) - 1.0) * LFO_RATE_SCALE);
  phasestep = std::fabs(rate) * static_cast<float>(buffersize) / static_cast<float>(samplerate);
  if (phasestep > MAX_PHASE_STEP) phasestep = 0.5f;

  amprandomness = static_cast<float>(Prandomness / 127.0);
  if (amprandomness < 0.0f) amprandomness = 0.0f;
  if (amprandomness > 1.0f) amprandomness = 1.0f;

  if (Pshape > 1) Pshape = 1;
  shape = Pshape;

  phaseright = static_cast<float>(std::fmod(phaseleft + (Pstereo - 64) / 127.0 + 1.0, 1.0));
}

void StereoLFO::setparameter(int npar, unsigned char value) {
  switch (npar) {
    case 2:
      Pfrequency = value;
      break;
    case 3:
      Prandomness = value;
      break;
    case 4:
      Pshape = value;
      break;
    case 5:
      Pstereo = value;
      break;
    default:
      return;
  }
  recompute();
}

unsigned char StereoLFO::getparameter(int npar) const {
  switch (npar) {
    case 2:
      return Pfrequency;
    case 3:
      return Prandomness;
    case 4:
      return Pshape;
    case 5:
      return Pstereo;
    default:
      return 0;
  }
}

float StereoLFO::shapevalue(float x) const {
  if (shape == 1) {
    if (x <= 0.25f) return 4.0f * x;
    if (x < 0.75f) return 2.0f - 4.0f * x;
    return 4.0f * x - 4.0f;
  }
  return static_cast<float>(std::cos(2.0 * PI_10 * x));
}

float StereoLFO::sidevalue(float &phase, float &ampold, float &ampnew) {
  const float v = shapevalue(phase) * (ampold + phase * (ampnew - ampold));
  phase += phasestep;
  if (phase > 1.0f) {
    phase -= 1.0f;
    ampold = ampnew;
    ampnew = drawamplitude();
  }
  return (v + 1.0f) * 0.5f;
}

void StereoLFO::nextvalues(float &left, float &right) {
  left = sidevalue(phaseleft, ampleftold, ampleftnew);
  right = sidevalue(phaseright, amprightold, amprightnew);
}
