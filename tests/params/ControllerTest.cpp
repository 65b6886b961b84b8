// Controller mappings, portamento glides, NRPN capture and the "CONTROLLER" keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/XMLtree.h"
#include "core/globals.h"
#include "params/Controller.h"
#include "support/TestSupport.h"

namespace {

// Data lines of a generated fixture, comments dropped.
std::vector<std::string> fixturelines(const std::string &name) {
  // The whole fixture is read into memory first and then split. A fixture holding nothing but
  // comments gives an empty list without any error, so the tests that loop over the rows assert a
  // minimum row count first. Only a '#' in the first column marks a comment; a line with leading
  // blanks is kept as data.
  std::istringstream in(testsupport::readfile(testsupport::datafile(name)));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// Float within a few units in the last place, zero exactly.
void expectfloat(float actual, float expected, const std::string &what) {
  // Zero gets an exact check because EXPECT_FLOAT_EQ would also accept a denormal a few steps away
  // from it. A NaN result fails in both branches.
  if (expected == 0.0f)
    EXPECT_EQ(actual, 0.0f) << what;
  else
    EXPECT_FLOAT_EQ(actual, expected) << what;
}

// One row per setter, so that a single fixture loop can drive all of them through the same calls:
// configure, then set, then result and value. The members are plain function pointers, which means
// the lambdas in the table must not capture anything.
struct SetterInfo {
  const char *name;
  // Pointer to member function; it needs a Controller object at the call, written
  // (c.*(s->set))(value).
  void (Controller::*set)(int);
  // Puts the row's receive switch, depth, curve and bend range where the setter reads them.
  void (*configure)(Controller &, int receive, int depth, int exponential, int bendrange);
  // The derived quantity the setter computes. It is a float even for the integer switches of
  // sustain and portamento, so that one comparison serves every row.
  float (*result)(const Controller &);
  // The raw controller value the setter stored, which must equal the value passed in even where
  // the receive switch is off.
  int (*value)(const Controller &);
};

// The names must match the first column of controller_setters.txt: an unknown name there stops the
// test, and a row here that the fixture never uses fails the coverage check at its end. Each
// configure lambda applies just the columns its setter depends on and leaves the others unnamed,
// so a new setter needs one entry here and fixture rows with the same five inputs.
const SetterInfo setters[] = {
    {"pitchwheel", &Controller::setpitchwheel,
     [](Controller &c, int, int, int, int b) { c.setbendrange(b); },
     [](const Controller &c) { return c.pitchwheel.freqfactor; },
     [](const Controller &c) { return c.pitchwheel.value; }},
    {"expression", &Controller::setexpression,
     [](Controller &c, int r, int, int, int) { c.expression.Preceive = r; },
     [](const Controller &c) { return c.expression.gain; },
     [](const Controller &c) { return c.expression.value; }},
    {"panning", &Controller::setpanning,
     [](Controller &c, int, int d, int, int) { c.panning.Pdepth = d; },
     [](const Controller &c) { return c.panning.offset; },
     [](const Controller &c) { return c.panning.value; }},
    {"filtercutoff", &Controller::setfiltercutoff,
     [](Controller &c, int, int d, int, int) { c.filtercutoff.Pdepth = d; },
     [](const Controller &c) { return c.filtercutoff.octaves; },
     [](const Controller &c) { return c.filtercutoff.value; }},
    {"filterq", &Controller::setfilterq,
     [](Controller &c, int, int d, int, int) { c.filterq.Pdepth = d; },
     [](const Controller &c) { return c.filterq.factor; },
     [](const Controller &c) { return c.filterq.value; }},
    {"bandwidth", &Controller::setbandwidth,
     [](Controller &c, int, int d, int e, int) {
       // Bandwidth and modwheel have two settings that shape the factor, the depth and the choice
       // of curve, so both columns are used here.
       c.bandwidth.Pdepth = d;
       c.bandwidth.Pexponential = e;
     },
     [](const Controller &c) { return c.bandwidth.factor; },
     [](const Controller &c) { return c.bandwidth.value; }},
    {"modwheel", &Controller::setmodwheel,
     [](Controller &c, int, int d, int e, int) {
       c.modwheel.Pdepth = d;
       c.modwheel.Pexponential = e;
     },
     [](const Controller &c) { return c.modwheel.factor; },
     [](const Controller &c) { return c.modwheel.value; }},
    {"fmamp", &Controller::setfmamp,
     [](Controller &c, int r, int, int, int) { c.fmamp.Preceive = r; },
     [](const Controller &c) { return c.fmamp.factor; },
     [](const Controller &c) { return c.fmamp.value; }},
    {"volume", &Controller::setvolume,
     [](Controller &c, int r, int, int, int) { c.volume.Preceive = r; },
     [](const Controller &c) { return c.volume.gain; },
     [](const Controller &c) { return c.volume.value; }},
    {"sustain", &Controller::setsustain,
     [](Controller &c, int r, int, int, int) { c.sustain.Preceive = r; },
     [](const Controller &c) { return static_cast<float>(c.sustain.active); },
     [](const Controller &c) { return c.sustain.value; }},
    {"portamento", &Controller::setportamento,
     [](Controller &c, int r, int, int, int) { c.portamento.Preceive = r; },
     [](const Controller &c) { return static_cast<float>(c.portamento.Pportamento); },
     [](const Controller &c) { return c.portamento.value; }},
    {"resonancecenter", &Controller::setresonancecenter,
     [](Controller &c, int, int d, int, int) { c.resonancecenter.Pdepth = d; },
     [](const Controller &c) { return c.resonancecenter.factor; },
     [](const Controller &c) { return c.resonancecenter.value; }},
    {"resonancebandwidth", &Controller::setresonancebandwidth,
     [](Controller &c, int, int d, int, int) { c.resonancebandwidth.Pdepth = d; },
     [](const Controller &c) { return c.resonancebandwidth.factor; },
     [](const Controller &c) { return c.resonancebandwidth.value; }},
};

// Returns a pointer into the setters array itself, not to a copy; the caller subtracts the array
// start from it to get the row's index. An unknown name gives nullptr.
const SetterInfo *findsetter(const std::string &name) {
  for (const SetterInfo &s : setters)
    if (name == s.name) return &s;
  return nullptr;
}

// Each fixture row holds a setter name, four settings, the controller value and the expected
// factor. The row text is passed along as the failure message, so a mismatch shows the inputs that
// caused it.
TEST(ControllerSetters, FactorsMatchTheFormulas) {
  std::vector<std::string> rows = fixturelines("controller_setters.txt");
  // Without this check an empty or cut-off fixture would let the loop below pass with next to
  // nothing tested.
  ASSERT_GT(rows.size(), 100u);
  // One flag per table entry, sized from the array so that it grows with it.
  bool seen[sizeof(setters) / sizeof(setters[0])] = {};
  for (const std::string &row : rows) {
    std::istringstream in(row);
    std::string name;
    int receive, depth, exponential, bendrange, value;
    float expected;
    in >> name >> receive >> depth >> exponential >> bendrange >> value >> expected;
    // fail() is set by a missing or non-numeric column. Reaching the end of the line while reading
    // the last number sets only eofbit, so a complete row passes.
    ASSERT_FALSE(in.fail()) << row;
    const SetterInfo *s = findsetter(name);
    ASSERT_NE(s, nullptr) << row;
    // The pointer difference is the index of the entry, valid because findsetter returns an
    // address inside the same array.
    seen[s - setters] = true;

    // A fresh controller for each row keeps settings of the previous row from leaking into this
    // one.
    Controller c;
    // Settings go in before the setter runs, since the factor is computed from them at the moment
    // of the controller event and not when a setting changes.
    s->configure(c, receive, depth, exponential, bendrange);
    (c.*(s->set))(value);
    expectfloat(s->result(c), expected, row);
    EXPECT_EQ(s->value(c), value) << row;
  }
  // The loop variable has to be a reference: with a copy, &s - setters would not be an index into
  // the array.
  for (const SetterInfo &s : setters) EXPECT_TRUE(seen[&s - setters]) << s.name << " not covered";
}

// The bend range is in cents, 1200 to the octave. With the default of 200, full deflection gives
// 2^(200/1200), about 1.1225, and the opposite deflection gives the reciprocal, so the product of
// the two is 1.
TEST(ControllerSetters, PitchWheelFullDeflectionIsTheBendRange) {
  Controller c;
  c.setpitchwheel(8192);
  const float up = c.pitchwheel.freqfactor;
  EXPECT_FLOAT_EQ(up, std::pow(2.0f, 200.0f / 1200.0f));
  c.setpitchwheel(-8192);
  EXPECT_FLOAT_EQ(c.pitchwheel.freqfactor * up, 1.0f);
  c.setpitchwheel(0);
  EXPECT_EQ(c.pitchwheel.freqfactor, 1.0f);
}

TEST(ControllerSetters, BendRangeTakesEffectAtTheNextWheelEvent) {
  Controller c;
  c.setpitchwheel(8192);
  const float before = c.pitchwheel.freqfactor;
  c.setbendrange(1200);
  EXPECT_EQ(c.pitchwheel.Pbendrange, 1200);
  // Compared exactly, because the factor must be left untouched by setbendrange rather than
  // recomputed to something close.
  EXPECT_EQ(c.pitchwheel.freqfactor, before);
  // The same wheel position is sent again; only now does the new range count, and 1200 cents make
  // one octave, a factor of 2.
  c.setpitchwheel(8192);
  EXPECT_FLOAT_EQ(c.pitchwheel.freqfactor, 2.0f);
}

TEST(ControllerSetters, PortamentoSwitchKeptWhenReceiveIsOff) {
  Controller c;
  c.portamento.Pportamento = 1;
  c.portamento.Preceive = 0;
  // With receive off the incoming value is still recorded, but the switch that turns gliding on is
  // not changed.
  c.setportamento(0);
  EXPECT_EQ(c.portamento.value, 0);
  EXPECT_EQ(c.portamento.Pportamento, 1);
  c.portamento.Preceive = 1;
  // The values 63 and 64 sit on either side of the threshold: up to 63 switches portamento off,
  // from 64 it is on.
  c.setportamento(63);
  EXPECT_EQ(c.portamento.Pportamento, 0);
  c.setportamento(64);
  EXPECT_EQ(c.portamento.Pportamento, 1);
}

// Pins both the stored settings and the derived factors after construction. The factors are
// compared exactly, since a controller at rest must be precisely neutral: 1 for gains and factors,
// 0 for the panning offset and the cutoff octaves.
TEST(Controller, ConstructionGivesDefaultsAndRestPositions) {
  Controller c;
  EXPECT_EQ(c.pitchwheel.value, 0);
  EXPECT_EQ(c.pitchwheel.Pbendrange, 200);
  EXPECT_EQ(c.pitchwheel.freqfactor, 1.0f);
  EXPECT_EQ(c.expression.value, 127);
  EXPECT_EQ(c.expression.gain, 1.0f);
  EXPECT_EQ(c.expression.Preceive, 1);
  EXPECT_EQ(c.panning.value, 64);
  EXPECT_EQ(c.panning.offset, 0.0f);
  EXPECT_EQ(c.panning.Pdepth, 64);
  EXPECT_EQ(c.filtercutoff.value, 64);
  EXPECT_EQ(c.filtercutoff.octaves, 0.0f);
  EXPECT_EQ(c.filtercutoff.Pdepth, 64);
  EXPECT_EQ(c.filterq.value, 64);
  EXPECT_EQ(c.filterq.factor, 1.0f);
  EXPECT_EQ(c.filterq.Pdepth, 64);
  EXPECT_EQ(c.bandwidth.value, 64);
  EXPECT_EQ(c.bandwidth.factor, 1.0f);
  EXPECT_EQ(c.bandwidth.Pdepth, 64);
  EXPECT_EQ(c.bandwidth.Pexponential, 0);
  EXPECT_EQ(c.modwheel.value, 64);
  EXPECT_EQ(c.modwheel.factor, 1.0f);
  EXPECT_EQ(c.modwheel.Pdepth, 80);
  EXPECT_EQ(c.modwheel.Pexponential, 0);
  EXPECT_EQ(c.fmamp.value, 127);
  EXPECT_EQ(c.fmamp.factor, 1.0f);
  EXPECT_EQ(c.fmamp.Preceive, 1);
  EXPECT_EQ(c.volume.value, 127);
  EXPECT_EQ(c.volume.gain, 1.0f);
  EXPECT_EQ(c.volume.Preceive, 1);
  EXPECT_EQ(c.sustain.value, 0);
  EXPECT_EQ(c.sustain.active, 0);
  EXPECT_EQ(c.sustain.Preceive, 1);
  EXPECT_EQ(c.portamento.value, 0);
  EXPECT_EQ(c.portamento.Pportamento, 0);
  EXPECT_EQ(c.portamento.Preceive, 1);
  EXPECT_EQ(c.portamento.Ptime, 64);
  EXPECT_EQ(c.portamento.Pproportional, 0);
  EXPECT_EQ(c.portamento.Pproprate, 80);
  EXPECT_EQ(c.portamento.Ppropdepth, 90);
  EXPECT_EQ(c.portamento.Ppitchthresh, 3);
  EXPECT_EQ(c.portamento.Ppitchthreshtype, 1);
  EXPECT_EQ(c.portamento.Pupdowntimestretch, 64);
  EXPECT_EQ(c.portamento.noteslot, -1);
  EXPECT_EQ(c.portamento.active, 0);
  EXPECT_EQ(c.portamento.progress, 0.0f);
  EXPECT_EQ(c.resonancecenter.value, 64);
  EXPECT_EQ(c.resonancecenter.factor, 1.0f);
  EXPECT_EQ(c.resonancecenter.Pdepth, 64);
  EXPECT_EQ(c.resonancebandwidth.value, 64);
  EXPECT_EQ(c.resonancebandwidth.factor, 1.0f);
  EXPECT_EQ(c.resonancebandwidth.Pdepth, 64);
  // -1 means that this part has not arrived yet. Zero could not serve as the marker, because 0 is
  // a valid number or data byte.
  EXPECT_EQ(c.nrpn.parhi, -1);
  EXPECT_EQ(c.nrpn.parlo, -1);
  EXPECT_EQ(c.nrpn.valhi, -1);
  EXPECT_EQ(c.nrpn.vallo, -1);
  EXPECT_EQ(c.nrpn.Preceive, 1);
}

// Each field is first moved off its default, so a field that setdefaults skipped would show up.
// Besides the settings, this covers the running state of the glide: value, noteslot, active and
// progress go back as well, which resetcontrollers does not do for the glide.
TEST(Controller, SetdefaultsRestoresTheSettings) {
  Controller c;
  c.setbendrange(-300);
  c.modwheel.Pdepth = 3;
  c.bandwidth.Pexponential = 1;
  c.volume.Preceive = 0;
  c.portamento.Ptime = 1;
  c.portamento.Pportamento = 1;
  c.portamento.value = 100;
  c.portamento.noteslot = 7;
  c.portamento.active = 1;
  c.portamento.progress = 0.5f;
  c.nrpn.Preceive = 0;
  c.setdefaults();
  EXPECT_EQ(c.pitchwheel.Pbendrange, 200);
  EXPECT_EQ(c.modwheel.Pdepth, 80);
  EXPECT_EQ(c.bandwidth.Pexponential, 0);
  EXPECT_EQ(c.volume.Preceive, 1);
  EXPECT_EQ(c.portamento.Ptime, 64);
  EXPECT_EQ(c.portamento.Pportamento, 0);
  EXPECT_EQ(c.portamento.value, 0);
  EXPECT_EQ(c.portamento.noteslot, -1);
  EXPECT_EQ(c.portamento.active, 0);
  EXPECT_EQ(c.portamento.progress, 0.0f);
  EXPECT_EQ(c.nrpn.Preceive, 1);
}

// Resetting must bring the factors back to rest even for controllers whose receive switch is off,
// while a glide under way carries on as it was.
TEST(Controller, ResetIgnoresReceiveSwitchesAndKeepsTheGlide) {
  Controller c;
  c.expression.Preceive = 0;
  c.fmamp.Preceive = 0;
  c.volume.Preceive = 0;
  c.setpitchwheel(5000);
  c.setexpression(3);
  c.setfilterq(0);
  c.setsustain(127);
  // The exponential curve is chosen before the value is set, so the later return to rest is
  // checked on that curve and not on the linear one.
  c.bandwidth.Pexponential = 1;
  c.setbandwidth(0);
  // Controllers 99 and 98 fill the two halves of the NRPN number, so that the -1 expected after
  // the reset proves they were cleared.
  c.setnrpnpart(99, 1);
  c.setnrpnpart(98, 2);
  c.portamento.value = 100;
  c.portamento.active = 1;
  c.portamento.progress = 0.25f;
  c.portamento.freqratio = 0.75f;
  // Written directly because the receive switches are off: the three fields are then away from 1
  // whatever the setters above did, and a reset that respected the switches would leave 0.5
  // behind.
  c.expression.gain = 0.5f;
  c.fmamp.factor = 0.5f;
  c.volume.gain = 0.5f;

  c.resetcontrollers();
  EXPECT_EQ(c.pitchwheel.value, 0);
  EXPECT_EQ(c.pitchwheel.freqfactor, 1.0f);
  EXPECT_EQ(c.expression.value, 127);
  EXPECT_EQ(c.expression.gain, 1.0f);
  EXPECT_EQ(c.fmamp.factor, 1.0f);
  EXPECT_EQ(c.volume.gain, 1.0f);
  EXPECT_EQ(c.filterq.factor, 1.0f);
  EXPECT_EQ(c.sustain.active, 0);
  EXPECT_EQ(c.bandwidth.value, 64);
  EXPECT_EQ(c.bandwidth.factor, 1.0f);  // exponential curve through 1 at 64 too
  EXPECT_EQ(c.nrpn.parhi, -1);
  EXPECT_EQ(c.nrpn.parlo, -1);
  // The portamento fields keep exactly the numbers given above, the pedal value included.
  EXPECT_EQ(c.portamento.value, 100);
  EXPECT_EQ(c.portamento.active, 1);
  EXPECT_EQ(c.portamento.progress, 0.25f);
  EXPECT_EQ(c.portamento.freqratio, 0.75f);
}

// Sets the engine's block format for one test and puts it back.
class ControllerPortamento : public ::testing::Test {
 protected:
  // The rate and buffer size are globals shared by the whole test program, so the old values are
  // saved before they are replaced. One block of 256 samples at 44100 Hz lasts about 5.8 ms, and
  // the glide steps in the fixture are compared under this format.
  void SetUp() override {
    oldrate = SAMPLE_RATE;
    oldbuffer = SOUND_BUFFER_SIZE;
    SAMPLE_RATE = 44100;
    SOUND_BUFFER_SIZE = 256;
  }
  // GoogleTest runs this after a failed ASSERT in the test body too, so later tests get the
  // previous format back.
  void TearDown() override {
    SAMPLE_RATE = oldrate;
    SOUND_BUFFER_SIZE = oldbuffer;
  }
  int oldrate = 0, oldbuffer = 0;
};

// Each row sets up the portamento settings and an optional running glide, calls startportamento
// once, and checks its return value together with the fields it leaves behind.
TEST_F(ControllerPortamento, StartsMatchTheFormulas) {
  std::vector<std::string> rows = fixturelines("controller_portamento.txt");
  ASSERT_GT(rows.size(), 40u);
  for (const std::string &row : rows) {
    std::istringstream in(row);
    // Read as on, time and the other settings, the two frequencies, the legato and running flags,
    // and then the expected outputs from result onwards. The order of the extraction below must
    // follow the columns of the fixture.
    int on, ptime, stretch, thresh, type, prop, rate, depth, legato, running, result;
    float oldfreq, newfreq, step, startratio, freqratio;
    in >> on >> ptime >> stretch >> thresh >> type >> prop >> rate >> depth >> oldfreq >> newfreq >>
        legato >> running >> result >> step >> startratio >> freqratio;
    ASSERT_FALSE(in.fail()) << row;

    Controller c;
    c.portamento.Pportamento = on;
    c.portamento.Ptime = ptime;
    c.portamento.Pupdowntimestretch = stretch;
    c.portamento.Ppitchthresh = thresh;
    c.portamento.Ppitchthreshtype = type;
    c.portamento.Pproportional = prop;
    c.portamento.Pproprate = rate;
    c.portamento.Ppropdepth = depth;
    c.portamento.active = running;
    // Starts away from zero so that the check below can tell a cleared progress from one that was
    // never touched.
    c.portamento.progress = 0.5f;

    EXPECT_EQ(c.startportamento(oldfreq, newfreq, legato), result) << row;
    EXPECT_EQ(c.portamento.progress, 0.0f) << row;
    // A refused start does not stop a glide already running: result 0 with running 1 leaves active
    // at 1. The right-hand side is a bool, so running has to be 0 or 1 in the fixture.
    EXPECT_EQ(c.portamento.active, result || running) << row;
    expectfloat(c.portamento.step, step, row);
    expectfloat(c.portamento.startratio, startratio, row);
    expectfloat(c.portamento.freqratio, freqratio, row);
  }
}

TEST_F(ControllerPortamento, SteppingEndsAtExactlyOne) {
  Controller c;
  c.portamento.Pportamento = 1;
  c.portamento.Ptime = 40;
  // The start ratio is the old frequency over the new one: 880 / 440 = 2, so the new note begins
  // an octave high and falls to its own pitch.
  ASSERT_EQ(c.startportamento(880.0f, 440.0f, 0), 1);
  const float start = c.portamento.startratio;
  const float step = c.portamento.step;
  ASSERT_EQ(start, 2.0f);
  ASSERT_GT(step, 0.0f);

  int blocks = 0;
  float last = c.portamento.freqratio;
  EXPECT_EQ(last, 2.0f);
  // The block limit keeps a glide that never finishes from hanging the test; the checks after the
  // loop then report it.
  while (c.portamento.active && blocks < 100000) {
    c.stepportamento();
    ++blocks;
    // With a start ratio of 2, a progress of 0.25 gives 0.25 + 0.75 * 2 = 1.75. The ratio must
    // also fall with each block, the last one included.
    const float p = c.portamento.progress;
    EXPECT_LE(p, 1.0f);
    // Linear in progress from the start ratio towards 1.
    EXPECT_NEAR(c.portamento.freqratio, p + (1.0 - p) * start, 1e-6);
    EXPECT_LT(c.portamento.freqratio, last);
    last = c.portamento.freqratio;
  }
  // The end is checked exactly: the final step has to land on 1 and not just past it, or the note
  // would stay slightly out of tune.
  EXPECT_EQ(c.portamento.active, 0);
  EXPECT_EQ(c.portamento.progress, 1.0f);
  EXPECT_EQ(c.portamento.freqratio, 1.0f);
  // The last block is the first whose progress would pass 1.
  const double expected = std::floor(1.0 / step) + 1.0;
  // For example, a step of 0.3 gives progress 0.3, 0.6 and 0.9, and the fourth block would pass 1:
  // floor(3.33) + 1 = 4. One block of tolerance allows for rounding that builds up as the float
  // step is added repeatedly.
  EXPECT_NEAR(blocks, expected, 1.0);

  // Idle: a step changes nothing.
  c.stepportamento();
  EXPECT_EQ(c.portamento.freqratio, 1.0f);
  EXPECT_EQ(c.portamento.progress, 1.0f);
}

TEST_F(ControllerPortamento, PlainNoteRestartsTheRunningGlide) {
  Controller c;
  c.portamento.Pportamento = 1;
  // Gliding up from 440 to 880 gives a start ratio of 0.5, which the checks below use to recognise
  // this glide.
  ASSERT_EQ(c.startportamento(440.0f, 880.0f, 0), 1);
  for (int i = 0; i < 10; ++i) c.stepportamento();
  ASSERT_GT(c.portamento.progress, 0.0f);
  ASSERT_EQ(c.portamento.active, 1);

  // A non-legato note during a glide is refused as a new start and returns 0, yet it rewinds
  // progress. The start ratio stays 0.5 rather than becoming 880 / 220 = 4, so the old glide
  // simply runs again from its beginning.
  EXPECT_EQ(c.startportamento(880.0f, 220.0f, 0), 0);
  EXPECT_EQ(c.portamento.progress, 0.0f);
  EXPECT_EQ(c.portamento.active, 1);
  EXPECT_EQ(c.portamento.startratio, 0.5f);
  c.stepportamento();
  // After the rewind a single step makes progress equal to step, which is put into the linear
  // formula with the old start ratio.
  EXPECT_FLOAT_EQ(c.portamento.freqratio, c.portamento.step + (1 - c.portamento.step) * 0.5f);

  // A legato note starts a new glide from its own ratio.
  EXPECT_EQ(c.startportamento(880.0f, 220.0f, 1), 1);
  EXPECT_EQ(c.portamento.startratio, 4.0f);
  EXPECT_EQ(c.portamento.freqratio, 4.0f);
}

// A neutral glide before any note: ratio 1, no step, start ratio 1.
TEST(ControllerRegression, GlideFieldsStartNeutral) {
  Controller c;
  EXPECT_EQ(c.portamento.freqratio, 1.0f);
  EXPECT_EQ(c.portamento.step, 0.0f);
  EXPECT_EQ(c.portamento.startratio, 1.0f);
  // Stays so through setdefaults, whose glide start is refused.
  c.setdefaults();
  EXPECT_EQ(c.portamento.freqratio, 1.0f);
  EXPECT_EQ(c.portamento.step, 0.0f);
  EXPECT_EQ(c.portamento.startratio, 1.0f);
}

// A zero, negative or NaN frequency has no ratio to glide from or to: no glide starts.
TEST(ControllerRegression, ZeroFrequencyStartsNoGlide) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Plain division would turn these pairs into infinity, zero, a negative ratio or NaN.
  const float bad[][2] = {{440.0f, 0.0f}, {0.0f, 440.0f}, {440.0f, -440.0f},
                          {440.0f, nan},  {nan, 440.0f},  {0.0f, 0.0f}};
  for (const auto &f : bad) {
    for (int type = 0; type <= 2; ++type) {
      for (int prop = 0; prop <= 1; ++prop) {
        Controller c;
        // Portamento is switched on so that the refusal comes from the frequencies and not from
        // the switch.
        c.portamento.Pportamento = 1;
        c.portamento.Ppitchthreshtype = type;
        c.portamento.Pproportional = prop;
        c.portamento.progress = 0.5f;
        EXPECT_EQ(c.startportamento(f[0], f[1], 0), 0) << f[0] << " -> " << f[1];
        EXPECT_EQ(c.portamento.active, 0);
        // Progress is cleared even though no glide starts, as with the other refused starts.
        EXPECT_EQ(c.portamento.progress, 0.0f);
        EXPECT_EQ(c.portamento.freqratio, 1.0f);
        // Checks that no infinity or NaN was stored on the way to the refusal, where a later glide
        // or step could pick it up.
        EXPECT_TRUE(std::isfinite(c.portamento.startratio));
        EXPECT_TRUE(std::isfinite(c.portamento.step));
      }
    }
  }
}

// One message sequence and what readnrpn should report after it. A result of 0 means a complete
// set and 1 an incomplete one; with 1 the four expected numbers are ignored, so the table fills
// them with 0.
struct NrpnCase {
  const char *what;
  std::vector<std::pair<int, int>> messages;  // (controller, value)
  int receive;
  int result;
  int parhi, parlo, valhi, vallo;  // expected outputs when complete
};

// Controllers 99 and 98 carry the high and low half of the parameter number, 6 and 38 the high and
// low half of the data. Data counts only once both halves of the number are there, and a new half
// of the number discards data already received. In the case with {98, 5} after a full set, the
// high number 1 survives, and the set is complete again only after both data bytes have been
// resent.
const NrpnCase nrpncases[] = {
    {"nothing received", {}, 1, 1, 0, 0, 0, 0},
    {"complete", {{99, 1}, {98, 2}, {6, 3}, {38, 4}}, 1, 0, 1, 2, 3, 4},
    {"low number first, low data first", {{98, 2}, {99, 1}, {38, 4}, {6, 3}}, 1, 0, 1, 2, 3, 4},
    {"zeros are values", {{99, 0}, {98, 0}, {6, 0}, {38, 0}}, 1, 0, 0, 0, 0, 0},
    {"no low data", {{99, 1}, {98, 2}, {6, 3}}, 1, 1, 0, 0, 0, 0},
    {"no high data", {{99, 1}, {98, 2}, {38, 4}}, 1, 1, 0, 0, 0, 0},
    {"data before both numbers", {{6, 3}, {38, 4}, {99, 1}, {98, 2}}, 1, 1, 0, 0, 0, 0},
    {"data after one number", {{99, 1}, {6, 3}, {38, 4}, {98, 2}}, 1, 1, 0, 0, 0, 0},
    {"new high number clears data", {{99, 1}, {98, 2}, {6, 3}, {38, 4}, {99, 5}}, 1, 1, 0, 0, 0, 0},
    {"new low number clears data", {{99, 1}, {98, 2}, {6, 3}, {38, 4}, {98, 5}}, 1, 1, 0, 0, 0, 0},
    {"data again after a new number",
     {{99, 1}, {98, 2}, {6, 3}, {38, 4}, {98, 5}, {6, 7}, {38, 8}},
     1,
     0,
     1,
     5,
     7,
     8},
    {"further data entry overwrites",
     {{99, 1}, {98, 2}, {6, 3}, {38, 4}, {6, 9}},
     1,
     0,
     1,
     2,
     9,
     4},
    {"other controllers ignored",
     {{99, 1}, {98, 2}, {6, 3}, {7, 50}, {100, 0}, {38, 4}, {101, 0}},
     1,
     0,
     1,
     2,
     3,
     4},
    {"receive off", {{99, 1}, {98, 2}, {6, 3}, {38, 4}}, 0, 1, 0, 0, 0, 0},
};

TEST(ControllerNrpn, Sequences) {
  for (const NrpnCase &n : nrpncases) {
    Controller c;
    // Set before the messages, since the switch decides whether they are captured at all.
    c.nrpn.Preceive = n.receive;
    for (const auto &m : n.messages) c.setnrpnpart(m.first, m.second);
    // -7 is neither a valid byte nor the -1 used for an absent part, so an output that readnrpn
    // wrote by mistake on an incomplete set is noticed.
    int out[4] = {-7, -7, -7, -7};
    EXPECT_EQ(c.readnrpn(out[0], out[1], out[2], out[3]), n.result) << n.what;
    const int expected[4] = {n.parhi, n.parlo, n.valhi, n.vallo};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], n.result == 0 ? expected[i] : -7) << n.what;
    // Reading leaves the set in place.
    int again[4];
    // Only the return value is compared the second time; it would turn to 1 if the first read had
    // consumed the set.
    EXPECT_EQ(c.readnrpn(again[0], again[1], again[2], again[3]), n.result) << n.what;
  }
}

