// The oscillator: base waveforms, harmonic filters, the spectrum stages, rendering and XML.
#include "params/OscilGen.h"

#include <cmath>
#include <cstdlib>

#include "core/WaveShape.h"
#include "core/XMLtree.h"
#include "core/globals.h"
#include "params/Resonance.h"

// Precision is part of the sound that stored instruments render to: phases,
// warp constants, gains and spectrum entries are floats, while the formulas
// behind them (powers, trigonometry, exponentials) are evaluated in double and
// narrowed on assignment. The explicit casts to double keep <cmath> from
// picking its float overloads; do not drop them. Every ratio of integers here
// is a real quotient.

namespace {

// RND: a uniform number in [0, 1) from the process-wide generator.

inline double clampshape(double a) {
  // Callers divide by a, by 1 - a or by 2 - 2a, so the value must stay clear of both ends. A
  // parameter of 0 becomes 0.00001.
  if (a < 0.00001) return 0.00001;
  if (a > 0.99999) return 0.99999;
  return a;
}

// Lower bound alone, for shapes that put the parameter into an exponential and have no divisor
// that could reach zero.
inline double floorshape(double a) {
  return a < 0.00001 ? 0.00001 : a;
}

// Lets a shape raise |w| to a fractional power and put the sign back afterwards, since pow of a
// negative base with a fractional exponent is NaN. Zero stays zero.
inline double signof(double x) {
  return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

// The struct comes by value, but its members point at the caller's arrays, so the zeros land
// there. m counts entries and must not exceed the allocated length.
void clearfreqs(FreqArrays f, int m) {
  for (int i = 0; i < m; ++i) {
    f.cosines[i] = 0.0f;
    f.sines[i] = 0.0f;
  }
}

// 1/peak of n samples, or 1 for a silent buffer.
float peakscale(const float *smps, int n) {
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(smps[i]);
    if (a > peak) peak = a;
  }
  // A peak below 0.00001 counts as silence: this avoids a division by zero and keeps rounding
  // residue from being blown up to full level.
  return peak < 0.00001f ? 1.0f : 1.0f / peak;
}

// The first argument is the phase in periods, the second the shape parameter from 0 to 1. The
// phase that basewave wraps can round up to exactly 1.0, which the shapes that use fmod fold back
// to 0.
typedef float (*ShapeFunction)(float, float);

// The base waveform of a "base_function" byte; null for the sine (0), the
// user base function (127) and every unknown value.
ShapeFunction shapefunction(int basefunction) {
  // The order is part of the stored format: byte 1 selects triangleshape and byte 13
  // softsquareshape. Reordering the table would change how saved instruments sound.
  static const ShapeFunction functions[13] = {
      triangleshape,       pulseshape,     sawshape,       powershape,       gaussshape,
      rectcosineshape,     abssineshape,   sinepulseshape, stretchsineshape, chirpshape,
      sqrstretchsineshape, chebyshevshape, softsquareshape};
  if (basefunction < 1 || basefunction > 13) return nullptr;
  return functions[basefunction - 1];
}

// Gain of harmonic i under filter type, from p = 1 - par1/128 and q = par2/127.
// Type 3 adjusts p in place, so the adjustment accumulates over the harmonics.
float filtergain(int type, int i, float &p, float q, int par1, int par2) {
  // These copies are taken before type 3 may change p, and give the formulas double precision.
  const double pd = p, qd = q;
  double g = 1.0;
  switch (type) {
    case 1: {  // low-pass
      // Geometric decay over the harmonics. With par1 = 64, p is 0.5 and the base is 1 - 0.125 *
      // 0.99 = 0.876, so harmonic 10 keeps about 0.27.
      g = std::pow(1.0 - pd * pd * pd * 0.99, i);
      const double low = qd * qd * qd * qd * 0.5 + 0.0001;
      // Below the threshold set by par2 the decay is ten times as steep on a logarithmic scale. At
      // g = low the formula yields low again, so the curve has no jump.
      if (g < low) g = std::pow(g, 10.0) / std::pow(low, 9.0);
      break;
    }
    case 2:  // high-pass A
      // Low harmonics lose most: with p = 0.5, harmonic 1 starts from 1 - 0.75^2 = 0.4375 and high
      // ones approach 1. par2 sets the exponent between 0.1 and 2.1.
      g = std::pow(1.0 - std::pow(1.0 - pd * pd, i + 1), qd * 2.0 + 0.1);
      break;
    case 3: {  // high-pass B
      // The step has its fixed point at 0.2, so a small p creeps towards it: 0.1, 0.175, 0.19375
      // and so on. The gains therefore depend on visiting the harmonics in rising order from 1,
      // starting with a fresh p.
      if (p < 0.2f) p = p * 0.25 + 0.15;
      const double pp = p;
      // i squared in double: past harmonic 46340 it leaves the int range.
      const double ii = static_cast<double>(i) * i;
      // The lift of p also keeps the inner base below 1. With p left at 0.0078 it would be about
      // 1.0009, the difference would turn negative, and the outer pow would return NaN for a
      // fractional exponent.
      g = std::pow(1.0 - std::pow(1.0 - pp * pp * 0.999 + 0.001, ii * 0.05 + 1.0),
                   std::pow(5.0, qd * 2.0));
      break;
    }
    case 4: {  // band-pass
      // c is zero at the centre, where i + 1 equals 2^(par1 / 128 * 7.5); par1 = 64 puts it at
      // about 13.5. Dividing c squared by i + 1 widens the band for higher centres, and par2
      // narrows it through an exponent from 1 to 25.
      const double c = (i + 1) - std::pow(2.0, (1.0 - pd) * 7.5);
      g = std::pow(1.0 / (1.0 + c * c / (i + 1.0)), std::pow(5.0, qd * 2.0));
      // Far from the centre the gain stops at this floor, so those harmonics become very faint but
      // are not removed.
      if (g < 0.00001) g = 0.00001;
      break;
    }
    case 5: {  // band-stop
      const double c = (i + 1) - std::pow(2.0, (1.0 - pd) * 7.5);
      // The even power takes away the sign of the arc tangent, so the next pow, whose exponent is
      // usually fractional, gets a base that is not negative. At the centre the gain is 0.
      g = std::pow(std::atan(c / (i / 10.0 + 1.0)) / 1.57, 6.0);
      g = std::pow(g, qd * qd * 3.9 + 0.1);
      break;
    }
    case 6: {  // low gate
      // par1 sets the cutoff and par2 the depth. With par1 = 64 the limit is 2^5 = 32, so
      // harmonics up to 31 pass; the rest drop to 1 - q, which is full level at par2 = 0 and
      // silence at 127.
      const double b = (i + 1 > std::pow(2.0, (1.0 - pd) * 10.0)) ? 0.0 : 1.0;
      g = b * qd + (1.0 - qd);
      break;
    }
    case 7: {  // high gate
      // The reverse of the low gate with a smaller range: the exponent runs to 7 instead of 10, so
      // the cutoff stays below 128.
      const double b = (i + 1 > std::pow(2.0, (1.0 - pd) * 7.0)) ? 1.0 : 0.0;
      g = b * qd + (1.0 - qd);
      if (par1 == 0) g = 1.0;
      break;
    }
    case 8: {  // band gate; i / 2 is the integer half
      // The window grows with i, so it reaches further above the centre than below. With par1 = 64
      // the centre is 2^3.5 = 11.3 and harmonics 8 to 24 pass.
      const double b = (std::fabs(std::pow(2.0, (1.0 - pd) * 7.0) - i) > i / 2 + 1) ? 0.0 : 1.0;
      g = b * qd + (1.0 - qd);
      break;
    }
    case 9: {  // band-stop gate
      // The complement of the band gate, except that a harmonic exactly on the edge passes in
      // both, as both comparisons are strict.
      const double b = (std::fabs(std::pow(2.0, (1.0 - pd) * 7.0) - i) < i / 2 + 1) ? 0.0 : 1.0;
      g = b * qd + (1.0 - qd);
      break;
    }
    case 10:    // cosine
    case 11: {  // sine
      double k = i;
      // par2 bends the spacing of the ripples around harmonic 32, which stays in place for any q.
      // The value 64 is handled apart because 64 / 127 is slightly over one half and would give an
      // exponent of about 1.013 instead of 1.
      if (par2 != 64) k = 32.0 * std::pow(i / 32.0, std::pow(5.0, qd * 2.0 - 1.0));
      const double w = pd * pd * PI_DOUBLE / 2.0 * k;
      const double c = type == 10 ? std::cos(w) : std::sin(w);
      // Squaring makes the gain run from 0 to 1 without a sign, so no harmonic is inverted.
      g = c * c;
      break;
    }
    case 12: {  // shelf
      // par1 sets where the slope ends: at 64, r is 0.7 and x reaches 1 from harmonic 32 on. The
      // gain falls from near 2.01 to 0.01 + 2s, so par2 = 0 (s = 1) is flat. The level above 1
      // does not matter, since filterharmonics rescales to the peak.
      const double r = (1.0 - pd) + 0.2;
      double x = i / (64.0 * r * r);
      if (x > 1.0) x = 1.0;
      if (x < 0.0) x = 0.0;
      const double s = (1.0 - qd) * (1.0 - qd);
      g = std::cos(x * PI_DOUBLE) * (1.0 - s) + 1.01 + s;
      break;
    }
    case 13: {  // single-harmonic boost
      // The cast truncates: par1 = 64 gives 2^3.6 = 12.1 and boosts harmonic 12. The boost reaches
      // 256 at par2 = 127; because of the later rescaling it is heard as the other harmonics
      // dropping.
      const int h = static_cast<int>(std::pow(2.0, (1.0 - pd) * 7.2));
      g = (i == h) ? std::pow(2.0, qd * qd * 8.0) : 1.0;
      break;
    }
    default:
      break;
  }
  return static_cast<float>(g);
}

}  // namespace

