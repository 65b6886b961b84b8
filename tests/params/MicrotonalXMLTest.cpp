// The tuning's "MICROTONAL" branch: save and reload, files read back by xmllint, and bad values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/Config.h"
#include "core/XMLtree.h"
#include "params/Microtonal.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using testsupport::asbyte;
using testsupport::BadDataFile;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::resultwithin;
using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// One value from a saved file, whether plain or gzip, through xmllint.
std::string xpath(const std::string &file, const std::string &expr) {
  // zcat -f unpacks gzip and passes plain input through unchanged, so one command reads either
  // kind of file. xmllint then reads the text from standard input, the final "-".
  const testsupport::CommandResult r =
      run("zcat -f " + shellquote(file) + " | xmllint --xpath " + shellquote(expr) + " -");
  // xmllint ends its answer with a newline, which would spoil a comparison with a bare value. Only
  // the end is trimmed, so a value that itself ends in a space cannot be checked through this
  // helper.
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The branch goes in as raw XML, so the caller must pass well-formed, already escaped text. It
// lands directly inside MICROTONAL.
std::string document(const std::string &branch) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Tessarovine-data>\n"
         "<Tessarovine-data version-major=\"2\" version-minor=\"4\" version-revision=\"1\">\n"
         "<MICROTONAL>\n" +
         branch + "\n</MICROTONAL>\n</Tessarovine-data>\n";
}

// Fills a scale to the full 128 degrees, 127 in cents and one ratio. ASSERT_EQ can only stand in a
// function returning void, so the object is filled through a reference rather than returned.
void makescale(Microtonal &m) {
  std::string text;
  // Line i reads i*9, a dot, then i: 1 gives "9.1", 10 gives "90.10" and 127 gives "1143.127". The
  // pitches rise throughout and no two degrees are alike, so swapped degrees show up.
  for (int i = 1; i <= 127; i++) text += std::to_string(i * 9) + "." + std::to_string(i) + "\n";
  text += "243/128\n";
  // Here -1 means the whole text was accepted; for loadfile and savefile the same number means
  // failure.
  ASSERT_EQ(m.parsetuningtext(text.c_str()), -1);
  m.Penabled = 1;
  m.Pmappingenabled = 1;
  // Entries 0 to 6 are in use, so the 127 set at index 6 below is the last one that reaches the
  // file.
  m.Pmapsize = 7;
  m.Pmapping[3] = -1;
  m.Pmapping[6] = 127;
  m.Pafreq = 432.5f;
  m.Pscaleshift = 70;
  m.Pfirstkey = 21;
  m.Plastkey = 108;
  m.Pmiddlenote = 62;
  m.Pinvertupdown = 1;
  m.Pinvertupdowncenter = 61;
  m.Pglobalfinedetune = 70;
  m.Panote = 68;
  // The leading and trailing spaces would expose trimming, and the angle brackets and ampersand
  // must be escaped on writing and restored on reading.
  std::snprintf(m.Pname, MICROTONAL_MAX_NAME_LEN, "%s", "  odd <name> & spaces ");
  std::snprintf(m.Pcomment, MICROTONAL_MAX_NAME_LEN, "%s", "");
}

