// Helpers of the effect tests: the slot's side of a block, test signals and the generated
// references.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.h"
#include "effects/Alienwah.h"
#include "effects/Chorus.h"
#include "effects/Distorsion.h"
#include "effects/DynamicFilter.h"
#include "effects/EQ.h"
#include "effects/Echo.h"
#include "effects/Effect.h"
#include "effects/Phaser.h"
#include "effects/Reverb.h"
#include "support/AudioFormat.h"
#include "support/TestSupport.h"

namespace effecttesting {

using testsupport::AudioFormat;

// The formats every effect is tested in: (sample rate, block size).
struct Format {
  int rate;
  int size;
};
const Format FORMATS[] = {{11025, 256}, {44100, 256}, {48000, 64}};

// Effect type numbers as the slot has them.
enum EffectType {
  REVERB = 1,
  ECHO = 2,
  CHORUS = 3,
  PHASER = 4,
  ALIENWAH = 5,
  DISTORSION = 6,
  EQUALISER = 7,
  DYNAMICFILTER = 8,
};
const EffectType TYPES[] = {REVERB,   ECHO,       CHORUS,    PHASER,
                            ALIENWAH, DISTORSION, EQUALISER, DYNAMICFILTER};

inline const char *typename_(int type) {
  switch (type) {
    case REVERB:
      return "Reverb";
    case ECHO:
      return "Echo";
    case CHORUS:
      return "Chorus";
    case PHASER:
      return "Phaser";
    case ALIENWAH:
      return "Alienwah";
    case DISTORSION:
      return "Distorsion";
    case EQUALISER:
      return "EQ";
    case DYNAMICFILTER:
      return "DynamicFilter";
    default:
      return "?";
  }
}

inline std::unique_ptr<Effect> makeeffect(int type, bool insertion, float *left, float *right) {
  switch (type) {
    case REVERB:
      return std::make_unique<Reverb>(insertion, left, right);
    case ECHO:
      return std::make_unique<Echo>(insertion, left, right);
    case CHORUS:
      return std::make_unique<Chorus>(insertion, left, right);
    case PHASER:
      return std::make_unique<Phaser>(insertion, left, right);
    case ALIENWAH:
      return std::make_unique<Alienwah>(insertion, left, right);
    case DISTORSION:
      return std::make_unique<Distorsion>(insertion, left, right);
    case EQUALISER:
      return std::make_unique<EQ>(insertion, left, right);
    case DYNAMICFILTER:
      return std::make_unique<DynamicFilter>(insertion, left, right);
    default:
      return nullptr;
  }
}

// Uniform noise in [-1, 1) from rand(); the caller seeds it.
inline std::vector<float> noise(int n) {
  std::vector<float> x(n);
  for (float &v : x) v = static_cast<float>(rand() / 2147483648.0 * 2.0 - 1.0);
  return x;
}

inline bool allfinite(const std::vector<float> &x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

struct Output {
  std::vector<float> left, right;
};

// Plays the slot for one effect: owns the wet blocks and, for each block,
// copies the input, adds the denormal noise to it and zeroes the wet blocks
// before calling processpair. Set the format before building the effect: it
// takes the one of this rig, which lives as long as the rig.
class Rig {
 public:
  Rig(int rate, int size)
      : format(rate, size), n(size), wetl(size), wetr(size), inl(size), inr(size) {
    srand(1);
    filldenormalkillbuf();
  }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  int blocksize() const { return n; }
  float *wetleft() { return wetl.data(); }
  float *wetright() { return wetr.data(); }
  std::unique_ptr<Effect> make(int type, bool insertion) {
    return makeeffect(type, insertion, wetleft(), wetright());
  }

  // One block of n samples from left and right (null: silence).
  void block(Effect &effect, const float *left, const float *right) {
    for (int i = 0; i < n; ++i) {
      inl[i] = (left ? left[i] : 0.0f) + denormalkillbuf[i];
      inr[i] = (right ? right[i] : 0.0f) + denormalkillbuf[i];
      wetl[i] = wetr[i] = 0.0f;
    }
    effect.processpair(inl.data(), inr.data());
  }
  void silence(Effect &effect, int blocks) {
    for (int b = 0; b < blocks; ++b) block(effect, nullptr, nullptr);
  }

  // A whole signal block by block (padded with silence to whole blocks).
  Output render(Effect &effect, std::vector<float> left, std::vector<float> right) {
    const int length = static_cast<int>(left.size());
    const int padded = (length + n - 1) / n * n;
    left.resize(padded, 0.0f);
    right.resize(padded, 0.0f);
    Output out;
    for (int start = 0; start < padded; start += n) {
      block(effect, &left[start], &right[start]);
      out.left.insert(out.left.end(), wetl.begin(), wetl.end());
      out.right.insert(out.right.end(), wetr.begin(), wetr.end());
    }
    out.left.resize(length);
    out.right.resize(length);
    return out;
  }

 private:
  AudioFormat format;
  int n;
  std::vector<float> wetl, wetr, inl, inr;
};

// A unit pulse of the given amplitude at sample 0 of a signal of n samples.
inline std::vector<float> impulse(int n, float amplitude = 1.0f) {
  std::vector<float> x(n, 0.0f);
  x[0] = amplitude;
  return x;
}

// Sets parameters written "n:v,n:v,..." in that order.
inline void applyparams(Effect &e, const std::string &list) {
  std::istringstream params(list);
  std::string pair;
  while (std::getline(params, pair, ',')) {
    const size_t colon = pair.find(':');
    e.setparameter(std::stoi(pair.substr(0, colon)),
                   static_cast<unsigned char>(std::stoi(pair.substr(colon + 1))));
  }
}

// The two sines per side of effects_filters_gen.py, formed in double.
inline Output sines(int rate, int length) {
  const double pi = 3.14159265358979323846;
  Output x{std::vector<float>(length), std::vector<float>(length)};
  for (int i = 0; i < length; ++i) {
    x.left[i] = static_cast<float>(0.7 * std::sin(2 * pi * 220.0 * i / rate) +
                                   0.25 * std::sin(2 * pi * 3100.0 * i / rate + 0.5));
    x.right[i] = static_cast<float>(0.5 * std::sin(2 * pi * 330.0 * i / rate + 1.0) +
                                    0.3 * std::sin(2 * pi * 5000.0 * i / rate));
  }
  return x;
}

// One case of a reference file (effects_reference.txt and the like): the keys of its "case" line
// and the reference samples of each side.
struct ReferenceCase {
  std::map<std::string, std::string> keys;
  std::vector<std::pair<int, double>> left, right;
};

// The "case" records of a reference file under tests/data.
inline std::vector<ReferenceCase> readreferences(
    const std::string &file = "effects_reference.txt") {
  std::vector<ReferenceCase> cases;
  std::istringstream text(testsupport::readfile(testsupport::datafile(file)));
  std::string line;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "case") {
      cases.emplace_back();
      std::string word;
      while (words >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) cases.back().keys[word.substr(0, eq)] = word.substr(eq + 1);
      }
    } else if (!cases.empty() && (first == "L" || first == "R")) {
      int index;
      double value;
      words >> index >> value;
      (first == "L" ? cases.back().left : cases.back().right).emplace_back(index, value);
    }
  }
  return cases;
}

