// The resonance curve: band geometry, gains, spectra, control factors, editing and XML.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/RealFFT.h"
#include "core/XMLtree.h"
#include "params/Resonance.h"
#include "support/TestSupport.h"

namespace {

using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;

// Band edges of the stored bytes, from the definitions.
double centre(int byte) {
  // Byte 127 gives 10000 Hz and byte 0 gives 100 Hz, two decades on a logarithmic scale. The
  // default 64 gives about 1018.3 Hz.
  return 10000.0 * std::pow(10.0, -2.0 * (1.0 - byte / 127.0));
}
double octaves(int byte) {
  // Runs from 0.25 octaves at byte 0 to 10.25 at byte 127; the default 64 gives about 5.29.
  return 0.25 + 10.0 * byte / 127.0;
}
double loweredge(int cbyte, int obyte) {
  // The centre is the middle in octaves, so the edge lies half the span below it. For the default
  // bytes that is 1018.3 / 2^2.64, about 162.8 Hz, and the upper edge is near 6368 Hz.
  return centre(cbyte) / std::pow(2.0, octaves(obyte) / 2.0);
}
// Frequency at position x (0..1) of the default band.
double bandfreq(double x) {
  // Positions outside 0..1 work too: callers pass -0.2 and 1.5 to get frequencies below and above
  // the band.
  return loweredge(64, 64) * std::pow(2.0, octaves(64) * x);
}
// Gain of a point value with the curve's top and depth.
double pointgain(double value, double top, int maxdb) {
  // A point equal to the top has gain 1. With top 99 and a depth of 40 dB, a point at 0 lies 99 /
  // 127 * 40, about 31.2 dB, below that.
  return std::pow(10.0, (value - top) / 127.0 * maxdb / 20.0);
}

TEST(Resonance, Defaults) {
  Resonance r;
  EXPECT_STREQ(r.presettype, "Presonance");
  EXPECT_EQ(r.Penabled, 0);
  EXPECT_EQ(r.PmaxdB, 20);
  EXPECT_EQ(r.Pcenterfreq, 64);
  EXPECT_EQ(r.Poctavesfreq, 64);
  EXPECT_EQ(r.Pprotectthefundamental, 0);
  for (int i = 0; i < N_RES_POINTS; ++i) ASSERT_EQ(r.Prespoints[i], 64);
  // Both factors are moved away from 1 first, so the checks after setdefaults cannot pass just
  // because the constructor set them.
  r.setcontrolfactor(77, 3.0f);
  r.setcontrolfactor(78, 0.5f);
  r.setdefaults();
  EXPECT_EQ(r.centrecontrol, 1.0f);
  EXPECT_EQ(r.bandwidthcontrol, 1.0f);
}

TEST(Resonance, BandGeometry) {
  Resonance r;
  struct Case {
    int c, o;
  };
  // Both byte extremes, the defaults, and a pair where centre and width differ, so that swapping
  // the two bytes would show.
  for (const Case k : {Case{0, 0}, Case{64, 64}, Case{127, 127}, Case{30, 100}}) {
    r.Pcenterfreq = k.c;
    r.Poctavesfreq = k.o;
    EXPECT_NEAR(r.centrefreq(), centre(k.c), 1e-6 * centre(k.c));
    EXPECT_NEAR(r.octavespan(), octaves(k.o), 1e-6);
    const double low = loweredge(k.c, k.o), high = low * std::pow(2.0, octaves(k.o));
    EXPECT_NEAR(r.freqatposition(0.0f), low, 1e-5 * low);
    EXPECT_NEAR(r.freqatposition(1.0f), high, 1e-5 * high);
    // Position is linear in octaves, so the middle of the band is the centre frequency and not the
    // mean of the two edges.
    EXPECT_NEAR(r.freqatposition(0.5f), centre(k.c), 1e-5 * centre(k.c));
    EXPECT_EQ(r.freqatposition(3.0f), r.freqatposition(1.0f));  // only above 1 is limited
    EXPECT_LT(r.freqatposition(-1.0f), r.freqatposition(0.0f));
    EXPECT_NEAR(r.positionoffreq(r.freqatposition(0.3f)), 0.3, 1e-5);
    // Half the lower edge is one octave below it, so its position is minus one octave over the
    // span: about -0.189 for width byte 64. Positions are not cut off at 0 here.
    EXPECT_NEAR(r.positionoffreq(low / 2.0), -1.0 / octaves(k.o), 1e-5);
  }
  r.Pcenterfreq = 0;
  EXPECT_NEAR(r.centrefreq(), 100.0, 1e-4);
  r.Pcenterfreq = 127;
  EXPECT_NEAR(r.centrefreq(), 10000.0, 1e-2);
}

TEST(Resonance, FlatCurvesAreUnity) {
  Resonance r;
  // Gain is measured from the highest point of the curve. When all points are equal, each of them
  // is the top, and the level itself does not matter.
  for (int level : {64, 0 + 30, 127}) {
    for (int i = 0; i < N_RES_POINTS; ++i) r.Prespoints[i] = level;
    for (double f : {20.0, 300.0, 1018.0, 5000.0, 30000.0}) EXPECT_FLOAT_EQ(r.gainatfreq(f), 1.0f);
  }
  // All zeros: the top is taken as 1, so every gain is 10^(-max_db/2540).
  for (int i = 0; i < N_RES_POINTS; ++i) r.Prespoints[i] = 0;
  // The point lies 1 below that top: 10^(-20/2540) is about 0.982 and 10^(-127/2540) about 0.891.
  for (int maxdb : {20, 127}) {
    r.PmaxdB = maxdb;
    for (double f : {20.0, 1018.0, 30000.0})
      EXPECT_NEAR(r.gainatfreq(f), std::pow(10.0, -maxdb / 2540.0), 1e-6);
  }
}

TEST(Resonance, GainFollowsTheCurve) {
  Resonance r;
  r.PmaxdB = 40;
  // 7 and 100 have no common factor, so the values run through 0..99 within the first 100 points
  // and the top of 99 is reached.
  for (int i = 0; i < N_RES_POINTS; ++i) r.Prespoints[i] = (i * 7) % 100;  // top 99
  const double top = 99;
  // At position k/256 the gain is point k's; half-way it is the mean of two points.
  for (int k : {0, 1, 17, 100, 200, 254}) {
    // Scales the tolerance, since the gains of this curve span more than 30 dB.
    const double at = pointgain(r.Prespoints[k], top, 40);
    // The small step past k keeps rounding from landing in the cell before it; the expected value
    // carries the same 0.1 percent of the next point.
    EXPECT_NEAR(r.gainatfreq(bandfreq((k + 0.001) / 256.0)),
                pointgain(r.Prespoints[k] * 0.999 + r.Prespoints[k + 1] * 0.001, top, 40),
                1e-3 * at)
        << k;
    // Interpolation works on the point values before the conversion from decibels, so the mean
    // goes through pointgain. Points 7 and 14 give 10.5, which is not the mean of their two gains.
    const double mid = (r.Prespoints[k] + r.Prespoints[k + 1]) / 2.0;
    EXPECT_NEAR(r.gainatfreq(bandfreq((k + 0.5) / 256.0)), pointgain(mid, top, 40), 1e-3 * at) << k;
  }
  // Below the band point 0, above it point 255 (and the last cell too).
  for (double f : {1.0, 50.0, bandfreq(-0.2)})
    EXPECT_NEAR(r.gainatfreq(f), pointgain(r.Prespoints[0], top, 40), 1e-6) << f;
  // The cell after point 255 has no right-hand neighbour to interpolate towards, so position 255.5
  // / 256 already has that point's plain gain.
  for (double f : {bandfreq(255.5 / 256.0), bandfreq(1.5), 1e6})
    EXPECT_NEAR(r.gainatfreq(f), pointgain(r.Prespoints[255], top, 40), 1e-6) << f;
}

// A spectrum with entries 0..n-1 at known values.
struct Spectrum {
  // The arrays are allocated here and released by the destructor. Each index gets its own pair of
  // values, so a shifted index or swapped arrays would show.
  explicit Spectrum(int n) : size(n) {
    newfreqarrays(f, n);
    for (int i = 0; i < n; ++i) {
      f.cosines[i] = 1.0f + i;
      f.sines[i] = -0.5f * i;
    }
  }
  ~Spectrum() { deletefreqarrays(f); }
  FreqArrays f;
  int size;
};

TEST(Resonance, DisabledLeavesSpectrumButGainStillApplies) {
  Resonance r;
  for (int i = 0; i < N_RES_POINTS; ++i) r.Prespoints[i] = i / 2;
  Spectrum s(64);
  r.applytospectrum(64, s.f, 220.0f);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(s.f.cosines[i], 1.0f + i);
    EXPECT_EQ(s.f.sines[i], -0.5f * i);
  }
  // gainatfreq does not look at Penabled; only applytospectrum does. 300 Hz falls near point 42,
  // whose value 21 against a top of 127 gives a gain of about 0.15.
  EXPECT_LT(r.gainatfreq(300.0f), 0.5f);
}

