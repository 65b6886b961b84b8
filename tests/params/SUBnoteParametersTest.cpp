// SUB parameter set: defaults, rand() budget, the "SUB_SYNTH_PARAMETERS" layout and reading back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/XMLtree.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/SUBnoteParameters.h"
#include "support/TestSupport.h"

namespace {

const char *const BRANCH = "SUB_SYNTH_PARAMETERS";
// Absolute path of the branch below the document element, the prefix for the XPath queries in the
// tests.
const std::string ROOT = "/Tessarovine-data/SUB_SYNTH_PARAMETERS";

// Every setting as (name, value); envelope points only with `points`, since
// the points of an envelope in ADSR form follow from its other bytes.
using Fields = std::vector<std::pair<std::string, int>>;

// The prefix keeps the settings of the four envelopes apart in one list and names the culprit when
// a comparison fails.
void addenvelope(Fields &f, const std::string &n, const EnvelopeParams *e, bool points) {
  f.push_back({n + ".free_mode", e->Pfreemode});
  f.push_back({n + ".env_points", e->Penvpoints});
  f.push_back({n + ".env_sustain", e->Penvsustain});
  f.push_back({n + ".env_stretch", e->Penvstretch});
  f.push_back({n + ".forced_release", e->Pforcedrelease});
  f.push_back({n + ".linear_envelope", e->Plinearenvelope});
  f.push_back({n + ".A_dt", e->PA_dt});
  f.push_back({n + ".D_dt", e->PD_dt});
  f.push_back({n + ".R_dt", e->PR_dt});
  f.push_back({n + ".A_val", e->PA_val});
  f.push_back({n + ".D_val", e->PD_val});
  f.push_back({n + ".S_val", e->PS_val});
  f.push_back({n + ".R_val", e->PR_val});
  if (!points) return;
  for (int i = 0; i < e->Penvpoints; ++i) {
    // The time of point 0 is left out, so no comparison depends on it. Only the first Penvpoints
    // points are listed, which makes the length of the list vary with the envelope.
    if (i != 0) f.push_back({n + ".dt" + std::to_string(i), e->Penvdt[i]});
    f.push_back({n + ".val" + std::to_string(i), e->Penvval[i]});
  }
}

// The vowel order and the formant tables are added only with `vowels`; the scalar settings always
// come first.
void addfilter(Fields &f, const FilterParams *p, bool vowels) {
  f.push_back({"filter.category", p->category});
  f.push_back({"filter.type", p->type});
  f.push_back({"filter.freq", p->freq});
  f.push_back({"filter.q", p->q});
  f.push_back({"filter.stages", p->stages});
  f.push_back({"filter.freq_track", p->freq_track});
  f.push_back({"filter.gain", p->gain});
  f.push_back({"filter.num_formants", p->num_formants});
  f.push_back({"filter.formant_slowness", p->formant_slowness});
  f.push_back({"filter.vowel_clearness", p->vowel_clearness});
  f.push_back({"filter.center_freq", p->center_freq});
  f.push_back({"filter.octaves_freq", p->octaves_freq});
  f.push_back({"filter.sequence_size", p->sequence_size});
  f.push_back({"filter.sequence_stretch", p->sequence_stretch});
  f.push_back({"filter.sequence_reversed", p->sequence_reversed});
  if (!vowels) return;
  for (int s = 0; s < FF_MAX_SEQUENCE; ++s)
    f.push_back({"filter.vowel_id" + std::to_string(s), p->sequence[s]});
  for (int v = 0; v < FF_MAX_VOWELS; ++v)
    for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
      const std::string n = "filter.vowel" + std::to_string(v) + "." + std::to_string(i);
      f.push_back({n + ".freq", p->vowels[v].formants[i].freq});
      f.push_back({n + ".amp", p->vowels[v].formants[i].amp});
      f.push_back({n + ".q", p->vowels[v].formants[i].q});
    }
}

// The scalars first (each of them has a default of its own), then the arrays.
Fields fields(const SUBnoteParameters &p, bool arrays) {
  // Storing the values as int makes bytes print as numbers, not characters, in failure messages.
  // "enabled" is the switch of the filter.
  Fields f = {
      {"stereo", p.Pstereo},
      {"volume", p.Pvolume},
      {"panning", p.Ppanning},
      {"velocity_sensing", p.Pampvelocitysensing},
      {"detune", p.Pdetune},
      {"coarse_detune", p.Pcoarsedetune},
      {"detune_type", p.Pdetunetype},
      {"freq_envelope_enabled", p.Pfreqenvelopeenabled},
      {"band_width_envelope_enabled", p.Pbandwidthenvelopeenabled},
      {"enabled", p.Pfilterenabled},
      {"filter_velocity_sensing_amplitude", p.Pfiltervelocitysensingamplitude},
      {"filter_velocity_sensing", p.Pfiltervelocitysensing},
      {"fixed_freq", p.Pfixedfreq},
      {"fixed_freq_et", p.Pfixedfreqet},
      {"num_stages", p.Pnumstages},
      {"bandwidth", p.Pbandwidth},
      {"harmonic_mag_type", p.Pharmonicmagtype},
      {"bandwidth_scale", p.Pbandwidthscale},
      {"start", p.Pstart},
  };
  // The order is fixed, so two lists taken with the same `arrays` flag line up entry by entry as
  // long as their envelopes have equally many points.
  addenvelope(f, "ampenv", p.ampenvelope, arrays);
  addenvelope(f, "freqenv", p.freqenvelope, arrays);
  addenvelope(f, "bwenv", p.bandwidthenvelope, arrays);
  addenvelope(f, "filterenv", p.filterenvelope, arrays);
  addfilter(f, p.globalfilter, arrays);
  if (arrays)
    for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
      f.push_back({"mag" + std::to_string(i), p.Pharmonicmag[i]});
      f.push_back({"relbw" + std::to_string(i), p.Pharmonicrelbw[i]});
    }
  return f;
}

