// The oscillator: base waveforms, harmonic filters, stages, rendering, rand() use and XML.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/RealFFT.h"
#include "core/WaveShape.h"
#include "core/XMLtree.h"
#include "core/globals.h"
#include "params/OscilGen.h"
#include "params/Resonance.h"
#include "support/AllocationCount.h"
#include "support/TestSupport.h"

namespace {

using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;

const double kPi = 3.14159265358979323846;

// Sets the engine globals an oscillator reads for the life of one test.
class Globals {
 public:
  Globals(int oscilsize, int samplerate = 44100) : oldsize(OSCIL_SIZE), oldrate(SAMPLE_RATE) {
    OSCIL_SIZE = oscilsize;
    SAMPLE_RATE = samplerate;
  }
  ~Globals() {
    OSCIL_SIZE = oldsize;
    SAMPLE_RATE = oldrate;
  }

 private:
  int oldsize, oldrate;
};

// An oscillator of size n on a transform of its own, with an optional resonance.
struct Osc {
  explicit Osc(int n, Resonance *res = nullptr) : globals(n), fft(n), osc(&fft, res), size(n) {}
  Globals globals;
  RealFFT fft;
  OscilGen osc;
  int size;

  std::vector<float> render(float freq, int useresonance = 0, int *start = nullptr) {
    std::vector<float> out(size);
    const int s = osc.render(out.data(), freq, useresonance);
    if (start != nullptr) *start = s;
    return out;
  }
  // Magnitudes of main-spectrum entries 1..N/2-1 after a rebuild.
  std::vector<float> spectrum() {
    osc.rebuild();
    std::vector<float> out(size / 2);
    osc.magnitudes(size / 2, out.data(), 0);
    out.pop_back();
    return out;
  }
};

// Every harmonic 1..127 at full level, nothing else: a flat spectrum for N = 256.
void setflat(OscilGen &osc) {
  for (int h = 0; h < MAX_AD_HARMONICS; ++h) osc.Phmag[h] = h < 127 ? 127 : 64;
}

// numpy's rfft of a waveform: one complex value per bin 0..N/2.
struct Bins {
  std::vector<double> re, im;
  double mag(int k) const { return std::hypot(re[k], im[k]); }
};

// One numpy run for several waveforms, one per line of the input file. Call it
// under ASSERT_NO_FATAL_FAILURE: when numpy cannot run, the test stops there.
void numpyrfft(const std::vector<std::vector<float>> &waves, std::vector<Bins> *all) {
  TempDir dir;
  std::ostringstream text;
  text.precision(9);
  for (const auto &x : waves) {
    for (float v : x) text << v << " ";
    text << "\n";
  }
  const std::string path = dir.file("waves.txt");
  ASSERT_TRUE(testsupport::writefile(path, text.str()));
  const std::string script =
      "import sys, numpy as np\n"
      "for line in open(sys.argv[1]):\n"
      "    x = np.array(line.split(), dtype=np.float64)\n"
      "    print(' '.join('%.17g %.17g' % (c.real, c.imag) for c in np.fft.rfft(x)))\n";
  const auto r = run("/usr/bin/python3 -c " + shellquote(script) + " " + shellquote(path));
  ASSERT_EQ(r.status, 0) << "numpy's rfft did not run (tools/setup.sh installs python3-numpy)";
  all->clear();
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    Bins b;
    std::istringstream values(line);
    double re, im;
    while (values >> re >> im) {
      b.re.push_back(re);
      b.im.push_back(im);
    }
    all->push_back(b);
  }
  ASSERT_EQ(all->size(), waves.size()) << "numpy's rfft gave no result for every waveform";
  for (size_t i = 0; i < all->size(); ++i)
    ASSERT_EQ((*all)[i].re.size(), waves[i].size() / 2 + 1) << "waveform " << i;
}

void numpyrfft(const std::vector<float> &x, Bins *b) {
  std::vector<Bins> all;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(std::vector<std::vector<float>>{x}, &all));
  *b = all[0];
}

// Data lines of a generated fixture, comments dropped.
std::vector<std::string> fixturelines(const std::string &name) {
  std::istringstream in(testsupport::readfile(testsupport::datafile(name)));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// The draw count of a render, from the rules: one draw for the start position,
// n - 2 for phase randomness, and the reseeding of the amplitude randomness.
int bandlimit(int n, float freq, bool padowned) {
  if (padowned) return n / 2;
  const double limit = SAMPLE_RATE * 0.5 / std::fabs(static_cast<double>(freq));
  if (!std::isfinite(limit) || limit >= n / 2) return n / 2;
  return std::min(static_cast<int>(limit) + 2, n / 2);
}

// ---- Rendering of harmonic settings ---------------------------------------

TEST(OscilGenRender, DefaultIsNegativeHalfSine) {
  for (int n : {256, 1024}) {
    Osc o(n);
    // N floats are written and nothing after them.
    std::vector<float> out(n + 8, 12345.0f);
    const int start = o.osc.render(out.data(), 440.0f, 0);
    EXPECT_EQ(start, 0);
    for (int j = 0; j < n; ++j)
      ASSERT_NEAR(out[j], -0.5 * std::sin(2.0 * kPi * j / n), 2e-6) << "N " << n << " j " << j;
    for (int j = n; j < n + 8; ++j) EXPECT_EQ(out[j], 12345.0f);
  }
}

TEST(OscilGenRender, SingleHarmonicWithPhaseByte) {
  struct Case {
    int n, h, mag, phase;
  };
  const Case cases[] = {{256, 1, 127, 0},   {256, 3, 127, 32},    {256, 7, 0, 64},
                        {1024, 5, 127, 96}, {1024, 17, 127, 127}, {1024, 128, 0, 10},
                        {1024, 64, 127, 1}};
  for (const Case &c : cases) {
    Osc o(c.n);
    o.osc.Phmag[0] = 64;
    o.osc.Phmag[c.h - 1] = c.mag;
    o.osc.Phphase[c.h - 1] = c.phase;
    const auto out = o.render(100.0f);
    // Byte 0 is full level with the sign inverted.
    const double sign = c.mag < 64 ? -1.0 : 1.0;
    for (int j = 0; j < c.n; ++j) {
      const double expected =
          -0.5 * sign * std::sin(2.0 * kPi * c.h * j / c.n + (c.phase - 64) / 64.0 * kPi);
      ASSERT_NEAR(out[j], expected, 5e-6) << "h " << c.h << " phase " << c.phase << " j " << j;
    }
  }
}

// The amplitude of a magnitude byte v under each type, from the definitions.
double amplitude(int type, int v) {
  if (v == 64) return 0.0;
  const double f = 1.0 - std::fabs(v / 64.0 - 1.0);
  const double bases[] = {0.0, 0.01, 0.001, 0.0001, 0.00001};
  const double a = (type >= 1 && type <= 4) ? std::pow(bases[type], f) : 1.0 - f;
  return v < 64 ? -a : a;
}

TEST(OscilGenRender, MagnitudeTypesByRfftRatio) {
  struct Case {
    int type, v;
  };
  std::vector<Case> cases;
  std::vector<std::vector<float>> waves;
  for (int type = 0; type <= 5; ++type) {
    for (int v : {0, 20, 63, 64, 65, 100, 127}) {
      Osc o(256);
      o.osc.Phmagtype = type;
      o.osc.Phmag[0] = 127;
      o.osc.Phmag[2] = v;
      o.osc.Phphase[2] = v == 64 ? 0 : 64;  // byte 64 is silent whatever the phase
      cases.push_back({type, v});
      waves.push_back(o.render(100.0f));
    }
  }
  std::vector<Bins> bins;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(waves, &bins));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    const Bins &b = bins[i];
    const double expected = amplitude(c.type, c.v) / amplitude(c.type, 127);
    EXPECT_NEAR(b.mag(3) / b.mag(1), std::fabs(expected), 2e-6)
        << "type " << c.type << " v " << c.v;
    if (c.v != 64) {
      // Both are sines (imaginary rfft parts); an inverted harmonic has the other sign.
      EXPECT_EQ(b.im[3] > 0, (expected > 0) == (b.im[1] > 0)) << "type " << c.type << " v " << c.v;
    }
    for (int k : {0, 2, 4, 5, 6}) EXPECT_LT(b.mag(k), 1e-4 * b.mag(1));
  }
}

