// The 14 waveshaping curves against numpy values, and the types and sizes that do nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/WaveShape.h"
#include "support/TestSupport.h"

namespace {

// Fixture outputs may differ from ours by this many float steps: numpy's sin,
// asin, atan and exp are not the C library's, and ARM's libm may round a
// result the other way; one step there becomes at most two after the
// division by a normaliser that went through the same functions.
constexpr int kMaxUlps = 2;
// Such a flip needs a double result within an ulp of a float rounding
// boundary, so it is rare; more inexact cases than this mean a precision rule
// was broken (that shows as one-step errors on dozens of cases or more).
constexpr size_t kMaxInexact = 10;

uint32_t bitsof(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Position of a float on a line where neighbouring floats are one apart and
// both zeros meet.
int64_t ordinal(float f) {
  const uint32_t u = bitsof(f);
  return (u & 0x80000000u) ? -static_cast<int64_t>(u & 0x7fffffffu) : static_cast<int64_t>(u);
}

int64_t ulpsapart(float a, float b) {
  return std::llabs(ordinal(a) - ordinal(b));
}

struct Case {
  float x;
  float y;
};

// The generated cases, grouped by (type, drive).
std::map<std::pair<int, int>, std::vector<Case>> loadcases() {
  std::map<std::pair<int, int>, std::vector<Case>> cases;
  std::istringstream in(testsupport::readfile(testsupport::datafile("waveshape_cases.txt")));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    int type = 0, drive = 0;
    char xs[64], ys[64];
    if (std::sscanf(line.c_str(), "%d %d %63s %63s", &type, &drive, xs, ys) != 4) {
      ADD_FAILURE() << "bad fixture line: " << line;
      continue;
    }
    cases[{type, drive}].push_back({std::strtof(xs, nullptr), std::strtof(ys, nullptr)});
  }
  return cases;
}

TEST(WaveShape, MatchesNumpyForEveryCurve) {
  const auto cases = loadcases();
  ASSERT_GT(cases.size(), 14u * 10u);
  int types[15] = {};
  size_t checked = 0, exact = 0;
  for (const auto &group : cases) {
    const int type = group.first.first, drive = group.first.second;
    ++types[type >= 1 && type <= 14 ? type : 0];
    // The whole group goes through as one block, as the effect would send it.
    std::vector<float> buf;
    for (const Case &c : group.second) buf.push_back(c.x);
    waveshape(static_cast<int>(buf.size()), buf.data(), type, drive);
    for (size_t i = 0; i < buf.size(); ++i) {
      const Case &c = group.second[i];
      const int64_t d = ulpsapart(buf[i], c.y);
      EXPECT_LE(d, kMaxUlps) << "type " << type << " drive " << drive << " x " << c.x << " got "
                             << buf[i] << " want " << c.y;
      ++checked;
      if (d == 0) ++exact;
    }
  }
  EXPECT_EQ(types[0], 0);
  for (int t = 1; t <= 14; ++t) EXPECT_GT(types[t], 0) << "no cases for type " << t;
  EXPECT_LE(checked - exact, kMaxInexact) << exact << " of " << checked << " bit-exact";
}

// Inputs with odd bit patterns, so that any rewrite would show.
std::vector<float> oddinputs() {
  std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.0f, 3.0f, 1e-40f, -1e-30f, 1e30f};
  v.push_back(std::nanf(""));
  v.push_back(-std::nanf("7"));
  v.push_back(INFINITY);
  v.push_back(-INFINITY);
  return v;
}

TEST(WaveShape, OtherTypesLeaveTheBufferBitIdentical) {
  const int types[] = {0, 15, 16, 255, 1000, INT_MAX, -1, -14, -256, INT_MIN};
  const int drives[] = {0, 64, 127};
  const std::vector<float> in = oddinputs();
  for (int type : types) {
    for (int drive : drives) {
      std::vector<float> buf = in;
      waveshape(static_cast<int>(buf.size()), buf.data(), type, drive);
      for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(bitsof(buf[i]), bitsof(in[i])) << "type " << type << " drive " << drive;
    }
  }
}

TEST(WaveShape, NonPositiveSizeTouchesNothing) {
  constexpr float kGuard = -123.25f;
  for (int type = 0; type <= 15; ++type) {
    for (int n : {0, -1, -1000, INT_MIN}) {
      float buf[8];
      for (float &f : buf) f = kGuard;
      buf[2] = 0.5f;  // would change under every curve
      waveshape(n, buf + 2, type, 127);
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(buf[i], i == 2 ? 0.5f : kGuard) << "type " << type << " n " << n << " at " << i;
    }
  }
}