// ---- Base waveforms -------------------------------------------------------

float triangleshape(float t, float a) {
  // The quarter-period shift makes the wave start at 0 and fall first: at t = 0, w is 0.25 and v
  // is 0.
  const double w = std::fmod(t + 0.25, 1.0);
  double v = w < 0.5 ? 4.0 * w - 1.0 : 4.0 * (1.0 - w) - 1.0;
  double d = 1.0 - a;
  // Dividing by d and then clipping turns the triangle into a trapezoid and finally nearly a
  // square: a = 0.5 doubles the slope and flattens everything beyond half height. The floor avoids
  // a zero divisor at a = 1.
  if (d < 0.00001) d = 0.00001;
  v = -v / d;
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  return static_cast<float>(v);
}

float pulseshape(float t, float a) {
  // The first share a of the period is at -1 and the rest at +1, so a is the width of the low
  // part.
  const double u = std::fmod(static_cast<double>(t), 1.0);
  return u < a ? -1.0f : 1.0f;
}

float sawshape(float t, float a) {
  // The wave rises from -1 to +1 until phase ac and falls back over the rest: a = 0.5 is a
  // symmetric triangle, values near the ends are saws. The clamp protects both divisors.
  const double ac = clampshape(a);
  const double u = std::fmod(static_cast<double>(t), 1.0);
  const double v = u < ac ? u / ac : (1.0 - u) / (1.0 - ac);
  return static_cast<float>(v * 2.0 - 1.0);
}

float powershape(float t, float a) {
  // The exponent e^((a - 0.5) * 10) is 1 at a = 0.5, which gives a straight ramp from -1 to +1. At
  // a = 0.75 it is about 12.2, so the wave stays low and rises late.
  const double ac = clampshape(a);
  const double u = std::fmod(static_cast<double>(t), 1.0);
  return static_cast<float>(std::pow(u, std::exp((ac - 0.5) * 10.0)) * 2.0 - 1.0);
}

float gaussshape(float t, float a) {
  // A bell centred on the middle of the period. The factor e^(8a) + 5 narrows it, from about 6
  // near a = 0 to nearly 3000 near a = 1.
  const double af = floorshape(a);
  const double w = std::fmod(static_cast<double>(t), 1.0) * 2.0 - 1.0;
  return static_cast<float>(std::exp(-w * w * (std::exp(af * 8.0) + 5.0)) * 2.0 - 1.0);
}

float rectcosineshape(float t, float a) {
  // b is the level below which the cosine is cut off; the remainder is stretched back to the range
  // -1 to +1. At a = 0.5, b is 0 and half of the wave remains. The clamp holds the divisor 1 - b
  // at 0.00002 or more.
  const double b = clampshape(a) * 2.0 - 1.0;
  double c = std::cos((t + 0.5) * 2.0 * PI_DOUBLE) - b;
  if (c < 0.0) c = 0.0;
  return static_cast<float>(c / (1.0 - b) * 2.0 - 1.0);
}

float abssineshape(float t, float a) {
  // At a = 0.5 the exponent is 1 and this is one half-sine arch over the period, mapped from 0..1
  // to -1..+1. Other values push the top of the arch to one side.
  const double ac = clampshape(a);
  const double u = std::fmod(static_cast<double>(t), 1.0);
  return static_cast<float>(std::sin(std::pow(u, std::exp((ac - 0.5) * 5.0)) * PI_DOUBLE) * 2.0 -
                            1.0);
}

float sinepulseshape(float t, float a) {
  // The factor 128^(a - 0.5) squeezes the sine around the middle of the period. At a = 0.5 it
  // fills the period; near a = 1 it takes about 1/11 of it; below 0.5 just the middle part of the
  // sine is seen.
  const double af = floorshape(a);
  const double u = std::fmod(static_cast<double>(t), 1.0);
  const double s = (u - 0.5) * std::exp((af - 0.5) * std::log(128.0));
  // Outside the pulse the phase is held at the ends, where the sine is zero
  // within rounding.
  if (s < -0.5) return static_cast<float>(std::sin(-PI_DOUBLE));
  if (s > 0.5) return static_cast<float>(std::sin(PI_DOUBLE));
  return static_cast<float>(std::sin(s * 2.0 * PI_DOUBLE));
}

float stretchsineshape(float t, float a) {
  // The half-period shift puts w = 0 at the start of the period. b runs from about -2 to 2, and
  // the power of |w| bends the phase before the sine is taken.
  const double w = std::fmod(t + 0.5, 1.0) * 2.0 - 1.0;
  const double b = (a - 0.5) * 4.0;
  // The two directions differ in strength: the exponent goes up to nearly 81 for b > 0 but down to
  // about 1/9 for b < 0. Both branches give 1 at b = 0, where the plain sine results.
  const double p = b > 0.0 ? std::pow(3.0, b * 2.0) : std::pow(3.0, b);
  return static_cast<float>(-std::sin(signof(w) * std::pow(std::fabs(w), p) * PI_DOUBLE));
}

float chirpshape(float t, float a) {
  const double b = (a - 0.5) * 4.0;
  // Steepens for b < 0, the opposite side to the stretched sine.
  const double f = b < 0.0 ? std::pow(3.0, b * 2.0) : std::pow(3.0, b);
  // w squared makes the inner sine speed up along the period, and sin(w / 2) is an envelope that
  // is zero at both ends, so the period closes without a jump.
  const double w = std::fmod(static_cast<double>(t), 1.0) * 2.0 * PI_DOUBLE;
  return static_cast<float>(std::sin(w / 2.0) * std::sin(w * w * f));
}

float sqrstretchsineshape(float t, float a) {
  // Same phase bending as the stretched sine, but with one exponent law for both directions, from
  // about 3^-4.5 to 3^4.5. The result lies between -1 and 0; recomputebase drops the constant part
  // this brings.
  const double w = std::fmod(t + 0.5, 1.0) * 2.0 - 1.0;
  const double p = std::pow(3.0, (a - 0.5) * 9.0);
  const double s = std::sin(signof(w) * std::pow(std::fabs(w), p) * PI_DOUBLE);
  return static_cast<float>(-s * s);
}

float chebyshevshape(float t, float a) {
  // cos(k * acos(x)) is the Chebyshev polynomial of order k when k is whole; here k = 30a^3 + 1,
  // so a = 0.5 gives 4.75. There is no fmod: t must already lie in 0..1, or acos returns NaN.
  const double ad = a;
  return static_cast<float>(std::cos(std::acos(t * 2.0 - 1.0) * (ad * ad * ad * 30.0 + 1.0)));
}

float softsquareshape(float t, float a) {
  // The drive into the arc tangent grows with the fourth power of a: about 10 at a = 0.5, which
  // gives a rounded square, and near 0.001 at a = 0, a very quiet sine. The height is not evened
  // out here.
  const double ad = a;
  return static_cast<float>(
      std::atan(-std::sin(t * 2.0 * PI_DOUBLE) * (ad * ad * ad * ad * 160.0 + 0.001)));
}

// ---- Construction and defaults --------------------------------------------

