// Preset store: clipboard types, preset file names, directory scans and entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/XMLtree.h"
#include "params/PresetCatalog.h"
#include "params/PresetRoots.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using testsupport::BadDataFile;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::PresetRoots;
using testsupport::resultwithin;
using testsupport::TempDir;

namespace {

// Lists the names in a directory, without their paths. The error_code overload turns a directory
// that cannot be opened into an empty list instead of an exception. Iteration order is
// unspecified, so the names are sorted before tests compare them with literal vectors.
std::vector<std::string> listdir(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string makedir(const TempDir &tmp, const std::string &name) {
  std::string dir = tmp.file(name);
  mkdir(dir.c_str(), 0755);
  return dir;
}

// xmllint's answer to an XPath expression over a file.
std::string xpath(const std::string &file, const std::string &expr) {
  // Both arguments are quoted because expressions hold parentheses and preset names may hold
  // spaces. Error output is dropped, so a missing file or a failed query comes back as an empty
  // string, which cannot equal an expected value such as "42".
  std::string out = testsupport::run("xmllint --xpath " + testsupport::shellquote(expr) + " " +
                                     testsupport::shellquote(file) + " 2>/dev/null")
                        .output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A tree holding one branch with one parameter, as a stored object would.
void fill(XMLtree &xml, const char *branch, int value) {
  // The branch is closed again, so the tree is back at its starting level when the caller stores
  // it.
  xml.beginbranch(branch);
  xml.writepar("value", value);
  xml.endbranch();
}

TEST(PresetCatalog, ClipTypeMatches) {
  struct Case {
    const char *clip;
    const char *type;
    int expected;
  };
  // Two types match when both contain "Plfo", whatever follows: "Plfofrequency" fits "Plfofilter".
  // Other types must be equal in full; "Pfilter" and "Pfiltern" are tried both ways round, so a
  // prefix comparison in either direction would fail.
  const Case cases[] = {
      {"Plfo", "Plfoamplitude", 1}, {"Plfofrequency", "Plfofilter", 1}, {"Peffect", "Pfilter", 0},
      {"Pfilter", "Pfilter", 1},    {"Pfiltern", "Pfilter", 0},         {"Pfilter", "Pfiltern", 0},
      {"Plfo", "Penvamplitude", 0}, {"Padsythn", "Padsythn", 1},
  };
  for (const Case &c : cases) {
    PresetCatalog catalog;
    XMLtree xml;
    // The tree stays empty here, since the match depends on the type string alone.
    catalog.saveclip(&xml, c.clip);
    EXPECT_EQ(catalog.cliptypematches(c.type), c.expected) << c.clip << " / " << c.type;
  }
}

TEST(PresetCatalog, ClipboardHoldsTheLastObject) {
  PresetCatalog catalog;
  // Before the first save there is no text, and loading reports 0.
  XMLtree empty;
  EXPECT_EQ(catalog.loadclip(&empty), 0);
  EXPECT_EQ(catalog.getcliptext(), nullptr);

  XMLtree first, second;
  // The two trees differ in branch and value, so the tree read back shows which save it came from.
  fill(first, "Pfilter", 3);
  fill(second, "Peffect", 9);
  catalog.saveclip(&first, "Pfilter");
  catalog.saveclip(&second, "Peffect");
  EXPECT_STREQ(catalog.getcliptype(), "Peffect");

  XMLtree back;
  ASSERT_EQ(catalog.loadclip(&back), 1);
  // The first object's branch must be gone: a save replaces the clipboard and does not add to it.
  EXPECT_EQ(back.enterbranch("Pfilter"), 0);
  ASSERT_EQ(back.enterbranch("Peffect"), 1);
  // The fallback -1 lies outside 0..127, so a missing parameter cannot pass for the stored 9.
  EXPECT_EQ(back.readpar("value", -1, 0, 127), 9);
  back.exitbranch();
}

TEST(PresetCatalog, NamesAreCleanedInsideTheRoot) {
  struct Case {
    const char *name;
    const char *file;
  };
  // Each replaced byte yields one underscore: "../x" loses two dots and a slash and becomes
  // "___x", while a two-byte letter becomes "__". Spaces and hyphens stay.
  const Case cases[] = {
      {"a/b*c", "a_b_c.Pfilter.xpt"},
      {"../x", "___x.Pfilter.xpt"},
      {"..", "__.Pfilter.xpt"},
      {"/etc/passwd", "_etc_passwd.Pfilter.xpt"},
      {"Bright", "Bright.Pfilter.xpt"},
      {"my preset-2", "my preset-2.Pfilter.xpt"},
      {"\xc3\xa9t\xc3\xa9", "__t__.Pfilter.xpt"},  // UTF-8 bytes, negative as plain char on x86
      {"\x80\xff\x7f", "___.Pfilter.xpt"},
      {"back\\slash", "back_slash.Pfilter.xpt"},
  };
  for (const Case &c : cases) {
    TempDir tmp;
    // The root lies one level below the temporary directory, so a file that escaped through ".."
    // would show up in the listing of tmp.path().
    std::string root = makedir(tmp, "presets");
    // Clears every configured root and sets the gzip level to 0 until the end of the scope, so
    // only the root set here is in play.
    PresetRoots roots;
    roots.set(0, root);
    PresetCatalog catalog;
    XMLtree xml;
    fill(xml, "Pfilter", 42);
    catalog.saveentry(&xml, "Pfilter", c.name);

    EXPECT_EQ(listdir(root), std::vector<std::string>{c.file}) << c.name;
    EXPECT_EQ(listdir(tmp.path()), std::vector<std::string>{"presets"}) << c.name;
    EXPECT_EQ(xpath(root + "/" + c.file, "string(/Tessarovine-data/Pfilter/par/@value)"), "42")
        << c.name;
  }
}

TEST(PresetCatalog, RootWithOrWithoutTrailingSlash) {
  // Both spellings of the root must lead to the same file and the same entry path; plain joining
  // would give "presets//a_b_c.Pfilter.xpt" for the second.
  for (const char *tail : {"", "/"}) {
    TempDir tmp;
    std::string dir = makedir(tmp, "presets");
    PresetRoots roots;
    roots.set(0, dir + tail);
    PresetCatalog catalog;
    XMLtree xml;
    fill(xml, "Pfilter", 1);
    catalog.saveentry(&xml, "Pfilter", "a/b*c");
    EXPECT_TRUE(testsupport::fileexists(dir + "/a_b_c.Pfilter.xpt")) << '"' << tail << '"';

    catalog.scandirs("Pfilter");
    ASSERT_EQ(catalog.getentries().size(), 1u);
    EXPECT_EQ(catalog.getentries()[0].path, dir + "/a_b_c.Pfilter.xpt");
    EXPECT_EQ(catalog.getentries()[0].name, "a_b_c");
  }
}

// An empty but set root 0 once stood for the file-system root.
TEST(PresetCatalog, RegressionEmptyRootWritesNothing) {
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  // The process id keeps the name apart from files of other running tests, because the path
  // checked lies in the file-system root, outside the temporary directory.
  std::string name = "tess-empty-root-" + std::to_string(getpid());
  std::string atroot = "/" + name + ".Pfilter.xpt";

  PresetRoots roots;
  roots.set(0, "");
  roots.set(1, dir);
  PresetCatalog catalog;
  XMLtree xml;
  fill(xml, "Pfilter", 1);
  catalog.saveentry(&xml, "Pfilter", name.c_str());
  bool written = testsupport::fileexists(atroot);
  // Removed before the expectation is checked, so that even a failing run leaves nothing behind in
  // "/".
  if (written) unlink(atroot.c_str());
  EXPECT_FALSE(written);
  // The save must not fall back to root 1 either.
  EXPECT_TRUE(listdir(dir).empty());

  // Only root 0 receives files; unset, nothing is stored at all.
  roots.unset(0);
  catalog.saveentry(&xml, "Pfilter", name.c_str());
  EXPECT_TRUE(listdir(dir).empty());
}

TEST(PresetCatalog, ScanSkipsEmptyRoot) {
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  // The content is not XML, which does not matter: a scan goes by file names and leaves parsing to
  // loadentry.
  testsupport::writefile(dir + "/a.Pfilter.xpt", "x");
  PresetRoots roots;
  roots.set(0, "");
  roots.set(1, dir);
  PresetCatalog catalog;
  catalog.scandirs("Pfilter");
  ASSERT_EQ(catalog.getentries().size(), 1u);
  EXPECT_EQ(catalog.getentries()[0].path, dir + "/a.Pfilter.xpt");
}

TEST(PresetCatalog, ScanOrderAndSuffixFilter) {
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  for (const char *f :
       {"b.Pfilter.xpt", "a.Pfilter.xpt", "ab.Pfilter.xpt", "B.Pfilter.xpt", "\xc3\xa9.Pfilter.xpt",
        "a.Peffect.xpt", "readme.txt", "c.Pfiltern.xpt", "Pfilter.xpt", "d.Pfilter.xpt.bak"})
    testsupport::writefile(dir + "/" + f, "x");
  PresetRoots roots;
  roots.set(0, dir);
  PresetCatalog catalog;
  catalog.scandirs("Pfilter");

  // Byte-wise, bytes as unsigned; a name holding the suffix anywhere is taken
  // up to its first occurrence.
  std::vector<std::string> names;
  for (const PresetEntry &e : catalog.getentries()) {
    names.push_back(e.name);
    EXPECT_EQ(e.path.compare(0, dir.size() + 1, dir + "/"), 0) << e.path;
  }
  // "B" (0x42) sorts before "a" (0x61), and the byte 0xc3 comes last only when compared as
  // unsigned. "Pfilter.xpt" lacks the dot before the type and is left out; "d.Pfilter.xpt.bak" is
  // listed as "d".
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "d", "\xc3\xa9"}));

