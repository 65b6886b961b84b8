// The effect slot: wet and dry mixing by use, its effect XML read back by xmllint, type changes,
// locking.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EffectTesting.h"
#include "core/XMLtree.h"
#include "core/globals.h"
#include "effects/EQ.h"
#include "effects/EffectMgr.h"
#include "support/AllocationCount.h"

namespace {

using namespace effecttesting;
using testsupport::shellquote;
using testsupport::TempDir;

// A format for the test and the denormal noise block of its size.
struct SlotFormat {
  // The member initialiser sets the format before the body runs, so the noise block is filled for
  // the new block size. The fixed seed makes that block repeatable; tests seed again before
  // drawing their own input.
  SlotFormat(int rate, int size) : format(rate, size) {
    srand(1);
    filldenormalkillbuf();
  }
  // The format lasts as long as this object. Slots declared after it in a test are destroyed
  // first, so they do not outlive the format they were built for.
  AudioFormat format;
};

// The effects of known output the mixing table uses, set up in a slot.
enum KnownEffect { PANNED, DELAYED, FLAT };

// Puts the slot into one of three states whose output can be written as a formula, so the mixing
// test can predict each sample without a reference file. The volume is left to the caller, who
// sets it afterwards.
void setupknown(EffectMgr &slot, KnownEffect kind) {
  if (kind == PANNED) {
    // An analog phaser without stages passes its input at the panning.
    slot.seteffecttype(PHASER);
    // Pairs of parameter number and value. Parameter 1 is the panning: 40 gives the left side
    // 40/127 and the right side 87/127.
    const int settings[][2] = {{14, 1}, {8, 0}, {7, 127}, {1, 40}, {10, 0}};
    for (const auto &s : settings) slot.setparameter(s[0], static_cast<unsigned char>(s[1]));
  } else if (kind == DELAYED) {
    // An echo of no delay, offset, mix, feedback or damping: twice the
    // panned input one sample later.
    slot.seteffecttype(ECHO);
    const int settings[][2] = {{2, 0}, {3, 64}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto &s : settings) slot.setparameter(s[0], static_cast<unsigned char>(s[1]));
  } else {
    slot.seteffecttype(EQUALISER);  // every band off: the input times the wet volume
  }
}

TEST(EffectMgr, EmptySlotsPassOrSilence) {
  for (const Format &f : FORMATS) {
    SlotFormat format(f.rate, f.size);
    srand(2);
    const std::vector<float> inl = noise(f.size), inr = noise(f.size);
    // Type 0 is the empty slot; 9 and 200 are numbers without an effect. All three must act alike.
    for (int type : {0, 9, 200}) {
      EffectMgr insertion(true, nullptr), system(false, nullptr);
      insertion.seteffecttype(type);
      system.seteffecttype(type);
      std::vector<float> l = inl, r = inr;
      insertion.process(l.data(), r.data());
      // The comparison is exact, so an empty insertion slot may not even add the denormal noise to
      // the signal.
      EXPECT_EQ(l, inl);
      EXPECT_EQ(r, inr);
      // The insertion slot left l and r unchanged, so they still hold noise here. The silence that
      // follows is therefore made by the system slot and is not just silent input passed on.
      system.process(l.data(), r.data());
      for (int i = 0; i < f.size; ++i) {
        ASSERT_EQ(l[i], 0.0f);
        ASSERT_EQ(r[i], 0.0f);
        ASSERT_EQ(system.wetleft[i], 0.0f);
        ASSERT_EQ(system.wetright[i], 0.0f);
      }
      // An unknown type is kept as given rather than turned into 0, which lets it be written back
      // to XML unchanged.
      EXPECT_EQ(system.gettype(), type);
      EXPECT_EQ(system.getreturnvolume(), 1.0f);
      EXPECT_EQ(system.getparameter(0), 0);
      EXPECT_EQ(system.getpreset(), 0);
      EXPECT_EQ(system.freqresponse(1000.0f), 0.0f);
      system.setparameter(0, 100);  // nothing to set, nothing to fail
      system.choosepreset(3);
    }
  }
}

// Predicts each output sample from the slot's mixing rule and compares, across use, effect, volume
// and the separate-wet switch. Three blocks are enough to catch state that is lost or repeated at
// a block boundary.
TEST(EffectMgr, MixesWetAndDryByUseEffectAndWetVolume) {
  for (const Format &f : FORMATS) {
    SlotFormat format(f.rate, f.size);
    srand(3);
    const int blocks = 3;
    const std::vector<float> inl = noise(blocks * f.size), inr = noise(blocks * f.size);
    for (bool insertion : {true, false}) {
      for (KnownEffect kind : {PANNED, DELAYED, FLAT}) {
        // The mixing rule changes where the wet volume reaches 0.5, which for a linear volume lies
        // between 63 and 64. The values cover both ends, both halves and the first step past that
        // point.
        for (int volume : {0, 20, 32, 64, 96, 127}) {
          for (bool separate : {false, true}) {
            EffectMgr slot(insertion, nullptr);
            setupknown(slot, kind);
            slot.setparameter(0, static_cast<unsigned char>(volume));
            slot.setseparatewet(separate);
            const double x = volume / 127.0;
            // In system use the volume does not scale the wet signal inside the slot, so this
            // stays 1 whatever the volume byte.
            double wetvolume = insertion ? x : 1.0;
            // The EQ follows an exponential curve instead of a linear one: 0.05 at volume 0 and 10
            // at 127.
            if (kind == FLAT && insertion) wetvolume = 10.0 * std::pow(0.005, 1.0 - x);
            double dry, wet;
            // In insertion use, dry stays full below one half while wet rises; above it wet stays
            // full while dry falls. Volume 32 (0.252) gives dry 1 and wet 0.504; volume 96 (0.756)
            // gives dry 0.488 and wet 1. System use has no dry part.
            if (!insertion) {
              dry = 0.0;
              wet = 2.0 * wetvolume;
            } else if (wetvolume < 0.5) {
              dry = 1.0;
              wet = 2.0 * wetvolume;
            } else {
              dry = 2.0 * (1.0 - wetvolume);
              wet = 1.0;
            }
            // For the echo in insertion use the wet gain is squared: volume 32 gives 0.504
            // squared, about 0.254. From one half upwards the gain is 1 and the square changes
            // nothing.
            if (insertion && kind == DELAYED) wet *= wet;

            // Kept outside the block loop because the first output sample of a block is the echo
            // of the last input sample of the block before. It starts at zero since the lines are
            // still empty.
            double previousl = 0.0, previousr = 0.0;  // the echo's last input
            for (int b = 0; b < blocks; ++b) {
              // Fresh copies for each block, because process overwrites its buffers and the
              // original input is needed for the prediction.
              std::vector<float> l(&inl[b * f.size], &inl[(b + 1) * f.size]);
              std::vector<float> r(&inr[b * f.size], &inr[(b + 1) * f.size]);
              slot.process(l.data(), r.data());
              for (int i = 0; i < f.size; ++i) {
                // What the effect saw: the input with the denormal noise.
                const double xl = inl[b * f.size + i] + double(denormalkillbuf[i]);
                const double xr = inr[b * f.size + i] + double(denormalkillbuf[i]);
                double effl, effr;
                if (kind == PANNED) {
                  effl = xl * 40 / 127.0;
                  effr = xr * 87 / 127.0;
                } else if (kind == DELAYED) {
                  // The pan of 64 enters as 64.5/127 on the left and the remaining 62.5/127 on the
                  // right, and the effect doubles both.
                  effl = 2.0 * previousl * 64.5 / 127.0;
                  effr = 2.0 * previousr * 62.5 / 127.0;
                } else {
                  effl = xl * wetvolume;
                  effr = xr * wetvolume;
                }
                // This must come after the prediction, which needs the input from one sample
                // earlier.
                previousl = xl;
                previousr = xr;
                const std::string label = std::string(insertion ? "insertion " : "system ") +
                                          std::to_string(kind) + " volume " +
                                          std::to_string(volume) + (separate ? " separate" : "");
                if (kind == FLAT) {
                  // The EQ's output is the whole signal, whatever the use and volume.
                  ASSERT_NEAR(l[i], effl, 1e-6) << label;
                  ASSERT_NEAR(r[i], effr, 1e-6) << label;
                } else if (insertion && separate) {
                  // With separate wet, the caller's buffers keep the dry part alone and the
                  // effect's share stays in the slot's own wet buffers. In system use the switch
                  // makes no difference, so those cases take the branch below.
                  ASSERT_NEAR(l[i], xl * dry, 1e-6) << label;
                  ASSERT_NEAR(r[i], xr * dry, 1e-6) << label;
                  ASSERT_NEAR(slot.wetleft[i], effl * wet, 1e-6) << label;
                  ASSERT_NEAR(slot.wetright[i], effr * wet, 1e-6) << label;
                } else {
                  ASSERT_NEAR(l[i], xl * dry + effl * wet, 1e-6) << label;
                  ASSERT_NEAR(r[i], xr * dry + effr * wet, 1e-6) << label;
                }
              }
            }
          }
        }
      }
    }
  }
}

// Checks that processing does not touch the heap once a slot is running, for the empty slot and
// each of the eight effects in both uses.
TEST(EffectMgr, FullSlotBlocksAllocateNothing) {
  SlotFormat format(44100, 256);
  srand(4);
  const std::vector<float> inl = noise(256), inr = noise(256);
  for (bool insertion : {true, false}) {
    for (int type = 0; type <= 8; ++type) {
      EffectMgr slot(insertion, nullptr);
      slot.seteffecttype(type);
      std::vector<float> l = inl, r = inr;
      // One block runs before counting starts, so anything set up on first use is left out of the
      // count.
      slot.process(l.data(), r.data());
      if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation counter here";
      for (int b = 0; b < 8; ++b) {
        l = inl;  // same size: no allocation
        r = inr;
        slot.process(l.data(), r.data());
      }
      EXPECT_EQ(testsupport::stopallocationcount(), 0) << typename_(type);
    }
  }
}

// The slot written as branch "EFFECT" of a new tree, in a file.
std::string savetofile(EffectMgr &slot, const TempDir &dir, const std::string &name) {
  XMLtree xml;
  xml.beginbranch("EFFECT");
  slot.writeXML(&xml);
  xml.endbranch();
  // The returned text belongs to the caller and is released with free, which also accepts null.
  char *text = xml.writeXMLstring();
  // EXPECT is needed here because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns a string. After a null, an empty file is written and the
  // path is still returned.
  EXPECT_NE(text, nullptr);
  const std::string path = dir.file(name);
  EXPECT_TRUE(testsupport::writefile(path, text ? text : ""));
  free(text);
  return path;
}

// Builds the same document as savetofile but in memory, which is enough for comparing two saves or
// loading one again. A null text becomes an empty string.
std::string savetostring(EffectMgr &slot) {
  XMLtree xml;
  xml.beginbranch("EFFECT");
  slot.writeXML(&xml);
  xml.endbranch();
  char *text = xml.writeXMLstring();
  const std::string s = text ? text : "";
  free(text);
  return s;
}

// One XPath value of a file, without xmllint's closing line break.
std::string xpath(const std::string &file, const std::string &expr) {
  // Both arguments are quoted because XPath expressions contain brackets and quotes that the shell
  // would otherwise interpret.
  const testsupport::CommandResult r =
      testsupport::run("xmllint --xpath " + shellquote(expr) + " " + shellquote(file));
  EXPECT_EQ(r.status, 0) << "xmllint failed on " << expr;
  std::string out = r.output;
  // Just one line break is removed, so any other white space in the value stays visible to the
  // comparison.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Loads text whose root holds the given elements under "EFFECT", and enters it.
void loadbranch(XMLtree &xml, const std::string &elements) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><EFFECT>" + elements +
      "</EFFECT></Tessarovine-data>\n";
  // A failed ASSERT leaves this helper but not the calling test, which runs on and reports its own
  // failures as well. On success the tree stands inside "EFFECT", where readXML expects it.
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("EFFECT"), 1);
}

