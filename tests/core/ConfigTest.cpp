// The configuration: defaults, the file's keys, the default roots and saving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/XMLtree.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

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

// The order is part of the check: entry i is expected in root slot i, because expectroots()
// compares slot by slot.
const char *const defaultbanks[] = {"/mnt/ext1/system/share/tessarovine/banks", "../banks",
                                    "banks"};
const char *const defaultpresets[] = {"./", "../presets", "presets"};

// Runs in a fresh directory, where setup() looks for its file.
class ConfigTest : public ::testing::Test {
 protected:
  // Notes the starting directory before leaving it, since TearDown() has to go back there. A
  // failed assertion here makes GoogleTest skip the test body, so no test writes its files into
  // the wrong directory.
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
    olddir = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary
  // directory by the time dir goes away, and the next test starts from a directory that exists.
  void TearDown() override { ASSERT_EQ(chdir(olddir.c_str()), 0); }

  // Puts body inside the XML header and the Tessarovine-data root element, so callers pass just
  // the branches below the root. The name is the one setup() reads from the current directory.
  void writeconfig(const std::string &body) {
    ASSERT_TRUE(writefile("tessarovineXML.cfg",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE Tessarovine-data>\n<Tessarovine-data>\n" +
                              body + "\n</Tessarovine-data>\n"));
  }

  TempDir dir;
  std::string olddir;
};

// Keeps a null pointer apart from an empty string, a difference these tests rely on, and avoids
// building a std::string from null, which is undefined.
std::string str(const char *text) {
  return text != nullptr ? text : "(unset)";
}

// Walks through the whole table, not just the listed entries: slots past the end of expected must
// be null. With three expected roots, a stray fourth one in slot 3 fails the test.
void expectroots(char *const *roots, const std::vector<std::string> &expected) {
  for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) {
    std::string want = i < static_cast<int>(expected.size()) ? expected[i] : "(unset)";
    EXPECT_EQ(str(roots[i]), want) << "root " << i;
  }
}

void expectdefaults(const Config &c) {
  EXPECT_EQ(c.sample_rate, 11025);
  EXPECT_EQ(c.sound_buffer_size, 256);
  EXPECT_EQ(c.oscil_size, 1024);
  EXPECT_EQ(c.swap_stereo, 0);
  EXPECT_EQ(c.gzip_compression, 3);
  EXPECT_EQ(c.dump_notes_to_file, 0);
  EXPECT_EQ(c.dump_append, 1);
  EXPECT_EQ(c.interpolation, 0);
  EXPECT_EQ(c.check_pad_synth, 1);
  EXPECT_EQ(c.user_interface_mode, 0);
  EXPECT_EQ(c.virtual_keyboard_layout, 1);
  EXPECT_EQ(c.windows_wave_out_count, 1);
  EXPECT_EQ(c.windows_midi_in_count, 1);
  EXPECT_EQ(c.max_string_size, 4000);
  EXPECT_EQ(str(c.linux_oss_wave_out_dev), "/dev/sound/dsp");
  EXPECT_EQ(str(c.linux_oss_seq_in_dev), "/dev/sequencer");
  EXPECT_EQ(str(c.dump_file), "tessarovine_dump.txt");
  EXPECT_EQ(str(c.bank_current), "./testbnk");
  // Has to be fatal, as the next line reads through the pointer. That line gives the length
  // explicitly, so the comparison covers 4000 zero bytes instead of stopping at the first one.
  ASSERT_NE(c.midi_in_device_names, nullptr);
  EXPECT_EQ(std::string(c.midi_in_device_names[0], 4000), std::string(4000, '\0'));
  expectroots(c.bank_root, {defaultbanks[0], defaultbanks[1], defaultbanks[2]});
  expectroots(c.presets_root, {defaultpresets[0], defaultpresets[1], defaultpresets[2]});
}

}  // namespace

TEST_F(ConfigTest, NoFileGivesTheDefaults) {
  Config c;
  c.setup();
  expectdefaults(c);
}