TEST(MicrotonalXMLTest, SaveAndReloadKeepsEverything) {
  TempDir dir;
  const std::string path = dir.file("scale.xmz");
  Microtonal saved;
  makescale(saved);
  ASSERT_EQ(saved.savefile(path.c_str()), 0);

  // A second object is needed: reloading into the first would pass even if the file held nothing.
  Microtonal loaded;
  ASSERT_EQ(loaded.loadfile(path.c_str()), 0);
  EXPECT_EQ(loaded.Penabled, 1);
  EXPECT_EQ(loaded.Pmappingenabled, 1);
  EXPECT_EQ(loaded.Pmapsize, 7);
  EXPECT_FLOAT_EQ(loaded.Pafreq, 432.5f);
  EXPECT_EQ(loaded.Pscaleshift, 70);
  EXPECT_EQ(loaded.Pfirstkey, 21);
  EXPECT_EQ(loaded.Plastkey, 108);
  EXPECT_EQ(loaded.Pmiddlenote, 62);
  EXPECT_EQ(loaded.Pinvertupdown, 1);
  EXPECT_EQ(loaded.Pinvertupdowncenter, 61);
  EXPECT_EQ(loaded.Pglobalfinedetune, 70);
  EXPECT_EQ(loaded.Panote, 68);
  // An assertion that stops the test, because the checks below index degrees up to 127.
  ASSERT_EQ(loaded.octavesize, 128);
  // Cents degrees keep their ratio to the six digits the file holds.
  for (int i = 0; i < 127; i++) {
    // Degrees 0 to 126 are the cents lines. Six digits of a ratio between 1 and 10 leave five
    // decimals, so rounding moves it by at most 5e-6, which is the relative tolerance used on the
    // next line.
    EXPECT_EQ(loaded.octave[i].type, 1) << i;
    EXPECT_NEAR(loaded.octave[i].tuning, saved.octave[i].tuning, 5e-6 * saved.octave[i].tuning);
  }
  // The ratio degree keeps its terms and its exact ratio.
  EXPECT_EQ(loaded.octave[127].type, 2);
  EXPECT_EQ(loaded.octave[127].x1, 243);
  EXPECT_EQ(loaded.octave[127].x2, 128);
  // 243/128 has a power of two below the line, so a float holds it exactly and plain equality is
  // right here.
  EXPECT_EQ(loaded.octave[127].tuning, 1.8984375f);
  // An unmapped entry stays unmapped and its key silent.
  EXPECT_EQ(loaded.Pmapping[3], -1);
  EXPECT_EQ(loaded.Pmapping[6], 127);
  for (int i = 0; i < MAX_MAPPING_SIZE; i++) EXPECT_EQ(loaded.Pmapping[i], saved.Pmapping[i]);
  for (int note = 0; note < 128; note++) {
    const float want = saved.notefrequency(note, 0);
    // A silent key has a wanted frequency of 0 and gets no tolerance, so it must come back as
    // exactly 0. A key at 440 Hz may differ by 0.0088 Hz.
    EXPECT_NEAR(loaded.notefrequency(note, 0), want, want > 0 ? want * 2e-5 : 0.0) << note;
  }
  EXPECT_STREQ(loaded.Pname, "  odd <name> & spaces ");
  EXPECT_STREQ(loaded.Pcomment, "");
}

// The round trip alone would pass if writer and reader shared a mistake, so a separate parser
// checks element names, attributes and values.
TEST(MicrotonalXMLTest, SavedFileReadByXmllint) {
  TempDir dir;
  const std::string path = dir.file("scale.xmz");
  Microtonal m;
  makescale(m);
  ASSERT_EQ(m.savefile(path.c_str()), 0);
  const std::string root = "/Tessarovine-data/MICROTONAL/";
  // XPath's string() gives empty text when nothing matches, so a missing or renamed key fails the
  // comparison.
  EXPECT_EQ(xpath(path, "string(" + root + "par[@name='a_note']/@value)"), "68");
  EXPECT_EQ(xpath(path, "string(" + root + "par_real[@name='a_freq']/@value)"), "432.5");
  EXPECT_EQ(xpath(path, "string(" + root + "par_bool[@name='enabled']/@value)"), "yes");
  EXPECT_EQ(xpath(path, "count(" + root + "SCALE/OCTAVE/DEGREE)"), "128");
  // Ids count from 0, so 127 is the last of the 128 degrees, the ratio.
  const std::string last = root + "SCALE/OCTAVE/DEGREE[@id='127']/";
  EXPECT_EQ(xpath(path, "string(" + last + "par[@name='numerator']/@value)"), "243");
  EXPECT_EQ(xpath(path, "string(" + last + "par[@name='denominator']/@value)"), "128");
  EXPECT_EQ(xpath(path, "count(" + last + "par_real)"), "0");
  // A cents degree stores its ratio under "cents": 2^(9.1/1200).
  EXPECT_EQ(xpath(path, "string(" + root +
                            "SCALE/OCTAVE/DEGREE[@id='0']/par_real[@name='cents']/@value)"),
            "1.00527");
  // Only the entries within Pmapsize are written, not the whole mapping table.
  EXPECT_EQ(xpath(path, "count(" + root + "SCALE/KEYBOARD_MAPPING/KEYMAP)"), "7");
  EXPECT_EQ(xpath(path, "string(" + root +
                            "SCALE/KEYBOARD_MAPPING/KEYMAP[@id='3']/par[@name='degree']/@value)"),
            "-1");
}

TEST(MicrotonalXMLTest, CompactTreeLeavesOutScaleWhenOff) {
  Microtonal m;
  for (int compact : {1, 0}) {
    XMLtree xml;
    xml.compact = compact != 0;
    xml.beginbranch("MICROTONAL");
    m.writeXML(xml);
    xml.endbranch();
    char *text = xml.writeXMLstring();
    ASSERT_NE(text, nullptr);
    // Comparing two truth values checks both directions: the compact tree must lack SCALE and the
    // full tree must contain it.
    EXPECT_EQ(std::string(text).find("<SCALE>") == std::string::npos, compact == 1);
    // The string belongs to the caller and is released with free, not delete.
    free(text);
  }
}