TEST(Resonance, ApplyScalesEachHarmonicByItsGain) {
  for (int protect : {0, 1}) {
    Resonance r;
    r.Penabled = 1;
    r.Pprotectthefundamental = protect;
    // A curve falling from 127 to 0. At 300 Hz the value is 106, a gain of about 0.68, so the
    // first harmonic visibly differs between the protected and the unprotected run.
    for (int i = 0; i < N_RES_POINTS; ++i) r.Prespoints[i] = 127 - i / 2;
    Spectrum s(64);
    // The count of 40 is smaller than the 64 entries, so the loop below can check that entries 40
    // to 63 keep their values.
    r.applytospectrum(40, s.f, 300.0f);
    EXPECT_EQ(s.f.cosines[0], 1.0f);  // the constant term is never touched
    for (int i = 1; i < 64; ++i) {
      float g = i < 40 ? r.gainatfreq(300.0f * i) : 1.0f;
      // Protection exempts harmonic 1 alone; the others still follow the curve.
      if (i == 1 && protect) g = 1.0f;
      EXPECT_FLOAT_EQ(s.f.cosines[i], (1.0f + i) * g) << i;
      EXPECT_FLOAT_EQ(s.f.sines[i], -0.5f * i * g) << i;
    }
    EXPECT_LT(r.gainatfreq(600.0f), 0.9f);  // harmonic 2 is scaled in both cases
  }
}

