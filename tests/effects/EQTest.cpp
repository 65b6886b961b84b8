// The EQ: its response against scipy's freqz, a sine's gain through the slot, neutral bands and
// limits.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EffectTesting.h"
#include "core/globals.h"
#include "effects/EQ.h"
#include "effects/EffectMgr.h"

namespace {

using namespace effecttesting;

// Writes one band through its five consecutive parameters, starting at bandparameter(band): type,
// frequency, gain, Q and stages, in the order of the arguments. The tests below use the same
// offsets directly, so p + 1 is a frequency and p + 4 a stage count.
void setband(Effect &e, int band, int type, int freq, int gain, int q, int stages) {
  const int p = EQ::bandparameter(band);
  const int values[5] = {type, freq, gain, q, stages};
  for (int k = 0; k < 5; ++k) e.setparameter(p + k, static_cast<unsigned char>(values[k]));
}

TEST(EQ, ResponseOfLowAndHighPassBandsMatchesFreqz) {
  std::istringstream text(
      testsupport::readfile(testsupport::datafile("effects_filters_reference.txt")));
  std::string line;
  int checked = 0;
  while (std::getline(text, line)) {
    // The file also holds other kinds of reference data. Lines starting with "eq " carry key=value
    // words, which are collected in a map so that their order does not matter.
    if (line.compare(0, 3, "eq ") != 0) continue;
    std::istringstream words(line.substr(3));
    std::map<std::string, std::string> k;
    std::string word;
    while (words >> word) {
      const size_t eq = word.find('=');
      k[word.substr(0, eq)] = word.substr(eq + 1);
    }
    Rig rig(std::stoi(k.at("sr")), 256);
    EQ e(true, rig.wetleft(), rig.wetright());
    // The volume has to be set because freqresponse includes the output level, not just the shape
    // of the bands.
    e.setparameter(0, static_cast<unsigned char>(std::stoi(k.at("volume"))));
    setband(e, 3, std::stoi(k.at("type")), std::stoi(k.at("freq")), 64, std::stoi(k.at("q")),
            std::stoi(k.at("stages")));
    const float hz = std::stof(k.at("hz"));
    EXPECT_NEAR(e.freqresponse(hz), std::stod(k.at("db")), 0.01) << line;
    ++checked;
  }
  ASSERT_GT(checked, 100) << "effects_filters_reference.txt lacks its eq lines";
}

TEST(EQ, PeakBandsReachTwiceTheirGainAtTheirCentre) {
  // A peak's G (not its root) gives G^2 at its centre, 600 Hz * 30^((v-64)/64)
  // for frequency byte v, with G from (g - 64) * 30/64 dB for gain byte g,
  // shared between the stages.
  const struct {
    int freq, gain, stages;
  } cases[] = {{64, 100, 0}, {40, 20, 1}, {90, 127, 0}, {100, 0, 2}, {10, 80, 4}};
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    for (const auto &c : cases) {
      EQ e(true, rig.wetleft(), rig.wetright());
      setband(e, 5, 7, c.freq, c.gain, 64, c.stages);
      const double hz = 600.0 * std::pow(30.0, (c.freq - 64) / 64.0);
      const double db = (c.gain - 64) * 30.0 / 64.0;
      EXPECT_NEAR(e.freqresponse(static_cast<float>(hz)),
                  20.0 * std::log10(e.returnvolume) + 2 * db, 0.01)
          << "frequency " << c.freq << " gain " << c.gain << " at " << f.rate;
    }
  }
}

TEST(EQ, HighPassAndBandPassAboveTheGuardReachMinusInfinity) {
  // At 11025 Hz the guard is 5012 Hz; frequency byte 127 is about 17.1 kHz.
  Rig rig(11025, 256);
  for (int type : {4, 5}) {
    EQ e(true, rig.wetleft(), rig.wetright());
    // The band sits above half the rate, 5512.5 Hz, so nothing at 1000 Hz may pass, and zero gain
    // is minus infinity in decibels. The sign is checked as well, since isinf also accepts plus
    // infinity.
    setband(e, 0, type, 127, 64, 64, 0);
    const float db = e.freqresponse(1000.0f);
    EXPECT_TRUE(std::isinf(db) && db < 0.0f) << type << ": " << db;
  }
}

// The amplitude of the sine of k cycles per n samples in x (from sample start).
double sineamplitude(const std::vector<float> &x, int start, int n, int k) {
  const double pi = 3.14159265358979323846;
  std::complex<double> sum = 0.0;
  // This correlates x with one complex exponential, a single bin of a Fourier transform. With
  // whole cycles in the window, other whole-cycle frequencies cancel out.
  for (int i = 0; i < n; ++i) sum += double(x[start + i]) * std::polar(1.0, -2.0 * pi * k * i / n);
  // A real sine of amplitude A gives a sum of magnitude A n / 2. An amplitude of 0.5 over 8192
  // samples sums to 2048, and 2 * 2048 / 8192 gives 0.5 back.
  return 2.0 * std::abs(sum) / n;
}

