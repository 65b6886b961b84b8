// The sample buffer: lengths, wrapped access, joining, resampling and extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/SampleBuffer.h"
#include "support/TestSupport.h"

namespace {

using testsupport::datafile;
using testsupport::readfile;

// Copies through operator[] with indexes 0 to getsize() - 1, so no index wraps and a single vector
// comparison checks both length and samples.
std::vector<float> contents(const SampleBuffer &b) {
  std::vector<float> v(b.getsize());
  for (int i = 0; i < b.getsize(); ++i) v[i] = b[i];
  return v;
}

// Callers pass braced lists, whose vector is gone once the full statement ends, so the tests rely
// on the buffer keeping its own copy of the samples.
SampleBuffer frominit(const std::vector<float> &v) {
  return SampleBuffer(static_cast<int>(v.size()), v.data());
}

TEST(SampleBuffer, LengthsBelowOneGiveOneSample) {
  const struct {
    int n;
    int size;
  } cases[] = {{5, 5}, {1, 1}, {0, 1}, {-3, 1}};
  // The first sample is nonzero on purpose: for 0 and -3 the copied buffer must hold 0, which
  // shows that nothing was taken from the source.
  const float source[5] = {1.5f, -2, 3, 4, 5};
  for (const auto &c : cases) {
    SampleBuffer filled(c.n, 0.75f);
    EXPECT_EQ(filled.getsize(), c.size) << c.n;
    EXPECT_EQ(contents(filled), std::vector<float>(c.size, 0.75f)) << c.n;

    SampleBuffer copied(c.n, source);
    EXPECT_EQ(copied.getsize(), c.size) << c.n;
    if (c.n < 1)
      EXPECT_EQ(contents(copied), std::vector<float>{0.0f}) << c.n;
    else
      EXPECT_EQ(contents(copied), std::vector<float>(source, source + c.n)) << c.n;
  }
}

TEST(SampleBuffer, ElementAccessWrapsBothWays) {
  // A negative index once gave a negative remainder and read before the array.
  SampleBuffer b = frominit({10, 11, 12, 13});
  const struct {
    int index;
    // With four samples, -9 lands on -9 + 12 = 3, the value 13. -2147483647 leaves remainder -3,
    // which becomes index 1, the value 11.
    float value;
  } cases[] = {{0, 10}, {3, 13}, {4, 10}, {9, 11}, {-1, 13}, {-4, 10}, {-9, 13}, {-2147483647, 11}};
  for (const auto &c : cases) EXPECT_EQ(b[c.index], c.value) << c.index;
  // Writing must wrap as reading does: -3 reaches sample 1, and 6 below reaches sample 2.
  b[-3] = 7;
  EXPECT_EQ(contents(b), (std::vector<float>{10, 7, 12, 13}));
  b[6] = 8;
  EXPECT_EQ(contents(b), (std::vector<float>{10, 7, 8, 13}));
}

TEST(SampleBuffer, CopyAssignClearEquals) {
  SampleBuffer a = frominit({1, 2, 3});
  SampleBuffer copy(a);
  // Changing the source after the copy shows that the two buffers do not share an array.
  a[0] = 9;
  EXPECT_EQ(contents(copy), (std::vector<float>{1, 2, 3}));

  SampleBuffer b = frominit({5, 6});
  b.assign(a);  // sizes differ
  EXPECT_EQ(contents(b), (std::vector<float>{9, 2, 3}));
  b.assign(copy);  // same size
  EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 3}));
  // Assigning a buffer to itself must keep its samples, so the array can't be cleared or replaced
  // before it has been read.
  b.assign(b);
  EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 3}));

  EXPECT_TRUE(b.equals(copy));
  EXPECT_FALSE(b.equals(a));
  EXPECT_FALSE(b.equals(frominit({1, 2})));
  EXPECT_FALSE(b.equals(frominit({1, 2, 3, 4})));
  // NaN differs from itself, so equals is false even for one and the same buffer; a shortcut on
  // identical addresses would break this.
  SampleBuffer nan = frominit({1, std::numeric_limits<float>::quiet_NaN(), 3});
  EXPECT_FALSE(nan.equals(nan));

  b.clear();
  EXPECT_EQ(contents(b), (std::vector<float>{0, 0, 0}));
}

TEST(SampleBuffer, AppendJoins) {
  SampleBuffer a = frominit({1, 2});
  a.append(frominit({3, 4, 5}));
  EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(SampleBuffer, AppendToItselfDoublesIt) {
  // Freeing the old array before copying the other's samples read freed memory
  // when the other was this buffer.
  SampleBuffer a = frominit({1, 2, 3});
  a.append(a);
  EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 3, 1, 2, 3}));
  // The second doubling goes from 6 to 12 samples, so index 6 is the start of the appended half
  // and index 11 its end.
  a.append(a);
  EXPECT_EQ(a.getsize(), 12);
  EXPECT_EQ(a[11], 3);
  EXPECT_EQ(a[6], 1);
}

