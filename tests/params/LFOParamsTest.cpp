// LFO settings: construction defaults, the block clock, and the nine XML keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/XMLtree.h"
#include "params/LFOParams.h"
#include "support/TestSupport.h"

namespace {

// Checks that LFOParams keeps its constructor arguments as defaults, restarts the shared block
// clock on construction, and writes and reads its settings as XML. Args carries one set of
// constructor arguments, so make can build from it and expectdefaults can compare against the same
// values, both after construction and after setdefaults. readfrom wraps bare elements in a
// document to test clamping and missing keys. LFOParams::clock is static, so each LFO built in any
// test sets it back to 0.
struct Args {
  int freq, intensity, startphase, type, randomness, delay, continous, kind;
};

// The caller owns the result and must delete it.
LFOParams *make(const Args &a) {
  return new LFOParams(a.freq, a.intensity, a.startphase, a.type, a.randomness, a.delay,
                       a.continous, a.kind);
}

void expectdefaults(const LFOParams &lfo, const Args &a) {
  // The rate setting is a real ratio: 80/127, never the integer quotient 0.
  EXPECT_EQ(lfo.Pfreq, static_cast<float>(a.freq / 127.0));
  EXPECT_EQ(lfo.Pintensity, a.intensity);
  EXPECT_EQ(lfo.Pstartphase, a.startphase);
  EXPECT_EQ(lfo.PLFOtype, a.type);
  EXPECT_EQ(lfo.Prandomness, a.randomness);
  EXPECT_EQ(lfo.Pdelay, a.delay);
  EXPECT_EQ(lfo.Pcontinous, a.continous);
  // Rate randomness and stretch are not constructor arguments; they start at fixed values whatever
  // the kind.
  EXPECT_EQ(lfo.Pfreqrand, 0);
  EXPECT_EQ(lfo.Pstretch, 64);
  EXPECT_EQ(lfo.kind, a.kind);
}

TEST(LFOParams, ConstructionByKind) {
  // The kind, last in each row, decides the preset type, so LFOs for different uses do not take
  // each other's presets. The later rows use values at the ends of the ranges to catch swapped
  // arguments.
  const struct {
    Args args;
    const char *type;
  } cases[] = {
      {{70, 0, 64, 0, 0, 0, 0, 0}, "Plfofrequency"},  {{80, 0, 64, 0, 0, 0, 0, 1}, "Plfoamplitude"},
      {{80, 0, 64, 0, 0, 0, 0, 2}, "Plfofilter"},     {{127, 99, 0, 6, 33, 127, 1, 3}, ""},
      {{0, 127, 127, 5, 127, 1, 1, 2}, "Plfofilter"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    LFOParams *lfo = make(c.args);
    EXPECT_STREQ(lfo->presettype, c.type);
    expectdefaults(*lfo, c.args);
    delete lfo;
  }
  LFOParams amp(80, 0, 64, 0, 0, 0, 0, 1);
  EXPECT_NEAR(amp.Pfreq, 0.6299213, 1e-6);
}

TEST(LFOParams, FreqIsTheByteOver127) {
  for (int b = 0; b <= 127; ++b) {
    LFOParams lfo(b, 0, 64, 0, 0, 0, 0, 0);
    // This side divides in float and may differ in the last bit, so the check allows a few float
    // steps. Only the top byte, below, must be exact.
    EXPECT_FLOAT_EQ(lfo.Pfreq, static_cast<float>(b) / 127.0f) << b;
  }
  LFOParams top(127, 0, 64, 0, 0, 0, 0, 0);
  EXPECT_EQ(top.Pfreq, 1.0f);
}

TEST(LFOParams, EveryConstructionRestartsTheClock) {
  for (int kind : {0, 1, 2, 3}) {
    // A value other than 0, so that a constructor which left the clock alone would fail.
    LFOParams::clock = 12345;
    LFOParams lfo(64, 10, 0, 0, 0, 0, 1, kind);
    EXPECT_EQ(LFOParams::clock, 0) << kind;
    LFOParams::clock += 7;
    lfo.setdefaults();  // only construction resets it
    EXPECT_EQ(LFOParams::clock, 7);
  }
}

// The keys in order as xmllint prints them; the same in a compact tree and not.
TEST(LFOParams, WritesNineKeys) {
  testsupport::TempDir dir;
  LFOParams lfo(80, 20, 30, 4, 50, 60, 1, 1);
  // Set by hand, as the constructor takes neither. Every key then has its own value, and two keys
  // written in swapped order or from the wrong field would show.
  lfo.Pfreqrand = 70;
  lfo.Pstretch = 90;
  for (bool compact : {true, false}) {
    XMLtree xml;
    xml.compact = compact;
    xml.beginbranch("LFO");
    lfo.writeXML(&xml);
    xml.endbranch();
    char *text = xml.writeXMLstring();
    ASSERT_NE(text, nullptr);
    const std::string f = dir.file("lfo.xml");
    ASSERT_TRUE(testsupport::writefile(f, text));
    // writeXMLstring hands its buffer to the caller, and the file already has its own copy of the
    // text.
    free(text);
    const testsupport::CommandResult r =
        testsupport::run("xmllint --xpath /Tessarovine-data/LFO/* " + testsupport::shellquote(f));
    EXPECT_EQ(r.status, 0);
    // Only freq is a par_real: 80/127 printed to six decimals. The other numbers are whole bytes,
    // and the flag is written as yes or no.
    EXPECT_EQ(r.output,
              "<par_real name=\"freq\" value=\"0.629921\"/>\n"
              "<par name=\"intensity\" value=\"20\"/>\n"
              "<par name=\"start_phase\" value=\"30\"/>\n"
              "<par name=\"lfo_type\" value=\"4\"/>\n"
              "<par name=\"randomness_amplitude\" value=\"50\"/>\n"
              "<par name=\"randomness_frequency\" value=\"70\"/>\n"
              "<par name=\"delay\" value=\"60\"/>\n"
              "<par name=\"stretch\" value=\"90\"/>\n"
              "<par_bool name=\"continous\" value=\"yes\"/>\n")
        << "compact " << compact;
  }
}

void readfrom(LFOParams &lfo, const std::string &elements) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tessarovine-data><LFO>" +
                           elements + "</LFO></Tessarovine-data>\n";
  XMLtree xml;
  // A failure here leaves only this helper, so the test carries on with the LFO unread and fails
  // at its own checks.
  ASSERT_EQ(xml.loadXMLstring(text.c_str()), 1);
  ASSERT_EQ(xml.enterbranch("LFO"), 1);
  lfo.readXML(&xml);
  xml.exitbranch();
}

TEST(LFOParams, ReadClampsAndKeepsMissing) {
  // The rate is kept as a ratio, so it is limited to 0..1 and not to 0..127 like the bytes. The
  // starting 80/127 differs from all three results.
  const struct {
    const char *value;
    float freq;
  } freqs[] = {{"1.5", 1.0f}, {"-0.2", 0.0f}, {"0.25", 0.25f}};
  for (const auto &c : freqs) {
    LFOParams lfo(80, 0, 64, 0, 0, 0, 0, 1);
    readfrom(lfo, std::string("<par_real name=\"freq\" value=\"") + c.value + "\"/>");
    EXPECT_EQ(lfo.Pfreq, c.freq) << c.value;
    EXPECT_EQ(lfo.Pintensity, 0);  // missing: kept
  }

  // 5 and 9 are unusual defaults on purpose: delay and freq are missing from the document and must
  // keep their values, while intensity is overwritten and must come back to 5 at the end.
  LFOParams lfo(80, 5, 64, 0, 0, 9, 0, 1);
  readfrom(lfo,
           "<par name=\"intensity\" value=\"200\"/>"
           "<par name=\"start_phase\" value=\"-3\"/>"
           "<par name=\"lfo_type\" value=\"6\"/>"
           "<par name=\"randomness_amplitude\" value=\"127\"/>"
           "<par name=\"randomness_frequency\" value=\"45\"/>"
           "<par name=\"stretch\" value=\"0\"/>"
           "<par_bool name=\"continous\" value=\"yes\"/>");
  EXPECT_EQ(lfo.Pfreq, static_cast<float>(80 / 127.0));
  EXPECT_EQ(lfo.Pintensity, 127);
  EXPECT_EQ(lfo.Pstartphase, 0);
  EXPECT_EQ(lfo.PLFOtype, 6);
  EXPECT_EQ(lfo.Prandomness, 127);
  EXPECT_EQ(lfo.Pfreqrand, 45);
  EXPECT_EQ(lfo.Pdelay, 9);
  EXPECT_EQ(lfo.Pstretch, 0);
  EXPECT_EQ(lfo.Pcontinous, 1);

  // setdefaults drops what was read, the rate randomness and stretch included.
  lfo.setdefaults();
  // The arguments given at construction return, not those last read, with rate randomness at 0 and
  // stretch at 64 again.
  expectdefaults(lfo, {80, 5, 64, 0, 0, 9, 0, 1});
}

}  // namespace
