// PAD parameters in XML: document structure read back by xmllint, a full round trip, and reading
// rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/XMLtree.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/OscilGen.h"
#include "params/PADnoteParameters.h"
#include "params/Resonance.h"
#include "support/TestSupport.h"

using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Runs xmllint and returns only its output; the exit status is not looked at. A path that finds
// nothing or a document that does not parse therefore shows up as a string that differs from the
// expected one, not as an error of its own.
std::string xpath(const std::string &file, const std::string &expr) {
  const testsupport::CommandResult r =
      run("xmllint --xpath " + shellquote(expr) + " " + shellquote(file));
  // xmllint ends its answer with a newline, which has to go before callers can compare with exact
  // strings such as "yes" or "500". The empty check comes first because back() is undefined on an
  // empty string.
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The children of the element at path as "element:name" ("name" empty for branches).
std::vector<std::string> children(const std::string &file, const std::string &path) {
  std::vector<std::string> names;
  // atoi turns an answer that is not a number into 0, so a path xmllint cannot resolve gives an
  // empty list and the comparison with the expected names fails.
  const int count = std::atoi(xpath(file, "count(" + path + "/*)").c_str());
  // XPath positions start at 1, so the loop runs from 1 up to and including count.
  for (int i = 1; i <= count; ++i) {
    const std::string child = path + "/*[" + std::to_string(i) + "]";
    // A missing @name becomes an empty string inside concat: a parameter reads as "par:mode", a
    // branch as "OSCIL:".
    names.push_back(xpath(file, "concat(name(" + child + "), ':', " + child + "/@name)"));
  }
  return names;
}

// A written document as a plain file for xmllint.
std::string save(const XMLtree &xml, const TempDir &dir) {
  // The caller owns the returned buffer and releases it with free, as below. A null result is
  // written as an empty file, so the later queries fail instead of the test crashing here.
  char *text = xml.writeXMLstring();
  const std::string path = dir.file("pad.xml");
  writefile(path, text != nullptr ? text : "");
  std::free(text);
  return path;
}

// Wraps inner in a complete document, directly below PAD_SYNTH_PARAMETERS. The AFTER element is a
// sibling of that branch and serves readdocument as a probe: it can only be entered when the
// current element is back at the root.
std::string document(const std::string &inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Tessarovine-data>\n"
         "<Tessarovine-data version-major=\"2\" version-minor=\"4\" version-revision=\"1\">\n"
         "<PAD_SYNTH_PARAMETERS>\n" +
         inner +
         "\n</PAD_SYNTH_PARAMETERS>\n"
         "<AFTER><par name=\"x\" value=\"5\"/></AFTER>\n</Tessarovine-data>\n";
}

// Reads a PAD branch and checks that reading left the current element where it was.
void readdocument(PADnoteParameters &pad, const std::string &inner) {
  XMLtree xml;
  // A fatal assertion only leaves this helper, not the calling test. The test then goes on with an
  // object that was never read, so its own checks may fail as well; the first message is the one
  // to follow.
  ASSERT_EQ(xml.loadXMLstring(document(inner).c_str()), 1);
  ASSERT_EQ(xml.enterbranch("PAD_SYNTH_PARAMETERS"), 1);
  pad.readXML(&xml);
  // Undoes the enterbranch above. If readXML had entered a branch without leaving it, this would
  // step out to PAD_SYNTH_PARAMETERS only, and AFTER would not be found there.
  xml.exitbranch();
  ASSERT_EQ(xml.enterbranch("AFTER"), 1);
  // The fallback is 0, so 5 can only come from the document.
  EXPECT_EQ(xml.readpar("x", 0, 0, 127), 5);
}

// Every setting with its own legal value, none of them a default; one
// marked setting in each owned object.
void setall(PADnoteParameters &p) {
  // Values are kept apart where the ranges allow it, so that two mixed-up keys show:
  // Phpampmultpar1 is 82 and Phpampmultpar2 is 65. Selectors with few choices have to share small
  // numbers.
  p.Pmode = 2;
  p.Phpbasetype = 2;
  p.Phpbasepar1 = 81;
  p.Phpfreqmult = 3;
  p.Phpmodulatorpar1 = 4;
  p.Phpmodulatorfreq = 31;
  p.Phpwidth = 100;
  p.Phpampmultmode = 3;
  p.Phpampmulttype = 2;
  p.Phpampmultpar1 = 82;
  p.Phpampmultpar2 = 65;
  // Off, like Pstereo below, because the round trip test demands a value other than the default
  // and these two switches start switched on.
  p.Phpautoscale = 0;
  p.Phponehalf = 1;
  p.Pbandwidth = 777;
  p.Pbwscale = 5;
  p.Phrpostype = 6;
  // The three position parameters lie above 127 on purpose: their range ends at 255, and a reader
  // that limited them to 127 would change them.
  p.Phrpospar1 = 201;
  p.Phrpospar2 = 202;
  p.Phrpospar3 = 203;
  p.Psamplesize = 5;
  p.Pbasenote = 7;
  p.Poctaves = 6;
  p.Psmpoctave = 4;
  p.Pfixedfreq = 1;
  p.Pfixedfreqet = 8;
  // Both detune values need more than seven bits and stay below the limit of 16383.
  p.Pdetune = 12345;
  p.Pcoarsedetune = 16000;
  p.Pdetunetype = 3;
  p.Pstereo = 0;
  p.Ppanning = 9;
  p.Pvolume = 91;
  p.Pampvelocitysensing = 10;
  p.Ppunchstrength = 11;
  p.Ppunchtime = 12;
  p.Ppunchstretch = 13;
  p.Ppunchvelocitysensing = 14;
  p.Pfiltervelocitysensingamplitude = 15;
  p.Pfiltervelocitysensing = 16;
  p.ampenvelope->PA_dt = 21;
  p.amplfo->Pintensity = 22;
  p.freqenvelope->PR_dt = 23;
  p.freqlfo->Pdelay = 24;
  p.globalfilter->freq = 25;
  p.filterenvelope->PD_val = 26;
  p.filterlfo->Pstretch = 27;
  // Index 4 is the fifth harmonic, which is why fields() labels it "harmonic 5".
  p.oscilgen->Phmag[4] = 28;
  p.resonance->PmaxdB = 29;
  // Must be on for the line above to count: a disabled resonance writes only its switch in a
  // compact tree, and PmaxdB would then be missing from the document.
  p.resonance->Penabled = 1;
}

// Lists the settings in a fixed order, so two objects can be compared index by index and a failure
// can name the setting. A new setting belongs both here and in setall: present only here, it fails
// the check against the defaults; present only in setall, it is never compared.
std::vector<std::pair<std::string, long>> fields(const PADnoteParameters &p) {
  return {
      {"mode", p.Pmode},
      {"base_type", p.Phpbasetype},
      {"base_par1", p.Phpbasepar1},
      {"frequency_multiplier", p.Phpfreqmult},
      {"modulator_par1", p.Phpmodulatorpar1},
      {"modulator_frequency", p.Phpmodulatorfreq},
      {"width", p.Phpwidth},
      {"amplitude_multiplier_mode", p.Phpampmultmode},
      {"amplitude_multiplier_type", p.Phpampmulttype},
      {"amplitude_multiplier_par1", p.Phpampmultpar1},
      {"amplitude_multiplier_par2", p.Phpampmultpar2},
      {"autoscale", p.Phpautoscale},
      {"one_half", p.Phponehalf},
      {"bandwidth", p.Pbandwidth},
      {"bandwidth_scale", p.Pbwscale},
      {"type", p.Phrpostype},
      {"parameter1", p.Phrpospar1},
      {"parameter2", p.Phrpospar2},
      {"parameter3", p.Phrpospar3},
      {"samplesize", p.Psamplesize},
      {"basenote", p.Pbasenote},
      {"octaves", p.Poctaves},
      {"samples_per_octave", p.Psmpoctave},
      {"fixed_freq", p.Pfixedfreq},
      {"fixed_freq_et", p.Pfixedfreqet},
      {"detune", p.Pdetune},
      {"coarse_detune", p.Pcoarsedetune},
      {"detune_type", p.Pdetunetype},
      {"stereo", p.Pstereo},
      {"panning", p.Ppanning},
      {"volume", p.Pvolume},
      {"velocity_sensing", p.Pampvelocitysensing},
      {"punch_strength", p.Ppunchstrength},
      {"punch_time", p.Ppunchtime},
      {"punch_stretch", p.Ppunchstretch},
      {"punch_velocity_sensing", p.Ppunchvelocitysensing},
      {"velocity_sensing_amplitude", p.Pfiltervelocitysensingamplitude},
      {"filter velocity_sensing", p.Pfiltervelocitysensing},
      {"AMPLITUDE_ENVELOPE A_dt", p.ampenvelope->PA_dt},
      {"AMPLITUDE_LFO intensity", p.amplfo->Pintensity},
      {"FREQUENCY_ENVELOPE R_dt", p.freqenvelope->PR_dt},
      {"FREQUENCY_LFO delay", p.freqlfo->Pdelay},
      {"FILTER freq", p.globalfilter->freq},
      {"FILTER_ENVELOPE D_val", p.filterenvelope->PD_val},
      {"FILTER_LFO stretch", p.filterlfo->Pstretch},
      {"OSCIL harmonic 5", p.oscilgen->Phmag[4]},
      {"RESONANCE max_db", p.resonance->PmaxdB},
      {"RESONANCE enabled", p.resonance->Penabled},
  };
}

}  // namespace

