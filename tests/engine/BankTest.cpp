// Instrument banks: slot numbers and names from file names, the bank scan, PAD flags and slot file
// operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PartTesting.h"
#include "core/Config.h"
#include "core/XMLtree.h"
#include "engine/Bank.h"
#include "engine/Part.h"
#include "params/ADnoteParameters.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using testsupport::asbyte;
using testsupport::BadDataFile;
using testsupport::fileexists;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::readfile;
using testsupport::resultwithin;
using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// One size serves both the buffers settext allocates and config.max_string_size, so a copy bounded
// by that setting fits the fields. Text is therefore kept to 3999 characters plus the terminator.
const int configtextsize = 4000;

// Replaces a heap-allocated configuration text. The new buffer has the full size rather than the
// length of the value, because a later load may write a longer path into it. std::string::copy
// adds no terminator, so the zero fill supplies it, and copying at most 3999 characters leaves the
// last byte zero.
void settext(char *&field, const std::string &value) {
  delete[] field;
  field = new char[configtextsize]();
  value.copy(field, configtextsize - 1);
}

// Building a std::string from a null pointer is undefined, so null becomes a visible text that
// makes a comparison fail with a readable message.
std::string str(const char *text) {
  return text != nullptr ? text : "(null)";
}

// An instrument file as the XML layer writes it, with or without the PAD flag.
std::string instrument(const char *pad, const std::string &marker = "") {
  // A null pad leaves the flag out altogether, while "no" writes it switched off. Both should read
  // as no PAD use, but they take different paths through the reader.
  std::string info = pad != nullptr ? std::string(
                                          "<INFORMATION>\n<par_bool name=\"PADsynth_used\" "
                                          "value=\"") +
                                          pad + "\" />\n</INFORMATION>\n"
                                    : "<INFORMATION />\n";
  // The marker goes in unescaped, so it must hold no XML special characters. It identifies the
  // content, which lets a test tell which instrument ended up under which file name after a save,
  // rename or swap.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Tessarovine-data>\n"
         "<Tessarovine-data version-major=\"2\" version-minor=\"4\" version-revision=\"1\">\n" +
         info + "<INSTRUMENT>\n<string name=\"marker\">" + marker +
         "</string>\n</INSTRUMENT>\n</Tessarovine-data>\n";
}

// The names of a directory in the order the system returns them.
std::vector<std::string> listdir(const std::string &dir) {
  // A separate process lists the directory, so the result does not depend on the bank's own scan.
  // os.listdir does not sort and leaves out "." and "..", and the path travels as an argument, so
  // quotes in it cannot break the script.
  testsupport::CommandResult r =
      run("/usr/bin/python3 -c 'import os, sys; print(\"\\n\".join(os.listdir(sys.argv[1])))' " +
          shellquote(dir));
  std::vector<std::string> names;
  // A failed listing looks like an empty directory, so callers that need the names check the size
  // first.
  if (r.status != 0) return names;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.push_back(line);
  return names;
}

// Open descriptors: the count grows when a scan leaves a directory open.
int openfds() {
  // F_GETFD fails on a number that is not open, so probing 0 to 1023 counts the open ones. The
  // total includes whatever the test program itself holds, so only the difference between two
  // calls means anything.
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
}

class BankTest : public testing::Test {
 protected:
  void SetUp() override {
    config.max_string_size = configtextsize;
    config.check_pad_synth = 1;
    config.gzip_compression = 0;
    settext(config.bank_current, "");
    config.clearbankroots();
    bankdir = dir.file("bank");
    ASSERT_EQ(mkdir(bankdir.c_str(), 0755), 0);
  }
  void TearDown() override {
    config.check_pad_synth = savedpadcheck;
    config.gzip_compression = savedgzip;
  }

  const int savedpadcheck = config.check_pad_synth;
  const int savedgzip = config.gzip_compression;

  // A failed assertion returns only from this helper, so the test goes on, marked as failed. The
  // default content carries no PAD flag.
  void addfile(const std::string &name, const std::string &content = instrument(nullptr)) {
    ASSERT_TRUE(writefile(bankdir + "/" + name, content)) << name;
  }

  // The used slots as "index:name" texts.
  static std::vector<std::string> used(Bank &bank) {
    // Slots are walked in ascending order, so the result does not depend on the directory's order.
    // Indexes count from 0 while file numbers count from 1: 0006-Cello.xit appears as "5:Cello".
    std::vector<std::string> out;
    for (int i = 0; i < BANK_SIZE; ++i)
      if (!bank.isslotempty(i)) out.push_back(std::to_string(i) + ":" + bank.getslotname(i));
    return out;
  }

  TempDir dir;
  std::string bankdir;
};

// One file name with the slot, counted from 0, and the display name it must produce.
struct FileCase {
  const char *file;
  int slot;
  const char *name;
};

// GoogleTest finds this function by its name and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FileCase &c, std::ostream *out) {
  *out << c.file;
}

class BankFileNameTest : public BankTest, public testing::WithParamInterface<FileCase> {};

}  // namespace

TEST_P(BankFileNameTest, GivesSlotAndName) {
  addfile(GetParam().file);
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // Comparing the whole list also proves that the single file filled no second slot.
  std::vector<std::string> expected = {std::to_string(GetParam().slot) + ":" + GetParam().name};
  EXPECT_EQ(used(bank), expected);
}

