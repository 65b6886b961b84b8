// Tuning and mapping texts, the degree formatter and the Scala scale and keyboard-mapping files.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "params/Microtonal.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using testsupport::BadDataFile;
using testsupport::datafile;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::resultwithin;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

struct LineCase {
  const char *text;
  int result;  // of parsetuningline
  int type;    // expected when parsed
  int x1, x2;
  double tuning;
};

const double CENTS100 = 1.0594630943592953;  // 2^(1/12)

// Ratios and cents by hand. The millionths go through float and are scaled
// in float, so 701.955 keeps 955000 of them and 0.000002 its 2 (scaled in
// double they came out one lower); 3000000/2000000 is 1200*log2(1.5) =
// 701.955000865 cents.
const LineCase linecases[] = {
    {"100.0", -1, 1, 100, 0, CENTS100},
    {"3/2", -1, 2, 3, 2, 1.5},
    {"2", -1, 2, 2, 1, 2.0},
    {"0/5", -1, 2, 1, 5, 0.2},
    {"3/0", -1, 2, 3, 1, 3.0},
    {"243/128", -1, 2, 243, 128, 1.8984375},
    {"  5/4   major third", -1, 2, 5, 4, 1.25},
    {"701.955 cents", -1, 1, 701, 955000, std::pow(2.0, 701.955 / 1200)},
    {"100.05", -1, 1, 100, 50000, std::pow(2.0, 100.05 / 1200)},
    {"1200.000000", -1, 1, 1200, 0, 2.0},
    {"0.000002", -1, 1, 0, 2, 1.0},
    {"0.000001", -1, 1, 0, 1, 1.0},
    {"7 wholes", -1, 2, 7, 1, 7.0},
    {"no number", -1, 2, 1, 1, 1.0},  // a ratio line with nothing read is 1/1
    {"-5", -1, 2, 1, 1, 1.0},
    {"2097151/1", -1, 2, 2097151, 1, 2097151.0},
    {"3000000/2000000", -1, 1, 701, 955000, 1.5},
    {"0.0", 1, 0, 0, 0, 0},
    {"-50.0", 1, 0, 0, 0, 0},
    {"0.0000001", 1, 0, 0, 0, 0},
    {".", 1, 0, 0, 0, 0},
    {"1/-2", 1, 0, 0, 0, 0},
    {"-3/2", 1, 0, 0, 0, 0},
    {"/2", 1, 0, 0, 0, 0},
    {"3/", 1, 0, 0, 0, 0},
    {"3 / 2", 1, 0, 0, 0, 0},
    {"200000.0", 1, 0, 0, 0, 0},         // 2^(200000/1200) is beyond float
    {"3000000/4000000", 1, 0, 0, 0, 0},  // below unison: no cents text for it
};

TEST(MicrotonalTextTest, TuningLineForms) {
  for (const LineCase &c : linecases) {
    SCOPED_TRACE(c.text);
    Microtonal m;
    ASSERT_EQ(m.parsetuningline(0, c.text), c.result);
    if (c.result != -1) continue;
    ASSERT_EQ(m.parsetuningtext(c.text), -1);  // copies parsebuffer[0] into the scale
    EXPECT_EQ(m.octavesize, 1);
    EXPECT_EQ(m.octave[0].type, c.type);
    EXPECT_EQ(m.octave[0].x1, c.x1);
    EXPECT_EQ(m.octave[0].x2, c.x2);
    EXPECT_NEAR(m.octave[0].tuning, c.tuning, c.tuning * 2e-7);
  }
}

// Numbers beyond int or double, or not finite, are not read as degrees.
TEST(MicrotonalTextTest, RegressionOutOfRangeNumbersFailToParse) {
  const char *bad[] = {"99999999999/2", "3/99999999999", "99999999999", "-99999999999",
                       "1.0e400",       "inf.0",         "nan.0",       "1e999."};
  for (const char *text : bad) {
    Microtonal m;
    EXPECT_EQ(m.parsetuningline(0, text), 1) << text;
    EXPECT_EQ(m.parsetuningtext(text), 0) << text;
    EXPECT_EQ(m.octavesize, 12);
  }
  Microtonal m;
  EXPECT_EQ(m.parsetuningline(-1, "3/2"), 1);
  EXPECT_EQ(m.parsetuningline(MAX_OCTAVE_SIZE, "3/2"), 1);
}

