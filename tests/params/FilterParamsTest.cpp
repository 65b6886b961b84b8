// Filter parameters: value mappings, random vowel defaults, vowel response, XML and vowel presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/XMLtree.h"
#include "core/globals.h"
#include "params/FilterParams.h"
#include "params/PresetCatalog.h"
#include "support/TestSupport.h"

using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Checks FilterParams against arithmetic restated here, then through its XML and the preset
// clipboard. The ref functions give each mapping a second form, and several of them feed
// refresponse, the curve formantresponse must match. Random vowel defaults are predicted by
// seeding rand(), recording its draws and seeding again just before construction, so the order of
// those calls matters. The XML tests fill the settings with scramble, write them, and either
// inspect the text with xmllint or read it back and compare with expectsame. SAMPLE_RATE, rand()
// and presetcatalog are shared by the whole process, so one test's leftovers can reach the next.
const double PI = 3.14159265358979323846;

// Sets the engine's sample rate for one test and puts it back.
class RateGuard {
 public:
  explicit RateGuard(int rate) : old(SAMPLE_RATE) { SAMPLE_RATE = rate; }
  // Restoring in the destructor brings the old rate back even when a failed ASSERT_ returns from
  // the test early; otherwise later tests would run at this case's rate.
  ~RateGuard() { SAMPLE_RATE = old; }
  // A copy would hold the same old rate and write it back at its own end, possibly while the first
  // guard is still needed.
  RateGuard(const RateGuard &) = delete;
  RateGuard &operator=(const RateGuard &) = delete;

 private:
  int old;
};

// ---- the mappings, written from their definitions in other but equal forms ----

double refqfactor(int q) {
  // Squaring q/127 spreads the low values out: 0 gives 1 - 0.9 = 0.1, 64 gives about 4.88 and 127
  // gives 999.1.
  return std::pow(1000.0, (q / 127.0) * (q / 127.0)) - 0.9;
}
double reffreqoctaves(int f) {
  // 64 is the neutral byte. 0 gives -5 octaves, but 127 gives only 4.92, because the divisor is 64
  // and not 63.
  return 5.0 * (f - 64) / 64.0;
}
double reftracking(int t, double hz) {
  // Zero at 440 Hz whatever t is, and zero for every note at t = 64. Below 64 the sign turns, so
  // higher notes lower the result.
  return std::log2(hz / 440.0) * (t - 64) / 64.0;
}
double refgaindb(int g) {
  return 30.0 * (g - 64) / 64.0;
}
double refspan(int o) {
  // In octaves, from 0.25 at byte 0 to 10.25 at byte 127. It never reaches zero, so turning a
  // frequency back into a position has no division by zero.
  return 0.25 + 10.0 * o / 127.0;
}
double refcentre(int c) {
  return 100.0 * std::pow(100.0, c / 127.0);
}  // 100 Hz..10 kHz
// The band runs half its width either side of the centre; the span and its
// ratio are single precision in the system.
double refposition(int c, int o, double x) {
  // These casts are deliberate: computing span and ratio in double would give slightly different
  // frequencies from the ones the tests compare with.
  const float span = static_cast<float>(refspan(o));
  const float ratio = static_cast<float>(std::pow(2.0, static_cast<double>(span)));
  // Only the upper end is limited. x = 0.5 gives the centre itself, anything above 1 gives the
  // same as 1, and x = -0.5 carries on downwards to the centre divided by the full ratio.
  return refcentre(c) * std::pow(static_cast<double>(ratio), std::fmin(x, 1.0) - 0.5);
}
double refformantgain(int a) {
  // An amplitude factor, not dB: 127 gives 1 and 0 gives 0.0001, which is -80 dB, so a formant at
  // amp 0 is very quiet but still adds to the sum.
  return std::pow(10.0, -4.0 * (127 - a) / 127.0);
}
double refformantq(int q) {
  // A multiplier on the filter's own Q: 32 leaves it alone, 64 makes it 5 times as large and 0
  // divides it by 5.
  return std::pow(5.0, (q - 32) / 32.0);
}

// Relative closeness for values handed out as floats.
void expectnear(double got, double want, const std::string &what) {
  // The relative part scales with the value, 0.02 Hz at 10 kHz. The fixed 1e-6 is there for wanted
  // values at or near zero, where a purely relative limit would shrink to nothing.
  EXPECT_NEAR(got, want, 2e-6 * std::fabs(want) + 1e-6) << what;
}

