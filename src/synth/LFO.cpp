// The running low-frequency oscillator: start phase, shapes, delay and per-cycle randomness.
#include "synth/LFO.h"

#include <cmath>

#include "core/globals.h"
#include "params/LFOParams.h"
#include "synth/VoiceRules.h"

namespace {

// The fastest phase advance per block: half a cycle.
constexpr float MAXSPEED = 0.5f;
constexpr float MAXSPEEDTEST = 0.49999999f;
// A delay below this has run out.
constexpr float DELAYDONE = 0.00001f;
float shapevalue(unsigned char shape, float x) {
  switch (shape) {
    case 1:  // triangle
      if (x >= 0.0f && x < 0.25f) return 4.0f * x;
      if (x >= 0.25f && x < 0.75f) return 2.0f - 4.0f * x;
      return 4.0f * x - 4.0f;
    case 2:  // square
      return x < 0.5f ? -1.0f : 1.0f;
    case 3:  // ramp up
      return 2.0f * (x - 0.5f);
    case 4:  // ramp down
      return 2.0f * (0.5f - x);
    case 5:
      return static_cast<float>(2.0 * std::pow(0.05, static_cast<double>(x)) - 1.0);
    case 6:
      return static_cast<float>(2.0 * std::pow(0.001, static_cast<double>(x)) - 1.0);
    default:  // 0 and unknown shapes: sine
      return static_cast<float>(std::cos(2.0 * x * PI_10));
  }
}

// The sign of the sine shape, cos(2 pi x), where it is plain: +1 or -1 when
// the cosine lies more than 6e-4 from 0, else (near a zero crossing, or
// outside the phases a running LFO reaches) 0.
float sinesign(float x) {
  const float margin = 0.0001f;
  if (x > -0.25f + margin && x < 0.25f - margin) return 1.0f;
  if (x > 0.25f + margin && x < 0.75f - margin) return -1.0f;
  if (x > 0.75f + margin && x < 1.25f - margin) return 1.0f;
  return 0.0f;
}

}  // namespace

LFO::LFO(LFOParams *pars, float basefreq, int samplerate, int buffersize) {
  int s = pars->Pstretch;
  if (s == 0) {
    pars->Pstretch = 1;
    s = 1;
  }
  const float lfostretch = static_cast<float>(std::pow(basefreq / 440.0, (s - 64.0) / 63.0));
  const float frequency =
      static_cast<float>((std::pow(2.0, pars->Pfreq * 10.0) - 1.0) / 12.0 * lfostretch);
  speed = static_cast<float>(std::fabs(static_cast<double>(frequency)) * buffersize / samplerate);
  blocktime = static_cast<float>(static_cast<double>(buffersize) / samplerate);

  const int p = pars->Pstartphase;
  if (pars->Pcontinous) {
    // The product in float, with the speed before its cap.
    const float c = std::fmod(speed * static_cast<float>(LFOParams::clock), 1.0f);
    phase = static_cast<float>(std::fmod((p - 64.0) / 127.0 + 1.0 + c, 1.0));
  } else if (p != 0) {
    phase = static_cast<float>(std::fmod((p - 64.0) / 127.0 + 1.0, 1.0));
  } else {
    phase = static_cast<float>(rnd());
  }

  if (speed > MAXSPEEDTEST) speed = MAXSPEED;

  amprandomness = static_cast<float>(pars->Prandomness / 127.0);
  if (amprandomness < 0.0f) amprandomness = 0.0f;
  if (amprandomness > 1.0f) amprandomness = 1.0f;
  const double fr = pars->Pfreqrand / 127.0;
  freqrandomness = static_cast<float>(fr * fr * 4.0);

  switch (pars->kind) {
    case LFOParams::AMPLITUDE:
      depth = static_cast<float>(pars->Pintensity / 127.0);
      break;
    case LFOParams::FILTER:
      depth = static_cast<float>(pars->Pintensity / 127.0 * 4.0);
      break;
    default:
      depth = static_cast<float>(std::pow(2.0, pars->Pintensity / 127.0 * 11.0) - 1.0);
      // The first quarter cycle runs at negative phases; the shapes take them as they come.
      phase -= 0.25f;
      break;
  }

  amp1 = static_cast<float>((1.0 - amprandomness) + amprandomness * rnd());
  amp2 = static_cast<float>((1.0 - amprandomness) + amprandomness * rnd());

  shape = pars->PLFOtype;
  speedfactor = nextspeedfactor = 1.0f;
  delay = static_cast<float>(pars->Pdelay / 127.0 * 4.0);

  freqrandom = pars->Pfreqrand != 0;
  if (freqrandom) {
    // Two draws, so that both ends of the first cycle are random.
    for (int i = 0; i < 2; ++i) {
      speedfactor = nextspeedfactor;
      nextspeedfactor = randomspeedfactor();
    }
  }
}

float LFO::randomspeedfactor() const {
  return static_cast<float>(std::pow(0.5, static_cast<double>(freqrandomness)) +
                            rnd() * (std::pow(2.0, static_cast<double>(freqrandomness)) - 1.0));
}

float LFO::nextvalue() {
  const float x = phase;
  float out;
  if (shape == 0 || shape == 1) {
    const float scale = (amp1 + (amp2 - amp1) * x) * depth;
    // At depth 0 the value is a zero whose sign is the sine's: known without
    // the cosine away from its zero crossings.
    const float sign = shape == 0 && scale == 0.0f ? sinesign(x) : 0.0f;
    out = scale * (sign != 0.0f ? sign : shapevalue(shape, x));
  } else {
    out = amp2 * depth * shapevalue(shape, x);
  }

  if (delay >= DELAYDONE) {
    delay -= blocktime;
    return out;
  }

  if (freqrandom) {
    float f = speedfactor * (1.0f - x) + nextspeedfactor * x;
    if (f < 0.0f) f = 0.0f;
    if (f > 1.0f) f = 1.0f;
    phase += f * speed;
  } else {
    phase += speed;
  }

  if (phase >= 1.0f) {
    phase = std::fmod(phase, 1.0f);
    amp1 = amp2;
    amp2 = static_cast<float>((1.0 - amprandomness) + amprandomness * rnd());
    if (freqrandom) {
      speedfactor = nextspeedfactor;
      nextspeedfactor = randomspeedfactor();
    }
  }
  return out;
}

float LFO::nextamplitude() {
  const float d = 1.0f - depth;
  float a = d + nextvalue();
  if (a < -1.0f) a = -1.0f;
  if (a > 1.0f) a = 1.0f;
  return a;
}