// ---- Base waveforms -------------------------------------------------------

TEST(OscilGenBase, EveryWaveformMatchesReference) {
  const auto lines = fixturelines("oscil_basefunc_cases.txt");
  ASSERT_EQ(lines.size(), 13u * 5u * 5u);
  Globals g(256);
  RealFFT fft(256);
  OscilGen osc(&fft, nullptr);
  std::vector<float> wave(256);
  int checked = 0;
  for (const std::string &line : lines) {
    std::istringstream in(line);
    int bf, par, warp, w1, w2, w3;
    in >> bf >> par >> warp >> w1 >> w2 >> w3;
    osc.Pbasefunction = bf;
    osc.Pbasefuncpar = par;
    osc.Pbasefuncmodulation = warp;
    osc.Pbasefuncmodulationpar1 = w1;
    osc.Pbasefuncmodulationpar2 = w2;
    osc.Pbasefuncmodulationpar3 = w3;
    osc.basewave(wave.data());
    std::string value;
    for (int i = 0; i < 256; i += 4) {
      ASSERT_TRUE(in >> value) << line.substr(0, 20);
      const float expected = std::strtof(value.c_str(), nullptr);
      ASSERT_NEAR(wave[i], expected, 2e-6)
          << "base " << bf << " par " << par << " warp " << warp << " i " << i;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 325 * 64);
}

TEST(OscilGenBase, SineIgnoresTheWarp) {
  Globals g(256);
  RealFFT fft(256);
  OscilGen osc(&fft, nullptr);
  std::vector<float> wave(256);
  for (int bf : {0, 127, 14, 200}) {
    for (int warp = 0; warp <= 3; ++warp) {
      osc.Pbasefunction = bf;
      osc.Pbasefuncmodulation = warp;
      osc.Pbasefuncmodulationpar1 = 100;
      osc.basewave(wave.data());
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(wave[i], static_cast<float>(-std::sin(2.0 * kPi * i / 256))) << bf << " " << i;
    }
  }
}

TEST(OscilGenBase, TriangleAtTopParameterIsNearlySquare) {
  Globals g(256);
  RealFFT fft(256);
  OscilGen osc(&fft, nullptr);
  osc.Pbasefunction = 1;
  osc.Pbasefuncpar = 127;
  std::vector<float> wave(256);
  osc.basewave(wave.data());
  int full = 0;
  for (float v : wave) full += std::fabs(v) == 1.0f;
  EXPECT_GT(full, 250);
}

TEST(OscilGenBase, UserBaseFunctionShapesEveryHarmonic) {
  // A base spectrum made from the current one places a copy under each harmonic setting.
  Osc o(256);
  o.osc.Phmag[0] = 127;
  o.osc.Phmag[1] = 127;  // harmonics 1 and 2
  o.render(100.0f);
  o.osc.makeuserbase();
  EXPECT_EQ(o.osc.Pbasefunction, 127);
  o.osc.Phmag[1] = 64;  // now harmonic 1 alone over that base
  const auto m = o.spectrum();
  EXPECT_NEAR(m[1] / m[0], 1.0, 1e-5);
  for (int i = 2; i < 127; ++i) EXPECT_LT(m[i], 1e-6 * m[0]) << i;
  std::vector<float> base(128);
  o.osc.magnitudes(128, base.data(), 1);
  EXPECT_NEAR(base[1] / base[0], 1.0, 1e-5);
}

// ---- Harmonic filters and the other spectrum stages -----------------------

TEST(OscilGenStages, FilterGainsOverFlatSpectrum) {
  const auto lines = fixturelines("oscil_filter_cases.txt");
  ASSERT_EQ(lines.size(), 13u * 15u + 1u);
  Osc o(256);
  setflat(o.osc);
  int checked = 0;
  for (const std::string &line : lines) {
    std::istringstream in(line);
    int type, par1, par2;
    in >> type >> par1 >> par2;
    o.osc.Pfiltertype = type;
    o.osc.Pfilterpar1 = par1;
    o.osc.Pfilterpar2 = par2;
    const auto m = o.spectrum();
    std::string pair;
    while (in >> pair) {
      int h = 0;
      float expected = 0.0f;
      ASSERT_EQ(std::sscanf(pair.c_str(), "%d:%f", &h, &expected), 2) << pair;
      EXPECT_NEAR(m[h - 1], expected, 1e-6)
          << "type " << type << " par1 " << par1 << " par2 " << par2 << " harmonic " << h;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 196 * 51);
}

TEST(OscilGenRegression, HighPassBAtTheLargestTableSize) {
  // At N = 131072 the filter reaches harmonic 65535, whose square passes the
  // int range. The gains of harmonics 1..127 do not depend on N, and the
  // empty harmonics above them must stay empty.
  const int n = 131072;
  Osc o(n);
  setflat(o.osc);
  int cases = 0;
  for (const std::string &line : fixturelines("oscil_filter_cases.txt")) {
    std::istringstream in(line);
    int type, par1, par2;
    in >> type >> par1 >> par2;
    if (type != 3 || (par1 != 30 && par1 != 127)) continue;
    ++cases;
    o.osc.Pfiltertype = type;
    o.osc.Pfilterpar1 = par1;
    o.osc.Pfilterpar2 = par2;
    const auto m = o.spectrum();
    std::string pair;
    while (in >> pair) {
      int h = 0;
      float expected = 0.0f;
      ASSERT_EQ(std::sscanf(pair.c_str(), "%d:%f", &h, &expected), 2) << pair;
      EXPECT_NEAR(m[h - 1], expected, 1e-6) << "par1 " << par1 << " par2 " << par2 << " h " << h;
    }
    int nonzero = 0;
    for (int i = 128; i < n / 2; ++i)
      if (!(m[i - 1] == 0.0f)) ++nonzero;
    EXPECT_EQ(nonzero, 0) << "par1 " << par1 << " par2 " << par2;
  }
  EXPECT_EQ(cases, 6);
}

TEST(OscilGenStages, SingleHarmonicBoostIsNormalised) {
  Osc o(256);
  setflat(o.osc);
  o.osc.Pfiltertype = 13;
  o.osc.Pfilterpar1 = 64;  // p = 0.5: harmonic trunc(2^3.6) = 12
  o.osc.Pfilterpar2 = 127;
  const auto m = o.spectrum();
  EXPECT_NEAR(m[11], 1.0, 1e-6);
  for (int i = 0; i < 127; ++i)
    if (i != 11) {
      ASSERT_NEAR(m[i], 1.0 / 256.0, 1e-7) << i;  // 2^(8 q^2) = 256
    }
}

TEST(OscilGenStages, HarmonicShift) {
  Osc o(256);
  setflat(o.osc);
  o.osc.Phmag[5] = 0;  // harmonic 6 inverted, to tell it apart
  o.osc.Pharmonicshift = 5;
  auto up = o.spectrum();
  for (int i = 1; i <= 122; ++i) EXPECT_GT(up[i - 1], 0.1f) << i;
  for (int i = 123; i <= 127; ++i) EXPECT_EQ(up[i - 1], 0.0f) << i;

  o.osc.Pharmonicshift = -5;
  auto down = o.spectrum();
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(down[i - 1], 0.0f) << i;
  for (int i = 6; i <= 127; ++i) EXPECT_GT(down[i - 1], 0.1f) << i;

  // Harmonic 6 lands on harmonic 1 with its sign: a render shows it inverted.
  o.osc.Pharmonicshift = 5;
  for (int h = 0; h < 127; ++h) o.osc.Phmag[h] = 64;
  o.osc.Phmag[5] = 0;
  const auto out = o.render(100.0f);
  for (int j = 0; j < 256; ++j) ASSERT_NEAR(out[j], 0.5 * std::sin(2.0 * kPi * j / 256), 2e-6);
}

TEST(OscilGenStages, ShiftFirstLeavesShapedHarmonicsUnshifted) {
  // Harmonic 2 through an odd curve gives harmonics 2, 6, 10 ...; shifted
  // down by one before shaping it gives 1, 3, 5 ..., after shaping 1, 5, 9 ...
  Osc o(256);
  o.osc.Phmag[0] = 64;
  o.osc.Phmag[1] = 127;
  o.osc.Pwaveshapingfunction = 1;
  o.osc.Pwaveshaping = 100;
  o.osc.Pharmonicshift = 1;  // a positive shift moves harmonics down
  o.osc.Pharmonicshiftfirst = 1;
  auto first = o.spectrum();
  EXPECT_GT(first[2], 0.05f * first[0]);
  EXPECT_LT(first[4 - 1], 1e-4f * first[0]);
  o.osc.Pharmonicshiftfirst = 0;
  auto after = o.spectrum();
  EXPECT_LT(after[2], 1e-4f * after[0]);
  EXPECT_GT(after[4], 0.05f * after[0]);
}

TEST(OscilGenStages, ModulationAboveThreeOnlyFadesAndNormalises) {
  // The fade of the top eighth and the peak normalisation, without a warp:
  // harmonic 5 stays, harmonic 100 = N/2 - 28 is scaled by 28/32 and the top
  // entry N/2 - 1 by 1/32.
  Osc o(256);
  o.osc.Phmag[0] = 64;
  o.osc.Phmag[4] = 127;
  o.osc.Phmag[99] = 127;
  o.osc.Phmag[126] = 127;
  o.osc.Pmodulation = 4;
  const auto m = o.spectrum();
  EXPECT_NEAR(m[99] / m[4], 28.0 / 32.0, 1e-5);
  EXPECT_NEAR(m[126] / m[4], 1.0 / 32.0, 1e-5);
  for (int i = 0; i < 127; ++i) {
    if (i != 4 && i != 99 && i != 126) {
      EXPECT_LT(m[i], 1e-5f * m[4]) << i;
    }
  }
  o.osc.Phmag[99] = 64;
  o.osc.Phmag[126] = 64;
  o.osc.Pmodulationpar1 = 1;  // any tracked change, to rebuild
  const auto out = o.render(100.0f);
  for (int j = 0; j < 256; ++j) ASSERT_NEAR(out[j], -0.5 * std::sin(2.0 * kPi * 5 * j / 256), 2e-6);
}

// The oscillator modulation of a plain sine, from its definition: the period
// -sin(2 pi k/N) read linearly at the warped positions.
std::vector<float> warpedsine(int n, int type, int par1, int par2, int par3) {
  const double p1 = par1 / 127.0, p3 = par3 / 127.0, offset = 0.5 - par2 / 127.0;
  double m1 = 0, m3 = 0;
  if (type == 1 || type == 2) {
    m1 = (std::pow(2.0, 7.0 * p1) - 1.0) / 100.0;
    m3 = std::floor(std::pow(2.0, 5.0 * p3) - 1.0);
    if (type == 1 && m3 < 0.9999) m3 = -1.0;
    if (type == 2) m3 += 1.0;
  } else {
    m1 = (std::pow(2.0, 9.0 * p1) - 1.0) / 100.0;
    m3 = (std::pow(2.0, 16.0 * p3) - 1.0) / 10.0 + 0.01;
  }
  std::vector<float> out(n);
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / n;
    if (type == 1) t = m3 * t + m1 * std::sin(2.0 * kPi * (t + offset));
    if (type == 2) t = t + m1 * std::sin(2.0 * kPi * (offset + m3 * t));
    if (type == 3) t = t + m1 * std::pow((1.0 - std::cos(2.0 * kPi * (t + offset))) / 2.0, m3);
    const double pos = (t - std::floor(t)) * n;
    const double k = std::floor(pos), x = pos - k;
    out[i] = -std::sin(2.0 * kPi * k / n) * (1.0 - x) - std::sin(2.0 * kPi * (k + 1) / n) * x;
  }
  return out;
}

TEST(OscilGenStages, ModulationWarpsThePeriod) {
  struct Case {
    int type, par1, par2, par3;
  };
  const Case cases[] = {
      {1, 80, 30, 50}, {1, 64, 64, 0}, {2, 70, 100, 40}, {3, 60, 20, 70}, {3, 127, 0, 127}};
  std::vector<std::vector<float>> references;
  std::vector<std::vector<float>> spectra;
  for (const Case &c : cases) {
    Osc o(256);
    o.osc.Pmodulation = c.type;
    o.osc.Pmodulationpar1 = c.par1;
    o.osc.Pmodulationpar2 = c.par2;
    o.osc.Pmodulationpar3 = c.par3;
    spectra.push_back(o.spectrum());
    references.push_back(warpedsine(256, c.type, c.par1, c.par2, c.par3));
  }
  std::vector<Bins> bins;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(references, &bins));
  for (size_t n = 0; n < bins.size(); ++n) {
    double top = 0;
    for (int k = 1; k < 128; ++k) top = std::max(top, bins[n].mag(k));
    // The stage works on the transform of the period, unnormalised.
    for (int k = 1; k < 128; ++k)
      EXPECT_NEAR(spectra[n][k - 1], bins[n].mag(k), 2e-4 * top) << "case " << n << " k " << k;
  }
}