// Every setting, compared field by field.
void expectsame(const FilterParams &a, const FilterParams &b) {
  // modified, element and the defaults saved at construction are not compared, so tests that care
  // about those check them on their own.
  EXPECT_EQ(a.category, b.category);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.freq, b.freq);
  EXPECT_EQ(a.q, b.q);
  EXPECT_EQ(a.stages, b.stages);
  EXPECT_EQ(a.freq_track, b.freq_track);
  EXPECT_EQ(a.gain, b.gain);
  EXPECT_EQ(a.num_formants, b.num_formants);
  EXPECT_EQ(a.formant_slowness, b.formant_slowness);
  EXPECT_EQ(a.vowel_clearness, b.vowel_clearness);
  EXPECT_EQ(a.center_freq, b.center_freq);
  EXPECT_EQ(a.octaves_freq, b.octaves_freq);
  // Runs over all the slots, not just the first num_formants, since unused formants must survive
  // copying and XML too.
  for (int v = 0; v < FF_MAX_VOWELS; ++v)
    for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
      const auto &x = a.vowels[v].formants[i];
      const auto &y = b.vowels[v].formants[i];
      EXPECT_TRUE(x.freq == y.freq && x.amp == y.amp && x.q == y.q)
          << "vowel " << v << " formant " << i;
    }
  EXPECT_EQ(a.sequence_size, b.sequence_size);
  EXPECT_EQ(a.sequence_stretch, b.sequence_stretch);
  EXPECT_EQ(a.sequence_reversed, b.sequence_reversed);
  for (int i = 0; i < FF_MAX_SEQUENCE; ++i) EXPECT_EQ(a.sequence[i], b.sequence[i]) << i;
}

// Distinct non-default values in every setting.
void scramble(FilterParams &p) {
  // Category 1 is the one whose formants are written even to a compact document, so a scrambled
  // filter keeps its vowels through either kind of writing.
  p.category = 1;
  p.type = 5;
  p.freq = 11;
  p.q = 22;
  p.stages = 3;
  p.freq_track = 99;
  p.gain = 33;
  p.num_formants = 7;
  p.formant_slowness = 44;
  p.vowel_clearness = 55;
  p.center_freq = 66;
  p.octaves_freq = 77;
  for (int v = 0; v < FF_MAX_VOWELS; ++v)
    for (int i = 0; i < FF_MAX_FORMANTS; ++i)
      p.vowels[v].formants[i] = {static_cast<unsigned char>((v * 12 + i) % 128),
                                 static_cast<unsigned char>(127 - v - i),
                                 static_cast<unsigned char>(10 + v * 3 + i)};
  p.sequence_size = 6;
  p.sequence_stretch = 88;
  p.sequence_reversed = 1;
  // Gives 5, 4, 3, 2, 1, 0, 5, 4: valid vowel numbers, each different from the default at the same
  // place.
  for (int i = 0; i < FF_MAX_SEQUENCE; ++i) p.sequence[i] = static_cast<unsigned char>(5 - i % 6);
}

// The writer's output inside a "FILTER" branch, as document text.
std::string written(FilterParams &p, bool compact) {
  XMLtree xml;
  xml.compact = compact;
  xml.beginbranch("FILTER");
  p.writeXML(&xml);
  xml.endbranch();
  // The string is handed over to the caller, who must release it with free(). A null result
  // becomes an empty string, which then fails in the test that uses it.
  char *t = xml.writeXMLstring();
  std::string s = t != nullptr ? t : "";
  std::free(t);
  return s;
}

// Reads a "FILTER" branch given as document body text.
void readbody(FilterParams &p, const std::string &body) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Tessarovine-data>\n"
      "<Tessarovine-data version-major=\"2\" version-minor=\"4\" version-revision=\"1\">\n"
      "<FILTER>\n" +
      body + "\n</FILTER>\n</Tessarovine-data>\n";
  XMLtree xml;
  // ASSERT_ needs a function returning void, and a failure leaves only this helper: the calling
  // test goes on with p unread and fails at its own checks.
  ASSERT_EQ(xml.loadXMLstring(doc.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("FILTER"), 1);
  p.readXML(&xml);
  xml.exitbranch();
}