OscilGen::OscilGen(RealFFT *fft_, Resonance *res_) {
  settypename("Poscilgen");
  // fft and res are borrowed and the destructor leaves them alone, so they must outlive this
  // object. fft is used without a null check and has to suit oscilsize samples; res may be null.
  fft = fft_;
  res = res_;
  oscilsize = OSCIL_SIZE;
  tmpsmps = new float[oscilsize]();
  // WARP_GUARD must be at least 2, because warpwave writes entries N and N + 1.
  warpsmps = new float[oscilsize + WARP_GUARD]();
  newfreqarrays(outoscilFFTfreqs, oscilsize / 2);
  newfreqarrays(oscilFFTfreqs, oscilsize / 2);
  newfreqarrays(basefuncFFTfreqs, oscilsize / 2);
  seed = 1;
  // Must be set before setdefaults, which reads it to choose Prand. The buffers above must exist
  // by then too, since setdefaults ends in a rebuild.
  padowned = 0;
  setdefaults();
}

OscilGen::~OscilGen() {
  delete[] tmpsmps;
  delete[] warpsmps;
  deletefreqarrays(outoscilFFTfreqs);
  deletefreqarrays(oscilFFTfreqs);
  deletefreqarrays(basefuncFFTfreqs);
}

void OscilGen::setdefaults() {
  // Remembered settings: the filter and spectrum-adjust keys at 0 make the
  // first render after a reset rebuild, which picks up harmonics read since.
  oldbasefunc = 0;
  // The remembered modulation parameters (0) differ from the defaults set below (64, 64, 32), so
  // the rebuild at the end goes through recomputebase and leaves both records equal.
  oldbasepar = 64;
  oldhmagtype = 0;
  oldwaveshapingfunction = 0;
  oldwaveshaping = 64;
  oldbasefuncmodulation = 0;
  oldbasefuncmodulationpar1 = 0;
  oldbasefuncmodulationpar2 = 0;
  oldbasefuncmodulationpar3 = 0;
  oldharmonicshift = 0;
  oldmodulation = 0;
  oldmodulationpar1 = 0;
  oldmodulationpar2 = 0;
  oldmodulationpar3 = 0;
  oldfilterkey = 0;
  oldsakey = 0;

  for (int i = 0; i < MAX_AD_HARMONICS; ++i) {
    hmag[i] = 0.0f;
    hphase[i] = 0.0f;
    Phmag[i] = 64;
    Phphase[i] = 64;
  }
  // A magnitude byte of 64 means off, so the default sound is harmonic 1 alone, at 63/64 of full
  // level.
  Phmag[0] = 127;
  Phmagtype = 0;
  Pbasefunction = 0;
  Pbasefuncpar = 64;
  Pbasefuncmodulation = 0;
  Pbasefuncmodulationpar1 = 64;
  Pbasefuncmodulationpar2 = 64;
  Pbasefuncmodulationpar3 = 32;
  Pmodulation = 0;
  Pmodulationpar1 = 64;
  Pmodulationpar2 = 64;
  Pmodulationpar3 = 32;
  Pwaveshaping = 64;
  Pwaveshapingfunction = 0;
  Pfiltertype = 0;
  Pfilterpar1 = 64;
  Pfilterpar2 = 64;
  Pfilterbeforews = 0;
  Psatype = 0;
  Psapar = 64;
  // An oscillator owned by a pad starts with 127 here. padowned is read at this point, so changing
  // it later does not alter Prand until the defaults are set again.
  Prand = padowned != 0 ? 127 : 64;
  Pamprandtype = 0;
  Pamprandpower = 64;
  Pharmonicshift = 0;
  Pharmonicshiftfirst = 0;
  Padaptiveharmonics = 0;
  Padaptiveharmonicsbasefreq = 128;
  Padaptiveharmonicspower = 100;
  // A percentage, used by adaptpostprocess. writeXML does not store it.
  adaptiveshare = 50;

  const int half = oscilsize / 2;
  clearfreqs(oscilFFTfreqs, half);
  clearfreqs(basefuncFFTfreqs, half);
  prepared = 0;
  rebuild();
}

void OscilGen::setseed(int newseed) {
  // Nothing is marked for rebuild, as the seed is first used in render, when the harmonic
  // amplitudes are randomised.
  seed = newseed;
}

// ---- Base waveform and the spectrum stages --------------------------------

void OscilGen::basewave(float *smps) {
  const int n = oscilsize;
  // Bytes other than 64 map to the middle of their step, so a runs from 0.0039 to 0.996 and never
  // reaches 0 or 1. 64 is pinned to exactly one half, the neutral point of many shapes.
  const float a = Pbasefuncpar == 64 ? 0.5f : (Pbasefuncpar + 0.5f) / 128.0f;
  const float p1 = Pbasefuncmodulationpar1 / 127.0f;
  const float p2 = Pbasefuncmodulationpar2 / 127.0f;
  const float p3 = Pbasefuncmodulationpar3 / 127.0f;

  // m1 is the depth of the phase warp in periods. m3 is a phase multiplier in types 1 and 2 and an
  // exponent in type 3.
  float m1 = 0.0f, m3 = 0.0f;
  switch (Pbasefuncmodulation) {
    case 1:
      m1 = (std::pow(2.0, p1 * 5.0) - 1.0) / 10.0;
      // Rounding down to a whole number makes the warped wave meet itself at the end of the
      // period. The default par3 of 32 gives floor(1.39) = 1; a result of 0 becomes -1, which runs
      // the phase backwards instead of stopping it.
      m3 = std::floor(std::pow(2.0, p3 * 5.0) - 1.0);
      if (m3 < 0.9999f) m3 = -1.0f;
      break;
    case 2:
      m1 = (std::pow(2.0, p1 * 5.0) - 1.0) / 10.0;
      // Here m3 counts the cycles of the warping sine per period, so it is whole and at least 1.
      m3 = 1.0 + std::floor(std::pow(2.0, p3 * 5.0) - 1.0);
      break;
    case 3:
      m1 = (std::pow(2.0, p1 * 7.0) - 1.0) / 10.0;
      // The offset 0.01 keeps the exponent above zero; the top is about 6554, which narrows the
      // bump of the raised cosine to a spike.
      m3 = 0.01 + (std::pow(2.0, p3 * 16.0) - 1.0) / 10.0;
      break;
    default:
      break;
  }

  const ShapeFunction shape = shapefunction(Pbasefunction);
  for (int i = 0; i < n; ++i) {
    if (shape == nullptr) {
      // The sine is taken from the sample index, so the warp never reaches it.
      smps[i] = -std::sin(2.0 * PI_DOUBLE * i / n);
      continue;
    }
    float t = i / static_cast<float>(n);
    switch (Pbasefuncmodulation) {
      case 1:
        t = static_cast<double>(m3) * t +
            m1 * std::sin((static_cast<double>(t) + p2) * 2.0 * PI_DOUBLE);
        break;
      case 2:
        t = t + m1 * std::sin((static_cast<double>(m3) * t + p2) * 2.0 * PI_DOUBLE);
        break;
      case 3:
        t = t +
            m1 * std::pow((1.0 - std::cos((static_cast<double>(t) + p2) * 2.0 * PI_DOUBLE)) * 0.5,
                          static_cast<double>(m3));
        break;
      default:
        break;
    }
    // Wraps negative phases as well: -0.25 has floor -1 and becomes 0.75. Shapes without an fmod
    // of their own depend on this.
    t = t - std::floor(t);
    smps[i] = shape(t, a);
  }
}

void OscilGen::filterharmonics() {
  // With no filter the function leaves before the rescaling, so the spectrum keeps its level.
  if (Pfiltertype == 0) return;
  const int half = oscilsize / 2;
  // Not const, because filtergain may change it from harmonic to harmonic. Each call starts again
  // from the parameter byte.
  float p = 1.0f - Pfilterpar1 / 128.0f;
  const float q = Pfilterpar2 / 127.0f;
  float peak2 = 0.0f;  // largest squared magnitude after filtering
  // Must run upwards from 1 and call filtergain once per harmonic, because of the changing p of
  // type 3.
  for (int i = 1; i < half; ++i) {
    const float g = filtergain(Pfiltertype, i, p, q, Pfilterpar1, Pfilterpar2);
    oscilFFTfreqs.sines[i] *= g;
    oscilFFTfreqs.cosines[i] *= g;
    const float m = oscilFFTfreqs.sines[i] * oscilFFTfreqs.sines[i] +
                    oscilFFTfreqs.cosines[i] * oscilFFTfreqs.cosines[i];
    if (m > peak2) peak2 = m;
  }
  // The strongest harmonic is brought to magnitude 1, so the filter changes the balance and not
  // the overall level. A nearly empty spectrum is left as it is to avoid dividing by zero.
  const double peak = std::sqrt(static_cast<double>(peak2));
  const float scale = peak < 1e-10 ? 1.0f : static_cast<float>(1.0 / peak);
  for (int i = 1; i < half; ++i) {
    oscilFFTfreqs.sines[i] *= scale;
    oscilFFTfreqs.cosines[i] *= scale;
  }
}

