// PAD parameters: defaults, the rand() budget, the scalar laws, the harmonic profile and spectra.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/OscilGen.h"
#include "params/PADnoteParameters.h"
#include "params/Resonance.h"
#include "support/AudioFormat.h"
#include "support/TestSupport.h"

using testsupport::AudioFormat;

namespace {

// ---- the scalar laws, written from their definitions in double ----

double refcents(int b) {
  // The exponent runs from 0 to 4, so the width spans four decades: b = 0 gives 0.25 cents and b =
  // 1000 gives 2500. In between, b = 500 gives 0.5^1.1 = 0.4665, then 0.25 * 10^1.866, about 18.37
  // cents.
  return 0.25 * std::pow(10.0, 4.0 * std::pow(b / 1000.0, 1.1));
}

// Overtone position before the pull toward whole harmonics.
double refposition(int type, int p1, int p2, int n) {
  // Parameter1 acts on a logarithmic scale, from 0.001 at 0 to 1 at 255.
  const double par1pow = std::pow(10.0, -(1.0 - p1 / 255.0) * 3.0);
  const double par2 = p2 / 255.0;
  const double m = n - 1.0;
  switch (type) {
    case 1:
    case 2: {
      // Harmonics up to the threshold keep their place. With p2 = 64, par2 squared is about 0.063,
      // so thresh is 6 + 1 = 7; harmonic 7 itself takes the formula below but moves by 0.
      const int thresh = static_cast<int>(par2 * par2 * 100.0) + 1;
      if (n < thresh) return n;
      // Type 1 spreads the harmonics above the threshold and type 2 squeezes them. The factor 0.9
      // keeps type 2 positions rising even at full strength, by 0.1 per harmonic.
      return type == 1 ? n + (n - thresh) * par1pow * 8.0 : n - (n - thresh) * par1pow * 0.9;
    }
    case 3: {
      const double c = par1pow * 100.0 + 1.0;
      // At m = c the base is 1, so that position stays put for each exponent. With p2 = 0 the
      // exponent is 1 and the result is n again.
      return std::pow(m / c, 1.0 - 0.8 * par2) * c + 1.0;
    }
    case 4:
      // This blends the plain position with a power curve. The two meet at m = 10, so harmonic 11
      // keeps its place whatever the parameters are.
      return m * (1.0 - par1pow) + par1pow * std::pow(0.1 * m, 1.0 + 3.0 * par2) * 10.0 + 1.0;
    case 5:
      // The shift swings at most 2 * sqrt(par1pow) to either side of n, and is 0 when p2 = 0.
      return m + 2.0 * std::sin(par2 * par2 * m * M_PI * 0.999) * std::sqrt(par1pow) + 1.0;
    case 6: {
      const double e = std::pow(2.0 * par2, 2.0) + 0.1;
      // The exponent e is applied twice, so growth is steep: with p1 = p2 = 255, e is 4.1 and n =
      // 200 lands near 2e39, beyond the largest float.
      return m * std::pow(1.0 + par1pow * std::pow(0.8 * m, e), e) + 1.0;
    }
    default:
      return n;
  }
}

double refpulled(double x, int p3) {
  // Parameter3 shrinks the distance to the nearest whole number: 0 keeps x and 255 returns r. For
  // x = 2.3 and p3 = 100 the result is 2 + 0.608 * 0.3, about 2.18.
  const double r = std::floor(x + 0.5);
  return r + (1.0 - p3 / 255.0) * (x - r);
}

double refbandwidthhz(int bandwidth, double basefreq, double widthfactor, double ratio,
                      double power) {
  // Cents become a frequency ratio, and the part above 1 times the base frequency is the width in
  // Hz. For bandwidth 500, 440 Hz and a width factor of 0.5 that is 0.010667 * 440 / 0.5, about
  // 9.39 Hz. The power then sets how the width grows with the overtone's ratio to the fundamental.
  return (std::pow(2.0, refcents(bandwidth) / 1200.0) - 1.0) * basefreq / widthfactor *
         std::pow(ratio, power);
}

int refbins(double hz, int size) {
  // Truncating and adding 1 keeps at least one bin for the narrowest band. At 44100 Hz and 65536
  // bins, 9.39 Hz is 27.9 bins and counts as 28.
  return static_cast<int>(hz / (SAMPLE_RATE * 0.5) * size) + 1;
}

// Oscillator content: the given harmonics at full level, the others off.
void setharmonics(PADnoteParameters &pad, std::initializer_list<int> harmonics) {
  // A level of 64 is the off position and 127 is full level. Harmonics are counted from 1 but
  // stored from 0, hence h - 1. The rebuild comes last so that it sees the finished set of levels.
  for (int i = 0; i < MAX_AD_HARMONICS; ++i) pad.oscilgen->Phmag[i] = 64;
  for (int h : harmonics) pad.oscilgen->Phmag[h - 1] = 127;
  pad.oscilgen->rebuild();
}

// For a range without any non-zero bin, first and last stay -1 and mass and centroid stay 0.
struct Band {
  double mass = 0.0;
  double centroid = 0.0;  // in bins
  int first = -1;         // first non-zero bin
  int last = -1;          // last non-zero bin
};

// Scans the half-open range from..to. The comparison with zero is exact, so even a 1e-9 line
// counts as part of the band. Values 1 and 3 in bins 3 and 5 give a centroid of 18 / 4 = 4.5.
Band measure(const std::vector<float> &s, int from, int to) {
  Band b;
  double moment = 0.0;
  for (int i = from; i < to; ++i) {
    if (s[i] == 0.0f) continue;
    if (b.first < 0) b.first = i;
    b.last = i;
    b.mass += s[i];
    moment += static_cast<double>(i) * s[i];
  }
  if (b.mass > 0.0) b.centroid = moment / b.mass;
  return b;
}

}  // namespace