// A number from 1 to 160 selects the slot one below it, so 0012 gives 11. With no number, with 0,
// or with a number past 160, the file goes to the highest free slot, which is 159 in an otherwise
// empty bank. 0161-Over still loses its number, while 0000-Zero keeps it as part of the name. In
// the long name, 29 characters less the five of "0002-" leave the 24 expected.
INSTANTIATE_TEST_SUITE_P(
    Files, BankFileNameTest,
    testing::Values(FileCase{"0012-Piano.xit", 11, "Piano"}, FileCase{"12-Organ.xit", 11, "Organ"},
                    FileCase{"Bell.xit", 159, "Bell"}, FileCase{"1a2b-x.xit", 11, "b-x"},
                    FileCase{"0001-Grand Piano.xit", 0, "Grand Piano"},
                    FileCase{"0160-Last.xit", 159, "Last"}, FileCase{"0161-Over.xit", 159, "Over"},
                    FileCase{"0000-Zero.xit", 159, "0000-Zero"},
                    // the extension matches anywhere; the name is cut at its last dot
                    FileCase{"0003-Flute.xit.bak", 2, "Flute.xit"},
                    // a dot at index 1 does not cut the name
                    FileCase{"5.xit", 4, "xit"},
                    // cut to 29 characters before the number is skipped
                    FileCase{"0002-A very long instrument name indeed.xit", 1,
                             "A very long instrument n"},
                    FileCase{"0007-100%s%n.xit", 6, "100%s%n"}),
    [](const testing::TestParamInfo<FileCase> &info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique, so 0012-Piano.xit becomes 0012_Piano_xit. Two cases that differ only in
      // punctuation would clash. The cast is needed because isalnum is undefined for negative char
      // values.
      std::string name;
      for (const char *c = info.param.file; *c != '\0'; ++c)
        name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
      return name;
    });

// Regression: a name of digits alone skipped the separator past the end of
// the display name and read what followed it ("xit").
TEST_F(BankTest, DigitsOnlyFileGivesEmptyName) {
  addfile("0012.xit");
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // The slot is in use although its name is empty. An unused slot reports a single space instead,
  // so the two can be told apart.
  EXPECT_EQ(bank.isslotempty(11), 0);
  EXPECT_STREQ(bank.getslotname(11), "");
  EXPECT_STREQ(bank.getnumberedname(11), "12. ");
}

TEST_F(BankTest, OtherFilesAreNotListed) {
  // The extension is case-sensitive and must be complete, so .XIT and .xi do not count.
  addfile("readme.txt");
  addfile("0001-Piano.XIT");
  addfile("0002-Organ.xi");
  ASSERT_EQ(mkdir((bankdir + "/sub").c_str(), 0755), 0);
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_TRUE(used(bank).empty());
  // A directory without instruments is still a loaded bank; only the slots are empty.
  EXPECT_EQ(bank.nobankloaded(), 0);
}

TEST_F(BankTest, NumberedNames) {
  addfile("0001-Piano.xit");
  addfile("0160-Last.xit");
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_STREQ(bank.getnumberedname(0), "1. Piano");
  EXPECT_STREQ(bank.getnumberedname(159), "160. Last");
  EXPECT_STREQ(bank.getnumberedname(1), " ");
  EXPECT_STREQ(bank.getslotname(1), " ");
  // Index 160 is one past the last slot and reads like an empty one.
  EXPECT_STREQ(bank.getnumberedname(160), " ");
  EXPECT_EQ(bank.isslotempty(160), 1);
}

// Which of the two comes first is the directory's order, read independently.
TEST_F(BankTest, SecondFileOfANumberGoesToTheHighestFreeSlot) {
  addfile("0005-First.xit");
  addfile("0005-Second.xit");
  std::vector<std::string> order = listdir(bankdir);
  ASSERT_EQ(order.size(), 2u) << "cannot list " << bankdir;
  // Removes the five characters of "0005-" and the four of ".xit": 0005-First.xit has 14
  // characters, and 14 - 9 = 5 leaves "First".
  std::string first = order[0].substr(5, order[0].size() - 9);
  std::string second = order[1].substr(5, order[1].size() - 9);
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(used(bank), (std::vector<std::string>{"4:" + first, "159:" + second}));
}

TEST_F(BankTest, FullBankDropsTheRest) {
  for (int i = 1; i <= 160; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%04d-n%d.xit", i, i);
    addfile(name, "");
  }
  // This is file 161 for 160 slots. Which file is dropped depends on the directory's order, since
  // Extra may take slot 159 before 0160 is read, so only the number of used slots is checked.
  addfile("Extra.xit", "");
  // The files are empty, and with the check off the load has no need to look inside them for the
  // PAD flag.
  config.check_pad_synth = 0;
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(used(bank).size(), 160u);
}

