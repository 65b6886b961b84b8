// Biquad coefficients of the analog filter's response types and their magnitude response.
#include "core/AnalogCoefs.h"

#include <cmath>

#include "core/globals.h"

namespace {

constexpr double TWOPI = 6.2831853072;
constexpr double GUARDHZ = 500.0;  // distance of the guard below half the rate
constexpr float MINFREQ = 0.1f;    // lowest frequency a section is computed for
constexpr float MINQ = 1e-6f;      // Q 0 would make alpha (or beta) infinite
// Q and linear gain are held inside these bounds, far beyond any setting the
// system makes, so that no setting gives a coefficient that is not finite: an
// infinite Q would give 0 x infinity, a gain of 0 or infinity (a dB value out
// of float range) a division by zero or infinity - infinity. A NaN Q counts as
// MINQ, a NaN gain as MINGAIN.
constexpr float MAXQ = 1e12f;
constexpr float MINGAIN = 1e-6f;  // -120 dB
constexpr float MAXGAIN = 1e6f;   // +120 dB

float finiteq(float q) {
  if (!(q > MINQ)) return MINQ;
  return q < MAXQ ? q : MAXQ;
}

float finitegain(float g) {
  if (!(g > MINGAIN)) return MINGAIN;
  return g < MAXGAIN ? g : MAXGAIN;
}

}  // namespace

double nyquistguard(int samplerate) {
  return (samplerate / 2) - GUARDHZ;
}

void analogsectioncoefs(int type, float freq, float q, float gain, int samplerate,
                        AnalogCoefs &coefs) {
  coefs.c0 = coefs.c1 = coefs.c2 = coefs.d1 = coefs.d2 = 0.0f;
  if (type < 2) {
    // The one-pole decay is taken in double, then stored.
    const double t = std::exp(-TWOPI * freq / samplerate);
    coefs.order = 1;
    if (type == 0) {
      coefs.c0 = static_cast<float>(1.0 - t);
    } else {
      coefs.c0 = static_cast<float>((1.0 + t) / 2.0);
      coefs.c1 = static_cast<float>(-(1.0 + t) / 2.0);
    }
    coefs.d1 = static_cast<float>(t);
    return;
  }

  // The angle is computed in double but its sine and cosine in single
  // precision, like everything downstream of them.
  const float omega = static_cast<float>(TWOPI * freq / samplerate);
  const float sn = std::sin(omega);
  const float cs = std::cos(omega);
  const float Q = finiteq(q);
  const float G = finitegain(gain);
  coefs.order = 2;
  float alpha, a, beta;
  switch (type) {
    case 2:
      alpha = sn / (2.0f * Q);
      a = 1.0f + alpha;
      coefs.c0 = (1.0f - cs) / 2.0f / a;
      coefs.c1 = (1.0f - cs) / a;
      coefs.c2 = (1.0f - cs) / 2.0f / a;
      coefs.d1 = 2.0f * cs / a;
      coefs.d2 = -(1.0f - alpha) / a;
      break;
    case 3:
      alpha = sn / (2.0f * Q);
      a = 1.0f + alpha;
      coefs.c0 = (1.0f + cs) / 2.0f / a;
      coefs.c1 = -(1.0f + cs) / a;
      coefs.c2 = (1.0f + cs) / 2.0f / a;
      coefs.d1 = 2.0f * cs / a;
      coefs.d2 = -(1.0f - alpha) / a;
      break;
    case 4:
      // Unity at the centre times sqrt(Q+1): the peak rises with the resonance.
      alpha = sn / (2.0f * Q);
      a = 1.0f + alpha;
      coefs.c0 = alpha / a * std::sqrt(Q + 1.0f);
      coefs.c2 = -alpha / a * std::sqrt(Q + 1.0f);
      coefs.d1 = 2.0f * cs / a;
      coefs.d2 = -(1.0f - alpha) / a;
      break;
    case 5:
      alpha = sn / (2.0f * std::sqrt(Q));
      a = 1.0f + alpha;
      coefs.c0 = 1.0f / a;
      coefs.c1 = -2.0f * cs / a;
      coefs.c2 = 1.0f / a;
      coefs.d1 = 2.0f * cs / a;
      coefs.d2 = -(1.0f - alpha) / a;
      break;
    case 6:
      // 6Q, not 2Q: the peak is three times narrower than the textbook one,
      // and G (not its root) gives G^2 at the centre.
      alpha = sn / (6.0f * Q);
      a = 1.0f + alpha / G;
      coefs.c0 = (1.0f + alpha * G) / a;
      coefs.c1 = -2.0f * cs / a;
      coefs.c2 = (1.0f - alpha * G) / a;
      coefs.d1 = 2.0f * cs / a;
      coefs.d2 = -(1.0f - alpha / G) / a;
      break;
    case 7:
      beta = std::sqrt(G) / std::sqrt(Q);
      a = (G + 1.0f) + (G - 1.0f) * cs + beta * sn;
      coefs.c0 = G * ((G + 1.0f) - (G - 1.0f) * cs + beta * sn) / a;
      coefs.c1 = 2.0f * G * ((G - 1.0f) - (G + 1.0f) * cs) / a;
      coefs.c2 = G * ((G + 1.0f) - (G - 1.0f) * cs - beta * sn) / a;
      coefs.d1 = 2.0f * ((G - 1.0f) + (G + 1.0f) * cs) / a;
      coefs.d2 = -((G + 1.0f) + (G - 1.0f) * cs - beta * sn) / a;
      break;
    default:  // 8
      beta = std::sqrt(G) / std::sqrt(Q);
      a = (G + 1.0f) - (G - 1.0f) * cs + beta * sn;
      coefs.c0 = G * ((G + 1.0f) + (G - 1.0f) * cs + beta * sn) / a;
      coefs.c1 = -2.0f * G * ((G - 1.0f) + (G + 1.0f) * cs) / a;
      coefs.c2 = G * ((G + 1.0f) + (G - 1.0f) * cs - beta * sn) / a;
      coefs.d1 = -2.0f * ((G - 1.0f) - (G + 1.0f) * cs) / a;
      coefs.d2 = -((G + 1.0f) - (G - 1.0f) * cs - beta * sn) / a;
      break;
  }
}