TEST(EffectMgr, WritesTypePresetAndOnlyTheNonZeroParameters) {
  // Without xmllint the test fails instead of skipping, so a missing tool cannot pass for a
  // checked format.
  ASSERT_EQ(testsupport::run("xmllint --version 2>/dev/null").status, 0) << "xmllint is missing";
  SlotFormat format(44100, 256);
  TempDir dir;
  EffectMgr slot(true, nullptr);
  slot.seteffecttype(REVERB);
  slot.choosepresetnolock(3);
  const std::string f = savetofile(slot, dir, "reverb.xml");
  const std::string e = "/Tessarovine-data/EFFECT";
  // The three children are the type, the preset and the parameter branch.
  EXPECT_EQ(xpath(f, "count(" + e + "/*)"), "3");
  EXPECT_EQ(xpath(f, "string(" + e + "/par[1]/@name)"), "type");
  EXPECT_EQ(xpath(f, "string(" + e + "/par[@name='type']/@value)"), "1");
  EXPECT_EQ(xpath(f, "string(" + e + "/par[2]/@name)"), "preset");
  EXPECT_EQ(xpath(f, "string(" + e + "/par[@name='preset']/@value)"), "3");
  // Preset 3 halved for insertion: 45, 64, 51, 10, (0), -, -, 127, 21, 78, 1, 64, 20.
  const std::string p = e + "/EFFECT_PARAMETERS";
  // Ids start at 0 and have gaps where a parameter is zero, so a reader has to go by the id and
  // not by the position of the element.
  EXPECT_EQ(xpath(f, "string(" + p + "/par_no[1]/@id)"), "0");
  EXPECT_EQ(xpath(f, "count(" + p + "/par_no)"), "10");
  EXPECT_EQ(xpath(f, "count(" + p + "/par_no/*)"), "10");
  // The two arrays run in parallel: parameter ids[k] must be stored with values[k].
  const int ids[] = {0, 1, 2, 3, 7, 8, 9, 10, 11, 12};
  const int values[] = {45, 64, 51, 10, 127, 21, 78, 1, 64, 20};
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(xpath(f, "string(" + p + "/par_no[@id='" + std::to_string(ids[k]) +
                           "']/par[@name='par']/@value)"),
              std::to_string(values[k]))
        << ids[k];
  // Parameter 4 is zero in this preset and so must have no element at all.
  EXPECT_EQ(xpath(f, "count(" + p + "/par_no[@id='4'])"), "0");
  EXPECT_EQ(xpath(f, "count(//FILTER)"), "0");

  // A slot without an effect, or with an unknown type, writes its type alone.
  for (int type : {0, 9}) {
    EffectMgr empty(false, nullptr);
    empty.seteffecttype(type);
    const std::string g = savetofile(empty, dir, "empty.xml");
    EXPECT_EQ(xpath(g, "count(" + e + "/*)"), "1");
    EXPECT_EQ(xpath(g, "string(" + e + "/par[@name='type']/@value)"), std::to_string(type));
  }
}