// The third text is well-formed and even has a CONFIGURATION branch, but under another root
// element, so it must not count as a configuration.
TEST_F(ConfigTest, FilesThatLeaveTheDefaults) {
  const char *files[] = {
      "this is no XML at all",
      "",
      "<?xml version=\"1.0\"?>\n<other><CONFIGURATION/></other>",
  };
  for (const char *content : files) {
    ASSERT_TRUE(writefile("tessarovineXML.cfg", content));
    Config c;
    c.setup();
    expectdefaults(c);
  }
  // Here the root is right and the branch is wrong: the 48000 must be ignored.
  writeconfig("<OTHER><par name=\"sample_rate\" value=\"48000\" /></OTHER>");
  Config c;
  c.setup();
  expectdefaults(c);
}

// A CONFIGURATION branch with a single key is enough to change how missing strings are treated:
// they become empty, while missing numbers keep their defaults and the bank roots are filled in as
// usual.
TEST_F(ConfigTest, OneKeyEmptiesTheMissingStrings) {
  writeconfig("<CONFIGURATION>\n<par name=\"sample_rate\" value=\"48000\" />\n</CONFIGURATION>");
  Config c;
  c.setup();
  EXPECT_EQ(c.sample_rate, 48000);
  EXPECT_EQ(c.sound_buffer_size, 256);
  EXPECT_EQ(c.gzip_compression, 3);
  EXPECT_EQ(str(c.dump_file), "");
  EXPECT_EQ(str(c.bank_current), "");
  EXPECT_EQ(str(c.linux_oss_wave_out_dev), "");
  EXPECT_EQ(str(c.linux_oss_seq_in_dev), "");
  expectroots(c.bank_root, {defaultbanks[0], defaultbanks[1], defaultbanks[2]});
}

TEST_F(ConfigTest, TableOfKeys) {
  struct Case {
    const char *key;
    const char *value;
    // A pointer to member lets one loop check a different field for each row.
    int Config::*field;
    int expected;
  };
  // Out-of-range numbers end at the nearest limit. After that, oscil_size becomes the smallest
  // power of two not below the value less one: 1025 gives 1024, 1026 gives 2048, and 3000 gives
  // 4096. Text that is no number ends at the lower limit, 256.
  const Case cases[] = {
      {"oscil_size", "100", &Config::oscil_size, 256},
      {"oscil_size", "200000", &Config::oscil_size, 131072},
      {"oscil_size", "3000", &Config::oscil_size, 4096},
      {"oscil_size", "1025", &Config::oscil_size, 1024},
      {"oscil_size", "1026", &Config::oscil_size, 2048},
      {"oscil_size", "257", &Config::oscil_size, 256},
      {"oscil_size", "1000", &Config::oscil_size, 1024},
      {"oscil_size", "junk", &Config::oscil_size, 256},
      {"gzip_compression", "12", &Config::gzip_compression, 9},
      {"gzip_compression", "-1", &Config::gzip_compression, 0},
      {"sample_rate", "1", &Config::sample_rate, 4000},
      {"sample_rate", "99999999999", &Config::sample_rate, 1024000},
      {"sound_buffer_size", "8", &Config::sound_buffer_size, 16},
      {"sound_buffer_size", "512", &Config::sound_buffer_size, 512},
      {"swap_stereo", "5", &Config::swap_stereo, 1},
      {"dump_append", "0", &Config::dump_append, 0},
      {"interpolation", "1", &Config::interpolation, 1},
      {"user_interface_mode", "3", &Config::user_interface_mode, 2},
      {"virtual_keyboard_layout", "11", &Config::virtual_keyboard_layout, 10},
      {"windows_midi_in_id", "4", &Config::windows_midi_in_id, 1},
  };
  for (const Case &k : cases) {
    writeconfig(std::string("<CONFIGURATION>\n<par name=\"") + k.key + "\" value=\"" + k.value +
                "\" />\n</CONFIGURATION>");
    // A new object for each row, so that no value carries over from the row before.
    Config c;
    c.setup();
    EXPECT_EQ(c.*k.field, k.expected) << k.key << " " << k.value;
  }
}