TEST(OscilGenStages, WaveshapingOfTheNormalisedPeriod) {
  // One sine period, scaled to peak 1, through the shared waveshaper.
  const int types[] = {1, 3, 7, 13};
  std::vector<std::vector<float>> references;
  std::vector<std::vector<float>> spectra;
  for (int type : types) {
    Osc o(256);
    o.osc.Pwaveshapingfunction = type;
    o.osc.Pwaveshaping = 90;
    spectra.push_back(o.spectrum());
    std::vector<float> x(256);
    for (int i = 0; i < 256; ++i) x[i] = -std::sin(2.0 * kPi * i / 256);
    waveshape(256, x.data(), type, 90);
    references.push_back(x);
  }
  std::vector<Bins> bins;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(references, &bins));
  for (size_t n = 0; n < bins.size(); ++n) {
    double top = 0;
    for (int k = 1; k < 128; ++k) top = std::max(top, bins[n].mag(k));
    for (int k = 1; k < 128; ++k)
      EXPECT_NEAR(spectra[n][k - 1], bins[n].mag(k), 1e-4 * top)
          << "type " << types[n] << " k " << k;
  }
}

TEST(OscilGenStages, SpectrumAdjustTypes) {
  // Harmonics at linear levels 1, 1/2 and 1/8. Over the sine base the main
  // spectrum holds half the amplitudes, so relative to M the largest entry is
  // N/2 and the levels become (N/2) L.
  const double levels[] = {1.0, 0.5, 0.125};
  Osc o(256);
  o.osc.Phmag[0] = 128;  // level 1
  o.osc.Phmag[1] = 96;   // 1/2
  o.osc.Phmag[2] = 72;   // 1/8
  struct Case {
    int type, par;
  };
  for (const Case c : {Case{1, 0}, Case{1, 40}, Case{1, 100}, Case{2, 38}, Case{3, 38}, Case{3, 60},
                       Case{5, 10}}) {
    o.osc.Psatype = c.type;
    o.osc.Psapar = c.par;
    const double v = c.par / 127.0;
    const double r = 1.0 - 2.0 * v;
    const double e = c.type == 1 ? (r >= 0 ? std::pow(5.0, r) : std::pow(8.0, r))
                                 : 0.25 * std::pow(10.0, 3.0 * (1.0 - v));
    double expected[3];
    for (int i = 0; i < 3; ++i) {
      const double m = 128.0 * levels[i];
      if (c.type == 1)
        expected[i] = std::pow(m, e);
      else if (c.type == 2)
        expected[i] = m < e ? 0.0 : m;
      else if (c.type == 3)
        expected[i] = std::min(1.0, m / e);
      else
        expected[i] = m;
    }
    const auto m = o.spectrum();
    for (int i = 1; i < 3; ++i)
      EXPECT_NEAR(m[i] / m[0], expected[i] / expected[0], 1e-5)
          << c.type << " " << c.par << " " << i;
    for (int i = 3; i < 127; ++i) EXPECT_EQ(m[i], 0.0f);
  }
}

