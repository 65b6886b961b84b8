// Envelope settings: init point lists, durations, and the XML keys as xmllint sees them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/XMLtree.h"
#include "params/EnvelopeParams.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Writes the envelope as branch "ENV" of a new tree into a file and returns its path.
std::string savetofile(EnvelopeParams &env, bool compact, const TempDir &dir) {
  XMLtree xml;
  // The flag must be set before env.writeXML, because the envelope's output depends on it: an
  // envelope in ADSR form adds its POINT branches only to a tree that is not compact, while free
  // mode writes them either way.
  xml.compact = compact;
  xml.beginbranch("ENV");
  env.writeXML(&xml);
  xml.endbranch();
  char *text = xml.writeXMLstring();
  EXPECT_NE(text, nullptr);
  // The name is fixed, so a second save into the same TempDir replaces the first file. Finish all
  // queries on one result before saving again.
  const std::string path = dir.file("env.xml");
  // EXPECT_NE above does not stop the function, so a null text still gets here. The fallback keeps
  // a null pointer from being turned into a std::string, and free accepts null as well.
  EXPECT_TRUE(testsupport::writefile(path, text ? text : ""));
  free(text);
  return path;
}

// Runs xmllint through a shell, so both arguments are quoted; the expressions hold brackets,
// quotes and slashes that the shell would otherwise interpret. xmllint exits non-zero when an
// expression selects no nodes, which is why the tests check for absent elements with count()
// instead of selecting them.
std::string xpath(const std::string &file, const std::string &expr) {
  const testsupport::CommandResult r = testsupport::run(
      "xmllint --xpath " + testsupport::shellquote(expr) + " " + testsupport::shellquote(file));
  EXPECT_EQ(r.status, 0) << expr;
  return r.output;
}

// A number or string result, without the line break xmllint ends it with.
std::string xpathvalue(const std::string &file, const std::string &expr) {
  std::string out = xpath(file, expr);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Loads a document whose branch "ENV" holds the given elements, and enters it.
void loadbranch(XMLtree &xml, const std::string &elements) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><ENV>" +
                           elements + "</ENV></Tessarovine-data>\n";
  // ASSERT macros work only in functions returning void, and a failure here leaves this helper,
  // not the calling test. On success the tree is left inside "ENV", so the caller can hand it
  // straight to readXML.
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("ENV"), 1);
}

// One expected state after an init call. The name ties the row to the arguments in callinit, so a
// change to either side needs the matching change in the other. The remaining fields are what
// expectinit compares: the points that get built and the ADSR bytes they are built from.
struct InitCase {
  const char *name;
  int kind;
  const char *type;
  int points, sustain;
  int dt[5], val[5];  // points 0..4; 4 is never built by any kind
  int adsr[7];        // A_dt, D_dt, R_dt, A_val, D_val, S_val, R_val
};

// A name that matches no branch leaves the envelope as constructed, in free mode, and expectinit
// then fails on Pfreemode. So a new table row needs its own line here.
void callinit(EnvelopeParams &env, const char *name) {
  const std::string n = name;
  // Arguments are attack time, decay time, sustain value and release time. With 5, 40, 110, 25 the
  // points become 0 at the start, 127 after code 5, 110 after code 40 and 0 after code 25.
  if (n == "amplitude") env.initamplitude(5, 40, 110, 25);
  if (n == "modamplitude") env.initmodamplitude(80, 90, 127, 100);
  // This form takes start value, attack time, release value and release time: 20, 90, 40, 80 gives
  // point values 20, 64, 40 with durations 90 and 80. The bandwidth init uses the same order.
  if (n == "frequency") env.initfrequency(20, 90, 40, 80);
  if (n == "bandwidth") env.initbandwidth(100, 70, 30, 60);
  // The order is start value, attack time, decay value, decay time, release time, release value.
  // Release time comes before release value here, the reverse of the frequency and bandwidth
  // calls.
  if (n == "filter") env.initfilter(90, 70, 40, 75, 10, 45);
}

