// The resonance curve: band geometry, gains, curve editing and XML.
#include "params/Resonance.h"

#include <cmath>
#include <cstdlib>

#include "core/XMLtree.h"
#include "core/globals.h"

namespace {}  // namespace

// Precision follows the stored sound: the band constants and the curve
// position are narrowed to float where noted, the logarithms and powers are
// taken in double.

Resonance::Resonance() {
  settypename("Presonance");
  setdefaults();
}

Resonance::~Resonance() = default;

void Resonance::setdefaults() {
  Penabled = 0;
  PmaxdB = 20;
  Pcenterfreq = 64;
  Poctavesfreq = 64;
  Pprotectthefundamental = 0;
  centrecontrol = 1.0f;
  bandwidthcontrol = 1.0f;
  for (int i = 0; i < N_RES_POINTS; ++i) Prespoints[i] = 64;
}

float Resonance::octavespan() {
  return 0.25 + 10.0 * Poctavesfreq / 127.0;
}

float Resonance::centrefreq() {
  return 10000.0 * std::pow(10.0, -2.0 * (1.0 - Pcenterfreq / 127.0));
}

float Resonance::freqatposition(float x) {
  const float s = std::pow(2.0, static_cast<double>(octavespan()));
  const float xl = x > 1.0f ? 1.0f : x;
  return centrefreq() * std::pow(static_cast<double>(s), static_cast<double>(xl)) /
         std::sqrt(static_cast<double>(s));
}

float Resonance::positionoffreq(float freq) {
  return (std::log(static_cast<double>(freq)) -
          std::log(static_cast<double>(freqatposition(0.0f)))) /
         std::log(2.0) / octavespan();
}

Resonance::Band Resonance::band() {
  Band b;
  // The control factors move the lower edge and stretch the width upward
  // from it; the centre is not held fixed.
  b.lower = std::log(static_cast<double>(freqatposition(0.0f) * centrecontrol));
  b.width = std::log(2.0) * octavespan() * bandwidthcontrol;
  int top = 0;
  for (int i = 0; i < N_RES_POINTS; ++i)
    if (Prespoints[i] > top) top = Prespoints[i];
  b.top = top < 1 ? 1 : top;
  return b;
}

float Resonance::gain(const Band &b, float freq) const {
  float x = (std::log(static_cast<double>(freq)) - b.lower) / b.width;
  // Limited in float before any index is formed: a NaN, zero or negative
  // control factor (or frequency) gives NaN or infinite positions, which take
  // the end points instead of indexing outside the curve.
  int k1, k2;
  float dx;
  if (!(x > 0.0f))
    x = 0.0f;
  else
    x *= 256.0f;
  if (x >= static_cast<float>(N_RES_POINTS)) {
    k1 = k2 = N_RES_POINTS - 1;
    dx = 0.0f;
  } else {
    const float fl = std::floor(x);
    k1 = static_cast<int>(fl);
    dx = x - fl;
    k2 = k1 + 1 < N_RES_POINTS ? k1 + 1 : N_RES_POINTS - 1;
  }
  const float v = (Prespoints[k1] * (1.0 - dx) + Prespoints[k2] * static_cast<double>(dx)) / 127.0 -
                  b.top / 127.0;
  return std::pow(10.0, v * PmaxdB / 20.0);
}

float Resonance::gainatfreq(float freq) {
  return gain(band(), freq);
}

void Resonance::applytospectrum(int n, FreqArrays fftdata, float freq) {
  if (Penabled == 0) return;
  const Band b = band();
  // Entry 0, the constant term, is never touched.
  for (int i = 1; i < n; ++i) {
    const float f = i * freq;
    float g = gain(b, f);
    if (i == 1 && Pprotectthefundamental != 0) g = 1.0f;
    fftdata.sines[i] *= g;
    fftdata.cosines[i] *= g;
  }
}

void Resonance::setcontrolfactor(int controller, float value) {
  if (controller == 77)
    centrecontrol = value;
  else
    bandwidthcontrol = value;
}

void Resonance::setcurvepoint(int index, int value) {
  if (static_cast<unsigned int>(index) < static_cast<unsigned int>(N_RES_POINTS))
    Prespoints[index] = value;
}

void Resonance::smoothcurve() {
  // A float accumulator fed by double arithmetic, as the curve was always smoothed.
  float s = Prespoints[0];
  for (int i = 0; i < N_RES_POINTS; ++i) {
    s = s * 0.4 + Prespoints[i] * 0.6;
    Prespoints[i] = static_cast<int>(s);
  }
  s = Prespoints[N_RES_POINTS - 1];
  for (int i = N_RES_POINTS - 1; i > 0; --i) {
    s = s * 0.4 + Prespoints[i] * 0.6;
    int v = static_cast<int>(s) + 1;
    if (v > 127) v = 127;
    Prespoints[i] = v;
  }
}

void Resonance::fillgaps(int type) {
  int x1 = 0;
  int y1 = Prespoints[0];
  for (int i = 1; i < N_RES_POINTS; ++i) {
    if (Prespoints[i] == 64 && i != N_RES_POINTS - 1) continue;
    const int y2 = Prespoints[i];
    for (int j = 0; j < i - x1; ++j) {
      float t = j / static_cast<float>(i - x1);
      if (type == 0) t = (1.0 - std::cos(PI_DOUBLE * t)) * 0.5;
      Prespoints[j + x1] = static_cast<int>(y1 * (1.0 - t) + y2 * static_cast<double>(t));
    }
    x1 = i;
    y1 = y2;
  }
}

namespace {

// RND: a uniform number in [0, 1) from the process-wide generator.

inline int randomlevel() {
  return static_cast<int>(127.0 * rndf());
}

}  // namespace

void Resonance::randomcurve(int type) {
  int level = randomlevel();
  // Two draws per point whatever the type, plus one per new level.
  for (int i = 0; i < N_RES_POINTS; ++i) {
    Prespoints[i] = level;
    if (rndf() < 0.1 && type == 0) level = randomlevel();
    if ((rndf() < 0.3 && type == 1) || type == 2) level = randomlevel();
  }
  smoothcurve();
}

void Resonance::writeXML(XMLtree *xml) {
  xml->writeparbool("enabled", Penabled);
  if (Penabled == 0 && xml->compact) return;

  xml->writepar("max_db", PmaxdB);
  xml->writepar("center_freq", Pcenterfreq);
  xml->writepar("octaves_freq", Poctavesfreq);
  xml->writeparbool("protect_fundamental_frequency", Pprotectthefundamental);
  xml->writepar("resonance_points", N_RES_POINTS);
  for (int i = 0; i < N_RES_POINTS; ++i) {
    xml->beginbranch("RESPOINT", i);
    xml->writepar("val", Prespoints[i]);
    xml->endbranch();
  }
}

void Resonance::readXML(XMLtree *xml) {
  Penabled = xml->readparbool("enabled", Penabled);
  PmaxdB = xml->readpar127("max_db", PmaxdB);
  Pcenterfreq = xml->readpar127("center_freq", Pcenterfreq);
  Poctavesfreq = xml->readpar127("octaves_freq", Poctavesfreq);
  Pprotectthefundamental =
      xml->readparbool("protect_fundamental_frequency", Pprotectthefundamental);
  // "resonance_points" is informative only: the curve always has 256 points.
  for (int i = 0; i < N_RES_POINTS; ++i) {
    if (xml->enterbranch("RESPOINT", i) == 0) continue;
    Prespoints[i] = xml->readpar127("val", Prespoints[i]);
    xml->exitbranch();
  }
}