// ---- Band limit, adaptive harmonics, PAD form ------------------------------

TEST(OscilGenRender, BandLimitByRfft) {
  Osc o(1024);
  for (int h = 0; h < MAX_AD_HARMONICS; ++h) o.osc.Phmag[h] = 127;
  // 2205 Hz at 44.1 kHz: n = 12, harmonics 1..10 sound.
  Bins b;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(o.render(2205.0f), &b));
  for (int k = 1; k <= 10; ++k) EXPECT_NEAR(b.mag(k), b.mag(1), 1e-4 * b.mag(1)) << k;
  for (int k = 11; k <= 512; ++k) ASSERT_LT(b.mag(k), 1e-5 * b.mag(1)) << k;
  // Above half the sample rate: silence.
  const auto silent = o.render(30000.0f);
  for (float v : silent) ASSERT_EQ(v, 0.0f);
}

TEST(OscilGenRegression, ZeroFrequencyHasNoBandLimit) {
  // The limit trunc(SR/2/|f|) is infinite at f = 0; it must come out as N/2,
  // with every harmonic sounding, rather than an undefined integer.
  Osc o(1024);
  for (int h = 0; h < MAX_AD_HARMONICS; ++h) o.osc.Phmag[h] = 127;
  std::vector<Bins> bins;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(
      std::vector<std::vector<float>>{o.render(0.0f), o.render(-0.0f), o.render(std::nanf(""))},
      &bins));
  for (const Bins &b : bins) {
    for (int k = 1; k <= 128; ++k) EXPECT_NEAR(b.mag(k), b.mag(1), 1e-4 * b.mag(1)) << k;
    EXPECT_LT(b.mag(129), 1e-5 * b.mag(1));
  }
}

TEST(OscilGenRender, PadOwnedGivesMagnitudes) {
  Osc o(256);
  o.osc.padowned = 1;
  o.osc.setdefaults();
  EXPECT_EQ(o.osc.Prand, 127);
  o.osc.Phmag[2] = 96;  // harmonic 3 at half level
  std::vector<float> out(256, -1.0f);
  EXPECT_EQ(o.osc.render(out.data(), 30000.0f, 0), 0);  // no band limit for PAD
  const double a1 = 63.0 / 64.0, a3 = 0.5;
  EXPECT_NEAR(out[0], a1 / std::hypot(a1, a3), 1e-6);
  EXPECT_NEAR(out[2], a3 / std::hypot(a1, a3), 1e-6);
  for (int i = 0; i < 127; ++i)
    if (i != 0 && i != 2) {
      EXPECT_EQ(out[i], 0.0f) << i;
    }
  for (int i = 127; i < 256; ++i) EXPECT_EQ(out[i], -1.0f) << i;  // N/2 - 1 values only
  // At frequency 0 it renders a waveform.
  o.render(0.0f);
  const auto wave = o.render(0.0f);
  double e = 0;
  for (float v : wave) e += v * v;
  EXPECT_GT(e, 1.0);
}

TEST(OscilGenRender, ChangeDetection) {
  Osc o(256);
  const auto first = o.render(100.0f);
  // The harmonic bytes are not tracked: alone they change nothing ...
  o.osc.Phmag[2] = 127;
  EXPECT_EQ(o.render(100.0f), first);
  // ... until a tracked setting changes, here the filter key.
  o.osc.Pfilterpar1 = 10;
  const auto both = o.render(100.0f);
  EXPECT_NE(both, first);
  Bins b;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(both, &b));
  EXPECT_NEAR(b.mag(3), b.mag(1), 1e-4 * b.mag(1));
  // A shift-key change rebuilds at once.
  o.osc.Phmag[4] = 127;
  o.osc.Pharmonicshiftfirst = 1;
  Bins c;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(o.render(100.0f), &c));
  EXPECT_NEAR(c.mag(5), c.mag(1), 1e-4 * c.mag(1));
  // setdefaults rebuilds, and the first render after it rebuilds again.
  o.osc.setdefaults();
  EXPECT_EQ(o.render(100.0f), first);
}

