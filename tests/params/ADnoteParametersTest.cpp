// ADD parameter set: defaults, scalar mappings, the rand() budget, and its XML as xmllint sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/RealFFT.h"
#include "core/XMLtree.h"
#include "core/globals.h"
#include "params/ADnoteParameters.h"
#include "params/EnvelopeParams.h"
#include "params/FilterParams.h"
#include "params/LFOParams.h"
#include "params/OscilGen.h"
#include "params/Resonance.h"
#include "support/TestSupport.h"

namespace {

using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;

// Every test builds its sets on one transform of the oscillator size.
class ADnoteParametersTest : public ::testing::Test {
 protected:
  // OSCIL_SIZE has to be the size the sets' oscillators use, because make() passes this one
  // transform to each set it builds.
  ADnoteParametersTest() : fft(OSCIL_SIZE) {}
  std::unique_ptr<ADnoteParameters> make() { return std::make_unique<ADnoteParameters>(&fft); }
  // The sets get the address of this member, so it has to outlive them. Sets are locals of the
  // test bodies, which end before the fixture is destroyed.
  RealFFT fft;
};

// The set as branch "ADD_SYNTH_PARAMETERS" of a new tree, as text.
std::string savetext(ADnoteParameters &p, bool compact) {
  // The flag is set before writing, because writeXML decides by it whether branches that are
  // switched off are left out.
  XMLtree xml;
  xml.compact = compact;
  xml.beginbranch("ADD_SYNTH_PARAMETERS");
  p.writeXML(&xml);
  xml.endbranch();
  // The caller owns the returned buffer and releases it with free. A null result is reported as a
  // failure and turned into an empty string, since building a std::string from a null pointer is
  // undefined.
  char *text = xml.writeXMLstring();
  EXPECT_NE(text, nullptr);
  std::string s = text != nullptr ? text : "";
  free(text);
  return s;
}

// The file name depends on the mode, so the compact and the full text of a set can lie side by
// side in one directory. A second save in the same mode goes to the same path.
std::string savefile(ADnoteParameters &p, bool compact, const TempDir &dir) {
  const std::string path = dir.file(compact ? "compact.xml" : "full.xml");
  EXPECT_TRUE(testsupport::writefile(path, savetext(p, compact)));
  return path;
}

// Returns void because the ASSERT macros need it. They leave only this function: after a failed
// parse or a missing branch the test is marked as failed, p has not been read into, and the caller
// carries on.
void loadtext(ADnoteParameters &p, const std::string &text) {
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("ADD_SYNTH_PARAMETERS"), 1);
  // readXML expects the tree to stand inside the set's own branch, which is why the branch is
  // entered first and left afterwards.
  p.readXML(&xml);
  xml.exitbranch();
}

// A document whose "ADD_SYNTH_PARAMETERS" branch holds the given elements.
std::string document(const std::string &elements) {
  // The elements are pasted in unescaped, so they must be well-formed XML on their own. The root
  // name has to match the one in the XPath expressions of the tests below.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><ADD_SYNTH_PARAMETERS>" +
         elements + "</ADD_SYNTH_PARAMETERS></Tessarovine-data>\n";
}

// Only the end is trimmed. It removes the newline after a command's output and the space
// children() leaves behind an element without attributes, so "OSCIL " becomes "OSCIL".
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Needs xmllint on the machine. Both arguments are quoted for the shell because the expressions
// contain brackets, stars and single quotes. A failing command is reported with its expression,
// and whatever it printed is still returned.
std::string xpath(const std::string &file, const std::string &expr) {
  const testsupport::CommandResult r =
      run("xmllint --xpath " + shellquote(expr) + " " + shellquote(file));
  EXPECT_EQ(r.status, 0) << expr;
  return trimmed(r.output);
}

// atoi gives 0 when the output does not begin with a number, so a failed command looks like a
// count of zero. The status check in xpath() is what tells the two apart.
int xpathcount(const std::string &file, const std::string &expr) {
  return std::atoi(xpath(file, "count(" + expr + ")").c_str());
}

// The children of the element at path, one entry each: the element name, then
// its "name" or "id" attribute when it has one ("par volume", "VOICE 3", "OSCIL").
// One xmllint shell session evaluates an expression per child.
std::vector<std::string> children(const std::string &file, const std::string &path) {
  // The count is taken in a separate run first. It sets the number of queries and is compared with
  // the number of answers at the end.
  const int n = xpathcount(file, path + "/*");
  std::string commands;
  // XPath positions start at 1, not 0.
  for (int i = 1; i <= n; i++) {
    const std::string c = path + "/*[" + std::to_string(i) + "]";
    // A missing attribute counts as an empty string in concat, so one expression serves the three
    // shapes: "par volume" from a name, "VOICE 3" from an id, and "OSCIL " with a trailing space
    // from neither.
    commands += "xpath concat(name(" + c + "),' '," + c + "/@name," + c + "/@id)\n";
  }
  // The commands reach the shell session through a redirected file next to the XML, which avoids a
  // command line that grows with the number of children.
  const std::string commandfile = file + ".commands";
  EXPECT_TRUE(testsupport::writefile(commandfile, commands));
  const testsupport::CommandResult r =
      run("xmllint --shell " + shellquote(file) + " < " + shellquote(commandfile));
  EXPECT_EQ(r.status, 0);
  // The shell mixes prompts with its answers. This marker stands before a string result, and the
  // rest of that line is the value.
  const std::string marker = "Object is a string : ";
  std::vector<std::string> names;
  for (size_t at = r.output.find(marker); at != std::string::npos; at = r.output.find(marker, at)) {
    // Moving past the marker does two jobs: the value starts here, and the next search cannot find
    // the same marker again.
    at += marker.size();
    // If the last line has no newline, find returns npos and the length becomes huge, which substr
    // cuts to the end of the text.
    names.push_back(trimmed(r.output.substr(at, r.output.find('\n', at) - at)));
  }
  // Guards the parsing above: if an answer is lost or the marker text differs, the list comes out
  // short, and this says so instead of leaving only a puzzling mismatch in the caller.
  EXPECT_EQ(static_cast<int>(names.size()), n) << path;
  return names;
}

using Names = std::vector<std::string>;

// The tables are compared as whole vectors, so a missing, extra or reordered child fails. The
// eight voices are listed because their elements are present even in a compact tree.
const Names GLOBAL_TOP = {"par_bool stereo",
                          "AMPLITUDE_PARAMETERS",
                          "FREQUENCY_PARAMETERS",
                          "FILTER_PARAMETERS",
                          "RESONANCE",
                          "VOICE 0",
                          "VOICE 1",
                          "VOICE 2",
                          "VOICE 3",
                          "VOICE 4",
                          "VOICE 5",
                          "VOICE 6",
                          "VOICE 7"};
// Unlike in the voice tables, no par_bool switch stands before the envelope and the LFO, in
// keeping with the global block being written in full.
const Names GLOBAL_AMPLITUDE = {"par volume",
                                "par panning",
                                "par velocity_sensing",
                                "par punch_strength",
                                "par punch_time",
                                "par punch_stretch",
                                "par punch_velocity_sensing",
                                "par harmonic_randomness_grouping",
                                "AMPLITUDE_ENVELOPE",
                                "AMPLITUDE_LFO"};
const Names GLOBAL_FREQUENCY = {"par detune",    "par coarse_detune",  "par detune_type",
                                "par bandwidth", "FREQUENCY_ENVELOPE", "FREQUENCY_LFO"};