// Transcribed from the point-building table; untouched points keep dt 32, val 64
// and point 0 keeps dt 0. ADSR bytes an init does not take stay at 10 / 64.
const InitCase kInitCases[] = {
    {"amplitude",
     2,
     "Penvamplitude",
     4,
     2,
     {0, 5, 40, 25, 32},
     {0, 127, 110, 0, 64},
     {5, 40, 25, 64, 64, 110, 64}},
    {"modamplitude",
     1,
     "Penvamplitude",
     4,
     2,
     {0, 80, 90, 100, 32},
     {0, 127, 127, 0, 64},
     {80, 90, 100, 64, 64, 127, 64}},
    {"frequency",
     3,
     "Penvfrequency",
     3,
     1,
     {0, 90, 80, 32, 32},
     {20, 64, 40, 64, 64},
     {90, 10, 80, 20, 64, 64, 40}},
    {"bandwidth",
     5,
     "Penvbandwidth",
     3,
     1,
     {0, 70, 60, 32, 32},
     {100, 64, 30, 64, 64},
     {70, 10, 60, 100, 64, 64, 30}},
    {"filter",
     4,
     "Penvfilter",
     4,
     2,
     {0, 70, 75, 10, 32},
     {90, 40, 64, 45, 64},
     {70, 75, 10, 90, 40, 64, 45}},
};

// Checks both views of the envelope, the ADSR bytes and the points. It uses only EXPECT macros, so
// one run reports each field that differs.
void expectinit(const EnvelopeParams &env, const InitCase &c) {
  EXPECT_EQ(env.kind, c.kind);
  EXPECT_STREQ(env.presettype, c.type);
  EXPECT_EQ(env.Pfreemode, 0);
  EXPECT_EQ(env.Penvpoints, c.points);
  EXPECT_EQ(env.Penvsustain, c.sustain);
  // Runs to index 4 although no init builds that point, so an init that writes past its own points
  // is noticed.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(env.Penvdt[i], c.dt[i]) << "point " << i;
    EXPECT_EQ(env.Penvval[i], c.val[i]) << "point " << i;
  }
  // The order must match InitCase::adsr, since the two arrays are compared by index.
  const int adsr[7] = {env.PA_dt,  env.PD_dt,  env.PR_dt, env.PA_val,
                       env.PD_val, env.PS_val, env.PR_val};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(adsr[i], c.adsr[i]) << "ADSR byte " << i;
}

TEST(EnvelopeParams, ConstructionBeforeInit) {
  // The first argument ends up in Penvstretch and the second in Pforcedrelease. 37 equals none of
  // the other defaults checked here, so a value landing in the wrong field shows up.
  EnvelopeParams env(37, 1);
  EXPECT_EQ(env.presettype[0], '\0');
  EXPECT_EQ(env.kind, 1);
  EXPECT_EQ(env.Pfreemode, 1);
  EXPECT_EQ(env.Penvpoints, 1);
  EXPECT_EQ(env.Penvsustain, 1);
  EXPECT_EQ(env.Penvstretch, 37);
  EXPECT_EQ(env.Pforcedrelease, 1);
  EXPECT_EQ(env.Plinearenvelope, 0);
  EXPECT_EQ(env.Penvdt[0], 0);
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) {
    // Point 0 is left out because its duration starts at 0, not 32; it is the starting point and
    // has nothing before it to time.
    if (i > 0) {
      EXPECT_EQ(env.Penvdt[i], 32) << i;
    }
    EXPECT_EQ(env.Penvval[i], 64) << i;
  }
  const int adsr[7] = {env.PA_dt,  env.PD_dt,  env.PR_dt, env.PA_val,
                       env.PD_val, env.PS_val, env.PR_val};
  const int expected[7] = {10, 10, 10, 64, 64, 64, 64};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(adsr[i], expected[i]) << "ADSR byte " << i;
}

TEST(EnvelopeParams, InitOperationsBuildTheirPoints) {
  for (const InitCase &c : kInitCases) {
    SCOPED_TRACE(c.name);
    // A fresh envelope for each row is required: the table expects constructor defaults in the
    // points an init does not build, and leftovers from a previous row would break that.
    EnvelopeParams env(64, 1);
    callinit(env, c.name);
    expectinit(env, c);
  }
}