TEST(Resonance, ControlFactorsMoveAndStretchTheBand) {
  Resonance r;
  for (int i = 0; i < N_RES_POINTS; ++i) r.Prespoints[i] = (i * 13) % 128;
  std::vector<float> before;
  // 150 Hz lies below the default band and 9000 Hz above it, so the flat ends have to move along
  // with the curve as well.
  const double freqs[] = {150.0, 400.0, 1000.0, 3333.0, 9000.0};
  for (double f : freqs) before.push_back(r.gainatfreq(f));
  // Controller 77 multiplies the lower edge: the curve moves up an octave.
  r.setcontrolfactor(77, 2.0f);
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(r.gainatfreq(2.0 * freqs[i]), before[i], 1e-3 * before[i]) << freqs[i];
  // Controller 78 (or any other number) stretches the width up from the lower edge.
  r.setcontrolfactor(77, 1.0f);
  r.setcontrolfactor(78, 2.0f);
  const double low = loweredge(64, 64);
  for (int i = 0; i < 5; ++i) {
    // The distance from the lower edge doubles in octaves, which squares the frequency ratio: the
    // gain once found at 1000 Hz is now at about 6141 Hz. The edge itself stays put.
    const double stretched = low * std::pow(freqs[i] / low, 2.0);
    EXPECT_NEAR(r.gainatfreq(stretched), before[i], 1e-3 * before[i]) << freqs[i];
  }
  // Number 1 replaces the 2.0 that controller 78 left behind, which shows that the number is not
  // checked.
  r.setcontrolfactor(1, 1.0f);
  EXPECT_EQ(r.bandwidthcontrol, 1.0f);
}