// A PAD-owned oscillator's harmonic magnitudes at freq: stretch and post-processing
// without band limit or randomness.
std::vector<float> padmagnitudes(Osc &o, float freq) {
  std::vector<float> out(o.size);
  o.osc.render(out.data(), freq, 0);
  out.resize(o.size / 2 - 1);
  return out;
}

TEST(OscilGenAdaptive, AtTheBaseFrequencyNothingMoves) {
  Osc o(256);
  o.osc.padowned = 1;
  setflat(o.osc);
  o.osc.Padaptiveharmonics = 1;
  // B = 30 * 10^(128/128) = 300 Hz; power 100 gives r = 1.
  const auto m = padmagnitudes(o, 300.0f);
  for (int i = 1; i <= 125; ++i) EXPECT_NEAR(m[i - 1], m[0], 1e-6) << i;
  EXPECT_EQ(m[125], 0.0f);
  EXPECT_EQ(m[126], 0.0f);
}

TEST(OscilGenAdaptive, StretchMovesHarmonics) {
  Osc o(256);
  o.osc.padowned = 1;
  o.osc.Phmag[0] = 64;
  o.osc.Phmag[3] = 127;  // harmonic 4
  o.osc.Padaptiveharmonics = 1;
  // An octave above B the spectrum is compressed by 2: harmonic 4 to 2.
  auto m = padmagnitudes(o, 600.0f);
  EXPECT_NEAR(m[1], 1.0, 1e-6);
  for (int i = 0; i < 127; ++i)
    if (i != 1) {
      EXPECT_EQ(m[i], 0.0f) << i;
    }
  // An octave below it is stretched by 2 with linear interpolation: 8 and
  // half of it on 7 and 9.
  m = padmagnitudes(o, 150.0f);
  const double e = std::sqrt(1.5);
  EXPECT_NEAR(m[7], 1.0 / e, 1e-6);
  EXPECT_NEAR(m[6], 0.5 / e, 1e-6);
  EXPECT_NEAR(m[8], 0.5 / e, 1e-6);
  // Without adaptive harmonics the frequency changes nothing.
  o.osc.Padaptiveharmonics = 0;
  m = padmagnitudes(o, 150.0f);
  EXPECT_NEAR(m[3], 1.0, 1e-6);
}

TEST(OscilGenAdaptive, PostProcessingTypes) {
  // The moved share s = 1 - 0.5^1.5 of every harmonic: kept by some
  // harmonics, or handed to a multiple, by type.
  const double s = 1.0 - std::pow(0.5, 1.5);
  Osc o(256);
  o.osc.padowned = 1;
  setflat(o.osc);

  struct Case {
    int type;
    int harmonic;  // 1-based
    double level;  // relative to a harmonic that keeps everything
  };
  // Type 1 stretches only; type 2 keeps the odd harmonics; odd types from 3
  // keep the multiples of (t-3)/2 + 2.
  const Case flat[] = {{1, 2, 1.0},     {2, 2, 1.0 - s}, {2, 3, 1.0},     {3, 2, 1.0},
                       {3, 3, 1.0 - s}, {5, 3, 1.0},     {5, 4, 1.0 - s}, {5, 6, 1.0}};
  for (const Case &c : flat) {
    o.osc.Padaptiveharmonics = c.type;
    const auto m = padmagnitudes(o, 300.0f);
    const int full = c.type == 1 || c.type == 2 ? 1 : (c.type - 3) / 2 + 2;
    EXPECT_NEAR(m[c.harmonic - 1] / m[full - 1], c.level, 1e-6) << c.type << " " << c.harmonic;
  }

  // Even types from 4 move the share of harmonic h to h * n: with harmonic 1
  // alone, type 4 (n = 2) puts s of it on harmonic 2, type 6 (n = 3) on 3.
  for (int h = 1; h < 127; ++h) o.osc.Phmag[h] = 64;
  o.osc.rebuild();  // the harmonic bytes alone do not trigger one
  for (int type : {4, 6}) {
    o.osc.Padaptiveharmonics = type;
    const auto m = padmagnitudes(o, 300.0f);
    const int n = (type - 3) / 2 + 2;
    EXPECT_NEAR(m[n - 1] / m[0], s / (1.0 - s), 1e-5) << type;
    for (int i = 1; i < 127; ++i)
      if (i != n - 1) {
        EXPECT_EQ(m[i], 0.0f) << type << " " << i;
      }
  }
}

// ---- rand() sequence and start position ------------------------------------

TEST(OscilGenRand, DrawSequencePinned) {
  struct Case {
    int rnd, amptype, padowned;
    float freq;
  };
  const Case cases[] = {
      {64, 0, 0, 440.0f},    {100, 0, 0, 440.0f}, {127, 1, 0, 440.0f}, {100, 2, 0, 1000.0f},
      {64, 1, 0, 0.0f},      {100, 1, 0, 0.0f},   {100, 1, 0, -1.0f},  {100, 1, 0, 0.05f},
      {100, 2, 0, 30000.0f}, {20, 1, 0, 440.0f},  {127, 1, 1, 440.0f}, {64, 2, 1, 0.0f},
  };
  const int n = 256;
  for (const Case &c : cases) {
    Osc o(n);
    o.osc.Prand = c.rnd;
    o.osc.Pamprandtype = c.amptype;
    o.osc.padowned = c.padowned;
    o.osc.setseed(77);
    o.render(440.0f);  // a first render, so the rebuild is behind us

    const unsigned int seed = 4242;
    std::srand(seed);
    int draws = 1;
    if (c.rnd > 64 && c.freq >= 0 && !c.padowned) draws += bandlimit(n, c.freq, false) - 2;
    for (int i = 0; i < draws; ++i) std::rand();
    if (c.freq > 0.1f && !c.padowned) {
      const unsigned int r0 = std::rand();
      std::srand(r0 + 1u);
    }
    const int expected = std::rand();

    std::srand(seed);
    o.render(c.freq);
    EXPECT_EQ(std::rand(), expected)
        << "rand " << c.rnd << " amp " << c.amptype << " pad " << c.padowned << " f " << c.freq;
  }
}

TEST(OscilGenRegression, ReseedFromRandMaxIsUnsigned) {
  // After srand(21718) the 29101st draw is RAND_MAX (glibc). With phase
  // randomness at n = 29101 that draw is the one the render reseeds from, so
  // r0 + 1 must be taken unsigned: 2^31, not a signed overflow.
  std::srand(21718);
  for (int i = 1; i < 29101; ++i) std::rand();
  if (std::rand() != RAND_MAX) GTEST_SKIP() << "another C library's rand()";
  std::srand(2147483648u);
  const int expected = std::rand();

  Osc o(65536);
  o.osc.Prand = 100;
  o.osc.Pamprandtype = 1;
  const float freq = static_cast<float>(22050.0 / 29099.5);
  ASSERT_EQ(bandlimit(65536, freq, false), 29101);
  o.render(440.0f);
  std::srand(21718);
  o.render(freq);
  EXPECT_EQ(std::rand(), expected);
}