// setdefaults brings back the init state (and the constructor's stretch and
// forced release), but leaves points beyond the rebuilt ones as they are.
TEST(EnvelopeParams, SetdefaultsReturnsToInitADSR) {
  for (const InitCase &c : kInitCases) {
    SCOPED_TRACE(c.name);
    EnvelopeParams env(64, 1);
    callinit(env, c.name);
    // From here the state is overwritten with values that differ from the expected ones, so a
    // field that setdefaults forgets cannot pass by chance. Penvdt[0] is left alone and stays 0,
    // as the table expects.
    env.Pfreemode = 1;
    env.Penvpoints = 12;
    env.Penvsustain = 9;
    env.Penvdt[1] = env.Penvdt[2] = env.Penvdt[3] = env.Penvdt[4] = 1;
    env.Penvval[0] = env.Penvval[1] = env.Penvval[2] = env.Penvval[3] = env.Penvval[4] = 2;
    env.Penvdt[7] = 99;
    env.Penvstretch = 0;
    env.Pforcedrelease = 0;
    env.Plinearenvelope = 1;
    env.PA_dt = env.PD_dt = env.PR_dt = env.PA_val = env.PD_val = env.PS_val = env.PR_val = 3;
    env.setdefaults();

    InitCase after = c;
    // Points from c.points upward keep the overwritten values. The frequency row builds three
    // points, so its expected durations become 0, 90, 80, 1, 1 and its values 20, 64, 40, 2, 2.
    for (int i = c.points; i < 5; ++i) {
      after.dt[i] = 1;
      after.val[i] = 2;
    }
    expectinit(env, after);
    EXPECT_EQ(env.Penvdt[7], 99);
    EXPECT_EQ(env.Penvstretch, 64);
    EXPECT_EQ(env.Pforcedrelease, 1);
    EXPECT_EQ(env.Plinearenvelope, 0);
  }
}

TEST(EnvelopeParams, PointmsFollowsTheDurationCode) {
  // (2^(12 d/127) - 1) * 10 in float64, rounded to float32, from numpy.
  const struct {
    int code;
    float ms;
  } cases[] = {{0, 0.0f},        {1, 0.6768657f}, {10, 9.250313f}, {32, 71.32066f},
               {50, 254.35587f}, {60, 498.8933f}, {64, 651.3051f}, {100, 6978.4023f},
               {126, 38353.32f}, {127, 40950.0f}};
  EnvelopeParams env(0, 0);
  for (const auto &c : cases) {
    // Index 5 lies beyond the single point of a new envelope, yet its duration is still converted:
    // pointms is limited by the array size, not by Penvpoints.
    env.Penvdt[5] = static_cast<uint8_t>(c.code);
    // EXPECT_FLOAT_EQ allows a difference of 4 units in the last place, so small rounding
    // differences in the power function do not fail the test. At code 127 the formula gives (2^12
    // - 1) * 10 = 40950.
    EXPECT_FLOAT_EQ(env.pointms(5), c.ms) << "code " << c.code;
  }
  // Every index reads its own point.
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) env.Penvdt[i] = static_cast<uint8_t>(3 * i + 1);
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) {
    // The codes run from 1 at point 0 to 118 at point 39, all different and within 0..127, so
    // reading a neighbouring point gives a wrong time. The expected value is computed in long
    // double and rounded to float once.
    const long double d = 3 * i + 1;
    const float ms = static_cast<float>((std::pow(2.0L, 12.0L * d / 127.0L) - 1.0L) * 10.0L);
    EXPECT_FLOAT_EQ(env.pointms(i), ms) << "point " << i;
  }
}

TEST(EnvelopeParams, RegressionPointmsOutsideThePointsIsZero) {
  EnvelopeParams env(0, 0);
  // With each duration at 127 a stored point would yield 40950, so a result of 0 cannot come from
  // a zero duration.
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) env.Penvdt[i] = 127;
  for (int i : {-1, MAX_ENVELOPE_POINTS, MAX_ENVELOPE_POINTS + 1, 1000, INT_MIN, INT_MAX})
    EXPECT_EQ(env.pointms(i), 0.0f) << i;
  // The last valid index must still give its real time, which pins the upper bound exactly at the
  // array size.
  EXPECT_FLOAT_EQ(env.pointms(MAX_ENVELOPE_POINTS - 1), 40950.0f);
}