// The ASSERT checks return from this helper only; the calling test goes on. A differing size or
// name stops the comparison because the entries no longer line up, while a differing value is
// reported and the loop continues, so one run shows every wrong setting.
void expectsame(const Fields &actual, const Fields &expected, const std::string &what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].first, expected[i].first) << what;
    EXPECT_EQ(actual[i].second, expected[i].second) << what << ": " << actual[i].first;
  }
}

// An envelope in free mode with bytes of its own, offset by `base` so that
// no two envelopes of a set look alike.
void setenvelope(EnvelopeParams *e, int base) {
  e->Pfreemode = 1;
  // The bases 0, 20, 40 and 60 used by setall give 5, 7, 9 and 11 points, so even the list lengths
  // tell the envelopes apart.
  e->Penvpoints = static_cast<uint8_t>(5 + base / 10);
  e->Penvsustain = 3;
  e->Penvstretch = static_cast<uint8_t>(base + 1);
  // The default differs between envelopes (1 for amplitude and filter, 0 for the other two), so it
  // is flipped and not set to a constant.
  e->Pforcedrelease = e->Pforcedrelease != 0 ? 0 : 1;
  e->Plinearenvelope = 1;
  // The bytes take base + 1 to base + 8. With bases 20 apart, these ranges do not overlap between
  // envelopes.
  e->PA_dt = static_cast<uint8_t>(base + 2);
  e->PD_dt = static_cast<uint8_t>(base + 3);
  e->PR_dt = static_cast<uint8_t>(base + 4);
  e->PA_val = static_cast<uint8_t>(base + 5);
  e->PD_val = static_cast<uint8_t>(base + 6);
  e->PS_val = static_cast<uint8_t>(base + 7);
  e->PR_val = static_cast<uint8_t>(base + 8);
  // Times rise and values fall along the envelope, so a swap of the two arrays or a shifted index
  // would show. For base 60 the 11 points in use have times from 69 to 79 and values from 67 down
  // to 57.
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) {
    e->Penvdt[i] = static_cast<uint8_t>(base + 9 + i);
    e->Penvval[i] = static_cast<uint8_t>(127 - base - i);
  }
}

// Every setting of the set and its owned objects to a legal value that is
// not its default, distinct from its neighbours.
void setall(SUBnoteParameters &p) {
  p.Pstereo = 0;
  p.Pvolume = 50;
  p.Ppanning = 3;
  p.Pampvelocitysensing = 4;
  // Both detune values are too large for one byte but below the 16383 limit, so a setting cut to 8
  // bits on the way would not come back.
  p.Pdetune = 12345;
  p.Pcoarsedetune = 16000;
  p.Pdetunetype = 5;
  // With the three switches on, a compact tree also contains the optional envelopes and the
  // filter; FullRoundTrip needs that.
  p.Pfreqenvelopeenabled = 1;
  p.Pbandwidthenvelopeenabled = 1;
  p.Pfilterenabled = 1;
  p.Pfiltervelocitysensingamplitude = 6;
  p.Pfiltervelocitysensing = 7;
  p.Pfixedfreq = 1;
  p.Pfixedfreqet = 8;
  p.Pnumstages = 9;
  p.Pbandwidth = 10;
  p.Pharmonicmagtype = 11;
  p.Pbandwidthscale = 12;
  p.Pstart = 2;
  // A compact tree drops harmonics of magnitude 0 together with their bandwidth, so no magnitude
  // may be 0 if all 64 are to come back.
  for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
    p.Pharmonicmag[i] = static_cast<uint8_t>(1 + i);             // 1..64, none off
    p.Pharmonicrelbw[i] = static_cast<uint8_t>((65 + i) % 128);  // never 64
  }
  setenvelope(p.ampenvelope, 0);
  setenvelope(p.freqenvelope, 20);
  setenvelope(p.bandwidthenvelope, 40);
  setenvelope(p.filterenvelope, 60);

  // The filter is owned by the set and changed in place through its pointer.
  FilterParams *f = p.globalfilter;
  f->category = 1;
  f->type = 3;
  f->freq = 13;
  f->q = 14;
  f->stages = 4;
  f->freq_track = 15;
  f->gain = 16;
  f->num_formants = 11;
  f->formant_slowness = 17;
  f->vowel_clearness = 18;
  f->center_freq = 19;
  f->octaves_freq = 20;
  f->sequence_size = 7;
  f->sequence_stretch = 21;
  f->sequence_reversed = 1;
  // Counts down from 5 to 0 and starts again, so the entries stay within 0..5 and neighbours
  // differ.
  for (int s = 0; s < FF_MAX_SEQUENCE; ++s) f->sequence[s] = static_cast<uint8_t>(5 - s % 6);
  for (int v = 0; v < FF_MAX_VOWELS; ++v)
    for (int i = 0; i < FF_MAX_FORMANTS; ++i) {
      // One running number over all vowels and formants gives each formant its own values, so a
      // mix-up of the two indices would show. The last formant, 71, gets frequency 56, amplitude
      // 71 and q 72.
      const int k = v * FF_MAX_FORMANTS + i;  // 0..71
      f->vowels[v].formants[i].freq = static_cast<uint8_t>(127 - k);
      f->vowels[v].formants[i].amp = static_cast<uint8_t>(k);
      f->vowels[v].formants[i].q = static_cast<uint8_t>(k < 64 ? k : k + 1);  // never 64
    }
}