TEST_F(BankTest, PadFlagFromPlainAndCompressedFiles) {
  addfile("0001-Pad.xit", instrument("yes"));
  addfile("0002-NoPad.xit", instrument("no"));
  addfile("0003-NoInfo.xit", instrument(nullptr));
  addfile("0004-Broken.xit", "not xml at all");
  std::string plain = dir.file("pad.txt");
  ASSERT_TRUE(writefile(plain, instrument("yes")));
  // The same XML in compressed form under the same extension: the reader has to recognise gzip by
  // content, not by name.
  testsupport::CommandResult r =
      run("gzip -c " + shellquote(plain) + " > " + shellquote(bankdir + "/0005-Zipped.xit"));
  ASSERT_EQ(r.status, 0) << "gzip failed";
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(used(bank).size(), 5u);
  EXPECT_EQ(bank.slotusespadsynth(0), 1);
  EXPECT_EQ(bank.slotusespadsynth(1), 0);
  EXPECT_EQ(bank.slotusespadsynth(2), 0);
  EXPECT_EQ(bank.slotusespadsynth(3), 0);  // listed, without the flag
  EXPECT_EQ(bank.slotusespadsynth(4), 1);
  // The setting also applies when the flag is queried, so switching it off hides flags already
  // read, without a reload.
  config.check_pad_synth = 0;
  EXPECT_EQ(bank.slotusespadsynth(0), 0);
  EXPECT_EQ(bank.slotusespadsynth(4), 0);
}

// Regression: a FIFO nobody writes named like an instrument hung the screen
// when its bank was chosen, and a link to /dev/zero or a long file grew the
// scan's read until memory ran out. Each is listed as any unreadable file is,
// without the PAD flag its text begins with; the good file keeps its flag.
TEST_F(BankTest, ScanListsFilesThatAreNotRegularOrTooLongWithoutTheirFlag) {
  const std::vector<BadDataFile> files = makebaddatafiles(bankdir, ".xit", instrument("yes"));
  addfile("0006-Good.xit", instrument("yes"));
  const std::string path = bankdir;
  // Bit i: slot i is listed with the flag expected of it.
  const int listed = resultwithin(LOAD_TIMEOUT, [path] {
    Bank bank;
    if (bank.loadbank(path.c_str()) != 0) return 0;
    int bits = 0;
    for (int slot = 0; slot < 6; ++slot) {
      const int flag = slot == 5 ? 1 : 0;
      if (bank.isslotempty(slot) == 0 && bank.slotusespadsynth(slot) == flag) bits |= 1 << slot;
    }
    return bits;
  });
  EXPECT_EQ(listed, 0x3f);
  ASSERT_EQ(files.size(), 5u);
}

// Choosing such a slot fails as the load of any unreadable file does.
TEST_F(BankTest, SlotsThatAreNotRegularOrTooLongDoNotLoad) {
  config.check_pad_synth = 0;  // the scan reads nothing
  const std::vector<BadDataFile> files = makebaddatafiles(bankdir, ".xit", instrument("yes"));
  const std::string path = bankdir;
  for (int slot = 0; slot < static_cast<int>(files.size()); ++slot) {
    const int result = resultwithin(LOAD_TIMEOUT, [path, slot] {
      Bank bank;
      if (bank.loadbank(path.c_str()) != 0) return 0;
      parttesting::PartRig rig;
      return bank.loadfromslot(slot, rig.part.get());
    });
    EXPECT_EQ(result, asbyte(-1)) << files[static_cast<size_t>(slot)].what;
  }
}