const Names GLOBAL_FILTER = {"par velocity_sensing_amplitude", "par velocity_sensing", "FILTER",
                             "FILTER_ENVELOPE", "FILTER_LFO"};

// The keys of a voice before its branches.
const Names VOICE_KEYS = {"par_bool enabled",
                          "par type",
                          "par unison_size",
                          "par unison_frequency_spread",
                          "par unison_stereo_spread",
                          "par unison_vibratto",
                          "par unison_vibratto_speed",
                          "par unison_invert_phase",
                          "par delay",
                          "par_bool resonance",
                          "par ext_oscil",
                          "par ext_fm_oscil",
                          "par oscil_phase",
                          "par oscil_fm_phase",
                          "par_bool filter_enabled",
                          "par_bool filter_bypass",
                          "par fm_enabled"};
// A switch stands directly before the branch it governs. In a compact tree with the switch off,
// the branch goes but the switch key stays, as the compact tests check.
const Names VOICE_AMPLITUDE = {"par panning",
                               "par volume",
                               "par_bool volume_minus",
                               "par velocity_sensing",
                               "par_bool amp_envelope_enabled",
                               "AMPLITUDE_ENVELOPE",
                               "par_bool amp_lfo_enabled",
                               "AMPLITUDE_LFO"};
const Names VOICE_FREQUENCY = {
    "par_bool fixed_freq", "par fixed_freq_et",         "par detune",
    "par coarse_detune",   "par detune_type",           "par_bool freq_envelope_enabled",
    "FREQUENCY_ENVELOPE",  "par_bool freq_lfo_enabled", "FREQUENCY_LFO"};
// The switch for the filter as a whole is not here but among VOICE_KEYS, so a reader knows its
// state even when this branch is missing.
const Names VOICE_FILTER = {"FILTER", "par_bool filter_envelope_enabled", "FILTER_ENVELOPE",
                            "par_bool filter_lfo_enabled", "FILTER_LFO"};
// Only the amplitude envelope and its switch sit at this level. The modulator's frequency envelope
// and its switch are one level down, in VOICE_MODULATOR.
const Names VOICE_FM = {"par input_voice",
                        "par volume",
                        "par volume_damp",
                        "par velocity_sensing",
                        "par_bool amp_envelope_enabled",
                        "AMPLITUDE_ENVELOPE",
                        "MODULATOR"};
// This OSCIL is the voice's second one. The first is a direct child of VOICE, so the two are told
// apart only by their path.
const Names VOICE_MODULATOR = {"par detune",         "par coarse_detune",
                               "par detune_type",    "par_bool freq_envelope_enabled",
                               "FREQUENCY_ENVELOPE", "OSCIL"};