void analogcoefs(int type, float freq, float q, float gain, int stages, int samplerate,
                 AnalogCoefs &coefs) {
  const double guard = nyquistguard(samplerate);
  float f = freq;
  const bool above = f > guard;
  if (above) f = static_cast<float>(guard);
  if (!(f >= MINFREQ)) f = MINFREQ;  // NaN too

  // Each of the stages+1 sections takes the root of the gain, and the root of
  // the resonance only when it is above 1 (a low Q is kept per section).
  float Q = q, G = gain;
  if (stages > 0) {
    const double root = 1.0 / (stages + 1);
    G = static_cast<float>(std::pow(gain, root));
    if (q > 1.0f) Q = static_cast<float>(std::pow(q, root));
  }

  if (above) {
    // Pass-through or stop: only the named coefficients are nonzero.
    coefs.c0 = coefs.c1 = coefs.c2 = coefs.d1 = coefs.d2 = 0.0f;
    coefs.order = type < 2 ? 1 : 2;
    switch (type) {
      case 0:
        coefs.c0 = 1.0f;
        break;
      case 1:
        coefs.c0 = 0.5f;
        coefs.c1 = -0.5f;
        break;
      case 3:
      case 4:
        break;
      case 7:
        coefs.c0 = finitegain(G);  // per section, like the shelf's gain inside the guard
        break;
      default:
        coefs.c0 = 1.0f;
        break;  // 2, 5, 6, 8
    }
    return;
  }

  analogsectioncoefs(type, f, Q, G, samplerate, coefs);
}

float analogresponse(const AnalogCoefs &coefs, float hz, int samplerate, int sections) {
  const double fi = 2.0 * PI_10 * hz / samplerate;
  const double c1 = std::cos(fi), c2 = std::cos(2.0 * fi);
  const double s1 = std::sin(fi), s2 = std::sin(2.0 * fi);
  const double nr = coefs.c0 + coefs.c1 * c1 + coefs.c2 * c2;
  const double ni = coefs.c1 * s1 + coefs.c2 * s2;
  const double dr = 1.0 - coefs.d1 * c1 - coefs.d2 * c2;
  const double di = coefs.d1 * s1 + coefs.d2 * s2;
  const double power = (nr * nr + ni * ni) / (dr * dr + di * di);
  // A power ratio per section: the cascade's magnitude is its (sections/2)th power.
  return static_cast<float>(std::pow(power, sections / 2.0));
}
