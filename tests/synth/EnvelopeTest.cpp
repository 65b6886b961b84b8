// The running envelope: value mappings, segment lengths, sustain and forced release, odd point
// lists.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SynthTesting.h"
#include "params/EnvelopeParams.h"
#include "support/TestSupport.h"
#include "synth/Envelope.h"

namespace {

using synthtesting::Engine;
using synthtesting::formats;

// A free-mode list of the given kind; every other point value and duration as given.
void freelist(EnvelopeParams &p, int kind, int points, int sustain, std::vector<int> vals,
              std::vector<int> dts) {
  p.kind = kind;
  p.Pfreemode = 1;
  p.Penvpoints = static_cast<uint8_t>(points);
  p.Penvsustain = static_cast<uint8_t>(sustain);
  for (int i = 0; i < MAX_ENVELOPE_POINTS; ++i) {
    p.Penvval[i] = static_cast<uint8_t>(i < static_cast<int>(vals.size()) ? vals[i] : 64);
    p.Penvdt[i] = static_cast<uint8_t>(i < static_cast<int>(dts.size()) ? dts[i] : 40);
  }
}

// Seconds of a duration code: (2^(12 c / 127) - 1) * 10 ms.
double segmentseconds(int code) {
  return (std::pow(2.0, 12.0 * code / 127.0) - 1.0) / 100.0;
}

TEST(Envelope, ValueMappingByKind) {
  Engine engine(44100, 256);
  const struct {
    int kind, linear, v;
    double expected;
  } cases[] = {
      // Amplitude kinds: linear 0..1, or dB -40..0.
      {1, 1, 0, 0.0},
      {2, 1, 127, 1.0},
      {2, 1, 100, 100.0 / 127.0},
      {2, 0, 0, -40.0},
      {1, 0, 127, 0.0},
      {2, 0, 64, -40.0 * 63.0 / 127.0},
      // Cents: (2^(6 |v - 64| / 64) - 1) * 100, negative below 64.
      {3, 0, 0, -6300.0},
      {3, 0, 32, -700.0},
      {3, 0, 64, 0.0},
      {3, 0, 96, 700.0},
      {3, 0, 127, 5897.336430},
      {3, 1, 96, 700.0},  // the linear switch is for amplitudes only
      // Filter octaves and bandwidth.
      {4, 0, 0, -6.0},
      {4, 0, 96, 3.0},
      {4, 0, 127, 5.90625},
      {5, 0, 0, -10.0},
      {5, 0, 32, -5.0},
      {5, 0, 127, 9.84375},
      // Unknown kinds read like linear amplitudes.
      {0, 0, 127, 1.0},
      {6, 0, 64, 64.0 / 127.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " linear " << c.linear << " v " << c.v);
    EnvelopeParams p(0, 0);
    freelist(p, c.kind, 3, 0, {c.v, 64, 64}, {0, 40, 40});
    p.Plinearenvelope = static_cast<uint8_t>(c.linear);
    Envelope env(&p, 440.0f);
    EXPECT_NEAR(env.nextvalue(), c.expected, 2e-7 * (1.0 + std::fabs(c.expected)));
  }
}

// The segment ending at point 1 lasts ceil(seconds * rate / block) blocks,
// one block when it is not longer than a block; its last block is the first
// to return the end value.
TEST(Envelope, SegmentLengthInBlocks) {
  const int codes[] = {0, 5, 20, 41, 60, 83};
  for (const auto &f : formats) {
    Engine engine(f.rate, f.buffer);
    for (int code : codes) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " code " << code);
      const double blocks = segmentseconds(code) * f.rate / f.buffer;
      int expected = 1;
      if (blocks > 1.0) {
        ASSERT_GT(std::fabs(blocks - std::round(blocks)), 0.01) << "choose another code";
        expected = static_cast<int>(std::ceil(blocks));
      }
      EnvelopeParams p(0, 0);
      freelist(p, 2, 3, 0, {0, 127, 0}, {0, code, 0});
      p.Plinearenvelope = 1;
      Envelope env(&p, 440.0f);
      EXPECT_EQ(env.nextvalue(), 0.0f);  // the start value, once
      int k = 1;
      while (env.nextvalue() != 1.0f && k < 100000) ++k;
      EXPECT_EQ(k, expected);
    }
  }
}