// The "CONTROLLER" keys, checked with xmllint, and clamps on reading.
// A document with the controller written into a "CONTROLLER" branch, as a file.
std::string savecontroller(const Controller &c, const testsupport::TempDir &dir) {
  // The branch must be opened before writeXML and closed after it, as writeXML adds its keys to
  // whichever branch is current.
  XMLtree xml;
  xml.beginbranch("CONTROLLER");
  c.writeXML(&xml);
  xml.endbranch();
  // The caller owns this buffer and releases it with free, not delete. On nullptr no file is
  // written but the path is still returned; the XPath queries then come back empty and the
  // comparisons fail there.
  char *text = xml.writeXMLstring();
  std::string path = dir.file("controller.xml");
  if (text != nullptr) {
    testsupport::writefile(path, text);
    std::free(text);
  }
  return path;
}

// Evaluates the expression with xmllint, a reader independent of XMLtree. Both arguments are
// quoted for the shell because the expressions contain brackets, stars and quotes. Error output is
// dropped, so a missing file or a missing tool appears as an empty string.
std::string xpath(const std::string &file, const std::string &expression) {
  testsupport::CommandResult r =
      testsupport::run("xmllint --xpath " + testsupport::shellquote(expression) + " " +
                       testsupport::shellquote(file) + " 2>/dev/null");
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// One expected key: its element name, its name attribute and its value as text. Booleans use
// par_bool with yes or no, numbers use par.
struct Key {
  const char *element;
  const char *name;
  const char *value;  // as written for the controller of the test below
};

// Every key in writing order, with the values set by the test.
const Key keys[] = {
    {"par", "pitchwheel_bendrange", "-1250"},
    {"par_bool", "expression_receive", "no"},
    {"par", "panning_depth", "11"},
    {"par", "filter_cutoff_depth", "12"},
    {"par", "filter_q_depth", "13"},
    {"par", "bandwidth_depth", "14"},
    {"par", "mod_wheel_depth", "15"},
    {"par_bool", "mod_wheel_exponential", "yes"},
    {"par_bool", "fm_amp_receive", "no"},
    {"par_bool", "volume_receive", "no"},
    {"par_bool", "sustain_receive", "no"},
    {"par_bool", "portamento_receive", "no"},
    {"par", "portamento_time", "16"},
    {"par", "portamento_pitchthresh", "17"},
    {"par", "portamento_pitchthreshtype", "0"},
    {"par", "portamento_portamento", "1"},
    {"par", "portamento_updowntimestretch", "18"},
    {"par", "portamento_proportional", "1"},
    {"par", "portamento_proprate", "19"},
    {"par", "portamento_propdepth", "20"},
    {"par", "resonance_center_depth", "21"},
    {"par", "resonance_bandwidth_depth", "22"},
};
// Also compared with the number of elements in the saved branch, so a key added to writeXML needs
// a row in the table above at the matching position.
const int keycount = sizeof(keys) / sizeof(keys[0]);

// Must stay in step with the values in keys. Each setting differs from its default, and the depths
// and times run from 11 to 22 without repeats, so two keys written from each other's fields would
// be caught.
void setkeys(Controller &c) {
  c.setbendrange(-1250);
  c.expression.Preceive = 0;
  c.panning.Pdepth = 11;
  c.filtercutoff.Pdepth = 12;
  c.filterq.Pdepth = 13;
  c.bandwidth.Pdepth = 14;
  c.modwheel.Pdepth = 15;
  c.modwheel.Pexponential = 1;
  c.fmamp.Preceive = 0;
  c.volume.Preceive = 0;
  c.sustain.Preceive = 0;
  c.portamento.Preceive = 0;
  c.portamento.Ptime = 16;
  c.portamento.Ppitchthresh = 17;
  c.portamento.Ppitchthreshtype = 0;
  c.portamento.Pportamento = 1;
  c.portamento.Pupdowntimestretch = 18;
  c.portamento.Pproportional = 1;
  c.portamento.Pproprate = 19;
  c.portamento.Ppropdepth = 20;
  c.resonancecenter.Pdepth = 21;
  c.resonancebandwidth.Pdepth = 22;
}

TEST(ControllerXML, EveryKeyInOrderWithItsElement) {
  testsupport::TempDir dir;
  Controller c;
  setkeys(c);
  // Changed on purpose although they are not saved: if either were written, the element count
  // below would no longer match.
  c.bandwidth.Pexponential = 1;  // has no key
  c.nrpn.Preceive = 0;           // has no key
  std::string file = savecontroller(c, dir);

  EXPECT_EQ(xpath(file, "count(/Tessarovine-data/CONTROLLER/*)"), std::to_string(keycount));
  for (int i = 0; i < keycount; ++i) {
    // XPath positions start at 1, hence i + 1. Selecting by position rather than by name is what
    // verifies the order.
    const std::string n = "/Tessarovine-data/CONTROLLER/*[" + std::to_string(i + 1) + "]";
    EXPECT_EQ(xpath(file, "name(" + n + ")"), keys[i].element) << keys[i].name;
    EXPECT_EQ(xpath(file, "string(" + n + "/@name)"), keys[i].name) << i;
    EXPECT_EQ(xpath(file, "string(" + n + "/@value)"), keys[i].value) << keys[i].name;
  }
}

TEST(ControllerXML, DefaultsWrittenAndReadBack) {
  testsupport::TempDir dir;
  Controller c;
  std::string file = savecontroller(c, dir);
  const std::string k = "/Tessarovine-data/CONTROLLER/";
  EXPECT_EQ(xpath(file, "string(" + k + "par[@name='pitchwheel_bendrange']/@value)"), "200");
  EXPECT_EQ(xpath(file, "string(" + k + "par[@name='mod_wheel_depth']/@value)"), "80");
  EXPECT_EQ(xpath(file, "string(" + k + "par_bool[@name='volume_receive']/@value)"), "yes");
  EXPECT_EQ(xpath(file, "string(" + k + "par[@name='portamento_portamento']/@value)"), "0");

  // Round trip into a controller with every setting changed.
  Controller other;
  // Starting from non-default values makes the read visible: a key that readXML missed would keep
  // its value from setkeys.
  setkeys(other);
  XMLtree xml;
  // Success is 0 here, while loadXMLstring in readbranch returns 1 on success.
  ASSERT_EQ(xml.loadXMLfile(file), 0);
  ASSERT_EQ(xml.enterbranch("CONTROLLER"), 1);
  other.readXML(&xml);
  xml.exitbranch();
  EXPECT_EQ(other.pitchwheel.Pbendrange, 200);
  EXPECT_EQ(other.expression.Preceive, 1);
  EXPECT_EQ(other.panning.Pdepth, 64);
  EXPECT_EQ(other.modwheel.Pdepth, 80);
  EXPECT_EQ(other.modwheel.Pexponential, 0);
  EXPECT_EQ(other.portamento.Preceive, 1);
  EXPECT_EQ(other.portamento.Ptime, 64);
  EXPECT_EQ(other.portamento.Ppitchthreshtype, 1);
  EXPECT_EQ(other.portamento.Pportamento, 0);
  EXPECT_EQ(other.portamento.Pproportional, 0);
  EXPECT_EQ(other.resonancebandwidth.Pdepth, 64);
}

// Reads a "CONTROLLER" branch given as the branch's inner text.
void readbranch(Controller &c, const std::string &inner) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><CONTROLLER>" +
                     inner + "</CONTROLLER></Tessarovine-data>\n";
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("CONTROLLER"), 1);
  c.readXML(&xml);
  xml.exitbranch();
}