// Writes an object with default settings and inspects the result with xmllint instead of XMLtree's
// own reader. A mistake that writer and reader share would pass a round trip but not this test.
TEST(PADnoteParametersXMLTest, DocumentStructure) {
  TempDir dir;
  PADnoteParameters pad(nullptr, nullptr);
  XMLtree xml;
  xml.compact = true;  // not consulted: every write is complete
  // writeXML fills whatever branch is current, so the caller has to open the enclosing branch and
  // close it again.
  xml.beginbranch("PAD_SYNTH_PARAMETERS");
  pad.writeXML(&xml);
  xml.endbranch();
  const std::string file = save(xml, dir);
  const std::string root = "/Tessarovine-data/PAD_SYNTH_PARAMETERS";

  // Entry i belongs to paths[i] below. The lists are compared as vectors, so the order of the
  // elements is checked along with their names and kinds. Note that "velocity_sensing" occurs
  // under both the amplitude and the filter parameters; only the branch tells them apart.
  const std::vector<std::vector<std::string>> expected = {
      {"par_bool:stereo", "par:mode", "par:bandwidth", "par:bandwidth_scale",
       "HARMONIC_PROFILE:", "OSCIL:", "RESONANCE:", "HARMONIC_POSITION:", "SAMPLE_QUALITY:",
       "AMPLITUDE_PARAMETERS:", "FREQUENCY_PARAMETERS:", "FILTER_PARAMETERS:"},
      {"par:base_type", "par:base_par1", "par:frequency_multiplier", "par:modulator_par1",
       "par:modulator_frequency", "par:width", "par:amplitude_multiplier_type",
       "par:amplitude_multiplier_mode", "par:amplitude_multiplier_par1",
       "par:amplitude_multiplier_par2", "par_bool:autoscale", "par:one_half"},
      {"par:type", "par:parameter1", "par:parameter2", "par:parameter3"},
      {"par:samplesize", "par:basenote", "par:octaves", "par:samples_per_octave"},
      {"par:volume", "par:panning", "par:velocity_sensing", "par:punch_strength", "par:punch_time",
       "par:punch_stretch", "par:punch_velocity_sensing", "AMPLITUDE_ENVELOPE:", "AMPLITUDE_LFO:"},
      {"par:fixed_freq", "par:fixed_freq_et", "par:detune", "par:coarse_detune", "par:detune_type",
       "FREQUENCY_ENVELOPE:", "FREQUENCY_LFO:"},
      {"par:velocity_sensing_amplitude", "par:velocity_sensing",
       "FILTER:", "FILTER_ENVELOPE:", "FILTER_LFO:"},
  };
  // The empty first path stands for the PAD branch itself.
  const std::string paths[] = {"",
                               "/HARMONIC_PROFILE",
                               "/HARMONIC_POSITION",
                               "/SAMPLE_QUALITY",
                               "/AMPLITUDE_PARAMETERS",
                               "/FREQUENCY_PARAMETERS",
                               "/FILTER_PARAMETERS"};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(children(file, root + paths[i]), expected[i]) << paths[i];

  // The owned objects fill their branches (a disabled resonance writes only
  // its switch in a compact tree).
  EXPECT_EQ(children(file, root + "/RESONANCE"), std::vector<std::string>{"par_bool:enabled"});
  // More than three children shows that each owned object really wrote into its branch, without
  // fixing the exact content here.
  for (const char *branch :
       {"/OSCIL", "/AMPLITUDE_PARAMETERS/AMPLITUDE_ENVELOPE", "/AMPLITUDE_PARAMETERS/AMPLITUDE_LFO",
        "/FREQUENCY_PARAMETERS/FREQUENCY_ENVELOPE", "/FREQUENCY_PARAMETERS/FREQUENCY_LFO",
        "/FILTER_PARAMETERS/FILTER", "/FILTER_PARAMETERS/FILTER_ENVELOPE",
        "/FILTER_PARAMETERS/FILTER_LFO"})
    EXPECT_GT(std::atoi(xpath(file, "count(" + root + branch + "/*)").c_str()), 3) << branch;

  // Spot checks that default values, not just names, reach the text. The detune of 8192 is the
  // middle of a range that ends at 16383.
  EXPECT_EQ(xpath(file, "string(" + root + "/par_bool[@name='stereo']/@value)"), "yes");
  EXPECT_EQ(xpath(file, "string(" + root + "/par[@name='bandwidth']/@value)"), "500");
  EXPECT_EQ(xpath(file, "string(" + root + "/FREQUENCY_PARAMETERS/par[@name='detune']/@value)"),
            "8192");
  EXPECT_EQ(xpath(file, "string(" + root + "/SAMPLE_QUALITY/par[@name='octaves']/@value)"), "3");
  // The mark sits in INFORMATION at the root, outside the branch opened above, and writeXML adds
  // it without being asked.
  EXPECT_EQ(xpath(file,
                  "count(/Tessarovine-data/INFORMATION/par_bool[@name='PADsynth_used' and "
                  "@value='yes'])"),
            "1");
}