// xmllint must be installed. Its error output is thrown away, so a bad expression shows up as a
// wrong value in the comparing test. Trailing blanks and newlines are cut so results compare with
// plain literals.
std::string xpath(const std::string &file, const std::string &expr) {
  std::string out =
      run("xmllint --xpath " + shellquote(expr) + " " + shellquote(file) + " 2>/dev/null").output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The children of the element at path, as "element:name-or-id" words in document order.
std::string children(const std::string &file, const std::string &path, int count) {
  // The opening argument lets every child be appended with a leading comma. An element has a name
  // or an id, and the missing attribute adds nothing: a par named freq becomes "par:freq" and the
  // fourth vowel "VOWEL:3". Children beyond count are not seen, so callers check the total
  // separately.
  std::string expr = "concat(''";
  for (int k = 1; k <= count; ++k) {
    const std::string c = path + "/*[" + std::to_string(k) + "]";
    expr += ", name(" + c + "), ':', " + c + "/@name, " + c + "/@id, ' '";
  }
  return xpath(file, expr + ")");
}

TEST(FilterParamsMappings, MatchTheirDefinitions) {
  // The ends, the neutral 64 with its neighbours, and 32, where the formant Q factor is 1.
  const int bytes[] = {0, 1, 31, 32, 63, 64, 65, 96, 126, 127};
  const float notes[] = {27.5f, 261.6f, 440.0f, 1760.0f, 12543.9f};
  FilterParams p(0, 64, 64);
  for (int b : bytes) {
    const std::string at = "byte " + std::to_string(b);
    // One byte can go into all four at once because each mapping is checked against that byte
    // alone.
    p.q = p.freq = p.gain = p.freq_track = static_cast<unsigned char>(b);
    expectnear(p.qfactor(), refqfactor(b), "qfactor " + at);
    expectnear(p.freqoctaves(), reffreqoctaves(b), "freqoctaves " + at);
    expectnear(p.gaindb(), refgaindb(b), "gaindb " + at);
    for (float f : notes) expectnear(p.trackingoctaves(f), reftracking(b, f), "tracking " + at);
    expectnear(p.formantgain(static_cast<unsigned char>(b)), refformantgain(b),
               "formantgain " + at);
    expectnear(p.formantqfactor(static_cast<unsigned char>(b)), refformantq(b), "formantq " + at);

    p.center_freq = p.octaves_freq = static_cast<unsigned char>(b);
    expectnear(p.octavespan(), refspan(b), "octavespan " + at);
    expectnear(p.centrefreq(), refcentre(b), "centrefreq " + at);
    // Positions outside 0..1 are included on purpose: -0.5 must be extrapolated and 2.0 must be
    // held at 1.
    for (double x : {-0.5, 0.0, 0.25, 0.5, 0.9, 1.0, 2.0})
      expectnear(p.freqatposition(static_cast<float>(x)), refposition(b, b, x),
                 "freqatposition " + std::to_string(x) + " " + at);
    for (int f : {0, 40, 127})
      expectnear(p.formantfreqhz(static_cast<unsigned char>(f)), refposition(b, b, f / 127.0),
                 "formantfreqhz " + std::to_string(f) + " " + at);
    // positionoffreq must undo freqatposition. Nothing above 1 is tried, since those positions all
    // collapse to 1 and cannot be recovered; -0.5 can.
    for (double x : {-0.5, 0.1, 0.7, 1.0})
      EXPECT_NEAR(p.positionoffreq(p.freqatposition(static_cast<float>(x))), x, 1e-5) << at;
  }

  // The values the rest of the engine is tuned around.
  p.q = 0;
  EXPECT_FLOAT_EQ(p.qfactor(), 0.1f);
  p.q = 127;
  EXPECT_FLOAT_EQ(p.qfactor(), 999.1f);
  p.freq = p.gain = p.freq_track = 64;
  // Exact comparison is right here: 64 - 64 is zero before any scaling, so no rounding can creep
  // in.
  EXPECT_EQ(p.freqoctaves(), 0.0f);
  EXPECT_EQ(p.gaindb(), 0.0f);
  EXPECT_EQ(p.trackingoctaves(3000.0f), 0.0f);
  p.freq_track = 127;
  // 1760 Hz is two octaves above 440, and 63/64 of that is 1.96875: the top byte falls just short
  // of full tracking.
  EXPECT_NEAR(p.trackingoctaves(1760.0f), 2.0 * 63 / 64, 1e-6);
  EXPECT_FLOAT_EQ(p.formantqfactor(32), 1.0f);
  EXPECT_FLOAT_EQ(p.formantgain(127), 1.0f);
  EXPECT_FLOAT_EQ(p.formantgain(0), 0.0001f);
  p.center_freq = 90;
  p.octaves_freq = 50;
  EXPECT_FLOAT_EQ(p.freqatposition(0.5f), p.centrefreq());
  EXPECT_EQ(p.freqatposition(2.0f), p.freqatposition(1.0f));
}

// What rand() gives after srand(seed): the first n draws.
std::vector<int> draws(unsigned seed, int n) {
  // Leaves the generator n draws further on, so a caller must seed again before constructing the
  // filter whose draws it wants to predict.
  srand(seed);
  std::vector<int> d(n);
  for (int &v : d) v = rand();
  return d;
}

// A formant position from one draw: floor(draw / 2^31 * 127), in integers.
int position(int draw) {
  // A draw of 2^30 gives 63, and 2^31 - 1 gives 126, so a default position is never 127. The
  // product needs up to 38 bits, hence the long long.
  return static_cast<int>((static_cast<long long>(draw) * 127) >> 31);
}

void expectvoweldefaults(const FilterParams &p, const std::vector<int> &d) {
  for (int v = 0; v < FF_MAX_VOWELS; ++v)
    for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
      const auto &f = p.vowels[v].formants[i];
      // The index fixes the drawing order: all of vowel 0 first, then vowel 1 from draw 12 on.
      // Looping over formants first would use the same 72 draws but put them in the wrong places.
      EXPECT_EQ(f.freq, position(d[v * FF_MAX_FORMANTS + i])) << "vowel " << v << " formant " << i;
      EXPECT_EQ(f.amp, 127);
      EXPECT_EQ(f.q, 64);
    }
}