// ---- construction and defaults ----

TEST(PADnoteParametersTest, DefaultsOfEverySetting) {
  PADnoteParameters pad(nullptr, nullptr);
  EXPECT_STREQ(pad.presettype, "Ppadsyth");
  // The table copies the values right after construction, so a single loop can compare them and a
  // failure still prints the name of the setting.
  const struct {
    const char *name;
    int value;
    int expected;
  } cases[] = {
      {"mode", pad.Pmode, 0},
      {"base_type", pad.Phpbasetype, 0},
      {"base_par1", pad.Phpbasepar1, 80},
      {"frequency_multiplier", pad.Phpfreqmult, 0},
      {"modulator_par1", pad.Phpmodulatorpar1, 0},
      {"modulator_frequency", pad.Phpmodulatorfreq, 30},
      {"width", pad.Phpwidth, 127},
      {"amplitude_multiplier_mode", pad.Phpampmultmode, 0},
      {"amplitude_multiplier_type", pad.Phpampmulttype, 0},
      {"amplitude_multiplier_par1", pad.Phpampmultpar1, 80},
      {"amplitude_multiplier_par2", pad.Phpampmultpar2, 64},
      {"autoscale", pad.Phpautoscale, 1},
      {"one_half", pad.Phponehalf, 0},
      {"bandwidth", pad.Pbandwidth, 500},
      {"bandwidth_scale", pad.Pbwscale, 0},
      {"type", pad.Phrpostype, 0},
      {"parameter1", pad.Phrpospar1, 64},
      {"parameter2", pad.Phrpospar2, 64},
      {"parameter3", pad.Phrpospar3, 0},
      {"samplesize", pad.Psamplesize, 3},
      {"basenote", pad.Pbasenote, 4},
      {"octaves", pad.Poctaves, 3},
      {"samples_per_octave", pad.Psmpoctave, 2},
      {"fixed_freq", pad.Pfixedfreq, 0},
      {"fixed_freq_et", pad.Pfixedfreqet, 0},
      {"detune", pad.Pdetune, 8192},
      {"coarse_detune", pad.Pcoarsedetune, 0},
      {"detune_type", pad.Pdetunetype, 1},
      {"stereo", pad.Pstereo, 1},
      {"panning", pad.Ppanning, 64},
      {"volume", pad.Pvolume, 90},
      {"velocity_sensing", pad.Pampvelocitysensing, 64},
      {"punch_strength", pad.Ppunchstrength, 0},
      {"punch_time", pad.Ppunchtime, 60},
      {"punch_stretch", pad.Ppunchstretch, 64},
      {"punch_velocity_sensing", pad.Ppunchvelocitysensing, 72},
      {"velocity_sensing_amplitude", pad.Pfiltervelocitysensingamplitude, 64},
      {"filter velocity_sensing", pad.Pfiltervelocitysensing, 64},
  };
  for (const auto &c : cases) EXPECT_EQ(c.value, c.expected) << c.name;

  // The owned objects with their constructor settings.
  EXPECT_EQ(pad.oscilgen->padowned, 1);
  EXPECT_EQ(pad.oscilgen->Prand, 127);  // the PAD-owned reset
  EXPECT_EQ(pad.freqenvelope->kind, EnvelopeParams::FREQUENCY);
  EXPECT_EQ(pad.freqenvelope->PA_val, 64);
  EXPECT_EQ(pad.freqenvelope->PA_dt, 50);
  EXPECT_EQ(pad.freqenvelope->PR_dt, 60);
  EXPECT_EQ(pad.ampenvelope->kind, EnvelopeParams::AMPLITUDE);
  EXPECT_EQ(pad.ampenvelope->Penvstretch, 64);
  EXPECT_EQ(pad.ampenvelope->Pforcedrelease, 1);
  EXPECT_EQ(pad.ampenvelope->PD_dt, 40);
  EXPECT_EQ(pad.ampenvelope->PS_val, 127);
  EXPECT_EQ(pad.ampenvelope->PR_dt, 25);
  EXPECT_EQ(pad.filterenvelope->kind, EnvelopeParams::FILTER);
  EXPECT_EQ(pad.filterenvelope->PD_dt, 70);
  EXPECT_EQ(pad.filterenvelope->PR_dt, 60);
  EXPECT_EQ(pad.freqlfo->kind, LFOParams::FREQUENCY);
  EXPECT_FLOAT_EQ(pad.freqlfo->Pfreq, 70 / 127.0f);
  EXPECT_EQ(pad.amplfo->kind, LFOParams::AMPLITUDE);
  EXPECT_EQ(pad.filterlfo->kind, LFOParams::FILTER);
  EXPECT_FLOAT_EQ(pad.filterlfo->Pfreq, 80 / 127.0f);
  EXPECT_EQ(pad.globalfilter->type, 2);
  EXPECT_EQ(pad.globalfilter->freq, 94);
  EXPECT_EQ(pad.globalfilter->q, 40);

  // An empty slot has no buffer and no length, but keeps 440 Hz as its base frequency.
  for (const PadSample &s : pad.sample) {
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.basefreq, 440.0f);
    EXPECT_EQ(s.smp, nullptr);
  }
}