// The thirteen keys of every envelope, in order, as xmllint prints them.
const char *const kAmplitudeKeys =
    "<par_bool name=\"free_mode\" value=\"no\"/>\n"
    "<par name=\"env_points\" value=\"4\"/>\n"
    "<par name=\"env_sustain\" value=\"2\"/>\n"
    "<par name=\"env_stretch\" value=\"64\"/>\n"
    "<par_bool name=\"forced_release\" value=\"yes\"/>\n"
    "<par_bool name=\"linear_envelope\" value=\"no\"/>\n"
    "<par name=\"A_dt\" value=\"5\"/>\n"
    "<par name=\"D_dt\" value=\"40\"/>\n"
    "<par name=\"R_dt\" value=\"25\"/>\n"
    "<par name=\"A_val\" value=\"64\"/>\n"
    "<par name=\"D_val\" value=\"64\"/>\n"
    "<par name=\"S_val\" value=\"110\"/>\n"
    "<par name=\"R_val\" value=\"64\"/>\n";

TEST(EnvelopeParams, CompactADSRWritesThirteenKeysAndNoPoints) {
  TempDir dir;
  EnvelopeParams env(64, 1);
  env.initamplitude(5, 40, 110, 25);
  const std::string f = savetofile(env, true, dir);
  EXPECT_EQ(xpathvalue(f, "count(/Tessarovine-data/ENV/*)"), "13");
  EXPECT_EQ(xpathvalue(f, "count(//POINT)"), "0");
  // Comparing the whole printed text also fixes the order of the keys and their yes/no or number
  // form, not just their presence.
  EXPECT_EQ(xpath(f, "/Tessarovine-data/ENV/*"), kAmplitudeKeys);
}

TEST(EnvelopeParams, FullOutputHasOnePointBranchPerPoint) {
  TempDir dir;
  EnvelopeParams env(64, 1);
  env.initamplitude(5, 40, 110, 25);
  const std::string f = savetofile(env, false, dir);
  // The [@name] filter drops the POINT branches, which carry an id instead of a name, leaving the
  // same thirteen keys as in compact output.
  EXPECT_EQ(xpath(f, "/Tessarovine-data/ENV/*[@name]"), kAmplitudeKeys);
  EXPECT_EQ(xpathvalue(f, "count(/Tessarovine-data/ENV/POINT)"), "4");
  // Point 0 has no duration; ids run 0..3 in order.
  EXPECT_EQ(xpath(f, "/Tessarovine-data/ENV/POINT[@id='0']/*"),
            "<par name=\"val\" value=\"0\"/>\n");
  // XPath positions start at 1 while ids start at 0, so the fourth POINT has id 3.
  EXPECT_EQ(xpathvalue(f, "string(/Tessarovine-data/ENV/POINT[4]/@id)"), "3");
  EXPECT_EQ(xpath(f, "/Tessarovine-data/ENV/POINT[@id='2']/*"),
            "<par name=\"dt\" value=\"40\"/>\n<par name=\"val\" value=\"110\"/>\n");
  EXPECT_EQ(xpathvalue(f, "count(/Tessarovine-data/ENV/POINT/par[@name='dt'])"), "3");

  // Free mode writes its points into a compact tree too.
  env.Pfreemode = 1;
  // Six points plus the thirteen keys give the 19 child elements counted below. Only point 5 gets
  // new values; point 4 still holds its defaults.
  env.Penvpoints = 6;
  env.Penvdt[5] = 7;
  env.Penvval[5] = 8;
  const std::string g = savetofile(env, true, dir);
  EXPECT_EQ(xpathvalue(g, "count(/Tessarovine-data/ENV/*)"), "19");
  EXPECT_EQ(xpath(g, "/Tessarovine-data/ENV/POINT[@id='5']/*"),
            "<par name=\"dt\" value=\"7\"/>\n<par name=\"val\" value=\"8\"/>\n");
}

