// Note frequencies of the tuning: equal temperament, scales, mappings and inversion.
#include <gtest/gtest.h>

#include <cmath>

#include "params/Microtonal.h"

namespace {

double tet(int note, int keyshift) {
  return 440.0 * std::pow(2.0, (note - 69 + keyshift) / 12.0);
}

void expectrel(double expected, float actual, double tolerance) {
  EXPECT_NEAR(actual, expected, std::fabs(expected) * tolerance);
}

TEST(MicrotonalTest, DefaultsAreEqualTemperament) {
  Microtonal m;
  EXPECT_FLOAT_EQ(m.notefrequency(69, 0), 440.0f);
  EXPECT_FLOAT_EQ(m.notefrequency(81, 0), 880.0f);
  EXPECT_NEAR(m.notefrequency(60, 0), 261.6256, 1e-4);
  EXPECT_STREQ(m.Pname, "12tET");
  EXPECT_STREQ(m.Pcomment, "Equal Temperament 12 notes per octave");
  EXPECT_EQ(m.octavesize, 12);
  EXPECT_EQ(m.octave[11].type, 2);
  EXPECT_EQ(m.octave[11].x1, 2);
  EXPECT_EQ(m.octave[11].x2, 1);
  EXPECT_EQ(m.octave[0].type, 1);
  EXPECT_EQ(m.octave[0].x1, 100);
  EXPECT_EQ(m.octavesizeused(), 12);
}

TEST(MicrotonalTest, GlobalFineDetuneIsOneCentPerStep) {
  Microtonal m;
  m.Pglobalfinedetune = 76;
  for (int note : {0, 57, 69, 127})
    expectrel(tet(note, 0) * std::pow(2.0, 12.0 / 1200.0), m.notefrequency(note, 0), 1e-6);
  m.Penabled = 1;
  for (int note : {0, 57, 69, 127})
    expectrel(tet(note, 0) * std::pow(2.0, 12.0 / 1200.0), m.notefrequency(note, 0), 1e-5);
}

// The default degrees switched on play equal temperament, through the
// period rule below the reference and the key shift along the degrees.
TEST(MicrotonalTest, DefaultScaleOnMatchesEqualTemperament) {
  Microtonal off, on;
  on.Penabled = 1;
  for (int keyshift = -24; keyshift <= 24; keyshift++)
    for (int note = 0; note < 128; note++) {
      SCOPED_TRACE(testing::Message() << "note " << note << " keyshift " << keyshift);
      expectrel(tet(note, keyshift), off.notefrequency(note, keyshift), 1e-6);
      expectrel(tet(note, keyshift), on.notefrequency(note, keyshift), 1e-5);
    }
  EXPECT_NEAR(on.notefrequency(57, 0), 220.0f, 1e-3);
}

// Same sweep with the identity mapping switched on.
TEST(MicrotonalTest, IdentityMappingMatchesEqualTemperament) {
  Microtonal m;
  m.Penabled = 1;
  m.Pmappingenabled = 1;
  for (int keyshift : {-24, -13, -1, 0, 5, 24})
    for (int note = 0; note < 128; note++) {
      SCOPED_TRACE(testing::Message() << "note " << note << " keyshift " << keyshift);
      expectrel(tet(note, keyshift), m.notefrequency(note, keyshift), 1e-5);
    }
}

// A just scale where each degree is known exactly.
const double justratios[] = {9.0 / 8, 5.0 / 4, 4.0 / 3, 3.0 / 2, 5.0 / 3, 15.0 / 8, 2.0};

double justratio(int step) {
  const int n = 7;
  const int octave = static_cast<int>(std::floor(step / static_cast<double>(n)));
  const int degree = step - octave * n;
  return (degree == 0 ? 1.0 : justratios[degree - 1]) * std::pow(2.0, octave);
}

void loadjust(Microtonal &m) {
  ASSERT_EQ(m.parsetuningtext("9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n"), -1);
  m.Penabled = 1;
}

TEST(MicrotonalTest, ScaleWithoutMappingStepsOneDegreePerKey) {
  Microtonal m;
  loadjust(m);
  for (int note = 0; note < 128; note++)
    expectrel(440.0 * justratio(note - 69), m.notefrequency(note, 0), 1e-6);
  // Key shift 3 moves three degrees up the scale.
  for (int note = 0; note < 128; note++)
    expectrel(440.0 * justratio(note - 69) * justratio(3), m.notefrequency(note, 3), 1e-6);
}

TEST(MicrotonalTest, ScaleShiftPlaysLaterDegreesAndKeepsReference) {
  Microtonal m;
  loadjust(m);
  for (int shift : {1, 2, 6, 7, 9, -1, -8}) {
    m.Pscaleshift = static_cast<unsigned char>(64 + shift);
    for (int note = 0; note < 128; note++) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " note " << note);
      const int s = ((shift % 7) + 7) % 7;
      expectrel(440.0 * justratio(note - 69 + s) / justratio(s), m.notefrequency(note, 0), 1e-6);
    }
    EXPECT_NEAR(m.notefrequency(69, 0), 440.0f, 1e-3);
  }
}