// The pulse of a reference case: a unit impulse or a raised cosine of 32 samples.
inline std::vector<float> referencepulse(const std::string &kind, double amplitude, int length) {
  std::vector<float> x(length, 0.0f);
  if (kind == "impulse") {
    x[0] = static_cast<float>(amplitude);
  } else {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i <= 32 && i < length; ++i)
      x[i] = static_cast<float>(amplitude * (0.5 - 0.5 * std::cos(2.0 * pi * i / 32.0)));
  }
  return x;
}

// Runs every reference case whose effect name is one of names against the
// effect of the given type, and checks the recorded samples.
inline void checkreferences(int type, const std::vector<std::string> &names) {
  const std::vector<ReferenceCase> cases = readreferences();
  ASSERT_FALSE(cases.empty()) << "effects_reference.txt is missing or empty";
  int checked = 0;
  for (const ReferenceCase &c : cases) {
    const std::string effect = c.keys.at("effect");
    bool wanted = false;
    for (const std::string &name : names) wanted = wanted || name == effect;
    if (!wanted) continue;
    ++checked;
    const std::string label =
        c.keys.at("name") + " at " + c.keys.at("sr") + " Hz, " + c.keys.at("n") + " samples";
    Rig rig(std::stoi(c.keys.at("sr")), std::stoi(c.keys.at("n")));
    std::unique_ptr<Effect> e = rig.make(type, true);
    applyparams(*e, c.keys.at("params"));
    rig.silence(*e, std::stoi(c.keys.at("warmup")));
    const int length = std::stoi(c.keys.at("length"));
    const Output out =
        rig.render(*e, referencepulse(c.keys.at("input"), std::stod(c.keys.at("inl")), length),
                   referencepulse(c.keys.at("input"), std::stod(c.keys.at("inr")), length));
    const double tol = std::stod(c.keys.at("tol"));
    ASSERT_FALSE(c.left.empty() || c.right.empty()) << label;
    for (const auto &s : c.left) {
      ASSERT_LT(s.first, length) << label;
      ASSERT_NEAR(out.left[s.first], s.second, tol) << label << ", left sample " << s.first;
    }
    for (const auto &s : c.right) {
      ASSERT_LT(s.first, length) << label;
      ASSERT_NEAR(out.right[s.first], s.second, tol) << label << ", right sample " << s.first;
    }
  }
  ASSERT_GT(checked, 0) << "no reference case for this effect";
}

}  // namespace effecttesting