// A point count set past the arrays by a caller writes the 40 points there are.
TEST(EnvelopeParams, RegressionWriteStopsAtTheLastPoint) {
  TempDir dir;
  // No init is called, so the envelope stays in free mode, and that is why a compact tree holds
  // points at all.
  EnvelopeParams env(0, 0);
  env.Penvpoints = 200;
  const std::string f = savetofile(env, true, dir);
  EXPECT_EQ(xpathvalue(f, "count(/Tessarovine-data/ENV/POINT)"), "40");
  EXPECT_EQ(xpathvalue(f, "string(/Tessarovine-data/ENV/POINT[last()]/@id)"), "39");
}

TEST(EnvelopeParams, UnsetEnvelopeWritesOnePoint) {
  TempDir dir;
  // Without an init the envelope is in free mode with one point, so even compact output carries
  // POINT 0, with its default value 64 and no duration.
  EnvelopeParams env(0, 0);
  const std::string f = savetofile(env, true, dir);
  EXPECT_EQ(xpathvalue(f, "string(/Tessarovine-data/ENV/par_bool[@name='free_mode']/@value)"),
            "yes");
  EXPECT_EQ(xpathvalue(f, "string(/Tessarovine-data/ENV/par[@name='env_points']/@value)"), "1");
  EXPECT_EQ(xpathvalue(f, "count(/Tessarovine-data/ENV/POINT)"), "1");
  EXPECT_EQ(xpath(f, "/Tessarovine-data/ENV/POINT[@id='0']/*"),
            "<par name=\"val\" value=\"64\"/>\n");
}

TEST(EnvelopeParams, ReadRoundTripsFreeMode) {
  EnvelopeParams src(20, 0);
  src.initfilter(90, 70, 40, 75, 10, 45);
  // Free mode makes the points below count as they are. In ADSR form, reading would rebuild them
  // from the ADSR bytes.
  src.Pfreemode = 1;
  src.Penvpoints = 7;
  src.Penvsustain = 5;
  src.Plinearenvelope = 1;
  for (int i = 0; i < 7; ++i) {
    // Durations run 0, 11, ... 66 and values 127, 114, ... 49, so all stay within 0..127 and pass
    // through the clamping on read unchanged.
    src.Penvdt[i] = static_cast<uint8_t>(11 * i);
    src.Penvval[i] = static_cast<uint8_t>(127 - 13 * i);
  }
  XMLtree out;
  out.compact = true;
  out.beginbranch("ENV");
  src.writeXML(&out);
  out.endbranch();
  char *text = out.writeXMLstring();
  ASSERT_NE(text, nullptr);

  XMLtree in;
  ASSERT_EQ(in.loadXMLstring(text), 1);
  // The text is released before anything is read, so the loaded tree must not depend on this
  // buffer.
  free(text);
  ASSERT_EQ(in.enterbranch("ENV"), 1);
  EnvelopeParams dst(64, 1);
  // The destination starts from other settings than the source, including stretch and forced
  // release from the constructor, so matching values afterwards show that they were read.
  dst.initfilter(64, 40, 64, 70, 60, 64);
  dst.Penvdt[0] = 9;  // point 0's duration is never stored, so it stays
  dst.readXML(&in);
  in.exitbranch();

  EXPECT_EQ(dst.Pfreemode, 1);
  EXPECT_EQ(dst.Penvpoints, 7);
  EXPECT_EQ(dst.Penvsustain, 5);
  EXPECT_EQ(dst.Penvstretch, 20);
  EXPECT_EQ(dst.Pforcedrelease, 0);
  EXPECT_EQ(dst.Plinearenvelope, 1);
  EXPECT_EQ(dst.Penvdt[0], 9);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(dst.Penvval[i], src.Penvval[i]) << i;
  for (int i = 1; i < 7; ++i) EXPECT_EQ(dst.Penvdt[i], src.Penvdt[i]) << i;
  // Point 7 lies past the seven stored points and keeps the constructor's duration.
  EXPECT_EQ(dst.Penvdt[7], 32);
  const int a[7] = {dst.PA_dt,  dst.PD_dt,  dst.PR_dt, dst.PA_val,
                    dst.PD_val, dst.PS_val, dst.PR_val};
  const int b[7] = {70, 75, 10, 90, 40, 64, 45};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], b[i]) << i;
}