TEST(EQ, SineGainInInsertionUseEqualsTheResponse) {
  for (const Format &f : FORMATS) {
    AudioFormat format(f.rate, f.size);
    srand(1);
    filldenormalkillbuf();
    EffectMgr slot(true, nullptr);
    slot.seteffecttype(7);
    slot.setparameter(0, 80);
    const int p0 = EQ::bandparameter(0), p1 = EQ::bandparameter(1), p2 = EQ::bandparameter(2);
    const int settings[][2] = {{p0, 8}, {p0 + 1, 50},  {p0 + 2, 100}, {p0 + 3, 70},
                               {p1, 3}, {p1 + 1, 100}, {p1 + 3, 80},  {p1 + 4, 1},
                               {p2, 9}, {p2 + 1, 20},  {p2 + 2, 30}};
    for (const auto &s : settings) slot.setparameter(s[0], static_cast<unsigned char>(s[1]));
    const int n = 8192;
    for (int k : {31, 170, 555, 1290}) {
      slot.reset();
      const double pi = 3.14159265358979323846;
      // Each side its own amplitude and phase: the right filters get the
      // right input and the same settings as the left ones.
      const double amplitude[2] = {0.5, 0.2};
      std::vector<float> out[2];
      std::vector<float> l(f.size), r(f.size);
      const int total = 3 * n;
      for (int start = 0; start < total; start += f.size) {
        for (int i = 0; i < f.size; ++i) {
          const double w = 2.0 * pi * k * (start + i) / n;
          l[i] = static_cast<float>(amplitude[0] * std::sin(w));
          r[i] = static_cast<float>(amplitude[1] * std::cos(w));
        }
        slot.process(l.data(), r.data());
        out[0].insert(out[0].end(), l.begin(), l.end());
        out[1].insert(out[1].end(), r.begin(), r.end());
      }
      const double hz = double(k) * f.rate / n;
      for (int side = 0; side < 2; ++side) {
        const double gaindb =
            20.0 * std::log10(sineamplitude(out[side], total - n, n, k) / amplitude[side]);
        EXPECT_NEAR(gaindb, slot.freqresponse(static_cast<float>(hz)), 0.02)
            << hz << " Hz at " << f.rate << (side ? ", right" : ", left");
      }
    }
  }
}

TEST(EQ, EightNeutralPeakBandsPassTheInputTimesTheWetVolume) {
  for (const Format &f : FORMATS) {
    Rig rig(f.rate, f.size);
    EQ e(true, rig.wetleft(), rig.wetright());
    // Type 7 with gain 64 is a peak of no boost or cut. Frequency, Q and stages vary with b, so
    // the neutral result cannot depend on one choice of them.
    for (int b = 0; b < EQ::MAX_BANDS; ++b) setband(e, b, 7, 50 + 9 * b, 64, 64 + 8 * b, b % 5);
    srand(15);
    const std::vector<float> inl = noise(6 * f.size), inr = noise(6 * f.size);
    const Output out = rig.render(e, inl, inr);
    const float v = e.wetvolume;
    // The default volume is 67, hence 1 - 67/127 = 60/127 in the exponent and a gain of about
    // 0.818.
    EXPECT_NEAR(v, 10.0 * std::pow(0.005, 60 / 127.0), 1e-6);
    // Exact but for float rounding: the peak's narrow poles (sin(w)/6Q) feed
    // each section's rounding back some tens of times, over 22 sections.
    for (size_t i = 0; i < inl.size(); ++i) {
      ASSERT_NEAR(out.left[i], inl[i] * v, 5e-5) << i;
      ASSERT_NEAR(out.right[i], inr[i] * v, 5e-5) << i;
    }
    EXPECT_NEAR(e.freqresponse(1234.0f), 20.0 * std::log10(e.returnvolume), 1e-4);
  }
}

TEST(EQ, BandBytesStoreTheirLimits) {
  Rig rig(44100, 256);
  EQ e(false, rig.wetleft(), rig.wetright());
  const int p = EQ::bandparameter(2);
  // Each row writes a value and gives what must be read back. A type above 9 becomes 0, whereas a
  // stage count above 4 is held at 4. Numbers 5, 50 and 55 belong to no band and read as 0, while
  // 49 still stores its value.
  const struct {
    int n, value, readback;
  } cases[] = {{p, 9, 9},     {p, 10, 0},    {p, 5, 5},         {p, 200, 0},
               {p + 4, 9, 4}, {p + 4, 3, 3}, {p + 1, 127, 127}, {55, 30, 0},
               {5, 30, 0},    {49, 2, 2},    {50, 3, 0}};
  for (const auto &c : cases) {
    e.setparameter(c.n, static_cast<unsigned char>(c.value));
    EXPECT_EQ(e.getparameter(c.n), c.readback) << c.n << " = " << c.value;
  }
  // A system EQ passes at unit gain and leaves its level to the master.
  e.setparameter(0, 20);
  EXPECT_EQ(e.wetvolume, 1.0f);
  // Volume 20 leaves 1 - 20/127 = 107/127 as the exponent.
  EXPECT_NEAR(e.returnvolume, 10.0 * std::pow(0.005, 107 / 127.0), 1e-6);
  // With every band off, the response is the return volume alone.
  for (int b = 0; b < EQ::MAX_BANDS; ++b) e.setparameter(EQ::bandparameter(b), 0);
  EXPECT_NEAR(e.freqresponse(440.0f), 20.0 * std::log10(e.returnvolume), 1e-5);
  e.choosepreset(0);
  EXPECT_EQ(e.getparameter(0), 67);
  // Number 5 lies past the last preset and is held at 1.
  e.choosepreset(5);
  EXPECT_EQ(e.Ppreset, 1);
}

}  // namespace