// The expected values fit searches starting at -1500 for the maximum and 1500 for the minimum. So
// {-2000} reports a maximum of -1500, a value it does not contain, while its absolute maximum is
// still 2000.
TEST(SampleBuffer, ExtremesStopAtTheSentinels) {
  const struct {
    std::vector<float> v;
    float maximum, minimum, absmaximum;
  } cases[] = {
      {{-2000}, -1500, -2000, 2000},        {{2000}, 2000, 1500, 2000},
      {{-2000, 3}, 3, -2000, 2000},         {{1, -7, 2}, 2, -7, 7},
      {{1600, -1600}, 1600, -1600, 1600},   {{1499.5f}, 1499.5f, 1499.5f, 1499.5f},
      {{-1501, -1502}, -1500, -1502, 1502}, {{0}, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SampleBuffer b = frominit(c.v);
    EXPECT_EQ(b.maximum(), c.maximum) << c.v[0];
    EXPECT_EQ(b.minimum(), c.minimum) << c.v[0];
    EXPECT_EQ(b.absmaximum(), c.absmaximum) << c.v[0];
  }
}

TEST(SampleBuffer, ResizeWorkedByHand) {
  // r = 1.5; i = 1: x = 2/3, lo = 0, hi = ceil(2/1.5) = 1.
  SampleBuffer a = frominit({0, 1});
  a.resize(3);
  ASSERT_EQ(a.getsize(), 3);
  EXPECT_FLOAT_EQ(a[0], 0);
  EXPECT_FLOAT_EQ(a[1], 2.0f / 3);
  EXPECT_FLOAT_EQ(a[2], 1);

  // r = 4/3; i = 1: x = 0.75, hi = ceil(1.5) = 2, 3 + (2.5 - 3)*0.75/2;
  // i = 2: x = 1.5, lo = 1, hi = min(ceil(2.25), 2), -1 + 3.5*0.5.
  SampleBuffer b = frominit({3, -1, 2.5f});
  b.resize(4);
  // 2.8125 and 0.75 have exact binary forms, so an exact comparison works here; 2/3 above has none
  // and needs a tolerance.
  EXPECT_EQ(contents(b), (std::vector<float>{3, 2.8125f, 0.75f, 2.5f}));

  SampleBuffer c = frominit({4, 5, 6});
  // Shrinking to one sample keeps the last one, not the first.
  c.resize(1);
  EXPECT_EQ(contents(c), std::vector<float>{6});
  c.resize(1);  // same length: nothing happens
  EXPECT_EQ(contents(c), std::vector<float>{6});
}

// Stops early at the first word that isn't a number, so a short line gives a short vector, which
// the callers catch by comparing its size with count.
std::vector<float> numbers(std::istringstream &words, int count) {
  std::vector<float> v;
  double x;
  for (int i = 0; i < count && words >> x; ++i) v.push_back(static_cast<float>(x));
  return v;
}

TEST(SampleBuffer, ResizeMatchesTheGeneratedTable) {
  std::istringstream text(readfile(datafile("samplebuffer_resize.txt")));
  std::string line;
  std::vector<float> source;
  int checked = 0;
  while (std::getline(text, line)) {
    std::istringstream words(line);
    std::string tag;
    int count;
    // Skips blank lines and those that don't begin with a word and an integer.
    if (!(words >> tag >> count)) continue;
    if (tag == "src") {
      // This source stays in force for the "want" lines that follow, until the next "src" line.
      source = numbers(words, count);
      ASSERT_EQ(static_cast<int>(source.size()), count);
    } else if (tag == "want") {
      const std::vector<float> want = numbers(words, count);
      ASSERT_EQ(static_cast<int>(want.size()), count);
      // A fresh buffer for each target length keeps one resize from feeding into the next.
      SampleBuffer b = frominit(source);
      b.resize(count);
      ASSERT_EQ(b.getsize(), count);
      // The tolerance grows with the value: 1e-6 for an expected 0, 4e-6 for an expected 3.
      for (int i = 0; i < count; ++i)
        EXPECT_NEAR(b[i], want[i], 1e-6 * (1 + std::fabs(want[i])))
            << source.size() << " to " << count << " at " << i;
      ++checked;
    }
  }
  // Without this count, a table that yielded no "want" lines would pass unchecked; it must change
  // whenever such lines are added or removed.
  EXPECT_EQ(checked, 19);
}

TEST(SampleBuffer, ResizeBelowOneGivesOneSample) {
  // Lengths below 1 once allocated an array too short for its first and last
  // samples.
  for (int a : {0, -3}) {
    // The outcome matches resize(1) on the same samples: the last one, 6, remains.
    SampleBuffer b = frominit({4, 5, 6});
    b.resize(a);
    EXPECT_EQ(contents(b), std::vector<float>{6}) << a;
  }
}

}  // namespace