TEST(EnvelopeParams, ReadClampsAndKeepsMissing) {
  {
    // A point count past the arrays is cut to 40; bytes clamp to 0..127;
    // the sustain index is held as read. Point 3 is missing and stays.
    std::string elements =
        "<par_bool name=\"free_mode\" value=\"yes\"/>"
        "<par name=\"env_points\" value=\"200\"/>"
        "<par name=\"env_sustain\" value=\"127\"/>"
        "<par name=\"env_stretch\" value=\"-5\"/>"
        "<par name=\"A_dt\" value=\"300\"/>";
    // The bound is inclusive on purpose: ids 0..40 give one branch more than the 40 points the
    // arrays hold.
    for (int i = 0; i <= MAX_ENVELOPE_POINTS; ++i) {
      if (i == 3) continue;
      elements += "<POINT id=\"" + std::to_string(i) + "\"><par name=\"dt\" value=\"" +
                  std::to_string(i == 1 ? 999 : i) + "\"/><par name=\"val\" value=\"" +
                  std::to_string(i == 2 ? -1 : 100) + "\"/></POINT>";
    }
    XMLtree xml;
    loadbranch(xml, elements);
    EnvelopeParams env(64, 1);
    // Sets known values before reading, so that kept fields can be told apart: D_dt 40, and point
    // 3 with duration 25 and value 0.
    env.initamplitude(5, 40, 110, 25);
    env.readXML(&xml);
    EXPECT_EQ(env.Pfreemode, 1);
    EXPECT_EQ(env.Penvpoints, MAX_ENVELOPE_POINTS);
    EXPECT_EQ(env.Penvsustain, 127);
    EXPECT_EQ(env.Penvstretch, 0);
    EXPECT_EQ(env.Pforcedrelease, 1);  // missing: kept
    EXPECT_EQ(env.PA_dt, 127);
    EXPECT_EQ(env.PD_dt, 40);     // missing: kept
    EXPECT_EQ(env.Penvdt[0], 0);  // point 0's dt is not read
    EXPECT_EQ(env.Penvdt[1], 127);
    EXPECT_EQ(env.Penvval[2], 0);
    EXPECT_EQ(env.Penvdt[3], 25);  // missing branch: the amplitude init's point 3
    EXPECT_EQ(env.Penvval[3], 0);
    EXPECT_EQ(env.Penvdt[39], 39);
    EXPECT_EQ(env.Penvval[39], 100);
  }
  {
    // ADSR form rebuilds the points from the ADSR keys, whatever the count said.
    XMLtree xml;
    // POINT 2 contradicts the ADSR keys: it says 1 and 1, while D_dt 33 and S_val 44 describe the
    // same point. The rebuild runs after the points are read, so 33 and 44 win, and count 9 and
    // sustain 7 give way to the amplitude form's 4 and 2.
    loadbranch(
        xml,
        "<par_bool name=\"free_mode\" value=\"no\"/>"
        "<par name=\"env_points\" value=\"9\"/>"
        "<par name=\"env_sustain\" value=\"7\"/>"
        "<par name=\"D_dt\" value=\"33\"/>"
        "<par name=\"S_val\" value=\"44\"/>"
        "<POINT id=\"2\"><par name=\"dt\" value=\"1\"/><par name=\"val\" value=\"1\"/></POINT>"
        "<POINT id=\"6\"><par name=\"dt\" value=\"1\"/><par name=\"val\" value=\"1\"/></POINT>");
    EnvelopeParams env(64, 1);
    env.initamplitude(5, 40, 110, 25);
    env.readXML(&xml);
    EXPECT_EQ(env.Pfreemode, 0);
    EXPECT_EQ(env.Penvpoints, 4);
    EXPECT_EQ(env.Penvsustain, 2);
    EXPECT_EQ(env.Penvdt[2], 33);
    EXPECT_EQ(env.Penvval[2], 44);
    EXPECT_EQ(env.Penvdt[6], 1);  // beyond the rebuilt points the read value stays
    EXPECT_EQ(env.Penvval[6], 1);
  }
}

}  // namespace