// Too large for the ratio terms, the interval is kept, in cents.
TEST(MicrotonalTextTest, RegressionHugeRatioBecomesItsCents) {
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("4194304/2\n3000001/3000000"), -1);
  EXPECT_EQ(m.octave[0].type, 1);
  EXPECT_EQ(m.octave[0].x1, 25200);  // 2097152 = 2^21: 21 octaves
  EXPECT_EQ(m.octave[0].x2, 0);
  EXPECT_NEAR(m.octave[0].tuning, 2097152.0, 1.0);
  EXPECT_EQ(m.octave[1].type, 1);
  EXPECT_EQ(m.octave[1].x1, 0);
  EXPECT_NEAR(m.octave[1].tuning, 3000001.0 / 3000000.0, 1e-7);
}

TEST(MicrotonalTextTest, TuningText) {
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("100.0\n3/2\n2"), -1);
  ASSERT_EQ(m.octavesize, 3);
  EXPECT_EQ(m.octave[0].type, 1);
  EXPECT_EQ(m.octave[1].type, 2);
  EXPECT_EQ(m.octave[2].type, 2);
  EXPECT_FLOAT_EQ(m.octave[0].tuning, static_cast<float>(CENTS100));
  EXPECT_FLOAT_EQ(m.octave[1].tuning, 1.5f);
  EXPECT_FLOAT_EQ(m.octave[2].tuning, 2.0f);

  // Any control character ends a line; empty lines are skipped and not counted.
  ASSERT_EQ(m.parsetuningtext("\r\n\n9/8\r\n\t5/4\x01\x1f 2\n\n"), -1);
  ASSERT_EQ(m.octavesize, 3);
  EXPECT_EQ(m.octave[2].x1, 2);

  // A failed line gives its index among the non-empty lines and keeps the scale.
  EXPECT_EQ(m.parsetuningtext("\n\n3/2\n\n1/-2\n2"), 1);
  EXPECT_EQ(m.octavesize, 3);
  EXPECT_EQ(m.octave[0].x1, 9);
  EXPECT_EQ(m.parsetuningtext("0.0"), 0);

  EXPECT_EQ(m.parsetuningtext(""), -2);
  EXPECT_EQ(m.parsetuningtext("\n\r\n"), -2);
  EXPECT_EQ(m.parsetuningtext(nullptr), -2);
  EXPECT_EQ(m.octavesize, 3);
}

TEST(MicrotonalTextTest, TuningTextKeepsAtMost128Lines) {
  std::string text;
  for (int i = 1; i <= 128; i++) text += std::to_string(i) + "00.0\n";
  text += "300/2\n1/-1\n";  // lines 129 and 130: never read
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext(text.c_str()), -1);
  EXPECT_EQ(m.octavesize, 128);
  EXPECT_EQ(m.octave[127].x1, 12800);
  EXPECT_EQ(m.octave[127].type, 1);
}

TEST(MicrotonalTextTest, LinesBreakAfter80Characters) {
  // 80 spaces form a line of their own (read as 1/1); "3/2" follows.
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext((std::string(80, ' ') + "3/2").c_str()), -1);
  ASSERT_EQ(m.octavesize, 2);
  EXPECT_EQ(m.octave[0].x1, 1);
  EXPECT_EQ(m.octave[1].x1, 3);
  // The 80th character ends the line; a break right after it is an empty line.
  ASSERT_EQ(m.parsetuningtext((std::string(79, ' ') + "3\n2").c_str()), -1);
  ASSERT_EQ(m.octavesize, 2);
  EXPECT_EQ(m.octave[0].x1, 3);
  EXPECT_EQ(m.octave[1].x1, 2);
  // A value across column 80 is cut in two: "3" and "/2", which fails.
  EXPECT_EQ(m.parsetuningtext((std::string(79, ' ') + "3/2").c_str()), 1);
}

// Bytes of 128 and above are characters, not line ends (char is unsigned on ARM, signed here).
TEST(MicrotonalTextTest, HighBytesDoNotEndLines) {
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("3/2\xc3\xa9"
                              "5/4\n2"),
            -1);
  ASSERT_EQ(m.octavesize, 2);
  EXPECT_EQ(m.octave[0].x2, 2);
  m.parsemappingtext(
      "4\xe2\x80\x94"
      "5\n6");
  EXPECT_EQ(m.Pmapsize, 2);
  EXPECT_EQ(m.Pmapping[0], 4);
}