// Each writeXML call adds a mark of its own, so two sets give two elements. readPADsynthused
// answers yes or no and stays at 1 rather than counting them.
TEST(PADnoteParametersXMLTest, EveryWrittenSetMarksTheDocument) {
  TempDir dir;
  PADnoteParameters a(nullptr, nullptr), b(nullptr, nullptr);
  XMLtree xml;
  // The ids 0 and 1 keep two branches of the same name apart.
  xml.beginbranch("PAD_SYNTH_PARAMETERS", 0);
  a.writeXML(&xml);
  xml.endbranch();
  xml.beginbranch("PAD_SYNTH_PARAMETERS", 1);
  b.writeXML(&xml);
  xml.endbranch();
  const std::string file = save(xml, dir);
  EXPECT_EQ(xpath(file, "count(/Tessarovine-data/INFORMATION/par_bool[@name='PADsynth_used'])"),
            "2");
  EXPECT_EQ(xml.readPADsynthused(), 1);
}

// Carries a fully changed object through text into a fresh one and compares all the listed
// settings.
TEST(PADnoteParametersXMLTest, RoundTripKeepsEverySetting) {
  PADnoteParameters saved(nullptr, nullptr), defaults(nullptr, nullptr);
  setall(saved);
  const auto want = fields(saved);
  const auto untouched = fields(defaults);
  // Guards the test itself. The loaded object starts from the defaults, so a setting saved at its
  // default would seem to survive even if it were never written or read. Bandwidth, for example,
  // is saved as 777 while its default is 500.
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NE(want[i].second, untouched[i].second) << want[i].first << " is its default";

  XMLtree out;
  out.beginbranch("PAD_SYNTH_PARAMETERS");
  saved.writeXML(&out);
  out.endbranch();
  char *text = out.writeXMLstring();
  ASSERT_NE(text, nullptr);

  XMLtree in;
  ASSERT_EQ(in.loadXMLstring(text), 1);
  // The text is released before anything is read from the tree, so the tree must not depend on
  // this buffer once loading is done.
  std::free(text);
  ASSERT_EQ(in.enterbranch("PAD_SYNTH_PARAMETERS"), 1);
  PADnoteParameters loaded(nullptr, nullptr);
  loaded.readXML(&in);
  const auto got = fields(loaded);
  // The loop below indexes both lists with the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
}