// The bend range is limited to -6400..6400 and the other keys tried here to 0..127. The value 128
// checks the first number above the limit, -5 the lower end.
TEST(ControllerXML, ReadClampsToTheRanges) {
  Controller c;
  readbranch(c,
             "<par name=\"pitchwheel_bendrange\" value=\"9000\"/>"
             "<par name=\"panning_depth\" value=\"200\"/>"
             "<par name=\"portamento_time\" value=\"-5\"/>"
             "<par name=\"portamento_portamento\" value=\"300\"/>"
             "<par name=\"resonance_bandwidth_depth\" value=\"128\"/>");
  EXPECT_EQ(c.pitchwheel.Pbendrange, 6400);
  EXPECT_EQ(c.panning.Pdepth, 127);
  EXPECT_EQ(c.portamento.Ptime, 0);
  EXPECT_EQ(c.portamento.Pportamento, 127);
  EXPECT_EQ(c.resonancebandwidth.Pdepth, 127);

  // A second read into the same controller tests the negative limit; the bend range is 6400 at
  // this point, so the change of sign shows that the key was applied.
  readbranch(c, "<par name=\"pitchwheel_bendrange\" value=\"-9000\"/>");
  EXPECT_EQ(c.pitchwheel.Pbendrange, -6400);
}