// Only type, freq and q come from the constructor; the rest is the same for every owner. The
// default sequence counts through the six vowels and wraps, so places 6 and 7 hold 0 and 1.
void expectotherdefaults(const FilterParams &p, int type, int freq, int q) {
  EXPECT_EQ(p.category, 0);
  EXPECT_EQ(p.type, type);
  EXPECT_EQ(p.freq, freq);
  EXPECT_EQ(p.q, q);
  EXPECT_EQ(p.stages, 0);
  EXPECT_EQ(p.freq_track, 64);
  EXPECT_EQ(p.gain, 64);
  EXPECT_EQ(p.num_formants, 3);
  EXPECT_EQ(p.formant_slowness, 64);
  EXPECT_EQ(p.vowel_clearness, 64);
  EXPECT_EQ(p.center_freq, 64);
  EXPECT_EQ(p.octaves_freq, 64);
  EXPECT_EQ(p.sequence_size, 3);
  EXPECT_EQ(p.sequence_stretch, 40);
  EXPECT_EQ(p.sequence_reversed, 0);
  const int seq[FF_MAX_SEQUENCE] = {0, 1, 2, 3, 4, 5, 0, 1};
  for (int i = 0; i < FF_MAX_SEQUENCE; ++i) EXPECT_EQ(p.sequence[i], seq[i]) << i;
}

TEST(FilterParamsDefaults, ConstructionAndSetdefaultsDrawSeventyTwoValuesVowelByVowel) {
  const int draws72 = FF_MAX_VOWELS * FF_MAX_FORMANTS;
  ASSERT_EQ(draws72, 72);
  struct Case {
    unsigned seed;
    int type, freq, q;
  };
  // The owners' arguments: ADD global and PAD, ADD voice, SUB, dynamic filter.
  const Case cases[] = {{1, 2, 94, 40}, {77, 2, 50, 60}, {4242, 2, 80, 40}, {9, 0, 64, 64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seed);
    // One draw more than needed: the 73rd shows where the generator must stand after construction.
    // An extra draw in the constructor would shift every random value taken later.
    const std::vector<int> d = draws(c.seed, draws72 + 1);
    srand(c.seed);
    FilterParams p(static_cast<unsigned char>(c.type), static_cast<unsigned char>(c.freq),
                   static_cast<unsigned char>(c.q));
    EXPECT_EQ(rand(), d[draws72]);  // nothing more was drawn
    expectvoweldefaults(p, d);
    expectotherdefaults(p, c.type, c.freq, c.q);
    EXPECT_EQ(p.modified, 0);
    EXPECT_STREQ(p.PresetsArray::presettype, "Pfilter");

    scramble(p);
    p.modified = 1;
    // A different seed makes the second set of vowels differ from the first, so a setdefaults that
    // drew nothing would be caught. The scramble before it does the same for the fixed settings.
    const std::vector<int> e = draws(c.seed + 1, draws72 + 1);
    srand(c.seed + 1);
    p.setdefaults();
    EXPECT_EQ(rand(), e[draws72]);
    expectvoweldefaults(p, e);
    expectotherdefaults(p, c.type, c.freq, c.q);
    EXPECT_EQ(p.modified, 1);  // left to the dynamic filter
  }
}