void OscilGen::shiftharmonicbins() {
  // Entry k takes the value of entry k + s, so a positive shift moves harmonics down: with s = 1,
  // harmonic 2 becomes the fundamental and the old fundamental is lost.
  const int s = Pharmonicshift;
  if (s == 0) return;
  const int half = oscilsize / 2;
  FreqArrays &f = oscilFFTfreqs;
  if (s > 0) {
    // Rising, so every source entry is read before it is overwritten.
    for (int k = 1; k < half; ++k) {
      // Entries whose source lies outside the spectrum become zero; nothing wraps around.
      float c = 0.0f, sn = 0.0f;
      if (s <= half - 1 - k) {  // k + s <= N/2 - 1, without overflow
        c = f.cosines[k + s];
        sn = f.sines[k + s];
        if (std::fabs(c) < 0.000001f) c = 0.0f;
        if (std::fabs(sn) < 0.000001f) sn = 0.0f;
      }
      f.cosines[k] = c;
      f.sines[k] = sn;
    }
  } else {
    // Falling, the mirror of the case above: sources now lie below k and must be read before they
    // are overwritten. With s = -1, entry 1 becomes empty and entry 2 takes the old fundamental.
    for (int k = half - 1; k >= 1; --k) {
      float c = 0.0f, sn = 0.0f;
      if (s >= 1 - k) {  // k + s >= 1
        c = f.cosines[k + s];
        sn = f.sines[k + s];
      }
      f.cosines[k] = c;
      f.sines[k] = sn;
    }
  }
  f.cosines[0] = 0.0f;
}

void OscilGen::fadetopeighth() {
  // Softens the top of the spectrum before a trip through the time domain.
  const int half = oscilsize / 2;
  // An eighth of N is the top quarter of the N/2 entries. With N = 1024, entry 511 is scaled by
  // 1/128, and the factor rises to 127/128 at entry 385.
  const int eighth = oscilsize / 8;
  oscilFFTfreqs.cosines[0] = 0.0f;
  for (int j = 1; j < eighth; ++j) {
    const float r = j / static_cast<float>(eighth);
    oscilFFTfreqs.sines[half - j] *= r;
    oscilFFTfreqs.cosines[half - j] *= r;
  }
}

void OscilGen::shapewave() {
  // Remembered before the early return, so that render does not find a difference on its next call
  // and rebuild again while the shaper is off.
  oldwaveshaping = Pwaveshaping;
  oldwaveshapingfunction = Pwaveshapingfunction;
  if (Pwaveshapingfunction == 0) return;
  const int n = oscilsize;
  fadetopeighth();
  fft->freqstosamples(oscilFFTfreqs, tmpsmps);
  // The samples are brought to peak 1 first, so the shaper works from the same input level however
  // loud the harmonics are. tmpsmps holds the wave through all steps, so no other user of that
  // buffer may run in between.
  const float scale = peakscale(tmpsmps, n);
  for (int i = 0; i < n; ++i) tmpsmps[i] *= scale;
  waveshape(n, tmpsmps, Pwaveshapingfunction, Pwaveshaping);
  fft->samplestofreqs(tmpsmps, oscilFFTfreqs);
}

void OscilGen::warpwave() {
  // As in shapewave, stored before the early return so that a switched-off warp does not cause
  // repeated rebuilds.
  oldmodulation = Pmodulation;
  oldmodulationpar1 = Pmodulationpar1;
  oldmodulationpar2 = Pmodulationpar2;
  oldmodulationpar3 = Pmodulationpar3;
  if (Pmodulation == 0) return;

  const int n = oscilsize;
  const float p1 = Pmodulationpar1 / 127.0f;
  const float p3 = Pmodulationpar3 / 127.0f;
  // Unlike the base-function warp: offset 0.5 - P2, and m1 divided by 100.
  const float offset = 0.5 - Pmodulationpar2 / 127.0;
  float m1 = 0.0f, m3 = 0.0f;
  switch (Pmodulation) {
    case 1:
      // The largest depth is (2^7 - 1) / 100 = 1.27 periods. The rules for m3 are those of
      // basewave.
      m1 = (std::pow(2.0, p1 * 7.0) - 1.0) / 100.0;
      m3 = std::floor(std::pow(2.0, p3 * 5.0) - 1.0);
      if (m3 < 0.9999f) m3 = -1.0f;
      break;
    case 2:
      m1 = (std::pow(2.0, p1 * 7.0) - 1.0) / 100.0;
      m3 = 1.0 + std::floor(std::pow(2.0, p3 * 5.0) - 1.0);
      break;
    case 3:
      m1 = (std::pow(2.0, p1 * 9.0) - 1.0) / 100.0;
      m3 = 0.01 + (std::pow(2.0, p3 * 16.0) - 1.0) / 10.0;
      break;
    default:
      break;
  }

  fadetopeighth();
  fft->freqstosamples(oscilFFTfreqs, tmpsmps);
  // The extra samples repeat the start, so the read at position N (and its
  // right neighbour) stays inside.
  float *scratch = warpsmps;
  const float scale = peakscale(tmpsmps, n);
  // The source must be a copy, because the loop below overwrites tmpsmps while reading the wave at
  // arbitrary positions.
  for (int i = 0; i < n; ++i) scratch[i] = tmpsmps[i] * scale;
  scratch[n] = scratch[0];
  scratch[n + 1] = scratch[1];

  for (int i = 0; i < n; ++i) {
    float t = i / static_cast<float>(n);
    switch (Pmodulation) {
      case 1:
        t = static_cast<double>(m3) * t +
            m1 * std::sin((static_cast<double>(t) + offset) * 2.0 * PI_DOUBLE);
        break;
      case 2:
        t = t + m1 * std::sin((static_cast<double>(offset) + static_cast<double>(m3) * t) * 2.0 *
                              PI_DOUBLE);
        break;
      case 3:
        t = t +
            m1 * std::pow(
                     (1.0 - std::cos((static_cast<double>(t) + offset) * 2.0 * PI_DOUBLE)) * 0.5,
                     static_cast<double>(m3));
        break;
      default:
        break;
    }
    // The wrapped phase becomes a fractional sample position: with N = 1024, t = -0.25 reads at
    // 768. Rounding can make it exactly N, which is why the guard samples exist.
    const float pos = (t - std::floor(t)) * n;
    const int k = static_cast<int>(std::floor(pos));
    const float x = pos - k;
    // Linear interpolation between the two neighbouring samples, weighted by the fraction x.
    tmpsmps[i] = scratch[k] * (1.0f - x) + scratch[k + 1] * x;
  }
  fft->samplestofreqs(tmpsmps, oscilFFTfreqs);
}

void OscilGen::adjustmagnitudes() {
  if (Psatype == 0) return;
  const int half = oscilsize / 2;
  const float v = Psapar / 127.0f;
  float e = 0.0f;
  switch (Psatype) {
    case 1: {
      // r runs from 1 to -1, so the exponent goes from 5 at par 0 to 1/8 at par 127. Above 1 it
      // widens the gap between strong and weak harmonics, below 1 it narrows it.
      const float r = 1.0f - 2.0f * v;
      e = r >= 0.0f ? std::pow(5.0, static_cast<double>(r)) : std::pow(8.0, static_cast<double>(r));
      break;
    }
    case 2:
    case 3:
      // The threshold falls from 250 at par 0 to 0.25 at par 127. It is compared with magnitudes
      // scaled to a peak of N/2, so its effect depends on oscilsize.
      e = std::pow(10.0, (1.0 - v) * 3.0) * 0.25;
      break;
    default:
      break;
  }

  FreqArrays &f = oscilFFTfreqs;
  float peak2 = 0.0f;
  for (int i = 0; i < half; ++i) {
    const float m = f.cosines[i] * f.cosines[i] + f.sines[i] * f.sines[i];
    if (m > peak2) peak2 = m;
  }
  // Dividing by this value puts the strongest entry at N/2, for example 512 with N = 1024. For an
  // empty spectrum the divisor is 1 instead.
  float top = std::sqrt(static_cast<double>(peak2)) * 2.0 / oscilsize;
  if (top < 1e-8f) top = 1.0f;

  for (int i = 0; i < half; ++i) {
    float mag =
        std::sqrt(static_cast<double>(f.sines[i] * f.sines[i] + f.cosines[i] * f.cosines[i])) / top;
    // Sine part first: the angle of the entry itself (tosines uses the other order).
    const float phase =
        std::atan2(static_cast<double>(f.sines[i]), static_cast<double>(f.cosines[i]));
    switch (Psatype) {
      case 1:
        // The exponent is positive, so empty entries stay at zero.
        mag = std::pow(static_cast<double>(mag), static_cast<double>(e));
        break;
      case 2:
        if (mag < e) mag = 0.0f;
        break;
      case 3:
        // Everything above the threshold ends at the same magnitude 1, while weaker entries keep
        // their proportions.
        mag /= e;
        if (mag > 1.0f) mag = 1.0f;
        break;
      default:
        break;
    }
    // The entry is put together again from the new magnitude and the old angle, so the phases
    // survive this stage.
    f.cosines[i] = mag * std::cos(static_cast<double>(phase));
    f.sines[i] = mag * std::sin(static_cast<double>(phase));
  }
}