TEST(MicrotonalTest, MappingKeyRangeAndUnmappedKeys) {
  Microtonal m;
  m.Penabled = 1;
  m.Pmappingenabled = 1;
  m.Pfirstkey = 36;
  m.Plastkey = 96;
  EXPECT_EQ(m.notefrequency(35, 0), -1.0f);
  EXPECT_GT(m.notefrequency(36, 0), 0.0f);
  EXPECT_GT(m.notefrequency(96, 0), 0.0f);
  EXPECT_EQ(m.notefrequency(97, 0), -1.0f);

  // An unmapped entry silences its key in every octave.
  m.Pmapping[1] = -1;
  for (int note = 37; note <= 96; note += 12) EXPECT_EQ(m.notefrequency(note, 0), -1.0f);
  EXPECT_GT(m.notefrequency(38, 0), 0.0f);
  // The range does not apply without the mapping.
  m.Pmappingenabled = 0;
  EXPECT_NEAR(m.notefrequency(35, 0), tet(35, 0), 1e-3);
  EXPECT_NEAR(m.notefrequency(37, 0), tet(37, 0), 1e-3);
}

// Seven degrees on the white keys, middle note 60, A = 440: the reference
// ratio counts the five mapped keys from 60 up to 69.
TEST(MicrotonalTest, MappingOnWhiteKeys) {
  Microtonal m;
  loadjust(m);
  m.Pmappingenabled = 1;
  const short white[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
  for (int i = 0; i < 12; i++) m.Pmapping[i] = white[i];
  for (int note = 0; note < 128; note++) {
    const int octave = static_cast<int>(std::floor((note - 60) / 12.0));
    const int entry = white[note - 60 - octave * 12];
    if (entry < 0) {
      EXPECT_EQ(m.notefrequency(note, 0), -1.0f) << note;
      continue;
    }
    expectrel(440.0 * justratio(entry + 7 * octave) / justratio(5), m.notefrequency(note, 0), 1e-6);
  }
  EXPECT_NEAR(m.notefrequency(69, 0), 440.0f, 1e-3);
}

TEST(MicrotonalTest, InversionWithScaleOffMirrorsAboutCentre) {
  Microtonal m;
  m.Pinvertupdown = 1;
  EXPECT_FLOAT_EQ(m.notefrequency(61, 0), static_cast<float>(tet(59, 0)));
  EXPECT_FLOAT_EQ(m.notefrequency(60, 0), static_cast<float>(tet(60, 0)));
  m.Pinvertupdowncenter = 69;
  EXPECT_FLOAT_EQ(m.notefrequency(70, 0), static_cast<float>(tet(68, 0)));
}

TEST(MicrotonalTest, InversionWithMappingMirrorsDegrees) {
  Microtonal m;
  m.Penabled = 1;
  m.Pmappingenabled = 1;
  m.Pinvertupdown = 1;
  m.Pmiddlenote = 69;
  // Entry 0 at the middle note mirrors to degree 11.
  EXPECT_NEAR(m.notefrequency(69, 0), 440.0 * std::pow(2.0, 11.0 / 12.0), 1e-3);
  // One key up: entry 1 mirrors to degree 10.
  EXPECT_NEAR(m.notefrequency(70, 0), 440.0 * std::pow(2.0, 10.0 / 12.0), 1e-3);
  // One octave up the keyboard is one octave down in pitch.
  EXPECT_NEAR(m.notefrequency(81, 0), 220.0 * std::pow(2.0, 11.0 / 12.0), 1e-3);
}

// A mapped degree at or above the scale size, inverted, gives a negative
// degree; it must wrap into the octave below, not index before the table.
TEST(MicrotonalTest, RegressionInvertedDegreeBeyondScaleWrapsDown) {
  Microtonal m;
  m.Penabled = 1;
  m.Pmappingenabled = 1;
  m.Pinvertupdown = 1;
  m.Pmiddlenote = 69;
  m.Pmapping[0] = 12;  // inverted: degree 12 - 12 - 1 = -1
  m.Pmapping[1] = 30;  // inverted: -19, two octaves and five degrees down
  EXPECT_NEAR(m.notefrequency(69, 0), 440.0 * std::pow(2.0, -1.0 / 12.0), 1e-3);
  EXPECT_NEAR(m.notefrequency(70, 0), 440.0 * std::pow(2.0, -19.0 / 12.0), 1e-3);
}

// Key shifts and notes far below the reference reach left sides beyond any
// fixed offset; every reduction stays inside the degree table.
TEST(MicrotonalTest, RegressionFarNegativeShiftsUseFloorModulo) {
  Microtonal m;
  m.Penabled = 1;
  for (int keyshift : {-1300, -1201, -1000}) {
    SCOPED_TRACE(keyshift);
    expectrel(tet(69, keyshift), m.notefrequency(69, keyshift), 1e-5);
  }
  // A one-degree scale with a shift far down: every key an octave apart.
  ASSERT_EQ(m.parsetuningtext("2/1"), -1);
  m.Pscaleshift = 0;
  EXPECT_NEAR(m.notefrequency(68, 0), 220.0f, 1e-3);
  EXPECT_NEAR(m.notefrequency(69, -130), 440.0 * std::pow(2.0, -130.0), 1e-40);
  // Mapping on, notes far below the middle note.
  m.Pmappingenabled = 1;
  m.Pmapsize = 5;
  for (int i = 0; i < 5; i++) m.Pmapping[i] = 0;
  m.Pmiddlenote = 127;
  m.Panote = 127;
  EXPECT_NEAR(m.notefrequency(0, 0), 440.0 * std::pow(2.0, -26.0), 1e-9);
}

// A one-degree scale of 2/1 mapped to degree 127 far above the reference
// overflows float; the caller must see "no note", not infinity.
TEST(MicrotonalTest, RegressionOverflowGivesMinusOneNotInfinity) {
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("2"), -1);
  m.Penabled = 1;
  m.Pmappingenabled = 1;
  m.Pmapsize = 1;
  m.Pmapping[0] = 127;
  EXPECT_EQ(m.notefrequency(127, 0), -1.0f);
  EXPECT_EQ(m.notefrequency(127, 24), -1.0f);
  // Without the mapping, a huge period does the same.
  m.Pmappingenabled = 0;
  ASSERT_EQ(m.parsetuningtext("2000000"), -1);
  EXPECT_EQ(m.notefrequency(127, 0), -1.0f);
  // Far down, the product underflows to zero: no note either.
  EXPECT_EQ(m.notefrequency(0, 0), -1.0f);
  EXPECT_GT(m.notefrequency(70, 0), 0.0f);
}