// The mode falls back to 0 when its key is missing, while other keys fall back to the value the
// object already holds.
TEST(PADnoteParametersXMLTest, MissingModeReadsAsZeroOtherKeysStay) {
  PADnoteParameters pad(nullptr, nullptr);
  // All three start away from their defaults. A reset would turn the bandwidth of 321 into 500 and
  // switch stereo on, so keeping a value and resetting it cannot be confused.
  pad.Pmode = 2;
  pad.Pbandwidth = 321;
  pad.Pstereo = 0;
  readdocument(pad, "<par name=\"bandwidth_scale\" value=\"3\"/>");
  EXPECT_EQ(pad.Pmode, 0);
  EXPECT_EQ(pad.Pbandwidth, 321);
  EXPECT_EQ(pad.Pstereo, 0);
  EXPECT_EQ(pad.Pbwscale, 3);
}

// Numbers outside a key's range are pulled to the nearest limit; the key is neither ignored nor is
// the old value kept.
TEST(PADnoteParametersXMLTest, ValuesBeyondTheirRangesAreClamped) {
  PADnoteParameters pad(nullptr, nullptr);
  readdocument(pad,
               "<par name=\"mode\" value=\"200\"/><par name=\"bandwidth\" value=\"1200\"/>"
               "<HARMONIC_POSITION><par name=\"parameter1\" value=\"300\"/>"
               "<par name=\"parameter2\" value=\"-4\"/><par name=\"type\" value=\"999\"/>"
               "</HARMONIC_POSITION>"
               "<SAMPLE_QUALITY><par name=\"samplesize\" value=\"500\"/></SAMPLE_QUALITY>"
               "<FREQUENCY_PARAMETERS><par name=\"detune\" value=\"20000\"/>"
               "<par name=\"coarse_detune\" value=\"-1\"/></FREQUENCY_PARAMETERS>");
  EXPECT_EQ(pad.Pmode, 127);  // treated like mode 2 by the spectrum code
  // The upper limits differ by key: 1200 becomes 1000 here, 300 becomes 255 for a position
  // parameter and 20000 becomes 16383 for the detune. Mode, position type and sample size stop at
  // 127.
  EXPECT_EQ(pad.Pbandwidth, 1000);
  EXPECT_EQ(pad.Phrpospar1, 255);
  EXPECT_EQ(pad.Phrpospar2, 0);
  EXPECT_EQ(pad.Phrpostype, 127);
  EXPECT_EQ(pad.Psamplesize, 127);
  EXPECT_EQ(pad.Pdetune, 16383);
  // Negative input ends at the lower limit of 0, as with parameter2 above.
  EXPECT_EQ(pad.Pcoarsedetune, 0);
}