TEST(OscilGenRand, SameSeedSameAmplitudePattern) {
  for (int type : {1, 2}) {
    Osc o(256);
    for (int h = 0; h < 20; ++h) o.osc.Phmag[h] = 127;
    o.osc.Pamprandtype = type;
    o.osc.Pamprandpower = 90;
    o.osc.setseed(99);
    std::srand(1);
    const auto a = o.render(440.0f);
    std::srand(2);
    const auto b = o.render(440.0f);
    EXPECT_EQ(a, b) << type;
    o.osc.setseed(100);
    EXPECT_NE(o.render(440.0f), a) << type;
    // Phase randomness draws from the unseeded sequence.
    o.osc.setseed(99);
    o.osc.Prand = 100;
    std::srand(1);
    const auto c = o.render(440.0f);
    std::srand(2);
    EXPECT_NE(o.render(440.0f), c) << type;
  }
}

TEST(OscilGenRegression, StartPositionInRangeForLargeTables) {
  // Always in 0..N-1, also where N passes the 16-bit range (65536, 131072).
  for (int n : {256, 1024, 65536, 131072}) {
    Osc o(n);
    int above16bit = 0;
    for (int rnd : {0, 1, 32, 63, 64, 100}) {
      o.osc.Prand = rnd;
      for (unsigned int seed : {1u, 7u, 12345u, 99999u, 31337u}) {
        std::srand(seed);
        const int u0 = std::rand();
        int expected = 0;
        if (rnd < 64) {
          const double x = (2.0 * u0 / 2147483648.0 - 1.0) * n * (rnd - 64) / 64.0;
          expected = (static_cast<int>(x) + 2 * n) % n;
        }
        std::srand(seed);
        int start = -1;
        o.render(440.0f, 0, &start);
        EXPECT_EQ(start, expected) << "N " << n << " rand " << rnd << " seed " << seed;
        EXPECT_GE(start, 0);
        EXPECT_LT(start, n);
        above16bit += start > 32767;
      }
    }
    if (n >= 65536) {
      EXPECT_GT(above16bit, 0) << n;
    }
  }
}

// ---- Mended faults --------------------------------------------------------

TEST(OscilGenRegression, UseResonanceWithoutResonanceObject) {
  Osc plain(256);
  Osc asked(256);
  for (Osc *o : {&plain, &asked}) {
    o->osc.Phmag[4] = 100;
    o->osc.Phmag[9] = 30;
  }
  EXPECT_EQ(asked.render(440.0f, 1), plain.render(440.0f, 0));

  // With a resonance, the same request changes the sound.
  Resonance res;
  res.Penabled = 1;
  for (int i = 0; i < N_RES_POINTS; ++i) res.Prespoints[i] = i / 2;
  Osc coloured(256, &res);
  coloured.osc.Phmag[4] = 100;
  coloured.osc.Phmag[9] = 30;
  EXPECT_NE(coloured.render(440.0f, 1), plain.render(440.0f, 0));
  EXPECT_EQ(coloured.render(440.0f, 0), plain.render(440.0f, 0));
}

TEST(OscilGenRegression, MagnitudesWriteEveryElementTheyRead) {
  for (int adaptive : {0, 1, 2, 4}) {
    Osc o(256);
    o.osc.Phmag[1] = 127;
    o.osc.Padaptiveharmonics = adaptive;
    o.osc.rebuild();
    std::vector<float> out(10, std::nanf(""));
    o.osc.magnitudes(10, out.data(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isfinite(out[i])) << adaptive << " " << i;
    if (adaptive == 0) {
      EXPECT_NEAR(out[0], 63.0 / 128.0, 1e-6);
      EXPECT_NEAR(out[1], 63.0 / 128.0, 1e-6);
      EXPECT_EQ(out[9], 0.0f);
    }
  }
}

TEST(OscilGenRegression, FilterKeyUsesAllFourBytes) {
  // With "filter_before_wave_shaping" 200 the key passes 2^31; a change of
  // the low byte must still be seen, and rebuild the spectrum.
  Osc o(256);
  setflat(o.osc);
  o.osc.Pfilterbeforews = 200;
  o.osc.Pfiltertype = 1;
  o.osc.Pfilterpar2 = 127;
  o.osc.Pfilterpar1 = 100;
  o.render(100.0f);
  o.osc.Pfilterpar1 = 20;
  const auto changed = o.render(100.0f);

  Osc fresh(256);
  setflat(fresh.osc);
  fresh.osc.Pfilterbeforews = 200;
  fresh.osc.Pfiltertype = 1;
  fresh.osc.Pfilterpar2 = 127;
  fresh.osc.Pfilterpar1 = 20;
  EXPECT_EQ(changed, fresh.render(100.0f));
}

TEST(OscilGenRegression, UsesTheTransformItIsGiven) {
  // Two oscillators sharing one transform sound as one with a transform of its own.
  Globals g(256);
  RealFFT shared(256), own(256);
  OscilGen a(&shared, nullptr), b(&shared, nullptr), c(&own, nullptr);
  for (OscilGen *o : {&a, &b, &c}) {
    o->Phmag[6] = 100;
    o->Pwaveshapingfunction = 3;
    o->Pfiltertype = 2;
  }
  b.Phmag[2] = 20;
  std::vector<float> wa(256), wb(256), wc(256);
  a.render(wa.data(), 440.0f, 0);
  b.render(wb.data(), 440.0f, 0);
  c.render(wc.data(), 440.0f, 0);
  EXPECT_EQ(wa, wc);
  EXPECT_NE(wa, wb);
}

// ---- Editing --------------------------------------------------------------

TEST(OscilGenEditing, ToSinesGivesBackTheBytes) {
  Osc o(1024);
  o.osc.Phmag[2] = 96;
  o.osc.Phphase[2] = 40;
  o.osc.Phmag[4] = 80;
  o.osc.Phphase[4] = 100;
  o.render(440.0f);
  o.osc.tosines();
  // The strongest harmonic takes 128, one above the stored range.
  EXPECT_EQ(o.osc.Phmag[0], 128);
  EXPECT_EQ(o.osc.Phphase[0], 64);
  EXPECT_EQ(o.osc.Phmag[2], 96);
  EXPECT_NEAR(o.osc.Phphase[2], 40, 1);
  EXPECT_EQ(o.osc.Phmag[4], 80);
  EXPECT_NEAR(o.osc.Phphase[4], 100, 1);
  for (int h : {1, 3, 5, 100, 126}) {
    EXPECT_EQ(o.osc.Phmag[h], 64) << h;
    EXPECT_EQ(o.osc.Phphase[h], 64) << h;
  }
}

// ---- XML --------------------------------------------------------------------

std::string savedoc(OscilGen &osc, const TempDir &dir, const std::string &name) {
  XMLtree xml;
  xml.beginbranch("OSCIL");
  osc.writeXML(&xml);
  xml.endbranch();
  char *text = xml.writeXMLstring();
  const std::string path = dir.file(name);
  if (text != nullptr) {
    testsupport::writefile(path, text);
    std::free(text);
  }
  return path;
}

std::string xpath(const std::string &file, const std::string &expression) {
  std::string out =
      run("xmllint --xpath " + shellquote(expression) + " " + shellquote(file) + " 2>/dev/null")
          .output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void loaddoc(OscilGen &osc, const std::string &body) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><OSCIL>" +
                           body + "</OSCIL></Tessarovine-data>\n";
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("OSCIL"), 1);
  osc.readXML(&xml);
  xml.exitbranch();
}