void OscilGen::adapttofrequency(float *sines, float *cosines, float freq) {
  // The sines come first in the argument list. Both pointers have the same type, so the compiler
  // would not notice a swap.
  if (Padaptiveharmonics == 0) return;
  const int half = oscilsize / 2;
  // The temporary spectrum lives in the waveform buffer: N floats, no stage
  // runs meanwhile, and the render path stays free of allocations.
  float *tc = tmpsmps;
  float *ts = tmpsmps + half;
  for (int i = 0; i < half; ++i) {
    tc[i] = cosines[i];
    ts[i] = sines[i];
    cosines[i] = 0.0f;
    sines[i] = 0.0f;
  }
  tc[0] = 0.0f;
  ts[0] = 0.0f;

  // Written so that a NaN frequency takes 440 Hz as well.
  if (!(freq >= 1.0f)) freq = 440.0f;
  // The default of 128 gives 300 Hz, and the default power of 100 gives the exponent 1, so r is
  // then simply freq / 300.
  const float basefreq = 30.0 * std::pow(10.0, Padaptiveharmonicsbasefreq / 128.0);
  float r = std::pow(static_cast<double>(freq / basefreq), (Padaptiveharmonicspower + 1) / 101.0);
  bool down = false;
  // r is kept at 1 or below and the direction noted apart. At 600 Hz with the defaults r becomes
  // 0.5 and harmonic 4 moves to 2, so its energy stays at 1200 Hz while the pitch changes.
  if (r > 1.0f) {
    r = 1.0f / r;
    down = true;
  }

  for (int i = 0; i < half - 2; ++i) {
    const float h = i * r;
    const int k = static_cast<int>(h);
    const float x = h - k;
    // Leaves k + 1 inside the arrays for both branches.
    if (k >= half - 2) break;
    if (down) {
      // A harmonic that falls between two entries is split by distance: harmonic 3 with r = 0.5
      // lands at 1.5 and gives half to entry 1 and half to entry 2. Several can meet in one entry,
      // hence the additions.
      cosines[k] += tc[i] * (1.0f - x);
      sines[k] += ts[i] * (1.0f - x);
      cosines[k + 1] += tc[i] * x;
      sines[k + 1] += ts[i] * x;
    } else {
      // Stretching upwards reads instead of adding: entry i takes the interpolated value at i * r,
      // so no gaps appear between the moved harmonics.
      float c = tc[k] * (1.0f - x) + tc[k + 1] * x;
      float s = ts[k] * (1.0f - x) + ts[k + 1] * x;
      if (std::fabs(c) < 0.000001f) c = 0.0f;
      if (std::fabs(s) < 0.000001f) s = 0.0f;
      if (i == 0) {
        c *= r;
        s *= r;
      }
      cosines[i] = c;
      sines[i] = s;
    }
  }
  // Whatever spread below the fundamental goes to the fundamental.
  cosines[1] += cosines[0];
  sines[1] += sines[0];
  cosines[0] = 0.0f;
  sines[0] = 0.0f;
}

void OscilGen::adaptpostprocess(float *f, int count) {
  // Type 1 is the plain stretch of adapttofrequency; the types from 2 on redistribute part of the
  // amplitudes as well.
  if (Padaptiveharmonics <= 1) return;
  // The moved parts live in the waveform buffer (count <= N).
  float *moved = tmpsmps;
  // With a share of 50 this is 1 - 0.5^1.5 = 0.65, the part taken out of each harmonic before some
  // of it is put back.
  const float share = 1.0 - std::pow(1.0 - adaptiveshare / 100.0, 1.5);
  for (int i = 0; i < count; ++i) {
    // f[0] is harmonic 1, so callers working on a full spectrum pass the array plus one.
    moved[i] = f[i] * share;
    f[i] *= 1.0f - share;
  }
  const int type = Padaptiveharmonics;
  if (type == 2) {
    // Harmonics 1, 3, 5 ... keep their full amplitude.
    for (int i = 0; i < count; i += 2) f[i] += moved[i];
    return;
  }
  // Types come in pairs: 3 and 4 give nh = 2, 5 and 6 give 3, and so on. The odd type of a pair
  // keeps the multiples, the even one moves amplitudes.
  const int nh = (type - 3) / 2 + 2;
  if (type % 2 == 1) {
    // Only the multiples of harmonic nh keep their full amplitude.
    for (int i = 0; i < count; ++i)
      if ((i + 1) % nh == 0) f[i] += moved[i];
  } else {
    // The share of harmonic h moves to harmonic h * nh.
    for (int i = 0; i < count / nh - 1; ++i) f[(i + 1) * nh - 1] += moved[i];
  }
}

// ---- Rebuild --------------------------------------------------------------

void OscilGen::computeharmonics() {
  for (int h = 0; h < MAX_AD_HARMONICS; ++h) {
    // f is 1 at the centre byte 64 and approaches 0 at the ends. Byte 96 gives f = 0.5, hence 0.5
    // on the linear scale and 0.01^0.5 = 0.1 with type 1.
    const float f = 1.0f - std::fabs(Phmag[h] / 64.0f - 1.0f);
    float a;
    switch (Phmagtype) {
      case 1:
        a = std::pow(0.01, static_cast<double>(f));
        break;
      case 2:
        a = std::pow(0.001, static_cast<double>(f));
        break;
      case 3:
        a = std::pow(0.0001, static_cast<double>(f));
        break;
      case 4:
        a = std::pow(0.00001, static_cast<double>(f));
        break;
      default:
        a = 1.0f - f;
        break;
    }
    // Bytes below 64 mean the same loudness with inverted polarity.
    if (Phmag[h] < 64) a = -a;
    // Needed for the logarithmic types: at byte 64 they would give a small amplitude, such as
    // 0.01, instead of silence.
    if (Phmag[h] == 64) a = 0.0f;
    hmag[h] = a;
    // The division by the harmonic number is undone in rebuild, which multiplies by the target
    // entry. Byte 96 thus turns the fundamental of the copy by a quarter turn and its overtones in
    // proportion, which is a shift in time.
    hphase[h] = (Phphase[h] - 64) / 64.0f * PI_DOUBLE / (h + 1);
  }
}

void OscilGen::recomputebase() {
  // The plain sine has no stored base spectrum, because rebuild writes its harmonics directly.
  if (Pbasefunction != 0) {
    basewave(tmpsmps);
    fft->samplestofreqs(tmpsmps, basefuncFFTfreqs);
    basefuncFFTfreqs.cosines[0] = 0.0f;
  } else {
    clearfreqs(basefuncFFTfreqs, oscilsize / 2);
  }
  // Remembering the settings here stops rebuild from computing this base again. The callers that
  // supply their own spectrum rely on it.
  oldbasefunc = Pbasefunction;
  oldbasepar = Pbasefuncpar;
  oldbasefuncmodulation = Pbasefuncmodulation;
  oldbasefuncmodulationpar1 = Pbasefuncmodulationpar1;
  oldbasefuncmodulationpar2 = Pbasefuncmodulationpar2;
  oldbasefuncmodulationpar3 = Pbasefuncmodulationpar3;
  // The finished spectrum still comes from the old base, so the next render must rebuild.
  prepared = 0;
}