TEST(ResonanceRegression, ControlFactorOutsideTheCurve) {
  // A NaN, zero, negative or huge factor gives positions that are NaN,
  // infinite or far outside the curve; they take point 0 (NaN or below) or
  // point 255 (at or past the end) instead of indexing outside the points.
  Resonance r;
  r.Penabled = 1;
  r.Prespoints[0] = 0;      // gain 0.1 at max_db 20
  r.Prespoints[255] = 127;  // gain 1
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const double low = loweredge(64, 64);
  struct Case {
    int controller;
    float value;
    double freq;
    double gain;
  };
  // With 77 at zero the lower edge drops to 0 Hz and 440 Hz lies past the end; a huge factor lifts
  // the edge far above it, so point 0 applies. With 78 at zero the band has no width: 440 Hz,
  // above the edge, takes point 255 and half the edge takes point 0.
  const Case cases[] = {
      {77, nan, 440.0, 0.1},   {77, -1.0f, 440.0, 0.1},  {77, 0.0f, 440.0, 1.0},
      {77, inf, 440.0, 0.1},   {77, 1e30f, 440.0, 0.1},  {77, 1e-30f, 440.0, 1.0},
      {78, nan, 440.0, 0.1},   {78, 0.0f, 440.0, 1.0},   {78, 0.0f, low / 2.0, 0.1},
      {78, -1.0f, 440.0, 0.1}, {78, 1e-30f, 440.0, 1.0}, {78, inf, 440.0, 0.1},
  };
  for (const Case &c : cases) {
    // Clears the factor of the previous case, but also the switch and the points, so those are set
    // again below.
    r.setdefaults();
    r.Penabled = 1;
    r.Prespoints[0] = 0;
    r.Prespoints[255] = 127;
    r.setcontrolfactor(c.controller, c.value);
    EXPECT_NEAR(r.gainatfreq(c.freq), c.gain, 1e-6) << c.controller << " " << c.value;
    Spectrum s(32);
    // Sends the same factor through the spectrum path; a NaN or infinite gain would spread into
    // the entries.
    r.applytospectrum(32, s.f, 100.0f);
    for (int i = 1; i < 32; ++i) ASSERT_TRUE(std::isfinite(s.f.cosines[i])) << i;
  }
  // Non-positive frequencies as well.
  r.setdefaults();
  r.Prespoints[0] = 0;
  // The other points are still 64, so the top is 64 and the gain is 10^(-64/127), about 0.31.
  for (float f : {0.0f, -5.0f, nan}) EXPECT_NEAR(r.gainatfreq(f), pointgain(0, 64, 20), 1e-6);
}

TEST(Resonance, SetCurvePointChecksIndex) {
  Resonance r;
  // Just past the end, just before the start and far outside: the call must leave the whole curve
  // alone.
  r.setcurvepoint(256, 1);
  r.setcurvepoint(-1, 1);
  r.setcurvepoint(1 << 30, 1);
  for (int i = 0; i < N_RES_POINTS; ++i) ASSERT_EQ(r.Prespoints[i], 64);
  r.setcurvepoint(255, 3);
  r.setcurvepoint(0, 4);
  EXPECT_EQ(r.Prespoints[255], 3);
  EXPECT_EQ(r.Prespoints[0], 4);
}