  // A new scan replaces the list.
  catalog.scandirs("Peffect");
  ASSERT_EQ(catalog.getentries().size(), 1u);
  EXPECT_EQ(catalog.getentries()[0].name, "a");
  catalog.clearentries();
  EXPECT_TRUE(catalog.getentries().empty());
}

TEST(PresetCatalog, DuplicatesAcrossRootsInRootOrder) {
  TempDir tmp;
  std::string first = makedir(tmp, "one");
  std::string second = makedir(tmp, "two");
  testsupport::writefile(first + "/x.Pfilter.xpt", "1");
  testsupport::writefile(second + "/x.Pfilter.xpt", "2");
  testsupport::writefile(second + "/a.Pfilter.xpt", "3");
  PresetRoots roots;
  // Roots 0 and 99 name the same directory, so its files are listed twice. Names sort first and
  // equal names follow root order: "a" from 0 and 99, then "x" from 0, 5 and 99.
  roots.set(0, second);
  roots.set(2, tmp.file("missing"));  // unreadable roots are skipped
  roots.set(5, first);
  roots.set(99, second + "/");
  PresetCatalog catalog;
  catalog.scandirs("Pfilter");

  std::vector<std::string> paths;
  for (const PresetEntry &e : catalog.getentries()) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{second + "/a.Pfilter.xpt", second + "/a.Pfilter.xpt",
                                             second + "/x.Pfilter.xpt", first + "/x.Pfilter.xpt",
                                             second + "/x.Pfilter.xpt"}));
}