// The set written into a "SUB_SYNTH_PARAMETERS" branch of a new document, as a file.
std::string save(SUBnoteParameters &p, bool compact, const testsupport::TempDir &dir,
                 const std::string &name = "sub.xml") {
  XMLtree xml;
  // Set before anything is written, since it decides which branches and harmonics writeXML leaves
  // out.
  xml.compact = compact;
  xml.beginbranch(BRANCH);
  p.writeXML(&xml);
  xml.endbranch();
  std::string path = dir.file(name);
  // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns one. After a failed write the path is still returned and the later reading fails.
  EXPECT_EQ(xml.writeXMLfile(path), 0);
  return path;
}

// Reads the branch of a file written by save() into p.
void load(SUBnoteParameters &p, const std::string &path) {
  XMLtree xml;
  // A failed check leaves this function before readXML, so p keeps its old values and the caller's
  // comparisons fail next.
  ASSERT_EQ(xml.loadXMLfile(path), 0);
  ASSERT_EQ(xml.enterbranch(BRANCH), 1);
  p.readXML(&xml);
  xml.exitbranch();
}

// Reads a "SUB_SYNTH_PARAMETERS" branch given as its inner text.
void readbranch(SUBnoteParameters &p, const std::string &inner) {
  // The inner text is inserted as it stands, so it must be well-formed XML with its own quotes and
  // end tags. An empty text gives an empty branch.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><" +
                     std::string(BRANCH) + ">" + inner + "</" + BRANCH + "></Tessarovine-data>\n";
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch(BRANCH), 1);
  // p is not reset first, so settings missing from the text show whatever p held before the call.
  p.readXML(&xml);
  xml.exitbranch();
}

// Quoting lets expressions with quotes and brackets pass through the shell unchanged. A failing
// xmllint gives an empty string, which matches no expected value in the tests.
std::string xpath(const std::string &file, const std::string &expression) {
  testsupport::CommandResult r =
      testsupport::run("xmllint --xpath " + testsupport::shellquote(expression) + " " +
                       testsupport::shellquote(file) + " 2>/dev/null");
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The children of the element at `path` as "element" or "element:name", in
// document order, read by xmllint in one pass.
std::vector<std::string> children(const std::string &file, const std::string &path) {
  // A path that does not exist counts 0, and so does an empty answer, since atoi turns it into 0;
  // both give an empty list.
  int count = std::atoi(xpath(file, "count(" + path + "/*)").c_str());
  std::vector<std::string> out;
  if (count == 0) return out;
  // One concat over all children saves starting xmllint for each of them. For a harmonic it
  // returns "par:mag|par:relbw|".
  std::string expr = "concat(";
  for (int i = 1; i <= count; ++i) {
    const std::string n = path + "/*[" + std::to_string(i) + "]";
    // The last child closes the parenthesis in place of adding a comma.
    expr += "name(" + n + "),':',string(" + n + "/@name),'|'" + (i < count ? "," : ")");
  }
  std::string text = xpath(file, expr);
  size_t start = 0;
  // A bar follows every item, the last one included, so nothing is left to collect after the loop.
  for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1) {
    std::string item = text.substr(start, bar - start);
    if (!item.empty() && item.back() == ':') item.pop_back();  // a branch has no name
    out.push_back(item);
  }
  return out;
}

// The values of an attribute over a node set, space-separated.
std::string attributes(const std::string &file, const std::string &expression) {
  // xmllint prints whole attributes, such as id="5" id="17"; the loop keeps what stands between
  // each pair of quotes and returns "5 17".
  std::string text = xpath(file, expression);
  std::string out;
  for (size_t q = text.find('"'); q != std::string::npos; q = text.find('"', q + 1)) {
    size_t end = text.find('"', q + 1);
    if (end == std::string::npos) break;
    if (!out.empty()) out += ' ';
    out += text.substr(q + 1, end - q - 1);
    // Moves to the closing quote, so the next search starts behind it and does not take it for an
    // opening one.
    q = end;
  }
  return out;
}

