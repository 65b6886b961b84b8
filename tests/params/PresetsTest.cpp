// Preset base classes: copy and paste, named presets, elements and working types.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "core/XMLtree.h"
#include "params/FilterParams.h"
#include "params/PresetRoots.h"
#include "params/Presets.h"
#include "params/PresetsArray.h"
#include "support/TestSupport.h"

using testsupport::PresetRoots;
using testsupport::TempDir;

namespace {

// A whole object with a section that a compact tree leaves out while disabled.
class TestParams : public Presets {
 public:
  // setdefaults counts its own calls, so the counter is cleared last. From then on it shows only
  // the resets that happen during a test.
  explicit TestParams(const char *type) {
    settypename(type);
    setdefaults();
    defaultscalls = 0;
  }
  // Writes into the branch the caller has opened, without naming the type itself.
  void writeXML(XMLtree *xml) override {
    xml->writepar("freq", freq);
    xml->writepar("depth", depth);
    xml->writeparbool("enabled", enabled);
    // A full tree always carries EXTRA; a compact one carries it only while enabled. Tests use
    // this difference to tell which kind of tree was written.
    if (!xml->compact || enabled) {
      xml->beginbranch("EXTRA");
      xml->writepar("extra", extra);
      xml->endbranch();
    }
  }
  // Each key falls back to the current value, so a missing key changes nothing here. Any return to
  // defaults during a load has to come from a setdefaults call made beforehand.
  void readXML(XMLtree *xml) override {
    freq = xml->readpar127("freq", freq);
    depth = xml->readpar127("depth", depth);
    enabled = xml->readparbool("enabled", enabled);
    if (xml->enterbranch("EXTRA")) {
      extra = xml->readpar127("extra", extra);
      xml->exitbranch();
    }
  }
  void setdefaults() override {
    freq = 64;
    depth = 0;
    enabled = 0;
    extra = 5;
    // Lets a test tell a paste that was refused before the reset from one that reset the object
    // and then found nothing to read.
    ++defaultscalls;
  }
  // Leaves the call counter alone, so a test can fill the object and still expect zero resets.
  void set(int f, int d, int e, int x) {
    freq = f;
    depth = d;
    enabled = e;
    extra = x;
  }
  bool same(const TestParams &o) const {
    return freq == o.freq && depth == o.depth && enabled == o.enabled && extra == o.extra;
  }

  int freq, depth, enabled, extra;
  int defaultscalls = 0;
};

// An object of numbered elements, each written under "ITEM" with its id.
class TestVoices : public PresetsArray {
 public:
  static const int COUNT = 5;
  explicit TestVoices(const char *type) {
    settypename(type);
    setdefaults();
  }
  // Each element gets its own ITEM branch with the index as id; the element writer only supplies
  // the content. That split lets a single element be stored without an ITEM around it.
  void writeXML(XMLtree *xml) override {
    xml->writepar("global", global);
    for (int i = 0; i < COUNT; ++i) {
      xml->beginbranch("ITEM", i);
      writeXMLitem(xml, i);
      xml->endbranch();
    }
  }
  void readXML(XMLtree *xml) override {
    global = xml->readpar127("global", global);
    for (int i = 0; i < COUNT; ++i) {
      if (xml->enterbranch("ITEM", i)) {
        readXMLitem(xml, i);
        xml->exitbranch();
      }
    }
  }
  void setdefaults() override {
    global = 1;
    for (int i = 0; i < COUNT; ++i) setdefaultsitem(i);
  }
  // Writes straight into the current branch. Indexes outside 0 to COUNT - 1 are ignored here and
  // in the two methods below, which protects the arrays.
  void writeXMLitem(XMLtree *xml, int n) override {
    if (n < 0 || n >= COUNT) return;
    xml->writepar("value", value[n]);
    xml->writepar("detune", detune[n]);
  }
  void readXMLitem(XMLtree *xml, int n) override {
    if (n < 0 || n >= COUNT) return;
    value[n] = xml->readpar127("value", value[n]);
    detune[n] = xml->readpar127("detune", detune[n]);
  }
  void setdefaultsitem(int n) override {
    if (n < 0 || n >= COUNT) return;
    // The default depends on the index, 10 for element 0 up to 14 for element 4, so a value that
    // ends up in the wrong element can be noticed.
    value[n] = 10 + n;
    detune[n] = 0;
  }
  // Moves every field away from its default: values become 50 to 54 and detunes 20 to 24.
  void scramble() {
    global = 99;
    for (int i = 0; i < COUNT; ++i) {
      value[i] = 50 + i;
      detune[i] = 20 + i;
    }
  }
  bool same(const TestVoices &o) const {
    if (global != o.global) return false;
    for (int i = 0; i < COUNT; ++i)
      if (value[i] != o.value[i] || detune[i] != o.detune[i]) return false;
    return true;
  }