// Regression: a FIFO without a writer named like a preset hung the load, and
// a link to /dev/zero or a long text grew the read until memory ran out. Each
// begins with a preset that would load; the scan lists them all.
TEST(PresetCatalog, EntriesThatAreNotRegularOrTooLongDoNotLoad) {
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  // A complete preset, so a result of 0 comes from the kind or length of the file and not from a
  // bad beginning.
  const std::string head =
      "<?xml version=\"1.0\"?>\n<Tessarovine-data><Pfilter><par name=\"value\" value=\"77\" "
      "/></Pfilter></Tessarovine-data>\n";
  const std::vector<BadDataFile> files = makebaddatafiles(dir, ".Pfilter.xpt", head);
  PresetRoots roots;
  roots.set(0, dir);
  PresetCatalog catalog;
  catalog.scandirs("Pfilter");
  ASSERT_EQ(catalog.getentries().size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(catalog.getentries()[i].path, files[i].path);
    // Entry numbers passed to loadentry count from 1, the vector from 0.
    const int n = static_cast<int>(i) + 1;
    // Opening a FIFO for reading can block until a writer appears, hence the time limit around the
    // load.
    const int result = resultwithin(LOAD_TIMEOUT, [&catalog, n] {
      XMLtree xml;
      return catalog.loadentry(&xml, n);
    });
    EXPECT_EQ(result, 0) << files[i].what;
  }
}

TEST(PresetCatalog, LoadAndRemoveEntries) {
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  testsupport::writefile(dir + "/broken.Pfilter.xpt", "not xml at all");
  PresetRoots roots;
  roots.set(0, dir);
  PresetCatalog catalog;
  XMLtree xml;
  fill(xml, "Pfilter", 77);
  catalog.saveentry(&xml, "Pfilter", "good");
  catalog.scandirs("Pfilter");
  ASSERT_EQ(catalog.getentries().size(), 2u);  // broken, good

  // Valid numbers run from 1 to the list size, here 2; these are the values just outside and a
  // negative one.
  for (int n : {-1, 0, 3}) {
    XMLtree none;
    EXPECT_EQ(catalog.loadentry(&none, n), 0) << n;
  }
  XMLtree broken;
  // The broken file is listed because its name fits, and fails only when loaded.
  EXPECT_EQ(catalog.loadentry(&broken, 1), 0);

  XMLtree good;
  ASSERT_EQ(catalog.loadentry(&good, 2), 1);
  ASSERT_EQ(good.enterbranch("Pfilter"), 1);
  EXPECT_EQ(good.readpar("value", -1, 0, 127), 77);
  good.exitbranch();

  // Numbers 0 and 3 are out of range and must delete nothing; only 2, "good", loses its file.
  catalog.removeentry(0);
  catalog.removeentry(3);
  catalog.removeentry(2);
  EXPECT_FALSE(testsupport::fileexists(dir + "/good.Pfilter.xpt"));
  EXPECT_TRUE(testsupport::fileexists(dir + "/broken.Pfilter.xpt"));
  // The list keeps its numbers until the next scan.
  EXPECT_EQ(catalog.getentries().size(), 2u);
  // Entry 2 is still listed but its file is gone, so loading it reports 0.
  XMLtree gone;
  EXPECT_EQ(catalog.loadentry(&gone, 2), 0);
}

}  // namespace