void OscilGen::rebuild() {
  const int half = oscilsize / 2;

  // A user base function (127) gives way to the sine here when one of these changed.
  if (oldbasefunc != Pbasefunction || oldbasepar != Pbasefuncpar ||
      oldbasefuncmodulation != Pbasefuncmodulation ||
      oldbasefuncmodulationpar1 != Pbasefuncmodulationpar1 ||
      oldbasefuncmodulationpar2 != Pbasefuncmodulationpar2 ||
      oldbasefuncmodulationpar3 != Pbasefuncmodulationpar3)
    recomputebase();

  // The stages below add to or work in place on oscilFFTfreqs, so it has to start from zero with
  // fresh hmag and hphase.
  computeharmonics();
  clearfreqs(oscilFFTfreqs, half);

  if (Pbasefunction != 0) {
    // Each harmonic setting places a copy of the base spectrum, stretched by
    // the harmonic number and rotated by its phase.
    for (int j = 0; j < MAX_AD_HARMONICS; ++j) {
      if (Phmag[j] == 64) continue;
      const int h = j + 1;
      const float a = hmag[j];
      // Base entry k of harmonic h lands on k * h: entry 2 of harmonic 3 goes to 6. Anything at
      // N/2 or above is dropped.
      for (int k = 1; k < half && k * h < half; ++k) {
        const int idx = k * h;
        const float phi = hphase[j] * idx;
        const double c = std::cos(static_cast<double>(phi));
        const double s = std::sin(static_cast<double>(phi));
        const float bc = basefuncFFTfreqs.cosines[k];
        const float bs = basefuncFFTfreqs.sines[k];
        // Added, not assigned, because different pairs can share a target: entry 6 gets
        // contributions from 1 * 6, 2 * 3, 3 * 2 and 6 * 1.
        oscilFFTfreqs.cosines[idx] += a * (bc * c - bs * s);
        oscilFFTfreqs.sines[idx] += a * (bc * s + bs * c);
      }
    }
  } else {
    // The sine: a harmonic at phase 64 sounds as -A sin (the transform's sign rule).
    for (int h = 1; h <= MAX_AD_HARMONICS && h < half; ++h) {
      // hphase was divided by h, so this product restores the full angle of the phase byte.
      const double phi = hphase[h - 1] * h;
      oscilFFTfreqs.cosines[h] = -hmag[h - 1] * std::sin(phi) * 0.5;
      oscilFFTfreqs.sines[h] = hmag[h - 1] * std::cos(phi) * 0.5;
    }
  }

  // The flag decides whether the shift comes before all other stages or after them. The result
  // differs, since the filter and the shaper work on the harmonics they are given.
  if (Pharmonicshiftfirst != 0) shiftharmonicbins();
  if (Pfilterbeforews != 0) {
    filterharmonics();
    shapewave();
  } else {
    shapewave();
    filterharmonics();
  }
  warpwave();
  adjustmagnitudes();
  if (Pharmonicshiftfirst == 0) shiftharmonicbins();

  oscilFFTfreqs.cosines[0] = 0.0f;
  oldhmagtype = Phmagtype;
  // Both settings in one number: the shift stays within -64..64 when read from a file, so adding
  // 256 for the flag cannot be confused with another shift.
  oldharmonicshift = Pharmonicshift + Pharmonicshiftfirst * 256;
  // The filter and spectrum-adjust keys are kept by render, not here, so a direct call to rebuild
  // may be followed by one more on the next render.
  prepared = 1;
}

// ---- Render ---------------------------------------------------------------

int OscilGen::render(float *out, float freq, int useresonance) {
  const int n = oscilsize;
  const int half = n / 2;

  // Change detection. The harmonic bytes are not tracked: they take effect at
  // the next rebuild.
  if (oldbasepar != Pbasefuncpar || oldbasefunc != Pbasefunction || oldhmagtype != Phmagtype ||
      oldwaveshaping != Pwaveshaping || oldwaveshapingfunction != Pwaveshapingfunction)
    prepared = 0;
  // In unsigned arithmetic: four full bytes overflow an int.
  const uint32_t filterkey =
      ((Pfilterbeforews * 256u + Pfilterpar2) * 256u + Pfiltertype) * 256u + Pfilterpar1;
  if (oldfilterkey != filterkey) {
    prepared = 0;
    oldfilterkey = filterkey;
  }
  const int sakey = Psatype * 256 + Psapar;
  if (oldsakey != sakey) {
    prepared = 0;
    oldsakey = sakey;
  }
  if (oldbasefuncmodulation != Pbasefuncmodulation ||
      oldbasefuncmodulationpar1 != Pbasefuncmodulationpar1 ||
      oldbasefuncmodulationpar2 != Pbasefuncmodulationpar2 ||
      oldbasefuncmodulationpar3 != Pbasefuncmodulationpar3)
    prepared = 0;
  if (oldmodulation != Pmodulation || oldmodulationpar1 != Pmodulationpar1 ||
      oldmodulationpar2 != Pmodulationpar2 || oldmodulationpar3 != Pmodulationpar3)
    prepared = 0;
  if (oldharmonicshift != Pharmonicshift + Pharmonicshiftfirst * 256 || prepared != 1) rebuild();

  // Drawn on every call, used only for a random start position.
  const int u0 = std::rand();

  FreqArrays &o = outoscilFFTfreqs;
  // The copy below may fill part of the array, and the energy sum runs over all of it, so remains
  // of the previous note must go.
  clearfreqs(o, half);

  // Band limit, in double: for f = 0 (or NaN) the quotient is not finite and
  // must not reach the integer conversion.
  int nh = half;
  // A pad-owned oscillator keeps the full spectrum whatever the frequency.
  if (padowned == 0) {
    const double limit = SAMPLE_RATE * 0.5 / std::fabs(static_cast<double>(freq));
    if (std::isfinite(limit) && limit < half) {
      // The copy loop stops before nh - 1, so adding 2 makes the last copied harmonic the
      // truncated limit. At a sample rate of 44100 and 440 Hz the limit is 50.1, nh is 52 and
      // harmonic 50, at 22000 Hz, is the last.
      nh = static_cast<int>(limit) + 2;
      if (nh > half) nh = half;
    }
  }

  // The adaptive stage can move high harmonics down into the audible range, so it needs the whole
  // spectrum; the band limit is then applied after it.
  const int copied = Padaptiveharmonics != 0 ? half : nh;
  for (int i = 1; i < copied - 1; ++i) {
    o.cosines[i] = oscilFFTfreqs.cosines[i];
    o.sines[i] = oscilFFTfreqs.sines[i];
  }

  adapttofrequency(o.sines, o.cosines, freq);
  // Called for cosines and sines apart. The operation is linear with the same factors for both, so
  // the two parts of a harmonic stay matched.
  adaptpostprocess(o.cosines + 1, half - 1);
  adaptpostprocess(o.sines + 1, half - 1);
  if (Padaptiveharmonics != 0) {
    for (int i = nh; i < half; ++i) {
      o.cosines[i] = 0.0f;
      o.sines[i] = 0.0f;
    }
  }

  if (Prand > 64 && freq >= 0.0f && padowned == 0) {
    const float rnd64 = (Prand - 64.0) / 64.0;
    // Prand = 96 gives 0.5 squared times pi, about 0.79, so harmonic i is turned by a random angle
    // of up to 0.79 * i. The rotation leaves its magnitude unchanged.
    const float k = static_cast<double>(rnd64) * rnd64 * PI_DOUBLE;
    for (int i = 1; i < nh - 1; ++i) {
      const float angle = k * i * rndf();
      const double ca = std::cos(static_cast<double>(angle));
      const double sa = std::sin(static_cast<double>(angle));
      const float c = o.cosines[i], s = o.sines[i];
      o.cosines[i] = c * ca - s * sa;
      o.sines[i] = c * sa + s * ca;
    }
  }

  // The reseeding and restoring happen even when Pamprandtype is 0, so switching the type does not
  // alter how the global random sequence goes on.
  if (freq > 0.1f && padowned == 0) {
    // The same seed gives the same amplitude pattern; afterwards the global
    // sequence goes on from the draw before it (unsigned: it may be RAND_MAX).
    const unsigned int r0 = static_cast<unsigned int>(std::rand());
    std::srand(static_cast<unsigned int>(seed));
    const float v = Pamprandpower / 127.0f;
    // v is at most 1 for a byte up to 127, so the divisor stays at 0.2 or above and the factor at
    // 5 or below.
    const float norm = 1.0 / (1.2 - v);
    const float e = std::pow(15.0, v * 2.0 - 0.5);
    if (Pamprandtype == 1) {
      for (int i = 1; i < nh - 1; ++i) {
        const float g = std::pow(static_cast<double>(rndf()), static_cast<double>(e)) * norm;
        o.cosines[i] *= g;
        o.sines[i] *= g;
      }
    } else if (Pamprandtype == 2) {
      // One random number sets the whole pattern: the gains follow |sin(w * i)| over the harmonics
      // instead of being independent draws.
      const float w = 2.0 * PI_DOUBLE * std::rand() / 2147483648.0;
      for (int i = 1; i < nh - 1; ++i) {
        const float g = std::pow(std::fabs(std::sin(static_cast<double>(w) * i)), e * 2.0) * norm;
        o.cosines[i] *= g;
        o.sines[i] *= g;
      }
    }
    std::srand(r0 + 1u);
  }

  if (freq > 0.1f && useresonance != 0 && res != nullptr) res->applytospectrum(nh - 1, o, freq);

  // The spectrum is scaled to unit energy, so loudness does not depend on the settings or on how
  // many harmonics the band limit left. Near silence is not amplified.
  float energy = 0.0f;
  for (int i = 1; i < half; ++i) energy += o.cosines[i] * o.cosines[i] + o.sines[i] * o.sines[i];
  if (energy < 0.000001f) energy = 1.0f;
  const float scale = 1.0 / std::sqrt(static_cast<double>(energy));
  for (int i = 1; i < half; ++i) {
    o.cosines[i] *= scale;
    o.sines[i] *= scale;
  }

  // A pad gets N/2 - 1 magnitudes, harmonic 1 first, and no samples. The frequency test matters
  // for tosines, which passes -1 and needs a waveform even from a pad-owned oscillator.
  if (padowned != 0 && freq > 0.1f) {
    for (int i = 1; i < half; ++i)
      out[i - 1] =
          std::sqrt(static_cast<double>(o.cosines[i] * o.cosines[i] + o.sines[i] * o.sines[i]));
  } else {
    fft->freqstosamples(o, out);
    for (int i = 0; i < n; ++i) out[i] *= 0.25f;
  }

  // Values from 64 up randomise phases instead of the start, so the wave begins at sample 0.
  if (Prand >= 64) return 0;
  // Within N * (64 - rand) / 64 samples of 0 either way; an int, since N may
  // pass the 16-bit range.
  const double offset = (2.0 * u0 / 2147483648.0 - 1.0) * n * (Prand - 64) / 64.0;
  // The offset can be negative and its size is at most N, so adding 2N makes the remainder fall in
  // 0..N-1. With N = 1024, Prand = 32 and u0 = 0 the offset is 512 and so is the result.
  return (static_cast<int>(offset) + 2 * n) % n;
}