TEST(EffectMgr, DynamicFilterWritesItsFilterInsideTheParameters) {
  SlotFormat format(44100, 256);
  TempDir dir;
  EffectMgr slot(false, nullptr);
  slot.seteffecttype(DYNAMICFILTER);
  // All parameters 0: no "par_no" at all, the filter still there.
  for (int n = 0; n < 128; ++n) slot.setparameternolock(n, 0);
  const std::string f = savetofile(slot, dir, "dynfilter.xml");
  const std::string p = "/Tessarovine-data/EFFECT/EFFECT_PARAMETERS";
  EXPECT_EQ(xpath(f, "count(" + p + "/par_no)"), "0");
  EXPECT_EQ(xpath(f, "count(" + p + "/FILTER)"), "1");
  // The filter has to lie inside the parameter branch and not beside it, since that is where it is
  // looked for on reading.
  EXPECT_EQ(xpath(f, "count(/Tessarovine-data/EFFECT/FILTER)"), "0");
  // These are preset 0's filter values. Setting the effect's parameters to zero must not touch the
  // filter's own settings.
  EXPECT_EQ(xpath(f, "string(" + p + "/FILTER/par[@name='freq']/@value)"), "45");
  EXPECT_EQ(xpath(f, "string(" + p + "/FILTER/par[@name='stages']/@value)"), "1");
}