// The first list is taken by value, so the shared constant tables stay unchanged while the copy is
// extended.
Names joined(Names a, const Names &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// Defaults

TEST_F(ADnoteParametersTest, NewSetHasTheTableDefaults) {
  auto p = make();
  // The qualified name reads the base class member directly, even if a derived class should
  // declare one of the same name.
  EXPECT_STREQ(p->PresetsArray::presettype, "Padsyth");
  const ADglobalParams &g = p->global;
  EXPECT_EQ(g.stereo, 1);
  EXPECT_EQ(g.detune, 8192);
  EXPECT_EQ(g.coarse_detune, 0);
  // The global default is 1 while a voice's is 0, so the two blocks cannot share one default for
  // this field.
  EXPECT_EQ(g.detune_type, 1);
  EXPECT_EQ(g.bandwidth, 64);
  EXPECT_EQ(g.panning, 64);
  EXPECT_EQ(g.volume, 90);
  EXPECT_EQ(g.amp_velocity_sensing, 64);
  EXPECT_EQ(g.punch_strength, 0);
  EXPECT_EQ(g.punch_time, 60);
  EXPECT_EQ(g.punch_stretch, 64);
  EXPECT_EQ(g.punch_velocity_sensing, 72);
  EXPECT_EQ(g.filter_velocity_sensing_amplitude, 64);
  EXPECT_EQ(g.filter_velocity_sensing, 64);
  EXPECT_EQ(g.harmonic_randomness_grouping, 0);

  for (int n = 0; n < NUM_VOICES; n++) {
    SCOPED_TRACE(n);
    const ADvoiceParams &v = p->voices[n];
    // A new set has exactly one voice switched on, the first.
    EXPECT_EQ(v.enabled, n == 0 ? 1 : 0);
    EXPECT_EQ(v.unison_size, 1);
    EXPECT_EQ(v.unison_frequency_spread, 60);
    EXPECT_EQ(v.unison_stereo_spread, 64);
    EXPECT_EQ(v.unison_vibratto, 64);
    EXPECT_EQ(v.unison_vibratto_speed, 64);
    EXPECT_EQ(v.unison_invert_phase, 0);
    EXPECT_EQ(v.type, 0);
    EXPECT_EQ(v.delay, 0);
    EXPECT_EQ(v.resonance, 1);
    // -1 names no voice. 0 would not do as "none", because it refers to voice 0.
    EXPECT_EQ(v.ext_oscil, -1);
    EXPECT_EQ(v.ext_fm_oscil, -1);
    EXPECT_EQ(v.oscil_phase, 64);
    EXPECT_EQ(v.oscil_fm_phase, 64);
    EXPECT_EQ(v.filter_bypass, 0);
    EXPECT_EQ(v.fixed_freq, 0);
    EXPECT_EQ(v.fixed_freq_et, 0);
    EXPECT_EQ(v.detune, 8192);
    EXPECT_EQ(v.coarse_detune, 0);
    EXPECT_EQ(v.detune_type, 0);
    EXPECT_EQ(v.freq_envelope_enabled, 0);
    EXPECT_EQ(v.freq_lfo_enabled, 0);
    EXPECT_EQ(v.panning, 64);
    EXPECT_EQ(v.volume, 100);
    EXPECT_EQ(v.volume_minus, 0);
    EXPECT_EQ(v.velocity_sensing, 127);
    EXPECT_EQ(v.amp_envelope_enabled, 0);
    EXPECT_EQ(v.amp_lfo_enabled, 0);
    EXPECT_EQ(v.filter_enabled, 0);
    EXPECT_EQ(v.filter_envelope_enabled, 0);
    EXPECT_EQ(v.filter_lfo_enabled, 0);
    EXPECT_EQ(v.fm_enabled, 0);
    // As with the two oscillator references, -1 means that no other voice is named.
    EXPECT_EQ(v.input_voice, -1);
    EXPECT_EQ(v.fm_volume, 90);
    EXPECT_EQ(v.fm_volume_damp, 64);
    EXPECT_EQ(v.fm_velocity_sensing, 64);
    EXPECT_EQ(v.fm_detune, 8192);
    EXPECT_EQ(v.fm_coarse_detune, 0);
    EXPECT_EQ(v.fm_detune_type, 0);
    EXPECT_EQ(v.fm_freq_envelope_enabled, 0);
    EXPECT_EQ(v.fm_amp_envelope_enabled, 0);
  }
}

// The construction arguments of every owned envelope, LFO and filter.
TEST_F(ADnoteParametersTest, SubObjectsAreBuiltWithTheirArguments) {
  auto p = make();
  const ADglobalParams &g = p->global;
  // One voice stands for the others here. Any index would serve, as long as the voices are built
  // alike.
  const ADvoiceParams &v = p->voices[3];

  struct EnvCase {
    const char *name;
    const EnvelopeParams *env;
    int kind, stretch, forced;
    int a, b, c, d;  // the init bytes in the order of the init operation
  };
  const EnvCase envs[] = {
      {"global freq", g.freq_envelope, EnvelopeParams::FREQUENCY, 0, 0, 64, 50, 64, 60},
      {"global amp", g.amp_envelope, EnvelopeParams::AMPLITUDE, 64, 1, 0, 40, 127, 25},
      {"voice amp", v.amp_envelope, EnvelopeParams::AMPLITUDE, 64, 1, 0, 100, 127, 100},
      {"voice freq", v.freq_envelope, EnvelopeParams::FREQUENCY, 0, 0, 30, 40, 64, 60},
      {"mod freq", v.fm_freq_envelope, EnvelopeParams::FREQUENCY, 0, 0, 20, 90, 40, 80},
      {"mod amp", v.fm_amp_envelope, EnvelopeParams::MODAMPLITUDE, 64, 1, 80, 90, 127, 100},
  };
  for (const EnvCase &c : envs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.env->kind, c.kind);
    EXPECT_EQ(c.env->Penvstretch, c.stretch);
    EXPECT_EQ(c.env->Pforcedrelease, c.forced);
    // The columns a to d land in different fields depending on the kind. The "global freq" row
    // means PA_val 64, PA_dt 50, PR_val 64, PR_dt 60, while the "global amp" row means PA_dt 0,
    // PD_dt 40, PS_val 127, PR_dt 25.
    if (c.kind == EnvelopeParams::FREQUENCY) {
      EXPECT_EQ(c.env->PA_val, c.a);
      EXPECT_EQ(c.env->PA_dt, c.b);
      EXPECT_EQ(c.env->PR_val, c.c);
      EXPECT_EQ(c.env->PR_dt, c.d);
    } else {
      EXPECT_EQ(c.env->PA_dt, c.a);
      EXPECT_EQ(c.env->PD_dt, c.b);
      EXPECT_EQ(c.env->PS_val, c.c);
      EXPECT_EQ(c.env->PR_dt, c.d);
    }
  }
  // Filter envelopes start from six values instead of four, so they have a table of their own.
  struct FilterEnvCase {
    const char *name;
    const EnvelopeParams *env;
    int forced, A_val, A_dt, D_val, D_dt, R_dt, R_val;
  };
  const FilterEnvCase fenvs[] = {
      {"global filter", g.filter_envelope, 1, 64, 40, 64, 70, 60, 64},
      {"voice filter", v.filter_envelope, 0, 90, 70, 40, 70, 10, 40},
  };
  for (const FilterEnvCase &c : fenvs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.env->kind, EnvelopeParams::FILTER);
    EXPECT_EQ(c.env->Penvstretch, 0);
    EXPECT_EQ(c.env->Pforcedrelease, c.forced);
    EXPECT_EQ(c.env->PA_val, c.A_val);
    EXPECT_EQ(c.env->PA_dt, c.A_dt);
    EXPECT_EQ(c.env->PD_val, c.D_val);
    EXPECT_EQ(c.env->PD_dt, c.D_dt);
    EXPECT_EQ(c.env->PR_dt, c.R_dt);
    EXPECT_EQ(c.env->PR_val, c.R_val);
  }

  struct LfoCase {
    const char *name;
    const LFOParams *lfo;
    int freq, intensity, startphase, delay, kind;
  };
  const LfoCase lfos[] = {
      {"global freq", g.freq_lfo, 70, 0, 64, 0, LFOParams::FREQUENCY},
      {"global amp", g.amp_lfo, 80, 0, 64, 0, LFOParams::AMPLITUDE},
      {"global filter", g.filter_lfo, 80, 0, 64, 0, LFOParams::FILTER},
      {"voice freq", v.freq_lfo, 50, 40, 0, 0, LFOParams::FREQUENCY},
      {"voice amp", v.amp_lfo, 90, 32, 64, 30, LFOParams::AMPLITUDE},
      {"voice filter", v.filter_lfo, 50, 20, 64, 0, LFOParams::FILTER},
  };
  for (const LfoCase &c : lfos) {
    SCOPED_TRACE(c.name);
    // The table gives the frequency as a whole number, but the field holds it as a fraction of
    // 127: 70 is stored as about 0.551. The comparison therefore allows for float rounding.
    EXPECT_FLOAT_EQ(c.lfo->Pfreq, c.freq / 127.0f);
    EXPECT_EQ(c.lfo->Pintensity, c.intensity);
    EXPECT_EQ(c.lfo->Pstartphase, c.startphase);
    EXPECT_EQ(c.lfo->PLFOtype, 0);
    EXPECT_EQ(c.lfo->Prandomness, 0);
    EXPECT_EQ(c.lfo->Pdelay, c.delay);
    EXPECT_EQ(c.lfo->Pcontinous, 0);
    EXPECT_EQ(c.lfo->kind, c.kind);
  }

  EXPECT_EQ(g.filter->category, 0);
  EXPECT_EQ(g.filter->type, 2);
  EXPECT_EQ(g.filter->freq, 94);
  EXPECT_EQ(g.filter->q, 40);
  EXPECT_EQ(v.filter->type, 2);
  EXPECT_EQ(v.filter->freq, 50);
  EXPECT_EQ(v.filter->q, 60);

  // Each voice has oscillators of its own, and the sub-objects are distinct.
  EXPECT_NE(p->voices[0].oscil, p->voices[1].oscil);
  // If a voice's two oscillators were one object, editing the modulator's would change the
  // carrier's too.
  EXPECT_NE(v.oscil, v.fm_oscil);
}

// setdefaults undoes edits everywhere and leaves only voice 0 enabled;
// setdefaultsitem disables even voice 0.
TEST_F(ADnoteParametersTest, SetdefaultsRestoresEditedSettings) {
  auto p = make();
  p->global.volume = 3;
  // The edits also go into objects the set only points to, so the reset has to reach through the
  // pointers and not just refill the plain fields.
  p->global.amp_envelope->PA_dt = 1;
  p->global.resonance->Penabled = 1;
  p->voices[5].enabled = 1;
  p->voices[5].ext_oscil = 2;
  // The value 0 differs from the default of 64 checked after the reset. An edit to the default
  // itself would prove nothing.
  p->voices[5].oscil->Phmag[4] = 0;
  p->voices[5].fm_amp_envelope->PS_val = 2;
  p->setdefaults();
  EXPECT_EQ(p->global.volume, 90);
  EXPECT_EQ(p->global.amp_envelope->PA_dt, 0);
  EXPECT_EQ(p->global.resonance->Penabled, 0);
  EXPECT_EQ(p->voices[0].enabled, 1);
  EXPECT_EQ(p->voices[5].enabled, 0);
  EXPECT_EQ(p->voices[5].ext_oscil, -1);
  EXPECT_EQ(p->voices[5].oscil->Phmag[4], 64);
  EXPECT_EQ(p->voices[5].fm_amp_envelope->PS_val, 127);

  // The full reset just left voice 0 enabled with volume 100, so the two checks after the single
  // reset can only hold if that reset changed both fields.
  p->voices[0].volume = 7;
  p->setdefaultsitem(0);
  EXPECT_EQ(p->voices[0].enabled, 0);
  EXPECT_EQ(p->voices[0].volume, 100);
}

// ---------------------------------------------------------------------------
// Scalar mappings against the generated table