TEST_F(ConfigTest, StringsAndRoots) {
  writeconfig(R"(<CONFIGURATION>
<string name="dump_file">/tmp/notes.txt</string>
<string name="bank_current">/banks/Pianos</string>
<string name="linux_oss_wave_out_dev">/dev/dsp1</string>
<string name="linux_oss_seq_in_dev"></string>
<BANKROOT id="0"><string name="bank_root">/first</string></BANKROOT>
<BANKROOT id="7"><string name="bank_root">/seventh</string></BANKROOT>
<BANKROOT id="99"></BANKROOT>
<BANKROOT id="100"><string name="bank_root">/beyond</string></BANKROOT>
<PRESETSROOT id="0"><string name="presets_root">/presets</string></PRESETSROOT>
</CONFIGURATION>)");
  Config c;
  c.setup();
  EXPECT_EQ(str(c.dump_file), "/tmp/notes.txt");
  EXPECT_EQ(str(c.bank_current), "/banks/Pianos");
  EXPECT_EQ(str(c.linux_oss_wave_out_dev), "/dev/dsp1");
  EXPECT_EQ(str(c.linux_oss_seq_in_dev), "");
  // Slots 1 and 2 stay unset, because a root in slot 0 keeps the defaults out. Id 99 has an
  // element without a string and so becomes empty, and the root with id 100 must not turn up in
  // any checked slot.
  std::vector<std::string> banks(100, "(unset)");
  banks[0] = "/first";
  banks[7] = "/seventh";
  banks[99] = "";  // set, but empty
  expectroots(c.bank_root, banks);
  expectroots(c.presets_root, {"/presets"});
}

// An unset slot 0 is what brings in the defaults. They overwrite slots 0 to 2, whatever the file
// put there, and leave slot 4 alone.
TEST_F(ConfigTest, RootOneAloneIsReplacedByTheDefaults) {
  writeconfig(R"(<CONFIGURATION>
<BANKROOT id="1"><string name="bank_root">/mine</string></BANKROOT>
<BANKROOT id="4"><string name="bank_root">/four</string></BANKROOT>
<PRESETSROOT id="2"><string name="presets_root">/p2</string></PRESETSROOT>
</CONFIGURATION>)");
  Config c;
  c.setup();  // the replaced /mine and /p2 are freed: LeakSanitizer checks
  expectroots(c.bank_root, {defaultbanks[0], defaultbanks[1], defaultbanks[2], "(unset)", "/four"});
  expectroots(c.presets_root, {defaultpresets[0], defaultpresets[1], defaultpresets[2]});
}

TEST_F(ConfigTest, GzipCompressedFileLoads) {
  writeconfig("<CONFIGURATION><par name=\"sample_rate\" value=\"22050\" /></CONFIGURATION>");
  // The packed file gets its old name back, so setup() finds it and has to recognise the
  // compression without help from a suffix.
  ASSERT_EQ(run("gzip tessarovineXML.cfg && mv tessarovineXML.cfg.gz tessarovineXML.cfg").status,
            0);
  Config c;
  c.setup();
  EXPECT_EQ(c.sample_rate, 22050);
}

TEST_F(ConfigTest, LoadingWithoutAFileKeepsOscilSizeUnstepped) {
  Config c;
  c.setup();
  // 1000 is not a power of two, so it shows whether the rounding ran: it stays 1000 when no file
  // was read and becomes 1024 after one was.
  c.oscil_size = 1000;
  c.loadfile("absent.cfg");
  EXPECT_EQ(c.oscil_size, 1000);
  writeconfig("<OTHER/>");
  c.loadfile("tessarovineXML.cfg");  // no branch: the step still applies
  EXPECT_EQ(c.oscil_size, 1024);
}

// Regression: a FIFO without a writer hung the start-up, and /dev/zero or a
// long text grew the read until memory ran out. A file that cannot be loaded
// leaves every field as it was, the table size unstepped.
TEST_F(ConfigTest, WhatIsNotARegularFileOrTooLongChangesNothing) {
  // A valid configuration whose rate differs from the default 11025, so a load that wrongly went
  // through would show in sample_rate.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><CONFIGURATION>"
      "<par name=\"sample_rate\" value=\"22050\" /></CONFIGURATION></Tessarovine-data>\n";
  for (const BadDataFile &f : makebaddatafiles(dir.path(), ".cfg", head)) {
    const std::string path = f.path;
    const int unchanged = resultwithin(LOAD_TIMEOUT, [path] {
      Config c;
      c.setup();
      c.oscil_size = 1000;
      c.loadfile(path.c_str());
      return c.sample_rate == 11025 && c.oscil_size == 1000 ? 1 : 0;
    });
    EXPECT_EQ(unchanged, 1) << f.what;
  }
  // The same text as a file of its own loads.
  ASSERT_TRUE(writefile("small.cfg", head));
  Config c;
  c.setup();
  c.loadfile("small.cfg");
  EXPECT_EQ(c.sample_rate, 22050);
}