// Renders a few blocks of seeded noise through a slot.
std::vector<float> render(EffectMgr &slot, int size) {
  // Seeding inside the function gives each call the same noise, so the outputs of two slots can be
  // compared directly, in whichever order they are rendered.
  srand(5);
  std::vector<float> out;
  for (int b = 0; b < 6; ++b) {
    std::vector<float> l = noise(size), r = noise(size);
    slot.process(l.data(), r.data());
    // Left and right blocks alternate in one vector. That is enough for an equality check over
    // both sides.
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Saves a changed slot, loads it into a new one and compares type, preset, parameters, the text of
// a second save and finally the sound, for the eight effects in both uses and at each format.
TEST(EffectMgr, RoundTripRestoresEveryEffect) {
  for (const Format &f : FORMATS) {
    SlotFormat format(f.rate, f.size);
    for (bool insertion : {true, false}) {
      for (int type = 1; type <= 8; ++type) {
        EffectMgr original(insertion, nullptr);
        original.seteffecttype(type);
        // A preset other than 0 is chosen, because a new slot already starts from preset 0 and a
        // reader that ignored the saved number would go unnoticed.
        original.choosepresetnolock(type == REVERB ? 2 : 1);
        // Moves a parameter by hand as well, so the saved parameters themselves are tested and not
        // just the preset number.
        original.setparameternolock(1, 50);
        if (type == EQUALISER) {
          // A band switched on filters at 1000 Hz until its frequency is set;
          // the stored byte (64, 600 Hz) is what a reader sets.
          original.setparameternolock(EQ::bandparameter(1), 3);
          original.setparameternolock(EQ::bandparameter(1) + 1, 70);
        } else {
          original.setparameternolock(3, 9);
        }
        const std::string text = savetostring(original);

        EffectMgr loaded(insertion, nullptr);
        XMLtree xml;
        ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
        ASSERT_EQ(xml.enterbranch("EFFECT"), 1);
        loaded.readXML(&xml);
        EXPECT_EQ(loaded.gettype(), type);
        EXPECT_EQ(loaded.getpreset(), original.getpreset());
        for (int n = 0; n < 128; ++n)
          ASSERT_EQ(loaded.getparameter(n), original.getparameter(n)) << typename_(type) << n;
        // A second save must give the same text, which also covers settings that getparameter does
        // not show, such as the dynamic filter's branch.
        EXPECT_EQ(savetostring(loaded), text);
        EXPECT_EQ(loaded.getreturnvolume(), original.getreturnvolume());
        // Clears what setting up the original may have left in its state, so the comparison below
        // is about settings alone.
        original.reset();
        EXPECT_EQ(render(loaded, f.size), render(original, f.size))
            << typename_(type) << (insertion ? " insertion" : " system") << " at " << f.rate;
      }
    }
  }
}

// A file leaves out parameters that are zero, so reading must set the missing ones to zero instead
// of keeping the preset's values. The zeros pass through the effect's own setter, whose limits can
// store another value.
TEST(EffectMgr, ReadingSetsAbsentParametersToZeroThroughTheEffect) {
  SlotFormat format(11025, 256);
  EffectMgr slot(true, nullptr);
  XMLtree xml;
  loadbranch(xml,
             "<par name=\"type\" value=\"1\"/><par name=\"preset\" value=\"7\"/>"
             "<EFFECT_PARAMETERS><par_no id=\"0\"><par name=\"par\" value=\"99\"/></par_no>"
             "<par_no id=\"12\"><par name=\"par\" value=\"300\"/></par_no></EFFECT_PARAMETERS>");
  slot.readXML(&xml);
  EXPECT_EQ(slot.gettype(), 1);
  // The preset number is taken from the file, yet it does not bring its parameters with it: the
  // values below come from the branch and the zeros.
  EXPECT_EQ(slot.getpreset(), 7);
  EXPECT_EQ(slot.getparameter(0), 99);
  EXPECT_EQ(slot.getparameter(12), 127);  // read within 0..127
  EXPECT_EQ(slot.getparameter(2), 0);
  EXPECT_EQ(slot.getparameter(11), 64);  // room size 0 is stored as 64
  EXPECT_EQ(slot.getparameter(9), 64);   // and damping below 64 as 64
  EXPECT_EQ(slot.getparameter(7), 0);
}

TEST(EffectMgr, ReadingTheFilterBranchReachesTheDynamicFilter) {
  SlotFormat format(44100, 64);
  EffectMgr slot(true, nullptr);
  XMLtree xml;
  loadbranch(xml,
             "<par name=\"type\" value=\"8\"/><EFFECT_PARAMETERS>"
             "<FILTER><par name=\"category\" value=\"2\"/><par name=\"freq\" value=\"100\"/>"
             "</FILTER></EFFECT_PARAMETERS>");
  // The branch gives two filter fields and no parameters. The fields not given must keep preset
  // 0's values, unlike effect parameters, which become zero when absent.
  slot.readXML(&xml);
  TempDir dir;
  const std::string f = savetofile(slot, dir, "read.xml");
  const std::string p = "/Tessarovine-data/EFFECT/EFFECT_PARAMETERS/FILTER";
  EXPECT_EQ(xpath(f, "string(" + p + "/par[@name='category']/@value)"), "2");
  EXPECT_EQ(xpath(f, "string(" + p + "/par[@name='freq']/@value)"), "100");
  EXPECT_EQ(xpath(f, "string(" + p + "/par[@name='stages']/@value)"), "1");  // preset 0's
  // No effect parameter was in the branch, so all were set to zero and none is written again.
  EXPECT_EQ(xpath(f, "count(/Tessarovine-data/EFFECT/EFFECT_PARAMETERS/par_no)"), "0");
}

TEST(EffectMgr, BranchWithoutParametersKeepsThemAndSetsThePreset) {
  SlotFormat format(48000, 64);
  // A new type: the parameters of its preset 0.
  EffectMgr slot(true, nullptr);
  XMLtree xml;
  loadbranch(xml, "<par name=\"type\" value=\"3\"/><par name=\"preset\" value=\"5\"/>");
  slot.readXML(&xml);
  // A second slot of the same type supplies the expected values, so the test holds no copy of the
  // preset table.
  EffectMgr preset0(true, nullptr);
  preset0.seteffecttype(3);
  // The slot reports number 5 while holding the parameters of preset 0, since the number is stored
  // without loading that preset.
  EXPECT_EQ(slot.getpreset(), 5);
  for (int n = 0; n < 128; ++n) EXPECT_EQ(slot.getparameter(n), preset0.getparameter(n)) << n;
  // The same type: the parameters as they were.
  slot.setparameternolock(6, 77);
  XMLtree again;
  // With neither preset nor parameters in the branch, reading must leave both alone: the 77 and
  // the 5 from before.
  loadbranch(again, "<par name=\"type\" value=\"3\"/>");
  slot.readXML(&again);
  EXPECT_EQ(slot.getparameter(6), 77);
  EXPECT_EQ(slot.getpreset(), 5);
}

TEST(EffectMgr, SameTypeAgainResetsAndKeepsTheParameters) {
  SlotFormat format(44100, 256);
  EffectMgr slot(false, nullptr);
  slot.seteffecttype(ECHO);
  slot.choosepresetnolock(4);
  slot.setparameternolock(5, 100);
  // A snapshot of all parameters before the type is set again, to tell a plain reset from a return
  // to preset 0.
  std::vector<int> before;
  for (int n = 0; n < 128; ++n) before.push_back(slot.getparameter(n));
  render(slot, 256);  // the lines now hold echoes
  slot.seteffecttype(ECHO);
  for (int n = 0; n < 128; ++n) EXPECT_EQ(slot.getparameter(n), before[n]) << n;
  EXPECT_EQ(slot.getpreset(), 4);
  float peak = 0.0f;
  // 400 blocks of 256 samples are about 2.3 s at 44100 Hz, longer than the echo's two-second line,
  // so anything left in it would have come out by the end.
  for (int b = 0; b < 400; ++b) {
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    slot.process(l.data(), r.data());
    for (int i = 0; i < 256; ++i)
      peak = std::fmax(peak, std::fmax(std::fabs(l[i]), std::fabs(r[i])));
  }
  // The limit is tiny but not zero, because the slot mixes denormal noise into its input.
  EXPECT_LT(peak, 1e-12f);
}

TEST(EffectMgr, FrequencyResponseIsTheEQsAlone) {
  SlotFormat format(44100, 256);
  EffectMgr slot(true, nullptr);
  slot.seteffecttype(EQUALISER);
  // The default volume of 67 gives a gain of about 0.818, or -1.74 dB, with the bands off.
  EXPECT_NEAR(slot.freqresponse(500.0f), 20.0 * std::log10(10.0 * std::pow(0.005, 60 / 127.0)),
              1e-4);
  slot.seteffecttype(REVERB);
  // After the type change the slot must answer 0 and no longer report the equaliser it held
  // before.
  EXPECT_EQ(slot.freqresponse(500.0f), 0.0f);
  slot.setdefaults();
  EXPECT_EQ(slot.gettype(), 0);
}

TEST(EffectMgr, SlotWithoutAMutexNeverLocks) {
  // The PAD set's slots have no engine lock: their locking calls once
  // dereferenced the null pointer.
  SlotFormat format(44100, 256);
  EffectMgr slot(true, nullptr);
  slot.seteffecttype(CHORUS);
  slot.setparameter(6, 33);
  slot.choosepreset(2);
  EXPECT_EQ(slot.getpreset(), 2);
  // Choosing a preset replaced the parameters, so setting the value again shows that the setter
  // still works after it.
  slot.setparameter(6, 33);
  EXPECT_EQ(slot.getparameter(6), 33);
}

TEST(EffectMgr, ReadingUnderTheEngineLockTakesItNot) {
  // Bank loads and the setup load read slots while holding the lock, which
  // is not recursive: a reader that set parameters through the locking
  // setter would deadlock. An error-checking mutex shows it: a second lock
  // fails and the following unlock releases the caller's hold.
  SlotFormat format(44100, 256);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With this type, locking again from the same thread returns an error instead of hanging, and
  // unlocking a mutex the thread does not hold fails too. The final unlock therefore returns 0
  // only if the hold was kept throughout.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &attr);
  // The attributes are needed only for creating the mutex and may go before it is used.
  pthread_mutexattr_destroy(&attr);

  EffectMgr slot(false, &mutex);
  ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
  XMLtree xml;
  loadbranch(xml,
             "<par name=\"type\" value=\"5\"/><EFFECT_PARAMETERS>"
             "<par_no id=\"6\"><par name=\"par\" value=\"90\"/></par_no></EFFECT_PARAMETERS>");
  slot.readXML(&xml);
  // These calls form the remaining set that a holder of the lock may use; setparameter and
  // choosepreset are left out because they take the lock themselves.
  slot.setparameternolock(7, 10);
  slot.choosepresetnolock(1);
  slot.reset();
  slot.seteffecttype(2);
  // Still ours.
  EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
  pthread_mutex_destroy(&mutex);
}

// Carries the task to the second thread and its result back. It lives on the test's stack, so the
// thread must be joined before it goes out of scope.
struct LockProbe {
  EffectMgr *slot;
  bool preset;
  // Atomic because the test reads it while the other thread may be writing it.
  std::atomic<bool> done{false};
};

// Makes one locking call, chosen by preset, and raises done once that call has returned. While the
// lock is held elsewhere, done must therefore stay false.
void *lockprobe(void *arg) {
  LockProbe *p = static_cast<LockProbe *>(arg);
  if (p->preset)
    p->slot->choosepreset(2);
  else
    p->slot->setparameter(6, 99);
  p->done = true;
  return nullptr;
}

TEST(EffectMgr, SetParameterAndChoosePresetWaitForTheEngineLock) {
  SlotFormat format(44100, 256);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, nullptr);
  EffectMgr slot(true, &mutex);
  slot.seteffecttype(PHASER);
  for (bool preset : {false, true}) {
    LockProbe probe;
    probe.slot = &slot;
    probe.preset = preset;
    // Taken before the thread is created, so the thread cannot reach the slot while the mutex is
    // free.
    ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, lockprobe, &probe), 0);
    // Gives the thread a tenth of a second to reach the lock. A slot that waits passes however
    // late the thread starts.
    usleep(100000);
    EXPECT_FALSE(probe.done) << (preset ? "choosepreset" : "setparameter") << " ran unlocked";
    // Must come before the join: the thread is waiting for this mutex, and joining first would
    // block both for good.
    pthread_mutex_unlock(&mutex);
    pthread_join(thread, nullptr);
    // The join has ended the thread, so done now proves that the call went through once the lock
    // was free.
    EXPECT_TRUE(probe.done);
  }
  // The second pass chose preset 2, so the delayed call also had its effect.
  EXPECT_EQ(slot.getpreset(), 2);
  pthread_mutex_destroy(&mutex);
}

}  // namespace