const char *const kKeys[] = {"harmonic_mag_type",
                             "base_function",
                             "base_function_par",
                             "base_function_modulation",
                             "base_function_modulation_par1",
                             "base_function_modulation_par2",
                             "base_function_modulation_par3",
                             "modulation",
                             "modulation_par1",
                             "modulation_par2",
                             "modulation_par3",
                             "wave_shaping",
                             "wave_shaping_function",
                             "filter_type",
                             "filter_par1",
                             "filter_par2",
                             "filter_before_wave_shaping",
                             "spectrum_adjust_type",
                             "spectrum_adjust_par",
                             "rand",
                             "amp_rand_type",
                             "amp_rand_power",
                             "harmonic_shift",
                             "harmonic_shift_first",
                             "adaptive_harmonics",
                             "adaptive_harmonics_base_frequency",
                             "adaptive_harmonics_power"};
const char *const kDefaults[] = {"0",  "0",  "64", "0",  "64", "64", "32", "0",   "64",
                                 "64", "32", "64", "0",  "0",  "64", "64", "0",   "0",
                                 "64", "64", "0",  "64", "0",  "no", "0",  "128", "100"};

TEST(OscilGenXML, DefaultKeysByXPath) {
  TempDir dir;
  Osc o(256);
  const std::string path = savedoc(o.osc, dir, "osc.xml");
  const std::string base = "/Tessarovine-data/OSCIL/";
  EXPECT_EQ(xpath(path, "count(" + base + "*)"), "28");
  EXPECT_EQ(xpath(path, "count(" + base + "par)"), "26");
  for (int i = 0; i < 27; ++i) {
    const std::string pos = std::to_string(i + 1);
    const std::string kind = i == 23 ? "par_bool" : "par";
    EXPECT_EQ(xpath(path, "name(" + base + "*[" + pos + "])"), kind) << kKeys[i];
    EXPECT_EQ(xpath(path, "string(" + base + "*[" + pos + "]/@name)"), kKeys[i]);
    EXPECT_EQ(xpath(path, "string(" + base + "*[" + pos + "]/@value)"), kDefaults[i]) << kKeys[i];
  }
  EXPECT_EQ(xpath(path, "name(" + base + "*[28])"), "HARMONICS");
  EXPECT_EQ(xpath(path, "count(" + base + "HARMONICS/*)"), "1");
  const std::string h = base + "HARMONICS/HARMONIC[@id='1']/";
  EXPECT_EQ(xpath(path, "string(" + h + "par[1]/@name)"), "mag");
  EXPECT_EQ(xpath(path, "string(" + h + "par[1]/@value)"), "127");
  EXPECT_EQ(xpath(path, "string(" + h + "par[2]/@name)"), "phase");
  EXPECT_EQ(xpath(path, "string(" + h + "par[2]/@value)"), "64");
  EXPECT_EQ(xpath(path, "count(//BASE_FUNCTION)"), "0");
}

TEST(OscilGenXML, ReadClampsAndKeepsMissingKeys) {
  Osc o(256);
  o.osc.Pfilterpar1 = 33;
  o.osc.Phmag[5] = 90;
  loaddoc(o.osc,
          "<par name=\"harmonic_shift\" value=\"100\"/>"
          "<par name=\"adaptive_harmonics_power\" value=\"250\"/>"
          "<par name=\"adaptive_harmonics_base_frequency\" value=\"300\"/>"
          "<par name=\"adaptive_harmonics\" value=\"-3\"/>"
          "<par name=\"rand\" value=\"200\"/>"
          "<par_bool name=\"harmonic_shift_first\" value=\"yes\"/>"
          "<HARMONICS><HARMONIC id=\"3\"><par name=\"mag\" value=\"300\"/></HARMONIC></HARMONICS>");
  EXPECT_EQ(o.osc.Pharmonicshift, 64);
  EXPECT_EQ(o.osc.Padaptiveharmonicspower, 200);
  EXPECT_EQ(o.osc.Padaptiveharmonicsbasefreq, 255);
  EXPECT_EQ(o.osc.Padaptiveharmonics, 0);
  EXPECT_EQ(o.osc.Prand, 127);
  EXPECT_EQ(o.osc.Pharmonicshiftfirst, 1);
  EXPECT_EQ(o.osc.Pfilterpar1, 33);  // missing: unchanged
  EXPECT_EQ(o.osc.Phmag[2], 127);
  EXPECT_EQ(o.osc.Phphase[2], 64);
  EXPECT_EQ(o.osc.Phmag[0], 64);  // HARMONICS present without harmonic 1: off
  EXPECT_EQ(o.osc.Phmag[5], 90);  // not named: kept

  loaddoc(o.osc, "<par name=\"harmonic_shift\" value=\"-100\"/>");
  EXPECT_EQ(o.osc.Pharmonicshift, -64);
  EXPECT_EQ(o.osc.Phmag[0], 64);  // no HARMONICS: all kept
  EXPECT_EQ(o.osc.Phmag[2], 127);

  o.osc.Phmag[0] = 127;
  loaddoc(o.osc, "");
  EXPECT_EQ(o.osc.Phmag[0], 127);
}

TEST(OscilGenXML, WrittenHarmonicsComeBack) {
  TempDir dir;
  Osc a(256), b(256);
  a.osc.Phmag[0] = 64;
  a.osc.Phmag[2] = 10;
  a.osc.Phphase[2] = 99;
  a.osc.Phphase[127] = 1;  // phase alone is written too
  a.osc.Pbasefunction = 3;
  a.osc.Pbasefuncpar = 20;
  a.osc.Pfilterbeforews = 1;
  a.osc.Pharmonicshift = -7;
  const auto wa = a.render(440.0f);
  const std::string path = savedoc(a.osc, dir, "a.xml");
  EXPECT_EQ(xpath(path, "count(//HARMONIC)"), "2");
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLfile(path), 0);
  ASSERT_EQ(xml.enterbranch("OSCIL"), 1);
  b.osc.readXML(&xml);
  xml.exitbranch();
  for (int h = 0; h < MAX_AD_HARMONICS; ++h) {
    EXPECT_EQ(b.osc.Phmag[h], a.osc.Phmag[h]) << h;
    EXPECT_EQ(b.osc.Phphase[h], a.osc.Phphase[h]) << h;
  }
  EXPECT_EQ(b.osc.Pharmonicshift, -7);
  EXPECT_EQ(b.render(440.0f), wa);
}