TEST_F(ADnoteParametersTest, ScalarFunctionsMatchTheFormulas) {
  // One set serves the whole table. A row writes the field it depends on before calling the
  // function, so the order of the rows does not matter.
  auto p = make();
  std::istringstream in(testsupport::readfile(testsupport::datafile("adparams_scalars.txt")));
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are not counted as cases.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string what;
    fields >> what;
    SCOPED_TRACE(line);
    if (what == "bandwidth") {
      // The number is read as an int and narrowed afterwards. Reading straight into an unsigned
      // char would take a single character, so "64" would arrive as the code of '6'.
      int b;
      float f;
      fields >> b >> f;
      p->global.bandwidth = static_cast<unsigned char>(b);
      EXPECT_FLOAT_EQ(p->bandwidthfactor(), f);
    } else if (what == "spread") {
      int s;
      float c;
      fields >> s >> c;
      p->voices[4].unison_frequency_spread = static_cast<unsigned char>(s);
      EXPECT_FLOAT_EQ(p->unisonspreadcents(4), c);
    } else if (what == "choice") {
      int size, index;
      fields >> size >> index;
      p->voices[7].unison_size = static_cast<unsigned char>(size);
      EXPECT_EQ(p->unisonchoice(7), index);
    } else if (what == "setchoice") {
      int index, size;
      fields >> index >> size;
      // 77 is above the largest size, 50, so it cannot be a right answer. It makes a call that
      // leaves the field alone fail instead of passing on the value of the row before.
      p->voices[2].unison_size = 77;
      p->setunisonchoice(2, index);
      EXPECT_EQ(p->voices[2].unison_size, size);
    } else {
      ADD_FAILURE() << "unknown case";
    }
    cases++;
  }
  // The rows must add up to 537. Without this, an empty or shortened table would pass, since the
  // loop would have nothing to compare.
  EXPECT_EQ(cases, 128 + 128 + 256 + 25);

  // The closed values quoted for this set.
  p->global.bandwidth = 0;
  EXPECT_FLOAT_EQ(p->bandwidthfactor(), 1.0f / 32.0f);
  p->global.bandwidth = 127;
  // The expected value is rounded to two decimals, so the tolerance is 0.01 rather than the few
  // units in the last place that EXPECT_FLOAT_EQ allows.
  EXPECT_NEAR(p->bandwidthfactor(), 29.99f, 0.01f);
  p->voices[1].unison_frequency_spread = 127;
  EXPECT_FLOAT_EQ(p->unisonspreadcents(1), 200.0f);
  // The voices are numbered 0 to 7, so 8 is the first index past the end. It has to give 0 without
  // reading the array.
  EXPECT_EQ(p->unisonchoice(8), 0);
}

// The last table entry only ends the list: an index just past the sizes must
// give the largest size, never 0.
TEST_F(ADnoteParametersTest, UnisonChoiceSentinelIsNoSize) {
  auto p = make();
  // Entry 15 is the end mark, so the usable indexes are 0 to 14.
  EXPECT_EQ(ADnoteParameters::unisonsizes[15], 0);
  p->setunisonchoice(0, 15);
  // Index 15 is brought back to 14, whose size is 50.
  EXPECT_EQ(p->voices[0].unison_size, 50);
  // The size 0 equals the end mark. A search that compared the mark like any other entry would
  // answer 15, an index that names no size, where 0 is wanted.
  p->voices[0].unison_size = 0;
  EXPECT_EQ(p->unisonchoice(0), 0);
}

// ---------------------------------------------------------------------------
// The rand() budget

// libc's own sequence after srand(seed): count values.
std::vector<int> libcsequence(unsigned seed, int count) {
  // This reseeds the one generator the whole process shares and then draws from it, so a caller
  // must seed again before running the code it wants to compare.
  srand(seed);
  std::vector<int> seq(count);
  for (int &r : seq) r = rand();
  return seq;
}

// The formant positions the filter gets from 72 draws starting at seq[first].
void expectvowelsfrom(const FilterParams *f, const std::vector<int> &seq, int first) {
  // k runs on through both loops, so the draws are used vowel by vowel and, within a vowel,
  // formant by formant. The sequence must hold at least 72 values from first on.
  int k = first;
  // The divisor is 2 to the 31st, one more than the largest draw glibc gives, so the result stays
  // within 0 to 126. A draw of 1073741824 is half of it: 0.5 * 127 is 63.5, cut to 63. The
  // assertion leaves this helper at the first difference, but the caller continues.
  for (int v = 0; v < FF_MAX_VOWELS; v++)
    for (int i = 0; i < FF_MAX_FORMANTS; i++, k++)
      ASSERT_EQ(f->vowels[v].formants[i].freq, static_cast<int>(seq[k] / 2147483648.0 * 127.0))
          << "vowel " << v << " formant " << i;
}

TEST_F(ADnoteParametersTest, ConstructionDrawsExactly1296Values) {
  // One global filter and eight voice filters make 9. With 72 draws for a filter, one pass takes
  // 648, and the two passes of a construction take 1296.
  constexpr int FILTERS = 1 + NUM_VOICES;
  constexpr int PERFILTER = FF_MAX_VOWELS * FF_MAX_FORMANTS;
  // Checks the arithmetic first, so that a changed number of voices, vowels or formants shows up
  // here and not as a wrong random value further down.
  ASSERT_EQ(2 * FILTERS * PERFILTER, 1296);
  for (unsigned seed : {1u, 12345u}) {
    SCOPED_TRACE(seed);
    // The list must be longer than 1296, because the first value after the construction is
    // compared as well.
    const std::vector<int> seq = libcsequence(seed, 1296 + 72 + 1);
    // Drawing the list has moved the generator on, so it is set back to the start for the
    // construction.
    srand(seed);
    auto p = make();
    // The next draw has to be value number 1296, counted from 0. One draw too many or too few
    // anywhere in the construction shifts it, so the other parts of the set may not draw at all.
    EXPECT_EQ(rand(), seq[1296]);

    // Built: global filter, then the voices' filters; then reset in the same order.
    const int reset = FILTERS * PERFILTER;
    // The second pass overwrites what the first one drew, so only the values from 648 on can still
    // be seen in the filters. The first pass is covered by the total alone.
    expectvowelsfrom(p->global.filter, seq, reset);
    for (int n = 0; n < NUM_VOICES; n++) {
      SCOPED_TRACE(n);
      // The global filter takes 648 to 719, so voice 0 starts at 720 and voice 7 at 1224, ending
      // with 1295, the last value of the budget.
      expectvowelsfrom(p->voices[n].filter, seq, reset + (1 + n) * PERFILTER);
    }

    // One voice reset draws exactly its filter's 72.
    srand(seed);
    p->setdefaultsitem(6);
    expectvowelsfrom(p->voices[6].filter, seq, 0);
    // The value after the 72 shows that resetting one voice touches no other filter and draws
    // nothing else.
    EXPECT_EQ(rand(), seq[72]);
  }
}

// ---------------------------------------------------------------------------
// XML structure

