// Instrument files and the part's XML: write order and content, plain and gzip files, round
// trips, clamping, the legato key and what a load does to the kit and the sounding notes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PartTesting.h"
#include "core/Config.h"
#include "core/XMLtree.h"
#include "effects/EffectMgr.h"
#include "params/ADnoteParameters.h"
#include "params/SUBnoteParameters.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using parttesting::PartRig;
using testsupport::asbyte;
using testsupport::BadDataFile;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::readfile;
using testsupport::resultwithin;
using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// These numbers go to seteffecttype() and are compared with gettype(). The route test also writes
// the 6 as plain text inside its XML, so a change here has to be made there too.
constexpr int DISTORSION = 6;
constexpr int ECHO = 2;

// Ends with the root element still open; document() adds the content and the closing tag, whose
// name has to match the one opened here.
const char *const HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Tessarovine-data>\n"
    "<Tessarovine-data version-major=\"2\" version-minor=\"4\" version-revision=\"1\">\n";

// A document whose root holds the given content.
std::string document(const std::string &content) {
  return std::string(HEAD) + content + "</Tessarovine-data>\n";
}

class PartXMLTest : public testing::Test {
 protected:
  // With compression at 0, a saved file is plain text that savetext() can return for string
  // comparison. The setting is global, so TearDown() puts the old value back for the tests that
  // follow.
  void SetUp() override { config.gzip_compression = 0; }
  void TearDown() override { config.gzip_compression = savedgzip; }

  // Initialised when the fixture is constructed, which GoogleTest does before it calls SetUp(), so
  // it holds the value from before the change.
  const int savedgzip = config.gzip_compression;

  // Loads an instrument document given as text.
  int loadtext(Part &part, const std::string &content) {
    // The same file name is reused, so a second call within a test overwrites the first document.
    // The loader's result is handed back unchecked because some callers expect a failure code. The
    // write is checked with EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    const std::string path = dir.file("in.xit");
    EXPECT_TRUE(writefile(path, document(content)));
    return part.loadfile(path.c_str());
  }

  // Saving is more than a read of the part: it also puts a hand-set effect route into force, and
  // the route test calls this for that alone. Pass different names to keep two files side by side
  // in one test.
  std::string savetext(Part &part, const std::string &name = "out.xit") {
    const std::string path = dir.file(name);
    EXPECT_EQ(part.savefile(path.c_str()), 0);
    return readfile(path);
  }