const char *const kUserBase =
    "<par name=\"base_function\" value=\"127\"/>"
    "<BASE_FUNCTION>"
    "<BF_HARMONIC id=\"2\"><par_real name=\"cos\" value=\"1\"/><par_real name=\"sin\" value=\"0\"/>"
    "</BF_HARMONIC>"
    "<BF_HARMONIC id=\"3\"><par_real name=\"cos\" value=\"0\"/>"
    "<par_real name=\"sin\" value=\"-0.5\"/></BF_HARMONIC>"
    "<BF_HARMONIC id=\"7\"><par_real name=\"sin\" value=\"0.125\"/></BF_HARMONIC>"
    "<BF_HARMONIC id=\"9\"><par_real name=\"cos\" value=\"0.3\"/>"
    "<par_real name=\"sin\" value=\"-1e-05\"/></BF_HARMONIC>"
    "</BASE_FUNCTION>";

TEST(OscilGenRegression, ReadingUserBaseFunctionDropsTheSine) {
  // Read over a fresh oscillator, whose base step leaves the sine in entry 1:
  // a function stored without a fundamental must come back without one.
  Osc o(256);
  loaddoc(o.osc, kUserBase);
  std::vector<float> base(128);
  o.osc.magnitudes(128, base.data(), 1);
  EXPECT_EQ(base[0], 0.0f);
  EXPECT_FLOAT_EQ(base[1], 1.0f);
  EXPECT_FLOAT_EQ(base[2], 0.5f);
  EXPECT_FLOAT_EQ(base[6], 0.125f);
  EXPECT_NEAR(base[8], std::hypot(0.3, 1e-5), 1e-7);
  for (int i : {3, 4, 5, 7, 9, 100}) EXPECT_EQ(base[i], 0.0f) << i;

  // The sound: harmonic 1 over that base is harmonics 2, 3, 7, 9 in those ratios.
  Bins b;
  ASSERT_NO_FATAL_FAILURE(numpyrfft(o.render(100.0f), &b));
  EXPECT_LT(b.mag(1), 1e-5 * b.mag(2));
  EXPECT_NEAR(b.mag(3) / b.mag(2), 0.5, 1e-5);
  EXPECT_NEAR(b.mag(7) / b.mag(2), 0.125, 1e-5);
}

TEST(OscilGenXML, UserBaseFunctionRoundTripsExactly) {
  TempDir dir;
  Osc a(256);
  loaddoc(a.osc, kUserBase);
  const std::string first = savedoc(a.osc, dir, "first.xml");
  const std::string bf = "/Tessarovine-data/OSCIL/BASE_FUNCTION/";
  EXPECT_EQ(xpath(first, "count(" + bf + "BF_HARMONIC)"), "4");
  EXPECT_EQ(xpath(first, "string(" + bf + "BF_HARMONIC[@id='7']/par_real[@name='cos']/@value)"),
            "0");  // missing on reading: 0
  EXPECT_EQ(xpath(first, "string(" + bf + "BF_HARMONIC[@id='9']/par_real[@name='sin']/@value)"),
            "-1e-05");

  Osc b(256);
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLfile(first), 0);
  ASSERT_EQ(xml.enterbranch("OSCIL"), 1);
  b.osc.readXML(&xml);
  xml.exitbranch();
  const std::string second = savedoc(b.osc, dir, "second.xml");
  EXPECT_EQ(testsupport::readfile(second), testsupport::readfile(first));
  EXPECT_EQ(b.render(100.0f), a.render(100.0f));
}

}  // namespace

namespace {

// Amplitude of harmonic k of one period, by a direct DFT in double.
double harmonicamplitude(const std::vector<float> &x, int k) {
  const int n = static_cast<int>(x.size());
  double re = 0.0, im = 0.0;
  for (int j = 0; j < n; ++j) {
    const double a = 2.0 * kPi * ((static_cast<long long>(j) * k) % n) / n;
    re += x[j] * std::cos(a);
    im -= x[j] * std::sin(a);
  }
  return 2.0 * std::hypot(re, im) / n;
}

}  // namespace

// A file read into a fresh oscillator whose filter and spectrum-adjust keys
// both came out 0 used to render the spectrum prepared from the defaults:
// harmonic 2 of the file was silent.
TEST(OscilGenRegression, ReadingAFileAlwaysRebuilds) {
  // Two equal harmonics after the unit-energy normalisation and the 0.25 output scale.
  const double equal = 2.0 * 0.25 / std::sqrt(2.0);
  for (int par1 : {0, 1}) {  // filter type 0: the byte has no effect on the sound
    TempDir dir;
    Osc a(256);
    a.osc.Phmag[1] = 127;
    a.osc.Pfilterpar1 = par1;
    a.osc.Pfilterpar2 = 0;
    a.osc.Psapar = 0;
    a.osc.rebuild();  // the harmonic byte alone is not tracked
    const auto expected = a.render(220.0f);
    const std::string path = savedoc(a.osc, dir, "osc.xml");
    XMLtree xml;
    ASSERT_EQ(xml.loadXMLfile(path), 0);
    ASSERT_EQ(xml.enterbranch("OSCIL"), 1);
    Osc b(256);
    b.osc.readXML(&xml);
    xml.exitbranch();
    const auto wave = b.render(220.0f);
    EXPECT_NEAR(harmonicamplitude(wave, 1), equal, 1e-5) << "filter_par1 " << par1;
    EXPECT_NEAR(harmonicamplitude(wave, 2), equal, 1e-5) << "filter_par1 " << par1;
    EXPECT_EQ(wave, expected) << "filter_par1 " << par1;
  }
}

// A render after a settings change rebuilds the spectrum, and a note start
// on the audio thread gets there: every stage works in memory allocated with
// the oscillator.
TEST(OscilGenRender, RebuildAfterASettingChangeAllocatesNothing) {
  for (int n : {256, 1024}) {
    Osc o(n);
    std::vector<float> out(n);
    o.osc.render(out.data(), 440.0f, 0);
    struct Change {
      const char *what;
      void (*apply)(OscilGen &);
    };
    const Change changes[] = {
        {"modulation", [](OscilGen &g) { g.Pmodulation = 1; }},
        {"modulation type 3", [](OscilGen &g) { g.Pmodulation = 3; }},
        {"base function", [](OscilGen &g) { g.Pbasefunction = 3; }},
        {"base function warp", [](OscilGen &g) { g.Pbasefuncmodulation = 2; }},
        {"waveshaping", [](OscilGen &g) { g.Pwaveshapingfunction = 5; }},
        {"filter", [](OscilGen &g) { g.Pfiltertype = 4; }},
        {"spectrum adjustment", [](OscilGen &g) { g.Psatype = 1; }},
        {"harmonic shift", [](OscilGen &g) { g.Pharmonicshift = 3; }},
        {"adaptive harmonics", [](OscilGen &g) { g.Padaptiveharmonics = 4; }},
    };
    for (const Change &c : changes) {
      c.apply(o.osc);
      if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation hooks in this build";
      o.osc.render(out.data(), 440.0f, 0);
      EXPECT_EQ(testsupport::stopallocationcount(), 0) << c.what << ", N " << n;
    }
  }
}