  int global;
  int value[COUNT];
  int detune[COUNT];
};

// Rebuilds the global store, so each test starts from an empty clipboard and
// list even when all tests share one process.
void resetcatalog() {
  // The object is destroyed and built again at the same address, so code that refers to the global
  // keeps working. Entries and text pointers taken from it earlier are no longer valid.
  presetcatalog.~PresetCatalog();
  new (&presetcatalog) PresetCatalog();
}

std::string xpath(const std::string &file, const std::string &expr) {
  std::string out = testsupport::run("xmllint --xpath " + testsupport::shellquote(expr) + " " +
                                     testsupport::shellquote(file) + " 2>/dev/null")
                        .output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The clipboard text, written out for xmllint.
std::string clipfile(const TempDir &tmp) {
  std::string path = tmp.file("clip.xml");
  // An empty clipboard has no text and becomes an empty file, on which the queries find nothing.
  const char *text = presetcatalog.getcliptext();
  testsupport::writefile(path, text != nullptr ? text : "");
  return path;
}

std::string makedir(const TempDir &tmp, const std::string &name) {
  std::string dir = tmp.file(name);
  mkdir(dir.c_str(), 0755);
  return dir;
}

TEST(Presets, LfoKindsPasteIntoOneAnother) {
  resetcatalog();
  TempDir tmp;
  TestParams frequency("Plfofrequency");
  TestParams amplitude("Plfoamplitude");
  frequency.set(100, 33, 1, 7);
  // A null name means the clipboard; any other name used here stores a preset file.
  frequency.storepreset(nullptr);

  // The clip type is shortened to the part the LFO kinds share, and the branch in the text carries
  // the same short name. That is why an amplitude LFO can find the branch below.
  EXPECT_STREQ(presetcatalog.getcliptype(), "Plfo");
  std::string clip = clipfile(tmp);
  EXPECT_EQ(xpath(clip, "count(/Tessarovine-data/Plfo)"), "1");
  EXPECT_EQ(xpath(clip, "count(/Tessarovine-data/Plfofrequency)"), "0");

  EXPECT_EQ(amplitude.clipboardmatches(), 1);
  // Number 0 is the clipboard; positive numbers select entries of the last scan.
  amplitude.loadpreset(0);
  EXPECT_TRUE(amplitude.same(frequency));

  TestParams effect("Peffect");
  EXPECT_EQ(effect.clipboardmatches(), 0);
}

TEST(Presets, FailedPasteLeavesObjectUnchanged) {
  struct Case {
    const char *what;
    const char *cliptype;  // null: empty clipboard
    const char *branch;
  };
  // The first three cases fail on the type. In the last one the type matches but the text holds a
  // different branch, so the paste must look for the branch before it touches the object.
  const Case cases[] = {
      {"empty clipboard", nullptr, nullptr},
      {"other type", "Peffect", "Peffect"},
      {"array element of the same name", "Pothern", "Pothern"},
      {"branch missing", "Pother", "SOMETHING"},
  };
  for (const Case &c : cases) {
    resetcatalog();
    if (c.cliptype != nullptr) {
      XMLtree xml;
      xml.beginbranch(c.branch);
      xml.writepar("freq", 1);
      xml.endbranch();
      presetcatalog.saveclip(&xml, c.cliptype);
    }
    TestParams target("Pother");
    target.set(11, 22, 1, 33);
    target.loadpreset(0);
    EXPECT_EQ(target.freq, 11) << c.what;
    EXPECT_EQ(target.depth, 22) << c.what;
    EXPECT_EQ(target.extra, 33) << c.what;
    // Checks the order of work: had the reset come before the refusal, the counter would be 1.
    EXPECT_EQ(target.defaultscalls, 0) << c.what;
  }

  // An object whose type is still empty matches the empty clipboard's type;
  // the empty text then stops the paste.
  resetcatalog();
  TestParams untyped("");
  untyped.set(11, 22, 1, 33);
  EXPECT_EQ(untyped.clipboardmatches(), 1);
  untyped.loadpreset(0);
  EXPECT_EQ(untyped.defaultscalls, 0);
  EXPECT_EQ(untyped.freq, 11);
}

TEST(Presets, LoadResetsWhatTheTextLacks) {
  resetcatalog();
  XMLtree xml;
  xml.beginbranch("Pother");
  // The only key in the text. The load first resets the object and then reads, so depth becomes 99
  // while freq, enabled and extra go from 11, 1 and 33 to their defaults of 64, 0 and 5.
  xml.writepar("depth", 99);
  xml.endbranch();
  presetcatalog.saveclip(&xml, "Pother");

  TestParams target("Pother");
  target.set(11, 22, 1, 33);
  target.loadpreset(0);
  EXPECT_EQ(target.defaultscalls, 1);
  EXPECT_EQ(target.depth, 99);
  EXPECT_EQ(target.freq, 64);
  EXPECT_EQ(target.enabled, 0);
  EXPECT_EQ(target.extra, 5);
}

TEST(Presets, ClipboardIsFullNamedPresetIsCompact) {
  resetcatalog();
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  PresetRoots roots;
  roots.set(0, dir);
  TestParams lfo("Plfofrequency");
  // Disabled, but with an extra of 12 instead of the default 5. The section is therefore left out
  // of a compact tree, and its value can be recognised in a full one.
  lfo.set(90, 40, 0, 12);

  lfo.storepreset(nullptr);
  std::string clip = clipfile(tmp);
  EXPECT_EQ(xpath(clip, "count(/Tessarovine-data/Plfo/EXTRA)"), "1");
  EXPECT_EQ(xpath(clip, "string(/Tessarovine-data/Plfo/EXTRA/par[@name='extra']/@value)"), "12");

  // A named preset keeps its full type; only the clipboard merges the LFO kinds.
  lfo.storepreset("Soft");
  std::string file = dir + "/Soft.Plfofrequency.xpt";
  ASSERT_TRUE(testsupport::fileexists(file));
  EXPECT_EQ(xpath(file, "count(/Tessarovine-data/Plfofrequency)"), "1");
  // The named preset drops the disabled section, so the 12 is not kept in the file.
  EXPECT_EQ(xpath(file, "count(/Tessarovine-data/Plfofrequency/EXTRA)"), "0");
  EXPECT_EQ(xpath(file, "string(/Tessarovine-data/Plfofrequency/par[@name='freq']/@value)"), "90");
}

TEST(Presets, NamedPresetRoundTrip) {
  resetcatalog();
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  PresetRoots roots;
  roots.set(0, dir);
  TestParams source("Pother");
  // Enabled on purpose: a compact file would otherwise lack the extra section, and the 6 would
  // come back as the default 5.
  source.set(3, 4, 1, 6);
  source.storepreset("Warm");
  // A file of another type in the same directory, which the scan must not list.
  testsupport::writefile(dir + "/Cold.Peffect.xpt", "x");

  TestParams target("Pother");
  target.scanpresetfiles();
  ASSERT_EQ(presetcatalog.getentries().size(), 1u);
  EXPECT_EQ(presetcatalog.getentries()[0].name, "Warm");

  target.loadpreset(2);  // no such entry
  EXPECT_EQ(target.defaultscalls, 0);
  target.loadpreset(1);
  EXPECT_TRUE(target.same(source));

  // Takes the same numbering from 1 as loadpreset and refers to the last scan.
  target.deletestored(1);
  EXPECT_FALSE(testsupport::fileexists(dir + "/Warm.Pother.xpt"));
}

TEST(Presets, PresetFileWithoutTheBranchChangesNothing) {
  resetcatalog();
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  PresetRoots roots;
  roots.set(0, dir);
  XMLtree xml;
  xml.beginbranch("ELSE");
  xml.writepar("freq", 1);
  xml.endbranch();
  // Stored through the catalog directly, so the file name promises "Pother" while the content
  // holds another branch. The scan lists it by name, and only the load finds out.
  presetcatalog.saveentry(&xml, "Pother", "stray");

  TestParams target("Pother");
  target.set(11, 22, 1, 33);
  target.scanpresetfiles();
  ASSERT_EQ(presetcatalog.getentries().size(), 1u);
  target.loadpreset(1);
  EXPECT_EQ(target.freq, 11);
  // The missing branch is noticed before the reset, just as with the clipboard.
  EXPECT_EQ(target.defaultscalls, 0);
}

TEST(PresetsArray, ElementPastesIntoAnotherElement) {
  resetcatalog();
  TempDir tmp;
  TestVoices source("Ptestvoices");
  source.value[2] = 77;
  source.detune[2] = 5;
  // The selection applies to the next operation only; storing puts element back to -1, which
  // stands for the whole object.
  source.selectelement(2);
  source.storepreset(nullptr);
  EXPECT_EQ(source.element, -1);
  // An element is stored under the type with "n" appended, so it cannot be taken for a whole
  // object.
  EXPECT_STREQ(presetcatalog.getcliptype(), "Ptestvoicesn");
  std::string clip = clipfile(tmp);
  EXPECT_EQ(xpath(clip, "string(/Tessarovine-data/Ptestvoicesn/par[@name='value']/@value)"), "77");
  // The values lie directly below the type branch. The clip does not record the index it came
  // from, which is what allows pasting into any other element.
  EXPECT_EQ(xpath(clip, "count(/Tessarovine-data/Ptestvoicesn/ITEM)"), "0");

  TestVoices target("Ptestvoices");
  target.scramble();
  TestVoices expected("Ptestvoices");
  expected.scramble();
  // Everything but element 4 must keep its scrambled value, so the comparison also catches a paste
  // that spills into its neighbours.
  expected.value[4] = 77;
  expected.detune[4] = 5;

  // Without an element selected the element clip does not match.
  EXPECT_EQ(target.clipboardmatches(), 0);
  target.loadpreset(0);
  // Unchanged by the refused paste: 54 is the scrambled value, 50 + 4.
  EXPECT_EQ(target.value[4], 54);

  target.selectelement(4);
  EXPECT_EQ(target.clipboardmatches(), 1);
  target.loadpreset(0);
  EXPECT_EQ(target.element, -1);
  EXPECT_TRUE(target.same(expected));
}

TEST(PresetsArray, WholeObjectAndElementDoNotMix) {
  resetcatalog();
  TestVoices source("Ptestvoices");
  source.scramble();
  source.storepreset(nullptr);
  EXPECT_STREQ(presetcatalog.getcliptype(), "Ptestvoices");

  TestVoices target("Ptestvoices");
  TestVoices untouched("Ptestvoices");
  // The reverse mismatch: an element is selected, but the clip holds a whole object, so the load
  // changes nothing.
  target.selectelement(1);
  target.loadpreset(0);
  EXPECT_TRUE(target.same(untouched));
  // Even a refused load ends the selection. The next load therefore works on the whole object and
  // matches the clip without another call to selectelement.
  EXPECT_EQ(target.element, -1);

  target.loadpreset(0);
  EXPECT_TRUE(target.same(source));

  // An array object has the one type field of the base.
  EXPECT_STREQ(static_cast<Presets &>(target).presettype, "Ptestvoices");
}

TEST(PresetsArray, ElementIsWholeObjectAgainAfterEveryOperation) {
  resetcatalog();
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  PresetRoots roots;
  roots.set(0, dir);
  TestVoices voices("Ptestvoices");
  // 0 finds the clipboard empty, 1 and 7 have no scanned entry, and -3 is no valid number. Each of
  // these failures must still end the selection.
  const int loads[] = {0, 1, 7, -3};  // empty clipboard, no entries
  for (int n : loads) {
    voices.selectelement(3);
    voices.loadpreset(n);
    EXPECT_EQ(voices.element, -1) << n;
  }
  voices.selectelement(3);
  voices.storepreset("Lead");
  EXPECT_EQ(voices.element, -1);
  // The file name carries the marked type, as the clip type does.
  EXPECT_TRUE(testsupport::fileexists(dir + "/Lead.Ptestvoicesn.xpt"));

  // A negative selection is the whole object.
  voices.selectelement(-5);
  voices.storepreset(nullptr);
  EXPECT_STREQ(presetcatalog.getcliptype(), "Ptestvoices");
}

TEST(PresetsArray, NamedElementPresetLoadsIntoAnotherElement) {
  resetcatalog();
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  PresetRoots roots;
  roots.set(0, dir);
  TestVoices source("Ptestvoices");
  source.value[1] = 101;
  source.selectelement(1);
  source.storepreset("Lead");

  // Scans for the marked type directly, since element presets are kept apart from those of whole
  // objects by that letter.
  presetcatalog.scandirs("Ptestvoicesn");
  ASSERT_EQ(presetcatalog.getentries().size(), 1u);
  TestVoices target("Ptestvoices");
  target.selectelement(3);
  target.loadpreset(1);
  // The preset came from element 1 but goes where the target's selection points. The target's own
  // element 1 keeps its default of 10 + 1 = 11.
  EXPECT_EQ(target.value[3], 101);
  EXPECT_EQ(target.value[1], 11);
  EXPECT_EQ(target.element, -1);
}

// A 29-character type plus the element mark once ran past its 30-byte buffer.
TEST(PresetsArray, RegressionLongTypeKeepsItsElementMark) {
  resetcatalog();
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  PresetRoots roots;
  roots.set(0, dir);
  const std::string type = "Pabcdefghijklmnopqrstuvwxyz01";
  // 29 characters and the terminator fill the 30-byte field exactly. The marked type is one longer
  // and has to be built in a larger buffer.
  ASSERT_EQ(type.size(), 29u);
  const std::string worktype = type + "n";

  TestVoices source(type.c_str());
  EXPECT_EQ(std::string(source.presettype), type);
  source.value[0] = 88;
  source.selectelement(0);
  source.storepreset(nullptr);
  // The mark must not be cut off: without it the element clip would pass for a whole object of
  // this type.
  EXPECT_EQ(std::string(presetcatalog.getcliptype()), worktype);
  std::string clip = clipfile(tmp);
  EXPECT_EQ(xpath(clip, "count(/Tessarovine-data/" + worktype + ")"), "1");

  TestVoices target(type.c_str());
  target.loadpreset(0);  // whole object: does not match the element clip
  // Still the default 10 + 0, as the paste was refused.
  EXPECT_EQ(target.value[0], 10);
  target.selectelement(2);
  target.loadpreset(0);
  EXPECT_EQ(target.value[2], 88);

  source.selectelement(0);
  source.storepreset("Long");
  // The full 30-character type has to reach the file name as well.
  EXPECT_TRUE(testsupport::fileexists(dir + "/Long." + worktype + ".xpt"));
}

// settypename once copied any length into the 30-byte field.
TEST(Presets, RegressionOverlongTypeNameIsCut) {
  const char *longtype = "Pthisnameismuchlongerthantwentyninecharacters";
  TestParams whole(longtype);
  TestVoices array(longtype);
  // The first 29 characters remain, leaving room for the terminator, for a plain object and an
  // array object alike.
  EXPECT_EQ(std::string(whole.presettype), std::string(longtype, 29));
  EXPECT_EQ(std::string(array.presettype), std::string(longtype, 29));
}

// An array object once kept a type field of its own, so the base's scan
// looked for files of an empty type and a stored preset never listed.
TEST(PresetsArray, RegressionStoredPresetOfAnArrayObjectScansAndLoads) {
  resetcatalog();
  TempDir tmp;
  std::string dir = makedir(tmp, "presets");
  PresetRoots roots;
  roots.set(0, dir);
  // Fixes the sequence of rand, so each run of the test starts from the same state.
  srand(5);
  FilterParams source(0, 64, 64);
  // The changes cover plain fields as well as a formant nested inside a vowel, so the check
  // reaches into the elements of the array object.
  source.category = 1;
  source.freq = 100;
  source.vowels[3].formants[2].freq = 17;
  source.sequence_size = 5;
  source.storepreset("Warm");
  // No element was selected, so the type in the file name has no mark.
  ASSERT_TRUE(testsupport::fileexists(dir + "/Warm.Pfilter.xpt"));

  FilterParams target(0, 64, 64);
  // Called on the object rather than the catalog, so the scan has to use the same type that
  // storepreset used for the file name.
  target.scanpresetfiles();
  ASSERT_EQ(presetcatalog.getentries().size(), 1u);
  EXPECT_EQ(presetcatalog.getentries()[0].name, "Warm");
  target.loadpreset(1);
  EXPECT_EQ(target.category, 1);
  EXPECT_EQ(target.freq, 100);
  EXPECT_EQ(target.vowels[3].formants[2].freq, 17);
  EXPECT_EQ(target.sequence_size, 5);
}

}  // namespace