TEST(WaveShape, WritesExactlyTheNSamples) {
  constexpr float kGuard = 7.75f;
  for (int type = 1; type <= 14; ++type) {
    float buf[10];
    for (float &f : buf) f = kGuard;
    for (int i = 2; i < 8; ++i) buf[i] = 0.1f * i;
    waveshape(6, buf + 2, type, 100);
    for (int i : {0, 1, 8, 9}) EXPECT_EQ(buf[i], kGuard) << "type " << type << " at " << i;
  }
}

TEST(WaveShape, KeepsNoStateBetweenCalls) {
  const std::vector<float> in = {-1.7f, -0.4f, 0.0f, 0.33f, 0.9f, 1.2f};
  for (int type = 1; type <= 14; ++type) {
    std::vector<float> block = in;
    waveshape(static_cast<int>(block.size()), block.data(), type, 90);
    for (size_t i = 0; i < in.size(); ++i) {
      float one = in[i];
      waveshape(1, &one, type, 90);
      EXPECT_EQ(bitsof(one), bitsof(block[i])) << "type " << type << " sample " << i;
    }
  }
}

TEST(WaveShape, InverseLimiterAtDriveZeroLeavesSamples) {
  for (float x : {-2.0f, -1.0f, -1e-30f, 1e-40f, 0.0f, 0.25f, 1.0f, 1e30f}) {
    float y = x;
    waveshape(1, &y, WS_INVERSELIMITER, 0);
    EXPECT_EQ(y, x);
  }
}

TEST(WaveShape, LimitersAtDriveZeroHaveUnitThreshold) {
  struct Row {
    float x, limiter, upper, lower;
  };
  const Row rows[] = {
      {-3.0f, -1.0f, -6.0f, -2.0f},
      {-1.0f, -1.0f, -2.0f, -2.0f},
      {-0.3f, -0.3f, -0.6f, -0.6f},
      {0.0f, 0.0f, 0.0f, 0.0f},
      {0.7f, 0.7f, 1.4f, 1.4f},
      {1.0f, 1.0f, 2.0f, 2.0f},
      {1.0000001f, 1.0f, 2.0f, 2.0000002f},
      {5.0f, 1.0f, 2.0f, 10.0f},
  };
  for (const Row &r : rows) {
    float y7 = r.x, y8 = r.x, y9 = r.x;
    waveshape(1, &y7, WS_LIMITER, 0);
    waveshape(1, &y8, WS_UPPERLIMITER, 0);
    waveshape(1, &y9, WS_LOWERLIMITER, 0);
    EXPECT_EQ(y7, r.limiter) << r.x;
    EXPECT_EQ(y8, r.upper) << r.x;
    EXPECT_EQ(y9, r.lower) << r.x;
  }
}

TEST(WaveShape, ArctanKeepsUnitAndZeroAtEveryDrive) {
  for (int drive = 0; drive <= 127; ++drive) {
    float buf[3] = {1.0f, -1.0f, 0.0f};
    waveshape(3, buf, WS_ARCTAN, drive);
    EXPECT_EQ(buf[0], 1.0f) << drive;
    EXPECT_EQ(buf[1], -1.0f) << drive;
    EXPECT_EQ(buf[2], 0.0f) << drive;
  }
}

TEST(WaveShape, ParabolaHoldsItsEndValuesOutsideTheRange) {
  // Far enough out that t is beyond both ends at every drive.
  for (int drive : {0, 1, 40, 127}) {
    float buf[4] = {-1e6f, -3e5f, 3e5f, 1e6f};
    waveshape(4, buf, WS_PARABOLA, drive);
    EXPECT_EQ(buf[0], -2.0f) << drive;
    EXPECT_EQ(buf[1], -2.0f) << drive;
    EXPECT_EQ(buf[2], -1.0f) << drive;
    EXPECT_EQ(buf[3], -1.0f) << drive;
  }
}

TEST(WaveShape, SigmoidSaturatesAtTenFromTheStrength) {
  // At full drive the strength is 80, so 0.125 is at t = 10 and all beyond share its value.
  float buf[6] = {0.125f, 0.5f, 2.0f, -0.125f, -1.0f, -1e20f};
  waveshape(6, buf, WS_SIGMOID, 127);
  EXPECT_EQ(buf[1], buf[0]);
  EXPECT_EQ(buf[2], buf[0]);
  EXPECT_EQ(buf[4], buf[3]);
  EXPECT_EQ(buf[5], buf[3]);
  EXPECT_FLOAT_EQ(buf[3], -buf[0]);
  // The normaliser is 0.5 there, so the saturated value is twice 0.5 - 1/(e^10 + 1).
  EXPECT_NEAR(buf[0], 2.0 * (0.5 - 1.0 / (std::exp(10.0) + 1.0)), 1e-6);
}

}  // namespace