int OscilGen::renderplain(float *out, float freq) {
  return render(out, freq, 0);
}

// ---- Editing --------------------------------------------------------------

void OscilGen::tosines() {
  const int n = oscilsize;
  const int half = n / 2;
  float *wave = new float[n];
  render(wave, -1.0f, 0);  // no band limit, no randomness, adaptive stretch at 440 Hz

  RealFFT transform(n);
  FreqArrays freqs;
  newfreqarrays(freqs, half);
  transform.samplestofreqs(wave, freqs);
  delete[] wave;

  // Zeroed because a small oscilsize can have fewer entries than MAX_AD_HARMONICS.
  float mag[MAX_AD_HARMONICS] = {};
  float phase[MAX_AD_HARMONICS] = {};
  float top = 0.0f;
  for (int h = 1; h <= MAX_AD_HARMONICS && h < half; ++h) {
    mag[h - 1] = std::sqrt(
        static_cast<double>(freqs.sines[h] * freqs.sines[h] + freqs.cosines[h] * freqs.cosines[h]));
    // Cosine part first: the angle that the phase byte stands for.
    phase[h - 1] =
        std::atan2(static_cast<double>(freqs.cosines[h]), static_cast<double>(freqs.sines[h]));
    if (mag[h - 1] > top) top = mag[h - 1];
  }
  deletefreqarrays(freqs);
  // A silent wave gives zero magnitudes, and the divisor 1 then switches the harmonics off without
  // dividing by zero.
  if (top < 0.00001f) top = 1.0f;

  // Has to come after the measurement: it resets the filter, shaper and other stages, whose effect
  // is already contained in the measured harmonics. It also restores the linear magnitude scale
  // that the byte formula below assumes.
  setdefaults();
  for (int j = 0; j < MAX_AD_HARMONICS - 1; ++j) {
    // The strongest harmonic gets 128, one above what a file may hold.
    const int m = 64 + static_cast<int>(64.0f * mag[j] / top);
    // The inverse of the phase formula in computeharmonics, with the sign turned: an angle of pi /
    // 2 gives 32, and -pi / 2 gives 96. Angles near -pi would reach 128 and are held at 127.
    int p = 64 - static_cast<int>(64.0 * phase[j] / PI_DOUBLE);
    if (p < 0 || p > 127) p = 127;
    // A harmonic that is off gets the neutral phase, so writeXML leaves it out.
    if (m == 64) p = 64;
    Phmag[j] = m;
    Phphase[j] = p;
  }
  // setdefaults has already rebuilt with the default harmonics, and render does not track the
  // harmonic bytes, so the new ones need this call.
  rebuild();
}

void OscilGen::makeuserbase() {
  // The finished spectrum becomes the new base. The harmonic settings and stages are not reset, so
  // the rebuild at the end applies them once more on top of it.
  const int half = oscilsize / 2;
  for (int i = 0; i < half; ++i) {
    basefuncFFTfreqs.cosines[i] = oscilFFTfreqs.cosines[i];
    basefuncFFTfreqs.sines[i] = oscilFFTfreqs.sines[i];
  }
  Pbasefunction = 127;
  // Without this the rebuild would see a changed base function, call recomputebase and overwrite
  // the spectrum just copied.
  oldbasefunc = 127;
  rebuild();
}

void OscilGen::currentbasewave(float *out) {
  // For the sine the base spectrum is empty, so the wave is computed directly. out must hold
  // oscilsize samples in either case.
  if (Pbasefunction != 0)
    fft->freqstosamples(basefuncFFTfreqs, out);
  else
    basewave(out);
}

void OscilGen::magnitudes(int n, float *out, int base) {
  const int half = oscilsize / 2;
  // Limits the work to the existing entries; out needs room for m values.
  const int m = n < half ? n : half;
  if (m < 1) return;
  if (base != 0) {
    for (int i = 1; i < m; ++i) {
      // The sine has no stored spectrum, so its single harmonic is given directly.
      if (Pbasefunction == 0)
        out[i - 1] = i == 1 ? 1.0f : 0.0f;
      else
        out[i - 1] = std::sqrt(
            static_cast<double>(basefuncFFTfreqs.sines[i] * basefuncFFTfreqs.sines[i] +
                                basefuncFFTfreqs.cosines[i] * basefuncFFTfreqs.cosines[i]));
    }
    return;
  }

  // Reads the spectrum of the last rebuild without checking for changes, so settings edited since
  // then do not show yet.
  for (int i = 1; i < m; ++i)
    out[i - 1] =
        std::sqrt(static_cast<double>(oscilFFTfreqs.sines[i] * oscilFFTfreqs.sines[i] +
                                      oscilFFTfreqs.cosines[i] * oscilFFTfreqs.cosines[i]));
  // The loop leaves the last element unwritten, and all m are read below.
  out[m - 1] = 0.0f;

  // The render spectrum serves as scratch space here; render clears it before use, so nothing is
  // lost between notes.
  FreqArrays &o = outoscilFFTfreqs;
  clearfreqs(o, half);
  for (int i = 0; i < m; ++i) {
    o.cosines[i] = out[i];
    o.sines[i] = out[i];
  }
  // A frequency of 0 makes the adaptive stage use its fallback of 440 Hz. Both arrays hold the
  // same values, so reading back one of them is enough.
  adapttofrequency(o.sines, o.cosines, 0.0f);
  for (int i = 0; i < m; ++i) out[i] = o.sines[i];
  adaptpostprocess(out, m - 1);
}

// ---- XML ------------------------------------------------------------------

