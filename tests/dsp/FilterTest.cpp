// The filter front: the filter of each category, its gains, and the control-value scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FilterTesting.h"
#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/Filter.h"
#include "dsp/FormantFilter.h"
#include "dsp/SVFilter.h"
#include "params/FilterParams.h"

using filtertesting::AudioFormat;

namespace {

// The parameter mappings in closed form.
double octaves(int freq) {
  return (freq / 64.0 - 1.0) * 5.0;
}
double qfactor(int q) {
  return std::exp(std::pow(q / 127.0, 2) * std::log(1000.0)) - 0.9;
}
double gaindb(int gain) {
  return (gain / 64.0 - 1.0) * 30.0;
}

// The answer of the front to a unit impulse, fed like filtertesting's
// impulseresponse (one silent block first).
std::vector<float> impulseresponse(Filter &filter, int length) {
  const int n = SOUND_BUFFER_SIZE;
  std::vector<float> block(n, 0.0f);
  filter.filterbuffer(block.data());
  std::vector<float> out;
  for (int done = 0; done < length; done += n) {
    for (float &v : block) v = 0.0f;
    if (done == 0) block[0] = 1.0f;
    filter.filterbuffer(block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

TEST(FilterTest, ControlToFrequency) {
  struct Case {
    int category;
    float x;
    double want;
  };
  const Case cases[] = {
      {0, 0.0f, 1000},
      {0, 1.0f, 2000},
      {0, -2.0f, 250},
      {0, 2.5f, 1000 * std::pow(2.0, 2.5)},
      {2, 0.0f, 1000},
      {2, 1.0f, 2000},
      {2, -3.5f, 1000 * std::pow(2.0, -3.5)},
      {1, 0.0f, 0},
      {1, 1.0f, 1},
      {1, -2.75f, -2.75},
      {3, 1.0f, 1},
      {200, 0.5f, 0.5},
  };
  AudioFormat format(44100, 256);
  for (const Case &c : cases) {
    srand(1);
    FilterParams p(0, 64, 64);
    p.category = static_cast<unsigned char>(c.category);
    Filter f(&p);
    EXPECT_NEAR(f.controltofrequency(c.x), c.want, 1e-6 * std::fabs(c.want))
        << "category " << c.category << ", x " << c.x;
  }
}

// Each case is driven as a voice drives it: the parameters' base octaves plus
// the control input, converted by the front, with the parameters' Q. The
// result must equal the filter of the expected kind, built and driven
// directly, times the expected output gain.
TEST(FilterTest, BuildsAndDrivesTheFilterOfTheCategory) {
  enum Kind { ANALOG, SV, FORMANT };
  enum Gain { OUTGAIN, RESPONSE, SVGAIN, OWN };
  struct Case {
    int category, type, gain, stages, freq, q;
    float control;
    Kind kind;
    Gain gainrule;
  };
  const Case cases[] = {
      {0, 2, 96, 0, 64, 64, 0.5f, ANALOG, OUTGAIN},     // low-pass, +15 dB after it
      {0, 4, 40, 2, 70, 90, -1.0f, ANALOG, OUTGAIN},    // band-pass, -11.25 dB
      {0, 6, 100, 1, 80, 50, -1.0f, ANALOG, RESPONSE},  // peak carries the gain
      {0, 7, 30, 0, 50, 64, 0.0f, ANALOG, RESPONSE},    // low shelf
      {0, 8, 110, 0, 60, 64, 1.0f, ANALOG, RESPONSE},   // high shelf
      {2, 0, 127, 0, 64, 64, 0.0f, SV, SVGAIN},         // boost: its square root
      {2, 2, 0, 1, 90, 80, -0.5f, SV, SVGAIN},          // cut: in full, 10^(-30/20)
      {2, 3, 64, 0, 40, 30, 2.0f, SV, SVGAIN},          // notch
      {1, 0, 90, 0, 64, 64, 0.3f, FORMANT, OWN},        // a vowel position
      {1, 0, 50, 1, 100, 64, -0.7f, FORMANT, OWN},
      {3, 3, 64, 0, 64, 64, 0.5f, ANALOG, OUTGAIN},  // the octave value taken as Hz
      {200, 2, 80, 1, 64, 40, 2500.0f, ANALOG, OUTGAIN},
  };
  AudioFormat format(44100, 128);
  for (const Case &c : cases) {
    srand(31);
    FilterParams p(0, 64, 64);
    p.category = static_cast<unsigned char>(c.category);
    p.type = static_cast<unsigned char>(c.type);
    p.gain = static_cast<unsigned char>(c.gain);
    p.stages = static_cast<unsigned char>(c.stages);
    p.freq = static_cast<unsigned char>(c.freq);
    p.q = static_cast<unsigned char>(c.q);
    p.num_formants = 2;

    Filter front(&p);
    const float control = p.freqoctaves() + c.control;
    front.setfrequencyandq(front.controltofrequency(control), p.qfactor());

    const double oct = octaves(c.freq) + c.control;
    const float q = static_cast<float>(qfactor(c.q));
    const float hz =
        static_cast<float>(c.category == 0 || c.category == 2 ? 1000.0 * std::pow(2.0, oct) : oct);
    const double g = std::pow(10.0, gaindb(c.gain) / 20.0);
    Filter_ *ref = nullptr;
    double scale = 1.0;
    switch (c.kind) {
      case ANALOG:
        ref = new AnalogFilter(p.type, 1000, q, p.stages);
        break;
      case SV:
        ref = new SVFilter(p.type, 1000, q, p.stages);
        break;
      case FORMANT:
        ref = new FormantFilter(&p);
        break;
    }
    if (c.gainrule == OUTGAIN) scale = g;
    if (c.gainrule == SVGAIN) scale = g > 1 ? std::sqrt(g) : g;
    if (c.gainrule == RESPONSE) ref->setgain(static_cast<float>(gaindb(c.gain)));
    ref->setfrequencyandq(hz, q);

    const std::vector<float> got = impulseresponse(front, 4096);
    std::vector<float> want = filtertesting::impulseresponse(*ref, 4096);
    delete ref;
    double peak = 0;
    for (float &v : want) {
      v = static_cast<float>(v * scale);
      peak = std::fmax(peak, std::fabs(v));
    }
    ASSERT_GT(peak, 1e-3) << "case category " << c.category << " type " << c.type;
    for (size_t k = 0; k < got.size(); ++k)
      ASSERT_NEAR(got[k], want[k], 2e-4 * peak)
          << "category " << c.category << " type " << c.type << ", sample " << k;
  }
}

// Every category and type, swept across the audio range with jumps and Q
// changes: finite output, and no allocation once built.
TEST(FilterTest, SmokeEveryCategoryFiniteAndAllocationFree) {
  struct Kind {
    int category, types;
  };
  const Kind kinds[] = {{0, 9}, {2, 4}, {1, 1}, {5, 3}};
  for (int rate : {44100, 48000}) {
    AudioFormat format(rate, 256);
    for (const Kind &k : kinds) {
      for (int type = 0; type < k.types; ++type) {
        for (int stages : {0, 3, 7}) {
          srand(static_cast<unsigned>(37 + type + stages));
          FilterParams p(static_cast<unsigned char>(type), 64, 64);
          p.category = static_cast<unsigned char>(k.category);
          p.stages = static_cast<unsigned char>(stages);
          p.q = static_cast<unsigned char>(rand() % 128);
          p.gain = static_cast<unsigned char>(rand() % 128);
          p.num_formants = 12;
          p.sequence_size = 8;
          p.formant_slowness = static_cast<unsigned char>(rand() % 128);
          Filter f(&p);
          std::vector<float> block(SOUND_BUFFER_SIZE);
          std::vector<std::vector<float>> inputs;
          for (int b = 0; b < 4; ++b) inputs.push_back(filtertesting::noise(SOUND_BUFFER_SIZE));
          bool finite = true;
          const bool counting = filtertesting::startallocationcount();
          for (int b = 0; b < 96; ++b) {
            // -6..+6 octaves around 1000 Hz, a jump every 16 blocks.
            float x = 6.0f * std::sin(b * 0.1f) + (b % 16 == 0 ? 3.0f : 0.0f);
            if (k.category == 1 && b == 50) x = NAN;
            f.setfrequencyandq(f.controltofrequency(x), 0.5f + (b % 7) * 3.0f);
            block = inputs[b % 4];
            f.filterbuffer(block.data());
            finite = finite && filtertesting::allfinite(block);
          }
          const long allocations = filtertesting::stopallocationcount();
          EXPECT_TRUE(finite) << "category " << k.category << " type " << type << " stages "
                              << stages;
          if (counting) {
            EXPECT_EQ(allocations, 0) << "category " << k.category << " type " << type;
          }
        }
      }
    }
  }
}

// Settings of one filter front: category, type, stages, Q, gain, formants.
struct FrontSettings {
  int category, type, stages, q, gain, formants;
};

void applysettings(FilterParams &p, const FrontSettings &s) {
  p.category = static_cast<unsigned char>(s.category);
  p.type = static_cast<unsigned char>(s.type);
  p.stages = static_cast<unsigned char>(s.stages);
  p.q = static_cast<unsigned char>(s.q);
  p.gain = static_cast<unsigned char>(s.gain);
  p.num_formants = static_cast<unsigned char>(s.formants);
  p.sequence_size = 3;
}

// A used front rebuilt in place from other settings of the same kind is a
// new front of those settings, to the bit, through jumps and a block above
// the guard; the rebuild allocates nothing. Another kind, or more formants
// than built, is refused and leaves the front as it was.
TEST(FilterTest, RebuildInPlaceIsANewFilter) {
  struct Case {
    FrontSettings from, to;
    bool inplace;
  };
  const Case cases[] = {
      {{0, 2, 1, 64, 64, 3}, {0, 6, 3, 90, 100, 3}, true},   // analog low-pass to peak
      {{0, 4, 0, 20, 30, 3}, {4, 8, 2, 64, 10, 3}, true},    // category 4 is analog too
      {{2, 0, 0, 64, 64, 3}, {2, 3, 4, 110, 127, 3}, true},  // state-variable
      {{1, 0, 1, 70, 64, 3}, {1, 0, 2, 40, 90, 2}, true},    // formant, fewer formants
      {{1, 0, 1, 70, 64, 2}, {1, 0, 1, 70, 64, 3}, false},   // more formants
      {{0, 2, 1, 64, 64, 3}, {2, 2, 1, 64, 64, 3}, false},   // another kind
      {{2, 2, 1, 64, 64, 3}, {1, 0, 1, 64, 64, 3}, false},
  };
  for (const filtertesting::Format &fm : filtertesting::FORMATS) {
    AudioFormat format(fm.samplerate, fm.buffersize);
    const int n = fm.buffersize;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << filtertesting::formatname(fm) << ", category "
                                      << c.from.category << " to " << c.to.category);
      srand(21);
      FilterParams from(0, 64, 64), to(0, 64, 64);
      applysettings(from, c.from);
      applysettings(to, c.to);
      Filter used(&from), twin(&from);
      for (int b = 0; b < 6; ++b) {
        std::vector<float> block = filtertesting::noise(n), copy = block;
        for (Filter *f : {&used, &twin})
          f->setfrequencyandq(f->controltofrequency(b * 0.7f - 2.0f), 1.5f);
        used.filterbuffer(block.data());
        twin.filterbuffer(copy.data());
      }
      const bool counting = filtertesting::startallocationcount();
      const bool rebuilt = used.rebuild(&to);
      const long allocations = filtertesting::stopallocationcount();
      ASSERT_EQ(rebuilt, c.inplace);
      if (counting) {
        EXPECT_EQ(allocations, 0);
      }
      // Refused: the front goes on as its twin that was never asked.
      std::unique_ptr<Filter> made(c.inplace ? new Filter(&to) : nullptr);
      Filter &fresh = c.inplace ? *made : twin;
      const float xs[] = {0.0f, 0.3f, 3.0f, 4.6f, -1.0f, 0.0f, 6.0f, 1.0f};
      for (float x : xs) {
        used.setfrequencyandq(used.controltofrequency(x), 2.0f);
        fresh.setfrequencyandq(fresh.controltofrequency(x), 2.0f);
        std::vector<float> a = filtertesting::noise(n), b = a;
        used.filterbuffer(a.data());
        fresh.filterbuffer(b.data());
        ASSERT_EQ(a, b) << "control value " << x;
      }
    }
  }
}

}  // namespace