// The text may end right after a full line of 80 characters or without a
// line break; the splitter must not read past its terminating zero.
TEST(MicrotonalTextTest, RegressionSplitterStopsAtEndOfText) {
  const struct {
    std::string text;
    int lines;
  } cases[] = {{std::string(79, ' ') + "2", 1},
               {std::string(80, '7'), 1},
               {"3/2", 1},
               {"3/2\n", 1},
               {"x", 1},
               {std::string(160, '1'), 2},
               {std::string(81, '1'), 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> exact(c.text.begin(), c.text.end());
    exact.push_back('\0');  // exactly sized: reading on shows under the address sanitizer
    Microtonal m;
    m.parsetuningtext(exact.data());
    m.parsemappingtext(exact.data());
    EXPECT_EQ(m.Pmapsize, c.lines);
  }
}

TEST(MicrotonalTextTest, MappingText) {
  Microtonal m;
  m.Pmappingenabled = 1;
  m.parsemappingtext("0\nx\n2");
  EXPECT_EQ(m.Pmapsize, 3);
  EXPECT_EQ(m.Pmapping[0], 0);
  EXPECT_EQ(m.Pmapping[1], -1);
  EXPECT_EQ(m.Pmapping[2], 2);
  for (int i = 3; i < MAX_MAPPING_SIZE; i++) EXPECT_EQ(m.Pmapping[i], -1);
  EXPECT_EQ(m.Pmappingenabled, 1);

  m.parsemappingtext("-7\n\n  5 keys\n-1");
  EXPECT_EQ(m.Pmapsize, 3);
  EXPECT_EQ(m.Pmapping[0], -1);
  EXPECT_EQ(m.Pmapping[1], 5);
  EXPECT_EQ(m.Pmapping[2], -1);

  m.parsemappingtext("");
  EXPECT_EQ(m.Pmapsize, 1);
  EXPECT_EQ(m.Pmapping[0], -1);

  std::string many;
  for (int i = 0; i < 130; i++) many += std::to_string(i % 7) + "\n";
  m.parsemappingtext(many.c_str());
  EXPECT_EQ(m.Pmapsize, 128);
  EXPECT_EQ(m.Pmapping[127], 127 % 7);
}

TEST(MicrotonalTextTest, RegressionMappingTextEntriesClamped) {
  Microtonal m;
  m.parsemappingtext("200\n128\n127\n99999999999\n-99999999999");
  EXPECT_EQ(m.Pmapsize, 5);
  EXPECT_EQ(m.Pmapping[0], 127);
  EXPECT_EQ(m.Pmapping[1], 127);
  EXPECT_EQ(m.Pmapping[2], 127);
  EXPECT_EQ(m.Pmapping[3], -1);
  EXPECT_EQ(m.Pmapping[4], -1);
}

TEST(MicrotonalTextTest, FormatTuningLine) {
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("100.05\n3/2\n1.5\n2"), -1);
  char buf[40];
  EXPECT_EQ(m.formattuningline(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "100.050000");
  EXPECT_EQ(m.formattuningline(1, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "3/2");
  EXPECT_EQ(m.formattuningline(2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1.500000");
  EXPECT_EQ(m.formattuningline(4, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(m.formattuningline(-1, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
  m.formattuningline(0, buf, 5);
  EXPECT_STREQ(buf, "100.");

  // These degrees format to texts that parse back to the same degrees.
  Microtonal back;
  ASSERT_EQ(m.parsetuningtext("100.05\n1200.0\n3/2\n2097151/3\n7"), -1);
  std::string text;
  for (int i = 0; i < m.octavesize; i++) {
    m.formattuningline(i, buf, sizeof buf);
    text += std::string(buf) + "\n";
  }
  ASSERT_EQ(back.parsetuningtext(text.c_str()), -1) << text;
  ASSERT_EQ(back.octavesize, m.octavesize);
  for (int i = 0; i < m.octavesize; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.octave[i].type, m.octave[i].type);
    EXPECT_EQ(back.octave[i].x1, m.octave[i].x1);
    EXPECT_EQ(back.octave[i].x2, m.octave[i].x2);
    EXPECT_FLOAT_EQ(back.octave[i].tuning, m.octave[i].tuning);
  }
}

// A fraction that rounds up to 1.0 in float must not print a seventh digit
// (which would read back as a tenth of a cent).
TEST(MicrotonalTextTest, RegressionCentsFractionStaysBelowOneMillion) {
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("100.99999999"), -1);
  EXPECT_EQ(m.octave[0].x1, 100);
  EXPECT_EQ(m.octave[0].x2, 999999);
  char buf[40];
  m.formattuningline(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "100.999999");
}

// The millionths were scaled in double from a float fraction, so a degree's
// text parsed back one millionth lower, and lower again on every round
// (193.15686, 193.156859, 193.156858), and 0.000001 formatted as 0.000000,
// which the parser refuses.
TEST(MicrotonalTextTest, RegressionCentsTextIsStableAcrossRounds) {
  Microtonal m;
  char buf[40];
  ASSERT_EQ(m.parsetuningline(0, "0.000001"), -1);
  ASSERT_EQ(m.parsetuningtext("0.000001\n193.15686"), -1);
  m.formattuningline(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "0.000001");
  EXPECT_EQ(m.parsetuningline(0, buf), -1);
  m.formattuningline(1, buf, sizeof buf);
  EXPECT_STREQ(buf, "193.156860");

  // Six-digit texts come back as they are; any other cents text settles
  // after one round.
  srand(61);
  for (int i = 0; i < 4000; i++) {
    char text[40];
    if (i % 2 == 0)
      std::snprintf(text, sizeof text, "%d.%06d", rand() % 4800, rand() % 1000000);
    else
      std::snprintf(text, sizeof text, "%.*f", 1 + i % 9, rand() / 2147483648.0 * 4800 + 0.1);
    SCOPED_TRACE(text);
    ASSERT_EQ(m.parsetuningtext(text), -1);
    char first[40], second[40];
    m.formattuningline(0, first, sizeof first);
    if (i % 2 == 0) {
      EXPECT_STREQ(first, text);
    }
    ASSERT_EQ(m.parsetuningtext(first), -1);
    m.formattuningline(0, second, sizeof second);
    EXPECT_STREQ(second, first);
  }
}

// ---- Scala files ----

struct Expected {
  std::string scl, kbm;
  int note;
  double freq;
};

std::vector<Expected> readexpected() {
  std::vector<Expected> rows;
  std::ifstream in(datafile("microtonal/expected.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected e;
    fields >> e.scl >> e.kbm >> e.note >> e.freq;
    rows.push_back(e);
  }
  return rows;
}

TEST(MicrotonalTextTest, ScalaFixturesGiveIndependentFrequencies) {
  const std::vector<Expected> rows = readexpected();
  ASSERT_EQ(rows.size(), 3u * 128u);
  for (const Expected &e : rows) {
    SCOPED_TRACE(e.scl + " " + e.kbm + " " + std::to_string(e.note));
    Microtonal m;
    ASSERT_EQ(m.loadscalefile(datafile("microtonal/" + e.scl).c_str()), 0);
    if (e.kbm != "-") {
      ASSERT_EQ(m.loadmappingfile(datafile("microtonal/" + e.kbm).c_str()), 0);
    }
    EXPECT_EQ(m.Penabled, 0);  // loading never switches the scale on
    m.Penabled = 1;
    const float f = m.notefrequency(e.note, 0);
    if (e.freq < 0)
      EXPECT_EQ(f, -1.0f);
    else
      EXPECT_NEAR(f, e.freq, e.freq * 2e-6);
  }
}

TEST(MicrotonalTextTest, ScalaFixtureFields) {
  Microtonal m;
  ASSERT_EQ(m.loadscalefile(datafile("microtonal/just7.scl").c_str()), 0);
  EXPECT_STREQ(m.Pname, "5-limit just major scale, fifth given in cents");
  EXPECT_STREQ(m.Pcomment, m.Pname);
  ASSERT_EQ(m.octavesize, 7);
  EXPECT_EQ(m.octave[1].x1, 5);  // "5/4      major third"
  EXPECT_EQ(m.octave[3].type, 1);
  EXPECT_EQ(m.octave[3].x1, 701);
  EXPECT_EQ(m.octave[5].x2, 8);  // "15/8     ! leading note"
  EXPECT_EQ(m.octave[6].x1, 2);

  // Last line without a line break; description with trailing blanks.
  ASSERT_EQ(m.loadscalefile(datafile("microtonal/tempered.scl").c_str()), 0);
  EXPECT_STREQ(m.Pname, "A well-tempered twelve with mixed degrees  ");
  ASSERT_EQ(m.octavesize, 12);
  EXPECT_EQ(m.octave[11].x1, 1200);

  ASSERT_EQ(m.loadmappingfile(datafile("microtonal/white.kbm").c_str()), 0);
  EXPECT_EQ(m.Pmapsize, 12);
  EXPECT_EQ(m.Pfirstkey, 36);
  EXPECT_EQ(m.Plastkey, 96);
  EXPECT_EQ(m.Pmiddlenote, 60);
  EXPECT_EQ(m.Panote, 69);
  EXPECT_FLOAT_EQ(m.Pafreq, 432.0f);
  EXPECT_EQ(m.Pmappingenabled, 1);
  EXPECT_EQ(m.Pmapping[1], -1);
  EXPECT_EQ(m.Pmapping[11], 6);
}

struct ScaleCase {
  const char *name;
  const char *content;
  int result;
  int octavesize;  // after the load, from a default scale
};

const ScaleCase scalecases[] = {
    {"plain", "desc\n2\n3/2\n2\n", 0, 2},
    {"comments everywhere", "!a\n!b\ndesc\n!\n 3 degrees\n!x\n9/8\n!\n4/3\n2\n", 0, 3},
    {"crlf lines", "desc\r\n2\r\n701.955\r\n1200.0\r\n", 0, 2},
    {"count 128", nullptr, 0, 128},
    {"count 129", "desc\n129\n2\n", 2, 12},
    {"count 0", "desc\n0\n2\n", 2, 12},
    {"count -3", "desc\n-3\n2\n", 2, 12},
    {"count out of range", "desc\n99999999999\n2\n", 2, 12},
    {"count missing reads 128", "desc\nmany\n2\n3\n", 2, 12},
    {"ends after third of five", "desc\n5\n9/8\n5/4\n4/3\n", 2, 12},
    {"only description", "desc\n", 2, 12},
    {"empty file", "", 2, 12},
    {"only comments", "!a\n!b\n", 2, 12},
    {"bad degree", "desc\n3\n9/8\n0.0\n2\n", 2, 12},
    {"degree out of range", "desc\n2\n3/2\n99999999999\n", 2, 12},
};

std::string scale128() {
  std::string s = "desc\n128\n";
  for (int i = 1; i <= 128; i++) s += std::to_string(i * 10) + ".0\n";
  return s;
}

TEST(MicrotonalTextTest, ScaleFileCases) {
  TempDir dir;
  for (const ScaleCase &c : scalecases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("s.scl");
    ASSERT_TRUE(writefile(path, c.content ? c.content : scale128()));
    Microtonal m;
    EXPECT_EQ(m.loadscalefile(path.c_str()), c.result);
    EXPECT_EQ(m.octavesize, c.octavesize);
    if (c.result == 0) {
      EXPECT_STREQ(m.Pname, "desc");
    }
  }
  Microtonal m;
  EXPECT_EQ(m.loadscalefile(dir.file("missing.scl").c_str()), 2);
}

// A degree line that does not parse refuses the file: scale and name stay.
TEST(MicrotonalTextTest, RegressionBadDegreeRefusesWholeScaleFile) {
  TempDir dir;
  const std::string path = dir.file("bad.scl");
  ASSERT_TRUE(writefile(path, "broken\n3\n9/8\n-50.0\n2\n"));
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("3/2\n2"), -1);
  EXPECT_EQ(m.loadscalefile(path.c_str()), 2);
  EXPECT_EQ(m.octavesize, 2);
  EXPECT_EQ(m.octave[0].x1, 3);
  EXPECT_STREQ(m.Pname, "12tET");
}

TEST(MicrotonalTextTest, ScaleFileDescription) {
  TempDir dir;
  const std::string path = dir.file("d.scl");
  ASSERT_TRUE(writefile(path, std::string(300, 'd') + "\n1\n2\n"));
  Microtonal m;
  ASSERT_EQ(m.loadscalefile(path.c_str()), 0);
  EXPECT_EQ(std::strlen(m.Pname), 119u);
  EXPECT_EQ(std::strlen(m.Pcomment), 119u);
  ASSERT_TRUE(writefile(path, "tab\tends it\n1\n2\n"));
  ASSERT_EQ(m.loadscalefile(path.c_str()), 0);
  EXPECT_STREQ(m.Pname, "tab");
  ASSERT_TRUE(writefile(path, "\n1\n2\n"));  // an empty description is a description
  ASSERT_EQ(m.loadscalefile(path.c_str()), 0);
  EXPECT_STREQ(m.Pname, "");
}

// Text after a Scala pitch value is free: a "/" or "." in it must not turn
// a cents value into a ratio or an integer ratio into cents.
TEST(MicrotonalTextTest, RegressionScalaTrailingTextDoesNotChangeForm) {
  TempDir dir;
  const std::string path = dir.file("t.scl");
  ASSERT_TRUE(writefile(path, "desc\n3\n 701.955 near 3/2\n\t5/4\tthird, just.\n2 the octave.\n"));
  Microtonal m;
  ASSERT_EQ(m.loadscalefile(path.c_str()), 0);
  ASSERT_EQ(m.octavesize, 3);
  EXPECT_EQ(m.octave[0].type, 1);
  EXPECT_EQ(m.octave[0].x1, 701);
  EXPECT_EQ(m.octave[1].type, 2);
  EXPECT_EQ(m.octave[1].x2, 4);
  EXPECT_EQ(m.octave[2].type, 2);
  EXPECT_EQ(m.octave[2].x1, 2);
  EXPECT_FLOAT_EQ(m.octave[2].tuning, 2.0f);
}

// A byte-order mark made a scale file load as one degree of 12/1 (the mark
// hid the comment sign, so the comment became the description) and a
// mapping file fail; both now load as without the mark.
TEST(MicrotonalTextTest, RegressionByteOrderMarkIsSkipped) {
  TempDir dir;
  const std::string mark = "\xef\xbb\xbf";
  const std::string scale = "! just.scl\n!\nJust intonation\n 3\n!\n 9/8\n 701.955\n 2/1\n";
  const std::string mapping = "! white.kbm\n3\n10\n100\n60\n69\n440.0\n3\n0\nx\n2\n";
  Microtonal plain, marked;
  ASSERT_TRUE(writefile(dir.file("plain.scl"), scale));
  ASSERT_TRUE(writefile(dir.file("marked.scl"), mark + scale));
  ASSERT_TRUE(writefile(dir.file("plain.kbm"), mapping));
  ASSERT_TRUE(writefile(dir.file("marked.kbm"), mark + mapping));
  ASSERT_EQ(plain.loadscalefile(dir.file("plain.scl").c_str()), 0);
  EXPECT_EQ(marked.loadscalefile(dir.file("marked.scl").c_str()), 0);
  ASSERT_EQ(plain.loadmappingfile(dir.file("plain.kbm").c_str()), 0);
  EXPECT_EQ(marked.loadmappingfile(dir.file("marked.kbm").c_str()), 0);
  EXPECT_EQ(marked.octavesize, 3);
  EXPECT_STREQ(marked.Pname, "Just intonation");
  EXPECT_EQ(marked.Pmapsize, 3);
  EXPECT_EQ(marked.differs(plain), 0);

  // A file that only starts like a mark keeps its bytes.
  ASSERT_TRUE(writefile(dir.file("e.scl"),
                        "\xef\xbb"
                        "desc\n1\n2\n"));
  ASSERT_EQ(marked.loadscalefile(dir.file("e.scl").c_str()), 0);
  EXPECT_STREQ(marked.Pname,
               "\xef\xbb"
               "desc");
}

// A comment longer than a line buffer is dropped whole; its tail is not a value.
TEST(MicrotonalTextTest, OverlongCommentLineIsSkippedWhole) {
  TempDir dir;
  const std::string path = dir.file("long.scl");
  ASSERT_TRUE(writefile(path, "desc\n!" + std::string(600, 'c') + " 7\n1\n3/2\n"));
  Microtonal m;
  ASSERT_EQ(m.loadscalefile(path.c_str()), 0);
  EXPECT_EQ(m.octavesize, 1);
  EXPECT_EQ(m.octave[0].x1, 3);
}

struct MappingCase {
  const char *name;
  const char *content;
  int result;
  int mapsize;
  float afreq;
  int enabled;
  std::vector<int> entries;
};

const MappingCase mappingcases[] = {
    {"map size 0", "0\n10\n100\n60\n69\n440.0\n1\n", 0, 1, 440.0f, 0, {0}},
    {"entries 0 x 4 blank",
     "4\n0\n127\n60\n69\n440\n1\n0\nx\n4\n\n",
     0,
     4,
     440.0f,
     1,
     {0, -1, 4, -1}},
    {"comments",
     "!\n3\n!a\n0\n127\n60\n69\n!f\n261.6\n3\n!m\n0\n1\n! two\n2\n",
     0,
     3,
     261.6f,
     1,
     {0, 1, 2}},
    {"entries clamped",
     "3\n0\n127\n60\n69\n440\n1\n200\n-7\n99999999999\n",
     0,
     3,
     440.0f,
     1,
     {127, -1, -1}},
    {"frequency 0.5", "1\n0\n127\n60\n69\n0.5\n1\n0\n", 0, 1, 1.0f, 1, {0}},
    {"frequency 20000", "1\n0\n127\n60\n69\n20000.0\n1\n0\n", 0, 1, 10000.0f, 1, {0}},
    {"frequency nan", "1\n0\n127\n60\n69\nnan\n1\n0\n", 2, 12, 440.0f, 0, {0, 1, 2}},
    {"frequency inf", "1\n0\n127\n60\n69\ninf\n1\n0\n", 2, 12, 440.0f, 0, {0, 1, 2}},
    {"frequency 1e999", "1\n0\n127\n60\n69\n1e999\n1\n0\n", 2, 12, 440.0f, 0, {0, 1, 2}},
    {"frequency missing", "1\n0\n127\n60\n69\nA\n1\n0\n", 2, 12, 440.0f, 0, {0, 1, 2}},
    {"header value missing", "1\n0\nlast\n60\n69\n440\n1\n0\n", 2, 12, 440.0f, 0, {0, 1, 2}},
    {"header out of range",
     "1\n99999999999\n127\n60\n69\n440\n1\n0\n",
     2,
     12,
     440.0f,
     0,
     {0, 1, 2}},
    {"no octave line", "1\n0\n127\n60\n69\n440\n", 2, 12, 440.0f, 0, {0, 1, 2}},
    {"entries missing", "3\n0\n127\n60\n69\n440\n1\n0\n1\n", 2, 12, 440.0f, 0, {0, 1, 2}},
    {"empty", "", 2, 12, 440.0f, 0, {0, 1, 2}},
};

TEST(MicrotonalTextTest, MappingFileCases) {
  TempDir dir;
  for (const MappingCase &c : mappingcases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("m.kbm");
    ASSERT_TRUE(writefile(path, c.content));
    Microtonal m;
    EXPECT_EQ(m.loadmappingfile(path.c_str()), c.result);
    EXPECT_EQ(m.Pmapsize, c.mapsize);
    EXPECT_FLOAT_EQ(m.Pafreq, c.afreq);
    EXPECT_EQ(m.Pmappingenabled, c.enabled);
    for (size_t i = 0; i < c.entries.size(); i++) EXPECT_EQ(m.Pmapping[i], c.entries[i]) << i;
    EXPECT_EQ(m.Penabled, 0);
  }
  Microtonal m;
  EXPECT_EQ(m.loadmappingfile(dir.file("missing.kbm").c_str()), 2);
}

// Regression: a FIFO without a writer hung the load and /dev/zero was read
// for ever. Each file but the FIFO and the directory begins with a scale or
// a mapping that would load; gzip is no Scala format, so the packed file
// fails as any other.
TEST(MicrotonalTextTest, ScalaFilesThatAreNotRegularOrTooLongAreRefused) {
  struct Reader {
    const char *ext;
    const char *head;
    int (Microtonal::*load)(const char *);
  };
  const Reader readers[] = {
      {".scl", "desc\n3\n9/8\n5/4\n2\n", &Microtonal::loadscalefile},
      {".kbm", "1\n0\n127\n60\n69\n440\n1\n0\n", &Microtonal::loadmappingfile},
  };
  for (const Reader &r : readers) {
    TempDir dir;
    for (const BadDataFile &f : makebaddatafiles(dir.path(), r.ext, r.head)) {
      const std::string path = f.path;
      const Reader *reader = &r;
      const int result = resultwithin(LOAD_TIMEOUT, [path, reader] {
        Microtonal m;
        return (m.*(reader->load))(path.c_str());
      });
      EXPECT_EQ(result, 2) << r.ext << " " << f.what;
    }
    // The same text as a file of its own loads.
    ASSERT_TRUE(writefile(dir.file(std::string("small") + r.ext), r.head));
    Microtonal m;
    EXPECT_EQ((m.*r.load)(dir.file(std::string("small") + r.ext).c_str()), 0) << r.ext;
  }
}

TEST(MicrotonalTextTest, MappingFileHeaderClamped) {
  TempDir dir;
  const std::string path = dir.file("h.kbm");
  std::string entries;
  for (int i = 0; i < 127; i++) entries += std::to_string(i % 12) + "\n";
  ASSERT_TRUE(writefile(path, "300\n-4\n128\n61\n70\n440\n12\n" + entries));
  Microtonal m;
  EXPECT_EQ(m.loadmappingfile(path.c_str()), 0);
  EXPECT_EQ(m.Pmapsize, 127);
  EXPECT_EQ(m.Pfirstkey, 0);
  EXPECT_EQ(m.Plastkey, 127);
  EXPECT_EQ(m.Pmiddlenote, 61);
  EXPECT_EQ(m.Panote, 70);
  EXPECT_EQ(m.Pmapping[126], 126 % 12);
}

// A file that says map size 0 and then breaks off must not leave an empty
// mapping behind: every key would divide by it.
TEST(MicrotonalTextTest, RegressionFailedMappingFileKeepsOneEntry) {
  TempDir dir;
  const std::string path = dir.file("z.kbm");
  ASSERT_TRUE(writefile(path, "0\n0\n127\n"));
  Microtonal m;
  EXPECT_EQ(m.loadmappingfile(path.c_str()), 2);
  EXPECT_GE(m.Pmapsize, 1);
  m.Penabled = 1;
  m.Pmappingenabled = 1;
  EXPECT_GT(m.notefrequency(64, 0), 0.0f);
}

// A file that broke off after its header used to leave its map size (here
// 1) with the mapping on, so every key sounded a period above the last; and
// a file that broke off anywhere kept the header values read so far.
TEST(MicrotonalTextTest, RegressionFailedMappingFileLeavesTheMappingAsItWas) {
  TempDir dir;
  const char *const broken[] = {
      "1\n0\n127\n60\n69\n440\n1\n",                 // no entry line
      "5\n10\n100\n50\n62\n300\n1\n0\n1\n",          // two of five entries
      "2\n30\n90\n",                                 // ends in the header
      "2\n30\n90\n48\n50\nfreq\n1\n0\n1\n",          // no frequency
      "\357\273\2772\n30\n90\n48\n50\n220\n1\n0\n",  // a byte-order mark, one entry short
  };
  for (const char *text : broken) {
    SCOPED_TRACE(text);
    const std::string path = dir.file("broken.kbm");
    ASSERT_TRUE(writefile(path, text));
    Microtonal m, before;
    for (Microtonal *x : {&m, &before}) {
      x->Penabled = 1;
      x->Pmappingenabled = 1;
      x->Pmapsize = 7;
      x->Pmapping[3] = -1;
      x->Pfirstkey = 20;
    }
    EXPECT_EQ(m.loadmappingfile(path.c_str()), 2);
    EXPECT_EQ(m.differs(before), 0);
    for (int note = 20; note < 100; note++)
      EXPECT_EQ(m.notefrequency(note, 0), before.notefrequency(note, 0)) << note;
  }
}

int openfiles() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n;
}

// Every refused file is closed: 2000 failures in a row leave the descriptor
// count where it was and the next load still works.
TEST(MicrotonalTextTest, RegressionFailedLoadsCloseTheirFiles) {
  TempDir dir;
  const std::string badscale = dir.file("bad.scl"), badmap = dir.file("bad.kbm");
  ASSERT_TRUE(writefile(badscale, "desc\n5\n9/8\n5/4\n"));
  ASSERT_TRUE(writefile(badmap, "12\n0\n127\n60\n"));
  Microtonal m;
  const int before = openfiles();
  for (int i = 0; i < 2000; i++) {
    ASSERT_EQ(m.loadscalefile(badscale.c_str()), 2);
    ASSERT_EQ(m.loadmappingfile(badmap.c_str()), 2);
  }
  EXPECT_EQ(openfiles(), before);
  EXPECT_EQ(m.loadscalefile(datafile("microtonal/just7.scl").c_str()), 0);
  EXPECT_EQ(m.loadmappingfile(datafile("microtonal/white.kbm").c_str()), 0);
}

TEST(MicrotonalTextTest, ReadScalaLine) {
  TempDir dir;
  const std::string path = dir.file("l.txt");
  ASSERT_TRUE(writefile(path, "!c\n\n!d\nvalue\r\n!e\nlast"));
  FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[MAX_SCALA_LINE_SIZE];
  EXPECT_EQ(Microtonal::readscalaline(f, buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Microtonal::readscalaline(f, buf), 0);
  EXPECT_STREQ(buf, "value\r");
  EXPECT_EQ(Microtonal::readscalaline(f, buf), 0);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(Microtonal::readscalaline(f, buf), 1);
  std::fclose(f);
}

}  // namespace