// Child name sequences of every branch the set writes itself.
const std::vector<std::string> TOP = {
    "par:num_stages",       "par:harmonic_mag_type", "par:start",        "HARMONICS",
    "AMPLITUDE_PARAMETERS", "FREQUENCY_PARAMETERS",  "FILTER_PARAMETERS"};
const std::vector<std::string> HARMONIC = {"par:mag", "par:relbw"};
const std::vector<std::string> AMPLITUDE = {"par_bool:stereo", "par:volume", "par:panning",
                                            "par:velocity_sensing", "AMPLITUDE_ENVELOPE"};
// Each envelope follows its own switch, so the frequency envelope stands between the two switches
// and the bandwidth envelope comes last.
const std::vector<std::string> FREQUENCY_FULL = {
    "par_bool:fixed_freq", "par:fixed_freq_et",
    "par:detune",          "par:coarse_detune",
    "par:detune_type",     "par:bandwidth",
    "par:bandwidth_scale", "par_bool:freq_envelope_enabled",
    "FREQUENCY_ENVELOPE",  "par_bool:band_width_envelope_enabled",
    "BANDWIDTH_ENVELOPE"};
// What a compact tree holds with both envelopes off: the switches are still written, the envelopes
// are not.
const std::vector<std::string> FREQUENCY_NONE = {"par_bool:fixed_freq",
                                                 "par:fixed_freq_et",
                                                 "par:detune",
                                                 "par:coarse_detune",
                                                 "par:detune_type",
                                                 "par:bandwidth",
                                                 "par:bandwidth_scale",
                                                 "par_bool:freq_envelope_enabled",
                                                 "par_bool:band_width_envelope_enabled"};
const std::vector<std::string> FREQUENCY_FREQONLY = {
    "par_bool:fixed_freq", "par:fixed_freq_et",
    "par:detune",          "par:coarse_detune",
    "par:detune_type",     "par:bandwidth",
    "par:bandwidth_scale", "par_bool:freq_envelope_enabled",
    "FREQUENCY_ENVELOPE",  "par_bool:band_width_envelope_enabled"};
const std::vector<std::string> FREQUENCY_BWONLY = {"par_bool:fixed_freq",
                                                   "par:fixed_freq_et",
                                                   "par:detune",
                                                   "par:coarse_detune",
                                                   "par:detune_type",
                                                   "par:bandwidth",
                                                   "par:bandwidth_scale",
                                                   "par_bool:freq_envelope_enabled",
                                                   "par_bool:band_width_envelope_enabled",
                                                   "BANDWIDTH_ENVELOPE"};
// The filter comes directly after the switch, ahead of the two velocity settings.
const std::vector<std::string> FILTER_FULL = {
    "par_bool:enabled", "FILTER", "par:filter_velocity_sensing",
    "par:filter_velocity_sensing_amplitude", "FILTER_ENVELOPE"};
// With the filter off, a compact tree leaves out the velocity settings as well as the filter and
// its envelope.
const std::vector<std::string> FILTER_NONE = {"par_bool:enabled"};

}  // namespace

TEST(SUBnoteParameters, Defaults) {
  SUBnoteParameters p;
  // Compared letter by letter, so the spelling of this string is part of the expected state.
  EXPECT_STREQ(p.presettype, "Psubsyth");
  EXPECT_EQ(p.Pstereo, 1);
  EXPECT_EQ(p.Pvolume, 96);
  EXPECT_EQ(p.Ppanning, 64);
  EXPECT_EQ(p.Pampvelocitysensing, 90);
  EXPECT_EQ(p.Pdetune, 8192);
  EXPECT_EQ(p.Pcoarsedetune, 0);
  EXPECT_EQ(p.Pdetunetype, 1);
  EXPECT_EQ(p.Pfreqenvelopeenabled, 0);
  EXPECT_EQ(p.Pbandwidthenvelopeenabled, 0);
  EXPECT_EQ(p.Pfilterenabled, 0);
  EXPECT_EQ(p.Pfiltervelocitysensingamplitude, 64);
  EXPECT_EQ(p.Pfiltervelocitysensing, 64);
  EXPECT_EQ(p.Pfixedfreq, 0);
  EXPECT_EQ(p.Pfixedfreqet, 0);
  EXPECT_EQ(p.Pnumstages, 2);
  EXPECT_EQ(p.Pbandwidth, 40);
  EXPECT_EQ(p.Pharmonicmagtype, 0);
  for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
    // Only harmonic 0 sounds in a new set, at full magnitude. The compact tests rely on that when
    // they expect a single harmonic in the file.
    EXPECT_EQ(p.Pharmonicmag[i], i == 0 ? 127 : 0) << i;
    EXPECT_EQ(p.Pharmonicrelbw[i], 64) << i;
  }
  EXPECT_EQ(p.Pbandwidthscale, 64);
  EXPECT_EQ(p.Pstart, 1);

  // The owned objects: constructor bytes, kind, type and the init bytes.
  struct Env {
    const char *what;
    const EnvelopeParams *e;
    int stretch, release, kind;
    const char *type;
    int A_dt, D_dt, R_dt, A_val, D_val, S_val, R_val;
  };
  // The four differ in their constructor bytes too: amplitude and filter force the release, and
  // the filter envelope alone has stretch 0. A pointer to the wrong envelope would fail on several
  // columns.
  const Env envs[] = {
      {"amplitude", p.ampenvelope, 64, 1, EnvelopeParams::AMPLITUDE, "Penvamplitude", 0, 40, 25, 64,
       64, 127, 64},
      {"frequency", p.freqenvelope, 64, 0, EnvelopeParams::FREQUENCY, "Penvfrequency", 50, 10, 60,
       30, 64, 64, 64},
      {"bandwidth", p.bandwidthenvelope, 64, 0, EnvelopeParams::BANDWIDTH, "Penvbandwidth", 70, 10,
       60, 100, 64, 64, 64},
      {"filter", p.filterenvelope, 0, 1, EnvelopeParams::FILTER, "Penvfilter", 40, 70, 60, 64, 64,
       64, 64},
  };
  for (const Env &x : envs) {
    EXPECT_EQ(x.e->Penvstretch, x.stretch) << x.what;
    EXPECT_EQ(x.e->Pforcedrelease, x.release) << x.what;
    EXPECT_EQ(x.e->kind, x.kind) << x.what;
    EXPECT_STREQ(x.e->presettype, x.type) << x.what;
    EXPECT_EQ(x.e->Pfreemode, 0) << x.what;
    // Both arrays list the bytes in the same order, so "byte 3" in a failure message means A_val.
    const int got[7] = {x.e->PA_dt,  x.e->PD_dt,  x.e->PR_dt, x.e->PA_val,
                        x.e->PD_val, x.e->PS_val, x.e->PR_val};
    const int want[7] = {x.A_dt, x.D_dt, x.R_dt, x.A_val, x.D_val, x.S_val, x.R_val};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(got[k], want[k]) << x.what << " byte " << k;
  }
  EXPECT_EQ(p.globalfilter->type, 2);
  EXPECT_EQ(p.globalfilter->freq, 80);
  EXPECT_EQ(p.globalfilter->q, 40);
  EXPECT_EQ(p.globalfilter->category, 0);
}