TEST(PADnoteParametersTest, SetdefaultsRestoresSettingsAndEmptiesSlots) {
  PADnoteParameters pad(nullptr, nullptr);
  pad.Pmode = 2;
  pad.Pbandwidth = 7;
  pad.Phrpospar3 = 200;
  pad.Pdetune = 100;
  pad.globalfilter->freq = 3;
  pad.oscilgen->Phmag[3] = 100;
  pad.Psamplesize = 0;
  pad.Poctaves = 0;
  pad.Psmpoctave = 0;
  // Slot 0 must really hold a buffer before the reset, or the null check further down would pass
  // without setdefaults having emptied anything. Here a return of 0 goes with a filled slot.
  ASSERT_EQ(pad.rendersamples(false), 0);
  ASSERT_NE(pad.sample[0].smp, nullptr);

  pad.setdefaults();
  EXPECT_EQ(pad.Pmode, 0);
  EXPECT_EQ(pad.Pbandwidth, 500);
  EXPECT_EQ(pad.Phrpospar3, 0);
  EXPECT_EQ(pad.Pdetune, 8192);
  EXPECT_EQ(pad.Psamplesize, 3);
  // The reset has to reach the owned filter and oscillator too, not just the plain settings of the
  // set.
  EXPECT_EQ(pad.globalfilter->freq, 94);
  EXPECT_EQ(pad.oscilgen->Phmag[3], 64);
  EXPECT_EQ(pad.sample[0].smp, nullptr);
  EXPECT_EQ(pad.sample[0].size, 0);
  EXPECT_EQ(pad.sample[0].basefreq, 440.0f);
}

// The filter's vowels draw 72 values when it is built and 72 more when the
// set's defaults reset it; nothing else in the set draws.
TEST(PADnoteParametersTest, ConstructionDraws144RandomValues) {
  std::srand(4321);
  std::vector<int> expected(200);
  // The same seed is replayed after recording the sequence. Construction must use up entries 0 to
  // 143, so the next draw is entry 144; a different number of draws would shift the sequence.
  for (int &v : expected) v = std::rand();
  std::srand(4321);
  PADnoteParameters pad(nullptr, nullptr);
  EXPECT_EQ(std::rand(), expected[144]);
}

// ---- scalar laws ----

TEST(PADnoteParametersTest, BandwidthInCents) {
  PADnoteParameters pad(nullptr, nullptr);
  EXPECT_NEAR(pad.storebandwidth(0), 0.25, 1e-6);
  EXPECT_NEAR(pad.storebandwidth(500), 18.37, 0.005);
  EXPECT_NEAR(pad.storebandwidth(1000), 2500.0, 0.01);
  // The call both stores the setting and returns its width in cents, so both effects are checked.
  // The tolerance is relative because the results span four decades.
  for (int b : {1, 100, 250, 333, 640, 999}) {
    EXPECT_NEAR(pad.storebandwidth(b), refcents(b), 2e-6 * refcents(b)) << b;
    EXPECT_EQ(pad.Pbandwidth, b);
  }
}

TEST(PADnoteParametersTest, StoreBandwidthClampsLikeTheReader) {
  PADnoteParameters pad(nullptr, nullptr);
  // The returned width follows the clamped value, not the argument: 1200 is stored as 1000 and
  // gives 2500 cents, and -40 is stored as 0 and gives 0.25.
  EXPECT_NEAR(pad.storebandwidth(1200), 2500.0, 0.01);
  EXPECT_EQ(pad.Pbandwidth, 1000);
  EXPECT_NEAR(pad.storebandwidth(-40), 0.25, 1e-6);
  EXPECT_EQ(pad.Pbandwidth, 0);
}