TEST_F(BankTest, PadFlagNotReadWhenChecksAreOff) {
  config.check_pad_synth = 0;
  addfile("0001-Pad.xit", instrument("yes"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // Switching the check on after the load does not read the flag afterwards; the bank has to be
  // loaded again for that.
  config.check_pad_synth = 1;
  EXPECT_EQ(bank.slotusespadsynth(0), 0);
}

TEST_F(BankTest, LoadRecordsTheCurrentBank) {
  addfile("0001-Piano.xit");
  Bank bank;
  EXPECT_EQ(bank.nobankloaded(), 1);
  EXPECT_EQ(bank.banktitle, nullptr);
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(bank.nobankloaded(), 0);
  EXPECT_EQ(str(bank.banktitle), bankdir);
  EXPECT_EQ(str(config.bank_current), bankdir);
}

TEST_F(BankTest, ConstructorLoadsTheCurrentBank) {
  addfile("0003-Harp.xit");
  settext(config.bank_current, bankdir);
  Bank bank;
  EXPECT_STREQ(bank.getslotname(2), "Harp");
}

TEST_F(BankTest, FailedLoadLeavesNoBank) {
  addfile("0001-Piano.xit");
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // A failed load does not fall back to the bank loaded before: its title and slots are gone as
  // well.
  EXPECT_EQ(bank.loadbank(dir.file("missing").c_str()), -1);
  EXPECT_EQ(bank.nobankloaded(), 1);
  EXPECT_EQ(bank.banktitle, nullptr);
  EXPECT_TRUE(used(bank).empty());
  EXPECT_EQ(str(config.bank_current), bankdir);  // only a successful load follows
  EXPECT_EQ(bank.loadbank(nullptr), -1);
}

// Regression: loading the bank's own directory freed the text being read.
TEST_F(BankTest, LoadingItsOwnDirectory) {
  addfile("0001-Piano.xit");
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(bank.loadbank(bank.banktitle), 0);
  EXPECT_EQ(str(bank.banktitle), bankdir);
  EXPECT_STREQ(bank.getslotname(0), "Piano");
}

// Regression: the current-bank setting was copied without bounds.
TEST_F(BankTest, LongBankPathIsCutInTheConfiguration) {
  std::string path = dir.path();
  // Longer than the configuration's text, within the system's path limit.
  while (path.size() < 4050) {
    // Path components are limited to 255 bytes on common file systems, so the path grows in steps
    // of at most 200 plus the slash. From 3900 characters the last step adds 151 and ends at 4051,
    // past the 3999 the configuration keeps and below Linux's limit of 4096.
    path += "/" + std::string(std::min<size_t>(200, 4050 - path.size()), 'd');
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  Bank bank;
  ASSERT_EQ(bank.loadbank(path.c_str()), 0);
  // The bank itself keeps the full path; only the copy in the configuration is cut.
  EXPECT_EQ(str(bank.banktitle), path);
  EXPECT_EQ(str(config.bank_current), path.substr(0, configtextsize - 1));
}

// Regression: scans left directories open.
TEST_F(BankTest, ScansCloseTheirDirectories) {
  addfile("0001-Piano.xit");
  std::string root = dir.path();
  settext(config.bank_root[0], root);
  Bank bank;
  // Counted after the bank is built, so anything the constructor leaves open is not blamed on the
  // scans. Each round then covers a scan, a successful load and a failed one.
  int before = openfds();
  for (int i = 0; i < 5; ++i) {
    bank.rescanbanks();
    ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
    EXPECT_EQ(bank.loadbank(dir.file("missing").c_str()), -1);
  }
  EXPECT_EQ(openfds(), before);
}

// Regression: negative slot numbers reached before the slot table. A swap
// with slot -1 moved the instrument there and out of the listing.
TEST_F(BankTest, NegativeSlotsAreRejected) {
  addfile("0006-Cello.xit");
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(bank.isslotempty(-1), 1);
  EXPECT_STREQ(bank.getslotname(-1), " ");
  EXPECT_STREQ(bank.getnumberedname(-1), " ");
  EXPECT_EQ(bank.slotusespadsynth(-1), 0);
  bank.clearslot(-1);
  EXPECT_EQ(bank.swapslots(-1, 5), -1);
  EXPECT_EQ(bank.swapslots(5, -1), -1);
  EXPECT_EQ(bank.renameslot(-1, "x", 3), -1);
  EXPECT_EQ(bank.deleteslot(-1), -1);
  // The writer would report success, so the -1 can only come from the slot check.
  EXPECT_EQ(bank.savetoslot(-1, "x", [](const char *) { return 0; }), -1);
  // Slot 5 was the valid partner in both swaps, so this shows that neither of them moved its
  // instrument before failing.
  EXPECT_EQ(used(bank), std::vector<std::string>{"5:Cello"});
  EXPECT_TRUE(fileexists(bankdir + "/0006-Cello.xit"));
}

namespace {

// A bank directory with files that make it a bank or not.
void makebank(const std::string &path, const std::string &file) {
  // A fatal assertion leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test too. An empty file name gives a directory with
  // nothing in it, which is not a bank.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  if (file.empty()) return;
  ASSERT_TRUE(writefile(path + "/" + file, "")) << path;
}

// Entries without a name are skipped but the index is kept, so the result shows gaps and the
// unused entry 0.
std::vector<std::string> listing(const Bank &bank) {
  std::vector<std::string> out;
  for (int i = 0; i < MAX_NUM_BANKS; ++i) {
    if (bank.entries[i].name == nullptr) continue;
    out.push_back(std::to_string(i) + ":" + bank.entries[i].name);
  }
  return out;
}

}  // namespace

// A directory counts as a bank when it holds .bankdir or a file with .xit anywhere in its name, so
// Alpha qualifies through x.xit.old. Hidden directories, loose files, and missing or empty roots
// are passed over. Sorting spans all roots and ignores case, which puts brass between Alpha and
// Choir, and a name found three times gets the marks [1] to [3].
TEST_F(BankTest, ScanListsBanksSortedAndMarked) {
  std::string r0 = dir.file("r0"), r2 = dir.file("r2"), r5 = dir.file("r5");
  for (const std::string &r : {r0, r2, r5}) ASSERT_EQ(mkdir(r.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/Strings", "0001-Violin.xit"));
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/brass", ".bankdir"));
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/Alpha", "x.xit.old"));
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/.hidden", "0001-y.xit"));
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/Empty", ""));
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/Docs", "readme.txt"));
  ASSERT_TRUE(writefile(r0 + "/0001-loose.xit", ""));  // a file, not a directory
  ASSERT_NO_FATAL_FAILURE(makebank(r2 + "/Strings", ".bankdir"));
  ASSERT_NO_FATAL_FAILURE(makebank(r2 + "/delta", "z.xit"));
  ASSERT_NO_FATAL_FAILURE(makebank(r5 + "/Strings", ".bankdir"));
  ASSERT_NO_FATAL_FAILURE(makebank(r5 + "/Choir", ".bankdir"));
  settext(config.bank_root[0], r0);        // no trailing slash
  settext(config.bank_root[2], r2 + "/");  // a trailing slash
  settext(config.bank_root[3], dir.file("missing"));
  settext(config.bank_root[4], "");
  settext(config.bank_root[5], r5);

  Bank bank;
  bank.rescanbanks();
  std::vector<std::string> expected = {"1:Alpha",      "2:brass",      "3:Choir",     "4:delta",
                                       "5:Strings[1]", "6:Strings[2]", "7:Strings[3]"};
  EXPECT_EQ(listing(bank), expected);
  // Directories end in exactly one slash, whether or not the root was given with one.
  EXPECT_EQ(str(bank.entries[1].directory), r0 + "/Alpha/");
  EXPECT_EQ(str(bank.entries[2].directory), r0 + "/brass/");
  EXPECT_EQ(str(bank.entries[3].directory), r5 + "/Choir/");
  EXPECT_EQ(str(bank.entries[4].directory), r2 + "/delta/");
  // Which root gets which mark is not fixed for equal names, so the three directories are compared
  // as a set.
  std::set<std::string> strings;
  for (int i = 5; i <= 7; ++i) strings.insert(str(bank.entries[i].directory));
  EXPECT_EQ(strings, (std::set<std::string>{r0 + "/Strings/", r2 + "/Strings/", r5 + "/Strings/"}));
  EXPECT_EQ(bank.entries[0].directory, nullptr);

  // A second scan gives the same list.
  bank.rescanbanks();
  // The scan must start from an empty list; otherwise banks would be listed twice and repeated
  // names marked again.
  EXPECT_EQ(listing(bank), expected);

  // The entry's directory loads as the bank.
  ASSERT_EQ(bank.loadbank(bank.entries[1].directory), 0);
  // Alpha holds only x.xit.old, which has no number, so it lands in the last slot.
  EXPECT_EQ(bank.isslotempty(159), 0);
}

TEST_F(BankTest, ScanWithCaseDifferencesKeepsNamesApart) {
  std::string r0 = dir.file("r0"), r1 = dir.file("r1");
  for (const std::string &r : {r0, r1}) ASSERT_EQ(mkdir(r.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/Pads", ".bankdir"));
  ASSERT_NO_FATAL_FAILURE(makebank(r1 + "/pads", ".bankdir"));
  ASSERT_NO_FATAL_FAILURE(makebank(r1 + "/Bass", ".bankdir"));
  settext(config.bank_root[0], r0);
  settext(config.bank_root[1], r1);
  Bank bank;
  bank.rescanbanks();
  std::vector<std::string> names = listing(bank);
  // Pads and pads compare as equal, so either may come first. The check below strips the two
  // characters of the index, as in "2:", and compares them as a set.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "1:Bass");
  // Equal without regard to case: sorted together, not marked.
  EXPECT_EQ((std::set<std::string>{names[1].substr(2), names[2].substr(2)}),
            (std::set<std::string>{"Pads", "pads"}));
}

TEST_F(BankTest, ScanKeepsAtMost399Banks) {
  std::string r0 = dir.file("r0");
  ASSERT_EQ(mkdir(r0.c_str(), 0755), 0);
  // Counting from 1000 gives all 401 names the same width and keeps them distinct. Two of them do
  // not fit in the list.
  for (int i = 0; i < 401; ++i)
    ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/b" + std::to_string(1000 + i), ".bankdir"));
  settext(config.bank_root[0], r0);
  Bank bank;
  bank.rescanbanks();
  EXPECT_EQ(bank.entries[0].name, nullptr);
  EXPECT_EQ(listing(bank).size(), 399u);
}

TEST_F(BankTest, ScanMarksLongNamesWithinBounds) {
  // The mark brings the name to 253 characters, longer than the directory name itself, so the
  // entry needs room beyond the original. Two roots are needed because one directory cannot hold
  // the same name twice.
  std::string name(250, 'n');
  std::string r0 = dir.file("r0"), r1 = dir.file("r1");
  for (const std::string &r : {r0, r1}) ASSERT_EQ(mkdir(r.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(makebank(r0 + "/" + name, ".bankdir"));
  ASSERT_NO_FATAL_FAILURE(makebank(r1 + "/" + name, ".bankdir"));
  settext(config.bank_root[0], r0);
  settext(config.bank_root[1], r1);
  Bank bank;
  bank.rescanbanks();
  EXPECT_EQ(listing(bank), (std::vector<std::string>{"1:" + name + "[1]", "2:" + name + "[2]"}));
}

// A directory path longer than 999 characters would be cut to another path.
TEST_F(BankTest, ScanSkipsPathsTooLongToKeep) {
  std::string root = dir.path();
  // Each step adds 101 characters. From a start of 20 the root ends at 929: the long bank would
  // need 1130 and is skipped, while "/short/" reaches 936 and stays.
  while (root.size() < 900) {
    root += "/" + std::string(100, 'r');
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  }
  ASSERT_NO_FATAL_FAILURE(makebank(root + "/" + std::string(200, 'b'), ".bankdir"));
  ASSERT_NO_FATAL_FAILURE(makebank(root + "/short", ".bankdir"));
  settext(config.bank_root[0], root);
  Bank bank;
  bank.rescanbanks();
  EXPECT_EQ(listing(bank), std::vector<std::string>{"1:short"});
}

namespace {

// Writes an instrument through the XML layer, as a part saves its instrument.
std::function<int(const char *)> xmlwriter(const std::string &marker) {
  // savetoslot calls this with the path to write and takes 0 as success. The marker is captured by
  // value because the function outlives the argument it was made from.
  return [marker](const char *path) {
    XMLtree xml;
    xml.beginbranch("INSTRUMENT");
    xml.writeparstr("marker", marker);
    xml.endbranch();
    return xml.writeXMLfile(path);
  };
}

// An unreadable file and one without a marker give different texts, so a failed comparison tells
// which of the two happened.
std::string marker(const std::string &path) {
  XMLtree xml;
  if (xml.loadXMLfile(path) != 0 || !xml.enterbranch("INSTRUMENT")) return "(unreadable)";
  return xml.readparstr("marker", std::string("(none)"));
}

}  // namespace

TEST_F(BankTest, SaveToAnEmptySlot) {
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  ASSERT_EQ(bank.savetoslot(2, "My Organ/2", xmlwriter("organ")), 0);
  // The slash is replaced in the file name, where it would otherwise name a subdirectory, while
  // the slot keeps the name as given. The number is the slot plus one, padded to four digits: 2
  // becomes 0003 and 120 becomes 0121.
  std::string file = bankdir + "/0003-My Organ_2.xit";
  EXPECT_EQ(marker(file), "organ");
  EXPECT_STREQ(bank.getslotname(2), "My Organ/2");
  ASSERT_EQ(bank.savetoslot(120, "Big", xmlwriter("big")), 0);
  EXPECT_EQ(marker(bankdir + "/0121-Big.xit"), "big");
}

TEST_F(BankTest, SaveReplacesTheSlotsFile) {
  addfile("0001-Piano.xit", instrument(nullptr, "old"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  ASSERT_EQ(bank.savetoslot(0, "Organ", xmlwriter("new")), 0);
  EXPECT_FALSE(fileexists(bankdir + "/0001-Piano.xit"));
  EXPECT_EQ(marker(bankdir + "/0001-Organ.xit"), "new");
  EXPECT_EQ(used(bank), std::vector<std::string>{"0:Organ"});
}

// The old file is the new one: it is replaced, never removed.
TEST_F(BankTest, SaveToTheSameSlotAndName) {
  addfile("0001-Piano.xit", instrument(nullptr, "old"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  ASSERT_EQ(bank.savetoslot(0, "Piano", xmlwriter("new")), 0);
  EXPECT_EQ(marker(bankdir + "/0001-Piano.xit"), "new");
  EXPECT_EQ(used(bank), std::vector<std::string>{"0:Piano"});
  EXPECT_EQ(listdir(bankdir).size(), 1u);  // no temporary file left
}

// Regression: the slot's file was deleted before the save, so a failed save
// lost the instrument.
TEST_F(BankTest, FailedSaveKeepsTheSlot) {
  addfile("0001-Piano.xit", instrument(nullptr, "old"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // The first save would create another file and the second would replace the existing one; both
  // must leave the old file alone. The writer's own result comes back unchanged, hence -1 and then
  // -2.
  EXPECT_EQ(bank.savetoslot(0, "Organ", [](const char *) { return -1; }), -1);
  EXPECT_EQ(bank.savetoslot(0, "Piano", [](const char *) { return -2; }), -2);
  EXPECT_EQ(marker(bankdir + "/0001-Piano.xit"), "old");
  EXPECT_FALSE(fileexists(bankdir + "/0001-Organ.xit"));
  EXPECT_EQ(used(bank), std::vector<std::string>{"0:Piano"});
}

TEST_F(BankTest, SaveWithoutABank) {
  Bank bank;
  EXPECT_EQ(bank.savetoslot(0, "Piano", xmlwriter("x")), -1);
}

TEST_F(BankTest, RenameSlot) {
  addfile("0001-Piano.xit", instrument(nullptr, "piano"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // A new slot of -1 keeps the file's number. Unlike a save, a rename stores the cleaned name in
  // the slot as well, so the colon shows as an underscore in both places.
  ASSERT_EQ(bank.renameslot(0, "Grand: Piano", -1), 0);
  EXPECT_EQ(marker(bankdir + "/0001-Grand_ Piano.xit"), "piano");
  EXPECT_FALSE(fileexists(bankdir + "/0001-Piano.xit"));
  EXPECT_STREQ(bank.getslotname(0), "Grand_ Piano");
  // A new number renames the file; the record stays in its slot.
  ASSERT_EQ(bank.renameslot(0, "Grand", 9), 0);
  EXPECT_EQ(marker(bankdir + "/0010-Grand.xit"), "piano");
  EXPECT_EQ(used(bank), std::vector<std::string>{"0:Grand"});
  EXPECT_EQ(bank.renameslot(1, "Empty", -1), -1);
}

// Regression: a rename replaced whatever file had the new name.
TEST_F(BankTest, RenameNeverOverwrites) {
  addfile("0001-Piano.xit", instrument(nullptr, "piano"));
  addfile("0002-Organ.xit", instrument(nullptr, "organ"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // Slot 1 and the name Organ together give 0002-Organ.xit, which the other instrument already
  // holds.
  EXPECT_EQ(bank.renameslot(0, "Organ", 1), -1);
  EXPECT_EQ(marker(bankdir + "/0001-Piano.xit"), "piano");
  EXPECT_EQ(marker(bankdir + "/0002-Organ.xit"), "organ");
  EXPECT_STREQ(bank.getslotname(0), "Piano");
}

TEST_F(BankTest, SwapTwoSlots) {
  addfile("0001-Piano.xit", instrument(nullptr, "piano"));
  addfile("0005-Organ.xit", instrument(nullptr, "organ"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  ASSERT_EQ(bank.swapslots(0, 4), 0);
  // Names and contents move with the instrument; only the numbers in the file names change places.
  EXPECT_EQ(used(bank), (std::vector<std::string>{"0:Organ", "4:Piano"}));
  EXPECT_EQ(marker(bankdir + "/0001-Organ.xit"), "organ");
  EXPECT_EQ(marker(bankdir + "/0005-Piano.xit"), "piano");
  EXPECT_EQ(listdir(bankdir).size(), 2u);
  // The listing agrees after a reload.
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(used(bank), (std::vector<std::string>{"0:Organ", "4:Piano"}));
}

// Regression: with equal names the first rename replaced the other slot's file.
TEST_F(BankTest, SwapSlotsOfEqualNames) {
  addfile("0001-Piano.xit", instrument(nullptr, "first"));
  addfile("0005-Piano.xit", instrument(nullptr, "second"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  ASSERT_EQ(bank.swapslots(0, 4), 0);
  // The second file should become 0001-Piano.xit, but the first still has that name, so it gets a
  // 2 appended. The first then moves to 0005-Piano.xit, which is free by that time. The markers
  // confirm that the contents really changed places.
  EXPECT_EQ(used(bank), (std::vector<std::string>{"0:Piano2", "4:Piano"}));
  EXPECT_EQ(marker(bankdir + "/0001-Piano2.xit"), "second");
  EXPECT_EQ(marker(bankdir + "/0005-Piano.xit"), "first");
  EXPECT_EQ(listdir(bankdir).size(), 2u);
}

// A file in the way stops the swap; files and records stay as they were.
TEST_F(BankTest, FailedSwapChangesNothing) {
  addfile("0001-Piano.xit", instrument(nullptr, "piano"));
  addfile("0005-Organ.xit", instrument(nullptr, "organ"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // Added after the load, so the bank has no record of it, yet it holds the name that Organ needs
  // in slot 0.
  addfile("0001-Organ.xit", instrument(nullptr, "stray"));  // not listed
  EXPECT_EQ(bank.swapslots(0, 4), -1);
  EXPECT_EQ(used(bank), (std::vector<std::string>{"0:Piano", "4:Organ"}));
  EXPECT_EQ(marker(bankdir + "/0001-Piano.xit"), "piano");
  EXPECT_EQ(marker(bankdir + "/0005-Organ.xit"), "organ");
  EXPECT_EQ(marker(bankdir + "/0001-Organ.xit"), "stray");
  EXPECT_EQ(listdir(bankdir).size(), 3u);
  EXPECT_EQ(str(bank.getslotname(0)), "Piano");
  ASSERT_EQ(bank.deleteslot(0), 0);  // the record still names the right file
  EXPECT_FALSE(fileexists(bankdir + "/0001-Piano.xit"));
}

TEST_F(BankTest, SwapWithAnEmptySlot) {
  addfile("0004-Harp.xit", instrument(nullptr, "harp"));
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  ASSERT_EQ(bank.swapslots(9, 3), 0);  // the used one is taken first
  EXPECT_EQ(used(bank), std::vector<std::string>{"9:Harp"});
  EXPECT_EQ(marker(bankdir + "/0010-Harp.xit"), "harp");
  EXPECT_FALSE(fileexists(bankdir + "/0004-Harp.xit"));
  // Swapping a slot with itself succeeds and does nothing.
  EXPECT_EQ(bank.swapslots(9, 9), 0);
  EXPECT_EQ(bank.swapslots(1, 2), 0);  // neither used
  EXPECT_EQ(bank.swapslots(9, 160), -1);
  EXPECT_EQ(used(bank), std::vector<std::string>{"9:Harp"});
}

TEST_F(BankTest, DeleteSlot) {
  addfile("0001-Piano.xit");
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  EXPECT_EQ(bank.deleteslot(0), 0);
  EXPECT_FALSE(fileexists(bankdir + "/0001-Piano.xit"));
  EXPECT_EQ(bank.isslotempty(0), 1);
  // The slot is empty after the first call, and deleting an empty slot is an error, as is one out
  // of range.
  EXPECT_EQ(bank.deleteslot(0), -1);
  EXPECT_EQ(bank.deleteslot(160), -1);
}

TEST_F(BankTest, NewBank) {
  std::string root = dir.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  settext(config.bank_root[0], root + "/");
  Bank bank;
  ASSERT_EQ(bank.newbank("Fresh"), 0);
  // The .bankdir file is what lets a scan recognise the new bank while it has no instruments.
  EXPECT_TRUE(fileexists(root + "/Fresh/.bankdir"));
  EXPECT_EQ(str(bank.banktitle), root + "/Fresh");
  EXPECT_EQ(str(config.bank_current), root + "/Fresh");
  EXPECT_EQ(bank.newbank("Fresh"), -1);  // exists
  bank.rescanbanks();
  EXPECT_EQ(listing(bank), std::vector<std::string>{"1:Fresh"});
}

// Regression: a name could leave the bank root, and an empty root made the
// bank at the file system's root.
TEST_F(BankTest, NewBankRefusesBadNamesAndRoots) {
  std::string root = dir.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  settext(config.bank_root[0], root);
  Bank bank;
  // Each of these would name the root itself, its parent, a nested path or a place outside the
  // root.
  for (const char *name : {"", ".", "..", "a/b", "../up"}) {
    EXPECT_EQ(bank.newbank(name), -1) << name;
  }
  EXPECT_EQ(bank.newbank(nullptr), -1);
  EXPECT_TRUE(listdir(root).empty());
  EXPECT_FALSE(fileexists(dir.file("up")));
  // A faulty build would make this at the file system's root: clean it up.
  std::string name = "tess-newbank-" + std::to_string(static_cast<long>(getpid()));
  settext(config.bank_root[0], "");
  EXPECT_EQ(bank.newbank(name.c_str()), -1);
  if (fileexists("/" + name)) run("rm -rf " + shellquote("/" + name));
  // Covers roots that are cleared, after the case of a root set to an empty text.
  config.clearbankroots();
  EXPECT_EQ(bank.newbank(name.c_str()), -1);
}

// ---- Slots and parts -----------------------------------------------------------

namespace {

// Compares instruments through their saved form, which covers every parameter the part writes and
// not just a few chosen fields.
std::string instrumenttext(Part &part, const std::string &path) {
  if (part.savefile(path.c_str()) != 0) return "(unwritable)";
  return readfile(path);
}

// A part far from the instrument defaults, with notes sounding.
void playingpart(Part &part) {
  // The values set here are the ones expectdefaults looks at, so a load that fails to reset the
  // part is noticed. Rendering one buffer gets the two notes under way before the load.
  std::snprintf(part.Pname, sizeof(part.Pname), "Busy");
  part.Pkitmode = 2;
  part.kit[0].adpars->global.volume = 20;
  part.NoteOn(60, 100, 0);
  part.NoteOn(64, 100, 0);
  part.renderbuffer();
}

void expectdefaults(Part &part) {
  EXPECT_STREQ(part.Pname, "");
  EXPECT_EQ(part.Pkitmode, 0);
  EXPECT_EQ(part.kit[0].Penabled, 1);
  EXPECT_EQ(part.kit[0].Padenabled, 1);
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(part.kit[0].adpars, nullptr);
  EXPECT_NE(part.kit[0].adpars->global.volume, 20);
}

}  // namespace

TEST_F(BankTest, SavePartToSlotAndLoadItBack) {
  parttesting::PartRig a, b;
  std::snprintf(a->Pname, sizeof(a->Pname), "Glass Harp");
  a->Pkitmode = 1;
  a->enablekititem(3, true);
  a->kit[3].Pminkey = 40;
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  ASSERT_EQ(bank.savetoslot(4, a.part.get()), 0);
  const std::string file = bankdir + "/0005-Glass Harp.xit";
  ASSERT_TRUE(fileexists(file));
  EXPECT_STREQ(bank.getslotname(4), "Glass Harp");
  EXPECT_EQ(run("xmllint --noout " + shellquote(file)).status, 0);

  // The target starts out different and sounding, so matching texts prove that the load replaced
  // old settings, and the empty slot list proves that it ended the notes.
  playingpart(*b);
  ASSERT_EQ(bank.loadfromslot(4, b.part.get()), 0);
  EXPECT_EQ(instrumenttext(*b, dir.file("b.xit")), instrumenttext(*a, dir.file("a.xit")));
  EXPECT_EQ(parttesting::slots(*b), "");
  EXPECT_EQ(bank.savetoslot(5, nullptr), -1);
}

TEST_F(BankTest, LoadFromSlotOutsideOrEmptyLeavesThePart) {
  addfile("0001-Piano.xit");
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  parttesting::PartRig rig;
  playingpart(*rig);
  // A negative slot is an error, while an empty slot or one past the end counts as success with
  // nothing to load. In all three cases the part keeps its settings and its notes.
  EXPECT_EQ(bank.loadfromslot(-1, rig.part.get()), -1);
  EXPECT_EQ(bank.loadfromslot(160, rig.part.get()), 0);
  EXPECT_EQ(bank.loadfromslot(7, rig.part.get()), 0);
  EXPECT_STREQ(rig->Pname, "Busy");
  EXPECT_EQ(rig->Pkitmode, 2);
  EXPECT_EQ(parttesting::slots(*rig), "0:1:60:1 1:1:64:1");
  EXPECT_EQ(bank.loadfromslot(0, nullptr), -1);
}

// Regression: a bank load reset the instrument under sounding notes and, when
// the file brought no kit (or none at all), left them playing on the reset
// parameters. Every load starts by ending every note.
TEST_F(BankTest, FailedOrKitlessLoadLeavesDefaultsAndNoNotes) {
  struct Case {
    const char *file;
    std::string content;
    int result;
  };
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Tessarovine-data>\n"
      "<Tessarovine-data version-major=\"2\" version-minor=\"4\" version-revision=\"1\">\n";
  const Case cases[] = {
      {"0001-Corrupt.xit", "no document <", -1},
      {"0002-Setup.xit", head + "<MASTER />\n</Tessarovine-data>\n", -10},
      {"0003-Kitless.xit",
       head + "<INSTRUMENT><INFO><string name=\"name\">K</string></INFO></INSTRUMENT>\n"
              "</Tessarovine-data>\n",
       0},
  };
  for (const Case &c : cases) addfile(c.file, c.content);
  Bank bank;
  ASSERT_EQ(bank.loadbank(bankdir.c_str()), 0);
  // The files are numbered 0001 to 0003, so slot and case index agree.
  for (int slot = 0; slot < 3; ++slot) {
    parttesting::PartRig rig;
    playingpart(*rig);
    // Confirms that a note is sounding beforehand; otherwise the empty slot list after the load
    // would prove nothing.
    ASSERT_EQ(parttesting::voicecount(*rig, 0), 1);
    EXPECT_EQ(bank.loadfromslot(slot, rig.part.get()), cases[slot].result) << cases[slot].file;
    EXPECT_EQ(parttesting::slots(*rig), "") << cases[slot].file;
    // The kitless file loads successfully and sets the name K, so the defaults are expected only
    // after a failed load.
    if (cases[slot].result != 0) expectdefaults(*rig);
  }
}