TEST_F(ADnoteParametersTest, GlobalBlockChildSequences) {
  TempDir dir;
  auto p = make();
  const std::string root = "/Tessarovine-data/ADD_SYNTH_PARAMETERS";
  // The global block is written in full even in a compact tree.
  const std::string file = savefile(*p, true, dir);
  // The root's own children are compared first, then the nested branches, so a failure names the
  // level at which the order differs.
  EXPECT_EQ(children(file, root), GLOBAL_TOP);
  EXPECT_EQ(children(file, root + "/AMPLITUDE_PARAMETERS"), GLOBAL_AMPLITUDE);
  EXPECT_EQ(children(file, root + "/FREQUENCY_PARAMETERS"), GLOBAL_FREQUENCY);
  EXPECT_EQ(children(file, root + "/FILTER_PARAMETERS"), GLOBAL_FILTER);
  EXPECT_EQ(xpath(file, "string(" + root + "/par_bool[@name='stereo']/@value)"), "yes");
  EXPECT_EQ(xpath(file, "string(" + root + "/AMPLITUDE_PARAMETERS/par[@name='volume']/@value)"),
            "90");
  // For these two it only matters that they are not empty, as a bare element would lose the
  // settings. What they contain is not fixed here.
  EXPECT_GT(xpathcount(file, root + "/RESONANCE/*"), 0);
  EXPECT_GT(xpathcount(file, root + "/FILTER_PARAMETERS/FILTER/*"), 0);
}

TEST_F(ADnoteParametersTest, FullVoiceChildSequences) {
  TempDir dir;
  auto p = make();
  // These two references give values other than -1 to look up at the end of the test, next to the
  // -1 that voice 1 keeps.
  p->voices[2].ext_oscil = 1;
  p->voices[3].input_voice = 2;
  const std::string file = savefile(*p, false, dir);
  const Names top = joined(VOICE_KEYS, {"OSCIL", "AMPLITUDE_PARAMETERS", "FREQUENCY_PARAMETERS",
                                        "FILTER_PARAMETERS", "FM_PARAMETERS"});
  for (int n = 0; n < NUM_VOICES; n++) {
    SCOPED_TRACE(n);
    const std::string v =
        "/Tessarovine-data/ADD_SYNTH_PARAMETERS/VOICE[@id=" + std::to_string(n) + "]";
    // In a full tree a disabled voice has the same children as an enabled one, and no switch
    // leaves a branch out.
    EXPECT_EQ(children(file, v), top);
    // Voice 0 is enabled and voice 3 is not, so the nested branches are checked once for each
    // state.
    if (n == 0 || n == 3) {
      EXPECT_EQ(children(file, v + "/AMPLITUDE_PARAMETERS"), VOICE_AMPLITUDE);
      EXPECT_EQ(children(file, v + "/FREQUENCY_PARAMETERS"), VOICE_FREQUENCY);
      EXPECT_EQ(children(file, v + "/FILTER_PARAMETERS"), VOICE_FILTER);
      EXPECT_EQ(children(file, v + "/FM_PARAMETERS"), VOICE_FM);
      EXPECT_EQ(children(file, v + "/FM_PARAMETERS/MODULATOR"), VOICE_MODULATOR);
    }
  }
  const std::string root = "/Tessarovine-data/ADD_SYNTH_PARAMETERS";
  // Signed numbers for the voice references, "yes"/"no" for the booleans.
  EXPECT_EQ(xpath(file, "string(" + root + "/VOICE[@id=1]/par[@name='ext_oscil']/@value)"), "-1");
  EXPECT_EQ(xpath(file, "string(" + root + "/VOICE[@id=2]/par[@name='ext_oscil']/@value)"), "1");
  EXPECT_EQ(xpath(file, "string(" + root +
                            "/VOICE[@id=3]/FM_PARAMETERS/par[@name='input_voice']/@value)"),
            "2");
  EXPECT_EQ(xpath(file, "string(" + root + "/VOICE[@id=1]/par_bool[@name='enabled']/@value)"),
            "no");
  EXPECT_EQ(xpath(file, "string(" + root + "/VOICE[@id=0]/par_bool[@name='enabled']/@value)"),
            "yes");
}

TEST_F(ADnoteParametersTest, CompactNewSetWritesOnlyEnabledForVoices1To7) {
  TempDir dir;
  auto p = make();
  const std::string file = savefile(*p, true, dir);
  const std::string root = "/Tessarovine-data/ADD_SYNTH_PARAMETERS";
  // A compact tree still has an element for each voice, so that a reader finds the "enabled" key
  // that switches it off.
  EXPECT_EQ(xpathcount(file, root + "/VOICE"), 8);
  for (int n = 1; n < NUM_VOICES; n++) {
    SCOPED_TRACE(n);
    const std::string v = root + "/VOICE[@id=" + std::to_string(n) + "]";
    EXPECT_EQ(children(file, v), Names{"par_bool enabled"});
    EXPECT_EQ(xpath(file, "string(" + v + "/par_bool/@value)"), "no");
  }
  // Voice 0 is enabled: its keys and the three unconditional branches, no
  // filter or modulator, and no envelope or LFO whose switch is off.
  const std::string v0 = root + "/VOICE[@id=0]";
  // The keys filter_enabled and fm_enabled are written with their value 0, which is why the two
  // matching branches can be missing without loss of meaning.
  EXPECT_EQ(children(file, v0),
            joined(VOICE_KEYS, {"OSCIL", "AMPLITUDE_PARAMETERS", "FREQUENCY_PARAMETERS"}));
  EXPECT_EQ(children(file, v0 + "/AMPLITUDE_PARAMETERS"),
            (Names{"par panning", "par volume", "par_bool volume_minus", "par velocity_sensing",
                   "par_bool amp_envelope_enabled", "par_bool amp_lfo_enabled"}));
  EXPECT_EQ(
      children(file, v0 + "/FREQUENCY_PARAMETERS"),
      (Names{"par_bool fixed_freq", "par fixed_freq_et", "par detune", "par coarse_detune",
             "par detune_type", "par_bool freq_envelope_enabled", "par_bool freq_lfo_enabled"}));
}

// Each switch brings back its own branch in a compact tree, and only that one.
TEST_F(ADnoteParametersTest, CompactVoiceBranchesFollowTheirSwitches) {
  TempDir dir;
  auto p = make();
  ADvoiceParams &v = p->voices[0];
  // Where a branch has two switches, one is turned on and the other left off: the LFO for
  // amplitude and filter, the envelope for frequency. A writer that mixed up the two would fail.
  v.amp_lfo_enabled = 1;
  v.freq_envelope_enabled = 1;
  v.filter_enabled = 1;
  v.filter_lfo_enabled = 1;
  // Not a yes/no switch: it is written as a "par" number, and a value other than 0 brings in
  // FM_PARAMETERS.
  v.fm_enabled = 2;
  // Only the modulator's frequency envelope is on. MODULATOR is therefore complete, while
  // FM_PARAMETERS itself lacks AMPLITUDE_ENVELOPE.
  v.fm_freq_envelope_enabled = 1;
  const std::string file = savefile(*p, true, dir);
  const std::string v0 = "/Tessarovine-data/ADD_SYNTH_PARAMETERS/VOICE[@id=0]";
  EXPECT_EQ(children(file, v0 + "/AMPLITUDE_PARAMETERS"),
            (Names{"par panning", "par volume", "par_bool volume_minus", "par velocity_sensing",
                   "par_bool amp_envelope_enabled", "par_bool amp_lfo_enabled", "AMPLITUDE_LFO"}));
  EXPECT_EQ(children(file, v0 + "/FREQUENCY_PARAMETERS"),
            (Names{"par_bool fixed_freq", "par fixed_freq_et", "par detune", "par coarse_detune",
                   "par detune_type", "par_bool freq_envelope_enabled", "FREQUENCY_ENVELOPE",
                   "par_bool freq_lfo_enabled"}));
  EXPECT_EQ(children(file, v0 + "/FILTER_PARAMETERS"),
            (Names{"FILTER", "par_bool filter_envelope_enabled", "par_bool filter_lfo_enabled",
                   "FILTER_LFO"}));
  EXPECT_EQ(children(file, v0 + "/FM_PARAMETERS"),
            (Names{"par input_voice", "par volume", "par volume_damp", "par velocity_sensing",
                   "par_bool amp_envelope_enabled", "MODULATOR"}));
  EXPECT_EQ(children(file, v0 + "/FM_PARAMETERS/MODULATOR"), VOICE_MODULATOR);
}