// One document body and the two values expected after loading it. Both are checked for each row,
// so a row about a_freq also shows that degree 0 was left alone, and the other way round.
struct ReadCase {
  const char *name;
  std::string branch;
  float afreq;
  float tuning0;  // of degree 0 after the load over defaults
};

const float DEFAULTTUNING0 = 1.0594631f;  // the default first degree, 2^(1/12)

const ReadCase readcases[] = {
    {"a_freq 0.5 reads 1 Hz", "<par_real name=\"a_freq\" value=\"0.5\" />", 1.0f, DEFAULTTUNING0},
    {"a_freq above range", "<par_real name=\"a_freq\" value=\"12345\" />", 10000.0f,
     DEFAULTTUNING0},
    {"cents ratio read",
     "<SCALE><OCTAVE><DEGREE id=\"0\"><par_real name=\"cents\" value=\"1.25\" />"
     "</DEGREE></OCTAVE></SCALE>",
     440.0f, 1.25f},
    {"ratio from terms",
     "<SCALE><OCTAVE><DEGREE id=\"0\"><par name=\"numerator\" value=\"5\" />"
     "<par name=\"denominator\" value=\"4\" /></DEGREE></OCTAVE></SCALE>",
     440.0f, 1.25f},
    {"id with leading zero is another degree",
     "<SCALE><OCTAVE><DEGREE id=\"00\"><par_real name=\"cents\" value=\"1.25\" />"
     "</DEGREE></OCTAVE></SCALE>",
     440.0f, DEFAULTTUNING0},
};

TEST(MicrotonalXMLTest, ReadCases) {
  TempDir dir;
  for (const ReadCase &c : readcases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("r.xml");
    ASSERT_TRUE(writefile(path, document(c.branch)));
    // A new object for each case, since loading keeps whatever the file does not mention and
    // values would leak from one row to the next.
    Microtonal m;
    ASSERT_EQ(m.loadfile(path.c_str()), 0);
    EXPECT_FLOAT_EQ(m.Pafreq, c.afreq);
    EXPECT_FLOAT_EQ(m.octave[0].tuning, c.tuning0);
    EXPECT_STREQ(m.Pname, "");  // a missing name reads as empty
  }
}

// A zero, negative or unreadable ratio would silence or break every note of
// the scale; the degree keeps its ratio instead.
TEST(MicrotonalXMLTest, RegressionBadCentsValueKeepsCurrentRatio) {
  TempDir dir;
  // strtod accepts "nan" and "inf" as numbers, so catching only failed conversions would let them
  // through; "words" covers the failed conversion.
  for (const char *value : {"0", "-1.5", "nan", "inf", "-inf", "words"}) {
    SCOPED_TRACE(value);
    const std::string path = dir.file("c.xml");
    ASSERT_TRUE(writefile(
        path, document(std::string("<SCALE><OCTAVE><par name=\"octave_size\" value=\"2\" />"
                                   "<DEGREE id=\"0\"><par_real name=\"cents\" value=\"") +
                       value + "\" /></DEGREE></OCTAVE></SCALE>")));
    Microtonal m;
    ASSERT_EQ(m.loadfile(path.c_str()), 0);
    // The size beside the bad value is still read: one bad ratio does not discard the rest of the
    // branch.
    EXPECT_EQ(m.octavesize, 2);
    EXPECT_EQ(m.octave[0].type, 1);
    EXPECT_FLOAT_EQ(m.octave[0].tuning, DEFAULTTUNING0);
    // The document has no "enabled" key, so the tuning is switched on by hand before asking for a
    // pitch.
    m.Penabled = 1;
    EXPECT_GT(m.notefrequency(70, 0), 0.0f);
  }
}