TEST(Resonance, SmoothFlatCurve) {
  // A flat curve stays flat forward; the backward pass adds 1 to every point but 0.
  Resonance r;
  for (int level : {50, 127}) {
    for (int i = 0; i < N_RES_POINTS; ++i) r.Prespoints[i] = level;
    r.smoothcurve();
    EXPECT_EQ(r.Prespoints[0], level);
    for (int i = 1; i < N_RES_POINTS; ++i) ASSERT_EQ(r.Prespoints[i], std::min(level + 1, 127));
  }
}

TEST(Resonance, FillGaps) {
  for (int type : {0, 1}) {
    Resonance r;
    r.Prespoints[0] = 10;
    r.Prespoints[100] = 110;  // 64 elsewhere counts as unset, point 255 as set
    r.fillgaps(type);
    // Type 0 eases with a half cosine, type 1 runs straight, and the result is truncated. A
    // quarter of the way from 10 to 110, type 1 gives 35 and type 0 gives 24.
    auto expected = [type](int y1, int y2, int j, int len) {
      // The position is held as a float while the blend runs in double; since the result is
      // truncated, a tiny rounding difference could change it by 1.
      float t = j / static_cast<float>(len);
      if (type == 0) t = (1.0 - std::cos(3.14159265358979323846 * t)) / 2.0;
      return static_cast<int>(y1 * (1.0 - t) + y2 * static_cast<double>(t));
    };
    for (int i = 0; i < 100; ++i) ASSERT_EQ(r.Prespoints[i], expected(10, 110, i, 100)) << i;
    for (int i = 100; i < 255; ++i)
      ASSERT_EQ(r.Prespoints[i], expected(110, 64, i - 100, 155)) << i;
    EXPECT_EQ(r.Prespoints[255], 64);
  }
}

TEST(Resonance, RandomCurveDraws) {
  // Type 2 takes a new level at every point: 1 + 256 * 3 draws.
  Resonance r;
  std::srand(5);
  // Skips the 769 draws the curve should use. If randomcurve uses exactly that many, the next
  // rand() gives the same number as here.
  for (int i = 0; i < 1 + 256 * 3; ++i) std::rand();
  const int expected = std::rand();
  std::srand(5);
  r.randomcurve(2);
  EXPECT_EQ(std::rand(), expected);
  for (int type : {0, 1, 2}) {
    r.randomcurve(type);
    for (int i = 0; i < N_RES_POINTS; ++i) ASSERT_LE(r.Prespoints[i], 127);
  }
}

// The caller gets only the path. A null text writes no file, so later queries return empty
// strings. The name depends on the flag, which keeps a compact and a full save of one test apart.
std::string saveresonance(Resonance &r, bool compact, const TempDir &dir) {
  XMLtree xml;
  xml.compact = compact;
  xml.beginbranch("RESONANCE");
  r.writeXML(&xml);
  xml.endbranch();
  char *text = xml.writeXMLstring();
  const std::string path = dir.file(compact ? "compact.xml" : "full.xml");
  if (text != nullptr) {
    testsupport::writefile(path, text);
    std::free(text);
  }
  return path;
}