TEST(PADnoteParametersTest, OvertonePositionsOfEveryLaw) {
  PADnoteParameters pad(nullptr, nullptr);
  // Each row holds parameter1, parameter2 and parameter3.
  const int params[][3] = {{64, 64, 0}, {200, 30, 0}, {10, 250, 0},   {128, 128, 100},
                           {255, 0, 0}, {0, 255, 40}, {180, 90, 255}, {255, 255, 0}};
  // Types 0, 7 and 8 have no law of their own and must leave each harmonic at n.
  for (int type = 0; type <= 8; ++type) {
    for (const auto &p : params) {
      pad.Phrpostype = type;
      pad.Phrpospar1 = p[0];
      pad.Phrpospar2 = p[1];
      pad.Phrpospar3 = p[2];
      for (int n : {1, 2, 3, 7, 20, 63, 200}) {
        const double x = refposition(type, p[0], p[1], n);
        // With parameter3 at 0 the rounded value cancels out of the result, so a tie can only
        // matter for the rows with a pull.
        const double frac = x - std::floor(x);
        // Skip the rare case exactly between two whole harmonics, where the
        // rounding direction depends on the last bit.
        if (p[2] != 0 && std::fabs(frac - 0.5) < 1e-4) continue;
        const double want = refpulled(x, p[2]);
        const std::string what = "type " + std::to_string(type) + " p " + std::to_string(p[0]) +
                                 "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + " n " +
                                 std::to_string(n);
        // Type 6 outgrows single precision for high overtones; the spectrum
        // builders stop at such a position.
        if (want > 1e38) {
          EXPECT_FALSE(std::isfinite(pad.overtoneposition(n))) << what;
          continue;
        }
        // Single-precision exponents: a relative error that grows with the size.
        EXPECT_NEAR(pad.overtoneposition(n), want, 1e-5 * std::fabs(want) + 2e-5) << what;
      }
    }
  }
  // Type 1 with parameter2 0: the threshold is 1, so the fundamental moves by 0.
  pad.Phrpostype = 1;
  pad.Phrpospar1 = 200;
  pad.Phrpospar2 = 0;
  pad.Phrpospar3 = 0;
  EXPECT_EQ(pad.overtoneposition(1), 1.0f);
  // With parameter1 at 200, par1pow is about 0.225, so harmonic 2 moves to 2 + 1 * 0.225 * 8,
  // about 3.8.
  EXPECT_GT(pad.overtoneposition(2), 2.0f);
}

// A full pull gives the nearest whole harmonic of the law's position, not n.
TEST(PADnoteParametersTest, Parameter3FullPullRoundsToNearestWhole) {
  PADnoteParameters pad(nullptr, nullptr);
  pad.Phrpostype = 3;
  pad.Phrpospar1 = 200;
  pad.Phrpospar2 = 200;
  int moved = 0;
  for (int n = 1; n <= 40; ++n) {
    // The unpulled position is read first and serves as the reference for the full pull of the
    // same harmonic.
    pad.Phrpospar3 = 0;
    const float x = pad.overtoneposition(n);
    pad.Phrpospar3 = 255;
    const float pulled = pad.overtoneposition(n);
    EXPECT_EQ(pulled, std::floor(x + 0.5f)) << n;
    if (pulled != static_cast<float>(n)) ++moved;
  }
  // Without enough harmonics rounded to something other than n, the test could not tell this rule
  // from one that simply returns n.
  EXPECT_GT(moved, 20);
}

// ---- harmonic profile ----

TEST(PADnoteParametersTest, DefaultProfileIsAGaussPeakingAtTheMiddle) {
  PADnoteParameters pad(nullptr, nullptr);
  std::vector<float> profile(512);
  // 0.203125 is 104 / 512 and is exact in single precision, so an exact comparison is sound.
  EXPECT_EQ(pad.buildprofile(profile.data(), 512), 0.203125f);
  int peak = 0;
  // The strict comparison keeps the first of several equal maxima.
  for (int i = 0; i < 512; ++i)
    if (profile[i] > profile[peak]) peak = i;
  EXPECT_EQ(peak, 256);
  EXPECT_EQ(profile[256], 1.0f);
  // A Gauss curve: the log falls with the square of the distance.
  const double c = std::log(profile[256 + 20]) / std::log(profile[256 + 40]);
  // The ratio does not depend on the width of the curve: half the distance gives (20 / 40)^2 =
  // 0.25 of the logarithm.
  EXPECT_NEAR(c, 0.25, 0.02);
  EXPECT_LT(profile[0], 1e-8f);
}