TEST(Envelope, DbAttackLinearInAmplitudeThenDecayLinearInDb) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Engine engine(f.rate, f.buffer);
    EnvelopeParams p(0, 1);
    p.initamplitude(70, 75, 40, 60);
    Envelope env(&p, 440.0f);
    const double attackblocks = segmentseconds(70) * f.rate / f.buffer;
    const int attack = static_cast<int>(std::ceil(attackblocks));
    std::vector<double> a;
    for (int k = 0; k < attack; ++k) a.push_back(env.nextamplitude());
    // From 10^(-40/20) = 0.01 up in equal steps of amplitude; the last block
    // of the segment returns its end value.
    EXPECT_NEAR(a[0], 0.01, 1e-9);
    const double step = 0.99 / attackblocks;
    for (int k = 1; k + 1 < attack; ++k) EXPECT_NEAR(a[k] - a[k - 1], step, 1e-5) << k;
    EXPECT_EQ(a[attack - 1], 1.0);

    // The decay to the sustain value 40 moves in equal steps of dB.
    const double decayblocks = segmentseconds(75) * f.rate / f.buffer;
    const double sustaindb = -40.0 * (1.0 - 40.0 / 127.0);
    std::vector<double> db;
    for (int k = 0; k < static_cast<int>(decayblocks); ++k)
      db.push_back(20.0 * std::log10(env.nextamplitude()));
    EXPECT_NEAR(db[0], 0.0, 1e-5);
    for (size_t k = 1; k < db.size(); ++k)
      EXPECT_NEAR(db[k] - db[k - 1], sustaindb / decayblocks, 1e-4) << k;
    for (int k = 0; k < 50; ++k) env.nextamplitude();
    EXPECT_NEAR(env.nextamplitude(), std::pow(10.0, sustaindb / 20.0), 1e-6);  // held
  }
}

// With forced release, a release in the attack glides in a straight line
// from the value reached to the point after the sustain point, in the
// release time without the note's stretch, and then the envelope is done.
TEST(Envelope, ForcedReleaseMidAttack) {
  for (const auto &f : formats) {
    for (int stretch : {0, 64}) {
      SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer << " stretch " << stretch);
      Engine engine(f.rate, f.buffer);
      EnvelopeParams p(static_cast<uint8_t>(stretch), 1);
      p.initamplitude(90, 40, 100, 50);
      p.Plinearenvelope = 1;
      Envelope env(&p, 110.0f);  // stretch 64 at 110 Hz: four times the times
      std::vector<double> v;
      for (int k = 0; k < 6; ++k) v.push_back(env.nextamplitude());
      ASSERT_GT(v[5], v[4]);  // still rising
      env.startrelease();
      env.startrelease();  // a second release changes nothing

      const double release = segmentseconds(50) * f.rate / f.buffer;
      const int blocks = static_cast<int>(std::ceil(release));
      const double from = v[5];
      for (int k = 0; k < blocks; ++k) {
        EXPECT_FALSE(env.isfinished());
        EXPECT_NEAR(env.nextamplitude(), from * (1.0 - k / release), 1e-5) << k;
      }
      EXPECT_TRUE(env.isfinished());
      EXPECT_EQ(env.nextamplitude(), 0.0f);
    }
  }
}

TEST(Envelope, SustainHoldsUntilRelease) {
  Engine engine(44100, 256);
  EnvelopeParams p(0, 0);
  p.initamplitude(0, 0, 100, 30);
  p.Plinearenvelope = 1;
  Envelope env(&p, 440.0f);
  // Attack and decay of one block each, then the hold at 100/127.
  EXPECT_EQ(env.nextamplitude(), 0.0f);
  EXPECT_EQ(env.nextamplitude(), 1.0f);
  for (int k = 0; k < 500; ++k) ASSERT_FLOAT_EQ(env.nextamplitude(), 100.0f / 127.0f) << k;
  env.startrelease();
  const double release = segmentseconds(30) * 44100 / 256;
  for (int k = 0; k < static_cast<int>(std::ceil(release)); ++k)
    EXPECT_NEAR(env.nextamplitude(), 100.0 / 127.0 * (1.0 - k / release), 1e-5) << k;
  EXPECT_TRUE(env.isfinished());
}