TEST(FilterParamsDefaults, CopyfromTakesEverySettingButTheSavedDefaults) {
  srand(5);
  FilterParams source(0, 64, 64);
  scramble(source);
  // Set so that copying the flag would show: the copy must still read 0 afterwards.
  source.modified = 1;
  FilterParams copy(2, 94, 40);
  copy.copyfrom(&source);
  expectsame(copy, source);
  EXPECT_EQ(copy.modified, 0);
  // Returning to 2, 94, 40 rather than the source's 0, 64, 64 shows that the first copyfrom left
  // the saved defaults alone. The vowels are drawn afresh here and are not compared.
  copy.copyfrom(nullptr);  // just the defaults, its own
  expectotherdefaults(copy, 2, 94, 40);
}

// ---- the vowel response, against the band-pass in closed form ----

// The analog filter's band-pass section is the bilinear image, warped at F, of
// (s/Q)/(s^2 + s/Q + 1) times sqrt(Q+1); its power gain at P Hz is
// (Q+1)/(1 + Q^2 (x - 1/x)^2), x = tan(pi P/SR)/tan(pi F/SR). A cascade of
// identical sections has the power gain to the number of sections.
double bandpassmagnitude(double F, double Q, double P, int sections, int rate) {
  // At P = F, x is 1 and the power is Q + 1, the peak. Above half the rate the tangent turns
  // negative and the value means nothing; refresponse overwrites those points.
  const double x = std::tan(PI * P / rate) / std::tan(PI * F / rate);
  const double power = (Q + 1.0) / (1.0 + Q * Q * (x - 1.0 / x) * (x - 1.0 / x));
  // Half the section count, because amplitude is the square root of power: with Q = 3 at the peak,
  // one section gives 2 and two give 4.
  return std::pow(power, sections / 2.0);
}

// The expected curve in dB: the vowel's formants summed, nothing above half
// the rate, formants within 100 Hz of it left out.
std::vector<double> refresponse(const FilterParams &p, int vowel, int count, int rate) {
  std::vector<double> out(count, 0.0);
  const int sections = p.stages + 1;
  for (int i = 0; i < p.num_formants; ++i) {
    const auto &f = p.vowels[vowel].formants[i];
    const double F = refposition(p.center_freq, p.octaves_freq, f.freq / 127.0);
    double Q = refformantq(f.q) * refqfactor(p.q);
    // Sharing Q out as a root keeps a cascade from getting far too sharp: Q = 16 over two sections
    // is 4 each. At or below 1 it stays as it is.
    if (sections > 1 && Q > 1.0) Q = std::pow(Q, 1.0 / sections);
    // Dropped from the sum altogether, not moved down to the limit. At 32000 Hz the limit is 15900
    // Hz.
    if (F > rate / 2.0 - 100.0) continue;
    for (int j = 0; j < count; ++j)
      out[j] +=
          refformantgain(f.amp) *
          bandpassmagnitude(F, Q, refposition(p.center_freq, p.octaves_freq, j / double(count)),
                            sections, rate);
  }
  // A separate pass, since the formants add as amplitudes and the sum must be complete before the
  // logarithm. Silent points are set to exactly -90 without the gain, and the 1e-9 floor keeps
  // log10 away from zero.
  for (int j = 0; j < count; ++j) {
    const double P = refposition(p.center_freq, p.octaves_freq, j / double(count));
    out[j] =
        (P > rate / 2.0 || out[j] <= 1e-9) ? -90.0 : 20.0 * std::log10(out[j]) + refgaindb(p.gain);
  }
  return out;
}

// The section coefficients are single precision (a few thousandths of a dB).
const double DBTOLERANCE = 0.01;

// Rows may list fewer than four formants; numformants says how many count, and the rest are zero
// and never used.
struct ResponseCase {
  int rate;
  int stages, q, gain, numformants, centre, octaves;
  unsigned char formants[4][3];  // vowel 2's first formants: freq, amp, q
};

// Together these cover one to four sections, gain on both sides of 64 and three sample rates. In
// the fourth row the centre is 10 kHz and the band 10.25 octaves, so points from 37 on lie above
// 16 kHz and must be silent.
const ResponseCase responsecases[] = {
    {44100, 0, 64, 64, 3, 64, 64, {{20, 127, 64}, {60, 110, 80}, {100, 90, 40}}},
    {44100, 1, 40, 80, 4, 64, 64, {{10, 127, 64}, {50, 127, 20}, {90, 100, 90}, {120, 70, 64}}},
    {48000, 3, 50, 40, 2, 80, 100, {{30, 127, 70}, {70, 120, 64}}},
    // A band that passes half the rate; the last formant lies above it.
    {32000, 0, 60, 64, 3, 127, 127, {{40, 127, 64}, {70, 115, 64}, {127, 127, 64}}},
    {44100, 2, 0, 64, 2, 30, 20, {{60, 127, 10}, {64, 127, 0}}},  // Q below 1: no root
};