// setdefaults brings back everything, the owned objects included, and draws
// its 72 values where construction drew its last 72.
TEST(SUBnoteParameters, SetdefaultsRestoresEverything) {
  // The seed fixes the random numbers used while the set is built, so the filter values that
  // depend on them can be compared exactly later.
  srand(7);
  SUBnoteParameters fresh;
  const Fields want = fields(fresh, true);

  SUBnoteParameters p;
  setall(p);
  // Reseeding cancels the draws made while p was built. The 72 skipped values stand for those the
  // constructor spent on building the filter, so setdefaults gets the same later 72 as it did for
  // `fresh`.
  srand(7);
  for (int i = 0; i < 72; ++i) rand();
  p.setdefaults();
  expectsame(fields(p, true), want, "after setdefaults");
}

// Construction draws 144 values: 72 when the filter is built, 72 more when
// setdefaults resets it. setdefaults alone draws 72.
TEST(SUBnoteParameters, RandBudget) {
  for (unsigned seed : {1u, 12345u}) {
    srand(seed);
    // 144 values for construction plus the one that should come next.
    std::vector<int> sequence(145);
    for (int &r : sequence) r = rand();

    srand(seed);
    SUBnoteParameters p;
    // Indices start at 0, so after exactly 144 draws the next one is sequence[144]. One draw too
    // many or too few would move this to a neighbouring entry.
    EXPECT_EQ(rand(), sequence[144]) << seed;

    // Starts the sequence again, so only the draws of setdefaults count here, not those from
    // building p.
    srand(seed);
    p.setdefaults();
    EXPECT_EQ(rand(), sequence[72]) << seed;
  }
}

TEST(SUBnoteParametersXML, CompactDefaultDocument) {
  testsupport::TempDir dir;
  SUBnoteParameters p;
  std::string file = save(p, true, dir);

  EXPECT_EQ(children(file, ROOT), TOP);
  // Magnitude 0 leaves 63 of the 64 harmonics out, and the queries below can name HARMONIC without
  // an id because only one is there.
  EXPECT_EQ(attributes(file, ROOT + "/HARMONICS/HARMONIC/@id"), "0");
  EXPECT_EQ(children(file, ROOT + "/HARMONICS/HARMONIC"), HARMONIC);
  EXPECT_EQ(xpath(file, "string(" + ROOT + "/HARMONICS/HARMONIC/par[@name='mag']/@value)"), "127");
  EXPECT_EQ(xpath(file, "string(" + ROOT + "/HARMONICS/HARMONIC/par[@name='relbw']/@value)"), "64");
  EXPECT_EQ(children(file, ROOT + "/AMPLITUDE_PARAMETERS"), AMPLITUDE);
  EXPECT_EQ(children(file, ROOT + "/FREQUENCY_PARAMETERS"), FREQUENCY_NONE);
  EXPECT_EQ(children(file, ROOT + "/FILTER_PARAMETERS"), FILTER_NONE);
  // The branch is written even when the filter is off, so that a reader finds the "no".
  EXPECT_EQ(xpath(file, "string(" + ROOT + "/FILTER_PARAMETERS/par_bool/@value)"), "no");

  const std::string k = ROOT + "/AMPLITUDE_PARAMETERS/";
  EXPECT_EQ(xpath(file, "string(" + k + "par_bool[@name='stereo']/@value)"), "yes");
  EXPECT_EQ(xpath(file, "string(" + k + "par[@name='volume']/@value)"), "96");
  EXPECT_EQ(xpath(file, "string(" + k + "par[@name='velocity_sensing']/@value)"), "90");
  const std::string f = ROOT + "/FREQUENCY_PARAMETERS/";
  EXPECT_EQ(xpath(file, "string(" + f + "par_bool[@name='fixed_freq']/@value)"), "no");
  EXPECT_EQ(xpath(file, "string(" + f + "par[@name='detune']/@value)"), "8192");
  EXPECT_EQ(xpath(file, "string(" + f + "par[@name='bandwidth']/@value)"), "40");
}

