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
// Least margin of the float coefficients' stability triangle (see
// insidetriangle) for a section to run in float.
constexpr double FLOAT_MARGIN = 0.0;
// The margin kept by a double section, whose poles are moved inside when
// they lie nearer the circle than this.
constexpr double WIDE_MARGIN = 1e-14;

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

namespace {

// The section formulas of the second-order types in the precision T: float
// is the filter's own arithmetic, double serves the sections that float
// cannot run (see analogwidecoefs). Written once so that both compute the
// same expressions in the same order.
template <typename T, typename Coefs>
void secondordercoefs(int type, float freq, float q, float gain, int samplerate, Coefs &coefs) {
  // The angle is computed in double but its sine and cosine in T, like
  // everything downstream of them.
  const T omega = static_cast<T>(TWOPI * freq / samplerate);
  const T sn = std::sin(omega);
  const T cs = std::cos(omega);
  const T Q = finiteq(q);
  const T G = finitegain(gain);
  const T one = 1, two = 2;
  T alpha, a, beta;
  coefs.c1 = 0;
  switch (type) {
    case 2:
      alpha = sn / (two * Q);
      a = one + alpha;
      coefs.c0 = (one - cs) / two / a;
      coefs.c1 = (one - cs) / a;
      coefs.c2 = (one - cs) / two / a;
      coefs.d1 = two * cs / a;
      coefs.d2 = -(one - alpha) / a;
      break;
    case 3:
      alpha = sn / (two * Q);
      a = one + alpha;
      coefs.c0 = (one + cs) / two / a;
      coefs.c1 = -(one + cs) / a;
      coefs.c2 = (one + cs) / two / a;
      coefs.d1 = two * cs / a;
      coefs.d2 = -(one - alpha) / a;
      break;
    case 4:
      // Unity at the centre times sqrt(Q+1): the peak rises with the resonance.
      alpha = sn / (two * Q);
      a = one + alpha;
      coefs.c0 = alpha / a * std::sqrt(Q + one);
      coefs.c2 = -alpha / a * std::sqrt(Q + one);
      coefs.d1 = two * cs / a;
      coefs.d2 = -(one - alpha) / a;
      break;
    case 5:
      alpha = sn / (two * std::sqrt(Q));
      a = one + alpha;
      coefs.c0 = one / a;
      coefs.c1 = -two * cs / a;
      coefs.c2 = one / a;
      coefs.d1 = two * cs / a;
      coefs.d2 = -(one - alpha) / a;
      break;
    case 6:
      // 6Q, not 2Q: the peak is three times narrower than the textbook one,
      // and G (not its root) gives G^2 at the centre.
      alpha = sn / (T(6) * Q);
      a = one + alpha / G;
      coefs.c0 = (one + alpha * G) / a;
      coefs.c1 = -two * cs / a;
      coefs.c2 = (one - alpha * G) / a;
      coefs.d1 = two * cs / a;
      coefs.d2 = -(one - alpha / G) / a;
      break;
    case 7:
      beta = std::sqrt(G) / std::sqrt(Q);
      a = (G + one) + (G - one) * cs + beta * sn;
      coefs.c0 = G * ((G + one) - (G - one) * cs + beta * sn) / a;
      coefs.c1 = two * G * ((G - one) - (G + one) * cs) / a;
      coefs.c2 = G * ((G + one) - (G - one) * cs - beta * sn) / a;
      coefs.d1 = two * ((G - one) + (G + one) * cs) / a;
      coefs.d2 = -((G + one) + (G - one) * cs - beta * sn) / a;
      break;
    default:  // 8
      beta = std::sqrt(G) / std::sqrt(Q);
      a = (G + one) - (G - one) * cs + beta * sn;
      coefs.c0 = G * ((G + one) + (G - one) * cs + beta * sn) / a;
      coefs.c1 = -two * G * ((G - one) + (G + one) * cs) / a;
      coefs.c2 = G * ((G + one) + (G - one) * cs - beta * sn) / a;
      coefs.d1 = -two * ((G - one) - (G + one) * cs) / a;
      coefs.d2 = -((G + one) - (G - one) * cs - beta * sn) / a;
      break;
  }
}

// Section values of a cascade: the frequency limited to 0.1 Hz..the guard,
// and the roots of Q and gain per section.
struct SectionSettings {
  bool above;  // above the guard: fixed coefficients
  float f, Q, G;
};

SectionSettings sectionsettings(float freq, float q, float gain, int stages, int samplerate) {
  const double guard = nyquistguard(samplerate);
  SectionSettings s{freq > guard, freq, q, gain};
  if (s.above) s.f = static_cast<float>(guard);
  if (!(s.f >= MINFREQ)) s.f = MINFREQ;  // NaN too

  // Each of the stages+1 sections takes the root of the gain, and the root of
  // the resonance only when it is above 1 (a low Q is kept per section).
  if (stages > 0) {
    const double root = 1.0 / (stages + 1);
    s.G = static_cast<float>(std::pow(gain, root));
    if (q > 1.0f) s.Q = static_cast<float>(std::pow(q, root));
  }
  return s;
}

// The stability triangle of y = ... + d1 y1 + d2 y2, with the margins of
// the response at 0 Hz (1 - d1 - d2), at half the rate (1 + d1 - d2) and of
// the pole radius (1 + d2) taken exactly from the coefficients.
template <typename T>
bool insidetriangle(T d1, T d2, double margin) {
  const double lo = 1.0 - static_cast<double>(d1) - static_cast<double>(d2);
  const double hi = 1.0 + static_cast<double>(d1) - static_cast<double>(d2);
  const double radius = 1.0 + static_cast<double>(d2);
  return lo > margin && hi > margin && radius > margin;
}

}  // namespace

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
  coefs.order = 2;
  secondordercoefs<float>(type, freq, q, gain, samplerate, coefs);
}