// A cents degree read from a file kept the whole cents and millionths the
// object had before (a saved 150.25 came back as the text 100.000000), so an
// edit of that text changed the pitch without a word.
TEST(MicrotonalXMLTest, RegressionCentsDegreeTextFollowsItsTuning) {
  TempDir dir;
  const std::string path = dir.file("scale.xml");
  Microtonal saved;
  ASSERT_EQ(saved.parsetuningtext("150.25\n700.0\n5/4\n1200.0"), -1);
  saved.Penabled = 1;
  ASSERT_EQ(saved.savefile(path.c_str()), 0);

  Microtonal loaded;
  ASSERT_EQ(loaded.loadfile(path.c_str()), 0);
  ASSERT_EQ(loaded.octavesize, 4);
  // Index 2 is the ratio 5/4; its 0.0 only holds the place and is never compared.
  const double wanted[] = {150.25, 700.0, 0.0, 1200.0};
  std::string text;
  for (int i = 0; i < 4; i++) {
    char buf[40];
    loaded.formattuningline(i, buf, sizeof buf);
    text += std::string(buf) + "\n";
    // The ratio's line is already in the text by now, so it still takes part in the parse below;
    // only the cents comparison is skipped.
    if (loaded.octave[i].type != 1) continue;
    // The file holds the ratio to six digits: a hundredth of a cent.
    EXPECT_NEAR(std::strtod(buf, nullptr), wanted[i], 0.01) << buf;
  }
  // Searching from size - 2 steps over the final newline and finds the one before the last line.
  // 1200 cents is the ratio 2, which six digits hold exactly, so this text must match to the last
  // decimal.
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "1200.000000\n");
  // The texts parse back to the pitches that were read.
  Microtonal edited;
  ASSERT_EQ(edited.parsetuningtext(text.c_str()), -1) << text;
  // A millionth of a cent changes a ratio by only about 6e-10 of its value, so 2e-7 mainly leaves
  // room for float rounding.
  for (int i = 0; i < 4; i++)
    EXPECT_NEAR(edited.octave[i].tuning, loaded.octave[i].tuning, 2e-7 * loaded.octave[i].tuning)
        << i;
}

TEST(MicrotonalXMLTest, ReadClampsAndKeepsUnmentioned) {
  TempDir dir;
  const std::string path = dir.file("k.xml");
  ASSERT_TRUE(writefile(
      path, document("<string name=\"name\">n</string><par name=\"a_note\" value=\"300\" />"
                     "<SCALE><par name=\"first_key\" value=\"-4\" /><OCTAVE>"
                     "<par name=\"octave_size\" value=\"500\" /></OCTAVE>"
                     "<KEYBOARD_MAPPING><par name=\"map_size\" value=\"0\" />"
                     "<par name=\"mapping_enabled\" value=\"3\" />"
                     "<KEYMAP id=\"0\"><par name=\"degree\" value=\"-9\" /></KEYMAP>"
                     "</KEYBOARD_MAPPING></SCALE>")));
  Microtonal m;
  m.Pmiddlenote = 50;  // not in the file: no defaults are applied first
  ASSERT_EQ(m.loadfile(path.c_str()), 0);
  EXPECT_STREQ(m.Pname, "n");
  // Values out of range move to the nearest limit: 300 to 127, -4 to 0, a size of 500 to 128 and a
  // map size of 0 to 1.
  EXPECT_EQ(m.Panote, 127);
  EXPECT_EQ(m.Pfirstkey, 0);
  EXPECT_EQ(m.Pmiddlenote, 50);
  EXPECT_EQ(m.octavesize, 128);
  EXPECT_EQ(m.Pmapsize, 1);
  EXPECT_NE(m.Pmappingenabled, 0);
  // The lower limit of a mapping entry is also its unmapped mark, so -9 reads as an unmapped key.
  EXPECT_EQ(m.Pmapping[0], -1);
}

TEST(MicrotonalXMLTest, LoadFileResults) {
  TempDir dir;
  Microtonal m;
  EXPECT_EQ(m.loadfile(dir.file("missing.xml").c_str()), -1);
  const std::string other = dir.file("other.xml");
  ASSERT_TRUE(writefile(
      other, "<?xml version=\"1.0\"?>\n<Tessarovine-data><MASTER/></Tessarovine-data>\n"));
  // Readable XML without a MICROTONAL branch has a code of its own, apart from the -1 for a file
  // that cannot be opened.
  EXPECT_EQ(m.loadfile(other.c_str()), -10);
  EXPECT_EQ(m.savefile(dir.file("no/such/dir.xml").c_str()), -1);
}

// Regression: a FIFO without a writer hung the load, and /dev/zero or a
// long text grew the read until memory ran out. Each begins with a tuning
// file that would load.
TEST(MicrotonalXMLTest, FilesThatAreNotRegularOrTooLongGiveMinusOne) {
  TempDir dir;
  const std::string head = document("<par_bool name=\"enabled\" value=\"yes\" />");
  for (const BadDataFile &f : makebaddatafiles(dir.path(), ".xsz", head)) {
    const std::string path = f.path;
    const int result = resultwithin(LOAD_TIMEOUT, [path] {
      Microtonal m;
      return m.loadfile(path.c_str());
    });
    EXPECT_EQ(result, asbyte(-1)) << f.what;
  }
  ASSERT_TRUE(writefile(dir.file("small.xsz"), head));
  Microtonal m;
  EXPECT_EQ(m.loadfile(dir.file("small.xsz").c_str()), 0);
  EXPECT_EQ(m.Penabled, 1);
}

}  // namespace