TEST(FilterParamsResponse, MatchesTheBandPassCascadeInClosedForm) {
  for (const ResponseCase &c : responsecases) {
    SCOPED_TRACE("stages " + std::to_string(c.stages) + " rate " + std::to_string(c.rate));
    // Must stand before formantresponse runs, because that works from SAMPLE_RATE while the
    // reference is given c.rate directly.
    RateGuard rate(c.rate);
    srand(3);
    FilterParams p(0, 64, static_cast<unsigned char>(c.q));
    p.stages = static_cast<unsigned char>(c.stages);
    p.gain = static_cast<unsigned char>(c.gain);
    p.num_formants = static_cast<unsigned char>(c.numformants);
    p.center_freq = static_cast<unsigned char>(c.centre);
    p.octaves_freq = static_cast<unsigned char>(c.octaves);
    for (int i = 0; i < c.numformants; ++i)
      p.vowels[2].formants[i] = {c.formants[i][0], c.formants[i][1], c.formants[i][2]};

    const int count = 64;
    // 123 dB is far from any expected value, so a point the function failed to write stands out.
    std::vector<float> got(count, 123.0f);
    p.formantresponse(2, count, got.data());
    const std::vector<double> want = refresponse(p, 2, count, c.rate);
    // Guards the test itself: if the mappings changed so that the fourth row no longer passed half
    // the rate, its silent branch would go untested without a word.
    int silent = 0;
    for (int j = 0; j < count; ++j) {
      EXPECT_NEAR(got[j], want[j], DBTOLERANCE) << "point " << j;
      silent += want[j] == -90.0;
    }
    if (c.centre == 127) {
      EXPECT_GT(silent, 0);  // the case reaches past half the rate
    }
  }
}

TEST(FilterParamsResponse, OneSectionHasItsPeakNotAFlatLine) {
  // The cascade exponent (stages+1)/2 is fractional: in integers one section
  // would raise every point to the power 0 and draw a flat line.
  srand(3);
  FilterParams p(0, 64, 64);
  p.num_formants = 1;
  p.vowels[0].formants[0] = {64, 127, 64};
  // With 127 points, point j lies at j/127, exactly where a formant with freq j sits. That puts
  // point 64 on this formant's peak.
  const int count = 127;
  std::vector<float> got(count);
  p.formantresponse(0, count, got.data());
  const std::vector<double> want = refresponse(p, 0, count, SAMPLE_RATE);
  float lo = got[0], hi = got[0];
  for (int j = 0; j < count; ++j) {
    EXPECT_NEAR(got[j], want[j], DBTOLERANCE) << j;
    lo = std::fmin(lo, got[j]);
    hi = std::fmax(hi, got[j]);
  }
  EXPECT_GT(hi - lo, 30.0f);
  // At the formant itself a section gives sqrt(Q+1).
  const double Q = refformantq(64) * refqfactor(64);
  // Q is 5 times 4.88, about 24.4, so the peak is near 14.05 dB. amp 127 and gain 64 add nothing
  // to it.
  EXPECT_NEAR(got[64], 20.0 * std::log10(std::sqrt(Q + 1.0)), DBTOLERANCE);
}

// ---- XML ----

const char *const FILTERPARS =
    "par:category par:type par:freq par:q par:stages par:freq_track par:gain";