void analogcoefs(int type, float freq, float q, float gain, int stages, int samplerate,
                 AnalogCoefs &coefs) {
  const SectionSettings s = sectionsettings(freq, q, gain, stages, samplerate);
  if (s.above) {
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
        coefs.c0 = finitegain(s.G);  // per section, like the shelf's gain inside the guard
        break;
      default:
        coefs.c0 = 1.0f;
        break;  // 2, 5, 6, 8
    }
    return;
  }

  analogsectioncoefs(type, s.f, s.Q, s.G, samplerate, coefs);
}

bool analogwidecoefs(int type, float freq, float q, float gain, int stages, int samplerate,
                     const AnalogCoefs &coefs, WideCoefs &wide) {
  if (coefs.order != 2 || insidetriangle(coefs.d1, coefs.d2, FLOAT_MARGIN)) return false;
  const SectionSettings s = sectionsettings(freq, q, gain, stages, samplerate);
  if (s.above) return false;  // fixed coefficients, no poles
  secondordercoefs<double>(type, s.f, s.Q, s.G, samplerate, wide);
  // Beyond the settings the system makes (a gain of -120 dB at 0.1 Hz and a
  // high rate) even double may leave a pole on the circle: pull it inside.
  if (!insidetriangle(wide.d1, wide.d2, WIDE_MARGIN)) {
    if (!(wide.d2 > WIDE_MARGIN - 1.0)) wide.d2 = WIDE_MARGIN - 1.0;
    if (!(wide.d2 < 1.0 - 4.0 * WIDE_MARGIN)) wide.d2 = 1.0 - 4.0 * WIDE_MARGIN;
    const double room = 1.0 - wide.d2 - 2.0 * WIDE_MARGIN;  // |d1| may reach this
    if (!(wide.d1 < room)) wide.d1 = room;
    if (!(wide.d1 > -room)) wide.d1 = -room;
  }
  return true;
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