// Released before the sustain point without forced release, the walk goes
// on through the sustain point; a sustain byte of 0 means no sustain at all.
TEST(Envelope, WalkWithoutHold) {
  Engine engine(11025, 256);
  for (bool zerosustain : {false, true}) {
    SCOPED_TRACE(zerosustain ? "sustain 0" : "released early");
    EnvelopeParams p(0, 0);
    freelist(p, 2, 4, zerosustain ? 0 : 2, {0, 127, 64, 0}, {0, 20, 20, 20});
    p.Plinearenvelope = 1;
    Envelope env(&p, 440.0f);
    if (!zerosustain) env.startrelease();
    int blocks = 0;
    while (!env.isfinished() && blocks < 1000) {
      env.nextvalue();
      ++blocks;
    }
    // Three segments of ceil(0.0268 s * 11025 / 256) = 2 blocks each.
    const double seg = segmentseconds(20) * 11025 / 256;
    EXPECT_EQ(blocks, 3 * static_cast<int>(std::ceil(seg)));
    EXPECT_EQ(env.nextvalue(), 0.0f);
  }
}

TEST(Envelope, AdsrFormRebuildsItsPoints) {
  Engine engine(44100, 256);
  EnvelopeParams p(0, 0);
  p.initfrequency(64, 50, 64, 60);
  p.PA_val = 0;  // changed after the init: the envelope rebuilds the points
  Envelope env(&p, 440.0f);
  EXPECT_FLOAT_EQ(env.nextvalue(), -6300.0f);
  EXPECT_EQ(p.Penvval[0], 0);
}

// A dB envelope without sustain, released in its attack with forced
// release: the forced segment finishes the envelope with point 1 current.
// It then stays at its last point (0, so 0.01) and never plays its attack
// again (which would rise through 0.10).
TEST(Envelope, FinishedDbEnvelopeStaysFinished) {
  for (const auto &f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << "/" << f.buffer);
    Engine engine(f.rate, f.buffer);
    EnvelopeParams p(0, 1);
    freelist(p, 2, 4, 0, {0, 127, 100, 0}, {0, 60, 40, 20});
    Envelope env(&p, 440.0f);
    env.nextamplitude();
    env.nextamplitude();
    env.startrelease();
    int k = 0;
    while (!env.isfinished() && k < 1000) {
      env.nextamplitude();
      ++k;
    }
    ASSERT_TRUE(env.isfinished());
    for (int b = 0; b < 400; ++b) {
      EXPECT_NEAR(env.nextamplitude(), 0.01, 1e-9) << b;
      EXPECT_TRUE(env.isfinished());
    }
  }
}

// Stored lists with points counts of 0 and 1, sustain points of 38 to 127
// and forced release read only their 40 entries (the sanitizers check it),
// and give the values of an independent model (tests/data/envelope_cases_gen.py).
TEST(Envelope, OddPointListsReadOnlyTheirTable) {
  std::ifstream in(testsupport::datafile("envelope_cases.txt"));
  ASSERT_TRUE(in) << "missing envelope_cases.txt";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.rfind("case ", 0) != 0) continue;
    std::istringstream head(line.substr(5));
    std::string name, method;
    int kind, linear, points, sustain, forced, stretch, rate, buffer, release, blocks;
    float basefreq;
    head >> name >> kind >> linear >> points >> sustain >> forced >> stretch >> basefreq >> rate >>
        buffer >> release >> method >> blocks;
    ASSERT_TRUE(head) << line;
    std::vector<int> vals(MAX_ENVELOPE_POINTS), dts(MAX_ENVELOPE_POINTS);
    std::vector<double> expect(blocks);
    std::string tag;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream valline(line);
    valline >> tag;
    for (int &v : vals) valline >> v;
    ASSERT_TRUE(valline && tag == "val") << name;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream dtline(line);
    dtline >> tag;
    for (int &v : dts) dtline >> v;
    ASSERT_TRUE(dtline && tag == "dt") << name;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream expline(line);
    expline >> tag;
    for (double &v : expect) expline >> v;
    ASSERT_TRUE(expline && tag == "expect") << name;

    SCOPED_TRACE(name);
    Engine engine(rate, buffer);
    EnvelopeParams p(static_cast<uint8_t>(stretch), static_cast<uint8_t>(forced));
    freelist(p, kind, points, sustain, vals, dts);
    p.Plinearenvelope = static_cast<uint8_t>(linear);
    Envelope env(&p, basefreq);
    for (int b = 0; b < blocks; ++b) {
      if (b == release) env.startrelease();
      const float got = method == "amplitude" ? env.nextamplitude() : env.nextvalue();
      ASSERT_TRUE(std::isfinite(got));
      EXPECT_NEAR(got, expect[b], 2e-6 * (1.0 + std::fabs(expect[b]))) << "block " << b;
    }
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