TEST(MicrotonalTest, DiffersAndEquals) {
  Microtonal a, b;
  EXPECT_EQ(a.differs(b), 0);
  EXPECT_EQ(a.equals(b), 1);

  b.Pafreq = 440.00005f;  // within the tolerance
  EXPECT_EQ(a.differs(b), 0);
  b.Pafreq = 440.001f;
  EXPECT_EQ(a.differs(b), 1);
  b.setdefaults();

  b.octave[3].tuning += 0.00005f;
  EXPECT_EQ(a.differs(b), 0);
  b.octave[3].x2 = 7;
  EXPECT_EQ(a.differs(b), 1);
  b.setdefaults();

  // Degrees beyond the scale size are not compared.
  b.octave[40].x1 = 9;
  EXPECT_EQ(a.differs(b), 0);
  b.Pmapping[127] = -1;  // all 128 entries are
  EXPECT_EQ(a.differs(b), 1);
  b.setdefaults();

  b.Pcomment[0] = 'e';
  EXPECT_EQ(a.differs(b), 1);
  b.setdefaults();
  b.Pglobalfinedetune = 65;
  EXPECT_EQ(a.differs(b), 1);
  EXPECT_EQ(a.equals(b), 0);
}

TEST(MicrotonalTest, OctaveSizeUsedFollowsEnabled) {
  Microtonal m;
  ASSERT_EQ(m.parsetuningtext("3/2\n2"), -1);
  EXPECT_EQ(m.octavesizeused(), 12);
  m.Penabled = 1;
  EXPECT_EQ(m.octavesizeused(), 2);
}

}  // namespace