TEST(PADnoteParametersTest, ProfilesMatchTheReference) {
  std::ifstream in(testsupport::datafile("pad_profile_cases.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int b[12];
    // A data line holds twelve integer settings, then the expected width factor, then 64 profile
    // values, one for each eighth point of the 512.
    for (int &v : b) fields >> v;
    float widthfactor;
    fields >> widthfactor;
    PADnoteParameters pad(nullptr, nullptr);
    pad.Phpbasetype = b[0];
    pad.Phpbasepar1 = b[1];
    pad.Phpfreqmult = b[2];
    pad.Phpmodulatorpar1 = b[3];
    pad.Phpmodulatorfreq = b[4];
    pad.Phpwidth = b[5];
    pad.Phpampmultmode = b[6];
    pad.Phpampmulttype = b[7];
    pad.Phpampmultpar1 = b[8];
    pad.Phpampmultpar2 = b[9];
    pad.Phpautoscale = b[10];
    pad.Phponehalf = b[11];
    std::vector<float> profile(512);
    EXPECT_EQ(pad.buildprofile(profile.data(), 512), widthfactor) << line.substr(0, 40);
    for (int i = 0; i < 64; ++i) {
      float want;
      fields >> want;
      // The absolute part of the tolerance covers values near 0, where the relative part vanishes.
      EXPECT_NEAR(profile[i * 8], want, 1e-5 + 1e-4 * want) << line.substr(0, 40) << " @" << i * 8;
    }
    ++cases;
  }
  // The count makes a shortened data file fail instead of passing with fewer cases.
  EXPECT_EQ(cases, 10);
}

// The dividing amplitude modes sum their divisor left to right in single
// precision; regrouping the constants moves the profile by a few ulps.
TEST(PADnoteParametersTest, DividingMultiplierSumsItsDivisorInOrder) {
  std::ifstream in(testsupport::datafile("pad_profile_divisor_cases.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int b[6];
    for (int &v : b) fields >> v;
    // A fresh object for each line keeps the settings not listed there at their defaults, with
    // nothing carried over from the line before.
    PADnoteParameters pad(nullptr, nullptr);
    pad.Phpbasetype = 1;
    pad.Phpbasepar1 = b[0];
    pad.Phpwidth = b[1];
    pad.Phpampmultmode = b[2];
    pad.Phpampmulttype = b[3];
    pad.Phpampmultpar1 = b[4];
    pad.Phpampmultpar2 = b[5];
    std::vector<float> profile(512);
    pad.buildprofile(profile.data(), 512);
    std::string pair;
    int points = 0, wrong = 0;
    // The rest of the line is a list of index:value pairs; the text before the colon picks the
    // profile point and the text after it is the expected value.
    while (fields >> pair) {
      const std::size_t colon = pair.find(':');
      const int i = std::stoi(pair.substr(0, colon));
      const float want = std::stof(pair.substr(colon + 1));
      // The comparison is exact because the error looked for is only a few ulps. The counter rises
      // on each mismatch, while the message is limited to the first three per line.
      if (profile[i] != want && wrong++ < 3)
        ADD_FAILURE() << line.substr(0, 20) << " @" << i << ": " << profile[i] << " != " << want;
      ++points;
    }
    EXPECT_EQ(wrong, 0) << line.substr(0, 20);
    // A line with few or no pairs would have no mismatches either, so a minimum number of points
    // is required.
    EXPECT_GT(points, 400);
    ++cases;
  }
  EXPECT_EQ(cases, 5);
}

TEST(PADnoteParametersTest, WidthFactorEdgeCases) {
  PADnoteParameters pad(nullptr, nullptr);
  std::vector<float> profile(512);
  pad.Phpautoscale = 0;
  for (int width : {0, 64, 127}) {
    // Without autoscale the factor stays 0.5, however wide the profile is.
    pad.Phpwidth = width;
    EXPECT_EQ(pad.buildprofile(profile.data(), 512), 0.5f) << width;
  }
  // Too small to have a half to measure.
  pad.Phpautoscale = 1;
  EXPECT_EQ(pad.buildprofile(profile.data(), 4), 1.0f);
}

// ---- spectra ----

class PADspectrumTest : public ::testing::Test {
 protected:
  // The fixture is built before the test body and destroyed after it, so the format outlives each
  // parameter set. The tests below rely on 22050 Hz as half the rate.
  PADspectrumTest() : format(44100, 256) {}
  AudioFormat format;
};

TEST_F(PADspectrumTest, NarrowBandConservesMassAndCentroid) {
  PADnoteParameters pad(nullptr, nullptr);  // one harmonic of magnitude 1
  const int n = 65536, p = 512;
  std::vector<float> profile(p);
  double sum = 0.0, moment = 0.0;
  for (int i = 0; i < p; ++i) {
    profile[i] = static_cast<float>(i) / p;  // a ramp: the centroid moves off the centre
    sum += profile[i];
    // Positions are taken relative to the middle of the profile, so moment / sum is the shift as a
    // fraction of the band. For this ramp it is about 0.166, or 4.65 bins in a band of 28.
    moment += profile[i] * (static_cast<double>(i) / p - 0.5);
  }
  std::vector<float> s(n);
  const float f0 = 440.0f;
  pad.buildspectrumbands(s.data(), n, f0, profile.data(), p, 0.5f);

  const int ibw = refbins(refbandwidthhz(500, f0, 0.5, 1.0, 1.0), n);
  ASSERT_LT(ibw, p);
  const double centre = f0 / (SAMPLE_RATE * 0.5) * n;
  const Band b = measure(s, 0, n);
  // Squeezing p points into ibw bins scales the total by sqrt(ibw / p). For 28 bins that is about
  // 0.234 times 255.5, so roughly 59.7.
  EXPECT_NEAR(b.mass, std::sqrt(static_cast<double>(ibw) / p) * sum, 1e-4 * b.mass);
  EXPECT_NEAR(b.centroid, centre + ibw * moment / sum, 1e-3);
  EXPECT_GE(b.first, static_cast<int>(centre - ibw / 2.0));
  EXPECT_LE(b.last, static_cast<int>(centre + ibw / 2.0) + 1);
}

TEST_F(PADspectrumTest, WideBandConservesMassAndCentroid) {
  PADnoteParameters pad(nullptr, nullptr);
  pad.Pbandwidth = 900;
  const int n = 65536, p = 512;
  std::vector<float> profile(p);
  // The peak sits off the middle, so the centroid also depends on the direction in which the
  // profile is laid out. No point is 0, so the band's edges stay visible to measure().
  for (int i = 0; i < p; ++i) profile[i] = 1.0f - std::fabs(i - 200.0f) / 400.0f;
  std::vector<float> s(n);
  const float f0 = 2000.0f;
  pad.buildspectrumbands(s.data(), n, f0, profile.data(), p, 1.0f);

  const int ibw = refbins(refbandwidthhz(900, f0, 1.0, 1.0, 1.0), n);
  // This makes sure that the wide case is tested: about 4100 bins share 512 points, so each point
  // is repeated roughly eight times.
  ASSERT_GT(ibw, p);
  const int first = static_cast<int>(f0 / (SAMPLE_RATE * 0.5) * n) - ibw / 2;
  ASSERT_GE(first, 0);
  const double rap = std::sqrt(static_cast<double>(p) / ibw);
  double mass = 0.0, moment = 0.0;
  for (int i = 0; i < ibw; ++i) {
    // Each bin takes the profile point at or below its scaled position. The level sqrt(p / ibw)
    // over ibw bins gives the same total law, sqrt(ibw / p) times the profile sum, as in the
    // narrow case.
    const double v = rap * profile[static_cast<int>(static_cast<double>(i) * p / ibw)];
    mass += v;
    moment += v * (first + i);
  }
  const Band b = measure(s, 0, n);
  EXPECT_NEAR(b.mass, mass, 1e-3 * mass);
  EXPECT_NEAR(b.centroid, moment / mass, 0.05);
  EXPECT_GE(b.first, first);
  EXPECT_LT(b.last, first + ibw);
}

// The band of harmonic 2 against that of harmonic 1, for every bandwidth law.
TEST_F(PADspectrumTest, BandwidthScaleLaws) {
  // The power applies to the harmonic's ratio to the fundamental: scale 2 makes the second band
  // 2^0.25 = 1.19 times as wide as the first, and scale 7 makes it 0.71 times. Values without a
  // law, such as 8 and 127, behave like scale 0.
  const struct {
    int scale;
    double power;
  } laws[] = {{0, 1.0}, {1, 0.0}, {2, 0.25}, {3, 0.5}, {4, 0.75},
              {5, 1.5}, {6, 2.0}, {7, -0.5}, {8, 1.0}, {127, 1.0}};
  const int n = 65536, p = 512;
  // A flat profile has no zeros, so the first and last non-zero bins mark the ends of a band.
  std::vector<float> flat(p, 1.0f);
  std::vector<float> s(n);
  const float f0 = 1000.0f;
  for (const auto &law : laws) {
    PADnoteParameters pad(nullptr, nullptr);
    setharmonics(pad, {1, 2});
    pad.Pbandwidth = 560;
    pad.Pbwscale = law.scale;
    pad.buildspectrumbands(s.data(), n, f0, flat.data(), p, 0.5f);
    // The split at 1.5 * f0 lies halfway between the two harmonics. The second range runs to the
    // end of the spectrum, so harmonics that are off must leave exact zeros there.
    const int split = static_cast<int>(1.5 * f0 / (SAMPLE_RATE * 0.5) * n);
    const Band one = measure(s, 0, split);
    const Band two = measure(s, split, n);
    for (int k = 1; k <= 2; ++k) {
      const Band &b = k == 1 ? one : two;
      const int ibw = refbins(refbandwidthhz(560, f0, 0.5, k, law.power), n);
      // The widest case, scale 6 at harmonic 2, takes about 450 bins, so each law here stays in
      // the narrow case.
      ASSERT_LT(ibw, p);
      const int width = b.last - b.first + 1;
      // ibw bins from the band's lower edge, plus the one or two bins its
      // fractional ends reach into.
      EXPECT_GE(width, ibw) << "scale " << law.scale << " harmonic " << k;
      EXPECT_LE(width, ibw + 2) << "scale " << law.scale << " harmonic " << k;
    }
  }
}

TEST_F(PADspectrumTest, BuildersStopAtTheFirstOvertoneOutOfRange) {
  PADnoteParameters pad(nullptr, nullptr);
  setharmonics(pad, {1, 2, 3, 4});
  const int n = 4096, p = 512;
  std::vector<float> flat(p, 1.0f);
  std::vector<float> s(n);
  // 8, 16 kHz in range; 24 kHz above half the rate.
  pad.buildspectrumbands(s.data(), n, 8000.0f, flat.data(), p, 0.5f);
  // 12 kHz lies between the harmonics at 8 and 16 kHz, so each side must hold one of them.
  EXPECT_GT(measure(s, 0, static_cast<int>(n * 12000.0 / 22050)).mass, 0.0);
  EXPECT_GT(measure(s, static_cast<int>(n * 12000.0 / 22050), n).mass, 0.0);
  pad.Pmode = 1;
  pad.buildspectrumlines(s.data(), n, 8000.0f);
  int lines = 0;
  for (float v : s) lines += v > 0.0f;
  EXPECT_EQ(lines, 2);
  // A fundamental below 20 Hz stops at once, though its overtones would be in range.
  pad.buildspectrumbands(s.data(), n, 10.0f, flat.data(), p, 0.5f);
  // The buffer still held the previous spectrum, so a total of 0 also shows that the builder
  // clears it before stopping.
  EXPECT_EQ(measure(s, 0, n).mass, 0.0);
  pad.buildspectrumlines(s.data(), n, 10.0f);
  EXPECT_EQ(measure(s, 0, n).mass, 0.0);
}

TEST_F(PADspectrumTest, DiscreteLinesKeepTheLaterHarmonicOfABin) {
  PADnoteParameters pad(nullptr, nullptr);
  setharmonics(pad, {1, 2, 3});
  pad.oscilgen->Phmag[2] = 100;  // harmonic 3 weaker than the others
  pad.oscilgen->rebuild();
  pad.Pmode = 1;
  // 6, 12 and 18 kHz; 24 kHz is out of range.
  const float f0 = 6000.0f;
  const int n = 2048;
  std::vector<float> s(n);
  pad.buildspectrumlines(s.data(), n, f0);
  // A line sits in the truncated bin of its frequency: 6000 / 22050 * 2048 = 557.3 gives bin 557,
  // and the other two give 1114 and 1671.
  const float h1 = s[static_cast<int>(6000.0 / 22050 * n)];
  const float h2 = s[static_cast<int>(12000.0 / 22050 * n)];
  const float h3 = s[static_cast<int>(18000.0 / 22050 * n)];
  EXPECT_FLOAT_EQ(h1, 1.0f + 1e-9f);  // the largest magnitude is 1
  EXPECT_GT(h2, 0.5f);
  EXPECT_GT(h3, 0.01f);
  EXPECT_LT(h3, 0.9f * h2);
  int lines = 0;
  for (float v : s) lines += v > 0.0f;
  EXPECT_EQ(lines, 3);

  // Two bins: harmonics 2 and 3 both fall into bin 1, and the later one stays.
  std::vector<float> small(2);
  // The positions are 0.54, 1.09 and 1.63, which truncate to bins 0, 1 and 1. Comparing with h3
  // shows that the later line replaces the earlier one and is not added to it.
  pad.buildspectrumlines(small.data(), 2, f0);
  EXPECT_FLOAT_EQ(small[0], h1);
  EXPECT_FLOAT_EQ(small[1], h3);

  // A harmonic without magnitude still leaves a line, of 1e-9.
  setharmonics(pad, {1, 3});
  pad.buildspectrumlines(s.data(), n, f0);
  EXPECT_FLOAT_EQ(s[static_cast<int>(12000.0 / 22050 * n)], 1e-9f);
}

TEST_F(PADspectrumTest, ContinuousLinesAreJoinedByRamps) {
  PADnoteParameters pad(nullptr, nullptr);
  setharmonics(pad, {1, 2});
  pad.oscilgen->Phmag[1] = 90;
  pad.oscilgen->rebuild();
  const int n = 1024;
  std::vector<float> lines(n), joined(n);
  // Mode 1 supplies the unjoined line heights that the joined spectra are checked against. The
  // lines fall into bins 46, 92 and 139.
  pad.Pmode = 1;
  pad.buildspectrumlines(lines.data(), n, 1000.0f);
  const int b1 = static_cast<int>(1000.0 / 22050 * n);
  const int b2 = static_cast<int>(2000.0 / 22050 * n);
  const int b3 = static_cast<int>(3000.0 / 22050 * n);
  const float a = lines[b1], b = lines[b2], c = lines[b3];
  ASSERT_GT(a, b);
  ASSERT_FLOAT_EQ(c, 1e-9f);   // harmonic 3 is off but still a line
  for (int mode : {2, 127}) {  // every mode above 1 joins
    pad.Pmode = mode;
    pad.buildspectrumlines(joined.data(), n, 1000.0f);
    for (int i = 0; i <= b1; ++i)  // from 0 at bin 0 up to the first line
      EXPECT_NEAR(joined[i], a * i / static_cast<float>(b1), 1e-6) << mode << " " << i;
    // Neighbouring ranges share their end bin, so each line's height is checked from both of its
    // ramps.
    for (int i = b1; i <= b2; ++i)
      EXPECT_NEAR(joined[i], a + (b - a) * (i - b1) / static_cast<float>(b2 - b1), 1e-6)
          << mode << " " << i;
    for (int i = b2; i <= b3; ++i)
      EXPECT_NEAR(joined[i], b + (c - b) * (i - b2) / static_cast<float>(b3 - b2), 1e-6)
          << mode << " " << i;
  }
}

TEST_F(PADspectrumTest, EnabledResonanceWeightsEachHarmonic) {
  PADnoteParameters pad(nullptr, nullptr);
  // An uneven curve gives the resonance something to weight; it has no effect until it is enabled.
  for (int i = 0; i < N_RES_POINTS; ++i) pad.resonance->Prespoints[i] = (i * 37) % 128;
  pad.Pmode = 1;
  const int n = 2048;
  std::vector<float> s(n);
  const float f0 = 700.0f;
  const int bin = static_cast<int>(f0 / 22050.0 * n);
  pad.resonance->Penabled = 0;
  pad.buildspectrumlines(s.data(), n, f0);
  EXPECT_FLOAT_EQ(s[bin], 1.0f + 1e-9f);
  pad.resonance->Penabled = 1;
  pad.buildspectrumlines(s.data(), n, f0);
  const float gain = pad.resonance->gainatfreq(f0);
  // The gain must be clearly below 1, or the weighted line could not be told from the unweighted
  // one.
  ASSERT_LT(gain, 0.9f);
  // The 1e-9 is added after the weighting, so it is not scaled by the gain.
  EXPECT_FLOAT_EQ(s[bin], gain + 1e-9f);
}

// Below 0.1 Hz the oscillator writes a whole period into the magnitude
// buffer; a buffer of half a period would overflow.
TEST_F(PADspectrumTest, HarmonicBufferHoldsAWholePeriod) {
  PADnoteParameters pad(nullptr, nullptr);
  // Filling the spectrum with ones first makes the zero total prove that the builders clear it,
  // even though 0.05 Hz is below the 20 Hz limit and leaves nothing to draw.
  std::vector<float> s(1024, 1.0f);
  std::vector<float> flat(512, 1.0f);
  pad.buildspectrumbands(s.data(), 1024, 0.05f, flat.data(), 512, 0.5f);
  EXPECT_EQ(measure(s, 0, 1024).mass, 0.0);
  pad.buildspectrumlines(s.data(), 1024, 0.05f);
  EXPECT_EQ(measure(s, 0, 1024).mass, 0.0);
}

// A band far wider than int can count (here from a tiny width factor) is
// saturated: every bin then takes the middle of the profile.
TEST_F(PADspectrumTest, BandWidthBeyondIntIsSaturated) {
  PADnoteParameters pad(nullptr, nullptr);
  const int n = 8192;
  std::vector<float> flat(512, 1.0f);
  std::vector<float> s(n);
  const auto start = std::chrono::steady_clock::now();
  // The band is about 10.7 Hz wide before the division by 1e-30, which takes it to around 1e31 Hz
  // and far beyond 2147483647 bins.
  pad.buildspectrumbands(s.data(), n, 1000.0f, flat.data(), 512, 1e-30f);
  // The time limit rules out walking through the whole band when the spectrum has just 8192 bins.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The expected level is sqrt(512 / 2^31) = 2^-11, about 0.000488, the wide-band level for a
  // saturated width.
  const float rap = static_cast<float>(std::sqrt(512.0 / 2147483647.0));
  for (int i = 0; i < n; ++i) ASSERT_NEAR(s[i], rap, 1e-6 * rap) << i;
}

// In the wide branch the profile index i * P / ibw, rounded in single
// precision, can reach P for the last bins of a band; it is held at P - 1.
TEST_F(PADspectrumTest, WideBandProfileIndexStaysInside) {
  PADnoteParameters pad(nullptr, nullptr);
  pad.Pbandwidth = 1000;
  // So many bins, together with the widest bandwidth, give bands from about 15 million bins at the
  // first width factor down to about 6 million at the last. At that size i * P needs more digits
  // than a float holds, so the rounding matters.
  const int n = 1 << 23, p = 512;
  std::vector<float> s(n);
  // Exactly P points on the heap, so a read past them is caught.
  std::vector<float> profile(p, 1.0f);
  for (float wf = 0.0040f; wf < 0.0102f; wf *= 1.05f) {
    pad.buildspectrumbands(s.data(), n, 50.0f, profile.data(), p, wf);
    // The stride samples about 2000 bins per spectrum, which keeps the sweep over the width
    // factors short.
    for (int i = 0; i < n; i += 4099) ASSERT_TRUE(std::isfinite(s[i])) << wf;
  }
}