// Which optional branches appear, by compact flag and switches.
TEST(SUBnoteParametersXML, OptionalBranches) {
  struct Case {
    bool compact;
    int freqenv, bwenv, filter;
    const std::vector<std::string> *frequency;
    const std::vector<std::string> *filterbranch;
  };
  // Four compact rows turn the switches on in different combinations. The last row has every
  // switch off but writes a full tree, so all the branches appear regardless.
  const Case cases[] = {
      {true, 0, 0, 0, &FREQUENCY_NONE, &FILTER_NONE},
      {true, 1, 0, 0, &FREQUENCY_FREQONLY, &FILTER_NONE},
      {true, 0, 1, 1, &FREQUENCY_BWONLY, &FILTER_FULL},
      {true, 1, 1, 1, &FREQUENCY_FULL, &FILTER_FULL},
      {false, 0, 0, 0, &FREQUENCY_FULL, &FILTER_FULL},
  };
  testsupport::TempDir dir;
  int n = 0;
  for (const Case &c : cases) {
    const std::string what = "case " + std::to_string(n);
    SUBnoteParameters p;
    p.Pfreqenvelopeenabled = static_cast<uint8_t>(c.freqenv);
    p.Pbandwidthenvelopeenabled = static_cast<uint8_t>(c.bwenv);
    p.Pfilterenabled = static_cast<uint8_t>(c.filter);
    // n goes up only here, after `what` has been built, so the message and the file name carry the
    // same number.
    std::string file = save(p, c.compact, dir, "case" + std::to_string(n++) + ".xml");
    EXPECT_EQ(children(file, ROOT), TOP) << what;
    EXPECT_EQ(children(file, ROOT + "/AMPLITUDE_PARAMETERS"), AMPLITUDE) << what;
    EXPECT_EQ(children(file, ROOT + "/FREQUENCY_PARAMETERS"), *c.frequency) << what;
    EXPECT_EQ(children(file, ROOT + "/FILTER_PARAMETERS"), *c.filterbranch) << what;
  }
}

// Each owned object lands in its own branch: their init bytes tell them apart.
TEST(SUBnoteParametersXML, FullDocumentHoldsEveryBranch) {
  testsupport::TempDir dir;
  SUBnoteParameters p;
  // Harmonic 9 gets values of its own, so that the position and the bandwidth of a middle entry
  // can be checked.
  p.Pharmonicmag[9] = 33;
  p.Pharmonicrelbw[9] = 99;
  std::string file = save(p, false, dir);

  EXPECT_EQ(xpath(file, "count(" + ROOT + "/HARMONICS/*)"), "64");
  std::string ids;
  for (int i = 0; i < MAX_SUB_HARMONICS; ++i) ids += (i ? " " : "") + std::to_string(i);
  EXPECT_EQ(attributes(file, ROOT + "/HARMONICS/HARMONIC/@id"), ids);
  EXPECT_EQ(children(file, ROOT + "/HARMONICS/HARMONIC[@id='63']"), HARMONIC);
  // The first ten entries, ending with the 33 of harmonic 9; the loop adds the zeros of harmonics
  // 10 to 63.
  std::string mags = "127 0 0 0 0 0 0 0 0 33";
  for (int i = 10; i < MAX_SUB_HARMONICS; ++i) mags += " 0";
  EXPECT_EQ(attributes(file, ROOT + "/HARMONICS/HARMONIC/par[@name='mag']/@value"), mags);
  EXPECT_EQ(
      xpath(file, "string(" + ROOT + "/HARMONICS/HARMONIC[@id='9']/par[@name='relbw']/@value)"),
      "99");

  struct Probe {
    const char *path;
    const char *value;
  };
  // The envelope values are picked because they differ between envelopes: D_dt is 40 for
  // amplitude, 70 for the filter and 10 for the other two, and A_val 30 and 100 separate frequency
  // from bandwidth. An envelope written to the wrong branch would fail here.
  const Probe probes[] = {
      {"/AMPLITUDE_PARAMETERS/AMPLITUDE_ENVELOPE/par[@name='D_dt']", "40"},
      {"/AMPLITUDE_PARAMETERS/AMPLITUDE_ENVELOPE/par[@name='S_val']", "127"},
      {"/FREQUENCY_PARAMETERS/FREQUENCY_ENVELOPE/par[@name='A_val']", "30"},
      {"/FREQUENCY_PARAMETERS/BANDWIDTH_ENVELOPE/par[@name='A_val']", "100"},
      {"/FILTER_PARAMETERS/FILTER/par[@name='freq']", "80"},
      {"/FILTER_PARAMETERS/FILTER/par[@name='type']", "2"},
      {"/FILTER_PARAMETERS/FILTER_ENVELOPE/par[@name='D_dt']", "70"},
      {"/FILTER_PARAMETERS/FILTER_ENVELOPE/par[@name='env_stretch']", "0"},
  };
  for (const Probe &x : probes)
    EXPECT_EQ(xpath(file, "string(" + ROOT + x.path + "/@value)"), x.value) << x.path;
  // The formant settings are in the full tree even though the filter category is still its default
  // 0.
  EXPECT_EQ(xpath(file, "count(" + ROOT + "/FILTER_PARAMETERS/FILTER/FORMANT_FILTER)"), "1");
}