// A disabled voice whose oscillator another voice borrows is kept whole; one
// whose modulator is borrowed keeps its modulator branch too.
TEST_F(ADnoteParametersTest, CompactKeepsDisabledVoicesOthersBorrowFrom) {
  TempDir dir;
  const std::string root = "/Tessarovine-data/ADD_SYNTH_PARAMETERS";
  {
    auto p = make();
    // Voice 3 is itself disabled, and its reference still keeps voice 1. The writer has to look at
    // the references of the other voices, not at whether they are enabled.
    p->voices[3].ext_oscil = 1;
    const std::string file = savefile(*p, true, dir);
    EXPECT_EQ(children(file, root + "/VOICE[@id=1]"),
              joined(VOICE_KEYS, {"OSCIL", "AMPLITUDE_PARAMETERS", "FREQUENCY_PARAMETERS"}));
    EXPECT_EQ(xpath(file, "string(" + root + "/VOICE[@id=1]/par_bool[@name='enabled']/@value)"),
              "no");
    // The borrower itself is disabled and lends nothing: only its switch.
    EXPECT_EQ(children(file, root + "/VOICE[@id=3]"), Names{"par_bool enabled"});
    EXPECT_EQ(children(file, root + "/VOICE[@id=2]"), Names{"par_bool enabled"});
  }
  {
    auto p = make();
    // Borrowing the modulator's oscillator brings in FM_PARAMETERS although voice 1 has fm_enabled
    // at 0. Otherwise the borrowed OSCIL inside MODULATOR would be lost on saving.
    p->voices[3].ext_fm_oscil = 1;
    const std::string file = savefile(*p, true, dir);
    EXPECT_EQ(children(file, root + "/VOICE[@id=1]"),
              joined(VOICE_KEYS,
                     {"OSCIL", "AMPLITUDE_PARAMETERS", "FREQUENCY_PARAMETERS", "FM_PARAMETERS"}));
    EXPECT_EQ(children(file, root + "/VOICE[@id=1]/FM_PARAMETERS/MODULATOR"),
              (Names{"par detune", "par coarse_detune", "par detune_type",
                     "par_bool freq_envelope_enabled", "OSCIL"}));
    // Being borrowed does not override the inner switches: the envelope stays out because its own
    // switch is off.
    EXPECT_EQ(xpathcount(file, root + "/VOICE[@id=1]/FM_PARAMETERS/AMPLITUDE_ENVELOPE"), 0);
  }
}

// ---------------------------------------------------------------------------
// Round trip

// Every scalar of the set, by name, for filling and comparing.
// clang-format off
#define GLOBAL_BYTES(X) \
  X(detune_type) X(bandwidth) X(panning) X(volume) X(amp_velocity_sensing) X(punch_strength) \
  X(punch_time) X(punch_stretch) X(punch_velocity_sensing) \
  X(filter_velocity_sensing_amplitude) X(filter_velocity_sensing) \
  X(harmonic_randomness_grouping)
// The lists are split by how a field is filled. These fields go through Distinct::word, whose
// values do not fit in a byte.
#define GLOBAL_WORDS(X) \
  X(detune) X(coarse_detune)
#define GLOBAL_BOOLS(X) \
  X(stereo)
// These names are pasted into both fillall and expectequal. A new voice field has to be added to
// one of the lists, or the round trip does not compare it by name.
#define VOICE_BYTES(X) \
  X(unison_size) X(unison_frequency_spread) X(unison_stereo_spread) X(unison_vibratto) \
  X(unison_vibratto_speed) X(unison_invert_phase) X(type) X(delay) X(oscil_phase) \
  X(oscil_fm_phase) X(fixed_freq_et) X(detune_type) X(panning) X(volume) X(velocity_sensing) \
  X(fm_enabled) X(fm_volume) X(fm_volume_damp) X(fm_velocity_sensing) X(fm_detune_type)
#define VOICE_WORDS(X) \
  X(detune) X(coarse_detune) X(fm_detune) X(fm_coarse_detune)
// These fields are flipped rather than given a number, since a yes/no key cannot carry any other
// value.
#define VOICE_BOOLS(X) \
  X(enabled) X(resonance) X(filter_bypass) X(fixed_freq) X(freq_envelope_enabled) \
  X(freq_lfo_enabled) X(volume_minus) X(amp_envelope_enabled) X(amp_lfo_enabled) \
  X(filter_enabled) X(filter_envelope_enabled) X(filter_lfo_enabled) \
  X(fm_freq_envelope_enabled) X(fm_amp_envelope_enabled)
// The references are only compared through this list. fillall sets them by hand, because the
// values allowed depend on the number of the voice.
#define VOICE_REFS(X) \
  X(ext_oscil) X(ext_fm_oscil) X(input_voice)
// clang-format on

// Distinct legal values that differ from the defaults.
class Distinct {
 public:
  // Gives 1 to 127, never 0 and never the current value. The first call yields 1 + 37 = 38, and if
  // the field already holds 38 it yields 39; 127 wraps to 1. As 37 and 127 share no factor, the
  // computed values repeat only after 127 steps of the counter.
  unsigned char byte(unsigned char current) {
    unsigned char v = static_cast<unsigned char>(1 + (next++ * 37) % 127);
    return v == current ? static_cast<unsigned char>(v % 127 + 1) : v;
  }
  // The same scheme over 1 to 16383: a counter of 1 gives 4100. The counter reaches about 200 in
  // fillall, so the product stays far below the limit of int.
  unsigned short word(unsigned short current) {
    unsigned short v = static_cast<unsigned short>(1 + (next++ * 4099) % 16383);
    return v == current ? static_cast<unsigned short>(v % 16383 + 1) : v;
  }

 private:
  // Bytes and words share this counter, so a step taken for one kind also moves the other on.
  int next = 1;
};