// "fixed_freq" is a par in this set; a par_bool of that name is not it.
TEST(PADnoteParametersXMLTest, FixedFreqIsAPar) {
  PADnoteParameters pad(nullptr, nullptr);
  readdocument(pad,
               "<FREQUENCY_PARAMETERS><par_bool name=\"fixed_freq\" value=\"yes\"/>"
               "</FREQUENCY_PARAMETERS>");
  // The name matches but the element kind does not, so the setting keeps its default.
  EXPECT_EQ(pad.Pfixedfreq, 0);
  readdocument(pad,
               "<FREQUENCY_PARAMETERS><par name=\"fixed_freq\" value=\"1\"/>"
               "</FREQUENCY_PARAMETERS>");
  EXPECT_EQ(pad.Pfixedfreq, 1);
}

// FILTER_PARAMETERS is present but holds no FILTER, so the global filter keeps its 33 while the
// envelope and LFO beside it are read. HARMONIC_PROFILE and OSCIL are missing altogether, and the
// width and the harmonic stay as set.
TEST(PADnoteParametersXMLTest, MissingBranchesLeaveTheirObjects) {
  PADnoteParameters pad(nullptr, nullptr);
  pad.globalfilter->freq = 33;
  pad.Phpwidth = 50;
  pad.oscilgen->Phmag[2] = 99;
  readdocument(pad,
               "<FILTER_PARAMETERS><par name=\"velocity_sensing_amplitude\" value=\"7\"/>"
               "<par name=\"velocity_sensing\" value=\"8\"/>"
               "<FILTER_ENVELOPE><par name=\"D_val\" value=\"9\"/></FILTER_ENVELOPE>"
               "<FILTER_LFO><par name=\"intensity\" value=\"10\"/></FILTER_LFO>"
               "</FILTER_PARAMETERS>");
  EXPECT_EQ(pad.Pfiltervelocitysensingamplitude, 7);
  EXPECT_EQ(pad.Pfiltervelocitysensing, 8);
  EXPECT_EQ(pad.globalfilter->freq, 33);
  EXPECT_EQ(pad.filterenvelope->PD_val, 9);
  EXPECT_EQ(pad.filterlfo->Pintensity, 10);
  EXPECT_EQ(pad.Phpwidth, 50);
  EXPECT_EQ(pad.oscilgen->Phmag[2], 99);
}

// Reading neither resets anything nor renders.
TEST(PADnoteParametersXMLTest, ReadingKeepsTheSamples) {
  PADnoteParameters pad(nullptr, nullptr);
  // With these three at zero the render below fills sample 0 and leaves sample 1 empty, which the
  // final check relies on.
  pad.Psamplesize = 0;
  pad.Poctaves = 0;
  pad.Psmpoctave = 0;
  ASSERT_EQ(pad.rendersamples(false), 0);
  // Only the address is remembered. A changed address, or a sample 1 that is no longer null, would
  // reveal that reading had rendered again with the new octave count.
  float *data = pad.sample[0].smp;
  readdocument(pad, "<SAMPLE_QUALITY><par name=\"octaves\" value=\"5\"/></SAMPLE_QUALITY>");
  EXPECT_EQ(pad.Poctaves, 5);
  EXPECT_EQ(pad.sample[0].smp, data);
  EXPECT_EQ(pad.sample[1].smp, nullptr);
}