// A compact tree keeps exactly the harmonics that sound, and reads back with
// harmonic 0 off when it is not among them.
TEST(SUBnoteParametersXML, CompactHarmonics) {
  testsupport::TempDir dir;
  SUBnoteParameters p;
  p.Pharmonicmag[0] = 0;
  p.Pharmonicrelbw[0] = 10;  // lost with its harmonic
  p.Pharmonicmag[5] = 1;
  p.Pharmonicmag[17] = 127;
  // The magnitude alone decides whether a harmonic is kept, so this bandwidth of 0 must appear in
  // the file.
  p.Pharmonicrelbw[17] = 0;
  p.Pharmonicmag[63] = 50;
  std::string file = save(p, true, dir);
  EXPECT_EQ(attributes(file, ROOT + "/HARMONICS/HARMONIC/@id"), "5 17 63");
  EXPECT_EQ(attributes(file, ROOT + "/HARMONICS/HARMONIC/par[@name='relbw']/@value"), "64 0 64");

  // A new set has harmonic 0 at 127 although the file does not mention it, so reading must turn it
  // off explicitly.
  SUBnoteParameters q;
  load(q, file);
  for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
    EXPECT_EQ(q.Pharmonicmag[i], p.Pharmonicmag[i]) << i;
    // The 10 of harmonic 0 never reached the file, so the new set keeps its default of 64 there.
    EXPECT_EQ(q.Pharmonicrelbw[i], i == 0 ? 64 : p.Pharmonicrelbw[i]) << i;
  }
}

TEST(SUBnoteParametersXML, ReadingRules) {
  // A "HARMONICS" branch without id 0 turns harmonic 0 off; others keep theirs.
  {
    SUBnoteParameters p;
    // Set beforehand to show the difference: a harmonic missing from the branch keeps its 77,
    // while a missing harmonic 0 becomes 0.
    p.Pharmonicmag[3] = 77;
    readbranch(p,
               "<HARMONICS><HARMONIC id=\"2\"><par name=\"mag\" value=\"40\"/></HARMONIC>"
               "</HARMONICS>");
    EXPECT_EQ(p.Pharmonicmag[0], 0);
    EXPECT_EQ(p.Pharmonicmag[2], 40);
    EXPECT_EQ(p.Pharmonicrelbw[2], 64);
    EXPECT_EQ(p.Pharmonicmag[3], 77);
  }
  // Without "HARMONICS" or any other branch, every setting stays.
  {
    SUBnoteParameters p;
    // Starts from non-default values, so a setting put back to its default by the reader would
    // show up in the comparison.
    setall(p);
    const Fields before = fields(p, true);
    // The rule that turns harmonic 0 off needs a "HARMONICS" branch, so its magnitude of 1
    // survives here.
    readbranch(p, "");
    expectsame(fields(p, true), before, "empty branch");
    readbranch(p, "<AMPLITUDE_PARAMETERS/><FREQUENCY_PARAMETERS/><FILTER_PARAMETERS/>");
    expectsame(fields(p, true), before, "empty sub-branches");
  }
  // Envelopes and the filter load whenever present, whatever the switches say.
  {
    SUBnoteParameters p;
    readbranch(p,
               "<FREQUENCY_PARAMETERS>"
               "<par_bool name=\"freq_envelope_enabled\" value=\"no\"/>"
               "<FREQUENCY_ENVELOPE><par name=\"A_val\" value=\"11\"/></FREQUENCY_ENVELOPE>"
               "<par_bool name=\"band_width_envelope_enabled\" value=\"no\"/>"
               "<BANDWIDTH_ENVELOPE><par name=\"A_val\" value=\"12\"/></BANDWIDTH_ENVELOPE>"
               "</FREQUENCY_PARAMETERS>"
               "<FILTER_PARAMETERS><par_bool name=\"enabled\" value=\"no\"/>"
               "<FILTER><par name=\"freq\" value=\"13\"/></FILTER>"
               "<FILTER_ENVELOPE><par name=\"A_val\" value=\"14\"/></FILTER_ENVELOPE>"
               "</FILTER_PARAMETERS>");
    // The tree says "no" for the switch and yet the envelope below has taken its 11 in place of
    // the default 30.
    EXPECT_EQ(p.Pfreqenvelopeenabled, 0);
    EXPECT_EQ(p.freqenvelope->PA_val, 11);
    EXPECT_EQ(p.freqenvelope->Penvval[0], 11);  // rebuilt from the ADSR bytes
    EXPECT_EQ(p.bandwidthenvelope->PA_val, 12);
    EXPECT_EQ(p.Pfilterenabled, 0);
    EXPECT_EQ(p.globalfilter->freq, 13);
    EXPECT_EQ(p.filterenvelope->PA_val, 14);
    // The amplitude envelope has no branch in this text, and its A_dt is still the default 0.
    EXPECT_EQ(p.ampenvelope->PA_dt, 0);
  }
}