void fillall(ADnoteParameters &p) {
  // One generator fills the whole set. Neighbouring fields get different values, so a writer or
  // reader that swaps two keys is noticed.
  Distinct d;
  ADglobalParams &g = p.global;
#define FILL_BYTE(f) g.f = d.byte(g.f);
#define FILL_WORD(f) g.f = d.word(g.f);
// Flipping moves a boolean off its default whichever way that default stands.
#define FILL_BOOL(f) g.f = !g.f;
  GLOBAL_BYTES(FILL_BYTE);
  GLOBAL_WORDS(FILL_WORD);
  GLOBAL_BOOLS(FILL_BOOL);
#undef FILL_BYTE
#undef FILL_WORD
#undef FILL_BOOL
  // One field is changed in each owned object, with a number of its own, so that a branch saved
  // from or loaded into the wrong object shows up in expectequal.
  g.amp_envelope->PA_dt = 11;
  g.amp_lfo->Pintensity = 12;
  g.freq_envelope->PR_val = 13;
  g.freq_lfo->Pdelay = 14;
  g.filter->freq = 15;
  // A formant filter, so that a compact tree carries its vowels too.
  g.filter->category = 1;
  g.filter->vowels[2].formants[5].q = 16;
  g.filter_envelope->PD_val = 17;
  g.filter_lfo->PLFOtype = 3;
  // Comes after the edits, so that the call works with the new envelope values. The voices'
  // envelopes are treated the same way below.
  for (EnvelopeParams *e : {g.amp_envelope, g.freq_envelope, g.filter_envelope}) e->adsrtopoints();
  g.resonance->Penabled = 1;
  g.resonance->Prespoints[100] = 18;

  for (int n = 0; n < NUM_VOICES; n++) {
    ADvoiceParams &v = p.voices[n];
// The same macro names are defined again because they now have to write to v instead of g.
#define FILL_BYTE(f) v.f = d.byte(v.f);
#define FILL_WORD(f) v.f = d.word(v.f);
#define FILL_BOOL(f) v.f = !v.f;
    VOICE_BYTES(FILL_BYTE);
    VOICE_WORDS(FILL_WORD);
    // This turns the voices' branch switches on, but voice 0 off, since it starts enabled. A
    // compact tree still keeps voice 0 whole, because the references set below make voice 1 borrow
    // both of its oscillators.
    VOICE_BOOLS(FILL_BOOL);
#undef FILL_BYTE
#undef FILL_WORD
#undef FILL_BOOL
    // Only lower voices can be named; voice 0 keeps -1.
    v.ext_oscil = static_cast<short>(n - 1);
    // The three references step back by one, two and three voices as far as there are any: voice 5
    // gets 4, 3 and 2, voice 1 gets 0 three times. From voice 3 on they differ, so swapped keys
    // are found.
    v.ext_fm_oscil = static_cast<short>(n >= 2 ? n - 2 : n - 1);
    v.input_voice = static_cast<short>(n >= 3 ? n - 3 : n - 1);
    // The index and the value both depend on n, so data that ends up in another voice does not
    // match. The tens digit marks the field in the lines that follow.
    v.oscil->Phmag[n + 2] = static_cast<unsigned char>(20 + n);
    v.oscil->Pbasefunction = static_cast<unsigned char>(1 + n);
    v.fm_oscil->Phphase[n + 3] = static_cast<unsigned char>(30 + n);
    v.amp_envelope->PS_val = static_cast<unsigned char>(40 + n);
    v.amp_lfo->Pstretch = static_cast<unsigned char>(50 + n);
    v.freq_envelope->PA_val = static_cast<unsigned char>(60 + n);
    v.freq_lfo->Pintensity = static_cast<unsigned char>(70 + n);
    v.filter->q = static_cast<unsigned char>(80 + n);
    v.filter_envelope->PR_dt = static_cast<unsigned char>(90 + n);
    v.filter_lfo->Pstartphase = static_cast<unsigned char>(100 + n);
    v.fm_freq_envelope->PR_dt = static_cast<unsigned char>(110 + n);
    // For voice 7 this is 127, the highest value that Distinct::byte hands out as well.
    v.fm_amp_envelope->PA_dt = static_cast<unsigned char>(120 + n);
    for (EnvelopeParams *e : {v.amp_envelope, v.freq_envelope, v.filter_envelope,
                              v.fm_freq_envelope, v.fm_amp_envelope})
      e->adsrtopoints();
  }
}

// Compares with EXPECT rather than ASSERT, so one run lists each field that was lost; #f adds the
// field's name to the message. The objects behind pointers are compared only in the fields fillall
// changes, so the two functions have to be edited together.
void expectequal(const ADnoteParameters &a, const ADnoteParameters &b) {
#define SAME(f) EXPECT_EQ(a.global.f, b.global.f) << #f;
  GLOBAL_BYTES(SAME);
  GLOBAL_WORDS(SAME);
  GLOBAL_BOOLS(SAME);
#undef SAME
  EXPECT_EQ(a.global.amp_envelope->PA_dt, b.global.amp_envelope->PA_dt);
  EXPECT_EQ(a.global.amp_lfo->Pintensity, b.global.amp_lfo->Pintensity);
  EXPECT_EQ(a.global.freq_envelope->PR_val, b.global.freq_envelope->PR_val);
  EXPECT_EQ(a.global.freq_lfo->Pdelay, b.global.freq_lfo->Pdelay);
  EXPECT_EQ(a.global.filter->freq, b.global.filter->freq);
  EXPECT_EQ(a.global.filter->category, b.global.filter->category);
  EXPECT_EQ(a.global.filter->vowels[2].formants[5].q, b.global.filter->vowels[2].formants[5].q);
  EXPECT_EQ(a.global.filter_envelope->PD_val, b.global.filter_envelope->PD_val);
  EXPECT_EQ(a.global.filter_lfo->PLFOtype, b.global.filter_lfo->PLFOtype);
  EXPECT_EQ(a.global.resonance->Penabled, b.global.resonance->Penabled);
  EXPECT_EQ(a.global.resonance->Prespoints[100], b.global.resonance->Prespoints[100]);
  for (int n = 0; n < NUM_VOICES; n++) {
    SCOPED_TRACE(n);
    const ADvoiceParams &x = a.voices[n], &y = b.voices[n];
// Defined again for the voices, now comparing x with y. The trace above supplies the voice number
// that the field name lacks.
#define SAME(f) EXPECT_EQ(x.f, y.f) << #f;
    VOICE_BYTES(SAME);
    VOICE_WORDS(SAME);
    VOICE_BOOLS(SAME);
    VOICE_REFS(SAME);
#undef SAME
    // The index has to be the one fillall wrote to. Any other entry would still hold its default
    // on both sides and match without proof.
    EXPECT_EQ(x.oscil->Phmag[n + 2], y.oscil->Phmag[n + 2]);
    EXPECT_EQ(x.oscil->Pbasefunction, y.oscil->Pbasefunction);
    EXPECT_EQ(x.fm_oscil->Phphase[n + 3], y.fm_oscil->Phphase[n + 3]);
    EXPECT_EQ(x.amp_envelope->PS_val, y.amp_envelope->PS_val);
    EXPECT_EQ(x.amp_lfo->Pstretch, y.amp_lfo->Pstretch);
    EXPECT_EQ(x.freq_envelope->PA_val, y.freq_envelope->PA_val);
    EXPECT_EQ(x.freq_lfo->Pintensity, y.freq_lfo->Pintensity);
    EXPECT_EQ(x.filter->q, y.filter->q);
    EXPECT_EQ(x.filter_envelope->PR_dt, y.filter_envelope->PR_dt);
    EXPECT_EQ(x.filter_lfo->Pstartphase, y.filter_lfo->Pstartphase);
    EXPECT_EQ(x.fm_freq_envelope->PR_dt, y.fm_freq_envelope->PR_dt);
    EXPECT_EQ(x.fm_amp_envelope->PA_dt, y.fm_amp_envelope->PA_dt);
  }
}