// Reading changes settings only. Keys absent from the branch keep their current values, and the
// factors wait for the next controller event.
TEST(ControllerXML, MissingKeysKeepValuesAndNoFactorIsRecomputed) {
  Controller c;
  c.setbendrange(-300);
  c.modwheel.Pdepth = 5;
  c.volume.Preceive = 0;
  // The wheel moves after the range is set, so the factor here reflects -300 cents: 2^(-300/1200),
  // about 0.841.
  c.setpitchwheel(8192);
  c.setmodwheel(127);
  const float bend = c.pitchwheel.freqfactor;
  const float mod = c.modwheel.factor;
  readbranch(c,
             "<par name=\"mod_wheel_depth\" value=\"127\"/>"
             "<par_bool name=\"sustain_receive\" value=\"no\"/>"
             "<par_bool name=\"bandwidth_exponential\" value=\"yes\"/>");
  EXPECT_EQ(c.pitchwheel.Pbendrange, -300);
  EXPECT_EQ(c.volume.Preceive, 0);
  EXPECT_EQ(c.modwheel.Pdepth, 127);
  EXPECT_EQ(c.sustain.Preceive, 0);
  // Bandwidth has no key for its curve, so the bandwidth_exponential entry in the text is ignored
  // and the default stays.
  EXPECT_EQ(c.bandwidth.Pexponential, 0);
  EXPECT_EQ(c.pitchwheel.freqfactor, bend);
  // The depth went from 5 to 127, yet the factor still belongs to depth 5; it would change at the
  // next setmodwheel call.
  EXPECT_EQ(c.modwheel.factor, mod);
}

}  // namespace