void OscilGen::writeXML(XMLtree *xml) {
  // Written in full whatever the tree's compact flag.
  xml->writepar("harmonic_mag_type", Phmagtype);
  xml->writepar("base_function", Pbasefunction);
  xml->writepar("base_function_par", Pbasefuncpar);
  xml->writepar("base_function_modulation", Pbasefuncmodulation);
  xml->writepar("base_function_modulation_par1", Pbasefuncmodulationpar1);
  xml->writepar("base_function_modulation_par2", Pbasefuncmodulationpar2);
  xml->writepar("base_function_modulation_par3", Pbasefuncmodulationpar3);
  xml->writepar("modulation", Pmodulation);
  xml->writepar("modulation_par1", Pmodulationpar1);
  xml->writepar("modulation_par2", Pmodulationpar2);
  xml->writepar("modulation_par3", Pmodulationpar3);
  xml->writepar("wave_shaping", Pwaveshaping);
  xml->writepar("wave_shaping_function", Pwaveshapingfunction);
  xml->writepar("filter_type", Pfiltertype);
  xml->writepar("filter_par1", Pfilterpar1);
  xml->writepar("filter_par2", Pfilterpar2);
  xml->writepar("filter_before_wave_shaping", Pfilterbeforews);
  xml->writepar("spectrum_adjust_type", Psatype);
  xml->writepar("spectrum_adjust_par", Psapar);
  xml->writepar("rand", Prand);
  xml->writepar("amp_rand_type", Pamprandtype);
  xml->writepar("amp_rand_power", Pamprandpower);
  xml->writepar("harmonic_shift", Pharmonicshift);
  xml->writeparbool("harmonic_shift_first", Pharmonicshiftfirst);
  xml->writepar("adaptive_harmonics", Padaptiveharmonics);
  xml->writepar("adaptive_harmonics_base_frequency", Padaptiveharmonicsbasefreq);
  xml->writepar("adaptive_harmonics_power", Padaptiveharmonicspower);

  xml->beginbranch("HARMONICS");
  for (int h = 1; h <= MAX_AD_HARMONICS; ++h) {
    // Harmonics that are off at neutral phase are left out; a missing element for harmonic 1 is
    // meaningful to readXML.
    if (Phmag[h - 1] == 64 && Phphase[h - 1] == 64) continue;
    xml->beginbranch("HARMONIC", h);
    xml->writepar("mag", Phmag[h - 1]);
    xml->writepar("phase", Phphase[h - 1]);
    xml->endbranch();
  }
  xml->endbranch();

  // The built-in bases can be computed again from their settings; a user base exists nowhere else
  // and must be stored entry by entry.
  if (Pbasefunction == 127) {
    const int half = oscilsize / 2;
    float top = 0.0f;
    for (int i = 0; i < half; ++i) {
      if (std::fabs(basefuncFFTfreqs.cosines[i]) > top)
        top = std::fabs(basefuncFFTfreqs.cosines[i]);
      if (std::fabs(basefuncFFTfreqs.sines[i]) > top) top = std::fabs(basefuncFFTfreqs.sines[i]);
    }
    // The values are stored relative to the largest component, so the cutoff of 0.00001 below does
    // not depend on the absolute level.
    if (top < 1e-8f) top = 1.0f;
    xml->beginbranch("BASE_FUNCTION");
    for (int k = 1; k < half; ++k) {
      const float c = basefuncFFTfreqs.cosines[k] / top;
      const float s = basefuncFFTfreqs.sines[k] / top;
      if (std::fabs(s) <= 0.00001 && std::fabs(c) <= 0.00001) continue;
      xml->beginbranch("BF_HARMONIC", k);
      xml->writeparreal("cos", c);
      xml->writeparreal("sin", s);
      xml->endbranch();
    }
    xml->endbranch();
  }
}

void OscilGen::readXML(XMLtree *xml) {
  // The present value is passed as the default throughout, so a parameter missing from the file
  // leaves the setting as it was.
  Phmagtype = xml->readpar127("harmonic_mag_type", Phmagtype);
  Pbasefunction = xml->readpar127("base_function", Pbasefunction);
  Pbasefuncpar = xml->readpar127("base_function_par", Pbasefuncpar);
  Pbasefuncmodulation = xml->readpar127("base_function_modulation", Pbasefuncmodulation);
  Pbasefuncmodulationpar1 =
      xml->readpar127("base_function_modulation_par1", Pbasefuncmodulationpar1);
  Pbasefuncmodulationpar2 =
      xml->readpar127("base_function_modulation_par2", Pbasefuncmodulationpar2);
  Pbasefuncmodulationpar3 =
      xml->readpar127("base_function_modulation_par3", Pbasefuncmodulationpar3);
  Pmodulation = xml->readpar127("modulation", Pmodulation);
  Pmodulationpar1 = xml->readpar127("modulation_par1", Pmodulationpar1);
  Pmodulationpar2 = xml->readpar127("modulation_par2", Pmodulationpar2);
  Pmodulationpar3 = xml->readpar127("modulation_par3", Pmodulationpar3);
  Pwaveshaping = xml->readpar127("wave_shaping", Pwaveshaping);
  Pwaveshapingfunction = xml->readpar127("wave_shaping_function", Pwaveshapingfunction);
  Pfiltertype = xml->readpar127("filter_type", Pfiltertype);
  Pfilterpar1 = xml->readpar127("filter_par1", Pfilterpar1);
  Pfilterpar2 = xml->readpar127("filter_par2", Pfilterpar2);
  Pfilterbeforews = xml->readpar127("filter_before_wave_shaping", Pfilterbeforews);
  Psatype = xml->readpar127("spectrum_adjust_type", Psatype);
  Psapar = xml->readpar127("spectrum_adjust_par", Psapar);
  Prand = xml->readpar127("rand", Prand);
  Pamprandtype = xml->readpar127("amp_rand_type", Pamprandtype);
  Pamprandpower = xml->readpar127("amp_rand_power", Pamprandpower);
  // The shift is signed, and some parameters below go beyond 127, so these use explicit ranges.
  // The default base frequency of 128, for example, would not fit into 0..127.
  Pharmonicshift = xml->readpar("harmonic_shift", Pharmonicshift, -64, 64);
  Pharmonicshiftfirst = xml->readparbool("harmonic_shift_first", Pharmonicshiftfirst);
  Padaptiveharmonics = xml->readpar("adaptive_harmonics", Padaptiveharmonics, 0, 127);
  Padaptiveharmonicsbasefreq =
      xml->readpar("adaptive_harmonics_base_frequency", Padaptiveharmonicsbasefreq, 0, 255);
  Padaptiveharmonicspower =
      xml->readpar("adaptive_harmonics_power", Padaptiveharmonicspower, 0, 200);

  if (xml->enterbranch("HARMONICS") != 0) {
    // Harmonic 1 is on by default, so a file that lists no element for it
    // means it is off.
    Phmag[0] = 64;
    Phphase[0] = 64;
    for (int h = 1; h <= MAX_AD_HARMONICS; ++h) {
      // A missing element leaves the harmonic's bytes untouched. Except for harmonic 1, a complete
      // load therefore relies on the defaults having been set before.
      if (xml->enterbranch("HARMONIC", h) == 0) continue;
      Phmag[h - 1] = xml->readpar127("mag", 64);
      Phphase[h - 1] = xml->readpar127("phase", 64);
      xml->exitbranch();
    }
    xml->exitbranch();
  }

  // Also remembers the base settings, so the next rebuild keeps this base spectrum.
  if (Pbasefunction != 0) recomputebase();

  // Must follow recomputebase, which fills the same arrays with a sine for base function 127 and
  // would otherwise wipe out the stored harmonics.
  if (xml->enterbranch("BASE_FUNCTION") != 0) {
    const int half = oscilsize / 2;
    // Start from nothing: the sine the step above left in entry 1 would
    // otherwise outweigh the stored harmonics after the normalisation, and a
    // function saved without a fundamental would come back as a sine.
    clearfreqs(basefuncFFTfreqs, half);
    for (int k = 1; k < half; ++k) {
      if (xml->enterbranch("BF_HARMONIC", k) == 0) continue;
      basefuncFFTfreqs.cosines[k] = xml->readparreal("cos", 0.0f);
      basefuncFFTfreqs.sines[k] = xml->readparreal("sin", 0.0f);
      xml->exitbranch();
    }
    xml->exitbranch();
    basefuncFFTfreqs.cosines[0] = 0.0f;

    float top = 0.0f;
    for (int i = 0; i < half; ++i) {
      if (std::fabs(basefuncFFTfreqs.cosines[i]) > top)
        top = std::fabs(basefuncFFTfreqs.cosines[i]);
      if (std::fabs(basefuncFFTfreqs.sines[i]) > top) top = std::fabs(basefuncFFTfreqs.sines[i]);
    }
    // A branch without usable harmonics leaves an empty base spectrum; the divisor 1 then avoids a
    // division by zero.
    if (top < 1e-8f) top = 1.0f;
    for (int i = 0; i < half; ++i) {
      if (basefuncFFTfreqs.cosines[i] != 0.0f) basefuncFFTfreqs.cosines[i] /= top;
      if (basefuncFFTfreqs.sines[i] != 0.0f) basefuncFFTfreqs.sines[i] /= top;
    }
  }
  // No rebuild here, but the next render always rebuilds: the harmonic bytes
  // just read are not among the tracked settings. A rebuild draws nothing
  // from rand(), so this changes no random sequence.
  prepared = 0;
}