TEST_F(ADnoteParametersTest, RoundTripKeepsEveryField) {
  auto saved = make();
  fillall(*saved);
  // An untouched set supplies the defaults for the check below.
  auto fresh = make();
  // The filling really moved every field away from its default.
  ASSERT_EQ(saved->voices[3].enabled, 1);
  ASSERT_NE(saved->global.stereo, fresh->global.stereo);

  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    // A new set for each mode, so that values from the full tree cannot hide something the compact
    // tree leaves out.
    auto loaded = make();
    // The text is kept because the loaded set is saved again and must produce the same text. That
    // covers the fields expectequal does not name.
    const std::string text = savetext(*saved, compact);
    loadtext(*loaded, text);
    expectequal(*saved, *loaded);
    // Everything the sub-objects hold comes back too.
    EXPECT_EQ(savetext(*loaded, compact), text);
  }
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(ADnoteParametersTest, ReadClampsVoiceReferencesToLowerVoices) {
  auto p = make();
  std::string voices;
  // Each voice gets the same three numbers, so the differences in the results come only from the
  // voice's own limit.
  for (int n = 0; n < NUM_VOICES; n++)
    voices += "<VOICE id=\"" + std::to_string(n) +
              "\"><par_bool name=\"enabled\" value=\"yes\"/>"
              "<par name=\"ext_oscil\" value=\"5\"/><par name=\"ext_fm_oscil\" value=\"-9\"/>"
              "<FM_PARAMETERS><par name=\"input_voice\" value=\"7\"/></FM_PARAMETERS></VOICE>";
  loadtext(*p, document(voices));
  for (int n = 0; n < NUM_VOICES; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(p->voices[n].enabled, 1);
    // The upper limit is n - 1: voice 3 gets 2, while voices 6 and 7 may keep 5. Voice 0 has no
    // lower voice and ends at -1.
    EXPECT_EQ(p->voices[n].ext_oscil, n == 0 ? -1 : std::min(5, n - 1));
    // -9 is raised to -1, the lowest value allowed, which names no voice.
    EXPECT_EQ(p->voices[n].ext_fm_oscil, -1);
    // 7 is above the limit of even the last voice, which is 6, so each voice ends exactly at its
    // limit.
    EXPECT_EQ(p->voices[n].input_voice, n - 1);
  }
  EXPECT_EQ(p->voices[2].ext_oscil, 1);
}

TEST_F(ADnoteParametersTest, ReadDefaultsOfMissingKeysAndBranches) {
  auto p = make();
  // The values set here differ from the defaults. After loading, a kept value can thus be told
  // from one that was reset.
  p->voices[1].enabled = 1;
  p->voices[1].ext_oscil = 0;
  p->voices[1].ext_fm_oscil = 0;
  p->voices[1].input_voice = 0;
  p->voices[1].volume = 33;
  p->voices[2].enabled = 1;
  p->global.freq_lfo->Pintensity = 99;
  p->global.volume = 44;
  // Voice 1's branch lacks "enabled" and the references; voice 2 has no branch.
  loadtext(*p, document("<FREQUENCY_PARAMETERS><par name=\"detune\" value=\"100\"/>"
                        "<FREQUENCY_ENVELOPE><par name=\"A_dt\" value=\"3\"/></FREQUENCY_ENVELOPE>"
                        "</FREQUENCY_PARAMETERS>"
                        "<FILTER_PARAMETERS><par name=\"velocity_sensing\" value=\"200\"/>"
                        "</FILTER_PARAMETERS>"
                        "<VOICE id=\"0\"><par_bool name=\"enabled\" value=\"yes\"/></VOICE>"
                        "<VOICE id=\"1\"><FM_PARAMETERS/></VOICE>"));
  EXPECT_EQ(p->global.detune, 100);
  EXPECT_EQ(p->global.freq_envelope->PA_dt, 3);
  EXPECT_EQ(p->global.freq_lfo->Pintensity, 99);  // no "FREQUENCY_LFO": kept
  // The 200 in the text is cut to 127, the top of the range.
  EXPECT_EQ(p->global.filter_velocity_sensing, 127);
  EXPECT_EQ(p->global.volume, 44);  // no "AMPLITUDE_PARAMETERS": kept
  EXPECT_EQ(p->voices[0].enabled, 1);
  // A missing "enabled" key reads as off and does not keep the 1 set above.
  EXPECT_EQ(p->voices[1].enabled, 0);
  // A missing oscillator reference is read as -1, not kept. A leftover reference would tie the
  // voice to an oscillator the loaded text never mentions.
  EXPECT_EQ(p->voices[1].ext_oscil, -1);
  EXPECT_EQ(p->voices[1].ext_fm_oscil, -1);
  EXPECT_EQ(p->voices[1].input_voice, 0);  // defaults to the current value
  // Voice 1's branch has no amplitude part, so its volume is kept, just as for the global block.
  EXPECT_EQ(p->voices[1].volume, 33);
  // A voice without a branch is switched off. Otherwise voice 2 would go on sounding as part of a
  // sound that does not contain it.
  EXPECT_EQ(p->voices[2].enabled, 0);
}

// Voice numbers below 0 are refused like those above 7 instead of indexing
// before the voice array.
TEST_F(ADnoteParametersTest, NegativeVoiceIndexIsRejected) {
  auto p = make();
  // The full text is taken before the calls, as a snapshot of the whole set for the comparison at
  // the end.
  const std::string before = savetext(*p, false);
  // -1 and 8 lie just outside the valid range of 0 to 7; the other two lie further away.
  for (int n : {-1, -8, 8, 1000}) {
    SCOPED_TRACE(n);
    XMLtree out;
    out.beginbranch("VOICE");
    p->writeXMLitem(&out, n);
    out.endbranch();
    char *text = out.writeXMLstring();
    ASSERT_NE(text, nullptr);
    // The writer must add nothing for a bad number, so the branch opened by the test stays an
    // empty element.
    EXPECT_NE(std::string(text).find("<VOICE />"), std::string::npos);
    free(text);

    XMLtree in;
    // The text is valid and would enable a voice, so only the check of the number can keep the set
    // unchanged.
    ASSERT_EQ(in.loadXMLstring(document("<par_bool name=\"enabled\" value=\"yes\"/>").c_str()), 1);
    ASSERT_EQ(in.enterbranch("ADD_SYNTH_PARAMETERS"), 1);
    p->readXMLitem(&in, n);
    p->setdefaultsitem(n);
    p->setunisonchoice(n, 3);
    // The functions that return a value answer 0 for a bad number, which is a usable index as well
    // as a neutral width.
    EXPECT_EQ(p->unisonchoice(n), 0);
    EXPECT_EQ(p->unisonspreadcents(n), 0.0f);
  }
  // Full mode is needed here, because a compact text would leave out most of the disabled voices
  // and could miss a change in them.
  EXPECT_EQ(savetext(*p, false), before);
}

// The preset base stores one voice under the element type.
TEST_F(ADnoteParametersTest, OneVoiceWritesAsAnElement) {
  auto p = make();
  p->voices[4].enabled = 1;
  p->voices[4].volume = 12;
  XMLtree out;
  // The branch name is the preset type "Padsyth" with an n added. The caller opens it;
  // writeXMLitem only fills the branch it is standing in.
  out.beginbranch("Padsythn");
  p->writeXMLitem(&out, 4);
  out.endbranch();
  char *text = out.writeXMLstring();
  ASSERT_NE(text, nullptr);
  // A second set with default values, so the checks cannot pass on data left in the first one.
  auto q = make();
  XMLtree in;
  ASSERT_EQ(in.loadXMLstring(text), 1);
  // The tree has been built by now, so the text can go before the voice is read from it.
  free(text);
  ASSERT_EQ(in.enterbranch("Padsythn"), 1);
  // The voice to fill comes from the argument. The text holds no VOICE element with an id, so a
  // stored voice can be read into a different slot.
  q->readXMLitem(&in, 4);
  EXPECT_EQ(q->voices[4].enabled, 1);
  EXPECT_EQ(q->voices[4].volume, 12);
  // The neighbouring voice stays at its default, a sign that only the slot asked for was written.
  EXPECT_EQ(q->voices[3].enabled, 0);
}

}  // namespace