TEST(FilterParamsXML, CompactLeavesOutFormantsOnlyForOtherCategories) {
  struct Case {
    int category;
    bool compact;
    bool formants;
  };
  // Formants are left out only when the tree is compact and the category is not 1. The last row
  // shows that a full document writes them even for a category as odd as 7.
  const Case cases[] = {
      {0, true, false}, {2, true, false}, {1, true, true}, {0, false, true}, {7, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE("category " + std::to_string(c.category) + (c.compact ? " compact" : " full"));
    TempDir tmp;
    srand(8);
    FilterParams p(2, 94, 40);
    scramble(p);
    p.category = static_cast<unsigned char>(c.category);
    const std::string file = tmp.file("f.xml");
    ASSERT_TRUE(writefile(file, written(p, c.compact)));

    const std::string top = "/Tessarovine-data/FILTER";
    // The seven pars, plus FORMANT_FILTER as the eighth when formants are written.
    EXPECT_EQ(xpath(file, "count(" + top + "/*)"), c.formants ? "8" : "7");
    EXPECT_EQ(children(file, top, 7), FILTERPARS);
    EXPECT_EQ(xpath(file, "string(" + top + "/par[@name='stages']/@value)"), "3");
    if (!c.formants) continue;

    const std::string ff = top + "/FORMANT_FILTER";
    // 22 is five leading pars, six vowels, three sequence settings and eight sequence positions.
    EXPECT_EQ(xpath(file, "count(" + ff + "/*)"), "22");
    EXPECT_EQ(children(file, ff, 22),
              "par:num_formants par:formant_slowness par:vowel_clearness par:center_freq "
              "par:octaves_freq VOWEL:0 VOWEL:1 VOWEL:2 VOWEL:3 VOWEL:4 VOWEL:5 "
              "par:sequence_size par:sequence_stretch par_bool:sequence_reversed "
              "SEQUENCE_POS:0 SEQUENCE_POS:1 SEQUENCE_POS:2 SEQUENCE_POS:3 SEQUENCE_POS:4 "
              "SEQUENCE_POS:5 SEQUENCE_POS:6 SEQUENCE_POS:7");
    EXPECT_EQ(xpath(file, "string(" + ff + "/par_bool/@value)"), "yes");
    EXPECT_EQ(xpath(file, "count(" + ff + "/VOWEL/FORMANT)"), "72");
    EXPECT_EQ(xpath(file, "count(" + ff + "/VOWEL/FORMANT/*)"), "216");
    const std::string formant = ff + "/VOWEL[@id='3']/FORMANT[@id='7']";
    EXPECT_EQ(children(file, formant, 3), "par:freq par:amp par:q");
    // By scramble's formulas this formant is 43, 117, 26. The par positions in the XPath count
    // from 1, unlike the ids.
    const auto &f = p.vowels[3].formants[7];
    EXPECT_EQ(xpath(file, "concat(" + formant + "/par[1]/@value, ',', " + formant +
                              "/par[2]/@value, ',', " + formant + "/par[3]/@value)"),
              std::to_string(f.freq) + "," + std::to_string(f.amp) + "," + std::to_string(f.q));
    for (int i = 0; i < FF_MAX_SEQUENCE; ++i)
      EXPECT_EQ(xpath(file, "string(" + ff + "/SEQUENCE_POS[@id='" + std::to_string(i) +
                                "']/par[@name='vowel_id']/@value)"),
                std::to_string(p.sequence[i]));
  }
}

TEST(FilterParamsXML, FullDocumentRoundTrips) {
  srand(11);
  FilterParams source(2, 50, 60);
  scramble(source);
  XMLtree xml;
  xml.compact = false;
  xml.beginbranch("FILTER");
  source.writeXML(&xml);
  xml.endbranch();

  srand(12);
  // Built with other arguments and another seed, so a setting that readXML skipped would keep a
  // value different from the source's.
  FilterParams copy(0, 64, 64);
  ASSERT_EQ(xml.enterbranch("FILTER"), 1);
  copy.readXML(&xml);
  xml.exitbranch();
  expectsame(copy, source);
}

TEST(FilterParamsXML, ReadClampsAndKeepsWhatIsMissing) {
  srand(13);
  FilterParams p(2, 94, 40);
  scramble(p);
  srand(13);
  // The same seed, arguments and scramble make this an exact twin of p, a record of its state
  // before reading.
  FilterParams before(2, 94, 40);
  scramble(before);

  readbody(p,
           "<par name=\"category\" value=\"5\" />\n<par name=\"freq\" value=\"300\" />\n"
           "<par name=\"q\" value=\"-4\" />\n"
           "<FORMANT_FILTER>\n<par name=\"num_formants\" value=\"40\" />\n"
           "<par name=\"octaves_freq\" value=\"128\" />\n"
           "<VOWEL id=\"1\">\n<FORMANT id=\"2\">\n<par name=\"freq\" value=\"999\" />\n"
           "<par name=\"q\" value=\"-1\" />\n</FORMANT>\n</VOWEL>\n"
           "<par name=\"sequence_size\" value=\"20\" />\n"
           "<par_bool name=\"sequence_reversed\" value=\"no\" />\n"
           "<SEQUENCE_POS id=\"3\">\n<par name=\"vowel_id\" value=\"9\" />\n</SEQUENCE_POS>\n"
           "<SEQUENCE_POS id=\"4\">\n<par name=\"vowel_id\" value=\"-2\" />\n</SEQUENCE_POS>\n"
           "</FORMANT_FILTER>");
  EXPECT_EQ(p.category, 5);  // kept as read; the filter front treats it as analog
  EXPECT_EQ(p.freq, 127);
  EXPECT_EQ(p.q, 0);
  EXPECT_EQ(p.num_formants, FF_MAX_FORMANTS);
  EXPECT_EQ(p.octaves_freq, 127);
  EXPECT_EQ(p.vowels[1].formants[2].freq, 127);
  EXPECT_EQ(p.vowels[1].formants[2].q, 0);
  // 20 is cut to 8, the length of the sequence array; a larger size would let playback index past
  // its end.
  EXPECT_EQ(p.sequence_size, FF_MAX_SEQUENCE);
  EXPECT_EQ(p.sequence_reversed, 0);
  // A sequence entry is used as a vowel number, so 9 becomes 5, the last vowel, rather than 127 as
  // for the plain bytes.
  EXPECT_EQ(p.sequence[3], FF_MAX_VOWELS - 1);
  EXPECT_EQ(p.sequence[4], 0);

  // Everything the document lacked is as it was.
  p.category = before.category;
  p.freq = before.freq;
  p.q = before.q;
  p.num_formants = before.num_formants;
  p.octaves_freq = before.octaves_freq;
  p.vowels[1].formants[2] = before.vowels[1].formants[2];
  p.sequence_size = before.sequence_size;
  p.sequence_reversed = before.sequence_reversed;
  p.sequence[3] = before.sequence[3];
  p.sequence[4] = before.sequence[4];
  expectsame(p, before);

  // A compact analog filter's document changes only its seven pars.
  srand(14);
  FilterParams analog(0, 10, 20);
  analog.stages = 2;
  const std::string doc = written(analog, true);
  // 8 is the length of the opening tag. Only the inside is passed on, because readbody adds its
  // own FILTER branch around it.
  const size_t from = doc.find("<FILTER>") + 8, to = doc.find("</FILTER>");
  readbody(p, doc.substr(from, to - from));
  EXPECT_EQ(p.category, 0);
  EXPECT_EQ(p.freq, 10);
  EXPECT_EQ(p.stages, 2);
  p.category = before.category;
  p.type = before.type;
  p.freq = before.freq;
  p.q = before.q;
  p.stages = before.stages;
  p.freq_track = before.freq_track;
  p.gain = before.gain;
  expectsame(p, before);
}

TEST(FilterParamsPresets, OneVowelPastesIntoAnother) {
  srand(21);
  FilterParams source(2, 94, 40);
  scramble(source);
  srand(22);
  FilterParams target(2, 94, 40);
  // Seeding with 22 again gives this filter the same vowels as target, so it serves as the
  // untouched original.
  srand(22);
  FilterParams before(2, 94, 40);

  source.selectelement(2);
  source.storepreset(nullptr);
  // A selection lasts for one store or load; back at -1, the next one concerns the whole filter
  // again.
  EXPECT_EQ(source.element, -1);
  EXPECT_STREQ(presetcatalog.getcliptype(), "Pfiltern");

  // Without an element selected the vowel does not paste over the whole filter.
  target.loadpreset(0);
  // The clipboard holds type "Pfiltern" while an unselected filter is "Pfilter", so the load must
  // find nothing that fits and change nothing.
  expectsame(target, before);

  target.selectelement(4);
  target.loadpreset(0);
  EXPECT_EQ(target.element, -1);
  for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
    const auto &x = target.vowels[4].formants[i];
    const auto &y = source.vowels[2].formants[i];
    EXPECT_TRUE(x.freq == y.freq && x.amp == y.amp && x.q == y.q) << i;
  }
  // With the pasted vowel put back, the comparison shows that no other vowel or setting was
  // touched.
  target.vowels[4] = before.vowels[4];
  expectsame(target, before);
}

// Regression: the position of a frequency took its logarithms in single
// precision, unlike every other mapping, and was off by several float steps.
TEST(FilterParamsMappings, RegressionPositionOfFrequencyInDouble) {
  std::istringstream in(
      testsupport::readfile(testsupport::datafile("filterparams_position_cases.txt")));
  FilterParams p(0, 64, 64);
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    int c = 0, o = 0;
    float hz = 0, want = 0;
    ASSERT_TRUE(static_cast<bool>(words >> c >> o >> hz >> want)) << line;
    p.center_freq = static_cast<unsigned char>(c);
    p.octaves_freq = static_cast<unsigned char>(o);
    // One float step for the libraries' last bit of a double logarithm.
    const float step = std::nextafter(std::fabs(want), INFINITY) - std::fabs(want);
    EXPECT_NEAR(p.positionoffreq(hz), want, step) << line;
    ++cases;
  }
  // A missing or empty fixture would skip the loop and pass without checking anything.
  ASSERT_GT(cases, 0) << "no cases in the fixture";
}

}  // namespace