// xmllint's errors are dropped, so a missing file or a bad expression shows up as an empty string.
// Trailing newlines go, so that results compare directly.
std::string xpath(const std::string &file, const std::string &expression) {
  std::string out =
      run("xmllint --xpath " + shellquote(expression) + " " + shellquote(file) + " 2>/dev/null")
          .output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ResonanceXML, KeysByXPath) {
  TempDir dir;
  Resonance r;
  r.Prespoints[7] = 99;
  const std::string base = "/Tessarovine-data/RESONANCE/";
  // Disabled and compact: only the flag.
  std::string path = saveresonance(r, true, dir);
  EXPECT_EQ(xpath(path, "count(" + base + "*)"), "1");
  EXPECT_EQ(xpath(path, "string(" + base + "par_bool[@name='enabled']/@value)"), "no");
  // Not compact: everything, in order.
  path = saveresonance(r, false, dir);
  EXPECT_EQ(xpath(path, "count(" + base + "*)"), std::to_string(6 + 256));
  const char *const names[] = {
      "enabled",         "max_db", "center_freq", "octaves_freq", "protect_fundamental_frequency",
      "resonance_points"};
  const char *const values[] = {"no", "20", "64", "64", "no", "256"};
  // XPath counts positions from 1, hence i + 1. The six settings come first, so children 7 to 262
  // are the points 0 to 255.
  for (int i = 0; i < 6; ++i) {
    const std::string at = base + "*[" + std::to_string(i + 1) + "]";
    EXPECT_EQ(xpath(path, "string(" + at + "/@name)"), names[i]);
    EXPECT_EQ(xpath(path, "string(" + at + "/@value)"), values[i]);
  }
  EXPECT_EQ(xpath(path, "string(" + base + "*[7]/@id)"), "0");
  EXPECT_EQ(xpath(path, "string(" + base + "RESPOINT[@id='7']/par[@name='val']/@value)"), "99");
  EXPECT_EQ(xpath(path, "string(" + base + "*[262]/@id)"), "255");
  // Enabled: everything even when compact.
  r.Penabled = 1;
  path = saveresonance(r, true, dir);
  EXPECT_EQ(xpath(path, "count(" + base + "RESPOINT)"), "256");
}

TEST(ResonanceXML, ReadClampsAndKeeps) {
  Resonance r;
  // Not the default 64, so a reader that reset missing points would be noticed.
  r.Prespoints[3] = 11;
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><RESONANCE>"
      "<par_bool name=\"enabled\" value=\"yes\"/>"
      "<par name=\"max_db\" value=\"200\"/>"
      "<par name=\"center_freq\" value=\"-4\"/>"
      "<par name=\"resonance_points\" value=\"3\"/>"
      "<RESPOINT id=\"5\"><par name=\"val\" value=\"300\"/></RESPOINT>"
      "<RESPOINT id=\"300\"><par name=\"val\" value=\"1\"/></RESPOINT>"
      "</RESONANCE></Tessarovine-data>\n";
  XMLtree xml;
  // loadXMLstring reports success with 1, whereas loadXMLfile in the round trip below reports it
  // with 0.
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("RESONANCE"), 1);
  r.readXML(&xml);
  xml.exitbranch();
  EXPECT_EQ(r.Penabled, 1);
  EXPECT_EQ(r.PmaxdB, 127);
  EXPECT_EQ(r.Pcenterfreq, 0);
  EXPECT_EQ(r.Poctavesfreq, 64);  // missing: unchanged
  // Point 5 is read although the tree claims 3 points, so that count does not limit reading. Its
  // 300 is cut to 127.
  EXPECT_EQ(r.Prespoints[5], 127);
  EXPECT_EQ(r.Prespoints[3], 11);  // no branch: kept
  EXPECT_EQ(r.Prespoints[4], 64);
}

TEST(ResonanceXML, RoundTrip) {
  TempDir dir;
  Resonance a, b;
  // An enabled curve is written in full even to a compact tree, which this round trip depends on.
  a.Penabled = 1;
  a.PmaxdB = 90;
  a.Pcenterfreq = 3;
  a.Poctavesfreq = 120;
  a.Pprotectthefundamental = 1;
  for (int i = 0; i < N_RES_POINTS; ++i) a.Prespoints[i] = (i * 31) % 128;
  const std::string path = saveresonance(a, true, dir);
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLfile(path), 0);
  ASSERT_EQ(xml.enterbranch("RESONANCE"), 1);
  b.readXML(&xml);
  xml.exitbranch();
  EXPECT_EQ(b.PmaxdB, 90);
  EXPECT_EQ(b.Pcenterfreq, 3);
  EXPECT_EQ(b.Poctavesfreq, 120);
  EXPECT_EQ(b.Pprotectthefundamental, 1);
  for (int i = 0; i < N_RES_POINTS; ++i) ASSERT_EQ(b.Prespoints[i], a.Prespoints[i]);
}

}  // namespace