TEST(SUBnoteParametersXML, ClampsOnRead) {
  SUBnoteParameters p;
  readbranch(p,
             "<par name=\"num_stages\" value=\"-4\"/>"
             "<par name=\"harmonic_mag_type\" value=\"300\"/>"
             "<HARMONICS><HARMONIC id=\"0\"><par name=\"mag\" value=\"999\"/>"
             "<par name=\"relbw\" value=\"-1\"/></HARMONIC></HARMONICS>"
             "<AMPLITUDE_PARAMETERS><par_bool name=\"stereo\" value=\"no\"/>"
             "<par name=\"volume\" value=\"128\"/></AMPLITUDE_PARAMETERS>"
             "<FREQUENCY_PARAMETERS><par name=\"detune\" value=\"20000\"/>"
             "<par name=\"coarse_detune\" value=\"-3\"/>"
             "<par name=\"bandwidth\" value=\"1000\"/></FREQUENCY_PARAMETERS>"
             "<FILTER_PARAMETERS><par_bool name=\"enabled\" value=\"yes\"/>"
             "<par name=\"filter_velocity_sensing\" value=\"200\"/></FILTER_PARAMETERS>");
  // Values outside the range are moved to the nearest limit and not wrapped: -4 becomes 0, and a
  // volume of 128, one too many, becomes 127.
  EXPECT_EQ(p.Pnumstages, 0);
  EXPECT_EQ(p.Pharmonicmagtype, 127);
  EXPECT_EQ(p.Pharmonicmag[0], 127);
  EXPECT_EQ(p.Pharmonicrelbw[0], 0);
  EXPECT_EQ(p.Pstereo, 0);
  EXPECT_EQ(p.Pvolume, 127);
  // Detune has a wider range than the byte settings, so 20000 stops at 16383 and not at 127.
  EXPECT_EQ(p.Pdetune, 16383);
  EXPECT_EQ(p.Pcoarsedetune, 0);
  EXPECT_EQ(p.Pbandwidth, 127);
  EXPECT_EQ(p.Pfilterenabled, 1);
  EXPECT_EQ(p.Pfiltervelocitysensing, 127);

  // The whole detune range survives.
  readbranch(p,
             "<FREQUENCY_PARAMETERS><par name=\"detune\" value=\"16383\"/>"
             "<par name=\"coarse_detune\" value=\"9000\"/></FREQUENCY_PARAMETERS>");
  // The upper limit is itself a legal value, and 9000 passes unchanged, so neither detune setting
  // is limited to a byte's range.
  EXPECT_EQ(p.Pdetune, 16383);
  EXPECT_EQ(p.Pcoarsedetune, 9000);
}

// Every setting at a distinct non-default value comes back from both kinds of tree.
TEST(SUBnoteParametersXML, FullRoundTrip) {
  SUBnoteParameters source;
  setall(source);
  const Fields want = fields(source, true);

  SUBnoteParameters reference;
  // Without the arrays, so that only settings with a default of their own are compared.
  const Fields defaults = fields(reference, false);
  const Fields changed = fields(source, false);
  ASSERT_EQ(defaults.size(), changed.size());
  // Checks the test itself: a setting that setall left at its default would seem to survive the
  // round trip even if it were never written. A new setting belongs in both setall and fields.
  for (size_t i = 0; i < defaults.size(); ++i)
    EXPECT_NE(defaults[i].second, changed[i].second) << "not changed: " << defaults[i].first;
  // The harmonics are missing from the lists above, so they get the same check here, one by one.
  for (int i = 0; i < MAX_SUB_HARMONICS; ++i) {
    EXPECT_NE(source.Pharmonicmag[i], reference.Pharmonicmag[i]) << i;
    EXPECT_NE(source.Pharmonicrelbw[i], reference.Pharmonicrelbw[i]) << i;
  }

  testsupport::TempDir dir;
  // The compact tree can return everything only because setall turns all the switches on and
  // leaves no harmonic at magnitude 0.
  for (bool compact : {false, true}) {
    std::string file = save(source, compact, dir, compact ? "compact.xml" : "full.xml");
    // A new set for each kind of tree, so values read from the first file cannot hide a gap in the
    // second.
    SUBnoteParameters back;
    load(back, file);
    expectsame(fields(back, true), want, compact ? "compact" : "full");
  }
}