  // A value xmllint reads from a file by XPath.
  std::string xpath(const std::string &path, const std::string &expr) {
    // An expression that selects an empty node set makes xmllint fail and so trips the check
    // below. The callers wrap their paths in count(), string(), name() or concat(), which give a
    // value even when nothing matches.
    testsupport::CommandResult r =
        run("xmllint --xpath " + shellquote(expr) + " " + shellquote(path) + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << "xmllint could not read " << path << " with " << expr;
    // Trailing newlines are stripped so that callers can compare with the bare value; newlines at
    // the end of the value itself would be lost as well.
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TempDir dir;
};

// An instrument that uses most of what the file holds.
void richinstrument(Part &part) {
  // The name carries the characters XML has to escape and the comments carry a line break, so both
  // must survive writing and reading.
  std::snprintf(part.Pname, sizeof(part.Pname), "Glass <&> \"harp\"");
  std::snprintf(part.Pauthor, sizeof(part.Pauthor), "Someone");
  std::snprintf(part.Pcomments, sizeof(part.Pcomments), "line one\nline two");
  part.Ptype = 5;
  part.Pkitmode = 1;
  part.Pdrummode = 1;
  // Has to come before the write through k.subpars further down: an item that is not enabled can
  // have null parameter sets, as the round trip test shows for item 1.
  part.enablekititem(2, true);
  KitItem &k = part.kit[2];
  std::snprintf(k.Pname, sizeof(k.Pname), "upper");
  k.Pmuted = 1;
  k.Pminkey = 60;
  k.Pmaxkey = 90;
  k.Psendtoparteffect = 2;
  // Mind the spelling: Ppadenabled belongs to the PAD set, while Padenabled, used in a later test,
  // belongs to the ADD set. Padenabled is not set here, which is why the write order test finds no
  // ADD_SYNTH_PARAMETERS branch in item 2.
  k.Psubenabled = 1;
  k.Ppadenabled = 1;
  k.subpars->Pvolume = 33;
  part.kit[0].adpars->global.volume = 77;
  part.partefx[0]->seteffecttype(ECHO);
  part.partefx[0]->setparameternolock(0, 40);
  part.partefx[1]->seteffecttype(DISTORSION);
  // These are plain stores. Route 2 for effect 0 does not change how the effect mixes until the
  // part is saved.
  part.Pefxroute[0] = 2;
  part.Pefxroute[1] = 1;
  part.Pefxbypass[1] = 1;
}

}  // namespace

TEST_F(PartXMLTest, DefaultInstrumentWritesEveryItemAndEffect) {
  PartRig rig;
  const std::string path = dir.file("default.xit");
  ASSERT_EQ(rig->savefile(path.c_str()), 0);
  // Stops the test on malformed XML and prints the file, instead of letting each XPath query below
  // fail with a less useful message.
  ASSERT_EQ(run("xmllint --noout " + shellquote(path)).status, 0) << readfile(path);
  EXPECT_EQ(xpath(path, "count(/Tessarovine-data/INSTRUMENT/INSTRUMENT_KIT/INSTRUMENT_KIT_ITEM)"),
            "16");
  // A disabled item holds only "enabled" = "no".
  EXPECT_EQ(xpath(path,
                  "count(//INSTRUMENT_KIT_ITEM[count(*)=1 and "
                  "par_bool[@name='enabled' and @value='no']])"),
            "15");
  // The effect branches are written for all three slots, although no effect type was chosen in
  // this part.
  EXPECT_EQ(xpath(path, "count(//INSTRUMENT_EFFECTS/INSTRUMENT_EFFECT/EFFECT)"), "3");
  // Item 0 is the one enabled item of a new part, 16 less the 15 disabled ones, and of the three
  // kinds of parameter set it writes just the ADD one.
  EXPECT_EQ(xpath(path, "count(//INSTRUMENT_KIT_ITEM[@id='0']/ADD_SYNTH_PARAMETERS)"), "1");
  EXPECT_EQ(xpath(path, "count(//SUB_SYNTH_PARAMETERS | //PAD_SYNTH_PARAMETERS)"), "0");
}

// The order of the keys, as the reader of another program may expect it.
TEST_F(PartXMLTest, WriteOrder) {
  PartRig rig;
  richinstrument(*rig);
  const std::string path = dir.file("order.xit");
  ASSERT_EQ(rig->savefile(path.c_str()), 0);
  ASSERT_EQ(run("xmllint --noout " + shellquote(path)).status, 0);
  EXPECT_EQ(xpath(path,
                  "concat(name(/Tessarovine-data/INSTRUMENT/*[1]), ' ', "
                  "name(/Tessarovine-data/INSTRUMENT/*[2]), ' ', "
                  "name(/Tessarovine-data/INSTRUMENT/*[3]))"),
            "INFO INSTRUMENT_KIT INSTRUMENT_EFFECTS");
  std::string names;
  // A space is added after each name, so the expected string ends in one too.
  for (int i = 1; i <= 4; ++i)
    names += xpath(path, "string(//INFO/*[" + std::to_string(i) + "]/@name)") + " ";
  EXPECT_EQ(names, "name author comments type ");
  names.clear();
  // Reads past the end on purpose. Eleven children are expected; positions 12 to 14 do not exist
  // and give a bare ":", so the three at the end of the expected text show that nothing follows
  // the PAD set. A branch such as SUB_SYNTH_PARAMETERS has no name attribute, so nothing stands
  // after its colon.
  for (int i = 1; i <= 14; ++i)
    names += xpath(path, "concat(name(//INSTRUMENT_KIT_ITEM[@id='2']/*[" + std::to_string(i) +
                             "]), ':', string(//INSTRUMENT_KIT_ITEM[@id='2']/*[" +
                             std::to_string(i) + "]/@name))") +
             " ";
  EXPECT_EQ(names,
            "par_bool:enabled string:name par_bool:muted par:min_key par:max_key "
            "par:send_to_instrument_effect par_bool:add_enabled par_bool:sub_enabled "
            "SUB_SYNTH_PARAMETERS: par_bool:pad_enabled PAD_SYNTH_PARAMETERS: : : : ");
  names.clear();
  // Reads exactly three positions, so a key added after "bypass" would not show up here.
  for (int i = 1; i <= 3; ++i)
    names += xpath(path, "concat(name(//INSTRUMENT_EFFECT[@id='0']/*[" + std::to_string(i) +
                             "]), ':', string(//INSTRUMENT_EFFECT[@id='0']/*[" + std::to_string(i) +
                             "]/@name))") +
             " ";
  EXPECT_EQ(names, "EFFECT: par:route par_bool:bypass ");
  // XPath returns the text with the entities resolved, so this compares with the name as it was
  // set, not as it stands in the file.
  EXPECT_EQ(xpath(path, "string(//INFO/string[@name='name'])"), "Glass <&> \"harp\"");
  // Follows from item 2, which has its PAD set enabled.
  EXPECT_EQ(xpath(path, "string(//INFORMATION/par_bool[@name='PADsynth_used']/@value)"), "yes");
}

// Written, loaded into another part and written again: the same text.
TEST_F(PartXMLTest, RoundTripGivesTheSameFile) {
  // The second part starts from defaults. Loading back into the first would hide a key that is
  // written but not read, since the old value would still be there.
  PartRig a, b;
  richinstrument(*a);
  const std::string first = savetext(*a, "a.xit");
  ASSERT_EQ(b->loadfile(dir.file("a.xit").c_str()), 0);
  EXPECT_EQ(savetext(*b, "b.xit"), first);
  // Equal files alone would not reveal a value that the writer leaves out, because it would be
  // absent from both. These checks look at the loaded fields themselves.
  EXPECT_STREQ(b->Pname, "Glass <&> \"harp\"");
  EXPECT_STREQ(b->Pcomments, "line one\nline two");
  EXPECT_EQ(b->Pkitmode, 1);
  EXPECT_EQ(b->kit[2].Pmaxkey, 90);
  EXPECT_EQ(b->kit[2].subpars->Pvolume, 33);
  EXPECT_EQ(b->partefx[1]->gettype(), DISTORSION);
  EXPECT_EQ(b->Pefxbypass[1], 1);
  // Item 1 was not enabled in the source, so the load must not leave it with a parameter set.
  EXPECT_EQ(b->kit[1].adpars, nullptr);
}

TEST_F(PartXMLTest, CompressedSaveReadsBackWithZcat) {
  PartRig a, b;
  richinstrument(*a);
  const std::string plain = savetext(*a, "plain.xit");
  // Changed after the plain save, so that the two files differ in compression and not in content.
  config.gzip_compression = 3;
  const std::string path = dir.file("packed.xit");
  ASSERT_EQ(a->savefile(path.c_str()), 0);
  const std::string packed = readfile(path);
  // Guards the two index reads below against an empty or one-byte file.
  ASSERT_GE(packed.size(), 2u);
  // 0x1f 0x8b are the two bytes every gzip file starts with.
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  testsupport::CommandResult r = run("zcat " + shellquote(path));
  ASSERT_EQ(r.status, 0) << "zcat failed on " << path;
  EXPECT_EQ(r.output, plain);
  ASSERT_EQ(run("zcat " + shellquote(path) + " | xmllint --noout -").status, 0);
  ASSERT_EQ(b->loadfile(path.c_str()), 0);
  // Needed before the next save: with compression still on, savetext() would return packed bytes
  // that cannot equal the plain text. TearDown() would reset the setting too late for that.
  config.gzip_compression = 0;
  EXPECT_EQ(savetext(*b, "again.xit"), plain);
}

TEST_F(PartXMLTest, FileCompressedByGzipLoads) {
  PartRig a, b;
  richinstrument(*a);
  const std::string plain = savetext(*a, "plain.xit");
  const std::string gz = dir.file("system.xit");
  // The packed file keeps the .xit ending and gzip_compression stays 0 throughout, so neither the
  // name nor the setting tells the loader that the content is compressed.
  ASSERT_EQ(run("gzip -c " + shellquote(dir.file("plain.xit")) + " > " + shellquote(gz)).status, 0)
      << "gzip failed";
  ASSERT_EQ(b->loadfile(gz.c_str()), 0);
  EXPECT_EQ(savetext(*b, "again.xit"), plain);
}

TEST_F(PartXMLTest, LoadResults) {
  PartRig rig;
  // A marker value: if a failed load changed the part before giving up, the check further down
  // would see it.
  rig->Pkitmode = 2;
  EXPECT_EQ(rig->loadfile(dir.file("missing.xit").c_str()), -1);
  ASSERT_TRUE(writefile(dir.file("junk.xit"), "not a document <"));
  EXPECT_EQ(rig->loadfile(dir.file("junk.xit").c_str()), -1);
  // Well-formed XML with the right root but no INSTRUMENT branch has its own code, -10, apart from
  // the -1 of a file that is missing or cannot be parsed.
  EXPECT_EQ(loadtext(*rig, "<MASTER />\n"), -10);
  EXPECT_EQ(rig->Pkitmode, 2);  // unchanged by every failure
  EXPECT_EQ(rig->savefile(dir.file("no/such/dir/x.xit").c_str()), -1);
}

// Regression: -L of a FIFO nobody writes hung before the screen appeared, and
// /dev/zero or a long instrument grew the read until memory ran out. Each
// begins with an instrument that would load.
TEST_F(PartXMLTest, FilesThatAreNotRegularOrTooLongGiveMinusOne) {
  PartRig source;
  richinstrument(*source);
  // Serves twice: the text becomes the beginning of the bad files, and rich.xit itself is the good
  // file loaded at the end.
  const std::string head = savetext(*source, "rich.xit");
  for (const BadDataFile &f : makebaddatafiles(dir.path(), ".xit", head)) {
    const std::string path = f.path;
    // The time limit turns a load that blocks into a failed check instead of a hung run. The path
    // is captured by value and the rig is built inside the callable, so the load does not touch
    // the test's own part.
    const int result = resultwithin(LOAD_TIMEOUT, [path] {
      PartRig rig;
      return rig->loadfile(path.c_str());
    });
    EXPECT_EQ(result, asbyte(-1)) << f.what;
  }
  PartRig rig;
  // The counterpart to the loop: the same instrument loads from an ordinary file, so the -1
  // results come from the kind or length of the file and not from its content.
  EXPECT_EQ(rig->loadfile(dir.file("rich.xit").c_str()), 0);
  EXPECT_EQ(rig->Pkitmode, 1);
}

struct ReadCase {
  const char *name;
  const char *instrument;  // INSTRUMENT content
  // The expected values after the load. Their order differs from the order of the keys in the
  // text, where the type comes first and the route last.
  int route0, type, kitmode, minkey, send;
};

TEST_F(PartXMLTest, ClampsOutOfRangeNumbers) {
  // The upper ends differ by key: the route stops at 3, the type at 16 and the other three at 127.
  // So route 7 reads as 3, type 20 as 16 and kit_mode 200 as 127, while every negative number
  // reads as 0.
  const ReadCase cases[] = {
      {"in range",
       "<INFO><par name=\"type\" value=\"3\"/></INFO><INSTRUMENT_KIT><par name=\"kit_mode\" "
       "value=\"1\"/><INSTRUMENT_KIT_ITEM id=\"0\"><par_bool name=\"enabled\" value=\"yes\"/><par "
       "name=\"min_key\" value=\"10\"/><par name=\"send_to_instrument_effect\" value=\"1\"/>"
       "</INSTRUMENT_KIT_ITEM></INSTRUMENT_KIT><INSTRUMENT_EFFECTS><INSTRUMENT_EFFECT id=\"0\">"
       "<par name=\"route\" value=\"1\"/></INSTRUMENT_EFFECT></INSTRUMENT_EFFECTS>",
       1, 3, 1, 10, 1},
      {"above",
       "<INFO><par name=\"type\" value=\"20\"/></INFO><INSTRUMENT_KIT><par name=\"kit_mode\" "
       "value=\"200\"/><INSTRUMENT_KIT_ITEM id=\"0\"><par_bool name=\"enabled\" "
       "value=\"yes\"/><par "
       "name=\"min_key\" value=\"300\"/><par name=\"send_to_instrument_effect\" value=\"999\"/>"
       "</INSTRUMENT_KIT_ITEM></INSTRUMENT_KIT><INSTRUMENT_EFFECTS><INSTRUMENT_EFFECT id=\"0\">"
       "<par name=\"route\" value=\"7\"/></INSTRUMENT_EFFECT></INSTRUMENT_EFFECTS>",
       3, 16, 127, 127, 127},
      {"below",
       "<INFO><par name=\"type\" value=\"-4\"/></INFO><INSTRUMENT_KIT><par name=\"kit_mode\" "
       "value=\"-1\"/><INSTRUMENT_KIT_ITEM id=\"0\"><par_bool name=\"enabled\" value=\"yes\"/><par "
       "name=\"min_key\" value=\"-5\"/><par name=\"send_to_instrument_effect\" value=\"-2\"/>"
       "</INSTRUMENT_KIT_ITEM></INSTRUMENT_KIT><INSTRUMENT_EFFECTS><INSTRUMENT_EFFECT id=\"0\">"
       "<par name=\"route\" value=\"-3\"/></INSTRUMENT_EFFECT></INSTRUMENT_EFFECTS>",
       0, 0, 0, 0, 0},
  };
  for (const ReadCase &c : cases) {
    // A fresh part for each case, so that a key that was not read cannot pass on the value left by
    // the case before.
    PartRig rig;
    ASSERT_EQ(loadtext(*rig, std::string("<INSTRUMENT>") + c.instrument + "</INSTRUMENT>"), 0);
    EXPECT_EQ(rig->Pefxroute[0], c.route0) << c.name;
    EXPECT_EQ(rig->Ptype, c.type) << c.name;
    EXPECT_EQ(rig->Pkitmode, c.kitmode) << c.name;
    EXPECT_EQ(rig->kit[0].Pminkey, c.minkey) << c.name;
    EXPECT_EQ(rig->kit[0].Psendtoparteffect, c.send) << c.name;
  }
}

// Without item 0 in the file, item 0 ends disabled and kit mode 0 plays nothing.
TEST_F(PartXMLTest, KitWithoutItemZeroLeavesItDisabled) {
  PartRig rig;
  ASSERT_EQ(loadtext(*rig,
                     "<INSTRUMENT><INSTRUMENT_KIT><par name=\"kit_mode\" value=\"0\"/>"
                     "<INSTRUMENT_KIT_ITEM id=\"1\"><par_bool name=\"enabled\" value=\"yes\"/>"
                     "<par_bool name=\"add_enabled\" value=\"yes\"/></INSTRUMENT_KIT_ITEM>"
                     "</INSTRUMENT_KIT></INSTRUMENT>"),
            0);
  EXPECT_EQ(rig->kit[0].Penabled, 0);
  EXPECT_EQ(rig->kit[0].adpars, nullptr);
  // Item 1 does have a set to play. The silence checked below therefore comes from kit mode 0,
  // which does not turn to item 1 when item 0 is disabled.
  EXPECT_NE(rig->kit[1].adpars, nullptr);
  rig->NoteOn(60, 100, 0);
  EXPECT_EQ(parttesting::voicecount(*rig, 0), 0);
  // The voice count is taken straight after the note on, but the slot list only after a block has
  // been rendered, by which time a slot without voices must be free again.
  rig->renderbuffer();
  EXPECT_EQ(parttesting::slots(*rig), "");
}

TEST_F(PartXMLTest, MissingTextsReadEmptyMissingNumbersKeepTheirValues) {
  PartRig rig;
  // Non-empty texts and a chosen type and kit mode are set first, so that "reset" and "kept" can
  // be told apart after the load.
  std::snprintf(rig->Pname, sizeof(rig->Pname), "old");
  std::snprintf(rig->Pauthor, sizeof(rig->Pauthor), "old");
  rig->Ptype = 4;
  rig->Pkitmode = 2;
  ASSERT_EQ(loadtext(*rig, "<INSTRUMENT><INFO/><INSTRUMENT_KIT/></INSTRUMENT>"), 0);
  EXPECT_STREQ(rig->Pname, "");
  EXPECT_STREQ(rig->Pauthor, "");
  EXPECT_EQ(rig->Ptype, 4);
  EXPECT_EQ(rig->Pkitmode, 2);
  EXPECT_EQ(rig->kit[0].Penabled, 0);  // the kit branch disables item 0 first
}

TEST_F(PartXMLTest, LongTextsAreCut) {
  PartRig rig;
  // Both texts have to stay longer than the limits they test. substr() returns the whole string
  // when the limit is larger, so the checks would then pass without any cut.
  const std::string name(100, 'n'), author(1500, 'a');
  ASSERT_EQ(loadtext(*rig, "<INSTRUMENT><INFO><string name=\"name\">" + name +
                               "</string><string name=\"author\">" + author +
                               "</string></INFO></INSTRUMENT>"),
            0);
  // The expected length is one less than the buffer size, which leaves room for the terminating
  // zero.
  EXPECT_EQ(std::string(rig->Pname), name.substr(0, PART_MAX_NAME_LEN - 1));
  EXPECT_EQ(std::string(rig->Pauthor), author.substr(0, MAX_INFO_TEXT_SIZE - 1));
}

namespace {

// Runs a constant block through part effect 0 and gives the first sample out.
float processed(Part &part, float x) {
  // process() works in place on both channels, so each needs a full block of its own; the callers
  // look at the left one.
  std::vector<float> l(part.buffersize, x), r(part.buffersize, x);
  part.partefx[0]->process(l.data(), r.data());
  return l[0];
}

}  // namespace

// Route 2 keeps a slot's dry and wet apart, once read and once written.
TEST_F(PartXMLTest, RouteTwoSeparatesWetAtLoadAndAtSave) {
  const std::string effect =
      "<INSTRUMENT><INSTRUMENT_EFFECTS><INSTRUMENT_EFFECT id=\"0\"><EFFECT><par name=\"type\" "
      "value=\"6\"/></EFFECT><par name=\"route\" value=\"ROUTE\"/></INSTRUMENT_EFFECT>"
      "</INSTRUMENT_EFFECTS></INSTRUMENT>";
  // Replaces the placeholder in a copy, so the template can be used again. The search is
  // case-sensitive and therefore passes over the name="route" attribute in front of it.
  auto withroute = [&](const char *route) {
    std::string text = effect;
    text.replace(text.find("ROUTE"), 5, route);
    return text;
  };
  PartRig mixed, separate;
  ASSERT_EQ(loadtext(*mixed, withroute("0")), 0);
  ASSERT_EQ(loadtext(*separate, withroute("2")), 0);
  // The expected dry gain, from the effect's parameter 0 scaled to 0..1: full up to the middle,
  // then falling in a straight line to 0. For example, 64 gives v = 0.504 and dry = 0.992, and 127
  // gives 0.
  const float v = mixed->partefx[0]->getparameter(0) / 127.0f;
  const float dry = v < 0.5f ? 1.0f : 2.0f * (1.0f - v);
  EXPECT_NE(processed(*mixed, 0.5f), 0.5f * dry);  // the distortion is mixed in
  // With route 2 the buffer holds the dry part alone, which is why the output can be predicted
  // without knowing what the distortion does.
  EXPECT_NEAR(processed(*separate, 0.5f), 0.5f * dry, 1e-6);

  // Set by hand, the route takes effect with the next save.
  PartRig byhand;
  // The same effect type as in the loaded parts, so the dry gain worked out above is used again;
  // this relies on parameter 0 having the same value here.
  byhand->partefx[0]->seteffecttype(DISTORSION);
  byhand->Pefxroute[0] = 2;
  EXPECT_NE(processed(*byhand, 0.5f), 0.5f * dry);
  // Called for its effect on the routing; the text it returns is not needed.
  savetext(*byhand);
  EXPECT_NEAR(processed(*byhand, 0.5f), 0.5f * dry, 1e-6);
}

// Reading a kit ends every note first, also when item 0 has no sets to
// delete (its disabling does it otherwise).
TEST_F(PartXMLTest, ReadingAKitEndsEveryNote) {
  PartRig rig;
  rig->Pkitmode = 1;
  // Item 1 has to carry the note, because item 0 is disabled below and has no sets left to play or
  // to delete.
  rig->enablekititem(1, true);
  rig->kit[1].Padenabled = 1;
  rig->enablekititem(0, false);
  rig->NoteOn(60, 100, 0);
  // A precondition: without a sounding voice, the empty slot list at the end would prove nothing.
  ASSERT_EQ(parttesting::voicecount(*rig, 0), 1);
  ASSERT_EQ(loadtext(*rig,
                     "<INSTRUMENT><INSTRUMENT_KIT><par name=\"kit_mode\" value=\"1\"/>"
                     "<INSTRUMENT_KIT_ITEM id=\"1\"><par_bool name=\"enabled\" value=\"yes\"/>"
                     "<ADD_SYNTH_PARAMETERS/></INSTRUMENT_KIT_ITEM></INSTRUMENT_KIT></INSTRUMENT>"),
            0);
  // Checked without rendering a block first, so it must be the load that freed the slot and not
  // the renderer.
  EXPECT_EQ(parttesting::slots(*rig), "");
}

// ---- The part's own keys --------------------------------------------------------

namespace {

// The part's content as the master writes it, as text.
std::string parttext(Part &part, bool compact) {
  // Builds the text in memory, without a file. writeXML() writes into whichever branch is open, so
  // PART is opened before it and closed after it, and readpart() enters the same branch with the
  // same id.
  XMLtree xml;
  xml.compact = compact;
  xml.beginbranch("PART", 0);
  part.writeXML(&xml);
  xml.endbranch();
  // The string belongs to the caller and is released with free(); a null result becomes an empty
  // string here.
  char *text = xml.writeXMLstring();
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

void readpart(Part &part, const std::string &text) {
  XMLtree xml;
  // A failed ASSERT returns from this helper only: the part is left unread and the calling test
  // carries on with its own checks.
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_TRUE(xml.enterbranch("PART", 0));
  part.readXML(&xml);
}

void setpartkeys(Part &part) {
  part.Penabled = 1;
  // Volume and panning go through setters because a gain is derived from each; the other keys are
  // plain fields. A volume of 70 gives 10^((70 - 96) / 48), about 0.287, and 96 would give 1.
  part.setvolume(70);
  part.setpanning(20);
  part.Pminkey = 3;
  part.Pmaxkey = 100;
  part.Pkeyshift = 70;
  part.Prcvchn = 5;
  part.Pvelsns = 80;
  part.Pveloffs = 50;
  part.Pnoteon = 0;
  part.Ppolymode = 0;
  part.Plegatomode = 1;
  part.Pkeylimit = 9;
  part.ctl.pitchwheel.Pbendrange = 300;
  std::snprintf(part.Pname, sizeof(part.Pname), "keys");
}

}  // namespace

TEST_F(PartXMLTest, PartKeysRoundTrip) {
  PartRig a, b;
  setpartkeys(*a);
  const std::string text = parttext(*a, false);
  readpart(*b, text);
  // Comparing the whole text covers every key that is written, including those without a check of
  // their own below.
  EXPECT_EQ(parttext(*b, false), text);
  EXPECT_EQ(b->Prcvchn, 5);
  EXPECT_EQ(b->Plegatomode, 1);
  EXPECT_EQ(b->ctl.pitchwheel.Pbendrange, 300);
  EXPECT_STREQ(b->Pname, "keys");
  // The reader recomputes the gains.
  EXPECT_NEAR(b->volume, std::pow(10.0, (70 - 96) / 48.0), 1e-6);
  // About 0.157. This value is not in the file as such; it is worked out again from the stored 20.
  EXPECT_FLOAT_EQ(b->panning, static_cast<float>(20 / 127.0));
}

TEST_F(PartXMLTest, DisabledPartInACompactSetupWritesOnlyEnabled) {
  PartRig a, b;
  setpartkeys(*a);
  a->Penabled = 0;
  const std::string text = parttext(*a, true);
  // Compares raw text, so it depends on the writer's exact spacing, including the blank before
  // "/>".
  EXPECT_NE(text.find("<par_bool name=\"enabled\" value=\"no\" />"), std::string::npos);
  EXPECT_EQ(text.find("volume"), std::string::npos);
  EXPECT_EQ(text.find("INSTRUMENT"), std::string::npos);
  // Gives the reading part the same keys, so the checks below can show that a text holding just
  // "enabled" changes that one field and leaves the rest as they were.
  setpartkeys(*b);
  b->Penabled = 1;
  readpart(*b, text);
  EXPECT_EQ(b->Penabled, 0);
  EXPECT_EQ(b->Pvolume, 70);
  EXPECT_EQ(b->Prcvchn, 5);
  EXPECT_STREQ(b->Pname, "keys");
  // Not compact: everything, also for a disabled part.
  EXPECT_NE(parttext(*a, false).find("INSTRUMENT"), std::string::npos);
}

// "legato_mode": a yes/no element where a file has one, else the number.
TEST_F(PartXMLTest, LegatoModeReadTable) {
  // "before" is the mode the part has when the reading starts, "after" the one expected. An absent
  // key keeps the old mode, a number is clamped to 127 and not reduced to 0 or 1, and in the last
  // row the yes/no element wins over the number 0.
  struct Case {
    const char *element;
    int before, after;
  };
  const Case cases[] = {
      {"<par_bool name=\"legato_mode\" value=\"yes\"/>", 0, 1},
      {"<par_bool name=\"legato_mode\" value=\"no\"/>", 1, 0},
      {"<par name=\"legato_mode\" value=\"1\"/>", 0, 1},
      {"<par name=\"legato_mode\" value=\"200\"/>", 0, 127},
      {"", 1, 1},
      {"", 0, 0},
      {"<par_bool name=\"legato_mode\" value=\"yes\"/><par name=\"legato_mode\" value=\"0\"/>", 0,
       1},
  };
  for (const Case &c : cases) {
    PartRig rig;
    rig->Plegatomode = static_cast<unsigned char>(c.before);
    // The reader takes a complete document, hence the wrapping, and id 0 has to match the branch
    // that readpart() enters.
    readpart(*rig, document(std::string("<PART id=\"0\">") + c.element + "</PART>\n"));
    EXPECT_EQ(rig->Plegatomode, c.after) << c.element << " over " << c.before;
  }
}

// Regression: a number 0 was read only when the yes/no element gave 0, so
// a part with legato on kept it through a file that says 0.
TEST_F(PartXMLTest, LegatoModeNumberZeroTurnsLegatoOff) {
  PartRig rig;
  // Starts with legato on, so the 0 at the end can only have come from the file.
  rig->Plegatomode = 1;
  readpart(*rig, document("<PART id=\"0\"><par name=\"legato_mode\" value=\"0\"/></PART>\n"));
  EXPECT_EQ(rig->Plegatomode, 0);
}

// A setup's part reads its instrument in place: items it leaves out keep
// their state, and the kit and drum modes come from the kit branch.
TEST_F(PartXMLTest, SetupPartKeepsItemsItLeavesOut) {
  PartRig rig;
  // Item 4 is not mentioned in the text below. Being enabled with a lowest key of 33 marks it, so
  // that a reset of the item would show.
  rig->enablekititem(4, true);
  rig->kit[4].Pminkey = 33;
  readpart(*rig, document("<PART id=\"0\"><INSTRUMENT><INSTRUMENT_KIT><par name=\"kit_mode\" "
                          "value=\"2\"/><par_bool name=\"drum_mode\" value=\"yes\"/>"
                          "<INSTRUMENT_KIT_ITEM id=\"0\"><par_bool name=\"enabled\" value=\"yes\"/>"
                          "</INSTRUMENT_KIT_ITEM></INSTRUMENT_KIT></INSTRUMENT></PART>\n"));
  EXPECT_EQ(rig->Pkitmode, 2);
  EXPECT_EQ(rig->Pdrummode, 1);
  EXPECT_EQ(rig->kit[0].Penabled, 1);
  EXPECT_NE(rig->kit[0].adpars, nullptr);
  EXPECT_EQ(rig->kit[4].Penabled, 1);
  EXPECT_EQ(rig->kit[4].Pminkey, 33);
}