TEST_F(ConfigTest, SavefileWritesPlainTextAndRestoresTheLevel) {
  Config c;
  c.setup();
  c.sample_rate = 32000;
  c.gzip_compression = 7;
  std::snprintf(c.dump_file, c.max_string_size, "%s", "my dump & notes");
  // The global object gets a level different from that of c, so a mix-up of the two, or a level
  // not put back after saving, is noticed.
  config.gzip_compression = 5;
  c.savefile("saved.cfg");
  EXPECT_EQ(c.gzip_compression, 7);
  EXPECT_EQ(config.gzip_compression, 5);

  std::string bytes = readfile("saved.cfg");
  // Level 7 is stored as a key, yet the file itself must be plain text. The searches below make
  // sense only then, hence the fatal check.
  ASSERT_EQ(bytes.compare(0, 5, "<?xml"), 0);
  EXPECT_NE(bytes.find("<par name=\"gzip_compression\" value=\"7\" />"), std::string::npos);
  EXPECT_NE(
      bytes.find("<BANKROOT id=\"2\">\n<string name=\"bank_root\">banks</string>\n</BANKROOT>"),
      std::string::npos);
  // An independent parser confirms that the ampersand in dump_file was escaped.
  EXPECT_EQ(run("xmllint --noout saved.cfg 2>/dev/null").status, 0);

  Config back;
  // No tessarovineXML.cfg exists here, so this gives the defaults, and the 32000 below can come
  // only from saved.cfg.
  back.setup();
  back.loadfile("saved.cfg");
  EXPECT_EQ(back.sample_rate, 32000);
  EXPECT_EQ(back.gzip_compression, 7);
  EXPECT_EQ(str(back.dump_file), "my dump & notes");
  // Default strings must be written out too: left out of the file, they would come back empty.
  EXPECT_EQ(str(back.bank_current), "./testbnk");
  EXPECT_EQ(str(back.linux_oss_wave_out_dev), "/dev/sound/dsp");
  expectroots(back.bank_root, {defaultbanks[0], defaultbanks[1], defaultbanks[2]});
  expectroots(back.presets_root, {defaultpresets[0], defaultpresets[1], defaultpresets[2]});
}

TEST_F(ConfigTest, SaveAndDefaultFilename) {
  Config c;
  c.setup();
  c.sample_rate = 44100;
  c.save();
  Config back;
  back.setup();  // reads the file just saved
  EXPECT_EQ(back.sample_rate, 44100);
  char name[64];
  c.defaultfilename(name, sizeof(name));
  EXPECT_STREQ(name, "tessarovineXML.cfg");
  // Room for four characters and the terminator, so the name is cut short but still terminated.
  char small[5];
  c.defaultfilename(small, sizeof(small));
  EXPECT_STREQ(small, "tess");
}

TEST_F(ConfigTest, ClearingRootsLeavesThemUnset) {
  Config c;
  c.setup();
  // The slots must become null, not empty strings, for expectroots() with an empty list to pass.
  c.clearbankroots();
  c.clearpresetsroots();
  expectroots(c.bank_root, {});
  expectroots(c.presets_root, {});
}

TEST_F(ConfigTest, SetupTwiceAndLoadBeforeSetupDoNotLeak) {
  writeconfig(
      "<CONFIGURATION><string name=\"dump_file\">d</string>"
      "<BANKROOT id=\"0\"><string name=\"bank_root\">/r</string></BANKROOT>"
      "</CONFIGURATION>");
  Config fresh;
  // Without setup() first, loading has to cope with a newly constructed object and provide the
  // strings itself.
  fresh.loadfile("tessarovineXML.cfg");
  EXPECT_EQ(str(fresh.dump_file), "d");
  EXPECT_EQ(str(fresh.bank_root[0]), "/r");
  Config c;
  c.setup();
  // The second call reads the same file over strings that are already set, which must be released
  // and not just replaced.
  c.setup();
  EXPECT_EQ(str(c.bank_root[0]), "/r");
  EXPECT_EQ(str(c.dump_file), "d");
}
